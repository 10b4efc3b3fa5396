#include "store/private_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

void report(const QString &line)
{
    qInfo().noquote() << QStringLiteral("tavo.files: ") + line;
}

QString errnoText()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Creates the missing folders above `absolute` with mode 0700 (set again after mkdir, so that a
// umask without the owner's bits cannot lock the next level out); existing ones are left as they
// are.
bool makeParents(const QString &absolute)
{
    QStringList missing;
    QString dir = QFileInfo(absolute).path();
    while (!QFileInfo::exists(dir)) {
        missing.prepend(dir);
        const QString up = QFileInfo(dir).path();
        if (up == dir)
            break;
        dir = up;
    }
    for (const QString &folder : std::as_const(missing)) {
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), kDirMode) == 0)
            ::chmod(name.constData(), kDirMode);
        else if (errno != EEXIST)
            return false;
    }
    return true;
}

// Gives an open file mode 0600 when it has another one; a refusal is reported, not fatal.
void tighten(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0) {
        if (!file.setPermissions(kPrivateFilePermissions))
            report(QStringLiteral("права файла не изменить: ") + file.fileName());
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) == kFileMode)
        return;
    if (::fchmod(fd, kFileMode) != 0)
        report(QStringLiteral("права файла не изменить (%1): %2").arg(file.fileName(), errnoText()));
}

// Whether `path` is a real folder of ours (not a link) that nobody else may enter; tightens it
// when needed.
bool isPrivateTempDir(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 07777) != kDirMode && ::chmod(path.constData(), kDirMode) != 0)
        return false;
    return true;
}

} // namespace

bool ensurePrivateDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), kDirMode) != 0) {
        if (errno == ENOENT) {
            if (!makeParents(absolute))
                return false;
            if (::mkdir(name.constData(), kDirMode) != 0 && errno != EEXIST)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // mkdir's mode passes through the umask; a folder found (or just made) with another mode is
    // set to 0700 here.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 07777) != kDirMode && ::chmod(name.constData(), kDirMode) != 0)
        report(QStringLiteral("права папки не изменить (%1): %2").arg(absolute, errnoText()));
    return true;
}

bool ensureUserDir(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // The folders above a name inside it are the folder itself and those above it.
    return makeParents(absolute + QStringLiteral("/.")) && QFileInfo(absolute).isDir();
}

bool openPrivateFile(QFile &file, QIODevice::OpenMode mode)
{
    // A new file is created 0600 (less what the umask takes), never readable by others.
    if (!file.open(mode, kPrivateFilePermissions))
        return false;
    tighten(file);
    return true;
}

bool openPrivateFile(QSaveFile &file, QIODevice::OpenMode mode)
{
    // The temporary file starts 0666 (less the umask) or with the old file's mode; it is set to
    // 0600 before a byte is written.
    if (!file.open(mode))
        return false;
    tighten(file);
    return true;
}

bool openPrivateFile(QTemporaryFile &file)
{
    if (!file.open())
        return false;
    tighten(file);
    return true;
}

int openPrivateFd(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)
        report(QStringLiteral("права файла не изменить (%1): %2").arg(path, errnoText()));
    return fd;
}

bool makePrivateFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 07777) == kFileMode)
        return true;
    return ::chmod(name.constData(), kFileMode) == 0;
}

QString privateTempDir()
{
    static QString made; // an unpredictable folder made earlier by this process
    const QString fixed = QDir::tempPath() + QStringLiteral("/tavo-") + QString::number(::getuid());
    const QByteArray fixedName = QFile::encodeName(fixed);
    if (::mkdir(fixedName.constData(), kDirMode) == 0 || errno == EEXIST) {
        if (isPrivateTempDir(fixedName))
            return fixed;
    }
    if (!made.isEmpty() && isPrivateTempDir(QFile::encodeName(made)))
        return made;
    QByteArray pattern = fixedName + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return QString();
    made = QFile::decodeName(pattern);
    return made;
}

} // namespace tavo
