/*
 * Tests how crash reports are recorded, kept and sent. record() puts entries into the shared
 * preferences store, flush() sends them in order and removes what went through, and foldJournal()
 * moves what a dying process wrote to a journal file into that store. As a real crash kills its
 * process, the executable starts itself again with --crash-child and the parent then folds the
 * journal the child left. Store and clock are shared by the whole process, so init() sets them for
 * each test and cleanup() takes them back.
 */
#include "diag/crash_reporting.h"

#include "protocol/hooks.h"
#include "diag/diag_events.h"
#include "store/prefs_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <stdexcept>

#include <sys/resource.h>

using namespace tavo;

namespace {

// A null character parts the five fields of a stored entry: client name, version, platform, error
// with stack, and local time. Newlines can therefore stand inside the error text.
const QChar sep(0);

QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second, ms), Qt::LocalTime);
}

// The child process of the crash tests: installs the hooks on a journal, then dies as asked.
int crashChild(int argc, char **argv)
{
    // The crashes here are deliberate, so core dumps are turned off to leave no core files behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    QCoreApplication app(argc, argv);
    // This store lives only in the child's memory, so a crash can reach the parent through the
    // journal file alone.
    MemoryPrefsStore store;
    PrefsStore::setShared(&store);
    const QByteArray kind = argv[2];
    CrashReporter::install(QString::fromLocal8Bit(argv[3]));
    if (kind == "fatal")
        qFatal("boom from qFatal");
    // Nothing catches this, so it ends in std::terminate.
    if (kind == "throw")
        throw std::runtime_error("boom thrown");
    if (kind == "segv")
        std::raise(SIGSEGV);
    if (kind == "fault") {
        // A fault the connection reports while going on: it reaches the store, not the journal.
        recordFault(QStringLiteral("frame undecodable"), QStringLiteral("detail"));
        // The parent cannot look into this store, so the exit code tells it: 0 for exactly one
        // entry, 3 for any other number.
        return store.getStringList(CrashReporter::storageKey).value_or(QStringList()).size() == 1 ? 0 : 3;
    }
    // Reached for an unknown kind, or if raise() came back; a parent that expects a crash then
    // sees a normal exit and fails.
    return 2;
}

struct ScriptedSender {
    QList<tavo::v1::CrashReportRequest> sent;
    // Positions counted from 0 over all calls, failed ones included: {1} fails the second call.
    QList<int> failAt;
    int calls = 0;

    CrashReportSender fn()
    {
        // A coroutine lambda reaches its captures through the closure, not through a copy in its
        // frame, so the closure and this struct must outlive the task. The tests see to that by
        // waiting for flush() to end.
        return [this](tavo::v1::CrashReportRequest request) -> QCoro::Task<void> {
            const int n = calls++;
            // Thrown inside the coroutine, the exception is kept in the task and comes out where
            // flush() awaits it, as a failed send would.
            if (failAt.contains(n))
                throw std::runtime_error("offline");
            sent.append(request);
            co_return;
        };
    }
};

} // namespace

class TestCrashReporting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void recordStoresEntry();
    void errorCutAt8000();
    void keepsLastTwenty();
    void flushSendsAndStopsAtFirstFailure();
    void flushDropsMalformed();

    void crashIsFoundAtNextStart_data();
    void crashIsFoundAtNextStart();
    void nonFatalFaultGoesToStore();
    void brokenJournalKeepsGoodRecords();

private:
    QByteArray runChild(const QString &kind, const QString &journal, int *exitCode = nullptr,
                        QProcess::ExitStatus *status = nullptr);

    // Owned by the test and only lent to PrefsStore.
    MemoryPrefsStore *_store = nullptr;
    QDateTime _now;
};

void TestCrashReporting::init()
{
    _store = new MemoryPrefsStore;
    PrefsStore::setShared(_store);
    _now = at(7, 8, 9, 10);
    // The clock reads `_now` anew on each call, so a test that assigns to it moves the time.
    diag::setClock([this] { return _now; });
}

void TestCrashReporting::cleanup()
{
    diag::setClock(nullptr);
    // The shared pointer is cleared before the delete, so it never points at a dead store.
    PrefsStore::setShared(nullptr);
    delete _store;
}

void TestCrashReporting::recordStoresEntry()
{
    CrashReporter::record("Null check", "#0 main");
    QCOMPARE(*_store->getStringList(CrashReporter::storageKey),
             QStringList{QStringList({"qt", "1.0.43", "linux", "Null check\n#0 main", "2024-05-06T07:08:09.010"}).join(sep)});
    QCOMPARE(CrashReporter::platformName(), QStringLiteral("linux"));
}

void TestCrashReporting::errorCutAt8000()
{
    // Joined by a newline this makes 4000 + 1 + 4999 = 9000 characters; the cut keeps the error,
    // the newline and 3999 characters of the stack.
    CrashReporter::record(QString(4000, u'e'), QString(4999, u's'));
    const QStringList parts = _store->getStringList(CrashReporter::storageKey)->at(0).split(sep);
    QCOMPARE(parts[3].size(), 8000);
    QCOMPARE(parts[3], (QString(4000, u'e') + "\n" + QString(4999, u's')).left(8000));

    // A surrogate pair on the cut is not split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The error and the newline take 7999 UTF-16 units and the emoji would take the 8000th and
    // 8001st. A cut at 8000 would keep half of it, so the whole pair goes and 7999 units remain.
    CrashReporter::record(QString(7998, u'e'), emoji + "tail");
    const QStringList second = _store->getStringList(CrashReporter::storageKey)->at(1).split(sep);
    QCOMPARE(second[3], QString(7998, u'e') + "\n");
}

void TestCrashReporting::keepsLastTwenty()
{
    // With 21 records the oldest, "error 0", is pushed out. The newline in the checks below marks
    // the end of the error text, so "error 1" cannot match "error 10".
    for (int i = 0; i < 21; ++i)
        CrashReporter::record(QStringLiteral("error %1").arg(i), QString());
    const QStringList list = *_store->getStringList(CrashReporter::storageKey);
    QCOMPARE(list.size(), 20);
    QVERIFY(list[0].contains(QStringLiteral("error 1\n")));
    QVERIFY(list[19].contains(QStringLiteral("error 20\n")));
}

void TestCrashReporting::flushSendsAndStopsAtFirstFailure()
{
    CrashReporter::record("one", "s1");
    CrashReporter::record("two", "s2");
    CrashReporter::record("three", "s3");
    const QStringList before = *_store->getStringList(CrashReporter::storageKey);
    ScriptedSender sender;
    // "one" goes out, "two" fails and "three" is not tried, so the last two stay in the store in
    // their old order for another flush.
    sender.failAt = {1};
    QCoro::waitFor(CrashReporter::flush(sender.fn()));
    QCOMPARE(sender.sent.size(), 1);
    const auto &r = sender.sent[0];
    QCOMPARE(r.client_name(), "qt");
    QCOMPARE(r.client_version(), "1.0.43");
    QCOMPARE(r.platform(), "linux");
    QCOMPARE(r.stack(), "one\ns1");
    QCOMPARE(r.occurred_at().seconds(), at(7, 8, 9).toSecsSinceEpoch());
    // The clock's 10 ms past the second become 10,000,000 ns, apart from the whole seconds checked
    // above.
    QCOMPARE(r.occurred_at().nanos(), 10'000'000);
    QCOMPARE(*_store->getStringList(CrashReporter::storageKey), before.mid(1));
}

void TestCrashReporting::flushDropsMalformed()
{
    // The first entry has three fields of five and is dropped unsent. The second has all five and
    // only its time is unreadable, so it is still sent.
    _store->setStringList(CrashReporter::storageKey, {QStringList({"qt", "1.0.43", "linux"}).join(sep),
                                                      QStringList({"qt", "1", "linux", "e", "bad"}).join(sep)});
    ScriptedSender sender;
    QCoro::waitFor(CrashReporter::flush(sender.fn()));
    QCOMPARE(sender.sent.size(), 1);
    QCOMPARE(sender.sent[0].occurred_at().seconds(), 0); // a time that does not parse: the epoch
    // An empty list is left under the key; the key itself does not go away.
    QCOMPARE(_store->getStringList(CrashReporter::storageKey), std::optional(QStringList()));
}

QByteArray TestCrashReporting::runChild(const QString &kind, const QString &journal, int *exitCode,
                                        QProcess::ExitStatus *status)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash-child"), kind, journal});
    // On a timeout `exitCode` and `status` keep what the caller put in them. Both callers start
    // them at values their checks refuse, so a child that hangs fails the test.
    if (!child.waitForFinished(20000))
        return "child did not finish";
    if (exitCode)
        *exitCode = child.exitCode();
    if (status)
        *status = child.exitStatus();
    return child.readAllStandardError();
}

void TestCrashReporting::crashIsFoundAtNextStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("qFatal") << "fatal"
                            << "boom from qFatal\n";
    QTest::newRow("uncaught exception") << "throw"
                                        << "boom thrown\n";
    QTest::newRow("SIGSEGV") << "segv" << QStringLiteral("Fatal signal %1 (SIGSEGV)\n").arg(SIGSEGV);
}

void TestCrashReporting::crashIsFoundAtNextStart()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString journal = dir.filePath("crash-journal");
    QProcess::ExitStatus status = QProcess::NormalExit;
    const QByteArray stderrText = runChild(kind, journal, nullptr, &status);
    // CrashExit means the child died of a signal, so the hooks must let the process go down after
    // writing the journal and not turn the crash into an ordinary exit.
    QCOMPARE(status, QProcess::CrashExit);

    // The next start folds the journal into the store, once.
    QCOMPARE(CrashReporter::foldJournal(journal), 1);
    QCOMPARE(CrashReporter::foldJournal(journal), 0);
    const QStringList list = *_store->getStringList(CrashReporter::storageKey);
    QCOMPARE(list.size(), 1);
    const QStringList parts = list[0].split(sep);
    // A folded crash has the same five fields as an entry made by record(), so flush() can treat
    // both alike.
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts[0], QStringLiteral("qt"));
    QVERIFY2(parts[3].startsWith(error), qPrintable(parts[3] + "\n---\n" + stderrText));
    if (kind != "segv") // a stack trace comes with every fatal path but the signal handler
        QVERIFY2(parts[3].size() > error.size(), qPrintable(parts[3]));
    // The time must be the child's real time of death: the clock set in init() stands in 2024 and
    // would miss the window of 60 s.
    const QDateTime crashedAt = diag::parseLocalTime(parts[4]);
    QVERIFY(qAbs(crashedAt.secsTo(QDateTime::currentDateTime())) < 60);
}

void TestCrashReporting::nonFatalFaultGoesToStore()
{
    QTemporaryDir dir;
    const QString journal = dir.filePath("crash-journal");
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    runChild("fault", journal, &exitCode, &status);
    QCOMPARE(status, QProcess::NormalExit);
    QCOMPARE(exitCode, 0);
    // The fault went to the child's store alone, so the journal holds nothing to fold.
    QCOMPARE(CrashReporter::foldJournal(journal), 0);
}

void TestCrashReporting::brokenJournalKeepsGoodRecords()
{
    QTemporaryDir dir;
    const QString journal = dir.filePath("crash-journal");
    QFile file(journal);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A record is a header with the time in milliseconds since the epoch and the length in bytes,
    // then the text. The length lets "ab\nc", 4 bytes, contain a newline. The last header promises
    // 999 bytes but few follow, so that record is dropped.
    file.write("TAVOCRASH 0 4\nab\nc\nTAVOCRASH 1000 3\nxyz\nTAVOCRASH 5 999\nshort\n");
    file.close();
    QCOMPARE(CrashReporter::foldJournal(journal), 2);
    const QStringList list = *_store->getStringList(CrashReporter::storageKey);
    QCOMPARE(list[0].split(sep)[3], QStringLiteral("ab\nc"));
    QCOMPARE(list[1].split(sep)[3], QStringLiteral("xyz"));
    // The stored text is local time, so it has to be parsed as local time to give back the 1000 ms
    // of the header.
    QCOMPARE(diag::parseLocalTime(list[1].split(sep)[4]).toMSecsSinceEpoch(), 1000);
    // The journal is emptied although its last record was broken; otherwise the good ones would be
    // folded again at the next start.
    QCOMPARE(QFile(journal).size(), 0);
}

int main(int argc, char **argv)
{
    // Decided before any application object exists, because crashChild() makes its own and Qt
    // allows one at a time. The check for four arguments is what lets it read argv[2] and argv[3].
    if (argc >= 4 && qstrcmp(argv[1], "--crash-child") == 0)
        return crashChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashReporting test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash_reporting.moc"
