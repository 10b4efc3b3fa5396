// The hostile-text benchmark's whole arrivals: what the worst a peer can send costs the UI thread
// from the push on the socket to the frame, in the program's real window (the chats tab below
// the open conversation, as a person has it), beside an ordinary message the same way.
//
// The harness (this process) runs the protocol test server. For every case and round it makes a
// fresh pair of accounts with a private chat of 20 ordinary messages and starts the screen side,
// a child process: the program's window as the flow tests launch it (tests/support/
// flow_harness.h), signed in as the first account over the harness's server, with that chat
// open. Once the side says "ready" the harness stores the case's message from the second account
// and pushes it, as the server does for a message sent (the poll, task list and location behind
// it are what the server answers when the body asks). The side watches its UI thread the whole
// time (tests/support/stall_watch.h: the longest wait of a ping posted every millisecond) and
// stops 3 s after the first frame in which the new row is laid out; it prints that longest stall
// and the time from the session's first change notification to that frame.
//
// Cases: an ordinary message; a 1 MB text with 3 entities; a poll of a 1 MB question and 200
// options of 50 KB; a poll of 100,000 options; a task list of a 1 MB title; a location at a NaN
// latitude.
//
// Every case is bounded: a side whose UI thread has not taken a ping for 20 s (a window hung
// for good, as a NaN latitude hangs a tree without its finite check) prints that figure, marks
// the round hung and ends itself, and the harness kills a side that has not finished after 3
// minutes; the table names the hung and failed rounds beside the case.

#include "hostile_arrivals.h"

#include "bench_session.h"
#include "bench_stats.h"
#include "hostile_messages.h"
#include "quick_frames.h"

#include "app/launch.h"
#include "contracts/envelope.pb.h"
#include "geo_services.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "store/store.h"
#include "support/flow_harness.h"
#include "support/stall_watch.h"
#include "support/wait_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

namespace {

namespace ts = tavo::testserver;
namespace v1 = tavo::v1;

constexpr int kTailMs = 3000;
// A side whose UI thread has not come back after this long is reported hung at this figure, and
// ends itself.
constexpr int kHungMs = 20000;

struct ArrivalCase {
    const char *key;
    const char *label;
    double goalMs; // the longest stall allowed
};

const ArrivalCase kCases[] = {
    {"ordinary", "ordinary message", 250},
    {"text", "1 MB text, 3 entities", 250},
    {"poll-large", "poll: 1 MB question, 200 options of 50 KB", 150},
    {"poll-many", "poll: 100,000 options", 250},
    {"tasks", "task list: 1 MB title", 250},
    {"location", "location at a NaN latitude", 250},
};

// ---- The screen side ----------------------------------------------------------------------

// The row is made and laid out (it has its height); it may lie just below the viewport.
bool rowLaidOut(QQuickItem *list, int row)
{
    if (!list || list->property("count").toInt() <= row)
        return false;
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item && item->isVisible() && item->height() > 0;
}

} // namespace

int runArrivalSide(const QString &caseName)
{
    Q_UNUSED(caseName);
    FlowHarness flow; // a profile of its own; its own test server stays unused
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const tavo::SavedAuth record = bench::savedAuthFromEnvironment(env.value(QStringLiteral("TAVO_BENCH_USERNAME")));
    const qint64 chatId = env.value(QStringLiteral("TAVO_BENCH_CHAT")).toLongLong();
    tavo::PrefsTavoStore store(&flow.prefs(), &flow.secure());
    waitTask(store.saveAuth(record));
    if (!flow.launch())
        return 1;
    tavo::TavoSession *session = flow.app()->session();
    if (!flow.waitFor(
            [&] { return session->state() == tavo::SessionState::online && session->chats().contains(chatId); },
            30000)) {
        std::fprintf(stderr, "the screen side did not get online\n");
        return 1;
    }
    QQuickItem *page = flow.openChat(chatId);
    QQuickItem *list = page ? page->property("list").value<QQuickItem *>() : nullptr;
    if (!list || !flow.waitFor([&] { return rowLaidOut(list, kEarlier - 1); }, 30000)) {
        std::fprintf(stderr, "the chat did not open with its history\n");
        return 1;
    }
    QQuickWindow *window = flow.window();
    bench::settle(window, 1000);

    StallWatch watch;
    QElapsedTimer clock;
    qint64 changedAt = -1;
    qint64 shownAt = -1;
    const auto changes = QObject::connect(session, &tavo::TavoSession::changed, [&] {
        if (changedAt < 0)
            changedAt = clock.nsecsElapsed();
    });
    const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shownAt < 0 && rowLaidOut(list, kEarlier))
            shownAt = clock.nsecsElapsed();
    });
    watch.start();
    clock.start();
    std::atomic<bool> over{false};
    std::thread guard([&] {
        while (!over) {
            if (watch.waitingMs() > kHungMs) {
                std::printf("stall %d\nhung 1\n", kHungMs);
                std::fflush(stdout);
                std::_Exit(0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // With TAVO_BENCH_DEBUG the side says when (CLOCK_MONOTONIC, as `perf record -k mono` counts),
    // so that a profile can be cut to the arrival.
    const bool debug = qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG");
    const auto monotonic = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    if (debug)
        std::fprintf(stderr, "ready at %.6f\n", monotonic());
    // With TAVO_BENCH_PERF=FILE a profile of this side alone, from here for 5 s (perf's own
    // sampling with DWARF call graphs).
    if (const QString profile = qEnvironmentVariable("TAVO_BENCH_PERF"); !profile.isEmpty()) {
        QProcess::startDetached(QStringLiteral("perf"),
                                {QStringLiteral("record"), QStringLiteral("-F"), QStringLiteral("1999"),
                                 QStringLiteral("--call-graph"), QStringLiteral("dwarf,65528"), QStringLiteral("-p"),
                                 QString::number(QCoreApplication::applicationPid()), QStringLiteral("-o"), profile,
                                 QStringLiteral("--"), QStringLiteral("sleep"), QStringLiteral("5")});
        QThread::msleep(500);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (shownAt < 0 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (debug)
        std::fprintf(stderr, "row shown at %.6f\n", monotonic());
    const qint64 end = clock.elapsed() + kTailMs;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    over = true;
    guard.join();
    watch.stop();
    QObject::disconnect(changes);
    QObject::disconnect(frames);
    if (shownAt < 0) {
        std::fprintf(stderr, "the new row was not shown\n");
        return 1;
    }
    std::printf("stall %.3f\n", watch.longestMs());
    std::printf("toframe %.3f\n", double(shownAt - std::max<qint64>(changedAt, 0)) / 1e6);
    std::fflush(stdout);
    return 0;
}

namespace {

// ---- The harness's part -------------------------------------------------------------------

QString repeatedTo(const QString &piece, qsizetype size)
{
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

// Stores the case's message from `from` in the chat, with what the server keeps behind it, and
// pushes it to the chat's members.
void sendCase(ts::TestServer &server, qint64 chatId, qint64 from, const QString &key)
{
    ts::ServerState &world = server.state();
    ts::ChatRecord &chat = world.chats.at(chatId);
    v1::Message message;
    if (key == QLatin1String("text"))
        message = largeText();
    else if (key == QLatin1String("ordinary"))
        message = ordinary(4242);
    const QString big = repeatedTo(sentence(7, 9) + QLatin1Char(' '), kLargeChars);
    if (key.startsWith(QLatin1String("poll"))) {
        message.set_kind(v1::MESSAGE_KIND_POLL);
        message.set_text(key == QLatin1String("poll-large") ? big.toStdString() : "Куда поедем?");
    } else if (key == QLatin1String("tasks")) {
        message.set_kind(v1::MESSAGE_KIND_TASK_LIST);
        message.set_text(big.toStdString());
    } else if (key == QLatin1String("location")) {
        message.set_kind(v1::MESSAGE_KIND_LOCATION);
    } else {
        message.set_kind(v1::MESSAGE_KIND_TEXT);
    }
    message.set_sender_id(from);
    const v1::Message stored = ts::detail::storeMessage(world, chat, message);
    const qint64 seq = stored.seq();

    if (key.startsWith(QLatin1String("poll"))) {
        ts::PollRecord &poll = world.extra.polls[{chatId, seq}];
        poll.creatorId = from;
        v1::PollResults &results = poll.results;
        results.set_chat_id(chatId);
        results.set_seq(seq);
        results.set_poll_id(world.extra.nextPollId++);
        results.set_question(stored.text());
        const bool large = key == QLatin1String("poll-large");
        const std::string option = repeatedTo(sentence(3, 7) + QLatin1Char(' '), 50 * 1000).toStdString();
        for (int i = 0; i < (large ? 200 : 100000); ++i)
            results.add_options(large ? option : "вариант " + std::to_string(i + 1));
        results.set_closed(false);
    } else if (key == QLatin1String("tasks")) {
        ts::TaskListRecord &list = world.extra.taskLists[{chatId, seq}];
        v1::TaskListSnapshot &snapshot = list.snapshot;
        snapshot.set_chat_id(chatId);
        snapshot.set_seq(seq);
        snapshot.set_list_id(world.extra.nextTaskListId++);
        snapshot.set_title(stored.text());
        snapshot.set_creator_id(from);
        snapshot.set_anyone_can_add(true);
        snapshot.set_anyone_can_check(true);
        snapshot.set_closed(false);
        *snapshot.mutable_created_at() = stored.created_at();
        for (const char *text : {"купить билеты", "забронировать гостиницу", "собрать вещи"}) {
            v1::TaskItem *task = snapshot.add_tasks();
            task->set_task_id(list.nextTaskId++);
            task->set_text(text);
            task->set_author_id(from);
            task->set_version(1);
            *task->mutable_created_at() = stored.created_at();
        }
    } else if (key == QLatin1String("location")) {
        v1::LocationSnapshot &snapshot = world.extra.locations[{chatId, seq}];
        snapshot.set_chat_id(chatId);
        snapshot.set_seq(seq);
        snapshot.set_sender_id(from);
        snapshot.mutable_point()->set_latitude(std::numeric_limits<double>::quiet_NaN());
        snapshot.mutable_point()->set_longitude(37.6173);
        snapshot.set_live(false);
        snapshot.set_stopped(false);
        *snapshot.mutable_updated_at() = stored.created_at();
    }
    ts::detail::fanOut(server, chat, stored, true);
}

// One screen side for `key`: its figures, none when it failed.
std::optional<std::map<QString, double>> runSide(ts::TestServer &server, ts::GeoServices &geo, const QString &key,
                                                 int number)
{
    const QString suffix = QString::number(number);
    const std::optional<int64_t> anna =
        ts::createAccount(server, QStringLiteral("anna%1@example.org").arg(suffix), QStringLiteral("anna") + suffix,
                          QStringLiteral("Анна"), QStringLiteral("secret-password"));
    const std::optional<int64_t> boris =
        ts::createAccount(server, QStringLiteral("boris%1@example.org").arg(suffix), QStringLiteral("boris") + suffix,
                          QStringLiteral("Борис"), QStringLiteral("secret-password"));
    if (!anna || !boris)
        return std::nullopt;
    const qint64 chatId = ts::privateChat(server, *anna, *boris);
    for (int i = 1; i <= kEarlier; ++i) {
        v1::Message earlier = i == kEarlier ? allStyles() : ordinary(i);
        earlier.set_sender_id(i % 3 == 0 ? *anna : *boris);
        const v1::Message stored = ts::detail::storeMessage(server.state(), server.state().chats.at(chatId), earlier);
        ts::detail::fanOut(server, server.state().chats.at(chatId), stored, false);
    }

    QProcessEnvironment env = bench::deviceEnvironment(server, *anna, chatId);
    env.insert(QStringLiteral("TAVO_BENCH_USERNAME"), QStringLiteral("anna") + suffix);
    env.insert(QStringLiteral("TAVO_MAP_TILES"), geo.tileTemplate());
    env.insert(QStringLiteral("TAVO_GEOCODER"), server.httpUrl());
    env.insert(QStringLiteral("TAVO_WEB_MAP"), geo.webMapBase());
    QProcess side;
    side.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    side.setProcessEnvironment(env);
    QByteArray output;
    bool sent = false;
    QEventLoop loop;
    QObject::connect(&side, &QProcess::readyReadStandardOutput, [&] {
        output += side.readAllStandardOutput();
        if (!sent && output.contains("ready\n")) {
            sent = true;
            sendCase(server, chatId, *boris, key);
        }
    });
    QObject::connect(&side, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&side, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    side.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--arrival"), key});
    loop.exec();
    if (side.state() != QProcess::NotRunning) {
        side.kill();
        side.waitForFinished(5000);
        std::fprintf(stderr, "the %s side did not finish\n", qPrintable(key));
        return std::nullopt;
    }
    output += side.readAllStandardOutput();
    if (side.exitStatus() != QProcess::NormalExit || side.exitCode() != 0) {
        std::fprintf(stderr, "the %s side failed (exit %d)\n", qPrintable(key), side.exitCode());
        return std::nullopt;
    }
    return bench::figuresIn(output);
}

} // namespace

bool runArrivals(int rounds, const QString &only)
{
    ts::TestServer server;
    ts::enableState(server);
    if (!server.listen()) {
        std::fprintf(stderr, "the test server did not start\n");
        return false;
    }
    ts::GeoServices geo(server);
    const QString loadBefore = bench::loadAverage();
    int number = 0;
    // Warms the disk and shader caches, uncounted.
    if (!runSide(server, geo, QStringLiteral("ordinary"), ++number))
        return false;
    bool allRan = true;
    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, int> failed;
    for (int r = 0; r < rounds; ++r) {
        for (const ArrivalCase &c : kCases) {
            if (!only.isEmpty() && only != QLatin1String(c.key))
                continue;
            const auto figures = runSide(server, geo, QString::fromLatin1(c.key), ++number);
            if (!figures) {
                ++failed[c.key];
                continue;
            }
            for (const auto &[name, value] : *figures)
                samples[std::string(c.key) + ' ' + name.toStdString()].push_back(value);
        }
    }
    const auto med = [&samples](const std::string &key) {
        const auto found = samples.find(key);
        return found == samples.end() || found->second.empty() ? std::nan("") : bench::median(found->second);
    };
    const auto worst = [&samples](const std::string &key) {
        const auto found = samples.find(key);
        return found == samples.end() || found->second.empty()
                   ? std::nan("")
                   : *std::max_element(found->second.begin(), found->second.end());
    };

    std::printf("\nWhole arrivals in the program's window (the chats tab below the open chat), push on the socket to "
                "the frame and 3 s after, %d rounds; medians over the rounds\n",
                rounds);
    std::printf("load average before: %s, after: %s\n", qPrintable(loadBefore), qPrintable(bench::loadAverage()));
    std::printf("  %-46s %16s %16s %16s\n", "", "longest stall", "(worst round)", "change to frame");
    for (const ArrivalCase &c : kCases) {
        if (!only.isEmpty() && only != QLatin1String(c.key))
            continue;
        const std::string key = c.key;
        const auto hung = samples.find(key + " hung");
        const size_t hungRounds = hung == samples.end() ? 0 : hung->second.size();
        std::printf("  %-46s %13.1f ms %13.1f ms %13.1f ms", c.label, med(key + " stall"), worst(key + " stall"),
                    med(key + " toframe"));
        if (hungRounds > 0)
            std::printf("  (%zu rounds hung: no answer within %d s, counted as %d ms)", hungRounds, kHungMs / 1000,
                        kHungMs);
        if (failed[key] > 0)
            std::printf("  (%d rounds failed)", failed[key]);
        std::printf("\n");
    }
    for (const ArrivalCase &c : kCases) {
        if (only.isEmpty() || only == QLatin1String(c.key)) {
            const double stall = med(std::string(c.key) + " stall");
            std::printf("  %s: longest stall %.1f ms (goal <= %.0f: %s)\n", c.key, stall, c.goalMs,
                        stall <= c.goalMs ? "met" : "NOT met");
        }
        allRan = allRan && failed[c.key] == 0;
    }
    return allRan;
}

} // namespace hostile
