#pragma once

// The offline copy of one account's model in one SQLite file: chats, messages, read states,
// reactions, pinned messages, private-chat peers, chats hidden on this device and a small table
// of client settings ("meta"). A cache: writes swallow their errors, and the in-memory model stays
// authoritative for the running program.
//
// Every statement is fixed text with bound parameters. Calls are synchronous and run on the UI
// thread. A batch of writes (one sync page, one pushed batch) runs in one transaction through
// batch(); single writes commit by themselves. The file is kept in write-ahead-log mode, so that
// a reader of its own on a worker thread (openReader) never holds up a write of the UI thread.

#include "store/local_db_opener_io.h"
#include "store/local_db_path_io.h"
#include "store/model.h"

#include "contracts/model.pb.h"
#include "contracts/sync.pb.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

// One message found by the search.
struct SearchHit {
    qint64 chatId = 0;
    qint64 seq = 0;
    QString text;
    QDateTime createdAt; // local time
};

// One chat found by the search.
struct ChatHit {
    qint64 chatId = 0;
    QString title;
};

class LocalDb {
public:
    // Opens the file at `path` with `key` (empty: no encryption key), creates the tables and adds
    // missing columns. Throws LocalDbError when the library, the file or the schema fails, or the
    // key is not of the form the program makes.
    static std::unique_ptr<LocalDb> open(const QString &path, const QString &key);

    // Where and with which key a reader opens the same file.
    struct ReaderSource {
        QString path;
        QString key;
    };
    ReaderSource readerSource() const { return {_path, _key}; }
    // A read-only connection of an existing file, for one thread of its own: the older history
    // is read through it while the UI thread's connection writes. `cacheKiB` above 0 caps its page
    // cache (else SQLite's default, 2 MiB). Throws LocalDbError.
    static std::unique_ptr<LocalDb> openReader(const ReaderSource &source, int cacheKiB = 0);

    ~LocalDb();
    LocalDb(const LocalDb &) = delete;
    LocalDb &operator=(const LocalDb &) = delete;

    // Every table into a model. Never fails: the first unreadable row ends the load silently and
    // what was read so far is returned. Empty after dispose().
    LoadedModel load();
    // The same, but of each chat's messages only the newest `pageSize`: a chat that holds more is
    // named in `olderBelow` with the lowest seq read, its older messages left in the file. The
    // pages come in one statement.
    LoadedModel loadNewest(int pageSize);
    // The chat's messages below `beforeSeq`: all of them, or with a `limit` only the newest that
    // many. What was read before an unreadable row is returned.
    QMap<qint64, v1::Message> loadOlder(qint64 chatId, qint64 beforeSeq, int limit = 0);
    // How many stored messages of the chat with afterSeq < seq < beforeSeq are others' and not
    // deleted: the unread ones of that range. 0 on any error.
    int countUnread(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me);
    // The same, none on an error.
    std::optional<int> tryCountUnread(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me);
    // Every stored message of the chat below `beforeSeq` that is not deleted and has a text, in
    // no particular order. An error ends the visit.
    void forEachText(qint64 chatId, qint64 beforeSeq,
                     const std::function<void(qint64 seq, qint64 createdMs, QString text)> &visit);
    QSet<qint64> loadHiddenChats();

    // Writes; every error (a closed database included) is swallowed.
    void upsertChat(const v1::Chat &chat); // keeps the row's pinned_seq
    // False when the message could not be written (no file, or the statement failed).
    bool upsertMessage(const v1::Message &message);
    // The whole text of a stored message; none when the file holds no such message or cannot be
    // read. The messages that load() and loadOlder() hand back hold only heldText of theirs.
    std::optional<QString> messageText(qint64 chatId, qint64 seq);
    void upsertReadState(const v1::ReadState &readState);
    void upsertPeer(qint64 chatId, const v1::Account &account);
    void replaceReactions(const v1::MessageReactions &reactions);
    void setPinned(qint64 chatId, std::optional<qint64> seq); // none: unpin
    void hideChat(qint64 chatId);
    void unhideChat(qint64 chatId);
    void deleteChat(qint64 chatId); // chat, messages, read states, hidden mark
    void saveCursor(qint64 cursor);
    // None when absent, not a decimal integer, closed, or on any error.
    std::optional<qint64> loadCursor();

    // Runs `writes` in one transaction (nested calls join the outer one). The transaction is
    // committed also when `writes` throws, as the single statements would have been, and the
    // exception then propagates.
    void batch(const std::function<void()> &writes);
    // One page of messages in one transaction.
    void upsertMessages(const QList<v1::Message> &messages);

    // Meta values by key ("muted_chats", "missed_calls_seen_ms", "hidden_calls", ...). The key is
    // bound, never part of the statement. Both throw LocalDbError, also after dispose().
    void executeMeta(const QString &key, const QString &value);
    std::optional<QString> queryMeta(const QString &key);

    // Text search, literal (backslash, "%" and "_" match themselves; ASCII letters ignore case).
    // At most 50 messages, newest first, deleted ones never; at most 20 chats, highest last_seq
    // first. An error returns what was collected so far.
    QList<SearchHit> searchMessages(const QString &query);
    QList<ChatHit> searchChats(const QString &query);

    // Closes the file. Afterwards writes and load do nothing, loadCursor gives none, the searches
    // give nothing and the meta calls throw.
    void dispose();
    bool isOpen() const { return _handle != nullptr; }

    // The LIKE pattern that finds `query` literally: "%" + escaped query + "%".
    static QString likePattern(const QString &query);

    // The stored forms of the text columns of messages.
    static QByteArray attachmentColumn(const v1::Attachment &attachment); // "j" + JSON
    static QByteArray entitiesColumn(const QList<v1::Entity> &entities);  // "j" + JSON array
    static QByteArray postMetaColumn(const v1::ChannelPostMeta &meta);    // JSON object

private:
    explicit LocalDb(std::unique_ptr<SqliteHandle> handle);
    // The tables load() and loadNewest() share: chats with their pinned seqs, and after the
    // messages read states, reactions, peers and hidden chats. Both throw on an unreadable row.
    void _loadChats(LoadedModel &model);
    void _loadRest(LoadedModel &model);

    std::unique_ptr<SqliteHandle> _handle;
    QString _path;
    QString _key;
    int _batchDepth = 0;
};

} // namespace tavo
