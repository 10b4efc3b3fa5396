// The stateful handlers of the other operations of a signed-in client: message actions,
// contacts and blocks, profile and account settings, device sessions, notification preferences,
// polls, task lists, locations, emoji sets and the call list. Their world is `state().extra`
// (extra_state.h) next to the chats and messages of state_handlers.cpp.

#include "state_handlers.h"
#include "state_util.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace tavo::testserver::detail {

using namespace tavo::v1;

namespace {

// ---- Small pieces ---------------------------------------------------------------------------

void badRequest(Exchange &exchange, const char *text)
{
    // Returns void like the other two error helpers here, so that a handler can write "return
    // badRequest(...)" and answer and leave in one statement. The text is read as UTF-8.
    exchange.replyError(ERROR_CODE_BAD_REQUEST, QString::fromUtf8(text));
}

void notFound(Exchange &exchange, const char *text)
{
    exchange.replyError(ERROR_CODE_NOT_FOUND, QString::fromUtf8(text));
}

void forbidden(Exchange &exchange, const char *text)
{
    exchange.replyError(ERROR_CODE_FORBIDDEN, QString::fromUtf8(text));
}

// The reference is to the server's one shared world, not a copy: what a handler writes through it
// is what the next request reads, from whichever client it comes.
ExtraWorld &extra(Exchange &exchange) { return exchange.server().state().extra; }

// The signed-in asker, a chat it is a member of and a message of that chat that is not deleted;
// answers the error itself otherwise.
struct AtMessage {
    int64_t me = 0;
    // Both pointers lead into the server's stored records, so a handler that writes through them
    // changes the chat's history itself. An edit or a deletion needs no step to store the message
    // again.
    ChatRecord *chat = nullptr;
    Message *message = nullptr;
};

// Membership is checked before the message is looked up, so an asker outside the chat gets the
// error of inChat and learns nothing about which messages exist. A deleted message stays in the
// map but is answered like an unknown seq, so it can't be edited, pinned, reacted to or deleted a
// second time.
std::optional<AtMessage> messageAt(Exchange &exchange, int64_t chatId, int64_t seq)
{
    const auto at = inChat(exchange, chatId);
    if (!at)
        return std::nullopt;
    const auto it = at->chat->messages.find(seq);
    if (it == at->chat->messages.end() || it->second.deleted()) {
        notFound(exchange, "message not found");
        return std::nullopt;
    }
    return AtMessage{at->me, at->chat, &it->second};
}

// What is kept for a message (a poll, a task list, a location); answers NOT_FOUND with
// `missing` when there is none.
template <typename Record>
Record *keptFor(Exchange &exchange, std::map<MessageKey, Record> &records, int64_t chatId, int64_t seq,
                const char *missing)
{
    // The key is the chat and the seq of the message that carries the record. The lookup doesn't
    // check that the asker belongs to the chat, so callers go through inChat first. find is used
    // rather than operator[], which would add an empty record for an unknown key.
    const auto it = records.find({chatId, seq});
    if (it == records.end()) {
        notFound(exchange, missing);
        return nullptr;
    }
    return &it->second;
}

// Serves edits and deletions alike: a deletion reaches the members as the same kind of update,
// with the message's deleted flag set and its content gone.
void messageUpdated(TestServer &server, const ChatRecord &chat, const Message &message)
{
    Update update;
    update.set_kind(UPDATE_KIND_MESSAGE_UPDATED);
    *update.mutable_message() = message;
    toMembers(server, chat, std::move(update));
}

// Stores a message of `kind` from `sender` and fans it out; its seq.
int64_t postSpecial(TestServer &server, ChatRecord &chat, int64_t sender, MessageKind kind, const std::string &text,
                    const std::string &clientMsgId)
{
    // The seq comes from storeMessage, and callers use it as the key of the poll, task list or
    // location they store next. The message is therefore fanned out before that record is filled
    // in, and the record's content goes to the creator in the answer to its request.
    Message message;
    message.set_sender_id(sender);
    message.set_kind(kind);
    message.set_text(text);
    if (!clientMsgId.empty())
        message.set_client_msg_id(clientMsgId);
    const Message stored = storeMessage(server.state(), chat, std::move(message));
    fanOut(server, chat, stored, true);
    return stored.seq();
}

// Contacts and blocks are plain vectors, kept in the order they were added. This linear check
// before push_back is what keeps an id from being listed twice.
bool contains(const std::vector<int64_t> &ids, int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// ---- Message actions ------------------------------------------------------------------------

void onDeleteMessage(Exchange &exchange)
{
    const DeleteMessageRequest &request = exchange.request().delete_message();
    const auto at = messageAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    Message *message = at->message;
    // Others' messages only in a group or channel, as its rights allow; in a private chat never.
    const bool groupLike = at->chat->chat.type() == CHAT_TYPE_GROUP || at->chat->chat.type() == CHAT_TYPE_CHANNEL;
    // The sender may delete its own message in any type of chat. For someone else's message both
    // conditions must hold: the chat is a group or a channel, and the asker has the deleteMessages
    // right there.
    if (message->sender_id() != at->me
        && !(groupLike && mayInChat(exchange.server().state(), *at->chat, at->me, Rights::deleteMessages)))
        return forbidden(exchange, "not your message");
    // The message stays in the chat's map under its seq as an empty shell: the flag is set and
    // text, entities and attachment are cleared. Keeping the entry lets the update name the
    // deleted seq, and lets messageAt refuse later actions on it.
    message->set_deleted(true);
    message->clear_text();
    message->clear_entities();
    message->clear_attachment();
    replyOk(exchange);
    messageUpdated(exchange.server(), *at->chat, *message);
    // Lowers the comment count if the message was a comment in a thread. It can't count the same
    // message twice, because a second DeleteMessage for it already ends in messageAt with
    // NOT_FOUND.
    threadMessageDeleted(exchange.server(), request.chat_id(), request.seq());
}

// Unlike deletion, editing is left to the sender alone; no right in a group or channel replaces
// that. All checks come before the first write, so a refused edit leaves the stored message as it
// was.
void onEditMessage(Exchange &exchange)
{
    const EditMessageRequest &request = exchange.request().edit_message();
    const auto at = messageAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    Message *message = at->message;
    if (message->sender_id() != at->me)
        return forbidden(exchange, "not your message");
    // Works out whether the message will have an attachment after the edit, because text may be
    // empty only then. With a photo attached and empty text, the edit passes; with empty text and
    // remove_attachment set, it is refused unless the request brings a new attachment.
    const bool keepsAttachment = request.has_attachment() || (message->has_attachment() && !request.remove_attachment());
    if (request.text().empty() && !keepsAttachment)
        return badRequest(exchange, "an empty message");
    // Text and entities are replaced as a whole, so an edit that sends no entities drops the old
    // formatting. A new attachment takes precedence over remove_attachment when the request has
    // both.
    message->set_text(request.text());
    *message->mutable_entities() = request.entities();
    if (request.has_attachment())
        *message->mutable_attachment() = request.attachment();
    else if (request.remove_attachment())
        message->clear_attachment();
    setTime(message->mutable_edited_at(), nowMs());
    Envelope out;
    *out.mutable_message_updated()->mutable_message() = *message;
    exchange.reply(std::move(out));
    messageUpdated(exchange.server(), *at->chat, *message);
}

void onSetReaction(Exchange &exchange)
{
    const SetReactionRequest &request = exchange.request().set_reaction();
    const auto at = messageAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    // operator[] creates the record at the first reaction to a message, which is why chat id and
    // seq are written here each time. The record is kept beside the message, not in it.
    MessageReactions &reactions = extra(exchange).reactions[{request.chat_id(), request.seq()}];
    reactions.set_chat_id(request.chat_id());
    reactions.set_seq(request.seq());
    // One reaction per account: the caller leaves every group, then joins the new emoji's.
    auto *groups = reactions.mutable_groups();
    // Runs from the back so that deleting group i doesn't move the groups still to be visited.
    // Example: groups A {5} and B {5, 7}, and account 5 now picks B. B shrinks to {7}, A becomes
    // empty and is deleted, and the step below makes B {7, 5}.
    for (int i = groups->size() - 1; i >= 0; --i) {
        auto *ids = groups->Mutable(i)->mutable_account_ids();
        ids->erase(std::remove(ids->begin(), ids->end(), at->me), ids->end());
        if (ids->empty())
            groups->DeleteSubrange(i, 1);
    }
    // An empty emoji stops after the removal above, which is how a client takes its reaction back.
    // Otherwise the caller joins the group of that emoji, and a group is added at the end if there
    // is none, so no emoji has two groups.
    if (!request.emoji().empty()) {
        ReactionGroup *group = nullptr;
        for (ReactionGroup &candidate : *groups)
            if (candidate.emoji() == request.emoji())
                group = &candidate;
        if (!group) {
            group = groups->Add();
            group->set_emoji(request.emoji());
        }
        group->add_account_ids(at->me);
    }
    replyOk(exchange);
    // The update carries the full set of groups, not the difference, so a receiver can replace
    // what it had. When the last reaction was removed, the set is sent with no groups.
    Update update;
    update.set_kind(UPDATE_KIND_REACTIONS);
    *update.mutable_reactions() = reactions;
    toMembers(exchange.server(), *at->chat, std::move(update));
}

void onPinMessage(Exchange &exchange)
{
    const PinMessageRequest &request = exchange.request().pin_message();
    const auto at = messageAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    if (!mayInChat(exchange.server().state(), *at->chat, at->me, Rights::pin))
        return forbidden(exchange, "not allowed to pin messages");
    // There is one pinned seq per chat, so pinning a second message replaces the first without an
    // unpin in between. The update includes the message itself, which spares members a lookup.
    extra(exchange).pinned[request.chat_id()] = request.seq();
    replyOk(exchange);
    Update update;
    update.set_kind(UPDATE_KIND_PINNED);
    update.mutable_pinned()->set_chat_id(request.chat_id());
    update.mutable_pinned()->set_seq(request.seq());
    *update.mutable_pinned()->mutable_message() = *at->message;
    toMembers(exchange.server(), *at->chat, std::move(update));
}

void onUnpinMessage(Exchange &exchange)
{
    const UnpinMessageRequest &request = exchange.request().unpin_message();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (!mayInChat(exchange.server().state(), *at->chat, at->me, Rights::pin))
        return forbidden(exchange, "not allowed to unpin messages");
    // erase tells whether something was pinned. Unpinning a chat without a pin still gets OK, but
    // the members are sent nothing as nothing changed for them.
    const bool wasPinned = extra(exchange).pinned.erase(request.chat_id()) > 0;
    replyOk(exchange);
    if (!wasPinned)
        return;
    Update update;
    update.set_kind(UPDATE_KIND_PINNED);
    update.mutable_pinned()->set_chat_id(request.chat_id());
    // Pinning and unpinning share one kind of update; seq 0 and no message mean that the chat has
    // no pinned message now.
    update.mutable_pinned()->set_seq(0);
    toMembers(exchange.server(), *at->chat, std::move(update));
}

void onReportMessage(Exchange &exchange)
{
    const ReportMessageRequest &request = exchange.request().report_message();
    // The report itself is not kept. The request is answered OK when the message can be reached by
    // the asker; otherwise messageAt has already sent the error, and a second answer must not
    // follow.
    if (messageAt(exchange, request.chat_id(), request.seq()))
        replyOk(exchange);
}

void onSetChatAutoDelete(Exchange &exchange)
{
    const SetChatAutoDeleteRequest &request = exchange.request().set_chat_auto_delete();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (!mayInChat(exchange.server().state(), *at->chat, at->me, Rights::changeInfo))
        return forbidden(exchange, "not allowed to change the chat");
    // The setting belongs to the chat, not to the asker, so it needs the changeInfo right and the
    // changed chat is sent out. Muting, below, is the opposite case: it is private to one account.
    at->chat->chat.set_auto_delete_after(request.seconds());
    replyOk(exchange);
    chatUpdated(exchange.server(), *at->chat);
}

void onSetChatMute(Exchange &exchange)
{
    const SetChatMuteRequest &request = exchange.request().set_chat_mute();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    // Keyed by account and chat, so one member's mute doesn't touch another's. A time of 0 or less
    // removes the entry instead of storing it, so an entry in the map has a positive end time.
    // Other members are told nothing.
    auto &muted = extra(exchange).mutedUntil;
    if (request.muted_until_unix() > 0)
        muted[{at->me, request.chat_id()}] = request.muted_until_unix();
    else
        muted.erase({at->me, request.chat_id()});
    replyOk(exchange);
}

void onTyping(Exchange &exchange)
{
    const TypingRequest &request = exchange.request().typing();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    replyOk(exchange);
    // Typing is pushed straight to the peers connected at this moment and isn't recorded as an
    // Update, unlike the changes sent through toMembers. The asker's own account is skipped, on
    // its other devices too.
    Envelope pushed;
    pushed.mutable_typing_event()->set_chat_id(request.chat_id());
    pushed.mutable_typing_event()->set_account_id(at->me);
    for (const int64_t member : at->chat->members)
        if (member != at->me)
            for (Peer *peer : peersOf(exchange.server(), member))
                peer->push(pushed);
}

// ---- Contacts and blocks --------------------------------------------------------------------

// The signed-in asker and the other account named `username`.
struct MeAndOther {
    int64_t me = 0;
    int64_t other = 0;
};

// Answers UNAUTHORIZED, NOT_FOUND (unknown) or BAD_REQUEST (oneself) itself.
std::optional<MeAndOther> otherAccount(Exchange &exchange, const std::string &username)
{
    // The order of the checks decides the error: sign-in first, then whether the name exists, then
    // whether it is the asker's own. Callers can therefore rely on two different ids.
    const auto me = signedIn(exchange);
    if (!me)
        return std::nullopt;
    const auto id = accountByUsername(exchange.server(), qstr(username));
    if (!id) {
        notFound(exchange, "user not found");
        return std::nullopt;
    }
    if (*id == *me) {
        badRequest(exchange, "that is your own account");
        return std::nullopt;
    }
    return MeAndOther{*me, *id};
}

// An id without an account record is skipped without an error, so the answer may hold fewer
// accounts than the stored list has ids. The records are copied at this moment, so a renamed
// contact appears under its new name.
void accountsInto(ServerState &world, const std::vector<int64_t> &ids, google::protobuf::RepeatedPtrField<Account> *out)
{
    for (const int64_t id : ids)
        if (const Account *account = accountRecord(world, id))
            *out->Add() = *account;
}

void onListContacts(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    // operator[] gives an account without contacts an empty list. mutable_contact_list also
    // selects the answer's case, so the client gets an empty contact list rather than an envelope
    // with nothing set.
    accountsInto(exchange.server().state(), extra(exchange).contacts[*me], out.mutable_contact_list()->mutable_contacts());
    exchange.reply(std::move(out));
}

void onAddContact(Exchange &exchange)
{
    const auto at = otherAccount(exchange, exchange.request().add_contact().username());
    if (!at)
        return;
    // Adding a contact who is already listed leaves the list alone and gives the same answer, so a
    // client can repeat the request. The list is one-sided: the other account's contacts don't
    // change and it isn't told.
    auto &contacts = extra(exchange).contacts[at->me];
    if (!contains(contacts, at->other))
        contacts.push_back(at->other);
    Envelope out;
    *out.mutable_contact_added()->mutable_contact() = *accountRecord(exchange.server().state(), at->other);
    exchange.reply(std::move(out));
}

void onRemoveContact(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // Contacts are added by user name but removed by account id. The id isn't looked up first, so
    // one that is unknown or not in the list also gets OK and changes nothing.
    auto &contacts = extra(exchange).contacts[*me];
    contacts.erase(std::remove(contacts.begin(), contacts.end(), exchange.request().remove_contact().account_id()),
                   contacts.end());
    replyOk(exchange);
}

void onBlockUser(Exchange &exchange)
{
    const auto at = otherAccount(exchange, exchange.request().block_user().username());
    if (!at)
        return;
    // Kept apart from the contacts: blocking a contact doesn't remove it from that list. Repeating
    // the request adds no second entry.
    auto &blocked = extra(exchange).blocked[at->me];
    if (!contains(blocked, at->other))
        blocked.push_back(at->other);
    replyOk(exchange);
}

void onUnblockUser(Exchange &exchange)
{
    const auto at = otherAccount(exchange, exchange.request().unblock_user().username());
    if (!at)
        return;
    // The user name must still lead to an account other than the asker's, or otherAccount answers
    // the error. Unblocking someone who was not blocked is fine and gets OK.
    auto &blocked = extra(exchange).blocked[at->me];
    blocked.erase(std::remove(blocked.begin(), blocked.end(), at->other), blocked.end());
    replyOk(exchange);
}

void onGetBlocked(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    accountsInto(exchange.server().state(), extra(exchange).blocked[*me], out.mutable_account_list()->mutable_accounts());
    exchange.reply(std::move(out));
}

// ---- Profile, account settings and device sessions ------------------------------------------

void onGetProfileByUsername(Exchange &exchange)
{
    // The asker's id isn't needed here, just the fact that it is signed in. Looking up one's own
    // name is allowed, unlike in otherAccount.
    if (!signedIn(exchange))
        return;
    const auto id = accountByUsername(exchange.server(), qstr(exchange.request().get_profile_by_username().username()));
    if (!id)
        return notFound(exchange, "user not found");
    Envelope out;
    *out.mutable_profile_by_username()->mutable_account() = *accountRecord(exchange.server().state(), *id);
    exchange.reply(std::move(out));
}

// Checks the display name and the new user name in full before it touches the account, so a
// conflict can't leave a half-changed profile. The display name is required in each request, even
// when just the bio or avatar changes.
void onUpdateProfile(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    TestServer &server = exchange.server();
    const UpdateProfileRequest &request = exchange.request().update_profile();
    const QString displayName = qstr(request.display_name()).trimmed();
    if (displayName.isEmpty())
        return badRequest(exchange, "a display name is required");
    QString username;
    if (request.has_new_username()) {
        username = bareUsername(qstr(request.new_username()));
        if (username.isEmpty())
            return badRequest(exchange, "a user name is required");
        // A name held by the asker itself is not a conflict, so a client may send its current user
        // name along with other changes.
        const auto owner = accountByUsername(server, username);
        if (owner && *owner != *me)
            return exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("user name already taken"));
    }
    Account &account = server.state().accounts.at(*me).account;
    account.set_display_name(str(displayName));
    if (!username.isEmpty())
        account.set_username(str(username));
    // Presence decides, not content: a request with an empty bio clears it, while one without the
    // field keeps the old one. The avatar follows the same rule.
    if (request.has_bio())
        account.set_bio(request.bio());
    if (request.has_avatar_file_id())
        account.set_avatar_file_id(request.avatar_file_id());
    Envelope out;
    *out.mutable_profile_updated()->mutable_account() = account;
    exchange.reply(std::move(out));
    // The other party of each private chat sees the new name with the chat.
    for (const auto &[id, chat] : server.state().chats)
        if (chat.chat.type() == CHAT_TYPE_PRIVATE && chat.hasMember(*me))
            chatUpdated(server, chat);
}

// Creates the settings at first use, so callers get a stored record with its defaults in place.
// The default for session days is copied at that moment: changing it in the world later affects
// accounts that have no record yet, not those that do. The reference is to the stored record, and
// onSetAccountSettings writes through it.
AccountSettings &settingsOf(ExtraWorld &world, int64_t accountId)
{
    const auto it = world.accountSettings.find(accountId);
    if (it != world.accountSettings.end())
        return it->second;
    AccountSettings &settings = world.accountSettings[accountId];
    settings.set_auto_session_days(world.defaultAutoSessionDays);
    settings.set_auto_delete_private_after(0);
    return settings;
}

void onGetAccountSettings(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    *out.mutable_get_account_settings_result()->mutable_settings() = settingsOf(extra(exchange), *me);
    exchange.reply(std::move(out));
}

void onSetAccountSettings(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // MergeFrom copies the fields that are set in the request and leaves the others, so a client
    // can send just the setting it changes. Going through settingsOf first means that the change
    // is laid over the defaults, not over an empty record.
    settingsOf(extra(exchange), *me).MergeFrom(exchange.request().set_account_settings().settings());
    replyOk(exchange);
}

// A session is spread over four tables. The tokens are read from its record to remove it from the
// other three, so the record itself must go last. Leaving out one table would let a revoked
// session be used through that token. An unknown id does nothing.
void dropDeviceSession(ServerState &world, const QString &sessionId)
{
    const auto it = world.deviceSessions.find(sessionId);
    if (it == world.deviceSessions.end())
        return;
    world.accessTokens.remove(it->accessToken);
    world.refreshTokens.remove(it->refreshToken);
    world.resumeSessions.remove(it->resumeToken);
    world.deviceSessions.erase(it);
}

// False both for an unknown session and for one of another account. Callers answer NOT_FOUND in
// both cases, so an asker can't tell whether a foreign session id exists.
bool ownSession(ServerState &world, const QString &sessionId, int64_t accountId)
{
    const auto it = world.deviceSessions.constFind(sessionId);
    return it != world.deviceSessions.constEnd() && it->accountId == accountId;
}

void onRevokeSession(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    ServerState &world = exchange.server().state();
    const QString sessionId = qstr(exchange.request().revoke_session().session_id());
    if (!ownSession(world, sessionId, *me))
        return notFound(exchange, "session not found");
    dropDeviceSession(world, sessionId);
    replyOk(exchange);
}

void onRevokeOtherSessions(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    ServerState &world = exchange.server().state();
    // The session to keep must exist and belong to the asker. Without this check a mistyped id
    // would match none of the sessions, and the asker would lose all of them, the current one
    // included.
    const QString keep = qstr(exchange.request().revoke_other_sessions().keep_session_id());
    if (!ownSession(world, keep, *me))
        return notFound(exchange, "session to keep not found");
    // The ids are collected first and dropped in a second loop, because dropDeviceSession erases
    // from the table this loop walks. Example: account 1 has sessions a and b, account 2 has c;
    // keeping a puts just b in the list.
    QStringList others;
    for (const DeviceSession &session : std::as_const(world.deviceSessions))
        if (session.accountId == *me && session.sessionId != keep)
            others.append(session.sessionId);
    for (const QString &id : std::as_const(others))
        dropDeviceSession(world, id);
    replyOk(exchange);
}

// ---- Notification preferences ---------------------------------------------------------------

NotificationPrefs &prefsOf(ExtraWorld &world, int64_t accountId)
{
    const auto it = world.notificationPrefs.find(accountId);
    if (it != world.notificationPrefs.end())
        return it->second;
    // The first request of an account creates its preferences with notifications, sound, vibration
    // and text switched on for the three chat categories, and the in-app options on too. They are
    // set by hand because an unset protobuf bool reads as false. The underscore in
    // mutable_private_ comes from the generated code, since private is a C++ keyword.
    NotificationPrefs &prefs = world.notificationPrefs[accountId];
    for (NotificationCategoryPrefs *category : {prefs.mutable_private_(), prefs.mutable_groups(), prefs.mutable_channels()}) {
        category->set_enabled(true);
        category->set_sound(true);
        category->set_vibration(true);
        category->set_show_text(true);
        category->set_hide_text_lock(false);
    }
    prefs.set_inapp_sound(true);
    prefs.set_inapp_vibration(true);
    prefs.set_inapp_show_text(true);
    prefs.set_inapp_when_open(true);
    return prefs;
}

void onGetNotificationPrefs(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    *out.mutable_get_notification_prefs_result()->mutable_prefs() = prefsOf(extra(exchange), *me);
    exchange.reply(std::move(out));
}

void onSetNotificationPrefs(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // The same merge as for the account settings: the categories are nested messages, and
    // MergeFrom goes into them field by field, so changing the sound for groups doesn't reset
    // their vibration.
    prefsOf(extra(exchange), *me).MergeFrom(exchange.request().set_notification_prefs().prefs());
    replyOk(exchange);
}

void onListChatNotifyRules(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    Envelope out;
    auto *list = out.mutable_chat_notify_rule_list();
    // The rules are kept per account and, under it, per chat. Chats without a rule of their own
    // don't appear in the answer.
    for (const auto &[chatId, rule] : extra(exchange).chatNotifyRules[*me])
        *list->add_rules() = rule;
    exchange.reply(std::move(out));
}

void onSetChatNotifyRule(Exchange &exchange)
{
    const SetChatNotifyRuleRequest &request = exchange.request().set_chat_notify_rule();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    auto &rules = extra(exchange).chatNotifyRules[at->me];
    if (request.has_rule()) {
        ChatNotifyRule rule = request.rule();
        // The rule inside the request has a chat id of its own. It is overwritten with the id that
        // the membership check was made for, so the stored rule and its key can't name different
        // chats.
        rule.set_chat_id(request.chat_id());
        rules[request.chat_id()] = rule;
    } else {
        // A request without a rule deletes the chat's rule; deleting one that isn't there gets OK
        // as well.
        rules.erase(request.chat_id());
    }
    replyOk(exchange);
}

// ---- Polls ----------------------------------------------------------------------------------

bool pollOver(const PollRecord &poll)
{
    // The end of a poll by time is worked out whenever it is asked for; nothing has to set the
    // closed flag at that moment. has_expires_at is needed because a missing time reads as 0
    // seconds, which would make a poll without a time limit look long over.
    return poll.results.closed()
        || (poll.results.has_expires_at() && poll.results.expires_at().seconds() * 1000 <= nowMs());
}

// The poll as `viewer` sees it: counts, voters (unless anonymous), the viewer's own choices;
// a quiz shows its answer once the viewer voted, to its creator, or when it is over.
PollResults pollView(const PollRecord &poll, int64_t viewer)
{
    PollResults out = poll.results;
    // The copy gets the computed state, so a poll past its end is sent as closed although the
    // stored flag says otherwise. The quiz check at the end reads this value, so it has to be set
    // before that.
    out.set_closed(pollOver(poll));
    out.clear_results();
    out.clear_my_idx();
    int32_t voters = 0;
    // Counts accounts, not choices, and leaves out those whose choices are empty because they took
    // their votes back. Example with three options: votes 7: {0, 2}, 8: {2}, 9: {} give 2 voters
    // and the counts 1, 0 and 2, so the counts may add up to more than the voters.
    for (const auto &[account, choices] : poll.votes)
        if (!choices.empty())
            ++voters;
    out.set_total_voters(voters);
    for (int idx = 0; idx < out.options_size(); ++idx) {
        PollOptionResult *result = out.add_results();
        result->set_idx(idx);
        int32_t count = 0;
        for (const auto &[account, choices] : poll.votes) {
            if (std::find(choices.begin(), choices.end(), idx) == choices.end())
                continue;
            ++count;
            // In an anonymous poll the count is sent without the ids behind it. The viewer still
            // gets its own choices through my_idx below.
            if (!poll.results.anonymous())
                result->add_voter_ids(account);
        }
        result->set_count(count);
    }
    const auto mine = poll.votes.find(viewer);
    const bool voted = mine != poll.votes.end() && !mine->second.empty();
    if (voted)
        for (const int32_t idx : mine->second)
            out.add_my_idx(idx);
    if (poll.results.quiz() && !voted && viewer != poll.creatorId && !out.closed())
        out.clear_correct_idx();
    return out;
}

void replyPoll(Exchange &exchange, const PollRecord &poll, int64_t viewer)
{
    Envelope out;
    *out.mutable_poll_results_event() = pollView(poll, viewer);
    exchange.reply(std::move(out));
}

void pollChanged(TestServer &server, const ChatRecord &chat, const PollRecord &poll)
{
    // Each member gets a view of its own, as the viewer's choices and the hidden quiz answer
    // differ from member to member. One shared update through toMembers would show everyone the
    // same person's view.
    for (const int64_t member : chat.members) {
        Update update;
        update.set_kind(UPDATE_KIND_POLL);
        update.set_chat_id(chat.chat.id());
        *update.mutable_poll_results() = pollView(poll, member);
        record(server, member, std::move(update), true);
    }
}

PollRecord *pollOf(Exchange &exchange, int64_t chatId, int64_t seq)
{
    return keptFor(exchange, extra(exchange).polls, chatId, seq, "poll not found");
}

void onCreatePoll(Exchange &exchange)
{
    const CreatePollRequest &request = exchange.request().create_poll();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (qstr(request.question()).trimmed().isEmpty() || request.options_size() < 2)
        return badRequest(exchange, "a question and at least two options are required");
    for (const std::string &option : request.options())
        if (qstr(option).trimmed().isEmpty())
            return badRequest(exchange, "an empty option");
    // Option numbers start at 0, so with three options 0 to 2 are accepted and 3 is refused. These
    // checks come before postSpecial, so a bad request leaves no poll message in the chat.
    for (const int32_t idx : request.correct_idx())
        if (idx < 0 || idx >= request.options_size())
            return badRequest(exchange, "a correct option out of range");
    if (request.quiz() && request.correct_idx_size() == 0)
        return badRequest(exchange, "a quiz needs its correct option");
    TestServer &server = exchange.server();
    const int64_t seq = postSpecial(server, *at->chat, at->me, MESSAGE_KIND_POLL, request.question(), request.client_msg_id());
    // The record is stored under the seq of the message just posted, which is how a later vote
    // finds it. The reference stays valid while other polls are added, as a std::map doesn't move
    // its entries.
    PollRecord &poll = extra(exchange).polls[{request.chat_id(), seq}];
    poll.creatorId = at->me;
    PollResults &results = poll.results;
    results.set_chat_id(request.chat_id());
    results.set_seq(seq);
    results.set_poll_id(extra(exchange).nextPollId++);
    results.set_question(request.question());
    *results.mutable_options() = request.options();
    results.set_multiple(request.multiple());
    results.set_anonymous(request.anonymous());
    results.set_closed(false);
    results.set_suggest_options(request.suggest_options());
    results.set_quiz(request.quiz());
    *results.mutable_correct_idx() = request.correct_idx();
    // A duration of 0 or less leaves the poll without an end time. The cast makes the product 64
    // bits wide: 30 days are 2,592,000 seconds, and 2,592,000,000 milliseconds don't fit into a
    // signed 32-bit int.
    if (request.duration_seconds() > 0)
        setTime(results.mutable_expires_at(), nowMs() + int64_t(request.duration_seconds()) * 1000);
    replyPoll(exchange, poll, at->me);
}

void onPollVote(Exchange &exchange)
{
    const PollVoteRequest &request = exchange.request().poll_vote();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    PollRecord *poll = pollOf(exchange, request.chat_id(), request.seq());
    if (!poll)
        return;
    if (pollOver(*poll))
        return forbidden(exchange, "the poll is closed");
    const int32_t idx = request.option_idx();
    if (idx < 0 || idx >= poll->results.options_size())
        return badRequest(exchange, "no such option");
    // operator[] adds an empty list for a first-time voter, which pollView treats as no vote. In a
    // quiz a list that isn't empty means that the account has answered, and that answer is final,
    // since the correct option is shown from then on.
    std::vector<int32_t> &choices = poll->votes[at->me];
    if (poll->results.quiz() && !choices.empty())
        return exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("already answered"));
    const auto it = std::find(choices.begin(), choices.end(), idx);
    // With a single choice the new option replaces the old: {0} and a vote for 2 give {2}, and
    // voting for 2 again changes nothing. With multiple choices a vote switches one option: {0, 2}
    // and a vote for 2 give {0}, then a vote for 1 gives {0, 1}.
    if (!poll->results.multiple())
        choices.assign(1, idx);
    else if (it != choices.end())
        choices.erase(it); // a second vote for the same option takes it back
    else
        choices.push_back(idx);
    replyPoll(exchange, *poll, at->me);
    pollChanged(exchange.server(), *at->chat, *poll);
}

void onPollAddOption(Exchange &exchange)
{
    const AddPollOptionRequest &request = exchange.request().poll_add_option();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    PollRecord *poll = pollOf(exchange, request.chat_id(), request.seq());
    if (!poll)
        return;
    // The creator may add options even when suggest_options is off; the other members may do so
    // just when it is on. Neither can once the poll is over.
    if (!poll->results.suggest_options() && poll->creatorId != at->me)
        return forbidden(exchange, "the poll takes no new options");
    if (pollOver(*poll))
        return forbidden(exchange, "the poll is closed");
    if (qstr(request.text()).trimmed().isEmpty())
        return badRequest(exchange, "an empty option");
    // The option goes to the end of the list. Votes are stored as option numbers, so inserting it
    // anywhere else would move existing votes to the wrong options.
    poll->results.add_options(request.text());
    replyPoll(exchange, *poll, at->me);
    pollChanged(exchange.server(), *at->chat, *poll);
}

void onGetPoll(Exchange &exchange)
{
    const GetPollRequest &request = exchange.request().get_poll();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    // pollOf has already answered when the poll is missing, so there is nothing to do in that
    // case. Reading the poll sends no update to the members.
    if (const PollRecord *poll = pollOf(exchange, request.chat_id(), request.seq()))
        replyPoll(exchange, *poll, at->me);
}

// ---- Task lists -----------------------------------------------------------------------------

// The task list of a chat the asker is a member of; answers the error itself otherwise.
struct AtList {
    // The names nest: from an AtTask the asker is at.at.me and the chat at.at.chat. The structs
    // hold pointers to the stored records, so even a const one gives access to the list for
    // changing it.
    InChat at;
    TaskListRecord *list = nullptr;
};

std::optional<AtList> taskListAt(Exchange &exchange, int64_t chatId, int64_t seq)
{
    const auto at = inChat(exchange, chatId);
    if (!at)
        return std::nullopt;
    TaskListRecord *list = keptFor(exchange, extra(exchange).taskLists, chatId, seq, "task list not found");
    if (!list)
        return std::nullopt;
    return AtList{*at, list};
}

// The task list and the task that a change names.
struct AtTask {
    AtList at;
    TaskItem *task = nullptr;
};

// The task a change (UpdateTask, SetTaskDone, DeleteTask) names, when the list is open and the
// request's `base_version` (0: not checked) is the task's version; answers the error (FORBIDDEN,
// NOT_FOUND, CONFLICT and those of taskListAt) itself otherwise.
template <typename Request>
std::optional<AtTask> taskToChange(Exchange &exchange, const Request &request)
{
    const auto at = taskListAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return std::nullopt;
    // A closed list refuses changes before the task is looked up, so the asker gets FORBIDDEN even
    // for a task id that doesn't exist.
    if (at->list->snapshot.closed()) {
        forbidden(exchange, "the task list is closed");
        return std::nullopt;
    }
    for (TaskItem &task : *at->list->snapshot.mutable_tasks()) {
        if (task.task_id() != request.task_id())
            continue;
        // Stops two clients from overwriting each other. Example: a task is at version 3; a change
        // based on 3, or one with 0, goes through and touchTask raises it to 4. A second client
        // that still sends 3 then gets CONFLICT and has to fetch the list again.
        if (request.base_version() != 0 && request.base_version() != task.version()) {
            exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("the task changed meanwhile"));
            return std::nullopt;
        }
        return AtTask{*at, &task};
    }
    notFound(exchange, "task not found");
    return std::nullopt;
}

// Event ids are counted across all lists of the world, so they rise in the order of the events.
// What detail holds depends on the kind: the new assignee's id or the due time as requested, and 0
// where there is nothing to add.
void noteTaskEvent(ExtraWorld &world, TaskListRecord &list, int64_t taskId, int64_t actor, TaskEventKind kind,
                   int64_t detail = 0)
{
    TaskHistoryEntry entry;
    entry.set_event_id(world.nextTaskEventId++);
    entry.set_task_id(taskId);
    entry.set_actor_id(actor);
    entry.set_kind(kind);
    entry.set_detail(detail);
    setTime(entry.mutable_created_at(), nowMs());
    list.history.push_back(entry);
}

TaskItem &newTask(ExtraWorld &world, TaskListRecord &list, int64_t author, const std::string &text)
{
    TaskItem &task = *list.snapshot.add_tasks();
    // Task ids are counted per list and just go up, so the id of a deleted task isn't given out
    // again and its history can't be mixed up with another task's. Two lists may well have tasks
    // with the same id.
    task.set_task_id(list.nextTaskId++);
    task.set_text(text);
    task.set_done(false);
    task.set_status(TASK_STATUS_NEW);
    task.set_author_id(author);
    task.set_version(1);
    setTime(task.mutable_created_at(), nowMs());
    *task.mutable_updated_at() = task.created_at();
    noteTaskEvent(world, list, task.task_id(), author, TASK_EVENT_CREATED);
    return task;
}

// Must be called once for each accepted change to a task, as the version check in taskToChange
// relies on it. A change made without it could be overwritten by a client that never saw it.
void touchTask(TaskItem &task)
{
    task.set_version(task.version() + 1);
    setTime(task.mutable_updated_at(), nowMs());
}

// Sets the task's status with its `done` flag and records the event.
void setStatus(ExtraWorld &world, TaskListRecord &list, TaskItem &task, TaskStatus status, int64_t actor)
{
    // Status, done and done_by say partly the same thing, so they are changed together here and
    // nowhere else after the task is created. Leaving DONE also clears who did it. A status other
    // than DONE or IN_PROGRESS is recorded as a reopening.
    task.set_status(status);
    task.set_done(status == TASK_STATUS_DONE);
    if (status == TASK_STATUS_DONE)
        task.set_done_by(actor);
    else
        task.clear_done_by();
    const TaskEventKind kind = status == TASK_STATUS_DONE          ? TASK_EVENT_DONE
                             : status == TASK_STATUS_IN_PROGRESS ? TASK_EVENT_IN_PROGRESS
                                                                   : TASK_EVENT_REOPENED;
    noteTaskEvent(world, list, task.task_id(), actor, kind);
}

// Answers the list's snapshot and, after a change, records it for every member.
void replyTaskList(Exchange &exchange, const AtList &at, bool changed)
{
    Envelope out;
    *out.mutable_task_list_event() = at.list->snapshot;
    // The asker gets the snapshot as its answer first. The update for the members is a second copy
    // of the same snapshot, and is left out for reads and for requests that changed nothing.
    exchange.reply(std::move(out));
    if (!changed)
        return;
    Update update;
    update.set_kind(UPDATE_KIND_TASK_LIST);
    *update.mutable_task_list() = at.list->snapshot;
    toMembers(exchange.server(), *at.at.chat, std::move(update));
}

void onCreateTaskList(Exchange &exchange)
{
    const CreateTaskListRequest &request = exchange.request().create_task_list();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (qstr(request.title()).trimmed().isEmpty())
        return badRequest(exchange, "a title is required");
    const int64_t seq = postSpecial(exchange.server(), *at->chat, at->me, MESSAGE_KIND_TASK_LIST, request.title(),
                                    request.client_msg_id());
    // The list is filled after its message has been posted, because the message's seq is the key.
    // Blank entries among the first tasks are skipped rather than refused, unlike in onAddTask,
    // where the blank text is the whole request.
    ExtraWorld &world = extra(exchange);
    TaskListRecord &list = world.taskLists[{request.chat_id(), seq}];
    TaskListSnapshot &snapshot = list.snapshot;
    snapshot.set_chat_id(request.chat_id());
    snapshot.set_seq(seq);
    snapshot.set_list_id(world.nextTaskListId++);
    snapshot.set_title(request.title());
    snapshot.set_creator_id(at->me);
    snapshot.set_anyone_can_add(true);
    snapshot.set_anyone_can_check(true);
    snapshot.set_closed(false);
    setTime(snapshot.mutable_created_at(), nowMs());
    for (const std::string &text : request.tasks())
        if (!qstr(text).trimmed().isEmpty())
            newTask(world, list, at->me, text);
    // Passing false means that just the creator gets the snapshot here; the other members learn of
    // the list from its message and can ask for it with GetTaskList.
    replyTaskList(exchange, AtList{*at, &list}, false);
}

void onAddTask(Exchange &exchange)
{
    const AddTaskRequest &request = exchange.request().add_task();
    const auto at = taskListAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    if (at->list->snapshot.closed())
        return forbidden(exchange, "the task list is closed");
    if (qstr(request.text()).trimmed().isEmpty())
        return badRequest(exchange, "an empty task");
    TaskItem &task = newTask(extra(exchange), *at->list, at->at.me, request.text());
    // Assignee, due time, priority and note are part of the task's creation: they add no events of
    // their own and leave the version at 1. An assignee or a due time of 0 or less counts as not
    // given.
    if (request.assignee_id() > 0)
        task.set_assignee_id(request.assignee_id());
    if (request.due_at_unix() > 0)
        setTime(task.mutable_due_at(), request.due_at_unix() * 1000);
    if (request.has_priority())
        task.set_priority(request.priority());
    if (request.has_note())
        task.set_note(request.note());
    replyTaskList(exchange, *at, true);
}

// Changes whichever fields the request brings. All checks are made before the first write, so a
// refused request leaves neither a half-changed task nor an event in the history.
void onUpdateTask(Exchange &exchange)
{
    const UpdateTaskRequest &request = exchange.request().update_task();
    const auto change = taskToChange(exchange, request);
    if (!change)
        return;
    TaskItem *task = change->task;
    // The new text may come in either of two fields, and text_new wins when present. An empty text
    // field means that the text isn't to be changed, but an empty text_new is refused as an empty
    // task.
    const std::string text = request.has_text_new() ? request.text_new() : request.text();
    // The range check relies on the values from NEW to DONE having no gap. It has to stand before
    // the cast to TaskStatus further down.
    if (request.has_status() && (request.status() < TASK_STATUS_NEW || request.status() > TASK_STATUS_DONE))
        return badRequest(exchange, "no such status");
    if ((request.has_text_new() || !request.text().empty()) && qstr(text).trimmed().isEmpty())
        return badRequest(exchange, "an empty task");
    ExtraWorld &world = extra(exchange);
    TaskListRecord &list = *change->at.list;
    const int64_t me = change->at.at.me;
    const auto note = [&](TaskEventKind kind, int64_t detail) {
        noteTaskEvent(world, list, task->task_id(), me, kind, detail);
    };
    // Text and assignee are compared with the current values, so sending the same ones again
    // leaves no event in the history. The note lambda fills in the list, the task and the asker.
    if (!text.empty() && text != task->text()) {
        task->set_text(text);
        note(TASK_EVENT_TEXT_CHANGED, 0);
    }
    if (request.has_assignee_id() && request.assignee_id() != task->assignee_id()) {
        task->set_assignee_id(request.assignee_id());
        note(TASK_EVENT_ASSIGNEE_CHANGED, request.assignee_id());
    }
    if (request.has_due_at_unix()) {
        // A time of 0 or less removes the due date. The event keeps the number from the request,
        // so a removal can be told from a new date in the history.
        if (request.due_at_unix() > 0)
            setTime(task->mutable_due_at(), request.due_at_unix() * 1000);
        else
            task->clear_due_at();
        note(TASK_EVENT_DUE_CHANGED, request.due_at_unix());
    }
    // Priority and note share one kind of event, so a request that changes both adds a single
    // entry.
    if (request.has_priority() || request.has_note()) {
        if (request.has_priority())
            task->set_priority(request.priority());
        if (request.has_note())
            task->set_note(request.note());
        note(TASK_EVENT_DETAILS_CHANGED, 0);
    }
    if (request.has_status() && request.status() != task->status())
        setStatus(world, list, *task, TaskStatus(request.status()), me);
    // One request raises the version by one, however many fields it changes. Example: a new text
    // and a new assignee for a task at version 4 add two events and lead to version 5.
    touchTask(*task);
    replyTaskList(exchange, change->at, true);
}

void onSetTaskDone(Exchange &exchange)
{
    const SetTaskDoneRequest &request = exchange.request().set_task_done();
    const auto change = taskToChange(exchange, request);
    if (!change)
        return;
    const auto &[at, task] = *change;
    // Not done means back to NEW, even for a task that was in progress. The bindings are const,
    // but at.list and task are pointers, so the stored records can be changed through them.
    setStatus(extra(exchange), *at.list, *task, request.done() ? TASK_STATUS_DONE : TASK_STATUS_NEW, at.at.me);
    touchTask(*task);
    replyTaskList(exchange, at, true);
}

void onDeleteTask(Exchange &exchange)
{
    const auto change = taskToChange(exchange, exchange.request().delete_task());
    if (!change)
        return;
    const auto &[at, task] = *change;
    // The event is recorded while the task still exists, since erasing it below leaves the task
    // pointer dangling. The history is kept beside the snapshot, so a deleted task can still be
    // looked up in GetTaskHistory.
    noteTaskEvent(extra(exchange), *at.list, task->task_id(), at.at.me, TASK_EVENT_DELETED);
    // The tasks are kept one allocation each: find the task's place by looking, not by address.
    auto *tasks = at.list->snapshot.mutable_tasks();
    const auto place = std::find_if(tasks->begin(), tasks->end(), [task](const TaskItem &item) { return &item == task; });
    tasks->erase(place);
    replyTaskList(exchange, at, true);
}

void onCloseTaskList(Exchange &exchange)
{
    const CloseTaskListRequest &request = exchange.request().close_task_list();
    const auto at = taskListAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    if (at->list->snapshot.creator_id() != at->at.me)
        return forbidden(exchange, "only the creator closes the task list");
    // A request that doesn't say closes the list; closed = false opens it again. When the list is
    // already in the wanted state, the creator gets the snapshot but the members get no update.
    const bool closed = !request.has_closed() || request.closed();
    const bool changed = closed != at->list->snapshot.closed();
    at->list->snapshot.set_closed(closed);
    replyTaskList(exchange, *at, changed);
}

void onGetTaskList(Exchange &exchange)
{
    const GetTaskListRequest &request = exchange.request().get_task_list();
    if (const auto at = taskListAt(exchange, request.chat_id(), request.seq()))
        replyTaskList(exchange, *at, false);
}

void onGetTaskHistory(Exchange &exchange)
{
    const GetTaskHistoryRequest &request = exchange.request().get_task_history();
    const auto at = taskListAt(exchange, request.chat_id(), request.seq());
    if (!at)
        return;
    Envelope out;
    TaskHistory *history = out.mutable_task_history();
    history->set_chat_id(request.chat_id());
    history->set_seq(request.seq());
    history->set_task_id(request.task_id());
    // A task id of 0 or less asks for the history of the whole list. Entries come in the order
    // they were recorded, oldest first. An id that no event names gives an empty history, not an
    // error.
    for (const TaskHistoryEntry &entry : at->list->history)
        if (request.task_id() <= 0 || entry.task_id() == request.task_id())
            *history->add_entries() = entry;
    exchange.reply(std::move(out));
}

// ---- Locations ------------------------------------------------------------------------------

bool validPoint(const GeoPoint &point)
{
    // Checking that both values are present tells a missing coordinate from a real 0, so the point
    // 0, 0 is accepted but an empty one is not. The limits themselves are valid. NaN fails too,
    // because every comparison with it is false.
    return point.has_latitude() && point.has_longitude() && point.latitude() >= -90 && point.latitude() <= 90
        && point.longitude() >= -180 && point.longitude() <= 180;
}

void replyLocation(Exchange &exchange, const LocationSnapshot &snapshot)
{
    Envelope out;
    *out.mutable_location_event() = snapshot;
    exchange.reply(std::move(out));
}

// Stores a location message and its snapshot; answers the snapshot.
void newLocation(Exchange &exchange, const InChat &at, const GeoPoint &point, int32_t liveSeconds,
                 const std::string &clientMsgId)
{
    const int64_t seq = postSpecial(exchange.server(), *at.chat, at.me, MESSAGE_KIND_LOCATION, std::string(), clientMsgId);
    LocationSnapshot &snapshot = extra(exchange).locations[{at.chat->chat.id(), seq}];
    snapshot.set_chat_id(at.chat->chat.id());
    snapshot.set_seq(seq);
    snapshot.set_sender_id(at.me);
    *snapshot.mutable_point() = point;
    // One function serves both kinds: 0 seconds make a fixed location with no end time, more make
    // a live one. The live flag keeps its value after the location has ended; the end shows in
    // stopped or in expires_at.
    snapshot.set_live(liveSeconds > 0);
    snapshot.set_stopped(false);
    setTime(snapshot.mutable_updated_at(), nowMs());
    if (liveSeconds > 0)
        setTime(snapshot.mutable_expires_at(), nowMs() + int64_t(liveSeconds) * 1000);
    replyLocation(exchange, snapshot);
}

void onSendLocation(Exchange &exchange)
{
    const SendLocationRequest &request = exchange.request().send_location();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (!validPoint(request.point()))
        return badRequest(exchange, "a point with latitude and longitude is required");
    newLocation(exchange, *at, request.point(), 0, request.client_msg_id());
}

void onStartLiveLocation(Exchange &exchange)
{
    const StartLiveLocationRequest &request = exchange.request().start_live_location();
    const auto at = inChat(exchange, request.chat_id());
    if (!at)
        return;
    if (!validPoint(request.point()))
        return badRequest(exchange, "a point with latitude and longitude is required");
    // Without this check a duration of 0 would make newLocation store a fixed location, which
    // could then be neither updated nor stopped.
    if (request.duration_seconds() <= 0)
        return badRequest(exchange, "a duration is required");
    newLocation(exchange, *at, request.point(), request.duration_seconds(), request.client_msg_id());
}

// A chat the asker is a member of and the asker's own live location in it.
struct AtLocation {
    InChat at;
    LocationSnapshot *snapshot = nullptr;
};

// Answers the error itself when the asker is not a member or the location is not its own live one.
std::optional<AtLocation> ownLiveLocation(Exchange &exchange, int64_t chatId, int64_t seq)
{
    const auto at = inChat(exchange, chatId);
    if (!at)
        return std::nullopt;
    auto &locations = extra(exchange).locations;
    const auto it = locations.find({chatId, seq});
    // A fixed location is answered like an unknown one, because there is nothing to update or
    // stop. Someone else's live location gets FORBIDDEN instead. Whether it has ended is left to
    // the callers, which treat that differently.
    if (it == locations.end() || !it->second.live()) {
        notFound(exchange, "live location not found");
        return std::nullopt;
    }
    if (it->second.sender_id() != at->me) {
        forbidden(exchange, "not your location");
        return std::nullopt;
    }
    return AtLocation{*at, &it->second};
}

// For changes to a live location that others must see: the sender gets the snapshot as its answer,
// then the members get it as an update. Reads and repeated stops use replyLocation alone.
void locationChanged(Exchange &exchange, const InChat &at, const LocationSnapshot &snapshot)
{
    replyLocation(exchange, snapshot);
    Update update;
    update.set_kind(UPDATE_KIND_LOCATION);
    *update.mutable_location() = snapshot;
    toMembers(exchange.server(), *at.chat, std::move(update));
}

void onUpdateLiveLocation(Exchange &exchange)
{
    const UpdateLiveLocationRequest &request = exchange.request().update_live_location();
    const auto own = ownLiveLocation(exchange, request.chat_id(), request.seq());
    if (!own)
        return;
    LocationSnapshot *snapshot = own->snapshot;
    // Expiry is checked here against the clock, as nothing sets the stopped flag when the time
    // runs out. Updating the point doesn't extend expires_at.
    if (snapshot->stopped() || snapshot->expires_at().seconds() * 1000 <= nowMs())
        return badRequest(exchange, "the live location has ended");
    if (!validPoint(request.point()))
        return badRequest(exchange, "a point with latitude and longitude is required");
    *snapshot->mutable_point() = request.point();
    setTime(snapshot->mutable_updated_at(), nowMs());
    locationChanged(exchange, own->at, *snapshot);
}

void onStopLiveLocation(Exchange &exchange)
{
    const StopLiveLocationRequest &request = exchange.request().stop_live_location();
    const auto own = ownLiveLocation(exchange, request.chat_id(), request.seq());
    if (!own)
        return;
    LocationSnapshot *snapshot = own->snapshot;
    // Stopping twice is no error: the second request gets the stored snapshot with the time of the
    // first stop, and the members aren't told again.
    if (snapshot->stopped())
        return replyLocation(exchange, *snapshot);
    snapshot->set_stopped(true);
    setTime(snapshot->mutable_updated_at(), nowMs());
    locationChanged(exchange, own->at, *snapshot);
}

void onGetLocation(Exchange &exchange)
{
    const GetLocationRequest &request = exchange.request().get_location();
    // Each member of the chat may read a location, fixed or live, and also after it has ended; the
    // client sees its state from the snapshot.
    if (!inChat(exchange, request.chat_id()))
        return;
    if (const LocationSnapshot *snapshot = keptFor(exchange, extra(exchange).locations, request.chat_id(), request.seq(),
                                                   "location not found"))
        replyLocation(exchange, *snapshot);
}

// ---- Emoji sets -----------------------------------------------------------------------------

// The set as `viewer` sees it: the install token only when published, `installed` for the viewer.
EmojiSet emojiSetView(ServerState &world, const EmojiSet &set, int64_t viewer)
{
    EmojiSet out = set;
    // Looks up with find, so that viewing a set doesn't add an entry for the viewer. The installed
    // flag and the owner's name are worked out for each answer and not stored, so a renamed owner
    // appears correctly on sets made earlier.
    const auto installed = world.extra.installedSets.find(viewer);
    out.set_installed(installed != world.extra.installedSets.end() && installed->second.count(set.id()) > 0);
    if (const Account *owner = accountRecord(world, set.owner_id()))
        out.set_owner_name(owner->display_name());
    // Hides the token from the owner as well: an unpublished set can't be installed by others, so
    // there would be no use in passing the token on.
    if (!set.published())
        out.clear_install_token();
    return out;
}

void replyEmojiSet(Exchange &exchange, const EmojiSet &set, int64_t viewer)
{
    Envelope out;
    *out.mutable_emoji_set_event() = emojiSetView(exchange.server().state(), set, viewer);
    exchange.reply(std::move(out));
}

// The signed-in asker and one of its own emoji sets.
struct OwnSet {
    int64_t me = 0;
    EmojiSet *set = nullptr;
};

// Answers UNAUTHORIZED, NOT_FOUND (unknown set) or FORBIDDEN (someone else's) itself.
std::optional<OwnSet> ownEmojiSet(Exchange &exchange, int64_t setId)
{
    const auto me = signedIn(exchange);
    if (!me)
        return std::nullopt;
    // Sets belong to an account, not to a chat, so there is no membership check. Adding, deleting
    // and publishing go through here, which keeps these changes to the owner.
    auto &sets = extra(exchange).emojiSets;
    const auto it = sets.find(setId);
    if (it == sets.end()) {
        notFound(exchange, "emoji set not found");
        return std::nullopt;
    }
    if (it->second.owner_id() != *me) {
        forbidden(exchange, "not your emoji set");
        return std::nullopt;
    }
    return OwnSet{*me, &it->second};
}

void onListEmojiSets(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const std::string scope = exchange.request().list_emoji_sets().scope();
    if (scope != "mine" && scope != "installed" && scope != "published")
        return badRequest(exchange, "unknown scope");
    ExtraWorld &world = extra(exchange);
    const std::set<int64_t> &installed = world.installedSets[*me];
    Envelope out;
    auto *list = out.mutable_emoji_set_list();
    for (const auto &[id, set] : world.emojiSets) {
        // The scope has been checked above, so the last branch can only mean "installed". Sets of
        // all accounts are looked at, and "published" therefore includes the asker's own published
        // ones.
        const bool listed = scope == "mine" ? set.owner_id() == *me
            : scope == "published"          ? set.published()
                                            : installed.count(id) > 0;
        if (listed)
            *list->add_sets() = emojiSetView(exchange.server().state(), set, *me);
    }
    exchange.reply(std::move(out));
}

void onCreateEmojiSet(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const std::string &name = exchange.request().create_emoji_set().name();
    if (qstr(name).trimmed().isEmpty())
        return badRequest(exchange, "a name is required");
    ExtraWorld &world = extra(exchange);
    // The id is both the map's key and a field of the set, and the two must agree, because
    // installedSets and the lookups go by the key while clients see the field.
    const int64_t id = world.nextEmojiSetId++;
    EmojiSet &set = world.emojiSets[id];
    set.set_id(id);
    set.set_owner_id(*me);
    set.set_name(name);
    set.set_published(false);
    replyEmojiSet(exchange, set, *me);
}

void onAddEmoji(Exchange &exchange)
{
    const AddEmojiRequest &request = exchange.request().add_emoji();
    const auto own = ownEmojiSet(exchange, request.set_id());
    if (!own)
        return;
    EmojiSet *set = own->set;
    if (request.file_id().empty() || qstr(request.name()).trimmed().isEmpty())
        return badRequest(exchange, "a file and a name are required");
    EmojiItem *item = set->add_items();
    // Emoji ids are counted across all sets, so an id names one emoji in the whole world and not
    // just within its set.
    item->set_id(extra(exchange).nextEmojiId++);
    item->set_set_id(set->id());
    item->set_file_id(request.file_id());
    item->set_name(request.name());
    item->set_tags(request.tags());
    item->set_animated(request.animated());
    replyEmojiSet(exchange, *set, own->me);
}

void onDeleteEmoji(Exchange &exchange)
{
    const DeleteEmojiRequest &request = exchange.request().delete_emoji();
    const auto own = ownEmojiSet(exchange, request.set_id());
    if (!own)
        return;
    auto *items = own->set->mutable_items();
    for (int i = 0; i < items->size(); ++i) {
        if (items->Get(i).id() == request.emoji_id()) {
            items->DeleteSubrange(i, 1);
            // Leaves the loop at once, as the items behind the deleted one have moved up and the
            // index no longer fits. The answer is a plain OK, without the changed set.
            return replyOk(exchange);
        }
    }
    notFound(exchange, "emoji not found");
}

void onPublishEmojiSet(Exchange &exchange)
{
    const auto own = ownEmojiSet(exchange, exchange.request().publish_emoji_set().set_id());
    if (!own)
        return;
    own->set->set_published(true);
    // The token is made at the first publication and kept after that, so publishing again doesn't
    // break tokens that were already passed on.
    if (own->set->install_token().empty())
        own->set->set_install_token(str(newToken()));
    replyEmojiSet(exchange, *own->set, own->me);
}

void onInstallEmojiSet(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const InstallEmojiSetRequest &request = exchange.request().install_emoji_set();
    ExtraWorld &world = extra(exchange);
    const EmojiSet *found = nullptr;
    for (const auto &[id, set] : world.emojiSets) {
        // The id decides when given, otherwise the token. The check for an empty token matters
        // because unpublished sets have none: without it, a request with neither id nor token
        // would match one of the asker's own unpublished sets.
        const bool named = request.set_id() > 0 ? id == request.set_id()
                                                : !request.install_token().empty() && set.install_token() == request.install_token();
        // An owner may install its own set before publishing it. For others an unpublished set is
        // treated as not found, so the answer doesn't reveal that it exists.
        if (named && (set.published() || set.owner_id() == *me))
            found = &set;
    }
    if (!found)
        return notFound(exchange, "emoji set not found");
    world.installedSets[*me].insert(found->id());
    replyEmojiSet(exchange, *found, *me);
}

void onUninstallEmojiSet(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // The set's existence isn't checked: an unknown id or a set that wasn't installed gets OK too.
    // The set itself stays as it is for its owner and the others who installed it.
    extra(exchange).installedSets[*me].erase(exchange.request().uninstall_emoji_set().set_id());
    replyOk(exchange);
}

// ---- Calls ----------------------------------------------------------------------------------

void onListCalls(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const ListCallsRequest &request = exchange.request().list_calls();
    std::vector<CallHistoryEntry> entries;
    // A missed call is one that the asker didn't pick up. An outgoing call with the same end
    // reason was missed by the other side and is left out of the filtered list.
    for (const CallHistoryEntry &entry : extra(exchange).calls[*me])
        if (!request.missed_only() || (entry.reason() == CALL_END_REASON_MISSED && !entry.outgoing()))
            entries.push_back(entry);
    // Newest first, and the limit is applied after sorting so that it cuts off the oldest.
    // Example: calls at 10, 30 and 20 with limit 2 give 30 and 20. Calls with the same time keep
    // their stored order. A limit of 0 or less returns all.
    std::stable_sort(entries.begin(), entries.end(), [](const CallHistoryEntry &a, const CallHistoryEntry &b) {
        return a.created_at_ms() > b.created_at_ms();
    });
    if (request.limit() > 0 && int(entries.size()) > request.limit())
        entries.resize(size_t(request.limit()));
    Envelope out;
    for (const CallHistoryEntry &entry : entries)
        *out.mutable_call_history()->add_entries() = entry;
    out.mutable_call_history(); // an empty history is still this case
    exchange.reply(std::move(out));
}

} // namespace

// The handlers above are local to this source file, so this table is what connects them to the
// requests. A new handler needs its line here, under the envelope case whose field it reads.
void installExtraHandlers(TestServer &server)
{
    server.handle(Envelope::kDeleteMessage, onDeleteMessage);
    server.handle(Envelope::kEditMessage, onEditMessage);
    server.handle(Envelope::kSetReaction, onSetReaction);
    server.handle(Envelope::kPinMessage, onPinMessage);
    server.handle(Envelope::kUnpinMessage, onUnpinMessage);
    server.handle(Envelope::kReportMessage, onReportMessage);
    server.handle(Envelope::kSetChatAutoDelete, onSetChatAutoDelete);
    server.handle(Envelope::kSetChatMute, onSetChatMute);
    server.handle(Envelope::kTyping, onTyping);

    server.handle(Envelope::kListContacts, onListContacts);
    server.handle(Envelope::kAddContact, onAddContact);
    server.handle(Envelope::kRemoveContact, onRemoveContact);
    server.handle(Envelope::kBlockUser, onBlockUser);
    server.handle(Envelope::kUnblockUser, onUnblockUser);
    server.handle(Envelope::kGetBlocked, onGetBlocked);

    server.handle(Envelope::kGetProfileByUsername, onGetProfileByUsername);
    server.handle(Envelope::kUpdateProfile, onUpdateProfile);
    server.handle(Envelope::kGetAccountSettings, onGetAccountSettings);
    server.handle(Envelope::kSetAccountSettings, onSetAccountSettings);
    server.handle(Envelope::kRevokeSession, onRevokeSession);
    server.handle(Envelope::kRevokeOtherSessions, onRevokeOtherSessions);

    server.handle(Envelope::kGetNotificationPrefs, onGetNotificationPrefs);
    server.handle(Envelope::kSetNotificationPrefs, onSetNotificationPrefs);
    server.handle(Envelope::kListChatNotifyRules, onListChatNotifyRules);
    server.handle(Envelope::kSetChatNotifyRule, onSetChatNotifyRule);

    server.handle(Envelope::kCreatePoll, onCreatePoll);
    server.handle(Envelope::kPollVote, onPollVote);
    server.handle(Envelope::kPollAddOption, onPollAddOption);
    server.handle(Envelope::kGetPoll, onGetPoll);
    server.handle(Envelope::kCreateTaskList, onCreateTaskList);
    server.handle(Envelope::kAddTask, onAddTask);
    server.handle(Envelope::kUpdateTask, onUpdateTask);
    server.handle(Envelope::kSetTaskDone, onSetTaskDone);
    server.handle(Envelope::kDeleteTask, onDeleteTask);
    server.handle(Envelope::kCloseTaskList, onCloseTaskList);
    server.handle(Envelope::kGetTaskList, onGetTaskList);
    server.handle(Envelope::kGetTaskHistory, onGetTaskHistory);
    server.handle(Envelope::kSendLocation, onSendLocation);
    server.handle(Envelope::kStartLiveLocation, onStartLiveLocation);
    server.handle(Envelope::kUpdateLiveLocation, onUpdateLiveLocation);
    server.handle(Envelope::kStopLiveLocation, onStopLiveLocation);
    server.handle(Envelope::kGetLocation, onGetLocation);

    server.handle(Envelope::kListEmojiSets, onListEmojiSets);
    server.handle(Envelope::kCreateEmojiSet, onCreateEmojiSet);
    server.handle(Envelope::kAddEmoji, onAddEmoji);
    server.handle(Envelope::kDeleteEmoji, onDeleteEmoji);
    server.handle(Envelope::kPublishEmojiSet, onPublishEmojiSet);
    server.handle(Envelope::kInstallEmojiSet, onInstallEmojiSet);
    server.handle(Envelope::kUninstallEmojiSet, onUninstallEmojiSet);

    server.handle(Envelope::kListCalls, onListCalls);
}

} // namespace tavo::testserver::detail

namespace tavo::testserver {

// Lets a test hold back an answer: the first block list request of this peer is copied into held
// and gets no reply here, so the caller has to answer through the copy. While held is filled,
// further requests are answered normally, as are those of other peers; emptying it catches the
// next one. The handler keeps a reference to held, which must outlive it, and uses peer just to
// compare addresses.
void holdBlockList(TestServer &server, const Peer *peer, std::optional<Exchange> &held)
{
    server.handle(Envelope::kGetBlocked, [peer, &held](Exchange &exchange) {
        if (exchange.peer() == peer && !held)
            held = exchange;
        else
            detail::onGetBlocked(exchange);
    });
}

} // namespace tavo::testserver
