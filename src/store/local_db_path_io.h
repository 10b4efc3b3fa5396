#pragma once

#include <QString>

namespace tavo {

// The application data directory (QStandardPaths::AppDataLocation), created when missing with
// mode 0700. Empty when the platform cannot give it or it cannot be created.
QString appSupportDir();

// A private per-user folder in the system temporary directory: "<tmp>/tavo-<uid>", mode 0700,
// owned by this user. When that name is taken by something else (another user's folder, a
// symbolic link, a file), a fresh folder with an unpredictable name is made instead. Throws
// LocalDbError when no folder can be made.
QString privateTempDir();

// The database file of an account: "tavo-" + id + ".db" in the application data directory, or in
// the private temporary folder when there is none.
QString localDbFileName(qint64 accountId);

} // namespace tavo
