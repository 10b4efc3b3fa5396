// Message bubbles in the program's real window (support/flow_harness.h) against the stateful
// test server: another client sends a message formatted with bold, a mention and a custom emoji
// through its own session, and the bubble shows them (the styles in its one rich text, the
// emoji's picture over its place, the time and no status icon on someone else's message); a
// message carrying an invite link shows the invite card, whose button joins the group and opens
// its chat above the conversation; a link whose text names another host than its target asks
// "Открыть ссылку?" with the whole target before it opens (the system's opener caught with
// QDesktopServices::setUrlHandler), one that shows its own host opens at once.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows, light and dark, for a person to look at.

#include "app/launch.h"
#include "app/tavo_app.h"
#include "media_storage.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "ui/icon_font.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QGlyphRun>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kConversationBubblesPassword = QStringLiteral("Right-pass-123");

v1::Entity entity(const char *type, quint32 offset, quint32 length, const QString &value = {})
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    e.set_value(value.toStdString());
    return e;
}

QByteArray pngOf(QColor color)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Catches what the system's opener would be given.
class Opened : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url.toString()); }
};

} // namespace

class TestFlowConversationBubbles : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    void makeAccounts()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kConversationBubblesPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kConversationBubblesPassword);
    }

    bool signInAsAnn()
    {
        return flow->signInTo(QStringLiteral("ann"), kConversationBubblesPassword, QStringLiteral("chatListScreen"));
    }

    // The named item inside the bubble of `row`.
    QQuickItem *inBubble(int row, const QString &name)
    {
        return FlowHarness::descendant(flow->waitFind(QStringLiteral("bubble:%1").arg(row)), name);
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void formattedMessageIsDrawn()
    {
        makeAccounts();
        ts::MediaStorage storage(flow->server());
        storage.store(QStringLiteral("emoji-star"), pngOf(Qt::red));
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);

        // "Привет @ann, жирно <b>x</b> ★" with the emoji's placeholder last.
        const QString text = QStringLiteral("Привет @ann, жирно <b>x</b> ") + QChar(0xFFFC);
        const qsizetype mention = text.indexOf(u'@');
        const qsizetype bold = text.indexOf(QStringLiteral("жирно"));
        const qsizetype emoji = text.size() - 1;
        other->session->enqueueMessage(club, text, v1::MESSAGE_KIND_TEXT, std::nullopt,
                                       {entity("mention", quint32(mention), 4), entity("bold", quint32(bold), 5),
                                        entity("custom_emoji", quint32(emoji), 1, QStringLiteral("emoji-star"))});
        QVERIFY(tavo::test::waitUntil([&] {
            const auto entries = other->session->messagesOf(club);
            return !entries.isEmpty() && entries.last().seq.has_value();
        }, 10000));

        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->openChatRow(club));

        QQuickItem *body = inBubble(0, QStringLiteral("messageText"));
        QVERIFY(body);
        QVERIFY(flow->waitFor([&] { return body->property("length").toInt() == text.size(); }));
        // The document as the view holds it (Qt writes its own markup back).
        const QString html = body->property("text").toString();
        QVERIFY2(html.contains(QStringLiteral("font-weight:700;\">жирно</span>")), qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("font-weight:600; color:#3390ec;\">@ann</span>")), qPrintable(html));
        // The peer's markup stays text.
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;")));
        QCOMPARE(body->property("selectedText").toString(), QString());

        // The emoji's picture, loaded from the server, over its place on the line.
        QQuickItem *thumb = inBubble(0, QStringLiteral("emoji"));
        QVERIFY(thumb);
        QCOMPARE(thumb->property("fileId").toString(), QStringLiteral("emoji-star"));
        QCOMPARE(thumb->width(), 28.0);
        QQuickItem *picture = FlowHarness::descendant(thumb, QStringLiteral("picture"));
        QVERIFY(picture);
        QVERIFY(flow->waitFor([&] { return picture->isVisible(); }));

        QQuickItem *time = inBubble(0, QStringLiteral("bubbleTime"));
        QVERIFY(time);
        QCOMPARE(time->property("text").toString().size(), 5);
        QQuickItem *status = inBubble(0, QStringLiteral("statusIcon"));
        QVERIFY(status && !status->isVisible());
        flow->shot(QStringLiteral("bubbles-formatted"), 600);
    }

    // A reply shows the replied-to text on one line; an own message sits on the right with its
    // tick; a deleted one says so and keeps its reply header; a spoiler opens on a tap.
    void repliesOwnAndDeleted()
    {
        makeAccounts();
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const auto sendAndWait = [&](const QString &text, std::optional<qint64> replyTo, const QList<v1::Entity> &entities) {
            const QString id = other->session->enqueueMessage(club, text, v1::MESSAGE_KIND_TEXT, replyTo, entities);
            qint64 seq = 0;
            tavo::test::waitUntil([&] {
                for (const ChatEntry &entry : other->session->messagesOf(club)) {
                    if (entry.clientMsgId == id && entry.seq)
                        seq = *entry.seq;
                }
                return seq > 0;
            }, 10000);
            return seq;
        };
        const qint64 first = sendAndWait(QStringLiteral("Первое сообщение\nво две строки"), std::nullopt, {});
        QVERIFY(first > 0);
        const QString code = QStringLiteral("Код: make -j2, ссылка: пример, тайна: скрыто");
        QVERIFY(sendAndWait(code, first,
                            {entity("code", quint32(code.indexOf(QStringLiteral("make"))), 9),
                             entity("text_link", quint32(code.indexOf(QStringLiteral("пример"))), 6,
                                    QStringLiteral("https://example.org")),
                             entity("spoiler", quint32(code.indexOf(QStringLiteral("скрыто"))), 6),
                             entity("italic", 0, 4)}) > 0);
        const qint64 doomed = sendAndWait(QStringLiteral("Это уйдёт"), first, {});
        QVERIFY(doomed > 0);
        waitTask(other->session->deleteMessage(club, doomed));

        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->openChatRow(club));
        AppContext::I().session->enqueueMessage(club, QStringLiteral("Моё сообщение"));

        QQuickItem *reply = inBubble(1, QStringLiteral("replyHeaderText"));
        QVERIFY(reply);
        QVERIFY(reply->isVisible());
        QCOMPARE(reply->property("text").toString(), QStringLiteral("Первое сообщение во две строки"));
        // The arrow before it is drawn as a letter, not taken from the emoji font as a colour tile.
        QQuickItem *arrow = inBubble(1, QStringLiteral("replyHeaderArrow"));
        QVERIFY(arrow);
        QCOMPARE(arrow->property("text").toString(), QStringLiteral("↩ "));
        QTextLayout arrowLayout(QStringLiteral("↩"), arrow->property("font").value<QFont>());
        arrowLayout.beginLayout();
        arrowLayout.createLine();
        arrowLayout.endLayout();
        const QList<QGlyphRun> arrowRuns = arrowLayout.glyphRuns();
        QCOMPARE(arrowRuns.size(), 1);
        QVERIFY2(arrowRuns.first().rawFont().familyName() != QLatin1String(kEmojiFamily),
                 qPrintable(arrowRuns.first().rawFont().familyName()));
        QVERIFY(!inBubble(0, QStringLiteral("replyHeader"))->isVisible());

        QVERIFY(flow->waitFor([&] {
            QQuickItem *deleted = inBubble(2, QStringLiteral("deletedText"));
            return deleted && deleted->isVisible();
        }));
        QVERIFY(inBubble(2, QStringLiteral("replyHeader"))->isVisible());
        QVERIFY(!inBubble(2, QStringLiteral("messageText"))->isVisible());

        QVERIFY(flow->waitFor([&] {
            QQuickItem *status = inBubble(3, QStringLiteral("statusIcon"));
            return status && status->isVisible()
                && QStringList{QStringLiteral("done"), QStringLiteral("done_all")}.contains(status->property("name").toString());
        }));
        QQuickItem *own = inBubble(3, QStringLiteral("bubbleShape"));
        QQuickItem *theirs = inBubble(1, QStringLiteral("bubbleShape"));
        QVERIFY(own->mapToScene(QPointF()).x() > theirs->mapToScene(QPointF()).x());
        QVERIFY(own->width() <= flow->window()->width() * 0.75);
        flow->shot(QStringLiteral("bubbles-replies"), 600);

        // The spoiler: hidden until the bubble is tapped.
        QQuickItem *text = inBubble(1, QStringLiteral("messageText"));
        QVERIFY(text->property("text").toString().contains(QStringLiteral("color:transparent")));
        QQuickItem *shape = inBubble(1, QStringLiteral("bubbleShape"));
        QVERIFY(flow->clickItem(shape));
        QVERIFY(flow->waitFor([&] { return !text->property("text").toString().contains(QStringLiteral("color:transparent")); }));
    }

    // Bob sends a link that reads "bankname.example" and goes to evil.example, and one that
    // shows its own host.
    void linkToAnotherHostAsksFirst()
    {
        makeAccounts();
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const auto send = [&](const QString &text, const QString &target) {
            const QString id = other->session->enqueueMessage(withBob, text, v1::MESSAGE_KIND_TEXT, std::nullopt,
                                                              {entity("text_link", 0, quint32(text.size()), target)});
            return tavo::test::waitUntil([&] {
                for (const ChatEntry &entry : other->session->messagesOf(withBob))
                    if (entry.clientMsgId == id && entry.seq)
                        return true;
                return false;
            }, 10000);
        };
        QVERIFY(send(QStringLiteral("bankname.example"), QStringLiteral("https://evil.example/phish")));
        QVERIFY(send(QStringLiteral("example.org/help"), QStringLiteral("https://www.example.org/help?from=chat")));

        Opened opened;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &opened, "open");
        const auto unset = qScopeGuard([] {
            QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
            QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        });

        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->openChatRow(withBob));
        // A tap on the third character of the text of `row`.
        const auto tapLink = [&](int row) {
            QQuickItem *text = inBubble(row, QStringLiteral("messageText"));
            if (!text || !flow->waitFor([&] { return text->property("length").toInt() == 16; }))
                return false;
            QRectF at;
            QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, at), Q_ARG(int, 3));
            QTest::mouseClick(flow->window(), Qt::LeftButton, Qt::NoModifier,
                              text->mapToScene(at.center() + QPointF(2, 0)).toPoint());
            return true;
        };

        // Another host: the question with the whole target; "Отмена" opens nothing.
        QVERIFY(tapLink(0));
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")), QStringLiteral("https://evil.example/phish"));
        // The dialog itself: the popup its message item sits in.
        QObject *question = nullptr;
        QQuickItem *item = flow->find(QStringLiteral("confirmMessage"));
        for (; item && !question; item = item->parentItem())
            if (item->parent() && item->parent()->objectName() == QLatin1String("linkQuestion"))
                question = item->parent();
        QVERIFY(question);
        QCOMPARE(question->property("title").toString(), QStringLiteral("Открыть ссылку?"));
        QCOMPARE(flow->text(QStringLiteral("confirmYes")), QStringLiteral("Открыть"));
        QCOMPARE(flow->text(QStringLiteral("confirmNo")), QStringLiteral("Отмена"));
        if (!qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            flow->shot(QStringLiteral("bubbles-link-question"));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmMessage")); }));
        QTest::qWait(200);
        QCOMPARE(opened.urls, QStringList());

        // Asked again, "Открыть" opens the target, not the text.
        QVERIFY(tapLink(0));
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] { return !opened.urls.isEmpty(); }));
        QCOMPARE(opened.urls, QStringList{QStringLiteral("https://evil.example/phish")});

        // Its own host: at once, without a question.
        QVERIFY(tapLink(1));
        QVERIFY(flow->waitFor([&] { return opened.urls.size() == 2; }));
        QCOMPARE(opened.urls.last(), QStringLiteral("https://www.example.org/help?from=chat"));
        QVERIFY(!flow->find(QStringLiteral("confirmMessage")));
    }

    // Bob owns a group and sends its invite link to Ann, who is not in it.
    void joinThroughInviteCard()
    {
        makeAccounts();
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 group = waitTask(other->session->createGroup(QStringLiteral("Походы"), {}));
        const QString link = waitTask(other->session->createInvite(group));
        other->session->enqueueMessage(withBob, QStringLiteral("Заходи: ") + link + QStringLiteral(" !"));
        QVERIFY(tavo::test::waitUntil([&] {
            const auto entries = other->session->messagesOf(withBob);
            return !entries.isEmpty() && entries.last().seq.has_value();
        }, 10000));

        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->openChatRow(withBob));
        QVERIFY(flow->waitFind(QStringLiteral("inviteCard")));
        QCOMPARE(flow->text(QStringLiteral("inviteCardLink")), link);
        QVERIFY(flow->find(QStringLiteral("inviteCardTap")));
        flow->shot(QStringLiteral("bubbles-invite"), 600);

        QVERIFY(flow->click(QStringLiteral("inviteJoinButton")));
        QVERIFY(flow->waitFor([&] { return flow->shownChatId() == group; }));
        QVERIFY(flow->waitIdle());
        // Opened above the conversation: back leads to it.
        QVERIFY(flow->click(QStringLiteral("chatBack")));
        QVERIFY(flow->waitFor([&] { return flow->shownChatId() == withBob; }));
    }
};

TAVO_TEST_MAIN(TestFlowConversationBubbles)
#include "tst_flow_conversation_bubbles.moc"
