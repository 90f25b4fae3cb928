#include "support/FileSizeLimit.h"

#include <csignal>
#include <sys/resource.h>

struct FileSizeLimit::Saved
{
    rlimit limit {};
    void (*handler)(int) = nullptr;
};

bool FileSizeLimit::available()
{
    return true;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
    : m_saved(std::make_unique<Saved>())
{
    getrlimit(RLIMIT_FSIZE, &m_saved->limit);
    // Past the limit the write fails with EFBIG instead of killing the test.
    m_saved->handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_saved->limit;
    lowered.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_saved->limit);
    std::signal(SIGXFSZ, m_saved->handler);
}
