/*
 * Keeps typed preferences in memory and mirrors them to one JSON file that several processes may
 * write. Getters call refresh() first, which compares the file's stamp with the remembered one and
 * reloads on a difference. Setters run the base-class setter inside mutate(), under a lock file,
 * and the changed() hook turns the change into a save(). Both loadFromDisk() and save() must keep
 * _stamp in step with the values, because it alone decides whether memory is still current.
 */
#include "store/file_prefs_store.h"

#include "store/ordered_json.h"
#include "store/private_files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <sys/stat.h>

namespace tavo {

namespace {
void report(const QString &line) { qInfo().noquote() << QStringLiteral("tavo.prefs: ") + line; }

PrefsStoreError writeError(const QString &path, const QString &detail)
{
    return PrefsStoreError(QStringLiteral("не удалось сохранить настройки (%1): %2").arg(path, detail));
}
} // namespace

FilePrefsStore::FilePrefsStore(QString path) : _path(std::move(path))
{
    // A folder or file of ours that an earlier version (or the user) left open to others is
    // tightened at start; nothing is created before the first change.
    const QString dir = QFileInfo(_path).absolutePath();
    if (QFileInfo(dir).isDir())
        ensurePrivateDir(dir);
    if (QFileInfo(_path).isFile())
        makePrivateFile(_path);
    loadFromDisk();
}

QString FilePrefsStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tavo/prefs.json");
}

FilePrefsStore::FileStamp FilePrefsStore::stampOf(const QString &path)
{
    struct stat st {};
    // A failed stat gives the default stamp with time and size -1. A missing file thus equals
    // itself but differs from an existing one, so deleting the file counts as a change and empties
    // the values on the next refresh.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileStamp{};
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. Device and
    // inode help notice a file replaced by rename even when its time and size match.
    return FileStamp{st.st_dev, st.st_ino, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     qint64(st.st_size)};
}

void FilePrefsStore::refresh() const
{
    if (stampOf(_path) == _stamp)
        return;
    // The getters are const, yet a reload has to replace the values they read.
    const_cast<FilePrefsStore *>(this)->loadFromDisk();
}

void FilePrefsStore::loadFromDisk()
{
    _loading = true;
    auto &vals = values();
    vals.clear();
    // Taken before the file is read. If another process replaces the file in between, the
    // remembered stamp is the older one and the next refresh() reads again; a stamp taken
    // afterwards could hide the newer content.
    _stamp = stampOf(_path);
    QFile file(_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) {
        _loading = false;
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // After a parse failure the document is null and yields an empty object, so this may come
    // before the error check.
    const QJsonObject all = doc.object().value(QStringLiteral("values")).toObject();
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString aside = _path + QStringLiteral(".corrupt");
        // QFile::rename does not overwrite an existing file, so an earlier set-aside copy is
        // removed first and only the latest one is kept.
        QFile::remove(aside);
        QFile::rename(_path, aside);
        report(QStringLiteral("файл настроек не читается, отложен в %1").arg(aside));
        // The file has just been moved, so the stamp is taken again; the old one would make the
        // next refresh() reload for nothing.
        _stamp = stampOf(_path);
        _loading = false;
        return;
    }
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString type = entry.value(QStringLiteral("t")).toString();
        const QJsonValue v = entry.value(QStringLiteral("v"));
        if (type == u"s" && v.isString()) {
            vals.insert(it.key(), v.toString());
        } else if (type == u"i" && v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            // Text that is not a whole number within 64 bits, such as "12x", drops the key, which
            // then reads as absent.
            if (ok)
                vals.insert(it.key(), QVariant::fromValue<qint64>(n));
        } else if (type == u"b" && v.isBool()) {
            vals.insert(it.key(), v.toBool());
        } else if (type == u"l" && v.isArray()) {
            QStringList list;
            bool ok = true;
            for (const QJsonValue e : v.toArray()) {
                // Once false, ok stays false, so a single non-string element drops the whole list
                // instead of shortening it.
                ok = ok && e.isString();
                list.append(e.toString());
            }
            if (ok)
                vals.insert(it.key(), list);
        } else {
            report(QStringLiteral("значение \"%1\" не читается, пропущено").arg(it.key()));
        }
    }
    _loading = false;
}

void FilePrefsStore::save()
{
    const auto &vals = values();
    QStringList keys = vals.keys();
    // QHash has no fixed iteration order, so without sorting the same values could give different
    // text.
    std::sort(keys.begin(), keys.end());

    OrderedJsonWriter w;
    w.beginObject();
    w.key(u"version").value(qint64(1));
    w.key(u"values").beginObject();
    for (const QString &key : keys) {
        const QVariant &v = vals[key];
        w.key(key).beginObject();
        // The cases mirror the type tags read in loadFromDisk(). A new value type needs a case
        // here and a branch there, since reaching the default is undefined behaviour.
        switch (v.metaType().id()) {
        case QMetaType::QString:
            w.key(u"t").value(u"s").key(u"v").value(v.toString());
            break;
        case QMetaType::LongLong:
            w.key(u"t").value(u"i").key(u"v").value(QString::number(v.toLongLong()));
            break;
        case QMetaType::Bool:
            w.key(u"t").value(u"b").key(u"v").value(v.toBool());
            break;
        case QMetaType::QStringList:
            w.key(u"t").value(u"l").key(u"v").beginArray();
            for (const QString &s : v.toStringList())
                w.value(s);
            w.endArray();
            break;
        default:
            Q_UNREACHABLE();
        }
        w.endObject();
    }
    w.endObject();
    w.endObject();
    QByteArray bytes = w.take();
    bytes.append('\n');

    if (!ensurePrivateDir(QFileInfo(_path).absolutePath()))
        throw writeError(_path, QStringLiteral("нет папки"));
    // QSaveFile writes to a temporary file, so a throw before commit() succeeds leaves the
    // previous settings file as it was.
    QSaveFile file(_path);
    if (!openPrivateFile(file, QIODevice::WriteOnly))
        throw writeError(_path, file.errorString());
    if (file.write(bytes) != bytes.size())
        throw writeError(_path, file.errorString());
    if (!file.commit())
        throw writeError(_path, file.errorString());
    // Remembers our own write, so the next refresh() does not take it for another process's
    // change.
    _stamp = stampOf(_path);
}

void FilePrefsStore::changed()
{
    // While a load is filling the values, a save would write a half-read set over the file.
    if (!_loading)
        save();
}

// Holds the lock over the whole reread, change and write. If one process sets x while another sets
// y, the second rereads the file with the first key in it before writing, so neither is lost.
template <typename F>
void FilePrefsStore::mutate(F &&change)
{
    // The lock file lives in this folder, so the folder must exist before the lock can be taken.
    if (!ensurePrivateDir(QFileInfo(_path).absolutePath()))
        throw writeError(_path, QStringLiteral("нет папки"));
    const QString lockPath = _path + QStringLiteral(".lock");
    QLockFile lock(lockPath);
    // A lock older than 10 seconds counts as abandoned. The caller blocks for up to 5 seconds
    // waiting for it, then gets a PrefsStoreError.
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(5000)) {
        throw writeError(_path, lock.error() == QLockFile::LockFailedError
                                    ? QStringLiteral("файл занят другим процессом")
                                    : QStringLiteral("нет доступа к папке"));
    }
    // QLockFile creates its file 0666 less the umask; it lives inside the private folder and
    // goes with the unlock, and is set to 0600 like every other file there.
    makePrivateFile(lockPath);
    // Must follow the locking: a reread made earlier would miss a write that finished while this
    // process was waiting.
    refresh();
    // Keep the previous values to undo a change whose file could not be written.
    const QHash<QString, QVariant> before = values();
    try {
        change();
    } catch (...) {
        // save() updates _stamp only after a successful commit, so the restored values still
        // belong to the remembered stamp.
        values() = before;
        throw;
    }
}

// Each read costs a stat call, and a full reload only when the stamp differs.
std::optional<QString> FilePrefsStore::getString(const QString &key) const { refresh(); return MemoryPrefsStore::getString(key); }
std::optional<qint64> FilePrefsStore::getInt(const QString &key) const { refresh(); return MemoryPrefsStore::getInt(key); }
std::optional<bool> FilePrefsStore::getBool(const QString &key) const { refresh(); return MemoryPrefsStore::getBool(key); }
std::optional<QStringList> FilePrefsStore::getStringList(const QString &key) const { refresh(); return MemoryPrefsStore::getStringList(key); }
bool FilePrefsStore::contains(const QString &key) const { refresh(); return MemoryPrefsStore::contains(key); }

// The lambdas capture by reference, which holds because mutate() runs them before it returns.
void FilePrefsStore::setString(const QString &key, const QString &value) { mutate([&] { MemoryPrefsStore::setString(key, value); }); }
void FilePrefsStore::setInt(const QString &key, qint64 value) { mutate([&] { MemoryPrefsStore::setInt(key, value); }); }
void FilePrefsStore::setBool(const QString &key, bool value) { mutate([&] { MemoryPrefsStore::setBool(key, value); }); }
void FilePrefsStore::setStringList(const QString &key, const QStringList &value) { mutate([&] { MemoryPrefsStore::setStringList(key, value); }); }
void FilePrefsStore::remove(const QString &key) { mutate([&] { MemoryPrefsStore::remove(key); }); }

} // namespace tavo

