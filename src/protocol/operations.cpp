// The typed operations of sign-in, account, sync, messages, chats, contacts,
// notification preferences and diagnostics. Each builds its request, hands it to `ask` with the
// reply case it reads (BODY_NOT_SET: the reply is ignored) and returns the reply's content.

#include "protocol/connection.h"
#include "protocol/operations_support.h"

namespace tavo {

using namespace tavo::v1;
using namespace tavo::ops;

// ---- Handshake and sign-in --------------------------------------------------------------

QCoro::Task<HeartbeatAck> TavoConnection::heartbeat()
{
    Envelope e;
    // The call alone selects the body case, even though there is no field to fill; without it the
    // envelope would go out with no body set.
    e.mutable_heartbeat();
    auto reply = co_await ask(std::move(e), Envelope::kHeartbeatAck, Limit::heartbeat);
    // The reply is this coroutine's own object, so its content can be moved out rather than
    // copied. The other operations that return a body rely on the same.
    co_return std::move(*reply.mutable_heartbeat_ack());
}

// Parameters taken by reference have to be read before the co_await, as they are throughout these
// operations: the coroutine keeps the reference, not the object, and the caller's temporary may be
// gone when it resumes.
QCoro::Task<AuthResult> TavoConnection::login(const DeviceInfo &deviceInfo, std::optional<QString> email,
                                              std::optional<QString> nickname, const QString &password)
{
    Envelope e;
    auto *r = e.mutable_login();
    // An absent email or nickname is written as the empty text, so a caller who signs in with one
    // of them can leave the other out.
    r->set_email(u8(email.value_or(QString())));
    r->set_password(u8(password));
    r->set_nickname(u8(nickname.value_or(QString())));
    *r->mutable_device_info() = deviceInfo;
    auto reply = co_await ask(std::move(e), Envelope::kAuthResult);
    co_return std::move(*reply.mutable_auth_result());
}

QCoro::Task<AuthResult> TavoConnection::registerAccount(const DeviceInfo &deviceInfo, const QString &displayName,
                                                        const QString &email, const QString &password,
                                                        const QString &username)
{
    Envelope e;
    // Protobuf adds the trailing underscore because `register` is a C++ keyword.
    auto *r = e.mutable_register_();
    r->set_email(u8(email));
    r->set_password(u8(password));
    r->set_username(u8(username));
    r->set_display_name(u8(displayName));
    *r->mutable_device_info() = deviceInfo;
    auto reply = co_await ask(std::move(e), Envelope::kAuthResult);
    co_return std::move(*reply.mutable_auth_result());
}

// Reads the same reply case as login, registration and tokenRefresh, so one handler of AuthResult
// can serve all four.
QCoro::Task<AuthResult> TavoConnection::tokenAuth(const QString &accessToken)
{
    Envelope e;
    e.mutable_token_auth()->set_access_token(u8(accessToken));
    auto reply = co_await ask(std::move(e), Envelope::kAuthResult);
    co_return std::move(*reply.mutable_auth_result());
}

QCoro::Task<AuthResult> TavoConnection::tokenRefresh(const QString &refreshToken)
{
    Envelope e;
    e.mutable_token_refresh()->set_refresh_token(u8(refreshToken));
    auto reply = co_await ask(std::move(e), Envelope::kAuthResult);
    co_return std::move(*reply.mutable_auth_result());
}

QCoro::Task<QrLoginPreview> TavoConnection::qrLoginPreview(const QString &token)
{
    Envelope e;
    e.mutable_qr_login_preview()->set_token(u8(token));
    auto reply = co_await ask(std::move(e), Envelope::kQrLoginPreviewResult);
    co_return std::move(*reply.mutable_qr_login_preview_result());
}

QCoro::Task<void> TavoConnection::qrLoginConfirm(const QString &token)
{
    Envelope e;
    e.mutable_qr_login_confirm()->set_token(u8(token));
    // The content of the reply is ignored, but ask is still awaited: the task finishes only once
    // ask has, and an exception from ask reaches the caller. The other operations that return
    // nothing work the same way.
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// ---- Account, device sessions and profile -----------------------------------------------

QCoro::Task<GetAccountSettingsResult> TavoConnection::getAccountSettings()
{
    Envelope e;
    e.mutable_get_account_settings();
    auto reply = co_await ask(std::move(e), Envelope::kGetAccountSettingsResult);
    co_return std::move(*reply.mutable_get_account_settings_result());
}

QCoro::Task<void> TavoConnection::setAccountSettings(std::optional<uint32_t> autoSessionDays,
                                                     std::optional<uint32_t> autoDeletePrivateAfter)
{
    Envelope e;
    // Creates the settings message even when both values are absent, so the request then carries
    // empty settings rather than none.
    auto *settings = e.mutable_set_account_settings()->mutable_settings(); // always set
    // An absent value leaves its field untouched, while 0 is written as a value of its own. With
    // autoSessionDays = 30 and no second value, only the session field is set.
    if (autoSessionDays)
        settings->set_auto_session_days(*autoSessionDays);
    if (autoDeletePrivateAfter)
        settings->set_auto_delete_private_after(*autoDeletePrivateAfter);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<ListSessionsResult> TavoConnection::listSessions(const QString &currentSessionId)
{
    Envelope e;
    e.mutable_list_sessions()->set_current_session_id(u8(currentSessionId));
    auto reply = co_await ask(std::move(e), Envelope::kListSessionsResult);
    co_return std::move(*reply.mutable_list_sessions_result());
}

QCoro::Task<void> TavoConnection::revokeSession(const QString &sessionId)
{
    Envelope e;
    e.mutable_revoke_session()->set_session_id(u8(sessionId));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::revokeOtherSessions(const QString &keepSessionId)
{
    Envelope e;
    // This id names the session that stays, the opposite of revokeSession, where it names the one
    // to end.
    e.mutable_revoke_other_sessions()->set_keep_session_id(u8(keepSessionId));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<Account> TavoConnection::updateProfileEx(const QString &displayName, std::optional<QString> avatarFileId,
                                                     std::optional<QString> bio, std::optional<QString> newUsername)
{
    Envelope e;
    auto *r = e.mutable_update_profile();
    // The display name is written on every call, so a caller who changes only the bio still has to
    // pass the current name.
    r->set_display_name(u8(displayName));
    // The three optional fields are written only when given. An empty text counts as given: a bio
    // of "" sets the field, while nullopt leaves it out.
    if (newUsername)
        r->set_new_username(u8(*newUsername));
    if (bio)
        r->set_bio(u8(*bio));
    if (avatarFileId)
        r->set_avatar_file_id(u8(*avatarFileId));
    auto reply = co_await ask(std::move(e), Envelope::kProfileUpdated);
    // If the reply carries no account, mutable_account() creates an empty one, so the caller gets
    // a default Account and has no null to handle.
    co_return std::move(*reply.mutable_profile_updated()->mutable_account());
}

QCoro::Task<Account> TavoConnection::lookupProfile(const QString &username)
{
    Envelope e;
    e.mutable_get_profile_by_username()->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kProfileByUsername);
    co_return std::move(*reply.mutable_profile_by_username()->mutable_account());
}

// ---- Sync, history and messages ---------------------------------------------------------

namespace {

// A sink of a page's elements in their own type: the generic elements the stream hands on (each
// made from the page's own prototype, so of that type) moved into `Arrived<T>`.
template <typename T>
TavoConnection::ItemSink typedSink(std::function<void(std::vector<Arrived<T>> &)> sink)
{
    // An empty function stays empty. Wrapped in the lambda below, it would look like a real sink
    // to ask and throw std::bad_function_call on the first batch.
    if (!sink)
        return {};
    // The lambda owns the sink, because it is called while the request is running, long after
    // typedSink has returned.
    return [sink = std::move(sink)](std::vector<EnvelopeStream::Item> &items) {
        // The typed batch lives only for this call. The sink may move elements out of it but must
        // not keep the reference.
        std::vector<Arrived<T>> typed;
        typed.reserve(items.size());
        for (EnvelopeStream::Item &item : items) {
            // The cast is unchecked, so T has to be the element type of the page being asked for,
            // and message must not be null. The tooLarge mark goes along with its element for the
            // sink to judge.
            typed.push_back({std::move(*static_cast<T *>(item.message.get())), item.tooLarge});
            // Frees each emptied element at once, so the batch is not held in both forms until the
            // loop ends.
            item.message.reset();
        }
        sink(typed);
    };
}

// The elements a reply still holds (a page small enough to come whole) go to the sink too.
template <typename T, typename List>
void handOnRest(const std::function<void(std::vector<Arrived<T>> &)> &sink, List &list)
{
    // Without a sink the elements stay in the list, and the caller finds them in the returned
    // page. With an empty list the sink is not called, so it gets no empty batch from here.
    if (!sink || list.empty())
        return;
    std::vector<Arrived<T>> typed;
    typed.reserve(size_t(list.size()));
    // These elements were parsed as part of the whole reply, so none is marked too large.
    for (T &element : list)
        typed.push_back({std::move(element), false});
    // The elements have been moved from, and left in place they would show up as blank entries in
    // the returned page. Clearing comes before the sink runs, so the list is empty even if the
    // sink throws.
    list.Clear();
    sink(typed);
}

} // namespace

// The sink is taken by value because it is used again after the co_await, when a reference to the
// caller's object might no longer hold.
QCoro::Task<UpdateBatch> TavoConnection::sync(int64_t lastUpdateId, UpdateSink onUpdates)
{
    Envelope e;
    e.mutable_sync()->set_last_update_id(lastUpdateId);
    // The sink is copied into typedSink, not moved, since handOnRest needs it once the reply is
    // in. Limit::request is spelled out only because the sink follows it in the argument list.
    auto reply = co_await ask(std::move(e), Envelope::kUpdateBatch, Limit::request, typedSink(onUpdates));
    UpdateBatch batch = std::move(*reply.mutable_update_batch());
    // Runs after ask, so elements that were streamed reach the sink before those left in the
    // reply. With a sink, the returned batch has an empty update list and serves for its other
    // fields.
    handOnRest(onUpdates, *batch.mutable_updates());
    co_return batch;
}

QCoro::Task<MessagePage> TavoConnection::history(int64_t chatId, int64_t beforeSeq, MessageSink onMessages)
{
    Envelope e;
    auto *r = e.mutable_get_messages();
    r->set_chat_id(chatId);
    // The page length is fixed here: a caller chooses where a page lies through beforeSeq, but not
    // how many messages to ask for.
    r->set_limit(50);
    r->set_before_seq(beforeSeq); // also 0; afterSeq is never set
    auto reply = co_await ask(std::move(e), Envelope::kMessagePage, Limit::request, typedSink(onMessages));
    MessagePage page = std::move(*reply.mutable_message_page());
    // Hands over the rest as sync does: given a sink, the returned page no longer holds messages,
    // while without one they are all still in it.
    handOnRest(onMessages, *page.mutable_messages());
    co_return page;
}

QCoro::Task<MessageAccepted> TavoConnection::sendMessage(int64_t chatId, const QString &clientMsgId, const QString &text,
                                                         std::optional<Attachment> attachment,
                                                         const QList<Entity> &entities, MessageKind kind,
                                                         std::optional<int64_t> replyToSeq)
{
    Envelope e;
    auto *r = e.mutable_send_message();
    r->set_chat_id(chatId);
    // The id comes from the caller and is not made here, so a repeated attempt at the same message
    // can carry the same id.
    r->set_client_msg_id(u8(clientMsgId));
    r->set_kind(kind);
    r->set_text(u8(text));
    setMessages(r->mutable_entities(), entities);
    // Left unset for a message that answers nothing, which keeps that case apart from a reply to a
    // seq of 0.
    if (replyToSeq)
        r->set_reply_to_seq(*replyToSeq);
    if (attachment)
        *r->mutable_attachment() = std::move(*attachment);
    // Sending runs under a limit kind of its own, not the one ordinary requests use.
    auto reply = co_await ask(std::move(e), Envelope::kMessageAccepted, Limit::send);
    co_return std::move(*reply.mutable_message_accepted());
}

QCoro::Task<MessageUpdated> TavoConnection::editMessage(int64_t chatId, int64_t seq, const QString &text,
                                                        const QList<Entity> &entities,
                                                        std::optional<Attachment> attachment, bool removeAttachment)
{
    Envelope e;
    auto *r = e.mutable_edit_message();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    // Text and entities are written on every edit, with no way to mark them unchanged. A caller
    // who only swaps the attachment has to pass the present text and its entities again.
    r->set_text(u8(text));
    setMessages(r->mutable_entities(), entities);
    // With no attachment and removeAttachment false, neither field is set, so the request says
    // nothing about the attachment. If both are given, both are written; no choice is made between
    // them here.
    if (attachment)
        *r->mutable_attachment() = std::move(*attachment);
    if (removeAttachment)
        r->set_remove_attachment(true); // else unset, not false
    auto reply = co_await ask(std::move(e), Envelope::kMessageUpdated);
    co_return std::move(*reply.mutable_message_updated());
}

QCoro::Task<void> TavoConnection::deleteMessage(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_delete_message();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<UpdateReadStateAck> TavoConnection::updateReadState(int64_t chatId, int64_t deliveredSeq, int64_t readSeq)
{
    Envelope e;
    auto *r = e.mutable_update_read_state();
    r->set_chat_id(chatId);
    // Both marks go out on every call, zeros included, so a caller who moves one has to pass the
    // current value of the other. Their order is not checked here.
    r->set_delivered_seq(deliveredSeq);
    r->set_read_seq(readSeq);
    auto reply = co_await ask(std::move(e), Envelope::kUpdateReadStateAck);
    co_return std::move(*reply.mutable_update_read_state_ack());
}

QCoro::Task<void> TavoConnection::sendTyping(int64_t chatId)
{
    Envelope e;
    e.mutable_typing()->set_chat_id(chatId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::setReaction(int64_t chatId, int64_t seq, const QString &emoji)
{
    Envelope e;
    auto *r = e.mutable_set_reaction();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_emoji(u8(emoji));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::pinMessage(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_pin_message();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::unpinMessage(int64_t chatId)
{
    Envelope e;
    // The chat alone is named, unlike in pinMessage, which also needs the seq of the message.
    e.mutable_unpin_message()->set_chat_id(chatId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::reportMessage(int64_t chatId, int64_t seq, const QString &reason)
{
    Envelope e;
    auto *r = e.mutable_report_message();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_reason(u8(reason));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<FileUpload> TavoConnection::requestUpload(int64_t chatId, int64_t size, const QString &mime,
                                                      const QString &sha256)
{
    Envelope e;
    auto *r = e.mutable_upload_file();
    // The request only describes the file; its bytes are not part of it. Size and hash therefore
    // have to be worked out beforehand, from the very bytes that will be uploaded.
    r->set_chat_id(chatId);
    r->set_size(size);
    r->set_mime(u8(mime));
    r->set_sha256(u8(sha256));
    auto reply = co_await ask(std::move(e), Envelope::kFileUpload);
    co_return std::move(*reply.mutable_file_upload());
}

QCoro::Task<FileDownload> TavoConnection::requestDownload(const QString &fileId)
{
    Envelope e;
    e.mutable_get_file()->set_file_id(u8(fileId));
    auto reply = co_await ask(std::move(e), Envelope::kFileDownload);
    co_return std::move(*reply.mutable_file_download());
}

// ---- Chats, contacts and blocking -------------------------------------------------------

QCoro::Task<ChatList> TavoConnection::listChats()
{
    Envelope e;
    e.mutable_list_chats();
    auto reply = co_await ask(std::move(e), Envelope::kChatList);
    co_return std::move(*reply.mutable_chat_list());
}

QCoro::Task<PrivateChatInfo> TavoConnection::openPrivateChat(const QString &peerUsername)
{
    Envelope e;
    // The request is a get-or-create, so opening a chat may also bring it into being, and the
    // caller need not look for an existing one first.
    e.mutable_get_or_create_private_chat()->set_peer_username(u8(peerUsername));
    auto reply = co_await ask(std::move(e), Envelope::kPrivateChatInfo);
    co_return std::move(*reply.mutable_private_chat_info());
}

QCoro::Task<int64_t> TavoConnection::getOrCreateFavorites()
{
    Envelope e;
    e.mutable_get_or_create_favorites();
    auto reply = co_await ask(std::move(e), Envelope::kFavoritesChat);
    // Read through the const accessor: a favorites body without a chat id gives 0, not an
    // exception.
    co_return reply.favorites_chat().chat_id();
}

QCoro::Task<void> TavoConnection::setChatMute(int64_t chatId, int64_t mutedUntilUnix)
{
    Envelope e;
    auto *r = e.mutable_set_chat_mute();
    r->set_chat_id(chatId);
    // A point in time, not a duration: muting for an hour means passing the present Unix time plus
    // the hour.
    r->set_muted_until_unix(mutedUntilUnix);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::setChatAutoDelete(int64_t chatId, uint32_t seconds)
{
    Envelope e;
    auto *r = e.mutable_set_chat_auto_delete();
    r->set_chat_id(chatId);
    // A duration in seconds, unlike the mute above: one day is 86400.
    r->set_seconds(seconds);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<QList<Account>> TavoConnection::listContacts()
{
    Envelope e;
    e.mutable_list_contacts();
    auto reply = co_await ask(std::move(e), Envelope::kContactList);
    // The repeated field dies with the reply at the end of this coroutine, so the contacts are
    // handed back in a list of their own.
    co_return toList(reply.mutable_contact_list()->mutable_contacts());
}

QCoro::Task<Account> TavoConnection::addContact(const QString &username)
{
    Envelope e;
    e.mutable_add_contact()->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kContactAdded);
    co_return std::move(*reply.mutable_contact_added()->mutable_contact());
}

QCoro::Task<void> TavoConnection::removeContact(int64_t accountId)
{
    Envelope e;
    // Removal goes by account id while addContact goes by username, so a caller holding only the
    // name needs the account first.
    e.mutable_remove_contact()->set_account_id(accountId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<AccountList> TavoConnection::getBlocked()
{
    Envelope e;
    e.mutable_get_blocked();
    auto reply = co_await ask(std::move(e), Envelope::kAccountList);
    // Returned as the protobuf message itself, not unpacked into a QList as listContacts does.
    co_return std::move(*reply.mutable_account_list());
}

QCoro::Task<void> TavoConnection::blockUser(const QString &username)
{
    Envelope e;
    e.mutable_block_user()->set_username(u8(username));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::unblockUser(const QString &username)
{
    Envelope e;
    e.mutable_unblock_user()->set_username(u8(username));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// ---- Notification preferences -----------------------------------------------------------

QCoro::Task<NotificationPrefs> TavoConnection::getNotificationPrefs()
{
    Envelope e;
    e.mutable_get_notification_prefs();
    auto reply = co_await ask(std::move(e), Envelope::kGetNotificationPrefsResult);
    co_return std::move(*reply.mutable_get_notification_prefs_result()->mutable_prefs());
}

QCoro::Task<void> TavoConnection::setNotificationPrefs(const NotificationPrefs &prefs)
{
    // The preferences are sent as one whole message, with no optional values as in
    // setAccountSettings. To change a single one, start from the result of getNotificationPrefs,
    // or the others go out as they stand in `prefs`.
    Envelope e;
    *e.mutable_set_notification_prefs()->mutable_prefs() = prefs;
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<QList<ChatNotifyRule>> TavoConnection::listChatNotifyRules()
{
    Envelope e;
    e.mutable_list_chat_notify_rules();
    auto reply = co_await ask(std::move(e), Envelope::kChatNotifyRuleList);
    co_return toList(reply.mutable_chat_notify_rule_list()->mutable_rules());
}

QCoro::Task<void> TavoConnection::setChatNotifyRule(int64_t chatId, std::optional<ChatNotifyRule> rule)
{
    Envelope e;
    auto *r = e.mutable_set_chat_notify_rule();
    r->set_chat_id(chatId);
    // Without a rule the request carries the chat id alone. That differs from passing a default
    // ChatNotifyRule, which sets the field to an empty rule.
    if (rule)
        *r->mutable_rule() = std::move(*rule);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// ---- Diagnostics ------------------------------------------------------------------------

QCoro::Task<void> TavoConnection::diagEvent(const QString &event, const QString &reason, const QString &detail,
                                            uint32_t count, const QDateTime &lastAt, const QString &deviceModel,
                                            const QString &clientName, const QString &clientVersion)
{
    Envelope e;
    auto *r = e.mutable_diag_event();
    r->set_event(u8(event));
    r->set_reason(u8(reason));
    r->set_detail(u8(detail));
    r->set_device_model(u8(deviceModel));
    r->set_client_name(u8(clientName));
    r->set_client_version(u8(clientVersion));
    // With the count and the time of the last occurrence, one request can stand for several
    // occurrences of the same event.
    r->set_count(count);
    setTime(r->mutable_last_at(), lastAt);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<void> TavoConnection::crashReport(const QString &stack, const QDateTime &occurredAt,
                                              std::optional<QString> clientName, const QString &clientVersion,
                                              std::optional<QString> platform)
{
    Envelope e;
    auto *r = e.mutable_crash_report();
    // The fallback is used only for nullopt; an empty name is sent as it is. qVersion() gives the
    // Qt version loaded at run time, which can differ from the one the program was built with.
    r->set_client_name(u8(clientName.value_or(QStringLiteral("Tavo (Qt %1)").arg(QLatin1String(qVersion())))));
    r->set_client_version(u8(clientVersion));
    // The fallback names the Qt version, not the operating system, so a caller who wants the
    // system in the report has to pass it.
    r->set_platform(u8(platform.value_or(QStringLiteral("Qt %1").arg(QLatin1String(qVersion())))));
    r->set_stack(u8(stack));
    // The time of the crash is given by the caller and not taken from the clock here, so a report
    // sent later still carries the right moment.
    setTime(r->mutable_occurred_at(), occurredAt);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

} // namespace tavo
