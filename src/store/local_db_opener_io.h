#pragma once

// The platform half of LocalDb: SQLite loaded at run time, and the opened database handle.
//
// The library is opened with dlopen as "libsqlite3.so" (a build with SQLCipher may be installed
// under that name) and, only when no file of that name is found, as "libsqlite3.so.0". Only the
// few functions the database needs are resolved; their types come from <sqlite3.h>.

#include "protocol/errors.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace tavo {

// The local database could not be loaded, opened or used.
class LocalDbError : public TavoError {
public:
    using TavoError::TavoError;
};

struct SqliteApi {
    decltype(&sqlite3_open_v2) open_v2 = nullptr;
    decltype(&sqlite3_close_v2) close_v2 = nullptr;
    decltype(&sqlite3_exec) exec = nullptr;
    decltype(&sqlite3_free) free = nullptr;
    decltype(&sqlite3_errmsg) errmsg = nullptr;
    decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
    decltype(&sqlite3_finalize) finalize = nullptr;
    decltype(&sqlite3_reset) reset = nullptr;
    decltype(&sqlite3_clear_bindings) clear_bindings = nullptr;
    decltype(&sqlite3_bind_int64) bind_int64 = nullptr;
    decltype(&sqlite3_bind_text) bind_text = nullptr;
    decltype(&sqlite3_bind_null) bind_null = nullptr;
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_count) column_count = nullptr;
    decltype(&sqlite3_column_name) column_name = nullptr;
    decltype(&sqlite3_column_type) column_type = nullptr;
    decltype(&sqlite3_column_int64) column_int64 = nullptr;
    decltype(&sqlite3_column_text) column_text = nullptr;
    decltype(&sqlite3_column_bytes) column_bytes = nullptr;
    decltype(&sqlite3_get_autocommit) get_autocommit = nullptr;

    QString libraryName; // the name the library was opened under
};

// Opens a shared library; on failure returns null and sets `error` to the loader's message.
using LibraryOpener = std::function<void *(const char *name, QString *error)>;

// Loads SQLite through `opener` (dlopen by default) and resolves its functions. "libsqlite3.so.0"
// is tried only when "libsqlite3.so" is not found; any other failure is thrown as LocalDbError.
SqliteApi loadSqliteApi(const LibraryOpener &opener = {});

// The process-wide API, loaded on first use and kept for the process.
const SqliteApi &sqliteApi();

// Whether a database key has the only form the program makes: a version-4 UUID in its
// 36-character text form. Anything else could change the key statement and is refused.
bool isValidDbKey(const QString &key);

// The line printed when a key is set but SQLCipher is not active.
QString cipherInactiveLine();

// One open database connection with a cache of prepared statements, used by one thread at a
// time. Closed on destruction.
class SqliteHandle {
public:
    SqliteHandle(const SqliteApi &api, sqlite3 *db) : _api(api), _db(db) {}
    ~SqliteHandle();
    SqliteHandle(const SqliteHandle &) = delete;
    SqliteHandle &operator=(const SqliteHandle &) = delete;

    const SqliteApi &api() const { return _api; }
    sqlite3 *db() const { return _db; }

    // Executes one or more statements; throws LocalDbError.
    void exec(const char *sql);
    // The prepared statement for `sql` (prepared once, then reused). Throws LocalDbError.
    sqlite3_stmt *prepare(const char *sql);
    QString errorText() const;

private:
    const SqliteApi &_api;
    sqlite3 *_db;
    QHash<QByteArray, sqlite3_stmt *> _statements;
};

enum class DatabaseAccess { readWrite, readOnly };

// Loads SQLite, opens `path` for reading and writing (created when missing) and, when `key` is
// not empty, applies the SQLCipher key pragmas; prints cipherInactiveLine() when the cipher is
// not active (the file then stays unencrypted). Throws LocalDbError, also for a key that
// isValidDbKey refuses. `readOnly` opens an existing file for reading only and prints nothing
// (the file's read-write opening has said it already).
std::unique_ptr<SqliteHandle> openPlatformDatabase(const QString &path, const QString &key,
                                                   DatabaseAccess access = DatabaseAccess::readWrite);

} // namespace tavo
