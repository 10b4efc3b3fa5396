// Server operations of TavoSession for polls, task lists, locations, notification preferences
// and custom emoji. The snapshot operations keep every answer in the session's cache of its kind
// under the chat id and a seq; the read-through loaders never fail.

#include "session/session.h"

#include <QPointer>
#include <QSet>

#include <optional>
#include <utility>

namespace tavo {

namespace {

// The inner hash for a chat is created on first use, and a record already held under the same seq
// is replaced.
template <typename Record>
void storeUnder(QHash<qint64, QHash<qint64, Record>> &cache, qint64 chatId, qint64 seq, const Record &record)
{
    cache[chatId].insert(seq, record);
}

// The answer of `request` on `connection`, or none when it fails: the read-through loaders never
// fail.
template <typename Record, typename Request>
QCoro::Task<std::optional<Record>> quietly(ConnectionPtr connection, Request request)
{
    std::optional<Record> answer;
    try {
        // Connection and request are value parameters, so they live in this coroutine's frame
        // until the answer arrives. An exception not derived from std::exception still passes
        // through.
        answer = co_await request(*connection);
    } catch (const std::exception &) {
        answer.reset();
    }
    co_return answer;
}

// The sets of `first`, then those of `second`, each id once (in its first place).
v1::EmojiSetList mergedSets(const v1::EmojiSetList &first, const v1::EmojiSetList &second)
{
    // With ids 7, 3 in the first list and 3, 9 in the second the result is 7, 3, 9, and set 3 is
    // the copy from the first list.
    v1::EmojiSetList merged;
    QSet<qint64> seen;
    for (const v1::EmojiSetList *list : {&first, &second}) {
        for (const v1::EmojiSet &set : list->sets()) {
            if (seen.contains(set.id()))
                continue;
            seen.insert(set.id());
            *merged.add_sets() = set;
        }
    }
    return merged;
}

} // namespace

// ---- Snapshots ----------------------------------------------------------------------------------

template <typename Record, typename Request>
QCoro::Task<Record> TavoSession::_keepSnapshot(QHash<qint64, QHash<qint64, Record>> TavoSession::*cache, qint64 chatId,
                                               std::optional<qint64> seq, Request request)
{
    // Shared path of the operations that change a snapshot. Errors pass to the caller and leave
    // the cache as it was, because it is written after the answer has arrived. The cache comes as
    // a pointer to member, so it is resolved on the session after the check that the session still
    // exists.
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    Record record = co_await request(*conn);
    if (self) {
        // Creating calls pass no seq, since the server assigns it: an answer with seq 42 is kept
        // under 42. Calls on an existing item pass its seq, which then wins over the one in the
        // answer.
        storeUnder(this->*cache, chatId, seq.value_or(record.seq()), record);
        notify();
    }
    // The caller gets the record even if the session is gone and nothing was cached.
    co_return record;
}

// Makes sure a snapshot is in the cache and answers whether it is, without copying it out. Being
// offline or a failed request gives false rather than an exception, unlike _keepSnapshot(). The
// kept callback runs for a freshly fetched record, not for a cache hit.
template <typename Record, typename Request, typename Kept>
QCoro::Task<bool> TavoSession::_holdSnapshot(QHash<qint64, QHash<qint64, Record>> TavoSession::*cache, qint64 chatId,
                                             qint64 seq, bool force, Request request, Kept kept)
{
    // Without force a held record is returned as it is, with no request, so this path also works
    // offline. With force the cache is not consulted at all.
    if (!force) {
        const auto chat = (this->*cache).constFind(chatId);
        if (chat != (this->*cache).cend() && chat->contains(seq))
            co_return true;
    }
    // During connecting there may already be a connection, so the state is tested as well.
    if (!_conn || _state != SessionState::online)
        co_return false;
    QPointer<TavoSession> self(this);
    // The connection is passed by value and stays alive for the request even if the session drops
    // its own pointer. The old cache entry is untouched until the answer is in.
    std::optional<Record> answer = co_await quietly<Record>(_conn, std::move(request));
    if (!answer || !self)
        co_return false;
    // Moved, not copied: the cache takes over what the reply parsed.
    Record &held = (this->*cache)[chatId][seq];
    held = std::move(*answer);
    // The callback sees the cached record by const reference. It must not insert into the same
    // cache, as a QHash may move its entries when it grows. It runs before notify(), so listeners
    // find its effects in place.
    kept(std::as_const(held));
    notify();
    co_return true;
}

// ---- Polls ------------------------------------------------------------------------------------

QCoro::Task<v1::PollResults> TavoSession::createPoll(qint64 chatId, QString question, QStringList options,
                                                     PollSettings settings)
{
    // This method is no coroutine; it returns the task of _keepSnapshot(). The lambda must
    // therefore capture by value: its parameters are gone once it returns, while the request may
    // still be waiting. The same holds for the other methods built this way.
    return _keepSnapshot(&TavoSession::_polls, chatId, std::nullopt, [=](TavoConnection &c) {
        return c.createPoll(chatId, question, options, settings.anonymous, settings.correctOptions,
                            settings.durationSeconds, settings.multiple, settings.quiz, settings.suggestOptions);
    });
}

QCoro::Task<v1::PollResults> TavoSession::pollVote(qint64 chatId, qint64 seq, qint32 optionIndex)
{
    // The new results replace the cached poll under the seq that was voted on.
    return _keepSnapshot(&TavoSession::_polls, chatId, seq,
                         [=](TavoConnection &c) { return c.pollVote(chatId, seq, optionIndex); });
}

QCoro::Task<v1::PollResults> TavoSession::pollAddOption(qint64 chatId, qint64 seq, QString text)
{
    // Kept under the seq the answer names.
    return _keepSnapshot(&TavoSession::_polls, chatId, std::nullopt,
                         [=](TavoConnection &c) { return c.pollAddOption(chatId, seq, text); });
}

// Copies the poll out of the cache once holdPoll() has it there. None stands for offline, a failed
// request or a destroyed session alike; the caller cannot tell them apart.
QCoro::Task<std::optional<v1::PollResults>> TavoSession::loadPoll(qint64 chatId, qint64 seq)
{
    QPointer<TavoSession> self(this);
    const bool held = co_await holdPoll(chatId, seq);
    if (!held || !self)
        co_return std::nullopt;
    co_return pollResultsOf(chatId, seq);
}

// Force is off, so a poll already held is not fetched again here; it changes through the
// operations that store a new answer.
QCoro::Task<bool> TavoSession::holdPoll(qint64 chatId, qint64 seq)
{
    return _holdSnapshot(
        &TavoSession::_polls, chatId, seq, false, [chatId, seq](TavoConnection &c) { return c.getPoll(chatId, seq); },
        [](const v1::PollResults &) {});
}

// ---- Task lists -------------------------------------------------------------------------------

QCoro::Task<v1::TaskListSnapshot> TavoSession::createTaskList(qint64 chatId, QString title, QStringList tasks)
{
    // The seq is unknown until the server answers, hence none is passed.
    return _keepSnapshot(&TavoSession::_taskLists, chatId, std::nullopt,
                         [=](TavoConnection &c) { return c.createTaskList(chatId, title, tasks); });
}

// Every change of a task list answers the new snapshot, kept under the list's seq.
QCoro::Task<v1::TaskListSnapshot> TavoSession::addTask(qint64 chatId, qint64 seq, QString text, qint64 assigneeId,
                                                       qint64 dueAtUnix, QString note, qint32 priority)
{
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq, [=](TavoConnection &c) {
        return c.addTask(chatId, seq, text, assigneeId, dueAtUnix, note, priority);
    });
}

QCoro::Task<v1::TaskListSnapshot> TavoSession::updateTask(qint64 chatId, qint64 seq, qint64 taskId, QString text,
                                                          qint32 baseVersion, TaskChanges changes)
{
    // The base version goes to the server unchanged, with no check or retry here. If the server
    // refuses the change, the exception reaches the caller and the cached list keeps its former
    // content.
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq, [=](TavoConnection &c) {
        return c.updateTask(chatId, seq, taskId, text, baseVersion, changes.assigneeId, changes.dueAtUnix,
                            changes.newText, changes.note, changes.priority);
    });
}

QCoro::Task<v1::TaskListSnapshot> TavoSession::setTaskDone(qint64 chatId, qint64 seq, qint64 taskId, bool done,
                                                           qint32 baseVersion)
{
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq,
                         [=](TavoConnection &c) { return c.setTaskDone(chatId, seq, taskId, done, baseVersion); });
}

QCoro::Task<v1::TaskListSnapshot> TavoSession::setTaskStatus(qint64 chatId, qint64 seq, qint64 taskId,
                                                             v1::TaskStatus status, qint32 baseVersion)
{
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq,
                         [=](TavoConnection &c) { return c.setTaskStatus(chatId, seq, taskId, status, baseVersion); });
}

QCoro::Task<v1::TaskListSnapshot> TavoSession::deleteTask(qint64 chatId, qint64 seq, qint64 taskId,
                                                          qint32 baseVersion)
{
    // The answer is the whole remaining list, so the cached snapshot is replaced rather than
    // edited.
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq,
                         [=](TavoConnection &c) { return c.deleteTask(chatId, seq, taskId, baseVersion); });
}

QCoro::Task<v1::TaskListSnapshot> TavoSession::closeTaskList(qint64 chatId, qint64 seq, bool closed)
{
    return _keepSnapshot(&TavoSession::_taskLists, chatId, seq,
                         [=](TavoConnection &c) { return c.closeTaskList(chatId, seq, closed); });
}

// The history is handed straight to the caller: it is not cached, listeners are not notified, and
// a failed request throws.
QCoro::Task<v1::TaskHistory> TavoSession::getTaskHistory(qint64 chatId, qint64 seq, qint64 taskId)
{
    const ConnectionPtr conn = _onlineConn();
    v1::TaskHistory history = co_await conn->getTaskHistory(chatId, seq, taskId);
    co_return history;
}

QCoro::Task<std::optional<v1::TaskListSnapshot>> TavoSession::loadTaskList(qint64 chatId, qint64 seq, bool force)
{
    QPointer<TavoSession> self(this);
    const bool held = co_await holdTaskList(chatId, seq, force);
    // After a forced load that fails the result is none, although an older snapshot may still be
    // in the cache; taskListOf() can still read that one.
    if (!held || !self)
        co_return std::nullopt;
    co_return taskListOf(chatId, seq);
}

// Pass force to replace a held list with the server's current one; without it a list already in
// the cache is enough.
QCoro::Task<bool> TavoSession::holdTaskList(qint64 chatId, qint64 seq, bool force)
{
    return _holdSnapshot(
        &TavoSession::_taskLists, chatId, seq, force,
        [chatId, seq](TavoConnection &c) { return c.getTaskList(chatId, seq); }, [](const v1::TaskListSnapshot &) {});
}

// ---- Locations --------------------------------------------------------------------------------

QCoro::Task<v1::LocationSnapshot> TavoSession::sendLocation(qint64 chatId, v1::GeoPoint point)
{
    // A single location is cached like the other snapshots and starts no live sharing.
    return _keepSnapshot(&TavoSession::_locations, chatId, std::nullopt,
                         [=](TavoConnection &c) { return c.sendLocation(chatId, point); });
}

// Written out instead of using _keepSnapshot(), which has no place for the extra steps between
// storing and notifying.
QCoro::Task<v1::LocationSnapshot> TavoSession::startLiveLocation(qint64 chatId, v1::GeoPoint point,
                                                                 qint32 durationSeconds)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    v1::LocationSnapshot snapshot = co_await conn->startLiveLocation(chatId, point, durationSeconds);
    if (self) {
        // The seq comes from the answer, as the message did not exist before the call. The share
        // is recorded and the pilot set up before listeners hear of it.
        storeUnder(_locations, chatId, snapshot.seq(), snapshot);
        _keepLiveShare(snapshot);
        _ensureLivePilot(snapshot);
        notify();
    }
    co_return snapshot;
}

// The pilot and the share are dropped after the server has answered. If the request throws, both
// stay as they were and the caller can try again.
QCoro::Task<v1::LocationSnapshot> TavoSession::stopLiveLocation(qint64 chatId, qint64 seq)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    v1::LocationSnapshot snapshot = co_await conn->stopLiveLocation(chatId, seq);
    if (self) {
        // Stored under the seq that was asked for, the same key the pilot and the share are
        // removed by.
        storeUnder(_locations, chatId, seq, snapshot);
        _stopLivePilot(chatId, seq);
        _dropLiveShare(chatId, seq);
        notify();
    }
    co_return snapshot;
}

QCoro::Task<std::optional<v1::LocationSnapshot>> TavoSession::loadLocation(qint64 chatId, qint64 seq)
{
    QPointer<TavoSession> self(this);
    const bool held = co_await holdLocation(chatId, seq);
    if (!held || !self)
        co_return std::nullopt;
    co_return locationOf(chatId, seq);
}

// The callback uses this directly, which is allowed because _holdSnapshot() calls it after
// checking that the session still exists. A location served from the cache does not sync the
// pilot.
QCoro::Task<bool> TavoSession::holdLocation(qint64 chatId, qint64 seq)
{
    return _holdSnapshot(
        &TavoSession::_locations, chatId, seq, false,
        [chatId, seq](TavoConnection &c) { return c.getLocation(chatId, seq); },
        [this](const v1::LocationSnapshot &snapshot) { _syncLivePilot(snapshot); });
}

// ---- Notification preferences -------------------------------------------------------------------

QCoro::Task<QList<v1::ChatNotifyRule>> TavoSession::listChatNotifyRules()
{
    // Returns the server's rules without merging them into _notifyRules.
    const ConnectionPtr conn = _onlineConn();
    QList<v1::ChatNotifyRule> rules = co_await conn->listChatNotifyRules();
    co_return rules;
}

// The local rules follow the server: they change after the request succeeds, so a refused change
// leaves them as they were. A missing rule removes the chat's entry instead of storing an empty
// one.
QCoro::Task<void> TavoSession::setChatNotifyRule(qint64 chatId, std::optional<v1::ChatNotifyRule> rule)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->setChatNotifyRule(chatId, rule);
    if (!self)
        co_return;
    if (rule)
        _notifyRules.insert(chatId, *rule);
    else
        _notifyRules.remove(chatId);
    notify();
}

QCoro::Task<void> TavoSession::setNotificationPrefs(v1::NotificationPrefs prefs)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->setNotificationPrefs(prefs);
    if (!self)
        co_return;
    // Replaced as a whole once the server has accepted them, so the caller must pass the full set
    // of preferences, not just the changed ones.
    _notificationPrefs = prefs;
    notify();
}

// ---- Custom emoji -------------------------------------------------------------------------------

QCoro::Task<v1::EmojiSetList> TavoSession::listEmojiSets(QString scope)
{
    // The emoji operations keep nothing in the session and do not notify; a caller that shows the
    // sets has to use the answer or ask again.
    const ConnectionPtr conn = _onlineConn();
    v1::EmojiSetList list = co_await conn->listEmojiSets(scope);
    co_return list;
}

// Asks for the user's own sets and then the installed ones, one after the other on the same
// connection. An error in either request fails the whole call, so no partial panel is returned.
QCoro::Task<v1::EmojiSetList> TavoSession::listEmojiSetsForPanel()
{
    _requireConn();
    const ConnectionPtr conn = _conn;
    const QString mineScope = QStringLiteral("mine");
    const QString installedScope = QStringLiteral("installed");
    const v1::EmojiSetList mine = co_await conn->listEmojiSets(mineScope);
    const v1::EmojiSetList installed = co_await conn->listEmojiSets(installedScope);
    // Own sets go first, so a set that is in both lists keeps its place among them.
    v1::EmojiSetList merged = mergedSets(mine, installed);
    co_return merged;
}

QCoro::Task<v1::EmojiSet> TavoSession::createEmojiSet(QString name)
{
    const ConnectionPtr conn = _onlineConn();
    v1::EmojiSet set = co_await conn->createEmojiSet(name);
    co_return set;
}

QCoro::Task<v1::EmojiSet> TavoSession::addEmoji(qint64 setId, QString fileId, QString name)
{
    const ConnectionPtr conn = _onlineConn();
    v1::EmojiSet set = co_await conn->addEmoji(setId, fileId, name);
    co_return set;
}

// There is no updated set in return; a caller holding one must refresh it itself.
QCoro::Task<void> TavoSession::deleteEmoji(qint64 setId, qint64 emojiId)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->deleteEmoji(setId, emojiId);
}

QCoro::Task<v1::EmojiSet> TavoSession::publishEmojiSet(qint64 setId)
{
    const ConnectionPtr conn = _onlineConn();
    v1::EmojiSet set = co_await conn->publishEmojiSet(setId);
    co_return set;
}

QCoro::Task<v1::EmojiSet> TavoSession::installEmojiSet(qint64 setId, QString installToken)
{
    const ConnectionPtr conn = _onlineConn();
    // The connection takes the token before the id, the reverse of this method's own parameter
    // order.
    v1::EmojiSet set = co_await conn->installEmojiSet(installToken, setId);
    co_return set;
}

QCoro::Task<void> TavoSession::uninstallEmojiSet(qint64 setId)
{
    const ConnectionPtr conn = _onlineConn();
    // Completes without a value; a refusal reaches the caller as an exception.
    co_await conn->uninstallEmojiSet(setId);
}

} // namespace tavo
