// The chats tab with 10,000 chats in a real window (run it under Xvfb with QSG_RENDER_LOOP=basic,
// so every frame is made and shown on this thread; LP_NUM_THREADS=0 makes Mesa's software
// rasteriser draw on it too, which keeps other load on the machine out of the numbers):
//
//   (a) scrolling: the list moves a fixed step per frame, and each frame's time is measured from
//       the move to the frame's swap (polish, new rows, sync, render). The real ChatListScreen
//       (its ChatListModel over a session of 10,000 chats) beside a plain ListView of two-line
//       Text rows of the same height, in the same run; median, p95 and max of each, and the
//       longest frame after the first second. Goal: p95 at most 1.5 x the plain list's, no
//       frame over 50 ms after the first second.
//   (b) one new message among the 10,000 chats: the model's update (the session read afresh
//       and diffed, the row moved; what bench_chat_list_model measures without a view) and the
//       frame that shows it.
//
// The session's model is filled directly, as in chat_list_model_bench.cpp: 5,999 private chats
// with their peers, 3,000 groups and 1,000 channels with avatars, the favourites chat, three
// messages each, a quarter the user's own, one unread per chat. Nobody is signed in to a server:
// the banner reads "Требуется вход" and the avatars' downloads fail at once (a broken picture).
//
//   bench_chat_list [--frames N] [--rounds N] [--step PX] [--shot FILE.png] [--dark]

#include "app/tavo_app.h"
#include "bench_stats.h"
#include "quick_frames.h"
#include "chat_world.h"
#include "contracts/envelope.pb.h"
#include "screens/home/chat_list_model.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using bench::nextFrame;
using bench::settle;
using bench::percentile;
using namespace tavo;
namespace v1 = tavo::v1;

namespace {

using namespace chat_world;

constexpr int kRowHeight = 72;

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    // "screen": the chats tab; "plain": two-line Text rows of the same height.
    property string variant: "screen"
    color: benchTheme.surface
    Loader {
        anchors.fill: parent
        sourceComponent: window.variant === "screen" ? screen : plain
    }
    Component {
        id: screen
        ChatListScreen { theme: benchTheme; session: benchSession }
    }
    Component {
        id: plain
        ListView {
            objectName: "plainList"
            model: 10000
            clip: true
            delegate: Item {
                required property int index
                width: ListView.view.width
                height: 72
                Column {
                    x: 80
                    y: 14
                    spacing: 6
                    Text { text: "Чат номер " + index; font.pixelSize: 16; font.weight: 600 }
                    Text { text: "Сообщение 3: встречаемся завтра у входа"; font.pixelSize: 14; color: "gray" }
                }
            }
        }
    }
}
)";

struct Stats {
    double median = 0;
    double p95 = 0;
    double max = 0;
    double maxAfterFirstSecond = 0;
    int frames = 0;
};

QQuickItem *listOf(QQuickWindow *window, const QString &name)
{
    return window->findChild<QQuickItem *>(name);
}

// Shows one variant; the other one's items are gone once it returns.
void show(QQuickWindow *window, const QString &variant, int settleMs)
{
    window->setProperty("variant", variant);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle(window, settleMs);
}

// Moves the list down by `step` each frame for `frames` frames.
Stats scroll(QQuickWindow *window, const QString &name, int frames, int step)
{
    QQuickItem *list = listOf(window, name);
    Stats stats;
    if (!list)
        return stats;
    list->setProperty("contentY", 0);
    settle(window, 300);
    std::vector<double> times;
    times.reserve(size_t(frames));
    QElapsedTimer run;
    run.start();
    qreal y = 0;
    for (int i = 0; i < frames; ++i) {
        const qint64 startedMs = run.elapsed();
        y += step;
        list->setProperty("contentY", y);
        const double ms = nextFrame(window);
        times.push_back(ms);
        if (startedMs >= 1000)
            stats.maxAfterFirstSecond = std::max(stats.maxAfterFirstSecond, ms);
    }
    stats.frames = frames;
    stats.median = percentile(times, 0.5);
    stats.p95 = percentile(times, 0.95);
    stats.max = *std::max_element(times.begin(), times.end());
    return stats;
}

// The median of each figure over the runs; the longest frame after the first second of all runs.
Stats medianOf(const std::vector<Stats> &runs)
{
    const auto mid = [&runs](double Stats::*field) {
        std::vector<double> v;
        for (const Stats &s : runs)
            v.push_back(s.*field);
        return percentile(v, 0.5);
    };
    Stats out;
    out.median = mid(&Stats::median);
    out.p95 = mid(&Stats::p95);
    out.max = mid(&Stats::max);
    for (const Stats &s : runs)
        out.maxAfterFirstSecond = std::max(out.maxAfterFirstSecond, s.maxAfterFirstSecond);
    out.frames = runs.empty() ? 0 : runs.front().frames;
    return out;
}

void printRow(const char *name, const Stats &s)
{
    std::printf("  %-34s %7.2f %7.2f %7.2f %16.2f\n", name, s.median, s.p95, s.max, s.maxAfterFirstSecond);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int frames = 600;
    int rounds = 5;
    int step = 24;
    QString shot;
    bool dark = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--frames") && i + 1 < args.size())
            frames = std::max(10, args[++i].toInt());
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--step") && i + 1 < args.size())
            step = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--shot") && i + 1 < args.size())
            shot = args[++i];
        else if (args[i] == QLatin1String("--dark"))
            dark = true;
    }
    bench::noteRenderLoop();

    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsStore::setShared(&prefs);
    prefs.setBool(QStringLiteral("bg_prompt_done"), true);
    auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
    fill(*session);

    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QVariantMap theme =
        TavoAppController::buildTheme(dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light,
                                      QColor::fromRgba(0xFF3390EC), true)
            .toMap();
    engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), session.get());
    engine.loadData(kDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    settle(window, 1000);

    auto *screen = window->findChild<QQuickItem *>(QStringLiteral("chatListScreen"));
    auto *model = screen ? qobject_cast<ChatListModel *>(screen->property("chats").value<QObject *>()) : nullptr;
    if (!model || model->rowCount() != kChats) {
        std::fprintf(stderr, "the screen did not show %d chats (screen %p, model %p, rows %d)\n", kChats,
                     static_cast<void *>(screen), static_cast<void *>(model), model ? model->rowCount() : -1);
        return 1;
    }
    if (!shot.isEmpty()) {
        window->grabWindow().save(shot);
        return 0;
    }

    // (a) Scrolling: the plain list and the screen in turn, `rounds` times (a first round before
    // them warms caches and the glyph atlas alike). Each figure is the median over the rounds,
    // which keeps a burst of other load on the machine from deciding the result; the longest
    // frame after the first second is the longest of all rounds.
    show(window, QStringLiteral("plain"), 300);
    scroll(window, QStringLiteral("plainList"), 100, step);
    show(window, QStringLiteral("screen"), 500);
    scroll(window, QStringLiteral("chatList"), 100, step);
    std::vector<Stats> plainRuns;
    std::vector<Stats> chatRuns;
    for (int round = 0; round < rounds; ++round) {
        show(window, QStringLiteral("plain"), 500);
        plainRuns.push_back(scroll(window, QStringLiteral("plainList"), frames, step));
        show(window, QStringLiteral("screen"), 1000);
        chatRuns.push_back(scroll(window, QStringLiteral("chatList"), frames, step));
    }
    const Stats plain = medianOf(plainRuns);
    const Stats chats = medianOf(chatRuns);

    // (b) One new message into the chat at the bottom of the list.
    screen = window->findChild<QQuickItem *>(QStringLiteral("chatListScreen"));
    model = qobject_cast<ChatListModel *>(screen->property("chats").value<QObject *>());
    listOf(window, QStringLiteral("chatList"))->setProperty("contentY", 0);
    settle(window, 300);
    std::vector<double> updates;
    std::vector<double> shown;
    qint64 clockMs = kStartMs + qint64(kChats) * 60000;
    bool moved = true;
    for (int i = 0; i < 100; ++i) {
        const qint64 chatId = model->data(model->index(model->rowCount() - 1), ChatListModel::ChatIdRole).toLongLong();
        const qint64 seq = session->messages().value(chatId).lastKey() + 1;
        v1::Envelope envelope;
        *envelope.mutable_new_message()->mutable_message() =
            makeMessage(chatId, seq, kPeer + chatId, clockMs += 1000, "Новое сообщение");
        SessionTestAccess{*session}.push(envelope);
        QElapsedTimer timer;
        timer.start();
        model->refreshNow();
        updates.push_back(double(timer.nsecsElapsed()) / 1e6);
        shown.push_back(nextFrame(window));
        moved = moved && model->rowOf(chatId) == 1;
    }

    std::printf("\nChats tab, %d chats, %dx%d window, %d rounds of %d frames at %d px per frame (render loop: %s, "
                "LP_NUM_THREADS: %s); medians over the rounds\n",
                kChats, window->width(), window->height(), rounds, frames, step,
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))),
                qPrintable(qEnvironmentVariable("LP_NUM_THREADS", QStringLiteral("default"))));
    std::printf("  %-34s %7s %7s %7s %16s\n", "(a) frame time, ms", "median", "p95", "max", "max after 1 s");
    printRow("plain ListView, two Text rows", plain);
    printRow("ChatListScreen", chats);
    const double ratio = plain.p95 > 0 ? chats.p95 / plain.p95 : 0;
    std::printf("  p95 ratio %.2f (goal <= 1.50: %s); longest frame after 1 s %.2f ms (goal <= 50: %s)\n", ratio,
                ratio <= 1.5 ? "met" : "NOT met", chats.maxAfterFirstSecond,
                chats.maxAfterFirstSecond <= 50 ? "met" : "NOT met");
    std::printf("  %-34s %7s %7s %7s\n", "(b) one new message, ms", "median", "p95", "max");
    std::printf("  %-34s %7.2f %7.2f %7.2f\n", "model update (read, diff, move)", percentile(updates, 0.5),
                percentile(updates, 0.95), *std::max_element(updates.begin(), updates.end()));
    std::printf("  %-34s %7.2f %7.2f %7.2f\n", "the frame that shows it", percentile(shown, 0.5),
                percentile(shown, 0.95), *std::max_element(shown.begin(), shown.end()));
    std::printf("  the chat moved to the top (below the favourites) every time: %s\n", moved ? "yes" : "NO");

    session->dispose();
    return 0;
}
