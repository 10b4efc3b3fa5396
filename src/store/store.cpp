/*
 * Keeps the session's sign-in record, message lists, live shares, sync cursor and database keys
 * across two stores, with secrets going to the secure one. Methods that touch secrets are
 * coroutines; the list, live-share and cursor methods finish before they return. A secret is
 * written to the secure store before its copy in the preferences is dropped, and both loaders move
 * leftover copies in that same order, so a failure midway still leaves one that can be read. List
 * saves share a per-key cache of encoded items, so unchanged items are not encoded again.
 */
#include "store/store.h"

#include <QDebug>
#include <QJsonArray>
#include <QTimeZone>

#include <algorithm>

namespace tavo {

namespace {

const char kAuth[] = "SavedAuth";

void report(const QString &line) { qInfo().noquote() << QStringLiteral("tavo.store: ") + line; }

// Writes no token key, because saveAuth and loadAuth rely on this text to replace a record that
// still carries tokens. An empty session id is left out, and loadAuth reads a missing one back as
// an empty string.
QByteArray prefsPartJson(const SavedAuth &a)
{
    OrderedJsonWriter w;
    w.beginObject();
    w.key(u"url").value(a.url());
    w.key(u"urls").beginArray();
    for (const QString &u : a.urls)
        w.value(u);
    w.endArray();
    w.key(u"accountId").value(a.accountId);
    w.key(u"username").value(a.username);
    w.key(u"displayName").value(a.displayName);
    if (!a.sessionId.isEmpty())
        w.key(u"sessionId").value(a.sessionId);
    w.endObject();
    return w.take();
}

// Access and refresh are written even when empty, since loadAuth requires both; the optional
// resume token appears only when there is one.
QByteArray securePartJson(const SavedAuth &a)
{
    OrderedJsonWriter w;
    w.beginObject();
    w.key(u"access").value(a.access);
    w.key(u"refresh").value(a.refresh);
    if (!a.resumeToken.isEmpty())
        w.key(u"resumeToken").value(a.resumeToken);
    w.endObject();
    return w.take();
}

// Must name every key securePartJson writes: loadAuth searches the preferences record for these to
// decide whether tokens still have to be cleared from it.
const QString kTokenKeys[] = {QStringLiteral("access"), QStringLiteral("refresh"), QStringLiteral("resumeToken")};

} // namespace

PrefsTavoStore::PrefsTavoStore(PrefsStore *prefs, SecureStore *secure) : _prefs(prefs), _secure(secure) {}

// Resolved at each call, so an object built without arguments follows a later change of the
// process-wide store. The pointers are borrowed: whoever passes a store keeps it alive.
PrefsStore &PrefsTavoStore::prefs() const { return _prefs ? *_prefs : PrefsStore::shared(); }
SecureStore &PrefsTavoStore::secure() const { return _secure ? *_secure : SecureStore::shared(); }

// Account 42 gives "tavo.outbox.42". These prefixes are the names of data already saved, so
// changing one makes existing entries unreachable.
QString PrefsTavoStore::outboxKey(qint64 id) { return QStringLiteral("tavo.outbox.") + QString::number(id); }
QString PrefsTavoStore::failedKey(qint64 id) { return QStringLiteral("tavo.failed.") + QString::number(id); }
QString PrefsTavoStore::cursorKey(qint64 id) { return QStringLiteral("tavo.cursor.") + QString::number(id); }
QString PrefsTavoStore::liveSharesKey(qint64 id) { return QStringLiteral("tavo.liveShares.") + QString::number(id); }
QString PrefsTavoStore::dbKey(qint64 id) { return QStringLiteral("tavo.dbkey.") + QString::number(id); }

// ---------------------------------------------------------------- sign-in record

QCoro::Task<> PrefsTavoStore::saveAuth(SavedAuth auth)
{
    // Resolved before the first suspension: the code after the wait then uses the store chosen at
    // the start and touches no member of this object. The other coroutines here do the same.
    PrefsStore *prefsStore = &prefs();
    co_await secure().write(authKey(), QString::fromUtf8(securePartJson(auth)));
    // Written only once the tokens are safe; the new object carries no token, so a record that
    // still held tokens in the preferences loses them here.
    prefsStore->setString(authKey(), QString::fromUtf8(prefsPartJson(auth)));
}

QCoro::Task<std::optional<SavedAuth>> PrefsTavoStore::loadAuth()
{
    PrefsStore *prefsStore = &prefs();
    SecureStore *secureStore = &secure();
    const std::optional<QString> stored = prefsStore->getString(authKey());
    // Without a preferences record the secure store is not asked at all, so tokens alone never
    // count as a sign-in.
    if (!stored)
        co_return std::nullopt;
    const QJsonObject p = json::parseObject(stored->toUtf8(), kAuth);

    QJsonObject s;
    std::optional<SecureStoreError> secureFailure;
    // An unreachable store is remembered rather than thrown, because the preferences may still
    // hold the tokens. Token text that does not decode is a different error and ends the load
    // here.
    try {
        const std::optional<QString> tokens = co_await secureStore->read(authKey());
        if (tokens)
            s = json::parseObject(tokens->toUtf8(), kAuth);
    } catch (const SecureStoreError &e) {
        secureFailure = e;
    }

    SavedAuth a;
    // A missing or null list is accepted, leaving just the single "url" below; any other type is a
    // decoding error.
    const QJsonValue urls = p.value(QStringLiteral("urls"));
    if (!urls.isUndefined() && !urls.isNull()) {
        if (!urls.isArray())
            throw JsonDecodeError(QStringLiteral("SavedAuth: \"urls\" должен быть массивом"));
        for (const QJsonValue u : urls.toArray()) {
            if (!u.isString())
                throw JsonDecodeError(QStringLiteral("SavedAuth: \"urls\" должен содержать строки"));
            a.urls.append(u.toString());
        }
    }
    // Appended after the list so that the list's order wins: urls [A, B] with url A become [A, B,
    // A], then [A, B].
    const QJsonValue url = p.value(QStringLiteral("url"));
    if (url.isString() && !url.toString().isEmpty())
        a.urls.append(url.toString());
    a.urls.removeDuplicates(); // keeps each URL at its first position

    a.accountId = json::requiredInt(p, QStringLiteral("accountId"), kAuth);
    a.username = json::requiredString(p, QStringLiteral("username"), kAuth);
    a.displayName = json::requiredString(p, QStringLiteral("displayName"), kAuth);
    a.sessionId = json::optString(p, QStringLiteral("sessionId"), kAuth).value_or(QString());

    bool fromPrefs = false;
    // Looks in the secure store's object first, then in the preferences record, noting in
    // fromPrefs that a move is needed. A missing optional token comes back empty.
    const auto token = [&](const QString &key, bool required) -> QString {
        if (auto v = json::optString(s, key, kAuth))
            return *v;
        if (auto v = json::optString(p, key, kAuth)) {
            fromPrefs = true;
            return *v;
        }
        if (!required)
            return QString();
        // The token may well exist in the store that did not answer, so the caller gets that
        // failure instead of being told the record is damaged.
        if (secureFailure)
            throw *secureFailure;
        throw JsonDecodeError(QStringLiteral("SavedAuth: нет \"%1\"").arg(key));
    };
    a.access = token(QStringLiteral("access"), true);
    a.refresh = token(QStringLiteral("refresh"), true);
    a.resumeToken = token(QStringLiteral("resumeToken"), false);

    // Differs from fromPrefs: if the secure store already has every token but the preferences
    // still hold an old access token, fromPrefs stays false. The secure write is then skipped and
    // only the preferences are rewritten.
    bool prefsHoldTokens = false;
    for (const QString &k : kTokenKeys)
        prefsHoldTokens = prefsHoldTokens || p.contains(k);
    // After a failed read nothing is moved: what the secure store holds is unknown, and writing
    // this set could replace a fuller one.
    if (prefsHoldTokens && !secureFailure) {
        // Move the tokens out of the preferences: into the secure store first, then drop them
        // from the preferences object. Either step failing leaves the record readable.
        try {
            if (fromPrefs)
                co_await secureStore->write(authKey(), QString::fromUtf8(securePartJson(a)));
            prefsStore->setString(authKey(), QString::fromUtf8(prefsPartJson(a)));
        } catch (const TavoError &e) {
            // Failing to move the tokens does not fail the load, as the record is already
            // complete. While the preferences still hold tokens, a later load tries again.
            report(QStringLiteral("токены остались в настройках: ") + e.text());
        }
    }
    co_return a;
}

QCoro::Task<> PrefsTavoStore::clearAuth()
{
    PrefsStore *prefsStore = &prefs();
    SecureStore *secureStore = &secure();
    // Removed first so that loadAuth finds no record from here on, even if the secure store then
    // fails and keeps its tokens.
    prefsStore->remove(authKey());
    co_await secureStore->remove(authKey());
}

// ---------------------------------------------------------------- outbox, failed list, cursor

namespace {

// Compares serialized bytes, as MessageLite offers no equality. Should equal messages ever
// serialize differently, the only cost is encoding an item again.
bool sameProto(const google::protobuf::MessageLite &a, const google::protobuf::MessageLite &b)
{
    return a.SerializeAsString() == b.SerializeAsString();
}

// Decides whether an item's cached text may be reused, so every field that toJson writes has to be
// compared here; one left out would let a save store outdated text. The first test also
// establishes equal entity counts and matching optionals, which the later indexing and
// dereferencing of b depend on.
bool sameItem(const OutboxItem &a, const OutboxItem &b)
{
    if (a.clientMsgId != b.clientMsgId || a.chatId != b.chatId || a.text != b.text || a.createdAt != b.createdAt
        || a.createdAtMicros != b.createdAtMicros || a.replyToSeq != b.replyToSeq || a.kind != b.kind
        || a.attachment.has_value() != b.attachment.has_value()
        || a.pendingMedia.has_value() != b.pendingMedia.has_value() || a.entities.size() != b.entities.size())
        return false;
    // Equal instants with the same kind of time write the same text; only a fixed offset or
    // a named zone can still differ (asking a local time for its offset is slow, so not asked).
    const Qt::TimeSpec timeKind = a.createdAt.timeSpec();
    // For example, 12:00 at +03:00 and 11:00 at +02:00 compare equal above, yet their offsets of
    // 10800 and 7200 seconds give different text.
    if (timeKind != b.createdAt.timeSpec()
        || (timeKind == Qt::OffsetFromUTC && a.createdAt.offsetFromUtc() != b.createdAt.offsetFromUtc())
        || (timeKind == Qt::TimeZone && a.createdAt.timeZone() != b.createdAt.timeZone()))
        return false;
    for (qsizetype i = 0; i < a.entities.size(); ++i) {
        if (!sameProto(a.entities.at(i), b.entities.at(i)))
            return false;
    }
    if (a.attachment && !sameProto(*a.attachment, *b.attachment))
        return false;
    if (a.pendingMedia) {
        const PendingMedia &p = *a.pendingMedia;
        const PendingMedia &q = *b.pendingMedia;
        if (p.localPath != q.localPath || p.name != q.name || p.mime != q.mime || p.width != q.width
            || p.height != q.height || p.durationMs != q.durationMs || p.waveform != q.waveform)
            return false;
    }
    return true;
}

} // namespace

// Builds the texts in the order of the given items, keeping texts[i] the encoding of items[i]. The
// first save of a key finds no previous list and encodes everything.
void PrefsTavoStore::saveList(const QString &key, const QList<OutboxItem> &items)
{
    // Reuse the text of every item that is unchanged since the last save of this key. The usual
    // changes (an item appended, the head removed) keep the old items in order, so the previous
    // list is walked alongside; anything else falls back to a look-up by client message id.
    const EncodedList previous = _encoded.value(key);
    QHash<QString, qsizetype> byId;
    EncodedList next;
    next.items = items;
    next.texts.reserve(items.size());
    qsizetype j = 0;
    for (const OutboxItem &item : items) {
        qsizetype match = -1;
        // Looking at two positions covers one removed or changed item without a hash. From [A, B,
        // C] to [B, C, D]: B is found at 1 and C at 2, then j is 3 and D is encoded as new.
        for (qsizetype k = j; k < std::min(j + 2, previous.items.size()); ++k) {
            if (previous.items.at(k).clientMsgId == item.clientMsgId) {
                match = k;
                break;
            }
        }
        // Once the walk has passed the previous list's end, remaining items are taken as new, so a
        // plain append never builds the hash. From [A, B] to [B, A], A is merely encoded again;
        // the result is still right.
        if (match < 0 && j < previous.items.size()) {
            if (byId.isEmpty()) {
                byId.reserve(previous.items.size());
                for (qsizetype k = 0; k < previous.items.size(); ++k)
                    byId.insert(previous.items.at(k).clientMsgId, k);
            }
            match = byId.value(item.clientMsgId, -1);
        }
        // A matching id only proposes a candidate; the contents decide. When they differ j stays
        // put, and the next item can still be found at j + 1.
        if (match >= 0 && sameItem(previous.items.at(match), item)) {
            next.texts.append(previous.texts.at(match));
            j = match + 1;
        } else {
            next.texts.append(QString::fromUtf8(item.toJson()));
        }
    }
    // A failed write forgets this key's cache, so the next save encodes all its items, and the
    // error still reaches the caller.
    try {
        prefs().setStringList(key, next.texts);
    } catch (...) {
        _encoded.remove(key);
        throw;
    }
    _encoded.insert(key, std::move(next));
}

// Reads the preferences and leaves the cache alone, so the first save after a start encodes the
// whole list. Elements skipped here disappear from storage once the returned list is saved.
QList<OutboxItem> PrefsTavoStore::loadList(const QString &key) const
{
    QList<OutboxItem> items;
    const std::optional<QStringList> texts = prefs().getStringList(key);
    if (!texts) {
        // No list can mean no entry or an entry of another type; only the latter is reported.
        if (prefs().contains(key))
            report(key + QStringLiteral(": значение не список строк, пропущено"));
        return items;
    }
    items.reserve(texts->size());
    for (qsizetype i = 0; i < texts->size(); ++i) {
        try {
            items.append(OutboxItem::fromJson(texts->at(i).toUtf8()));
        } catch (const JsonDecodeError &e) {
            // One damaged element must not stop every later start: skip it.
            report(QStringLiteral("%1[%2] не читается, пропущен: %3").arg(key).arg(i).arg(e.text()));
        }
    }
    return items;
}

void PrefsTavoStore::saveOutbox(qint64 id, const QList<OutboxItem> &items) { saveList(outboxKey(id), items); }
QList<OutboxItem> PrefsTavoStore::loadOutbox(qint64 id) const { return loadList(outboxKey(id)); }
void PrefsTavoStore::saveFailed(qint64 id, const QList<OutboxItem> &items) { saveList(failedKey(id), items); }
QList<OutboxItem> PrefsTavoStore::loadFailed(qint64 id) const { return loadList(failedKey(id)); }

void PrefsTavoStore::saveLiveShares(qint64 id, const QStringList &entries)
{
    // No entry and an empty list load alike, so an empty list is stored by removing the key.
    if (entries.isEmpty())
        prefs().remove(liveSharesKey(id));
    else
        prefs().setStringList(liveSharesKey(id), entries);
}

QStringList PrefsTavoStore::loadLiveShares(qint64 id) const
{
    return prefs().getStringList(liveSharesKey(id)).value_or(QStringList());
}

void PrefsTavoStore::saveCursor(qint64 id, qint64 cursor) { prefs().setInt(cursorKey(id), cursor); }
std::optional<qint64> PrefsTavoStore::loadCursor(qint64 id) const { return prefs().getInt(cursorKey(id)); }

// ---------------------------------------------------------------- database key

QCoro::Task<> PrefsTavoStore::saveDbKey(qint64 accountId, QString key)
{
    PrefsStore *prefsStore = &prefs();
    const QString name = dbKey(accountId);
    // If this throws, a copy in the preferences has not been touched yet.
    co_await secure().write(name, key);
    if (prefsStore->contains(name)) {
        try {
            // The new key is already stored, so a failed removal is only reported.
            prefsStore->remove(name);
        } catch (const PrefsStoreError &e) {
            report(QStringLiteral("старый ключ базы остался в настройках: ") + e.text());
        }
    }
}

QCoro::Task<QString> PrefsTavoStore::loadDbKey(qint64 accountId)
{
    PrefsStore *prefsStore = &prefs();
    SecureStore *secureStore = &secure();
    const QString name = dbKey(accountId);
    const std::optional<QString> legacy = prefsStore->getString(name);

    std::optional<QString> value;
    try {
        value = co_await secureStore->read(name);
    } catch (const SecureStoreError &) {
        if (legacy)
            co_return *legacy; // readable, but it stays where it is until the store is back
        throw;
    }

    // An empty string means that neither store has a key; callers must tell it apart from a real
    // one.
    if (!value && !legacy)
        co_return QString();
    try {
        // With K2 in the secure store and K1 in the preferences, K2 is returned and K1 just
        // removed. With K1 alone, it is written first, and a failed write skips the removal.
        if (!value)
            co_await secureStore->write(name, *legacy);
        if (legacy)
            prefsStore->remove(name);
    } catch (const TavoError &e) {
        report(QStringLiteral("ключ базы остался в настройках: ") + e.text());
    }
    // Dereferencing legacy is valid here because the case with neither value has already returned.
    co_return value ? *value : *legacy;
}

} // namespace tavo
