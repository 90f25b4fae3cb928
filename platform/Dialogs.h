#pragma once

#include <QString>

// Only named here: the windows that execModal() shows live in the GUI library.
class QDialog;

// Every modal box of the program goes through this seam, so tests can script
// the answers and no test ever shows a window or blocks.
class Dialogs
{
public:
    enum class Answer { Ok, Cancel, Yes, No };

    struct OpenFileRequest
    {
        QString initialFile;  // preselected file name (may hold a path)
        QString filter;       // "Программы|*.exe;*.bat|Все файлы|*.*"; empty: none
        // The first filter lists only files the user may run (and folders):
        // where programs have no name ending of their own, their mode tells.
        bool firstFilterExecutable = false;
    };

    virtual ~Dialogs() = default;

    // A box with an OK button and no icon ("Error" boxes of a run).
    virtual void message(const QString &caption, const QString &text) = 0;
    // Yes, No and Cancel, no icon.
    virtual Answer confirm(const QString &caption, const QString &text) = 0;
    // The same with a check box under the text, set as checked is and read
    // back into it; boxes that have none ask without it.
    virtual Answer confirmWithOption(const QString &caption, const QString &text, const QString &option, bool &checked)
    {
        (void)option;
        (void)checked;
        return confirm(caption, text);
    }
    // Two answers of the given words (yes first), and details the operator
    // can read and copy; boxes that have no such box ask confirm() with the
    // details under the text.
    virtual Answer choose(const QString &caption, const QString &text, const QString &details, const QString &yes,
                          const QString &no)
    {
        (void)yes;
        (void)no;
        return confirm(caption, details.isEmpty() ? text : text + QStringLiteral("\r") + details);
    }
    // The input box: at most 255 characters. True when confirmed; value in and out.
    virtual bool inputBox(const QString &caption, const QString &prompt, QString &value) = 0;
    // An existing file; true and its full path when the operator chose one.
    virtual bool openFile(const OpenFileRequest &request, QString &path) = 0;
    // A file to write (the operator confirmed replacing an existing one); true and its path when chosen.
    virtual bool saveFile(const OpenFileRequest &request, QString &path) = 0;
    // The application's default error box: title as caption, error icon, a full stop added.
    virtual void errorBox(const QString &text) = 0;
    // Shows one of our own modal windows (the entry editor, the about box).
    virtual int execModal(QDialog &dialog) = 0;
};

// The text the default error box shows: a full stop is added unless the text ends in one.
QString errorBoxText(const QString &message);

// The dialogs in force: a replacement when one is installed, else the
// program's own boxes.
Dialogs &dialogs();
// Installs replacement dialogs (nullptr restores the program's own). Not owned.
void setDialogs(Dialogs *replacement);
// Sets the program's own boxes; the window program installs the Qt widget
// boxes. A program that installed none has no one to answer: a box's text
// goes to the warning log and nothing is confirmed or chosen. Not owned.
void setProgramDialogs(Dialogs *own);

// Runs an event handler body: an AppError or other exception that escapes it
// ends the handler and is shown in the default error box; the program goes on.
template <typename Fn>
void guarded(Fn &&body);

// The application title, caption of the default error box.
QString applicationTitle();

void showUnhandledError(const std::exception &error);

template <typename Fn>
void guarded(Fn &&body)
{
    try {
        body();
    } catch (const std::exception &error) {
        showUnhandledError(error);
    }
}

// Makes the request offer programs first (and all files second), as the
// platform knows programs: by their name endings on Windows, by their mode elsewhere.
void offerPrograms(Dialogs::OpenFileRequest &request);
