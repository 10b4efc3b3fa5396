// Restore's second step. Restore reads what the first screen needs and the newest message of
// every chat before the window's first frame (session.cpp); the older messages below come
// afterwards: from a loader on a worker thread with a read-only connection of its own, whose
// slices the UI thread merges a few milliseconds at a time, or on demand, when a chat is opened
// (its newest page), paged up (the database's page instead of a history request) or has to be
// whole at once (a chat being forgotten). Until a chat is complete `messagesOf` answers what is loaded, while unread counts
// and the local search read the database for the rest (session_queries.cpp), so that they answer
// as they will once everything is loaded.
//
// The model wins over what was read: a message that arrived meanwhile (a push, the catch-up, the
// outbox) is as new as the database's copy, or newer, and is kept as it is, once.

#include "session/session.h"

#include "store/local_db_counts.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace tavo {

namespace {

// The most UI-thread time one turn of the event loop spends merging the loader's slices.
constexpr qint64 kHandOverBudgetNs = 4'000'000;

} // namespace

void TavoSession::holdHistoryLoad(bool held)
{
    _historyHeld = held;
    if (!held && _historyLoader && !_historyLoader->started())
        _historyLoader->start();
}

void TavoSession::_startHistoryLoad()
{
    if (!_db || _olderInDb.isEmpty() || _historyLoader)
        return;
    // The chats with the newest messages first: the top of the chat list is what opens first.
    struct Due {
        qint64 newestMs;
        qint64 chatId;
    };
    std::vector<Due> due;
    due.reserve(size_t(_olderInDb.size()));
    for (auto it = _olderInDb.cbegin(); it != _olderInDb.cend(); ++it) {
        const auto messages = _messages.constFind(it.key());
        const qint64 newestMs = messages == _messages.cend() || messages->isEmpty()
            ? std::numeric_limits<qint64>::min()
            : timestampToMs(messages->last().created_at());
        due.push_back(Due{newestMs, it.key()});
    }
    std::sort(due.begin(), due.end(), [](const Due &a, const Due &b) {
        return a.newestMs != b.newestMs ? a.newestMs > b.newestMs : a.chatId > b.chatId;
    });
    LocalDbLoader::Plan plan;
    plan.reserve(qsizetype(due.size()));
    for (const Due &d : due)
        plan.append({d.chatId, _olderInDb.value(d.chatId)});
    _countUnreadAhead(plan);
    _historyLoader = std::make_unique<LocalDbLoader>(_db->readerSource(), std::move(plan), _env.historySlicePause);
    connect(_historyLoader.get(), &LocalDbLoader::ready, this, &TavoSession::_onHistoryReady);
    if (!_historyHeld)
        _historyLoader->start();
}

// The unread counts ask the database for what lies between my read position and a loading
// chat's lowest loaded message (unreadCount); a worker reads those now, in the same order as the
// history, while the window loads.
void TavoSession::_countUnreadAhead(const LocalDbLoader::Plan &plan)
{
    if (!_me)
        return;
    const qint64 me = _me->id();
    QList<LocalDbCounts::Range> ranges;
    for (const auto &[chatId, lowestLoaded] : plan) {
        const qint64 readPosition = _ownReadSeq(chatId, me);
        const qint64 countAbove = std::max(readPosition, lowestLoaded - 1);
        if (countAbove > readPosition)
            ranges.append({chatId, readPosition, countAbove + 1});
    }
    if (!ranges.isEmpty())
        _unreadAhead = std::make_unique<LocalDbCounts>(_db->readerSource(), std::move(ranges), me);
}

void TavoSession::_stopHistoryLoad()
{
    // The workers only read: stopping them anywhere leaves the database as it was.
    _historyLoader.reset();
    _unreadAhead.reset();
    _historyInbox.clear();
    _olderInDb.clear();
    _partialAnswers.clear();
}

void TavoSession::_onHistoryReady()
{
    if (!_historyLoader)
        return;
    _historyInbox.append(_historyLoader->take());
    _queueHandOver();
}

void TavoSession::_queueHandOver()
{
    if (_handOverQueued)
        return;
    _handOverQueued = true;
    QTimer::singleShot(0, this, &TavoSession::_handOverHistory);
}

void TavoSession::_handOverHistory()
{
    _handOverQueued = false;
    if (!_historyLoader)
        return;
    QElapsedTimer clock;
    clock.start();
    bool shown = false;
    const auto merged = [&](qint64 chatId) {
        // Rows a screen shows (the open chat's, or ones handed out while the chat was loading)
        // have changed; other chats' older messages change nothing on screen.
        if (chatId == _openChat || _partialAnswers.remove(chatId))
            shown = true;
    };
    while (!_historyInbox.isEmpty() && clock.nsecsElapsed() < kHandOverBudgetNs) {
        LocalDbLoader::ChatHistory history = _historyInbox.takeFirst();
        // The loader read every stored message below the seq it was given.
        if (_mergeOlder(history.chatId, std::move(history.messages), true))
            merged(history.chatId);
    }
    // Once the loader has ended (its connection may have failed), the UI thread reads whatever
    // is left itself, chat by chat, within the same budget.
    const bool loaderEnded = _historyInbox.isEmpty() && _historyLoader->done();
    while (loaderEnded && !_olderInDb.isEmpty() && clock.nsecsElapsed() < kHandOverBudgetNs) {
        const qint64 chatId = _olderInDb.cbegin().key();
        _completeChat(chatId);
        merged(chatId);
    }
    if (shown)
        notify();
    if (_olderInDb.isEmpty()) {
        _finishHistoryLoad();
    } else if (!_historyInbox.isEmpty() || loaderEnded) {
        _queueHandOver();
    }
}

void TavoSession::_finishHistoryLoad()
{
    _historyLoader.reset();
    _historyInbox.clear();
    _partialAnswers.clear();
    // Every chat's messages were versioned as they came in; starting the versions afresh keeps
    // the queries' look-ups as cheap as after a whole load (nothing on screen changes).
    _allMessagesChanged();
    if (!_disposed)
        Q_EMIT historyLoaded();
}

bool TavoSession::_mergeOlder(qint64 chatId, QMap<qint64, v1::Message> older, bool complete)
{
    const auto bound = _olderInDb.find(chatId);
    if (bound == _olderInDb.end())
        return false; // complete already: the model holds all of it
    QMap<qint64, v1::Message> &held = _messages[chatId];
    const qint64 lowest = older.isEmpty() ? *bound : std::min(*bound, older.firstKey());
    // Post meta of the read messages, unless an update has set a newer one since.
    for (auto it = older.cbegin(); it != older.cend(); ++it) {
        if (!it->has_post_meta())
            continue;
        auto &metas = _postMeta[chatId];
        if (!metas.contains(it.key()))
            metas.insert(it.key(), it->post_meta());
    }
    if (!older.isEmpty()) {
        // The model's copies go into the read map, replacing the database's.
        for (auto it = held.begin(); it != held.end(); ++it) {
            auto kept = older.insert(older.cend(), it.key(), v1::Message());
            kept->Swap(&*it);
        }
        held = std::move(older);
    }
    if (complete)
        _olderInDb.erase(bound);
    else
        *bound = lowest;
    _messagesChanged(chatId);
    return true;
}

void TavoSession::_completeChat(qint64 chatId)
{
    const auto bound = _olderInDb.constFind(chatId);
    if (bound == _olderInDb.cend())
        return;
    if (_historyLoader)
        _historyLoader->skip(chatId);
    QMap<qint64, v1::Message> older = _db ? _db->loadOlder(chatId, *bound) : QMap<qint64, v1::Message>();
    _mergeOlder(chatId, std::move(older), true);
}

void TavoSession::readNewestPage(qint64 chatId)
{
    if (!_olderInDb.contains(chatId))
        return;
    const auto held = _messages.constFind(chatId);
    if (held != _messages.cend() && held->size() >= historyPageSize)
        return;
    // One page below what is held: about 1 ms for 50 rows.
    _readOlderFromDb(chatId, std::numeric_limits<qint64>::max());
}

bool TavoSession::_readOlderFromDb(qint64 chatId, qint64 beforeSeq)
{
    int below = 0;
    bool merged = false;
    while (below < historyPageSize && _db) {
        const auto bound = _olderInDb.constFind(chatId);
        if (bound == _olderInDb.cend())
            break;
        // The page right below what the model holds, so that it keeps every stored message from
        // its lowest seq up.
        QMap<qint64, v1::Message> page = _db->loadOlder(chatId, *bound, historyPageSize);
        const bool complete = page.size() < historyPageSize;
        below += int(std::distance(page.cbegin(), std::as_const(page).lowerBound(beforeSeq)));
        merged = merged || !page.isEmpty();
        if (complete && _historyLoader)
            _historyLoader->skip(chatId);
        _mergeOlder(chatId, std::move(page), complete);
    }
    if (merged)
        notify();
    if (_olderInDb.isEmpty() && _historyLoader)
        _queueHandOver(); // which ends the load
    return below > 0;
}

} // namespace tavo
