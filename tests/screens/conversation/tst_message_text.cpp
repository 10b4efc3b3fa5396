// A message text as the bubble draws it: the segments of the text (cut points, merged styles,
// later decoration wins, emoji only over exactly one placeholder, entities from the network
// that run past the end or wrap in 32 bits), its one rich text (nothing of the text becomes
// markup; every code unit is one position of the document, so positions in the view are
// positions in the text), and where a link goes: the system's opener for http(s) (caught here
// with QDesktopServices::setUrlHandler), the program's own invite and profile handling for tavo
// links (the bridge's slots), nothing for any other scheme. Also the bubble controller's link
// anchors, tap (resend or reveal) and invite link.

#include "native/background_bridge.h"
#include "screens/conversation/bubbles/bubble_controller.h"
#include "screens/conversation/bubbles/message_text.h"
#include "screens/conversation/chat_screen.h"
#include "widgets/custom_emoji.h"

#include <QDesktopServices>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QtTest>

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

// Catches what the system's opener would be given.
class Opened : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

const QString P = QString(QChar(kCustomEmojiPlaceholder));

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
        QTest::newRow("emoji") << QStringLiteral("a") + P + QStringLiteral("b")
                               << Entities{entity("custom_emoji", 1, 1, QStringLiteral("e1"))} << false
                               << "0-1: 1-2:E=e1 2-3:";
        QTest::newRow("emoji at the start") << P + QStringLiteral("b")
                                            << Entities{entity("custom_emoji", 0, 1, QStringLiteral("e1"))} << false
                                            << "0-1:E=e1 1-2:";
        QTest::newRow("bold emoji stays an emoji")
            << QStringLiteral("a") + P << Entities{entity("bold", 0, 2), entity("custom_emoji", 1, 1, QStringLiteral("e1"))}
            << false << "0-1:w700 1-2:w700,E=e1";
        // Cut inside by another entity: the placeholder shows instead of the picture.
        QTest::newRow("emoji cut by another entity")
            << QStringLiteral("a") + P + P + QStringLiteral("b")
            << Entities{entity("custom_emoji", 1, 2, QStringLiteral("e1")), entity("bold", 2, 1)} << false
            << "0-1: 1-2: 2-3:w700 3-4:";
        // From the network: an emoji may not draw over a letter (it would hide text).
        QTest::newRow("emoji over a letter") << QStringLiteral("secret") << Entities{entity("custom_emoji", 2, 1, QStringLiteral("e1"))}
                                             << false << "0-2: 2-3: 3-6:";
        QTest::newRow("emoji of two units") << QStringLiteral("a") + P + P
                                            << Entities{entity("custom_emoji", 1, 2, QStringLiteral("e1"))} << false
                                            << "0-1: 1-3:";
        // offset + length wraps to 1 in 32 bits: computed in 64, it lies past the end.
        QTest::newRow("wrapping entity")
            << eleven << Entities{entity("bold", std::numeric_limits<quint32>::max(), 2)} << false << "0-11:";
        QTest::newRow("wrapping emoji")
            << P + QStringLiteral("b") << Entities{entity("custom_emoji", std::numeric_limits<quint32>::max(), 2, QStringLiteral("e1"))}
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
        QTest::newRow("stray placeholder") << QStringLiteral("a") + P + QStringLiteral("b c")
                                           << Entities{entity("custom_emoji", 3, 1, QStringLiteral("e"))};
        QTest::newRow("emoji") << QStringLiteral("x") + P + P + QStringLiteral("\ny")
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
        const QString text = QStringLiteral("a") + P + QStringLiteral("b") + P;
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

    // The view reports anchors; only the builder's segment numbers open, each its own target.
    void controllerLinks()
    {
        BubbleController bubble;
        bubble.setText(QStringLiteral("one two three"));
        bubble.setEntities(entitiesToVariant({entity("text_link", 0, 3, QStringLiteral("https://one.org")),
                                              entity("text_link", 4, 3), entity("bold", 8, 5)}));
        const QList<TextSegment> &segments = bubble.segments();
        QCOMPARE(describe(segments), QStringLiteral("0-3:underline,primary,L=https://one.org 3-4: "
                                                    "4-7:underline,primary,L=two 7-8: 8-13:w700"));
        bubble.openLink(QStringLiteral("seg:2"));
        bubble.openLink(QStringLiteral("seg:0"));
        bubble.openLink(QStringLiteral("seg:4")); // not a link
        bubble.openLink(QStringLiteral("seg:99"));
        bubble.openLink(QStringLiteral("seg:-1"));
        bubble.openLink(QStringLiteral("https://evil.example"));
        QCOMPARE(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://two")), QUrl(QStringLiteral("https://one.org"))}));
        QVERIFY(bubble.html().contains(QLatin1String("href=\"seg:0\"")));
        QVERIFY(!bubble.html().contains(QLatin1String("one.org")));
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

QTEST_MAIN(TestMessageText)
#include "tst_message_text.moc"
