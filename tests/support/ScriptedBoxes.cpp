/*
 * ScriptedBoxes installs itself through setDialogs on construction and clears it on destruction;
 * RecordingShell does the same through setShell. Every box first appends its log line and then
 * takes the next queued answer. When a queue is empty, markUnscripted sets the flag and logs
 * "UNSCRIPTED kind", and the box answers Cancel or false. confirmWithOption and choose record
 * their extra texts and then hand over to confirm, so they share its log line and its answer
 * queue. openFile and saveFile share fileAnswer and differ only in their word and their queue.
 */
#include "support/ScriptedBoxes.h"

#include <QtTest>

ScriptedBoxes::ScriptedBoxes()
{
    setDialogs(this);
}

ScriptedBoxes::~ScriptedBoxes()
{
    setDialogs(nullptr);
}

void ScriptedBoxes::message(const QString &caption, const QString &text)
{
    log << QStringLiteral("message|%1|%2").arg(caption, text);
}

Dialogs::Answer ScriptedBoxes::confirm(const QString &caption, const QString &text)
{
    log << QStringLiteral("confirm|%1|%2").arg(caption, text);
    if (confirmAnswers.isEmpty()) {
        markUnscripted(QStringLiteral("confirm"));
        return Answer::Cancel;
    }
    return confirmAnswers.dequeue();
}

Dialogs::Answer ScriptedBoxes::confirmWithOption(const QString &caption, const QString &text, const QString &option,
                                                 bool &checked)
{
    // The option text is recorded even when no check answer is queued; in that case checked keeps
    // the value the caller passed in.
    optionsShown << option;
    if (!optionAnswers.isEmpty())
        checked = optionAnswers.dequeue();
    return confirm(caption, text);
}

Dialogs::Answer ScriptedBoxes::choose(const QString &caption, const QString &text, const QString &details,
                                      const QString &yes, const QString &no)
{
    detailsShown << details;
    choicesShown << yes + QLatin1Char('|') + no;
    // whileAsking runs before confirm() dequeues, so a test can look at the program's state
    // mid-question or still queue the answer from inside it.
    if (whileAsking)
        whileAsking();
    return confirm(caption, text);
}

bool ScriptedBoxes::inputBox(const QString &caption, const QString &prompt, QString &value)
{
    log << QStringLiteral("input|%1|%2|%3").arg(caption, prompt, value);
    if (inputAnswers.isEmpty()) {
        markUnscripted(QStringLiteral("input"));
        return false;
    }
    const auto answer = inputAnswers.dequeue();
    if (!answer)
        return false;
    // A queued answer longer than 255 characters is cut to its first 255; a 300-character answer
    // arrives as 255.
    value = answer->left(255);
    return true;
}

bool ScriptedBoxes::fileAnswer(const char *kind, QQueue<std::optional<QString>> &answers,
                               const OpenFileRequest &request, QString &path)
{
    // The log word is the kind passed in, so open and save boxes differ in the log only by "open|"
    // or "save|".
    log << QStringLiteral("%1|%2|%3").arg(QLatin1String(kind), request.initialFile, request.filter);
    if (answers.isEmpty()) {
        markUnscripted(QLatin1String(kind));
        return false;
    }
    const auto answer = answers.dequeue();
    // An empty optional stands for Cancel: path is left untouched and false is returned, without
    // marking anything unscripted.
    if (!answer)
        return false;
    path = *answer;
    return true;
}

bool ScriptedBoxes::openFile(const OpenFileRequest &request, QString &path)
{
    return fileAnswer("open", openAnswers, request, path);
}

bool ScriptedBoxes::saveFile(const OpenFileRequest &request, QString &path)
{
    return fileAnswer("save", saveAnswers, request, path);
}

void ScriptedBoxes::errorBox(const QString &text)
{
    log << QStringLiteral("error|%1").arg(errorBoxText(text));
}

int ScriptedBoxes::execModal(QDialog &)
{
    markUnscripted(QStringLiteral("modal"));
    return 0; // QDialog::Rejected
}

// Protected so that a subclass adding its own boxes flags unscripted ones the same way.
void ScriptedBoxes::markUnscripted(const QString &kind)
{
    m_unscripted = true;
    log << QStringLiteral("UNSCRIPTED ") + kind;
}

RecordingShell::RecordingShell()
{
    setShell(this);
}

RecordingShell::~RecordingShell()
{
    setShell(nullptr);
}

// The viewerFailed callback is never called; the answer comes only from viewerStarts.
bool RecordingShell::openDocument(const QString &fileName, const std::function<void()> &)
{
    documents << fileName;
    if (onOpenDocument)
        onOpenDocument(fileName);
    return viewerStarts;
}
