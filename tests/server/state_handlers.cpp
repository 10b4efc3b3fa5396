// The stateful mode: one handler per body case over the plain structures of server_state.h.
// Passwords and tokens stay in memory and are never logged.

#include "state_handlers.h"
#include "state_util.h"

#include "protocol/envelope.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

namespace tavo::testserver {

using namespace tavo::v1;

namespace detail {

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Splits a millisecond count into whole seconds and leftover nanoseconds: 1234567 ms becomes 1234
// s and 567000000 ns.
void setTime(google::protobuf::Timestamp *out, int64_t ms)
{
    out->set_seconds(ms / 1000);
    out->set_nanos(int32_t(ms % 1000) * 1000000);
}

// Two 64-bit random values written in hexadecimal, each padded on the left to 16 digits. The
// padding keeps the token at 32 characters even when a value is small: 255 becomes fourteen zeros
// followed by "ff".
QString newToken()
{
    auto *random = QRandomGenerator::global();
    return QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0'))
         + QString::number(random->generate64(), 16).rightJustified(16, QLatin1Char('0'));
}

std::string str(const QString &text) { return text.toStdString(); }
QString qstr(const std::string &text) { return QString::fromStdString(text); }

// Trims first, so that an "@" behind leading blanks is still found: "  @anna " gives "anna". One
// "@" is removed at most, and input of "@" or blanks alone gives an empty string, which callers
// must handle.
QString bareUsername(QString username)
{
    username = username.trimmed();
    if (username.startsWith(QLatin1Char('@')))
        username.remove(0, 1);
    return username;
}

// Null for an unknown id. The pointer leads into the stored record, so changes to the account show
// through it; copy the account when it goes into a message.
const Account *accountRecord(ServerState &world, int64_t id)
{
    const auto it = world.accounts.find(id);
    return it == world.accounts.end() ? nullptr : &it->second.account;
}

// Ties the connection to the account, replacing an earlier binding of the same peer. signedIn()
// and peersOf() both read this table, so from here on the connection may ask as the account and
// receives its pushes. Does nothing when the exchange has no peer.
void bindPeer(Exchange &exchange, int64_t accountId)
{
    if (Peer *peer = exchange.peer())
        exchange.server().state().peerAccounts[peer->id()] = accountId;
}

// The signed-in account of the asking connection; answers UNAUTHORIZED when there is none.
std::optional<int64_t> signedIn(Exchange &exchange)
{
    if (const auto id = accountOf(exchange.server(), exchange.peer()))
        return id;
    exchange.replyError(ERROR_CODE_UNAUTHORIZED, QStringLiteral("not signed in"));
    return std::nullopt;
}

// The chat when `accountId` is a member; answers NOT_FOUND otherwise.
ChatRecord *memberChat(Exchange &exchange, int64_t chatId, int64_t accountId)
{
    auto &chats = exchange.server().state().chats;
    const auto it = chats.find(chatId);
    // A chat that does not exist and a chat the account is not in get the same answer, so an
    // outsider cannot tell the two apart.
    if (it == chats.end() || !it->second.hasMember(accountId)) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("chat not found"));
        return nullptr;
    }
    return &it->second;
}

// Appends `update` to the account's stream (giving it the next update id); pushes it in an
// update batch to the account's connected peers when `push`.
std::optional<InChat> inChat(Exchange &exchange, int64_t chatId)
{
    // Sign-in is checked before membership, so a connection without an account gets UNAUTHORIZED
    // and not NOT_FOUND. Whichever check fails has already replied; on nullopt the caller must
    // return without a second reply.
    const auto me = signedIn(exchange);
    if (!me)
        return std::nullopt;
    ChatRecord *chat = memberChat(exchange, chatId, *me);
    if (!chat)
        return std::nullopt;
    return InChat{*me, chat};
}

// Takes the update by value because each account's copy gets its own number: the same event may be
// update 4 for one member and 19 for another.
void record(TestServer &server, int64_t accountId, Update update, bool push)
{
    auto &stream = server.state().streams[accountId];
    // Ids start at 1 and follow the position: the entry at index i has id i + 1. A cursor N
    // therefore means "the first N entries are known", and sync can use it directly as the next
    // index. Removing or reordering entries would break every cursor a client holds.
    update.set_update_id(int64_t(stream.size()) + 1);
    stream.push_back(update);
    if (!push)
        return;
    // The stream already holds the update at this point, so an account with no open connection
    // loses nothing and picks it up by sync.
    const QList<Peer *> peers = peersOf(server, accountId);
    if (peers.isEmpty())
        return;
    Envelope out;
    *out.mutable_update_batch()->add_updates() = update;
    // The cursor moves to the pushed update, so a client that stores it will not be sent this one
    // again by its next sync.
    out.mutable_update_batch()->set_next_cursor(update.update_id());
    for (Peer *peer : peers)
        peer->push(out);
}

// The other member of a private chat, for `accountId`.
const Account *counterparty(ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    // Other chat types have no single other side, so they give null and the callers leave the
    // counterparty field unset.
    if (chat.chat.type() != CHAT_TYPE_PRIVATE)
        return nullptr;
    for (const int64_t id : chat.members)
        if (id != accountId)
            return accountRecord(world, id);
    return nullptr;
}

// `kind` with the chat (and, in a private chat, the other member) for every member.
static void chatToMembers(TestServer &server, const ChatRecord &chat, UpdateKind kind)
{
    ServerState &world = server.state();
    for (const int64_t member : chat.members) {
        // Built anew for each member, since the counterparty depends on who is looking: in a chat
        // of A and B, A's update carries B and B's carries A.
        Update update;
        update.set_kind(kind);
        update.set_chat_id(chat.chat.id());
        *update.mutable_chat() = chat.chat;
        if (const Account *other = counterparty(world, chat, member))
            *update.mutable_counterparty() = *other;
        record(server, member, std::move(update), true);
    }
}

void announceChat(TestServer &server, const ChatRecord &chat) { chatToMembers(server, chat, UPDATE_KIND_CHAT_ADDED); }

void chatUpdated(TestServer &server, const ChatRecord &chat) { chatToMembers(server, chat, UPDATE_KIND_CHAT_UPDATED); }

// The chat id is filled in here, so callers only set the kind and the payload. Every member gets
// the update, including the one whose action caused it, which keeps that account's other devices
// in step.
void toMembers(TestServer &server, const ChatRecord &chat, Update update)
{
    update.set_chat_id(chat.chat.id());
    for (const int64_t member : chat.members)
        record(server, member, update, true);
}

void replyOk(Exchange &exchange)
{
    Envelope out;
    // Touching the field is what selects the `ok` body; the message itself has no content to set.
    out.mutable_ok();
    exchange.reply(std::move(out));
}

// Creates the record only. Nobody is told until the caller runs announceChat(), which lets the
// caller finish its own bookkeeping first. The order of `members` matters, because for groups and
// channels the front one becomes the owner.
ChatRecord &newChat(ServerState &world, ChatType type, const QString &title, const std::vector<int64_t> &members)
{
    const int64_t id = world.nextChatId++;
    ChatRecord &chat = world.chats[id];
    chat.chat.set_id(id);
    chat.chat.set_type(type);
    if (!title.isEmpty())
        chat.chat.set_title(str(title));
    // Zero means no messages yet; storeMessage() adds one before use, so the first message gets
    // seq 1.
    chat.chat.set_last_seq(0);
    setTime(chat.chat.mutable_created_at(), nowMs());
    chat.members = members;
    // The count is a copy of the size of `members`. Code that changes the list later has to set it
    // again, as clients see only the count in the chat.
    chat.chat.set_member_count(int64_t(members.size()));
    // The first member of a group or channel is its owner.
    if ((type == CHAT_TYPE_GROUP || type == CHAT_TYPE_CHANNEL) && !members.empty())
        world.groups.chats[id].rights[members.front()] = kOwnerRights;
    return chat;
}

uint64_t rightsIn(const ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    return world.groups.rightsOf(chat.chat.id(), accountId);
}

bool ownsChat(const ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    return (rightsIn(world, chat, accountId) & Rights::owner) != 0;
}

// What `groupBit` means depends on the chat type. In a group, admin rights suffice without the
// bit, and others need the bit itself. In a channel the bit is ignored and only admins pass. In
// the remaining types, such as private chats and favorites, being a member is enough.
bool mayInChat(const ServerState &world, const ChatRecord &chat, int64_t accountId, uint64_t groupBit)
{
    switch (chat.chat.type()) {
    case CHAT_TYPE_GROUP: {
        const uint64_t rights = rightsIn(world, chat, accountId);
        return isAdminRights(rights) || (rights & groupBit) != 0;
    }
    case CHAT_TYPE_CHANNEL:
        return isAdminRights(rightsIn(world, chat, accountId));
    default:
        return chat.hasMember(accountId);
    }
}

MemberInfo memberInfo(ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    MemberInfo info;
    info.mutable_member()->set_chat_id(chat.chat.id());
    info.mutable_member()->set_account_id(accountId);
    // The chat's creation time is the default joining time, cut to whole seconds. It stands for
    // members who were there from the start and have no entry in joinedAtMs; a recorded time
    // replaces it below.
    setTime(info.mutable_member()->mutable_joined_at(), chat.chat.created_at().seconds() * 1000);
    if (chat.chat.type() == CHAT_TYPE_GROUP || chat.chat.type() == CHAT_TYPE_CHANNEL) {
        info.mutable_member()->set_rights(world.groups.rightsOf(chat.chat.id(), accountId));
        // Looked up with find() so that asking about a member does not create an empty group
        // record.
        const auto group = world.groups.chats.find(chat.chat.id());
        if (group != world.groups.chats.end() && group->second.joinedAtMs.count(accountId))
            setTime(info.mutable_member()->mutable_joined_at(), group->second.joinedAtMs.at(accountId));
    }
    if (const Account *account = accountRecord(world, accountId))
        *info.mutable_account() = *account;
    return info;
}

// Stores `message` (chat, sender and content set) with the next seq and the time.
Message storeMessage(ServerState &world, ChatRecord &chat, Message message)
{
    // Seqs are counted per chat and have no gaps when messages are stored through here: with
    // last_seq at 7 the new message gets 8. The chat's last_seq moves along, and history, read
    // states and acknowledgements all rely on it.
    const int64_t seq = chat.chat.last_seq() + 1;
    chat.chat.set_last_seq(seq);
    message.set_chat_id(chat.chat.id());
    message.set_seq(seq);
    // An explicitly set kind is kept; only a missing one becomes TEXT.
    if (!message.has_kind())
        message.set_kind(MESSAGE_KIND_TEXT);
    setTime(message.mutable_created_at(), nowMs());
    chat.messages[seq] = message;
    // The key joins sender and client id, as in "7:abc", so two members may use the same client id
    // without clashing. onSendMessage() builds the same key to recognise a retry; the two formats
    // must stay equal. Messages without a client id are not remembered.
    if (!message.client_msg_id().empty())
        chat.acceptedClientIds.insert(QString::number(message.sender_id()) + QLatin1Char(':')
                                          + qstr(message.client_msg_id()),
                                      seq);
    Q_UNUSED(world);
    return message;
}

// Records the message in every member's stream and pushes `newMessage` to their peers.
void fanOut(TestServer &server, const ChatRecord &chat, const Message &stored, bool push)
{
    // From here on the message returned by threadOnFanOut() is used, not `stored`, so the streams
    // and the pushes both carry the same version.
    const Message message = threadOnFanOut(server, chat.chat.id(), stored, push);
    Update update;
    update.set_kind(UPDATE_KIND_MESSAGE_NEW);
    update.set_chat_id(message.chat_id());
    *update.mutable_message() = message;
    Envelope pushed;
    *pushed.mutable_new_message()->mutable_message() = message;
    for (const int64_t member : chat.members) {
        // Recorded without a push, because the live copy goes out below as a new-message envelope.
        // Passing true here would deliver the message twice to a connected client, once in each
        // form.
        record(server, member, update, false);
        if (push)
            for (Peer *peer : peersOf(server, member))
                peer->push(pushed);
    }
}

} // namespace detail

using namespace detail;

namespace {

// Builds the sign-in answer from the session. Tokens are put in only when they were just issued;
// the session id is always there, and the resume token depends on the world's issueResumeTokens
// switch.
AuthResult authResultFor(ServerState &world, const DeviceSession &session, bool withTokens)
{
    AuthResult result;
    if (const Account *account = accountRecord(world, session.accountId))
        *result.mutable_account() = *account;
    if (withTokens) {
        result.set_access_token(str(session.accessToken));
        result.set_refresh_token(str(session.refreshToken));
        // The hour is what the client is told. onTokenAuth() goes by the accessTokens table and
        // not by this time, so a test ends a token early with expireAccessTokens().
        setTime(result.mutable_access_expires_at(), nowMs() + 3600 * 1000);
    }
    if (world.issueResumeTokens)
        result.set_resume_token(str(session.resumeToken));
    result.set_session_id(str(session.sessionId));
    return result;
}

// Binds before replying, so the connection already counts as signed in when the client reacts to
// the answer with its next request.
void replyAuth(Exchange &exchange, const DeviceSession &session, bool withTokens)
{
    bindPeer(exchange, session.accountId);
    Envelope out;
    *out.mutable_auth_result() = authResultFor(exchange.server().state(), session, withTokens);
    exchange.reply(std::move(out));
}

// ---- Handlers: handshake and sign-in --------------------------------------------------------

void onHello(Exchange &exchange)
{
    TestServer &server = exchange.server();
    ServerState &world = server.state();
    Envelope out;
    *out.mutable_hello_ack() = server.helloAck();
    // Resuming is optional. A missing or unknown token is no error: the client still gets its
    // acknowledgement, only without resume_granted, and has to sign in by another request.
    const QString token = qstr(exchange.request().hello().session_resume());
    if (!token.isEmpty()) {
        // Two lookups in one: token to session id, then id to session. An unknown token yields an
        // empty id, which finds no session and falls through to resumeTokens, where a token maps
        // straight to an account without any device session.
        const auto session = world.deviceSessions.find(world.resumeSessions.value(token));
        if (session != world.deviceSessions.end()) {
            session->lastUsedAtMs = nowMs();
            bindPeer(exchange, session->accountId);
            out.mutable_hello_ack()->set_resume_granted(true);
        } else if (world.resumeTokens.contains(token)) {
            bindPeer(exchange, world.resumeTokens.value(token));
            out.mutable_hello_ack()->set_resume_granted(true);
        }
    }
    exchange.reply(std::move(out));
}

void onRegister(Exchange &exchange)
{
    const RegisterRequest &request = exchange.request().register_();
    const QString email = qstr(request.email()).trimmed();
    const QString username = bareUsername(qstr(request.username()));
    if (email.isEmpty() || username.isEmpty() || request.password().empty()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("e-mail, user name and password are required"));
        return;
    }
    // createAccount() makes both uniqueness checks and gives nullopt for either, so the reply
    // cannot say whether the e-mail or the name was taken.
    const auto id = createAccount(exchange.server(), email, username, qstr(request.display_name()),
                                  qstr(request.password()));
    if (!id) {
        exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("e-mail or user name already taken"));
        return;
    }
    replyAuth(exchange, openDeviceSession(exchange.server(), *id, request.device_info()), true);
}

void onLogin(Exchange &exchange)
{
    const LoginRequest &request = exchange.request().login();
    ServerState &world = exchange.server().state();
    const QString email = qstr(request.email()).trimmed();
    std::optional<int64_t> id;
    // The e-mail wins when both are given; the nickname is read only when the e-mail is blank.
    // accountByUsername() takes it with or without "@" and in either letter case.
    if (!email.isEmpty()) {
        for (const auto &[accountId, account] : world.accounts)
            if (account.email.compare(email, Qt::CaseInsensitive) == 0)
                id = accountId;
    } else {
        id = accountByUsername(exchange.server(), qstr(request.nickname()));
    }
    // An unknown account and a wrong password get the same answer. The `!id` test must stay first,
    // because the id is dereferenced right after it; since it came from `accounts`, the [] lookup
    // adds no entry.
    if (!id || world.accounts[*id].password != qstr(request.password())) {
        exchange.replyError(ERROR_CODE_UNAUTHORIZED, QStringLiteral("wrong e-mail, user name or password"));
        return;
    }
    replyAuth(exchange, openDeviceSession(exchange.server(), *id, request.device_info()), true);
}

void onTokenAuth(Exchange &exchange)
{
    ServerState &world = exchange.server().state();
    const QString token = qstr(exchange.request().token_auth().access_token());
    // accessTokens maps a token to a session id, so the session must still exist as well. A token
    // removed from the table by a refresh or by expireAccessTokens() gives an empty id and ends in
    // the UNAUTHORIZED branch.
    const auto session = world.deviceSessions.find(world.accessTokens.value(token));
    if (token.isEmpty() || session == world.deviceSessions.end()) {
        exchange.replyError(ERROR_CODE_UNAUTHORIZED, QStringLiteral("access token not accepted"));
        return;
    }
    session->lastUsedAtMs = nowMs();
    // No tokens in the answer: the client has just shown a working one, and nothing was renewed.
    replyAuth(exchange, *session, false);
}

void onTokenRefresh(Exchange &exchange)
{
    ServerState &world = exchange.server().state();
    const QString token = qstr(exchange.request().token_refresh().refresh_token());
    const auto session = world.deviceSessions.find(world.refreshTokens.value(token));
    if (token.isEmpty() || session == world.deviceSessions.end()) {
        exchange.replyError(ERROR_CODE_UNAUTHORIZED, QStringLiteral("refresh token not accepted"));
        return;
    }
    // New tokens; the old ones stop working.
    world.accessTokens.remove(session->accessToken);
    // The session's old tokens are the keys to remove, so all removals must come before the fields
    // are overwritten below. Otherwise the old entries would stay behind and keep leading to this
    // session.
    world.refreshTokens.remove(session->refreshToken);
    world.resumeSessions.remove(session->resumeToken);
    session->accessToken = newToken();
    session->refreshToken = newToken();
    session->resumeToken = newToken();
    session->lastUsedAtMs = nowMs();
    // The tables point to the unchanged session id, so a refresh keeps the same entry in the
    // session list, with its creation time and device.
    world.accessTokens.insert(session->accessToken, session->sessionId);
    world.refreshTokens.insert(session->refreshToken, session->sessionId);
    world.resumeSessions.insert(session->resumeToken, session->sessionId);
    replyAuth(exchange, *session, true);
}

void onListSessions(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const std::string current = exchange.request().list_sessions().current_session_id();
    Envelope out;
    auto *list = out.mutable_list_sessions_result();
    for (const DeviceSession &session : std::as_const(exchange.server().state().deviceSessions)) {
        if (session.accountId != *me)
            continue;
        SessionInfo *info = list->add_sessions();
        info->set_session_id(str(session.sessionId));
        // The client names its own session in the request. Without that id no entry is marked as
        // current.
        info->set_current(!current.empty() && current == str(session.sessionId));
        info->set_device_type(session.device.device_type());
        info->set_device_model(session.device.device_model());
        info->set_os_version(session.device.os_version());
        info->set_client_version(session.device.client_version());
        setTime(info->mutable_created_at(), session.createdAtMs);
        setTime(info->mutable_last_used_at(), session.lastUsedAtMs);
    }
    exchange.reply(std::move(out));
}

// ---- Handlers: sync and history -------------------------------------------------------------

void onSync(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // The page's updates are lent from the stream while the reply is encoded, not copied: a
    // backlog of hundreds of megabytes is held once, and once more as the reply's bytes.
    auto &stream = exchange.server().state().streams[*me];
    const int64_t head = int64_t(stream.size());
    // The client's last update id serves as the index of the first update it lacks. Clamping
    // covers negative ids and ids beyond the stream. Example with 5 updates, page size 2 and last
    // id 2: start is 2, end is 4, the page holds ids 3 and 4, next_cursor is 4 and has_more is
    // true.
    const int64_t start = std::clamp<int64_t>(exchange.request().sync().last_update_id(), 0, head);
    // A page holds at least one update even if syncPageSize is zero or negative; otherwise
    // has_more could stay true while the cursor never moved.
    const int64_t end = std::min<int64_t>(start + std::max(1, exchange.server().state().syncPageSize), head);
    Envelope out;
    // Set by hand because the reply leaves as finished bytes through replyRaw(), and the client
    // needs the id to match it to its request.
    out.set_request_id(exchange.requestId());
    UpdateBatch *page = out.mutable_update_batch();
    page->mutable_updates()->Reserve(int(end - start));
    // Each swap leaves an empty update in the stream until the second loop puts it back. Nothing
    // between the loops may return early or read this stream, or updates would be missing or
    // blank.
    for (int64_t i = start; i < end; ++i)
        page->add_updates()->Swap(&stream[size_t(i)]);
    page->set_next_cursor(end > start ? end : head);
    page->set_has_more(end < head);
    const QByteArray bytes = tavo::toBuffer(out);
    // Swaps back in the same positions: page entry i - start belongs to stream index i. This comes
    // after encoding, and the bytes sent no longer depend on `page`.
    for (int64_t i = start; i < end; ++i)
        page->mutable_updates(int(i - start))->Swap(&stream[size_t(i)]);
    exchange.replyRaw(bytes);
}

void onGetMessages(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const GetMessagesRequest &request = exchange.request().get_messages();
    ChatRecord *chat = memberChat(exchange, request.chat_id(), *me);
    if (!chat)
        return;
    const int pageSize = exchange.server().state().historyPageSize;
    // The client may ask for fewer messages than historyPageSize but not for more; zero or a
    // negative limit means a full page.
    const int limit = request.limit() > 0 ? std::min(request.limit(), pageSize) : pageSize;
    // Without before_seq the upper bound is the largest possible number, so the walk starts at the
    // newest message.
    const int64_t before = request.before_seq() > 0 ? request.before_seq() : INT64_MAX;
    std::vector<const Message *> page;
    // Walks backwards from the first seq not below `before`, so `before` itself is excluded. With
    // messages 1 to 10, before 8 and limit 3 it collects 7, 6, 5. With after_seq 5 it stops after
    // 7 and 6. When more messages fit the range than the limit allows, the newest ones are
    // returned.
    for (auto it = chat->messages.lower_bound(before); it != chat->messages.begin() && int(page.size()) < limit;) {
        --it;
        if (request.after_seq() > 0 && it->first <= request.after_seq())
            break;
        page.push_back(&it->second);
    }
    Envelope out;
    auto *messages = out.mutable_message_page();
    // Collected newest first, sent oldest first: 7, 6, 5 goes out as 5, 6, 7.
    for (auto it = page.rbegin(); it != page.rend(); ++it)
        *messages->add_messages() = **it;
    // The chat's newest seq, not the page's, so the client can tell how far the page is from the
    // end.
    messages->set_last_seq(chat->chat.last_seq());
    exchange.reply(std::move(out));
}

// ---- Handlers: chats and messages -----------------------------------------------------------

void onListChats(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *list = out.mutable_chat_list();
    for (const auto &[id, chat] : world.chats) {
        if (!chat.hasMember(*me))
            continue;
        ChatListItem *item = list->add_items();
        *item->mutable_chat() = chat.chat;
        // Empty for groups, channels and favorites, whose items carry the chat alone.
        if (const Account *other = counterparty(world, chat, *me))
            *item->mutable_counterparty() = *other;
    }
    exchange.reply(std::move(out));
}

void onGetOrCreatePrivateChat(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    TestServer &server = exchange.server();
    const auto peer = accountByUsername(server, qstr(exchange.request().get_or_create_private_chat().peer_username()));
    if (!peer) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("user not found"));
        return;
    }
    // Checked here because privateChat() takes any two ids and would not refuse a pair of the same
    // account.
    if (*peer == *me) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a private chat needs another user"));
        return;
    }
    bool created = false;
    // Returns the existing chat of the two when there is one. In that case `created` is false and
    // no member gets another CHAT_ADDED update.
    const int64_t chatId = privateChat(server, *me, *peer, &created);
    Envelope out;
    auto *info = out.mutable_private_chat_info();
    *info->mutable_chat() = server.state().chats[chatId].chat;
    *info->mutable_peer() = *accountRecord(server.state(), *peer);
    info->set_created(created);
    exchange.reply(std::move(out));
}

void onCreateGroup(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    TestServer &server = exchange.server();
    const CreateGroupRequest &request = exchange.request().create_group();
    const QString title = qstr(request.title()).trimmed();
    if (title.isEmpty()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a group needs a title"));
        return;
    }
    QList<int64_t> members;
    // All names are resolved before anything is created, so one unknown name refuses the request
    // and leaves no half-made group behind. Repeated names and the caller's own name are allowed;
    // createGroupChat() drops the extras.
    for (const std::string &username : request.member_usernames()) {
        const auto id = accountByUsername(server, qstr(username));
        if (!id) {
            exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("user not found: ") + qstr(username));
            return;
        }
        members.append(*id);
    }
    const int64_t chatId = createGroupChat(server, *me, title, members);
    ServerState &world = server.state();
    const ChatRecord &chat = world.chats[chatId];
    Envelope out;
    auto *info = out.mutable_group_info();
    *info->mutable_chat() = chat.chat;
    for (const int64_t member : chat.members)
        *info->add_members() = memberInfo(world, chat, member);
    exchange.reply(std::move(out));
}

void onGetOrCreateFavorites(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    out.mutable_favorites_chat()->set_chat_id(favoritesChat(exchange.server(), *me));
    exchange.reply(std::move(out));
}

void onGetChatMembers(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    ChatRecord *chat = memberChat(exchange, exchange.request().get_chat_members().chat_id(), *me);
    if (!chat)
        return;
    Envelope out;
    for (const int64_t member : chat->members)
        *out.mutable_member_list()->add_members() = memberInfo(exchange.server().state(), *chat, member);
    exchange.reply(std::move(out));
}

void onSendMessage(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const SendMessageRequest &request = exchange.request().send_message();
    ChatRecord *chat = memberChat(exchange, request.chat_id(), *me);
    if (!chat)
        return;
    // An attachment may come without text, but one of the two is required.
    if (request.text().empty() && !request.has_attachment()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("an empty message"));
        return;
    }
    Envelope out;
    auto *accepted = out.mutable_message_accepted();
    accepted->set_client_msg_id(request.client_msg_id());
    accepted->set_chat_id(request.chat_id());

    // A retry of a message already stored gets the same answer and stores nothing.
    const QString key = QString::number(*me) + QLatin1Char(':') + qstr(request.client_msg_id());
    // The chat remembers which seq each client id was stored under. If "abc" became seq 12 and the
    // client sends it again after losing the answer, it gets seq 12 and the original time, with no
    // new message and no second fan-out. An empty client id switches this off, so each such send
    // is stored.
    if (!request.client_msg_id().empty() && chat->acceptedClientIds.contains(key)) {
        const Message &stored = chat->messages[chat->acceptedClientIds.value(key)];
        accepted->set_seq(stored.seq());
        *accepted->mutable_created_at() = stored.created_at();
        exchange.reply(std::move(out));
        return;
    }

    Message message;
    message.set_sender_id(*me);
    message.set_client_msg_id(request.client_msg_id());
    // A missing kind and an explicit UNSPECIFIED both become TEXT.
    message.set_kind(request.has_kind() && request.kind() != MESSAGE_KIND_UNSPECIFIED ? request.kind()
                                                                                        : MESSAGE_KIND_TEXT);
    message.set_text(request.text());
    *message.mutable_entities() = request.entities();
    if (request.has_reply_to_seq())
        message.set_reply_to_seq(request.reply_to_seq());
    if (request.has_attachment())
        *message.mutable_attachment() = request.attachment();
    const Message stored = storeMessage(exchange.server().state(), *chat, std::move(message));
    accepted->set_seq(stored.seq());
    *accepted->mutable_created_at() = stored.created_at();
    // The acceptance goes out before the fan-out. The sender's connection also gets the pushed
    // message, and in this order it already knows the seq of its own message when that push
    // arrives.
    exchange.reply(std::move(out));
    fanOut(exchange.server(), *chat, stored, true);
}

void onUpdateReadState(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const UpdateReadStateRequest &request = exchange.request().update_read_state();
    ChatRecord *chat = memberChat(exchange, request.chat_id(), *me);
    if (!chat)
        return;
    const int64_t last = chat->chat.last_seq();
    ReadState &state = chat->readStates[*me];
    state.set_chat_id(request.chat_id());
    state.set_account_id(*me);
    // Read marks only move forward and never pass the chat's last seq. With last 10, stored read 4
    // and delivered 6, a request for read 8 and delivered 0 gives read 8. Delivered is then the
    // largest of 6, 0 and 8, so also 8, because what was read must have been delivered.
    const int64_t read = std::max(state.read_seq(), std::min(request.read_seq(), last));
    const int64_t delivered = std::max({state.delivered_seq(), std::min(request.delivered_seq(), last), read});
    // Must be worked out before the setters below overwrite the old values. The has_read_seq()
    // part makes a member's first report count as a change even when both marks are 0.
    const bool changed = read != state.read_seq() || delivered != state.delivered_seq() || !state.has_read_seq();
    state.set_read_seq(read);
    state.set_delivered_seq(delivered);

    Envelope out;
    out.mutable_update_read_state_ack()->set_delivered_seq(delivered);
    out.mutable_update_read_state_ack()->set_read_seq(read);
    exchange.reply(std::move(out));

    // The acknowledgement is sent either way, but a repeated or older report adds nothing to the
    // members' streams.
    if (!changed)
        return;
    Update update;
    update.set_kind(UPDATE_KIND_READ_STATE);
    update.set_chat_id(request.chat_id());
    *update.mutable_read_state() = state;
    for (const int64_t member : chat->members)
        record(exchange.server(), member, update, true);
}


// ---- Installing -----------------------------------------------------------------------------

// ---- QR sign-in: two JSON routes for the waiting device, two requests for the confirming one

void onQrLoginRequest(TestServer &server, const HttpRequest &request, HttpResponder responder)
{
    // A body that is not a JSON object becomes an empty one, so the sign-in still opens, with
    // empty device fields in the preview.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    DeviceInfo device;
    device.set_device_type(str(body.value(QStringLiteral("device_type")).toString()));
    device.set_device_model(str(body.value(QStringLiteral("device_model")).toString()));
    device.set_os_version(str(body.value(QStringLiteral("os_version")).toString()));
    device.set_client_version(str(body.value(QStringLiteral("client_version")).toString()));
    const QString token = openQrLogin(server, device);
    // JSON numbers are doubles; seconds since 1970 fit in one exactly.
    QJsonObject answer{{QStringLiteral("token"), token},
                       {QStringLiteral("expires_at_unix"), double(server.state().qrLogins.value(token).expiresAtUnix)}};
    responder.send(200, QJsonDocument(answer).toJson(QJsonDocument::Compact),
                   {{"content-type", "application/json"}});
}

void onQrLoginPoll(TestServer &server, const HttpRequest &request, HttpResponder responder)
{
    ServerState &world = server.state();
    // For "/qr/login/abc" the parts between slashes are "", "qr", "login" and "abc", so part 3 is
    // the token.
    const QString token = request.path.section(QLatin1Char('/'), 3);
    QJsonObject answer;
    auto it = world.qrLogins.find(token);
    // Expiry counts only while nobody has confirmed. Once sessionId is set, the waiting device can
    // still collect its tokens after the deadline. An unknown token is also reported as expired.
    if (it == world.qrLogins.end() || (it->sessionId.isEmpty() && it->expiresAtUnix <= nowMs() / 1000)) {
        answer.insert(QStringLiteral("status"), QStringLiteral("expired"));
    } else if (it->consumed) {
        answer.insert(QStringLiteral("status"), QStringLiteral("consumed"));
    } else if (it->sessionId.isEmpty()) {
        answer.insert(QStringLiteral("status"), QStringLiteral("pending"));
    } else {
        const DeviceSession &session = world.deviceSessions[it->sessionId];
        answer.insert(QStringLiteral("status"), QStringLiteral("confirmed"));
        answer.insert(QStringLiteral("access_token"), session.accessToken);
        answer.insert(QStringLiteral("refresh_token"), session.refreshToken);
        answer.insert(QStringLiteral("session_id"), session.sessionId);
        // The tokens are handed out once: this poll returns them, and later polls get only
        // "consumed". Every state is answered with status 200, so the client has to read the
        // `status` field.
        it->consumed = true;
    }
    responder.send(200, QJsonDocument(answer).toJson(QJsonDocument::Compact), {{"content-type", "application/json"}});
}

// The pending QR sign-in of a token; answers NOT_FOUND when there is none (or it expired).
QrLoginRecord *pendingQr(Exchange &exchange, const QString &token)
{
    auto &logins = exchange.server().state().qrLogins;
    auto it = logins.find(token);
    // A confirmed sign-in no longer counts as pending, so a second confirmation gets NOT_FOUND and
    // cannot open another session for the same code. The pointer returned leads into qrLogins and
    // holds only until that table changes.
    if (it == logins.end() || !it->sessionId.isEmpty() || it->expiresAtUnix <= nowMs() / 1000) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("QR sign-in not found"));
        return nullptr;
    }
    return &*it;
}

void onQrLoginPreview(Exchange &exchange)
{
    // Only a signed-in device may look. The preview changes nothing, so it can be asked for
    // repeatedly before confirming.
    if (!signedIn(exchange))
        return;
    const QrLoginRecord *record = pendingQr(exchange, qstr(exchange.request().qr_login_preview().token()));
    if (!record)
        return;
    Envelope out;
    auto *preview = out.mutable_qr_login_preview_result();
    preview->set_device_type(record->device.device_type());
    preview->set_device_model(record->device.device_model());
    preview->set_os_version(record->device.os_version());
    preview->set_client_version(record->device.client_version());
    setTime(preview->mutable_requested_at(), record->requestedAtMs);
    exchange.reply(std::move(out));
}

void onQrLoginConfirm(Exchange &exchange)
{
    const auto accountId = signedIn(exchange);
    if (!accountId)
        return;
    QrLoginRecord *record = pendingQr(exchange, qstr(exchange.request().qr_login_confirm().token()));
    if (!record)
        return;
    // The session belongs to the confirming account but carries the waiting device's details.
    // Setting sessionId is what turns the sign-in from pending to confirmed; the waiting device
    // then fetches the tokens through its next poll, while the confirming one gets a plain ok.
    record->sessionId = openDeviceSession(exchange.server(), *accountId, record->device).sessionId;
    Envelope out;
    out.mutable_ok();
    exchange.reply(std::move(out));
}

} // namespace

// Call once on a server before clients connect to it. The two route lambdas keep a reference to
// `server`, so it must outlive its routes. A new body case needs its handler registered here or in
// one of the install functions at the end.
void enableState(TestServer &server)
{
    server.route("POST", QStringLiteral("/qr/login"),
                 [&server](const HttpRequest &request, HttpResponder responder) { onQrLoginRequest(server, request, responder); });
    server.route("GET", QStringLiteral("/qr/login/*"),
                 [&server](const HttpRequest &request, HttpResponder responder) { onQrLoginPoll(server, request, responder); });
    server.handle(Envelope::kQrLoginPreview, onQrLoginPreview);
    server.handle(Envelope::kQrLoginConfirm, onQrLoginConfirm);
    server.handle(Envelope::kHello, onHello);
    server.handle(Envelope::kRegister, onRegister);
    server.handle(Envelope::kLogin, onLogin);
    server.handle(Envelope::kTokenAuth, onTokenAuth);
    server.handle(Envelope::kTokenRefresh, onTokenRefresh);
    server.handle(Envelope::kListSessions, onListSessions);
    server.handle(Envelope::kSync, onSync);
    server.handle(Envelope::kGetMessages, onGetMessages);
    server.handle(Envelope::kListChats, onListChats);
    server.handle(Envelope::kGetOrCreatePrivateChat, onGetOrCreatePrivateChat);
    server.handle(Envelope::kCreateGroup, onCreateGroup);
    server.handle(Envelope::kGetOrCreateFavorites, onGetOrCreateFavorites);
    server.handle(Envelope::kGetChatMembers, onGetChatMembers);
    server.handle(Envelope::kSendMessage, onSendMessage);
    server.handle(Envelope::kUpdateReadState, onUpdateReadState);
    installGroupHandlers(server);
    installExtraHandlers(server);
    installCallHandlers(server);
}

// ---- The world, directly --------------------------------------------------------------------

std::optional<int64_t> createAccount(TestServer &server, const QString &email, const QString &username,
                                     const QString &displayName, const QString &password)
{
    ServerState &world = server.state();
    const QString bare = bareUsername(username);
    // Names are compared without regard to case or a leading "@", so "@Anna" is refused when
    // "anna" exists.
    if (accountByUsername(server, bare))
        return std::nullopt;
    for (const auto &[id, account] : world.accounts)
        if (!email.isEmpty() && account.email.compare(email, Qt::CaseInsensitive) == 0)
            return std::nullopt;
    const int64_t id = world.nextAccountId++;
    AccountRecord &record = world.accounts[id];
    record.account.set_id(id);
    record.account.set_type(ACCOUNT_TYPE_USER);
    record.account.set_username(str(bare));
    record.account.set_display_name(str(displayName.isEmpty() ? bare : displayName));
    record.email = email;
    record.password = password;
    // The bare lookup creates the account's empty update stream.
    world.streams[id];
    return id;
}

// Goes through all accounts, ignoring letter case and a leading "@". An empty name finds nobody,
// instead of matching an account that has no name.
std::optional<int64_t> accountByUsername(TestServer &server, const QString &username)
{
    const QString bare = bareUsername(username);
    if (bare.isEmpty())
        return std::nullopt;
    for (const auto &[id, account] : server.state().accounts)
        if (qstr(account.account.username()).compare(bare, Qt::CaseInsensitive) == 0)
            return id;
    return std::nullopt;
}

DeviceSession &openDeviceSession(TestServer &server, int64_t accountId, const DeviceInfo &device)
{
    ServerState &world = server.state();
    DeviceSession session;
    // Session ids are "s" and a running number, so they are unique within one world and easy to
    // follow in a test; the random tokens are what grants access.
    session.sessionId = QStringLiteral("s%1").arg(world.nextSessionNumber++);
    session.accountId = accountId;
    session.accessToken = newToken();
    session.refreshToken = newToken();
    session.resumeToken = newToken();
    session.device = device;
    session.createdAtMs = session.lastUsedAtMs = nowMs();
    // Each token gets its own table leading to the session id. A session whose tokens are missing
    // from these tables could be listed but not used, so both have to be filled together.
    world.accessTokens.insert(session.accessToken, session.sessionId);
    world.refreshTokens.insert(session.refreshToken, session.sessionId);
    world.resumeSessions.insert(session.resumeToken, session.sessionId);
    // Returns the stored session, not the local copy, so changes made through the reference take
    // effect.
    return *world.deviceSessions.insert(session.sessionId, session);
}

// Forces the account's clients into a token refresh: access and resume tokens stop working, while
// refresh tokens stay valid and onTokenRefresh() issues a new set. Connections that are already
// bound stay signed in.
void expireAccessTokens(TestServer &server, int64_t accountId)
{
    ServerState &world = server.state();
    for (DeviceSession &session : world.deviceSessions) {
        if (session.accountId != accountId)
            continue;
        world.accessTokens.remove(session.accessToken);
        world.resumeSessions.remove(session.resumeToken);
    }
}

QString openQrLogin(TestServer &server, const DeviceInfo &device, int lifetimeSeconds, const QString &token)
{
    ServerState &world = server.state();
    QrLoginRecord record;
    record.requestedAtMs = nowMs();
    // A positive lifetime overrides the world's default. The deadline is in whole seconds:
    // requested at 5900 ms with 60 s gives 5 + 60 = 65.
    record.expiresAtUnix = record.requestedAtMs / 1000 + (lifetimeSeconds > 0 ? lifetimeSeconds : world.qrLifetimeSeconds);
    record.device = device;
    // A test may choose the token itself to know it in advance; using one that exists replaces
    // that sign-in.
    const QString key = token.isEmpty() ? newToken() : token;
    world.qrLogins.insert(key, record);
    return key;
}

int64_t privateChat(TestServer &server, int64_t a, int64_t b, bool *created)
{
    ServerState &world = server.state();
    // Searches for a private chat with both accounts first, so a pair has one chat whichever side
    // asks. `created` may be null when the caller does not care.
    for (const auto &[id, chat] : world.chats) {
        if (chat.chat.type() == CHAT_TYPE_PRIVATE && chat.hasMember(a) && chat.hasMember(b)) {
            if (created)
                *created = false;
            return id;
        }
    }
    ChatRecord &chat = newChat(world, CHAT_TYPE_PRIVATE, {}, {a, b});
    announceChat(server, chat);
    if (created)
        *created = true;
    return chat.chat.id();
}

int64_t createGroupChat(TestServer &server, int64_t owner, const QString &title, const QList<int64_t> &members)
{
    // The owner goes first because newChat() gives the front member the owner's rights. Duplicates
    // are skipped and the order is kept: owner 1 with members 2, 1, 2, 3 gives 1, 2, 3.
    std::vector<int64_t> all{owner};
    for (const int64_t id : members)
        if (std::find(all.begin(), all.end(), id) == all.end())
            all.push_back(id);
    ChatRecord &chat = newChat(server.state(), CHAT_TYPE_GROUP, title, all);
    announceChat(server, chat);
    return chat.chat.id();
}

// One chat per account, created at the first request and remembered in `favorites`. Only that
// first call announces it.
int64_t favoritesChat(TestServer &server, int64_t accountId)
{
    ServerState &world = server.state();
    const auto it = world.favorites.find(accountId);
    if (it != world.favorites.end())
        return it->second;
    ChatRecord &chat = newChat(world, CHAT_TYPE_FAVORITES, {}, {accountId});
    world.favorites[accountId] = chat.chat.id();
    announceChat(server, chat);
    return chat.chat.id();
}

// Posts as `senderId` without a request, taking the same path as a client's message: store, then
// fan out. Membership and repeated client ids are not checked here, so each call stores a new
// message. With `push` false the members' streams get the message but connected clients learn of
// it only by sync.
Message postMessage(TestServer &server, int64_t chatId, int64_t senderId, const QString &text,
                    const QString &clientMsgId, bool push)
{
    ServerState &world = server.state();
    // Throws std::out_of_range for an unknown chat, so a wrong id in a test shows at once instead
    // of creating an empty chat.
    ChatRecord &chat = world.chats.at(chatId);
    Message message;
    message.set_sender_id(senderId);
    message.set_kind(MESSAGE_KIND_TEXT);
    message.set_text(str(text));
    if (!clientMsgId.isEmpty())
        message.set_client_msg_id(str(clientMsgId));
    const Message stored = storeMessage(world, chat, std::move(message));
    fanOut(server, chat, stored, push);
    return stored;
}

// The page onSync() would send for this cursor, but copied, so the stream is untouched and the
// result can be kept. The bounds are worked out the same way in both; change them together.
UpdateBatch syncPage(TestServer &server, int64_t accountId, int64_t lastUpdateId)
{
    ServerState &world = server.state();
    const auto &stream = world.streams[accountId];
    const int64_t head = int64_t(stream.size());
    const int64_t start = std::clamp<int64_t>(lastUpdateId, 0, head);
    const int64_t end = std::min<int64_t>(start + std::max(1, world.syncPageSize), head);
    UpdateBatch batch;
    batch.mutable_updates()->Reserve(int(end - start));
    for (int64_t i = start; i < end; ++i)
        *batch.add_updates() = stream[size_t(i)];
    // An empty page means the start is at the head, so the cursor returned is the head. A client
    // whose cursor was too large is brought back to it this way.
    batch.set_next_cursor(end > start ? end : head);
    batch.set_has_more(end < head);
    return batch;
}

// Reads the received envelopes, not the stored messages, so retries and refused messages appear
// too. That lets a test count how often a client really sent a text.
QStringList sentTexts(const TestServer &server)
{
    QStringList texts;
    for (const Received &r : server.received())
        if (r.envelope.body_case() == Envelope::kSendMessage)
            texts.append(QString::fromStdString(r.envelope.send_message().text()));
    return texts;
}

// An account may have several connections, and all of them are returned. Closed ones are skipped
// even if their binding is still in the table. The list is separate from the server's own, so
// callers can push while going through it.
QList<Peer *> peersOf(TestServer &server, int64_t accountId)
{
    QList<Peer *> out;
    const auto &bound = server.state().peerAccounts;
    for (Peer *peer : server.peers()) {
        if (!peer->isOpen())
            continue;
        const auto it = bound.find(peer->id());
        if (it != bound.end() && it->second == accountId)
            out.append(peer);
    }
    return out;
}

// Nullopt both for a missing peer and for one that has not signed in; signedIn() turns either into
// UNAUTHORIZED.
std::optional<int64_t> accountOf(TestServer &server, const Peer *peer)
{
    if (!peer)
        return std::nullopt;
    const auto &bound = server.state().peerAccounts;
    const auto it = bound.find(peer->id());
    if (it == bound.end())
        return std::nullopt;
    return it->second;
}

} // namespace tavo::testserver
