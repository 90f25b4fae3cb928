/*
 * Asks the platform dialogs for a path under a CSV filter and writes the table there in
 * Windows-1251 through QSaveFile. The target is replaced only when the commit succeeds.
 */
#include "gui/CsvFile.h"

#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/TextCodec.h"

#include <QSaveFile>

bool saveCsvAs(const QString &initialFile, const QString &csv)
{
    Dialogs::OpenFileRequest request;
    request.initialFile = initialFile;
    request.filter = QStringLiteral("Таблицы CSV|*.csv|Все файлы|*.*");
    QString path;
    if (!dialogs().saveFile(request, path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(toWin1251(csv)) < 0 || !file.commit())
        throw IoError(file.errorString());
    return true;
}
