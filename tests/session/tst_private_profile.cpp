// Nothing a signed-in run writes is open to others. The real stores (the preferences file, the
// crash journal, the local database, the media cache, pending media) live in a fresh profile
// (QStandardPaths' test mode under a temporary home, umask 022), some of its folders left 0755 by
// an earlier version; a session signs in to the stateful test server, sends a photo through the
// outbox and downloads it again. Every folder of ours is then 0700 and every file in them 0600,
// while the run and after it; the user's own folders above ours keep their modes.

#include "session/session.h"

#include "diag/crash_reporting.h"
#include "diag/diag_events.h"
#include "diag/traffic.h"
#include "media/cache.h"
#include "store/file_prefs_store.h"
#include "store/pending_media_store.h"

#include "media_storage.h"
#include "state_handlers.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "world_test_harness.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

int modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Every folder and file at and under `root` whose mode is not 0700 (folders) or 0600 (files),
// "path mode" each; and the number of files seen.
QStringList widerThanPrivate(const QString &root, int *files)
{
    QStringList wrong;
    if (!QFileInfo(root).isDir())
        return {root + QStringLiteral(" missing")};
    if (modeOf(root) != 0700)
        wrong << root + QStringLiteral(" 0") + QString::number(modeOf(root), 8);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const int expected = info.isDir() && !info.isSymLink() ? 0700 : 0600;
        if (!info.isDir())
            ++*files;
        if (info.isSymLink() || modeOf(path) != expected)
            wrong << path + QStringLiteral(" 0") + QString::number(modeOf(path), 8);
    }
    return wrong;
}

} // namespace

class TestPrivateProfile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;

private Q_SLOTS:
    void initTestCase();
    void signedInRunKeepsEverythingPrivate();
    void cleanupTestCase();
};

void TestPrivateProfile::initTestCase()
{
    ::umask(022);
    _home = std::make_unique<QTemporaryDir>();
    QVERIFY(_home->isValid());
    qputenv("HOME", QFile::encodeName(_home->path()));
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qunsetenv(name);
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(_home->path()));
}

void TestPrivateProfile::cleanupTestCase()
{
    MediaCache::setInstance(nullptr);
    PendingMediaStore::setBackend(nullptr);
    PrefsStore::setShared(nullptr);
}

void TestPrivateProfile::signedInRunKeepsEverythingPrivate()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString userData = QFileInfo(data).path(); // the user's own data folder, not ours

    // What an earlier version left: the data and cache folders 0755 (made by the crash reporter
    // before anything private), the preferences folder 0755.
    for (const QString &folder : {data + QStringLiteral("/media_cache"), config + QStringLiteral("/tavo")}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                  | QFile::ExeOther));
    }
    QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(modeOf(userData), 0755);

    // The stores of a real start, in start order.
    CrashReporter::install();
    FilePrefsStore prefs;
    QCOMPARE(prefs.path(), config + QStringLiteral("/tavo/prefs.json"));
    PrefsStore::setShared(&prefs);
    MemorySecureStore secure; // the Secret Service is not part of the profile
    MediaCache::setInstance(std::make_unique<MediaCache>(createCacheBackend()));
    QCOMPARE(MediaCache::instance().folder(), data + QStringLiteral("/media_cache"));
    PendingMediaStore::setBackend(std::make_unique<IoPendingStore>());
    TrafficMeter::I().setProbe([]() -> QCoro::Task<ConnectivityKinds> { co_return ConnectivityKinds{ConnectivityKind::wifi}; });

    ts::TestServer server;
    ts::enableState(server);
    ts::MediaStorage storage(server);
    QVERIFY(server.listen());
    const qint64 id = *ts::createAccount(server, QStringLiteral("anna@example.org"), QStringLiteral("anna"),
                                         QStringLiteral("Anna"), QStringLiteral("pw"));
    const ts::DeviceSession &device = ts::openDeviceSession(server, id);
    SavedAuth record;
    record.urls = {server.wsUrl()};
    record.access = device.accessToken;
    record.refresh = device.refreshToken;
    record.accountId = id;
    record.username = QStringLiteral("anna");
    record.sessionId = device.sessionId;
    waitTask(PrefsTavoStore(&prefs, &secure).saveAuth(record));

    SessionEnvironment env = SessionEnvironment::standard();
    env.makeConnection = [](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, world_test::shortTimings()),
                             [](TavoConnection *c) { c->deleteLater(); });
    };
    env.random = [] { return 0.0; };
    env.connectivity = []() -> QCoro::Task<ConnectivityKinds> { co_return ConnectivityKinds{ConnectivityKind::wifi}; };
    auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
    waitTask(session->restore());
    QVERIFY(tavo::test::waitUntil([&] { return session->state() == SessionState::online; }, 5000));

    // A photo from outside the profile, sent through the outbox, then downloaded again.
    QTemporaryDir outside;
    const QString photo = outside.filePath(QStringLiteral("shot.jpg"));
    {
        QFile file(photo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(5000, 'j'));
    }
    const qint64 chat = waitTask(session->favoritesChatId());
    waitTask(session->enqueuePendingMedia(chat, photo, v1::MESSAGE_KIND_PHOTO, QStringLiteral("image/jpeg"),
                                          QStringLiteral("shot.jpg")));
    QVERIFY(tavo::test::waitUntil([&] { return session->outbox().isEmpty(); }, 5000));
    std::optional<v1::Attachment> sent;
    for (const auto &r : server.received()) {
        if (r.envelope.body_case() == E::kSendMessage && r.envelope.send_message().has_attachment())
            sent = r.envelope.send_message().attachment();
    }
    QVERIFY(sent);
    QVERIFY(!sent->key().empty());
    QCOMPARE(waitTask(session->attachmentBytes(*sent)), QByteArray(5000, 'j'));
    DiagEvents::record(QStringLiteral("test.event"), QStringLiteral("reason"));
    CrashReporter::record(QStringLiteral("test error"), QStringLiteral("stack"));

    // What a signed-in run writes, while it runs and after it.
    const QStringList expected{
        config + QStringLiteral("/tavo/prefs.json"),
        data + QStringLiteral("/crash-journal"),
        data + QStringLiteral("/tavo-") + QString::number(id) + QStringLiteral(".db"),
        data + QStringLiteral("/pending_media"),
        data + QStringLiteral("/media_cache/index.json"),
        data + QStringLiteral("/media_cache/") + QString::fromStdString(sent->file_id()),
    };
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            session->dispose();
            session.reset();
            QTest::qWait(20);
        }
        for (const QString &path : expected)
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        int files = 0;
        QStringList wrong = widerThanPrivate(data, &files) + widerThanPrivate(config + QStringLiteral("/tavo"), &files);
        if (QFileInfo::exists(cache))
            wrong += widerThanPrivate(cache, &files);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QVERIFY2(files >= 5, qPrintable(QString::number(files)));
    }
    // The user's own folder above ours is left as it was.
    QCOMPARE(modeOf(userData), 0755);
}

TAVO_TEST_GUILESS_MAIN(TestPrivateProfile)
#include "tst_private_profile.moc"
