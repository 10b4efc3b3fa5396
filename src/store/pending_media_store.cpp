/*
 * Keeps media files in a spool folder until they are read back or deleted. The static
 * PendingMediaStore calls forward to one process-wide backend, by default an IoPendingStore made
 * on first use. Its persist() creates the folder, builds a name from the message id and file name,
 * and renames the file there or, failing that, copies it. The path it returns is the handle that
 * read() and remove() take, and both first check that it lies directly in the spool. The static
 * remove() and clearAll() swallow exceptions, while persist() and read() let them through.
 */
#include "store/pending_media_store.h"

#include "store/local_db_path_io.h"
#include "store/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavo {

namespace {

// Holds the process-wide backend. Only the construction of the static is synchronised, so the
// backend must not be replaced while another thread uses it.
std::unique_ptr<PendingMediaStoreBackend> &backendSlot()
{
    static std::unique_ptr<PendingMediaStoreBackend> slot;
    return slot;
}

int renameFile(const QString &from, const QString &to)
{
    // rename() replaces a file already at `to`, so persisting the same id and name again
    // overwrites the earlier one.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return 0;
    return errno;
}

// Copies `from` to a new file `to` that is 0600 from the start; on failure nothing is left at
// `to` and `error` says why.
bool copyPrivate(const QString &from, const QString &to, QString *error)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        *error = source.errorString();
        return false;
    }
    QFile target(to);
    if (!openPrivateFile(target, QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = target.errorString();
        return false;
    }
    for (;;) {
        // Reads at most 1 MiB at a time, so that a large file is not held in memory whole.
        const QByteArray chunk = source.read(qint64(1) << 20);
        // An empty chunk means either the end of the file or a read error; only source.error()
        // tells them apart. The end leaves the loop, and whatever gets past this chain is a
        // failure with `error` already set.
        if (chunk.isEmpty()) {
            if (source.error() == QFileDevice::NoError)
                break;
            *error = source.errorString();
        } else if (target.write(chunk) == chunk.size()) {
            continue;
        } else {
            *error = target.errorString();
        }
        // The reason has to be stored before this point, because closing a file clears its error
        // text.
        target.close();
        QFile::remove(to);
        return false;
    }
    // QFile buffers writes, so a full disk may show up only here. Without this check a truncated
    // copy would pass as complete.
    if (!target.flush()) {
        *error = target.errorString();
        target.close();
        QFile::remove(to);
        return false;
    }
    return true;
}

QString cleanPart(const QString &part)
{
    QString out;
    out.reserve(part.size());
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            continue;
        out += c;
    }
    // Leading dots are counted after the separators are gone, since dropping those can bring dots
    // to the front: "/../a" becomes "..a" and then "a". The result may be empty.
    qsizetype lead = 0;
    while (lead < out.size() && out[lead] == QLatin1Char('.'))
        ++lead;
    return out.mid(lead);
}

// Shortens `text` so that its UTF-8 form has at most `maxBytes` bytes, keeping whole characters.
QString fitUtf8(const QString &text, int maxBytes)
{
    // Drops UTF-16 units from the end until the text fits, and takes the high half of a surrogate
    // pair along with its low half. `maxBytes` must not be negative: an empty text still measures
    // 0 bytes, and the loop would not end.
    QString out = text;
    while (out.toUtf8().size() > maxBytes) {
        out.chop(1);
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
    }
    return out;
}

} // namespace

QString spoolFileName(const QString &clientMsgId, const QString &name)
{
    QString id = cleanPart(clientMsgId);
    QString file = cleanPart(name);
    if (file.isEmpty())
        file = QStringLiteral("file");
    constexpr int kMaxName = 255; // bytes of one file name
    id = fitUtf8(id, 64);
    // Room is counted in bytes, less one for the dash. As the id takes at most 64, at least 190
    // remain. With a 36-byte id it is 218, so a 300-letter name ending in ".jpg" keeps 214 letters
    // plus the extension, 255 bytes in all.
    const int room = kMaxName - int(id.toUtf8().size()) - 1;
    if (file.toUtf8().size() > room) {
        // Keep a short extension so that the type stays recognisable.
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        // An extension counts as short up to 16 UTF-16 units, dot included; a longer one is cut
        // like the rest of the name.
        const QString ext = dot > 0 && file.size() - dot <= 16 ? file.mid(dot) : QString();
        file = fitUtf8(file.left(file.size() - ext.size()), room - int(ext.toUtf8().size())) + ext;
    }
    return id + QLatin1Char('-') + file;
}

// ---------------------------------------------------------------- IoPendingStore

IoPendingStore::IoPendingStore(QString root, RenameFn rename)
    : _root(std::move(root)), _rename(rename ? std::move(rename) : RenameFn(renameFile))
{
}

QString IoPendingStore::spoolDir() const
{
    const QString root = _root.isEmpty() ? appSupportDir() : _root;
    if (root.isEmpty())
        throw PendingMediaError(QStringLiteral("нет папки данных приложения"));
    return root + QStringLiteral("/pending_media");
}

QString IoPendingStore::ensureSpoolDir() const
{
    const QString dir = spoolDir();
    if (!ensurePrivateDir(dir))
        throw PendingMediaError(QStringLiteral("не удалось создать папку ") + dir);
    return dir;
}

// Compares the canonical parent folder with the canonical spool folder, so different spellings or
// links to the same folder match, while a file in a subfolder does not. The file itself need not
// exist.
bool IoPendingStore::insideSpool(const QString &path) const
{
    QString dir;
    try {
        dir = spoolDir();
    } catch (const PendingMediaError &) {
        return false;
    }
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString spool = QFileInfo(dir).canonicalFilePath();
    // A folder that does not exist has an empty canonical path. Without the first test, two
    // missing folders would compare equal.
    return !spool.isEmpty() && parent == spool && !info.fileName().isEmpty()
        && info.fileName() != QLatin1String(".") && info.fileName() != QLatin1String("..");
}

PersistedMedia IoPendingStore::persist(const QString &file, const QString &clientMsgId, const QString &name)
{
    const QString dest = ensureSpoolDir() + QLatin1Char('/') + spoolFileName(clientMsgId, name);
    const int err = _rename(file, dest);
    if (err != 0) {
        // The spool folder was made just above, so ENOENT points to the source, and a copy would
        // fail as well.
        if (err == ENOENT)
            throw PendingMediaError(QStringLiteral("файл не найден: ") + file);
        // A move across file systems (or another refusal of rename): copy instead.
        QFile::remove(dest);
        // With any earlier file at `dest` removed, the copy creates a new one instead of
        // truncating a file that has its own mode.
        QString error;
        if (!copyPrivate(file, dest, &error))
            throw PendingMediaError(QStringLiteral("не удалось сохранить файл: ") + error);
    } else {
        // A moved file keeps its mode: it is ours now, and private.
        makePrivateFile(dest);
    }
    return PersistedMedia{dest, QFileInfo(dest).size()};
}

QByteArray IoPendingStore::read(const QString &localPath)
{
    // Checked before opening, so a handle that points elsewhere throws instead of being read.
    if (!insideSpool(localPath))
        throw PendingMediaError(QStringLiteral("файл не из папки отправки: ") + localPath);
    QFile f(localPath);
    if (!f.open(QIODevice::ReadOnly))
        throw PendingMediaError(QStringLiteral("файл не читается: ") + f.errorString());
    return f.readAll();
}

void IoPendingStore::remove(const QString &handle)
{
    if (insideSpool(handle))
        QFile::remove(handle);
}

// Does not create the folder. Without a data directory there is nothing to delete, so that error
// is dropped; the next persist() makes the folder again.
void IoPendingStore::clearAll()
{
    try {
        QDir(spoolDir()).removeRecursively();
    } catch (const PendingMediaError &) {
    }
}

// ---------------------------------------------------------------- PendingMediaStore

PendingMediaStoreBackend &PendingMediaStore::backend()
{
    // Makes the default backend when the slot is empty, which is also the case after setBackend()
    // was given null.
    auto &slot = backendSlot();
    if (!slot)
        slot = std::make_unique<IoPendingStore>();
    return *slot;
}

// Destroys the previous backend, so references obtained from backend() before this call must no
// longer be used.
void PendingMediaStore::setBackend(std::unique_ptr<PendingMediaStoreBackend> b) { backendSlot() = std::move(b); }

PersistedMedia PendingMediaStore::persist(const QString &file, const QString &clientMsgId, const QString &name)
{
    return backend().persist(file, clientMsgId, name);
}

QByteArray PendingMediaStore::read(const QString &localPath) { return backend().read(localPath); }

void PendingMediaStore::remove(const QString &handle)
{
    // Catches everything, not just PendingMediaError, because the backend can be any
    // implementation.
    try {
        backend().remove(handle);
    } catch (...) {
    }
}

void PendingMediaStore::clearAll()
{
    try {
        backend().clearAll();
    } catch (...) {
    }
}

} // namespace tavo
