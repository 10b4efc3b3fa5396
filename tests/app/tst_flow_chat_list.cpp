// The chats tab in the program's real window (support/flow_harness.h) against the stateful test
// server: the rows after signing in (favourites first) and the empty view, a row opening its
// chat and the way back, a private chat opened by "@username", a group joined by a pasted link,
// a group hidden on this device through its right-click sheet, an invite the program was opened
// with, a second client (a plain session of its own) whose message lifts the row with an unread
// badge, a backlog of 133 MiB that arrives after a restart, and a catch-up the server answers
// twice unreadably, which the banner says.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows at a few steps, light and dark, for a
// person to look at; nothing is checked on them.

#include "session/session.h"
#include "state_handlers.h"
#include "app/launch.h"
#include "app/tavo_app.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kChatListPassword = QStringLiteral("Right-pass-123");

// A reply that names its request, then a field cut short: the request fails at once, as one that
// does not decode.
void brokenReply(ts::Exchange &exchange)
{
    QByteArray bytes("\x08");
    for (quint64 id = exchange.requestId();; id >>= 7) {
        bytes.append(char((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
        if (id <= 0x7F)
            break;
    }
    exchange.replyRaw(bytes + QByteArray("\xfa\x01\x10\x0a", 4));
}

} // namespace

class TestFlowChatList : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    void makeAccounts()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kChatListPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kChatListPassword);
    }

    // Signs in as ann through the sign-in screen and waits for the chats tab.
    bool signInAsAnn()
    {
        return flow->signInTo(QStringLiteral("ann"), kChatListPassword, QStringLiteral("chatListScreen"));
    }

    QObject *chatList() const { return flow->find(QStringLiteral("chatListScreen")); }

    QString row(qint64 chatId) const { return QStringLiteral("chatRow_%1").arg(chatId); }

    qreal rowY(qint64 chatId) const
    {
        QQuickItem *item = flow->find(row(chatId));
        return item ? item->mapToScene(QPointF()).y() : -1;
    }

    // The text of the named item inside the row.
    QString rowText(qint64 chatId, const QString &name) const
    {
        QQuickItem *item = flow->find(row(chatId));
        if (!item)
            return {};
        const auto found = item->findChildren<QQuickItem *>(name);
        return found.isEmpty() || !found.first()->isVisible() ? QString() : found.first()->property("text").toString();
    }

    // Back from the chat to the list, by the page's back button.
    bool backToList()
    {
        if (!flow->click(QStringLiteral("chatBack")))
            return false;
        return flow->waitFor([this] { return !flow->find(QStringLiteral("chatScreen")) && chatList(); }) && flow->waitIdle();
    }

private Q_SLOTS:
    // Whether a text of the chat list reads `text` and is shown.
    bool shownInList(const QString &text) const
    {
        const std::function<bool(QQuickItem *)> shows = [&](QQuickItem *item) {
            if (!item->isVisible())
                return false;
            if (item->inherits("QQuickText") && item->property("text").toString() == text)
                return true;
            const QList<QQuickItem *> children = item->childItems();
            return std::any_of(children.begin(), children.end(), shows);
        };
        QQuickItem *list = flow->find(QStringLiteral("chatList"));
        return list && shows(list);
    }

    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void noChatsShowsEmptyView()
    {
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFind(QStringLiteral("emptyChatsView")));
        QVERIFY(!flow->find(QStringLiteral("chatList")));
        QVERIFY(!flow->find(QStringLiteral("chatListError")));
        QVERIFY(!flow->find(QStringLiteral("connectionBanner")));
        flow->shot(QStringLiteral("empty"));

        // The connection goes and cannot come back: the banner says so above the empty view.
        flow->server().ws().refuseUpgradeStatus = 403;
        for (ts::Peer *peer : flow->server().peers())
            peer->dropTcp();
        QVERIFY(flow->waitFind(QStringLiteral("connectionBanner")));
        const QStringList texts{QStringLiteral("Подключаемся…"),
                                QStringLiteral("Сервис временно недоступен — сообщения уйдут, когда связь появится")};
        QVERIFY2(texts.contains(flow->text(QStringLiteral("connectionBannerText"))),
                 qPrintable(flow->text(QStringLiteral("connectionBannerText"))));
        QVERIFY(flow->find(QStringLiteral("emptyChatsView")));
        flow->shot(QStringLiteral("banner"));
    }

    // A backlog no push could carry (19 texts of 7 MiB from a peer while the program was closed:
    // 133 MiB in one catch-up page) arrives: the chat's row shows the beginning of the newest
    // text, one line's worth, no banner stays, nothing says the backlog could not be read, and
    // the connection goes on to the next message.
    void aBacklogOfAnySizeArrives()
    {
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("до"));
        QVERIFY(flow->waitFind(row(chat)));
        flow->quit();
        // One text for all of them; the newest one begins with words of its own.
        const QString newest = QStringLiteral("Девятнадцатое письмо: ");
        QString text(qsizetype(7) << 20, QLatin1Char('x'));
        for (int i = 0; i < 19; ++i) {
            if (i == 18)
                text.replace(0, newest.size(), newest);
            ts::postMessage(flow->server(), chat, bob, text, {}, false);
        }

        QVERIFY(flow->relaunch());
        TavoSession *session = flow->app()->session();
        auto unreadable = std::make_shared<bool>(session->backlogUnreadable());
        connect(session, &TavoSession::changed, session,
                [session, unreadable] { *unreadable = *unreadable || session->backlogUnreadable(); });
        QVERIFY(flow->waitFor([&] { return rowText(chat, QStringLiteral("chatRowSubtitle")).startsWith(newest); }, 60000));
        // What a one-line preview holds of a long text: its first characters and an ellipsis.
        QCOMPARE(rowText(chat, QStringLiteral("chatRowSubtitle")), text.left(kShownLineChars) + QChar(0x2026));
        // The banner may have said "connecting" on the way; none stays.
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("connectionBanner")); }));
        QCOMPARE(session->state(), SessionState::online);

        // The connection goes on: a message sent afterwards shows in the row.
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("после"));
        QVERIFY(flow->waitFor([&] { return rowText(chat, QStringLiteral("chatRowSubtitle")) == QStringLiteral("после"); }));
        QVERIFY(!flow->find(QStringLiteral("connectionBanner")));
        QVERIFY(!*unreadable);
    }

    // The server answers the catch-up twice with a reply that names its request and then breaks
    // off: the banner says that updates cannot be read, in full, over the chats the program
    // already holds.
    void anUnreadableBacklogSaysSo()
    {
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("до"));
        QVERIFY(flow->waitFind(row(chat)));
        flow->quit();
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("после сбоя"), {}, false);
        for (int i = 0; i < 2; ++i)
            flow->server().handleOnce(E::kSync, brokenReply);
        const int syncs = flow->requestsOf(E::kSync);

        // The launch has no way to shorten the session's long interval (five minutes): no third
        // try comes within the test.
        QVERIFY(flow->relaunch());
        TavoSession *session = flow->app()->session();
        QVERIFY(flow->waitFor([&] { return session->backlogUnreadable(); }, 20000));
        QCOMPARE(flow->requestsOf(E::kSync), syncs + 2);
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("connectionBannerText")) == TavoSession::backlogNotice(); }));
        QVERIFY(flow->waitIdle());
        auto *line = qobject_cast<QQuickItem *>(flow->find(QStringLiteral("connectionBannerText")));
        auto *banner = qobject_cast<QQuickItem *>(flow->find(QStringLiteral("connectionBanner")));
        QVERIFY(line && banner && line->isVisible());
        // Whole: not elided, within the banner, the banner as wide as the list.
        QVERIFY(!line->property("truncated").toBool());
        QVERIFY(FlowHarness::standsWithin(banner, line));
        QVERIFY(line->height() > 0 && banner->height() >= line->height());
        // What the program holds stays: the chat's row with its last message.
        QVERIFY(flow->find(row(chat)));
        QCOMPARE(rowText(chat, QStringLiteral("chatRowSubtitle")), QStringLiteral("до"));
        flow->shot(QStringLiteral("backlog"));
    }

    // The create sheet and the app bar's menu are made on their first use: the first frame after
    // the click holds them, Escape closes them, and the next use opens the same one again.
    void sheetAndMenuComeOnFirstUse_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("popup");
        QTest::addColumn<QString>("entry");
        QTest::newRow("create sheet") << QStringLiteral("createButton") << QStringLiteral("createSheet")
                                      << QStringLiteral("createGroupItem");
        QTest::newRow("menu") << QStringLiteral("moreButton") << QStringLiteral("moreMenu")
                              << QStringLiteral("joinByLinkItem");
    }
    void sheetAndMenuComeOnFirstUse()
    {
        QFETCH(QString, button);
        QFETCH(QString, popup);
        QFETCH(QString, entry);
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QQuickWindow *window = flow->window();
        QVERIFY(!window->findChild<QObject *>(popup));
        QVERIFY(!window->findChild<QObject *>(entry));
        QVERIFY(flow->waitIdle());
        auto seen = std::make_shared<std::optional<bool>>();
        QMetaObject::Connection frame = connect(window, &QQuickWindow::beforeSynchronizing, this, [=, this] {
            if (!seen->has_value())
                *seen = flow->find(entry) != nullptr;
        }, Qt::DirectConnection);
        QVERIFY(flow->click(button));
        QVERIFY(flow->waitFor([seen] { return seen->has_value(); }));
        disconnect(frame);
        QVERIFY(seen->value());
        QObject *made = window->findChild<QObject *>(popup);
        QVERIFY(made);
        QVERIFY(flow->waitFor([made] { return made->property("opened").toBool(); }));
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this, entry] { return !flow->find(entry); }));
        QVERIFY(flow->click(button));
        QVERIFY(flow->waitFind(entry));
        QCOMPARE(window->findChild<QObject *>(popup), made);
    }

    // The create button's sheet opens the group and channel wizards, which close with nothing.
    void createSheetOpensWizards()
    {
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->click(QStringLiteral("createButton")));
        QVERIFY(flow->waitFind(QStringLiteral("createGroupItem")));
        QTest::qWait(300);
        flow->shot(QStringLiteral("create-sheet"));
        QVERIFY(flow->click(QStringLiteral("createGroupItem")));
        QVERIFY(flow->waitFind(QStringLiteral("groupCreateWizard")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("createGroupItem")); })); // the sheet has gone
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("groupCreateWizard")) && chatList(); }));

        QVERIFY(flow->click(QStringLiteral("createButton")));
        QVERIFY(flow->waitFind(QStringLiteral("createChannelItem")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("createChannelItem")));
        QVERIFY(flow->waitFind(QStringLiteral("channelCreateWizard")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("createChannelItem")); }));
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("channelCreateWizard")) && chatList(); }));
    }

    // The catalog left with nothing starts nothing; a channel chosen there is previewed and
    // "Подписаться" opens it.
    void channelFromCatalog()
    {
        makeAccounts();
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 channel = waitTask(other->session->createChannel(
            QStringLiteral("Новости <i>района</i>"), QStringLiteral("Что случилось сегодня"), QStringLiteral("news"), true, false));
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());

        QVERIFY(flow->click(QStringLiteral("moreButton")));
        QVERIFY(flow->waitFind(QStringLiteral("joinChannelItem")));
        QVERIFY(flow->click(QStringLiteral("joinChannelItem")));
        QVERIFY(flow->waitFind(QStringLiteral("channelCatalogScreen")));
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("channelCatalogScreen")) && chatList(); }));
        QTest::qWait(200);
        QVERIFY(!flow->find(QStringLiteral("channelPreviewJoin")));

        // What the catalog hands back when a channel is chosen there.
        QObject *controller = chatList()->property("controller").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(controller, "joinChannelFromCatalog", Q_ARG(QVariant, QStringLiteral("@news"))));
        QVERIFY(flow->waitFind(QStringLiteral("channelPreviewJoin")));
        QCOMPARE(flow->text(QStringLiteral("channelPreviewTitle")), QStringLiteral("Новости <i>района</i>"));
        QCOMPARE(flow->text(QStringLiteral("channelPreviewDescription")), QStringLiteral("Что случилось сегодня"));
        QCOMPARE(flow->text(QStringLiteral("channelPreviewJoin")), QStringLiteral("Подписаться"));
        QVERIFY(!flow->find(QStringLiteral("channelPreviewRequested")));
        QVERIFY(!flow->find(QStringLiteral("createButton"))->isEnabled()); // busy while it is open
        QTest::qWait(300);
        flow->shot(QStringLiteral("channel-preview"));
        QVERIFY(flow->click(QStringLiteral("channelPreviewJoin")));
        QCOMPARE(flow->shownChatId(), channel);
        QVERIFY(backToList());
        QVERIFY(flow->waitFind(row(channel)));
        QVERIFY(flow->find(QStringLiteral("createButton"))->isEnabled());
    }

    // The rows after signing in, the favourites chat first; a row opens its chat and back comes
    // back to the list.
    void rowsShownAndRowOpensChat()
    {
        makeAccounts();
        const qint64 favourites = ts::favoritesChat(flow->server(), ann);
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб <b>любителей</b>"), {ann});
        ts::postMessage(flow->server(), club, bob, QStringLiteral("Всем привет"), {}, false);
        QTest::qWait(5); // a later time
        ts::postMessage(flow->server(), withBob, bob, QStringLiteral("Как дела?"), {}, false);
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());

        QVERIFY(flow->waitFind(row(withBob)));
        QVERIFY(flow->waitFind(row(club)));
        QVERIFY(flow->waitFind(row(favourites)));
        QVERIFY(rowY(favourites) < rowY(withBob));
        QVERIFY(rowY(withBob) < rowY(club));
        QCOMPARE(rowText(favourites, QStringLiteral("chatRowTitle")), QStringLiteral("Избранное"));
        QCOMPARE(rowText(withBob, QStringLiteral("chatRowTitle")), QStringLiteral("Bob"));
        QCOMPARE(rowText(withBob, QStringLiteral("chatRowSubtitle")), QStringLiteral("Как дела?"));
        QCOMPARE(rowText(withBob, QStringLiteral("unreadBadge")), QString()); // a Rectangle: no text
        QCOMPARE(rowText(club, QStringLiteral("chatRowTitle")), QStringLiteral("Клуб <b>любителей</b>"));
        QVERIFY(!flow->find(QStringLiteral("emptyChatsView")));
        QVERIFY(!flow->find(QStringLiteral("connectionBanner")));
        flow->shot(QStringLiteral("rows"));

        QVERIFY(flow->click(row(withBob)));
        QCOMPARE(flow->shownChatId(), withBob);
        QVERIFY(backToList());
        QVERIFY(flow->find(row(withBob)));

        QVERIFY(flow->click(row(club)));
        QCOMPARE(flow->shownChatId(), club);
        QVERIFY(backToList());
    }

    void privateChatByUsername()
    {
        makeAccounts();
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->click(QStringLiteral("privateChatButton")));
        QVERIFY(flow->waitFind(QStringLiteral("privateChatField")));
        flow->shot(QStringLiteral("private-dialog"));
        QVERIFY(flow->type(QStringLiteral("privateChatField"), QStringLiteral("  @bob ")));
        flow->key(Qt::Key_Return);
        const qint64 chatId = flow->shownChatId();
        QVERIFY(chatId > 0);
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("privateChatField")); }));
        QVERIFY(backToList());
        QVERIFY(flow->waitFind(row(chatId)));
        QCOMPARE(rowText(chatId, QStringLiteral("chatRowTitle")), QStringLiteral("Bob"));

        // Someone unknown: the error line, and nothing opens.
        QVERIFY(flow->click(QStringLiteral("privateChatButton")));
        QVERIFY(flow->type(QStringLiteral("privateChatField"), QStringLiteral("nobody")));
        QVERIFY(flow->click(QStringLiteral("promptSubmit")));
        QVERIFY(flow->waitFind(QStringLiteral("chatListError")));
        QCOMPARE(flow->text(QStringLiteral("chatListError")), QStringLiteral("user not found"));
        QVERIFY(!flow->find(QStringLiteral("chatScreen")));
        flow->shot(QStringLiteral("error-line"));
    }

    void joinByPastedLink()
    {
        makeAccounts();
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 group = waitTask(other->session->createGroup(QStringLiteral("Походы"), {}));
        const QString link = waitTask(other->session->createInvite(group));
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());

        QVERIFY(flow->click(QStringLiteral("moreButton")));
        QVERIFY(flow->waitFind(QStringLiteral("joinByLinkItem")));
        flow->shot(QStringLiteral("more-menu"));
        QVERIFY(flow->click(QStringLiteral("joinByLinkItem")));
        QVERIFY(flow->waitFind(QStringLiteral("joinLinkField")));
        QVERIFY(flow->type(QStringLiteral("joinLinkField"), QStringLiteral("Заходи: ") + link + QStringLiteral(" !")));
        QVERIFY(flow->click(QStringLiteral("promptSubmit")));
        QCOMPARE(flow->shownChatId(), group);
        QVERIFY(backToList());
        QVERIFY(flow->waitFind(row(group)));
        QCOMPARE(rowText(group, QStringLiteral("chatRowTitle")), QStringLiteral("Походы"));
    }

    // Right click on a group: the sheet, then the question; "Отмена" keeps it, "Удалить" hides it
    // on this device only. A private chat has no such sheet.
    void hideGroupByRightClick()
    {
        makeAccounts();
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFind(row(club)));

        QVERIFY(flow->click(row(withBob), Qt::RightButton));
        QTest::qWait(200);
        QVERIFY(!flow->find(QStringLiteral("chatScreen")));
        QVERIFY(!flow->find(QStringLiteral("hideChatItem")));

        QVERIFY(flow->click(row(club), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("hideChatItem")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(300); // the sheet slides in
        flow->shot(QStringLiteral("hide-sheet"));
        QVERIFY(flow->click(QStringLiteral("hideChatItem")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QTest::qWait(300);
        QVERIFY(flow->text(QStringLiteral("confirmMessage")).startsWith(QStringLiteral("Чат «Клуб» исчезнет только у вас.")));
        flow->shot(QStringLiteral("hide-dialog"));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmMessage")); }));
        QVERIFY(flow->find(row(club)));

        QVERIFY(flow->click(row(club), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("hideChatItem")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("hideChatItem")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] { return !flow->find(row(club)); }));
        QVERIFY(flow->find(row(withBob)));
        // Its row is gone from the window too: a row kept for reuse shows no chat.
        QVERIFY(flow->waitIdle());
        QVERIFY(!shownInList(QStringLiteral("Клуб")));
    }

    // A long press: on a group the same sheet; on a private chat nothing, and no chat opens.
    void longPress()
    {
        makeAccounts();
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFind(row(club)));
        const auto hold = [this](qint64 chatId) {
            QQuickItem *item = flow->find(row(chatId));
            const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
            QTest::mousePress(flow->window(), Qt::LeftButton, Qt::NoModifier, centre);
            QTest::qWait(1200);
            QTest::mouseRelease(flow->window(), Qt::LeftButton, Qt::NoModifier, centre);
        };
        hold(withBob);
        QTest::qWait(300);
        QVERIFY(!flow->find(QStringLiteral("hideChatItem")));
        QVERIFY(!flow->find(QStringLiteral("chatScreen")));
        hold(club);
        QVERIFY(flow->waitFind(QStringLiteral("hideChatItem")));
        QTest::qWait(300);
        QVERIFY(!flow->find(QStringLiteral("chatScreen")));
    }

    // The program was opened with an invite link before anyone signed in: after signing in the
    // chats tab asks once, and "Войти" joins and opens the group.
    void startUpInviteAskedOnce()
    {
        makeAccounts();
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 group = waitTask(other->session->createGroup(QStringLiteral("Походы"), {}));
        const QString link = waitTask(other->session->createInvite(group));
        QVERIFY(flow->launch());
        flow->app()->openLinks({link});
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Вы перешли по пригласительной ссылке. Войти по этому приглашению?"));
        QTest::qWait(300);
        flow->shot(QStringLiteral("invite-dialog"));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QCOMPARE(flow->shownChatId(), group);
        QVERIFY(backToList());
        QTest::qWait(300);
        QVERIFY(!flow->find(QStringLiteral("confirmMessage")));
    }

    // A second client writes: ann's row for that chat rises to the top with an unread badge.
    void messageFromOtherClientLiftsRow()
    {
        makeAccounts();
        const qint64 withBob = ts::privateChat(flow->server(), ann, bob);
        const qint64 club = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {bob});
        ts::postMessage(flow->server(), withBob, ann, QStringLiteral("старое"), {}, false);
        QTest::qWait(5); // a later time
        ts::postMessage(flow->server(), club, ann, QStringLiteral("новее"), {}, false);
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFind(row(withBob)));
        QVERIFY(rowY(club) < rowY(withBob));
        QCOMPARE(rowText(withBob, QStringLiteral("chatRowSubtitle")), QStringLiteral("Вы: старое"));
        QVERIFY(flow->waitFor([&] { return other->session->chatOf(withBob).has_value(); }));

        other->session->enqueueMessage(withBob, QStringLiteral("Ты тут?"));
        QVERIFY(flow->waitFor([&] { return rowY(withBob) < rowY(club); }));
        QVERIFY(flow->waitFor([&] { return rowText(withBob, QStringLiteral("chatRowSubtitle")) == QStringLiteral("Ты тут?"); }));
        QQuickItem *item = flow->find(row(withBob));
        const auto badges = item->findChildren<QQuickItem *>(QStringLiteral("unreadBadge"));
        QCOMPARE(badges.size(), 1);
        QVERIFY(badges.first()->isVisible());
        const auto texts = badges.first()->childItems();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(texts.first()->property("text").toString(), QStringLiteral("1"));
        flow->shot(QStringLiteral("badge"));
    }
};

TAVO_TEST_MAIN(TestFlowChatList)
#include "tst_flow_chat_list.moc"
