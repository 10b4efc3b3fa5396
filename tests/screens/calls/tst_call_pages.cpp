// The call page, its overlay and the conversation's banner as a Quick Test
// (quick/tst_call_pages.qml), over a real session of the stateful test server whose call engine
// runs on a media layer that only records, with timers the test moves; the other side of each
// call is a second session of the same server. Every QML warning fails the test function it
// arrives in.

#include "calls/call_service.h"
#include "calls/fake_call_engines.h"
#include "session/world_test_harness.h"
#include "support/qml_warnings.h"
#include "state_handlers.h"

#include "contracts/calls.pb.h"
#include "support/wait_until.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace world_test;

// Opened by the test: the camera change waiting on it goes on.
class Gate : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void opened();
};

// A media layer whose camera changes wait until the test lets them go, so that the engine's
// media operation stays busy meanwhile.
struct HeldLayer : fake_media::Layer {
    Gate gate;
    bool hold = false;

    QCoro::Task<void> setCamera(bool on) override
    {
        if (hold) {
            Gate *g = &gate;
            co_await qCoro(g, &Gate::opened);
        }
        cameraOn = on;
    }
};

// What the QML test reaches as CallWorld: anna's session (the one the pages show) and boris, her
// peer in their private chat, with the call operations of both sides and the engine's timers.
class CallWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session CONSTANT)
    Q_PROPERTY(qint64 chatId READ chatId CONSTANT)

public:
    CallWorld()
    {
        PrefsStore::setShared(&_prefs);
        _world = std::make_unique<World>();
        _world->env.callHistoryDelay = std::chrono::milliseconds(10);
        _anna = &_world->signIn(QStringLiteral("anna"));
        _annaLayer = _engines.layers.back();
        _boris = &_world->signIn(QStringLiteral("boris"));
        _chat = ts::privateChat(_world->server, _anna->id, _boris->id);
        tavo::test::waitUntil([this] { return _anna->session->chatTitle(_chat).has_value(); }, 5000);
        tavo::test::waitUntil([this] { return _boris->session->chatTitle(_chat).has_value(); }, 5000);
    }
    ~CallWorld() override { _world.reset(); }

    QObject *session() const { return _anna->session.get(); }
    qint64 chatId() const { return _chat; }

    // anna calls boris (the page shows "outgoing").
    Q_INVOKABLE void call(bool video)
    {
        waitTask(anna().startCall(_chat, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO));
        tavo::test::waitUntil([this] { return boris().phase() == CallPhase::incoming; }, 5000);
    }
    // boris calls anna (her page shows "incoming").
    Q_INVOKABLE void ring(bool video)
    {
        waitTask(boris().startCall(_chat, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO));
        tavo::test::waitUntil([this] { return anna().phase() == CallPhase::incoming; }, 5000);
    }
    Q_INVOKABLE void peerAccepts()
    {
        waitTask(boris().accept());
        tavo::test::waitUntil([this] { return anna().phase() == CallPhase::active; }, 5000);
    }
    // anna's connection to boris comes up through a TURN relay.
    Q_INVOKABLE void connectsThroughRelay()
    {
        auto *peer = static_cast<fake_media::Peer *>(anna().peers().at(0)->pc.get());
        peer->relay = true;
        peer->report(QStringLiteral("Connected"));
        tavo::test::waitUntil([this] { return anna().relayed(); }, 5000);
    }
    Q_INVOKABLE void peerHangsUp()
    {
        waitTask(boris().hangUp());
        tavo::test::waitUntil([this] { return anna().phase() == CallPhase::ended; }, 5000);
    }
    // Both sides back to idle, whatever ran.
    Q_INVOKABLE void reset()
    {
        holdCamera(false);
        for (CallService *side : {&anna(), &boris()}) {
            if (side->callUnderWay())
                waitTask(side->hangUp());
        }
        _engines.timers.advance(1500);
        tavo::test::waitUntil([this] { return anna().phase() == CallPhase::idle && boris().phase() == CallPhase::idle; },
                        5000);
        anna().restore();
        _anna->session->markChatOpen(std::nullopt);
    }
    Q_INVOKABLE void advance(int ms) { _engines.timers.advance(ms); }
    Q_INVOKABLE QString phase() const
    {
        static const char *names[] = {"idle", "outgoing", "incoming", "active", "ended"};
        return QString::fromLatin1(names[int(anna().phase())]);
    }
    Q_INVOKABLE bool minimized() const { return anna().minimized(); }
    Q_INVOKABLE bool micMuted() const { return anna().micMuted(); }
    Q_INVOKABLE bool mediaBusy() const { return anna().mediaBusy(); }
    Q_INVOKABLE bool cameraOn() const { return _annaLayer->cameraOn; }
    // The chat on screen, as the conversation marks it.
    Q_INVOKABLE void openChat(bool open) { _anna->session->markChatOpen(open ? std::optional<qint64>(_chat) : std::nullopt); }
    // While held, camera changes wait; letting go finishes the one waiting.
    Q_INVOKABLE void holdCamera(bool hold)
    {
        _annaLayer->hold = hold;
        if (!hold)
            Q_EMIT _annaLayer->gate.opened();
    }

private:
    CallService &anna() const { return dynamic_cast<CallService &>(_anna->session->calls()); }
    CallService &boris() const { return dynamic_cast<CallService &>(_boris->session->calls()); }

    MemoryPrefsStore _prefs;
    fake_media::Engines<HeldLayer> _engines;
    std::unique_ptr<World> _world;
    Client *_anna = nullptr;
    Client *_boris = nullptr;
    HeldLayer *_annaLayer = nullptr;
    qint64 _chat = 0;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *world = new CallWorld;
        world->setParent(engine);
        qmlRegisterSingletonInstance("TavoCallTest", 1, 0, "CallWorld", world);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_call_pages, Setup)
#include "tst_call_pages.moc"
