#pragma once

#include <QtGlobal>
#include <memory>

// Lowers the size a file of this process may grow to, so that a write fails
// even for root, whom permissions do not stop. Windows has no such limit:
// there available() is false and the object does nothing.
class FileSizeLimit
{
public:
    static bool available();
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};
