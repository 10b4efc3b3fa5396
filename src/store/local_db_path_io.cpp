#include "store/local_db_path_io.h"

#include "store/local_db_opener_io.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tavo {

namespace {

// Whether `path` is a real directory of ours that nobody else may enter; tightens the mode of
// our own folder when needed.
bool isPrivateDir(const QByteArray &path)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

QString appSupportDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        return QString();
    if (!QDir(dir).exists()) {
        if (!QDir().mkpath(dir))
            return QString();
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return dir;
}

QString privateTempDir()
{
    static QString made; // an unpredictable folder made earlier by this process
    const QString base = QDir::tempPath();
    const QString fixed = base + QStringLiteral("/tavo-") + QString::number(::getuid());
    const QByteArray fixedName = QFile::encodeName(fixed);
    if (::mkdir(fixedName.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateDir(fixedName))
            return fixed;
    }
    if (!made.isEmpty() && isPrivateDir(QFile::encodeName(made)))
        return made;
    QByteArray pattern = fixedName + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw LocalDbError(QStringLiteral("нет временной папки: ") + QString::fromLocal8Bit(strerror(errno)));
    made = QFile::decodeName(pattern);
    return made;
}

QString localDbFileName(qint64 accountId)
{
    QString dir = appSupportDir();
    if (dir.isEmpty())
        dir = privateTempDir();
    return dir + QStringLiteral("/tavo-") + QString::number(accountId) + QStringLiteral(".db");
}

} // namespace tavo
