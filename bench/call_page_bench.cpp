// A ringing call's page, from the ring push to the first frame that shows it, beside a page of one
// Text and two circles brought up by the same ring.
//
// Each side is a process of its own (this binary with --side call|plain), the program's real
// window as the process entry builds it (support/flow_harness.h: the normal launch, TavoApp.qml,
// the real session and controllers, the call engine on the GStreamer layer with test sources)
// against the stateful test server in that process. Boris signs in; Anna's own client places a
// video call to him over the server's signalling, and ends it once his page is up; several rings
// a process. The ring push's arrival at Boris's client starts the clock (the connection has read it
// whole, before the session handles it: bench/frame_tap.h); it stops at the first frame swapped
// with the page in the window:
//   call   the overlay host pushes the call page on the root navigator, as it does for a user;
//   plain  the overlay host pushes nothing, and the bench pushes its plain page on the same
//          navigator at the overlay controller's first wish for a page (the same engine, ring tone
//          and controller run first).
// The first ring of a process is cold (GStreamer starts, the page's types load); the later ones
// are warm. The harness runs the sides in turn, after an uncounted round of each, and prints the
// medians of the first and of the warm rings with their ratios and the machine's load average.
// GStreamer's plugin registry is kept in a file of the harness's, as a user's is in their cache.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_call_page [--rounds N] [--rings N]

#include "bench_session.h"
#include "bench_stats.h"
#include "frame_tap.h"
#include "quick_frames.h"

#include "app/launch.h"
#include "contracts/calls.pb.h"
#include "contracts/envelope.pb.h"
#include "protocol/connection.h"
#include "screens/calls/call_overlay.h"
#include "session/call_engine.h"
#include "session/session.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"
#include "state_handlers.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kPassword = QStringLiteral("Right-pass-123");

// The page the plain side shows: one Text and two circles, pushed and popped on the navigator.
const char *const kPlainPage = R"(
import QtQuick

QtObject {
    property var nav
    property Item page: null
    property Component plain: Component {
        Item {
            objectName: "benchPlainPage"
            Text {
                anchors.centerIn: parent
                text: "Анна Соколова"
                font.pixelSize: 28
            }
            Rectangle {
                x: parent.width / 2 - 120; y: parent.height - 140
                width: 72; height: 72; radius: 36
                color: "#E53935"
            }
            Rectangle {
                x: parent.width / 2 + 48; y: parent.height - 140
                width: 72; height: 72; radius: 36
                color: "#43A047"
            }
        }
    }
    function show() { page = nav.push(plain, {}) }
    function hide() {
        if (page && nav.currentItem === page)
            nav.pop()
        page = null
    }
}
)";

// The window's overlay host: the item whose type is CallOverlayHost.
QQuickItem *overlayHost(QQuickWindow *window)
{
    for (QQuickItem *item : window->findChildren<QQuickItem *>())
        if (QByteArray(item->metaObject()->className()).startsWith("CallOverlayHost"))
            return item;
    return nullptr;
}

int fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

int runSide(bool plain, int rings)
{
    FlowHarness flow;
    const qint64 boris = flow.account(QStringLiteral("boris"), QStringLiteral("Борис Петров"), kPassword);
    const qint64 anna = flow.account(QStringLiteral("anna"), QStringLiteral("Анна Соколова"), kPassword);
    if (!flow.launch() || !flow.signInTo(QStringLiteral("boris"), kPassword, QStringLiteral("homePlace")))
        return fail("boris did not sign in");
    auto annaClient = flow.otherClient(anna, QStringLiteral("anna"));
    if (!annaClient)
        return fail("anna's client did not come online");
    const qint64 chat = ts::privateChat(flow.server(), anna, boris);
    TavoSession *mine = flow.app()->session();
    if (!flow.waitFor([&] { return mine->chatTitle(chat).has_value() && annaClient->session->chatTitle(chat).has_value(); }))
        return fail("the chat did not come");
    QQuickWindow *window = flow.window();
    QQuickItem *host = overlayHost(window);
    auto *overlay = host ? host->property("controller").value<CallOverlayController *>() : nullptr;
    auto *nav = host ? host->property("nav").value<QObject *>() : nullptr;
    if (!overlay || !nav)
        return fail("no overlay host or navigator");

    QObject *plainPage = nullptr;
    if (plain) {
        QQmlComponent component(qmlEngine(host));
        component.setData(kPlainPage, QUrl(QStringLiteral("qrc:/bench/plain_page.qml")));
        plainPage = component.create(qmlContext(host));
        if (!plainPage)
            return fail(qPrintable(component.errorString()));
        plainPage->setParent(host);
        plainPage->setProperty("nav", QVariant::fromValue(nav));
        host->setProperty("nav", QVariant());
        QObject::connect(overlay, &CallOverlayController::changed, plainPage, [overlay, plainPage] {
            const bool up = plainPage->property("page").value<QObject *>() != nullptr;
            if (overlay->pageWanted() && !up)
                QMetaObject::invokeMethod(plainPage, "show");
            else if (!overlay->pageWanted() && up)
                QMetaObject::invokeMethod(plainPage, "hide");
        });
    }
    const auto pageUp = [&] {
        auto *top = nav->property("currentItem").value<QQuickItem *>();
        return top && top->isVisible()
            && top->objectName() == (plain ? QLatin1String("benchPlainPage") : QLatin1String("callScreen"));
    };

    QElapsedTimer clock;
    clock.start();
    qint64 ringAt = -1, shownAt = -1;
    // Only Boris is rung: Anna's client in this process never receives a ring.
    const bench::ReceivedFrames received([&](const v1::Envelope &envelope) {
        if (ringAt < 0 && envelope.has_call_ringing())
            ringAt = clock.nsecsElapsed();
    });
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (ringAt >= 0 && shownAt < 0 && pageUp())
            shownAt = clock.nsecsElapsed();
    });

    TavoConnection *caller = annaClient->session->connection();
    CallEngine &engine = mine->calls();
    std::vector<double> samples;
    for (int ring = 0; ring < rings; ++ring) {
        ringAt = shownAt = -1;
        const qint64 callId =
            waitTask(caller->callStart(chat, v1::CALL_TYPE_VIDEO, QStringLiteral("o"))).call().id();
        if (!flow.waitFor([&] { return shownAt >= 0; }))
            return fail("the page did not show");
        samples.push_back(double(shownAt - ringAt) / 1e6);
        waitTask(caller->callEnd(callId));
        // The ended call's page goes after its short goodbye; the next ring starts from the shell.
        if (!flow.waitFor([&] { return engine.phase() == CallPhase::idle && !pageUp() && !nav->property("busy").toBool(); }))
            return fail("the page did not go");
        flow.waitIdle();
        QElapsedTimer rest;
        rest.start();
        while (rest.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!QmlWarnings::detail::leftovers.isEmpty())
        return fail(qPrintable(QmlWarnings::detail::leftovers.join(QLatin1Char('\n'))));
    std::printf("first-ms %.3f\n", samples.front());
    if (samples.size() > 1)
        std::printf("warm-ms %.3f\n", bench::median(std::vector<double>(samples.begin() + 1, samples.end())));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bench::Arguments args(app.arguments());
    const QString side = args.text(QStringLiteral("side"));
    const int rounds = int(args.number(QStringLiteral("rounds"), 5, 1));
    const int rings = int(args.number(QStringLiteral("rings"), 6, 1));
    if (!side.isEmpty())
        return runSide(side == QLatin1String("plain"), rings);
    bench::noteRenderLoop();

    QTemporaryDir registry;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GST_REGISTRY"), registry.filePath(QStringLiteral("registry.bin")));
    const QStringList sides{QStringLiteral("plain"), QStringLiteral("call")};
    const auto run = [&](const QString &name) {
        return bench::runChild({QStringLiteral("--side"), name, QStringLiteral("--rings"), QString::number(rings)}, env,
                               300000);
    };
    const QString loadBefore = bench::loadAverage();
    for (const QString &name : sides) // a first, uncounted round of each side fills the caches
        if (!run(name))
            return 1;
    std::map<QString, std::map<QString, std::vector<double>>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const QString &name : sides) {
            const std::optional<bench::Side> values = run(name);
            if (!values)
                return 1;
            for (const auto &[key, value] : *values)
                runs[name][key].push_back(value);
        }

    std::printf("\nRing push to the first frame of the page, 1:1 video call, %d rounds of %d rings (render loop: %s); "
                "medians\n",
                rounds, rings, qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-36s %12s %12s\n", "", "first ring", "warm rings");
    const auto med = [&](const QString &name, const char *key) {
        const auto &values = runs[name][QString::fromLatin1(key)];
        return values.empty() ? 0.0 : bench::median(values);
    };
    std::printf("  %-36s %9.2f ms %9.2f ms\n", "page of one Text and two circles", med(sides[0], "first-ms"),
                med(sides[0], "warm-ms"));
    std::printf("  %-36s %9.2f ms %9.2f ms\n", "call page", med(sides[1], "first-ms"), med(sides[1], "warm-ms"));
    for (const char *key : {"first-ms", "warm-ms"}) {
        const double base = med(sides[0], key), ours = med(sides[1], key);
        std::printf("  %s: ratio %.2f (goal <= 1.5: %s)\n", key, base > 0 ? ours / base : 0,
                    ours <= 1.5 * base ? "met" : "NOT met");
    }
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore),
                qPrintable(bench::loadAverage()));
    return 0;
}
