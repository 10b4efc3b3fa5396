/*
 * Exercises the spool folder that holds media waiting to be sent, on a real temporary directory.
 * Before each run init makes a new directory and installs a backend on it; the tests then call the
 * static PendingMediaStore functions and look at the disk. Files are brought in by persist, by
 * moving or, if the move is refused, by copying, and the handle it returns is what read and remove
 * take. The tests also fix that names cannot lead out of the folder, that paths outside it are
 * left alone, and that spooled files are open to their owner alone.
 */
#include "store/pending_media_store.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using namespace tavo;

namespace {
const QString kMediaId = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

// The mask drops the file type and keeps the permission bits, so a regular file's 0100600 becomes
// 0600. A failed stat gives -1, which equals no mode.
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Returns the path so that a call can stand as an argument of persist. Existing content is
// replaced, and the bytes are flushed when f is destroyed, before the caller uses the file. A
// failed open gives an empty path.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}
} // namespace

class TestPendingMediaStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around every test function and, for tests with a table,
    // around every row.
    void init();
    void cleanup();
    void persistMovesTheFile();
    void copyWhenMoveFails();
    void missingSourceFails();
    void hostileNames_data();
    void hostileNames();
    void readAndDelete();
    void clearAll();
    void spooledFilesArePrivate_data();
    void spooledFilesArePrivate();

private:
    // A pointer, so that init can replace the directory; the old one is then deleted along with
    // its contents.
    std::unique_ptr<QTemporaryDir> _dir;
    QString _spool;
};

void TestPendingMediaStore::init()
{
    _dir = std::make_unique<QTemporaryDir>();
    // The backend is reached through static functions, so it must be set after the new directory
    // exists and before a test body runs.
    PendingMediaStore::setBackend(std::make_unique<IoPendingStore>(_dir->filePath("support")));
    _spool = _dir->filePath("support/pending_media");
}

void TestPendingMediaStore::cleanup() { PendingMediaStore::setBackend(nullptr); }

void TestPendingMediaStore::persistMovesTheFile()
{
    const QString rec = writeFile(_dir->filePath("voice.m4a"), "AUDIO");
    const PersistedMedia p = PendingMediaStore::persist(rec, kMediaId, "voice.m4a");
    // The handle is the full path: spool folder, media id, a dash, then the cleaned name.
    QCOMPARE(p.handle, _spool + "/" + kMediaId + "-voice.m4a");
    QCOMPARE(p.size, 5);
    QVERIFY(!QFile::exists(rec)); // moved
    QCOMPARE(PendingMediaStore::read(p.handle), QByteArray("AUDIO"));
}

void TestPendingMediaStore::copyWhenMoveFails()
{
    int calls = 0;
    // The second argument stands in for the move. It returns an errno value, and EXDEV makes the
    // store fall back to copying.
    PendingMediaStore::setBackend(std::make_unique<IoPendingStore>(
        _dir->filePath("support"), [&](const QString &, const QString &) {
            ++calls;
            return EXDEV; // source and folder on different file systems
        }));
    const QString src = writeFile(_dir->filePath("photo.jpg"), "JPEG");
    const PersistedMedia p = PendingMediaStore::persist(src, kMediaId, "photo.jpg");
    // The refused move is tried once and not repeated before the copy.
    QCOMPARE(calls, 1);
    QVERIFY(QFile::exists(src)); // a copy leaves the source where it was
    QCOMPARE(p.size, 4);
    QCOMPARE(PendingMediaStore::read(p.handle), QByteArray("JPEG"));
    // Persisting again over an existing spooled file replaces it.
    writeFile(src, "JPEG2");
    QCOMPARE(PendingMediaStore::persist(src, kMediaId, "photo.jpg").size, 5);
}

void TestPendingMediaStore::missingSourceFails()
{
    QVERIFY_THROWS_EXCEPTION(PendingMediaError, PendingMediaStore::persist(_dir->filePath("nope"), kMediaId, "x"));
}

// Separators and NUL vanish, leading dots are dropped, and a name with nothing left becomes
// "file". For example "../../etc/passwd" ends as "etcpasswd", while the dots inside
// "my..report.pdf" stay.
void TestPendingMediaStore::hostileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("parent path") << "../../etc/passwd" << kMediaId + "-etcpasswd";
    QTest::newRow("absolute") << "/etc/passwd" << kMediaId + "-etcpasswd";
    QTest::newRow("backslashes") << "..\\..\\x.exe" << kMediaId + "-x.exe";
    QTest::newRow("hidden file") << ".bashrc" << kMediaId + "-bashrc";
    QTest::newRow("only dots") << ".." << kMediaId + "-file";
    QTest::newRow("empty") << "" << kMediaId + "-file";
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + "b.txt" << kMediaId + "-ab.txt";
    QTest::newRow("inner dots kept") << "my..report.pdf" << kMediaId + "-my..report.pdf";
}

void TestPendingMediaStore::hostileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QCOMPARE(spoolFileName(kMediaId, name), fileName);
    const QString src = writeFile(_dir->filePath("src"), "x");
    const PersistedMedia p = PendingMediaStore::persist(src, kMediaId, name);
    // Checks the real location too: whatever the name, the file lies directly in the spool folder.
    QCOMPARE(QFileInfo(p.handle).absolutePath(), _spool);
    QCOMPARE(QFileInfo(p.handle).fileName(), fileName);
    // A hostile client message id is cleaned too.
    QCOMPARE(spoolFileName("../../x", "a"), QStringLiteral("x-a"));
    // A very long name still fits a file name and keeps its extension.
    const QString longName = spoolFileName(kMediaId, QString(400, QChar(0x0416)) + ".jpg");
    // The limit counts bytes, not characters: 400 two-byte letters make 800 bytes, so the name has
    // to be shortened ahead of its extension.
    QVERIFY(longName.toUtf8().size() <= 255);
    QVERIFY(longName.endsWith(".jpg"));
}

void TestPendingMediaStore::readAndDelete()
{
    const QString src = writeFile(_dir->filePath("a"), "data");
    const PersistedMedia p = PendingMediaStore::persist(src, kMediaId, "a.bin");
    PendingMediaStore::remove(p.handle);
    QVERIFY(!QFile::exists(p.handle));
    PendingMediaStore::remove(p.handle); // twice: fine
    // A missing file is an error for read but not for remove.
    QVERIFY_THROWS_EXCEPTION(PendingMediaError, PendingMediaStore::read(p.handle));

    // Paths outside the spool folder are neither read nor deleted.
    const QString outside = writeFile(_dir->filePath("keep.txt"), "mine");
    QVERIFY_THROWS_EXCEPTION(PendingMediaError, PendingMediaStore::read(outside));
    PendingMediaStore::remove(outside);
    QVERIFY(QFile::exists(outside));
    // This path begins with the spool folder yet resolves to keep.txt two levels up, so comparing
    // the start of the text would not be enough.
    PendingMediaStore::remove(_spool + "/../../keep.txt");
    QVERIFY(QFile::exists(outside));
    // The folder itself does not count as a file inside it.
    PendingMediaStore::remove(_spool);
    QVERIFY(QFileInfo(_spool).isDir());
}

void TestPendingMediaStore::clearAll()
{
    PendingMediaStore::persist(writeFile(_dir->filePath("a"), "1"), kMediaId, "a");
    PendingMediaStore::persist(writeFile(_dir->filePath("b"), "2"), "other", "b");
    PendingMediaStore::clearAll();
    // The folder goes as well as the files, whatever id they were stored under; the next persist
    // has to create it again.
    QVERIFY(!QFileInfo::exists(_spool));
    PendingMediaStore::clearAll(); // nothing there: fine
    const PersistedMedia p = PendingMediaStore::persist(writeFile(_dir->filePath("c"), "3"), kMediaId, "c");
    QVERIFY(QFile::exists(p.handle));
}

void TestPendingMediaStore::spooledFilesArePrivate_data()
{
    QTest::addColumn<bool>("moved"); // else copied (the move refused)
    QTest::addColumn<int>("sourceMode");
    QTest::newRow("moved, 0644") << true << 0644;
    QTest::newRow("moved, 0666") << true << 0666;
    QTest::newRow("copied, 0644") << false << 0644;
    QTest::newRow("copied, 0666") << false << 0666;
}

void TestPendingMediaStore::spooledFilesArePrivate()
{
    QFETCH(bool, moved);
    QFETCH(int, sourceMode);
    // A fixed umask keeps a strict one, such as 077, from making files private by itself and
    // hiding a missing step in the store.
    const mode_t old = ::umask(022);
    if (!moved) {
        // Refuses the move, so these rows take the copying path.
        PendingMediaStore::setBackend(std::make_unique<IoPendingStore>(
            _dir->filePath("support"), [](const QString &, const QString &) { return EXDEV; }));
    }
    // A spool folder an earlier version left open is tightened on the next use.
    QVERIFY(QDir().mkpath(_spool));
    QCOMPARE(::chmod(QFile::encodeName(_spool).constData(), 0755), 0);
    const QString src = writeFile(_dir->filePath("round.mp4"), "VIDEO");
    // Set explicitly, because the umask would have turned a new file's 0666 into 0644.
    QCOMPARE(::chmod(QFile::encodeName(src).constData(), mode_t(sourceMode)), 0);
    const PersistedMedia p = PendingMediaStore::persist(src, kMediaId, "round.mp4");
    ::umask(old);
    // Both paths must end at 0600: a move would carry the source's mode along, and a plain copy
    // would get its mode from the umask.
    QCOMPARE(modeOf(p.handle), 0600);
    QCOMPARE(modeOf(_spool), 0700);
    QCOMPARE(PendingMediaStore::read(p.handle), QByteArray("VIDEO"));
    if (!moved)
        QCOMPARE(modeOf(src), sourceMode); // the source that stays is not ours to change
}

TAVO_TEST_GUILESS_MAIN(TestPendingMediaStore)
#include "tst_pending_media_store.moc"
