// Groups in the program's real window (support/flow_harness.h) against the stateful test server:
// the create sheet's wizard through its three steps (back on step 1 going to step 0) to the
// new group's conversation; the chat menu's "Настройки группы" and leaving, which ends on the home
// shell; an ownership offer from another client's session showing on the open settings screen
// without reopening it, accepted (the owner mark moves), and a lapsed one declined (the card goes
// without a word).
//
// TAVO_FLOW_SHOTS=<folder> saves the wizard's step 1 and an administrator's settings screen,
// light and dark, for a person to look at.

#include "session/session.h"
#include "group_state.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
const QString kPassword = QStringLiteral("Group-pass-123");
} // namespace

class TestFlowGroups : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    bool signIn() { return flow->signInTo(QStringLiteral("ann"), kPassword, QStringLiteral("chatListScreen")); }

    // Whether some visible item of that name shows exactly this text.
    bool shows(const QString &name, const QString &text) const
    {
        for (QQuickItem *item : flow->findAll(name))
            if (item->property("text").toString() == text)
                return true;
        return false;
    }

    // Opens the group's conversation and its settings through the chat menu.
    bool openSettings(qint64 group)
    {
        if (!signIn() || !flow->openChatRow(group))
            return false;
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(QStringLiteral("chatMenu_settings")))
            return false;
        QTest::qWait(300);
        return flow->click(QStringLiteral("chatMenu_settings")) && flow->waitFind(QStringLiteral("groupSettingsScreen"))
            && flow->waitFor([this] { return flow->find(QStringLiteral("membersHeading")) != nullptr; }) && flow->waitIdle();
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void wizardCreatesGroup()
    {
        ts::privateChat(flow->server(), ann, bob);
        QVERIFY(flow->launch());
        QVERIFY(signIn());
        QVERIFY(flow->click(QStringLiteral("createButton")));
        QVERIFY(flow->waitFind(QStringLiteral("createGroupItem")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("createGroupItem")));
        QVERIFY(flow->waitFind(QStringLiteral("groupCreateWizard")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("createGroupItem")); })); // the sheet has gone
        QVERIFY(flow->waitIdle());
        QTest::qWait(300);
        QVERIFY(flow->type(QStringLiteral("groupTitleField"), QStringLiteral("Дача")));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("wizardTitle")) == QStringLiteral("Добавить участников"); }));
        QVERIFY(flow->waitFind(QStringLiteral("candidateTile")));
        QVERIFY(flow->click(QStringLiteral("candidateTile")));
        QVERIFY(flow->waitFind(QStringLiteral("wizardChip")));
        QTest::qWait(200);
        flow->shot(QStringLiteral("group-wizard-step1"));

        // Back on step 1 goes to step 0; the wizard stays.
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("wizardTitle")) == QStringLiteral("Новая группа"); }));
        QVERIFY(flow->find(QStringLiteral("groupCreateWizard")));

        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFind(QStringLiteral("candidateTile")));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("participantsLine")) == QStringLiteral("Участники: 1"); }));
        QVERIFY(flow->click(QStringLiteral("wizardCreate")));

        qint64 group = 0;
        QVERIFY(flow->waitFor([&] {
            for (const auto &[id, chat] : flow->server().state().chats)
                if (chat.chat.type() == v1::CHAT_TYPE_GROUP && chat.chat.title() == "Дача")
                    group = id;
            return group != 0;
        }));
        QCOMPARE(flow->shownChatId(), group);
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("groupCreateWizard")); }));
        // The wizard's place was taken by the conversation.
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("groupCreateWizard")));
    }

    void settingsLeave()
    {
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Дача"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · владелец")));
        QVERIFY(!flow->find(QStringLiteral("memberMenuIcon")));
        QVERIFY(!flow->find(QStringLiteral("addMembersButton")));
        QVERIFY(flow->click(QStringLiteral("leaveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QTest::qWait(250);
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("groupSettingsScreen")); }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFind(QStringLiteral("chatListScreen")));
        QCOMPARE(flow->navigator()->property("depth").toInt(), 1);
    }

    void ownershipOfferBetweenTwoClients()
    {
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Дача"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(!flow->find(QStringLiteral("ownershipOfferCard")));

        // The offer reaches the open screen without reopening it.
        waitTask(other->session->offerOwnership(group, ann, false));
        QVERIFY(flow->waitFind(QStringLiteral("ownershipOfferCard")));
        QCOMPARE(flow->text(QStringLiteral("offerTitle")), QStringLiteral("Bob предлагает вам права создателя группы"));
        QCOMPARE(flow->text(QStringLiteral("offerText")),
                 QStringLiteral("До вашего решения владелец прежний. После принятия Bob останется участником."));
        QVERIFY(flow->click(QStringLiteral("offerAccept")));
        QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("memberSubtitle"), QStringLiteral("@ann · владелец")); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("ownershipOfferCard")); }));
        QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · участник")));

        // An offer to ann that has lapsed on the server by the time she declines it: the server
        // answers NOT_FOUND, which counts as answered.
        v1::OwnerTransferOffer lapsed;
        lapsed.set_chat_id(group);
        lapsed.set_from_account(bob);
        lapsed.set_to_account(ann);
        lapsed.set_stay_admin(true);
        lapsed.mutable_expires_at()->set_seconds(1);
        flow->server().state().groups.chats[group].offer = lapsed;
        v1::Update update;
        update.set_kind(v1::UPDATE_KIND_OWNERSHIP_OFFER);
        update.set_chat_id(group);
        *update.mutable_offer() = lapsed;
        ts::detail::record(flow->server(), ann, update, true);
        QVERIFY(flow->waitFind(QStringLiteral("ownershipOfferCard")));
        QVERIFY(flow->click(QStringLiteral("offerDecline")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("ownershipOfferCard")); }));
        QTest::qWait(200);
        QVERIFY(!flow->find(QStringLiteral("snackText")));
    }

    void administratorScreen()
    {
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(flow->find(QStringLiteral("addMembersButton")));
        QVERIFY(flow->find(QStringLiteral("dissolveGroupButton")));
        QVERIFY(!flow->find(QStringLiteral("leaveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("inviteSection")));
        QVERIFY(flow->waitFind(QStringLiteral("logSection")));
        QVERIFY(flow->click(QStringLiteral("createInviteButton")));
        QVERIFY(flow->waitFind(QStringLiteral("durationChip_86400")));
        QTest::qWait(350);
        QVERIFY(flow->click(QStringLiteral("durationChip_86400")));
        QVERIFY(flow->click(QStringLiteral("createInviteConfirm")));
        QVERIFY(flow->waitFind(QStringLiteral("inviteRow")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(400);
        flow->shot(QStringLiteral("group-settings-admin"));
    }
};

QTEST_MAIN(TestFlowGroups)
#include "tst_flow_groups.moc"
