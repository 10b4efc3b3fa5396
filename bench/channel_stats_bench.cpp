// The channel settings screen's statistics card with its growth chart (bars the chart item draws
// itself as one node), beside the same card without a chart and the same card with the chart
// drawn by a QML Canvas instead, each side in a process of its own started by this one (the same binary with
// --side shapes|chartless|canvas), one after the other, several rounds.
//
// The stateful test server runs in the harness, on 127.0.0.1: Anna owns a channel, so the screen's
// reload asks for the statistics among its seven loads. The server's statistics answer is the
// harness's own, with 30 daily rows (none for the chartless side), and the harness notes the
// moment it pushes that answer out. The screen side is a session of Anna's over loopback (her
// tokens come in the environment).
//
// Each side measures the first frame that shows the statistics card (with its chart painted,
// for the two chart sides):
//   answer: from the statistics answer's arrival at the client (the connection has read it whole
//           and decoded it, before the session handles it: bench/frame_tap.h) to that frame;
//   push:   from the moment the server wrote the answer (the monotonic clock both processes
//           share) to that frame, so the loopback and the decoding are in;
// and, on the shapes side, the chart's path builds during a reload whose daily rows are
// unchanged (the goal is none).
// The harness prints the medians over the rounds and the machine's load average, and checks the
// goals: the chart card's first frame at most 1.1 x the chartless card's, and no slower than the
// Canvas chart's.
//
// --caption adds a fourth side: the card with its daily rows, and so the caption above the chart,
// but with the chart's bars hidden: what showing that caption alone costs beside the chartless
// card.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_channel_stats [--rounds N]
//       [--caption]

#include "bench_session.h"
#include "bench_stats.h"
#include "frame_tap.h"
#include "quick_frames.h"
#include "app/tavo_app.h"
#include "contracts/envelope.pb.h"
#include "server_state.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/wait_task.h"
#include "ui/icon_font.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;
namespace ts = tavo::testserver;
using bench::loadAverage;
using bench::nextFrame;
using bench::settle;

namespace {

constexpr int kDays = 30;

// The monotonic clock in ms; the same clock in every process of the machine.
double monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 900
    visible: true
    color: benchTheme.surface
    property bool opened: false
    Loader {
        anchors.fill: parent
        active: window.opened
        sourceComponent: ChannelSettingsScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
}
)";

// The same bars as the card's chart, drawn by a Canvas over the chart's rows.
const char *const kCanvas = R"(
import QtQuick

Canvas {
    property QtObject chart
    property bool painted: false
    anchors.fill: parent
    renderStrategy: Canvas.Immediate
    Connections { target: chart; function onRowsChanged() { requestPaint() } }
    onWidthChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const rows = chart ? chart.rows : []
        const n = rows.length
        if (n === 0 || width <= 0)
            return
        let maxJoined = 1, maxPosts = 1
        for (let i = 0; i < n; ++i) {
            maxJoined = Math.max(maxJoined, rows[i].joined)
            maxPosts = Math.max(maxPosts, rows[i].posts)
        }
        const a = width / n, b = Math.max(2, 0.32 * a), u = height - 14
        for (let i = 0; i < n; ++i) {
            const x = (i + 0.5) * a
            const hj = rows[i].joined * u / maxJoined, hp = rows[i].posts * u / maxPosts
            ctx.fillStyle = "#607D8B"
            ctx.fillRect(x - b - 1, u - hj, b, hj)
            ctx.fillStyle = "#B0BEC5"
            ctx.fillRect(x + 1, u - hp, b, hp)
        }
        painted = true
    }
}
)";

// The first item of that name among the visual descendants (a list's header is no QObject child).
QQuickItem *namedIn(QQuickItem *root, const QString &name)
{
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = namedIn(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *named(QQuickWindow *window, const char *name)
{
    return namedIn(window->contentItem(), QLatin1String(name));
}

// The card is on screen, and for the chart sides its chart is painted.
bool cardDrawn(QQuickWindow *window, const QString &side, QObject *canvas)
{
    QQuickItem *card = named(window, "statsCard");
    if (!card || !card->isVisible() || card->height() <= 0)
        return false;
    if (side == QLatin1String("chartless"))
        return true;
    QQuickItem *box = named(window, "growthChart");
    if (!box || !box->isVisible() || box->width() <= 0)
        return false;
    if (side == QLatin1String("canvas"))
        return canvas && canvas->property("painted").toBool();
    QObject *chart = box->findChild<QObject *>(QStringLiteral("benchChart"));
    return chart && !chart->property("joinedPath").toString().isEmpty();
}

int runSide(const QString &side)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    const qint64 chatId = qEnvironmentVariable("TAVO_BENCH_CHAT").toLongLong();
    std::unique_ptr<TavoSession> session = bench::sessionFromEnvironment(prefs, secure, QStringLiteral("anna"));
    if (!QTest::qWaitFor([&] { return session->state() == SessionState::online && session->chats().contains(chatId); },
                         20000)) {
        std::fprintf(stderr, "the session did not come online with the channel\n");
        return 1;
    }

    tavo::installAppFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QVariantMap theme =
        TavoAppController::buildTheme(TavoAppController::Brightness::light, QColor::fromRgba(0xFF3390EC), true).toMap();
    engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), session.get());
    engine.rootContext()->setContextProperty(QStringLiteral("benchChatId"), chatId);
    engine.loadData(kDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    settle(window, 500);

    double answerAt = 0;
    const bench::ReceivedFrames received([&](const v1::Envelope &envelope) {
        if (answerAt == 0 && envelope.has_channel_stats_event())
            answerAt = monotonicMs();
    });
    // The page is made; for the Canvas side its chart is swapped for a Canvas before any answer.
    window->setProperty("opened", true);
    QObject *canvas = nullptr;
    QObject *chart = nullptr;
    if (!QTest::qWaitFor([&] { return named(window, "growthChart") != nullptr || answerAt > 0; }, 10000)) {
        std::fprintf(stderr, "no chart box\n");
        return 1;
    }
    if (QQuickItem *box = named(window, "growthChart")) {
        for (QObject *child : box->children())
            if (child->metaObject()->indexOfProperty("joinedPath") >= 0)
                chart = child;
        if (chart)
            chart->setObjectName(QStringLiteral("benchChart"));
        // The caption side keeps the rows (and so the caption above the chart) but draws no bars.
        if (side == QLatin1String("caption")) {
            if (auto *own = qobject_cast<QQuickItem *>(chart))
                own->setVisible(false);
        }
        if (side == QLatin1String("canvas")) {
            if (auto *own = qobject_cast<QQuickItem *>(chart))
                own->setVisible(false);
            QQmlComponent component(&engine);
            component.setData(kCanvas, QUrl());
            canvas = component.create(qmlContext(box));
            if (!canvas) {
                std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                return 1;
            }
            canvas->setParent(box);
            qobject_cast<QQuickItem *>(canvas)->setParentItem(box);
            canvas->setProperty("chart", QVariant::fromValue(chart));
        }
    }
    if (answerAt > 0) {
        std::fprintf(stderr, "the answer came before the page was ready\n");
        return 1;
    }

    bool drawn = false;
    double drawnAt = 0;
    const auto check = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!drawn && answerAt > 0 && cardDrawn(window, side, canvas)) {
            drawn = true;
            drawnAt = monotonicMs();
        }
    });
    QElapsedTimer wait;
    wait.start();
    while (!drawn && wait.elapsed() < 30000) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(check);
    if (!drawn) {
        std::fprintf(stderr, "%s: the statistics card was not drawn\n", qPrintable(side));
        return 1;
    }
    std::printf("answer-ms %.3f\ndrawn-at-ms %.3f\n", drawnAt - answerAt, drawnAt);
    settle(window, 500);

    // A reload with the same daily rows builds no path again.
    if (chart && side == QLatin1String("shapes")) {
        const int before = chart->property("builds").toInt();
        QObject *controller = nullptr;
        for (QObject *object : window->findChildren<QObject *>())
            if (object->metaObject()->indexOfMethod("_reload()") >= 0)
                controller = object;
        answerAt = 0;
        if (controller)
            QMetaObject::invokeMethod(controller, "_reload");
        if (!controller || !QTest::qWaitFor([&] { return answerAt > 0; }, 10000)) {
            std::fprintf(stderr, "no reload\n");
            return 1;
        }
        settle(window, 500);
        std::printf("reload-builds %d\n", chart->property("builds").toInt() - before);
    }
    std::fflush(stdout);
    session->dispose();
    return 0;
}

using bench::Side;

std::optional<Side> runChild(const QString &side, const QProcessEnvironment &env)
{
    return bench::runChild({QStringLiteral("--side"), side}, env, 120000);
}

double medianOf(const std::vector<Side> &runs, const char *key)
{
    std::vector<double> v;
    for (const Side &run : runs)
        v.push_back(run.count(QString::fromLatin1(key)) ? run.at(QString::fromLatin1(key)) : 0);
    return bench::median(v);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bench::Arguments args(app.arguments());
    const QString side = args.text(QStringLiteral("side"));
    const int rounds = int(args.number(QStringLiteral("rounds"), 7, 1));
    const bool withCaption = args.has(QStringLiteral("caption"));
    if (!side.isEmpty())
        return runSide(side);
    bench::noteRenderLoop();

    ts::TestServer server;
    ts::enableState(server);
    if (!server.listen())
        return 1;
    const std::optional<int64_t> anna =
        ts::createAccount(server, QStringLiteral("anna@example.org"), QStringLiteral("anna"), QStringLiteral("Анна"),
                          QStringLiteral("pw"));
    if (!anna)
        return 1;
    ts::ChatRecord &record =
        ts::detail::newChat(server.state(), v1::CHAT_TYPE_CHANNEL, QStringLiteral("Городские новости"), {*anna});
    record.chat.set_username("citynews_bench");
    const int64_t chatId = record.chat.id();
    ts::detail::announceChat(server, record);

    // The statistics answer: 30 daily rows, or none for the chartless side; the moment it is
    // written is the push.
    int dailyRows = kDays;
    double pushedAt = 0;
    server.handle(ts::Envelope::kChannelStats, [&](ts::Exchange &exchange) {
        v1::Envelope out;
        v1::ChannelStats *stats = out.mutable_channel_stats_event();
        stats->set_chat_id(chatId);
        stats->set_subscribers(12480);
        stats->set_admins(3);
        stats->set_posts(940);
        stats->set_posts_today(4);
        stats->set_reactions_total(30211);
        stats->set_comments_total(5120);
        stats->set_pending_requests(7);
        stats->set_new7d(311);
        stats->set_unsubscribed_total(1207);
        for (int i = 0; i < dailyRows; ++i) {
            v1::DailyGrowth *row = stats->add_daily();
            row->set_day(QStringLiteral("2026-11-%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString());
            row->set_joined(20 + (i * 37) % 61);
            row->set_posts(1 + (i * 7) % 6);
            row->set_reactions(100 + i);
            row->set_comments(10 + i);
        }
        if (pushedAt == 0) // a reload's answer is not the first push
            pushedAt = monotonicMs();
        exchange.reply(std::move(out));
    });

    const auto device = [&] { return bench::deviceEnvironment(server, *anna, chatId); };
    QStringList sides{QStringLiteral("chartless"), QStringLiteral("shapes"), QStringLiteral("canvas")};
    if (withCaption)
        sides.append(QStringLiteral("caption"));
    const auto run = [&](const QString &name) -> std::optional<Side> {
        dailyRows = name == QLatin1String("chartless") ? 0 : kDays;
        pushedAt = 0;
        std::optional<Side> values = runChild(name, device());
        if (values && pushedAt > 0) // the first push of the side's load
            (*values)[QStringLiteral("push-ms")] = (*values)[QStringLiteral("drawn-at-ms")] - pushedAt;
        return values;
    };

    const QString loadBefore = loadAverage();
    for (const QString &name : sides) // a first, uncounted round of each side warms the caches
        run(name);
    std::map<QString, std::vector<Side>> runs;
    for (int round = 0; round < rounds; ++round)
        for (const QString &name : sides) {
            const std::optional<Side> values = run(name);
            if (!values)
                return 1;
            runs[name].push_back(*values);
        }

    std::printf("\nStatistics card of a channel, %d daily rows, 1000x900 window, %d rounds (render loop: %s); medians\n",
                kDays, rounds, qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-34s %14s %14s\n", "", "from answer ms", "from push ms");
    const char *const labels[] = {"card without chart", "card, its own chart", "card, QML Canvas chart",
                                  "card, caption without bars"};
    for (int i = 0; i < sides.size(); ++i)
        std::printf("  %-34s %14.2f %14.2f\n", labels[i], medianOf(runs[sides[i]], "answer-ms"),
                    medianOf(runs[sides[i]], "push-ms"));
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    for (const char *key : {"answer-ms", "push-ms"}) {
        const double plain = medianOf(runs[sides[0]], key);
        const double shapes = medianOf(runs[sides[1]], key);
        const double canvas = medianOf(runs[sides[2]], key);
        std::printf("  %s: the card's chart %.2f x the chartless card (goal <= 1.1: %s), %.2f x the Canvas chart (goal <= 1: %s)\n",
                    key, plain > 0 ? shapes / plain : 0, verdict(shapes <= 1.1 * plain), canvas > 0 ? shapes / canvas : 0,
                    verdict(shapes <= canvas));
    }
    if (withCaption) {
        for (const char *key : {"answer-ms", "push-ms"}) {
            const double plain = medianOf(runs[sides[0]], key);
            std::printf("  %s: the caption alone (the rows' caption, no bars) %.2f x the chartless card\n", key,
                        plain > 0 ? medianOf(runs[sides[3]], key) / plain : 0);
        }
    }
    const double rebuilds = medianOf(runs[sides[1]], "reload-builds");
    std::printf("  path builds in a reload with unchanged rows: %.0f (goal 0: %s)\n", rebuilds, verdict(rebuilds == 0));
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
