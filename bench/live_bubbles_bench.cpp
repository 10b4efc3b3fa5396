// 100 bodies updating live: 50 poll and 50 task-list bodies in one window (all in view, a grid of
// scaled cells), over Anna's session, while Bob's session on the same in-process test server
// makes 20 changes a second (a vote on one poll, a done mark on one list, in turn). Beside it, in
// the same run, the plain side: a ListView of plain Text rows, one per entry, each showing the
// entry's summary (the question and the vote count, or the title and the done count), updated
// on the same pushes by a plain string model.
//
// Each side measures, for every push Anna's session takes in, the UI thread's time from the
// push to the frame that shows it (the session's change signal to the window's frameSwapped,
// QSG_RENDER_LOOP=basic: the frame is drawn on the UI thread), and the screen side counts how many
// bodies rebuilt their view per push (the goal: only the changed one). Rounds alternate the
// sides; the harness prints the medians and p95 over all rounds, the ratios beside the plain
// side, and the machine's load average, and checks the goal: median at most 1.5 x the plain
// side's, one rebuilt body per push.
//
// After its pushes, each side draws its window again 40 times with nothing changed: what the
// software rasteriser takes for the frame alone, which every push pays on top of its change.
//
// Two grids put the 100 bodies in the 1280x800 pixels of the window, 128x80 pixels a cell:
// - "cells" (the default, the grid the goal was set on): each body in a clipped cell, its loader
//   scaled by 0.3. The scale keeps every text and every antialiased rectangle from merging with
//   another into one draw (they need the full matrix), and each cell's clip keeps apart what a
//   cell draws; neither happens in the chat.
// - "chat": the window's device pixel ratio is 0.3 (QT_SCALE_FACTOR, set here for the whole run),
//   so the bodies keep their own size in a grid of unclipped cells, as the chat lays its rows
//   out: no item scales or clips a body, and the scene graph batches a body's drawing as it does
//   in the chat. The plain side's rows keep their pixels (8 high, 7 a letter).
//
// Run it under Xvfb:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_live_bubbles [--rounds N]
//       [--seconds S] [--grid chat|cells] [--shot FILE.png]

#include "bench_stats.h"
#include "quick_frames.h"
#include "app/tavo_app.h"
#include "screens/polls/snapshot_bubble.h"
#include "session/session.h"
#include "session/world_test_harness.h"
#include "ui/icon_font.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStringListModel>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace world_test;

namespace {

constexpr int kEach = 50;
constexpr int kRedraws = 40;

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

Window {
    id: win
    // Units per pixel: 1 / 0.3 in the chat grid, whose window has a device pixel ratio of 0.3.
    readonly property real unit: benchCells ? 1 : 1 / 0.3
    width: 1280 * unit
    height: 800 * unit
    visible: true
    color: benchTheme.surface
    Loader {
        anchors.fill: parent
        sourceComponent: benchSide === "screen" ? screen : plain
    }
    Component {
        id: screen
        Grid {
            columns: 10
            Repeater {
                model: benchEntries
                delegate: Item {
                    id: cell
                    required property var modelData
                    width: 128 * win.unit
                    height: 80 * win.unit
                    clip: benchCells
                    Loader {
                        scale: benchCells ? 0.3 : 1
                        transformOrigin: Item.TopLeft
                        sourceComponent: cell.modelData.poll ? pollBody : listBody
                        onLoaded: item.seq = cell.modelData.seq
                    }
                }
            }
        }
    }
    Component {
        id: pollBody
        PollBubble { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    Component {
        id: listBody
        TaskListBubble { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    Component {
        id: plain
        ListView {
            model: benchTexts
            delegate: Text {
                required property string display
                width: ListView.view.width
                height: 8 * win.unit
                text: display
                font.pixelSize: 7 * win.unit
                color: benchTheme.onSurface
            }
        }
    }
}
)";

struct Entry {
    bool poll = true;
    qint64 seq = 0;
};

// The plain side's line for an entry.
QString summaryOf(TavoSession &session, qint64 chatId, const Entry &entry)
{
    if (entry.poll) {
        const auto poll = session.pollResultsOf(chatId, entry.seq);
        return poll ? QStringLiteral("%1 · %2").arg(QString::fromStdString(poll->question())).arg(poll->total_voters())
                    : QString();
    }
    const auto list = session.taskListOf(chatId, entry.seq);
    if (!list)
        return {};
    int done = 0;
    for (const auto &task : list->tasks())
        done += task.done() ? 1 : 0;
    return QStringLiteral("%1 · %2 из %3").arg(QString::fromStdString(list->title())).arg(done).arg(list->tasks_size());
}

struct Side {
    std::vector<double> pushToFrame;
    std::vector<double> rebuildsPerPush;
    // A frame of the window with nothing changed: the least any push can cost on that side.
    std::vector<double> redraw;
};

} // namespace

int main(int argc, char **argv)
{
    // The grid is known before the application starts: the chat grid's pixel ratio is the
    // process's scale factor.
    bool cells = true;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--grid=chat" || (arg == "--grid" && i + 1 < argc && QByteArray(argv[i + 1]) == "chat"))
            cells = false;
    }
    if (!cells)
        qputenv("QT_SCALE_FACTOR", "0.3");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("rounds"), QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per side and round"), QStringLiteral("s"),
                      QStringLiteral("5")});
    parser.addOption({QStringLiteral("grid"), QStringLiteral("chat (unscaled bodies, pixel ratio 0.3) or cells (scaled, clipped)"),
                      QStringLiteral("grid"), QStringLiteral("cells")});
    parser.addOption({QStringLiteral("shot"), QStringLiteral("save the screen side"), QStringLiteral("file")});
    parser.process(app);
    const int rounds = parser.value(QStringLiteral("rounds")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const QString grid = parser.value(QStringLiteral("grid"));
    if (grid != QLatin1String("chat") && grid != QLatin1String("cells")) {
        std::fprintf(stderr, "--grid is chat or cells\n");
        return 1;
    }
    std::printf("grid: %s\n", cells ? "cells (each body scaled 0.3 in a clipped cell)"
                                     : "chat (unscaled, unclipped bodies in a window of pixel ratio 0.3)");

    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &bob = w.signIn(QStringLiteral("bob"));
    const qint64 chatId = ts::createGroupChat(w.server, anna.id, QStringLiteral("Бенч"), {bob.id});
    if (!QTest::qWaitFor([&] { return anna.session->chats().contains(chatId) && bob.session->chats().contains(chatId); }, 10000))
        return 1;
    std::vector<Entry> entries;
    PollSettings multiple;
    multiple.multiple = true;
    for (int i = 0; i < kEach; ++i) {
        const auto poll = waitTask(bob.session->createPoll(chatId, QStringLiteral("Опрос %1").arg(i),
                                                           {QStringLiteral("да"), QStringLiteral("нет")}, multiple));
        entries.push_back({true, poll.seq()});
        const auto list = waitTask(bob.session->createTaskList(
            chatId, QStringLiteral("Список %1").arg(i), {QStringLiteral("раз"), QStringLiteral("два"), QStringLiteral("три")}));
        entries.push_back({false, list.seq()});
    }
    for (const Entry &entry : entries) {
        if (entry.poll)
            waitTask(anna.session->loadPoll(chatId, entry.seq));
        else
            waitTask(anna.session->loadTaskList(chatId, entry.seq));
    }
    waitTask(anna.session->loadMembers(chatId));

    tavo::installAppFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QVariantMap theme =
        TavoAppController::buildTheme(TavoAppController::Brightness::light, QColor::fromRgba(0xFF3390EC), true).toMap();
    QVariantList entryList;
    QStringList texts;
    for (const Entry &entry : entries) {
        entryList.append(QVariantMap{{QStringLiteral("poll"), entry.poll}, {QStringLiteral("seq"), entry.seq}});
        texts.append(summaryOf(*anna.session, chatId, entry));
    }
    QStringListModel plainTexts(texts);

    // Bob's changes, 20 a second, in turn over the entries.
    int next = 0;
    QTimer changer;
    changer.setInterval(50);
    QObject::connect(&changer, &QTimer::timeout, [&] {
        const Entry entry = entries[size_t(next++ % int(entries.size()))];
        if (entry.poll) {
            bob.session->pollVote(chatId, entry.seq, next % 2);
            return;
        }
        const auto list = bob.session->taskListOf(chatId, entry.seq);
        if (list && list->tasks_size() > 0)
            bob.session->setTaskDone(chatId, entry.seq, list->tasks(0).task_id(), !list->tasks(0).done(),
                                     list->tasks(0).version());
    });

    bool countsShown = false;
    const auto runSide = [&](const QString &side, Side &out, const QString &shot) {
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
        engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), anna.session.get());
        engine.rootContext()->setContextProperty(QStringLiteral("benchChatId"), chatId);
        engine.rootContext()->setContextProperty(QStringLiteral("benchEntries"), entryList);
        engine.rootContext()->setContextProperty(QStringLiteral("benchTexts"), &plainTexts);
        engine.rootContext()->setContextProperty(QStringLiteral("benchSide"), side);
        engine.rootContext()->setContextProperty(QStringLiteral("benchCells"), cells);

        // Connected before the views are made, so that the push's time is taken first.
        QElapsedTimer clock;
        clock.start();
        qint64 pushAt = -1;
        const auto pushWatch = QObject::connect(anna.session.get(), &TavoSession::changed, [&] {
            if (pushAt < 0)
                pushAt = clock.nsecsElapsed();
        });
        // The plain side's rows follow the session after the push's time was taken.
        QMetaObject::Connection plainWatch;
        if (side == QLatin1String("plain")) {
            plainWatch = QObject::connect(anna.session.get(), &TavoSession::changed, [&] {
                for (int i = 0; i < int(entries.size()); ++i) {
                    const QString text = summaryOf(*anna.session, chatId, entries[size_t(i)]);
                    const QModelIndex at = plainTexts.index(i);
                    if (at.data().toString() != text)
                        plainTexts.setData(at, text);
                }
            });
        }
        engine.loadData(kDocument);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
        if (!window)
            return false;
        for (int i = 0; i < 10; ++i)
            bench::nextFrame(window);
        // The bodies' controllers, wherever their views stand among the window's items.
        QList<SnapshotBubbleController *> bodies;
        const std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            for (auto *body : item->findChildren<SnapshotBubbleController *>(Qt::FindDirectChildrenOnly))
                bodies.append(body);
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(window->contentItem());
        if (side == QLatin1String("screen") && !countsShown) {
            // What the bodies are made of: every object (items, handlers, controllers, models...),
            // the items among them, and the items that draw (visible, with content of their own).
            countsShown = true;
            int objects = 0;
            int items = 0;
            int drawn = 0;
            for (const SnapshotBubbleController *body : bodies) {
                auto *root = qobject_cast<QQuickItem *>(body->parent());
                if (!root)
                    continue;
                const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                    ++items;
                    ++objects;
                    for (const QObject *child : item->children()) {
                        if (!qobject_cast<const QQuickItem *>(child))
                            objects += 1 + int(child->findChildren<QObject *>().size());
                    }
                    if (item->isVisible() && item->flags().testFlag(QQuickItem::ItemHasContents))
                        ++drawn;
                    for (QQuickItem *child : item->childItems())
                        walk(child);
                };
                walk(root);
            }
            const double n = bodies.isEmpty() ? 1 : double(bodies.size());
            std::printf("per body (%lld bodies): %.1f objects, %.1f items, %.1f drawing items\n",
                        qlonglong(bodies.size()), objects / n, items / n, drawn / n);
        }
        const auto builds = [&bodies] {
            int n = 0;
            for (const SnapshotBubbleController *body : bodies)
                n += body->viewBuilds();
            return n;
        };
        if (!shot.isEmpty()) {
            window->grabWindow().save(shot);
            return true;
        }
        int buildsBefore = builds();
        const auto frameWatch = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (pushAt < 0)
                return;
            out.pushToFrame.push_back(double(clock.nsecsElapsed() - pushAt) / 1e6);
            pushAt = -1;
            if (side == QLatin1String("screen")) {
                const int now = builds();
                out.rebuildsPerPush.push_back(now - buildsBefore);
                buildsBefore = now;
            }
        });
        pushAt = -1;
        changer.start();
        QElapsedTimer run;
        run.start();
        while (run.elapsed() < seconds * 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        changer.stop();
        QTest::qWait(300);
        QObject::disconnect(frameWatch);
        QObject::disconnect(pushWatch);
        QObject::disconnect(plainWatch);
        // The same window drawn again with nothing changed, from the request to the frame.
        for (int i = 0; i < kRedraws; ++i)
            out.redraw.push_back(bench::nextFrame(window));
        return true;
    };

    if (parser.isSet(QStringLiteral("shot"))) {
        Side ignored;
        return runSide(QStringLiteral("screen"), ignored, parser.value(QStringLiteral("shot"))) ? 0 : 1;
    }

    Side screen;
    Side plain;
    std::vector<double> screenMedians;
    std::vector<double> plainMedians;
    std::vector<double> screenRedraws;
    std::vector<double> plainRedraws;
    for (int round = 0; round < rounds; ++round) {
        Side s;
        Side p;
        if (!runSide(QStringLiteral("screen"), s, {}) || !runSide(QStringLiteral("plain"), p, {}))
            return 1;
        screenMedians.push_back(bench::median(s.pushToFrame));
        plainMedians.push_back(bench::median(p.pushToFrame));
        screenRedraws.push_back(bench::median(s.redraw));
        plainRedraws.push_back(bench::median(p.redraw));
        std::printf("round %d: bodies %.2f ms (%zu pushes), plain %.2f ms (%zu pushes)\n", round + 1,
                    screenMedians.back(), s.pushToFrame.size(), plainMedians.back(), p.pushToFrame.size());
        screen.pushToFrame.insert(screen.pushToFrame.end(), s.pushToFrame.begin(), s.pushToFrame.end());
        screen.rebuildsPerPush.insert(screen.rebuildsPerPush.end(), s.rebuildsPerPush.begin(), s.rebuildsPerPush.end());
        plain.pushToFrame.insert(plain.pushToFrame.end(), p.pushToFrame.begin(), p.pushToFrame.end());
    }

    QFile load(QStringLiteral("/proc/loadavg"));
    load.open(QIODevice::ReadOnly);
    const double med = bench::median(screenMedians);
    const double plainMed = bench::median(plainMedians);
    const double p95 = bench::percentile(screen.pushToFrame, 0.95);
    const double plainP95 = bench::percentile(plain.pushToFrame, 0.95);
    const double rebuilds = bench::median(screen.rebuildsPerPush);
    const double maxRebuilds = screen.rebuildsPerPush.empty()
        ? 0 : *std::max_element(screen.rebuildsPerPush.begin(), screen.rebuildsPerPush.end());
    std::printf("push to frame, median of %d rounds: bodies %.2f ms, plain %.2f ms (%.2fx); p95 %.2f ms, plain %.2f ms (%.2fx)\n",
                rounds, med, plainMed, med / plainMed, p95, plainP95, p95 / plainP95);
    std::printf("bodies rebuilt per push: median %.0f, max %.0f\n", rebuilds, maxRebuilds);
    const double redraw = bench::median(screenRedraws);
    const double plainRedraw = bench::median(plainRedraws);
    std::printf("the window drawn again unchanged, median of %d rounds: bodies %.2f ms, plain %.2f ms; the bodies' "
                "redraw alone is %.2fx the plain side's push to frame\n",
                rounds, redraw, plainRedraw, redraw / plainMed);
    std::printf("load average: %s", load.readAll().constData());
    const bool ok = med <= 1.5 * plainMed && rebuilds <= 1;
    std::printf("%s\n", ok ? "goal met" : "GOAL MISSED");
    return ok ? 0 : 2;
}
