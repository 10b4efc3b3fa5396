// The real program, started as a process in a profile of its own, with a stored sign-in whose
// tokens it cannot read: there is no session bus at all, or the Secret Service on it never
// answers. Its window shows within 2 s all the same, the failed restore is logged once the store
// has given up, and the stored sign-in stays as it was (no record removed, no database key made).

#include "store/file_prefs_store.h"
#include "store/store.h"
#include "support/dead_secret_service.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavo;

class TestLaunchE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowShowsWithoutSecureStore_data();
    void windowShowsWithoutSecureStore();
};

void TestLaunchE2E::windowShowsWithoutSecureStore_data()
{
    QTest::addColumn<bool>("hangingBus");
    QTest::addColumn<bool>("exitAfterFirstFrame");
    QTest::newRow("no session bus, ends after the first frame") << false << true;
    QTest::newRow("no session bus") << false << false;
    QTest::newRow("a Secret Service that never answers") << true << false;
}

void TestLaunchE2E::windowShowsWithoutSecureStore()
{
    QFETCH(bool, hangingBus);
    QFETCH(bool, exitAfterFirstFrame);

    DeadSecretService dead;
    if (hangingBus && !dead.start())
        QSKIP(qPrintable(dead.whyNot()));

    // A signed-in profile: the record in the program's own preferences file, its tokens in a
    // secure store the program cannot reach.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString prefsPath = home.filePath(QStringLiteral("config/tavo/prefs.json"));
    {
        FilePrefsStore prefs(prefsPath);
        MemorySecureStore elsewhere;
        PrefsTavoStore store(&prefs, &elsewhere);
        SavedAuth auth;
        auth.urls = {QStringLiteral("ws://127.0.0.1:9/ws")};
        auth.access = QStringLiteral("access");
        auth.refresh = QStringLiteral("refresh");
        auth.accountId = 7;
        auth.username = QStringLiteral("bob");
        auth.displayName = QStringLiteral("Bob");
        waitTask(store.saveAuth(auth));
    }
    const std::optional<QString> record = FilePrefsStore(prefsPath).getString(PrefsTavoStore::authKey());
    QVERIFY(record);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               hangingBus ? dead.address() : QStringLiteral("unix:path=/nonexistent"));
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "TAVO_SCREENSHOT",
                             "TAVO_EXIT_AFTER_FIRST_FRAME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TAVO_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    if (exitAfterFirstFrame)
        env.insert(QStringLiteral("TAVO_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));

    QProcess program;
    program.setProcessEnvironment(env);
    QByteArray out;
    QByteArray err;
    qint64 firstFrameAfter = -1;
    qint64 loggedAfter = -1;
    QElapsedTimer clock;
    connect(&program, &QProcess::readyReadStandardOutput, this, [&] {
        out += program.readAllStandardOutput();
        if (firstFrameAfter < 0 && out.contains("first-frame-ms "))
            firstFrameAfter = clock.elapsed();
    });
    connect(&program, &QProcess::readyReadStandardError, this, [&] {
        err += program.readAllStandardError();
        if (loggedAfter < 0 && err.contains("tavo: the stored sign-in could not be restored: "))
            loggedAfter = clock.elapsed();
    });
    clock.start();
    program.start(QStringLiteral(TAVO_PROGRAM));
    QVERIFY(program.waitForStarted(5000));

    QVERIFY2(tavo::test::waitUntil([&] { return firstFrameAfter >= 0 || program.state() == QProcess::NotRunning; }, 10000),
             err.constData());
    QVERIFY2(firstFrameAfter >= 0, err.constData());
    qInfo() << "first frame after" << firstFrameAfter << "ms";
    QVERIFY2(firstFrameAfter <= 2000, qPrintable(QStringLiteral("first frame after %1 ms").arg(firstFrameAfter)));
    const QRegularExpressionMatch reported = QRegularExpression(QStringLiteral(R"(first-frame-ms (\d+))"))
                                                 .match(QString::fromUtf8(out));
    QVERIFY(reported.hasMatch());
    QVERIFY(reported.captured(1).toLongLong() <= 2000);

    // waitForFinished() is false for a process that has already ended: wait for the state.
    const auto ended = [&] { return tavo::test::waitUntil([&] { return program.state() == QProcess::NotRunning; }, 10000); };
    if (exitAfterFirstFrame) {
        QVERIFY(ended());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    } else {
        // The store gives up after its bound (5 s for a service that hangs) and says why.
        QVERIFY2(tavo::test::waitUntil([&] { return loggedAfter >= 0 || program.state() == QProcess::NotRunning; }, 15000),
                 err.constData());
        QVERIFY2(loggedAfter >= 0, err.constData());
        qInfo() << "the failed restore logged after" << loggedAfter << "ms";
        if (hangingBus) {
            QVERIFY2(err.contains("нет ответа"), err.constData());
            QVERIFY2(loggedAfter >= 4500 && loggedAfter < 12000, qPrintable(QString::number(loggedAfter)));
        }
        QCOMPARE(program.state(), QProcess::Running); // the window stays, offering a new try
        program.terminate();
        QVERIFY(ended());
    }

    FilePrefsStore after(prefsPath);
    QCOMPARE(after.getString(PrefsTavoStore::authKey()), record);
    QFile file(prefsPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("tavo.dbkey"));
}

TAVO_TEST_GUILESS_MAIN(TestLaunchE2E)
#include "tst_launch_e2e.moc"
