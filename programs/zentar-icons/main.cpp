// zentar-icons: the program's picture as PNG files for the desktop menu, and
// as the Windows icon file the programs carry, drawn by the same code as the
// window's icon, so they cannot differ.
#include "gui/ProgramIcon.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QTextStream>

namespace {

void appendLittleEndian(QByteArray &bytes, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// An icon file holds one PNG picture per size (Windows takes PNG entries since
// Vista): the header, one directory entry per picture, then the pictures.
bool writeIconFile(const QString &file, const QList<int> &sizes)
{
    QList<QByteArray> pictures;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!programIconImage(size).save(&buffer, "PNG"))
            return false;
        pictures << png;
    }
    QByteArray ico;
    appendLittleEndian(ico, 0, 2);
    appendLittleEndian(ico, 1, 2); // an icon, not a cursor
    appendLittleEndian(ico, quint32(sizes.size()), 2);
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes[i];
        ico.append(char(size >= 256 ? 0 : size)); // 0 stands for 256
        ico.append(char(size >= 256 ? 0 : size));
        ico.append(char(0)); // no palette
        ico.append(char(0));
        appendLittleEndian(ico, 1, 2); // planes
        appendLittleEndian(ico, 32, 2); // bits per pixel
        appendLittleEndian(ico, quint32(pictures[i].size()), 4);
        appendLittleEndian(ico, offset, 4);
        offset += quint32(pictures[i].size());
    }
    for (const QByteArray &png : pictures)
        ico += png;
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(ico) == ico.size() && out.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        QTextStream(stderr) << "usage: zentar-icons OUTPUT-FOLDER SIZE...\n"
                               "       zentar-icons --ico FILE SIZE..." << Qt::endl;
        return 2;
    }
    if (args[1] == QLatin1String("--ico")) {
        QList<int> sizes;
        for (int i = 3; i < args.size(); ++i)
            if (args[i].toInt() > 0 && args[i].toInt() <= 256)
                sizes << args[i].toInt();
        if (sizes.isEmpty() || !writeIconFile(args[2], sizes)) {
            QTextStream(stderr) << "zentar-icons: cannot write " << args[2] << Qt::endl;
            return 1;
        }
        return 0;
    }
    const QDir out(args[1]);
    out.mkpath(QStringLiteral("."));
    for (int i = 2; i < args.size(); ++i) {
        const int size = args[i].toInt();
        const QString file = out.filePath(QStringLiteral("zentar-%1.png").arg(size));
        if (size <= 0 || !programIconImage(size).save(file)) {
            QTextStream(stderr) << "zentar-icons: cannot write " << file << Qt::endl;
            return 1;
        }
    }
    return 0;
}
