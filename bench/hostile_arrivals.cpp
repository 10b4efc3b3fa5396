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
// latitude. Then what a peer's volume costs: a burst of 50 texts of 2-8 MiB between 50 small ones
// and one of 100 texts of 6 MiB (the side stops 3 s after the last row is laid out, and prints
// the memory its process kept then beside what it had before), one 8 MiB text into a fresh chat
// and into a chat that holds 50 such already, and a backlog of 10 texts of 7 MiB that the user's
// next connection catches up with in one page of 70 MiB (the server ends the open one).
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
    {"burst", "burst: 50 texts of 2-8 MiB, 50 small", 250},
    {"burst-6mib", "burst: 100 texts of 6 MiB", 250},
    {"huge-fresh", "8 MiB text, fresh chat", 250},
    {"huge-in-50", "8 MiB text, chat of 50 such", 250},
    {"backlog", "catch-up of 10 texts of 7 MiB (70 MiB)", 250},
};

// The bursts and the huge texts: the texts a case pushes, in order (their sizes in bytes, 0 for a
// small one), and the huge texts the chat holds before it opens.
std::vector<qsizetype> burstOf(const QString &key)
{
    std::vector<qsizetype> sizes;
    if (key == QLatin1String("burst")) {
        // 2, 3, ... 8 MiB in turn, each followed by a small one: 50 + 50, about 257 MiB.
        for (int i = 0; i < 50; ++i) {
            sizes.push_back(qsizetype(2 + i % 7) << 20);
            sizes.push_back(0);
        }
    } else if (key == QLatin1String("burst-6mib")) {
        sizes.assign(100, qsizetype(6) << 20);
    } else if (key.startsWith(QLatin1String("huge-"))) {
        sizes.push_back(qsizetype(8) << 20);
    } else if (key == QLatin1String("backlog")) {
        sizes.assign(10, qsizetype(7) << 20);
    }
    return sizes;
}

int hugeBeforeOf(const QString &key)
{
    return key == QLatin1String("huge-in-50") ? 50 : 0;
}

// A text of `bytes` UTF-8 bytes, words of the chat's own, different for each `salt`.
std::string hugeText(qsizetype bytes, int salt)
{
    std::string piece = (sentence(5 + salt % 5, 9) + QLatin1Char(' ')).toStdString();
    std::string text;
    text.reserve(size_t(bytes) + piece.size());
    while (qsizetype(text.size()) < bytes)
        text += piece;
    text.resize(size_t(bytes));
    // Whole characters only.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();
    return text;
}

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
    // The last row the case adds: every case adds its rows below the earlier ones.
    const int lastRow = kEarlier + hugeBeforeOf(caseName) + std::max<int>(1, int(burstOf(caseName).size())) - 1;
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
    if (!list || !flow.waitFor([&] { return rowLaidOut(list, kEarlier + hugeBeforeOf(caseName) - 1); }, 60000)) {
        std::fprintf(stderr, "the chat did not open with its history\n");
        return 1;
    }
    QQuickWindow *window = flow.window();
    bench::settle(window, 1000);
    const double rssBefore = bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);

    StallWatch watch;
    QElapsedTimer clock;
    qint64 changedAt = -1;
    qint64 shownAt = -1;
    const auto changes = QObject::connect(session, &tavo::TavoSession::changed, [&] {
        if (changedAt < 0)
            changedAt = clock.nsecsElapsed();
    });
    const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shownAt < 0 && rowLaidOut(list, lastRow))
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
    // What the arrival left in memory, 3 s after its last row showed.
    std::printf("kept %.3f\n", bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore);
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
void sendCase(ts::TestServer &server, qint64 chatId, qint64 from, qint64 to, const QString &key)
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
    if (const std::vector<qsizetype> burst = burstOf(key); !burst.empty()) {
        int i = 0;
        for (const qsizetype bytes : burst) {
            v1::Message one = bytes > 0 ? v1::Message() : ordinary(5000 + i);
            if (bytes > 0)
                one.set_text(hugeText(bytes, i));
            one.set_kind(v1::MESSAGE_KIND_TEXT);
            one.set_sender_id(from);
            // The backlog is only stored: the user's connection then ends, and the next one
            // catches up with all of it in one page.
            const bool backlog = key == QLatin1String("backlog");
            ts::detail::fanOut(server, chat, ts::detail::storeMessage(world, chat, one), !backlog);
            ++i;
        }
        if (key == QLatin1String("backlog")) {
            for (ts::Peer *peer : ts::peersOf(server, to))
                peer->closeWith(1001, QStringLiteral("going away"));
        }
        return;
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
    // Catch-up pages of 10: the chat of 50 huge texts comes in pages within the catch-up's bound.
    server.state().syncPageSize = hugeBeforeOf(key) > 0 ? 10 : 200;
    for (int i = 0; i < hugeBeforeOf(key); ++i) {
        v1::Message huge;
        huge.set_kind(v1::MESSAGE_KIND_TEXT);
        huge.set_text(hugeText(qsizetype(8) << 20, 100 + i));
        huge.set_sender_id(*boris);
        const v1::Message stored = ts::detail::storeMessage(server.state(), server.state().chats.at(chatId), huge);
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
            sendCase(server, chatId, *boris, *anna, key);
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
    std::printf("  %-46s %16s %16s %16s %16s\n", "", "longest stall", "(worst round)", "change to frame",
                "memory kept");
    for (const ArrivalCase &c : kCases) {
        if (!only.isEmpty() && only != QLatin1String(c.key))
            continue;
        const std::string key = c.key;
        const auto hung = samples.find(key + " hung");
        const size_t hungRounds = hung == samples.end() ? 0 : hung->second.size();
        std::printf("  %-46s %13.1f ms %13.1f ms %13.1f ms %12.1f MiB", c.label, med(key + " stall"),
                    worst(key + " stall"), med(key + " toframe"), med(key + " kept"));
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
            const std::vector<qsizetype> burst = burstOf(QString::fromLatin1(c.key));
            qsizetype burstBytes = 0;
            for (const qsizetype bytes : burst)
                burstBytes += bytes;
            if (burst.size() > 1) {
                const double ratio = med(std::string(c.key) + " kept") / (double(burstBytes) / double(1 << 20));
                std::printf("  %s: memory kept %.2f x the burst's %.0f MiB (goal <= 1.25: %s)\n", c.key, ratio,
                            double(burstBytes) / double(1 << 20), ratio <= 1.25 ? "met" : "NOT met");
            }
        }
        allRan = allRan && failed[c.key] == 0;
    }
    if (only.isEmpty() || only.startsWith(QLatin1String("huge-"))) {
        const double fresh = med("huge-fresh stall");
        const double full = med("huge-in-50 stall");
        if (!std::isnan(fresh) && !std::isnan(full))
            std::printf("  huge-in-50: %.2f x the fresh chat's stall (goal <= 1.20: %s)\n", full / fresh,
                        full <= fresh * 1.2 ? "met" : "NOT met");
    }
    return allRan;
}

} // namespace hostile
