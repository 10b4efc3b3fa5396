// The owner-only helpers under real umasks: folders made or found (new, with missing parents,
// found wider, a file or another user's folder in the way, a link; the user's own folders only
// made, never changed), and files made by every kind of writer (QFile, QSaveFile,
// QTemporaryFile, a descriptor, a file moved in), each 0700 or 0600 whatever the umask took away.

#include "store/private_files.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavo;

namespace {

// Returns the permission bits of whatever the path leads to, or -1 when stat fails. stat follows
// links, so for a link this is the target's mode. The mask 07777 keeps the setuid, setgid and
// sticky bits, so a comparison with 0700 also fails if one of those is set.
int fileModeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// chmod is not subject to the umask, so a case starts from exactly the mode given here, whatever
// mask the process runs with.
void setMode(const QString &path, mode_t mode)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Sets the process umask for one test and puts the old one back.
struct Umask {
    mode_t old;
    // umask() installs the new mask and returns the previous one, so one call both saves and sets.
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

// What stands at the path before the call. wide is 0755 and open is 0777; otherUsers is 0755 as
// well, but owned by uid 65534.
enum class Folder { missing, missingParents, wide, open, alreadyPrivate, link, fileInTheWay, otherUsers };
// How the file comes to be. The three writers with Wide in their name and movedIn start from an
// existing file that holds "old"; the other four create theirs.
enum class Writer { file, fileWide, saveFile, saveFileOverWide, temporaryFile, descriptor, descriptorWide, movedIn };

} // namespace

// addColumn and QFETCH need the enums registered as metatypes. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(Writer)

class TestPrivateFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void folders_data();
    void folders();
    void files_data();
    void files();
};

void TestPrivateFiles::folders_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("user");     // ensureUserDir (a folder of the user's), else ensurePrivateDir
    QTest::addColumn<bool>("made");     // the answer
    QTest::addColumn<int>("mode");      // the mode afterwards (of the link's target for a link)
    // 0277 also takes the owner's write bit: a mkdir asking for 0700 would end up 0500, so the
    // mode cannot be left to mkdir alone. 022 and 077 take nothing from the owner.
    for (const int mask : {022, 077, 0277}) {
        // Written in base 8 after a literal 0, so the row for 022 is named "(umask 022)" and not
        // by its decimal value 18.
        const QByteArray m = " (umask 0" + QByteArray::number(mask, 8) + ")";
        QTest::newRow("new" + m) << Folder::missing << mask << false << true << 0700;
        QTest::newRow("new with missing parents" + m) << Folder::missingParents << mask << false << true << 0700;
        QTest::newRow("found 0755" + m) << Folder::wide << mask << false << true << 0700;
        QTest::newRow("found 0777" + m) << Folder::open << mask << false << true << 0700;
        QTest::newRow("found 0700" + m) << Folder::alreadyPrivate << mask << false << true << 0700;
    }
    // The target starts at 0755, so 0700 afterwards shows that the change went through the link.
    QTest::newRow("a link to a folder of ours") << Folder::link << 022 << false << true << 0700;
    QTest::newRow("a file in the way") << Folder::fileInTheWay << 022 << false << false << 0644;
    QTest::newRow("another user's folder") << Folder::otherUsers << 022 << false << false << 0755;
    // A folder of the user's (where a save goes) is made private when missing, else left as it is.
    for (const int mask : {022, 0277}) {
        const QByteArray m = " (umask 0" + QByteArray::number(mask, 8) + ")";
        QTest::newRow("user's, new" + m) << Folder::missing << mask << true << true << 0700;
        QTest::newRow("user's, new with missing parents" + m) << Folder::missingParents << mask << true << true << 0700;
    }
    // The modes that ensurePrivateDir narrows to 0700 must survive here, and the answer is still
    // true.
    QTest::newRow("user's, found 0755") << Folder::wide << 022 << true << true << 0755;
    QTest::newRow("user's, found 0777") << Folder::open << 022 << true << true << 0777;
    QTest::newRow("user's, a link to a folder") << Folder::link << 022 << true << true << 0755;
    QTest::newRow("user's, a file in the way") << Folder::fileInTheWay << 022 << true << false << 0644;
}

void TestPrivateFiles::folders()
{
    QFETCH(Folder, folder);
    QFETCH(int, umask);
    QFETCH(bool, user);
    QFETCH(bool, made);
    QFETCH(int, mode);
    const auto ensure = [user](const QString &path) { return user ? ensureUserDir(path) : ensurePrivateDir(path); };
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("tavo"));
    // target is where the mode is read afterwards. It equals path except for a link, where it is
    // the folder behind it.
    QString target = path;
    switch (folder) {
    case Folder::missing:
        break;
    case Folder::missingParents:
        path = target = dir.filePath(QStringLiteral("share/deeper/tavo"));
        // QTemporaryDir makes its folder 0700. Widening it first lets the check at the end tell an
        // untouched folder from one that was made private along with share and deeper.
        setMode(dir.path(), 0755);
        break;
    case Folder::wide:
    case Folder::open:
    case Folder::alreadyPrivate:
    case Folder::otherUsers:
        QVERIFY(QDir().mkdir(path));
        setMode(path, folder == Folder::wide || folder == Folder::otherUsers ? 0755
                      : folder == Folder::open                            ? 0777
                                                                          : 0700);
        // Giving a folder away needs root, and root may chmod a folder it does not own. A failing
        // chmod therefore cannot be what makes ensurePrivateDir answer false in this case.
        if (folder == Folder::otherUsers) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        break;
    case Folder::link:
        target = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(target));
        setMode(target, 0755);
        QVERIFY(QFile::link(target, path));
        break;
    case Folder::fileInTheWay: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        setMode(path, 0644);
        break;
    }
    }
    {
        // The mask holds for this one call; the setup above and the checks below run under the
        // process's own. The destructor restores it even when QCOMPARE returns early.
        Umask mask{mode_t(umask)};
        QCOMPARE(ensure(path), made);
    }
    QCOMPARE(fileModeOf(target), mode);
    if (folder == Folder::missingParents) {
        // Parents made on the way are private too; the folder they were made in is not touched.
        QCOMPARE(fileModeOf(dir.filePath(QStringLiteral("share/deeper"))), 0700);
        QCOMPARE(fileModeOf(dir.filePath(QStringLiteral("share"))), 0700);
        QCOMPARE(fileModeOf(dir.path()), 0755);
    }
    // A second call finds it as it is.
    if (made) {
        QVERIFY(ensure(path));
        QCOMPARE(fileModeOf(target), mode);
    }
}

void TestPrivateFiles::files_data()
{
    QTest::addColumn<Writer>("writer");
    QTest::addColumn<int>("umask");
    // 002 leaves the group its write bit, so a file created with 0666 would be 0664. 0277 turns a
    // request for 0600 into 0400, which lacks the owner's write bit.
    for (const int mask : {022, 002, 0277}) {
        const QByteArray m = " (umask 0" + QByteArray::number(mask, 8) + ")";
        QTest::newRow("QFile, new" + m) << Writer::file << mask;
        QTest::newRow("QFile, found 0644" + m) << Writer::fileWide << mask;
        QTest::newRow("QSaveFile, new" + m) << Writer::saveFile << mask;
        QTest::newRow("QSaveFile over 0644" + m) << Writer::saveFileOverWide << mask;
        QTest::newRow("QTemporaryFile" + m) << Writer::temporaryFile << mask;
        QTest::newRow("descriptor, new" + m) << Writer::descriptor << mask;
        QTest::newRow("descriptor, found 0666" + m) << Writer::descriptorWide << mask;
        QTest::newRow("moved in 0664" + m) << Writer::movedIn << mask;
    }
}

void TestPrivateFiles::files()
{
    QFETCH(Writer, writer);
    QFETCH(int, umask);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file"));
    const QByteArray body("secret");
    // These four need a file that is already there with too wide a mode. It is made before the
    // mask is set. Its content "old" must be replaced by the first three and kept by movedIn.
    if (writer == Writer::fileWide || writer == Writer::saveFileOverWide || writer == Writer::descriptorWide
        || writer == Writer::movedIn) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
        file.close();
        setMode(path, writer == Writer::descriptorWide ? 0666 : writer == Writer::movedIn ? 0664 : 0644);
    }

    // Differs from path only for the temporary file, whose name is chosen when it is opened.
    QString written = path;
    {
        Umask mask{mode_t(umask)};
        switch (writer) {
        case Writer::file:
        case Writer::fileWide: {
            // The file object ends with its case, which flushes and closes it before the content
            // is read back below.
            QFile file(path);
            QVERIFY(openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(body), body.size());
            break;
        }
        case Writer::saveFile:
        case Writer::saveFileOverWide: {
            QSaveFile file(path);
            QVERIFY(openPrivateFile(file, QIODevice::WriteOnly));
            QCOMPARE(file.write(body), body.size());
            // The data reaches path only here, when the finished temporary file takes its place.
            // The mode checked below is thus that of the replacement, not of the earlier 0644
            // file.
            QVERIFY(file.commit());
            break;
        }
        case Writer::temporaryFile: {
            QTemporaryFile file(dir.filePath(QStringLiteral("t-XXXXXX.part")));
            // Without this the destructor would delete the file before its mode and content are
            // checked.
            file.setAutoRemove(false);
            QVERIFY(openPrivateFile(file));
            QCOMPARE(file.write(body), body.size());
            written = file.fileName();
            break;
        }
        case Writer::descriptor:
        case Writer::descriptorWide: {
            // O_CREAT is not among the flags although the descriptor case starts without a file,
            // so openPrivateFd is expected to create it.
            const int fd = openPrivateFd(path, O_WRONLY | O_TRUNC);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, body.constData(), size_t(body.size())), ssize_t(body.size()));
            ::close(fd);
            break;
        }
        case Writer::movedIn:
            // Nothing is written in this case; only the mode may change, from 0664 to 0600.
            QVERIFY(makePrivateFile(path));
            break;
        }
    }
    QCOMPARE(fileModeOf(written), 0600);
    QFile check(written);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), writer == Writer::movedIn ? QByteArray("old") : body);
    // Only regular files of ours are changed.
    QVERIFY(!makePrivateFile(dir.filePath(QStringLiteral("missing"))));
    // This folder exists and belongs to the user running the test, so it has to be refused for not
    // being a regular file.
    QVERIFY(!makePrivateFile(dir.path()));
}

TAVO_TEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_private_files.moc"
