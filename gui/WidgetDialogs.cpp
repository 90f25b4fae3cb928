/*
 * Implements the Dialogs seam with Qt widget boxes, each parented to the active window and run to
 * its end before the call returns. Message, confirm and option boxes run with exec(), while
 * choose() shows a non-modal box inside a local event loop. File boxes take the request's
 * Windows-style filter through qtFilter, and openFile adds the ProgramsOnly proxy when the first
 * filter must go by file mode. widgetDialogs() hands out one function-local instance, made on its
 * first call.
 */
#include "gui/WidgetDialogs.h"

#include "gui/FirstLineValidator.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputDialog>
#include <QLineEdit>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>

namespace {

// Windows-style filter "Name|*.a;*.b|Other|*.*" in Qt's form "Name (*.a *.b);;Other (*)".
QString qtFilter(const QString &filter)
{
    // Parts alternate name and patterns, and a trailing name without patterns is dropped by the i
    // + 1 bound. For example "Programs|*.exe;*.bat|All|*.*" gives "Programs (*.exe *.bat);;All
    // (*)". An empty filter gives one empty part, so no pairs and an empty result.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // As a wildcard "*.*" needs a dot in the name, whereas "*" matches every file.
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

// Folders and the files the user may run; everything when switched off.
class ProgramsOnly : public QSortFilterProxyModel
{
public:
    void setOn(bool on)
    {
        m_on = on;
        // Re-runs filterAcceptsRow over the rows, so a change of filter shows at once.
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        // With the switch off, or with a source that is not a file system model, every row passes.
        if (!m_on || !files)
            return true;
        const QModelIndex index = files->index(row, 0, parent);
        // Folders always pass so the user can browse, and a file passes only when its permissions
        // let us run it.
        return files->isDir(index) || QFileInfo(files->filePath(index)).isExecutable();
    }

private:
    // Starts on because the first filter is the one in force before any filterSelected signal.
    bool m_on = true;
};

class QtDialogs : public Dialogs
{
public:
    void message(const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }

    Answer confirmWithOption(const QString &caption, const QString &text, const QString &option,
                             bool &checked) override
    {
        QString shown = text;
        shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QMessageBox box(QMessageBox::NoIcon, caption, shown,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                        QApplication::activeWindow());
        // The box owns the check box as its child. Its state is copied back into checked after
        // exec(), whatever the answer.
        auto *check = new QCheckBox(option, &box);
        check->setChecked(checked);
        box.setCheckBox(check);
        const int answer = box.exec();
        checked = check->isChecked();
        // Anything but Yes or No, such as Escape or closing the box, counts as Cancel.
        return answer == QMessageBox::Yes ? Answer::Yes : answer == QMessageBox::No ? Answer::No : Answer::Cancel;
    }

    Answer choose(const QString &caption, const QString &text, const QString &details, const QString &yes,
                  const QString &no) override
    {
        QString shown = text;
        shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QMessageBox box(QMessageBox::NoIcon, caption, shown, QMessageBox::NoButton, QApplication::activeWindow());
        QPushButton *yesButton = box.addButton(yes, QMessageBox::YesRole);
        QPushButton *noButton = box.addButton(no, QMessageBox::NoRole);
        // No is both default and escape button, so Enter, Escape or closing the window all answer
        // No.
        box.setDefaultButton(noButton);
        box.setEscapeButton(noButton);
        // Shown in a text field the operator can select and copy from.
        if (!details.isEmpty())
            box.setDetailedText(details);
        // Not modal: the window behind it (its log) stays readable and scrollable while the box waits.
        box.setWindowModality(Qt::NonModal);
        QEventLoop wait;
        QObject::connect(&box, &QMessageBox::finished, &wait, &QEventLoop::quit);
        box.show();
        wait.exec();
        // The local loop ends on finished. Any button other than the yes one is answered No.
        return box.clickedButton() == yesButton ? Answer::Yes : Answer::No;
    }

    Answer confirm(const QString &caption, const QString &text) override
    {
        // Lines of our boxes are broken by a single CR, which Qt's labels do not break on.
        QString shown = text;
        shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        QMessageBox box(QMessageBox::NoIcon, caption, shown,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                        QApplication::activeWindow());
        switch (box.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
        }
    }

    bool inputBox(const QString &caption, const QString &prompt, QString &value) override
    {
        QInputDialog box(QApplication::activeWindow());
        box.setWindowTitle(caption);
        box.setLabelText(prompt);
        box.setTextValue(value);
        // The dialog's line edit is capped and given the first-line validator. If none is found,
        // left(255) below still keeps the limit.
        if (auto *edit = box.findChild<QLineEdit *>()) {
            edit->setMaxLength(255);
            FirstLineValidator::install(edit);
        }
        if (box.exec() != QDialog::Accepted)
            return false;
        // value changes only on acceptance. A cancelled box leaves it as passed in.
        value = box.textValue().left(255);
        return true;
    }

    bool openFile(const OpenFileRequest &request, QString &path) override
    {
        // The directory argument is empty, so initialFile, which may hold a path, sets where the
        // box opens.
        QFileDialog box(QApplication::activeWindow(), QString(), request.initialFile, qtFilter(request.filter));
        box.setFileMode(QFileDialog::ExistingFile);
        if (request.firstFilterExecutable) {
            // A desktop's own dialog knows name patterns only.
            box.setOption(QFileDialog::DontUseNativeDialog);
            auto *programsOnly = new ProgramsOnly;  // the box takes it over
            box.setProxyModel(programsOnly);
            // The first filter in Qt form, captured by value. Only a selection equal to it turns
            // the proxy on.
            const QString first = box.nameFilters().value(0);
            QObject::connect(&box, &QFileDialog::filterSelected, programsOnly,
                             [programsOnly, first](const QString &filter) { programsOnly->setOn(filter == first); });
        }
        // A rejected box, or one with nothing selected, returns false and leaves path untouched.
        if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
            return false;
        path = box.selectedFiles().constFirst();
        return true;
    }

    bool saveFile(const OpenFileRequest &request, QString &path) override
    {
        const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                                            request.initialFile, qtFilter(request.filter));
        // An empty name means the operator cancelled.
        if (chosen.isEmpty())
            return false;
        path = chosen;
        return true;
    }

    void errorBox(const QString &text) override
    {
        // Error icon, the application title as caption, and a full stop added by errorBoxText.
        QMessageBox box(QMessageBox::Critical, applicationTitle(), errorBoxText(text), QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }

    // The window runs its own exec(), and its result is passed back.
    int execModal(QDialog &dialog) override { return dialog.exec(); }
};

} // namespace

Dialogs &widgetDialogs()
{
    static QtDialogs boxes;
    return boxes;
}
