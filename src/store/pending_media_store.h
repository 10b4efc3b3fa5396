#pragma once

// The spool folder "pending_media" in the application data directory: media the user sends (a
// recording, a photo taken for review) wait there for their upload, so that they survive a
// restart. A spooled file is named by the outbox item's client message id, "-" and the file name;
// its path is the item's handle.
//
// Calls are synchronous: they are local file operations on files of at most the attachment limit.

#include "protocol/errors.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tavo {

// A spool operation that failed (no application data directory, a file that cannot be moved,
// copied or read).
class PendingMediaError : public TavoError {
public:
    using TavoError::TavoError;
};

struct PersistedMedia {
    QString handle; // the spooled file's path
    qint64 size = 0;
};

class PendingMediaStoreBackend {
public:
    virtual ~PendingMediaStoreBackend() = default;
    virtual PersistedMedia persist(const QString &file, const QString &clientMsgId, const QString &name) = 0;
    virtual QByteArray read(const QString &localPath) = 0;
    virtual void remove(const QString &handle) = 0;
    virtual void clearAll() = 0;
};

// The file-system backend.
class IoPendingStore : public PendingMediaStoreBackend {
public:
    // Renames `from` to `to`; returns 0 or the errno of the failure.
    using RenameFn = std::function<int(const QString &from, const QString &to)>;

    // `root`: the folder holding "pending_media"; empty: the application data directory.
    explicit IoPendingStore(QString root = QString(), RenameFn rename = {});

    PersistedMedia persist(const QString &file, const QString &clientMsgId, const QString &name) override;
    QByteArray read(const QString &localPath) override;
    void remove(const QString &handle) override;
    void clearAll() override;

    // The spool folder's path (not created). Throws PendingMediaError without a data directory.
    QString spoolDir() const;

private:
    QString ensureSpoolDir() const;
    // Whether `path` names a file directly inside the spool folder.
    bool insideSpool(const QString &path) const;

    QString _root;
    RenameFn _rename;
};

// The name a spooled file gets: `clientMsgId` + "-" + `name`, each cleaned of path separators,
// NUL and leading dots (an empty name becomes "file"), and shortened to fit a file name.
QString spoolFileName(const QString &clientMsgId, const QString &name);

// The process-wide operations over one backend (the file-system one unless a test sets another).
class PendingMediaStore {
public:
    // Moves `file` into the spool (copies it when it cannot be moved, e.g. across file systems;
    // the source then stays). Throws PendingMediaError.
    static PersistedMedia persist(const QString &file, const QString &clientMsgId, const QString &name);
    // All bytes of a spooled file. Throws PendingMediaError when it cannot be read or the path is
    // not a file of the spool folder.
    static QByteArray read(const QString &localPath);
    // Deletes a spooled file when it exists; never fails. Paths outside the spool are left alone.
    static void remove(const QString &handle);
    // Deletes the spool folder with everything in it; never fails.
    static void clearAll();

    static PendingMediaStoreBackend &backend();
    static void setBackend(std::unique_ptr<PendingMediaStoreBackend> backend);
};

} // namespace tavo
