// Cold start of the signed-in program to the home place's first frame with chat rows, over a
// restored profile of 1,000 chats and 100,000 messages, next to a plain window of a 1,000-row
// ListView of two-line Text rows (bench_plain_list_window) measured the same way in the same run.
//
// The profile is made once, before the runs, as the program would have left it: the preferences
// file under XDG_CONFIG_HOME holding the sign-in record, and the account's local database under
// XDG_DATA_HOME (1,000 chats of 100 messages each: private chats with their peers, groups and
// channels, a quarter of the messages the user's own, read states, some reactions and photos).
// The secrets (tokens, database key) that the desktop's keyring would hold are kept beside it
// and handed to an in-memory secure store, so no keyring round trip is measured. The stored
// sign-in points at a closed port on 127.0.0.1: the session restores from the database alone and
// its connection attempts fail at once.
//
// Each run starts a fresh process over a fresh copy of that profile, alternating: the plain list,
// then the program. The cache folder of each run is a copy of the one that a first, uncounted
// start of the same side left (Qt's and the GL driver's shader caches, as any earlier start of
// the program leaves them); --cold-cache starts every run with an empty one instead.
//
// The program's side is this binary run with --client: it sets up the process as the program's
// entry does (the application object, the crash reporter, the file preferences store, the frame
// counter, the session hooks, the single-instance claim) and runs the same normal launch
// (tavo::NormalLaunch), which loads the root view and restores the stored sign-in. Each side
// prints "first-rows-ms N" (from the start of its main) on the first swapped frame that draws
// rows of its list: for the program, the chats list ("chatList" in the chats tab) with a count
// above zero, its delegates made and an opacity above zero (the home place cross-fades in over
// the start cover, and its first frames hold the rows at opacity 0). At that line the harness
// reads VmRSS from /proc/<pid>/status. It goes on to "rows-settled-ms N", the first frame with
// the rows at full opacity, and "history-loaded-ms N", when the session holds the whole stored
// history (restore reads each chat's newest message before the first frame and the older messages
// after it, on a worker thread); the harness reads VmRSS again at that line, then stops the
// process. "wall" is measured here from the process start to the first line, "self", "settled"
// and "history" are the process's own figures.
//
// The program's side also prints where its time went (from the start of main): the application
// object and stores made ("app"), the normal launch's start done ("root-view": the root view
// loaded and, with the secrets at hand, the whole restore run: the database opened and loaded
// into the session, the home place made), the first frame, the first frame with the chats tab.
//
// Goals: wall time at most 1.25 x the plain list's (medians), VmRSS then at most 200 MiB. The time
// to the whole history and the memory then are reported without a goal.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_cold_start [--runs N]
// QT_QPA_PLATFORM is passed through (offscreen when there is no display).
//   bench_cold_start [--runs N] [--cold-cache] [--list PATH] [--shot FILE.png] [--make-profile DIR]
//       [--sketch]
// --list bench_plain_list_window_media runs the plain list linked, as the program is, against the
// media, QR and location libraries that no start calls (see bench_startup).
// --sketch adds a third side: the home place's first look drawn by plain items in the plain list's
// window program (bench_plain_list_window --home-sketch), without the program: the least any start
// can cost that shows that place.
// --shot saves the first frame with rows and the settled one (FILE-settled.png) from an extra,
// uncounted start. --make-profile only makes the profile, for a look at one start with other
// tools: run this binary with --client, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// TAVO_BENCH_KEYRING (DIR/keyring.json) pointing into a copy of it; TAVO_BENCH_DEBUG=1 prints
// each frame's time and the rows' opacity, TAVO_BENCH_EXIT=1 ends the process at the settled frame.

#include "bench_stats.h"
#include "app/launch.h"
#include "app/startup_status.h"
#include "session/session.h"
#include "diag/crash_reporting.h"
#include "diag/traffic.h"
#include "native/single_instance.h"
#include "store/file_prefs_store.h"
#include "store/local_db.h"
#include "store/local_db_path_io.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "store/store.h"

#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tavo;

using bench::median;
using bench::rssMiB;

namespace {

constexpr qint64 kMe = 1000;
constexpr qint64 kPeer = 100000;
constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 100;
constexpr qint64 kStartMs = 1765700000000;
constexpr double kTimeGoal = 1.25;
constexpr double kMemoryGoalMiB = 200;
constexpr int kRunTimeoutMs = 60000;

// The file beside the profile's folders that holds what the keyring would.
const QString kSecretsFile = QStringLiteral("keyring.json");

// ---- The client side ---------------------------------------------------------------------

void mark(const char *name, const QElapsedTimer &since)
{
    std::printf("mark %s %lld\n", name, static_cast<long long>(since.elapsed()));
    std::fflush(stdout);
}

// The chats list once it has rows (visible, a count above zero, delegates made); none before.
QQuickItem *chatRows(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == QLatin1String("chatList")) {
        const auto *content = item->property("contentItem").value<QQuickItem *>();
        const bool rows = item->property("count").toInt() > 0 && content && !content->childItems().isEmpty();
        return rows ? item : nullptr;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = chatRows(child))
            return found;
    }
    return nullptr;
}

// The opacity the item is drawn with: its own times its ancestors'. A place that is fading in
// has its rows in the scene at opacity 0 on its first frame.
double drawnOpacity(const QQuickItem *item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool findNamed(QQuickItem *item, QLatin1String name)
{
    if (!item)
        return false;
    if (item->objectName() == name)
        return true;
    for (QQuickItem *child : item->childItems()) {
        if (findNamed(child, name))
            return true;
    }
    return false;
}

void fire(QCoro::Task<bool> task)
{
    Q_UNUSED(task);
}

void loadSecrets(MemorySecureStore &secure)
{
    QFile file(qEnvironmentVariable("TAVO_BENCH_KEYRING"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonObject values = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = values.begin(); it != values.end(); ++it)
        secure.put(it.key(), it.value().toString());
}

int runClient(int argc, char **argv, const QElapsedTimer &started)
{
    // As the program's entry sets up the process.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavo"));
    QGuiApplication::setDesktopFileName(SingleInstance::service);
    CrashReporter::install();
    FilePrefsStore prefs;
    PrefsStore::setShared(&prefs);
    MemorySecureStore secure;
    loadSecrets(secure);
    SecureStore::setShared(&secure);
    TrafficMeter::installFrameCounter();
    installSessionHooks();
    SingleInstance instance(QDBusConnection::sessionBus());
    switch (instance.claimOrHandOver({})) {
    case SingleInstance::Outcome::handedOver:
    case SingleInstance::Outcome::failed:
        std::fprintf(stderr, "bench: another program holds the desktop session's name\n");
        return 1;
    case SingleInstance::Outcome::primary:
    case SingleInstance::Outcome::standalone:
        break;
    }
    mark("app", started);

    NormalLaunch launch(started);
    launch.listenTo(instance);
    const QString shot = qEnvironmentVariable("TAVO_BENCH_SHOT");
    // The two ends the process waits for before TAVO_BENCH_EXIT ends it: the settled frame and
    // the whole history in the session.
    auto ends = std::make_shared<int>(0);
    const auto reached = [ends] {
        if (++*ends == 2 && qEnvironmentVariableIsSet("TAVO_BENCH_EXIT"))
            QCoreApplication::exit(0);
    };
    QTimer::singleShot(0, &app, [&launch, &started, shot, reached] {
        fire(launch.start());
        QQuickWindow *window = launch.window();
        if (!window) {
            QCoreApplication::exit(1);
            return;
        }
        mark("root-view", started);
        if (TavoSession *session = launch.session()) {
            auto printed = std::make_shared<bool>(false);
            const auto loaded = [printed, &started, reached] {
                if (std::exchange(*printed, true))
                    return;
                std::printf("history-loaded-ms %lld\n", static_cast<long long>(started.elapsed()));
                std::fflush(stdout);
                reached();
            };
            QObject::connect(session, &TavoSession::historyLoaded, session, loaded);
            // Restore done with nothing left to load: the history is whole already.
            if (launch.status() && launch.status()->firstRestoreDone() && !session->historyLoading())
                loaded();
        }
        if (StartupStatus *status = launch.status(); status && status->firstRestoreDone() && !status->restoring()) {
            // With the secrets at hand the whole restore (the database's load included) runs
            // inside start(), before the root view's first frame.
            mark(status->restoreFailed() ? "restore-failed" : "restored", started);
        } else if (status) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(status, &StartupStatus::changed, status, [once, status, &started] {
                if (!status->firstRestoreDone() || status->restoring())
                    return;
                QObject::disconnect(*once);
                mark(status->restoreFailed() ? "restore-failed" : "restored", started);
            });
        }
        // Two moments: the first frame that draws chat rows at all, and the first that draws
        // them at full opacity (the place's fade-in over). What a frame draws is read as it is
        // synchronised (the items are still then, also in the threaded render loop, where the UI
        // thread waits), and the marks are printed as that frame is swapped, on the thread that
        // renders, as the program marks its own frames.
        struct Frames {
            QMetaObject::Connection synced, swapped;
            int count = 0;
            bool screen = false;
            bool drawn = false;
            bool syncedScreen = false;
            double syncedOpacity = -1; // below zero: no rows
        };
        auto frames = std::make_shared<Frames>();
        // On the UI thread: a look at the window (grabbing it draws it again), and the end.
        const auto onUiThread = [window](const std::function<void()> &act) {
            if (QThread::currentThread() == window->thread())
                act();
            else
                QMetaObject::invokeMethod(window, act, Qt::QueuedConnection);
        };
        frames->synced = QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [frames, window] {
                frames->syncedScreen = findNamed(window->contentItem(), QLatin1String("chatListScreen"));
                QQuickItem *rows = chatRows(window->contentItem());
                frames->syncedOpacity = rows ? drawnOpacity(rows) : -1;
            },
            Qt::DirectConnection);
        frames->swapped = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [frames, window, &started, shot, reached, onUiThread] {
                const qint64 now = started.elapsed();
                if (++frames->count == 1)
                    mark("first-frame", started);
                if (!frames->screen && frames->syncedScreen) {
                    frames->screen = true;
                    mark("chats-tab", started);
                }
                const double opacity = frames->syncedOpacity;
                if (opacity < 0)
                    return;
                if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
                    std::fprintf(stderr, "frame %d at %lld opacity %.2f\n", frames->count, static_cast<long long>(now),
                                 opacity);
                // A look at the frames, in a run of its own that is not counted.
                if (!frames->drawn && opacity > 0) {
                    frames->drawn = true;
                    if (!shot.isEmpty())
                        onUiThread([window, shot] { window->grabWindow().save(shot); });
                    std::printf("frames %d\nopacity %.2f\nfirst-rows-ms %lld\n", frames->count, opacity,
                                static_cast<long long>(now));
                    std::fflush(stdout);
                }
                if (opacity < 0.999)
                    return;
                QObject::disconnect(frames->synced);
                QObject::disconnect(frames->swapped);
                std::printf("rows-settled-ms %lld\n", static_cast<long long>(now));
                std::fflush(stdout);
                onUiThread([window, shot, reached] {
                    if (!shot.isEmpty())
                        window->grabWindow().save(shot.chopped(4) + QStringLiteral("-settled.png"));
                    reached();
                });
            },
            Qt::DirectConnection);
    });
    return app.exec();
}

// ---- The profile -------------------------------------------------------------------------

v1::Message makeMessage(qint64 chatId, qint64 seq, qint64 n, bool ownMessage)
{
    static const std::string texts[] = {
        "Привет! Встречаемся завтра в 10:00 у входа, не забудь документы и ноутбук.",
        "Хорошо, договорились.",
        "Посмотри, пожалуйста, отчёт за квартал, там в третьем разделе что-то не сходится с прошлой версией.",
        "👍",
        "Скинь адрес, я уже выезжаю",
    };
    v1::Message m;
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(ownMessage ? kMe : kPeer + chatId);
    m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + n));
    m.set_kind(v1::MESSAGE_KIND_TEXT);
    m.set_text(texts[n % 5]);
    setTimestampFromMs(m.mutable_created_at(), kStartMs + n * 1000);
    if (n % 5 == 0) {
        auto *bold = m.add_entities();
        bold->set_type("bold");
        bold->set_offset(0);
        bold->set_length(7);
    }
    if (n % 10 == 0) {
        m.set_kind(v1::MESSAGE_KIND_PHOTO);
        auto *a = m.mutable_attachment();
        a->set_file_id("file-" + std::to_string(n));
        a->set_name("IMG_" + std::to_string(n) + ".jpg");
        a->set_mime("image/jpeg");
        a->set_size(1234567);
        a->set_width(1280);
        a->set_height(960);
        a->set_key("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
    }
    if (n % 50 == 0 && seq > 1)
        m.set_reply_to_seq(seq - 1);
    return m;
}

v1::ChatType chatType(int c)
{
    if (c % 20 == 0)
        return v1::CHAT_TYPE_CHANNEL;
    if (c % 4 == 0)
        return v1::CHAT_TYPE_GROUP;
    return v1::CHAT_TYPE_PRIVATE;
}

void fillDatabase(LocalDb &db)
{
    db.batch([&] {
        for (int c = 1; c <= kChats; ++c) {
            v1::Chat chat;
            chat.set_id(c);
            chat.set_type(chatType(c));
            chat.set_last_seq(kMessagesPerChat);
            setTimestampFromMs(chat.mutable_created_at(), kStartMs - 86400000);
            switch (chat.type()) {
            case v1::CHAT_TYPE_PRIVATE: {
                chat.set_member_count(2);
                v1::Account peer;
                peer.set_id(kPeer + c);
                peer.set_type(v1::ACCOUNT_TYPE_USER);
                peer.set_username("user" + std::to_string(c));
                peer.set_display_name("Пользователь " + std::to_string(c));
                db.upsertPeer(c, peer);
                break;
            }
            case v1::CHAT_TYPE_GROUP:
                chat.set_title("Группа номер " + std::to_string(c));
                chat.set_member_count(25);
                break;
            default:
                chat.set_title("Канал номер " + std::to_string(c));
                chat.set_username("channel" + std::to_string(c));
                chat.set_is_public(true);
                chat.set_member_count(1200);
                break;
            }
            db.upsertChat(chat);
            // The user's read position: all read, none, or half.
            v1::ReadState own;
            own.set_chat_id(c);
            own.set_account_id(kMe);
            own.set_delivered_seq(kMessagesPerChat);
            own.set_read_seq(c % 3 == 0 ? kMessagesPerChat : c % 3 == 1 ? kMessagesPerChat - 3 : kMessagesPerChat / 2);
            db.upsertReadState(own);
            v1::ReadState other;
            other.set_chat_id(c);
            other.set_account_id(kPeer + c);
            other.set_delivered_seq(kMessagesPerChat);
            other.set_read_seq(kMessagesPerChat - 2);
            db.upsertReadState(other);
            if (c % 10 == 0) {
                v1::MessageReactions r;
                r.set_chat_id(c);
                r.set_seq(kMessagesPerChat);
                auto *g = r.add_groups();
                g->set_emoji("👍");
                g->add_account_ids(kMe);
                g->add_account_ids(kPeer + c);
                db.replaceReactions(r);
            }
        }
        // Interleaved in time: the chats' last messages are of different moments.
        qint64 n = 0;
        for (int s = 1; s <= kMessagesPerChat; ++s) {
            for (int c = 1; c <= kChats; ++c) {
                ++n;
                db.upsertMessage(makeMessage(c, s, n, n % 4 == 0));
            }
        }
    });
    db.saveCursor(500000);
}

// A closed port on the loopback: the session's connection attempts fail at once.
int closedLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QCoro::Task<void> saveSignIn(PrefsTavoStore *store, SavedAuth record, QString key, QString *error, bool *done)
{
    try {
        co_await store->saveAuth(record);
        co_await store->saveDbKey(record.accountId, key);
    } catch (const std::exception &e) {
        *error = QString::fromUtf8(e.what());
    }
    *done = true;
}

// Makes the profile in `root` (config, data, cache folders and the keyring's file). Empty on
// success, else what went wrong.
QString makeProfile(const QString &root)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
    QDir().mkpath(root + QStringLiteral("/cache"));

    FilePrefsStore prefs;
    MemorySecureStore secure;
    PrefsTavoStore store(&prefs, &secure);
    SavedAuth record;
    record.urls = {QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedLoopbackPort())};
    record.access = QStringLiteral("access-token");
    record.refresh = QStringLiteral("refresh-token");
    record.sessionId = QStringLiteral("session-1");
    record.accountId = kMe;
    record.username = QStringLiteral("me");
    record.displayName = QStringLiteral("Я");
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    bool done = false;
    saveSignIn(&store, record, key, &error, &done);
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done)
        return QStringLiteral("the sign-in was not saved");
    if (!error.isEmpty())
        return error;

    QJsonObject secrets;
    for (auto it = secure.values().cbegin(); it != secure.values().cend(); ++it)
        secrets.insert(it.key(), it.value());
    QFile file(root + QLatin1Char('/') + kSecretsFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(secrets).toJson()) < 0)
        return QStringLiteral("the keyring's file was not written");
    file.close();

    try {
        auto db = LocalDb::open(localDbFileName(kMe), key);
        fillDatabase(*db);
        db->dispose();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// ---- The harness -------------------------------------------------------------------------

struct Sample {
    double wallMs = 0;    // to the first frame with rows, measured here
    double selfMs = 0;    // the same, the process's own figure
    double settledMs = 0; // to the first frame with the rows at full opacity (own figure)
    double rssMiB = 0;    // at the first frame with rows
    double historyMs = 0;     // to the whole history in the session (own figure)
    double historyRssMiB = 0; // then
    double opacity = 1;   // the rows' opacity in that frame
    int frames = 0;       // frames swapped up to it
    QMap<QString, double> marks;
};

// One side of the comparison: its program, and the cache folder its runs start with (the
// shader caches that an earlier run of the same program left; none: an empty one).
struct Side {
    QString program;
    QStringList args = {};
    QString cache = {};
    bool history = false; // reports when the whole history is loaded
};

// One start over a fresh copy of the profile. `keepCache`: where the cache folder goes afterwards.
std::optional<Sample> runOnce(const Side &side, const QString &profile, const QString &shot = {},
                              const QString &keepCache = {})
{
    QTemporaryDir home;
    if (!home.isValid() || !copyTree(profile, home.path()))
        return std::nullopt;
    if (!side.cache.isEmpty() && !copyTree(side.cache, home.filePath(QStringLiteral("cache"))))
        return std::nullopt;
    const QString &program = side.program;
    const QStringList &args = side.args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("TAVO_BENCH_KEYRING"), home.filePath(kSecretsFile));
    env.remove(QStringLiteral("TAVO_REPORT_FIRST_FRAME"));
    env.remove(QStringLiteral("TAVO_EXIT_AFTER_FIRST_FRAME"));
    env.remove(QStringLiteral("TAVO_SCREENSHOT"));
    if (shot.isEmpty())
        env.remove(QStringLiteral("TAVO_BENCH_SHOT"));
    else
        env.insert(QStringLiteral("TAVO_BENCH_SHOT"), shot);
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(home.filePath(QStringLiteral("stderr.txt")));
    QElapsedTimer wall;
    wall.start();
    proc.start(program, args);
    if (!proc.waitForStarted(10000))
        return std::nullopt;

    std::optional<Sample> result;
    QByteArray out;
    // The value of the line "<name> <value>", once the whole line is there.
    auto value = [&out](const QByteArray &name) -> std::optional<double> {
        int start = -1;
        if (out.startsWith(name + ' '))
            start = 0;
        else if (const int at = out.indexOf('\n' + name + ' '); at >= 0)
            start = at + 1;
        const int end = start < 0 ? -1 : out.indexOf('\n', start);
        if (end < 0)
            return std::nullopt;
        const qsizetype from = start + name.size() + 1;
        return out.mid(from, end - from).trimmed().toDouble();
    };
    while (wall.elapsed() < kRunTimeoutMs && proc.state() == QProcess::Running) {
        if (!proc.waitForReadyRead(100))
            continue;
        out += proc.readAllStandardOutput();
        if (!result) {
            const std::optional<double> self = value("first-rows-ms");
            if (!self)
                continue;
            Sample s;
            s.wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            const std::optional<double> rss = rssMiB(proc.processId());
            if (!rss)
                break;
            s.rssMiB = *rss;
            s.selfMs = *self;
            s.frames = int(value("frames").value_or(0));
            s.opacity = value("opacity").value_or(1);
            result = s;
        }
        if (side.history && result->historyMs == 0) {
            if (const std::optional<double> history = value("history-loaded-ms")) {
                result->historyMs = *history;
                result->historyRssMiB = rssMiB(proc.processId()).value_or(0);
            }
        }
        if (const std::optional<double> settled = value("rows-settled-ms"))
            result->settledMs = *settled;
        if (result->settledMs > 0 && (!side.history || result->historyMs > 0)) {
            for (const QByteArray &line : out.split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (parts.size() == 3 && parts[0] == "mark")
                    result->marks.insert(QString::fromUtf8(parts[1]), parts[2].toDouble());
            }
            break;
        }
    }
    if (result && (result->settledMs == 0 || (side.history && result->historyMs == 0)))
        result.reset(); // the rows never came to full opacity, or the history never loaded
    proc.terminate();
    if (!proc.waitForFinished(3000)) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    if (!keepCache.isEmpty())
        copyTree(home.filePath(QStringLiteral("cache")), keepCache);
    if (!result) {
        QFile err(home.filePath(QStringLiteral("stderr.txt")));
        if (err.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s", err.readAll().right(2000).constData());
    }
    return result;
}

struct Summary {
    double wall = 0;
    double settled = 0;
    double rss = 0;
};

Summary report(const char *label, const std::vector<Sample> &samples)
{
    std::vector<double> wall, self, settled, rss;
    for (const Sample &s : samples) {
        wall.push_back(s.wallMs);
        self.push_back(s.selfMs);
        settled.push_back(s.settledMs);
        rss.push_back(s.rssMiB);
    }
    auto lo = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
    auto hi = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%-11s runs %zu  wall ms median %6.1f (min %6.1f max %6.1f)  self ms median %6.1f  "
                "settled ms median %6.1f (min %6.1f max %6.1f)  VmRSS MiB median %5.1f (min %5.1f max %5.1f)\n",
                label, samples.size(), median(wall), lo(wall), hi(wall), median(self), median(settled), lo(settled),
                hi(settled), median(rss), lo(rss), hi(rss));
    return {median(wall), median(settled), median(rss)};
}

int runHarness(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavo"));
    int runs = 5;
    QString list = QStringLiteral(TAVO_BENCH_PLAIN_LIST);
    QString shot;
    QString keep;
    bool coldCache = false;
    bool withSketch = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString value = i + 1 < args.size() ? args[i + 1] : QString();
        if (args[i] == QLatin1String("--cold-cache"))
            coldCache = true;
        else if (args[i] == QLatin1String("--sketch"))
            withSketch = true;
        else if (args[i] == QLatin1String("--runs") && ++i)
            runs = std::max(1, value.toInt());
        else if (args[i] == QLatin1String("--list") && ++i)
            list = value;
        else if (args[i] == QLatin1String("--shot") && ++i)
            shot = QFileInfo(value).absoluteFilePath();
        else if (args[i] == QLatin1String("--make-profile") && ++i)
            keep = QFileInfo(value).absoluteFilePath();
    }
    // Only the profile, for a look at one start with other tools (see the top of this file).
    if (!keep.isEmpty()) {
        const QString problem = makeProfile(keep);
        if (!problem.isEmpty())
            std::fprintf(stderr, "bench: the profile was not made: %s\n", qPrintable(problem));
        return problem.isEmpty() ? 0 : 1;
    }

    QTemporaryDir root;
    if (!root.isValid())
        return 1;
    const QString profile = root.filePath(QStringLiteral("profile"));
    QElapsedTimer making;
    making.start();
    const QString problem = makeProfile(profile);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "bench: the profile was not made: %s\n", qPrintable(problem));
        return 1;
    }
    const QString platform = qEnvironmentVariable(
        "QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
    std::printf("profile: %d chats, %d messages, %.1f MiB on disk, made in %.1f s\n", kChats,
                kChats * kMessagesPerChat, double(treeBytes(profile)) / (1024.0 * 1024.0),
                double(making.elapsed()) / 1000.0);
    std::printf("platform %s, QSG_RENDER_LOOP %s, %d runs each, alternating\n", qPrintable(platform),
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("(default)"))), runs);
    std::fflush(stdout);

    // Warm caches unless asked otherwise: one start of each side, not counted, leaves its shader
    // caches (Qt's program binaries, the GL driver's) for that side's runs, as an earlier start of
    // the same program would have. With --cold-cache every run starts with an empty cache folder.
    Side plainSide{.program = list};
    Side clientSide{.program = QCoreApplication::applicationFilePath(), .args = {QStringLiteral("--client")}, .history = true};
    Side sketchSide{.program = list, .args = {QStringLiteral("--home-sketch")}};
    if (!coldCache) {
        for (auto [side, name] : {std::pair{&plainSide, "cache-plain"}, std::pair{&clientSide, "cache-tavo"},
                                  std::pair{&sketchSide, "cache-sketch"}}) {
            if (side == &sketchSide && !withSketch)
                continue;
            const QString cache = root.filePath(QLatin1String(name));
            if (!runOnce(*side, profile, {}, cache)) {
                std::fprintf(stderr, "bench: the warm-up start of %s failed\n", qPrintable(side->program));
                return 1;
            }
            side->cache = cache;
        }
    }
    std::printf("caches: %s\n", coldCache ? "cold (empty for every run)" : "warm (left by one uncounted start of each side)");
    if (!shot.isEmpty() && !runOnce(clientSide, profile, shot))
        std::printf("  no screenshot: no frame with chat rows\n");
    std::fflush(stdout);

    std::vector<Sample> plain, client, sketch;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        if (withSketch) {
            if (std::optional<Sample> s = runOnce(sketchSide, profile)) {
                sketch.push_back(*s);
                std::printf("  sketch      wall %6.1f ms  self %4.0f ms  VmRSS %5.1f MiB\n", s->wallMs, s->selfMs,
                            s->rssMiB);
            } else {
                ++failures;
                std::printf("  sketch: no frame with rows\n");
            }
        }
        if (std::optional<Sample> s = runOnce(plainSide, profile)) {
            plain.push_back(*s);
            std::printf("  plain list  wall %6.1f ms  self %4.0f ms  settled %4.0f ms  VmRSS %5.1f MiB\n", s->wallMs,
                        s->selfMs, s->settledMs, s->rssMiB);
        } else {
            ++failures;
            std::printf("  plain list: no frame with rows\n");
        }
        std::fflush(stdout);
        if (std::optional<Sample> s = runOnce(clientSide, profile)) {
            client.push_back(*s);
            QStringList marks;
            for (const char *name : {"app", "root-view", "restored", "first-frame", "chats-tab"})
                marks.append(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(s->marks.value(QLatin1String(name), -1)));
            std::printf("  tavo        wall %6.1f ms  self %4.0f ms  settled %4.0f ms  VmRSS %5.1f MiB  "
                        "history %4.0f ms, VmRSS %5.1f MiB  (frame %d, rows at opacity %.2f; %s)\n",
                        s->wallMs, s->selfMs, s->settledMs, s->rssMiB, s->historyMs, s->historyRssMiB, s->frames,
                        s->opacity, qPrintable(marks.join(QStringLiteral(", "))));
        } else {
            ++failures;
            std::printf("  tavo: no frame with chat rows\n");
        }
        std::fflush(stdout);
    }
    if (plain.empty() || client.empty())
        return 1;
    const Summary base = report("plain list", plain);
    const Summary tavo = report("tavo chats", client);
    const double ratio = tavo.wall / base.wall;
    std::printf("time: %.2f x the plain list (goal <= %.2f): %s; to full opacity %.2f x\n", ratio, kTimeGoal,
                ratio <= kTimeGoal ? "met" : "missed", tavo.settled / base.settled);
    std::printf("memory: %.1f MiB (goal <= %.0f MiB): %s\n", tavo.rss, kMemoryGoalMiB,
                tavo.rss <= kMemoryGoalMiB ? "met" : "missed");
    if (!sketch.empty()) {
        const Summary drawn = report("home sketch", sketch);
        std::printf("the home place of plain items, no program: %.2f x the plain list's time, VmRSS %.1f MiB\n",
                    drawn.wall / base.wall, drawn.rss);
    }
    std::vector<double> history, historyRss;
    for (const Sample &s : client) {
        history.push_back(s.historyMs);
        historyRss.push_back(s.historyRssMiB);
    }
    std::printf("whole history loaded: median %.1f ms (min %.1f max %.1f), VmRSS then median %.1f MiB (no goal)\n",
                median(history), *std::min_element(history.begin(), history.end()),
                *std::max_element(history.begin(), history.end()), median(historyRss));
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--client") == 0)
            return runClient(argc, argv, started);
    }
    return runHarness(argc, argv);
}
