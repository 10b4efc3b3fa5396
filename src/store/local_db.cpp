/*
 * Keeps chats, messages, read states, reactions, peers and small settings in a SQLite file and
 * reads them back into protobuf messages. Statements go through Stmt, which binds, steps and
 * checks column types; the constants at the top hold the SQL, and the JSON helpers turn the
 * attachment, post_meta and entities columns into messages and back. open() must have created the
 * tables before openReader() can read the file. Loading takes chats first, then messages, then the
 * remaining tables, into one LoadedModel. Writes swallow their errors, except executeMeta, and
 * batch() groups them in one transaction. After dispose() there is no handle, and the methods that
 * use one return empty results, do nothing or throw.
 */
#include "store/local_db.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace tavo {

namespace {

// Used by readMessage for an optional column it has to leave out, so that the row still loads but
// the damage can be seen in the log.
void report(const QString &what, const QString &error)
{
    qInfo().noquote() << QStringLiteral("tavo.LocalDb: ") + what + QStringLiteral(": ") + error;
}

// IF NOT EXISTS leaves a table from an earlier run exactly as it is, so a column added here does
// not reach existing files by itself. It also needs an ALTER TABLE in kMigrations. pinned_seq and
// reply_to_seq may be NULL, which means that there is none.
const char kCreateTables[] =
    "CREATE TABLE IF NOT EXISTS chats ("
    " id INTEGER PRIMARY KEY,"
    " type INTEGER NOT NULL,"
    " title TEXT NOT NULL DEFAULT '',"
    " last_seq INTEGER NOT NULL DEFAULT 0,"
    " pinned_seq INTEGER,"
    " username TEXT NOT NULL DEFAULT '',"
    " description TEXT NOT NULL DEFAULT '',"
    " discussion_chat_id INTEGER NOT NULL DEFAULT 0,"
    " member_count INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS messages ("
    " chat_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " sender_id INTEGER NOT NULL,"
    " client_msg_id TEXT NOT NULL DEFAULT '',"
    " kind INTEGER NOT NULL DEFAULT 1,"
    " text TEXT NOT NULL DEFAULT '',"
    " reply_to_seq INTEGER,"
    " created_ms INTEGER NOT NULL,"
    " edited INTEGER NOT NULL DEFAULT 0,"
    " deleted INTEGER NOT NULL DEFAULT 0,"
    " attachment TEXT,"
    " post_meta TEXT,"
    " entities TEXT,"
    " PRIMARY KEY (chat_id, seq));"
    "CREATE TABLE IF NOT EXISTS read_states ("
    " chat_id INTEGER NOT NULL,"
    " account_id INTEGER NOT NULL,"
    " delivered_seq INTEGER NOT NULL DEFAULT 0,"
    " read_seq INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (chat_id, account_id));"
    "CREATE TABLE IF NOT EXISTS reactions ("
    " chat_id INTEGER NOT NULL,"
    " seq INTEGER NOT NULL,"
    " emoji TEXT NOT NULL,"
    " account_id INTEGER NOT NULL,"
    " PRIMARY KEY (chat_id, seq, emoji, account_id));"
    "CREATE TABLE IF NOT EXISTS peers ("
    " chat_id INTEGER PRIMARY KEY,"
    " account_id INTEGER NOT NULL,"
    " username TEXT NOT NULL DEFAULT '',"
    " display_name TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS meta ("
    " key TEXT PRIMARY KEY,"
    " value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS hidden_chats ("
    " id INTEGER PRIMARY KEY);";

// Columns added after the first schema; each fails once the column exists.
const char *const kMigrations[] = {
    "ALTER TABLE chats ADD COLUMN pinned_seq INTEGER",
    "ALTER TABLE chats ADD COLUMN username TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE chats ADD COLUMN description TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE chats ADD COLUMN discussion_chat_id INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE chats ADD COLUMN member_count INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE messages ADD COLUMN post_meta TEXT",
    "ALTER TABLE messages ADD COLUMN entities TEXT",
};

// Columns are looked up by name through Stmt::col, so their order here is free, but renaming one
// breaks _loadChats.
const char kSelectChats[] =
    "SELECT id, type, title, last_seq, pinned_seq, username, description, discussion_chat_id, member_count FROM chats";
// The columns of a message row, as readMessage reads them.
#define MESSAGE_COLUMNS                                                                                           \
    "chat_id, seq, sender_id, client_msg_id, kind, text, reply_to_seq, created_ms, edited, deleted, attachment, " \
    "post_meta, entities"
// The order by chat and then seq is required: readMessageRows expects the rows of a chat to be
// adjacent and rising in seq.
const char kSelectMessages[] =
    "SELECT " MESSAGE_COLUMNS " FROM messages ORDER BY chat_id, seq";
// Of every chat that has messages, its newest ?1 messages, oldest first, with `older_than`: the
// seq of the message just below them, NULL when there is none. The chats come one after the other
// through the (chat_id, seq) key, each one's page through the same key: one statement in all, and
// no row of the table read but the pages'. ?2 is the lowest seq there can be.
const char kSelectNewestPages[] =
    "WITH RECURSIVE chat(id) AS ("
    "SELECT min(chat_id) FROM messages"
    " UNION ALL SELECT (SELECT min(chat_id) FROM messages WHERE chat_id > chat.id) FROM chat WHERE chat.id IS NOT NULL),"
    " page(id, older_than) AS MATERIALIZED ("
    "SELECT id, (SELECT seq FROM messages WHERE chat_id = chat.id ORDER BY seq DESC LIMIT 1 OFFSET ?1)"
    " FROM chat WHERE id IS NOT NULL)"
    " SELECT page.older_than AS older_than, " MESSAGE_COLUMNS " FROM page JOIN messages"
    " ON messages.chat_id = page.id AND messages.seq > coalesce(page.older_than, ?2)"
    " ORDER BY messages.chat_id, messages.seq";
// Everything below a seq, oldest first; loadOlder uses it when it has no limit.
const char kSelectOlderMessages[] =
    "SELECT " MESSAGE_COLUMNS " FROM messages WHERE chat_id = ? AND seq < ? ORDER BY seq";
// Descending order makes LIMIT keep the rows nearest the given seq; ascending order would keep the
// oldest ones of the chat. loadOlder puts them back in rising order.
const char kSelectOlderPage[] =
    "SELECT " MESSAGE_COLUMNS " FROM messages WHERE chat_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?";
#undef MESSAGE_COLUMNS
// Both bounds are exclusive: after 10 and before 15 counts seqs 11 to 14. The user's own messages
// and deleted ones do not count.
const char kCountUnread[] =
    "SELECT count(*) AS n FROM messages WHERE chat_id = ? AND seq > ? AND seq < ? AND sender_id <> ? AND deleted = 0";
const char kSelectMessageText[] = "SELECT text FROM messages WHERE chat_id = ? AND seq = ?";
// There is no ORDER BY, so a caller may not rely on the order in which the texts arrive.
const char kSelectOlderTexts[] =
    "SELECT seq, text, created_ms FROM messages WHERE chat_id = ? AND seq < ? AND deleted = 0 AND text <> ''";
const char kJournalWal[] = "PRAGMA journal_mode = WAL";
// The timeouts are in milliseconds: SQLite retries a locked file for this long before the
// statement fails as busy.
const char kWaitForReaders[] = "PRAGMA busy_timeout = 2000";
const char kReaderWaits[] = "PRAGMA busy_timeout = 5000";
const char kSelectReadStates[] = "SELECT chat_id, account_id, delivered_seq, read_seq FROM read_states";
// Sorting by emoji fixes the order of the groups that _loadRest builds for a message.
const char kSelectReactions[] = "SELECT chat_id, seq, emoji, account_id FROM reactions ORDER BY chat_id, seq, emoji";
const char kSelectPeers[] = "SELECT chat_id, account_id, username, display_name FROM peers";
const char kSelectHidden[] = "SELECT id FROM hidden_chats";

// An update in place rather than INSERT OR REPLACE: a replace would delete the old row and so
// reset pinned_seq, which is not among the columns written here, to NULL. Only setPinned changes
// the pin.
const char kUpsertChat[] =
    "INSERT INTO chats (id, type, title, last_seq, username, description, discussion_chat_id, member_count) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO UPDATE SET type = excluded.type, title = excluded.title, last_seq = excluded.last_seq, "
    "username = excluded.username, description = excluded.description, "
    "discussion_chat_id = excluded.discussion_chat_id, member_count = excluded.member_count";
// A replace removes the old row with the same (chat_id, seq) completely, so the bound values must
// describe the whole message and not just what changed.
const char kUpsertMessage[] =
    "INSERT OR REPLACE INTO messages (chat_id, seq, sender_id, client_msg_id, kind, text, reply_to_seq, created_ms, "
    "edited, deleted, attachment, post_meta, entities) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char kUpsertReadState[] =
    "INSERT OR REPLACE INTO read_states (chat_id, account_id, delivered_seq, read_seq) VALUES (?, ?, ?, ?)";
const char kUpsertPeer[] =
    "INSERT OR REPLACE INTO peers (chat_id, account_id, username, display_name) VALUES (?, ?, ?, ?)";
// Clears the reactions of one message, whatever their emoji, before replaceReactions inserts the
// new set.
const char kDeleteReactions[] = "DELETE FROM reactions WHERE chat_id = ? AND seq = ?";
const char kInsertReaction[] = "INSERT OR REPLACE INTO reactions (chat_id, seq, emoji, account_id) VALUES (?, ?, ?, ?)";
const char kSetPinned[] = "UPDATE chats SET pinned_seq = ? WHERE id = ?";
const char kHideChat[] = "INSERT OR REPLACE INTO hidden_chats (id) VALUES (?)";
const char kUnhideChat[] = "DELETE FROM hidden_chats WHERE id = ?";
const char kDeleteChat[] = "DELETE FROM chats WHERE id = ?";
const char kDeleteChatMessages[] = "DELETE FROM messages WHERE chat_id = ?";
const char kDeleteChatReadStates[] = "DELETE FROM read_states WHERE chat_id = ?";
const char kDeleteChatHidden[] = "DELETE FROM hidden_chats WHERE id = ?";
const char kPutMeta[] = "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)";
const char kGetMeta[] = "SELECT value FROM meta WHERE key = ?";
const char kGetCursor[] = "SELECT value FROM meta WHERE key = 'cursor'";
// The C++ literal '\\' is a single backslash in the SQL. It must be the same escape character that
// likePattern puts before wildcards.
const char kSearchMessages[] =
    "SELECT chat_id, seq, text, created_ms FROM messages WHERE deleted = 0 AND text LIKE ? ESCAPE '\\' "
    "ORDER BY created_ms DESC LIMIT ?";
const char kSearchChats[] = "SELECT id, title FROM chats WHERE title LIKE ? ESCAPE '\\' ORDER BY last_seq DESC LIMIT ?";

// The largest instant a date-time may hold, in milliseconds either side of the epoch.
constexpr qint64 kMaxMs = 8640000000000000LL;

// One use of a prepared statement: binds, steps, reads columns; resets on destruction.
class Stmt {
public:
    // The statement comes from the handle, and Stmt only resets it, never finalizes it. Both
    // references must outlive the Stmt, so it has to be gone before dispose() drops the handle.
    Stmt(SqliteHandle &h, const char *sql) : _api(h.api()), _h(h), _s(h.prepare(sql)) {}
    ~Stmt()
    {
        // Resetting ends the statement's read, which would otherwise stay open on the file. It
        // does not drop the bound values, so they are cleared separately; after bindKept this also
        // removes a pointer to text that may soon be gone.
        _api.reset(_s);
        _api.clear_bindings(_s);
    }

    // Parameter numbers start at 1, while the result columns of the getters below start at 0.
    // Returning the Stmt lets binds be chained up to run().
    Stmt &bind(int i, qint64 v)
    {
        check(_api.bind_int64(_s, i, v));
        return *this;
    }
    // An absent value becomes SQL NULL, not 0, so that optInteger gives back an absent value
    // later.
    Stmt &bind(int i, std::optional<qint64> v) { return v ? bind(i, *v) : bindNull(i); }
    // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so a temporary may be passed. An
    // empty string is bound as empty text and not as NULL, which the NOT NULL columns would
    // refuse.
    Stmt &bind(int i, const std::string &utf8)
    {
        check(_api.bind_text(_s, i, utf8.data(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Stmt &bind(int i, const QByteArray &utf8)
    {
        check(_api.bind_text(_s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // The temporary UTF-8 array dies when this returns; that works only because the overload it
    // calls has SQLite copy the bytes.
    Stmt &bind(int i, const QString &text) { return bind(i, text.toUtf8()); }
    // A text that stays alive and unchanged until the statement has run: SQLite reads it where it
    // is instead of copying it first (a peer's megabyte is copied once fewer).
    Stmt &bindKept(int i, const std::string &utf8)
    {
        check(_api.bind_text(_s, i, utf8.data(), int(utf8.size()), SQLITE_STATIC));
        return *this;
    }
    Stmt &bindNull(int i)
    {
        // A parameter that was never bound is NULL as well, but an explicit bind also checks that
        // the index exists.
        check(_api.bind_null(_s, i));
        return *this;
    }

    // True while a row is there.
    bool step()
    {
        // Anything other than a row or the normal end, such as a busy file or a broken constraint,
        // becomes an exception, so a loop over step() cannot mistake a failure for the end of the
        // data.
        const int rc = _api.step(_s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw LocalDbError(_h.errorText());
    }
    // Steps to the end and drops any rows; a write takes effect only when it is stepped, not when
    // it is bound.
    void run()
    {
        while (step()) {
        }
    }
    // Ready for the next use with new bindings.
    void reset()
    {
        _api.reset(_s);
        _api.clear_bindings(_s);
    }

    // The index of a result column by its name.
    int col(const char *name) const
    {
        // A linear search with string compares, which is why callers look up their columns once
        // before the row loop. A missing name throws instead of giving an index that would read
        // the wrong column.
        const int n = _api.column_count(_s);
        for (int i = 0; i < n; ++i)
            if (qstrcmp(_api.column_name(_s, i), name) == 0)
                return i;
        throw LocalDbError(QStringLiteral("нет столбца ") + QLatin1String(name));
    }

    // Needs a current row, so step() must have returned true. The getters ask for the type before
    // they read, because SQLite's answer is only defined while the value has not been converted.
    int type(int i) const { return _api.column_type(_s, i); }
    bool isNull(int i) const { return type(i) == SQLITE_NULL; }
    qint64 integer(int i) const
    {
        // SQLite lets a column hold a value of another type and would convert text such as "abc"
        // to 0. The check turns that, and NULL, into an error.
        if (type(i) != SQLITE_INTEGER)
            throw LocalDbError(QStringLiteral("столбец %1 не целое число").arg(i));
        return _api.column_int64(_s, i);
    }
    std::optional<qint64> optInteger(int i) const
    {
        if (isNull(i))
            return std::nullopt;
        return integer(i);
    }
    std::string text(int i) const
    {
        // The same strictness for text: NULL throws, so columns that may be NULL are tested with
        // isNull first.
        if (type(i) != SQLITE_TEXT)
            throw LocalDbError(QStringLiteral("столбец %1 не текст").arg(i));
        // SQLite owns this buffer and may drop it at the next step or reset, so the bytes are
        // copied out. The length comes from column_bytes, asked after column_text, so a zero byte
        // inside the text does not cut it short.
        const auto *p = reinterpret_cast<const char *>(_api.column_text(_s, i));
        return std::string(p, size_t(_api.column_bytes(_s, i)));
    }
    // The column's text as the session holds it (heldText): only the held part is copied.
    std::string heldText(int i) const
    {
        if (type(i) != SQLITE_TEXT)
            throw LocalDbError(QStringLiteral("столбец %1 не текст").arg(i));
        // The view looks straight into SQLite's buffer; it is used up before the statement moves
        // on.
        const auto *p = reinterpret_cast<const char *>(_api.column_text(_s, i));
        return tavo::heldText(std::string_view(p, size_t(_api.column_bytes(_s, i))));
    }
    QByteArray bytes(int i) const
    {
        if (type(i) != SQLITE_TEXT)
            throw LocalDbError(QStringLiteral("столбец %1 не текст").arg(i));
        const auto *p = reinterpret_cast<const char *>(_api.column_text(_s, i));
        return QByteArray(p, _api.column_bytes(_s, i));
    }
    QString qtext(int i) const { return QString::fromUtf8(bytes(i)); }

private:
    // Reads the error text at once, before another call on the same connection can replace it.
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw LocalDbError(_h.errorText());
    }

    const SqliteApi &_api;
    SqliteHandle &_h;
    sqlite3_stmt *_s;
};

// A JSON number as an integer, truncating a fraction. Throws for anything else.
qint64 numberToInt(const QJsonValue &v, const char *what)
{
    // Whole numbers are taken as integers, because a double is exact only up to 2^53 and would
    // change larger ids.
    if (json::isInteger(v))
        return v.toInteger();
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 3.9 becomes 3 and -3.9 becomes -3. The limit lies just under 2^63 (about 9.22e18), so
        // the cast to qint64 cannot overflow.
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return qint64(std::trunc(d));
    }
    throw JsonDecodeError(QStringLiteral("\"%1\" не число").arg(QLatin1String(what)));
}

// A missing key and a JSON null both count as 0, so text written without a field still reads. A
// value of the wrong type throws and makes the whole column unreadable.
qint64 numberOr0(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return 0;
    return numberToInt(v, key.toLatin1().constData());
}

// The same rule for strings: missing or null gives an empty string, while a number or an object
// throws.
std::string stringOrEmpty(const QJsonObject &o, const QString &key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::string();
    if (!v.isString())
        throw JsonDecodeError(QStringLiteral("\"%1\" не строка").arg(key));
    return v.toString().toStdString();
}

// The result is an array or an object, never a bare number or string. Callers must still test
// which one they got, since damaged text can be valid JSON of the wrong shape.
QJsonValue parseJson(const QByteArray &text)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError)
        throw JsonDecodeError(err.errorString() + QStringLiteral(" @") + QString::number(err.offset));
    if (doc.isArray())
        return doc.array();
    return doc.object();
}

// Reads an attachment column in either form. Throws JsonDecodeError for an unreadable "j" form.
v1::Attachment readAttachment(const QByteArray &value)
{
    v1::Attachment a;
    // The leading 'j' is the marker that attachmentColumn writes; it is not part of the JSON and
    // is cut off before parsing.
    if (value.startsWith('j')) {
        const QJsonValue root = parseJson(value.mid(1));
        if (!root.isObject())
            throw JsonDecodeError(QStringLiteral("не объект"));
        const QJsonObject o = root.toObject();
        a.set_file_id(stringOrEmpty(o, QStringLiteral("fileId")));
        a.set_name(stringOrEmpty(o, QStringLiteral("name")));
        a.set_mime(stringOrEmpty(o, QStringLiteral("mime")));
        a.set_key(stringOrEmpty(o, QStringLiteral("key")));
        a.set_size(numberOr0(o, QStringLiteral("size")));
        a.set_width(int32_t(numberOr0(o, QStringLiteral("width"))));
        a.set_height(int32_t(numberOr0(o, QStringLiteral("height"))));
        a.set_duration_ms(int32_t(numberOr0(o, QStringLiteral("durationMs"))));
        const QJsonValue wf = o.value(QStringLiteral("waveform"));
        if (!wf.isUndefined() && !wf.isNull()) {
            if (!wf.isArray())
                throw JsonDecodeError(QStringLiteral("\"waveform\" не массив"));
            // A single element that is not a number throws, and readMessage then drops the
            // attachment as a whole rather than keeping half a waveform.
            for (const QJsonValue v : wf.toArray())
                a.add_waveform(uint32_t(numberToInt(v, "waveform")));
        }
        return a;
    }
    // The older form: fileId|name|mime|size|width|height|durationMs|key, trailing parts optional.
    const QList<QByteArray> parts = value.split('|');
    // Parts past the end read as empty and numbers that do not parse as 0, so this form never
    // throws. For example "f1|a.png|image/png|2048|640|480" gives size 2048, width 640, height 480
    // and duration 0.
    const auto part = [&](int i) { return i < parts.size() ? parts[i] : QByteArray(); };
    const auto number = [&](int i) {
        bool ok = false;
        const qint64 n = part(i).toLongLong(&ok);
        return ok ? n : 0;
    };
    a.set_file_id(part(0).toStdString());
    a.set_name(part(1).toStdString());
    a.set_mime(part(2).toStdString());
    a.set_size(number(3));
    a.set_width(int32_t(number(4)));
    a.set_height(int32_t(number(5)));
    a.set_duration_ms(int32_t(number(6)));
    a.set_key(part(7).toStdString());
    return a;
}

// Adds the entities of a "j" column to `m`; the ones before a damaged element stay.
void readEntities(const QByteArray &value, v1::Message &m)
{
    const QJsonValue root = parseJson(value.mid(1));
    if (!root.isArray())
        throw JsonDecodeError(QStringLiteral("не массив"));
    for (const QJsonValue v : root.toArray()) {
        if (!v.isObject())
            throw JsonDecodeError(QStringLiteral("элемент не объект"));
        const QJsonObject o = v.toObject();
        // The entity is built completely before it is added to the message, so a bad field in the
        // third element leaves exactly the first two.
        v1::Entity e;
        e.set_type(stringOrEmpty(o, QStringLiteral("type")));
        e.set_value(stringOrEmpty(o, QStringLiteral("value")));
        e.set_offset(uint32_t(numberOr0(o, QStringLiteral("offset"))));
        e.set_length(uint32_t(numberOr0(o, QStringLiteral("length"))));
        *m.add_entities() = std::move(e);
    }
}

// The chat id and seq come from the row, because postMetaColumn does not store them in the JSON.
// This column carries no 'j' marker and is parsed from its first byte.
v1::ChannelPostMeta readPostMeta(const QByteArray &value, qint64 chatId, qint64 seq)
{
    const QJsonValue root = parseJson(value);
    if (!root.isObject())
        throw JsonDecodeError(QStringLiteral("не объект"));
    const QJsonObject o = root.toObject();
    v1::ChannelPostMeta pm;
    pm.set_chat_id(chatId);
    pm.set_seq(seq);
    pm.set_thread_chat_id(numberOr0(o, QStringLiteral("threadChatId")));
    pm.set_thread_seq(numberOr0(o, QStringLiteral("threadSeq")));
    pm.set_comments_count(numberOr0(o, QStringLiteral("comments")));
    return pm;
}

QDateTime localFromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// The result columns of a message row, found once per statement.
struct MessageColumns {
    // Finding columns by name lets the same reader serve every SELECT built on MESSAGE_COLUMNS,
    // including the one that has older_than in front and so shifts the indexes by one. A missing
    // column throws here, before any row is read.
    explicit MessageColumns(const Stmt &st)
        : chat(st.col("chat_id")), seq(st.col("seq")), sender(st.col("sender_id")), client(st.col("client_msg_id")),
          kind(st.col("kind")), text(st.col("text")), reply(st.col("reply_to_seq")), created(st.col("created_ms")),
          edited(st.col("edited")), deleted(st.col("deleted")), attachment(st.col("attachment")),
          postMeta(st.col("post_meta")), entities(st.col("entities"))
    {
    }
    int chat, seq, sender, client, kind, text, reply, created, edited, deleted, attachment, postMeta, entities;
};

// One message row. Unreadable post meta, attachment or entities are reported and left out;
// any other fault throws and ends the caller's reading.
v1::Message readMessage(const Stmt &st, const MessageColumns &c)
{
    v1::Message m;
    const qint64 chatId = st.integer(c.chat);
    const qint64 seq = st.integer(c.seq);
    m.set_chat_id(chatId);
    m.set_seq(seq);
    m.set_sender_id(st.integer(c.sender));
    m.set_client_msg_id(st.text(c.client));
    const qint64 kind = st.integer(c.kind);
    // The range is tested before the cast: 4294967297 would be cut to 1 as an int and then be
    // checked as that kind. Values outside the enum are shown as plain text messages.
    m.set_kind(kind >= 0 && kind <= INT32_MAX && v1::MessageKind_IsValid(int(kind)) ? v1::MessageKind(kind)
                                                                                    : v1::MESSAGE_KIND_TEXT);
    // Only the held part of the text goes into the model; messageText reads the column in full.
    m.set_text(st.heldText(c.text));
    const qint64 createdMs = st.integer(c.created);
    // Unlike a damaged attachment, this is not skipped: the exception leaves the row loop, so this
    // row and those after it are not read.
    if (createdMs > kMaxMs || createdMs < -kMaxMs)
        throw LocalDbError(QStringLiteral("время вне диапазона"));
    setTimestampFromMs(m.mutable_created_at(), createdMs);
    if (const auto reply = st.optInteger(c.reply))
        m.set_reply_to_seq(*reply);
    // The table stores only whether a message was edited, not when. The creation time stands in,
    // so that has_edited_at() is true after loading and upsertMessage writes the flag again.
    if (st.integer(c.edited) == 1)
        *m.mutable_edited_at() = m.created_at();
    if (st.integer(c.deleted) == 1)
        m.set_deleted(true);
    if (!st.isNull(c.postMeta)) {
        try {
            *m.mutable_post_meta() = readPostMeta(st.bytes(c.postMeta), chatId, seq);
        } catch (const JsonDecodeError &e) {
            // Makes sure the field is absent and not present but empty: otherwise has_post_meta()
            // would be true, and a later upsertMessage would store zeros as if they were real.
            m.clear_post_meta();
            report(QStringLiteral("post_meta не читается"), e.text());
        }
    }
    if (!st.isNull(c.attachment)) {
        try {
            *m.mutable_attachment() = readAttachment(st.bytes(c.attachment));
        } catch (const JsonDecodeError &e) {
            m.clear_attachment();
            report(QStringLiteral("аттачмент не читается"), e.text());
        }
    }
    if (!st.isNull(c.entities)) {
        const QByteArray ent = st.bytes(c.entities);
        // A value without the marker is passed over without a report, and the message then has no
        // entities.
        if (ent.startsWith('j')) {
            try {
                readEntities(ent, m);
            } catch (const JsonDecodeError &e) {
                // There is no clear here, unlike the two cases above: entities added before the
                // damaged one are kept.
                report(QStringLiteral("entities не читаются"), e.text());
            }
        }
    }
    return m;
}

// Reads message rows, in the order of chat and seq, into `model.messages`; `firstOfChat` is told
// each chat's id with the seq of its first (lowest) row.
template <typename FirstOfChat>
void readMessageRows(Stmt &st, LoadedModel &model, FirstOfChat firstOfChat)
{
    // Looked up before the first step, so a statement without the needed columns fails even when
    // it has no rows.
    const MessageColumns c(st);
    qint64 currentChat = 0;
    // Points at the current chat's map so that it is not looked up for each row. It is taken anew
    // whenever a chat is added to the model, so an insertion of another chat cannot leave it
    // stale.
    QMap<qint64, v1::Message> *chatMessages = nullptr;
    while (st.step()) {
        v1::Message m = readMessage(st, c);
        const qint64 chatId = m.chat_id();
        // The null test covers the first row, whose chat id could equal the initial 0. From then
        // on a change of id means a new chat, which holds only because the rows are sorted by
        // chat.
        if (!chatMessages || chatId != currentChat) {
            currentChat = chatId;
            chatMessages = &model.messages[chatId];
            // Called while the statement still stands on this row, so the callback may read
            // further columns of it; loadNewest does so for older_than.
            firstOfChat(chatId, m.seq());
        }
        // Rows come in seq order: appending at the end is constant time.
        auto it = chatMessages->insert(chatMessages->cend(), m.seq(), v1::Message());
        // An empty message goes in first and is then swapped with the one just read, which moves
        // its strings and lists instead of copying them.
        it->Swap(&m);
    }
}

} // namespace

// ---------------------------------------------------------------- stored forms

QByteArray LocalDb::attachmentColumn(const v1::Attachment &a)
{
    OrderedJsonWriter w;
    writeAttachmentJson(w, a, true);
    // The marker tells readAttachment that JSON follows and not the older form with '|' between
    // its parts.
    return 'j' + w.take();
}

// Writes an array even for an empty list. upsertMessage stores NULL for a message without
// entities, so it calls this only when there is at least one.
QByteArray LocalDb::entitiesColumn(const QList<v1::Entity> &entities)
{
    OrderedJsonWriter w;
    w.beginArray();
    for (const v1::Entity &e : entities)
        writeEntityJson(w, e);
    w.endArray();
    return 'j' + w.take();
}

// Leaves out the chat id and seq, which are already the key of the row. The three key names must
// match the ones readPostMeta asks for.
QByteArray LocalDb::postMetaColumn(const v1::ChannelPostMeta &pm)
{
    OrderedJsonWriter w;
    w.beginObject();
    w.key(u"threadChatId").value(qint64(pm.thread_chat_id()));
    w.key(u"threadSeq").value(qint64(pm.thread_seq()));
    w.key(u"comments").value(qint64(pm.comments_count()));
    w.endObject();
    return w.take();
}

// Builds a "contains" pattern in which the user's own wildcards are plain characters: 50%_a
// becomes %50\%\_a%. The backslash is escaped too, or it would swallow the character after it. An
// empty query gives %%, which matches every text.
QString LocalDb::likePattern(const QString &query)
{
    QString p;
    // Room for the two outer signs and six escapes before the string has to grow.
    p.reserve(query.size() + 8);
    p += QLatin1Char('%');
    for (const QChar c : query) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            p += QLatin1Char('\\');
        p += c;
    }
    p += QLatin1Char('%');
    return p;
}

// ---------------------------------------------------------------- opening and closing

LocalDb::LocalDb(std::unique_ptr<SqliteHandle> handle) : _handle(std::move(handle)) {}

// Uses the same path as an early close, which is harmless to repeat.
LocalDb::~LocalDb() { dispose(); }

// Opens the database for reading and writing. A failure to open the file or create the tables
// reaches the caller; the later steps are best effort and their errors are dropped.
std::unique_ptr<LocalDb> LocalDb::open(const QString &path, const QString &key)
{
    std::unique_ptr<SqliteHandle> handle = openPlatformDatabase(path, key);
    handle->exec(kCreateTables);
    // Runs at every opening. On a new file each of these fails, because kCreateTables has already
    // made the columns. Each statement has its own try, since one that fails must not stop the
    // ones after it.
    for (const char *sql : kMigrations) {
        try {
            handle->exec(sql);
        } catch (const LocalDbError &) {
            // The column is already there.
        }
    }
    // With the write-ahead log a reader on another connection neither waits for this one's
    // writes nor makes them fail. A file that stays in its old mode (another process has it
    // open) lets a write wait for a reader's statement instead of failing at once.
    bool wal = false;
    try {
        Stmt st(*handle, kJournalWal);
        // SQLite does not report an error when it cannot change the mode; it answers with the mode
        // in force. So the answer is compared, and not just the success of the statement.
        wal = st.step() && st.text(st.col("journal_mode")) == "wal";
    } catch (const LocalDbError &) {
    }
    if (!wal) {
        try {
            handle->exec(kWaitForReaders);
        } catch (const LocalDbError &) {
        }
    }
    std::unique_ptr<LocalDb> db(new LocalDb(std::move(handle)));
    db->_path = path;
    db->_key = key;
    return db;
}

// Creates no tables and runs no migrations, since the connection is read-only: the file must have
// been through open() before. Errors here reach the caller.
std::unique_ptr<LocalDb> LocalDb::openReader(const ReaderSource &source, int cacheKiB)
{
    std::unique_ptr<SqliteHandle> handle = openPlatformDatabase(source.path, source.key, DatabaseAccess::readOnly);
    // A reader waits up to 5 seconds for a locked file, longer than the 2 seconds a writer gets
    // when the log mode could not be set.
    handle->exec(kReaderWaits);
    // A negative cache_size is a size in KiB, while a positive one would be a number of pages:
    // 2048 gives -2048, a cache of 2 MiB. Zero or less leaves SQLite's default.
    if (cacheKiB > 0)
        handle->exec(QByteArrayLiteral("PRAGMA cache_size = -").append(QByteArray::number(cacheKiB)).constData());
    std::unique_ptr<LocalDb> db(new LocalDb(std::move(handle)));
    db->_path = source.path;
    db->_key = source.key;
    return db;
}

// Closes the connection early. The object stays usable: the loading, writing and search methods
// test the handle and return empty or do nothing, and only the meta methods throw. Calling it
// again changes nothing.
void LocalDb::dispose()
{
    _handle.reset();
    _batchDepth = 0;
}

// ---------------------------------------------------------------- loading

QSet<qint64> LocalDb::loadHiddenChats()
{
    QSet<qint64> ids;
    if (!_handle)
        return ids;
    try {
        Stmt st(*_handle, kSelectHidden);
        const int cId = st.col("id");
        while (st.step())
            ids.insert(st.integer(cId));
    } catch (const std::exception &) {
        // All or nothing, unlike load(): a partly read set is dropped. As the error is caught
        // here, it does not end the load when _loadRest calls this.
        return {};
    }
    return ids;
}

// Reads the complete history of every chat. The steps share one try, so a bad message row also
// means that read states, reactions, peers and hidden chats stay empty in the result.
LoadedModel LocalDb::load()
{
    LoadedModel model;
    if (!_handle)
        return model;
    try {
        _loadChats(model);
        {
            // The inner block ends the statement, and with it its read, before the next tables are
            // read.
            Stmt st(*_handle, kSelectMessages);
            readMessageRows(st, model, [](qint64, qint64) {});
        }
        _loadRest(model);
    } catch (const std::exception &) {
        // A row that cannot be read ends the load; what was read stays.
    }
    return model;
}

// Like load(), but with only the last pageSize messages of each chat. Chats that have more in the
// file are entered in olderBelow, and the seq found there can be given to loadOlder as beforeSeq.
LoadedModel LocalDb::loadNewest(int pageSize)
{
    LoadedModel model;
    if (!_handle)
        return model;
    try {
        _loadChats(model);
        {
            Stmt st(*_handle, kSelectNewestPages);
            // With seqs 1 to 5 and a page of 3, skipping three from the top finds 2, so rows 3, 4
            // and 5 are read and olderBelow gets 3. A page of 0 would find the newest seq itself
            // and read nothing, hence the minimum of 1.
            st.bind(1, qint64(std::max(pageSize, 1))).bind(2, std::numeric_limits<qint64>::min());
            const int cOlderThan = st.col("older_than");
            readMessageRows(st, model, [&](qint64 chatId, qint64 lowestSeq) {
                // Older ones are left in the file: the chat is named with the lowest seq read.
                if (!st.isNull(cOlderThan))
                    model.olderBelow.insert(chatId, lowestSeq);
            });
        }
        _loadRest(model);
    } catch (const std::exception &) {
        // As in load(): a row that cannot be read ends it, and what was read stays.
    }
    return model;
}

// Returns messages with a seq strictly below beforeSeq: the nearest ones up to limit, or all of
// them when limit is 0 or less. With beforeSeq 10, limit 3 and no gaps, the rows come as 9, 8, 7
// and the map holds 7, 8, 9.
QMap<qint64, v1::Message> LocalDb::loadOlder(qint64 chatId, qint64 beforeSeq, int limit)
{
    QMap<qint64, v1::Message> messages;
    if (!_handle)
        return messages;
    try {
        Stmt st(*_handle, limit > 0 ? kSelectOlderPage : kSelectOlderMessages);
        st.bind(1, chatId).bind(2, beforeSeq);
        // Only the page query has a third parameter; binding one to the other query would be an
        // index error and throw.
        if (limit > 0)
            st.bind(3, qint64(limit));
        const MessageColumns c(st);
        while (st.step()) {
            v1::Message m = readMessage(st, c);
            // The whole range comes oldest first, a page newest first.
            auto it = messages.insert(limit > 0 ? messages.cbegin() : messages.cend(), m.seq(), v1::Message());
            it->Swap(&m);
        }
    } catch (const std::exception &) {
        // What was read before the unreadable row stays.
    }
    return messages;
}

// For callers that can treat a failure as nothing unread; tryCountUnread keeps the two apart.
int LocalDb::countUnread(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me)
{
    return tryCountUnread(chatId, afterSeq, beforeSeq, me).value_or(0);
}

// Counts seqs strictly between afterSeq and beforeSeq that were not sent by `me`. An empty range
// gives 0, while nullopt means that the database is closed or the query failed.
std::optional<int> LocalDb::tryCountUnread(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me)
{
    if (!_handle)
        return std::nullopt;
    try {
        Stmt st(*_handle, kCountUnread);
        st.bind(1, chatId).bind(2, afterSeq).bind(3, beforeSeq).bind(4, me);
        const int cCount = st.col("n");
        // count(*) yields exactly one row even when nothing matches, so a missing row is treated
        // as a failure and not as zero.
        if (!st.step())
            return std::nullopt;
        return int(st.integer(cCount));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Hands over one text at a time, in full, so a long history is never held in memory at once.
// Deleted and empty messages are skipped. The callback runs while the query is open, and a
// standard exception thrown from it ends the walk without reaching the caller.
void LocalDb::forEachText(qint64 chatId, qint64 beforeSeq,
                          const std::function<void(qint64 seq, qint64 createdMs, QString text)> &visit)
{
    if (!_handle)
        return;
    try {
        Stmt st(*_handle, kSelectOlderTexts);
        st.bind(1, chatId).bind(2, beforeSeq);
        const int cSeq = st.col("seq"), cText = st.col("text"), cCreated = st.col("created_ms");
        while (st.step())
            visit(st.integer(cSeq), st.integer(cCreated), st.qtext(cText));
    } catch (const std::exception &) {
        // What was visited stays visited.
    }
}

// Catches nothing itself: a faulty row throws to load() or loadNewest(), which keep the chats read
// so far.
void LocalDb::_loadChats(LoadedModel &model)
{
    Stmt st(*_handle, kSelectChats);
    const int cId = st.col("id"), cType = st.col("type"), cTitle = st.col("title"),
              cLast = st.col("last_seq"), cPinned = st.col("pinned_seq"), cUser = st.col("username"),
              cDesc = st.col("description"), cDisc = st.col("discussion_chat_id"),
              cCount = st.col("member_count");
    while (st.step()) {
        v1::Chat c;
        const qint64 id = st.integer(cId);
        c.set_id(id);
        const qint64 type = st.integer(cType);
        // The same range test as for message kinds, again before the cast to int; an unknown type
        // is taken as a private chat.
        c.set_type(type >= 0 && type <= INT32_MAX && v1::ChatType_IsValid(int(type))
                       ? v1::ChatType(type)
                       : v1::CHAT_TYPE_PRIVATE);
        c.set_title(st.text(cTitle));
        c.set_last_seq(st.integer(cLast));
        c.set_username(st.isNull(cUser) ? std::string() : st.text(cUser));
        c.set_description(st.isNull(cDesc) ? std::string() : st.text(cDesc));
        c.set_discussion_chat_id(st.optInteger(cDisc).value_or(0));
        c.set_member_count(st.optInteger(cCount).value_or(0));
        // Read before the chat goes into the model, so a row with an unreadable pin does not leave
        // a chat behind without it. Only chats that have a pin get an entry in model.pinned.
        const std::optional<qint64> pinned = st.optInteger(cPinned);
        model.chats[id].Swap(&c);
        if (pinned)
            model.pinned.insert(id, *pinned);
    }
}

// Each table is read in its own block, so one statement is finished before the next begins. An
// error in one table leaves those after it unread.
void LocalDb::_loadRest(LoadedModel &model)
{
    {
        Stmt st(*_handle, kSelectReadStates);
        const int cChat = st.col("chat_id"), cAcc = st.col("account_id"), cDel = st.col("delivered_seq"),
                  cRead = st.col("read_seq");
        while (st.step()) {
            v1::ReadState r;
            r.set_chat_id(st.integer(cChat));
            r.set_account_id(st.integer(cAcc));
            r.set_delivered_seq(st.integer(cDel));
            r.set_read_seq(st.integer(cRead));
            model.readStates[r.chat_id()][r.account_id()] = r;
        }
    }
    {
        Stmt st(*_handle, kSelectReactions);
        const int cChat = st.col("chat_id"), cSeq = st.col("seq"), cEmoji = st.col("emoji"),
                  cAcc = st.col("account_id");
        while (st.step()) {
            const qint64 chatId = st.integer(cChat);
            const qint64 seq = st.integer(cSeq);
            const std::string emoji = st.text(cEmoji);
            const qint64 account = st.integer(cAcc);
            auto &bySeq = model.reactions[chatId];
            // Rows come one per account, so the entry for a message is made at its first row and
            // extended by the later ones.
            auto it = bySeq.find(seq);
            if (it == bySeq.end()) {
                v1::MessageReactions r;
                r.set_chat_id(chatId);
                r.set_seq(seq);
                it = bySeq.insert(seq, r);
            }
            // Collects the accounts of one emoji in one group: rows (A, 5), (A, 9), (B, 5) become
            // group A with 5 and 9 and group B with 5.
            v1::ReactionGroup *group = nullptr;
            for (v1::ReactionGroup &g : *it->mutable_groups()) {
                if (g.emoji() == emoji) {
                    group = &g;
                    break;
                }
            }
            if (!group) {
                group = it->add_groups();
                group->set_emoji(emoji);
            }
            group->add_account_ids(account);
        }
    }
    {
        Stmt st(*_handle, kSelectPeers);
        const int cChat = st.col("chat_id"), cAcc = st.col("account_id"), cUser = st.col("username"),
                  cName = st.col("display_name");
        while (st.step()) {
            v1::Account a;
            a.set_id(st.integer(cAcc));
            a.set_username(st.text(cUser));
            a.set_display_name(st.text(cName));
            // One peer per chat, as chat_id alone is the key of the table.
            model.peers[st.integer(cChat)] = a;
        }
    }
    model.hiddenChats.unite(loadHiddenChats());
}

// ---------------------------------------------------------------- writing

void LocalDb::batch(const std::function<void()> &writes)
{
    // SQLite has no nested BEGIN, so an inner batch simply runs inside the outer transaction and
    // is committed with it. Without a handle the callback still runs, and the writes in it do
    // nothing.
    if (!_handle || _batchDepth > 0) {
        writes();
        return;
    }
    bool begun = false;
    try {
        _handle->exec("BEGIN");
        begun = true;
    } catch (const LocalDbError &) {
        // Without a transaction each write commits by itself.
    }
    // Raised even when BEGIN failed, so that inner batches do not try to begin a transaction of
    // their own.
    ++_batchDepth;
    const auto finish = [&] {
        --_batchDepth;
        if (!begun || !_handle)
            return;
        try {
            _handle->exec("COMMIT");
        } catch (const LocalDbError &) {
            // A failed COMMIT can leave the transaction open, and then every later BEGIN on this
            // connection would fail. Rolling back frees it, at the cost of the writes in this
            // batch.
            try {
                _handle->exec("ROLLBACK");
            } catch (const LocalDbError &) {
            }
        }
    };
    try {
        writes();
    } catch (...) {
        // An exception does not undo the batch: finish() commits what was written before it, and
        // only then does the exception go on to the caller.
        finish();
        throw;
    }
    finish();
}

// One commit for the whole list instead of one per message, which is far faster on disk. A message
// that cannot be stored is skipped, and the others are still written.
void LocalDb::upsertMessages(const QList<v1::Message> &messages)
{
    batch([&] {
        for (const v1::Message &m : messages)
            upsertMessage(m);
    });
}

void LocalDb::upsertChat(const v1::Chat &chat)
{
    if (!_handle)
        return;
    try {
        // The temporary Stmt lives until the end of the full expression, so it is reset only after
        // run() has finished.
        Stmt(*_handle, kUpsertChat)
            .bind(1, qint64(chat.id()))
            .bind(2, qint64(chat.type()))
            .bind(3, chat.title())
            .bind(4, qint64(chat.last_seq()))
            .bind(5, chat.username())
            .bind(6, chat.description())
            .bind(7, qint64(chat.discussion_chat_id()))
            .bind(8, qint64(chat.member_count()))
            .run();
    } catch (const std::exception &) {
    }
}

// Stores the message as a whole over any row with the same chat and seq, and tells whether that
// worked. Fields the message lacks become NULL, so an attachment stored earlier does not survive.
bool LocalDb::upsertMessage(const v1::Message &m)
{
    if (!_handle)
        return false;
    try {
        Stmt st(*_handle, kUpsertMessage);
        // The text is bound without a copy, which needs `m` to stay unchanged until run() returns;
        // `st` is gone before the caller can touch the message again. Edited is stored as 0 or 1,
        // without its time.
        st.bind(1, qint64(m.chat_id()))
            .bind(2, qint64(m.seq()))
            .bind(3, qint64(m.sender_id()))
            .bind(4, m.client_msg_id())
            .bind(5, qint64(m.kind()))
            .bindKept(6, m.text())
            .bind(7, m.has_reply_to_seq() ? std::optional<qint64>(m.reply_to_seq()) : std::nullopt)
            .bind(8, timestampToMs(m.created_at()))
            .bind(9, qint64(m.has_edited_at() ? 1 : 0))
            .bind(10, qint64(m.deleted() ? 1 : 0));
        // NULL and not an empty object, because readMessage decides by NULL whether the message
        // has the field. The returned array is a temporary, so it goes through a bind that copies.
        if (m.has_attachment())
            st.bind(11, attachmentColumn(m.attachment()));
        else
            st.bindNull(11);
        if (m.has_post_meta())
            st.bind(12, postMetaColumn(m.post_meta()));
        else
            st.bindNull(12);
        if (m.entities_size() > 0)
            st.bind(13, entitiesColumn(QList<v1::Entity>(m.entities().begin(), m.entities().end())));
        else
            st.bindNull(13);
        st.run();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// The full text from the file, where a loaded message has only its held part. nullopt stands for a
// closed database, an unknown message or a failure; an empty text is returned as such.
std::optional<QString> LocalDb::messageText(qint64 chatId, qint64 seq)
{
    if (!_handle)
        return std::nullopt;
    try {
        Stmt st(*_handle, kSelectMessageText);
        st.bind(1, chatId).bind(2, seq);
        const int cText = st.col("text");
        if (!st.step())
            return std::nullopt;
        return st.qtext(cText);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Overwrites both positions as given, with no comparison: a lower read_seq replaces a higher one,
// so keeping them from going back is up to the caller.
void LocalDb::upsertReadState(const v1::ReadState &r)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kUpsertReadState)
            .bind(1, qint64(r.chat_id()))
            .bind(2, qint64(r.account_id()))
            .bind(3, qint64(r.delivered_seq()))
            .bind(4, qint64(r.read_seq()))
            .run();
    } catch (const std::exception &) {
    }
}

void LocalDb::upsertPeer(qint64 chatId, const v1::Account &a)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kUpsertPeer)
            .bind(1, chatId)
            .bind(2, qint64(a.id()))
            .bind(3, a.username())
            .bind(4, a.display_name())
            .run();
    } catch (const std::exception &) {
    }
}

// Deletes the old set and inserts the new one in one transaction, so a reader on another
// connection does not see the message without reactions in between. An object with no groups
// simply clears them.
void LocalDb::replaceReactions(const v1::MessageReactions &r)
{
    if (!_handle)
        return;
    batch([&] {
        try {
            Stmt(*_handle, kDeleteReactions).bind(1, qint64(r.chat_id())).bind(2, qint64(r.seq())).run();
            for (const v1::ReactionGroup &g : r.groups()) {
                for (int64_t account : g.account_ids()) {
                    Stmt(*_handle, kInsertReaction)
                        .bind(1, qint64(r.chat_id()))
                        .bind(2, qint64(r.seq()))
                        .bind(3, g.emoji())
                        .bind(4, qint64(account))
                        .run();
                }
            }
        } catch (const std::exception &) {
            // An error stops the remaining inserts.
        }
    });
}

// No value removes the pin by storing NULL. This is an UPDATE, so it has no effect for a chat that
// has no row yet: upsertChat must come first.
void LocalDb::setPinned(qint64 chatId, std::optional<qint64> seq)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kSetPinned).bind(1, seq).bind(2, chatId).run();
    } catch (const std::exception &) {
    }
}

// Hiding a chat that is already hidden changes nothing, and the chat's own rows stay untouched.
// The id need not belong to a stored chat.
void LocalDb::hideChat(qint64 chatId)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kHideChat).bind(1, chatId).run();
    } catch (const std::exception &) {
    }
}

void LocalDb::unhideChat(qint64 chatId)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kUnhideChat).bind(1, chatId).run();
    } catch (const std::exception &) {
    }
}

// Runs as one transaction, so the chat does not vanish while its messages are still there. The
// hidden mark goes as well, so a chat stored again under this id is visible.
void LocalDb::deleteChat(qint64 chatId)
{
    if (!_handle)
        return;
    batch([&] {
        try {
            // Each of these statements has the chat id as its only parameter, which is what lets
            // one loop serve them all.
            for (const char *sql : {kDeleteChat, kDeleteChatMessages, kDeleteChatReadStates, kDeleteChatHidden})
                Stmt(*_handle, sql).bind(1, chatId).run();
        } catch (const std::exception &) {
        }
    });
}

// Stored as decimal text, because meta values are TEXT. The key shares its table with executeMeta,
// so "cursor" must not be used there for something else.
void LocalDb::saveCursor(qint64 cursor)
{
    if (!_handle)
        return;
    try {
        Stmt(*_handle, kPutMeta).bind(1, QStringLiteral("cursor")).bind(2, QString::number(cursor)).run();
    } catch (const std::exception &) {
    }
}

// nullopt covers a closed database, a missing entry, text that is not a number and a failed query,
// so a stored 0 can still be told from having no cursor.
std::optional<qint64> LocalDb::loadCursor()
{
    if (!_handle)
        return std::nullopt;
    try {
        Stmt st(*_handle, kGetCursor);
        const int cValue = st.col("value");
        if (!st.step())
            return std::nullopt;
        const QByteArray text = st.bytes(cValue);
        bool ok = false;
        const qint64 v = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return v;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- meta

void LocalDb::executeMeta(const QString &key, const QString &value)
{
    // The meta pair reports errors by throwing, unlike the other writes, so the caller learns when
    // a value was not stored.
    if (!_handle)
        throw LocalDbError(QStringLiteral("локальная база закрыта"));
    Stmt(*_handle, kPutMeta).bind(1, key).bind(2, value).run();
}

// Since failures throw, nullopt has a single meaning here: no value is stored under this key.
std::optional<QString> LocalDb::queryMeta(const QString &key)
{
    if (!_handle)
        throw LocalDbError(QStringLiteral("локальная база закрыта"));
    Stmt st(*_handle, kGetMeta);
    st.bind(1, key);
    const int cValue = st.col("value");
    if (!st.step())
        return std::nullopt;
    return st.qtext(cValue);
}

// ---------------------------------------------------------------- search

QList<SearchHit> LocalDb::searchMessages(const QString &query)
{
    // Returns at most 50 hits, newest first. If a row cannot be read, the hits before it are still
    // returned.
    QList<SearchHit> hits;
    if (!_handle)
        return hits;
    try {
        Stmt st(*_handle, kSearchMessages);
        // SQLite's LIKE by default ignores case only for ASCII letters, so Cyrillic text, for
        // example, is matched with its exact case.
        st.bind(1, likePattern(query)).bind(2, qint64(50));
        const int cChat = st.col("chat_id"), cSeq = st.col("seq"), cText = st.col("text"),
                  cCreated = st.col("created_ms");
        while (st.step()) {
            SearchHit h;
            h.chatId = st.integer(cChat);
            h.seq = st.integer(cSeq);
            h.text = st.qtext(cText);
            h.createdAt = localFromMs(st.integer(cCreated));
            hits.append(std::move(h));
        }
    } catch (const std::exception &) {
    }
    return hits;
}

QList<ChatHit> LocalDb::searchChats(const QString &query)
{
    // At most 20 chats whose title contains the query, those with the highest last_seq first;
    // hidden chats are not filtered out here.
    QList<ChatHit> hits;
    if (!_handle)
        return hits;
    try {
        Stmt st(*_handle, kSearchChats);
        st.bind(1, likePattern(query)).bind(2, qint64(20));
        const int cId = st.col("id"), cTitle = st.col("title");
        while (st.step())
            hits.append(ChatHit{st.integer(cId), st.qtext(cTitle)});
    } catch (const std::exception &) {
    }
    return hits;
}

} // namespace tavo
