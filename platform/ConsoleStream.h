#pragma once

#include <QIODevice>
#include <QStringDecoder>

// Standard output or standard error as a device for QTextStream, which hands
// it UTF-8. Elsewhere than Windows the bytes pass through as they are. On
// Windows a console gets the text as UTF-16, so Russian reads right in cmd.exe
// and PowerShell whatever their code page; a file or a pipe gets it in
// Windows-1251 with CR LF, as the tool's own files, so that Notepad shows a
// redirected log as it shows upload.log.
class ConsoleStream : public QIODevice
{
public:
    enum Channel { Output, Error };

    explicit ConsoleStream(Channel channel);
    bool isSequential() const override { return true; }
    // Whether the channel is a console window rather than a file or a pipe.
    bool isConsole() const;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;

private:
    Channel m_channel;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
};
