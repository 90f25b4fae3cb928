/*
 * Tests the upload list of TForm1 and its entry editor from TForm2 by driving real mouse clicks
 * and key presses. Each test gets a fresh form, a fresh ScriptedDialogs and a fresh temporary
 * directory from init. Every click that opens the editor or a file dialog needs its answer queued
 * on ScriptedDialogs before the click. The tests then compare the stored entries, the list lines
 * and the state of Button3 (remove). cleanup fails any test in which a dialog opened without a
 * queued answer.
 */
#include "gui/Unit1.h"
#include "support/ScriptedDialogs.h"
#include "gui/Unit2.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// What the operator does in the editor before it closes: fields to type, how it ends.
struct EditorInput
{
    // Each set field is typed into Edit1, Edit2 or Edit3; an empty one leaves whatever the editor
    // already holds.
    std::optional<QString> local;
    std::optional<QString> path;
    std::optional<QString> name;
    // Unlike the optional fields, this is always applied to CheckBox1.
    bool chmod = false;
    // True clicks Button2 (Ok) and false clicks Button3 (Отмена).
    bool ok = true;
};

class tst_UploadList : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs init before each test slot and cleanup after it, so no state carries over
    // between tests or data rows.
    void initTestCase();
    void init();
    void cleanup();

    // Each _data slot supplies rows that its same-named test reads with QFETCH.
    void serverPath_data();
    void serverPath();
    void proposedName_data();
    void proposedName();
    void leavingLocalNameOverwritesServerName_data();
    void leavingLocalNameOverwritesServerName();
    void browse_data();
    void browse();
    void addStopsAtFifteen();
    void cancelKeepsTypedValues();
    void removeButtonFollowsSelection();
    void removingOnlyEntry();

private:
    std::unique_ptr<TForm1> makeForm();
    // Queues one opening of the editor that types the input and presses "Ok" or "Отмена".
    void queueEditor(const EditorInput &input);
    // Adds count entries through the editor, each closed with Ok.
    void addEntries(int count);
    // Clicks the middle of list row row.
    void clickLine(int row);

    // Declared in creation order; cleanup resets them in reverse, so the temporary directory
    // outlives the form.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<TForm1> m_form;
    // Non-owning pointers to children of m_form, valid only until m_form is reset.
    QListWidget *m_list = nullptr;
    QPushButton *m_remove = nullptr;
};

void tst_UploadList::initTestCase()
{
    // Qt's test mode points standard locations at test-only folders, away from the user's real
    // ones.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_UploadList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_dialogs = std::make_unique<ScriptedDialogs>();
    // The argument list gives the form an ini path inside this test's own directory, so tests do
    // not share a file.
    m_form = std::make_unique<TForm1>(
        QStringList{QStringLiteral("zentar"), m_dir->filePath(QStringLiteral("zentar.ini"))});
    m_form->show();
    // Clicks are only delivered once the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_list = m_form->findChild<QListWidget *>(QStringLiteral("ListBox2"));
    m_remove = m_form->findChild<QPushButton *>(QStringLiteral("Button3"));
    // A renamed widget fails here, instead of as a null dereference later.
    QVERIFY(m_list && m_remove);
}

void tst_UploadList::cleanup()
{
    // On failure, the dialog log is joined line by line into the message to show which dialog went
    // unanswered.
    QVERIFY2(!m_dialogs->unscripted(), qPrintable(m_dialogs->log.join(QLatin1Char('\n'))));
    m_form.reset();
    m_dialogs.reset();
    m_dir.reset();
}

void tst_UploadList::queueEditor(const EditorInput &input)
{
    // The input is captured by value because the lambda runs later, when the form opens the editor
    // modally. Its return value is the answer.
    m_dialogs->modalAnswers.enqueue([input](QDialog &editor) {
        auto field = [&](const char *name) { return editor.findChild<QLineEdit *>(QLatin1String(name)); };
        if (input.local)
            field("Edit1")->setText(*input.local);
        if (input.path)
            field("Edit2")->setText(*input.path);
        if (input.name)
            field("Edit3")->setText(*input.name);
        editor.findChild<QCheckBox *>(QStringLiteral("CheckBox1"))->setChecked(input.chmod);
        // Shown first so the mouse click reaches a visible button.
        editor.show();
        const char *button = input.ok ? "Button2" : "Button3";
        QTest::mouseClick(editor.findChild<QPushButton *>(QLatin1String(button)), Qt::LeftButton);
        // Returns whatever result the button's click left on the dialog.
        return editor.result();
    });
}

void tst_UploadList::addEntries(int count)
{
    for (int i = 0; i < count; ++i) {
        queueEditor({QStringLiteral("C:\\upd\\file%1").arg(i), QStringLiteral("/mnt/dos/bin/"),
                     QStringLiteral("file%1").arg(i), false, true});
        // Button2 on the main form opens the editor, which takes the answer just queued.
        QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);
    }
}

void tst_UploadList::clickLine(int row)
{
    // Item views take mouse input on their viewport, so the row's visual rectangle is used in
    // viewport coordinates.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, m_list->visualItemRect(m_list->item(row)).center());
}

// Catches a server path handed out without its closing "/", or one doubled.
void tst_UploadList::serverPath_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("absolute without slash") << "/tmp" << "/tmp/";
    QTest::newRow("relative") << "bin" << "bin/";
    QTest::newRow("already closed") << "/mnt/dos/bin/" << "/mnt/dos/bin/";
    // An empty field is stored as "/".
    QTest::newRow("empty field is the root") << "" << "/";
}

void tst_UploadList::serverPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // Local name, server name and chmod are fixed, so only ServerPath differs between rows.
    queueEditor({QStringLiteral("C:\\upd\\opd"), typed, QStringLiteral("opd"), true, true});
    QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);

    QCOMPARE(m_form->uploadCount(), 1);
    const TUploadEntry &entry = m_form->uploadEntry(0);
    QCOMPARE(entry.LocalName, QStringLiteral("C:\\upd\\opd"));
    QCOMPARE(entry.ServerPath, stored);
    QCOMPARE(entry.ServerName, QStringLiteral("opd"));
    QVERIFY(entry.DoChmod);
    QCOMPARE(m_list->item(0)->text(), QStringLiteral("C:\\upd\\opd  -->  ") + stored + QStringLiteral("opd"));
    // The field itself keeps what was typed.
    QCOMPARE(m_form->form2().findChild<QLineEdit *>(QStringLiteral("Edit2"))->text(), typed);
}

// Catches a wrong file-name part when the focus leaves the local name: a whole path
// proposed as the server name sends the upload and the chmod request astray.
void tst_UploadList::proposedName_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("directory path") << "C:\\upd\\opd" << "opd";
    QTest::newRow("drive without directory") << "D:opd" << "opd";
    QTest::newRow("bare name") << "opd" << "opd";
    // Nothing follows the last backslash, so the proposed name is empty.
    QTest::newRow("trailing backslash") << "C:\\upd\\" << "";
    // Where "/" separates the platform's paths, it separates here too.
    const bool slashSeparates = QDir::separator() == QLatin1Char('/');
    // Where "/" is not a separator, the name is cut only at the last backslash, or the whole text
    // is kept if there is none.
    QTest::newRow("absolute path with slashes")
        << "/home/op/upd/opd" << (slashSeparates ? "opd" : "/home/op/upd/opd");
    QTest::newRow("relative path with a slash") << "upd/opd" << (slashSeparates ? "opd" : "upd/opd");
    QTest::newRow("trailing slash") << "/home/op/upd/" << (slashSeparates ? "" : "/home/op/upd/");
    // With "/" as separator this gives "opd"; otherwise the cut at the backslash gives "v2/opd".
    QTest::newRow("slash after a backslash")
        << "C:\\upd\\v2/opd" << (slashSeparates ? "opd" : "v2/opd");
}

void tst_UploadList::proposedName()
{
    QFETCH(QString, local);
    QFETCH(QString, proposed);
    TForm2 &editor = m_form->form2();
    auto *edit1 = editor.findChild<QLineEdit *>(QStringLiteral("Edit1"));
    auto *edit3 = editor.findChild<QLineEdit *>(QStringLiteral("Edit3"));
    // The editor is shown modelessly here, and must be active before it can take focus.
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // The prefilled text shows that the proposal overwrites it, even with an empty proposal.
    edit3->setText(QStringLiteral("typed before"));
    edit1->setFocus();
    QTRY_VERIFY(edit1->hasFocus());
    QTest::keyClicks(edit1, local);
    // Tab moves the focus out of Edit1, which is what triggers the proposal.
    QTest::keyClick(edit1, Qt::Key_Tab);
    QVERIFY(!edit1->hasFocus());
    QCOMPARE(edit3->text(), proposed);
    // Closes the modeless editor before cleanup.
    editor.reject();
}

// Catches a click on "Ok" or "..." that does not count as leaving the local name, keeping a stale server name.
void tst_UploadList::leavingLocalNameOverwritesServerName_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::newRow("Ok") << "Button2";
    // Button1 is the "..." browse button; its file dialog is answered as cancelled.
    QTest::newRow("browse, then cancelled") << "Button1";
}

void tst_UploadList::leavingLocalNameOverwritesServerName()
{
    QFETCH(QString, clicked);
    if (clicked == QLatin1String("Button1"))
        m_dialogs->openAnswers.enqueue(std::nullopt);
    m_dialogs->modalAnswers.enqueue([clicked](QDialog &editor) {
        editor.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("C:\\upd\\opd"));
        editor.findChild<QLineEdit *>(QStringLiteral("Edit3"))->setText(QStringLiteral("custom"));
        editor.show();
        // Failures inside the lambda return Rejected, since QVERIFY's bare return does not fit a
        // lambda returning int; the test then fails at the entry count.
        if (!QTest::qWaitForWindowActive(&editor))
            return int(QDialog::Rejected);
        auto *edit1 = editor.findChild<QLineEdit *>(QStringLiteral("Edit1"));
        edit1->setFocus();
        if (!QTest::qWaitFor([&] { return edit1->hasFocus(); }))
            return int(QDialog::Rejected);
        // The local name is entered and left unchanged; the click leaves it.
        QTest::mouseClick(editor.findChild<QPushButton *>(clicked), Qt::LeftButton);
        // After a browse the editor is still open, so Ok closes it; after Ok it is already hidden.
        if (editor.isVisible())
            QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);
        return editor.result();
    });
    QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);

    QCOMPARE(m_form->uploadCount(), 1);
    // "custom" must have been replaced by the name taken from the local path.
    QCOMPARE(m_form->uploadEntry(0).ServerName, QStringLiteral("opd"));
}

// Catches a browse that drops the chosen path, keeps a stale server name, or changes fields on cancel.
void tst_UploadList::browse_data()
{
    // An empty optional stands for a cancelled file dialog.
    QTest::addColumn<std::optional<QString>>("chosen");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::newRow("windows path") << std::optional<QString>(QStringLiteral("C:\\upd\\new.bin"))
                                  << QStringLiteral("C:\\upd\\new.bin") << QStringLiteral("new.bin");
    QTest::newRow("path with slashes") << std::optional<QString>(QStringLiteral("/srv/upd v2/opd"))
                                       << QStringLiteral("/srv/upd v2/opd") << QStringLiteral("opd");
    QTest::newRow("cancelled") << std::optional<QString>() << QStringLiteral("old") << QStringLiteral("kept");
}

void tst_UploadList::browse()
{
    QFETCH(std::optional<QString>, chosen);
    QFETCH(QString, local);
    QFETCH(QString, server);
    TForm2 &editor = m_form->form2();
    editor.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("old"));
    editor.findChild<QLineEdit *>(QStringLiteral("Edit3"))->setText(QStringLiteral("kept"));
    m_dialogs->openAnswers.enqueue(chosen);

    // Calls the browse handler directly, so only the file dialog answer is used and no modal
    // editor opens.
    editor.Button1Click();

    // Exactly one file dialog, logged with the current local name "old".
    QCOMPARE(m_dialogs->log, QStringList{QStringLiteral("open|old|")});
    QCOMPARE(editor.findChild<QLineEdit *>(QStringLiteral("Edit1"))->text(), local);
    QCOMPARE(editor.findChild<QLineEdit *>(QStringLiteral("Edit3"))->text(), server);
}

// Catches an editor-built list that grows past fifteen entries.
void tst_UploadList::addStopsAtFifteen()
{
    // Sixteen attempts; the sixteenth still opens the editor but adds nothing.
    addEntries(16);
    QCOMPARE(m_form->uploadCount(), 15);
    QCOMPARE(m_list->count(), 15);
    // Index 14 holds file14, so the entry for file15 was dropped rather than one of the earlier
    // ones.
    QCOMPARE(m_list->item(14)->text(), QStringLiteral("C:\\upd\\file14  -->  /mnt/dos/bin/file14"));
    QCOMPARE(m_dialogs->log.count(QStringLiteral("modal|Form2")), 16);
}

// Catches a cancel that changes the list or resets the editor's fields.
void tst_UploadList::cancelKeepsTypedValues()
{
    addEntries(1);
    // The only line is also the last one, so selecting it enables remove.
    clickLine(0);
    QVERIFY(m_remove->isEnabled());

    // ok is false, so Отмена ends this editing.
    queueEditor({QStringLiteral("C:\\x\\typed"), QStringLiteral("/opt/"), QStringLiteral("typed"), true, false});
    QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);
    QCOMPARE(m_form->uploadCount(), 1);
    QCOMPARE(m_list->count(), 1);
    QVERIFY(m_remove->isEnabled());

    QStringList seen;
    bool chmodSeen = false;
    // Captured by reference; the lambda runs during the click below, while seen and chmodSeen are
    // still alive.
    m_dialogs->modalAnswers.enqueue([&](QDialog &editor) {
        for (const char *name : {"Edit1", "Edit2", "Edit3"})
            seen << editor.findChild<QLineEdit *>(QLatin1String(name))->text();
        chmodSeen = editor.findChild<QCheckBox *>(QStringLiteral("CheckBox1"))->isChecked();
        // Rejected without typing, so the list stays at one entry.
        return int(QDialog::Rejected);
    });
    QTest::mouseClick(m_form->findChild<QPushButton *>(QStringLiteral("Button2")), Qt::LeftButton);
    // The editor reopens with the values typed before the cancel, not with the first entry's
    // values.
    QCOMPARE(seen, (QStringList{"C:\\x\\typed", "/opt/", "typed"}));
    QVERIFY(chmodSeen);
}

// Catches a remove button that ignores keyboard moves or enables on any line but the last.
void tst_UploadList::removeButtonFollowsSelection()
{
    addEntries(3);
    // Adding entries leaves no line selected, so remove starts disabled.
    QVERIFY(!m_remove->isEnabled());
    clickLine(2);
    QVERIFY(m_remove->isEnabled());
    // Any line but the last disables remove.
    clickLine(0);
    QVERIFY(!m_remove->isEnabled());
    // End, Up and Down move the current line by keyboard, and the button follows each move.
    QTest::keyClick(m_list, Qt::Key_End);
    QVERIFY(m_remove->isEnabled());
    QTest::keyClick(m_list, Qt::Key_Up);
    QVERIFY(!m_remove->isEnabled());
    QTest::keyClick(m_list, Qt::Key_Down);
    QVERIFY(m_remove->isEnabled());

    // Removal takes the last line and keeps the button while lines remain.
    QTest::mouseClick(m_remove, Qt::LeftButton);
    // Of three lines the last is removed, leaving file0 and file1.
    QCOMPARE(m_form->uploadCount(), 2);
    QCOMPARE(m_list->count(), 2);
    QCOMPARE(m_list->item(1)->text(), QStringLiteral("C:\\upd\\file1  -->  /mnt/dos/bin/file1"));
    QVERIFY(m_remove->isEnabled());
    QTest::mouseClick(m_remove, Qt::LeftButton);
    QCOMPARE(m_list->count(), 1);
    QCOMPARE(m_list->item(0)->text(), QStringLiteral("C:\\upd\\file0  -->  /mnt/dos/bin/file0"));
}

// Catches a remove button left enabled over an empty list.
void tst_UploadList::removingOnlyEntry()
{
    addEntries(1);
    clickLine(0);
    QVERIFY(m_remove->isEnabled());
    QTest::mouseClick(m_remove, Qt::LeftButton);
    QCOMPARE(m_form->uploadCount(), 0);
    QCOMPARE(m_list->count(), 0);
    QVERIFY(!m_remove->isEnabled());
    // A click in the empty list does not bring it back.
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!m_remove->isEnabled());
}

// Creates the application and runs every private slot of the class in order.
QTEST_MAIN(tst_UploadList)
#include "tst_uploadlist.moc"
