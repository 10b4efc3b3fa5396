// Custom emoji in texts: which entities of a received text become emoji (in range, over exactly
// one placeholder, one per position, in text order), the pieces and the rich text the view
// shows them as (read back through a real text document: no markup from the text, file ids
// whole), entities as QML passes them, and which entities a text to be sent gets. Positions
// count UTF-16 code units.

#include "support/test_main.h"
#include "widgets/custom_emoji.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariantMap>

#include <limits>

using namespace tavo;

namespace {

// One UTF-16 code unit, so each P in a row's text moves later offsets by one, while GRIN moves
// them by two. As a QString it can be joined to plain literals with + on either side.
const QString P = QString(QChar(kCustomEmojiPlaceholder));
// U+1F600, two UTF-16 code units.
const QString GRIN = QString::fromUcs4(U"\U0001F600");

// The value goes in as the bytes of the literal, and describe() reads it back as UTF-8, so file
// ids that are not ASCII survive the round trip.
v1::Entity entity(const char *type, quint32 offset, quint32 length, const char *value)
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    e.set_value(value);
    return e;
}

// The length comes last, unlike in entity(), because 1 is the one length customEmojiSpans accepts;
// rows pass another length only to get the entity rejected.
v1::Entity emoji(quint32 offset, const char *fileId, quint32 length = 1)
{
    return entity("custom_emoji", offset, length, fileId);
}

// "offset:fileId" per span, comma-separated.
QString describe(const QList<EmojiSpan> &spans)
{
    // An empty list gives "", so an expected "" means that nothing was accepted. A span with an
    // empty file id still shows, as "0:".
    QStringList parts;
    for (const EmojiSpan &span : spans)
        parts.append(QString::number(span.offset) + QLatin1Char(':') + span.fileId);
    return parts.join(QLatin1Char(','));
}

// Written as type@offset+length:value. The colon stays when the value is empty, as in "bold@0+3:".
QString describe(const QList<v1::Entity> &entities)
{
    QStringList parts;
    for (const v1::Entity &e : entities)
        parts.append(QString::fromStdString(e.type()) + QLatin1Char('@') + QString::number(e.offset()) + QLatin1Char('+')
                     + QString::number(e.length()) + QLatin1Char(':') + QString::fromStdString(e.value()));
    return parts.join(QLatin1Char(','));
}

// "text" runs and "<fileId>" emoji, joined by "|".
QString describe(const QList<EmojiTextPiece> &pieces)
{
    // Empty text pieces count too: emoji a, empty text, emoji b, empty text gives "<a>||<b>|". A
    // missing or surplus empty piece therefore changes the result.
    QStringList parts;
    for (const EmojiTextPiece &piece : pieces)
        parts.append(piece.emoji ? QLatin1Char('<') + piece.fileId + QLatin1Char('>') : piece.text);
    return parts.join(QLatin1Char('|'));
}

// Builds an entity as a QML object would arrive, as a map. The arguments are variants so that rows
// can pass wrong types, or an invalid variant to leave a key out.
QVariantMap object(const QVariant &type, const QVariant &offset, const QVariant &length, const QVariant &value)
{
    QVariantMap map;
    // Only the first element names its type: the list's element type is deduced from it, and the
    // other braces are converted to that pair.
    for (const auto &[key, v] : {std::pair{"type", type}, {"offset", offset}, {"length", length}, {"value", value}}) {
        // Leaving the key out, rather than storing an invalid value, makes the "no offset" row
        // test a key that is really missing.
        if (v.isValid())
            map.insert(QString::fromLatin1(key), v);
    }
    return map;
}

} // namespace

// Makes the list type usable as a test data column. The macro has to stand outside any namespace
// and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(QList<v1::Entity>)

class TestCustomEmoji : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with spans() by the _data suffix and runs that function once per row. The
    // column names must match the names QFETCH uses there.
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
        // The bold entity covers the placeholder and the mention lies exactly on it, yet neither
        // takes the position from the emoji.
        QTest::newRow("other types ignored") << "a" + P
                                             << QList{entity("bold", 0, 2, ""), entity("mention", 1, 1, "@x"),
                                                      emoji(1, "f1")}
                                             << "1:f1";
        QTest::newRow("type compared exactly") << P << QList{entity("Custom_Emoji", 0, 1, "f1")} << "";
        // Both units under the entity are placeholders, so only the length can be the reason to
        // reject it.
        QTest::newRow("length 2") << P + P << QList{emoji(0, "f1", 2)} << "";
        QTest::newRow("length 0") << P << QList{emoji(0, "f1", 0)} << "";
        QTest::newRow("over a letter") << "ab" << QList{emoji(1, "f1")} << "";
        // The text has two units, so the last valid offset is 1; an offset equal to the text's
        // length is already outside.
        QTest::newRow("just past the end") << "a" + P << QList{emoji(2, "f1")} << "";
        QTest::newRow("far out of range") << P << QList{emoji(1000, "f1")} << "";
        // Read as a signed 32-bit number this offset would be -1, which a check against the upper
        // bound alone would let through.
        QTest::newRow("offset 2^32-1") << P << QList{emoji(max, "f1")} << "";
        // In 32 bits 2^32-1 + 2 wraps to 1, inside the text.
        QTest::newRow("offset + length wraps in 32 bits") << P + P << QList{emoji(max, "f1", 2)} << "";
        // Here the offset is valid and the length is not: 1 + (2^32-1) wraps to 0 in 32 bits,
        // which would look like an end inside the text.
        QTest::newRow("length 2^32-1") << P + P << QList{emoji(1, "f1", max)} << "";
        QTest::newRow("unsorted") << P + "x" + P + "y" + P << QList{emoji(4, "c"), emoji(0, "a"), emoji(2, "b")}
                                  << "0:a,2:b,4:c";
        // The first in list order wins, and a later repeat of the same file id adds no second
        // span.
        QTest::newRow("duplicated keeps the first") << "a" + P + "b" << QList{emoji(1, "f1"), emoji(1, "f2"), emoji(1, "f1")}
                                                    << "1:f1";
        // Sorting must not change which duplicate wins: b comes before c in the list, so b keeps
        // position 1 although a is moved ahead of both.
        QTest::newRow("duplicated and unsorted") << P + P << QList{emoji(1, "b"), emoji(0, "a"), emoji(1, "c")}
                                                 << "0:a,1:b";
        // A rejected entity does not occupy its position. If duplicates were dropped before
        // validity was checked, "bad" would push out "good".
        QTest::newRow("invalid one overlapping a valid one") << P + P << QList{emoji(0, "bad", 2), emoji(0, "good")}
                                                             << "0:good";
        // Positions are UTF-16 code units: the emoji before the placeholder takes two.
        QTest::newRow("after a surrogate pair") << GRIN + P << QList{emoji(2, "f1")} << "2:f1";
        // Unit 1 is the second half of the pair; the placeholder is at 2. Counting whole
        // characters instead of code units would wrongly accept this offset.
        QTest::newRow("into a surrogate pair") << GRIN + P << QList{emoji(1, "f1")} << "";
        // The units are pair 0-1, placeholder 2, pair 3-4, placeholder 5.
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

    // In the expected lists each emoji is followed by a text piece, even an empty one, while text
    // before the first emoji appears only if there is some.
    void pieces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<v1::Entity>>("entities");
        QTest::addColumn<QString>("pieces");

        QTest::newRow("between letters") << "a" + P + "b" << QList{emoji(1, "f1")} << "a|<f1>|b";
        QTest::newRow("first: no piece before") << P + "b" << QList{emoji(0, "f1")} << "<f1>|b";
        QTest::newRow("last: an empty piece after") << "ab" + P << QList{emoji(2, "f1")} << "ab|<f1>|";
        QTest::newRow("adjacent: an empty piece between") << P + P << QList{emoji(0, "a"), emoji(1, "b")} << "<a>||<b>|";
        // Without an accepted emoji the result is an empty list, not one piece holding the whole
        // text. The next row shows the same when entities exist but are all rejected.
        QTest::newRow("no emoji: nothing") << "a" + P << QList<v1::Entity>() << "";
        QTest::newRow("ignored only: nothing") << "a" + P + P << QList{emoji(1, "f1", 2)} << "";
        // The text is cut in text order at 0 and 2. Taking the entities as listed, or c as well as
        // b, would repeat or misplace "x" and "y".
        QTest::newRow("unsorted and repeated: text once") << P + "x" + P + "y"
                                                          << QList{emoji(2, "b"), emoji(0, "a"), emoji(2, "c")}
                                                          << "<a>|x|<b>|y";
        // The placeholder at 0 has no entity, so it remains an ordinary character of the text
        // piece before the emoji.
        QTest::newRow("a placeholder without entity stays") << P + "x" + P << QList{emoji(2, "b")} << P + "x|<b>|";
        QTest::newRow("after a surrogate pair") << GRIN + P + "z" << QList{emoji(2, "f1")} << GRIN + "|<f1>|z";
    }

    void pieces()
    {
        QFETCH(QString, text);
        QFETCH(QList<v1::Entity>, entities);
        QFETCH(QString, pieces);
        QCOMPARE(describe(customEmojiPieces(text, entities)), pieces);
    }

    // The rich text read back by a text document: the text exactly, each emoji an image of 28 x
    // 28 where its placeholder was, whose reference gives its file id back.
    void html_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<v1::Entity>>("entities");
        QTest::addColumn<QString>("images");

        QTest::newRow("one") << "a" + P + "b" << QList{emoji(1, "f1")} << "1:f1";
        // The markup before the placeholder is 41 units long: 8 for the bold part, 1 space, 5 for
        // the ampersand entity, 1 space and 26 for the image tag. It has to come back as literal
        // characters.
        QTest::newRow("markup in the text") << "<b>x</b> &amp; <img src=\"http://h/p.png\">" + P + "<script>"
                                            << QList{emoji(41, "f1")} << "41:f1";
        // HTML normally collapses runs of spaces, so leading, inner and trailing ones are all
        // present. The placeholder follows 2+1+3+1+1 = 8 units.
        QTest::newRow("spaces kept") << "  a   b " + P + "  " << QList{emoji(8, "f1")} << "8:f1";
        // The quote and bracket would end the image's attribute and tag if the id were written
        // unescaped, and "%20" would turn into a space if it were decoded once too often.
        QTest::newRow("file id with markup and spaces") << P << QList{emoji(0, "a b\"><img src=x>&#%20/?")}
                                                        << "0:a b\"><img src=x>&#%20/?";
        // A placeholder without emoji would stop the drawing of its paragraph: an invisible
        // word joiner takes its place.
        QTest::newRow("placeholder without emoji") << P + "x" + P << QList{emoji(2, "b")} << "2:b";
        QTest::newRow("file id not ASCII") << P + P << QList{emoji(0, "эмодзи"), emoji(1, "")} << "0:эмодзи,1:";
    }

    // Builds the expected text from customEmojiSpans and compares it with the parsed document,
    // then walks the document's fragments to collect the images and their file ids.
    void html()
    {
        QFETCH(QString, text);
        QFETCH(QList<v1::Entity>, entities);
        QFETCH(QString, images);
        const QString html = customEmojiHtml(customEmojiPieces(text, entities), 28);
        QTextDocument document;
        document.setHtml(html);
        QString shown = text;
        for (const EmojiSpan &span : customEmojiSpans(text, entities))
            shown[span.offset] = QChar(0xFFFF); // marks the emoji while the rest is replaced
        // The order matters. For P, "x", P with an emoji at 2, the mark is already at 2, so the
        // first replace changes only position 0 to the joiner and the second restores P at 2.
        // Without the mark both would become joiners.
        shown.replace(P, QString(QChar(0x2060))).replace(QChar(0xFFFF), P);
        // The raw text is compared because toPlainText() turns some characters, such as no-break
        // spaces, into plain ones and would hide a difference.
        QCOMPARE(document.toRawText(), shown);
        QStringList found;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            // A fragment is a run of one character format. Two adjacent emoji with the same file
            // id would share a format and be found once, so rows with adjacent emoji need
            // different ids.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // Checked on text and images alike: if the "<b>" of the markup row were taken as a
                // tag, its text would carry a font weight.
                QVERIFY(!format.hasProperty(QTextFormat::FontWeight));
                if (!format.isImageFormat())
                    continue;
                const QTextImageFormat image = format.toImageFormat();
                QCOMPARE(image.width(), 28.0);
                QCOMPARE(image.height(), 28.0);
                QCOMPARE(image.verticalAlignment(), QTextCharFormat::AlignMiddle);
                // An image tag from the text that was parsed as markup would show up here with its
                // own http address and fail.
                QVERIFY(image.name().startsWith(QLatin1String("data:image/png;base64,")));
                const std::optional<QString> fileId = customEmojiIdOfImage(image.name());
                // Must come before the dereference below: a failed QVERIFY returns from the test
                // function, so an empty optional is not read.
                QVERIFY(fileId);
                // The texts are single paragraphs, so a position in the document equals the offset
                // in the text.
                found.append(QString::number(it.fragment().position()) + QLatin1Char(':') + *fileId);
            }
        }
        QCOMPARE(found.join(QLatin1Char(',')), images);
    }

    void htmlWithoutEmojiIsEmpty()
    {
        QCOMPARE(customEmojiHtml({}, 28), QString());
        // A reference that is not one of the emoji images gives no id at all, which differs from
        // an emoji whose file id is empty.
        QVERIFY(!customEmojiIdOfImage(QStringLiteral("http://h/x.png")));
    }

    void entitiesFromVariant_data()
    {
        QTest::addColumn<QVariantList>("list");
        QTest::addColumn<QString>("entities");
        const QVariant none;

        // QML numbers may arrive as doubles, so a whole double has to be accepted like an integer.
        QTest::newRow("numbers as QML gives them") << QVariantList{object("custom_emoji", 1.0, 1.0, "f1")}
                                                   << "custom_emoji@1+1:f1";
        // A missing value is no reason to drop an entity, unlike a missing offset; it reads as an
        // empty string.
        QTest::newRow("integers") << QVariantList{object("bold", 0, 3, none)} << "bold@0+3:";
        // The largest value a quint32 holds. The next row is one higher and must be dropped rather
        // than wrap to 0.
        QTest::newRow("2^32-1 kept") << QVariantList{object("custom_emoji", 4294967295.0, 1, "f")}
                                     << "custom_emoji@4294967295+1:f";
        QTest::newRow("2^32 dropped") << QVariantList{object("custom_emoji", 4294967296.0, 1, "f")} << "";
        QTest::newRow("negative dropped") << QVariantList{object("custom_emoji", -1, 1, "f")} << "";
        QTest::newRow("fraction dropped") << QVariantList{object("custom_emoji", 0.5, 1, "f")} << "";
        QTest::newRow("not a number dropped") << QVariantList{object("custom_emoji", "x", 1, "f")} << "";
        QTest::newRow("infinite dropped") << QVariantList{object("custom_emoji", qInf(), 1, "f")} << "";
        QTest::newRow("no offset dropped") << QVariantList{object("custom_emoji", none, 1, "f")} << "";
        // A bad element is skipped alone; the valid one after it is still read.
        QTest::newRow("not an object dropped") << QVariantList{QVariant(3), object("mention", 2, 1, "@a")}
                                               << "mention@2+1:@a";
        // Unlike customEmojiSpans, the conversion neither sorts nor filters by type, so offset 5
        // stays ahead of offset 0.
        QTest::newRow("order kept") << QVariantList{object("b", 5, 1, none), object("a", 0, 1, none)} << "b@5+1:,a@0+1:";
    }

    void entitiesFromVariant()
    {
        QFETCH(QVariantList, list);
        QFETCH(QString, entities);
        // The tavo:: is needed: this test function has the same name and would hide the free
        // function inside the class.
        const QList<v1::Entity> read = tavo::entitiesFromVariant(list);
        QCOMPARE(describe(read), entities);
        // And back again unchanged.
        QCOMPARE(describe(tavo::entitiesFromVariant(entitiesToVariant(read))), entities);
    }

    void entitiesFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("refs");
        QTest::addColumn<QString>("entities");

        // Refs are handed to placeholders from left to right. The third placeholder, at 5, has no
        // ref left and gets no entity.
        QTest::newRow("three placeholders, two refs") << "a" + P + "b" + P + "c" + P << QStringList{"f1", "f2"}
                                                      << "custom_emoji@1+1:f1,custom_emoji@3+1:f2";
        QTest::newRow("one placeholder, two refs") << P + "x" << QStringList{"f1", "f2"} << "custom_emoji@0+1:f1";
        QTest::newRow("no placeholders") << "plain" << QStringList{"f1"} << "";
        QTest::newRow("no refs") << P + P << QStringList() << "";
        QTest::newRow("empty text") << QString() << QStringList{"f1"} << "";
        // The placeholders are at 0, 1 and, after the three letters, at 5.
        QTest::newRow("adjacent at both ends") << P + P + "mid" + P << QStringList{"a", "b", "c"}
                                               << "custom_emoji@0+1:a,custom_emoji@1+1:b,custom_emoji@5+1:c";
        // The units are pair 0-1, placeholder 2, pairs 3-4 and 5-6, placeholder 7.
        QTest::newRow("after surrogate pairs") << GRIN + P + GRIN + GRIN + P << QStringList{"a", "b"}
                                               << "custom_emoji@2+1:a,custom_emoji@7+1:b";
    }

    void entitiesFromText()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, refs);
        QFETCH(QString, entities);
        const QList<v1::Entity> made = customEntitiesFromText(text, refs);
        // Equal counts mean that no entity was rejected as out of range, off its placeholder or a
        // duplicate.
        QCOMPARE(describe(made), entities);
        // What is made for sending reads back as the same emoji.
        QCOMPARE(customEmojiSpans(text, made).size(), made.size());
    }
};

TAVO_TEST_MAIN(TestCustomEmoji)
#include "tst_custom_emoji.moc"
