// The media cache over a real folder: writes through ".part", written at once or piece by piece,
// the index, trimming by age with sparse files (no real disk cost), damaged indexes, purge by
// kind, the file-id rules, and private modes (folder 0700, files 0600) under a umask of 022.

#include "media/cache.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tavo;

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A sparse file of `size` bytes with the given modification time.
void sparseFile(const QString &path, qint64 size, const QDateTime &mtime)
{
    // QVERIFY leaves with a bare return, so a helper that uses it must return void. A failure here
    // marks the running test as failed but ends only this helper; the calling test goes on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Growing an empty file writes no data, so a file system that supports holes allocates no
    // blocks for it. A 50 MiB file then costs next to nothing.
    QVERIFY(file.resize(size));
    // Set last, because changing the size would itself stamp the file with the current time.
    QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
}

// Returns the permission bits of a path, or -1 when stat fails, which equals no expected mode. The
// mask drops the file type: a regular file's 0100600 becomes 0600, while setuid, setgid and sticky
// bits stay visible and would fail a comparison.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Hidden files are listed too, as QDir would otherwise skip a ".part" whose name starts with a
// dot.
QStringList partsIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// Reads the index from disk and not through the cache, so the tests check what was really saved. A
// missing file, broken JSON or a root that is no object all give an empty object, so a "does not
// contain" check also passes when there is no index at all.
QJsonObject indexOf(const QString &folder)
{
    QFile file(folder + QStringLiteral("/index.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

// Each test makes its own temporary folder and its own cache, so the tests do not depend on their
// order. The umask set in initTestCase() is the one thing they share. A slot with a "_data"
// partner runs once for each row of that partner.
class TestCache : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With this umask a plain create gives folders 0755 (0777 without 022) and files 0644 (0666
    // without 022). The 0700 and 0600 expected in privateModes() can therefore only come from the
    // cache narrowing the modes itself. The umask belongs to the whole process, so it holds for
    // all tests here.
    void initTestCase() { ::umask(022); }
    void putGetReplace();
    void writeInPieces();
    void unfinishedWritesLeaveNothing();
    void twoWritesOfOneId();
    void privateModes();
    void trimsOldestFirst();
    void partAndIndexAreNotCacheFiles();
    void damagedIndex_data();
    void damagedIndex();
    void purgeByKind();
    void fileIds_data();
    void fileIds();
    void failedWriteLeavesNoPart();
    void vanishedFolderFailsPut();
    void corruptFileDeletedOnlyInsideCache();
};

void TestCache::putGetReplace()
{
    // Declared before the cache so that it is destroyed after it; its destructor removes the
    // folder with everything inside.
    QTemporaryDir dir;
    // Neither "a" nor "b" exists yet, so the constructor has to create the parents as well.
    const QString folder = dir.filePath(QStringLiteral("a/b/media_cache"));
    qint64 now = 1000;
    // The clock captures `now` by reference: assigning to `now` later moves the cache's time
    // without any waiting.
    IoMediaCache cache(folder, IoMediaCache::kDefaultLimitBytes, [&] { return now; });
    QVERIFY(QDir(folder).exists());
    QCOMPARE(cache.get(QStringLiteral("f1")), std::nullopt);

    const MediaRef ref = cache.put(QStringLiteral("f1"), "hello", MediaKind::photo);
    QCOMPARE(ref.path, folder + QStringLiteral("/f1"));
    QCOMPARE(cache.get(QStringLiteral("f1")), std::optional<MediaRef>(ref));
    QCOMPARE(cache.getBytes(QStringLiteral("f1")), std::optional<QByteArray>("hello"));
    QCOMPARE(indexOf(folder).value("f1").toObject().value("size").toInteger(), 5);
    QCOMPARE(indexOf(folder).value("f1").toObject().value("kind").toString(), QStringLiteral("photo"));

    // The second put under the same id has to replace size, time and kind together. The total is
    // then 9 bytes, the length of "replaced!", and not 5 + 9 = 14.
    now = 2000;
    cache.put(QStringLiteral("f1"), "replaced!", MediaKind::voice);
    const QJsonObject entry = indexOf(folder).value("f1").toObject();
    QCOMPARE(entry.value("size").toInteger(), 9);
    QCOMPARE(entry.value("ts").toInteger(), 2000);
    QCOMPARE(entry.value("kind").toString(), QStringLiteral("voice"));
    QCOMPARE(cache.getBytes(QStringLiteral("f1")), std::optional<QByteArray>("replaced!"));
    QCOMPARE(cache.totalBytes(), 9);
    QVERIFY(!QFile::exists(folder + QStringLiteral("/f1.part")));
}

void TestCache::writeInPieces()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("c"));
    qint64 now = 5000;
    // The wrapper takes ownership of the IoMediaCache, so this test reaches the folder only
    // through MediaCache and through direct reads of the disk.
    MediaCache cache(std::make_unique<IoMediaCache>(folder, IoMediaCache::kDefaultLimitBytes, [&] { return now; }));
    const std::unique_ptr<MediaCacheWrite> write = cache.begin(QStringLiteral("f1"), MediaKind::video);
    write->write("abc");
    // An empty piece is allowed and neither ends nor fails the write: 3 + 0 + 4 bytes give the
    // size of 7 checked below.
    write->write("");
    write->write("defg");
    QCOMPARE(write->size(), 7);
    // While it is written it is no cache file (a ".part", or a file without a name yet).
    QCOMPARE(cache.get(QStringLiteral("f1")), std::nullopt);
    QCOMPARE(cache.totalBytes(), 0);

    const MediaRef ref = write->commit();
    QCOMPARE(ref.path, folder + QStringLiteral("/f1"));
    QCOMPARE(cache.getBytes(QStringLiteral("f1")), std::optional<QByteArray>("abcdefg"));
    const QJsonObject entry = indexOf(folder).value("f1").toObject();
    QCOMPARE(entry.value("size").toInteger(), 7);
    QCOMPARE(entry.value("kind").toString(), QStringLiteral("video"));
    QCOMPARE(entry.value("ts").toInteger(), 5000);
    QCOMPARE(partsIn(folder), QStringList());
    // A write can be committed only once; a second commit throws instead of silently doing
    // nothing.
    QVERIFY_THROWS_EXCEPTION(MediaCacheError, write->commit());
    // A bad id is refused when the write begins, before there is an object that could take any
    // bytes.
    QVERIFY_THROWS_EXCEPTION(MediaCacheError, cache.begin(QStringLiteral("../x"), MediaKind::photo));
}

void TestCache::unfinishedWritesLeaveNothing()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("c"));
    IoMediaCache cache(folder);
    // Committed first, so that the second unfinished write below has an existing file and index
    // entry which it must leave alone.
    cache.put(QStringLiteral("kept"), "old", MediaKind::photo);
    {
        // Both writes are destroyed at the end of this block without a commit, which is how a
        // caller abandons a download. One is for a new id, the other for an id already cached.
        const std::unique_ptr<MediaCacheWrite> dropped = cache.begin(QStringLiteral("new"), MediaKind::photo);
        dropped->write("partial");
        const std::unique_ptr<MediaCacheWrite> replacing = cache.begin(QStringLiteral("kept"), MediaKind::photo);
        replacing->write("half of a new body");
    }
    // Neither left a ".part", an index entry, or a change to the file already cached.
    QCOMPARE(partsIn(folder), QStringList());
    QCOMPARE(cache.get(QStringLiteral("new")), std::nullopt);
    QVERIFY(!indexOf(folder).contains("new"));
    QCOMPARE(cache.getBytes(QStringLiteral("kept")), std::optional<QByteArray>("old"));
    QCOMPARE(indexOf(folder).value("kept").toObject().value("size").toInteger(), 3);
}

void TestCache::twoWritesOfOneId()
{
    QTemporaryDir dir;
    IoMediaCache cache(dir.path());
    // Both writes are open at once and their pieces alternate. If they shared one temporary file
    // the bodies would mix; instead each commit publishes its own body whole, and the later commit
    // wins.
    const std::unique_ptr<MediaCacheWrite> first = cache.begin(QStringLiteral("same"), MediaKind::photo);
    const std::unique_ptr<MediaCacheWrite> second = cache.begin(QStringLiteral("same"), MediaKind::photo);
    first->write("first ");
    second->write("second ");
    first->write("body");
    second->write("body");
    first->commit();
    QCOMPARE(cache.getBytes(QStringLiteral("same")), std::optional<QByteArray>("first body"));
    second->commit();
    QCOMPARE(cache.getBytes(QStringLiteral("same")), std::optional<QByteArray>("second body"));
    QCOMPARE(partsIn(dir.path()), QStringList());
}

void TestCache::privateModes()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("media_cache"));
    // A folder an earlier version left open is tightened when the cache is made.
    QVERIFY(QDir().mkpath(folder));
    // Set explicitly, so that the starting mode does not depend on what mkpath() and the umask
    // produce; the next line confirms it before the cache is made.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QCOMPARE(modeOf(folder), 0755);
    // Constructing the cache is enough to tighten the folder; no put is needed for it.
    IoMediaCache cache(folder);
    QCOMPARE(modeOf(folder), 0700);
    cache.put(QStringLiteral("a"), "decrypted photo", MediaKind::photo);
    // The piecewise path is checked beside put(), and index.json beside both, because a file
    // written by either way has to end up as 0600.
    const std::unique_ptr<MediaCacheWrite> write = cache.begin(QStringLiteral("b"), MediaKind::voice);
    write->write("decrypted voice");
    write->commit();
    for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("index.json")})
        QCOMPARE(modeOf(folder + QLatin1Char('/') + name), 0600);

    // A new folder, with missing parents, is 0700 throughout.
    const QString nested = dir.filePath(QStringLiteral("x/y/media_cache"));
    IoMediaCache fresh(nested);
    QCOMPARE(modeOf(nested), 0700);
    // Parents that the cache had to create are as private as the cache folder itself.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("x/y"))), 0700);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("x"))), 0700);
}

void TestCache::trimsOldestFirst()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("media_cache"));
    IoMediaCache cache(folder);
    // A day in the past, so that all three prepared files are older than the one put later.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    // 150 MiB in three sparse files, the oldest first; an index entry for each.
    QJsonObject index;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("old%1").arg(i);
        // The files are 60 seconds apart, which keeps their order clear even where a file system
        // stores coarse times.
        sparseFile(folder + QLatin1Char('/') + name, 50 * MiB, base.addSecs(i * 60));
        // Every "ts" is 0, so the index gives no order among the three files; their modification
        // times do.
        index.insert(name, QJsonObject{{"kind", "video"}, {"size", 50 * MiB}, {"ts", 0}});
    }
    QFile indexFile(folder + QStringLiteral("/index.json"));
    QVERIFY(indexFile.open(QIODevice::WriteOnly));
    indexFile.write(QJsonDocument(index).toJson());
    indexFile.close();
    // The files were placed straight into the folder without put(), and still count: the total
    // follows what is on disk.
    QCOMPARE(cache.totalBytes(), 150 * MiB);

    // Trimming happens as part of this put. 150 + 60 = 210 MiB is over the default limit, and
    // removing one 50 MiB file is enough to stop at 160.
    cache.put(QStringLiteral("new"), QByteArray(60 * MiB, '\0'), MediaKind::video);
    // 210 MiB: the oldest goes, 160 MiB remain, the new file stays.
    QVERIFY(!QFile::exists(folder + QStringLiteral("/old0")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/old1")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/old2")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/new")));
    QCOMPARE(cache.totalBytes(), 160 * MiB);
    const QJsonObject after = indexOf(folder);
    // The index entry has to go together with its file, while the entries of the surviving files
    // stay.
    QVERIFY(!after.contains("old0"));
    QVERIFY(after.contains("old1"));
    QVERIFY(after.contains("new"));
}

void TestCache::partAndIndexAreNotCacheFiles()
{
    QTemporaryDir dir;
    // A limit of 10 bytes makes any miscounted file matter at once.
    IoMediaCache cache(dir.path(), 10);
    cache.put(QStringLiteral("keep"), "12345", MediaKind::photo);
    // Larger than the limit and older than everything else: if it counted as a cache file, it
    // would be the first to be trimmed.
    sparseFile(dir.filePath(QStringLiteral("left.part")), 100, QDateTime::currentDateTime().addDays(-2));
    QCOMPARE(cache.totalBytes(), 5);
    QCOMPARE(cache.stats().value(MediaKind::photo), (MediaKindUsage{5, 1}));
    // A single kind in the statistics means that neither "left.part" nor "index.json" turned up as
    // "other".
    QCOMPARE(cache.stats().size(), 1);
    // Over the 10-byte limit only counting cache files: nothing old to trim away but "keep".
    cache.put(QStringLiteral("two"), "123", MediaKind::photo);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("left.part"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("index.json"))));
    QCOMPARE(cache.totalBytes(), 8);
}

void TestCache::damagedIndex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not json") << QByteArray("{{{");
    QTest::newRow("array") << QByteArray("[1,2]");
    // The entry for "f1" is well formed here, yet the test still expects "f1" to count as "other":
    // one bad value makes the whole index unusable, not just its own entry.
    QTest::newRow("value not an object") << QByteArray(R"({"f1":{"kind":"photo"},"f2":3})");
}

void TestCache::damagedIndex()
{
    QFETCH(QByteArray, text);
    QTemporaryDir dir;
    IoMediaCache cache(dir.path());
    // Put first, so that a real file exists whose good index is then overwritten with the damaged
    // text.
    cache.put(QStringLiteral("f1"), "abc", MediaKind::photo);
    QFile file(dir.filePath(QStringLiteral("index.json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    // Every file counts as "other" while the index cannot be read.
    QCOMPARE(cache.stats().value(MediaKind::other), (MediaKindUsage{3, 1}));
    // With the index unreadable nothing is known to be a photo, so a purge by that kind frees 0
    // bytes and "f1" stays.
    QCOMPARE(cache.purge({MediaKind::photo}), 0);
    // The next put starts a fresh index.
    cache.put(QStringLiteral("f2"), "de", MediaKind::voice);
    QCOMPARE(cache.stats().value(MediaKind::voice), (MediaKindUsage{2, 1}));
}

void TestCache::purgeByKind()
{
    QTemporaryDir dir;
    IoMediaCache cache(dir.path());
    cache.put(QStringLiteral("p1"), "1111", MediaKind::photo);
    cache.put(QStringLiteral("p2"), "22", MediaKind::photo);
    cache.put(QStringLiteral("v1"), "333", MediaKind::voice);
    // Written past the cache, so it has no index entry and is counted as "other".
    QFile stray(dir.filePath(QStringLiteral("stray")));
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.write("55555");
    stray.close();

    QCOMPARE(cache.stats().value(MediaKind::other), (MediaKindUsage{5, 1}));
    // An empty set of kinds means "nothing", not "everything": the 4 + 2 + 3 + 5 = 14 bytes are
    // all still there afterwards.
    QCOMPARE(cache.purge({}), 0);
    QCOMPARE(cache.totalBytes(), 14);
    // The result is the number of bytes freed: 4 + 2 for the photos and 5 for the stray file make
    // 11, which leaves the 3 bytes of "v1".
    QCOMPARE(cache.purge({MediaKind::photo, MediaKind::other}), 11);
    QCOMPARE(cache.totalBytes(), 3);
    QCOMPARE(cache.get(QStringLiteral("p1")), std::nullopt);
    QVERIFY(cache.get(QStringLiteral("v1")).has_value());
    const QJsonObject index = indexOf(dir.path());
    QCOMPARE(index.keys(), QStringList{QStringLiteral("v1")});
}

void TestCache::fileIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    // Letters of both cases, digits, underscore, hyphen and an inner dot are all accepted.
    QTest::newRow("plain") << QStringLiteral("f_01-AB.jpg") << true;
    QTest::newRow("uuid") << QStringLiteral("0c9a1f3e-8b8e-4c3e-9d1a-2f0e4b5c6d7e") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dotdot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false;
    QTest::newRow("parent") << QStringLiteral("../x") << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
    // This name and the ".part" ending in the next row are made of allowed characters but belong
    // to the cache's own files, so they are refused as ids.
    QTest::newRow("index") << QStringLiteral("index.json") << false;
    QTest::newRow("part") << QStringLiteral("x.part") << false;
    QTest::newRow("space") << QStringLiteral("a b") << false;
    // C file functions end a name at the NUL, so such an id could otherwise name the file "a".
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << false;
    QTest::newRow("non-ascii") << QStringLiteral("файл") << false;
    // Every character is allowed, so only the length of 201 can be the reason for refusal.
    QTest::newRow("too long") << QString(201, QLatin1Char('a')) << false;
}

void TestCache::fileIds()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("c"));
    IoMediaCache cache(folder);
    QCOMPARE(isValidFileId(id), valid);
    if (valid) {
        cache.put(id, "x", MediaKind::document);
        QCOMPARE(cache.getBytes(id), std::optional<QByteArray>("x"));
        return;
    }
    // For a bad id put() throws, while get() and getBytes() simply report that nothing is cached.
    QVERIFY_THROWS_EXCEPTION(MediaCacheError, cache.put(id, "x", MediaKind::document));
    QCOMPARE(cache.get(id), std::nullopt);
    QCOMPARE(cache.getBytes(id), std::nullopt);
    // Nothing was written anywhere near the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("c")});
    // The parent is listed as well as the cache folder, since "../x" would have landed there. The
    // cache folder is empty even of an index.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestCache::failedWriteLeavesNoPart()
{
    QTemporaryDir dir;
    IoMediaCache cache(dir.path());
    // A folder where the target should go: the rename over it fails.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    QVERIFY_THROWS_EXCEPTION(MediaCacheError, cache.put(QStringLiteral("taken"), "x", MediaKind::photo));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("taken.part"))));
    QVERIFY(!indexOf(dir.path()).contains("taken"));
}

void TestCache::vanishedFolderFailsPut()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    IoMediaCache cache(folder, 1);
    // Over the 1-byte limit the new file is trimmed away at once, yet the put returns its ref;
    // once the folder has vanished a put fails.
    const MediaRef ref = cache.put(QStringLiteral("f"), "12", MediaKind::photo);
    QCOMPARE(ref.path, folder + QStringLiteral("/f"));
    // The folder is made when the cache is constructed. A later put does not quietly create it
    // again but throws.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY_THROWS_EXCEPTION(MediaCacheError, cache.put(QStringLiteral("g"), "1", MediaKind::photo));
}

void TestCache::corruptFileDeletedOnlyInsideCache()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("cache"));
    MediaCache cache(std::make_unique<IoMediaCache>(folder));
    const MediaRef ref = cache.put(QStringLiteral("img"), "not an image", MediaKind::photo);
    // This file has the same bytes as the cached one and lies just outside the cache folder, so
    // only its location can decide that it is kept.
    const QString own = dir.filePath(QStringLiteral("mine.jpg"));
    QFile f(own);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    cache.deleteCorruptCacheFile(own);
    QVERIFY(QFile::exists(own));
    cache.deleteCorruptCacheFile(ref.path);
    QCOMPARE(cache.get(QStringLiteral("img")), std::nullopt);
    cache.deleteCorruptCacheFile(ref.path); // gone already: no failure
}

TAVO_TEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
