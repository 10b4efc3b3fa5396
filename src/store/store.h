#pragma once

// The session's persistent store outside the local database: the sign-in record, each account's
// outbox, failed list and sync cursor (preferences store), and each account's database key and the
// sign-in tokens (secure store).

#include "store/model.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavo {

// Keys, by store:
//   "tavo.auth"              preferences  JSON of the record without its tokens
//   "tavo.auth"              secure       JSON of the record's tokens
//   "tavo.outbox." + id      preferences  string list, one OutboxItem JSON each, oldest first
//   "tavo.failed." + id      preferences  string list, the failed list in order
//   "tavo.cursor." + id      preferences  integer, the account's sync cursor
//   "tavo.dbkey." + id       secure       the account's database key
// The account id is written in decimal ("-" for a negative id).
//
// Secrets: a token or database key that the secure store lacks is still read from the
// preferences store (where an older version kept it); it is then moved into the secure store and
// removed from the preferences. When the secure store cannot be reached a secret is never written
// to the preferences: saveAuth and saveDbKey fail with SecureStoreError, and a load that finds
// the secret nowhere else fails with it too.
//
// The operations that touch the secure store are coroutines; the others are synchronous, so a
// save writes its list at once and saves of one key land in the order they were issued.
class PrefsTavoStore {
public:
    // Without arguments the process-wide stores are reached at every call.
    explicit PrefsTavoStore(PrefsStore *prefs = nullptr, SecureStore *secure = nullptr);

    // Writes the tokens to the secure store, then the rest to the preferences. Throws
    // SecureStoreError (nothing written to the preferences) or PrefsStoreError.
    QCoro::Task<> saveAuth(SavedAuth auth);
    // None when the preferences hold no record. Throws JsonDecodeError for a record that does
    // not decode, SecureStoreError when the tokens are needed from an unreachable secure store.
    QCoro::Task<std::optional<SavedAuth>> loadAuth();
    // Removes the record from the preferences, then the tokens from the secure store; a secure
    // store that cannot be reached fails the call after the preferences part is gone.
    QCoro::Task<> clearAuth();

    void saveOutbox(qint64 accountId, const QList<OutboxItem> &items);
    // An element that does not decode is reported on the console and skipped.
    QList<OutboxItem> loadOutbox(qint64 accountId) const;
    void saveFailed(qint64 accountId, const QList<OutboxItem> &items);
    QList<OutboxItem> loadFailed(qint64 accountId) const;

    // The account's live shares started on this installation, each "chatId:seq:expiresAtMs".
    void saveLiveShares(qint64 accountId, const QStringList &entries);
    QStringList loadLiveShares(qint64 accountId) const;

    void saveCursor(qint64 accountId, qint64 cursor);
    std::optional<qint64> loadCursor(qint64 accountId) const;

    // Throws SecureStoreError when the secure store cannot be reached.
    QCoro::Task<> saveDbKey(qint64 accountId, QString key);
    // The secure store's value, else the preferences' (moved into the secure store), else "".
    QCoro::Task<QString> loadDbKey(qint64 accountId);

    static QString authKey() { return QStringLiteral("tavo.auth"); }
    static QString outboxKey(qint64 accountId);
    static QString failedKey(qint64 accountId);
    static QString cursorKey(qint64 accountId);
    static QString liveSharesKey(qint64 accountId);
    static QString dbKey(qint64 accountId);

private:
    PrefsStore &prefs() const;
    SecureStore &secure() const;
    void saveList(const QString &key, const QList<OutboxItem> &items);
    QList<OutboxItem> loadList(const QString &key) const;

    PrefsStore *_prefs;
    SecureStore *_secure;

    // The items of each list as last saved, beside their JSON texts: a save re-encodes only the
    // items that are new or changed, so queueing one more message does not encode the whole list.
    struct EncodedList {
        QList<OutboxItem> items;
        QStringList texts;
    };
    QHash<QString, EncodedList> _encoded;
};

} // namespace tavo
