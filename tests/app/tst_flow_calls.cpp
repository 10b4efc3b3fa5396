// Calls in the program's real window (support/flow_harness.h) against the stateful test server,
// with another account's client as the other party; both engines run on the GStreamer layer with
// test sources that the program's launch sets. The history: calls that really went through the
// server's signalling show as tiles; an entry hidden from the missed tab and the missed calls
// cleared stay hidden after the program starts again; the settings row opens the same screen as a
// page with its way back. The call screens: a call from the other client rings here, is answered on
// the call page, switches the camera, shares the whole screen after the question (a cancel first
// keeps the camera) and stops, is minimised to the pill and brought back, and hung up. Calls placed
// here, from the new-call sheet and from the conversation's buttons, reach the other client, which
// answers. A call from an account blocked here never shows: no page, no history row; one that
// another device of the account refused as blocked before the window's own look at the block list
// came back leaves without the ended page and the row, and a block lifted there lets the next call
// ring here. A reload of
// the history that fails leaves the error line alone on both tabs, without the rows of the load
// before. A group call of three placed from the group's conversation: the two others answer, the
// page shows both in its grid, a picture that stops coming reads as frozen on its tile until it
// comes again, and "Выйти" leaves while the two others talk on. A ring declined on the call page
// ends at both ends and is listed as declined here; each entry of a history tile's menu does what
// it says: calls back by voice or video, opens the chat, hides the entry; its handsets read on
// their fills in both themes. A call that cannot start
// here (no microphone) says why in the conversation's snack bar, which leaves the page beside it
// in reach; a running call shows its banner in the conversation, whose tap brings the call page
// back; an invite's outcome shows in the call page's snack bar above the controls, and the end
// button still ends the call while it shows.

#include "protocol/connection.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include "contracts/calls.pb.h"

#include "app/launch.h"
#include "app/tavo_app.h"
#include "calls/call_service.h"
#include "calls/gst_call_media.h"
#include "screens/calls/calls_screen.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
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
    qint64 missedCallFromAnn(TavoSession &annSession, qint64 chat, v1::CallType type = v1::CALL_TYPE_VIDEO)
    {
        TavoConnection *connection = annSession.connection();
        const qint64 callId = waitTask(connection->callStart(chat, type, QStringLiteral("o"))).call().id();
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

    static CallService &engineOf(TavoSession &session) { return dynamic_cast<CallService &>(session.calls()); }
    CallService &here() { return engineOf(*flow->app()->session()); }

    // The call page on top of the root navigator, after waiting for it.
    QQuickItem *callPage()
    {
        QObject *nav = flow->navigator();
        if (!flow->waitFor([&] {
                auto *top = nav ? nav->property("currentItem").value<QQuickItem *>() : nullptr;
                return top && top->objectName() == QLatin1String("callScreen") && !nav->property("busy").toBool();
            }))
            return nullptr;
        return nav->property("currentItem").value<QQuickItem *>();
    }

    // The video pictures the call page has made, and how many of them show frames.
    static QList<QQuickItem *> videoPictures(QQuickItem *page)
    {
        QList<QQuickItem *> out;
        for (QQuickItem *item : page->findChildren<QQuickItem *>())
            if (item->inherits("QQuickVideoOutput"))
                out.append(item);
        return out;
    }
    static int picturesShowing(QQuickItem *page)
    {
        int showing = 0;
        for (QQuickItem *picture : videoPictures(page))
            showing += picture->isVisible() && !picture->property("sourceRect").toRectF().isEmpty();
        return showing;
    }

    // The new-call sheet of the calls tab, once it has slid fully in (a press while it moves
    // lands beside the button).
    bool newCallSheetOpen()
    {
        if (!flow->click(QStringLiteral("tabCalls")))
            return false;
        // The tab's header is laid out for the frame that first shows it: a press before that lands
        // where the button is not yet.
        QSignalSpy frame(flow->window(), &QQuickWindow::frameSwapped);
        flow->window()->update();
        if (!frame.wait(5000) || !flow->click(QStringLiteral("newCallButton")))
            return false;
        // The sheet is the popup that holds its search field.
        QQuickItem *item = flow->waitFind(QStringLiteral("newCallSearch"));
        while (item && !item->inherits("QQuickPopupItem"))
            item = item->parentItem();
        QObject *sheet = item ? item->parent() : nullptr;
        return sheet && flow->waitFor([sheet] { return sheet->property("opened").toBool(); });
    }

    // The question before the whole screen is shared, once it is fully shown.
    QObject *shareQuestion()
    {
        QQuickItem *item = flow->waitFind(QStringLiteral("confirmYes"));
        while (item && !item->inherits("QQuickPopupItem"))
            item = item->parentItem();
        QObject *dialog = item ? item->parent() : nullptr;
        if (!dialog || dialog->objectName() != QLatin1String("callShareConfirm"))
            return nullptr;
        return flow->waitFor([dialog] { return dialog->property("opened").toBool(); }) ? dialog : nullptr;
    }

    // bob signed in, with ann's own client beside; their private chat.
    std::unique_ptr<FlowHarness::OtherClient> signedIn(qint64 *chat)
    {
        if (!flow->launch() || !flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace")))
            return nullptr;
        auto annClient = flow->otherClient(ann, QStringLiteral("ann"));
        if (!annClient)
            return nullptr;
        *chat = ts::privateChat(flow->server(), ann, bob);
        TavoSession *mine = flow->app()->session();
        TavoSession *hers = annClient->session.get();
        if (!flow->waitFor([&] { return mine->chatTitle(*chat).has_value() && hers->chatTitle(*chat).has_value(); }))
            return nullptr;
        return annClient;
    }

    // bob signed in, with the own clients of ann and cara beside; the group of the three.
    struct GroupOfThree {
        qint64 cara = 0;
        qint64 group = 0;
        std::unique_ptr<FlowHarness::OtherClient> annClient;
        std::unique_ptr<FlowHarness::OtherClient> caraClient;
    };
    bool groupOfThree(GroupOfThree &three)
    {
        if (!flow->launch() || !flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace")))
            return false;
        three.cara = flow->account(QStringLiteral("cara"), QStringLiteral("Cara Diaz"), kPassword);
        if (!three.cara)
            return false;
        three.annClient = flow->otherClient(ann, QStringLiteral("ann"));
        three.caraClient = flow->otherClient(three.cara, QStringLiteral("cara"));
        if (!three.annClient || !three.caraClient)
            return false;
        three.group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann, three.cara});
        TavoSession *mine = flow->app()->session();
        return flow->waitFor([&] {
            return mine->chatTitle(three.group) && three.annClient->session->chatTitle(three.group)
                && three.caraClient->session->chatTitle(three.group);
        });
    }
    // bob calls the group from its conversation with `button`, until both others ring.
    bool ringTheGroup(const GroupOfThree &three, const QString &button)
    {
        CallService &hers = engineOf(*three.annClient->session);
        CallService &caras = engineOf(*three.caraClient->session);
        return flow->openChatRow(three.group) && flow->click(button) && flow->waitFor([&] {
            return hers.phase() == CallPhase::incoming && caras.phase() == CallPhase::incoming;
        });
    }

private Q_SLOTS:
    void init()
    {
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
        // Each ring brought the call page up here; it goes once the call is over.
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle && nav->property("depth").toInt() == 1; }));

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
        // The list the tab has just shown takes a press for its rows only once it has been drawn:
        // before that frame the list itself took the press and the row never saw it.
        QSignalSpy frame(flow->window(), &QQuickWindow::frameSwapped);
        flow->window()->update();
        QVERIFY(frame.wait(5000));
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

    // ann calls; the page comes up ringing here and is answered; minimised, the pill carries the
    // call until it is tapped; the end button hangs up at both ends and the page goes at idle.
    void answeredMinimisedAndHungUp()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        // The page's file has been read ahead once the history was in.
        QVERIFY(flow->waitFor([&] {
            auto *ahead = flow->app()->engine()->findChild<QQmlComponent *>(QStringLiteral("callPageAhead"));
            return ahead && ahead->isReady();
        }));
        waitTask(hers.startCall(chat, v1::CALL_TYPE_VIDEO));

        QQuickItem *page = callPage();
        QVERIFY(page);
        QVERIFY(flow->waitFind(QStringLiteral("callAcceptButton")));
        QCOMPARE(flow->text(QStringLiteral("callKindLine")), QStringLiteral("Входящий видеозвонок…"));
        QCOMPARE(flow->text(QStringLiteral("callPeerName")), QStringLiteral("Ann Lee"));
        // A ring makes neither the controls it hides nor a video picture.
        QVERIFY(!FlowHarness::descendant(page, QStringLiteral("callControlBar")));
        QVERIFY(videoPictures(page).isEmpty());
        flow->shot(QStringLiteral("call-incoming"));
        QVERIFY(flow->click(QStringLiteral("callAcceptButton")));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::active; }));
        QVERIFY(flow->waitFor([&] { return hers.phase() == CallPhase::active; }));
        QVERIFY(flow->waitFind(QStringLiteral("callControlBar")));
        QVERIFY(flow->waitFind(QStringLiteral("callControl_mic")));
        // Her picture fills the page and the own camera shows in its corner.
        QVERIFY(flow->waitFor([&] { return picturesShowing(page) == 2; }));
        flow->shot(QStringLiteral("call-active-video"));
        // The flip switches the camera that sends.
        auto *layer = dynamic_cast<GstCallMedia *>(here().media());
        QVERIFY(layer);
        const QString camera = layer->cameraSource();
        QVERIFY(flow->click(QStringLiteral("callControl_flip")));
        QVERIFY(flow->waitFor([&] { return layer->cameraSource() != camera && !here().mediaBusy(); }));
        // The whole screen is asked about first: cancelled, the camera stays; confirmed, the screen
        // is shared; the control stops it again.
        QVERIFY(flow->click(QStringLiteral("callControl_screen")));
        QObject *question = shareQuestion();
        QVERIFY(question);
        QCOMPARE(question->property("title").toString(), QStringLiteral("Показать весь экран собеседникам?"));
        QCOMPARE(flow->questionsShown(QStringLiteral("все окна на экране")), 1);
        QCOMPARE(flow->text(QStringLiteral("confirmYes")), QStringLiteral("Показать"));
        QCOMPARE(flow->text(QStringLiteral("confirmNo")), QStringLiteral("Отмена"));
        flow->shot(QStringLiteral("call-share-question"));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([&] { return !question->property("visible").toBool(); }));
        QVERIFY(!here().screenSharing());
        QVERIFY(layer->cameraOn());
        QVERIFY(!layer->screenOn());
        QVERIFY(flow->click(QStringLiteral("callControl_screen")));
        QVERIFY(shareQuestion());
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] { return here().screenSharing() && !here().mediaBusy(); }));
        QVERIFY(flow->waitFind(QStringLiteral("callShareChip")));
        flow->shot(QStringLiteral("call-sharing"));
        QVERIFY(flow->click(QStringLiteral("callControl_screen")));
        QVERIFY(flow->waitFor([&] { return !here().screenSharing() && !here().mediaBusy(); }));

        QVERIFY(flow->click(QStringLiteral("callMinimizeButton")));
        QVERIFY(flow->waitFind(QStringLiteral("callPill")));
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1; }));
        QVERIFY(flow->text(QStringLiteral("callPillLabel")).startsWith(QStringLiteral("Ann Lee · 0:00:")));
        flow->shot(QStringLiteral("call-pill"));
        QVERIFY(flow->click(QStringLiteral("callPillCard")));
        QVERIFY(callPage());
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("callPill")); }));

        QVERIFY(flow->click(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::active; }));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1; }));
    }

    // bob blocked ann: her call never shows here (no page, no row in the history) and ends at her
    // end as a declined one.
    void blockedCallerNeverShows()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        waitTask(flow->app()->session()->block(QStringLiteral("ann")));
        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QQuickItem *calls = flow->waitFind(QStringLiteral("callsScreen"));
        QVERIFY(calls);
        QSignalSpy changes(&here(), &CallService::changed);

        waitTask(hers.startCall(chat, v1::CALL_TYPE_VIDEO));
        const qint64 callId = *hers.callId();
        QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::outgoing; }));
        QCOMPARE(hers.phase(), CallPhase::ended);
        QCOMPARE(changes.size(), 0); // never ringing: no page, no notification
        QCOMPARE(flow->navigator()->property("depth").toInt(), 1);
        QVERIFY(!flow->find(QStringLiteral("callScreen")));
        // The server lists the call for bob; the list here, loaded again, does not show it.
        QVERIFY(QMetaObject::invokeMethod(calls->property("controller").value<QObject *>(), "reload"));
        QVERIFY(flow->waitFor([&] {
            const auto &list = flow->app()->session()->callHistoryList();
            return list && list->size() == 1 && list->at(0).call_id() == callId;
        }));
        QVERIFY(flow->waitFind(QStringLiteral("callsEmpty")));
        QCOMPARE(modelCount("allModel"), 0);
        QVERIFY(!flow->find(QStringLiteral("callRow_%1").arg(callId)));
    }

    // bob blocked ann on his other device, which is online and refuses her ring at once; the
    // window's own look at the block list comes back only after the server ended the call. The
    // ring page shows while the list is asked, then goes without the ended page, and the history
    // holds no row of the call. He unblocks her there: the window, whose list now names her, asks
    // again before refusing her next call, and it rings.
    void blockElsewhereHoldsInTheWindow()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        TavoSession &mine = *flow->app()->session();
        const QList<ts::Peer *> window = ts::peersOf(flow->server(), bob);
        QCOMPARE(window.size(), 1);
        auto phone = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(phone);
        waitTask(phone->session->block(QStringLiteral("ann")));
        QVERIFY(!mine.isBlocked(ann));
        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QVERIFY(flow->waitFind(QStringLiteral("callsScreen")));
        std::optional<ts::Exchange> lookup;
        ts::holdBlockList(flow->server(), window.first(), lookup);
        QList<CallPhase> seen;
        const auto watch = connect(&here(), &CallService::changed, this, [&] { seen.append(here().phase()); });
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });

        waitTask(hers.startCall(chat, v1::CALL_TYPE_AUDIO));
        const qint64 callId = *hers.callId();
        QVERIFY(callPage());
        QVERIFY(flow->waitFor([&] { return lookup.has_value() && hers.phase() == CallPhase::ended; }));
        // Everything pushed before a message reached the window: the call's end too.
        const qsizetype before = mine.messagesOf(chat).size();
        ts::postMessage(flow->server(), chat, ann, QStringLiteral("•"));
        QVERIFY(flow->waitFor([&] { return mine.messagesOf(chat).size() > before; }));
        QCOMPARE(here().phase(), CallPhase::incoming);
        v1::Envelope list;
        *list.mutable_account_list()->add_accounts() = *ts::detail::accountRecord(flow->server().state(), ann);
        lookup->reply(list);

        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1 && !flow->find(QStringLiteral("callScreen")); }));
        QVERIFY(!seen.contains(CallPhase::ended));
        QVERIFY(mine.isBlocked(ann));
        // The history the session loads again after the call's end: the list here leaves it out
        // (not read again from the database, which the other device's client shares in this process).
        QVERIFY(flow->waitFor([&] {
            const auto &history = mine.callHistoryList();
            return history && history->size() == 1 && history->at(0).call_id() == callId;
        }));
        QVERIFY(flow->waitFind(QStringLiteral("callsEmpty")));
        QCOMPARE(modelCount("allModel"), 0);
        QVERIFY(!flow->find(QStringLiteral("callRow_%1").arg(callId)));

        waitTask(phone->session->unblock(QStringLiteral("ann")));
        QVERIFY(mine.isBlocked(ann));
        hers.dismiss();
        waitTask(hers.startCall(chat, v1::CALL_TYPE_AUDIO));
        QVERIFY(callPage());
        QCOMPARE(here().phase(), CallPhase::incoming);
        QVERIFY(!mine.isBlocked(ann));
        QVERIFY(flow->click(QStringLiteral("callDeclineButton")));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1; }));
    }

    // ann calls; the ring's "Отклонить" stands at the page's bottom, left of "Принять", the two
    // round buttons centred under the caller's name; pressed, the call ends at both ends, the page
    // goes, and the history lists the call as declined here.
    void incomingDeclined()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        waitTask(hers.startCall(chat, v1::CALL_TYPE_AUDIO));
        const qint64 callId = *hers.callId();

        QQuickItem *page = callPage();
        QVERIFY(page);
        QQuickItem *decline = flow->waitFind(QStringLiteral("callDeclineButton"));
        QQuickItem *accept = flow->waitFind(QStringLiteral("callAcceptButton"));
        QVERIFY(decline && accept);
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("callKindLine")), QStringLiteral("Входящий звонок…"));
        QCOMPARE(decline->property("label").toString(), QStringLiteral("Отклонить"));
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF pageBox = sceneRect(page);
        const QRectF no = sceneRect(decline);
        const QRectF yes = sceneRect(accept);
        const QRectF name = sceneRect(flow->find(QStringLiteral("callPeerName")));
        QCOMPARE(no.size(), QSizeF(68, 68));
        QCOMPARE(yes.size(), QSizeF(68, 68));
        QCOMPARE(no.top(), yes.top());
        QCOMPARE(no.right() + 96, yes.left());
        QVERIFY(qAbs((no.left() + yes.right()) / 2 - pageBox.center().x()) <= 1);
        QVERIFY(qAbs(pageBox.bottom() - 48 - no.bottom()) <= 1);
        QVERIFY(no.top() > name.bottom());
        flow->shot(QStringLiteral("call-incoming-audio"));

        // The handsets read on their fills (3 : 1 for an icon), light and dark: the dark theme's
        // error colour is light, its own content colour dark.
        QVERIFY(AppContext::I().theme);
        const auto themeError = [&] {
            QObject *app = flow->window()->property("controller").value<QObject *>();
            return app->property("theme").toMap().value(QStringLiteral("error")).value<QColor>();
        };
        for (const bool dark : {true, false}) {
            AppContext::I().theme->set(dark ? ThemeController::Mode::dark : ThemeController::Mode::light);
            QVERIFY(flow->waitFor([&] { return decline->property("fill").value<QColor>() == themeError(); }));
            QVERIFY(flow->waitIdle());
            for (QQuickItem *button : {decline, accept}) {
                const QColor fill = button->property("fill").value<QColor>();
                QQuickItem *handset = FlowHarness::descendant(button, QStringLiteral("handset"));
                QVERIFY(handset);
                const QColor glyph = handset->property("color").value<QColor>();
                QVERIFY2(contrastRatio(fill, glyph) >= 3,
                         qPrintable(QStringLiteral("%1 on %2").arg(glyph.name(), fill.name())));
            }
        }

        QVERIFY(flow->click(QStringLiteral("callDeclineButton")));
        QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::outgoing; }));
        QCOMPARE(hers.phase(), CallPhase::ended);
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == 1 && !flow->find(QStringLiteral("callScreen")); }));
        hers.dismiss();

        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QQuickItem *row = flow->waitFind(QStringLiteral("callRow_%1").arg(callId));
        QVERIFY(row);
        QVERIFY(flow->waitFor([&] {
            QQuickItem *line = FlowHarness::descendant(row, QStringLiteral("callSubtitle"));
            return line && line->property("text").toString().startsWith(QStringLiteral("Входящий, отклонён вами · "));
        }));
    }

    // Each entry of a history tile's menu: the sheet shows the tile's title over its four entries
    // at the window's bottom; "Позвонить" calls back as the entry went (voice or video),
    // "Видеозвонок" calls by video whatever the entry, "Открыть чат" opens the conversation, and
    // "Скрыть из истории" takes the entry out of the list without a snack bar.
    void historyMenuEntries_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("entryVideo"); // the missed call of the entry was a video call
        QTest::addColumn<QString>("outcome"); // audio, video, chat, hidden
        QTest::newRow("Позвонить, after a voice call") << "callBackItem" << false << "audio";
        QTest::newRow("Позвонить, after a video call") << "callBackItem" << true << "video";
        QTest::newRow("Видеозвонок, after a voice call") << "videoCallItem" << false << "video";
        QTest::newRow("Открыть чат") << "openChatItem" << true << "chat";
        QTest::newRow("Скрыть из истории") << "hideItem" << true << "hidden";
    }
    void historyMenuEntries()
    {
        QFETCH(QString, item);
        QFETCH(bool, entryVideo);
        QFETCH(QString, outcome);
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        const qint64 callId = missedCallFromAnn(*annClient->session, chat, entryVideo ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle && nav->property("depth").toInt() == 1; }));

        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        const QString rowName = QStringLiteral("callRow_%1").arg(callId);
        QVERIFY(flow->waitFind(rowName));
        QVERIFY(flow->waitFor([&] { return modelCount("allModel") == 1; }));
        // The list the tab has just shown takes a press for its rows once it has been drawn.
        QSignalSpy frame(flow->window(), &QQuickWindow::frameSwapped);
        flow->window()->update();
        QVERIFY(frame.wait(5000));
        QVERIFY(flow->click(rowName));

        // The sheet: the title, then the four entries in order, full width, at the window's bottom.
        const QStringList entries{"callBackItem", "videoCallItem", "openChatItem", "hideItem"};
        const QStringList labels{"Позвонить", "Видеозвонок", "Открыть чат", "Скрыть из истории"};
        QVERIFY(flow->waitFind(entries.last()));
        QVERIFY(flow->waitIdle());
        const auto sceneRect = [](QQuickItem *i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
        const QRectF window(QPointF(0, 0), flow->window()->size());
        QRectF above;
        for (qsizetype k = 0; k < entries.size(); ++k) {
            QQuickItem *entry = flow->find(entries[k]);
            QVERIFY2(entry, qPrintable(entries[k]));
            QCOMPARE(entry->property("text").toString(), labels[k]);
            const QRectF box = sceneRect(entry);
            QVERIFY(window.contains(box));
            QVERIFY(box.height() >= 40);
            QCOMPARE(box.width(), qMin(window.width(), 640.0));
            QCOMPARE(box.center().x(), window.center().x());
            if (k > 0)
                QCOMPARE(box.top(), above.bottom());
            above = box;
        }
        QVERIFY(window.bottom() - above.bottom() <= 24);
        bool titled = false;
        for (QQuickItem *child : flow->find(entries[0])->parentItem()->childItems())
            titled = titled || (child->isVisible() && child->property("text").toString() == QStringLiteral("Ann Lee")
                                && sceneRect(child).bottom() <= sceneRect(flow->find(entries[0])).top());
        QVERIFY(titled);
        if (outcome == QLatin1String("audio"))
            flow->shot(QStringLiteral("calls-entry-menu"));

        QVERIFY(flow->click(item));
        QVERIFY(flow->waitFor([&] { return !flow->find(entries[0]); }));
        if (outcome == QLatin1String("audio") || outcome == QLatin1String("video")) {
            QVERIFY(flow->waitFor([&] { return hers.phase() == CallPhase::incoming; }));
            QCOMPARE(hers.isVideo(), outcome == QLatin1String("video"));
            QCOMPARE(here().isVideo(), outcome == QLatin1String("video"));
            QCOMPARE(here().chatId(), std::optional<qint64>(chat));
            QVERIFY(callPage());
            QVERIFY(flow->click(QStringLiteral("callEndButton")));
            QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::incoming; }));
            QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
            QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("callScreen")); }));
            QVERIFY(flow->waitFind(QStringLiteral("callsScreen")));
        } else if (outcome == QLatin1String("chat")) {
            QCOMPARE(flow->shownChatId(), chat);
            QCOMPARE(here().phase(), CallPhase::idle);
        } else {
            QVERIFY(flow->waitFor([&] { return modelCount("allModel") == 0; }));
            QVERIFY(flow->waitFor([&] { return !flow->find(rowName); }));
            QVERIFY(flow->waitFind(QStringLiteral("callsEmpty")));
            QVERIFY(!flow->find(QStringLiteral("snackBar")));
            QCOMPARE(modelCount("missedModel"), 0);
            QCOMPARE(here().phase(), CallPhase::idle);
        }
        if (outcome != QLatin1String("chat"))
            QCOMPARE(nav->property("depth").toInt(), 1);
    }

    // A call placed here, each way a person places one, rings at ann's client; she answers, the
    // call page here shows the talk, and the end button hangs up at both ends.
    void placedCallReachesTheCallee_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("video");
        QTest::newRow("sheet, voice button") << "sheet" << "newCallAudio_ann" << false;
        QTest::newRow("sheet, video button") << "sheet" << "newCallVideo_ann" << true;
        QTest::newRow("sheet, row") << "sheet" << "newCallRow_ann" << false;
        QTest::newRow("conversation, voice") << "conversation" << "audioCallButton" << false;
        QTest::newRow("conversation, video") << "conversation" << "videoCallButton" << true;
    }
    void placedCallReachesTheCallee()
    {
        QFETCH(QString, from);
        QFETCH(QString, button);
        QFETCH(bool, video);
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        if (from == QLatin1String("sheet")) {
            waitTask(flow->app()->session()->addContact(QStringLiteral("ann")));
            QVERIFY(newCallSheetOpen());
            QVERIFY(flow->waitFind(button));
        } else {
            QVERIFY(flow->openChatRow(chat));
        }
        QVERIFY(flow->click(button));

        QVERIFY(flow->waitFor([&] { return hers.phase() == CallPhase::incoming; }));
        QCOMPARE(here().chatId(), std::optional<qint64>(chat));
        QCOMPARE(hers.isVideo(), video);
        QVERIFY(callPage());
        QCOMPARE(flow->text(QStringLiteral("callPeerName")), QStringLiteral("Ann Lee"));
        QVERIFY(flow->waitFind(QStringLiteral("callEndButton")));
        waitTask(hers.accept());
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::active; }));
        QVERIFY(flow->waitFind(QStringLiteral("callControl_mic")));
        // A video call shows the own camera at least; a voice call makes no picture at all.
        if (video)
            QVERIFY(flow->waitFor([&] { return picturesShowing(callPage()) >= 1; }));
        else
            QVERIFY(videoPictures(callPage()).isEmpty());
        if (from == QLatin1String("conversation") && video)
            flow->shot(QStringLiteral("call-placed-video"), 800);

        QVERIFY(flow->click(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::active; }));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        // The page goes and leaves what was below it.
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("callScreen")); }));
        if (from == QLatin1String("conversation"))
            QCOMPARE(flow->shownChatId(), chat);
        else
            QVERIFY(flow->waitFind(QStringLiteral("callsScreen")));
    }

    // A call that cannot start here (the microphone's sound server is not there) places nothing
    // and says why in the conversation's snack bar: a bar at the page's foot, no taller than its
    // text needs, and a click beside it, on the composer's attach button, opens the attach sheet
    // while it shows.
    void callThatCannotStartTellsWhy()
    {
        flow->setCallSources([](GstMediaSources &sources) {
            sources.microphone = QStringLiteral("pulsesrc server=unix:/nonexistent/tavo-pulse");
        });
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        QVERIFY(flow->openChatRow(chat));
        QQuickItem *page = flow->find(QStringLiteral("chatScreen"));
        QVERIFY(page);
        QVERIFY(!FlowHarness::descendant(page, QStringLiteral("snackBar")));

        QVERIFY(flow->click(QStringLiteral("audioCallButton")));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("snackText")) == QStringLiteral("на этой платформе функция пока недоступна");
        }));
        QQuickItem *bar = flow->find(QStringLiteral("snackBar"));
        QVERIFY(FlowHarness::holdSnackBar(bar));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("callScreen")); }));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->shownChatId(), chat);
        QCOMPARE(flow->requestsOf(ts::Envelope::kCallStart), 0);
        QCOMPARE(engineOf(*annClient->session).phase(), CallPhase::idle);
        const qreal textHeight = flow->find(QStringLiteral("snackText"))->implicitHeight();
        QVERIFY(FlowHarness::standsAtBottom(bar, page, QSizeF(560, textHeight + 28), 16));
        flow->shot(QStringLiteral("call-start-failed-snack"));

        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QVERIFY(bar->isVisible());
    }

    // A running call of the open chat shows its banner across the page right under the app bar,
    // with the peer's name and the talk time; a tap on it brings the call page back, and its
    // hang-up button ends the call.
    void runningCallBanner()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        CallService &hers = engineOf(*annClient->session);
        QVERIFY(flow->openChatRow(chat));
        QQuickItem *page = flow->find(QStringLiteral("chatScreen"));
        QVERIFY(page);
        // Nothing of it is made before a call of this chat runs.
        QVERIFY(!FlowHarness::descendant(page, QStringLiteral("activeCallBannerArea")));

        QVERIFY(flow->click(QStringLiteral("audioCallButton")));
        QVERIFY(flow->waitFor([&] { return hers.phase() == CallPhase::incoming; }));
        QVERIFY(callPage());
        waitTask(hers.accept());
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::active; }));
        QObject *nav = flow->navigator();
        const auto backInTheChat = [&] {
            return flow->click(QStringLiteral("callMinimizeButton"))
                && flow->waitFor([&] { return nav->property("depth").toInt() == 2; })
                && flow->waitFind(QStringLiteral("activeCallBannerArea")) && flow->waitIdle();
        };
        QVERIFY(backInTheChat());
        QCOMPARE(flow->shownChatId(), chat);

        QQuickItem *banner = flow->find(QStringLiteral("activeCallBanner"));
        QQuickItem *appBar = flow->find(QStringLiteral("chatAppBar"));
        QVERIFY(banner && appBar);
        const QRectF box = banner->mapRectToScene(QRectF(0, 0, banner->width(), banner->height()));
        const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
        const QRectF bar = appBar->mapRectToScene(QRectF(0, 0, appBar->width(), appBar->height()));
        QCOMPARE(box.left(), area.left());
        QCOMPARE(box.width(), area.width());
        QCOMPARE(box.height(), 52.0);
        QCOMPARE(box.top(), bar.bottom());
        QCOMPARE(flow->text(QStringLiteral("activeCallName")), QStringLiteral("Ann Lee"));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("activeCallStatus")).startsWith(QStringLiteral("Разговор · 0:00:"));
        }));
        flow->shot(QStringLiteral("call-running-banner"));

        // A tap on the bar: the call page again.
        QVERIFY(flow->click(QStringLiteral("activeCallBannerArea")));
        QVERIFY(callPage());
        QCOMPARE(here().phase(), CallPhase::active);

        // Its hang-up button ends the call, and the banner goes.
        QVERIFY(backInTheChat());
        QVERIFY(flow->click(QStringLiteral("activeCallHangUp")));
        QVERIFY(flow->waitFor([&] { return hers.phase() != CallPhase::active; }));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("activeCallBanner")); }));
        QCOMPARE(flow->shownChatId(), chat);
    }

    // The history listed, a reload that fails offline: the rows go and both tabs hold the error
    // line alone (no empty-list line either); back online the history loads by itself and the
    // rows come back.
    void failedReloadShowsTheErrorAlone()
    {
        qint64 chat = 0;
        auto annClient = signedIn(&chat);
        QVERIFY(annClient);
        const qint64 callId = missedCallFromAnn(*annClient->session, chat);
        QObject *nav = flow->navigator();
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle && nav->property("depth").toInt() == 1; }));
        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        const QString row = QStringLiteral("callRow_%1").arg(callId);
        QVERIFY(flow->waitFind(row));
        QQuickItem *screen = flow->find(QStringLiteral("callsScreen"));
        QVERIFY(screen);
        auto *controller = qobject_cast<CallsScreenController *>(screen->property("controller").value<QObject *>());
        QVERIFY(controller);

        TavoSession *session = flow->app()->session();
        flow->server().ws().refuseUpgradeStatus = 403;
        for (ts::Peer *peer : flow->server().peers())
            peer->dropTcp();
        QVERIFY(flow->waitFor([session] { return session->state() != SessionState::online; }));
        waitTask(controller->reloadTask());
        const QString error = QStringLiteral("Не удалось загрузить историю: Сервис временно недоступен, попробуйте позже\n"
                                             "Проверьте соединение и потяните вниз.");
        QCOMPARE(controller->loadErrorText(), error);
        QCOMPARE(controller->allModel()->count(), 0);
        QCOMPARE(controller->missedModel()->count(), 0);
        QVERIFY(flow->waitFor([&] { return !flow->find(row); }));
        QCOMPARE(flow->text(QStringLiteral("callsLoadError")), error);
        QVERIFY(!flow->find(QStringLiteral("callsEmpty")));
        flow->shot(QStringLiteral("calls-load-error"));
        QVERIFY(flow->click(QStringLiteral("callsTabMissed")));
        QVERIFY(flow->waitFor([&] {
            QQuickItem *missed = callsList(QStringLiteral("callsMissedList"));
            QQuickItem *line = missed ? FlowHarness::descendant(missed, QStringLiteral("callsLoadError"), true) : nullptr;
            return line && line->property("text").toString() == error;
        }));
        QVERIFY(!flow->find(QStringLiteral("callsEmpty")));

        flow->server().ws().refuseUpgradeStatus = 0;
        session->networkCameBack();
        QVERIFY(flow->waitFor([&] { return controller->loadErrorText().isEmpty(); }, 30000));
        QVERIFY(flow->waitFor([&] { return controller->missedModel()->count() == 1; }));
        QVERIFY(flow->waitFind(row));
        QVERIFY(!flow->find(QStringLiteral("callsLoadError")));
    }

    // bob calls the group of three from its conversation. The others ring and answer; the page
    // shows both in its grid, and its invite finds nobody left to ask. ann's camera stops in
    // her layer without a word (a camera that hangs): her tile shows the frozen-video veil until
    // her picture comes again. bob leaves; ann and cara talk on.
    void groupCallOfThree()
    {
        GroupOfThree three;
        QVERIFY(groupOfThree(three));
        const qint64 cara = three.cara;
        CallService &hers = engineOf(*three.annClient->session);
        CallService &caras = engineOf(*three.caraClient->session);
        QVERIFY(ringTheGroup(three, QStringLiteral("videoCallButton")));
        QVERIFY(here().isGroup());
        QCOMPARE(here().phase(), CallPhase::outgoing); // no ring, no one in yet
        QVERIFY(hers.isGroup() && hers.isVideo());
        QVERIFY(callPage());
        QCOMPARE(flow->text(QStringLiteral("callPeerName")), QStringLiteral("Групповой звонок"));

        waitTask(hers.accept());
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::active; }));
        waitTask(caras.accept());
        QCOMPARE(caras.phase(), CallPhase::active);
        for (CallService *engine : {&here(), &hers, &caras})
            QVERIFY(flow->waitFor([engine] { return engine->peers().size() == 2; }, 30000));
        QVERIFY(flow->waitFind(QStringLiteral("callGridTile_%1").arg(ann), 30000));
        QVERIFY(flow->waitFind(QStringLiteral("callGridTile_%1").arg(cara), 30000));
        QVERIFY(flow->waitFind(QStringLiteral("callControl_invite")));
        QCOMPARE(flow->find(QStringLiteral("callEndButton"))->property("label").toString(), QStringLiteral("Выйти"));
        QVERIFY(flow->waitFor([&] {
            const std::map<qint64, int> &in = here().participants();
            return in.size() == 3 && std::all_of(in.begin(), in.end(), [](const auto &p) { return p.second == 2; });
        }));
        flow->shot(QStringLiteral("call-group-of-three"));
        // Everyone of the group is in: the invite says so in the page's snack bar.
        QVERIFY(!FlowHarness::descendant(callPage(), QStringLiteral("snackBar")));
        QVERIFY(flow->click(QStringLiteral("callControl_invite")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Все участники уже в звонке"); }));

        // ann's picture stops: her tile, and only hers, is veiled until it moves again.
        auto *annLayer = dynamic_cast<GstCallMedia *>(hers.media());
        QVERIFY(annLayer);
        const auto veiled = [&](qint64 account) {
            QQuickItem *tile = flow->find(QStringLiteral("callGridTile_%1").arg(account));
            return tile && FlowHarness::descendant(tile, QStringLiteral("callFrozenVideo"), true);
        };
        QVERIFY(!veiled(ann));
        waitTask(annLayer->setCamera(false));
        QVERIFY(flow->waitFor([&] { return veiled(ann); }, 30000));
        QVERIFY(!veiled(cara));
        flow->shot(QStringLiteral("call-frozen-video"), 800);
        waitTask(annLayer->setCamera(true));
        QVERIFY(flow->waitFor([&] { return !veiled(ann); }, 30000));

        QVERIFY(flow->click(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return hers.peers().size() == 1 && caras.peers().size() == 1; }));
        QCOMPARE(hers.phase(), CallPhase::active);
        QCOMPARE(caras.phase(), CallPhase::active);
        waitTask(hers.hangUp());
        waitTask(caras.hangUp());
    }

    // In a group call, the invite rings a member who declined: its outcome shows in the call
    // page's snack bar, at the page's foot above the control bar, and the end button below it
    // still ends the call while it shows.
    void inviteOutcomeLeavesTheEndButtonInReach()
    {
        GroupOfThree three;
        QVERIFY(groupOfThree(three));
        const qint64 cara = three.cara;
        CallService &hers = engineOf(*three.annClient->session);
        CallService &caras = engineOf(*three.caraClient->session);
        QVERIFY(ringTheGroup(three, QStringLiteral("audioCallButton")));
        waitTask(hers.accept());
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::active; }));
        waitTask(caras.decline());
        QVERIFY(flow->waitFor([&] {
            const std::map<qint64, int> &in = here().participants();
            return in.count(cara) && in.at(cara) == 4;
        }));
        QQuickItem *page = callPage();
        QVERIFY(page);

        QVERIFY(flow->click(QStringLiteral("callControl_invite")));
        QVERIFY(flow->waitFind(QStringLiteral("callInviteRow_cara")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("callInviteRow_cara")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Звоним Cara Diaz…"); }));
        QQuickItem *bar = flow->find(QStringLiteral("snackBar"));
        QVERIFY(FlowHarness::holdSnackBar(bar));
        QVERIFY(flow->waitFor([&] { return caras.phase() == CallPhase::incoming; }));
        QVERIFY(flow->waitIdle());
        QQuickItem *controls = flow->find(QStringLiteral("callControlBar"));
        QQuickItem *end = flow->find(QStringLiteral("callEndButton"));
        QVERIFY(controls && end);
        const qreal textHeight = flow->find(QStringLiteral("snackText"))->implicitHeight();
        QVERIFY(FlowHarness::standsAtBottom(bar, page, QSizeF(560, textHeight + 28), 16 + controls->height()));
        const QRectF barBox = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
        QVERIFY(barBox.bottom() <= end->mapRectToScene(QRectF(0, 0, end->width(), end->height())).top());
        flow->shot(QStringLiteral("call-invite-snack"));

        QVERIFY(flow->click(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitFor([&] { return here().phase() == CallPhase::idle; }));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("callScreen")); }));
        waitTask(caras.decline());
        waitTask(hers.hangUp());
    }
};

TAVO_TEST_MAIN(TestFlowCalls)
#include "tst_flow_calls.moc"
