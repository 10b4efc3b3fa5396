// Server operations of TavoSession that the screens call: each checks that the session is
// online, sends one request on the current connection, folds the answer into the model (and
// the local database where the chat list is concerned) and notifies. Message actions, contacts,
// profile and account, groups, members and invites, channels and posts live here; polls, task
// lists, locations, notification preferences and emoji sets in session_content_ops.cpp.

#include "session/session.h"

#include <QPointer>

#include <algorithm>

namespace tavo {

namespace {

QString unavailableText() { return QStringLiteral("Сервис временно недоступен, попробуйте позже"); }
QString sessionUnknownText() { return QStringLiteral("сеанс не опознан — перезайдите в аккаунт"); }

// Copies the items out of the protobuf message. The callers pass a field of an answer that lives
// only in their own coroutine frame, so what they return or store must be an independent list. An
// empty field gives an empty list.
template <typename T>
QList<T> listOf(const google::protobuf::RepeatedPtrField<T> &items)
{
    return QList<T>(items.begin(), items.end());
}

} // namespace

// Gate for the operations below. A connection object alone is not enough: the state must be online
// too, otherwise TavoStateError is thrown with one of two texts chosen by the caller. Since the
// callers are coroutines, the exception reaches the screen when it awaits the task, not at the
// call itself. The caller keeps the returned copy, so a request stays on the connection it started
// with even if _conn is replaced during the wait.
ConnectionPtr TavoSession::_onlineConn(OfflineText text) const
{
    if (!_conn || _state != SessionState::online)
        throw TavoStateError(text == OfflineText::unavailable ? unavailableText() : stateText::noConnection());
    return _conn;
}

// Forgets the cached member list after a change to membership or rights instead of patching it.
// The next loadMembers finds nothing in the cache and asks the server, even without force.
// Listeners are notified with the list already gone.
void TavoSession::_dropMembers(qint64 chatId)
{
    _members.remove(chatId);
    notify();
}

// Shared last step of createGroup, createChannel and joinByInvite. It is a plain function, not a
// coroutine, so the references into the caller's answer stay valid throughout. Chat and members
// are both in place before notify, so a listener never sees the new chat without its member list.
// With toDb false, or with no database open, only the model in memory changes.
void TavoSession::_adoptNewChat(const v1::Chat &chat, const google::protobuf::RepeatedPtrField<v1::MemberInfo> &members,
                                bool toDb)
{
    _chats.insert(chat.id(), chat);
    _touchChat(chat.id());
    _markChatAdded(chat.id());
    QList<ChatMemberInfo> list;
    list.reserve(members.size());
    for (const v1::MemberInfo &member : members)
        list.append(ChatMemberInfo::fromProto(member));
    _members.insert(chat.id(), list);
    if (toDb && _db)
        _db->upsertChat(chat);
    notify();
}

// ---- Messages, reactions and chat settings ----------------------------------------------------

QCoro::Task<void> TavoSession::deleteMessage(qint64 chatId, qint64 seq)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->deleteMessage(chatId, seq);
}

QCoro::Task<void> TavoSession::pinMessage(qint64 chatId, qint64 seq)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    co_await conn->pinMessage(chatId, seq);
}

QCoro::Task<void> TavoSession::unpinMessage(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    co_await conn->unpinMessage(chatId);
}

// Decides between setting and withdrawing from the reactions known locally, not from a fresh
// server answer. For example, with me = 7 and a group for the chosen emoji holding accounts 5 and
// 7, mine becomes true and a null string is sent; if the group holds only 5, the emoji itself is
// sent. The local reactions are not changed here.
QCoro::Task<void> TavoSession::toggleReaction(qint64 chatId, qint64 seq, QString emoji)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    // Without a known own account the id is 0, so the search below finds no own reaction unless a
    // group lists account 0, and the emoji is sent as a new one.
    const qint64 me = _me ? _me->id() : 0;
    bool mine = false;
    if (const std::optional<v1::MessageReactions> reactions = reactionsOf(chatId, seq)) {
        const std::string wanted = emoji.toStdString();
        for (const v1::ReactionGroup &group : reactions->groups()) {
            // Both conditions must hold in the same group: an own reaction with a different emoji
            // does not count, so choosing another emoji sends that emoji instead of a withdrawal.
            if (group.emoji() == wanted
                && std::find(group.account_ids().begin(), group.account_ids().end(), me) != group.account_ids().end()) {
                mine = true;
                break;
            }
        }
    }
    const QString sent = mine ? QString() : emoji;
    co_await conn->setReaction(chatId, seq, sent);
}

QCoro::Task<void> TavoSession::reportMessage(qint64 chatId, qint64 seq, QString reason)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->reportMessage(chatId, seq, reason);
}

QCoro::Task<void> TavoSession::setChatAutoDelete(qint64 chatId, quint32 seconds)
{
    const ConnectionPtr conn = _onlineConn();
    // The session may be destroyed while the request is under way. QPointer then turns null, so it
    // must be checked after each wait and before any member is touched; reading a member through a
    // dangling this would be undefined behaviour. The methods below that change state after a wait
    // follow the same pattern.
    QPointer<TavoSession> self(this);
    co_await conn->setChatAutoDelete(chatId, seconds);
    if (!self)
        co_return;
    // The new period comes back with the chat list; nobody waits for it.
    [](QPointer<TavoSession> session, ConnectionPtr connection) -> QCoro::Task<void> {
        try {
            if (session)
                co_await session->_reconcileChats(*connection);
        } catch (const std::exception &) {
            // The next reconcile brings it.
        }
    }(self, conn);
}

// The block list is fetched again only after the server has accepted the change, so a refused
// request leaves the local list as it was. If the session is gone by then, the operation still
// ends normally, because the server side is done.
QCoro::Task<void> TavoSession::block(QString username)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    QPointer<TavoSession> self(this);
    co_await conn->blockUser(username);
    if (self)
        co_await _afterBlockChange(conn);
}

QCoro::Task<void> TavoSession::unblock(QString username)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    QPointer<TavoSession> self(this);
    co_await conn->unblockUser(username);
    if (self)
        co_await _afterBlockChange(conn);
}

// Common tail of block and unblock. It reloads the whole list from the server rather than editing
// one entry, and notifies only once the reload has finished. It makes its own QPointer, since the
// reload is another wait during which the session can disappear.
QCoro::Task<void> TavoSession::_afterBlockChange(ConnectionPtr connection)
{
    QPointer<TavoSession> self(this);
    co_await _reloadBlocks(connection);
    if (self)
        notify();
}

// ---- Private chats, contacts, profile and account ---------------------------------------------

QCoro::Task<qint64> TavoSession::openChatByUsername(QString username)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const v1::PrivateChatInfo info = co_await conn->openPrivateChat(username);
    const qint64 chatId = info.chat().id();
    if (self) {
        _chats.insert(chatId, info.chat());
        // The name must be learned before _followRenames runs, so that other places holding the
        // old name can follow it. The result of _followRenames is ignored here, because notify is
        // called below in either case.
        _learnName(info.peer().id(), QString::fromStdString(info.peer().username()),
                   QString::fromStdString(info.peer().display_name()));
        _followRenames();
        _peers.insert(chatId, info.peer());
        _touchChat(chatId);
        if (_db) {
            _db->upsertPeer(chatId, info.peer());
            _db->upsertChat(info.chat());
        }
        notify();
    }
    co_return chatId;
}

QCoro::Task<v1::Account> TavoSession::lookupProfile(QString username)
{
    const ConnectionPtr conn = _onlineConn();
    v1::Account account = co_await conn->lookupProfile(username);
    co_return account;
}

// The answer replaces the cached contact list as a whole, so entries that the server no longer
// returns disappear. If the request fails, the exception passes to the caller and the earlier list
// stays.
QCoro::Task<QList<v1::Account>> TavoSession::contacts()
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    QList<v1::Account> list = co_await conn->listContacts();
    if (self) {
        _contacts = list;
        notify();
    }
    co_return list;
}

QCoro::Task<v1::Account> TavoSession::addContact(QString username)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    v1::Account account = co_await conn->addContact(username);
    if (self) {
        if (!_contacts)
            _contacts.emplace();
        const qint64 id = account.id();
        // Removing by id before appending keeps one entry per account and takes over its newest
        // data. With contacts 3, 7, 9, adding 7 again gives 3, 9, 7: the account moves to the end.
        _contacts->removeIf([id](const v1::Account &a) { return a.id() == id; });
        _contacts->append(account);
        notify();
    }
    co_return account;
}

QCoro::Task<void> TavoSession::removeContact(qint64 accountId)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->removeContact(accountId);
    if (!self)
        co_return;
    // If the list was never loaded it stays unset, rather than becoming an empty list that would
    // look like an account without contacts.
    if (_contacts)
        _contacts->removeIf([accountId](const v1::Account &a) { return a.id() == accountId; });
    notify();
}

QCoro::Task<void> TavoSession::updateProfileEx(QString displayName, std::optional<QString> avatarFileId,
                                               std::optional<QString> bio, std::optional<QString> newUsername)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const v1::Account account = co_await conn->updateProfileEx(displayName, avatarFileId, bio, newUsername);
    if (!self)
        co_return;
    // The own account is taken from the server's answer, not from the arguments, so _me holds what
    // was really accepted.
    _me = account;
    notify();
}

QCoro::Task<QList<v1::CallHistoryEntry>> TavoSession::callHistory()
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const v1::CallHistory history = co_await conn->listCalls();
    QList<v1::CallHistoryEntry> entries = listOf(history.entries());
    if (self) {
        _callHistory = entries;
        notify();
    }
    co_return entries;
}

QCoro::Task<AccountSettingsValues> TavoSession::accountSettings()
{
    const ConnectionPtr conn = _onlineConn();
    const v1::GetAccountSettingsResult result = co_await conn->getAccountSettings();
    AccountSettingsValues values;
    // A field absent from the answer leaves the default of AccountSettingsValues in place. Reading
    // it without the has_ check would give protobuf's default 0, which could not be told apart
    // from a 0 that was really set.
    if (result.settings().has_auto_session_days())
        values.autoSessionDays = result.settings().auto_session_days();
    if (result.settings().has_auto_delete_private_after())
        values.autoDeletePrivateAfter = result.settings().auto_delete_private_after();
    co_return values;
}

// The request carries two settings, and this method fills only the first; nullopt in the second
// place marks the private chat period as not given. setAutoDeletePrivateAfter fills the second
// place, so the order of the arguments matters.
QCoro::Task<void> TavoSession::setAutoSessionDays(quint32 days)
{
    const ConnectionPtr conn = _onlineConn();
    const std::optional<uint32_t> value = days;
    co_await conn->setAccountSettings(value, std::nullopt);
}

QCoro::Task<void> TavoSession::setAutoDeletePrivateAfter(std::optional<quint32> seconds)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->setAccountSettings(std::nullopt, seconds);
}

QCoro::Task<QList<v1::SessionInfo>> TavoSession::listSessions()
{
    const ConnectionPtr conn = _onlineConn();
    const v1::ListSessionsResult result = co_await conn->listSessions(_sessionId);
    QList<v1::SessionInfo> sessions = listOf(result.sessions());
    co_return sessions;
}

QCoro::Task<void> TavoSession::revokeSession(QString sessionId)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->revokeSession(sessionId);
}

QCoro::Task<void> TavoSession::revokeOtherSessions()
{
    // The own id goes into the request, so it is checked first, even before the connection. A
    // session that is both offline and without an id therefore reports the unrecognised session,
    // not the missing connection.
    if (_sessionId.isEmpty())
        throw TavoStateError(sessionUnknownText());
    const ConnectionPtr conn = _onlineConn();
    co_await conn->revokeOtherSessions(_sessionId);
}

// ---- Groups, members and invites -----------------------------------------------------------------

QCoro::Task<qint64> TavoSession::createGroup(QString title, QStringList memberUsernames,
                                             std::optional<QString> createKey)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    // A missing key is sent as a null string; a given key is passed on unchanged.
    const QString key = createKey.value_or(QString());
    const v1::GroupInfo info = co_await conn->createGroup(title, memberUsernames, key);
    const qint64 chatId = info.chat().id();
    // The chat reaches the local database with the next update or reconcile.
    if (self)
        _adoptNewChat(info.chat(), info.members(), false);
    co_return chatId;
}

QCoro::Task<void> TavoSession::updateGroup(qint64 chatId, GroupProfileChanges changes)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const v1::GroupInfo info = co_await conn->updateGroup(chatId, changes.avatarFileId, changes.description,
                                                          changes.title, changes.username, changes.welcomeMessage);
    if (!self)
        co_return;
    // The stored chat is the server's answer, not the requested changes, and it replaces the
    // earlier record completely. The cached member list is left alone.
    _chats.insert(chatId, info.chat());
    _touchChat(chatId);
    if (_db)
        _db->upsertChat(info.chat());
    notify();
}

// The chat is removed locally only after the server has confirmed. If the request throws, the chat
// remains in the list and the caller gets the error; leaveGroup works the same way.
QCoro::Task<void> TavoSession::deleteGroup(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->deleteGroup(chatId);
    if (self)
        _removeChatLocally(chatId);
}

QCoro::Task<void> TavoSession::leaveGroup(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->leaveGroup(chatId);
    if (self)
        _removeChatLocally(chatId);
}

// Unlike the other operations, this one does not throw when offline: it returns the cached list,
// even with force, or nullopt if there is none. nullopt means that no list could be obtained,
// while an empty list is a real answer. A failed request also gives nullopt, and a list cached
// earlier stays in _members.
QCoro::Task<std::optional<QList<ChatMemberInfo>>> TavoSession::loadMembers(qint64 chatId, bool force)
{
    const auto cached = _members.constFind(chatId);
    std::optional<QList<ChatMemberInfo>> current;
    // The list is copied out of the cache here, because the iterator must not be used after a
    // wait, when _members may have changed.
    if (cached != _members.cend())
        current = *cached;
    if (current && !force)
        co_return current;
    if (!_conn || _state != SessionState::online)
        co_return current;

    QPointer<TavoSession> self(this);
    const ConnectionPtr conn = _conn;
    std::optional<QList<ChatMemberInfo>> none;
    try {
        const v1::MemberList answer = co_await conn->chatMembers(chatId);
        if (!self)
            co_return none;
        QList<ChatMemberInfo> list;
        list.reserve(answer.members_size());
        for (const v1::MemberInfo &member : answer.members())
            list.append(ChatMemberInfo::fromProto(member));
        _members.insert(chatId, list);
        // The members' names as they are now: the other chats' lists that hold them follow.
        for (const ChatMemberInfo &member : std::as_const(list))
            _learnName(member.accountId, member.username, member.displayName);
        // Storing the list does not notify by itself; the caller receives it as the return value.
        // Listeners are told only if a rename was carried into other lists, or if the peer below
        // changes.
        if (_followRenames())
            notify();

        // In a private chat of two the other member is the chat's peer.
        if (chatTypeOf(chatId) == v1::CHAT_TYPE_PRIVATE && answer.members_size() == 2) {
            // Starts with the first member and moves to the first one whose id differs from the
            // own. With members 7 and 12 and the own id 7, the loop skips 7 and picks 12.
            const v1::MemberInfo *other = &answer.members(0);
            for (const v1::MemberInfo &member : answer.members()) {
                if (_me && member.member().account_id() != _me->id()) {
                    other = &member;
                    break;
                }
            }
            // A peer that changed its name is updated too; what the member record does not
            // carry (the picture, say) is kept from the known peer of the same id.
            const auto peer = _peers.constFind(chatId);
            // The known peer counts only if its id matches. The condition below relies on this:
            // samePeer is tested first, so peer is dereferenced only when it was found. With equal
            // id and equal names nothing is written and no one is notified.
            const bool samePeer = peer != _peers.cend() && peer->id() == other->member().account_id();
            if (!samePeer || peer->username() != other->account().username()
                || peer->display_name() != other->account().display_name()) {
                // Copying the known peer keeps its remaining fields; for a different id an empty
                // account is used, so nothing of the former peer leaks into the new one. The copy
                // is complete before the insert below, after which the iterator is no longer used.
                v1::Account account = samePeer ? *peer : v1::Account();
                account.set_id(other->member().account_id());
                account.set_username(other->account().username());
                account.set_display_name(other->account().display_name());
                _peers.insert(chatId, account);
                _touchChat(chatId);
                if (_db)
                    _db->upsertPeer(chatId, account);
                notify();
            }
        }
        std::optional<QList<ChatMemberInfo>> loaded = list;
        co_return loaded;
    } catch (const std::exception &) {
        // Errors are not passed on, so callers must check for nullopt instead of catching.
        co_return none;
    }
}

QCoro::Task<void> TavoSession::removeGroupMember(qint64 chatId, qint64 accountId)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->removeMember(chatId, accountId);
    if (self)
        _dropMembers(chatId);
}

QCoro::Task<void> TavoSession::setMemberRights(qint64 chatId, qint64 accountId, v1::MemberAction action,
                                               std::optional<quint64> rightsMask)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    // Keeps the difference between no mask and a mask of 0: nullopt stays nullopt, while 0 arrives
    // as a present value of 0.
    const std::optional<uint64_t> mask = rightsMask ? std::optional<uint64_t>(*rightsMask) : std::nullopt;
    co_await conn->setMemberRights(chatId, accountId, action, mask);
    if (self)
        _dropMembers(chatId);
}

QCoro::Task<void> TavoSession::offerOwnership(qint64 chatId, qint64 accountId, bool stayAdmin)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->offerOwnership(chatId, accountId, stayAdmin);
}

// NOT_FOUND is treated like a successful answer: the offer is cleared locally and, with accept,
// the members are dropped too. Any other API error is thrown again before the local state changes,
// so the offer stays visible and can be answered later.
QCoro::Task<void> TavoSession::respondOwnershipOffer(qint64 chatId, bool accept)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    try {
        co_await conn->respondOwnershipOffer(chatId, accept);
    } catch (const TavoApiError &error) {
        // The offer no longer exists on the server: nothing is left to answer. Decided by the
        // code alone, never by the text of the message.
        if (error.code() != v1::ERROR_CODE_NOT_FOUND)
            throw;
    }
    if (!self)
        co_return;
    _ownershipOffers.remove(chatId);
    // Accepting can change the roles, so the cached member list is dropped and the next
    // loadMembers fetches it. Declining leaves the list valid.
    if (accept)
        _members.remove(chatId);
    notify();
}

QCoro::Task<QString> TavoSession::createInvite(qint64 chatId, std::optional<qint32> durationSeconds,
                                               std::optional<qint32> maxUses)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    const v1::InviteInfo invite = co_await conn->createInvite(chatId, durationSeconds, maxUses);
    QString link = QStringLiteral("tavo://join/") + QString::fromStdString(invite.token());
    co_return link;
}

QCoro::Task<v1::InviteList> TavoSession::listInvites(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    v1::InviteList list = co_await conn->listInvites(chatId);
    co_return list;
}

QCoro::Task<void> TavoSession::revokeInvite(qint64 chatId, QString token)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->revokeInvite(chatId, token);
}

QCoro::Task<qint64> TavoSession::joinByInvite(QString token)
{
    const ConnectionPtr conn = _onlineConn(OfflineText::unavailable);
    QPointer<TavoSession> self(this);
    const v1::GroupInfo info = co_await conn->joinByInvite(token);
    const qint64 chatId = info.chat().id();
    if (self)
        _adoptNewChat(info.chat(), info.members(), true);
    co_return chatId;
}

QCoro::Task<QList<v1::JoinRequestInfo>> TavoSession::listJoinRequests(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    const v1::JoinRequestList answer = co_await conn->listJoinRequests(chatId);
    QList<v1::JoinRequestInfo> requests = listOf(answer.requests());
    co_return requests;
}

// The member list is dropped for a rejection as well as an approval; the cost is one more fetch at
// the next loadMembers.
QCoro::Task<void> TavoSession::decideJoinRequest(qint64 chatId, qint64 accountId, bool approve)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->decideJoinRequest(chatId, accountId, approve);
    if (self)
        _dropMembers(chatId);
}

QCoro::Task<v1::AdminLog> TavoSession::adminLog(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    v1::AdminLog log = co_await conn->getAdminLog(chatId);
    co_return log;
}

// ---- Channels and posts --------------------------------------------------------------------------

QCoro::Task<qint64> TavoSession::createChannel(QString title, QString description, QString username, bool isPublic,
                                               bool joinRequestsRequired)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    // The connection takes the arguments in another order than this method: the username comes
    // last, after the two flags. Title, description and username are all QString, so the compiler
    // would not notice if they were swapped.
    const v1::ChannelInfo info = co_await conn->createChannel(title, description, isPublic, joinRequestsRequired,
                                                              username);
    const qint64 chatId = info.chat().id();
    if (self)
        _adoptNewChat(info.chat(), info.members(), true);
    co_return chatId;
}

// Joining can end in membership or only in a request. With joined false and requested true the
// chat id is still returned, but the chat is not added to the list.
QCoro::Task<JoinChannelOutcome> TavoSession::joinChannel(QString username)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    const v1::JoinChannelResult result = co_await conn->joinChannel(username);
    JoinChannelOutcome outcome;
    outcome.chatId = result.chat().id();
    outcome.joined = result.joined();
    outcome.requested = result.requested();
    if (self) {
        // A chat already in the model is kept and not marked as added a second time. No member
        // list is stored here, so loadMembers will fetch it when needed.
        if (outcome.joined && !_chats.contains(outcome.chatId)) {
            _chats.insert(outcome.chatId, result.chat());
            _touchChat(outcome.chatId);
            _markChatAdded(outcome.chatId);
            if (_db)
                _db->upsertChat(result.chat());
        }
        notify();
    }
    co_return outcome;
}

QCoro::Task<v1::ChannelPreview> TavoSession::previewChannel(QString username)
{
    const ConnectionPtr conn = _onlineConn();
    v1::ChannelPreview preview = co_await conn->previewChannel(username);
    co_return preview;
}

QCoro::Task<QList<v1::Chat>> TavoSession::searchChannels(QString query)
{
    const ConnectionPtr conn = _onlineConn();
    const v1::SearchChannelsResult result = co_await conn->searchChannels(query);
    QList<v1::Chat> chats = listOf(result.chats());
    co_return chats;
}

QCoro::Task<void> TavoSession::linkDiscussion(qint64 channelId, qint64 discussionChatId)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->linkDiscussion(channelId, discussionChatId);
    if (!self)
        co_return;
    // The request returns no chat, so the cached record is edited in place and then saved. For a
    // channel that is not in the model there is nothing to edit, and only notify runs.
    const auto known = _chats.find(channelId);
    if (known != _chats.end()) {
        known->set_discussion_chat_id(discussionChatId);
        _touchChat(channelId);
        if (_db)
            _db->upsertChat(*known);
    }
    notify();
}

QCoro::Task<v1::ChannelStats> TavoSession::channelStats(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    v1::ChannelStats stats = co_await conn->channelStats(chatId);
    co_return stats;
}

QCoro::Task<void> TavoSession::setChannelMemberRole(qint64 chatId, qint64 accountId, v1::ChannelRole role)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->setChannelMemberRole(chatId, accountId, role);
    if (self)
        _dropMembers(chatId);
}

// Both a ban and its removal drop the cached members, whichever value banned has.
QCoro::Task<void> TavoSession::setChannelBan(qint64 chatId, qint64 accountId, bool banned, QString reason)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    co_await conn->setChannelBan(chatId, accountId, banned, reason);
    if (self)
        _dropMembers(chatId);
}

QCoro::Task<QList<v1::ChannelBanInfo>> TavoSession::listChannelBans(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    const v1::ChannelBanList answer = co_await conn->listChannelBans(chatId);
    QList<v1::ChannelBanInfo> items = listOf(answer.items());
    co_return items;
}

QCoro::Task<void> TavoSession::schedulePost(qint64 chatId, v1::MessageKind kind, QString text,
                                            std::optional<v1::Attachment> attachment, QDateTime publishAt)
{
    const ConnectionPtr conn = _onlineConn();
    // The time is converted here, so callers may pass local time. For example, 15:00 at an offset
    // of UTC+3 is sent as 12:00 UTC, the same moment.
    const QDateTime utc = publishAt.toUTC();
    co_await conn->schedulePost(attachment, chatId, kind, utc, text);
}

QCoro::Task<QList<v1::ScheduledPostInfo>> TavoSession::listScheduledPosts(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    const v1::ScheduledPostList answer = co_await conn->listScheduledPosts(chatId);
    QList<v1::ScheduledPostInfo> posts = listOf(answer.posts());
    co_return posts;
}

QCoro::Task<void> TavoSession::cancelScheduledPost(qint64 chatId, qint64 postId)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->cancelScheduledPost(chatId, postId);
}

QCoro::Task<void> TavoSession::suggestPost(qint64 chatId, v1::MessageKind kind, QString text,
                                           std::optional<v1::Attachment> attachment)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->suggestPost(attachment, chatId, kind, text);
}

QCoro::Task<QList<v1::SuggestedPostInfo>> TavoSession::listSuggestedPosts(qint64 chatId)
{
    const ConnectionPtr conn = _onlineConn();
    const v1::SuggestedPostList answer = co_await conn->listSuggestedPosts(chatId);
    QList<v1::SuggestedPostInfo> posts = listOf(answer.posts());
    co_return posts;
}

QCoro::Task<void> TavoSession::decideSuggestedPost(qint64 chatId, qint64 postId, bool approve, QString newText)
{
    const ConnectionPtr conn = _onlineConn();
    co_await conn->decideSuggestedPost(chatId, postId, approve, newText);
}

QCoro::Task<v1::Message> TavoSession::editPost(qint64 chatId, qint64 seq, QString text,
                                               std::optional<v1::Attachment> attachment, bool removeAttachment)
{
    const ConnectionPtr conn = _onlineConn();
    QPointer<TavoSession> self(this);
    // The edit is sent with an empty entity list, so this method passes on plain text without
    // formatting marks.
    const QList<v1::Entity> noEntities;
    const v1::MessageUpdated updated = co_await conn->editMessage(chatId, seq, text, noEntities, attachment,
                                                                  removeAttachment);
    v1::Message message = updated.message();
    if (self) {
        // The server's version of the post goes into the model before notify, so listeners already
        // read the edited text. The caller gets the same message back even if the session no
        // longer exists.
        _ingestServerMessage(message);
        notify();
    }
    co_return message;
}

} // namespace tavo
