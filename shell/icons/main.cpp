// zentar-icons: the program's picture as PNG files for the desktop menu, drawn
// by the same code as the window's icon, so the two cannot differ.
#include "shell/ProgramIcon.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        QTextStream(stderr) << "usage: zentar-icons OUTPUT-FOLDER SIZE..." << Qt::endl;
        return 2;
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
