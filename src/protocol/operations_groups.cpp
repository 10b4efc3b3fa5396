// The typed operations of groups and invites, channels and posts, polls, task
// lists, locations, custom emoji sets and calls. Same pattern as operations.cpp.

#include "protocol/connection.h"
#include "protocol/operations_support.h"

namespace tavo {

using namespace tavo::v1;
using namespace tavo::ops;

// ---- Groups and invites -----------------------------------------------------------------

QCoro::Task<GroupInfo> TavoConnection::createGroup(const QString &title, const QStringList &memberUsernames,
                                                   const QString &clientMsgId)
{
    // The request is filled in completely before the first co_await. QCoro::Task starts running as
    // soon as it is called, so title, memberUsernames and clientMsgId are read while the caller's
    // references are still good. A read moved below the co_await could find them gone.
    Envelope e;
    // The mutable_ accessor does two jobs: it selects this request as the active case of the
    // envelope's oneof and returns a pointer into e. An envelope holds one case at a time, so
    // calling the accessor of a second request on e would discard the first.
    auto *r = e.mutable_create_group();
    r->set_title(u8(title));
    setTexts(r->mutable_member_usernames(), memberUsernames);
    // An empty id skips the setter, which leaves the field untouched. The id comes from the caller
    // here, so the caller can pass the same one again; createPoll, createTaskList and the location
    // senders make theirs internally.
    if (!clientMsgId.isEmpty())
        r->set_client_msg_id(u8(clientMsgId));
    // r points into e, so every write through it has to come before this move. The second argument
    // names the reply case and must agree with the accessor in the co_return: asking protobuf for
    // a mutable_ case that is not the active one clears the reply and yields an empty message.
    auto reply = co_await ask(std::move(e), Envelope::kGroupInfo);
    // reply is local and not used again, so the payload is moved out of it instead of copied.
    co_return std::move(*reply.mutable_group_info());
}

// Partial update: an argument left as nullopt never reaches its setter, so only the engaged ones
// are written into the request. The four text options come after chatId in alphabetical order and
// share one type, so swapping two of them at a call site still compiles.
QCoro::Task<GroupInfo> TavoConnection::updateGroup(int64_t chatId, std::optional<QString> avatarFileId,
                                                   std::optional<QString> description, std::optional<QString> title,
                                                   std::optional<QString> username,
                                                   std::optional<QString> welcomeMessage)
{
    Envelope e;
    auto *r = e.mutable_update_group();
    r->set_chat_id(chatId);
    // The test asks whether the optional is engaged, not whether the text is empty. With title =
    // nullopt the setter is skipped; with title = QString() it is called with an empty string. The
    // checks below work the same way.
    if (title)
        r->set_title(u8(*title));
    if (description)
        r->set_description(u8(*description));
    if (avatarFileId)
        r->set_avatar_file_id(u8(*avatarFileId));
    if (username)
        r->set_username(u8(*username));
    if (welcomeMessage)
        r->set_welcome_message(u8(*welcomeMessage));
    auto reply = co_await ask(std::move(e), Envelope::kGroupInfo);
    co_return std::move(*reply.mutable_group_info());
}

// The caller gets no data back, only completion of the task. BODY_NOT_SET is protobuf's name for a
// oneof with no active case, so it stands for a reply without a payload, and the result of ask is
// dropped.
QCoro::Task<void> TavoConnection::deleteGroup(int64_t chatId)
{
    Envelope e;
    e.mutable_delete_group()->set_chat_id(chatId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Carries only the chat id, as the account that leaves is not named in the request. Taking out
// another account goes through removeMember, which does name one.
QCoro::Task<void> TavoConnection::leaveGroup(int64_t chatId)
{
    Envelope e;
    e.mutable_leave_group()->set_chat_id(chatId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Returns the whole MemberList message as received; there is no cursor or limit in the request,
// and no sorting or filtering here.
QCoro::Task<MemberList> TavoConnection::chatMembers(int64_t chatId)
{
    Envelope e;
    e.mutable_get_chat_members()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kMemberList);
    co_return std::move(*reply.mutable_member_list());
}

// Members are added by username but removed and given rights by numeric account id, so a caller
// that holds only a username cannot go straight to removeMember or setMemberRights.
QCoro::Task<MemberInfo> TavoConnection::addMember(int64_t chatId, const QString &username)
{
    Envelope e;
    auto *r = e.mutable_add_member();
    r->set_chat_id(chatId);
    r->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kMemberInfo);
    co_return std::move(*reply.mutable_member_info());
}

QCoro::Task<void> TavoConnection::removeMember(int64_t chatId, int64_t accountId)
{
    Envelope e;
    auto *r = e.mutable_remove_member();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// The action is set on each call, while the rights mask is an extra that goes along only when the
// caller supplies one.
QCoro::Task<MemberInfo> TavoConnection::setMemberRights(int64_t chatId, int64_t accountId, MemberAction action,
                                                        std::optional<uint64_t> rightsMask)
{
    Envelope e;
    auto *r = e.mutable_set_member_rights();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    r->set_action(action);
    // A mask of 0 is a real value here: rightsMask = 0 calls the setter with 0, while nullopt
    // skips it. Testing the number instead of the optional would merge the two.
    if (rightsMask)
        r->set_rights_mask(*rightsMask);
    auto reply = co_await ask(std::move(e), Envelope::kMemberInfo);
    co_return std::move(*reply.mutable_member_info());
}

// First half of a two-step transfer: this sends the offer to one account, and
// respondOwnershipOffer sends the answer. Completion of this task therefore means the offer was
// handled, not that the owner has changed.
QCoro::Task<void> TavoConnection::offerOwnership(int64_t chatId, int64_t accountId, bool stayAdmin)
{
    Envelope e;
    auto *r = e.mutable_owner_transfer_offer();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    r->set_stay_admin(stayAdmin);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// The answer names the chat but neither the offer nor an account. One method covers both outcomes
// through accept, so refusing is also a request that has to be sent.
QCoro::Task<void> TavoConnection::respondOwnershipOffer(int64_t chatId, bool accept)
{
    Envelope e;
    auto *r = e.mutable_owner_transfer_respond();
    r->set_chat_id(chatId);
    r->set_accept(accept);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Both limits are optional and independent of each other, so an invite can carry a duration, a use
// count, both or neither.
QCoro::Task<InviteInfo> TavoConnection::createInvite(int64_t chatId, std::optional<int32_t> durationSeconds,
                                                     std::optional<int32_t> maxUses)
{
    Envelope e;
    auto *r = e.mutable_create_invite();
    r->set_chat_id(chatId);
    // Only nullopt leaves the limit out. For example, durationSeconds = 3600 with maxUses =
    // nullopt writes the duration alone, while a value of 0 in either would still be written as 0.
    if (durationSeconds)
        r->set_duration_seconds(*durationSeconds);
    if (maxUses)
        r->set_max_uses(*maxUses);
    auto reply = co_await ask(std::move(e), Envelope::kInviteInfo);
    co_return std::move(*reply.mutable_invite_info());
}

QCoro::Task<InviteList> TavoConnection::listInvites(int64_t chatId)
{
    Envelope e;
    e.mutable_list_invites()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kInviteList);
    co_return std::move(*reply.mutable_invite_list());
}

// The token alone is not enough here: the chat id goes with it, unlike joinByInvite, where the
// token is the only key.
QCoro::Task<void> TavoConnection::revokeInvite(int64_t chatId, const QString &token)
{
    Envelope e;
    auto *r = e.mutable_revoke_invite();
    r->set_chat_id(chatId);
    r->set_token(u8(token));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// The caller need not know the chat beforehand, since the request holds just the token and the
// GroupInfo comes back in the reply.
QCoro::Task<GroupInfo> TavoConnection::joinByInvite(const QString &token)
{
    Envelope e;
    e.mutable_join_by_invite()->set_token(u8(token));
    auto reply = co_await ask(std::move(e), Envelope::kGroupInfo);
    co_return std::move(*reply.mutable_group_info());
}

QCoro::Task<JoinRequestList> TavoConnection::listJoinRequests(int64_t chatId)
{
    Envelope e;
    e.mutable_list_join_requests()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kJoinRequestList);
    co_return std::move(*reply.mutable_join_request_list());
}

// Approval and refusal are the same request with a different flag. The account id picks out which
// request in the chat is decided, so no separate request id is needed.
QCoro::Task<void> TavoConnection::decideJoinRequest(int64_t chatId, int64_t accountId, bool approve)
{
    Envelope e;
    auto *r = e.mutable_decide_join_request();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    r->set_approve(approve);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<AdminLog> TavoConnection::getAdminLog(int64_t chatId)
{
    Envelope e;
    e.mutable_get_admin_log()->set_chat_id(chatId);
    // The oneof case is named after the field, admin_log_event, and not after the message type
    // AdminLog. The same split appears below for channel stats, polls, task lists, locations and
    // emoji sets, so look up the field name when adding an operation.
    auto reply = co_await ask(std::move(e), Envelope::kAdminLogEvent);
    co_return std::move(*reply.mutable_admin_log_event());
}

// ---- Channels and posts -----------------------------------------------------------------

QCoro::Task<ChannelInfo> TavoConnection::createChannel(const QString &title, const QString &description,
                                                       bool isPublic, bool joinRequestsRequired,
                                                       const QString &username)
{
    // Unlike updateGroup, all five fields are written on each call, so an empty description or
    // username is passed on as an empty string. The two bool parameters sit side by side, which
    // means a swapped pair at a call site still compiles.
    Envelope e;
    auto *r = e.mutable_create_channel();
    r->set_title(u8(title));
    r->set_description(u8(description));
    r->set_username(u8(username));
    r->set_is_public(isPublic);
    r->set_join_requests_required(joinRequestsRequired); // clientMsgId is never set
    auto reply = co_await ask(std::move(e), Envelope::kChannelInfo);
    co_return std::move(*reply.mutable_channel_info());
}

// Looks the channel up by username, as joinChannel does; the operations that manage a channel take
// a chat id instead.
QCoro::Task<ChannelPreview> TavoConnection::previewChannel(const QString &username)
{
    Envelope e;
    e.mutable_preview_channel()->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kChannelPreview);
    co_return std::move(*reply.mutable_channel_preview());
}

// The reply is a JoinChannelResult and not the ChannelInfo that createChannel returns, so callers
// have to read the outcome from that message.
QCoro::Task<JoinChannelResult> TavoConnection::joinChannel(const QString &username)
{
    Envelope e;
    e.mutable_join_channel()->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kJoinChannelResult);
    co_return std::move(*reply.mutable_join_channel_result());
}

QCoro::Task<SearchChannelsResult> TavoConnection::searchChannels(const QString &query)
{
    Envelope e;
    e.mutable_search_channels()->set_query(u8(query));
    auto reply = co_await ask(std::move(e), Envelope::kSearchChannelsResult);
    co_return std::move(*reply.mutable_search_channels_result());
}

// Takes a single ChannelRole value, where setMemberRights takes an action plus an optional mask.
// Both end in the same MemberInfo reply.
QCoro::Task<MemberInfo> TavoConnection::setChannelMemberRole(int64_t chatId, int64_t accountId, ChannelRole role)
{
    Envelope e;
    auto *r = e.mutable_set_channel_member_role();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    r->set_role(role);
    auto reply = co_await ask(std::move(e), Envelope::kMemberInfo);
    co_return std::move(*reply.mutable_member_info());
}

QCoro::Task<MemberInfo> TavoConnection::addChannelSubscriber(int64_t chatId, const QString &username)
{
    Envelope e;
    auto *r = e.mutable_add_channel_subscriber();
    r->set_chat_id(chatId);
    r->set_username(u8(username));
    auto reply = co_await ask(std::move(e), Envelope::kMemberInfo);
    co_return std::move(*reply.mutable_member_info());
}

// One method both sets and lifts a ban, depending on banned. The reason is written in either case,
// so it goes along when a ban is lifted too.
QCoro::Task<void> TavoConnection::setChannelBan(int64_t chatId, int64_t accountId, bool banned, const QString &reason)
{
    Envelope e;
    auto *r = e.mutable_set_channel_ban();
    r->set_chat_id(chatId);
    r->set_account_id(accountId);
    r->set_banned(banned);
    r->set_reason(u8(reason));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<ChannelBanList> TavoConnection::listChannelBans(int64_t chatId)
{
    Envelope e;
    e.mutable_list_channel_bans()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kChannelBanList);
    co_return std::move(*reply.mutable_channel_ban_list());
}

QCoro::Task<ChannelStats> TavoConnection::channelStats(int64_t chatId)
{
    Envelope e;
    e.mutable_channel_stats()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kChannelStatsEvent);
    co_return std::move(*reply.mutable_channel_stats_event());
}

QCoro::Task<void> TavoConnection::linkDiscussion(int64_t chatId, int64_t discussionChatId)
{
    Envelope e;
    auto *r = e.mutable_link_discussion();
    r->set_chat_id(chatId);
    r->set_discussion_chat_id(discussionChatId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// attachment is taken by value so that it can be moved into the request. The kind is sent exactly
// as given and is not derived from whether an attachment is present, so the caller has to keep the
// two consistent.
QCoro::Task<ScheduledPostInfo> TavoConnection::schedulePost(std::optional<Attachment> attachment, int64_t chatId,
                                                            MessageKind kind, const QDateTime &publishAt,
                                                            const QString &text)
{
    Envelope e;
    auto *r = e.mutable_schedule_post();
    r->set_chat_id(chatId);
    r->set_kind(kind);
    r->set_text(u8(text));
    // With nullopt the mutable_ accessor is not called at all. That matters because calling it
    // would mark the submessage as present, even if nothing were written into it.
    if (attachment)
        *r->mutable_attachment() = std::move(*attachment);
    // publishAt is a Qt date-time while the field is a message of its own, so the shared helper
    // fills that submessage in place instead of a plain setter being called.
    setTime(r->mutable_publish_at(), publishAt);
    auto reply = co_await ask(std::move(e), Envelope::kScheduledPostInfo);
    co_return std::move(*reply.mutable_scheduled_post_info());
}

QCoro::Task<ScheduledPostList> TavoConnection::listScheduledPosts(int64_t chatId)
{
    Envelope e;
    e.mutable_list_scheduled_posts()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kScheduledPostList);
    co_return std::move(*reply.mutable_scheduled_post_list());
}

// Needs both the chat id and the post id; the list from listScheduledPosts is the matching read
// operation for the same chat.
QCoro::Task<void> TavoConnection::cancelScheduledPost(int64_t chatId, int64_t postId)
{
    Envelope e;
    auto *r = e.mutable_cancel_scheduled_post();
    r->set_chat_id(chatId);
    r->set_post_id(postId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Same shape as schedulePost but without a publish time. What becomes of the suggestion is settled
// by a separate decideSuggestedPost call.
QCoro::Task<SuggestedPostInfo> TavoConnection::suggestPost(std::optional<Attachment> attachment, int64_t chatId,
                                                           MessageKind kind, const QString &text)
{
    Envelope e;
    auto *r = e.mutable_suggest_post();
    r->set_chat_id(chatId);
    r->set_kind(kind);
    r->set_text(u8(text));
    if (attachment)
        *r->mutable_attachment() = std::move(*attachment);
    auto reply = co_await ask(std::move(e), Envelope::kSuggestedPostInfo);
    co_return std::move(*reply.mutable_suggested_post_info());
}

QCoro::Task<SuggestedPostList> TavoConnection::listSuggestedPosts(int64_t chatId)
{
    Envelope e;
    e.mutable_list_suggested_posts()->set_chat_id(chatId);
    auto reply = co_await ask(std::move(e), Envelope::kSuggestedPostList);
    co_return std::move(*reply.mutable_suggested_post_list());
}

// newText is written whatever the decision, so a refusal carries it too, and a caller with no
// replacement text passes an empty string, which is still set.
QCoro::Task<void> TavoConnection::decideSuggestedPost(int64_t chatId, int64_t postId, bool approve,
                                                      const QString &newText)
{
    Envelope e;
    auto *r = e.mutable_decide_suggested_post();
    r->set_chat_id(chatId);
    r->set_post_id(postId);
    r->set_approve(approve);
    r->set_new_text(u8(newText));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// ---- Polls, task lists and locations ----------------------------------------------------

QCoro::Task<PollResults> TavoConnection::createPoll(int64_t chatId, const QString &question, const QStringList &options,
                                                    bool anonymous, const QList<int32_t> &correctIdx,
                                                    std::optional<int32_t> durationSeconds, bool multiple, bool quiz,
                                                    bool suggestOptions)
{
    // As in createGroup, question, options and correctIdx are references and have to be copied
    // into the request before the co_await.
    Envelope e;
    auto *r = e.mutable_create_poll();
    r->set_chat_id(chatId);
    r->set_question(u8(question));
    setTexts(r->mutable_options(), options);
    r->set_anonymous(anonymous);
    r->set_multiple(multiple);
    // The id is created inside the method and is not handed to the caller, so a caller that
    // repeats the call cannot attach the earlier id to it.
    r->set_client_msg_id(freshUuid());
    // nullopt leaves the poll without a duration field; an engaged 0 would still be written.
    if (durationSeconds)
        r->set_duration_seconds(*durationSeconds);
    r->set_suggest_options(suggestOptions);
    r->set_quiz(quiz);
    // quiz and correctIdx are separate fields that are sent independently: the list is copied even
    // when quiz is false, and its entries are not compared with the number of options here.
    setNumbers(r->mutable_correct_idx(), correctIdx);
    auto reply = co_await ask(std::move(e), Envelope::kPollResultsEvent);
    co_return std::move(*reply.mutable_poll_results_event());
}

// Existing polls are addressed by the pair of chat id and seq. One option index goes into each
// request, so voting for two options takes two calls, and each call returns fresh PollResults.
QCoro::Task<PollResults> TavoConnection::pollVote(int64_t chatId, int64_t seq, int32_t optionIdx)
{
    Envelope e;
    auto *r = e.mutable_poll_vote();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_option_idx(optionIdx);
    auto reply = co_await ask(std::move(e), Envelope::kPollResultsEvent);
    co_return std::move(*reply.mutable_poll_results_event());
}

// Returns the full PollResults like the other poll calls, so a caller can replace what it holds
// instead of adding the new option by hand.
QCoro::Task<PollResults> TavoConnection::pollAddOption(int64_t chatId, int64_t seq, const QString &text)
{
    Envelope e;
    auto *r = e.mutable_poll_add_option();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_text(u8(text));
    auto reply = co_await ask(std::move(e), Envelope::kPollResultsEvent);
    co_return std::move(*reply.mutable_poll_results_event());
}

QCoro::Task<PollResults> TavoConnection::getPoll(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_get_poll();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    auto reply = co_await ask(std::move(e), Envelope::kPollResultsEvent);
    co_return std::move(*reply.mutable_poll_results_event());
}

// All tasks given at creation are plain texts. Assignee, due time, note and priority can be given
// per task only through addTask or updateTask.
QCoro::Task<TaskListSnapshot> TavoConnection::createTaskList(int64_t chatId, const QString &title,
                                                             const QStringList &tasks)
{
    Envelope e;
    auto *r = e.mutable_create_task_list();
    r->set_chat_id(chatId);
    r->set_title(u8(title));
    setTexts(r->mutable_tasks(), tasks);
    r->set_client_msg_id(freshUuid());
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// Uses plain integers instead of optionals, so a value of 0 or below means "not given" for the
// assignee and the due time. Priority and note have no such marker and are written on each call.
QCoro::Task<TaskListSnapshot> TavoConnection::addTask(int64_t chatId, int64_t seq, const QString &text,
                                                      int64_t assigneeId, int64_t dueAtUnix, const QString &note,
                                                      int32_t priority)
{
    Envelope e;
    auto *r = e.mutable_add_task();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_text(u8(text));
    // For example, assigneeId = 0 and dueAtUnix = 1700000000 write only the due time. In
    // updateTask the same 0, passed as an engaged optional, would be written.
    if (assigneeId > 0)
        r->set_assignee_id(assigneeId);
    if (dueAtUnix > 0)
        r->set_due_at_unix(dueAtUnix);
    r->set_priority(priority);
    r->set_note(u8(note));
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// The edit is sparse: each optional that is nullopt stays out of the request. The ids, text and
// baseVersion are written each time, even when only the priority changes.
QCoro::Task<TaskListSnapshot> TavoConnection::updateTask(int64_t chatId, int64_t seq, int64_t taskId,
                                                         const QString &text, int32_t baseVersion,
                                                         std::optional<int64_t> assigneeId,
                                                         std::optional<int64_t> dueAtUnix,
                                                         std::optional<QString> textNew, std::optional<QString> note,
                                                         std::optional<int32_t> priority)
{
    Envelope e;
    auto *r = e.mutable_update_task();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_task_id(taskId);
    r->set_text(u8(text));
    // The version comes from the caller and is passed on unchanged; the method neither looks up
    // the current one nor retries, so handling a conflict is left to the code that awaits it.
    r->set_base_version(baseVersion);
    // textNew and text go to two different fields. Only textNew is optional, so setting one does
    // not affect the other.
    if (textNew)
        r->set_text_new(u8(*textNew));
    // Here the test is for presence and not for a positive number, so a caller can send an
    // explicit 0, which addTask has no way to do.
    if (assigneeId)
        r->set_assignee_id(*assigneeId);
    if (dueAtUnix)
        r->set_due_at_unix(*dueAtUnix);
    if (priority)
        r->set_priority(*priority);
    if (note)
        r->set_note(u8(*note));
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

QCoro::Task<TaskListSnapshot> TavoConnection::setTaskStatus(int64_t chatId, int64_t seq, int64_t taskId,
                                                            TaskStatus status, int32_t baseVersion)
{
    Envelope e;
    auto *r = e.mutable_update_task(); // shares the case with updateTask; no text fields
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_task_id(taskId);
    r->set_base_version(baseVersion);
    // The field is a plain integer and not the enum, hence the cast. The numeric value of
    // TaskStatus is what gets sent, so renumbering that enum would change the meaning of the
    // request.
    r->set_status(int32_t(status));
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// Uses a request of its own with a bool, separate from the status number that setTaskStatus puts
// into the update request. Passing done = false sends the reverse change through the same path.
QCoro::Task<TaskListSnapshot> TavoConnection::setTaskDone(int64_t chatId, int64_t seq, int64_t taskId, bool done,
                                                          int32_t baseVersion)
{
    Envelope e;
    auto *r = e.mutable_set_task_done();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_task_id(taskId);
    r->set_done(done);
    r->set_base_version(baseVersion);
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// Returns a TaskListSnapshot instead of nothing, so the caller can refresh its copy of the list
// from the reply just as after an edit.
QCoro::Task<TaskListSnapshot> TavoConnection::deleteTask(int64_t chatId, int64_t seq, int64_t taskId,
                                                         int32_t baseVersion)
{
    Envelope e;
    auto *r = e.mutable_delete_task();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_task_id(taskId);
    r->set_base_version(baseVersion);
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// Works in both directions: closed = false sends the same request with the flag cleared. Unlike
// the task edits above, it carries no base version.
QCoro::Task<TaskListSnapshot> TavoConnection::closeTaskList(int64_t chatId, int64_t seq, bool closed)
{
    Envelope e;
    auto *r = e.mutable_close_task_list();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_closed(closed);
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

QCoro::Task<TaskListSnapshot> TavoConnection::getTaskList(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_get_task_list();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    auto reply = co_await ask(std::move(e), Envelope::kTaskListEvent);
    co_return std::move(*reply.mutable_task_list_event());
}

// The history belongs to a single task, so the task id is needed on top of chat id and seq, and
// the reply is a TaskHistory instead of a snapshot.
QCoro::Task<TaskHistory> TavoConnection::getTaskHistory(int64_t chatId, int64_t seq, int64_t taskId)
{
    Envelope e;
    auto *r = e.mutable_get_task_history();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    r->set_task_id(taskId);
    auto reply = co_await ask(std::move(e), Envelope::kTaskHistory);
    co_return std::move(*reply.mutable_task_history());
}

// Sends one fixed point. The chat id and seq taken by getLocation are how a location is addressed
// later.
QCoro::Task<LocationSnapshot> TavoConnection::sendLocation(int64_t chatId, const GeoPoint &point)
{
    Envelope e;
    auto *r = e.mutable_send_location();
    r->set_chat_id(chatId);
    *r->mutable_point() = point;
    r->set_client_msg_id(freshUuid());
    auto reply = co_await ask(std::move(e), Envelope::kLocationEvent);
    co_return std::move(*reply.mutable_location_event());
}

// Differs from sendLocation in the request case and in the duration, which is a required argument
// here and is written whatever its value.
QCoro::Task<LocationSnapshot> TavoConnection::startLiveLocation(int64_t chatId, const GeoPoint &point,
                                                                int32_t durationSeconds)
{
    Envelope e;
    auto *r = e.mutable_start_live_location();
    r->set_chat_id(chatId);
    *r->mutable_point() = point;
    r->set_duration_seconds(durationSeconds);
    r->set_client_msg_id(freshUuid());
    auto reply = co_await ask(std::move(e), Envelope::kLocationEvent);
    co_return std::move(*reply.mutable_location_event());
}

// Replaces the point of a location already addressed by chat id and seq. No duration goes along,
// so the one given to startLiveLocation is not restated or changed by this request.
QCoro::Task<LocationSnapshot> TavoConnection::updateLiveLocation(int64_t chatId, int64_t seq, const GeoPoint &point)
{
    Envelope e;
    auto *r = e.mutable_update_live_location();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    *r->mutable_point() = point;
    auto reply = co_await ask(std::move(e), Envelope::kLocationEvent);
    co_return std::move(*reply.mutable_location_event());
}

// Carries no final point, so a caller that wants the last position recorded has to send
// updateLiveLocation first and await it.
QCoro::Task<LocationSnapshot> TavoConnection::stopLiveLocation(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_stop_live_location();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    auto reply = co_await ask(std::move(e), Envelope::kLocationEvent);
    co_return std::move(*reply.mutable_location_event());
}

QCoro::Task<LocationSnapshot> TavoConnection::getLocation(int64_t chatId, int64_t seq)
{
    Envelope e;
    auto *r = e.mutable_get_location();
    r->set_chat_id(chatId);
    r->set_seq(seq);
    auto reply = co_await ask(std::move(e), Envelope::kLocationEvent);
    co_return std::move(*reply.mutable_location_event());
}

// ---- Custom emoji sets ------------------------------------------------------------------

QCoro::Task<EmojiSetList> TavoConnection::listEmojiSets(const QString &scope)
{
    Envelope e;
    e.mutable_list_emoji_sets()->set_scope(u8(scope));
    auto reply = co_await ask(std::move(e), Envelope::kEmojiSetList);
    co_return std::move(*reply.mutable_emoji_set_list());
}

QCoro::Task<EmojiSet> TavoConnection::createEmojiSet(const QString &name)
{
    Envelope e;
    e.mutable_create_emoji_set()->set_name(u8(name));
    auto reply = co_await ask(std::move(e), Envelope::kEmojiSetEvent);
    co_return std::move(*reply.mutable_emoji_set_event());
}

// The file is referred to by id, so it must already have one before this call; no file contents
// pass through here.
QCoro::Task<EmojiSet> TavoConnection::addEmoji(int64_t setId, const QString &fileId, const QString &name)
{
    Envelope e;
    auto *r = e.mutable_add_emoji();
    // The doubled set_ is right: the field is called set_id, and protobuf puts set_ in front of it
    // for the setter.
    r->set_set_id(setId);
    r->set_file_id(u8(fileId));
    r->set_name(u8(name));
    // Tags and the animated flag are fixed here and are not parameters, so a caller cannot choose
    // either through this method.
    r->set_tags(std::string());
    r->set_animated(false);
    auto reply = co_await ask(std::move(e), Envelope::kEmojiSetEvent);
    co_return std::move(*reply.mutable_emoji_set_event());
}

QCoro::Task<void> TavoConnection::deleteEmoji(int64_t setId, int64_t emojiId)
{
    Envelope e;
    auto *r = e.mutable_delete_emoji();
    r->set_set_id(setId);
    r->set_emoji_id(emojiId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

QCoro::Task<EmojiSet> TavoConnection::publishEmojiSet(int64_t setId)
{
    Envelope e;
    e.mutable_publish_emoji_set()->set_set_id(setId);
    auto reply = co_await ask(std::move(e), Envelope::kEmojiSetEvent);
    co_return std::move(*reply.mutable_emoji_set_event());
}

// Sends the token along with the set id, whereas uninstallEmojiSet needs the id alone. The token
// comes first in the parameter list, although the id is written first.
QCoro::Task<EmojiSet> TavoConnection::installEmojiSet(const QString &installToken, int64_t setId)
{
    Envelope e;
    auto *r = e.mutable_install_emoji_set();
    r->set_set_id(setId);
    r->set_install_token(u8(installToken));
    auto reply = co_await ask(std::move(e), Envelope::kEmojiSetEvent);
    co_return std::move(*reply.mutable_emoji_set_event());
}

QCoro::Task<void> TavoConnection::uninstallEmojiSet(int64_t setId)
{
    Envelope e;
    e.mutable_uninstall_emoji_set()->set_set_id(setId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// ---- Calls ------------------------------------------------------------------------------

QCoro::Task<CallStarted> TavoConnection::callStart(int64_t chatId, CallType type, const QString &sdpOffer)
{
    // The SDP offer travels inside the start request itself, so the caller has to have created it
    // before calling this.
    Envelope e;
    auto *r = e.mutable_call_start();
    r->set_chat_id(chatId);
    r->set_type(type);
    r->set_sdp_offer(u8(sdpOffer));
    auto reply = co_await ask(std::move(e), Envelope::kCallStarted);
    co_return std::move(*reply.mutable_call_started());
}

// Counterpart of callStart on the answering side: it carries the SDP answer, and its reply has no
// payload, so success is seen only as the task completing.
QCoro::Task<void> TavoConnection::callAccept(int64_t callId, const QString &sdpAnswer, const QString &installationId)
{
    Envelope e;
    auto *r = e.mutable_call_accept();
    r->set_call_id(callId);
    r->set_sdp_answer(u8(sdpAnswer));
    r->set_installation_id(u8(installationId));
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// The reason may be left out by the caller but not by the request: nullopt is turned into
// CALL_END_REASON_UNSPECIFIED before sending.
QCoro::Task<void> TavoConnection::callEnd(int64_t callId, std::optional<CallEndReason> reason)
{
    Envelope e;
    auto *r = e.mutable_call_end();
    r->set_call_id(callId);
    r->set_reason(reason.value_or(CALL_END_REASON_UNSPECIFIED)); // always set
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Each request holds one ICE candidate for one recipient, so several candidates mean several calls
// to this method.
QCoro::Task<void> TavoConnection::callIce(int64_t callId, const QString &candidate, int64_t toId)
{
    Envelope e;
    auto *r = e.mutable_call_ice();
    r->set_call_id(callId);
    r->set_candidate(u8(candidate));
    r->set_to_id(toId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Both halves of a renegotiation use this method: the offer goes out with isAnswer = false and the
// reply to it with true. toId names the other side, so each peer is handled by its own request.
QCoro::Task<void> TavoConnection::callRenegotiate(int64_t callId, const QString &sdp, int64_t toId, bool isAnswer)
{
    Envelope e;
    auto *r = e.mutable_call_renegotiate();
    r->set_call_id(callId);
    r->set_sdp(u8(sdp));
    r->set_is_answer(isAnswer);
    r->set_to_id(toId);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Both flags are sent each time, so this is a full state and not a change. To switch on the screen
// while video stays on, pass true for both. The parameters run screen then video, the reverse of
// the setters below.
QCoro::Task<void> TavoConnection::callMediaState(int64_t callId, bool screenOn, bool videoOn)
{
    Envelope e;
    auto *r = e.mutable_call_media_state();
    r->set_call_id(callId);
    r->set_video_on(videoOn);
    r->set_screen_on(screenOn);
    co_await ask(std::move(e), Envelope::BODY_NOT_SET);
}

// Takes a list, so several accounts can go into a single request; they are numeric ids, copied
// into the repeated field before the first suspension.
QCoro::Task<CallInvited> TavoConnection::callInvite(int64_t callId, const QList<int64_t> &accounts)
{
    Envelope e;
    auto *r = e.mutable_call_invite();
    r->set_call_id(callId);
    setNumbers(r->mutable_accounts(), accounts);
    auto reply = co_await ask(std::move(e), Envelope::kCallInvited);
    co_return std::move(*reply.mutable_call_invited());
}

// Unlike callAccept, this sends no SDP and waits for a CallJoined payload, so any media
// description has to be exchanged separately.
QCoro::Task<CallJoined> TavoConnection::callJoin(int64_t callId, const QString &installationId)
{
    Envelope e;
    auto *r = e.mutable_call_join();
    r->set_call_id(callId);
    r->set_installation_id(u8(installationId));
    auto reply = co_await ask(std::move(e), Envelope::kCallJoined);
    co_return std::move(*reply.mutable_call_joined());
}

// Reads the state of a call by id and changes nothing in the request's terms: no flags or
// descriptions are sent with it.
QCoro::Task<CallStateSnapshot> TavoConnection::callState(int64_t callId)
{
    Envelope e;
    e.mutable_call_state()->set_call_id(callId);
    auto reply = co_await ask(std::move(e), Envelope::kCallStateSnapshot);
    co_return std::move(*reply.mutable_call_state_snapshot());
}

QCoro::Task<CallHistory> TavoConnection::listCalls()
{
    Envelope e;
    auto *r = e.mutable_list_calls();
    // Both the filter and the limit are fixed here. The request asks for calls of every kind, not
    // just missed ones, with a limit of 200, and has no cursor, so a caller cannot page beyond
    // that through this method.
    r->set_missed_only(false);
    r->set_limit(200);
    auto reply = co_await ask(std::move(e), Envelope::kCallHistory);
    co_return std::move(*reply.mutable_call_history());
}

} // namespace tavo
