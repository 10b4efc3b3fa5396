// Creating and finding channels in the program's real window (support/flow_harness.h) against
// the stateful test server: the create sheet's channel wizard through both steps to the new
// channel's conversation, public with the address typed and private with none sent although one
// was typed before; and the catalog, searched as the user types, whose tapped channel reaches the
// chat list's join flow (preview, "Подписаться", the channel's conversation).
//
// TAVO_FLOW_SHOTS=<folder> saves both wizard steps and the catalog for a person to look at.

#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QPointer>
#include <QQuickItem>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
// init() creates both accounts with this and signIn() signs in with it, so the two cannot drift
// apart.
const QString kChannelCreatePassword = QStringLiteral("Channel-pass-123");
} // namespace

// Each test drives the window as ann and then compares what is shown with what the test server
// holds. init() only builds the harness and the accounts; launching is left to the test, so that
// catalogPickJoins() can first fill the server through bob's client.
class TestFlowChannelCreate : public QObject {
    Q_OBJECT

private:
    // Rebuilt by init() and dropped by cleanup() around each data row, so a channel made by one
    // row cannot be found by the next.
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    // Set by wizardCreatesChannel() after signing in. QPointer becomes null when the navigator is
    // destroyed, and depth() then gives -1, which equals no depth the test expects.
    QPointer<QObject> nav;

    bool signIn() { return flow->signInTo(QStringLiteral("ann"), kChannelCreatePassword, QStringLiteral("chatListScreen")); }
    int depth() const { return nav ? nav->property("depth").toInt() : -1; }

    // Polls because both wizard steps show their title under the same object name, and the text
    // may change only some time after the click.
    bool titleIs(const QString &title)
    {
        return flow->waitFor([this, title] { return flow->text(QStringLiteral("wizardTitle")) == title; });
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kChannelCreatePassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kChannelCreatePassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    // username is the expected result, not the input: both rows type the same address, and the
    // private one must end with an empty username on the server.
    void wizardCreatesChannel_data()
    {
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("username"); // what the channel gets
        QTest::newRow("public") << true << "city_news";
        QTest::newRow("private, an address typed before") << false << "";
    }
    void wizardCreatesChannel()
    {
        QFETCH(bool, isPublic);
        QFETCH(QString, username);
        QVERIFY(flow->launch());
        QVERIFY(signIn());
        nav = flow->navigator();
        QVERIFY(flow->click(QStringLiteral("createButton")));
        QVERIFY(flow->waitFind(QStringLiteral("createChannelItem")));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("createChannelItem")));
        QVERIFY(flow->waitFind(QStringLiteral("channelCreateWizard")));
        // The create sheet has to be gone before typing starts, so that the input goes to the
        // wizard alone.
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("createChannelItem")); }));
        QVERIFY(flow->waitIdle());
        QVERIFY(titleIs(QStringLiteral("Новый канал")));
        QVERIFY(!flow->find(QStringLiteral("wizardNext"))->isEnabled());
        QVERIFY(flow->type(QStringLiteral("channelTitleField"), QStringLiteral("Новости города")));
        // The letter comes from the title just typed: "Новости города" gives "Н".
        QCOMPARE(flow->text(QStringLiteral("wizardAvatarLetter")), QStringLiteral("Н"));
        QVERIFY(flow->type(QStringLiteral("channelDescriptionField"), QStringLiteral("Что случилось сегодня")));
        if (isPublic)
            flow->shot(QStringLiteral("channel-wizard-step0"));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(titleIs(QStringLiteral("Тип канала")));
        QVERIFY(flow->waitIdle());
        // Neither row has picked a type yet, so this also shows that the step opens as public.
        QVERIFY(!flow->find(QStringLiteral("wizardNext"))->isEnabled()); // public needs an address
        // The capital "S" is the one character that breaks the rule. The leading "@" is accepted:
        // the error goes away below while it is still typed, and the server ends up with
        // "city_news".
        QVERIFY(flow->type(QStringLiteral("channelAddressField"), QStringLiteral("@city_newS")));
        QVERIFY(flow->waitFor([this] {
            return flow->text(QStringLiteral("channelAddressError"))
                == QStringLiteral("Только строчная латиница, цифры и подчёркивание");
        }));
        // These keys name no field and rely on the address field keeping focus with the cursor at
        // its end: Backspace takes "S" away and "s" replaces it. A click in between would send
        // them elsewhere.
        flow->key(Qt::Key_Backspace);
        flow->typeKeys(QStringLiteral("s"));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("channelAddressError")); }));
        // The private row switches type only now, with a valid address already typed; otherwise
        // its empty username would prove nothing.
        if (isPublic)
            flow->shot(QStringLiteral("channel-wizard-step1"));
        else
            QVERIFY(flow->click(QStringLiteral("typePrivate")));
        QVERIFY(flow->waitFor([this] { return flow->find(QStringLiteral("wizardNext"))->isEnabled(); }));
        QTest::qWait(300); // "Создать канал" stands where "Далее" was: no double click
        QVERIFY(flow->click(QStringLiteral("wizardNext")));

        // 0 stands for "not on the server yet". The test never learns the id from the window, so
        // it looks for the type and title in the server's state on each poll.
        qint64 channel = 0;
        QVERIFY(flow->waitFor([&] {
            for (const auto &[id, chat] : flow->server().state().chats)
                if (chat.chat.type() == v1::CHAT_TYPE_CHANNEL && chat.chat.title() == "Новости города")
                    channel = id;
            return channel != 0;
        }));
        const v1::Chat &made = flow->server().state().chats.at(channel).chat;
        QCOMPARE(QString::fromStdString(made.username()), username);
        QCOMPARE(made.is_public(), isPublic);
        QCOMPARE(QString::fromStdString(made.description()), QStringLiteral("Что случилось сегодня"));
        QVERIFY(flow->waitFor([&] { return flow->shownChatId() == channel; }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("channelCreateWizard")); }));
        QVERIFY(flow->waitIdle());
        // A conversation pushed on top of the wizard would make this 3, and Escape would lead back
        // to the wizard at 2 instead of the list at 1.
        QCOMPARE(depth(), 2); // the wizard's place was taken: back leads to the chat list
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
    }

    void catalogPickJoins()
    {
        // The channels belong to bob, so ann is not a member and has to go through the preview to
        // join.
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        // This channel is there to be filtered out: neither its title nor "afisha" contains "new".
        waitTask(other->session->createChannel(QStringLiteral("Афиша"), {}, QStringLiteral("afisha"), true, false));
        const qint64 channel = waitTask(other->session->createChannel(
            QStringLiteral("Новости района"), QStringLiteral("Что случилось сегодня"), QStringLiteral("news"), true, false));
        QVERIFY(flow->launch());
        QVERIFY(signIn());
        QVERIFY(flow->click(QStringLiteral("moreButton")));
        QVERIFY(flow->waitFind(QStringLiteral("joinChannelItem")));
        QVERIFY(flow->click(QStringLiteral("joinChannelItem")));
        QVERIFY(flow->waitFind(QStringLiteral("channelCatalogScreen")));
        // The opening search lists every public channel.
        QVERIFY(flow->waitFor([this] { return flow->findAll(QStringLiteral("catalogTile")).size() == 2; }));
        // Both titles are Cyrillic, so "@new" can only match by address, here the start of "news".
        // Waiting for exactly one tile also matters for the click below, since all tiles share one
        // object name.
        QVERIFY(flow->type(QStringLiteral("catalogQueryField"), QStringLiteral("@new")));
        QVERIFY(flow->waitFor([this] { return flow->findAll(QStringLiteral("catalogTile")).size() == 1; }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("channel-catalog"));
        QVERIFY(flow->click(QStringLiteral("catalogTile")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("channelCatalogScreen")); }));
        QVERIFY(flow->waitFind(QStringLiteral("channelPreviewJoin")));
        QCOMPARE(flow->text(QStringLiteral("channelPreviewTitle")), QStringLiteral("Новости района"));
        QTest::qWait(300);
        QVERIFY(flow->click(QStringLiteral("channelPreviewJoin")));
        QVERIFY(flow->waitFor([&] { return flow->shownChatId() == channel; }));
        // The conversation on screen is not enough: the server must also list ann as a member,
        // which nothing in the setup made her.
        QVERIFY(flow->server().state().chats.at(channel).hasMember(ann));
    }
};

TAVO_TEST_MAIN(TestFlowChannelCreate)
#include "tst_flow_channel_create.moc"
