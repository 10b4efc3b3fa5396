// A message text as the bubble draws it: the segments of the text (cut points, merged styles,
// later decoration wins, emoji only over exactly one placeholder, entities from the network
// that run past the end or wrap in 32 bits), the same as the straightforward rule (every cut
// against every entity, kept here as the reference) on the cases above and on random small ones,
// and only the first entities drawn for a peer's thousands; its one rich text (nothing of the
// text becomes markup; every code unit is one position of the document, so positions in the
// view are positions in the text), kept while the text is the same; and where a link goes: the
// system's opener for http(s) (caught here with QDesktopServices::setUrlHandler), the program's
// own invite and profile handling for tavo links (the bridge's slots), nothing for any other
// scheme, and a question first when a link's text shows another address than its target. Also
// the bubble controller's link anchors, tap (resend or reveal) and invite link.

#include "native/background_bridge.h"
#include "screens/conversation/bubbles/bubble_controller.h"
#include "screens/conversation/bubbles/message_text.h"
#include "screens/conversation/bubbles/plain_text_layout.h"
#include "screens/conversation/chat_screen.h"
#include "store/model.h"
#include "support/test_main.h"
#include "widgets/custom_emoji.h"

#include <QDesktopServices>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

#include <functional>
#include <limits>

using namespace tavo;

namespace {

v1::Entity entity(const char *type, quint32 offset, quint32 length, const QString &value = {})
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    e.set_value(value.toStdString());
    return e;
}

// The segments in a compact form: "from-to:" then the style's parts, "E=<id>" for an emoji and
// "L=<target>" for a link.
QString describe(const QList<TextSegment> &segments)
{
    QStringList out;
    for (const TextSegment &s : segments) {
        QStringList parts;
        if (s.style.weight)
            parts << QStringLiteral("w%1").arg(*s.style.weight);
        if (s.style.italic && *s.style.italic)
            parts << QStringLiteral("i");
        if (s.style.decoration)
            parts << *s.style.decoration;
        if (s.style.family)
            parts << *s.style.family;
        if (s.style.color == TextColorRole::primary)
            parts << QStringLiteral("primary");
        if (s.style.color == TextColorRole::transparent)
            parts << QStringLiteral("hidden");
        if (s.style.background == TextColorRole::codeBackground)
            parts << QStringLiteral("codebg");
        if (s.emojiFileId)
            parts << QStringLiteral("E=") + *s.emojiFileId;
        if (s.link)
            parts << QStringLiteral("L=") + *s.link;
        out << QStringLiteral("%1-%2:%3").arg(s.from).arg(s.to).arg(parts.join(u','));
    }
    return out.join(u' ');
}

// The segments by the straightforward rule, every cut point against every entity: what the
// bubble drew before it swept the edges once. Quadratic; only for small inputs.
QList<TextSegment> referenceSegments(const QString &text, const QList<v1::Entity> &entities, bool revealed)
{
    const qint64 n = text.size();
    QList<qint64> cuts{0, n};
    for (const v1::Entity &entity : entities) {
        const qint64 offset = entity.offset();
        const qint64 end = offset + qint64(entity.length());
        if (end <= n) {
            cuts.append(offset);
            cuts.append(end);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    QList<TextSegment> segments;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const qint64 c = cuts.at(i);
        const qint64 d = cuts.at(i + 1);
        TextSegment segment{c, d, {}, {}, {}};
        std::optional<QString> linkValue;
        bool linked = false;
        bool hidden = false;
        for (const v1::Entity &entity : entities) {
            const qint64 offset = entity.offset();
            const qint64 end = offset + qint64(entity.length());
            if (!segment.emojiFileId && entity.type() == "custom_emoji" && offset == c && end == d && d - c == 1
                && text.at(c) == QChar(kCustomEmojiPlaceholder))
                segment.emojiFileId = QString::fromStdString(entity.value());
            if (offset > c || end < d)
                continue;
            const SegmentStyle add = entityStyle(entity.type(), revealed);
            SegmentStyle &into = segment.style;
            if (add.weight)
                into.weight = add.weight;
            if (add.italic)
                into.italic = add.italic;
            if (add.decoration)
                into.decoration = add.decoration;
            if (add.family)
                into.family = add.family;
            if (add.size)
                into.size = add.size;
            if (add.color != TextColorRole::none)
                into.color = add.color;
            if (add.background != TextColorRole::none)
                into.background = add.background;
            if (entity.type() == "text_link") {
                linked = true;
                linkValue = QString::fromStdString(entity.value());
            } else if (entity.type() == "spoiler" && !revealed) {
                hidden = true;
            }
        }
        if (linked && !hidden && !segment.emojiFileId)
            segment.link = linkValue && !linkValue->isEmpty() ? *linkValue : text.mid(c, d - c);
        segments.append(std::move(segment));
    }
    return segments;
}

// The segments without where their links show themselves (the reference does not say).
QList<TextSegment> withoutLinkRanges(QList<TextSegment> segments)
{
    for (TextSegment &segment : segments) {
        segment.linkFrom = 0;
        segment.linkTo = 0;
    }
    return segments;
}

// Catches what the system's opener would be given.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

const QString kEmojiSlot = QString(QChar(kCustomEmojiPlaceholder));

} // namespace

using Entities = QList<v1::Entity>;
Q_DECLARE_METATYPE(Entities)

class TestMessageText : public QObject {
    Q_OBJECT

    Opened opened;
    QStringList invites;
    QStringList profiles;

private Q_SLOTS:
    void initTestCase()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        // Anything else that reached the system's opener would be caught here too.
        for (const char *scheme : {"ftp", "file", "javascript", "mailto", "tel", "data"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    }
    void init()
    {
        opened.urls.clear();
        invites.clear();
        profiles.clear();
        BackgroundBridge::resetForTests();
        BackgroundBridge::wire();
        BackgroundBridge::onInviteLink = [this](QString token) { invites << token; };
        BackgroundBridge::onProfileLink = [this](QString username) { profiles << username; };
    }
    void cleanupTestCase()
    {
        BackgroundBridge::resetForTests();
        for (const char *scheme : {"http", "https", "ftp", "file", "javascript", "mailto", "tel", "data"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void segments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entities>("entities");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<QString>("expected");

        const QString eleven = QStringLiteral("abcdefghijk");
        QTest::newRow("no entities") << eleven << Entities{} << false << "0-11:";
        QTest::newRow("bold and italic overlap")
            << eleven << Entities{entity("bold", 0, 5), entity("italic", 3, 5)} << false
            << "0-3:w700 3-5:w700,i 5-8:i 8-11:";
        // Past the end: no cut points; it styles only segments wholly inside it.
        QTest::newRow("past the end adds no cuts")
            << eleven << Entities{entity("bold", 6, 10), entity("italic", 2, 6)} << false << "0-2: 2-8:i 8-11:w700";
        QTest::newRow("past the end styles segments inside it")
            << eleven << Entities{entity("italic", 2, 6), entity("bold", 1, 20), entity("code", 4, 2)} << false
            << "0-2: 2-4:w700,i 4-6:w700,i,monospace,codebg 6-8:w700,i 8-11:w700";
        QTest::newRow("later decoration wins")
            << eleven << Entities{entity("underline", 0, 4), entity("strikethrough", 0, 4)} << false
            << "0-4:line-through 4-11:";
        QTest::newRow("later colour wins")
            << eleven << Entities{entity("text_link", 0, 4, QStringLiteral("a.org")), entity("mention", 0, 4)} << false
            << "0-4:w600,underline,primary,L=a.org 4-11:";
        QTest::newRow("mention and bot command")
            << QStringLiteral("@ann /start") << Entities{entity("mention", 0, 4), entity("bot_command", 5, 6)} << false
            << "0-4:w600,primary 4-5: 5-11:w600,primary";
        QTest::newRow("unknown types add nothing")
            << eleven << Entities{entity("monospace", 0, 3), entity("weird", 3, 3)} << false << "0-3: 3-6: 6-11:";
        QTest::newRow("hidden spoiler") << eleven << Entities{entity("spoiler", 2, 3)} << false
                                        << "0-2: 2-5:hidden 5-11:";
        QTest::newRow("revealed spoiler") << eleven << Entities{entity("spoiler", 2, 3)} << true << "0-2: 2-5: 5-11:";
        // A hidden link opens nothing: the tap reveals it first.
        QTest::newRow("link under a hidden spoiler")
            << eleven << Entities{entity("text_link", 0, 4, QStringLiteral("x.org")), entity("spoiler", 0, 4)} << false
            << "0-4:underline,hidden 4-11:";
        QTest::newRow("link with value") << QStringLiteral("see here")
                                         << Entities{entity("text_link", 4, 4, QStringLiteral("https://a.org/x"))}
                                         << false << "0-4: 4-8:underline,primary,L=https://a.org/x";
        QTest::newRow("link without value opens its text")
            << QStringLiteral("go a.org now") << Entities{entity("text_link", 3, 5)} << false
            << "0-3: 3-8:underline,primary,L=a.org 8-12:";
        QTest::newRow("emoji") << QStringLiteral("a") + kEmojiSlot + QStringLiteral("b")
                               << Entities{entity("custom_emoji", 1, 1, QStringLiteral("e1"))} << false
                               << "0-1: 1-2:E=e1 2-3:";
        QTest::newRow("emoji at the start") << kEmojiSlot + QStringLiteral("b")
                                            << Entities{entity("custom_emoji", 0, 1, QStringLiteral("e1"))} << false
                                            << "0-1:E=e1 1-2:";
        QTest::newRow("bold emoji stays an emoji")
            << QStringLiteral("a") + kEmojiSlot << Entities{entity("bold", 0, 2), entity("custom_emoji", 1, 1, QStringLiteral("e1"))}
            << false << "0-1:w700 1-2:w700,E=e1";
        // Cut inside by another entity: the placeholder shows instead of the picture.
        QTest::newRow("emoji cut by another entity")
            << QStringLiteral("a") + kEmojiSlot + kEmojiSlot + QStringLiteral("b")
            << Entities{entity("custom_emoji", 1, 2, QStringLiteral("e1")), entity("bold", 2, 1)} << false
            << "0-1: 1-2: 2-3:w700 3-4:";
        // From the network: an emoji may not draw over a letter (it would hide text).
        QTest::newRow("emoji over a letter") << QStringLiteral("secret") << Entities{entity("custom_emoji", 2, 1, QStringLiteral("e1"))}
                                             << false << "0-2: 2-3: 3-6:";
        QTest::newRow("emoji of two units") << QStringLiteral("a") + kEmojiSlot + kEmojiSlot
                                            << Entities{entity("custom_emoji", 1, 2, QStringLiteral("e1"))} << false
                                            << "0-1: 1-3:";
        // offset + length wraps to 1 in 32 bits: computed in 64, it lies past the end.
        QTest::newRow("wrapping entity")
            << eleven << Entities{entity("bold", std::numeric_limits<quint32>::max(), 2)} << false << "0-11:";
        QTest::newRow("wrapping emoji")
            << kEmojiSlot + QStringLiteral("b") << Entities{entity("custom_emoji", std::numeric_limits<quint32>::max(), 2, QStringLiteral("e1"))}
            << false << "0-2:";
        QTest::newRow("empty entity") << eleven << Entities{entity("bold", 4, 0)} << false << "0-4: 4-11:";
        QTest::newRow("empty text") << QString() << Entities{entity("bold", 0, 0)} << false << "";
    }
    void segments()
    {
        QFETCH(QString, text);
        QFETCH(Entities, entities);
        QFETCH(bool, revealed);
        QFETCH(QString, expected);
        QCOMPARE(describe(messageSegments(text, entities, revealed)), expected);
        QCOMPARE(withoutLinkRanges(messageSegments(text, entities, revealed)),
                 referenceSegments(text, entities, revealed));
    }

    // Random small inputs of each kind, the same segments as the reference; and a peer's large
    // ones, of which only the first drawnEntityCap entities are drawn, the same as the reference
    // over those.
    void sameAsReference_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entities>("entities");
        QTest::addColumn<bool>("revealed");
        QTest::addColumn<int>("drawn");

        const char *const types[] = {"bold", "italic", "underline", "strikethrough", "code", "spoiler",
                                     "text_link", "mention", "bot_command", "custom_emoji", "monospace", "x"};
        const QString values[] = {QString(), QStringLiteral("https://a.org/x"), QStringLiteral("e1"),
                                  QStringLiteral("b.org")};
        const QString letters = QStringLiteral("ab \n") + kEmojiSlot;
        QRandomGenerator random(20260110);
        const auto pick = [&random](qsizetype below) {
            return qsizetype(random.bounded(int(std::max<qsizetype>(1, below))));
        };
        const auto randomText = [&] {
            QString text;
            for (qsizetype i = pick(25); i > 0; --i)
                text += letters.at(pick(letters.size()));
            return text;
        };
        const auto randomEntity = [&](quint32 offset, quint32 length) {
            return entity(types[pick(std::size(types))], offset, length, values[pick(std::size(values))]);
        };
        // Each kind: how its entities fall on a text of n characters.
        using Placer = std::function<v1::Entity(qsizetype n)>;
        // A negative number from a sender who wrote it signed: it wraps to near 2^32.
        const auto maybeNegative = [&](qsizetype n) { return quint32(qint32(pick(n + 1)) - qint32(pick(3))); };
        const std::pair<const char *, Placer> kinds[] = {
            {"overlapping",
             [&](qsizetype n) {
                 const qsizetype at = pick(n + 1);
                 return randomEntity(quint32(at), quint32(pick(n - at + 1)));
             }},
            {"nested",
             [&](qsizetype n) {
                 const qsizetype depth = pick(n / 2 + 1);
                 return randomEntity(quint32(depth), quint32(std::max<qsizetype>(0, n - 2 * depth)));
             }},
            {"out of range", [&](qsizetype n) { return randomEntity(quint32(pick(n + 4)), quint32(pick(n + 8))); }},
            {"zero-length", [&](qsizetype n) { return randomEntity(quint32(pick(n + 2)), quint32(pick(2))); }},
            {"negative", [&](qsizetype n) { return randomEntity(maybeNegative(n), maybeNegative(n)); }},
        };
        for (const auto &[kind, place] : kinds) {
            for (int round = 0; round < 150; ++round) {
                const QString text = randomText();
                Entities entities;
                for (qsizetype i = pick(9); i > 0; --i)
                    entities.append(place(text.size()));
                QTest::addRow("%s %d", kind, round) << text << entities << (pick(2) == 1) << int(entities.size());
            }
        }

        // 30,000 entities, one over each word of a long text: the first 1,000 are drawn.
        QString words;
        Entities each;
        for (int i = 0; i < 30000; ++i) {
            each.append(entity(types[i % 9], quint32(words.size()), 4, QStringLiteral("https://a.org/%1").arg(i)));
            words += QStringLiteral("word ");
        }
        QTest::newRow("30,000 entities") << words << each << false << 1000;
        // On 2,000 characters: one entity per 4 characters.
        QTest::newRow("30,000 entities, 2,000 characters") << words.left(2000) << each << false << 500;
        // All over a short text, overlapping: still at least 64 of them.
        Entities piled;
        for (int i = 0; i < 30000; ++i)
            piled.append(entity(types[i % 9], quint32(i % 7), quint32(i % 11)));
        QTest::newRow("30,000 entities, 12 characters") << QStringLiteral("hello, world") << piled << true << 64;
        // A 1 MB text, a few entities, one past the end.
        QString large;
        while (large.size() < 1000000)
            large += QStringLiteral("Большой текст, строка за строкой.\n");
        QTest::newRow("1 MB text")
            << large
            << Entities{entity("bold", 0, 7), entity("text_link", 500000, 40, QStringLiteral("https://a.org")),
                        entity("spoiler", 999990, 100), entity("code", 10, 600000)}
            << false << 4;
        Entities dense = each;
        QTest::newRow("1 MB text, 30,000 entities") << large << dense << true << 1000;
    }
    void sameAsReference()
    {
        QFETCH(QString, text);
        QFETCH(Entities, entities);
        QFETCH(bool, revealed);
        QFETCH(int, drawn);
        QCOMPARE(int(std::min(entities.size(), drawnEntityCap(text.size()))), drawn);
        const QList<TextSegment> segments = messageSegments(text, entities, revealed);
        QCOMPARE(withoutLinkRanges(segments), referenceSegments(text, entities.mid(0, drawn), revealed));
        QVERIFY(segments.size() <= 2 * drawn + 1);
        // A link shows itself where its entity lies, or in its own segment without a value.
        for (const TextSegment &segment : segments) {
            if (!segment.link)
                continue;
            QVERIFY(segment.linkFrom <= segment.from && segment.to <= segment.linkTo);
            QVERIFY(segment.linkTo <= text.size());
        }
    }

    // The bubble reads no more of a peer's entities than any text draws, and a spoiler beyond
    // those is no spoiler.
    void controllerDrawsOnlyTheCap()
    {
        QString text;
        Entities entities;
        for (int i = 0; i < 30000; ++i) {
            entities.append(entity(i == 20000 ? "spoiler" : "bold", quint32(text.size()), 4));
            text += QStringLiteral("word ");
        }
        BubbleController bubble;
        bubble.setText(text);
        bubble.setEntities(entitiesToVariant(entities));
        // A segment for each of the first 1,000 words and for the space after it; the rest one.
        QCOMPARE(bubble.segments().size(), 2 * kMaxEntryEntities);
        QVERIFY(!bubble.spoiler());
        QVERIFY(!bubble.html().contains(QLatin1String("transparent")));
    }

    // Only the first kMaxDrawnChars of a long text are drawn, then "…"; entities across that end
    // are cut there, those wholly past it left out, those past the text's own end kept as they are.
    void drawnPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entities>("entities");
        QTest::addColumn<int>("drawnSize");
        QTest::addColumn<QString>("drawnEntities");
        const QString shortText = QStringLiteral("short text");
        QTest::newRow("short, as it is") << shortText << Entities{entity("bold", 0, 5), entity("italic", 3, 100)}
                                         << int(shortText.size()) << "bold 0+5, italic 3+100";
        const quint32 limit = quint32(kMaxDrawnChars);
        const QString exact(kMaxDrawnChars, u'a');
        QTest::newRow("exactly the limit") << exact << Entities{entity("bold", 0, limit)} << int(limit)
                                           << QStringLiteral("bold 0+%1").arg(limit);
        const QString large(1000000, u'a');
        QTest::newRow("1 MB")
            << large
            << Entities{entity("bold", 10, 5), entity("code", limit - 768, 10000), entity("italic", limit + 7000, 5),
                        entity("spoiler", 500, 2000000), entity("text_link", limit, 1)}
            << int(limit + 1) << QStringLiteral("bold 10+5, code %1+768, spoiler 500+2000000").arg(limit - 768);
        // A pair of surrogates across the limit stays whole: the cut comes before it.
        QString emoji = QString(kMaxDrawnChars - 1, u'a') + QStringLiteral("😀") + QStringLiteral("tail");
        QTest::newRow("surrogate pair at the limit") << emoji << Entities{entity("bold", 0, limit + 1)} << int(limit)
                                                     << QStringLiteral("bold 0+%1").arg(limit - 1);
    }
    void drawnPart()
    {
        QFETCH(QString, text);
        QFETCH(Entities, entities);
        QFETCH(int, drawnSize);
        QFETCH(QString, drawnEntities);
        const DrawnMessage drawn = drawnMessage(text, entities);
        QCOMPARE(drawn.text.size(), drawnSize);
        QCOMPARE(drawn.text, drawnMessageText(text));
        if (drawnSize < text.size()) {
            QVERIFY(drawn.text.endsWith(QStringLiteral("…")));
            QVERIFY(text.startsWith(drawn.text.chopped(1)));
        } else {
            QCOMPARE(drawn.text, text);
        }
        QStringList described;
        for (const v1::Entity &e : drawn.entities)
            described << QString::fromStdString(e.type()) + QStringLiteral(" %1+%2").arg(e.offset()).arg(e.length());
        QCOMPARE(described.join(QStringLiteral(", ")), drawnEntities);
        // What the bubble lays out is that part alone: as rich text, and as plain text without
        // entities.
        QTextDocument document;
        document.setHtml(cachedMessageText(text, entities, false, TextPalette{Qt::blue, Qt::gray, Qt::darkGray}).html);
        QCOMPARE(document.characterCount() - 1, drawnSize);
        BubbleController plain;
        plain.setText(text);
        QVERIFY(plain.plain());
        QCOMPARE(plain.plainText(), plainViewText(drawn.text));
    }

    // The kept text follows the content: another text, entities, reveal or colour is made anew.
    void cachedTextFollowsContent()
    {
        const TextPalette palette{Qt::blue, Qt::gray, Qt::darkGray};
        const QString text = QStringLiteral("the end is near");
        const Entities entities{entity("spoiler", 4, 3), entity("bold", 0, 3)};
        const auto direct = [&](const QString &t, const Entities &e, bool revealed, const TextPalette &p) {
            const QList<TextSegment> segments = messageSegments(t, e, revealed);
            return std::pair{segments, messageHtml(t, segments, p)};
        };
        const auto cached = [&](const QString &t, const Entities &e, bool revealed, const TextPalette &p) {
            const MessageText kept = cachedMessageText(t, e, revealed, p);
            return std::pair{kept.segments, kept.html};
        };
        for (int twice = 0; twice < 2; ++twice) {
            QCOMPARE(cached(text, entities, false, palette), direct(text, entities, false, palette));
            QCOMPARE(cached(text, entities, true, palette), direct(text, entities, true, palette));
            QCOMPARE(cached(QStringLiteral("the end is here"), entities, false, palette),
                     direct(QStringLiteral("the end is here"), entities, false, palette));
            const Entities edited{entity("spoiler", 4, 3), entity("italic", 0, 3)};
            QCOMPARE(cached(text, edited, false, palette), direct(text, edited, false, palette));
            const TextPalette dark{Qt::cyan, Qt::black, Qt::darkGray};
            QCOMPARE(cached(text, entities, false, dark), direct(text, entities, false, dark));
        }
    }

    // Text from someone else never becomes markup, and every code unit is one position of the
    // document the view shows (the selection and the links count on it).
    void htmlEscapedAndPositional_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entities>("entities");
        QTest::newRow("markup") << QStringLiteral("<b>x</b> <img src=\"http://a/b\"> &amp; <a href=\"javascript:1\">y</a>")
                                << Entities{entity("bold", 0, 8)};
        QTest::newRow("breaks and spaces") << QStringLiteral("a\n\nb  c\r\nd\re\tf") << Entities{entity("italic", 1, 6)};
        QTest::newRow("stray placeholder") << QStringLiteral("a") + kEmojiSlot + QStringLiteral("b c")
                                           << Entities{entity("custom_emoji", 3, 1, QStringLiteral("e"))};
        QTest::newRow("emoji") << QStringLiteral("x") + kEmojiSlot + kEmojiSlot + QStringLiteral("\ny")
                               << Entities{entity("custom_emoji", 1, 1, QStringLiteral("a\"><script>")),
                                           entity("custom_emoji", 2, 1, QStringLiteral("b"))};
        QTest::newRow("surrogates") << QStringLiteral("😀 ok 😀") << Entities{entity("bold", 0, 2)};
        QTest::newRow("link") << QStringLiteral("open me") << Entities{entity("text_link", 5, 2, QStringLiteral("\"><x>"))};
    }
    void htmlEscapedAndPositional()
    {
        QFETCH(QString, text);
        QFETCH(Entities, entities);
        const QList<TextSegment> segments = messageSegments(text, entities, false);
        const QString html = messageHtml(text, segments, TextPalette{Qt::blue, Qt::gray, Qt::darkGray});
        QTextDocument document;
        document.setHtml(html);
        QCOMPARE(document.characterCount() - 1, text.size());
        // Markup only from the builder: no tag of the text survives as one.
        QVERIFY(!html.contains(QLatin1String("<b>")));
        QVERIFY(!html.contains(QLatin1String("<script")));
        QVERIFY(!html.contains(QLatin1String("href=\"javascript")));
        QVERIFY(!html.contains(QLatin1String("http://a/b\"")));
        // The only anchors are segment numbers; the only images the emoji's reserved places.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isAnchor())
                    QVERIFY2(format.anchorHref().startsWith(QLatin1String("seg:")), qPrintable(format.anchorHref()));
                if (format.isImageFormat())
                    QVERIFY(customEmojiIdOfImage(format.toImageFormat().name()).has_value());
            }
        }
        // Letters stay at their own positions.
        const QString plain = document.toPlainText();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isLetter())
                QCOMPARE(plain.at(i), c);
        }
    }

    void emojiPlacesFound()
    {
        const QString text = QStringLiteral("a") + kEmojiSlot + QStringLiteral("b") + kEmojiSlot;
        const Entities entities{entity("custom_emoji", 1, 1, QStringLiteral("one")),
                                entity("custom_emoji", 3, 1, QStringLiteral("two"))};
        QTextDocument document;
        document.setHtml(messageHtml(text, messageSegments(text, entities, false), {}));
        QStringList found;
        QList<int> positions;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isImageFormat()) {
                    found << *customEmojiIdOfImage(format.toImageFormat().name());
                    positions << it.fragment().position();
                }
            }
        }
        QCOMPARE(found, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        QCOMPARE(positions, (QList<int>{1, 3}));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("url");
        const int none = int(LinkRoute::none);
        const int system = int(LinkRoute::system);
        const int app = int(LinkRoute::app);
        QTest::newRow("bare host") << "example.org" << system << "https://example.org";
        QTest::newRow("bare host and path") << "example.org/a?b=1" << system << "https://example.org/a?b=1";
        QTest::newRow("https") << "https://example.org/x" << system << "https://example.org/x";
        QTest::newRow("http") << "http://example.org" << system << "http://example.org";
        QTest::newRow("scheme in capitals") << "HTTPS://Example.org" << system << "https://example.org";
        QTest::newRow("invite") << "tavo://join/abc123" << app << "tavo://join/abc123";
        QTest::newRow("profile") << "tavo://u/ann_b" << app << "tavo://u/ann_b";
        QTest::newRow("tavo, unknown path") << "tavo://settings/reset" << none << "";
        QTest::newRow("ftp") << "ftp://example.org/f" << none << "";
        QTest::newRow("file") << "file:///etc/passwd" << none << "";
        QTest::newRow("javascript") << "javascript://%0aalert(1)" << none << "";
        QTest::newRow("data") << "data://text/html,<b>" << none << "";
        QTest::newRow("no host") << "https://" << none << "";
        QTest::newRow("does not parse") << "http://exa mple.org" << none << "";
    }
    void resolve()
    {
        QFETCH(QString, text);
        QFETCH(int, route);
        QFETCH(QString, url);
        const ResolvedLink link = resolveMessageLink(text);
        QCOMPARE(int(link.route), route);
        QCOMPARE(link.url, url);
    }

    void open_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("invite");
        QTest::addColumn<QStringList>("profile");
        QTest::newRow("bare host") << "example.org" << QStringList{"https://example.org"} << QStringList{}
                                   << QStringList{};
        QTest::newRow("http") << "http://a.org/p" << QStringList{"http://a.org/p"} << QStringList{} << QStringList{};
        QTest::newRow("invite") << "tavo://join/tok-1" << QStringList{} << QStringList{"tok-1"} << QStringList{};
        QTest::newRow("profile") << "TAVO://u/ann_b" << QStringList{} << QStringList{} << QStringList{"ann_b"};
        QTest::newRow("ftp") << "ftp://a.org" << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("file") << "file:///etc/passwd" << QStringList{} << QStringList{} << QStringList{};
        // Without "://" it is taken for a host: https in front, as for any bare text.
        QTest::newRow("mailto without ://") << "mailto:a@b.org" << QStringList{"https://mailto:a@b.org"}
                                            << QStringList{} << QStringList{};
    }
    void open()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, system);
        QFETCH(QStringList, invite);
        QFETCH(QStringList, profile);
        openMessageLink(text);
        QStringList urls;
        for (const QUrl &url : std::as_const(opened.urls))
            urls << url.toString();
        QCOMPARE(urls, system);
        QCOMPARE(invites, invite);
        QCOMPARE(profiles, profile);
    }

    // Whether a tapped link opens at once or asks first: by the host its text shows.
    void linkOpening_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("expected");
        const int none = int(LinkOpening::none);
        const int open = int(LinkOpening::open);
        const int ask = int(LinkOpening::ask);
        QTest::newRow("same host") << "example.org" << "https://example.org/a" << open;
        QTest::newRow("same host, both with paths") << "https://example.org/x" << "https://example.org/y?z=1" << open;
        QTest::newRow("same host, http and https") << "http://example.org" << "https://example.org" << open;
        QTest::newRow("the text itself") << "a.org" << "a.org" << open;
        QTest::newRow("a word that is its own link") << "two" << "two" << open;
        QTest::newRow("different host") << "bankname.example" << "https://evil.example/phish" << ask;
        QTest::newRow("a host under the shown one") << "bank.example" << "https://login.bank.example" << ask;
        QTest::newRow("the shown host inside the target") << "bank.example" << "https://bank.example.evil.example" << ask;
        QTest::newRow("look-alike letter") << "b\u0430nk.example" << "https://bank.example" << ask;
        QTest::newRow("no host in the text") << "Нажмите сюда" << "https://example.org" << ask;
        QTest::newRow("one word, no dot") << "here" << "https://here" << ask;
        QTest::newRow("empty text") << "" << "https://example.org" << ask;
        QTest::newRow("address with words") << "example.org login" << "https://example.org" << ask;
        QTest::newRow("a tavo link shown") << "tavo://join/abc" << "https://evil.example" << ask;
        QTest::newRow("www. shown") << "www.example.org" << "https://example.org/a" << open;
        QTest::newRow("www. target") << "example.org" << "https://www.example.org/a" << open;
        QTest::newRow("case") << "EXAMPLE.Org" << "HTTPS://example.ORG/Path" << open;
        QTest::newRow("same port") << "example.org:8080" << "https://example.org:8080/x" << open;
        QTest::newRow("port only in the target") << "example.org" << "https://example.org:8443/x" << ask;
        QTest::newRow("other port") << "example.org:8080" << "http://example.org:9090" << ask;
        QTest::newRow("spaces around") << " example.org " << "https://example.org" << open;
        QTest::newRow("tavo invite") << "Вступить" << "tavo://join/abc" << open;
        QTest::newRow("tavo profile under an address") << "bank.example" << "tavo://u/ann_b" << open;
        QTest::newRow("tavo, unknown") << "bank.example" << "tavo://settings/reset" << none;
        QTest::newRow("ftp") << "example.org" << "ftp://example.org" << none;
        QTest::newRow("does not parse") << "example.org" << "http://exa mple.org" << none;
    }
    void linkOpening()
    {
        QFETCH(QString, shown);
        QFETCH(QString, target);
        QFETCH(int, expected);
        QCOMPARE(int(messageLinkOpening(shown, target)), expected);
    }

    // The view reports anchors; only the builder's segment numbers open, each its own target: at
    // once where the text shows the target's host, else after the screen has asked and heard yes.
    void controllerLinks()
    {
        ChatScreenController screen;
        QSignalSpy asked(&screen, &ChatScreenController::linkQuestion);
        BubbleController bubble;
        bubble.setScreen(&screen);
        bubble.setText(QStringLiteral("one.org two three"));
        bubble.setEntities(entitiesToVariant({entity("text_link", 0, 7, QStringLiteral("https://one.org/a")),
                                              entity("text_link", 8, 3), entity("bold", 12, 5),
                                              entity("text_link", 12, 5, QStringLiteral("https://evil.example/x"))}));
        const QList<TextSegment> &segments = bubble.segments();
        QCOMPARE(describe(segments), QStringLiteral("0-7:underline,primary,L=https://one.org/a 7-8: "
                                                    "8-11:underline,primary,L=two 11-12: "
                                                    "12-17:w700,underline,primary,L=https://evil.example/x"));
        bubble.openLink(QStringLiteral("seg:2"));
        bubble.openLink(QStringLiteral("seg:0"));
        bubble.openLink(QStringLiteral("seg:3")); // not a link
        bubble.openLink(QStringLiteral("seg:99"));
        bubble.openLink(QStringLiteral("seg:-1"));
        bubble.openLink(QStringLiteral("https://evil.example"));
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://two")), QUrl(QStringLiteral("https://one.org/a"))}));
        QCOMPARE(asked.size(), 0);
        QVERIFY(bubble.html().contains(QLatin1String("href=\"seg:0\"")));
        QVERIFY(!bubble.html().contains(QLatin1String("one.org/a")));

        // "three" goes elsewhere: asked, and "no" opens nothing.
        opened.urls.clear();
        bubble.openLink(QStringLiteral("seg:4"));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.takeFirst().at(0).toString(), QStringLiteral("https://evil.example/x"));
        screen.answerLink(false);
        screen.answerLink(true); // nothing is asked any more
        QVERIFY(opened.urls.isEmpty());
        // Asked again, and "yes" opens the target.
        bubble.openLink(QStringLiteral("seg:4"));
        QCOMPARE(asked.size(), 1);
        screen.answerLink(true);
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://evil.example/x"))}));

        // A bubble on no page opens nothing it would have to ask about.
        opened.urls.clear();
        BubbleController alone;
        alone.setText(QStringLiteral("three"));
        alone.setEntities(entitiesToVariant({entity("text_link", 0, 5, QStringLiteral("https://evil.example/x"))}));
        alone.openLink(QStringLiteral("seg:0"));
        QVERIFY(opened.urls.isEmpty());
    }

    // The question shows the whole target, cut only when it is very long; the answer opens the
    // whole target.
    void longTargetCutInTheQuestion()
    {
        ChatScreenController screen;
        QSignalSpy asked(&screen, &ChatScreenController::linkQuestion);
        const QString target = QStringLiteral("https://evil.example/") + QString(3000, u'a');
        screen.askToOpenLink(target);
        QCOMPARE(asked.size(), 1);
        const QString shown = asked.takeFirst().at(0).toString();
        QCOMPARE(shown.size(), 1001);
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QVERIFY(target.startsWith(shown.chopped(1)));
        screen.answerLink(true);
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl(target)}));
    }

    void controllerTap()
    {
        ChatScreenController screen;
        BubbleController bubble;
        bubble.setScreen(&screen);
        bubble.setText(QStringLiteral("the end is near"));
        bubble.setEntities(entitiesToVariant({entity("spoiler", 4, 3)}));
        bubble.setSeq(7);
        QVERIFY(bubble.spoiler());
        QVERIFY(!bubble.revealed());
        QVERIFY(bubble.html().contains(QLatin1String("color:transparent")));
        QCOMPARE(bubble.tap(), QStringLiteral("reveal"));
        QVERIFY(screen.isRevealed(7));
        QVERIFY(bubble.revealed());
        QVERIFY(!bubble.html().contains(QLatin1String("color:transparent")));
        QCOMPARE(bubble.tap(), QString());

        // Without a seq nothing is revealed.
        BubbleController unsent;
        unsent.setScreen(&screen);
        unsent.setText(QStringLiteral("the end is near"));
        unsent.setEntities(entitiesToVariant({entity("spoiler", 4, 3)}));
        QCOMPARE(unsent.tap(), QString());

        // An own failed message with a spoiler resends instead.
        BubbleController failed;
        failed.setScreen(&screen);
        failed.setText(QStringLiteral("the end is near"));
        failed.setEntities(entitiesToVariant({entity("spoiler", 4, 3)}));
        failed.setSeq(9);
        failed.setMine(true);
        failed.setStatus(4);
        failed.setClientMsgId(QStringLiteral("c1"));
        QCOMPARE(failed.tap(), QStringLiteral("resend"));
        QVERIFY(!screen.isRevealed(9));
    }

    void controllerBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("attachment");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("mediaLine");
        QTest::addColumn<bool>("showsText");
        QTest::addColumn<QString>("invite");
        const QString two = QStringLiteral("tavo://join/first and https://tavo.example/join/second");
        QTest::newRow("text") << "hi" << "" << 1 << false << "" << true << "";
        QTest::newRow("two invites, the first") << two << "" << 1 << false << "" << true << "first";
        QTest::newRow("trailing punctuation") << "Заходи: tavo://join/abc!?" << "" << 1 << false << "" << true << "abc";
        QTest::newRow("photo with caption") << "tavo://join/x" << "p.jpg" << 2 << false << "p.jpg" << true << "x";
        QTest::newRow("photo without caption") << "" << "p.jpg" << 2 << false << "p.jpg" << false << "";
        QTest::newRow("deleted") << "tavo://join/x" << "" << 1 << true << "" << false << "";
        QTest::newRow("deleted photo") << "x" << "p.jpg" << 2 << true << "" << false << "";
        QTest::newRow("poll with a file name is text") << "Q?" << "poll" << 9 << false << "" << true << "";
        QTest::newRow("file name without bidi controls") << "" << QStringLiteral("report\u202Efdp\u2066.sh") << 2 << false
                                                         << "reportfdp.sh" << false << "";
        // A long text is read as far as it is drawn: an invite there counts, one past the cut or
        // cut by it does not.
        const QString filler = QString(kMaxDrawnChars - 100, u'a') + QLatin1Char(' ');
        QTest::newRow("invite in the drawn part") << filler + QStringLiteral("tavo://join/near ") + QString(1000000, u'b')
                                                  << "" << 1 << false << "" << true << "near";
        QTest::newRow("invite past the cut") << filler + QString(200, u'b') + QStringLiteral(" tavo://join/far") << ""
                                             << 1 << false << "" << true << "";
        QTest::newRow("invite across the cut") << filler + QString(80, u'b') + QStringLiteral(" tavo://join/") + QString(100, u'c')
                                               << "" << 1 << false << "" << true << "";
    }
    void controllerBody()
    {
        QFETCH(QString, text);
        QFETCH(QString, attachment);
        QFETCH(int, kind);
        QFETCH(bool, deleted);
        QFETCH(QString, mediaLine);
        QFETCH(bool, showsText);
        QFETCH(QString, invite);
        BubbleController bubble;
        bubble.setText(text);
        bubble.setAttachmentName(attachment);
        bubble.setKind(kind);
        bubble.setDeleted(deleted);
        QCOMPARE(bubble.mediaLine(), mediaLine);
        QCOMPARE(bubble.showsText(), showsText);
        QCOMPARE(bubble.inviteToken(), invite);
        // Text without entities is drawn plain, the rest as rich text.
        QCOMPARE((bubble.plain() ? bubble.plainText() : bubble.html()).isEmpty(), !showsText);
    }
};

TAVO_TEST_MAIN(TestMessageText)
#include "tst_message_text.moc"
