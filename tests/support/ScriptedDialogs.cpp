/*
 * Queues answers for dialogs, and for modal windows too. Each box logs its line and then dequeues
 * an answer. On an empty queue it sets m_unscripted, logs "UNSCRIPTED kind" and answers Cancel,
 * false or QDialog::Rejected. The constructor and destructor install and clear this object through
 * setDialogs; RecordingShell registers itself the same way through setShell.
 */
#include "support/ScriptedDialogs.h"

#include <QtTest>

ScriptedDialogs::ScriptedDialogs()
{
    setDialogs(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    setDialogs(nullptr);
}

void ScriptedDialogs::message(const QString &caption, const QString &text)
{
    log << QStringLiteral("message|%1|%2").arg(caption, text);
}

Dialogs::Answer ScriptedDialogs::confirm(const QString &caption, const QString &text)
{
    log << QStringLiteral("confirm|%1|%2").arg(caption, text);
    if (confirmAnswers.isEmpty()) {
        m_unscripted = true;
        log << QStringLiteral("UNSCRIPTED confirm");
        return Answer::Cancel;
    }
    return confirmAnswers.dequeue();
}

bool ScriptedDialogs::inputBox(const QString &caption, const QString &prompt, QString &value)
{
    log << QStringLiteral("input|%1|%2|%3").arg(caption, prompt, value);
    if (inputAnswers.isEmpty()) {
        m_unscripted = true;
        log << QStringLiteral("UNSCRIPTED input");
        return false;
    }
    const auto answer = inputAnswers.dequeue();
    if (!answer)
        return false;
    // An answer over 255 characters is cut to its first 255.
    value = answer->left(255);
    return true;
}

bool ScriptedDialogs::openFile(const OpenFileRequest &request, QString &path)
{
    log << QStringLiteral("open|%1|%2").arg(request.initialFile, request.filter);
    if (openAnswers.isEmpty()) {
        m_unscripted = true;
        log << QStringLiteral("UNSCRIPTED open");
        return false;
    }
    const auto answer = openAnswers.dequeue();
    // An empty optional is a cancelled file box: path stays as it was and false is returned.
    if (!answer)
        return false;
    path = *answer;
    return true;
}

void ScriptedDialogs::errorBox(const QString &text)
{
    log << QStringLiteral("error|%1").arg(errorBoxText(text));
}

int ScriptedDialogs::execModal(QDialog &dialog)
{
    // The dialog's objectName is what a test sees in the log, so a dialog without one logs as
    // "modal|".
    log << QStringLiteral("modal|%1").arg(dialog.objectName());
    if (modalAnswers.isEmpty()) {
        m_unscripted = true;
        log << QStringLiteral("UNSCRIPTED modal");
        return QDialog::Rejected;
    }
    // The dequeued function receives the real dialog, so it can fill fields or press buttons
    // before returning the int that execModal passes back.
    return modalAnswers.dequeue()(dialog);
}

RecordingShell::RecordingShell()
{
    setShell(this);
}

RecordingShell::~RecordingShell()
{
    setShell(nullptr);
}

bool RecordingShell::openDocument(const QString &fileName, const std::function<void()> &)
{
    documents << fileName;
    if (onOpenDocument)
        onOpenDocument(fileName);
    return viewerStarts;
}
