// shownUtf8 against shownText of the whole decoded text: the same shown text for every kind of
// byte at the cut (one to four bytes a character, a pair cut in half, bytes no decoder accepts),
// however long the rest, while decoding only the head.

#include "support/test_main.h"
#include "text/shown_text.h"

#include <QTest>

#include <algorithm>

#include <string>

using namespace tavo;

namespace {

std::string repeated(const std::string &piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class TestShownText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shownUtf8_data()
    {
        QTest::addColumn<QByteArray>("utf8");
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("empty") << QByteArray() << qsizetype(5);
        QTest::newRow("short") << QByteArray("abc") << qsizetype(5);
        QTest::newRow("exactly the limit") << QByteArray("abcde") << qsizetype(5);
        QTest::newRow("one over") << QByteArray("abcdef") << qsizetype(5);
        QTest::newRow("ascii megabyte") << QByteArray::fromStdString(repeated("a", 1 << 20)) << kShownNameChars;
        QTest::newRow("two-byte letters") << QByteArray::fromStdString(repeated("ж", 5000)) << kShownLineChars;
        QTest::newRow("three-byte letters") << QByteArray::fromStdString(repeated("中", 5000)) << kShownLineChars;
        // 😀 is four bytes and two units: the cut falls inside the pair at odd limits.
        QTest::newRow("pairs, even limit") << QByteArray::fromStdString(repeated("😀", 5000)) << qsizetype(256);
        QTest::newRow("pairs, odd limit") << QByteArray::fromStdString(repeated("😀", 5000)) << qsizetype(255);
        QTest::newRow("pairs after one letter") << QByteArray::fromStdString("a" + repeated("😀", 5000))
                                                << qsizetype(256);
        QTest::newRow("mixed widths") << QByteArray::fromStdString(repeated("aж中😀", 3000)) << kShownLineChars;
        QTest::newRow("bytes no decoder takes") << QByteArray::fromStdString(repeated("\xff\xfe", 5000))
                                                << qsizetype(100);
        QTest::newRow("past the last code point") << QByteArray::fromStdString(repeated("\xf4\x90\x80\x80", 5000))
                                                  << qsizetype(100);
        QTest::newRow("cut sequences") << QByteArray::fromStdString(repeated("\xe4\xb8", 5000)) << qsizetype(100);
        QTest::newRow("limit past the largest") << QByteArray::fromStdString(repeated("ж", 20000)) << qsizetype(100000);
        QTest::newRow("limit below one") << QByteArray("abc") << qsizetype(0);
        // A four-byte letter across the end of the decoded head, after ASCII, at each offset.
        for (const qsizetype limit : {qsizetype(1), qsizetype(7), qsizetype(256)}) {
            for (int at = 0; at < 4; ++at) {
                const size_t ascii = size_t(limit + 2) * 4 - size_t(at);
                QTest::addRow("a pair across the head's end at -%d, limit %lld", at, qlonglong(limit))
                    << QByteArray::fromStdString(std::string(ascii, 'a') + repeated("😀", 10)) << limit;
            }
        }
    }
    void shownUtf8()
    {
        QFETCH(QByteArray, utf8);
        QFETCH(qsizetype, limit);
        const QString shown = tavo::shownUtf8(std::string_view(utf8.constData(), size_t(utf8.size())), limit);
        QCOMPARE(shown, tavo::shownText(QString::fromUtf8(utf8), limit));
        QVERIFY(shown.size() <= std::clamp<qsizetype>(limit, 1, kMaxShownChars) + 1);
    }
};

TAVO_TEST_MAIN(TestShownText)
#include "tst_shown_text.moc"
