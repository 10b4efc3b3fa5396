// The channel settings screen in the program's real window (support/flow_harness.h) against the
// stateful test server: the owner opens it through the chat menu's "Настройки канала", sees the
// statistics with the growth chart, and approves a join request, after which the requests card
// goes and the new subscriber is a row of the list.
//
// TAVO_FLOW_SHOTS=<folder> saves the owner's settings screen with its statistics for a person to
// look at.

#include "session/session.h"
#include "group_state.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"

#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
const QString kPassword = QStringLiteral("Channel-pass-123");
} // namespace

class TestFlowChannelSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 cat = 0;

    // Opens the channel's conversation and its settings through the chat menu.
    bool openSettings(qint64 channel)
    {
        if (!flow->signInTo(QStringLiteral("ann"), kPassword, QStringLiteral("chatListScreen"))
            || !flow->openChatRow(channel))
            return false;
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(QStringLiteral("chatMenu_settings")))
            return false;
        QTest::qWait(300);
        return flow->click(QStringLiteral("chatMenu_settings")) && flow->waitFind(QStringLiteral("channelSettingsScreen"))
            && flow->waitFind(QStringLiteral("membersHeading")) && flow->waitIdle();
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        cat = flow->account(QStringLiteral("cat"), QStringLiteral("Cat"), kPassword);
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
        QVERIFY(flow->waitFind(QStringLiteral("growthChart")));
        QVERIFY(flow->waitFind(QStringLiteral("requestRow")));
        QVERIFY(flow->waitFind(QStringLiteral("invitesCard")));
        QVERIFY(flow->find(QStringLiteral("deleteChannelRow")));
        QVERIFY(!flow->find(QStringLiteral("unsubscribeRow")));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("channel-settings-owner"));

        QVERIFY(flow->click(QStringLiteral("approveRequestButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("requestsCard")); }));
        QVERIFY(flow->waitFor([&world, channel, this] { return world.chats.at(channel).hasMember(cat); }));
        QVERIFY(flow->waitFor([this] { return flow->findAll(QStringLiteral("memberRow")).size() == 3; }));
        QCOMPARE(flow->text(QStringLiteral("membersHeading")), QStringLiteral("Подписчики (3)"));
        QVERIFY(!flow->find(QStringLiteral("errorLine")));
    }
};

QTEST_MAIN(TestFlowChannelSettings)
#include "tst_flow_channel_settings.moc"
