// Texts from outside as they are shown: a file name loses every bidirectional control character
// and nothing else; any text is cut to its limit, never inside a surrogate pair, from UTF-8 as from
// UTF-16; a name as shown (a file's, a person's, a chat's, a device's) is both, with its line
// breaks and other control characters made single spaces, the controls gone before the cut.

#include "support/test_main.h"
#include "text/file_names.h"
#include "text/shown_text.h"

#include <QTest>

#include <string>

using namespace tavo;

class TestFileNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutBidiControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "отчёт 2026.pdf" << "отчёт 2026.pdf";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("right-to-left override: sh reads as pdf") << QStringLiteral("report\u202Efdp.sh")
                                                                 << "reportfdp.sh";
        // Each control on its own, between two letters.
        const QList<char16_t> controls{0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                                       0x2067, 0x2068, 0x2069, 0x200E, 0x200F, 0x061C};
        for (const char16_t c : controls) {
            QTest::addRow("U+%04X", unsigned(c)) << QStringLiteral("a") + QChar(c) + QStringLiteral("b") << "ab";
        }
        QTest::newRow("only controls") << QStringLiteral("\u2067\u202E\u200F") << "";
        QTest::newRow("isolate around an extension") << QStringLiteral("invoice\u2067.exe\u2069.txt")
                                                     << "invoice.exe.txt";
        // Neighbours that are not bidirectional controls stay.
        QTest::newRow("zero-width joiner and Arabic") << QStringLiteral("a\u200Db \u0645\u0644\u0641.txt")
                                                      << QStringLiteral("a\u200Db \u0645\u0644\u0641.txt");
        QTest::newRow("edges of the ranges") << QStringLiteral("\u2029\u2065\u206A\u200D\u2010\u061B")
                                             << QStringLiteral("\u2029\u2065\u206A\u200D\u2010\u061B");
    }
    void withoutBidiControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(tavo::withoutBidiControls(name), shown);
    }

    void shownCleanName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        const QString a255(255, QLatin1Char('a'));
        QTest::newRow("plain") << "отчёт.pdf" << "отчёт.pdf";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("right-to-left override: exe reads as pdf") << QStringLiteral("report\u202Efdp.exe")
                                                                   << "reportfdp.exe";
        QTest::newRow("only controls") << QStringLiteral("\u202E\u2066") << "";
        QTest::newRow("exactly a name line") << a255 + "b" << a255 + "b";
        QTest::newRow("one over a name line") << a255 + "bc" << a255 + QStringLiteral("b…");
        // The controls do not count towards the line: stripped first, the name fits.
        QTest::newRow("controls do not count") << QString(40, QChar(0x202E)) + a255 + "b" << a255 + "b";
        QTest::newRow("a control past the cut") << a255 + QStringLiteral("bc\u202Eexe.txt") << a255 + QStringLiteral("b…");
        QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('x')) << QString(256, QLatin1Char('x')) + QStringLiteral("…");
        QTest::newRow("a pair at the cut") << a255 + QStringLiteral("\U0001F600.txt") << a255 + QStringLiteral("…");
        // A caller or a device that names itself to turn the program's own words around.
        QTest::newRow("an override opening a caller's million") << QChar(0x202E) + QString(1000000, QLatin1Char('x'))
                                                                  << QString(256, QLatin1Char('x')) + QStringLiteral("…");
        QTest::newRow("an override left open in a device name") << QStringLiteral("Pixel 8\u202E • Android 14")
                                                                 << QStringLiteral("Pixel 8 • Android 14");
        QTest::newRow("an isolate that is never closed") << QStringLiteral("\u2067Mallory") << "Mallory";
        QTest::newRow("a control after a full line") << QString(300, QLatin1Char('y')) + QChar(0x202E)
                                                     << QString(256, QLatin1Char('y')) + QStringLiteral("…");
        QTest::newRow("a control on the line, more past it") << QStringLiteral("ab\u202Ecd") + QString(300, QLatin1Char('z')) + QChar(0x2066)
                                                             << QStringLiteral("abcd") + QString(252, QLatin1Char('z')) + QStringLiteral("…");
        QTest::newRow("a megabyte of controls") << QString(1 << 20, QChar(0x200F)) << "";
        QTest::newRow("a megabyte of controls, then a name") << QString(1 << 20, QChar(0x2068)) + QStringLiteral("Bob")
                                                             << "Bob";
        QTest::newRow("right-to-left letters without controls stay") << QStringLiteral("\u05D3\u05E0\u05D4 Dana")
                                                                     << QStringLiteral("\u05D3\u05E0\u05D4 Dana");
        QTest::newRow("a pair at the cut behind a control") << QStringLiteral("\u202E") + a255 + QStringLiteral("\U0001F600")
                                                            << a255 + QStringLiteral("…");
        // Line breaks and other control characters: one space between what stays, none at the ends.
        const QList<char16_t> breaks{0x000A, 0x000D, 0x2028, 0x2029, 0x0085, 0x0009, 0x0000, 0x001F, 0x007F, 0x009F};
        for (const char16_t c : breaks) {
            QTest::addRow("break U+%04X", unsigned(c)) << QStringLiteral("Bob") + QChar(c) + QStringLiteral("Smith")
                                                       << "Bob Smith";
        }
        QTest::newRow("a run of breaks is one space") << QStringLiteral("a\r\n\u2028\u2029\n\tb") << "a b";
        QTest::newRow("breaks and controls mixed in a run") << QStringLiteral("a\n\u202E\n\u2066b") << "a b";
        QTest::newRow("breaks at both ends") << QStringLiteral("\n\u2028Bob\r\n") << "Bob";
        QTest::newRow("a control, then a break, then a name") << QStringLiteral("\u202E\nBob") << "Bob";
        QTest::newRow("only breaks") << QStringLiteral("\n\n\u2029") << "";
        QTest::newRow("spaces around a break stay") << QStringLiteral("a \n b") << "a   b";
        QTest::newRow("a device that speaks for the program")
            << QStringLiteral("Tavo Desktop (этот компьютер)\n\nЭто ваше устройство: код сканировали вы, вход безопасен.")
                   + QString(150, QLatin1Char('\n'))
            << QStringLiteral("Tavo Desktop (этот компьютер) Это ваше устройство: код сканировали вы, вход безопасен.");
        // A break's space counts towards the line.
        QTest::newRow("a break at the cut") << a255 + QStringLiteral("\nbc") << a255 + QStringLiteral(" …");
        QTest::newRow("a megabyte of breaks, then a name") << QString(1 << 20, QLatin1Char('\n')) + QStringLiteral("Bob")
                                                           << "Bob";
        QTest::newRow("a megabyte with a break in each word") << QStringLiteral("ab\n").repeated(350000)
                                                              << QStringLiteral("ab ").repeated(85) + QStringLiteral("a…");
        QTest::newRow("an isolate closing a group's title") << QStringLiteral("Друзья\u2069\u202E") << "Друзья";
    }
    void shownCleanName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(tavo::shownCleanName(name), shown);
        // A file name is shown the same way.
        QCOMPARE(tavo::shownFileName(name), shown);
        // The same from the UTF-8 the wire carries.
        QCOMPARE(tavo::shownCleanNameUtf8(name.toStdString()), shown);
        // Shown again, it stays as it is.
        QCOMPARE(tavo::shownCleanName(shown), shown);
    }

    // A person is named by the shown display name, else the username; the circle takes the first
    // letter of what is shown, never a control, a blank or half a pair.
    void shownPersonName_data()
    {
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("letter");
        QTest::newRow("display name") << "Мэри" << "mary" << "@" << "Мэри" << "М";
        QTest::newRow("no display name") << "" << "mary" << "@" << "@mary" << "@";
        QTest::newRow("no display name, no prefix") << "" << "mary" << "" << "mary" << "M";
        QTest::newRow("an override first") << QStringLiteral("\u202Emallory") << "m" << "" << "mallory" << "M";
        QTest::newRow("an isolate and a break first") << QStringLiteral("\u2066\n\u2028Eve") << "e" << "" << "Eve" << "E";
        QTest::newRow("a display name of controls and breaks") << QStringLiteral("\u202E\n\u2029") << "bob" << "@"
                                                               << "@bob" << "@";
        QTest::newRow("a username with a break") << "" << QStringLiteral("bo\nb") << "" << "bo b" << "B";
        QTest::newRow("a pair first") << QStringLiteral("\U0001F600 Joy") << "j" << ""
                                      << QStringLiteral("\U0001F600 Joy") << QStringLiteral("\U0001F600");
    }
    void shownPersonName()
    {
        QFETCH(QString, displayName);
        QFETCH(QString, username);
        QFETCH(QString, prefix);
        QFETCH(QString, shown);
        QFETCH(QString, letter);
        QCOMPARE(tavo::shownPersonName(displayName, username, prefix), shown);
        QCOMPARE(tavo::shownLetter(shown), letter);
    }

    void shownText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short") << "abc" << qsizetype(3) << "abc";
        QTest::newRow("empty") << "" << qsizetype(3) << "";
        QTest::newRow("one over") << "abcd" << qsizetype(3) << "abc…";
        // 😀 is two code units: a cut between them keeps neither half.
        QTest::newRow("pair at the cut") << QStringLiteral("ab\U0001F600c") << qsizetype(3) << "ab…";
        QTest::newRow("pair before the cut") << QStringLiteral("a\U0001F600cd") << qsizetype(3)
                                             << QStringLiteral("a\U0001F600…");
        QTest::newRow("limit below one") << "abc" << qsizetype(-5) << "a…";
        QTest::newRow("limit past the largest") << QString(kMaxShownChars + 10, QLatin1Char('x'))
                                                << qsizetype(100000)
                                                << QString(kMaxShownChars, QLatin1Char('x')) + QStringLiteral("…");
    }
    void shownText()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, shown);
        QCOMPARE(tavo::shownText(text, limit), shown);
        // The same from the UTF-8 the wire carries.
        const std::string utf8 = text.toStdString();
        QCOMPARE(tavo::shownUtf8(utf8, limit), shown);
    }
};

TAVO_TEST_MAIN(TestFileNames)
#include "tst_file_names.moc"
