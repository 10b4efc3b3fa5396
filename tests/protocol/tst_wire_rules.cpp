#include "protocol/wire_rules.h"
#include "support/test_main.h"

#include <QTest>

using namespace tavo;
namespace v1 = tavo::v1;

Q_DECLARE_METATYPE(tavo::ChannelMemberRole)

class TestWireRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rights_data();
    void rights();
    void liveLocation_data();
    void liveLocation();
    void pollShare();
    void myPollVotes();
    void mergeEndpoints_data();
    void mergeEndpoints();
    void inviteUsedUp_data();
    void inviteUsedUp();
    void reportEntry_data();
    void reportEntry();
};

void TestWireRules::rights_data()
{
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<ChannelMemberRole>("role");
    QTest::addColumn<bool>("mayPublish");
    QTest::newRow("nothing") << quint64(0) << false << ChannelMemberRole::subscriber << false;
    QTest::newRow("owner") << quint64(1) << true << ChannelMemberRole::owner << true;
    QTest::newRow("administrator") << quint64(2) << true << ChannelMemberRole::admin << true;
    QTest::newRow("editor") << quint64(128) << false << ChannelMemberRole::editor << true;
    QTest::newRow("moderator") << quint64(512) << false << ChannelMemberRole::moderator << false;
    QTest::newRow("administrator before editor") << quint64(2 | 128) << true << ChannelMemberRole::admin << true;
    QTest::newRow("editor before moderator") << quint64(128 | 512) << false << ChannelMemberRole::editor << true;
    QTest::newRow("list reader only") << quint64(1024) << false << ChannelMemberRole::subscriber << false;
    QTest::newRow("unknown high bit") << (quint64(1) << 63) << false << ChannelMemberRole::subscriber << false;
}

void TestWireRules::rights()
{
    QFETCH(quint64, mask);
    QFETCH(bool, admin);
    QFETCH(ChannelMemberRole, role);
    QFETCH(bool, mayPublish);
    QCOMPARE(isAdminRights(mask), admin);
    QCOMPARE(channelRoleOf(mask), role);
    QCOMPARE(canPublishInChannel(mask), mayPublish);
}

void TestWireRules::liveLocation_data()
{
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<qint64>("expiresAtSec"); // -1: absent
    QTest::addColumn<bool>("running");
    const qint64 now = 1000; // seconds
    QTest::newRow("live, no end") << true << false << qint64(-1) << true;
    QTest::newRow("live, ends later") << true << false << now + 60 << true;
    QTest::newRow("live, ended") << true << false << now - 1 << false;
    QTest::newRow("live, ends this instant") << true << false << now << false;
    QTest::newRow("stopped before its end") << true << true << now + 60 << false;
    QTest::newRow("static") << false << false << now + 60 << false;
}

void TestWireRules::liveLocation()
{
    QFETCH(bool, live);
    QFETCH(bool, stopped);
    QFETCH(qint64, expiresAtSec);
    QFETCH(bool, running);
    v1::LocationSnapshot location;
    location.set_live(live);
    location.set_stopped(stopped);
    if (expiresAtSec >= 0)
        location.mutable_expires_at()->set_seconds(expiresAtSec);
    QCOMPARE(isLiveLocationRunning(location, 1000 * 1000), running);
}

void TestWireRules::pollShare()
{
    v1::PollResults poll;
    for (int i = 0; i < 3; ++i) {
        auto *r = poll.add_results();
        r->set_idx(i);
        r->set_count(i);
    }
    poll.set_total_voters(0);
    QCOMPARE(tavo::pollShare(poll, 1), 0.0);
    QCOMPARE(tavo::pollShare(poll, 2), 0.0);
    poll.set_total_voters(4);
    QCOMPARE(tavo::pollShare(poll, 0), 0.0);
    QCOMPARE(tavo::pollShare(poll, 1), 0.25);
    QCOMPARE(tavo::pollShare(poll, 2), 0.5);
    QCOMPARE(tavo::pollShare(poll, 7), 0.0);
}

void TestWireRules::myPollVotes()
{
    v1::PollResults poll;
    auto *a = poll.add_results();
    a->set_idx(0);
    a->add_voter_ids(5);
    auto *b = poll.add_results();
    b->set_idx(1);
    b->add_voter_ids(9);
    b->add_voter_ids(5);
    QCOMPARE(tavo::myPollVotes(poll, 5), (QSet<int>{0, 1}));
    QCOMPARE(tavo::myPollVotes(poll, 9), (QSet<int>{1}));
    QCOMPARE(tavo::myPollVotes(poll, 3), QSet<int>());
    // The server's own answer wins over the voter lists.
    poll.add_my_idx(1);
    QCOMPARE(tavo::myPollVotes(poll, 5), (QSet<int>{1}));
}

void TestWireRules::mergeEndpoints_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("announced");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<QStringList>("merged");
    const QStringList ab{"wss://a/ws", "wss://b/ws"};
    QTest::newRow("nothing announced keeps the list") << ab << QStringList() << false << QStringList();
    QTest::newRow("only empty and refused URLs keep the list")
        << ab << QStringList{"", "ws://evil.example/ws", "ftp://c/ws", "not a url"} << false << QStringList();
    QTest::newRow("empty and duplicate") << QStringList{"wss://a/ws"} << QStringList{"", "wss://b/ws", "wss://b/ws"}
                                         << true << QStringList{"wss://a/ws", "wss://b/ws"};
    QTest::newRow("current announced later") << QStringList{"wss://a/ws"}
                                             << QStringList{"wss://c/ws", "wss://a/ws", "wss://b/ws"} << true
                                             << QStringList{"wss://a/ws", "wss://c/ws", "wss://b/ws"};
    QTest::newRow("first kept, the rest replaced") << ab << QStringList{"wss://c/ws"} << true
                                                   << QStringList{"wss://a/ws", "wss://c/ws"};
    QTest::newRow("empty list") << QStringList() << QStringList{"wss://c/ws"} << true << QStringList{"wss://c/ws"};
    QTest::newRow("plain ws only to this computer")
        << QStringList{"wss://a/ws"}
        << QStringList{"ws://c.example/ws", "ws://127.0.0.1:9/ws", "ws://127.0.0.1.evil.example:9/ws",
                       "http://localhost:8/ws", "WS://localhost.evil/ws", "https://d/ws"}
        << true << QStringList{"wss://a/ws", "ws://127.0.0.1:9/ws", "http://localhost:8/ws", "https://d/ws"};
}

void TestWireRules::mergeEndpoints()
{
    QFETCH(QStringList, urls);
    QFETCH(QStringList, announced);
    QFETCH(bool, changes);
    QFETCH(QStringList, merged);
    v1::HelloAck ack;
    for (const QString &url : announced)
        ack.add_endpoints()->set_url(url.toStdString());
    QCOMPARE(tavo::mergeEndpoints(urls, ack), changes ? std::optional(merged) : std::nullopt);
}

void TestWireRules::inviteUsedUp_data()
{
    QTest::addColumn<int>("maxUses");
    QTest::addColumn<int>("uses");
    QTest::addColumn<bool>("usedUp");
    QTest::newRow("unlimited") << 0 << 5 << false;
    QTest::newRow("below the limit") << 3 << 2 << false;
    QTest::newRow("at the limit") << 3 << 3 << true;
    QTest::newRow("above the limit") << 1 << 4 << true;
}

void TestWireRules::inviteUsedUp()
{
    QFETCH(int, maxUses);
    QFETCH(int, uses);
    QFETCH(bool, usedUp);
    v1::InviteInfo invite;
    invite.set_max_uses(maxUses);
    invite.set_uses(uses);
    QCOMPARE(isInviteUsedUp(invite), usedUp);
}

void TestWireRules::reportEntry_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("report");
    QTest::newRow("lower case") << QString::fromUtf8("жалоба на сообщение") << true;
    QTest::newRow("capitalised") << QString::fromUtf8("Жалоба") << true;
    QTest::newRow("upper case inside") << QString::fromUtf8("новая ЖАЛОБА от участника") << true;
    QTest::newRow("other action") << QString::fromUtf8("удалил сообщение") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestWireRules::reportEntry()
{
    QFETCH(QString, action);
    QFETCH(bool, report);
    v1::AdminLogEntry entry;
    entry.set_action(action.toStdString());
    QCOMPARE(isReportEntry(entry), report);
}

TAVO_TEST_GUILESS_MAIN(TestWireRules)
#include "tst_wire_rules.moc"
