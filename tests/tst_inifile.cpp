/*
 * Tests IniFile, the settings-file reader and writer, against exact file bytes placed in a
 * temporary directory that each test makes the working directory. Data-driven slots pair raw bytes
 * with a lookup, a listing, a numeric read or an edit, then compare the returned values or the
 * bytes that save() leaves on disk. Edits travel through the IniEdit function type, registered as
 * a metatype so a data column can carry it. A failing save is checked through the AppError message
 * and a listing of the directory afterwards. One case caps the process file size so that a write
 * fails half-way.
 */
#include "platform/Errors.h"
#include "platform/IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <functional>

using IniEdit = std::function<void(IniFile &)>;
// Registering the function type lets QTest::addColumn<IniEdit> and QFETCH store and hand back
// lambdas; without it the edits table would not compile.
Q_DECLARE_METATYPE(IniEdit)

class tst_IniFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lookup_data();
    void lookup();
    void names();
    void numbers_data();
    void numbers();
    void edits_data();
    void edits();
    void saveReadsBackAsWritten_data();
    void saveReadsBackAsWritten();
    void missingFileReadsEmptyAndCreatesNothing();
    void unwritable_data();
    void unwritable();
    void failedWriteKeepsOldContent();

private:
    // Created in init and deleted in cleanup, so every test starts in a new empty directory, and
    // deleting it removes whatever the test wrote.
    QTemporaryDir *m_dir = nullptr;
    // The working directory from before init, put back in cleanup.
    QString m_oldCurrent;
};

void tst_IniFile::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // Relative names show that messages carry the name as it was passed.
    m_oldCurrent = QDir::currentPath();
    // With the temporary directory current, tests use bare names such as "t.ini", and the save
    // error messages must repeat that relative name exactly as it was passed.
    QDir::setCurrent(m_dir->path());
}

void tst_IniFile::cleanup()
{
    // The old directory is restored before the temporary one is deleted, so the process is never
    // left with a removed directory as its working directory.
    QDir::setCurrent(m_oldCurrent);
    delete m_dir;
    m_dir = nullptr;
}

// Catches lookups that mind case, take a later duplicate, keep blanks, read
// past the profile functions' value limit, hand out a CR that a save would
// turn into a blank, or lose the first section after a byte-order mark.
void tst_IniFile::lookup_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    // "<default>" here means nothing was found and readString returned the fallback that lookup()
    // passes.
    QTest::addColumn<QString>("expected");

    // The file spells section and key in one case and the lookup uses another; the match must
    // ignore case.
    QTest::newRow("ASCII case") << QByteArray("[Ftp]\r\nLogin=admin\r\n") << "FTP" << "LOGIN" << "admin";
    // "[Настройка]" / "Пароль=ё" in Windows-1251, looked up in other cases.
    QTest::newRow("Cyrillic case")
        << QByteArray("[\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0]\r\n\xcf\xe0\xf0\xee\xeb\xfc=\xb8\r\n")
        << QStringLiteral("НАСТРОЙКА") << QStringLiteral("пАРОЛЬ") << QStringLiteral("ё");
    // The key starts with the capital letter the row names and is looked up with its lower-case
    // form, so case folding must cover that letter as well.
    QTest::newRow("Cyrillic capital YO") << QByteArray("[A]\r\n\xa8\xcb\xca\xc0=1\r\n")
                                          << "A" << QStringLiteral("ёлка") << "1";
    // With k and K in the same section, the first in file order wins: 1, not 2.
    QTest::newRow("first duplicate key") << QByteArray("[A]\nk=1\nK=2\n") << "A" << "k" << "1";
    QTest::newRow("first duplicate section") << QByteArray("[A]\nk=1\n[a]\nk=2\n") << "A" << "k" << "1";
    // Only the first of two sections that are equal up to case is searched, so j, which appears
    // only in the later [a], is not found.
    QTest::newRow("key only in a later duplicate section")
        << QByteArray("[A]\nk=1\n[a]\nj=2\n") << "A" << "j" << "<default>";
    // Blanks and tabs around brackets, names and value are stripped, while the blank inside "some
    // value" stays.
    QTest::newRow("blanks around names and value")
        << QByteArray("  [ A ]  \r\n \t key \t=  some value \t\r\n") << "a" << "KEY" << "some value";
    // Only the first '=' separates key from value.
    QTest::newRow("equals sign in value") << QByteArray("[A]\nk=a=b\n") << "A" << "k" << "a=b";
    QTest::newRow("empty value is a value") << QByteArray("[A]\nk=\n") << "A" << "k" << "";
    // A missing key and a missing section both return the fallback.
    QTest::newRow("missing key") << QByteArray("[A]\nk=1\n") << "A" << "j" << "<default>";
    QTest::newRow("missing section") << QByteArray("[A]\nk=1\n") << "B" << "k" << "<default>";
    // A last line with no line end is still parsed.
    QTest::newRow("last line without end") << QByteArray("[A]\nk=v") << "A" << "k" << "v";
    QTest::newRow("CR LF ends") << QByteArray("[A]\r\nj=1\r\nk=v\r\n") << "A" << "k" << "v";
    // A line starting with ';' is skipped, so the first real k holds 2.
    QTest::newRow("comment is no key") << QByteArray("[A]\n;k=1\nk=2\n") << "A" << "k" << "2";
    // Keys that come before any section header belong to no section.
    QTest::newRow("key before any section") << QByteArray("k=1\n[A]\n") << "A" << "k" << "<default>";
    // Byte 0x1A inside the file does not stop reading, so later lines still count.
    QTest::newRow("byte 26 does not end the file")
        << QByteArray("[A]\nx=\x1a\nk=v\n") << "A" << "k" << "v";
    // Without a byte-order mark the bytes are read as Windows-1251; byte 0x98 comes back as
    // U+0098, as the expected string spells out.
    QTest::newRow("Windows-1251 value")
        << QByteArray("[A]\nk=\xcf\xf0\xe8\xe2\xe5\xf2 \x98\n") << "A" << "k"
        << QString(QStringLiteral("Привет ") + QChar(0x98));
    // A lone CR is not a line end; inside a value it reads as a blank.
    QTest::newRow("CR inside a value reads as a blank") << QByteArray("[A]\r\nk=a\rb\r\nj=1\r\n") << "A" << "k"
                                                        << "a b";
    // The three mark bytes are dropped, the section still matches "a" in lower case, and the value
    // is decoded as UTF-8.
    QTest::newRow("UTF-8 with byte-order mark")
        << (QByteArray("\xef\xbb\xbf[A]\r\nk=") + QStringLiteral("Привет").toUtf8() + "\r\n") << "a" << "k"
        << QStringLiteral("Привет");
    // The length 22 is given because the data contain zero bytes that would end a C string; the
    // value's two bytes form one little-endian code unit, which reads back as the expected single
    // letter.
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray("\xff\xfe[\0A\0]\0\r\0\n\0k\0=\0\x1f\x04\r\0\n\0", 22) << "A" << "k"
        << QStringLiteral("П");
    // "яю" and "п»ї" in Windows-1251 are the bytes of the two marks.
    QTest::newRow("яю is text, not a UTF-16 mark")
        << QByteArray("\xff\xfe\r\n[A]\r\nk=1\r\n") << "A" << "k" << "1";
    // The UTF-8 mark bytes on a line of their own, followed by bytes that are not valid UTF-8, are
    // read as Windows-1251 text, not as a mark.
    QTest::newRow("п»ї before Windows-1251 Cyrillic is no UTF-8 mark")
        << QByteArray("\xef\xbb\xbf\r\n[A]\r\nk=\xcf\xf0\xe8\r\n") << "A" << "k" << QStringLiteral("При");
    const QByteArray longValue(3000, 'x');
    // A 3000-character value comes back cut to its first 2047 characters.
    QTest::newRow("value cut to 2047") << (QByteArray("[A]\nk=") + longValue + "\n") << "A" << "k"
                                       << QString(2047, QLatin1Char('x'));
}

void tst_IniFile::lookup()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeBytes(QStringLiteral("t.ini"), file);
    // A const IniFile only reads; the fallback keeps a missing key apart from an empty value.
    const IniFile ini(QStringLiteral("t.ini"));
    QCOMPARE(ini.readString(section, key, QStringLiteral("<default>")), expected);
}

// Catches a listing that shows a section or key no read reaches (a later
// duplicate, a comment), or names spelt otherwise than in the file.
void tst_IniFile::names()
{
    // The file mixes a key before any section, a padded header, a commented key, a second login in
    // another case, a second Ftp section in lower case and two sections without keys.
    writeBytes(QStringLiteral("t.ini"),
               "top=1\r\n[ Ftp ]\r\nLOGIN=a\r\n;PASS=b\r\n login=c\r\nPASSIVE = 1\r\n"
               "[OPTIONS]\r\n\r\n[ftp]\r\nTIMEOUT=5\r\n[Empty]\r\n");
    const IniFile ini(QStringLiteral("t.ini"));
    // Names are trimmed but keep the file's case, and only the first of sections equal up to case
    // is listed: "Ftp" from "[ Ftp ]", and the later [ftp] is left out.
    QCOMPARE(ini.sectionNames(), QStringList({"Ftp", "OPTIONS", "Empty"}));
    // Keys come only from the first Ftp section: the commented PASS and the later " login" are
    // skipped, and so is TIMEOUT from [ftp].
    QCOMPARE(ini.keyNames(QStringLiteral("FTP")), QStringList({"LOGIN", "PASSIVE"}));
    // A section without keys lists nothing, the same as a section that does not exist.
    QCOMPARE(ini.keyNames(QStringLiteral("options")), QStringList());
    QCOMPARE(ini.keyNames(QStringLiteral("none")), QStringList());
}

// Catches integer and boolean reads that do not fall back to the default on
// text that is no whole number, or that take a nonzero value as false.
void tst_IniFile::numbers_data()
{
    QTest::addColumn<QByteArray>("value");
    // The default passed is 10, so 10 in this column marks a value that was rejected.
    QTest::addColumn<int>("integer");       // default 10
    QTest::addColumn<bool>("boolDefaultOn");
    QTest::addColumn<bool>("boolDefaultOff");

    QTest::newRow("decimal") << QByteArray("15") << 15 << true << true;
    // Both the "0x" and the "$" hex prefixes are accepted.
    QTest::newRow("0x hex") << QByteArray("0x1E") << 30 << true << true;
    QTest::newRow("dollar hex") << QByteArray("$10") << 16 << true << true;
    QTest::newRow("negative") << QByteArray("-5") << -5 << true << true;
    QTest::newRow("blanks around") << QByteArray("  12  ") << 12 << true << true;
    // Zero is the only number read as false.
    QTest::newRow("zero") << QByteArray("0") << 0 << false << false;
    QTest::newRow("two is true") << QByteArray("2") << 2 << true << true;
    // A value that is not a whole number makes readBool return its default too, which is why the
    // two bool columns differ from here on.
    QTest::newRow("word") << QByteArray("abc") << 10 << true << false;
    QTest::newRow("word false") << QByteArray("false") << 10 << true << false;
    QTest::newRow("trailing letter") << QByteArray("12a") << 10 << true << false;
    QTest::newRow("empty") << QByteArray("") << 10 << true << false;
    // 2147483648 is one above the int maximum; it is rejected, not wrapped.
    QTest::newRow("out of range") << QByteArray("2147483648") << 10 << true << false;
}

void tst_IniFile::numbers()
{
    QFETCH(QByteArray, value);
    QFETCH(int, integer);
    QFETCH(bool, boolDefaultOn);
    QFETCH(bool, boolDefaultOff);
    writeBytes(QStringLiteral("t.ini"), "[A]\r\nk=" + value + "\r\n");
    const IniFile ini(QStringLiteral("t.ini"));
    QCOMPARE(ini.readInteger(QStringLiteral("A"), QStringLiteral("k"), 10), integer);
    QCOMPARE(ini.readBool(QStringLiteral("A"), QStringLiteral("k"), true), boolDefaultOn);
    QCOMPARE(ini.readBool(QStringLiteral("A"), QStringLiteral("k"), false), boolDefaultOff);
    // A missing key also returns the default.
    QCOMPARE(ini.readInteger(QStringLiteral("A"), QStringLiteral("missing"), 10), 10);
}

// Catches edits that move, reformat or drop lines they do not own, write LF
// or UTF-8, or leave a stale duplicate behind.
void tst_IniFile::edits_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<IniEdit>("edit");
    QTest::addColumn<QByteArray>("after");

    // Builds an IniEdit that writes one string; capturing by value keeps the arguments alive after
    // this function returns.
    const auto write = [](const QString &section, const QString &key, const QString &value) {
        return IniEdit([=](IniFile &ini) { ini.writeString(section, key, value); });
    };

    // Only the touched line is rewritten, as key=value with the key spelt as in the file and the
    // blanks dropped; every line end in the file becomes CR LF.
    QTest::newRow("overwrite in place")
        << QByteArray("; head\n[FTP]\n  login = old \nPASS=x\n\n[OPTIONS]\nA=1\n")
        << write("ftp", "LOGIN", QStringLiteral("new"))
        << QByteArray("; head\r\n[FTP]\r\nlogin=new\r\nPASS=x\r\n\r\n[OPTIONS]\r\nA=1\r\n");
    // A new key goes right after the section's last key line, ahead of a trailing comment and
    // blank line.
    QTest::newRow("new key after the section's last key")
        << QByteArray("[FTP]\nA=1\n; trailing comment\n\n[X]\nB=2\n")
        << write("FTP", "C", QStringLiteral("3"))
        << QByteArray("[FTP]\r\nA=1\r\nC=3\r\n; trailing comment\r\n\r\n[X]\r\nB=2\r\n");
    // In a section without keys the new key follows the header directly.
    QTest::newRow("new key in a section without keys")
        << QByteArray("[E]\n[F]\n") << write("e", "k", QStringLiteral("v"))
        << QByteArray("[E]\r\nk=v\r\n[F]\r\n");
    // A new section is appended after one blank line, and the missing final line end is added.
    QTest::newRow("new section at the end") << QByteArray("[A]\nk=1")
                                            << write("B", "x", QStringLiteral("1"))
                                            << QByteArray("[A]\r\nk=1\r\n\r\n[B]\r\nx=1\r\n");
    // An existing trailing blank line is reused, not doubled.
    QTest::newRow("new section after a blank line") << QByteArray("[A]\nk=1\n\n")
                                                    << write("B", "x", QStringLiteral("1"))
                                                    << QByteArray("[A]\r\nk=1\r\n\r\n[B]\r\nx=1\r\n");
    // The null array means no file exists; the new section then starts the file with no blank line
    // before it.
    QTest::newRow("new section in an empty file") << QByteArray()
                                                  << write("B", "x", QStringLiteral("1"))
                                                  << QByteArray("[B]\r\nx=1\r\n");
    // Only the first of two equal keys changes; the duplicate stays as it was.
    QTest::newRow("first duplicate overwritten") << QByteArray("[A]\nk=1\nk=2\n")
                                                 << write("A", "K", QStringLiteral("9"))
                                                 << QByteArray("[A]\r\nk=9\r\nk=2\r\n");
    // Untouched lines keep every byte, control and high bytes included; only their line ends
    // change.
    QTest::newRow("untouched lines keep every byte")
        << QByteArray("\x01 pre\n[A]\nodd=\x98\x1a\xff \t\n;\x01 note\n")
        << write("A", "k", QStringLiteral("1"))
        << QByteArray("\x01 pre\r\n[A]\r\nodd=\x98\x1a\xff \t\r\nk=1\r\n;\x01 note\r\n");
    // New names and values are encoded in Windows-1251, as the expected bytes show.
    QTest::newRow("Windows-1251 written")
        << QByteArray() << write(QStringLiteral("Настройка"), QStringLiteral("Имя"), QStringLiteral("Привет, ё №"))
        << QByteArray("[\xcd\xe0\xf1\xf2\xf0\xee\xe9\xea\xe0]\r\n\xc8\xec\xff=\xcf\xf0\xe8\xe2\xe5\xf2, \xb8 \xb9\r\n");
    // A file loaded as UTF-8 with a mark is saved without the mark and in Windows-1251.
    QTest::newRow("UTF-8 file written back in Windows-1251")
        << (QByteArray("\xef\xbb\xbf[A]\nk=") + QStringLiteral("ё").toUtf8() + "\n")
        << write("A", "j", QStringLiteral("1")) << QByteArray("[A]\r\nk=\xb8\r\nj=1\r\n");
    // Each CR and LF in a written value becomes a blank, so "x\r\n[B]\ny=1" is stored as "x  [B]
    // y=1" and cannot start a section.
    QTest::newRow("line break in a value starts nothing")
        << QByteArray("[A]\nk=1\n") << write("A", "k", QStringLiteral("x\r\n[B]\ny=1"))
        << QByteArray("[A]\r\nk=x  [B] y=1\r\n");
    // Erasing drops the header, its keys and the blank line, but keeps a comment that lay inside
    // the section.
    QTest::newRow("erase keeps comments and other sections")
        << QByteArray("; top\n[LIST]\n0=a\n; note\nSELECT0=1\n\n[FTP]\nLOGIN=x\n")
        << IniEdit([](IniFile &ini) { ini.eraseSection(QStringLiteral("list")); })
        << QByteArray("; top\r\n; note\r\n[FTP]\r\nLOGIN=x\r\n");
    // Every section equal up to case is erased; the check inside the lambda runs during edits().
    QTest::newRow("erase every duplicate")
        << QByteArray("[L]\n0=a\n[X]\nq=1\n[l]\n0=b\n")
        << IniEdit([](IniFile &ini) {
               ini.eraseSection(QStringLiteral("L"));
               QCOMPARE(ini.readString(QStringLiteral("L"), QStringLiteral("0"), QStringLiteral("gone")),
                        QStringLiteral("gone"));
           })
        << QByteArray("[X]\r\nq=1\r\n");
    // A section erased and then written again is created anew at the end, not put back where it
    // was.
    QTest::newRow("erase then write moves the section to the end")
        << QByteArray("[LIST]\n0=a\n1=b\n\n[FTP]\nL=1\n")
        << IniEdit([](IniFile &ini) {
               ini.eraseSection(QStringLiteral("LIST"));
               ini.writeString(QStringLiteral("LIST"), QStringLiteral("0"), QStringLiteral("c"));
           })
        << QByteArray("[FTP]\r\nL=1\r\n\r\n[LIST]\r\n0=c\r\n");
    // Integers are written in decimal and booleans as 1 and 0.
    QTest::newRow("integers and booleans")
        << QByteArray() << IniEdit([](IniFile &ini) {
               ini.writeInteger(QStringLiteral("A"), QStringLiteral("i"), -1);
               ini.writeBool(QStringLiteral("A"), QStringLiteral("t"), true);
               ini.writeBool(QStringLiteral("A"), QStringLiteral("f"), false);
           })
        << QByteArray("[A]\r\ni=-1\r\nt=1\r\nf=0\r\n");
}

void tst_IniFile::edits()
{
    QFETCH(QByteArray, before);
    QFETCH(IniEdit, edit);
    QFETCH(QByteArray, after);
    const QString name = QStringLiteral("t.ini");
    // A null `before` writes no file at all, which differs from an empty file.
    if (!before.isNull())
        writeBytes(name, before);
    IniFile ini(name);
    edit(ini);
    // A failed QCOMPARE inside the edit returns only from the lambda, so the test stops here
    // instead of saving.
    if (QTest::currentTestFailed())
        return;
    ini.save();
    QCOMPARE(readBytes(name), after);
}

// Catches a byte-order mark taken from Windows-1251 text that merely begins with its
// bytes, and a save whose bytes the next load reads differently (sections lost, a
// first line dropped): every file, saved as the window saves it, reads back as written.
void tst_IniFile::saveReadsBackAsWritten_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("login"); // FTP/LOGIN as the first load reads it

    QTest::newRow("plain file") << QByteArray("[LIST]\r\n0=a\r\n[FTP]\r\nLOGIN=x\r\n") << "x";
    // Once LIST is erased and rewritten at the end, the line holding the two UTF-16 mark bytes
    // becomes the first line of the saved file; the next load must still read it as Windows-1251
    // text.
    QTest::newRow("яю line comes first once the list goes")
        << QByteArray("[LIST]\r\n\xff\xfe\r\n0=a\r\n[FTP]\r\nLOGIN=x\r\nTIMEOUT=5\r\n") << "x";
    QTest::newRow("п»ї line comes first once the list goes")
        << QByteArray("[LIST]\r\n\xef\xbb\xbf\r\n0=a\r\n[FTP]\r\nLOGIN=x\r\n") << "x";
    // This file has no FTP section, so the first load finds no login.
    QTest::newRow("п»ї before a section, Cyrillic only in the list")
        << QByteArray("\xef\xbb\xbf[OPTIONS]\r\nLEVEL=90\r\n[LIST]\r\n0=\xc4\xee\xec\r\n") << "<none>";
    // The odd and even rows cover a byte count that cannot and one that can be read as whole
    // UTF-16 code units; both must still load as Windows-1251 text.
    QTest::newRow("яю before the first section, odd length")
        << QByteArray("\xff\xfe[LIST]\r\n0=a\r\n[FTP]\r\nLOGIN=x\r\n") << "x";
    QTest::newRow("яю before the first section, even length")
        << QByteArray("\xff\xfe[LIST]\r\n0=ab\r\n[FTP]\r\nLOGIN=x\r\n") << "x";
    QTest::newRow("яю and a line end, even length") << QByteArray("\xff\xfe\r\n[FTP]\r\nLOGIN=x\r\n") << "x";
    // A file holding only the two mark bytes has no login.
    QTest::newRow("яю alone") << QByteArray("\xff\xfe") << "<none>";
    // A UTF-8 mark with an incomplete sequence at the end; the first load finds no login, and the
    // save must still read back the same way.
    QTest::newRow("UTF-8 mark, sequence cut at the end")
        << QByteArray("\xef\xbb\xbf[FTP]\r\nLOGIN=x\r\n\xd0") << "<none>";
    QTest::newRow("UTF-8 file") << (QByteArray("\xef\xbb\xbf[FTP]\r\nLOGIN=") + QStringLiteral("Пётр").toUtf8() + "\r\n")
                                << QStringLiteral("Пётр");
    QString utf16 = QStringLiteral("[LIST]\r\n0=a\r\n[FTP]\r\nLOGIN=Пётр\r\n");
    // Built from the mark bytes followed by the string's UTF-16 code units copied from memory.
    QTest::newRow("UTF-16 file")
        << (QByteArray("\xff\xfe")
            + QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2))
        << QStringLiteral("Пётр");
}

void tst_IniFile::saveReadsBackAsWritten()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, login);
    const QString name = QStringLiteral("t.ini");
    writeBytes(name, file);
    IniFile first(name);
    QCOMPARE(first.readString(QStringLiteral("FTP"), QStringLiteral("LOGIN"), QStringLiteral("<none>")), login);

    // As the window writes its settings on close: the recorder list anew, an option set.
    first.eraseSection(QStringLiteral("LIST"));
    // As on a window close, LIST is erased and written again, so it moves to the end and the
    // section after it comes first.
    first.writeString(QStringLiteral("LIST"), QStringLiteral("0"), QStringLiteral("10.0.0.1"));
    first.writeString(QStringLiteral("LIST"), QStringLiteral("SELECT0"), QStringLiteral("1"));
    first.writeString(QStringLiteral("FTP"), QStringLiteral("TIMEOUT"), QStringLiteral("10"));
    first.save();
    const QByteArray saved = readBytes(name);

    IniFile second(name);
    // Serialising the loaded file must give exactly the bytes on disk, or a later save would
    // change the file.
    QCOMPARE(second.toBytes(), saved);
    // Each probe is compared between the edited in-memory file and the one loaded from disk, so
    // any value lost or decoded differently shows up.
    const QList<QPair<QString, QString>> probes{{"LIST", "0"},  {"LIST", "SELECT0"},  {"FTP", "LOGIN"},
                                                {"FTP", "TIMEOUT"}, {"OPTIONS", "LEVEL"}};
    for (const auto &[section, key] : probes)
        QCOMPARE(second.readString(section, key, QStringLiteral("<none>")),
                 first.readString(section, key, QStringLiteral("<none>")));
    for (const char *section : {"LIST", "FTP", "OPTIONS"})
        QCOMPARE(second.sectionExists(QLatin1String(section)), first.sectionExists(QLatin1String(section)));
    QCOMPARE(second.readString(QStringLiteral("LIST"), QStringLiteral("0"), QString()), QStringLiteral("10.0.0.1"));

    // And the save after that writes the same bytes again.
    second.save();
    // A second save must change nothing.
    QCOMPARE(readBytes(name), saved);
}

// Catches a load that creates the file or fails on a missing one.
void tst_IniFile::missingFileReadsEmptyAndCreatesNothing()
{
    const IniFile ini(QStringLiteral("none.ini"));
    // Reading a file that does not exist gives the fallback, with no exception.
    QCOMPARE(ini.readString(QStringLiteral("FTP"), QStringLiteral("LOGIN"), QStringLiteral("root")),
             QStringLiteral("root"));
    QVERIFY(!ini.sectionExists(QStringLiteral("FTP")));
    // Loading alone must not create the file.
    QVERIFY(!QFile::exists(QStringLiteral("none.ini")));
}

// Catches a save that fails silently, reports another name than it was
// given, or leaves something behind where it could not write.
void tst_IniFile::unwritable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("makeDirectory");
    QTest::newRow("directory does not exist") << "no/such/dir/t.ini" << false;
    QTest::newRow("directory in place of the file") << "t.ini" << true;
}

void tst_IniFile::unwritable()
{
    QFETCH(QString, name);
    QFETCH(bool, makeDirectory);
    // A directory with the file's name makes opening it for writing fail.
    if (makeDirectory)
        QVERIFY(QDir().mkpath(name));
    IniFile ini(name);
    ini.writeString(QStringLiteral("FTP"), QStringLiteral("LOGIN"), QStringLiteral("root"));
    try {
        ini.save();
        // Reached only if save() returns instead of throwing.
        QFAIL("saved");
    } catch (const AppError &e) {
        // The message carries the name exactly as passed, relative path included.
        QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + name);
    }
    QCOMPARE(QFileInfo(name).isDir(), makeDirectory);
    // Afterwards only the directory created above may exist; in the missing-directory case nothing
    // at all, not even a partial path or a leftover file.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
             makeDirectory ? 1 : 0);
}

// Catches a save that truncates the file before the new content is safely
// written: a write that fails half-way must leave the old file untouched.
void tst_IniFile::failedWriteKeepsOldContent()
{
    const QString name = QStringLiteral("t.ini");
    const QByteArray old("[FTP]\r\nLOGIN=old\r\n");
    // Skipped where the size cap cannot be set.
    if (!FileSizeLimit::available())
        QSKIP("no file size limit to make the write fail here");
    writeBytes(name, old);
    IniFile ini(name);
    // A 4096-character value makes the new content far larger than the 64-byte cap used below.
    ini.writeString(QStringLiteral("FTP"), QStringLiteral("LOGIN"), QString(4096, QLatin1Char('x')));
    try {
        // The limit object lives only inside the try block, so the checks after it run outside its
        // scope.
        const FileSizeLimit limit(64);
        ini.save();
        QFAIL("saved");
    } catch (const AppError &e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to write to t.ini"));
    }
    // The old bytes must survive the failed write.
    QCOMPARE(readBytes(name), old);
    // And no other file may be left beside it.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{name});
}

// No GUI application object is needed for these tests.
QTEST_GUILESS_MAIN(tst_IniFile)
#include "tst_inifile.moc"
