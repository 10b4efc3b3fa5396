#include "store/file_prefs_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestFilePrefsStore::valuesSurviveExactly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tavo/prefs.json");
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b\"\\\n");
    const QString loneSurrogate = QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc01);
    const QString key = QStringLiteral("ключ.😀") + QChar(0) + QStringLiteral("k");
    {
        FilePrefsStore store(path);
        store.setString("s", withNul);
        store.setString("surrogate", loneSurrogate);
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

#endif // Q_MOC_RUN

QTEST_GUILESS_MAIN(TestFilePrefsStore)
#include "tst_file_prefs_store.moc"
