#include "support/ScriptedDialogs.h"

int ScriptedDialogs::execModal(QDialog &dialog)
{
    log << QStringLiteral("modal|%1").arg(dialog.objectName());
    if (modalAnswers.isEmpty()) {
        markUnscripted(QStringLiteral("modal"));
        return QDialog::Rejected;
    }
    return modalAnswers.dequeue()(dialog);
}
