// The group settings screen of a group with 10,000 members (with --channel: the channel settings
// screen of a channel with 10,000 subscribers), next to a plain ListView of 10,000 Text rows over
// a string list model, each side in a process of its own started by this one (the same binary
// with --side screen|plain), one after the other, several rounds.
//
// The stateful test server runs in the harness, on 127.0.0.1; its world is written directly (no
// client makes it): 10,000 accounts and a group of them owned by Anna. The screen side is a
// session of Anna's over loopback (her tokens come in the environment), so the server's own work
// and memory stay out of the measured process. Anna owns the group, so the screen's load asks
// for the members, then the invite links and the moderation log.
//
// Each side measures:
//   build:  the screen side from the last answer of its load (the last protocol frame the
//           session received before the first frame with member rows, taken as the connection
//           has read it: bench/frame_tap.h) to that frame, so the round trips are left out
//           (they are given apart: from the moment the page is made to that last answer); the
//           plain side from the moment the list is made over its model to its first frame with
//           rows;
//   scroll: frameSwapped intervals while the list moves from the top to the bottom at 3,000 px/s
//           (its position set from the clock before each frame): mean, p99 and frames over 33 ms;
//   RSS:    VmRSS after the page has settled minus VmRSS just before it was made.
// The harness prints the medians over the rounds and the machine's load average, and checks the
// goals: build at most 1.5 x the plain list's and under 300 ms; scroll p99 at most 1.2 x the plain
// list's and no more frames over 33 ms than it; added RSS at most 1.5 x the plain list's and under
// 40 MiB.
//
// --sketch adds a third side: the screen's first frame drawn by plain items that do nothing over
// the same names (the profile, the members' heading and rows of an avatar, a name, a line and a
// menu mark), the least a page of Qt Quick items can cost to show it and scroll it.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_group_settings [--rounds N]
//       [--seconds S] [--shot FILE.png] [--channel] [--sketch]

#include "bench_session.h"
#include "bench_stats.h"
#include "frame_tap.h"
#include "quick_frames.h"
#include "app/tavo_app.h"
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
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringListModel>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <map>
#include <numeric>
#include <optional>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;
namespace ts = tavo::testserver;
using bench::nextFrame;
using bench::settle;
using bench::processCpuMs;
using bench::loadAverage;
using bench::percentile;

namespace {

constexpr int kMembers = 10000;
constexpr double kSpeed = 3000; // px/s

const char *const kDocument = R"qml(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    property bool opened: false
    Loader {
        objectName: "loader"
        anchors.fill: parent
        active: window.opened
        sourceComponent: benchSide === "sketch" ? sketch : benchSide !== "screen" ? plain
                       : benchChannel ? channelScreen : screen
    }
    Component {
        id: screen
        GroupSettingsScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    Component {
        id: channelScreen
        ChannelSettingsScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    // The screen's first frame drawn by plain items that do nothing: the title, the profile with
    // its two buttons, the members' heading and button, and rows of an avatar, a name, a line and
    // a menu mark. What it costs is the least any page of Qt Quick items can cost to show it.
    // An outlined button's look: the rim, the icon and the label.
    component OutlinedSketch: Rectangle {
        id: outlined
        property string icon
        property string label
        width: text.implicitWidth + 46
        height: 32
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: benchTheme.outline || "#79747E"
        Icon {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            name: outlined.icon
            size: 18
            color: benchTheme.primary
        }
        Text {
            id: text
            x: 36
            anchors.verticalCenter: parent.verticalCenter
            text: outlined.label
            font.pixelSize: 14
            color: benchTheme.primary
        }
    }
    Component {
        id: sketch
        Item {
            Icon { x: 12; y: 12; name: "arrow_back"; color: benchTheme.onSurface }
            Text {
                x: 52
                y: 14
                text: benchChannel ? "Настройки канала" : "Настройки группы"
                font.pixelSize: 18
                font.weight: Font.DemiBold
                color: benchTheme.onSurface
            }
            ListView {
                objectName: "groupSettingsList"
                y: 48
                width: parent.width
                height: parent.height - y
                model: benchTexts
                header: Item {
                    width: ListView.view.width
                    height: 216
                    Rectangle {
                        x: 16
                        y: 8
                        width: 52
                        height: 52
                        radius: 26
                        color: "#E57373"
                        Text { anchors.centerIn: parent; text: "Д"; font.pixelSize: 20; color: "white" }
                    }
                    Text {
                        x: 84
                        y: 14
                        text: "Десять тысяч"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: benchTheme.onSurface
                    }
                    Text {
                        x: 84
                        y: 40
                        text: "Описание не задано"
                        font.pixelSize: 14
                        color: benchTheme.onSurfaceVariant
                    }
                    Row {
                        x: 16
                        y: 74
                        spacing: 8
                        OutlinedSketch { icon: "edit"; label: "Изменить профиль" }
                        OutlinedSketch { icon: "image"; label: "Установить аватар" }
                    }
                    Rectangle { y: 124; width: parent.width; height: 1; color: benchTheme.outlineVariant || "#C3C7CF" }
                    Text {
                        x: 16
                        y: 146
                        text: (benchChannel ? "Подписчики" : "Участники") + " (10001)"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: benchTheme.onSurface
                    }
                    OutlinedSketch { x: 16; y: 180; icon: "person_add"; label: "Добавить участников" }
                }
                delegate: Item {
                    id: member
                    objectName: "memberRow"
                    required property string display
                    required property int index
                    width: ListView.view.width
                    height: 60
                    Rectangle {
                        x: 16
                        y: 10
                        width: 40
                        height: 40
                        radius: 20
                        color: benchTheme.primary
                        Text {
                            anchors.centerIn: parent
                            text: member.display.charAt(0)
                            font.pixelSize: 16
                            color: "white"
                        }
                    }
                    Text {
                        x: 72
                        y: 10
                        width: parent.width - 120
                        text: member.display
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        color: benchTheme.onSurface
                    }
                    Text {
                        x: 72
                        y: 32
                        text: "@member" + member.index + " · участник"
                        font.pixelSize: 13
                        color: benchTheme.onSurfaceVariant
                    }
                    Icon {
                        x: parent.width - 40
                        y: 18
                        name: "more_vert"
                        size: 24
                        color: benchTheme.onSurfaceVariant
                    }
                }
            }
        }
    }
    Component {
        id: plain
        ListView {
            objectName: "groupSettingsList"
            model: benchTexts
            delegate: Text {
                objectName: "memberRow"
                required property string display
                x: 16
                width: ListView.view.width - 32
                height: 56
                verticalAlignment: Text.AlignVCenter
                text: display
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 15
                color: benchTheme.onSurface
            }
        }
    }
}
)qml";

// The channel case: the harness passes it to its sides in the environment.
bool isChannel() { return qEnvironmentVariable("TAVO_BENCH_KIND") == QLatin1String("channel"); }

// The screen's list; the plain side's list takes the group screen's name.
QString listName()
{
    return isChannel() && qEnvironmentVariable("TAVO_BENCH_SIDE") == QLatin1String("screen")
        ? QStringLiteral("channelSettingsList")
        : QStringLiteral("groupSettingsList");
}

QString nameOf(int i)
{
    static const char *const first[] = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Захар"};
    static const char *const last[] = {"Петрова", "Смирнов", "Иванова", "Кузнецов", "Соколова", "Попов"};
    return QString::fromUtf8(first[i % 8]) + QLatin1Char(' ') + QString::fromUtf8(last[(i / 8) % 6])
        + QStringLiteral(" %1").arg(i);
}

// 10,000 accounts written straight into the server's world.
QList<int64_t> addAccounts(ts::TestServer &server)
{
    ts::ServerState &world = server.state();
    QList<int64_t> ids;
    ids.reserve(kMembers);
    for (int i = 0; i < kMembers; ++i) {
        const int64_t id = world.nextAccountId++;
        ts::AccountRecord &record = world.accounts[id];
        record.account.set_id(id);
        record.account.set_type(v1::ACCOUNT_TYPE_USER);
        record.account.set_username(QStringLiteral("member%1").arg(i).toStdString());
        record.account.set_display_name(nameOf(i).toStdString());
        world.streams[id];
        ids.append(id);
    }
    return ids;
}

// Some member row is made and visible inside the list.
bool rowsDrawn(QQuickWindow *window)
{
    auto *list = window->findChild<QQuickItem *>(listName());
    if (!list || list->property("count").toInt() < kMembers)
        return false;
    auto *content = list->property("contentItem").value<QQuickItem *>();
    if (!content)
        return false;
    for (QQuickItem *row : content->childItems())
        if (row->objectName() == QLatin1String("memberRow") && row->isVisible() && row->height() > 0) {
            const qreal top = row->mapToItem(list, QPointF()).y();
            if (top >= 0 && top < list->height())
                return true;
        }
    return false;
}

int runSide(const QString &side, double seconds, const QString &shot)
{
    qputenv("TAVO_BENCH_SIDE", side.toUtf8());
    // The session's database goes to a folder of its own; the caches (fonts, shaders) stay warm.
    QTemporaryDir home;
    if (side == QLatin1String("screen")) {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    }
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<TavoSession> session;
    const qint64 chatId = qEnvironmentVariable("TAVO_BENCH_CHAT").toLongLong();
    QStringListModel texts;
    if (side == QLatin1String("screen")) {
        session = bench::sessionFromEnvironment(prefs, secure, QStringLiteral("anna"));
        if (!QTest::qWaitFor([&] { return session->state() == SessionState::online && session->chats().contains(chatId); },
                             20000)) {
            std::fprintf(stderr, "the session did not come online with the group\n");
            return 1;
        }
    } else {
        QStringList rows;
        rows.reserve(kMembers);
        for (int i = 0; i < kMembers; ++i)
            rows.append(nameOf(i));
        texts.setStringList(rows);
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
    engine.rootContext()->setContextProperty(QStringLiteral("benchTexts"), &texts);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSide"), side);
    engine.rootContext()->setContextProperty(QStringLiteral("benchChannel"), isChannel());
    engine.loadData(kDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    settle(window, 500);

    // Open.
    const double rssBefore = bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);
    QElapsedTimer open;
    const double cpuBefore = processCpuMs();
    bool drawn = false;
    double openMs = 0;
    double openCpuMs = 0;
    // A frame's arrival, before the session handles its message (the session is the only
    // connection in this process).
    double lastAnswerMs = 0;
    std::optional<bench::ReceivedFrames> received;
    if (session)
        received.emplace([&](const v1::Envelope &) {
            if (!drawn)
                lastAnswerMs = double(open.nsecsElapsed()) / 1e6;
        });
    const auto check = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (!drawn && rowsDrawn(window)) {
            drawn = true;
            openMs = double(open.nsecsElapsed()) / 1e6;
            openCpuMs = processCpuMs() - cpuBefore;
        }
    });
    open.start();
    window->setProperty("opened", true);
    while (!drawn && open.elapsed() < 30000) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(check);
    if (!drawn) {
        std::fprintf(stderr, "%s: no member rows were drawn\n", qPrintable(side));
        return 1;
    }
    settle(window, 1000);
    std::printf("build-ms %.2f\nopen-ms %.2f\nopen-cpu-ms %.2f\nround-trips-ms %.2f\n", openMs - lastAnswerMs, openMs,
                openCpuMs, lastAnswerMs);
    std::printf("rss-mib %.2f\n", bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore);
    const auto [objects, items] = bench::loadedObjects(window, qEnvironmentVariableIsSet("TAVO_BENCH_TYPES"));
    std::printf("objects %d\nitems %d\n", objects, items);
    if (!shot.isEmpty()) {
        window->grabWindow().save(shot);
        return 0;
    }

    // Scroll from the top to the bottom at a steady speed.
    auto *list = window->findChild<QQuickItem *>(listName());
    const qreal startY = list->property("contentY").toReal();
    auto frames = std::make_unique<bench::FrameIntervals>(window);
    const QElapsedTimer &clock = frames->clock;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const qreal bottom = list->property("originY").toReal() + list->property("contentHeight").toReal()
            - list->height();
        const qreal y = std::min(bottom, startY + kSpeed * double(clock.nsecsElapsed()) / 1e9);
        list->setProperty("contentY", y);
        nextFrame(window);
        if (y >= bottom)
            break;
    }
    const std::vector<double> intervals = std::move(frames->intervals);
    frames.reset();
    const double mean = intervals.empty() ? 0 : std::accumulate(intervals.begin(), intervals.end(), 0.0) / double(intervals.size());
    std::printf("scroll-frames %zu\nscroll-mean %.2f\nscroll-p99 %.2f\n", intervals.size(), mean,
                percentile(intervals, 0.99));
    std::printf("scroll-slow %d\n", int(std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > 33; })));
    std::fflush(stdout);
    if (session)
        session->dispose();
    return 0;
}

using bench::Side;

std::optional<Side> runChild(const QString &side, double seconds, const QProcessEnvironment &env,
                             const QString &shot = {})
{
    QStringList args{QStringLiteral("--side"), side, QStringLiteral("--seconds"), QString::number(seconds)};
    if (!shot.isEmpty())
        args << QStringLiteral("--shot") << shot;
    return bench::runChild(args, env, 300000);
}

Side medianOf(const std::vector<Side> &runs)
{
    Side out;
    for (const auto &[key, value] : runs.front()) {
        std::vector<double> v;
        for (const Side &run : runs)
            v.push_back(run.count(key) ? run.at(key) : 0);
        out[key] = bench::median(v);
    }
    return out;
}

void printSide(const char *name, Side s)
{
    std::printf("  %-26s %9.1f %9.1f %9.1f %8.2f %8.2f %7.0f %7.0f %9.1f\n", name, s[QStringLiteral("build-ms")],
                s[QStringLiteral("open-ms")], s[QStringLiteral("round-trips-ms")], s[QStringLiteral("scroll-mean")],
                s[QStringLiteral("scroll-p99")], s[QStringLiteral("scroll-slow")], s[QStringLiteral("scroll-frames")],
                s[QStringLiteral("rss-mib")]);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bench::Arguments args(app.arguments());
    const QString side = args.text(QStringLiteral("side"));
    const QString shot = args.text(QStringLiteral("shot"));
    const int rounds = int(args.number(QStringLiteral("rounds"), 5, 1));
    const double seconds = args.number(QStringLiteral("seconds"), 8, 0.5);
    const bool withSketch = args.has(QStringLiteral("sketch"));
    if (args.has(QStringLiteral("channel")))
        qputenv("TAVO_BENCH_KIND", "channel");
    if (!side.isEmpty())
        return runSide(side, seconds, shot);
    bench::noteRenderLoop();

    // The world: Anna and 10,000 others in one group, written straight into the server.
    ts::TestServer server;
    ts::enableState(server);
    if (!server.listen())
        return 1;
    const std::optional<int64_t> anna =
        ts::createAccount(server, QStringLiteral("anna@example.org"), QStringLiteral("anna"), QStringLiteral("Анна"),
                          QStringLiteral("pw"));
    if (!anna)
        return 1;
    int64_t chatId = 0;
    if (isChannel()) {
        std::vector<int64_t> members{*anna};
        for (const int64_t id : addAccounts(server))
            members.push_back(id);
        ts::ChatRecord &channel =
            ts::detail::newChat(server.state(), v1::CHAT_TYPE_CHANNEL, QStringLiteral("Десять тысяч"), members);
        ts::detail::announceChat(server, channel);
        chatId = channel.chat.id();
    } else {
        chatId = ts::createGroupChat(server, *anna, QStringLiteral("Десять тысяч"), addAccounts(server));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVO_BENCH_SERVER"), server.wsUrl());
    env.insert(QStringLiteral("TAVO_BENCH_ACCOUNT"), QString::number(*anna));
    env.insert(QStringLiteral("TAVO_BENCH_CHAT"), QString::number(chatId));
    // Each start is a device of its own.
    const auto device = [&] { return bench::deviceEnvironment(server, *anna, chatId); };
    if (!shot.isEmpty())
        return runChild(QStringLiteral("screen"), seconds, device(), shot) ? 0 : 1;

    const QString loadBefore = loadAverage();
    // A first, uncounted round of each side warms the disk cache and the shader caches alike.
    runChild(QStringLiteral("plain"), 1, env);
    runChild(QStringLiteral("screen"), 1, device());
    if (withSketch)
        runChild(QStringLiteral("sketch"), 1, env);
    std::vector<Side> plainRuns;
    std::vector<Side> screenRuns;
    std::vector<Side> sketchRuns;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Side> plain = runChild(QStringLiteral("plain"), seconds, env);
        const std::optional<Side> screen = runChild(QStringLiteral("screen"), seconds, device());
        if (!plain || !screen)
            return 1;
        plainRuns.push_back(*plain);
        screenRuns.push_back(*screen);
        if (withSketch) {
            const std::optional<Side> sketch = runChild(QStringLiteral("sketch"), seconds, env);
            if (!sketch)
                return 1;
            sketchRuns.push_back(*sketch);
        }
    }
    Side plain = medianOf(plainRuns);
    Side screen = medianOf(screenRuns);

    std::printf(isChannel() ? "\nChannel of %d subscribers" : "\nGroup of %d members", kMembers);
    std::printf(", 1000x720 window, %d rounds, scrolling down at %.0f px/s for up to %.1f s (render loop: %s); "
                "medians over the rounds\n",
                rounds, kSpeed, seconds,
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-26s %9s %9s %9s %8s %8s %7s %7s %9s\n", "", "build ms", "open ms", "trips ms", "mean ms",
                "p99 ms", ">33 ms", "frames", "+RSS MiB");
    printSide("plain ListView, Text rows", plain);
    printSide(isChannel() ? "ChannelSettingsScreen" : "GroupSettingsScreen", screen);
    if (withSketch)
        printSide("its first frame, plain items", medianOf(sketchRuns));
    const auto ratio = [&](const char *key) {
        const double base = plain[QString::fromLatin1(key)];
        return base > 0 ? screen[QString::fromLatin1(key)] / base : 0;
    };
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    const double build = screen[QStringLiteral("build-ms")];
    const double rss = screen[QStringLiteral("rss-mib")];
    std::printf("  first frame with rows after the last answer: %.2f x the plain list's build (goal <= 1.5: %s), "
                "%.1f ms (goal < 300: %s)\n",
                ratio("build-ms"), verdict(ratio("build-ms") <= 1.5), build, verdict(build < 300));
    std::printf("  scroll p99: %.2f x the plain list's (goal <= 1.2: %s); frames over 33 ms: %.0f, the plain list %.0f "
                "(goal: no more: %s)\n",
                ratio("scroll-p99"), verdict(ratio("scroll-p99") <= 1.2), screen[QStringLiteral("scroll-slow")],
                plain[QStringLiteral("scroll-slow")],
                verdict(screen[QStringLiteral("scroll-slow")] <= plain[QStringLiteral("scroll-slow")]));
    std::printf("  added RSS: %.2f x the plain list's (goal <= 1.5: %s), %.1f MiB (goal < 40: %s)\n", ratio("rss-mib"),
                verdict(ratio("rss-mib") <= 1.5), rss, verdict(rss < 40));
    std::printf("  objects (items) after the first frame: %.0f (%.0f), the plain list %.0f (%.0f)\n",
                screen[QStringLiteral("objects")], screen[QStringLiteral("items")], plain[QStringLiteral("objects")],
                plain[QStringLiteral("items")]);
    if (withSketch) {
        Side sketch = medianOf(sketchRuns);
        const auto sketchRatio = [&](const char *key) {
            const double base = plain[QString::fromLatin1(key)];
            return base > 0 ? sketch[QString::fromLatin1(key)] / base : 0;
        };
        std::printf("  the same first frame of plain items: scroll p99 %.2f x the plain list's, added RSS %.2f x\n",
                    sketchRatio("scroll-p99"), sketchRatio("rss-mib"));
    }
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    return 0;
}
