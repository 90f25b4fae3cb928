#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "run/HistoryStore.h"
#include "batch/BatchFrontEnd.h"
#include "gui/CheckListBox.h"
#include "gui/RecorderBookWindow.h"
#include "app/Settings.h"
#include "gui/Unit1.h"
#include "support/BatchRun.h"
#include "support/Controls.h"
#include "support/ScriptedDialogs.h"
#include "support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fleet of every test: names and tags in [BOOK], only the last entry
// checked. Nothing listens at these addresses, so a batch run over them is
// refused at once.
const QByteArray kFleet =
    "[LIST]\r\n"
    "0=127.0.6.1\r\nSELECT0=0\r\n"
    "1=127.0.6.2\r\nSELECT1=0\r\n"
    "2=127.0.6.3\r\nSELECT2=0\r\n"
    "3=127.0.6.10\r\nSELECT3=0\r\n"
    "4=127.0.6.11\r\nSELECT4=0\r\n"
    "5=127.0.6.20\r\nSELECT5=1\r\n"
    "[FTP]\r\nLOGIN=root\r\nPASSIVE=1\r\nTIMEOUT=2\r\n"
    "[OPTIONS]\r\nREPDATE=0\r\n"
    "[BOOK]\r\n"
    "A0=127.0.6.1\r\nN0=ул. Ленина, 5\r\nT0=центр,fw-2.3\r\n"
    "A1=127.0.6.2\r\nN1=ул. Ленина, 7\r\nT1=центр,канарейка\r\n"
    "A2=127.0.6.3\r\nN2=пр. Мира, 12\r\nT2=центр,fw-2.1\r\n"
    "A3=127.0.6.10\r\nN3=ул. Заводская, 1\r\nT3=завод,fw-2.3\r\n"
    "A4=127.0.6.11\r\nN4=Заводская, 9\r\nT4=завод\r\n";

QByteArray fleetBytes()
{
    return toWin1251(QString::fromUtf8(kFleet));
}

RecorderOutcome outcome(const QString &address, bool served)
{
    RecorderOutcome o;
    o.address = address;
    o.served = served;
    if (!served)
        o.reason = FailureReason::Login;
    return o;
}

// Two runs of the settings file: in the older one 127.0.6.3 failed, in the
// latest 127.0.6.2 and 127.0.6.10; a run of another file failed 127.0.6.1.
void writeHistory(const QString &settings)
{
    HistoryStore history;
    const auto run = [&](const QString &file, const QStringList &failed, int day) {
        RunResults r;
        r.started = QDateTime(QDate(2026, 12, day), QTime(6, 30));
        r.finished = r.started.addSecs(30);
        r.settings = file;
        const qint64 id = history.beginRun(r);
        int position = 0;
        for (const QString &a : QStringList{"127.0.6.1", "127.0.6.2", "127.0.6.3", "127.0.6.10", "127.0.6.11", "127.0.6.20"})
            history.addRecorder(id, position++, outcome(a, !failed.contains(a)));
        history.endRun(id, r);
    };
    run(settings, {"127.0.6.3"}, 10);
    run(settings, {"127.0.6.2", "127.0.6.10"}, 11);
    run(QStringLiteral("/elsewhere/other.ini"), {"127.0.6.1"}, 12);
    QVERIFY2(history.ok(), qPrintable(history.errorString()));
}

QStringList jsonAddresses(const QString &path)
{
    QStringList addresses;
    const QJsonArray recorders = QJsonDocument::fromJson(readBytes(path)).object().value("recorders").toArray();
    for (const QJsonValue &r : recorders)
        addresses << r.toObject().value("address").toString();
    return addresses;
}

// The settings file as a copy that knows only the original sections reads
// it: [LIST] entry by entry until the first empty one, SELECT default 1.
QList<StoredRecorder> readAsOlderCopy(const QString &path)
{
    const IniFile ini(path);
    QList<StoredRecorder> list;
    for (int n = 0;; ++n) {
        const QString address = ini.readString("LIST", QString::number(n), QString());
        if (address.isEmpty())
            break;
        list.append({address, ini.readBool("LIST", "SELECT" + QString::number(n), true)});
    }
    return list;
}

// Types text as keys, letters outside ASCII too (QTest::keyClicks takes ASCII only).
void typeText(QWidget *widget, const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

} // namespace

class tst_RecorderBook : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void filterAndSelectAgree_data();
    void filterAndSelectAgree();
    void importPreviewThenUndo();
    void undoAfterMainWindowDelete();
    void bulkEditShowsMixedAndCount();
    void deletingMoreThanAScreenfulAsks();
    void checkShownAndStatusCount();
    void sortsAddressesAndExportsShownRows();
    void bookSaveWritesAsTheWindowSaves();
    void olderCopyReadsListAndKeepsNamesByAddress_data();
    void olderCopyReadsListAndKeepsNamesByAddress();

private:
    std::unique_ptr<TForm1> openForm();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_settings;
    QString m_oldCurrent;
};

void tst_RecorderBook::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_oldCurrent = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    m_settings = m_dir->filePath("fleet.ini");
    writeBytes(m_settings, fleetBytes());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
}

void tst_RecorderBook::cleanup()
{
    QDir::setCurrent(m_oldCurrent);
    m_dir.reset();
}

std::unique_ptr<TForm1> tst_RecorderBook::openForm()
{
    auto form = std::make_unique<TForm1>(QStringList{"zentar", m_settings});
    form->openRecorderBook();
    // The history is read once the window shows: before a batch run adds its own.
    QCoreApplication::processEvents();
    return form;
}

void tst_RecorderBook::filterAndSelectAgree_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("expected");  // empty with an error position
    QTest::addColumn<int>("errorAt");           // 1-based; 0: no error

    const auto row = [](const char *name, const char *expr, QStringList expected) {
        QTest::newRow(name) << QString::fromUtf8(expr) << expected << 0;
    };
    row("tag", "канарейка", {"127.0.6.2"});
    row("union", "канарейка | завод", {"127.0.6.2", "127.0.6.10", "127.0.6.11"});
    row("intersection", "центр & fw-2.3", {"127.0.6.1"});
    row("exclusion", "центр & !канарейка", {"127.0.6.1", "127.0.6.3"});
    row("address wildcard", "127.0.6.1*", {"127.0.6.1", "127.0.6.10", "127.0.6.11"});
    row("name wildcard", "name:\"ул. Ленина*\"", {"127.0.6.1", "127.0.6.2"});
    row("tag wildcard", "fw-2.*", {"127.0.6.1", "127.0.6.3", "127.0.6.10"});
    row("range last octet", "127.0.6.2-10", {"127.0.6.2", "127.0.6.3", "127.0.6.10"});
    row("range full", "addr:127.0.6.3-127.0.6.11", {"127.0.6.3", "127.0.6.10", "127.0.6.11"});
    row("failed in the last run", "failed", {"127.0.6.2", "127.0.6.10"});
    row("failed and tag", "failed & центр", {"127.0.6.2"});
    row("& before |", "завод | центр & fw-2.1", {"127.0.6.3", "127.0.6.10", "127.0.6.11"});
    row("brackets", "(завод | центр) & fw-2.3", {"127.0.6.1", "127.0.6.10"});
    row("no name: checked one alone", "!name:?*", {"127.0.6.20"});

    const auto bad = [](const char *name, const char *expr, int at) {
        QTest::newRow(name) << QString::fromUtf8(expr) << QStringList() << at;
    };
    bad("error: ends after &", "центр &", 8);
    bad("error: bracket not closed", "(завод | центр", 15);
    bad("error: no operator", "центр fw-2.*", 7);
    bad("error: unknown prefix", "центр | foo:bar", 9);
    bad("error: range backwards", "127.0.6.9-3", 1);
    bad("error: quote not closed", "name:\"Ленина", 6);
    bad("error: stray bracket", "центр )", 7);
}

void tst_RecorderBook::filterAndSelectAgree()
{
    // Catches the window's filter and zentar-batch --select choosing different recorders, or an error not pointed at.
    QFETCH(QString, expression);
    QFETCH(QStringList, expected);
    QFETCH(int, errorAt);
    writeHistory(m_settings);

    ScriptedDialogs dialogs;
    auto form = openForm();
    RecorderBookWindow *book = form->recorderBook();
    book->setFilterText(expression);

    const QString json = m_dir->filePath("run.json");
    const BatchResult r = batch({"diagnostics", "--select", expression, "--json", json, m_settings});
    const QString caret = QStringLiteral("\n  ") + QString(errorAt - 1, u' ') + u'^';
    if (errorAt > 0) {
        const QString where = QStringLiteral("позиция %1:").arg(errorAt);
        QVERIFY2(book->filterError().startsWith(where), qPrintable(book->filterError()));
        QVERIFY2(book->filterError().endsWith(caret), qPrintable(book->filterError()));
        // While the expression is wrong the table keeps showing what it showed.
        QCOMPARE(book->shownCount(), 6);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("--select: " + where), qPrintable(r.err));
        // The caret stands under the place: every line has the same time stamp in front.
        const QStringList lines = r.err.split(u'\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1].mid(20), QStringLiteral("  ") + expression);
        QCOMPARE(lines[2].mid(20), QStringLiteral("  ") + QString(errorAt - 1, u' ') + u'^');
        QVERIFY(!QFile::exists(json));
        return;
    }
    QVERIFY2(book->filterError().isEmpty(), qPrintable(book->filterError()));
    QCOMPARE(book->shownAddresses(), expected);
    QCOMPARE(jsonAddresses(json), expected);
    QVERIFY2(r.err.contains(QStringLiteral("Выбрано регистраторов: %1 из 6").arg(expected.size())), qPrintable(r.err));
    // The batch changes no check mark in the file.
    QCOMPARE(readAsOlderCopy(m_settings).last().checked, true);
    QCOMPARE(readAsOlderCopy(m_settings).first().checked, false);

    // Written out in full and read again, the expression selects the same.
    const Selection parsed = Selection::parse(expression);
    const Selection again = Selection::parse(parsed.toString());
    QVERIFY2(again.isValid(), qPrintable(parsed.toString()));
    book->setFilterText(again.toString());
    QCOMPARE(book->shownAddresses(), expected);
}

void tst_RecorderBook::deletingMoreThanAScreenfulAsks()
{
    // Catches thousands of entries deleted with no question, or a question for the few a screen shows.
    ScriptedDialogs dialogs;
    auto form = openForm();
    RecorderBookState big = form->bookState();
    for (int i = 0; i < 994; ++i)
        big.recorders.append({QStringLiteral("10.9.%1.%2").arg(i / 250).arg(i % 250 + 1), true});
    form->setBookState(big);
    RecorderBookWindow *book = form->recorderBook();
    book->show();
    QCOMPARE(form->rowCount(), 1000);

    book->highlightRows({1});
    book->deleteHighlighted();
    QCOMPARE(form->rowCount(), 999);
    QVERIFY(dialogs.log.isEmpty());

    QList<int> all;
    for (int row = 0; row < 999; ++row)
        all << row;
    book->highlightRows(all);
    dialogs.confirmAnswers.enqueue(Dialogs::Answer::No);
    book->deleteHighlighted();
    QCOMPARE(dialogs.log, QStringList{QStringLiteral("confirm|Книга регистраторов|Удалить записей: 999 из 999?")});
    QCOMPARE(form->rowCount(), 999);
    dialogs.confirmAnswers.enqueue(Dialogs::Answer::Yes);
    book->deleteHighlighted();
    QCOMPARE(form->rowCount(), 0);
}

void tst_RecorderBook::importPreviewThenUndo()
{
    // Catches a preview that misjudges a line or its number, a CR LF/LF/CR mix misread, and an undo that leaves the file changed.
    ScriptedDialogs dialogs;
    auto form = openForm();
    RecorderBookWindow *book = form->recorderBook();
    const QByteArray before = readBytes(m_settings);

    const QString text = QString::fromUtf8(
        "адрес;имя;теги\r\n"                          // 1 heading
        "127.0.6.30;ул. Новая, 1;новые\n"             // 2 new
        "127.0.6.1;ул. Ленина, 5;центр, fw-2.3\r\n"   // 3 as it is
        "127.0.6.2;ул. Ленина, 7а;центр\n"            // 4 changed
        "\r\n"                                        // 5 blank
        "127.0.6.30\r"                                // 6 came above
        "10.0.0.300;плохой\n"                         // 7 invalid address
        "ул. Ленина;без адреса\r\n"                   // 8 invalid
        "\"127.0.6.31\";\"Дом; с точкой\";a b\n"      // 9 new, quoted
        "127.0.6.32;\"не закрыта\n");                 // 10 invalid quote
    QList<QStringList> previewRows;
    QString summary;
    dialogs.modalAnswers.enqueue([&](QDialog &dialog) {
        auto *table = child<QTableWidget>(dialog, "ImportPreviewTable");
        for (int r = 0; r < table->rowCount(); ++r)
            previewRows << QStringList{table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text()};
        summary = child<QLabel>(dialog, "ImportSummary")->text();
        return int(QDialog::Accepted);
    });
    QCOMPARE(book->importText(text), 3);
    const QList<QStringList> expected = {
        {"2", "новый", "127.0.6.30"},      {"3", "повтор", "127.0.6.1"},  {"4", "изменен", "127.0.6.2"},
        {"6", "повтор", "127.0.6.30"},     {"7", "ошибка", "10.0.0.300"}, {"8", "ошибка", "ул. Ленина"},
        {"9", "новый", "127.0.6.31"},      {"10", "ошибка", "127.0.6.32"}};
    const auto joined = [](const QList<QStringList> &rows) {
        QStringList lines;
        for (const QStringList &row : rows)
            lines << row.join(u'|');
        return lines;
    };
    QCOMPARE(joined(previewRows).join(u' '), joined(expected).join(u' '));
    QCOMPARE(summary, QStringLiteral("Новых: 2, изменено: 1, повторов: 2, ошибок: 3"));

    // Applied at once: the list, the names, the settings file.
    QCOMPARE(form->rowCount(), 8);
    QCOMPARE(form->rowText(7), QStringLiteral("127.0.6.31"));
    QCOMPARE(form->rowChecked(7), false);
    QCOMPARE(form->recorderName(7), QStringLiteral("Дом; с точкой"));
    QCOMPARE(form->recorderName(1), QStringLiteral("ул. Ленина, 7а"));
    const StoredSettings saved = loadSettings(m_settings);
    QCOMPARE(saved.recorders.size(), 8);
    QCOMPARE(saved.labels.value("127.0.6.31").tags, (QStringList{"a", "b"}));
    QCOMPARE(saved.labels.value("127.0.6.2").name, QStringLiteral("ул. Ленина, 7а"));

    book->undo();
    QCOMPARE(readBytes(m_settings), before);
    QCOMPARE(form->rowCount(), 6);
    QCOMPARE(form->recorderName(1), QStringLiteral("ул. Ленина, 7"));
    QCOMPARE(book->shownCount(), 6);
    QVERIFY(dialogs.log.filter("UNSCRIPTED").isEmpty());
}

void tst_RecorderBook::undoAfterMainWindowDelete()
{
    // Catches «Удалить» in the main window that the book's undo cannot take back, or an undo that touches the file.
    ScriptedDialogs dialogs;
    auto form = openForm();
    const QByteArray before = readBytes(m_settings);
    auto *list = child<CheckListBox>(*form, "ListBox1");
    list->setHighlightedRow(1);
    QTest::mouseClick(child<QPushButton>(*form, "Button5"), Qt::LeftButton);
    QCOMPARE(form->rowCount(), 5);
    QCOMPARE(form->rowText(1), QStringLiteral("127.0.6.3"));
    QTRY_COMPARE(form->recorderBook()->shownCount(), 5);

    form->recorderBook()->undo();
    QCOMPARE(form->rowCount(), 6);
    QCOMPARE(form->rowText(1), QStringLiteral("127.0.6.2"));
    QCOMPARE(form->recorderName(1), QStringLiteral("ул. Ленина, 7"));
    QCOMPARE(form->recorderBook()->shownCount(), 6);
    QCOMPARE(readBytes(m_settings), before);

    // A change in the main list after a change of the book: an undo would take both back, so there is none.
    form->recorderBook()->checkShown(true);
    QVERIFY(form->bookUndo().canUndo());
    list->setHighlightedRow(0);
    QTest::keyClick(list, Qt::Key_Space);
    QVERIFY(!form->bookUndo().canUndo());
    QCOMPARE(form->rowChecked(0), false);
}

void tst_RecorderBook::bulkEditShowsMixedAndCount()
{
    // Catches a bulk edit that hides mixed values, miscounts what it changes, or overwrites a field left alone.
    ScriptedDialogs dialogs;
    auto form = openForm();
    RecorderBookWindow *book = form->recorderBook();
    book->highlightRows({0, 1, 3});  // two tagged центр, one завод; three names
    QString namePlaceholder, tagsPlaceholder, countBefore, countAfter;
    dialogs.modalAnswers.enqueue([&](QDialog &dialog) {
        auto *name = child<QLineEdit>(dialog, "BulkName");
        auto *tags = child<QLineEdit>(dialog, "BulkTags");
        namePlaceholder = name->text().isEmpty() ? name->placeholderText() : name->text();
        tagsPlaceholder = tags->text().isEmpty() ? tags->placeholderText() : tags->text();
        countBefore = child<QLabel>(dialog, "BulkCount")->text();
        tags->setFocus();
        typeText(tags, QStringLiteral("центр, fw-2.3"));
        countAfter = child<QLabel>(dialog, "BulkCount")->text();
        return int(QDialog::Accepted);
    });
    book->editHighlighted();
    QCOMPARE(namePlaceholder, QStringLiteral("разные"));
    QCOMPARE(tagsPlaceholder, QStringLiteral("разные"));
    QCOMPARE(countBefore, QStringLiteral("Изменится записей: 0 из 3"));
    // 127.0.6.1 already has exactly these tags.
    QCOMPARE(countAfter, QStringLiteral("Изменится записей: 2 из 3"));
    const StoredSettings saved = loadSettings(m_settings);
    QCOMPARE(saved.labels.value("127.0.6.2").tags, (QStringList{"центр", "fw-2.3"}));
    QCOMPARE(saved.labels.value("127.0.6.10").tags, (QStringList{"центр", "fw-2.3"}));
    QCOMPARE(saved.labels.value("127.0.6.10").name, QStringLiteral("ул. Заводская, 1"));
    QCOMPARE(saved.labels.value("127.0.6.11").tags, (QStringList{"завод"}));
}

void tst_RecorderBook::checkShownAndStatusCount()
{
    // Catches "check the shown" reaching hidden rows, a status count that does not follow the marks, and outcomes of another settings file.
    writeHistory(m_settings);
    ScriptedDialogs dialogs;
    auto form = std::make_unique<TForm1>(QStringList{"zentar", m_settings});
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form.get(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(form->recorderBook());
    QVERIFY(form->recorderBook()->isVisible());
    const QAbstractItemModel *table = child<QTableView>(*form->recorderBook(), "BookTable")->model();
    QTRY_COMPARE(table->index(0, 4).data().toString(), QStringLiteral("обслужен 11.12.2026 06:30"));
    QCOMPARE(table->index(1, 4).data().toString(), QStringLiteral("сбой (login) 11.12.2026 06:30"));
    auto *status = child<QLabel>(*form, "StatusSelected");
    QCOMPARE(status->text(), QStringLiteral("Выделено 1 из 6"));
    QCOMPARE(form->recorderName(0), QStringLiteral("ул. Ленина, 5"));
    RecorderBookWindow *book = form->recorderBook();
    book->setFilterText(QStringLiteral("завод"));  // plain text: found in names and tags
    QCOMPARE(book->shownAddresses(), (QStringList{"127.0.6.10", "127.0.6.11"}));
    book->checkShown(true);
    QList<bool> marks;
    for (int row = 0; row < form->rowCount(); ++row)
        marks << form->rowChecked(row);
    QCOMPARE(marks, (QList<bool>{false, false, false, true, true, true}));
    QTRY_COMPARE(status->text(), QStringLiteral("Выделено 3 из 6"));
    // The marks went to the file at once.
    QCOMPARE(readAsOlderCopy(m_settings).at(3).checked, true);
    book->undo();
    QCOMPARE(form->rowChecked(3), false);
    QTRY_COMPARE(status->text(), QStringLiteral("Выделено 1 из 6"));
}

void tst_RecorderBook::sortsAddressesAndExportsShownRows()
{
    // Catches addresses sorted as text (127.0.6.10 before 127.0.6.2), and an export that is not the shown rows in Windows-1251 with CR LF.
    ScriptedDialogs dialogs;
    auto form = openForm();
    RecorderBookWindow *book = form->recorderBook();
    auto *view = child<QTableView>(*book, "BookTable");
    view->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(book->shownAddresses(),
             (QStringList{"127.0.6.20", "127.0.6.11", "127.0.6.10", "127.0.6.3", "127.0.6.2", "127.0.6.1"}));
    book->setFilterText(QStringLiteral("name:*Ленина*"));
    QCOMPARE(book->shownAddresses(), (QStringList{"127.0.6.2", "127.0.6.1"}));

    const QString csv = m_dir->filePath("book.csv");
    dialogs.saveAnswers.enqueue(csv);
    child<QPushButton>(*book, "ExportButton")->click();
    QCOMPARE(readBytes(csv), toWin1251(QString::fromUtf8("адрес;имя;теги;отмечен\r\n"
                                                         "127.0.6.2;ул. Ленина, 7;центр,канарейка;0\r\n"
                                                         "127.0.6.1;ул. Ленина, 5;центр,fw-2.3;0\r\n")));
}

void tst_RecorderBook::bookSaveWritesAsTheWindowSaves()
{
    // Catches the book's save writing [LIST] or [BOOK] otherwise than the window's save at close, which would change the file for nothing.
    StoredSettings s = loadSettings(m_settings);
    s.recorders[2].checked = true;
    s.recorders.removeAt(0);
    s.recorders.append({QStringLiteral("127.0.6.40"), false});
    s.labels.insert(QStringLiteral("127.0.6.40"), {QStringLiteral("Новый \"дом\""), {QStringLiteral("x")}});
    s.labels.remove(QStringLiteral("127.0.6.11"));
    const QString window = m_dir->filePath("window.ini");
    writeBytes(window, fleetBytes());
    saveSettings(window, s);
    saveRecorderBook(m_settings, {s.recorders, s.labels});
    saveSettings(m_settings, s);  // what the window writes when it closes afterwards
    QCOMPARE(readBytes(m_settings), readBytes(window));
    // A second book save finds the file it wrote changed by the window, and reads it again.
    s.recorders[0].checked = !s.recorders[0].checked;
    saveRecorderBook(m_settings, {s.recorders, s.labels});
    saveSettings(window, s);
    QCOMPARE(readBytes(m_settings), readBytes(window));
    // Check marks alone, on the file it wrote: written where they stand, to the same bytes.
    for (const int row : {1, 3}) {
        s.recorders[row].checked = !s.recorders[row].checked;
        saveRecorderBook(m_settings, {s.recorders, s.labels});
        saveSettings(window, s);
        QCOMPARE(readBytes(m_settings), readBytes(window));
    }
}

void tst_RecorderBook::olderCopyReadsListAndKeepsNamesByAddress_data()
{
    QTest::addColumn<QStringList>("olderList");  // what an older copy writes back to [LIST]
    QTest::newRow("as written") << QStringList{"127.0.6.1", "127.0.6.2", "127.0.6.3"};
    QTest::newRow("reordered") << QStringList{"127.0.6.3", "127.0.6.1", "127.0.6.2"};
    QTest::newRow("first deleted") << QStringList{"127.0.6.2", "127.0.6.3"};
    QTest::newRow("edited in place") << QStringList{"127.0.6.1", "127.0.6.99", "127.0.6.3"};
}

void tst_RecorderBook::olderCopyReadsListAndKeepsNamesByAddress()
{
    // Catches names written where an older copy loses the list or marks, or a name that follows a place in [LIST] rather than its address.
    QFETCH(QStringList, olderList);
    StoredSettings s;
    s.recorders = {{"127.0.6.1", true}, {"127.0.6.2", false}, {"127.0.6.3", true}};
    s.labels.insert("127.0.6.1", {QStringLiteral("ул. Ленина, 5"), {"центр"}});
    s.labels.insert("127.0.6.2", {QStringLiteral("ул. Ленина, 7"), {"канарейка", "центр"}});
    const QString path = m_dir->filePath("names.ini");
    saveSettings(path, s);

    const QList<StoredRecorder> older = readAsOlderCopy(path);
    QCOMPARE(older.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(older[i].address, s.recorders[i].address);
        QCOMPARE(older[i].checked, s.recorders[i].checked);
    }

    // The older copy's save: [LIST] erased and written again, the rest left as it was.
    {
        IniFile ini(path);
        ini.eraseSection("LIST");
        for (int i = 0; i < olderList.size(); ++i) {
            ini.writeString("LIST", QString::number(i), olderList[i]);
            ini.writeBool("LIST", "SELECT" + QString::number(i), true);
        }
        ini.save();
    }
    const StoredSettings reread = loadSettings(path);
    QCOMPARE(reread.recorders.size(), olderList.size());
    for (const StoredRecorder &r : reread.recorders) {
        const RecorderLabel label = reread.labels.value(r.address);
        QCOMPARE(label, s.labels.value(r.address));
    }
}

QTEST_MAIN(tst_RecorderBook)
#include "tst_recorderbook.moc"
