/*
 * Finds SQLite at run time with dlopen instead of linking to it, and opens database connections
 * through the function table this yields. openPlatformDatabase checks the key, takes the table
 * from sqliteApi, which loads it once per process, tightens file modes for a writer, opens the
 * file and applies the key. The resulting SqliteHandle owns the connection and its cached
 * statements. Failures that stop an open are thrown as LocalDbError.
 */
#include "store/local_db_opener_io.h"

#include "store/private_files.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace tavo {

namespace {

void *dlopenLibrary(const char *name, QString *error)
{
    // RTLD_NOW makes unresolved symbols fail here, not at a later call; RTLD_LOCAL keeps the
    // library's symbols from satisfying other libraries' lookups.
    void *handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char *msg = ::dlerror();
        *error = msg ? QString::fromLocal8Bit(msg) : QStringLiteral("dlopen failed");
    }
    return handle;
}

// The database holds private messages: its file is made 0600 before SQLite opens it (created
// empty when missing, which SQLite reads as an empty database), whatever the umask, and SQLite
// gives its journal, WAL and shared-memory files the database file's mode. Such files left by an
// earlier run are tightened too.
void makeDbFilesPrivate(const QString &path)
{
    // An in-memory database has no file, and a "file:" name is a URI, not a path whose mode could
    // be set.
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return;
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        if (openPrivateFile(file, QIODevice::ReadWrite))
            file.close();
    } else {
        makePrivateFile(path);
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString companion = path + QLatin1String(suffix);
        if (QFileInfo::exists(companion))
            makePrivateFile(companion);
    }
}

// Matches the loader's message text, as dlopen gives no error code. Only this failure lets
// loadSqliteApi try its second name.
bool isNotFound(const QString &loaderError)
{
    return loaderError.contains(QLatin1String("No such file or directory"));
}

// Fn is deduced from the slot, so the untyped address takes the pointer type declared in
// SqliteApi.
template <typename Fn>
void resolve(void *lib, const char *name, Fn &slot)
{
    void *sym = ::dlsym(lib, name);
    if (!sym)
        throw LocalDbError(QStringLiteral("в библиотеке SQLite нет функции %1").arg(QLatin1String(name)));
    slot = reinterpret_cast<Fn>(sym);
}

} // namespace

SqliteApi loadSqliteApi(const LibraryOpener &opener)
{
    const LibraryOpener open = opener ? opener : LibraryOpener(dlopenLibrary);
    QString error;
    const char *name = "libsqlite3.so";
    void *lib = open(name, &error);
    if (!lib) {
        // A library that exists but fails to load, say for a wrong architecture, is reported at
        // once; trying the next name would replace that message with a less useful one.
        if (!isNotFound(error))
            throw LocalDbError(QStringLiteral("SQLite не загружается: ") + error);
        name = "libsqlite3.so.0";
        error.clear();
        lib = open(name, &error);
        if (!lib)
            throw LocalDbError(QStringLiteral("SQLite не загружается: ") + error);
    }
    SqliteApi api;
    api.libraryName = QString::fromLatin1(name);
    resolve(lib, "sqlite3_open_v2", api.open_v2);
    resolve(lib, "sqlite3_close_v2", api.close_v2);
    resolve(lib, "sqlite3_exec", api.exec);
    resolve(lib, "sqlite3_free", api.free);
    resolve(lib, "sqlite3_errmsg", api.errmsg);
    resolve(lib, "sqlite3_prepare_v2", api.prepare_v2);
    resolve(lib, "sqlite3_finalize", api.finalize);
    resolve(lib, "sqlite3_reset", api.reset);
    resolve(lib, "sqlite3_clear_bindings", api.clear_bindings);
    resolve(lib, "sqlite3_bind_int64", api.bind_int64);
    resolve(lib, "sqlite3_bind_text", api.bind_text);
    resolve(lib, "sqlite3_bind_null", api.bind_null);
    resolve(lib, "sqlite3_step", api.step);
    resolve(lib, "sqlite3_column_count", api.column_count);
    resolve(lib, "sqlite3_column_name", api.column_name);
    resolve(lib, "sqlite3_column_type", api.column_type);
    resolve(lib, "sqlite3_column_int64", api.column_int64);
    resolve(lib, "sqlite3_column_text", api.column_text);
    resolve(lib, "sqlite3_column_bytes", api.column_bytes);
    resolve(lib, "sqlite3_get_autocommit", api.get_autocommit);
    // The library stays loaded for the process: handles may outlive any one caller.
    return api;
}

const SqliteApi &sqliteApi()
{
    // Initialisation of a local static is thread-safe, so readers on several threads may arrive
    // here first together. If loading throws, nothing is kept and the next call tries again.
    static const SqliteApi api = loadSqliteApi();
    return api;
}

bool isValidDbKey(const QString &key)
{
    // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx in hex digits of either case; checked by hand,
    // since reader connections open on threads of their own.
    if (key.size() != 36)
        return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const char16_t c = key.at(i).unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!hex) {
            return false;
        }
    }
    // Index 19 is the first digit of the fourth group: 8+1+4+1+4+1. The length check above keeps
    // both fixed indexes in range.
    const char16_t variant = key.at(19).unicode();
    return key.at(14) == u'4' && QStringView(u"89abAB").contains(QChar(variant));
}

QString cipherInactiveLine()
{
    return QStringLiteral("tavo.LocalDb: SQLCipher НЕ активен — локальная база хранится в открытом виде "
                          "(сборка sqlite без sqlcipher)");
}

// ---------------------------------------------------------------- SqliteHandle

SqliteHandle::~SqliteHandle()
{
    // Statements go before the connection: close_v2 leaves a connection with unfinalized
    // statements open until the last of them is gone.
    for (sqlite3_stmt *stmt : std::as_const(_statements))
        _api.finalize(stmt);
    _statements.clear();
    if (_db)
        _api.close_v2(_db);
}

QString SqliteHandle::errorText() const
{
    return QString::fromUtf8(_api.errmsg(_db));
}

void SqliteHandle::exec(const char *sql)
{
    char *err = nullptr;
    const int rc = _api.exec(_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is copied into a QString before SQLite's buffer is freed.
        const QString text = err ? QString::fromUtf8(err) : errorText();
        if (err)
            _api.free(err);
        throw LocalDbError(text);
    }
}

// The handle keeps ownership, so callers must not finalize the result. Equal SQL text gives the
// same statement, with whatever bindings and position its last user left.
sqlite3_stmt *SqliteHandle::prepare(const char *sql)
{
    // Wraps the text without copying, for the lookup only. The insert below makes a deep copy,
    // since the map may outlive the caller's buffer.
    const QByteArray key = QByteArray::fromRawData(sql, qstrlen(sql));
    if (sqlite3_stmt *cached = _statements.value(key))
        return cached;
    sqlite3_stmt *stmt = nullptr;
    // Empty or comment-only SQL compiles with SQLITE_OK but yields no statement, hence the second
    // test.
    if (_api.prepare_v2(_db, sql, -1, &stmt, nullptr) != SQLITE_OK || !stmt)
        throw LocalDbError(errorText());
    _statements.insert(QByteArray(sql), stmt);
    return stmt;
}

// ---------------------------------------------------------------- opening

std::unique_ptr<SqliteHandle> openPlatformDatabase(const QString &path, const QString &key, DatabaseAccess access)
{
    if (!key.isEmpty() && !isValidDbKey(key))
        throw LocalDbError(QStringLiteral("ключ локальной базы имеет неверный вид"));
    const SqliteApi &api = sqliteApi();

    const bool readOnly = access == DatabaseAccess::readOnly;
    if (!readOnly)
        makeDbFilesPrivate(path);
    const QByteArray file = QFile::encodeName(path);
    sqlite3 *db = nullptr;
    // A connection is used by one thread only (the UI thread, or a reader's own): no per-call
    // locking.
    const int flags = readOnly ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                               : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = api.open_v2(file.constData(), &db, flags, nullptr);
    // SQLite usually returns a connection even when opening fails. Wrapping it before the check
    // lets the destructor close it on each throw below.
    auto handle = std::make_unique<SqliteHandle>(api, db);
    if (rc != SQLITE_OK) {
        const QString text = db ? handle->errorText() : QStringLiteral("нет памяти");
        throw LocalDbError(QStringLiteral("не удалось открыть %1: %2").arg(path, text));
    }
    if (!key.isEmpty()) {
        // The key has been checked to be hex digits and hyphens, so it cannot end the literal.
        const QByteArray keySql = "PRAGMA key = '" + key.toLatin1() + "'";
        // The key must be set before anything reads the file. A wrong key is not noticed here but
        // at the first read.
        handle->exec(keySql.constData());
        handle->exec("PRAGMA cipher_memory_security = ON");
        sqlite3_stmt *stmt = nullptr;
        bool active = false;
        if (api.prepare_v2(db, "PRAGMA cipher_version;", -1, &stmt, nullptr) == SQLITE_OK && stmt) {
            if (api.step(stmt) == SQLITE_ROW)
                active = api.column_count(stmt) > 0 && api.column_type(stmt, 0) != SQLITE_NULL;
            api.finalize(stmt);
        }
        if (!active && !readOnly)
            qInfo().noquote() << cipherInactiveLine();
    }
    return handle;
}

} // namespace tavo
