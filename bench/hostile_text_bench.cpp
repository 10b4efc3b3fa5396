// What one message costs the UI thread when it arrives in an open conversation, for the worst a
// peer can send beside the ordinary: one message of 30,000 entities, one of 30,000 letters run
// together each under a bold entity of its own, one of a 1 MB text, and 1,000 ordinary messages
// arriving one after another. Beside it, in the same window and the same
// run, a plain ListView of plain Text rows gets the same characters the same way.
//
// Each message is one arrival: the session holds it and notifies (the plain side appends the
// text to its model); storing it is the session's work, not the bubble's. "Lay out" runs from
// there to the first swapped frame after which the new row is made and has its height (the
// conversation does not scroll to a long message of someone else, so its row may lie just below
// the viewport); "first draw" is the frame after the list has moved to its end (the row in
// view); "draw" the median frame once it is laid out while the list moves 40 px up and down.
// Each is counted as the UI thread's own CPU time (CLOCK_THREAD_CPUTIME_ID; with
// QSG_RENDER_LOOP=basic the frames are made and drawn on that thread), and lay out and draw also
// as wall time. For the ordinary messages the figures are per message (medians over the 1,000),
// the draws sampled after every 100th. The last earlier message of each chat shows every word in
// every style, so the glyphs are made before the measured message comes.
//
// Every round is a process of its own (the same binary with --round), so no cache of one round
// helps the next; one uncounted round warms the disk and shader caches. The harness prints the
// medians over the rounds, the load average before and after, and checks the goals: the worst
// message lays out in at most 100 ms (the bold letters, one word, in 150 ms) and draws in at
// most 16 ms of UI thread.
//
// Then the whole arrivals (hostile_arrivals.cpp): the 1 MB text, a poll of a 1 MB question and
// 200 options of 50 KB, a poll of 100,000 options, a task list of a 1 MB title and a location at
// a NaN latitude, each from the push on the socket to the frame in the program's real window,
// beside an ordinary message: the UI thread's longest stall, goal at most 250 ms (the huge
// poll's 150 ms). Then a peer's volume: bursts of large texts, an 8 MiB text into a fresh chat
// and into one of 50 such, and catch-ups of 70 MiB, of 140 MiB (10 texts and 10 edits of 7 MiB)
// and of 602 MiB (86 texts of 7 MiB), a new device's first catch-up of that 140 MiB, and a
// group's older page of 50 texts of 2 MiB; for the last four also the peak memory the window's
// process added, beside the largest single update. A case that hangs the window is reported
// hung after 20 s rather than holding the run.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic, on the xcb platform:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_hostile_text [--rounds N]
//       [--ordinary N] [--part layout|arrivals] [--case ordinary|text|poll-large|poll-many|tasks|location|
//       burst|burst-6mib|huge-fresh|huge-in-50|backlog|backlog-140mib|backlog-600mib|fresh-device|older-page]
// One round alone: bench_hostile_text --round [--only entities|letters|large|ordinary]; with
// TAVO_BENCH_DEBUG=1 it prints each frame of an arrival.

#include "app/tavo_app.h"
#include "bench_stats.h"
#include "hostile_arrivals.h"
#include "hostile_messages.h"
#include "contracts/model.pb.h"
#include "quick_frames.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

namespace tavo {

// Fills the session's model directly, as messages from the server would.
struct SessionTestAccess {
    TavoSession &s;
    void signIn(qint64 id)
    {
        v1::Account me;
        me.set_id(id);
        me.set_display_name("Я");
        s._me = me;
    }
    void addChat(const v1::Chat &chat) { s._chats.insert(chat.id(), chat); }
    void addMessage(v1::Message message)
    {
        const qint64 chat = message.chat_id();
        const qint64 seq = message.seq();
        s._messages[chat][seq] = std::move(message);
        s._messagesChanged(chat);
    }
    void notify() { s.notify(); }
};

} // namespace tavo

using namespace tavo;

using bench::settle;

namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kPeer = 2;

using namespace hostile;

// The plain side's rows: one text each.
class PlainTexts : public QAbstractListModel {
    Q_OBJECT

public:
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_texts.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return index.isValid() && role == Qt::UserRole + 1 ? QVariant(_texts.at(index.row())) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return {{Qt::UserRole + 1, "body"}}; }
    void append(const QString &text)
    {
        beginInsertRows({}, int(_texts.size()), int(_texts.size()));
        _texts.append(text);
        endInsertRows();
    }
    void clear()
    {
        beginResetModel();
        _texts.clear();
        endResetModel();
    }

private:
    QStringList _texts;
};

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    // "": nothing; "screen": the conversation page of `chat`; "plain": a plain list of texts.
    property string side: ""
    property var chat: 0
    Loader {
        anchors.fill: parent
        sourceComponent: window.side === "screen" ? screen : window.side === "plain" ? plain : null
    }
    Component {
        id: screen
        ChatScreen { theme: benchTheme; session: benchSession; chatId: window.chat }
    }
    Component {
        id: plain
        ListView {
            objectName: "messageList"
            model: benchPlain
            spacing: 8
            topMargin: 12
            bottomMargin: 12
            onCountChanged: positionViewAtEnd()
            delegate: Text {
                required property string body
                x: 12
                width: ListView.view.width * 0.75
                text: body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: benchTheme.onSurface
            }
        }
    }
}
)";

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Cost {
    double cpu = 0;
    double wall = 0;
};

template <typename F>
Cost measure(F &&work)
{
    const double cpu = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    work();
    return {threadCpuMs() - cpu, double(wall.nsecsElapsed()) / 1e6};
}

// The shown list (the other side's may linger, hidden, until it is deleted).
QQuickItem *listOf(QQuickWindow *window)
{
    for (QQuickItem *list : window->findChildren<QQuickItem *>(QStringLiteral("messageList")))
        if (list->isVisible())
            return list;
    return nullptr;
}

QQuickItem *rowItem(QQuickWindow *window, int row)
{
    QQuickItem *list = listOf(window);
    QQuickItem *item = nullptr;
    if (list)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item;
}

// The last of `rows` rows is made and laid out (it has its height). The conversation does not
// scroll to a long message of someone else: its row may lie just below the viewport.
bool lastRowMade(QQuickWindow *window, int rows)
{
    QQuickItem *list = listOf(window);
    QQuickItem *item = rowItem(window, rows - 1);
    return list && list->property("count").toInt() == rows && item && item->isVisible() && item->height() > 0;
}

// From `add` to the first swapped frame after which row `rows - 1` is laid out.
Cost arrival(QQuickWindow *window, int rows, const std::function<void()> &add)
{
    return measure([&] {
        bool shown = false;
        QElapsedTimer since;
        since.start();
        const auto check = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            shown = shown || lastRowMade(window, rows);
            if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG")) {
                const QQuickItem *item = rowItem(window, rows - 1);
                std::fprintf(stderr, "frame at %.1f ms (UI CPU %.1f ms): row %s, height %.0f\n",
                             double(since.nsecsElapsed()) / 1e6, threadCpuMs(), item ? "made" : "not made",
                             item ? item->height() : 0.0);
            }
        });
        add();
        if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
            std::fprintf(stderr, "notified in %.1f ms (UI CPU %.1f ms)\n", double(since.nsecsElapsed()) / 1e6,
                         threadCpuMs());
        QElapsedTimer limit;
        limit.start();
        while (!shown && limit.elapsed() < 200000) {
            window->update();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        QObject::disconnect(check);
        if (!shown)
            std::fprintf(stderr, "row %d was not shown\n", rows - 1);
    });
}

// The list moved to its end (the new row in view, as a person scrolls down to it): the frame
// that first draws the row.
Cost firstDraw(QQuickWindow *window)
{
    QQuickItem *list = listOf(window);
    return measure([&] {
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        bench::nextFrame(window);
    });
}

// `frames` frames while the list moves 40 px up and back down; their costs.
std::vector<Cost> draws(QQuickWindow *window, int frames)
{
    QQuickItem *list = listOf(window);
    std::vector<Cost> out;
    const qreal y = list->property("contentY").toReal();
    for (int i = 0; i < frames; ++i) {
        list->setProperty("contentY", i % 2 == 0 ? y - 40 : y);
        out.push_back(measure([&] { bench::nextFrame(window); }));
    }
    return out;
}

struct Samples {
    std::map<std::string, std::vector<double>> values;
    void add(const char *what, const Cost &c)
    {
        values[std::string(what) + "-cpu"].push_back(c.cpu);
        values[std::string(what) + "-wall"].push_back(c.wall);
    }
    // After an arrival: the first frame with the row in view, then `frames` frames moving.
    void drawn(QQuickWindow *window, int frames)
    {
        add("first", firstDraw(window));
        for (const Cost &c : draws(window, frames))
            add("draw", c);
    }
    void print(const char *name, const char *side) const
    {
        for (const auto &[what, samples] : values)
            std::printf("%s %s %s %.3f\n", name, side, what.c_str(), bench::median(samples));
    }
};

struct Case {
    const char *name;
    qint64 chat;
    std::vector<v1::Message> messages; // arriving one after another
};

int runRound(int ordinaryCount, const QString &only)
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsStore::setShared(&prefs);
    auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
    SessionTestAccess access{*session};
    access.signIn(kMe);

    std::vector<Case> cases;
    cases.push_back({"entities", 501, {manyEntities()}});
    cases.push_back({"letters", 504, {boldLetters()}});
    cases.push_back({"large", 502, {largeText()}});
    Case usual{"ordinary", 503, {}};
    for (int i = 0; i < ordinaryCount; ++i)
        usual.messages.push_back(ordinary(1000 + i));
    cases.push_back(std::move(usual));

    const qint64 startSeconds = 1765000000;
    for (const Case &c : cases) {
        v1::Chat chat;
        chat.set_id(c.chat);
        chat.set_type(v1::CHAT_TYPE_PRIVATE);
        chat.set_title("Собеседник");
        chat.set_last_seq(kEarlier);
        access.addChat(chat);
        for (int i = 1; i <= kEarlier; ++i) {
            v1::Message m = i == kEarlier ? allStyles() : ordinary(i);
            m.set_chat_id(c.chat);
            m.set_seq(i);
            m.set_sender_id(i % 3 == 0 ? kMe : kPeer);
            m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + i));
            m.set_kind(v1::MESSAGE_KIND_TEXT);
            m.mutable_created_at()->set_seconds(startSeconds + i * 47);
            access.addMessage(m);
        }
    }
    access.notify();

    PlainTexts plainTexts;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(
        QStringLiteral("benchTheme"),
        TavoAppController::buildTheme(TavoAppController::Brightness::light, QColor::fromRgba(0xFF3390EC), true).toMap());
    engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), session.get());
    engine.rootContext()->setContextProperty(QStringLiteral("benchPlain"), &plainTexts);
    engine.loadData(kDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    settle(window, 300);

    for (const Case &c : cases) {
        if (!only.isEmpty() && only != QLatin1String(c.name))
            continue;
        const bool sampled = c.messages.size() > 1;
        // The plain side: the same texts, appended to a plain list.
        Samples plain;
        plainTexts.clear();
        for (int i = 1; i <= kEarlier; ++i)
            plainTexts.append(QString::fromStdString((i == kEarlier ? allStyles() : ordinary(i)).text()));
        window->setProperty("side", QStringLiteral("plain"));
        settle(window, 300);
        for (size_t i = 0; i < c.messages.size(); ++i) {
            const QString text = QString::fromStdString(c.messages[i].text());
            plain.add("lay", arrival(window, kEarlier + int(i) + 1, [&] { plainTexts.append(text); }));
            if (!sampled || i % 100 == 99)
                plain.drawn(window, sampled ? 4 : 10);
        }
        plain.print(c.name, "plain");

        // The conversation page: the same texts arriving in the session.
        Samples page;
        window->setProperty("side", QString());
        window->setProperty("chat", c.chat);
        window->setProperty("side", QStringLiteral("screen"));
        settle(window, 500);
        for (size_t i = 0; i < c.messages.size(); ++i) {
            v1::Message m = c.messages[i];
            const int seq = kEarlier + int(i) + 1;
            m.set_chat_id(c.chat);
            m.set_seq(seq);
            m.set_sender_id(kPeer);
            m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(200000000000 + seq));
            m.set_kind(v1::MESSAGE_KIND_TEXT);
            m.mutable_created_at()->set_seconds(startSeconds + seq * 47);
            // The session holds the message; the bubble's work starts with its notification.
            access.addMessage(std::move(m));
            page.add("lay", arrival(window, seq, [&] { access.notify(); }));
            if (!sampled || i % 100 == 99) {
                settle(window, 100);
                page.drawn(window, sampled ? 4 : 10);
            }
        }
        page.print(c.name, "screen");
        std::fflush(stdout);
        window->setProperty("side", QString());
        settle(window, 200);
    }
    session->dispose();
    return 0;
}

using Figures = std::map<std::string, double>; // "case side metric" -> value

std::optional<Figures> runChild(int ordinaryCount)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--round"), QStringLiteral("--ordinary"), QString::number(ordinaryCount)});
    if (!process.waitForFinished(1800000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "a round failed (exit %d)\n", process.exitCode());
        return std::nullopt;
    }
    Figures figures;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 4)
            figures[(parts[0] + ' ' + parts[1] + ' ' + parts[2]).toStdString()] = parts[3].toDouble();
    }
    return figures;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int rounds = 5;
    int ordinaryCount = 1000;
    bool round = false;
    QString only;
    QString arrival;
    QString part;
    QString arrivalCase;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--round"))
            round = true;
        else if (args[i] == QLatin1String("--arrival") && i + 1 < args.size())
            arrival = args[++i];
        else if (args[i] == QLatin1String("--part") && i + 1 < args.size())
            part = args[++i];
        else if (args[i] == QLatin1String("--case") && i + 1 < args.size())
            arrivalCase = args[++i];
        else if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--ordinary") && i + 1 < args.size())
            ordinaryCount = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
    }
    // One round, its figures on stdout: all cases, or only the one named (entities, letters,
    // large, ordinary); TAVO_BENCH_DEBUG=1 prints each frame of an arrival.
    if (round)
        return runRound(ordinaryCount, only);
    // The screen side of one whole arrival.
    if (!arrival.isEmpty())
        return hostile::runArrivalSide(arrival);
    bench::noteRenderLoop();
    if (part == QLatin1String("arrivals"))
        return hostile::runArrivals(rounds, arrivalCase) ? 0 : 1;

    const QString loadBefore = loadAverage();
    runChild(std::min(ordinaryCount, 50)); // warms the caches, uncounted
    std::map<std::string, std::vector<double>> samples;
    for (int r = 0; r < rounds; ++r) {
        const std::optional<Figures> figures = runChild(ordinaryCount);
        if (!figures)
            return 1;
        for (const auto &[key, value] : *figures)
            samples[key].push_back(value);
    }
    const auto med = [&samples](const std::string &key) {
        const auto found = samples.find(key);
        return found == samples.end() || found->second.empty() ? 0.0 : bench::median(found->second);
    };

    std::printf("\nUI-thread time per message arriving in an open chat, 1000x720 window, %d rounds (render loop: %s); "
                "medians over the rounds\n",
                rounds, qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("load average before: %s, after: %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("  %-52s %12s %12s %12s %12s %12s\n", "", "lay out CPU", "lay out wall", "1st draw CPU",
                "draw CPU", "draw wall");
    const std::pair<const char *, const char *> names[] = {
        {"entities", "30,000 entities (180,000 characters)"},
        {"letters", "30,000 one-letter bold entities, one word"},
        {"large", "1 MB text, 3 entities"},
        {"ordinary", "ordinary message (per message)"}};
    for (const auto &[key, label] : names) {
        for (const char *side : {"plain", "screen"}) {
            const std::string prefix = std::string(key) + ' ' + side + ' ';
            std::printf("  %-52s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %9.2f ms\n",
                        (std::string(label) + (std::string(side) == "plain" ? ", plain Text" : ", bubble")).c_str(),
                        med(prefix + "lay-cpu"), med(prefix + "lay-wall"), med(prefix + "first-cpu"),
                        med(prefix + "draw-cpu"), med(prefix + "draw-wall"));
        }
    }
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    // One word of 30,000 letters, each a span of its own, may take longer to lay out than words.
    for (const auto &[key, goal] : {std::pair<const char *, double>{"entities", 100}, {"letters", 150}, {"large", 100}}) {
        const std::string prefix = std::string(key) + " screen ";
        std::printf("  %s: lay out %.1f ms of UI thread (goal <= %.0f: %s), draw once laid out %.1f ms (goal <= 16: "
                    "%s)\n",
                    key, med(prefix + "lay-cpu"), goal, verdict(med(prefix + "lay-cpu") <= goal),
                    med(prefix + "draw-cpu"), verdict(med(prefix + "draw-cpu") <= 16));
    }
    if (part != QLatin1String("layout") && !hostile::runArrivals(rounds, arrivalCase))
        return 1;
    return 0;
}

#include "hostile_text_bench.moc"
