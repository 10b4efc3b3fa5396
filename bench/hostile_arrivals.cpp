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
// Then whole pages of a peer's volume, which no bound on a reply can hold (the server pages a
// catch-up by 100 updates and older history by 50 messages): a backlog of 10 texts of 7 MiB and
// 10 edits of 7 MiB of one earlier message (140 MiB; done once the last text's row is laid out
// and the edited row's text is the last edit's), a backlog of 86 texts of 7 MiB (602 MiB), a new
// device's first catch-up from 0 of that 140 MiB (done once the chat list shows the chat, the side
// has opened it and its last row is laid out: the server holds the side's first catch-up page
// until its window is up and it says "ready"), and a group whose 50 older messages are texts of
// 2 MiB below the 20 it opens with (the user joined after them, so no catch-up carries them; the
// server holds the chat's first older page until "ready", and the side scrolls to the top once
// the rows came; done once the oldest row is laid out). These sides also print the peak memory
// they added (VmHWM from "ready", reset there, minus the resident memory then), shown beside the
// case's largest single update, and afterwards ask for one ordinary message and wait for its row,
// a check that the connection still works, after the stall and the peak are taken.
//
// Every case is bounded: a side whose UI thread has not taken a ping for 20 s (a window hung
// for good, as a NaN latitude hangs a tree without its finite check) prints that figure, marks
// the round hung and ends itself, and the harness kills a side that has not finished after 3
// minutes (6 for the 602 MiB backlog); the table names the hung and failed rounds beside the case.
// The server forgets each round's messages and update streams once its side has ended.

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

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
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
    double goalMs;         // the longest stall allowed
    double largestMiB = 0; // the largest single update of a whole page's case, shown beside its peak
    int limitS = 180;      // the harness kills a side that has not finished after this long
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
    {"backlog-140mib", "catch-up: 10 texts, 10 edits of 7 MiB", 250, 7},
    {"backlog-600mib", "catch-up: 86 texts of 7 MiB (602 MiB)", 250, 7, 360},
    {"fresh-device", "new device: first catch-up of 140 MiB", 250, 7},
    {"older-page", "group: older page of 50 texts of 2 MiB", 250, 2},
};

const ArrivalCase *caseOf(const QString &key)
{
    for (const ArrivalCase &c : kCases)
        if (key == QLatin1String(c.key))
            return &c;
    return nullptr;
}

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

// ---- Whole pages of a peer's volume --------------------------------------------------------

constexpr qsizetype kPageText = qsizetype(7) << 20;  // each text and edit of a backlog
constexpr qsizetype kOlderText = qsizetype(2) << 20; // each of the group's older messages
// The earlier message the edits change: one of the peer's (an edit is its sender's), ordinary.
constexpr qint64 kEditedSeq = 10;
// How long a side waits for the message that checks its connection after the case.
constexpr int kCheckWaitMs = 20000;

// What a whole page's case holds and what its side waits for. Its private chat holds the 20
// earlier messages at seqs 1-20 and the backlog's texts after them; its group holds the older
// texts at seqs 1-50 and the 20 earlier messages after them.
struct PageCase {
    int texts = 0;      // texts of 7 MiB from the peer after the earlier messages
    int edits = 0;      // then this many edits of 7 MiB of kEditedSeq
    bool fresh = false; // stored before the side starts, which catches up from 0 as a new device
    int older = 0;      // a group whose history starts with this many texts of 2 MiB

    // The newest seq of the chat as it opens, before the case.
    qint64 openSeq() const { return older + kEarlier; }
    // The newest seq once the case is in.
    qint64 lastSeq() const { return openSeq() + texts; }
    // The row the case is done with: the last text's, or the oldest of the older page.
    qint64 doneSeq() const { return older > 0 ? 1 : lastSeq(); }
};

std::optional<PageCase> pageCaseOf(const QString &key)
{
    if (key == QLatin1String("backlog-140mib"))
        return PageCase{10, 10, false, 0};
    if (key == QLatin1String("backlog-600mib"))
        return PageCase{86, 0, false, 0};
    if (key == QLatin1String("fresh-device"))
        return PageCase{10, 10, true, 0};
    if (key == QLatin1String("older-page"))
        return PageCase{0, 0, false, 50};
    return std::nullopt;
}

// What the text of edit `n` (from 1) of kEditedSeq begins with.
QString editMarker(int n)
{
    return QStringLiteral("[правка %1] ").arg(n);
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

// The conversation's list model (MessageListModel), read through its meta-object.
QAbstractItemModel *modelOf(QQuickItem *list)
{
    return list ? qobject_cast<QAbstractItemModel *>(list->property("model").value<QObject *>()) : nullptr;
}

// The row of the message with this seq, -1 while the list has none.
int rowOfSeq(QQuickItem *list, qint64 seq)
{
    QAbstractItemModel *model = modelOf(list);
    int row = -1;
    if (model)
        QMetaObject::invokeMethod(model, "rowOfSeq", Q_RETURN_ARG(int, row), Q_ARG(qint64, seq));
    return row;
}

bool seqLaidOut(QQuickItem *list, qint64 seq)
{
    const int row = rowOfSeq(list, seq);
    return row >= 0 && rowLaidOut(list, row);
}

// The text the model hands the bubble of the message with this seq ("" while there is none).
QString textOfSeq(QQuickItem *list, qint64 seq)
{
    QAbstractItemModel *model = modelOf(list);
    const int row = rowOfSeq(list, seq);
    if (!model || row < 0)
        return {};
    const int role = model->roleNames().key(QByteArrayLiteral("text"), -1);
    return role < 0 ? QString() : model->data(model->index(row, 0), role).toString();
}

// CLOCK_MONOTONIC in seconds, as `perf record -k mono` counts.
double monotonicSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Says "ready" to the harness. With TAVO_BENCH_DEBUG it also says when, so that a profile can be
// cut to the arrival; with TAVO_BENCH_PERF=FILE a profile of this side alone, from here for 5 s
// (perf's own sampling with DWARF call graphs).
void sayReady()
{
    if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
        std::fprintf(stderr, "ready at %.6f\n", monotonicSeconds());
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
}

// Ends the process once the UI thread has not taken a ping of `watch` for kHungMs: prints that
// figure as the longest stall, marks the round hung, and prints what `last` prints (on the
// guard's own thread).
class HungGuard {
public:
    explicit HungGuard(const StallWatch &watch, std::function<void()> last = {})
        : _thread([this, &watch, last = std::move(last)] {
              while (!_over) {
                  if (watch.waitingMs() > kHungMs) {
                      std::printf("stall %d\nhung 1\n", kHungMs);
                      if (last)
                          last();
                      std::fflush(stdout);
                      std::_Exit(0);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~HungGuard() { stop(); }
    HungGuard(const HungGuard &) = delete;
    HungGuard &operator=(const HungGuard &) = delete;

    void stop()
    {
        _over = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _over{false};
    std::thread _thread;
};

// From here on the process's VmHWM counts from what it holds now; false when /proc refused.
bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The screen side of a whole page's case (see the file's first comment).
int runPageSide(const QString &key, const PageCase &plan)
{
    const ArrivalCase *arrival = caseOf(key);
    // A minute of the harness's limit is left for the start, the tail and the check.
    const qint64 limitMs = qint64(arrival ? arrival->limitS : 180) * 1000 - 60000;
    FlowHarness flow; // a profile of its own; its own test server stays unused
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const tavo::SavedAuth record = bench::savedAuthFromEnvironment(env.value(QStringLiteral("TAVO_BENCH_USERNAME")));
    const qint64 chatId = env.value(QStringLiteral("TAVO_BENCH_CHAT")).toLongLong();
    // Only the sign-in is saved: a fresh profile has no local database and so no cursor, and the
    // session's restore starts its catch-up from 0, as a new device's first sign-in does.
    tavo::PrefsTavoStore store(&flow.prefs(), &flow.secure());
    waitTask(store.saveAuth(record));
    if (!flow.launch())
        return 1;
    tavo::TavoSession *session = flow.app()->session();
    QQuickWindow *window = flow.window();
    QQuickItem *list = nullptr;
    const auto openList = [&]() -> QQuickItem * {
        QQuickItem *page = flow.openChat(chatId);
        return page ? page->property("list").value<QQuickItem *>() : nullptr;
    };
    if (!plan.fresh) {
        if (!flow.waitFor(
                [&] { return session->state() == tavo::SessionState::online && session->chats().contains(chatId); },
                30000)) {
            std::fprintf(stderr, "the screen side did not get online\n");
            return 1;
        }
        list = openList();
        if (!list || !flow.waitFor([&] { return seqLaidOut(list, plan.openSeq()); }, 60000)) {
            std::fprintf(stderr, "the chat did not open with its history\n");
            return 1;
        }
    }
    bench::settle(window, 1000);
    const qint64 pid = QCoreApplication::applicationPid();
    const double rssBefore = bench::rssMiB(pid).value_or(0);
    if (!resetPeak())
        std::fprintf(stderr, "the peak memory could not be reset: it counts from the side's start\n");
    const auto peakAdded = [pid, rssBefore] { return bench::statusMiB(pid, "VmHWM:").value_or(0) - rssBefore; };
    const int rowsBefore = list ? list->property("count").toInt() : 0;
    const auto done = [&] {
        if (!list || !seqLaidOut(list, plan.doneSeq()))
            return false;
        return plan.edits == 0 || textOfSeq(list, kEditedSeq).startsWith(editMarker(plan.edits));
    };

    StallWatch watch;
    QElapsedTimer clock;
    qint64 changedAt = -1;
    qint64 shownAt = -1;
    const auto changes = QObject::connect(session, &tavo::TavoSession::changed, [&] {
        if (changedAt < 0)
            changedAt = clock.nsecsElapsed();
    });
    const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (shownAt < 0 && done())
            shownAt = clock.nsecsElapsed();
    });
    watch.start();
    clock.start();
    HungGuard guard(watch, [&peakAdded] { std::printf("peak %.3f\n", peakAdded()); });
    sayReady();
    qint64 nextLook = 0;
    qint64 lastScroll = -1;
    bool openFailed = false;
    while (shownAt < 0 && !openFailed && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        // The new device opens its chat once the chat list shows it (looked for 10 times a second:
        // a look walks the window's items).
        if (plan.fresh && !list && clock.elapsed() >= nextLook) {
            nextLook = clock.elapsed() + 100;
            if (session->chats().contains(chatId) && flow.find(QStringLiteral("chatRow_%1").arg(chatId))) {
                list = openList();
                openFailed = !list;
                // Its rows may all be in by the end of the opening: the frame that shows them
                // came before the list was known here, so one more is asked for.
                window->update();
            }
        }
        // The group asked its older page as it opened (its rows start above seq 1). To the top
        // once the rows came, or after 5 s without them (a scroll to the top asks the page
        // again), and twice a second until the oldest row is laid out: the page's own load
        // scrolls back down once it is in.
        if (plan.older > 0 && list && (list->property("count").toInt() > rowsBefore || clock.elapsed() > 5000)
            && (lastScroll < 0 || clock.elapsed() - lastScroll > 500)) {
            QMetaObject::invokeMethod(list, "positionViewAtBeginning");
            lastScroll = clock.elapsed();
        }
    }
    if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
        std::fprintf(stderr, "done at %.6f\n", monotonicSeconds());
    const qint64 end = clock.elapsed() + (shownAt < 0 ? 0 : kTailMs);
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    guard.stop();
    watch.stop();
    QObject::disconnect(changes);
    QObject::disconnect(frames);
    const double peak = peakAdded();
    if (shownAt < 0) {
        std::fprintf(stderr, "%s: %s within %lld s (longest stall %.1f ms, peak %.1f MiB added)\n", qPrintable(key),
                     openFailed ? "the chat's row showed but the chat did not open" : "the case was not done",
                     limitMs / 1000, watch.longestMs(), peak);
        return 1;
    }
    std::printf("stall %.3f\n", watch.longestMs());
    std::printf("toframe %.3f\n", double(shownAt - std::max<qint64>(changedAt, 0)) / 1e6);
    std::printf("kept %.3f\n", bench::rssMiB(pid).value_or(0) - rssBefore);
    std::printf("peak %.3f\n", peak);
    // The connection still works: one ordinary message from the peer, pushed, reaches its row.
    // Its time is counted in neither the stall nor the peak, both taken above.
    std::printf("check\n");
    std::fflush(stdout);
    const qint64 checkSeq = plan.lastSeq() + 1;
    const bool checked = flow.waitFor([&] { return rowOfSeq(list, checkSeq) >= 0; }, kCheckWaitMs)
        && QMetaObject::invokeMethod(list, "positionViewAtEnd")
        && flow.waitFor([&] { return seqLaidOut(list, checkSeq); }, 5000);
    if (!checked)
        std::fprintf(stderr, "%s: the message sent after the case did not show\n", qPrintable(key));
    std::printf("checked %d\n", checked ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

} // namespace

int runArrivalSide(const QString &caseName)
{
    if (const std::optional<PageCase> plan = pageCaseOf(caseName))
        return runPageSide(caseName, *plan);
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
    HungGuard guard(watch);
    sayReady();
    while (shownAt < 0 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
        std::fprintf(stderr, "row shown at %.6f\n", monotonicSeconds());
    const qint64 end = clock.elapsed() + kTailMs;
    while (clock.elapsed() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    guard.stop();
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

// ---- The harness's part of the whole pages ---------------------------------------------------

// A group of `peer` whose history starts with `older` texts of 2 MiB, sent before the user
// joined (so they are in the peer's update stream only, and no catch-up of the user's carries
// them); then `user` joins as a plain member, as the server's own join records it (the chat for
// the user, the member for every member). Its id.
qint64 groupWithOlderHistory(ts::TestServer &server, qint64 user, qint64 peer, int older)
{
    ts::ServerState &world = server.state();
    const qint64 chatId = ts::createGroupChat(server, peer, QStringLiteral("Походы"), {});
    ts::ChatRecord &chat = world.chats.at(chatId);
    for (int i = 0; i < older; ++i) {
        v1::Message text;
        text.set_kind(v1::MESSAGE_KIND_TEXT);
        text.set_sender_id(peer);
        text.set_text(hugeText(kOlderText, 200 + i));
        ts::detail::fanOut(server, chat, ts::detail::storeMessage(world, chat, std::move(text)), false);
    }
    chat.members.push_back(user);
    chat.chat.set_member_count(int64_t(chat.members.size()));
    ts::GroupChatState &group = world.groups.chats[chatId];
    group.rights[user] = 0;
    group.joinedAtMs[user] = ts::detail::nowMs();
    v1::Update added;
    added.set_kind(v1::UPDATE_KIND_CHAT_ADDED);
    added.set_chat_id(chatId);
    *added.mutable_chat() = chat.chat;
    ts::detail::record(server, user, added, false);
    v1::Update member;
    member.set_kind(v1::UPDATE_KIND_MEMBER_ADDED);
    *member.mutable_member() = ts::detail::memberInfo(world, chat, user).member();
    ts::detail::toMembers(server, chat, member);
    return chatId;
}

// The volume of a page's case from `from`, recorded in the members' streams without a push, as
// what was sent while the user's device was away: the texts, then the edits of kEditedSeq, each
// made as it is stored (the server keeps them all; this process holds one at a time besides).
void storeVolume(ts::TestServer &server, qint64 chatId, qint64 from, const PageCase &plan)
{
    ts::ServerState &world = server.state();
    ts::ChatRecord &chat = world.chats.at(chatId);
    for (int i = 0; i < plan.texts; ++i) {
        v1::Message text;
        text.set_kind(v1::MESSAGE_KIND_TEXT);
        text.set_sender_id(from);
        text.set_text(hugeText(kPageText, 300 + i));
        ts::detail::fanOut(server, chat, ts::detail::storeMessage(world, chat, std::move(text)), false);
    }
    // Each edit as the server's edit handler keeps it: the message's text and entities replaced,
    // its edit time set, and MESSAGE_UPDATED with the whole message in every member's stream.
    for (int n = 1; n <= plan.edits; ++n) {
        v1::Message &edited = chat.messages.at(kEditedSeq);
        const std::string marker = editMarker(n).toStdString();
        edited.set_text(marker + hugeText(kPageText - qsizetype(marker.size()), 400 + n));
        edited.clear_entities();
        ts::detail::setTime(edited.mutable_edited_at(), ts::detail::nowMs());
        v1::Update update;
        update.set_kind(v1::UPDATE_KIND_MESSAGE_UPDATED);
        update.set_chat_id(chatId);
        *update.mutable_message() = edited;
        for (const int64_t member : chat.members)
            ts::detail::record(server, member, update, false);
    }
}

// A `sync` answered as the server's handler answers it.
void answerSync(ts::Exchange &exchange)
{
    const auto me = ts::detail::signedIn(exchange);
    if (!me)
        return;
    v1::Envelope out;
    v1::UpdateBatch page = ts::syncPage(exchange.server(), *me, exchange.request().sync().last_update_id());
    out.mutable_update_batch()->Swap(&page);
    exchange.reply(std::move(out));
}

// A `getMessages` answered as the server's handler answers it: the chat's messages below
// `before_seq` (and above `after_seq`), at most a page of them, oldest first.
void answerHistory(ts::Exchange &exchange)
{
    const auto me = ts::detail::signedIn(exchange);
    if (!me)
        return;
    const v1::GetMessagesRequest &request = exchange.request().get_messages();
    ts::ChatRecord *chat = ts::detail::memberChat(exchange, request.chat_id(), *me);
    if (!chat)
        return;
    const int pageSize = exchange.server().state().historyPageSize;
    const int limit = request.limit() > 0 ? std::min(request.limit(), pageSize) : pageSize;
    const int64_t before = request.before_seq() > 0 ? request.before_seq() : INT64_MAX;
    std::vector<const v1::Message *> page;
    for (auto it = chat->messages.lower_bound(before); it != chat->messages.begin() && int(page.size()) < limit;) {
        --it;
        if (request.after_seq() > 0 && it->first <= request.after_seq())
            break;
        page.push_back(&it->second);
    }
    v1::Envelope out;
    v1::MessagePage *messages = out.mutable_message_page();
    for (auto it = page.rbegin(); it != page.rend(); ++it)
        *messages->add_messages() = **it;
    messages->set_last_seq(chat->chat.last_seq());
    exchange.reply(std::move(out));
}

// The first request of a kind from the side, held by the server until the side says "ready" and
// then answered as the server's handler answers it: the new device's first catch-up page (so
// that the stall counts the catch-up, not the making of the window), the group's first older
// page (asked as the chat opens). Anything else, and anything once released, is answered at once.
struct HeldRequest {
    void (*answer)(ts::Exchange &) = nullptr;
    std::optional<ts::Exchange> exchange;
    bool released = false;

    void release()
    {
        released = true;
        if (exchange) {
            answer(*exchange);
            exchange.reset();
        }
    }
};

std::shared_ptr<HeldRequest> holdFirst(ts::TestServer &server, ts::BodyCase body, qint64 account, qint64 chatId)
{
    auto held = std::make_shared<HeldRequest>();
    held->answer = body == v1::Envelope::kSync ? answerSync : answerHistory;
    // The handler outlives the round when the side never asks: it holds its own share.
    server.handleOnce(body, [held, account, chatId, &server](ts::Exchange &exchange) {
        const bool ours = ts::accountOf(server, exchange.peer()) == account
            && (!exchange.request().has_get_messages() || exchange.request().get_messages().chat_id() == chatId);
        if (ours && !held->released && !held->exchange)
            held->exchange = exchange;
        else
            held->answer(exchange);
    });
    return held;
}

// The round's messages and update streams go once its side has ended: every round makes fresh
// accounts and a chat of its own, and the large cases would otherwise keep gigabytes here.
void forgetRound(ts::TestServer &server, qint64 chatId, qint64 user, qint64 peer)
{
    ts::ServerState &world = server.state();
    if (const auto chat = world.chats.find(chatId); chat != world.chats.end())
        chat->second.messages.clear();
    world.streams.erase(user);
    world.streams.erase(peer);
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
    const std::optional<PageCase> page = pageCaseOf(key);
    const qint64 chatId = page && page->older > 0 ? groupWithOlderHistory(server, *anna, *boris, page->older)
                                                  : ts::privateChat(server, *anna, *boris);
    for (int i = 1; i <= kEarlier; ++i) {
        v1::Message earlier = i == kEarlier ? allStyles() : ordinary(i);
        earlier.set_sender_id(i % 3 == 0 ? *anna : *boris);
        const v1::Message stored = ts::detail::storeMessage(server.state(), server.state().chats.at(chatId), earlier);
        ts::detail::fanOut(server, server.state().chats.at(chatId), stored, false);
    }
    // Catch-up pages of 10: the chat of 50 huge texts comes in pages within the catch-up's bound.
    // The whole pages' cases: pages of 100 updates, each of their backlogs one page.
    server.state().syncPageSize = page ? 100 : hugeBeforeOf(key) > 0 ? 10 : 200;
    for (int i = 0; i < hugeBeforeOf(key); ++i) {
        v1::Message huge;
        huge.set_kind(v1::MESSAGE_KIND_TEXT);
        huge.set_text(hugeText(qsizetype(8) << 20, 100 + i));
        huge.set_sender_id(*boris);
        const v1::Message stored = ts::detail::storeMessage(server.state(), server.state().chats.at(chatId), huge);
        ts::detail::fanOut(server, server.state().chats.at(chatId), stored, false);
    }

    // The new device's account holds the volume before the device starts; the server holds its
    // first catch-up page, and the group's first older page, until the side is ready.
    std::shared_ptr<HeldRequest> held;
    if (page && page->fresh) {
        storeVolume(server, chatId, *boris, *page);
        held = holdFirst(server, v1::Envelope::kSync, *anna, chatId);
    } else if (page && page->older > 0) {
        held = holdFirst(server, v1::Envelope::kGetMessages, *anna, chatId);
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
    bool checkSent = false;
    QEventLoop loop;
    QObject::connect(&side, &QProcess::readyReadStandardOutput, [&] {
        output += side.readAllStandardOutput();
        if (!sent && output.contains("ready\n")) {
            sent = true;
            if (held) {
                held->release();
            } else if (page) {
                // The backlog is only stored: the user's connection then ends, and the next one
                // catches up with all of it in one page.
                storeVolume(server, chatId, *boris, *page);
                for (ts::Peer *peer : ts::peersOf(server, *anna))
                    peer->closeWith(1001, QStringLiteral("going away"));
            } else {
                sendCase(server, chatId, *boris, *anna, key);
            }
        }
        // After a whole page's case, one ordinary message, pushed as the server does for a
        // message sent: the side waits for its row.
        if (page && !checkSent && output.contains("\ncheck\n")) {
            checkSent = true;
            ts::ChatRecord &chat = server.state().chats.at(chatId);
            v1::Message check = ordinary(4343);
            check.set_kind(v1::MESSAGE_KIND_TEXT);
            check.set_sender_id(*boris);
            ts::detail::fanOut(server, chat, ts::detail::storeMessage(server.state(), chat, check), true);
        }
    });
    QObject::connect(&side, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&side, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    const ArrivalCase *arrival = caseOf(key);
    QTimer::singleShot((arrival ? arrival->limitS : 180) * 1000, &loop, &QEventLoop::quit);
    side.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--arrival"), key});
    loop.exec();
    if (held) {
        held->released = true;
        held->exchange.reset();
    }
    const bool finished = side.state() == QProcess::NotRunning;
    if (!finished) {
        side.kill();
        side.waitForFinished(5000);
    }
    forgetRound(server, chatId, *anna, *boris);
    if (!finished) {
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
    std::printf("  %-46s %16s %16s %16s %16s %16s %16s\n", "", "longest stall", "(worst round)", "change to frame",
                "memory kept", "peak added", "largest update");
    for (const ArrivalCase &c : kCases) {
        if (!only.isEmpty() && only != QLatin1String(c.key))
            continue;
        const std::string key = c.key;
        const auto hung = samples.find(key + " hung");
        const size_t hungRounds = hung == samples.end() ? 0 : hung->second.size();
        std::printf("  %-46s %13.1f ms %13.1f ms %13.1f ms %12.1f MiB", c.label, med(key + " stall"),
                    worst(key + " stall"), med(key + " toframe"), med(key + " kept"));
        // The whole pages: the peak the side added while the case ran, beside the largest update.
        if (c.largestMiB > 0)
            std::printf(" %12.1f MiB %12.0f MiB", med(key + " peak"), c.largestMiB);
        if (hungRounds > 0)
            std::printf("  (%zu rounds hung: no answer within %d s, counted as %d ms)", hungRounds, kHungMs / 1000,
                        kHungMs);
        if (failed[key] > 0)
            std::printf("  (%d rounds failed)", failed[key]);
        if (const auto checks = samples.find(key + " checked"); checks != samples.end()) {
            const auto lost = std::count(checks->second.begin(), checks->second.end(), 0.0);
            if (lost > 0)
                std::printf("  (%d rounds: the message sent after it did not show)", int(lost));
        }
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
            if (c.largestMiB > 0) {
                const double peak = med(std::string(c.key) + " peak");
                std::printf("  %s: peak memory added %.1f MiB, %.2f x the largest update's %.0f MiB (to hold: about "
                            "1.5 x it plus what the views hold)\n",
                            c.key, peak, peak / c.largestMiB, c.largestMiB);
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
