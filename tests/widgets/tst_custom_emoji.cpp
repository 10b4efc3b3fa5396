// Custom emoji in texts: which entities of a received text become emoji (in range, over exactly
// one placeholder, one per position, in text order) and which entities a text to be sent gets.
// Positions count UTF-16 code units.

#include "widgets/custom_emoji.h"

#include <QTest>

#include <limits>

using namespace tavo;

namespace {

const QString P = QString(QChar(kCustomEmojiPlaceholder));
// U+1F600, two UTF-16 code units.
const QString GRIN = QString::fromUcs4(U"\U0001F600");

v1::Entity entity(const char *type, quint32 offset, quint32 length, const char *value)
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    e.set_value(value);
    return e;
}

v1::Entity emoji(quint32 offset, const char *fileId, quint32 length = 1)
{
    return entity("custom_emoji", offset, length, fileId);
}

// "offset:fileId" per span, comma-separated.
QString describe(const QList<EmojiSpan> &spans)
{
    QStringList parts;
    for (const EmojiSpan &span : spans)
        parts.append(QString::number(span.offset) + QLatin1Char(':') + span.fileId);
    return parts.join(QLatin1Char(','));
}

QString describe(const QList<v1::Entity> &entities)
{
    QStringList parts;
    for (const v1::Entity &e : entities)
        parts.append(QString::fromStdString(e.type()) + QLatin1Char('@') + QString::number(e.offset()) + QLatin1Char('+')
                     + QString::number(e.length()) + QLatin1Char(':') + QString::fromStdString(e.value()));
    return parts.join(QLatin1Char(','));
}

} // namespace

Q_DECLARE_METATYPE(QList<v1::Entity>)

class TestCustomEmoji : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<v1::Entity>>("entities");
        QTest::addColumn<QString>("spans");
        const quint32 max = std::numeric_limits<quint32>::max();

        QTest::newRow("one in the middle") << "a" + P + "b" << QList{emoji(1, "f1")} << "1:f1";
        QTest::newRow("at the start") << P + "ab" << QList{emoji(0, "f1")} << "0:f1";
        QTest::newRow("at the end") << "ab" + P << QList{emoji(2, "f1")} << "2:f1";
        QTest::newRow("the whole text") << P << QList{emoji(0, "f1")} << "0:f1";
        QTest::newRow("two adjacent") << P + P << QList{emoji(0, "f1"), emoji(1, "f2")} << "0:f1,1:f2";
        QTest::newRow("no entities") << "a" + P << QList<v1::Entity>() << "";
        QTest::newRow("empty text") << QString() << QList{emoji(0, "f1")} << "";
        QTest::newRow("other types ignored") << "a" + P
                                             << QList{entity("bold", 0, 2, ""), entity("mention", 1, 1, "@x"),
                                                      emoji(1, "f1")}
                                             << "1:f1";
        QTest::newRow("type compared exactly") << P << QList{entity("Custom_Emoji", 0, 1, "f1")} << "";
        QTest::newRow("length 2") << P + P << QList{emoji(0, "f1", 2)} << "";
        QTest::newRow("length 0") << P << QList{emoji(0, "f1", 0)} << "";
        QTest::newRow("over a letter") << "ab" << QList{emoji(1, "f1")} << "";
        QTest::newRow("just past the end") << "a" + P << QList{emoji(2, "f1")} << "";
        QTest::newRow("far out of range") << P << QList{emoji(1000, "f1")} << "";
        QTest::newRow("offset 2^32-1") << P << QList{emoji(max, "f1")} << "";
        // In 32 bits 2^32-1 + 2 wraps to 1, inside the text.
        QTest::newRow("offset + length wraps in 32 bits") << P + P << QList{emoji(max, "f1", 2)} << "";
        QTest::newRow("length 2^32-1") << P + P << QList{emoji(1, "f1", max)} << "";
        QTest::newRow("unsorted") << P + "x" + P + "y" + P << QList{emoji(4, "c"), emoji(0, "a"), emoji(2, "b")}
                                  << "0:a,2:b,4:c";
        QTest::newRow("duplicated keeps the first") << "a" + P + "b" << QList{emoji(1, "f1"), emoji(1, "f2"), emoji(1, "f1")}
                                                    << "1:f1";
        QTest::newRow("duplicated and unsorted") << P + P << QList{emoji(1, "b"), emoji(0, "a"), emoji(1, "c")}
                                                 << "0:a,1:b";
        QTest::newRow("invalid one overlapping a valid one") << P + P << QList{emoji(0, "bad", 2), emoji(0, "good")}
                                                             << "0:good";
        // Positions are UTF-16 code units: the emoji before the placeholder takes two.
        QTest::newRow("after a surrogate pair") << GRIN + P << QList{emoji(2, "f1")} << "2:f1";
        QTest::newRow("into a surrogate pair") << GRIN + P << QList{emoji(1, "f1")} << "";
        QTest::newRow("between surrogate pairs") << GRIN + P + GRIN + P << QList{emoji(5, "b"), emoji(2, "a")}
                                                 << "2:a,5:b";
        QTest::newRow("empty file id kept") << P << QList{emoji(0, "")} << "0:";
    }

    void spans()
    {
        QFETCH(QString, text);
        QFETCH(QList<v1::Entity>, entities);
        QFETCH(QString, spans);
        QCOMPARE(describe(customEmojiSpans(text, entities)), spans);
    }

    void entitiesFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("entities");

        QTest::newRow("three placeholders, two refs") << "a" + P + "b" + P + "c" + P << QStringList{"f1", "f2"}
                                                      << "custom_emoji@1+1:f1,custom_emoji@3+1:f2";
        QTest::newRow("one placeholder, two refs") << P + "x" << QStringList{"f1", "f2"} << "custom_emoji@0+1:f1";
        QTest::newRow("no placeholders") << "plain" << QStringList{"f1"} << "";
        QTest::newRow("no refs") << P + P << QStringList() << "";
        QTest::newRow("empty text") << QString() << QStringList{"f1"} << "";
        QTest::newRow("adjacent at both ends") << P + P + "mid" + P << QStringList{"a", "b", "c"}
                                               << "custom_emoji@0+1:a,custom_emoji@1+1:b,custom_emoji@5+1:c";
        QTest::newRow("after surrogate pairs") << GRIN + P + GRIN + GRIN + P << QStringList{"a", "b"}
                                               << "custom_emoji@2+1:a,custom_emoji@7+1:b";
    }

    void entitiesFromText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, refs);
        QFETCH(QString, entities);
        const QList<v1::Entity> made = customEntitiesFromText(text, refs);
        QCOMPARE(describe(made), entities);
        // What is made for sending reads back as the same emoji.
        QCOMPARE(customEmojiSpans(text, made).size(), made.size());
    }
};

QTEST_GUILESS_MAIN(TestCustomEmoji)
#include "tst_custom_emoji.moc"
