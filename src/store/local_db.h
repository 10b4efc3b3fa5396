#pragma once

// The offline copy of one account's model in one SQLite file: chats, messages, read states,
// reactions, pinned messages, private-chat peers, chats hidden on this device and a small table
// of client settings ("meta"). A cache: writes swallow their errors, and the in-memory model stays
// authoritative for the running program.
//
// Every statement is fixed text with bound parameters. Calls are synchronous and run on the UI
// thread. A batch of writes (one sync page, one pushed batch) runs in one transaction through
// batch(); single writes commit by themselves.

#include "store/local_db_opener_io.h"
#include "store/local_db_path_io.h"
#include "store/model.h"

#include "contracts/model.pb.h"
#include "contracts/sync.pb.h"

#include <QDateTime>
#include <QList>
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

    ~LocalDb();
    LocalDb(const LocalDb &) = delete;
    LocalDb &operator=(const LocalDb &) = delete;

    // Every table into a model. Never fails: the first unreadable row ends the load silently and
    // what was read so far is returned. Empty after dispose().
    LoadedModel load();
    QSet<qint64> loadHiddenChats();

    // Writes; every error (a closed database included) is swallowed.
    void upsertChat(const v1::Chat &chat); // keeps the row's pinned_seq
    void upsertMessage(const v1::Message &message);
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

    std::unique_ptr<SqliteHandle> _handle;
    int _batchDepth = 0;
};

} // namespace tavo
