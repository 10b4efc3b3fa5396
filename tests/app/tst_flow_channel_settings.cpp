// The channel settings screen in the program's real window (support/flow_harness.h) against the
// stateful test server: the owner opens it through the chat menu's "Настройки канала", sees the
// statistics with the growth chart and its spaces, and approves a join request, after which the
// requests card goes and the new subscriber is a row of the list; the profile editor's fields keep
// their names above them when filled, and a long description shows in three lines; an ownership
// offer that the owner made from another client shows at the top of the subscriber's screen, and
// accepting or declining it changes the server's owner or leaves it; cancelling a scheduled post
// asks first, and "Оставить" keeps it; a long post's question shows four lines of it; the
// discussion group's id is typed under its field's name and links the group; the screen's sheets
// and dialogs are made while the click that asks for them is handled, not before, and kept; the
// cards of join requests, suggested and scheduled posts, bans and the log are made only while
// they have rows; a long channel's footer (invite links, the way out) made as the end of the rows
// nears, when the rows shrink with the list still, and when Tab or Shift+Tab reaches its place.
//
// TAVO_FLOW_SHOTS=<folder> saves the owner's settings screen with its statistics, the profile
// editor, the subscriber's screen with the offer card and the question before cancelling a
// scheduled post, for a person to look at.

#include "session/session.h"
#include "group_state.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QPointer>
#include <QQuickItem>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
const QString kChannelSettingsPassword = QStringLiteral("Channel-pass-123");
} // namespace

class TestFlowChannelSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 cat = 0;

    bool signIn() { return flow->signInTo(QStringLiteral("ann"), kChannelSettingsPassword, QStringLiteral("chatListScreen")); }

    // Signs in, opens the channel's conversation and its settings through the chat menu; `inChat`
    // runs once the conversation shows.
    bool openSettings(qint64 channel, const std::function<void()> &inChat = {})
    {
        if (!signIn() || !flow->openChatRow(channel))
            return false;
        if (inChat)
            inChat();
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(QStringLiteral("chatMenu_settings")))
            return false;
        QTest::qWait(300);
        return flow->click(QStringLiteral("chatMenu_settings")) && flow->waitFind(QStringLiteral("channelSettingsScreen"))
            && flow->waitFind(QStringLiteral("membersHeading")) && flow->waitIdle();
    }

    // A channel of ann's (bob subscribed) with one post of ann's scheduled for tomorrow, its
    // settings open with the scheduled row shown; the channel's id, 0 when it did not open.
    qint64 channelWithScheduledPost(qint64 postId, const std::string &text)
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        const qint64 channel = record.chat.id();
        ts::PendingPost post;
        post.id = postId;
        post.authorId = ann;
        post.text = text;
        post.publishAtMs = ts::detail::nowMs() + 24 * 3600 * 1000LL;
        post.createdAtMs = ts::detail::nowMs();
        world.groups.chats[channel].scheduled[post.id] = post;
        ts::detail::announceChat(flow->server(), record);
        const bool open = flow->launch() && openSettings(channel) && flow->waitFind(QStringLiteral("scheduledRow"))
                          && screenIdle();
        return open ? channel : 0;
    }

    // Whether some visible item of that name shows exactly this text.
    bool shows(const QString &name, const QString &text) const
    {
        for (QQuickItem *item : flow->findAll(name))
            if (item->property("text").toString() == text)
                return true;
        return false;
    }

    // The settings screen has no guarded action running.
    bool screenIdle()
    {
        return flow->waitFor([this] {
            QQuickItem *page = flow->find(QStringLiteral("channelSettingsScreen"));
            QObject *ctl = page ? page->property("controller").value<QObject *>() : nullptr;
            return ctl && !ctl->property("busy").toBool();
        }) && flow->waitIdle();
    }

    // Scrolls the settings list so that the item stands in the window (the profile card, the
    // sections and the subscribers make a list taller than it). A list no person has scrolled
    // goes back to its top while its header still grows (a section's answer coming late, also
    // while the window settles after the scroll), so the position is set again until the item
    // still stands in view once everything has settled.
    bool reveal(QQuickItem *item)
    {
        QQuickItem *list = flow->find(QStringLiteral("channelSettingsList"));
        if (!list || !item)
            return false;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        const auto inView = [&] {
            const qreal y = item->mapToItem(list, QPointF()).y();
            return y >= 0 && y + item->height() <= list->height();
        };
        const auto scroll = [&] {
            const qreal top = item->mapToItem(content, QPointF()).y();
            const qreal originY = list->property("originY").toReal();
            const qreal bottom = originY + list->property("contentHeight").toReal() - list->height();
            list->setProperty("contentY", std::clamp(top - list->height() / 2, originY, std::max(originY, bottom)));
        };
        for (int round = 0; round < 20; ++round) {
            const bool shown = flow->waitFor([&] {
                if (inView())
                    return true;
                scroll();
                return false;
            });
            if (!shown || !flow->waitIdle())
                return false;
            if (inView())
                return true;
        }
        return false;
    }
    // The click follows the reveal with no event in between, so a late answer cannot move the
    // item away from under it.
    bool clickShown(const QString &name)
    {
        QQuickItem *item = flow->waitFind(name);
        return item && flow->waitFor([item] { return item->isEnabled(); }, 5000) && reveal(item)
            && flow->clickItem(item);
    }

    // A channel of Ann's with Bob and `others` more subscribers.
    qint64 bigChannel(int others)
    {
        std::vector<int64_t> members{ann, bob};
        for (int i = 0; i < others; ++i)
            members.push_back(flow->account(QStringLiteral("reader%1").arg(i), QStringLiteral("Читатель %1").arg(i),
                                            kChannelSettingsPassword));
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Большой канал"), members);
        ts::detail::announceChat(flow->server(), record);
        return record.chat.id();
    }

    bool made(const char *name) const { return flow->window()->findChild<QObject *>(QLatin1String(name)) != nullptr; }

    // The room between the bottom of the item named `upper` and the top of `lower`.
    qreal gap(const char *upper, const char *lower) const
    {
        QQuickItem *above = flow->find(QLatin1String(upper));
        QQuickItem *below = flow->find(QLatin1String(lower));
        if (!above || !below)
            return -1;
        return below->mapToScene(QPointF()).y() - above->mapToScene(QPointF(0, above->height())).y();
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kChannelSettingsPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kChannelSettingsPassword);
        cat = flow->account(QStringLiteral("cat"), QStringLiteral("Cat"), kChannelSettingsPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void ownerApprovesJoinRequest()
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record =
            ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        record.chat.set_username("citynews");
        record.chat.set_join_requests_required(true);
        const qint64 channel = record.chat.id();
        ts::GroupChatState &group = world.groups.chats[channel];
        group.joinedAtMs[ann] = ts::detail::nowMs() - 3 * 24 * 3600 * 1000LL;
        group.joinedAtMs[bob] = ts::detail::nowMs() - 24 * 3600 * 1000LL;
        group.joinRequests[cat] = ts::detail::nowMs();
        ts::detail::announceChat(flow->server(), record);
        for (const QString &text : {QStringLiteral("Открылась новая библиотека"), QStringLiteral("Ремонт моста"),
                                    QStringLiteral("Погода на выходные")})
            ts::postMessage(flow->server(), channel, ann, text, {}, false);

        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QCOMPARE(flow->text(QStringLiteral("channelSubtitle")), QStringLiteral("@citynews · по заявкам"));
        // The title has room in the row: it is shown whole.
        QCOMPARE(flow->text(QStringLiteral("channelTitle")), QStringLiteral("Городские новости"));
        QVERIFY(!flow->find(QStringLiteral("channelTitle"))->property("truncated").toBool());
        QVERIFY(flow->waitFind(QStringLiteral("statsCard")));
        QQuickItem *chart = flow->waitFind(QStringLiteral("growthChart"));
        QVERIFY(chart);
        QVERIFY(flow->waitFind(QStringLiteral("requestRow")));
        QVERIFY(flow->waitFind(QStringLiteral("invitesCard")));
        QVERIFY(flow->find(QStringLiteral("deleteChannelRow")));
        QVERIFY(!flow->find(QStringLiteral("unsubscribeRow")));
        QVERIFY(flow->waitIdle());
        // The chart's bars are drawn, whichever renderer the window has.
        {
            const QImage shown = flow->window()->grabWindow();
            QQuickItem *bars = nullptr;
            for (QQuickItem *child : chart->childItems())
                if (child->property("joinedColor").isValid())
                    bars = child;
            QVERIFY(bars);
            const QRectF area = bars->mapRectToScene(QRectF(0, 0, bars->width(), bars->height()));
            const QRgb joined = bars->property("joinedColor").value<QColor>().rgb();
            int barPixels = 0;
            for (int y = int(area.top()); y < int(area.bottom()); ++y)
                for (int x = int(area.left()); x < int(area.right()); ++x)
                    barPixels += shown.pixel(x, y) == joined ? 1 : 0;
            QVERIFY2(barPixels > 0, "no bar of the chart was drawn");
        }
        // The card's spaces: 12 px from the counters to the caption, 4 px to the chart, 8 px from
        // the chart to "Экспорт".
        QCOMPARE(gap("statCounters", "growthCaption"), 12.0);
        QCOMPARE(gap("growthCaption", "growthChart"), 4.0);
        QCOMPARE(gap("growthChart", "exportStatsButton"), 8.0);
        flow->shot(QStringLiteral("channel-settings-owner"));

        QVERIFY(flow->click(QStringLiteral("approveRequestButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("requestsCard")); }));
        QVERIFY(flow->waitFor([&world, channel, this] { return world.chats.at(channel).hasMember(cat); }));
        QVERIFY(flow->waitFor([this] { return flow->findAll(QStringLiteral("memberRow")).size() == 3; }));
        QCOMPARE(flow->text(QStringLiteral("membersHeading")), QStringLiteral("Подписчики (3)"));
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
    }

    // The editor names each field above it, and the name stays when the field is filled.
    void profileEditorNamesItsFields()
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        record.chat.set_username("citynews");
        record.chat.set_description("Новости города и области");
        const qint64 channel = record.chat.id();
        ts::detail::announceChat(flow->server(), record);

        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        // No picture: the megaphone stands in the avatar, no initial.
        QQuickItem *avatar = flow->find(QStringLiteral("channelAvatar"));
        QVERIFY(avatar);
        QQuickItem *sign = FlowHarness::descendant(avatar, QStringLiteral("sign"), true);
        QVERIFY(sign);
        QCOMPARE(sign->property("text").toString(), QStringLiteral("campaign"));
        QVERIFY(!FlowHarness::descendant(avatar, QStringLiteral("initial"), true));

        QVERIFY(screenIdle());
        QVERIFY(flow->click(QStringLiteral("editProfileButton")));
        QVERIFY(flow->waitFind(QStringLiteral("profileTitleField")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("profileTitleField")), QStringLiteral("Городские новости"));
        QCOMPARE(flow->text(QStringLiteral("profileDescriptionField")), QStringLiteral("Новости города и области"));
        QCOMPARE(flow->text(QStringLiteral("profileAddressField")), QStringLiteral("citynews"));
        QCOMPARE(flow->text(QStringLiteral("profileTitleLabel")), QStringLiteral("Название"));
        QCOMPARE(flow->text(QStringLiteral("profileDescriptionLabel")), QStringLiteral("Описание"));
        QCOMPARE(flow->text(QStringLiteral("profileAddressLabel")), QStringLiteral("Публичный адрес (пусто — приватный)"));
        // Each name stands above its field.
        const auto top = [this](const char *name) {
            QQuickItem *item = flow->find(QString::fromLatin1(name));
            return item->mapToScene(QPointF(0, 0)).y();
        };
        QVERIFY(top("profileTitleLabel") < top("profileTitleField"));
        QVERIFY(top("profileDescriptionLabel") < top("profileDescriptionField"));
        QVERIFY(top("profileAddressLabel") < top("profileAddressField"));
        QTest::qWait(200);
        flow->shot(QStringLiteral("channel-profile-editor"));

        // A long description shows in three lines of its field and scrolls in them.
        QString more;
        for (int i = 0; i < 16; ++i)
            more += QStringLiteral(" news of the city");
        QVERIFY(flow->type(QStringLiteral("profileDescriptionField"), more));
        QVERIFY(flow->waitIdle());
        QQuickItem *box = flow->find(QStringLiteral("profileDescriptionBox"));
        QQuickItem *field = flow->find(QStringLiteral("profileDescriptionField"));
        QVERIFY(box);
        QVERIFY(field);
        const int lines = field->property("lineCount").toInt();
        QVERIFY2(lines > 3, qPrintable(QString::number(lines)));
        const qreal line = field->property("contentHeight").toReal() / lines;
        const qreal shown = box->height() - field->property("topPadding").toReal() - field->property("bottomPadding").toReal();
        QVERIFY2(qAbs(shown - 3 * line) < 1, qPrintable(QStringLiteral("%1 px shown, lines of %2 px").arg(shown).arg(line)));
        QVERIFY(top("profileDescriptionLabel") + flow->find(QStringLiteral("profileDescriptionLabel"))->height() <= top("profileDescriptionBox"));
        // The address's name and field stay below it.
        QVERIFY(top("profileDescriptionBox") + box->height() <= top("profileAddressLabel"));
        flow->shot(QStringLiteral("channel-profile-editor-long-description"));
    }

    // The owner, on another client, offers the channel to ann; she opens the settings, finds the
    // card at the top and answers it.
    void ownershipOffer_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("declined") << false;
    }
    void ownershipOffer()
    {
        QFETCH(bool, accept);
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {bob, ann, cat});
        const qint64 channel = record.chat.id();
        ts::detail::announceChat(flow->server(), record);
        auto owner = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(owner);
        QVERIFY(flow->launch());
        // The offer comes while ann reads the channel; she opens its settings after that.
        QVERIFY(openSettings(channel, [&] { waitTask(owner->session->offerOwnership(channel, ann, true)); }));
        QVERIFY(world.groups.chats[channel].offer);
        QVERIFY(flow->waitFind(QStringLiteral("ownershipOfferCard")));
        QCOMPARE(flow->text(QStringLiteral("offerTitle")), QStringLiteral("Bob предлагает вам права создателя канала"));
        QCOMPARE(flow->text(QStringLiteral("offerText")),
                 QStringLiteral("До вашего решения владелец прежний. После принятия Bob останется администратором."));
        // The card is the first thing on the screen.
        QVERIFY(flow->find(QStringLiteral("ownershipOfferCard"))->mapToScene(QPointF(0, 0)).y()
                < flow->find(QStringLiteral("channelAvatar"))->mapToScene(QPointF(0, 0)).y());
        QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · владелец")));
        QVERIFY(screenIdle());
        flow->shot(QStringLiteral("channel-ownership-offer"));

        QVERIFY(flow->click(accept ? QStringLiteral("offerAccept") : QStringLiteral("offerDecline")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("ownershipOfferCard")); }));
        // Gone, not hidden: the card is made only while an offer stands.
        QVERIFY(flow->waitFor([this] {
            return !FlowHarness::descendant(flow->find(QStringLiteral("channelSettingsScreen")), QStringLiteral("ownershipOfferCard"));
        }));
        QVERIFY(flow->waitFor([&world, channel] { return !world.groups.chats[channel].offer; }));
        QVERIFY(screenIdle());
        QCOMPARE(bool(world.groups.chats[channel].rights[ann] & 1), accept); // the owner bit
        QCOMPARE(bool(world.groups.chats[channel].rights[bob] & 1), !accept);
        if (accept) {
            QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("memberSubtitle"), QStringLiteral("@ann · владелец")); }));
            QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · администратор")));
            QVERIFY(flow->waitFind(QStringLiteral("deleteChannelRow")));
        } else {
            QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · владелец")));
            QVERIFY(flow->find(QStringLiteral("unsubscribeRow")));
        }
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
    }

    // The cancel question keeps the post with "Оставить" and cancels it with its filled button.
    void scheduledPostCancelAsksFirst()
    {
        ts::ServerState &world = flow->server().state();
        const qint64 channel = channelWithScheduledPost(501, "Анонс ярмарки");
        QVERIFY(channel);
        for (const bool cancel : {false, true}) {
            QVERIFY(flow->click(QStringLiteral("cancelScheduledButton")));
            QVERIFY(flow->waitFind(QStringLiteral("confirmNo")));
            QVERIFY(flow->waitIdle());
            QCOMPARE(flow->text(QStringLiteral("confirmTitle")), QStringLiteral("Отменить публикацию?"));
            QCOMPARE(flow->text(QStringLiteral("confirmMessage")), QStringLiteral("«Анонс ярмарки» не выйдет в запланированное время."));
            QCOMPARE(flow->text(QStringLiteral("confirmNo")), QStringLiteral("Оставить"));
            QCOMPARE(flow->text(QStringLiteral("confirmYes")), QStringLiteral("Отменить публикацию"));
            if (!cancel)
                flow->shot(QStringLiteral("channel-cancel-scheduled"));
            QVERIFY(flow->click(cancel ? QStringLiteral("confirmYes") : QStringLiteral("confirmNo")));
            QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
            QVERIFY(screenIdle());
            if (!cancel) {
                QVERIFY(world.groups.chats[channel].scheduled.count(501));
                QVERIFY(flow->find(QStringLiteral("scheduledRow")));
            }
        }
        QVERIFY(flow->waitFor([&world, channel] { return world.groups.chats[channel].scheduled.empty(); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("scheduledRow")); }));
        // Its card goes with it, not hidden but unmade.
        QVERIFY(flow->waitFor([this] {
            return !FlowHarness::descendant(flow->find(QStringLiteral("channelSettingsScreen")), QStringLiteral("scheduledCard"));
        }));
    }

    // A long post's cancel question shows at most four lines of it, the last cut with an
    // ellipsis, with its buttons in the window; the question asked next in the same dialog (the
    // channel's deletion) shows its whole text.
    void cancelQuestionAtMostFourLines()
    {
        ts::ServerState &world = flow->server().state();
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += "Анонс городской ярмарки выходного дня ";
        const qint64 channel = channelWithScheduledPost(502, text);
        QVERIFY(channel);
        QVERIFY(clickShown(QStringLiteral("cancelScheduledButton")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350); // sliding in
        QQuickItem *message = flow->find(QStringLiteral("confirmMessage"));
        QVERIFY(message);
        QCOMPARE(message->property("lineCount").toInt(), 4);
        QVERIFY(message->property("truncated").toBool());
        for (const char *button : {"confirmNo", "confirmYes"}) {
            QQuickItem *item = flow->find(QLatin1String(button));
            QVERIFY(item);
            const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            QVERIFY(QRectF(0, 0, flow->window()->width(), flow->window()->height()).contains(at));
        }
        flow->shot(QStringLiteral("channel-cancel-long-post"));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
        QVERIFY(world.groups.chats[channel].scheduled.count(502));

        QVERIFY(screenIdle());
        QVERIFY(clickShown(QStringLiteral("deleteChannelRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmMessage")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Канал, его публикации и группа обсуждения будут удалены у ВСЕХ подписчиков, включая офлайн. "
                                "Восстановить будет невозможно."));
        QVERIFY(!flow->find(QStringLiteral("confirmMessage"))->property("truncated").toBool());
    }

    // The id's prompt of the discussion group names its field above it, and the name stays while
    // the id is typed; Enter links the group with that id.
    void discussionIdNamedAboveItsField()
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        const qint64 channel = record.chat.id();
        ts::detail::announceChat(flow->server(), record);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Обсуждение новостей"), {bob});

        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(screenIdle());
        QVERIFY(clickShown(QStringLiteral("discussionRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFind(QStringLiteral("promptField")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        QQuickItem *field = flow->find(QStringLiteral("promptField"));
        QVERIFY(flow->waitFor([&] { return flow->window()->activeFocusItem() == field; }));
        QCOMPARE(field->property("placeholderText").toString(), QString());
        flow->typeKeys(QString::number(group));
        QCOMPARE(flow->text(QStringLiteral("promptField")), QString::number(group));
        QQuickItem *label = flow->find(QStringLiteral("promptLabel"));
        QVERIFY(label);
        QCOMPARE(label->property("text").toString(), QStringLiteral("id группы"));
        QVERIFY(label->height() > 0);
        QVERIFY(label->mapToScene(QPointF(0, label->height())).y() <= field->mapToScene(QPointF()).y());
        flow->shot(QStringLiteral("channel-discussion-id"));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] { return world.chats.at(channel).chat.discussion_chat_id() == group; }));
        QVERIFY(screenIdle());
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
    }

    // A long channel's rows shrink at the top while the list stands still (subscribers gone on
    // the server, then the screen's reload): the rows left end within reach, so the footer is
    // made, below the last row, and works.
    void footerMadeWhenRowsShrink()
    {
        const qint64 channel = bigChannel(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(screenIdle());
        QVERIFY(!made("deleteChannelRow"));
        QQuickItem *list = flow->find(QStringLiteral("channelSettingsList"));
        QVERIFY(list);

        // Bob and the first 70 others leave; the owner and the last ten stay.
        std::vector<int64_t> &members = flow->server().state().chats[channel].members;
        members.erase(members.begin() + 1, members.begin() + 72);
        QCOMPARE(members.size(), size_t(11));
        QObject *ctl = flow->find(QStringLiteral("channelSettingsScreen"))->property("controller").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(ctl, "_reload"));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("membersHeading")) == QStringLiteral("Подписчики (11)"); }));
        QVERIFY(flow->waitFor([this] { return made("deleteChannelRow"); }));
        QVERIFY(screenIdle());

        // Scrolled to the end, the footer's first card stands right below the last row.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QVERIFY(flow->waitIdle());
        qreal rowsEnd = 0;
        for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow")))
            rowsEnd = std::max(rowsEnd, row->mapToScene(QPointF(0, row->height())).y());
        QQuickItem *invites = flow->waitFind(QStringLiteral("invitesCard"));
        QVERIFY(invites);
        const qreal invitesTop = invites->mapToScene(QPointF()).y();
        QVERIFY2(invitesTop >= rowsEnd && invitesTop <= rowsEnd + 32,
                 qPrintable(QStringLiteral("rows end at %1, invite links at %2").arg(rowsEnd).arg(invitesTop)));
        QVERIFY(flow->click(QStringLiteral("deleteChannelRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
    }

    // The footer of a long channel is reached from the keyboard and is not made before: Tab from
    // the controls above it goes on to its first control (the invite links' "create" button),
    // Shift+Tab round from the start of the window to its last (deleting the channel). The
    // control is scrolled into the list's view, and Space acts on it.
    void footerReachedByKeyboard_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("control"); // the footer's control the keys reach
        QTest::addColumn<QString>("opens");   // what Space on it brings
        QTest::newRow("Tab") << true << QStringLiteral("createInviteButton") << QStringLiteral("inviteRow");
        QTest::newRow("Shift+Tab") << false << QStringLiteral("deleteChannelRow") << QStringLiteral("confirmYes");
    }
    void footerReachedByKeyboard()
    {
        QFETCH(bool, forward);
        QFETCH(QString, control);
        QFETCH(QString, opens);
        const qint64 channel = bigChannel(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(screenIdle());
        QQuickItem *list = flow->find(QStringLiteral("channelSettingsList"));
        QVERIFY(list);
        QVERIFY(flow->tabTo(control, forward, [&] { return made(qPrintable(control)); }, QStringLiteral("footer")));
        QQuickItem *reached = flow->window()->activeFocusItem();
        QVERIFY(flow->waitIdle());
        QVERIFY(FlowHarness::standsWithin(list, reached));
        flow->shot(forward ? QStringLiteral("channel-footer-tab") : QStringLiteral("channel-footer-backtab"));
        flow->key(Qt::Key_Space);
        QVERIFY(flow->waitFind(opens));
    }

    // The screen's sheets and dialogs are made as they are first asked for, while the click is
    // handled: none exists before, the one asked for is open as soon as the click has been
    // handled (so it shows in the next frame), a click outside it closes it, and asking again
    // opens the same one. `first` is clicked before, to reach the button.
    void sheetsMadeOnUse_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("button"); // empty: Bob's row
        QTest::addColumn<QString>("made");
        QTest::newRow("profile editor") << QString() << QStringLiteral("editProfileButton") << QStringLiteral("profileEditor");
        QTest::newRow("welcome editor") << QString() << QStringLiteral("welcomeRow") << QStringLiteral("welcomeEditor");
        QTest::newRow("invite QR") << QString() << QStringLiteral("inviteQrButton") << QStringLiteral("inviteQrDialog");
        QTest::newRow("discussion question") << QString() << QStringLiteral("discussionRow") << QStringLiteral("confirmDialog");
        QTest::newRow("discussion id") << QStringLiteral("discussionRow") << QStringLiteral("confirmYes")
                                       << QStringLiteral("promptDialog");
        QTest::newRow("subscriber sheet") << QString() << QString() << QStringLiteral("memberSheet");
        QTest::newRow("add subscribers") << QString() << QStringLiteral("addSubscribersButton") << QStringLiteral("addMembersSheet");
        QTest::newRow("suggested post") << QString() << QStringLiteral("suggestedRow") << QStringLiteral("decisionSheet");
        QTest::newRow("suggested post's text") << QStringLiteral("suggestedRow") << QStringLiteral("decisionEdit")
                                               << QStringLiteral("editPostDialog");
        QTest::newRow("delete question") << QString() << QStringLiteral("deleteChannelRow") << QStringLiteral("confirmDialog");
    }
    void sheetsMadeOnUse()
    {
        QFETCH(QString, first);
        QFETCH(QString, button);
        QFETCH(QString, made);
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        const qint64 channel = record.chat.id();
        v1::InviteInfo invite;
        invite.set_chat_id(channel);
        invite.set_token("citynewsinvite");
        invite.set_revoked(false);
        world.groups.chats[channel].invites[invite.token()] = invite;
        ts::PendingPost post;
        post.id = 601;
        post.authorId = bob;
        post.text = "Фото с ярмарки";
        post.createdAtMs = ts::detail::nowMs();
        world.groups.chats[channel].suggested[post.id] = post;
        ts::detail::announceChat(flow->server(), record);

        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(flow->waitFind(QStringLiteral("inviteQrButton")));
        QVERIFY(flow->waitFind(QStringLiteral("suggestedRow")));
        QVERIFY(screenIdle());
        QQuickItem *page = flow->find(QStringLiteral("channelSettingsScreen"));
        QVERIFY(page);
        const auto ask = [&] {
            if (!button.isEmpty())
                return first.isEmpty() ? clickShown(button) : flow->click(button);
            for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow")))
                if (FlowHarness::descendant(row, QStringLiteral("memberTitle"))->property("text").toString() == QLatin1String("Bob"))
                    return reveal(row) && flow->clickItem(row);
            return false;
        };
        const auto reach = [&] {
            if (first.isEmpty())
                return true;
            if (!clickShown(first) || !flow->waitFind(button) || !flow->waitIdle())
                return false;
            QTest::qWait(350); // sliding in
            return true;
        };
        // The id's prompt follows the question's answer, once the question has closed.
        const bool afterQuestion = made == QLatin1String("promptDialog");
        QVERIFY(reach());
        QVERIFY(!page->findChild<QObject *>(made));
        QVERIFY(ask());
        if (afterQuestion)
            QVERIFY(flow->waitFor([&] { return page->findChild<QObject *>(made) != nullptr; }));
        QPointer<QObject> popup = page->findChild<QObject *>(made);
        QVERIFY2(popup, "not made while the click was handled");
        QVERIFY(popup->property("visible").toBool());
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        QVERIFY(popup->property("opened").toBool());

        QTest::mouseClick(flow->window(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
        QVERIFY(flow->waitFor([&] { return !popup->property("visible").toBool(); }));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        QVERIFY(reach());
        QVERIFY(ask());
        if (afterQuestion)
            QVERIFY(flow->waitFor([&] { return popup->property("visible").toBool(); }));
        QCOMPARE(page->findChild<QObject *>(made), popup.data());
        QVERIFY(popup->property("visible").toBool());
        QCOMPARE(page->findChildren<QObject *>(made).size(), 1);
    }

    // The cards above and below the subscribers (join requests, suggested and scheduled posts,
    // bans, the moderation log) are made only while they have rows: the owner's screen has each,
    // and a card whose last row goes is gone with it.
    void cardsMadeWhileTheyHaveRows()
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {ann, bob});
        const qint64 channel = record.chat.id();
        ts::GroupChatState &group = world.groups.chats[channel];
        group.joinRequests[cat] = ts::detail::nowMs();
        ts::PendingPost suggestion;
        suggestion.id = 701;
        suggestion.authorId = bob;
        suggestion.text = "Фото с ярмарки";
        suggestion.createdAtMs = ts::detail::nowMs();
        group.suggested[suggestion.id] = suggestion;
        ts::PendingPost scheduled = suggestion;
        scheduled.id = 702;
        scheduled.authorId = ann;
        scheduled.text = "Анонс ярмарки";
        scheduled.publishAtMs = ts::detail::nowMs() + 24 * 3600 * 1000LL;
        group.scheduled[scheduled.id] = scheduled;
        ts::ChannelBan ban;
        ban.reason = "спам";
        ban.bannedBy = ann;
        ban.createdAtMs = ts::detail::nowMs();
        group.bans[cat] = ban;
        v1::AdminLogEntry entry;
        entry.set_actor_id(ann);
        entry.set_actor_name("Ann");
        entry.set_action("banned");
        entry.set_target("cat");
        group.adminLog.push_back(entry);
        ts::detail::announceChat(flow->server(), record);
        const QStringList cards{QStringLiteral("requestsCard"), QStringLiteral("suggestedCard"), QStringLiteral("scheduledCard"),
                                QStringLiteral("bansCard"), QStringLiteral("logCard")};

        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(flow->waitFind(QStringLiteral("logRow")));
        QVERIFY(screenIdle());
        QQuickItem *page = flow->find(QStringLiteral("channelSettingsScreen"));
        // Each card's list comes with an answer of its own, in no set order.
        for (const QString &card : cards)
            QVERIFY2(flow->waitFind(card), qPrintable(card));
        QVERIFY(flow->waitFind(QStringLiteral("banRow")));
        QVERIFY(flow->waitFind(QStringLiteral("scheduledRow")));

        // The suggested post published: its card goes, not hidden but unmade.
        QVERIFY(clickShown(QStringLiteral("suggestedRow")));
        QVERIFY(flow->waitFind(QStringLiteral("decisionPublish")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        QVERIFY(flow->click(QStringLiteral("decisionPublish")));
        QVERIFY(flow->waitFor([&] { return !FlowHarness::descendant(page, QStringLiteral("suggestedCard")); }));
        QVERIFY(group.suggested.empty());
        QVERIFY(screenIdle());
        // The ban lifted: the bans card goes.
        QVERIFY(clickShown(QStringLiteral("unbanButton")));
        QVERIFY(flow->waitFor([&] { return !FlowHarness::descendant(page, QStringLiteral("bansCard")); }));
        QVERIFY(group.bans.empty());
        QVERIFY(screenIdle());
        // The join request declined: the requests card goes.
        QVERIFY(clickShown(QStringLiteral("declineRequestButton")));
        QVERIFY(flow->waitFor([&] { return !FlowHarness::descendant(page, QStringLiteral("requestsCard")); }));
        QVERIFY(screenIdle());
        // The log has every action since.
        QVERIFY(flow->find(QStringLiteral("logCard")));
        QVERIFY(flow->findAll(QStringLiteral("logRow")).size() >= 3);
        QVERIFY(flow->find(QStringLiteral("scheduledCard")));
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
    }

    // A plain subscriber's screen makes none of the owner's cards.
    void subscriberScreenMakesNoCards()
    {
        ts::ServerState &world = flow->server().state();
        ts::ChatRecord &record = ts::detail::newChat(world, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {bob, ann});
        const qint64 channel = record.chat.id();
        ts::GroupChatState &group = world.groups.chats[channel];
        group.joinRequests[cat] = ts::detail::nowMs();
        ts::ChannelBan ban;
        ban.bannedBy = bob;
        group.bans[cat] = ban;
        ts::detail::announceChat(flow->server(), record);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(screenIdle());
        QVERIFY(flow->find(QStringLiteral("unsubscribeRow")));
        QQuickItem *page = flow->find(QStringLiteral("channelSettingsScreen"));
        for (const char *card : {"requestsCard", "suggestedCard", "scheduledCard", "bansCard", "logCard"})
            QVERIFY2(!FlowHarness::descendant(page, QString::fromLatin1(card)), card);
    }

    // A long channel opens without its footer (the invite links, the way out): it is made as the
    // end of the rows comes near, works, and is kept.
    void footerMadeNearTheEnd()
    {
        const qint64 channel = bigChannel(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(channel));
        QVERIFY(screenIdle());
        QVERIFY(!made("invitesCard"));
        QVERIFY(!made("deleteChannelRow"));

        QQuickItem *list = flow->find(QStringLiteral("channelSettingsList"));
        QVERIFY(list);
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QVERIFY(flow->waitFind(QStringLiteral("invitesCard")));
        QVERIFY(flow->waitFor([this] {
            QQuickItem *row = flow->find(QStringLiteral("deleteChannelRow"));
            return row && row->isVisible();
        }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("channel-footer-made-near-the-end"));
        QVERIFY(flow->click(QStringLiteral("deleteChannelRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        // Kept once made: back at the top, it is still there.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
        QVERIFY(flow->waitIdle());
        QVERIFY(made("deleteChannelRow"));
    }
};

TAVO_TEST_MAIN(TestFlowChannelSettings)
#include "tst_flow_channel_settings.moc"
