// Read-side queries of TavoSession: the rows of a conversation and of the chat list, unread
// counts, typing names, member names, local search, group candidates, posting rights, missed
// calls, and the small view-state changes that go with them (mute, hide, missed calls seen).

#include "session/session.h"

#include "store/local_db_counts.h"
#include "text/shown_text.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace tavo {

namespace {

const QString kMutedChatsKey = QStringLiteral("muted_chats");
const QString kMissedSeenKey = QStringLiteral("missed_calls_seen_ms");

template <typename Outer>
auto findIn(const Outer &outer, qint64 chatId, qint64 seq) -> std::optional<typename Outer::mapped_type::mapped_type>
{
    const auto it = outer.constFind(chatId);
    if (it == outer.cend())
        return std::nullopt;
    const auto inner = it->constFind(seq);
    if (inner == it->cend())
        return std::nullopt;
    return *inner;
}

// A text the database handed whole, as the model holds it (heldText of its UTF-8): what a search
// hit carries of it, whether the message was loaded yet or not. A UTF-16 unit takes one to three
// bytes of UTF-8 (a pair four), so a text of at most a third of the held bytes is held whole, and
// the first kHeldTextBytes units hold every byte heldText keeps.
QString heldForm(QString text)
{
    if (text.size() <= kHeldTextBytes / 3)
        return text;
    const QByteArray head = QStringView(text).left(kHeldTextBytes).toUtf8();
    if (text.size() <= kHeldTextBytes && head.size() <= kHeldTextBytes)
        return text;
    return QString::fromStdString(heldText(std::string_view(head.constData(), size_t(head.size()))));
}

} // namespace

// ---- Conversation rows ------------------------------------------------------------------------

SendStatus TavoSession::_statusForSeq(qint64 chatId, qint64 seq) const
{
    const auto states = _readStates.constFind(chatId);
    if (states == _readStates.cend())
        return SendStatus::sent;
    const std::optional<qint64> me = _me ? std::optional<qint64>(_me->id()) : std::nullopt;
    bool delivered = false;
    for (const v1::ReadState &state : *states) {
        if (me && state.account_id() == *me)
            continue;
        if (state.read_seq() >= seq)
            return SendStatus::read;
        if (state.delivered_seq() >= seq)
            delivered = true;
    }
    return delivered ? SendStatus::delivered : SendStatus::sent;
}

void TavoSession::_messagesChanged(qint64 chatId)
{
    ++_modelGeneration;
    _messageVersions.insert(chatId, _modelGeneration);
    if (_unreadAhead)
        _unreadAhead->forget(chatId);
    _touchChat(chatId);
}

void TavoSession::_allMessagesChanged()
{
    ++_modelGeneration;
    _everyChatTouched = true;
    _messageVersions.clear();
    _unreadMemo.clear();
    _unreadAhead.reset();
    _searchRows.clear();
    _lastEntries.clear();
}

QList<ChatEntry> TavoSession::messagesOf(qint64 chatId) const
{
    if (_messagesOfGeneration != _modelGeneration) {
        _messagesOfCache.clear();
        _messagesOfGeneration = _modelGeneration;
    }
    auto cached = _messagesOfCache.constFind(chatId);
    if (cached == _messagesOfCache.cend())
        cached = _messagesOfCache.insert(chatId, _buildMessagesOf(chatId));
    // What is loaded so far: the listeners hear when the rest arrives.
    if (_olderInDb.contains(chatId))
        _partialAnswers.insert(chatId);
    return *cached;
}

QString TavoSession::wholeText(qint64 chatId, qint64 seq) const
{
    const auto chat = _messages.constFind(chatId);
    if (chat == _messages.cend())
        return {};
    const auto message = chat->constFind(seq);
    if (message == chat->cend())
        return {};
    if (_db && mayBeCutText(message->text())) {
        if (std::optional<QString> whole = _db->messageText(chatId, seq))
            return *whole;
    }
    return QString::fromStdString(message->text());
}

QList<ChatEntry> TavoSession::_buildMessagesOf(qint64 chatId) const
{
    const qint64 me = _me ? _me->id() : 0;
    QList<ChatEntry> result;

    // Server part: the map is ordered by seq already. The highest read and delivered positions of
    // the others give every own message its status in one pass.
    const auto messages = _messages.constFind(chatId);
    if (messages != _messages.cend()) {
        result.reserve(messages->size());
        const OthersReadMarks marks = OthersReadMarks::of(_readStates.value(chatId), me);
        for (const v1::Message &message : *messages) {
            ChatEntry entry = ChatEntry::fromServer(message, me);
            if (mayBeCutText(message.text()))
                entry.text = wholeText(chatId, message.seq());
            if (entry.mine && entry.seq)
                entry.status = marks.statusOf(*entry.seq);
            result.append(std::move(entry));
        }
    }

    // Local part: queued items, then failed ones, ordered by creation time.
    const qsizetype localStart = result.size();
    for (const OutboxItem &item : _outbox) {
        if (item.chatId != chatId)
            continue;
        ChatEntry entry = ChatEntry::fromOutbox(item, me);
        entry.unsaved = _unsaved.contains(item.clientMsgId);
        entry.status = entry.unsaved ? SendStatus::failed : SendStatus::sending;
        result.append(std::move(entry));
    }
    for (const OutboxItem &item : _failed) {
        if (item.chatId != chatId)
            continue;
        ChatEntry entry = ChatEntry::fromOutbox(item, me);
        entry.unsaved = _unsaved.contains(item.clientMsgId);
        entry.status = SendStatus::failed;
        result.append(std::move(entry));
    }
    std::stable_sort(result.begin() + localStart, result.end(),
                     [](const ChatEntry &a, const ChatEntry &b) { return a.createdAt < b.createdAt; });

    const auto reactions = _reactions.constFind(chatId);
    if (reactions != _reactions.cend() && !reactions->isEmpty()) {
        for (ChatEntry &entry : result) {
            if (!entry.seq)
                continue;
            const auto r = reactions->constFind(*entry.seq);
            if (r != reactions->cend())
                entry.reactions = *r;
        }
    }
    return result;
}

// ---- Chat list --------------------------------------------------------------------------------

QList<ChatListRow> TavoSession::chatsList() const
{
    if (_chatsListGeneration != _modelGeneration) {
        _chatsListCache = _buildChatsList();
        _chatsListGeneration = _modelGeneration;
    }
    return _chatsListCache;
}

qint64 TavoSession::chatListEpochMs()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

std::optional<ChatListRow> TavoSession::chatListRowOf(qint64 chatId) const
{
    const auto chat = _chats.constFind(chatId);
    if (chat == _chats.cend() || _hiddenChats.contains(chatId))
        return std::nullopt;
    ChatListRow row;
    row.chat = *chat;
    row.chatId = chatId;
    if (const ChatEntry *last = _lastEntryOf(chatId, _me ? _me->id() : 0))
        row.last = *last;
    return row;
}

// A change of the account (a sign-in, a sign-out, another account) touches every row: whose
// messages are "mine" and what is unread depend on it.
void TavoSession::_announceTouchedChats()
{
    const qint64 account = _me ? _me->id() : 0;
    if (account != _announcedAccount) {
        _announcedAccount = account;
        _everyChatTouched = true;
    }
    if (!_everyChatTouched && _touchedChats.isEmpty())
        return;
    const bool every = std::exchange(_everyChatTouched, false);
    const QSet<qint64> touched = std::exchange(_touchedChats, {});
    Q_EMIT chatsChanged(every ? QSet<qint64>() : touched, every);
}

QList<ChatListRow> TavoSession::_buildChatsList() const
{
    const qint64 me = _me ? _me->id() : 0;
    // A chat without messages counts as the start of the epoch in local time.
    const qint64 epochMs = chatListEpochMs();

    // Order first, on small keys; then make each row once, in that order.
    struct Key {
        qint64 timeMs;
        qint64 chatId;
        const v1::Chat *chat;
        bool hasLast;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(_chats.size()));
    for (auto it = _chats.cbegin(); it != _chats.cend(); ++it) {
        if (_hiddenChats.contains(it.key()))
            continue;
        // Entries are made here; the rows below only read them (a made entry may move others).
        const ChatEntry *last = _lastEntryOf(it.key(), me);
        const qint64 timeMs = last ? last->createdAt.toMSecsSinceEpoch() : epochMs;
        keys.push_back(Key{timeMs, it.key(), &it.value(), last != nullptr});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        if (a.timeMs != b.timeMs)
            return a.timeMs > b.timeMs;
        return a.chatId > b.chatId;
    });
    QList<ChatListRow> rows;
    rows.reserve(qsizetype(keys.size()));
    for (const Key &key : keys) {
        ChatListRow &row = rows.emplaceBack();
        row.chat = *key.chat;
        row.chatId = key.chatId;
        if (key.hasLast)
            row.last = _lastEntries.constFind(key.chatId)->entry;
    }
    return rows;
}

const ChatEntry *TavoSession::_lastEntryOf(qint64 chatId, qint64 me) const
{
    const auto messages = _messages.constFind(chatId);
    if (messages == _messages.cend() || messages->isEmpty() || messages->lastKey() < 1)
        return nullptr;
    const quint64 version = _messageVersions.value(chatId);
    auto kept = _lastEntries.find(chatId);
    if (kept == _lastEntries.end() || kept->version != version) {
        // A chat list shows one line of it: a peer's megabyte is not decoded for that.
        const v1::Message &message = messages->last();
        ChatEntry entry = ChatEntry::fromServerWithoutText(message, me);
        entry.text = shownUtf8(message.text(), kShownLineChars);
        kept = _lastEntries.insert(chatId, LastEntry{version, std::move(entry)});
    }
    return &kept->entry;
}

qint64 TavoSession::_ownReadSeq(qint64 chatId, qint64 me) const
{
    const auto states = _readStates.constFind(chatId);
    if (states == _readStates.cend())
        return 0;
    const auto own = states->constFind(me);
    return own == states->cend() ? 0 : own->read_seq();
}

int TavoSession::unreadCount(qint64 chatId) const
{
    if (!_me)
        return 0;
    const qint64 me = _me->id();
    const qint64 readPosition = _ownReadSeq(chatId, me);
    const quint64 version = _messageVersions.value(chatId);
    const auto memo = _unreadMemo.constFind(chatId);
    if (memo != _unreadMemo.cend() && memo->version == version && memo->readSeq == readPosition)
        return memo->count;
    int count = 0;
    // While the chat's older history is loading, the model counts from its lowest loaded seq up
    // and the database below it (it holds the same copies of any older message the model got
    // meanwhile).
    const auto older = _olderInDb.constFind(chatId);
    const qint64 countAbove = older == _olderInDb.cend() ? readPosition : std::max(readPosition, *older - 1);
    const auto messages = _messages.constFind(chatId);
    if (messages != _messages.cend()) {
        // A deleted message is nothing left to read.
        for (auto it = messages->upperBound(countAbove); it != messages->cend(); ++it)
            if (it->sender_id() != me && !it->deleted())
                ++count;
    }
    if (countAbove > readPosition && _db) {
        const std::optional<int> ahead =
            _unreadAhead ? _unreadAhead->take(chatId, readPosition, countAbove + 1, me) : std::nullopt;
        count += ahead ? *ahead : _db->countUnread(chatId, readPosition, countAbove + 1, me);
    }
    _unreadMemo.insert(chatId, UnreadMemo{version, readPosition, count});
    return count;
}

// ---- Names ------------------------------------------------------------------------------------

QStringList TavoSession::typingNames(qint64 chatId)
{
    QStringList names;
    const auto entry = _typing.find(chatId);
    if (entry == _typing.end())
        return names;
    const QDateTime now = _env.now();
    const qint64 expiryMs = _env.typingExpiry.count();
    for (auto it = entry->begin(); it != entry->end();) {
        if (it.value().msecsTo(now) > expiryMs)
            it = entry->erase(it);
        else
            ++it;
    }
    const auto members = _members.constFind(chatId);
    const auto peer = _peers.constFind(chatId);
    for (auto it = entry->cbegin(); it != entry->cend(); ++it) {
        const qint64 accountId = it.key();
        if (_me && accountId == _me->id())
            continue;
        std::optional<QString> name;
        if (members != _members.cend()) {
            for (const ChatMemberInfo &member : *members) {
                if (member.accountId == accountId) {
                    name = member.displayName;
                    break;
                }
            }
        }
        if (!name && peer != _peers.cend() && peer->id() == accountId)
            name = QString::fromStdString(peer->display_name());
        names.append(name.value_or(QStringLiteral("…")));
    }
    if (!_typingTimer) {
        _typingTimer = new QTimer(this);
        _typingTimer->setSingleShot(true);
        QTimer *timer = _typingTimer;
        connect(timer, &QTimer::timeout, this, [this, timer] {
            timer->deleteLater();
            if (_typingTimer == timer)
                _typingTimer = nullptr;
            notify();
        });
        timer->start(_env.typingRefresh);
    }
    return names;
}

QString TavoSession::memberName(qint64 chatId, qint64 accountId) const
{
    const auto members = _members.constFind(chatId);
    if (members != _members.cend()) {
        for (const ChatMemberInfo &member : *members) {
            if (member.accountId == accountId) {
                if (!member.displayName.isEmpty())
                    return member.displayName;
                break;
            }
        }
    }
    const auto peer = _peers.constFind(chatId);
    if (peer != _peers.cend() && peer->id() == accountId) {
        const QString displayName = QString::fromStdString(peer->display_name());
        return displayName.isEmpty() ? QString::fromStdString(peer->username()) : displayName;
    }
    return QString();
}

// ---- Local search -----------------------------------------------------------------------------

LocalSearchResult TavoSession::searchLocal(const QString &query) const
{
    LocalSearchResult result;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty() || !_db)
        return result;
    // The database binds the text as a literal pattern: "%", "_" and the escape character match
    // only themselves. It ignores case for ASCII letters only; the pass over the model's chats
    // catches the rest.
    result.chats = _db->searchChats(trimmed);
    const QString needle = trimmed.toLower();
    QSet<qint64> chatIds;
    for (const ChatHit &hit : std::as_const(result.chats))
        chatIds.insert(hit.chatId);
    for (auto it = _chats.cbegin(); it != _chats.cend(); ++it) {
        if (chatIds.contains(it.key()))
            continue;
        const QString title = QString::fromStdString(it->title());
        if (title.toLower().contains(needle)) {
            result.chats.append(ChatHit{it.key(), title});
            chatIds.insert(it.key());
        }
    }

    // Messages: one pass over the model. Once restore's second step is done the model holds
    // every stored message (a message is stored only as it enters the model), so this pass
    // finds every message the database's LIKE would find, and more, since it lower-cases all of
    // Unicode where the database folds ASCII letters only. While a chat's older history is still
    // loading, its stored messages below the model's lowest seq are read from the database and
    // matched by the same rule, here, and the model's part starts at that seq.
    // The model holds the first kHeldTextBytes of a long text (heldText): where the held part does
    // not hold the word, the database's whole text is read, one message at a time, and matched by
    // the same rule. A chat without long texts never reads the database here.
    struct Hit {
        qint64 createdMs;
        qint64 chatId;
        qint64 seq;
        qsizetype stored = -1; // the text read from the database, for a message not loaded yet
    };
    std::vector<Hit> hits;
    for (auto chat = _messages.cbegin(); chat != _messages.cend(); ++chat) {
        const SearchRows &searched = _searchRowsOf(chat.key(), *chat);
        const std::vector<SearchRow> &rows = searched.rows;
        auto start = rows.cbegin();
        if (const auto older = _olderInDb.constFind(chat.key()); older != _olderInDb.cend())
            start = std::lower_bound(rows.cbegin(), rows.cend(), *older,
                                     [](const SearchRow &r, qint64 seq) { return r.seq < seq; });
        for (auto row = start; row != rows.cend(); ++row)
            if (row->lowered.contains(needle))
                hits.push_back(Hit{row->createdMs, chat.key(), row->seq});
        const size_t first = size_t(start - rows.cbegin());
        for (const size_t i : searched.cut) {
            const SearchRow &row = rows[i];
            if (i < first || row.lowered.contains(needle))
                continue;
            if (wholeText(chat.key(), row.seq).toLower().contains(needle))
                hits.push_back(Hit{row.createdMs, chat.key(), row.seq});
        }
    }
    // A hit keeps what the model would hold of its text, never a whole long one.
    QList<QString> stored;
    for (auto older = _olderInDb.cbegin(); older != _olderInDb.cend(); ++older) {
        _db->forEachText(older.key(), older.value(), [&](qint64 seq, qint64 createdMs, QString text) {
            if (!text.toLower().contains(needle))
                return;
            hits.push_back(Hit{createdMs, older.key(), seq, stored.size()});
            stored.append(heldForm(std::move(text)));
        });
    }
    const auto newestFirst = [](const Hit &a, const Hit &b) {
        if (a.createdMs != b.createdMs)
            return a.createdMs > b.createdMs;
        return a.chatId != b.chatId ? a.chatId > b.chatId : a.seq > b.seq;
    };
    const size_t kept = std::min<size_t>(hits.size(), 50);
    std::partial_sort(hits.begin(), hits.begin() + qsizetype(kept), hits.end(), newestFirst);
    result.messages.reserve(qsizetype(kept));
    for (size_t i = 0; i < kept; ++i) {
        if (hits[i].stored >= 0) {
            result.messages.append(SearchHit{hits[i].chatId, hits[i].seq, stored.at(hits[i].stored),
                                             QDateTime::fromMSecsSinceEpoch(hits[i].createdMs, Qt::UTC)});
            continue;
        }
        const v1::Message &message = *_messages.constFind(hits[i].chatId)->constFind(hits[i].seq);
        result.messages.append(SearchHit{hits[i].chatId, hits[i].seq, QString::fromStdString(message.text()),
                                         utcFromTimestamp(message.created_at())});
    }
    return result;
}

const TavoSession::SearchRows &TavoSession::_searchRowsOf(qint64 chatId,
                                                          const QMap<qint64, v1::Message> &messages) const
{
    const quint64 version = _messageVersions.value(chatId);
    auto cached = _searchRows.find(chatId);
    if (cached != _searchRows.end() && cached->version == version)
        return *cached;
    SearchRows made;
    made.version = version;
    made.rows.reserve(size_t(messages.size()));
    for (const v1::Message &message : messages) {
        if (message.deleted() || message.text().empty())
            continue;
        if (mayBeCutText(message.text()))
            made.cut.push_back(made.rows.size());
        made.rows.push_back(SearchRow{message.seq(), utcFromTimestamp(message.created_at()).toMSecsSinceEpoch(),
                                      QString::fromStdString(message.text()).toLower()});
    }
    cached = _searchRows.insert(chatId, std::move(made));
    return *cached;
}

// ---- Groups and channels ----------------------------------------------------------------------

QList<GroupCandidate> TavoSession::groupCandidates() const
{
    QList<GroupCandidate> candidates;
    QSet<qint64> seen;
    for (auto it = _chats.cbegin(); it != _chats.cend(); ++it) {
        if (it->type() != v1::CHAT_TYPE_PRIVATE)
            continue;
        const auto peer = _peers.constFind(it.key());
        if (peer == _peers.cend() || (_me && peer->id() == _me->id()) || seen.contains(peer->id()))
            continue;
        seen.insert(peer->id());
        candidates.append(GroupCandidate{QString::fromStdString(peer->username()),
                                         QString::fromStdString(peer->display_name())});
    }
    return candidates;
}

bool TavoSession::canPublishIn(qint64 chatId) const
{
    const auto chat = _chats.constFind(chatId);
    if (chat == _chats.cend() || chat->type() != v1::CHAT_TYPE_CHANNEL)
        return true;
    const qint64 me = _me ? _me->id() : 0;
    const auto members = _members.constFind(chatId);
    if (members == _members.cend())
        return false;
    for (const ChatMemberInfo &member : *members)
        if (member.accountId == me)
            return member.isAdmin || member.mayPublish();
    return false;
}

bool TavoSession::isDiscussionOfChannel(qint64 chatId) const
{
    for (const v1::Chat &chat : _chats)
        if (chat.type() == v1::CHAT_TYPE_CHANNEL && chat.discussion_chat_id() == chatId)
            return true;
    return false;
}

// ---- Missed calls -----------------------------------------------------------------------------

qint64 TavoSession::_loadMissedSeen()
{
    if (_missedSeenMs > 0)
        return _missedSeenMs;
    if (_db) {
        if (const std::optional<QString> value = _db->queryMeta(kMissedSeenKey)) {
            bool ok = false;
            const qint64 ms = value->toLongLong(&ok);
            _missedSeenMs = ok ? ms : 0;
        }
    }
    return _missedSeenMs;
}

int TavoSession::missedCallsCount()
{
    const qint64 seen = _loadMissedSeen();
    if (!_callHistory)
        return 0;
    int count = 0;
    for (const v1::CallHistoryEntry &entry : *_callHistory) {
        if (entry.outgoing() || entry.reason() != v1::CALL_END_REASON_MISSED)
            continue;
        if (_me && entry.peer_id() == _me->id())
            continue;
        if (entry.created_at_ms() > seen)
            ++count;
    }
    return count;
}

void TavoSession::markMissedCallsSeen()
{
    _missedSeenMs = _env.now().toMSecsSinceEpoch();
    if (_db)
        _db->executeMeta(kMissedSeenKey, QString::number(_missedSeenMs));
    notify();
}

// ---- Mute and hide ----------------------------------------------------------------------------

QCoro::Task<void> TavoSession::setChatMute(qint64 chatId, bool muted)
{
    _requireConn();
    const ConnectionPtr connection = _conn;
    QPointer<TavoSession> self(this);
    co_await connection->setChatMute(chatId, muted ? -1 : 0);
    if (!self)
        co_return;
    if (muted)
        _muted.insert(chatId);
    else
        _muted.remove(chatId);
    _touchChat(chatId);
    _persistMutes();
    notify();
}

void TavoSession::_persistMutes()
{
    if (!_db)
        return;
    QStringList ids;
    ids.reserve(_muted.size());
    for (const qint64 id : std::as_const(_muted))
        ids.append(QString::number(id));
    _db->executeMeta(kMutedChatsKey, ids.join(QLatin1Char(',')));
}

void TavoSession::hideChatLocally(qint64 chatId)
{
    _hiddenChats.insert(chatId);
    _touchChat(chatId);
    if (_db)
        _db->hideChat(chatId);
    notify();
}

// ---- Small look-ups ---------------------------------------------------------------------------

std::optional<v1::Chat> TavoSession::chatOf(qint64 chatId) const
{
    const auto it = _chats.constFind(chatId);
    return it == _chats.cend() ? std::nullopt : std::optional<v1::Chat>(*it);
}

v1::ChatType TavoSession::chatTypeOf(qint64 chatId) const
{
    const auto it = _chats.constFind(chatId);
    return it == _chats.cend() ? v1::CHAT_TYPE_PRIVATE : it->type();
}

std::optional<QString> TavoSession::chatTitle(qint64 chatId) const
{
    const auto peer = _peers.constFind(chatId);
    if (peer != _peers.cend()) {
        const QString displayName = QString::fromStdString(peer->display_name());
        return displayName.isEmpty() ? QString::fromStdString(peer->username()) : displayName;
    }
    const auto chat = _chats.constFind(chatId);
    if (chat == _chats.cend())
        return std::nullopt;
    return QString::fromStdString(chat->title());
}

std::optional<v1::Account> TavoSession::peerOf(qint64 chatId) const
{
    const auto it = _peers.constFind(chatId);
    return it == _peers.cend() ? std::nullopt : std::optional<v1::Account>(*it);
}

qint64 TavoSession::chatAutoDeleteAfter(qint64 chatId) const
{
    const auto it = _chats.constFind(chatId);
    return it == _chats.cend() ? 0 : qint64(it->auto_delete_after());
}

std::optional<qint64> TavoSession::pinnedOf(qint64 chatId) const
{
    const auto it = _pinned.constFind(chatId);
    return it == _pinned.cend() ? std::nullopt : std::optional<qint64>(*it);
}

std::optional<v1::ChannelPostMeta> TavoSession::postMeta(qint64 chatId, qint64 seq) const
{
    return findIn(_postMeta, chatId, seq);
}

std::optional<v1::MessageReactions> TavoSession::reactionsOf(qint64 chatId, qint64 seq) const
{
    return findIn(_reactions, chatId, seq);
}

std::optional<v1::PollResults> TavoSession::pollResultsOf(qint64 chatId, qint64 seq) const
{
    return findIn(_polls, chatId, seq);
}

std::optional<v1::TaskListSnapshot> TavoSession::taskListOf(qint64 chatId, qint64 seq) const
{
    return findIn(_taskLists, chatId, seq);
}

std::optional<v1::LocationSnapshot> TavoSession::locationOf(qint64 chatId, qint64 seq) const
{
    return findIn(_locations, chatId, seq);
}

std::optional<v1::OwnerTransferOffer> TavoSession::ownershipOfferFor(qint64 chatId) const
{
    const auto it = _ownershipOffers.constFind(chatId);
    return it == _ownershipOffers.cend() ? std::nullopt : std::optional<v1::OwnerTransferOffer>(*it);
}

std::optional<QList<ChatMemberInfo>> TavoSession::cachedMembers(qint64 chatId) const
{
    const auto it = _members.constFind(chatId);
    return it == _members.cend() ? std::nullopt : std::optional<QList<ChatMemberInfo>>(*it);
}

bool TavoSession::isBlocked(qint64 accountId) const
{
    for (const qint64 id : _blocked)
        if (id == accountId)
            return true;
    return false;
}

bool TavoSession::isContact(qint64 accountId) const
{
    if (!_contacts)
        return false;
    for (const v1::Account &account : *_contacts)
        if (account.id() == accountId)
            return true;
    return false;
}

} // namespace tavo
