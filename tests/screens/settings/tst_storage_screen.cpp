// The storage screen over a temporary application-support tree and a real file cache: what is
// counted (top-level account databases, every plain file, never a link), the cache statistics
// from the folder walk's listing equal to the cache's own, the 3 s guard, the legend, clean-up
// and the traffic and auto-download sections.

#include "diag/traffic.h"
#include "l10n/l10n.h"
#include "media/cache.h"
#include "screens/settings/settings_storage_screen.h"
#include "store/auto_download.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace tavo;

namespace {

// Creates missing parent folders and replaces the file if it exists. QVERIFY returns only from
// this helper, so after a failure the test is marked failed but its next lines still run.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

} // namespace

// Every test gets a fresh temporary tree with a cache folder inside the measured folder. The lower
// tests compare the sums and the walk with known file sizes; the upper ones drive the controller
// and wait for its signals.
class TstStorageScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs for each data row too, so files from one row never add to the sums of the next. The
    // cache folder lies under the support folder, where the walk comes across it.
    void init()
    {
        QVERIFY(_dir.emplace().isValid());
        _root = _dir->path() + QStringLiteral("/support");
        QDir().mkpath(_root);
        _cache.emplace(std::make_unique<IoMediaCache>(_root + QStringLiteral("/media_cache")));
        PrefsStore::setShared(&_prefs);
    }

    void cleanup()
    {
        PrefsStore::setShared(nullptr);
        // The cache goes before the folder it works in; resetting the QTemporaryDir then deletes
        // the whole tree.
        _cache.reset();
        _dir.reset();
    }

    void countsTopLevelDatabasesAndNoLinks()
    {
        writeFile(_root + QStringLiteral("/tavo-7.db"), 3000);
        writeFile(_root + QStringLiteral("/tavo-7.db-wal"), 500);       // not an account database
        writeFile(_root + QStringLiteral("/nested/tavo-8.db"), 700);    // not at the top
        writeFile(_root + QStringLiteral("/other.bin"), 100);
        // A walk that followed this link would count the entire file system.
        QVERIFY(QFile::link(QStringLiteral("/"), _root + QStringLiteral("/root-link")));
        // The link carries an account database's name, so following it would count the same 3000
        // bytes twice.
        QVERIFY(QFile::link(_root + QStringLiteral("/tavo-7.db"), _root + QStringLiteral("/tavo-9.db")));
        const std::atomic_bool stop = false;
        QCOMPARE(_databaseBytes(_root, stop), qint64(3000));
        // The exact sum of 4300 bytes also shows that the cache, still unused, adds nothing to the
        // tree.
        QCOMPARE(_appSupportBytes(_root, stop), qint64(3000 + 500 + 700 + 100));
        QCOMPARE(_appSupportBytes(_root + QStringLiteral("/missing"), stop), qint64(0));
    }

    // The remainder is what is left of the whole tree after the cached files and the databases are
    // taken off, so the cache's own index counts as other data.
    void measuresCacheDatabasesAndOther()
    {
        _cache->put(QStringLiteral("p1"), QByteArray(2048, 'p'), MediaKind::photo);
        _cache->put(QStringLiteral("v1"), QByteArray(4096, 'v'), MediaKind::video);
        writeFile(_root + QStringLiteral("/tavo-1.db"), 1024);
        StorageMeasureOptions options;
        options.appSupportFolder = _root;
        const StorageUsage usage = waitTask(measureStorage(*_cache, options));
        QCOMPARE(usage.stats.value(MediaKind::photo).bytes, qint64(2048));
        QCOMPARE(usage.cacheBytes, qint64(2048 + 4096));
        QCOMPARE(usage.databaseBytes, qint64(1024));
        // The cache index and anything else under the folder.
        QCOMPARE(usage.otherBytes, _appSupportBytes(_root, false) - 2048 - 4096 - 1024);
    }

    // The walk can hand over a listing only for a cache folder it really enters. In the last row
    // the cache's path lies inside the support folder, but it is a link, which the walk does not
    // follow, so the cache has to list the folder itself.
    void cacheStatsFromTheWalk_data()
    {
        QTest::addColumn<QString>("cacheFolder"); // under the temporary folder
        QTest::addColumn<QString>("linkedAs");    // a link to it made there, the cache's path; or empty
        QTest::addColumn<bool>("listedByWalk");   // else the cache lists its folder itself
        QTest::newRow("inside the folder") << QStringLiteral("support/media_cache") << QString() << true;
        QTest::newRow("deeper inside") << QStringLiteral("support/a/b/media_cache") << QString() << true;
        QTest::newRow("outside the folder") << QStringLiteral("elsewhere/media_cache") << QString() << false;
        QTest::newRow("behind a link in the folder")
            << QStringLiteral("elsewhere/media_cache") << QStringLiteral("support/linked_cache") << false;
    }

    // Files of known sizes and kinds, one without an index entry, one whose entry names an unknown
    // kind, and what is no cache file (a ".part", a link, a file in a subfolder): the measurement's
    // statistics are those the cache gives from a listing of its own, with the sizes on disk.
    void cacheStatsFromTheWalk()
    {
        QFETCH(QString, cacheFolder);
        QFETCH(QString, linkedAs);
        QFETCH(bool, listedByWalk);
        // The folder is where the files really lie, the path is what the cache is given; they
        // differ only in the row with a link.
        const QString folder = _dir->filePath(cacheFolder);
        QString path = folder;
        if (!linkedAs.isEmpty()) {
            // The target is made first, so the link does not dangle when the cache writes through
            // it.
            QDir().mkpath(folder);
            path = _dir->filePath(linkedAs);
            QVERIFY(QFile::link(folder, path));
        }
        MediaCache cache(std::make_unique<IoMediaCache>(path));
        cache.put(QStringLiteral("p1"), QByteArray(2048, 'p'), MediaKind::photo);
        cache.put(QStringLiteral("p2"), QByteArray(100, 'p'), MediaKind::photo);
        cache.put(QStringLiteral("v1"), QByteArray(4096, 'v'), MediaKind::video);
        // The leading dot makes this a hidden file on Unix; a listing that skips hidden files
        // would lose its 7 bytes.
        cache.put(QStringLiteral(".d1"), QByteArray(7, 'd'), MediaKind::document);
        cache.put(QStringLiteral("x1"), QByteArray(30, 'x'), MediaKind::voice);
        // The index was written for 100 bytes, and the expected photo total takes the 150 on disk:
        // 2048 + 150 = 2198.
        writeFile(folder + QStringLiteral("/p2"), 150); // written again behind the index's back
        writeFile(folder + QStringLiteral("/loose"), 300);
        writeFile(folder + QStringLiteral("/x1.abc.part"), 999);
        writeFile(folder + QStringLiteral("/nested/n1"), 555);
        QVERIFY(QFile::link(folder + QStringLiteral("/p1"), folder + QStringLiteral("/l1")));
        QFile index(folder + QStringLiteral("/index.json"));
        QVERIFY(index.open(QIODevice::ReadWrite));
        // Only x1 was stored as voice, so this gives its entry an unknown kind, and its 30 bytes
        // must move to the other files.
        QByteArray json = index.readAll().replace("\"voice\"", "\"hologram\"");
        QVERIFY(json.contains("hologram"));
        // Reading left the position at the end of the file; without emptying it the new text would
        // be appended to the old.
        index.resize(0);
        index.write(json);
        index.close();

        StorageMeasureOptions options;
        options.appSupportFolder = _root;
        const StorageUsage usage = waitTask(measureStorage(cache, options));
        // Each value is bytes, then number of files. The kind for other files holds x1 and the
        // file without an entry, 30 + 300. The partial file, the link and the nested file appear
        // nowhere.
        const QMap<MediaKind, MediaKindUsage> expected{{MediaKind::photo, {2048 + 150, 2}},
                                                       {MediaKind::video, {4096, 1}},
                                                       {MediaKind::document, {7, 1}},
                                                       {MediaKind::other, {30 + 300, 2}}};
        QCOMPARE(cache.stats(), expected);
        QCOMPARE(usage.stats, expected);
        QCOMPARE(usage.cacheBytes, qint64(2048 + 150 + 4096 + 7 + 30 + 300));
        // The difference may go below zero: with the cache outside the support folder the tree
        // holds no bytes, and the result is 0 - 6631.
        QCOMPARE(usage.otherBytes, _appSupportBytes(_root, false) - usage.cacheBytes);

        // The walk is called directly here because the measurement does not show which way its
        // statistics were found. The byte sum must be the same whether or not a listing comes with
        // it.
        const FolderWalk walk = _walkAppSupport(_root, path, false);
        QCOMPARE(walk.bytes, _appSupportBytes(_root, false));
        QCOMPARE(walk.listed.has_value(), listedByWalk);
        if (walk.listed)
            QCOMPARE(cache.statsOf(*walk.listed), expected);
    }

    void slowSumIsGuardedToZero()
    {
        _cache->put(QStringLiteral("p1"), QByteArray(2048, 'p'), MediaKind::photo);
        StorageMeasureOptions options;
        options.appSupportFolder = _root;
        // Shortened so that the test need not sit through the normal limit.
        options.guard = std::chrono::milliseconds(100);
        options.databaseSum = [](const QString &, const std::atomic_bool &) { return qint64(500); };
        options.folderSum = [](const QString &, const std::atomic_bool &stop) {
            // Left alone the loop takes 300 × 10 ms = 3 s. It looks at the flag on each turn, so
            // it can be broken off within about 10 ms.
            for (int i = 0; i < 300 && !stop; ++i)
                QThread::msleep(10);
            return qint64(1'000'000);
        };
        SettingsStorageScreenController screen;
        screen.setCache(&*_cache);
        screen.setMeasureOptions(options);
        // The spy must exist before componentComplete(), which starts the measurement.
        QSignalSpy measured(&screen, &SettingsStorageScreenController::measured);
        screen.componentComplete();
        QVERIFY(measured.wait(2000));
        // The late sum of 1,000,000 is thrown away and 0 used in its place, so the remainder is 0
        // - 2048 - 500 = -2548.
        QCOMPARE(screen.usage().otherBytes, qint64(-2048 - 500));
        // Other data is neither drawn nor listed; the headline and percentages read zero.
        const QVariantList ring = screen.ringEntries();
        // Photos and the database are left; the negative remainder gets no part of the ring.
        QCOMPARE(ring.size(), 2);
        QCOMPARE(ring.last().toMap().value("label").toString(), L::catDatabase());
        QCOMPARE(screen.usedText(), QStringLiteral("0 КБ"));
        QVERIFY(screen.legendEntries().first().toMap().value("value").toString().endsWith(QStringLiteral("0 %")));
    }

    // 1 of 200 is 0.5 % and rounds up to 1; 1 of 201 is just under 0.5 % and gives 0. A total of
    // zero or less gives 0 % instead of a division. The last row's sizes are far beyond 32 bits.
    void percent_data()
    {
        QTest::addColumn<qint64>("part");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("no total") << qint64(5) << qint64(0) << "0 %";
        QTest::newRow("negative total") << qint64(5) << qint64(-10) << "0 %";
        QTest::newRow("half rounds up") << qint64(1) << qint64(200) << "1 %";
        QTest::newRow("just under half") << qint64(1) << qint64(201) << "0 %";
        QTest::newRow("whole") << qint64(50) << qint64(50) << "100 %";
        QTest::newRow("a third") << qint64(1) << qint64(3) << "33 %";
        QTest::newRow("huge sizes") << qint64(4) * 1073741824 * 1024 << qint64(8) * 1073741824 * 1024 << "50 %";
    }

    void percent()
    {
        QFETCH(qint64, part);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(SettingsStorageScreenController::_percent(part, total), text);
    }

    // Videos and documents tie at 300 and must stay in kind order in the legend, so the sort has
    // to be stable. The zero remainder is left out of both lists.
    void legendIsLargestFirstRingKeepsKindOrder()
    {
        StorageUsage usage;
        usage.stats[MediaKind::photo] = {100, 1};
        usage.stats[MediaKind::video] = {300, 1};
        usage.stats[MediaKind::document] = {300, 1};
        usage.databaseBytes = 50;
        usage.otherBytes = 0;
        const QColor outline(Qt::gray);
        const QColor tertiary(Qt::magenta);
        QStringList ring, legend;
        for (const RingEntry &e : SettingsStorageScreenController::_ringEntries(usage, outline, tertiary))
            ring << e.label;
        for (const RingEntry &e : SettingsStorageScreenController::_legendEntries(usage, outline, tertiary))
            legend << e.label;
        QCOMPARE(ring, (QStringList{L::catPhotos(), L::catVideos(), L::catDocuments(), L::catDatabase()}));
        QCOMPARE(legend, (QStringList{L::catVideos(), L::catDocuments(), L::catPhotos(), L::catDatabase()}));
    }

    void cleanupFreesTickedKindsAndMeasuresAgain()
    {
        _cache->put(QStringLiteral("p1"), QByteArray(2048, 'p'), MediaKind::photo);
        _cache->put(QStringLiteral("v1"), QByteArray(4096, 'v'), MediaKind::video);
        SettingsStorageScreenController screen;
        screen.setCache(&*_cache);
        StorageMeasureOptions options;
        options.appSupportFolder = _root;
        screen.setMeasureOptions(options);
        QSignalSpy measured(&screen, &SettingsStorageScreenController::measured);
        screen.componentComplete();
        // Work that is done before it is awaited completes at once: the signal may already be in.
        QTRY_COMPARE_WITH_TIMEOUT(measured.size(), 1, 10000);
        QCOMPARE(screen.cleanupKinds().size(), 2);
        QSignalSpy cleaned(&screen, &SettingsStorageScreenController::cleaned);
        // The kinds are passed as plain integers. Only the video is ticked, so 4096 bytes, 4 KB,
        // are freed and the photo stays.
        screen.clearCache({int(MediaKind::video)});
        QTRY_COMPARE_WITH_TIMEOUT(cleaned.size(), 1, 10000);
        QCOMPARE(cleaned.first().first().toString(), QStringLiteral("Кеш очищен: освобождено 4 КБ"));
        // Checked without another wait: the second measurement must be in by the time the clean-up
        // is reported, so that the page's figures already fit the notice.
        QCOMPARE(measured.size(), 2);
        QCOMPARE(screen.usage().cacheBytes, qint64(2048));
        QCOMPARE(screen.cleanupKinds().size(), 1);
    }

    void trafficSliceAndReset()
    {
        TrafficMeter meter;
        meter.recordSync(TrafficCategory::messages, 2048);
        SettingsStorageScreenController screen;
        screen.setTrafficMeter(&meter);
        QVERIFY(screen.trafficResetEnabled());
        QCOMPARE(screen.trafficRows().size(), 8);
        // The one recorded amount is the entire traffic, so its row shows 100 %.
        QCOMPARE(screen.trafficRows().first().toMap().value("value").toString(), QStringLiteral("2 КБ  ·  100 %"));
        // The test does not choose the network the bytes are counted under, so it asks the meter
        // and adapts its expectations to the answer.
        const bool wifiCounted = meter.totalOf(TrafficSlice::wifi) != 0;
        screen.setTrafficSlice(1);
        QCOMPARE(screen.trafficResetEnabled(), wifiCounted);
        if (!wifiCounted)
            QCOMPARE(screen.trafficRows().first().toMap().value("value").toString(), QStringLiteral("0 КБ  ·  0 %"));
        QSignalSpy changed(&screen, &SettingsStorageScreenController::trafficChanged);
        screen.resetTraffic();
        QTRY_VERIFY(!changed.isEmpty());
        // The reset was asked for while slice 1 was shown, yet slice 0 must be empty as well: it
        // clears the whole meter and not just the slice in view.
        screen.setTrafficSlice(0);
        QVERIFY(!screen.trafficResetEnabled());
        QCOMPARE(screen.trafficSinceText(), L::trafficSince(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    }

    void autoDownloadChangesAreStored()
    {
        AutoDownloadPolicy policy;
        SettingsStorageScreenController screen;
        screen.setPolicy(&policy);
        QSignalSpy changed(&policy, &AutoDownloadPolicy::changed);
        // Index 1 on the page stands for the mobile rules, as the next check shows.
        screen.setRule(1, QStringLiteral("videos"), true);
        QVERIFY(policy.rules(NetworkSlice::mobile).videos);
        QCOMPARE(screen.maxBytesIndex(), 3); // 10 MB by default
        screen.setMaxBytesIndex(5);
        // Index 5 is 100 MB, that is 100 × 1048576 = 104857600, the number looked for in the
        // stored text below.
        QCOMPARE(policy.maxBytes(), qint64(100) * 1048576);
        // One signal for the rule and one for the size limit; reading the index adds none.
        QCOMPARE(changed.size(), 2);
        QVERIFY(_prefs.getString(AutoDownloadPolicy::storageKey()).value_or(QString()).contains(QStringLiteral("104857600")));
        // A limit set past the page need not be one of its choices: the index is then -1, while
        // the text still gives the real size.
        policy.setMaxBytes(3 * 1048576);
        QCOMPARE(screen.maxBytesIndex(), -1);
        QCOMPARE(screen.maxBytesText(), QStringLiteral("3.0 МБ"));
    }

private:
    // Optional so that each test can build it anew. It is declared before the cache, so the cache
    // is destroyed first even if cleanup() did not run.
    std::optional<QTemporaryDir> _dir;
    QString _root;
    std::optional<MediaCache> _cache;
    MemoryPrefsStore _prefs;
};

TAVO_TEST_GUILESS_MAIN(TstStorageScreen)
#include "tst_storage_screen.moc"
