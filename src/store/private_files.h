#pragma once

// Owner-only folders and files. Everything the program keeps under the user's folders (the
// preferences, the local database, the crash journal, the media cache, pending media) is for
// this user alone: its folders get mode 0700 and its files 0600, whatever the umask, and a
// folder of ours found with wider modes is tightened. Every writer goes through these helpers.
//
// Only folders the program names as its own are made private (the "tavo" folders and what is
// inside them); the user's own folders above them are never changed, only created when missing
// (0700, as the XDG base directory rules ask).

#include <QFileDevice>
#include <QString>

class QFile;
class QSaveFile;
class QTemporaryFile;

namespace tavo {

inline constexpr QFileDevice::Permissions kPrivateFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes `path` a folder that only this user may enter: created with mode 0700 when missing
// (missing parents too), an existing one with wider modes set to 0700. A symbolic link to a
// folder is followed. False when it cannot be made or is not a folder owned by this user (a
// file, another user's folder): such a path is left as it is. A folder whose mode the file
// system cannot change is still used (reported on the console).
bool ensurePrivateDir(const QString &path);

// Makes sure `path` is a folder, creating it and the folders above it with mode 0700 when
// missing; an existing folder keeps its mode (for the user's own folders, such as the downloads
// folder a save goes to). False when it cannot be made or is not a folder.
bool ensureUserDir(const QString &path);

// Opens `file` with `mode`. A file it creates gets mode 0600 from the start; an existing one with
// another mode is set to 0600. False when the file cannot be opened (the reason in
// errorString()).
bool openPrivateFile(QFile &file, QIODevice::OpenMode mode);
// The same for an atomic write: its temporary file gets 0600 before anything is written, and
// the rename at commit keeps that mode.
bool openPrivateFile(QSaveFile &file, QIODevice::OpenMode mode);
// Opens (creates) a temporary file with a unique name and mode 0600.
bool openPrivateFile(QTemporaryFile &file);

// open(2) for writers that work below Qt (the crash journal): `flags` | O_CREAT | O_CLOEXEC,
// mode 0600, an existing file set to 0600. -1 on failure (errno set).
int openPrivateFd(const QString &path, int flags);

// Sets an existing regular file owned by this user (moved or copied into a folder of ours, made
// by a library) to mode 0600. False when there is no such file or its mode cannot be set.
bool makePrivateFile(const QString &path);

// A private per-user folder in the system temporary directory: "<tmp>/tavo-<uid>", mode 0700,
// owned by this user; symbolic links are not followed there. When that name is taken by
// something else (another user's folder, a link, a file), a fresh folder with an unpredictable
// name is made instead (and kept for the rest of the process). Empty when no folder can be made.
QString privateTempDir();

} // namespace tavo
