// Formatting spans: toggling a style over a range, fitting mentions around the user's spans and
// the canonical form.

#include "support/test_main.h"
#include "text/formatting.h"

#include <QTest>

using namespace tavo;
namespace v1 = tavo::v1;

namespace {

using Entities = QList<v1::Entity>;

// "type offset length [value]" per span, ";"-separated; compact enough for tables.
QString describe(const Entities &list)
{
    QStringList parts;
    for (const v1::Entity &e : list) {
        QString s = QString::fromStdString(e.type()) + QLatin1Char(' ') + QString::number(e.offset())
            + QLatin1Char(' ') + QString::number(e.length());
        // The value is written only when it is set, so a span with a value set to the empty string
        // would end in an extra space and not compare equal to one without a value.
        if (e.has_value())
            s += QLatin1Char(' ') + QString::fromStdString(e.value());
        parts.append(s);
    }
    return parts.join(QLatin1String("; "));
}

// The reverse of describe for the tables. Fields are split at single spaces and spans at
// semicolons, so a value can contain neither, and each span needs at least a type, an offset and a
// length, because those three are read unchecked. Empty text gives an empty list.
Entities parse(const QString &text)
{
    Entities out;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = part.trimmed().split(QLatin1Char(' '));
        out.append(_entity(f[0], f[1].toLongLong(), f[2].toLongLong(), f.size() > 3 ? f[3] : QString()));
    }
    return out;
}

} // namespace

// QtTest runs a slot once for each row its _data partner adds; the last two slots have no table
// and run once.
class TestFormatting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void applyFormat_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("type");
        // start and end are positions with the end left out, while the spans in before and after
        // give offset and length: 5 to 15 is written "5 10".
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");
        QTest::newRow("new span") << "" << "bold" << 0 << 5 << "" << "bold 0 5";
        // Only this case removes the style: the range is exactly that of an existing span of the
        // type.
        QTest::newRow("same range removes") << "bold 0 5" << "bold" << 0 << 5 << "" << "";
        // The old span is cut to 0–5 and the new one covers 5–15. The two touch but are not merged
        // into "bold 0 15".
        QTest::newRow("overlap joins as adjoining spans") << "bold 0 10" << "bold" << 5 << 15 << ""
                                                          << "bold 0 5; bold 5 10";
        // A range inside a longer span does not switch the style off there. The span is cut around
        // it into 0–2 and 5–10, and the range gets its own span of length 3.
        QTest::newRow("inside splits in three") << "bold 0 10" << "bold" << 2 << 5 << ""
                                                << "bold 0 2; bold 2 3; bold 5 5";
        QTest::newRow("other type untouched") << "bold 0 10" << "italic" << 2 << 5 << ""
                                              << "bold 0 10; italic 2 3";
        // With no address there is nothing to add, so 3–8 is only cut out of the link; both
        // remaining pieces, 0–3 and 8–10, keep the address.
        QTest::newRow("link without address cuts links") << "text_link 0 10 https://a.example" << "text_link" << 3
                                                         << 8 << ""
                                                         << "text_link 0 3 https://a.example; text_link 8 2 https://a.example";
        QTest::newRow("link with address") << "" << "text_link" << 3 << 8 << "https://b.example"
                                           << "text_link 3 5 https://b.example";
        // The first span ends where the range starts, at 5, which is no overlap.
        QTest::newRow("adjoining span untouched") << "bold 0 5" << "bold" << 5 << 8 << "" << "bold 0 5; bold 5 3";
    }
    void applyFormat()
    {
        QFETCH(QString, before);
        QFETCH(QString, type);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, value);
        QFETCH(QString, after);
        QCOMPARE(describe(tavo::applyFormat(parse(before), type, start, end, value)), after);
    }

    void mergeEntities_data()
    {
        // The columns follow the argument order of mergeEntities: the added spans first, then the
        // base they are fitted around. In each row the base spans come out unchanged.
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("merged");
        QTest::newRow("inside kept") << "mention 6 4 @ann" << "bold 0 20" << "bold 0 20; mention 6 4 @ann";
        // The mention covers 3–8 and crosses the start of bold at 5, so only 3–5 is left of it.
        QTest::newRow("cut before") << "mention 3 5 @ann" << "bold 5 7" << "mention 3 2 @ann; bold 5 7";
        // Here 8–15 crosses the end of bold at 12, which leaves 12–15, a length of 3.
        QTest::newRow("cut after") << "mention 8 7 @ann" << "bold 5 7" << "bold 5 7; mention 12 3 @ann";
        QTest::newRow("exact kept") << "mention 5 7 @ann" << "bold 5 7" << "bold 5 7; mention 5 7 @ann";
        // Even with nothing to fit around, the result is sorted by offset and the repeated mention
        // appears once.
        QTest::newRow("empty base") << "mention 9 2 @b; mention 2 3 @a; mention 2 3 @a" << ""
                                    << "mention 2 3 @a; mention 9 2 @b";
        // The mention reaches past bold on both sides, but only 0–3 survives; 5–10 is dropped and
        // does not become a second mention.
        QTest::newRow("covering keeps what lies before") << "mention 0 10 @ann" << "bold 3 2"
                                                         << "mention 0 3 @ann; bold 3 2";
        // Fitted to the emoji, the mention would shrink to 0–2; both stay whole.
        QTest::newRow("added not fitted to each other") << "mention 0 4 @a; custom_emoji 2 2 x" << ""
                                                        << "mention 0 4 @a; custom_emoji 2 2 x";
    }
    void mergeEntities()
    {
        QFETCH(QString, added);
        QFETCH(QString, base);
        QFETCH(QString, merged);
        QCOMPARE(describe(tavo::mergeEntities(parse(added), parse(base))), merged);
    }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("duplicates once") << "bold 1 2; bold 1 2" << "bold 1 2";
        // Spans are duplicates only if their values match too.
        QTest::newRow("value tells apart") << "text_link 1 2 a; text_link 1 2 b" << "text_link 1 2 a; text_link 1 2 b";
        // The order is by offset, then by length with the longer first, so at offset 2 the
        // enclosing italic comes before the bold inside it.
        QTest::newRow("longer first") << "bold 2 2; italic 2 7; code 0 1" << "code 0 1; italic 2 7; bold 2 2";
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, canonical);
        QCOMPARE(describe(_normalize(parse(input))), canonical);
    }

    // Offsets are UTF-16 code units: an emoji (two units) before the span shifts it by two.
    void utf16Offsets()
    {
        // The emoji takes units 0 and 1 and the space unit 2, so "hi" starts at 3 and the size is
        // 5.
        const QString text = QStringLiteral("😀 hi");
        const Entities out = tavo::applyFormat({}, QStringLiteral("bold"), 3, text.size());
        QCOMPARE(describe(out), QStringLiteral("bold 3 2"));
        QCOMPARE(text.mid(3, 2), QStringLiteral("hi"));
    }

    void styleLeavesValueUnset()
    {
        // A style's value must be unset, not empty, or describe would print a fourth field.
        QVERIFY(!_entity(QStringLiteral("bold"), 0, 1).has_value());
        QVERIFY(_entity(QStringLiteral("mention"), 0, 1, QStringLiteral("@a")).has_value());
    }
};

TAVO_TEST_GUILESS_MAIN(TestFormatting)
#include "tst_formatting.moc"
