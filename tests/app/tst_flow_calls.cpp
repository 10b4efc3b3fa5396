// The call history in the program's real window (support/flow_harness.h) against the stateful
// test server: calls that really went through the server's signalling show as tiles; an entry
// hidden from the missed tab and the missed calls cleared stay hidden after the program starts
// again; the settings row opens the same screen as a page with its way back.

#include "protocol/connection.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"

#include "contracts/calls.pb.h"

#include "app/launch.h"
#include "calls/call_service.h"
#include "calls/fake_call_media.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;
namespace v1 = tavo::v1;

class TestFlowCalls : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 bob = 0;
    qint64 ann = 0;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    // ann calls bob over the server's signalling and gives up before he answers: a missed call.
    qint64 missedCallFromAnn(TavoSession &annSession, qint64 chat)
    {
        TavoConnection *connection = annSession.connection();
        const qint64 callId = waitTask(connection->callStart(chat, v1::CALL_TYPE_VIDEO, QStringLiteral("o"))).call().id();
        waitTask(connection->callEnd(callId));
        return callId;
    }

    // The rows of one tab as the screen's controller has them.
    int modelCount(const char *model)
    {
        QQuickItem *screen = flow->find(QStringLiteral("callsScreen"));
        QObject *controller = screen ? screen->property("controller").value<QObject *>() : nullptr;
        QObject *rows = controller ? controller->property(model).value<QObject *>() : nullptr;
        return rows ? rows->property("count").toInt() : -1;
    }

    QQuickItem *callsList(const QString &name)
    {
        QQuickItem *screen = flow->waitFind(QStringLiteral("callsScreen"));
        return screen ? FlowHarness::descendant(screen, name) : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // Every session of the test, the window's and the other client's, calls over a media
        // layer that only records.
        CallEngine::setFactory([] {
            CallServiceDeps deps;
            deps.media = std::make_unique<fake_media::Layer>();
            return std::make_unique<CallService>(std::move(deps));
        });
        flow = std::make_unique<FlowHarness>();
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
    }
    void cleanup()
    {
        flow.reset();
        CallEngine::setFactory({});
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void historyFromRealCalls()
    {
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace")));
        auto annClient = flow->otherClient(ann, QStringLiteral("ann"));
        QVERIFY(annClient);
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        const qint64 first = missedCallFromAnn(*annClient->session, chat);
        const qint64 second = missedCallFromAnn(*annClient->session, chat);

        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QVERIFY(flow->waitFind(QStringLiteral("callRow_%1").arg(second)));
        QVERIFY(flow->waitFind(QStringLiteral("callRow_%1").arg(first)));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("callSubtitle")).startsWith(QStringLiteral("Входящий · "));
        }));
        QCOMPARE(flow->text(QStringLiteral("callTitle")), QStringLiteral("Ann Lee"));
        flow->shot(QStringLiteral("calls-history"));

        // The missed tab: a long press hides the entry there.
        QVERIFY(flow->click(QStringLiteral("callsTabMissed")));
        QQuickItem *missed = callsList(QStringLiteral("callsMissedList"));
        QVERIFY(missed);
        QVERIFY(flow->waitFor([&] { return modelCount("missedModel") == 2; }));
        QQuickItem *row = FlowHarness::descendant(missed, QStringLiteral("callRow_%1").arg(first), true);
        QVERIFY(row);
        const QPoint centre = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mousePress(flow->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::qWait(1200); // held past the long-press time
        QTest::mouseRelease(flow->window(), Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(flow->waitFor([&] { return modelCount("missedModel") == 1; }));
        flow->shot(QStringLiteral("calls-missed"));

        // After a new start the entry stays hidden; clearing the missed calls hides the other.
        QVERIFY(flow->relaunch());
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QQuickItem *all = callsList(QStringLiteral("callsAllList"));
        QVERIFY(all);
        QVERIFY(flow->waitFor([&] { return modelCount("allModel") == 1; }));
        QVERIFY(flow->click(QStringLiteral("clearMissedButton")));
        QVERIFY(flow->waitFor([&] { return modelCount("allModel") == 0; }));
        QVERIFY(flow->waitFind(QStringLiteral("callsEmpty")));
    }

    void settingsRowOpensTheHistory()
    {
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace")));
        QVERIFY(flow->click(QStringLiteral("tabSettings")));
        QVERIFY(flow->click(QStringLiteral("settingsRecentCalls")));
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 2; }));
        QVERIFY(flow->waitFind(QStringLiteral("callsBackButton")));
        QVERIFY(flow->click(QStringLiteral("callsBackButton")));
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1; }));
    }
};

QTEST_MAIN(TestFlowCalls)
#include "tst_flow_calls.moc"
