// A signed-in start over a stored history, in the program's real window (support/flow_harness.h)
// against the stateful test server: restore reads each chat's newest message before the first
// frame and the older messages afterwards, on its loader's worker thread, which the test holds back.
// The chat rows are drawn while the history is still loading; a chat opened then shows its
// newest messages at once and takes its next page from the database, not the server; once the
// loader is let go, the conversation holds the whole history.
//
// TAVO_FLOW_SHOTS=<folder> saves the chat list and the conversation after the restart.

#include "session/session.h"
#include "state_handlers.h"
#include "app/launch.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "support/flow_harness.h"
#include "support/test_main.h"
#include "support/thread_gate.h"
#include "support/qml_warnings.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kRestorePassword = QStringLiteral("Right-pass-123");
constexpr int kStored = 130;


} // namespace

class TestFlowRestore : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    std::shared_ptr<ThreadGate> gate;

    TavoSession *session() const { return flow->app()->session(); }

    int historyRequests() const
    {
        int n = 0;
        for (const auto &r : flow->server().received())
            n += r.envelope.body_case() == E::kGetMessages ? 1 : 0;
        return n;
    }

    bool badgeShown(qint64 chatId) const
    {
        QQuickItem *row = flow->find(QStringLiteral("chatRow_%1").arg(chatId));
        const auto found = row ? row->findChildren<QQuickItem *>(QStringLiteral("unreadBadge")) : QList<QQuickItem *>();
        return !found.isEmpty() && found.first()->isVisible();
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        gate = std::make_shared<ThreadGate>();
    }
    void cleanup()
    {
        flow.reset();
        gate->release(); // a worker still held ends now
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void rowsBeforeTheHistoryNewestPageOnOpen()
    {
        const qint64 ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kRestorePassword);
        const qint64 bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kRestorePassword);
        // Bob wrote before Ann signed in: her catch-up stores it all and moves her cursor past it
        // (pushes would not), so the next start has nothing left to catch up.
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        for (int i = 1; i <= kStored; ++i)
            ts::postMessage(flow->server(), chat, bob, QStringLiteral("сообщение %1").arg(i));
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kRestorePassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->waitFor([&] { return session()->messages().value(chat).size() == kStored; }));

        // The next start holds its loader back: the rows come, and are drawn, all the same.
        flow->setHistorySlicePause([gate = gate] { gate->pass(); });
        QVERIFY(flow->relaunch());
        const int asked = historyRequests();
        QVERIFY(flow->waitFind(QStringLiteral("chatRow_%1").arg(chat)));
        QSignalSpy frames(flow->window(), &QQuickWindow::frameSwapped);
        QVERIFY(frames.wait(5000));
        QVERIFY(session()->historyLoading());
        // Of each chat restore keeps what its row shows: the newest message.
        QCOMPARE(session()->messages().value(chat).size(), TavoSession::restoredPerChat);
        // The unread count is the whole history's (the database counts the part not loaded).
        QCOMPARE(session()->unreadCount(chat), kStored);
        QVERIFY(badgeShown(chat));
        flow->shot(QStringLiteral("restored-chats"));

        // Opened now, the chat shows its newest messages at once and reads its next page from
        // the database.
        QVERIFY(flow->openChatRow(chat));
        QQuickItem *page = flow->find(QStringLiteral("chatScreen"));
        QVERIFY(page);
        auto *controller = qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
        QVERIFY(controller);
        QVERIFY(controller->messages()->count() > TavoSession::historyPageSize);
        QVERIFY(!controller->loadingOlder());
        QVERIFY(flow->waitFor(
            [&] { return controller->messages()->count() == 2 * TavoSession::historyPageSize + TavoSession::restoredPerChat; }));
        QCOMPARE(historyRequests(), asked);
        QVERIFY(session()->historyLoading());

        // Let go, the loader brings the rest; the conversation and the row follow.
        gate->release();
        QVERIFY(flow->waitFor([&] { return !session()->historyLoading(); }));
        QVERIFY(flow->waitFor([&] { return controller->messages()->count() == kStored; }));
        QCOMPARE(historyRequests(), asked);
        flow->shot(QStringLiteral("restored-chat"));
    }
};

TAVO_TEST_MAIN(TestFlowRestore)
#include "tst_flow_restore.moc"
