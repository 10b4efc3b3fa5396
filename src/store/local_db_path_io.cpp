#include "store/local_db_path_io.h"

#include "store/local_db_opener_io.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace tavo {

QString appSupportDir()
{
    // Without an application name the location would be the user's shared data folder, which
    // is not ours to make private.
    if (QCoreApplication::applicationName().isEmpty())
        return QString();
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty() || !ensurePrivateDir(dir))
        return QString();
    return dir;
}

QString localDbFileName(qint64 accountId)
{
    QString dir = appSupportDir();
    if (dir.isEmpty())
        dir = privateTempDir();
    if (dir.isEmpty())
        throw LocalDbError(QStringLiteral("нет временной папки: ") + QString::fromLocal8Bit(strerror(errno)));
    return dir + QStringLiteral("/tavo-") + QString::number(accountId) + QStringLiteral(".db");
}

} // namespace tavo
