/*
 * Writes standard output or standard error as a write-only, unbuffered QIODevice. On Windows each
 * write is decoded from UTF-8 and sent as UTF-16 to a console, or as Windows-1251 with CR LF to a
 * file or pipe. Elsewhere the bytes go to the descriptor unchanged.
 */
#include "platform/ConsoleStream.h"

#include "platform/TextCodec.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
HANDLE handleOf(ConsoleStream::Channel channel)
{
    return GetStdHandle(channel == ConsoleStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool writeAll(HANDLE handle, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        // A write of zero bytes counts as failure, so the loop cannot spin.
        if (!WriteFile(handle, data, DWORD(left), &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

bool writeConsole(HANDLE handle, const QString &text)
{
    const wchar_t *data = reinterpret_cast<const wchar_t *>(text.utf16());
    qsizetype left = text.size();
    while (left > 0) {
        DWORD written = 0;
        // Older consoles take at most some 30 000 characters a call.
        const DWORD chunk = DWORD(qMin<qsizetype>(left, 8192));
        if (!WriteConsoleW(handle, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}
#else
int descriptorOf(ConsoleStream::Channel channel)
{
    return channel == ConsoleStream::Output ? STDOUT_FILENO : STDERR_FILENO;
}
#endif

} // namespace

ConsoleStream::ConsoleStream(Channel channel)
    : m_channel(channel)
{
    // Opened at once so a QTextStream can write to it. Unbuffered hands each write straight to
    // writeData.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool ConsoleStream::isConsole() const
{
#ifdef Q_OS_WIN
    DWORD mode = 0;
    return GetConsoleMode(handleOf(m_channel), &mode) != 0;
#else
    return ::isatty(descriptorOf(m_channel)) == 1;
#endif
}

qint64 ConsoleStream::writeData(const char *data, qint64 size)
{
#ifdef Q_OS_WIN
    // The member decoder keeps a character split across two writes until its remaining bytes
    // arrive.
    const QString text = m_decoder.decode(QByteArrayView(data, size));
    const HANDLE handle = handleOf(m_channel);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return size; // no such channel (a program started without one): nobody reads it
    if (isConsole())
        return writeConsole(handle, text) ? size : -1;
    // Lines end in CR LF in a file, as a Windows program's text output does.
    QByteArray bytes = toWin1251(text);
    bytes.replace("\n", "\r\n");
    const bool ok = writeAll(handle, bytes);
    // Success reports the caller's UTF-8 size rather than the converted byte count.
    return ok ? size : -1;
#else
    const int fd = descriptorOf(m_channel);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        // An interrupted write is retried.
        if (n < 0 && errno == EINTR)
            continue;
        // After a partial write the bytes already written are reported as a short write. Only a
        // failure with nothing written returns -1.
        if (n <= 0)
            return done > 0 ? done : -1;
        done += n;
    }
    return done;
#endif
}
