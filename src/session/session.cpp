/*
 * Restores a saved login at start and releases the account's timers and database at the end.
 * restore() reads the auth record, the queued and failed messages and then the database, fills the
 * model from them and calls start() last, so that start() finds a loaded model. The restoring
 * coroutines check after their awaits whether the session still exists, because it may be
 * destroyed while they wait. The database is only a cache: when it cannot be opened, _db stays
 * empty and the session goes on without it.
 */
#include "session/session.h"

#include "protocol/ws_channel_io.h"
#include "store/local_db_counts.h"
#include "store/local_db_path_io.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <cstdio>

namespace tavo {

namespace {

// The service's endpoints are a setting of the build.
#ifndef TAVO_WS_HOST
#define TAVO_WS_HOST "ws.tavo.example"
#endif
#ifndef TAVO_MAIN_HOST
#define TAVO_MAIN_HOST "tavo.example"
#endif

void logLine(const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

} // namespace

SessionEnvironment SessionEnvironment::standard()
{
    SessionEnvironment env;
    // The deleter uses deleteLater, so a connection may be let go from inside one of its own
    // signal handlers and is destroyed only when control is back in the event loop.
    env.makeConnection = [](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll), [](TavoConnection *c) { c->deleteLater(); });
    };
    env.now = [] { return QDateTime::currentDateTime(); };
    env.random = [] { return QRandomGenerator::global()->generateDouble(); };
    return env;
}

// The order counts: restore() falls back on the first entry alone when a saved record names no
// address.
const QStringList &TavoSession::builtInEndpoints()
{
    static const QStringList urls{QStringLiteral("wss://" TAVO_WS_HOST "/ws"), QStringLiteral("wss://" TAVO_MAIN_HOST "/ws")};
    return urls;
}

TavoSession::TavoSession(std::unique_ptr<PrefsTavoStore> store, SessionEnvironment env, QObject *parent)
    : QObject(parent), _store(std::move(store)), _env(std::move(env))
{
    // Each hook left empty gets the standard one, so a caller may replace the clock, say, and keep
    // the real connections.
    const SessionEnvironment standard = SessionEnvironment::standard();
    if (!_env.makeConnection)
        _env.makeConnection = standard.makeConnection;
    if (!_env.now)
        _env.now = standard.now;
    if (!_env.random)
        _env.random = standard.random;
    _calls = CallEngine::create();
    _calls->setSession(this);
}

TavoSession::~TavoSession()
{
    if (!_disposed)
        dispose();
}

std::unique_ptr<TavoSession> TavoSession::withPrefs()
{
    return std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>());
}

void TavoSession::notify()
{
    // The generation rises even after dispose(), while the signals stop there.
    ++_modelGeneration;
    if (!_disposed) {
        _announceTouchedChats();
        Q_EMIT changed();
    }
}

QCoro::Task<void> TavoSession::restore()
{
    // A QPointer turns null when the session is destroyed during an await; it must be tested
    // before any member is touched, _disposed included.
    QPointer<TavoSession> self(this);
    const std::optional<SavedAuth> record = co_await _store->loadAuth();
    if (!self || _disposed)
        co_return;
    if (!record) {
        _state = SessionState::idle;
        co_return;
    }
    // A connection follows the restore: its TLS set-up runs meanwhile, beside the database's load.
    WsChannel::prepareTlsAhead();
    _urls = record->urls.isEmpty() ? QStringList{builtInEndpoints().first()} : record->urls;
    _auth = record;
    _resumeToken = record->resumeToken;
    _sessionId = record->sessionId;
    _accessToken = record->access;
    _refreshToken = record->refresh;
    tavo::v1::Account me;
    me.set_id(record->accountId);
    me.set_username(record->username.toStdString());
    me.set_display_name(record->displayName.toStdString());
    _me = me;
    // Loaded items go behind whatever the list already holds.
    _outbox.append(_store->loadOutbox(record->accountId));
    _failed.append(_store->loadFailed(record->accountId));

    co_await _openLocalDb();
    if (!self || _disposed)
        co_return;
    // Without a database the cursor is 0. A database with no cursor yet gets 0 written at once, so
    // the next start finds a stored value.
    _cursor = 0;
    if (_db) {
        const std::optional<qint64> stored = _db->loadCursor();
        _restoreMutes();
        _cursor = stored.value_or(0);
        if (!stored)
            _db->saveCursor(0);
    }
    // This empties _statuses too, so the marks for queued and failed messages must be put in after
    // it. A message found in both lists ends as failed, since that loop runs second.
    _clearModel();
    for (const OutboxItem &item : _outbox)
        _statuses.insert(item.clientMsgId, SendStatus::sending);
    for (const OutboxItem &item : _failed)
        _statuses.insert(item.clientMsgId, SendStatus::failed);
    _loadFromLocalDb();
    start();
}

QCoro::Task<void> TavoSession::_openLocalDb()
{
    QPointer<TavoSession> self(this);
    // The history load is stopped before the database is disposed of.
    _stopHistoryLoad();
    if (_db) {
        _db->dispose();
        _db.reset();
    }
    try {
        // Thrown to reach the handler at the end of this function, which leaves the cache off.
        if (!_me)
            throw TavoStateError(QStringLiteral("нет аккаунта"));
        const qint64 accountId = _me->id();
        QString key = co_await _store->loadDbKey(accountId);
        if (!self)
            co_return;
        // A new key is saved before a file is made with it. If the save throws, no database is
        // opened, rather than one whose key would be lost at exit.
        if (key.isEmpty()) {
            key = QUuid::createUuid().toString(QUuid::WithoutBraces);
            co_await _store->saveDbKey(accountId, key);
            if (!self)
                co_return;
        }
        const QString path = localDbFileName(accountId);
        try {
            _db = LocalDb::open(path, key);
        } catch (const std::exception &first) {
            // A file this key cannot open (damaged, or made with a key that is gone) is kept
            // aside under another name and the cache starts afresh.
            if (!QFileInfo::exists(path))
                throw;
            // The milliseconds keep the names of several set-aside files apart; QFile::rename does
            // not overwrite, so a name already taken would make it fail. Both rethrows here pass
            // the first error to the outer handler, and so does a failure of the second open.
            const QString aside = path + QStringLiteral(".unreadable-") + QString::number(QDateTime::currentMSecsSinceEpoch());
            if (!QFile::rename(path, aside))
                throw;
            logLine(QStringLiteral("tavo.LocalDb: файл не открылся (%1), отложен как %2").arg(QString::fromUtf8(first.what()), aside));
            _db = LocalDb::open(path, key);
        }
    } catch (const std::exception &error) {
        _db.reset();
        logLine(QStringLiteral("tavo.LocalDb: открыть не удалось, офлайн-кэш выключен: ") + QString::fromUtf8(error.what()));
    }
}

// Restore's first step: everything the first screen shows, and of each chat's messages the newest
// one; the older history follows after the first frame (session_history.cpp).
void TavoSession::_loadFromLocalDb()
{
    if (!_db)
        return;
    LoadedModel model = _db->loadNewest(restoredPerChat);
    // A table with nothing in memory (restore clears the model first) takes the loaded one as it
    // is: shared, not copied entry by entry. Copies of every chat's read states were a good part
    // of the start, mostly in fresh memory.
    const auto merge = [](auto &target, auto &loaded) {
        if (target.isEmpty()) {
            target = std::move(loaded);
            return;
        }
        for (auto it = loaded.cbegin(); it != loaded.cend(); ++it)
            target.insert(it.key(), it.value());
    };
    // The same one level down, per chat.
    const auto mergePerChat = [&merge](auto &target, auto &loaded) {
        if (target.isEmpty()) {
            target = std::move(loaded);
            return;
        }
        // Indexing creates an empty table for a chat not held yet, and merge then takes the loaded
        // one whole. For a chat already held the entries are joined: message 1 in memory and
        // message 2 loaded give both, and under an equal key the loaded value wins.
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            merge(target[it.key()], it.value());
    };
    merge(_chats, model.chats);
    merge(_peers, model.peers);
    merge(_pinned, model.pinned);
    // The post metadata is copied out before the messages are merged, because mergePerChat may
    // move model.messages away and leave nothing to walk through.
    for (auto it = model.messages.cbegin(); it != model.messages.cend(); ++it) {
        for (auto m = it.value().cbegin(); m != it.value().cend(); ++m) {
            if (m.value().has_post_meta())
                _postMeta[it.key()].insert(m.key(), m.value().post_meta());
        }
    }
    mergePerChat(_messages, model.messages);
    _allMessagesChanged();
    mergePerChat(_readStates, model.readStates);
    mergePerChat(_reactions, model.reactions);
    _hiddenChats.unite(model.hiddenChats);
    for (auto it = model.olderBelow.cbegin(); it != model.olderBelow.cend(); ++it)
        _olderInDb.insert(it.key(), it.value());
    // Started last, when _olderInDb already says which chats have older messages in the database.
    _startHistoryLoad();
}

// Adds the stored ids to _muted and skips pieces that are not numbers: "12, 34,x" gives 12 and 34.
// restore() may call it before _clearModel(), which leaves _muted alone.
void TavoSession::_restoreMutes()
{
    if (!_db)
        return;
    try {
        const std::optional<QString> value = _db->queryMeta(QStringLiteral("muted_chats"));
        if (!value)
            return;
        for (const QString &piece : value->split(QLatin1Char(','))) {
            bool ok = false;
            const qint64 id = piece.trimmed().toLongLong(&ok);
            if (ok)
                _muted.insert(id);
        }
    } catch (const std::exception &) {
        // The set stays as it was.
    }
}

// Empties memory only: the database, the outbox and the failed list are not touched.
void TavoSession::_clearModel()
{
    _stopHistoryLoad();
    _chats.clear();
    _peers.clear();
    _messages.clear();
    _statuses.clear();
    _readStates.clear();
    _members.clear();
    _reactions.clear();
    _pinned.clear();
    _blocked.clear();
    _blockedOrder.clear();
    _typing.clear();
    _online.clear();
    _pendingMarks.clear();
    _hiddenChats.clear();
    _recentlyAdded.clear();
    _openChat.reset();
    _allMessagesChanged();
}

// Everything else that belongs to one account: cleared when the account changes, so that nothing
// of one account shows under another.
void TavoSession::_clearAccountMemory()
{
    _polls.clear();
    _taskLists.clear();
    _locations.clear();
    _postMeta.clear();
    _ownershipOffers.clear();
    _offerPushedAt.clear();
    _muted.clear();
    _notifyRules.clear();
    _notificationPrefs.reset();
    _typingSent.clear();
    _missedSeenMs = 0;
    _stopHistoryLoad();
    // Empties each set in place, so the container keeps its number of sets.
    for (QSet<QString> &entered : _enteredSinceSave)
        entered.clear();
    _unsaved.clear();
    if (_db) {
        _db->dispose();
        _db.reset();
    }
}

// Absent tokens are written as empty strings, and without an account the id and names keep the
// defaults of SavedAuth.
SavedAuth TavoSession::_currentAuthRecord() const
{
    SavedAuth record;
    record.urls = _urls;
    record.access = _accessToken.value_or(QString());
    record.refresh = _refreshToken.value_or(QString());
    if (_me) {
        record.accountId = _me->id();
        record.username = QString::fromStdString(_me->username());
        record.displayName = QString::fromStdString(_me->display_name());
    }
    record.resumeToken = _resumeToken;
    record.sessionId = _sessionId;
    return record;
}

QCoro::Task<void> TavoSession::_saveAuth(SavedAuth record)
{
    // Memory takes the record before the write, so _auth is already the new one if the save
    // throws; the exception reaches whoever awaits.
    _auth = record;
    co_await _store->saveAuth(std::move(record));
}

void TavoSession::_saveAuthDetached(SavedAuth record)
{
    _auth = record;
    // The lambda captures nothing and gets the store and the record as parameters, which are
    // copied into the coroutine's frame. The shared pointer thus keeps the store alive until the
    // write ends, even if the session goes first. Nobody awaits the result, so a failure is logged
    // here.
    [](std::shared_ptr<PrefsTavoStore> store, SavedAuth r) -> QCoro::Task<void> {
        try {
            co_await store->saveAuth(std::move(r));
        } catch (const std::exception &error) {
            logLine(QStringLiteral("tavo.session: запись входа не сохранена: ") + QString::fromUtf8(error.what()));
        }
    }(_store, std::move(record));
}

void TavoSession::dispose()
{
    if (_disposed)
        return;
    // The pending saves are flushed while _db is still open and _disposed still false; the flag is
    // set before the timers and the database go. A second call returns at once, so the destructor
    // may follow an explicit dispose().
    _flushListSaves();
    _resetLifecycle();
    _disposed = true;
    _stopHistoryLoad();
    delete _netBackTimer;
    _netBackTimer = nullptr;
    delete _heartbeatTimer;
    _heartbeatTimer = nullptr;
    if (_db) {
        _db->dispose();
        _db.reset();
    }
}

} // namespace tavo
