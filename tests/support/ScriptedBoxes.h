#pragma once

#include "platform/Dialogs.h"
#include "platform/Shell.h"

#include <QQueue>
#include <QStringList>
#include <functional>
#include <optional>

// Dialogs for tests without windows: answers are queued in, every box shown
// is logged. A box that nobody scripted never blocks: it is logged as
// "UNSCRIPTED ...", answered with Cancel, and unscripted() turns true for the
// test to check. The window tests' ScriptedDialogs adds the modal windows.
class ScriptedBoxes : public Dialogs
{
public:
    ScriptedBoxes();
    ~ScriptedBoxes() override;

    // One entry per box shown: "message|caption|text", "confirm|caption|text",
    // "input|caption|prompt|value", "open|initialFile|filter", "save|initialFile|filter", "error|text".
    QStringList log;

    QQueue<Answer> confirmAnswers;
    QQueue<bool> optionAnswers;  // check boxes of confirmWithOption, in turn
    QStringList detailsShown;    // details of choose(), logged as confirm(), in turn
    QStringList choicesShown;    // its two answers, "yes|no", in turn
    std::function<void()> whileAsking;  // called as each choose() box is shown
    QStringList optionsShown;    // their texts, in turn
    // Input box answers: a value, or an empty optional for Cancel.
    QQueue<std::optional<QString>> inputAnswers;
    QQueue<std::optional<QString>> openAnswers;
    QQueue<std::optional<QString>> saveAnswers;

    bool unscripted() const { return m_unscripted; }

    void message(const QString &caption, const QString &text) override;
    Answer confirm(const QString &caption, const QString &text) override;
    // Logged as confirm(); the check box is set from optionAnswers when one is queued.
    Answer confirmWithOption(const QString &caption, const QString &text, const QString &option,
                             bool &checked) override;
    Answer choose(const QString &caption, const QString &text, const QString &details, const QString &yes,
                  const QString &no) override;
    bool inputBox(const QString &caption, const QString &prompt, QString &value) override;
    bool openFile(const OpenFileRequest &request, QString &path) override;
    bool saveFile(const OpenFileRequest &request, QString &path) override;
    void errorBox(const QString &text) override;
    // Without windows none is expected: any is unscripted.
    int execModal(QDialog &dialog) override;

protected:
    void markUnscripted(const QString &kind);

private:
    bool fileAnswer(const char *kind, QQueue<std::optional<QString>> &answers, const OpenFileRequest &request,
                    QString &path);
    bool m_unscripted = false;
};

// A shell that only records what would have been opened.
class RecordingShell : public Shell
{
public:
    RecordingShell();
    ~RecordingShell() override;
    QStringList documents;
    QStringList urls;
    std::function<void(const QString &)> onOpenDocument;
    bool viewerStarts = true;  // what openDocument answers
    bool openDocument(const QString &fileName, const std::function<void()> &viewerFailed) override;
    void openUrl(const QString &url) override { urls << url; }
};
