#include "store/file_prefs_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace tavo;

namespace {
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// The kill test: a child process (this executable, started with kWriterArg) writes state after
// state until it is killed. State n holds its number and a filler whose length and letter change
// with n, so a file cut short or mixed from two writes never reads as a state.
const char kWriterArg[] = "--write-states-until-killed";
const QString kStateKey = QStringLiteral("state");

QString killTestState(qint64 n)
{
    const qsizetype filler = 1'000'000 + (n * 7919) % 1'000'000;
    return QString::number(n) + QLatin1Char(':') + QString(filler, QChar(char16_t(u'a' + n % 26)));
}

// The number of the state a text holds; none when it is not exactly one of them.
std::optional<qint64> stateNumberOf(const QString &text)
{
    bool ok = false;
    const qint64 n = QStringView(text).left(text.indexOf(QLatin1Char(':'))).toLongLong(&ok);
    if (!ok || n < 0 || text != killTestState(n))
        return std::nullopt;
    return n;
}

// The state in the file as a reader that takes no lock sees it; none when the file does not
// parse as the store's format or holds no whole state.
std::optional<qint64> stateOnDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject entry = doc.object().value("values").toObject().value(kStateKey).toObject();
    if (doc.object().value("version") != 1 || entry.value("t") != "s" || !entry.value("v").isString())
        return std::nullopt;
    return stateNumberOf(entry.value("v").toString());
}

[[noreturn]] void writeStatesUntilKilled(const QString &path)
{
    FilePrefsStore store(path);
    qint64 n = stateNumberOf(store.getString(kStateKey).value_or(QString())).value_or(0);
    for (;;) {
        // A writer killed while it made the lock file leaves one without its owner, which counts
        // as stale only by its age: until then writes fail, and this one tries again.
        try {
            store.setString(kStateKey, killTestState(n + 1));
            ++n;
        } catch (const PrefsStoreError &) {
        }
    }
}
} // namespace

class TestFilePrefsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void valuesSurviveExactly();
    void fileIsPrivateAndAtomic();
    void defaultPathUsesXdgConfigHome();
    void twoStoresOnOneFile();
    void corruptFileIsSetAside();
    void failedWriteChangesNothing();
    void killedWriterLeavesAWholeFile();
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestFilePrefsStore::valuesSurviveExactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tavo/prefs.json");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b\"\\\n");
    const QString loneSurrogate = QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc01);
    // QJsonDocument drops an unescaped U+FEFF at the start of a string.
    const QString byteOrderMark = QChar(0xfeff) + QStringLiteral("bom") + QChar(0xfeff);
    const QString key = QStringLiteral("ключ.😀") + QChar(0) + QStringLiteral("k");
    {
        FilePrefsStore store(path);
        store.setString("s", withNul);
        store.setString("surrogate", loneSurrogate);
        store.setString("bom", byteOrderMark);
        store.setString(byteOrderMark, "key");
        store.setStringList("bomList", {byteOrderMark, QString(QChar(0xfeff))});
        store.setString("empty", QString());
        store.setString(key, "v");
        store.setInt("max", std::numeric_limits<qint64>::max());
        store.setInt("min", std::numeric_limits<qint64>::min());
        store.setInt("odd", (qint64(1) << 53) + 1);
        store.setBool("t", true);
        store.setBool("f", false);
        store.setStringList("list", {withNul, QString(), "Ж"});
        store.setStringList("emptyList", {});
        store.setString("gone", "x");
        store.remove("gone");
    }
    FilePrefsStore store(path);
    QCOMPARE(store.getString("s"), std::optional(withNul));
    QCOMPARE(store.getString("surrogate"), std::optional(loneSurrogate));
    QCOMPARE(store.getString("bom"), std::optional(byteOrderMark));
    QCOMPARE(store.getString(byteOrderMark), std::optional(QStringLiteral("key")));
    QCOMPARE(store.getStringList("bomList"), std::optional(QStringList{byteOrderMark, QString(QChar(0xfeff))}));
    QCOMPARE(store.getString("empty"), std::optional(QString()));
    QCOMPARE(store.getString(key), std::optional(QStringLiteral("v")));
    QCOMPARE(store.getInt("max"), std::optional(std::numeric_limits<qint64>::max()));
    QCOMPARE(store.getInt("min"), std::optional(std::numeric_limits<qint64>::min()));
    QCOMPARE(store.getInt("odd"), std::optional((qint64(1) << 53) + 1));
    QCOMPARE(store.getBool("t"), std::optional(true));
    QCOMPARE(store.getBool("f"), std::optional(false));
    QCOMPARE(store.getStringList("list"), std::optional(QStringList{withNul, QString(), "Ж"}));
    QCOMPARE(store.getStringList("emptyList"), std::optional(QStringList{}));
    QVERIFY(!store.contains("gone"));
    // Types stay apart: an integer is not a string, a boolean not an integer.
    QCOMPARE(store.getString("max"), std::nullopt);
    QCOMPARE(store.getInt("t"), std::nullopt);
    QCOMPARE(store.getStringList("s"), std::nullopt);
}

void TestFilePrefsStore::fileIsPrivateAndAtomic()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cfg/tavo/prefs.json");
    FilePrefsStore store(path);
    store.setString("k", "v");
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);
    // Only the file and its lock are left: no temporary files.
    const QStringList entries = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &e : entries)
        QVERIFY2(e == "prefs.json" || e == "prefs.json.lock", qPrintable(e));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray(R"({"version":1,"values":{"k":{"t":"s","v":"v"}}})" "\n"));
}

void TestFilePrefsStore::defaultPathUsesXdgConfigHome()
{
    QTemporaryDir dir;
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    QCOMPARE(FilePrefsStore::defaultPath(), dir.path() + "/tavo/prefs.json");
    qputenv("XDG_CONFIG_HOME", old);
}

void TestFilePrefsStore::twoStoresOnOneFile()
{
    // The quick-reply launch is a second process over the same file.
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    FilePrefsStore a(path);
    FilePrefsStore b(path);
    a.setString("fromA", "1");
    b.setString("fromB", "2"); // must not drop fromA
    QCOMPARE(a.getString("fromB"), std::optional(QStringLiteral("2")));
    a.setInt("n", 5);
    QCOMPARE(b.getInt("n"), std::optional<qint64>(5));
    FilePrefsStore c(path);
    QCOMPARE(c.getString("fromA"), std::optional(QStringLiteral("1")));
    QCOMPARE(c.getString("fromB"), std::optional(QStringLiteral("2")));
}

void TestFilePrefsStore::corruptFileIsSetAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"version\":1,\"values\":{\"k\":");
    }
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^tavo.prefs: файл настроек не читается"));
    FilePrefsStore store(path);
    QVERIFY(!store.contains("k"));
    QVERIFY(QFile::exists(path + ".corrupt"));
    store.setBool("b", true);
    QCOMPARE(FilePrefsStore(path).getBool("b"), std::optional(true));
}

namespace {
// Fails the file write after the value was changed in memory.
class FailingStore : public FilePrefsStore {
public:
    using FilePrefsStore::FilePrefsStore;
    bool fail = false;

protected:
    void changed() override
    {
        if (fail)
            throw PrefsStoreError(QStringLiteral("disk full"));
        FilePrefsStore::changed();
    }
};
} // namespace

void TestFilePrefsStore::failedWriteChangesNothing()
{
    QTemporaryDir dir;
    FailingStore failing(dir.filePath("p.json"));
    failing.setString("k", "old");
    failing.fail = true;
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, failing.setString("k", "new"));
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, failing.remove("k"));
    QCOMPARE(failing.getString("k"), std::optional(QStringLiteral("old")));
    QCOMPARE(FilePrefsStore(dir.filePath("p.json")).getString("k"), std::optional(QStringLiteral("old")));

    // A folder nobody can make, root included.
    FilePrefsStore nowhere(QStringLiteral("/proc/tavo-no-such-folder/prefs.json"));
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, nowhere.setString("k", "v"));
    QVERIFY(!nowhere.contains("k"));

    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders");
    const QString folder = dir.filePath("ro");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/prefs.json";
    FilePrefsStore store(path);
    store.setString("k", "old");
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY_THROWS_EXCEPTION(PrefsStoreError, store.setString("k", "new"));
    QCOMPARE(store.getString("k"), std::optional(QStringLiteral("old")));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestFilePrefsStore::killedWriterLeavesAWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.json");
    FilePrefsStore(path).setString(kStateKey, killTestState(0));
    qint64 last = 0;
    for (int round = 0; round < 20; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kWriterArg), path});
        QVERIFY(writer.waitForStarted());
        // The kill falls while it writes: on a busy machine the writer may take longer to start
        // than the whole wait below.
        QTRY_VERIFY_WITH_TIMEOUT(stateOnDisk(path).value_or(0) > last, 20000);
        const int killAfterMs = QRandomGenerator::global()->bounded(20, 400);
        const QString where = QStringLiteral("round %1, kill after %2 ms").arg(round).arg(killAfterMs);
        // While it writes, a reader that takes no lock (another process of the program) sees
        // whole states only, never going back.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < killAfterMs) {
            const std::optional<qint64> seen = stateOnDisk(path);
            QVERIFY2(seen, qPrintable(where + QStringLiteral(", read at %1 ms").arg(clock.elapsed())));
            QVERIFY2(*seen >= last, qPrintable(where));
            last = *seen;
        }
        QVERIFY2(writer.state() == QProcess::Running, qPrintable(where + ": the writer ended by itself"));
        writer.kill();
        QVERIFY(writer.waitForFinished());

        const std::optional<qint64> left = stateOnDisk(path);
        QVERIFY2(left, qPrintable(where + ": after the kill"));
        QVERIFY2(*left >= last, qPrintable(where));
        last = *left;
        // The store reads the same state and sets nothing aside.
        QCOMPARE(FilePrefsStore(path).getString(kStateKey), std::optional(killTestState(last)));
        QVERIFY(!QFile::exists(path + ".corrupt"));
    }
    QVERIFY2(last >= 20, qPrintable(QStringLiteral("only %1 states written").arg(last)));
}

#endif // Q_MOC_RUN

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kWriterArg) == 0)
        writeStatesUntilKilled(QFile::decodeName(argv[2]));
    QCoreApplication app(argc, argv);
    TestFilePrefsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_file_prefs_store.moc"
