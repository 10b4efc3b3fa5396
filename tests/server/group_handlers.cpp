// The stateful handlers of groups and channels: settings, members and their rights, ownership
// offers, invite links and join requests, the administration log, channel roles and bans,
// statistics, the discussion link, and scheduled and suggested posts. The extra state lives in
// `state().groups` (group_state.h); members' rights also show in every MemberInfo.

#include "state_handlers.h"
#include "state_util.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tavo::testserver::detail {

using namespace tavo::v1;

namespace {

// Added to the current time when an offer is made. Nothing removes a lapsed offer by itself;
// onOwnerTransferRespond compares the times when the answer comes.
constexpr int64_t kOfferLifetimeMs = 24 * 3600 * 1000;

bool isGroupOrChannel(const ChatRecord &chat)
{
    return chat.chat.type() == CHAT_TYPE_GROUP || chat.chat.type() == CHAT_TYPE_CHANNEL;
}

// Looking up creates an empty state for a chat that has none, so callers need no check for
// absence. For the same reason it must not be called for a chat after dropChat, or a stray entry
// would come back.
GroupChatState &groupOf(ServerState &world, const ChatRecord &chat) { return world.groups.chats[chat.chat.id()]; }

uint64_t rightsOf(ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    return rightsIn(world, chat, accountId);
}

// The caller and a group or channel it is a member of; answers UNAUTHORIZED, NOT_FOUND (not a
// member, unknown chat) or BAD_REQUEST (a private chat or favourites) otherwise.
std::optional<InChat> inGroup(Exchange &exchange, int64_t chatId)
{
    // When inChat gives nothing it has already answered the request, so the empty result is passed
    // on without a second reply.
    const auto at = inChat(exchange, chatId);
    if (at && !isGroupOrChannel(*at->chat)) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("not a group or channel"));
        return std::nullopt;
    }
    return at;
}

// As inGroup, when the caller is owner or administrator, or holds `bit` (0: administrators
// only); answers FORBIDDEN otherwise.
std::optional<InChat> inGroupWith(Exchange &exchange, int64_t chatId, uint64_t bit)
{
    // Callers simply return on an empty result, because each refusal on the way has been answered.
    const auto at = inGroup(exchange, chatId);
    if (!at)
        return std::nullopt;
    const uint64_t rights = rightsOf(exchange.server().state(), *at->chat, at->me);
    // `bit` may hold several rights, and one of them is enough. With 0 the second test is never
    // true, which leaves owner and administrators.
    if (isAdminRights(rights) || (rights & bit) != 0)
        return at;
    exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("not allowed"));
    return std::nullopt;
}

bool isOwner(ServerState &world, const ChatRecord &chat, int64_t accountId)
{
    return ownsChat(world, chat, accountId);
}

// True when the caller may change, remove or ban the member `targetId`: not itself, not the
// owner, and an administrator only when the caller owns the chat; answers FORBIDDEN otherwise.
bool mayActOn(Exchange &exchange, const ChatRecord &chat, int64_t me, int64_t targetId, const QString &refusal)
{
    ServerState &world = exchange.server().state();
    // A plain member or a moderator can be acted on by whoever passed the caller's own check, an
    // administrator by the owner alone, and the owner by nobody. The owner is refused for itself
    // as well, so a transfer always has two different accounts.
    const uint64_t target = rightsOf(world, chat, targetId);
    if (targetId != me && !(target & Rights::owner) && !(isAdminRights(target) && !isOwner(world, chat, me)))
        return true;
    exchange.replyError(ERROR_CODE_FORBIDDEN, refusal);
    return false;
}

// False, having answered FORBIDDEN with `refusal`, when the account is banned in the chat.
bool notBanned(Exchange &exchange, const ChatRecord &chat, int64_t accountId, const QString &refusal)
{
    if (!groupOf(exchange.server().state(), chat).bans.count(accountId))
        return true;
    exchange.replyError(ERROR_CODE_FORBIDDEN, refusal);
    return false;
}

// Takes the chat and its group state out of the world.
void dropChat(ServerState &world, int64_t chatId)
{
    // The chat's record and its group state are destroyed here, so references and pointers to them
    // are dead afterwards. Callers finish reading members and sending updates first.
    world.groups.chats.erase(chatId);
    world.chats.erase(chatId);
}

void replyMember(Exchange &exchange, const ChatRecord &chat, int64_t accountId)
{
    Envelope out;
    *out.mutable_member_info() = memberInfo(exchange.server().state(), chat, accountId);
    exchange.reply(std::move(out));
}

void replyGroupInfo(Exchange &exchange, const ChatRecord &chat, bool withMembers)
{
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *info = out.mutable_group_info();
    *info->mutable_chat() = chat.chat;
    // The list is left out for an account that has only asked to join.
    if (withMembers)
        for (const int64_t member : chat.members)
            *info->add_members() = memberInfo(world, chat, member);
    exchange.reply(std::move(out));
}

void logAction(ServerState &world, const ChatRecord &chat, int64_t actorId, const char *action,
               const std::string &target = {})
{
    // The actor's name is copied into the entry, so the log keeps the name of that moment even if
    // the account is renamed later. An unknown account leaves the name empty.
    AdminLogEntry entry;
    entry.set_actor_id(actorId);
    if (const Account *actor = accountRecord(world, actorId))
        entry.set_actor_name(actor->display_name());
    entry.set_action(action);
    if (!target.empty())
        entry.set_target(target);
    setTime(entry.mutable_created_at(), nowMs());
    // Entries are appended, which makes the log run from oldest to newest; onGetAdminLog sends it
    // in this order.
    groupOf(world, chat).adminLog.push_back(std::move(entry));
}

std::string usernameOf(ServerState &world, int64_t accountId)
{
    const Account *account = accountRecord(world, accountId);
    // An account that no longer resolves is shown by its number, so a log entry still says who was
    // meant.
    return account ? account->username() : std::to_string(accountId);
}

// `kind` (MEMBER_ADDED for a new or changed member, MEMBER_REMOVED) with the member's record
// for every member of the chat and for `alsoTo` (a member that just left).
void memberUpdate(TestServer &server, const ChatRecord &chat, int64_t accountId, UpdateKind kind,
                  std::optional<int64_t> alsoTo = std::nullopt)
{
    Update update;
    // The member's record is read from the chat now, so rights must be changed before this call
    // and a leaving member must still be in the chat.
    update.set_kind(kind);
    update.set_chat_id(chat.chat.id());
    *update.mutable_member() = memberInfo(server.state(), chat, accountId).member();
    toMembers(server, chat, update);
    // An account that is still a member has just received the update with the others; the test
    // keeps it from getting it twice.
    if (alsoTo && !chat.hasMember(*alsoTo))
        record(server, *alsoTo, update, true);
}

// Adds the account as a plain member: announces the chat to it and the member to everybody.
void addToChat(TestServer &server, ChatRecord &chat, int64_t accountId)
{
    ServerState &world = server.state();
    GroupChatState &group = groupOf(world, chat);
    // The list is not searched for duplicates here. Callers must have checked hasMember, otherwise
    // the account would be listed and counted twice.
    chat.members.push_back(accountId);
    // The count in the chat is a copy of the list's size and has to be set with every change of
    // the list, before the chat is copied into an update.
    chat.chat.set_member_count(int64_t(chat.members.size()));
    // The zero replaces rights that might be left, so a returning member starts as a plain one.
    group.rights[accountId] = 0;
    group.joinedAtMs[accountId] = nowMs();
    // Joining settles a waiting request whichever way the account came in, so it cannot be decided
    // again.
    group.joinRequests.erase(accountId);
    // The new member gets the chat itself first; the member update that follows then refers to a
    // chat it already knows.
    Update added;
    added.set_kind(UPDATE_KIND_CHAT_ADDED);
    added.set_chat_id(chat.chat.id());
    *added.mutable_chat() = chat.chat;
    record(server, accountId, added, true);
    // The call for the discussion below ends by itself, since an account already in a chat is not
    // added to it again.
    memberUpdate(server, chat, accountId, UPDATE_KIND_MEMBER_ADDED);
    // A channel's subscribers are members of its discussion.
    if (ChatRecord *discussion = discussionOf(world, chat); discussion && !discussion->hasMember(accountId))
        addToChat(server, *discussion, accountId);
}

// Removes a member: the update goes to everybody, the removed member included.
void removeFromChat(TestServer &server, ChatRecord &chat, int64_t accountId)
{
    GroupChatState &group = groupOf(server.state(), chat);
    // Sent while the account is still on the list, because that is how it gets the update too and
    // how its record can still be read.
    memberUpdate(server, chat, accountId, UPDATE_KIND_MEMBER_REMOVED);
    chat.members.erase(std::remove(chat.members.begin(), chat.members.end(), accountId), chat.members.end());
    chat.chat.set_member_count(int64_t(chat.members.size()));
    // With the entry in `joinedAtMs` gone, the account also drops out of the joined counts in
    // onChannelStats.
    group.rights.erase(accountId);
    group.joinedAtMs.erase(accountId);
    // Otherwise the account could join again and accept an offer made to it before it left.
    if (group.offer && group.offer->to_account() == accountId)
        group.offer.reset();
    // Leaving, being removed and being banned all come through here and count alike. The number
    // only grows, even if the account returns.
    ++group.unsubscribed;
    // Whoever leaves a channel, is removed or banned leaves its discussion too (not its owner).
    ChatRecord *discussion = discussionOf(server.state(), chat);
    // The discussion's owner stays, as the group would be left without one. The removal there also
    // sends its own update and counts in that group's own state.
    if (discussion && discussion->hasMember(accountId) && !ownsChat(server.state(), *discussion, accountId))
        removeFromChat(server, *discussion, accountId);
}

// A chat user name: letters, digits and "_"; answers BAD_REQUEST or CONFLICT (taken by another
// chat) and gives false when it does not fit.
bool acceptChatUsername(Exchange &exchange, const QString &username, int64_t chatId)
{
    // Both bounds count characters after the name was made bare. An empty name does not match, so
    // a caller that allows clearing must skip this check.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_]{1,64}$"));
    if (!valid.match(username).hasMatch()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("invalid user name"));
        return false;
    }
    for (const auto &[id, chat] : exchange.server().state().chats) {
        // The chat's own entry is passed over, so saving a name unchanged, or only in another
        // case, is no conflict. "News" and "news" count as the same name.
        if (id != chatId && qstr(chat.chat.username()).compare(username, Qt::CaseInsensitive) == 0) {
            exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("user name already taken"));
            return false;
        }
    }
    return true;
}

// A new channel's address: a public channel needs one; one given is lower-case Latin letters,
// digits and "_", 3 to 32 of them, and not another chat's. The refusals carry the texts that the
// creation wizard reads ("публичный адрес", "username уже занят"); gives false having answered.
bool acceptChannelAddress(Exchange &exchange, const QString &username, bool isPublic)
{
    static const QRegularExpression valid(QStringLiteral("^[a-z0-9_]{3,32}$"));
    // A private channel may do without an address, and then nothing more is checked.
    if (username.isEmpty() && !isPublic)
        return true;
    if (username.isEmpty()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("публичный адрес обязателен для публичного канала"));
        return false;
    }
    // "ab" fails for its length and "News" for its capital letter; no case is folded for the
    // caller.
    if (!valid.match(username).hasMatch()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST,
                            QStringLiteral("некорректный публичный адрес: строчная латиница, цифры и _, от 3 до 32"));
        return false;
    }
    // The channel does not exist yet, so unlike acceptChatUsername no chat is passed over. Chats
    // without a name cannot match, as the address is not empty here.
    for (const auto &[id, chat] : exchange.server().state().chats) {
        if (qstr(chat.chat.username()).compare(username, Qt::CaseInsensitive) == 0) {
            exchange.replyError(ERROR_CODE_CONFLICT, QStringLiteral("username уже занят"));
            return false;
        }
    }
    return true;
}

// The channel of that user name that the caller may see (public, taking join requests, or joined);
// answers NOT_FOUND otherwise.
ChatRecord *visibleChannel(Exchange &exchange, const std::string &username, int64_t me)
{
    const QString bare = bareUsername(qstr(username));
    // An empty name would otherwise match the first channel that has none.
    if (!bare.isEmpty()) {
        for (auto &[id, chat] : exchange.server().state().chats) {
            if (chat.chat.type() != CHAT_TYPE_CHANNEL || qstr(chat.chat.username()).compare(bare, Qt::CaseInsensitive) != 0)
                continue;
            // A hidden channel gets the same answer as a missing one, so the caller cannot learn
            // that it exists.
            if (chat.chat.is_public() || chat.chat.join_requests_required() || chat.hasMember(me))
                return &chat;
            // The accepting functions above refuse a name that is taken, so the search ends at the
            // first match.
            break;
        }
    }
    exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("channel not found"));
    return nullptr;
}

// The other member named by the request; answers NOT_FOUND when it is not a member.
bool targetIsMember(Exchange &exchange, const ChatRecord &chat, int64_t accountId)
{
    if (chat.hasMember(accountId))
        return true;
    exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("member not found"));
    return false;
}

int64_t timestampMs(const google::protobuf::Timestamp &time)
{
    // Parts below a millisecond are dropped: 5 s and 250000000 ns give 5250. An unset time gives
    // 0.
    return time.seconds() * 1000 + time.nanos() / 1000000;
}

// ---- Groups ---------------------------------------------------------------------------------

void onUpdateGroup(Exchange &exchange)
{
    const UpdateGroupRequest &request = exchange.request().update_group();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::changeInfo);
    if (!at)
        return;
    const auto [me, chat] = *at;
    const QString title = qstr(request.title()).trimmed();
    // A title of blanks counts as empty after trimming. A request without the field passes and
    // leaves the title alone.
    if (request.has_title() && title.isEmpty()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a group needs a title"));
        return;
    }
    const QString username = bareUsername(qstr(request.username()));
    // An empty name is let through without a check and removes the chat's name.
    if (request.has_username() && !username.isEmpty() && !acceptChatUsername(exchange, username, chat->chat.id()))
        return;
    // All refusals lie above this line, so a rejected request changes nothing. Below, a field
    // counts when it is present, even if empty: that is how a description or welcome message is
    // cleared.
    Chat &record = chat->chat;
    if (request.has_title())
        record.set_title(str(title));
    if (request.has_description())
        record.set_description(request.description());
    if (request.has_avatar_file_id())
        record.set_avatar_file_id(request.avatar_file_id());
    if (request.has_username())
        record.set_username(str(username));
    if (request.has_welcome_message())
        record.set_welcome_message(request.welcome_message());
    // One entry covers the whole request, however many fields it changed. The caller is answered
    // before the members are told.
    logAction(exchange.server().state(), *chat, me, "chat_updated");
    replyGroupInfo(exchange, *chat, true);
    chatUpdated(exchange.server(), *chat);
}

void onDeleteGroup(Exchange &exchange)
{
    // Membership is checked first and ownership separately, because an administrator is not enough
    // here and inGroupWith would let one pass.
    const auto at = inGroup(exchange, exchange.request().delete_group().chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    if (!isOwner(world, *chat, me)) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("only the owner deletes the chat"));
        return;
    }
    // Every member gets its own removal, which takes the chat off its list.
    for (const int64_t member : chat->members) {
        // Each update carries the receiver's own record and goes to that member alone, so nobody
        // is told about the others.
        Update update;
        update.set_kind(UPDATE_KIND_MEMBER_REMOVED);
        update.set_chat_id(chat->chat.id());
        *update.mutable_member() = memberInfo(world, *chat, member).member();
        record(exchange.server(), member, std::move(update), true);
    }
    // Must follow the loop, which reads the members and the chat's id from the record destroyed
    // here.
    dropChat(world, chat->chat.id());
    replyOk(exchange);
}

void onLeaveGroup(Exchange &exchange)
{
    const auto at = inGroup(exchange, exchange.request().leave_group().chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    // An owner who is the last member may go, as there is nobody left to take over.
    if (isOwner(world, *chat, me) && chat->members.size() > 1) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("the owner hands the chat over before leaving"));
        return;
    }
    removeFromChat(exchange.server(), *chat, me);
    // Tested after the removal: a chat whose last member left has nobody who could open or delete
    // it, so it goes too. Nothing may use `chat` after that.
    if (chat->members.empty())
        dropChat(world, chat->chat.id());
    replyOk(exchange);
}

// Adds the account of that user name to the chat (a caller with the invite right; not a banned
// account), logs `action` and answers its member record; a member already in is just answered.
void addByUsername(Exchange &exchange, int64_t chatId, const std::string &username, const char *action)
{
    // Serves both groups and channels; the two callers differ only in the word written to the log.
    const auto at = inGroupWith(exchange, chatId, Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    TestServer &server = exchange.server();
    const auto target = accountByUsername(server, qstr(username));
    if (!target) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("user not found"));
        return;
    }
    // The ban comes before the membership test, so adding by name never lifts one; that takes
    // onSetChannelBan.
    if (!notBanned(exchange, *chat, *target, QStringLiteral("the user is banned")))
        return;
    // Repeating the request is harmless: for a member already in, no update is sent and no entry
    // written, and the reply is the same.
    if (!chat->hasMember(*target)) {
        addToChat(server, *chat, *target);
        logAction(server.state(), *chat, me, action, usernameOf(server.state(), *target));
    }
    replyMember(exchange, *chat, *target);
}

void onAddMember(Exchange &exchange)
{
    const AddMemberRequest &request = exchange.request().add_member();
    addByUsername(exchange, request.chat_id(), request.username(), "member_added");
}

void onRemoveMember(Exchange &exchange)
{
    const RemoveMemberRequest &request = exchange.request().remove_member();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::removeMembers);
    // An empty `at` and a missing member have both been answered, so one plain return serves the
    // two. Membership is tested before rank, hence NOT_FOUND for a stranger.
    if (!at || !targetIsMember(exchange, *at->chat, request.account_id()))
        return;
    const auto [me, chat] = *at;
    if (!mayActOn(exchange, *chat, me, request.account_id(), QStringLiteral("this member cannot be removed")))
        return;
    ServerState &world = exchange.server().state();
    removeFromChat(exchange.server(), *chat, request.account_id());
    // The name comes from the account and not from the membership, so it can still be read after
    // the removal.
    logAction(world, *chat, me, "member_removed", usernameOf(world, request.account_id()));
    replyOk(exchange);
}

void onSetMemberRights(Exchange &exchange)
{
    const SetMemberRightsRequest &request = exchange.request().set_member_rights();
    // With 0 only owner and administrators get in: holding a single right, such as inviting, does
    // not allow handing out rights.
    const auto at = inGroupWith(exchange, request.chat_id(), 0);
    if (!at || !targetIsMember(exchange, *at->chat, request.account_id()))
        return;
    const auto [me, chat] = *at;
    const int64_t targetId = request.account_id();
    // After this the target is another account, not the owner, and an administrator only if the
    // caller is the owner. The cases below rely on it.
    if (!mayActOn(exchange, *chat, me, targetId, QStringLiteral("not allowed")))
        return;
    ServerState &world = exchange.server().state();
    // A reference into the stored rights, so an assignment in the switch takes effect at once.
    uint64_t &rights = groupOf(world, *chat).rights[targetId];
    const bool owner = isOwner(world, *chat, me);
    switch (request.action()) {
    case MEMBER_ACTION_PROMOTE:
        // The owner bit is taken out of the requested mask, so a promotion cannot produce a second
        // owner. A mask of owner and invite gives admin and invite; without a mask the standard
        // set applies.
        rights = Rights::admin | (request.has_rights_mask() ? request.rights_mask() & ~Rights::owner
                                                             : kAdminRights);
        break;
    case MEMBER_ACTION_DEMOTE:
        // Clears single rights granted earlier along with the administrator bit.
        rights = 0;
        break;
    case MEMBER_ACTION_SET_MASK:
        if (!request.has_rights_mask()) {
            exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a rights mask is required"));
            return;
        }
        // The administrator bit stays as it was and is not taken from the request: a plain member
        // given a mask of admin and invite ends up with invite only.
        rights = (rights & Rights::admin) | (request.rights_mask() & ~(Rights::owner | Rights::admin));
        break;
    case MEMBER_ACTION_TRANSFER:
        // Administrators reach this point too, so ownership has to be asked for again.
        if (!owner) {
            exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("only the owner hands the chat over"));
            return;
        }
        // Both sides change together, so the chat keeps one owner. The former owner becomes an
        // administrator with the standard set.
        rights = kOwnerRights;
        groupOf(world, *chat).rights[me] = kAdminRights;
        // Announces the former owner's new rights; the target's go out at the end, as for the
        // other actions.
        memberUpdate(exchange.server(), *chat, me, UPDATE_KIND_MEMBER_ADDED);
        break;
    default:
        // Returns before the log and the updates, so an unknown action leaves no trace there.
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("unknown member action"));
        return;
    }
    logAction(world, *chat, me, "member_rights_changed", usernameOf(world, targetId));
    replyMember(exchange, *chat, targetId);
    memberUpdate(exchange.server(), *chat, targetId, UPDATE_KIND_MEMBER_ADDED);
}

void onOwnerTransferOffer(Exchange &exchange)
{
    const OwnerTransferOfferRequest &request = exchange.request().owner_transfer_offer();
    const auto at = inGroup(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    // Unlike the direct transfer in onSetMemberRights, this only makes an offer: no rights change
    // until the other member accepts.
    if (!isOwner(world, *chat, me)) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("only the owner hands the chat over"));
        return;
    }
    if (!targetIsMember(exchange, *chat, request.account_id()))
        return;
    // The owner is a member too and would pass the check before, so this case needs its own
    // answer.
    if (request.account_id() == me) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("the owner already owns the chat"));
        return;
    }
    OwnerTransferOffer offer;
    offer.set_chat_id(chat->chat.id());
    offer.set_from_account(me);
    offer.set_to_account(request.account_id());
    offer.set_stay_admin(request.stay_admin());
    setTime(offer.mutable_expires_at(), nowMs() + kOfferLifetimeMs);
    // A chat holds one offer at most, and a new one takes the place of one still open.
    groupOf(world, *chat).offer = offer;
    logAction(world, *chat, me, "ownership_offered", usernameOf(world, request.account_id()));
    replyOk(exchange);
    Update update;
    update.set_kind(UPDATE_KIND_OWNERSHIP_OFFER);
    update.set_chat_id(chat->chat.id());
    *update.mutable_offer() = offer;
    // Only the member who is offered the chat gets this update; the others learn of it when rights
    // really change.
    record(exchange.server(), request.account_id(), std::move(update), true);
}

void onOwnerTransferRespond(Exchange &exchange)
{
    const OwnerTransferRespondRequest &request = exchange.request().owner_transfer_respond();
    const auto at = inGroup(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    GroupChatState &group = groupOf(world, *chat);
    // No offer, one meant for somebody else and one that has run out get the same answer. At the
    // exact moment of expiry it no longer counts.
    if (!group.offer || group.offer->to_account() != me || timestampMs(group.offer->expires_at()) <= nowMs()) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("no ownership offer"));
        return;
    }
    // Copied before the reset, because the former owner and `stay_admin` are still needed below.
    const OwnerTransferOffer offer = *group.offer;
    group.offer.reset();
    if (request.accept()) {
        // Looks for the owner bit itself and does not trust the offer's sender, since ownership
        // may have moved between offer and answer. Whoever holds it loses it.
        for (auto &[id, rights] : group.rights)
            if (rights & Rights::owner)
                rights = offer.stay_admin() ? kAdminRights : 0;
        // Has to come after the loop, which would otherwise take the ownership away again at once.
        group.rights[me] = kOwnerRights;
        logAction(world, *chat, me, "ownership_accepted");
    }
    replyOk(exchange);
    Update cleared; // an offer update without an offer: nothing pending any more
    cleared.set_kind(UPDATE_KIND_OWNERSHIP_OFFER);
    cleared.set_chat_id(chat->chat.id());
    // Sent after a refusal as well, so every client of this account stops showing the question.
    record(exchange.server(), me, cleared, true);
    if (request.accept()) {
        // The sender may have left since, for instance after a direct transfer, and then has no
        // record in the chat to announce.
        if (chat->hasMember(offer.from_account()))
            memberUpdate(exchange.server(), *chat, offer.from_account(), UPDATE_KIND_MEMBER_ADDED);
        memberUpdate(exchange.server(), *chat, me, UPDATE_KIND_MEMBER_ADDED);
    }
}

// ---- Invites, join requests, the log ----------------------------------------------------------

void onCreateInvite(Exchange &exchange)
{
    const CreateInviteRequest &request = exchange.request().create_invite();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    // Zero stands for no limit in both fields, so only negative numbers are refused.
    if (request.duration_seconds() < 0 || request.max_uses() < 0) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("negative limit"));
        return;
    }
    InviteInfo invite;
    invite.set_chat_id(chat->chat.id());
    invite.set_token(str(newToken()));
    const int64_t now = nowMs();
    setTime(invite.mutable_created_at(), now);
    invite.set_revoked(false);
    // Widened before multiplying: 30 days are 2592000 s, and 2592000000 ms would not fit in 32
    // bits. Without a duration the field stays unset, which onJoinByInvite reads as no expiry.
    if (request.duration_seconds() > 0)
        setTime(invite.mutable_expires_at(), now + int64_t(request.duration_seconds()) * 1000);
    if (request.max_uses() > 0)
        invite.set_max_uses(request.max_uses());
    invite.set_uses(0);
    ServerState &world = exchange.server().state();
    // Stored under its token, by which it is later found for joining and revoking.
    groupOf(world, *chat).invites[invite.token()] = invite;
    logAction(world, *chat, me, "invite_created");
    Envelope out;
    *out.mutable_invite_info() = invite;
    exchange.reply(std::move(out));
}

void onListInvites(Exchange &exchange)
{
    const auto at = inGroupWith(exchange, exchange.request().list_invites().chat_id(), Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    Envelope out;
    auto *list = out.mutable_invite_list();
    // Revoked, expired and used-up links are listed too, since none of them is ever erased here.
    for (const auto &[token, invite] : groupOf(exchange.server().state(), *chat).invites)
        *list->add_invites() = invite;
    exchange.reply(std::move(out));
}

void onRevokeInvite(Exchange &exchange)
{
    const RevokeInviteRequest &request = exchange.request().revoke_invite();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    auto &invites = groupOf(world, *chat).invites;
    // Only this chat's links are searched, so a token of another chat is not found even if it
    // exists.
    const auto it = invites.find(request.token());
    if (it == invites.end()) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("invite not found"));
        return;
    }
    // The link is marked and kept, so it still shows in the list while onJoinByInvite turns it
    // away. Revoking it again succeeds as well.
    it->second.set_revoked(true);
    logAction(world, *chat, me, "invite_revoked");
    replyOk(exchange);
}

void onJoinByInvite(Exchange &exchange)
{
    // The caller is usually not a member yet, so being signed in is all that can be asked for
    // here.
    const auto me = signedIn(exchange);
    if (!me)
        return;
    TestServer &server = exchange.server();
    ServerState &world = server.state();
    const std::string &token = exchange.request().join_by_invite().token();
    ChatRecord *chat = nullptr;
    InviteInfo *invite = nullptr;
    // The request carries only the token, so every chat's links are searched to find out which
    // chat is meant.
    for (auto &[id, group] : world.groups.chats) {
        const auto it = group.invites.find(token);
        // Group state whose chat does not exist is passed over, as the lookup of the chat would
        // throw.
        if (it != group.invites.end() && world.chats.count(id)) {
            chat = &world.chats.at(id);
            invite = &it->second;
        }
    }
    // All reasons for refusal share one answer. `chat` is set together with `invite`, so it may be
    // used once this test is passed.
    if (!invite || invite->revoked() || isInviteUsedUp(*invite)
        || (invite->has_expires_at() && timestampMs(invite->expires_at()) <= nowMs())) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("invite link is not valid"));
        return;
    }
    if (!notBanned(exchange, *chat, *me, QStringLiteral("banned in this chat")))
        return;
    GroupChatState &group = groupOf(world, *chat);
    // A member who opens the link again just gets the chat, without spending a use.
    if (chat->hasMember(*me)) {
        replyGroupInfo(exchange, *chat, true);
        return;
    }
    // Counted before the two ways part, so a link that only leads to a join request spends a use
    // as well.
    invite->set_uses(invite->uses() + 1);
    // A chat that wants join requests gets one; the answer then carries the chat and no members.
    if (chat->chat.join_requests_required()) {
        // emplace leaves an existing request alone, so asking again does not move its time
        // forward.
        group.joinRequests.emplace(*me, nowMs());
        replyGroupInfo(exchange, *chat, false);
        return;
    }
    addToChat(server, *chat, *me);
    // The account that joined is written as the actor, since nobody else took part.
    logAction(world, *chat, *me, "joined_by_invite");
    replyGroupInfo(exchange, *chat, true);
}

void onListJoinRequests(Exchange &exchange)
{
    const auto at = inGroupWith(exchange, exchange.request().list_join_requests().chat_id(), Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *list = out.mutable_join_request_list();
    for (const auto &[accountId, atMs] : groupOf(world, *chat).joinRequests) {
        JoinRequestInfo *info = list->add_requests();
        info->set_chat_id(chat->chat.id());
        // If the account cannot be found, the entry goes out with chat and time only and is not
        // dropped.
        if (const Account *account = accountRecord(world, accountId))
            *info->mutable_account() = *account;
        setTime(info->mutable_created_at(), atMs);
    }
    exchange.reply(std::move(out));
}

void onDecideJoinRequest(Exchange &exchange)
{
    const DecideJoinRequestRequest &request = exchange.request().decide_join_request();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::invite);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    GroupChatState &group = groupOf(world, *chat);
    // erase tells whether a request was waiting and removes it in the same step, so both approval
    // and refusal use it up and a second decision gets NOT_FOUND.
    if (!group.joinRequests.erase(request.account_id())) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("join request not found"));
        return;
    }
    // addToChat does not check for duplicates, so membership is tested here even though joining
    // normally clears the request.
    if (request.approve() && !chat->hasMember(request.account_id()))
        addToChat(exchange.server(), *chat, request.account_id());
    logAction(world, *chat, me, request.approve() ? "join_request_approved" : "join_request_declined",
              usernameOf(world, request.account_id()));
    replyOk(exchange);
}

void onGetAdminLog(Exchange &exchange)
{
    const auto at = inGroupWith(exchange, exchange.request().get_admin_log().chat_id(), Rights::adminLists);
    if (!at)
        return;
    const auto [me, chat] = *at;
    Envelope out;
    auto *log = out.mutable_admin_log_event();
    for (const AdminLogEntry &entry : groupOf(exchange.server().state(), *chat).adminLog)
        *log->add_entries() = entry;
    exchange.reply(std::move(out));
}

// ---- Channels -------------------------------------------------------------------------------

void onCreateChannel(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    const CreateChannelRequest &request = exchange.request().create_channel();
    // Title and address are both checked before anything is created, so a refused request leaves
    // no half-made channel.
    const QString title = qstr(request.title()).trimmed();
    if (title.isEmpty()) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a channel needs a title"));
        return;
    }
    const QString username = bareUsername(qstr(request.username()));
    if (!acceptChannelAddress(exchange, username, request.is_public()))
        return;
    TestServer &server = exchange.server();
    // The caller is the only member at first. `chat` refers to the stored record, so the settings
    // below go straight into it.
    ChatRecord &chat = newChat(server.state(), CHAT_TYPE_CHANNEL, title, {*me});
    chat.chat.set_description(request.description());
    chat.chat.set_username(str(username));
    chat.chat.set_is_public(request.is_public());
    chat.chat.set_join_requests_required(request.join_requests_required());
    // The creator does not pass through addToChat, which notes the joining time for everyone else;
    // the statistics count by it.
    groupOf(server.state(), chat).joinedAtMs[*me] = nowMs();
    // Comes before the announcement and the reply, both of which take the chat's record as it
    // stands by then.
    openDiscussion(server, chat);
    announceChat(server, chat);
    Envelope out;
    auto *info = out.mutable_channel_info();
    *info->mutable_chat() = chat.chat;
    *info->add_members() = memberInfo(server.state(), chat, *me);
    info->set_created(true);
    exchange.reply(std::move(out));
}

void onPreviewChannel(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    // Refusals are answered inside, and `chat` is null then.
    const ChatRecord *chat = visibleChannel(exchange, exchange.request().preview_channel().username(), *me);
    if (!chat)
        return;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *preview = out.mutable_channel_preview();
    *preview->mutable_chat() = chat->chat;
    // The two flags tell a client whether to offer joining, show a waiting request or open the
    // channel.
    preview->set_joined(chat->hasMember(*me));
    preview->set_requested(groupOf(world, *chat).joinRequests.count(*me) > 0);
    exchange.reply(std::move(out));
}

void onJoinChannel(Exchange &exchange)
{
    const auto me = signedIn(exchange);
    if (!me)
        return;
    ChatRecord *chat = visibleChannel(exchange, exchange.request().join_channel().username(), *me);
    // The ban is asked about only when a channel was found; each of the two checks has sent its
    // own answer.
    if (!chat || !notBanned(exchange, *chat, *me, QStringLiteral("banned in this channel")))
        return;
    TestServer &server = exchange.server();
    GroupChatState &group = groupOf(server.state(), *chat);
    // For a member nothing changes, and the reply below simply says so.
    if (!chat->hasMember(*me)) {
        if (chat->chat.join_requests_required())
            group.joinRequests.emplace(*me, nowMs());
        else
            addToChat(server, *chat, *me);
    }
    Envelope out;
    auto *result = out.mutable_join_channel_result();
    *result->mutable_chat() = chat->chat;
    // Both flags are read from the state after the change, so one piece of code reports joined,
    // waiting and already a member. addToChat clears the request, so a fresh member is not
    // reported as waiting.
    result->set_joined(chat->hasMember(*me));
    result->set_requested(group.joinRequests.count(*me) > 0);
    exchange.reply(std::move(out));
}

void onSearchChannels(Exchange &exchange)
{
    if (!signedIn(exchange))
        return;
    const QString query = bareUsername(qstr(exchange.request().search_channels().query()));
    Envelope out;
    auto *result = out.mutable_search_channels_result();
    // The empty query lists every public channel: the catalog's first page.
    for (const auto &[id, chat] : exchange.server().state().chats) {
        // Private channels are left out even for their own members.
        if (chat.chat.type() != CHAT_TYPE_CHANNEL || !chat.chat.is_public())
            continue;
        // A part of the title or of the user name is enough, in either case of letters: "new"
        // finds "City News".
        if (query.isEmpty() || qstr(chat.chat.title()).contains(query, Qt::CaseInsensitive)
            || qstr(chat.chat.username()).contains(query, Qt::CaseInsensitive))
            *result->add_chats() = chat.chat;
    }
    exchange.reply(std::move(out));
}

void onSetChannelMemberRole(Exchange &exchange)
{
    const SetChannelMemberRoleRequest &request = exchange.request().set_channel_member_role();
    // As for member rights, only owner and administrators may hand out roles.
    const auto at = inGroupWith(exchange, request.chat_id(), 0);
    if (!at || !targetIsMember(exchange, *at->chat, request.account_id()))
        return;
    const auto [me, chat] = *at;
    if (!mayActOn(exchange, *chat, me, request.account_id(), QStringLiteral("not allowed")))
        return;
    ServerState &world = exchange.server().state();
    uint64_t &rights = groupOf(world, *chat).rights[request.account_id()];
    switch (request.role()) {
    // A role is not stored as such: it is turned into a set of rights that overwrites the earlier
    // one, including rights granted singly. No role carries the owner bit, so ownership cannot
    // move this way.
    case CHANNEL_ROLE_SUBSCRIBER: rights = 0; break;
    case CHANNEL_ROLE_MODERATOR: rights = Rights::removeMembers; break;
    case CHANNEL_ROLE_EDITOR: rights = Rights::polls; break;
    case CHANNEL_ROLE_ADMIN: rights = kAdminRights; break;
    default:
        // Nothing has been assigned at this point, so the member keeps its rights.
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("unknown role"));
        return;
    }
    logAction(world, *chat, me, "member_role_changed", usernameOf(world, request.account_id()));
    replyMember(exchange, *chat, request.account_id());
    memberUpdate(exchange.server(), *chat, request.account_id(), UPDATE_KIND_MEMBER_ADDED);
}

void onAddChannelSubscriber(Exchange &exchange)
{
    const AddChannelSubscriberRequest &request = exchange.request().add_channel_subscriber();
    // Takes the same way as adding to a group, ban check and discussion included.
    addByUsername(exchange, request.chat_id(), request.username(), "subscriber_added");
}

void onSetChannelBan(Exchange &exchange)
{
    const SetChannelBanRequest &request = exchange.request().set_channel_ban();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::removeMembers);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    const int64_t targetId = request.account_id();
    // The account must exist but need not be a member, so somebody can be banned before ever
    // joining.
    if (!accountRecord(world, targetId)) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("user not found"));
        return;
    }
    if (!mayActOn(exchange, *chat, me, targetId, QStringLiteral("this member cannot be banned")))
        return;
    GroupChatState &group = groupOf(world, *chat);
    if (request.banned()) {
        // Banning again replaces the reason, the time and the one who banned.
        group.bans[targetId] = ChannelBan{request.reason(), me, nowMs()};
        // onDecideJoinRequest does not look at bans, so a request left waiting could still be
        // approved.
        group.joinRequests.erase(targetId);
        // The removal tells the members and takes the account out of the discussion. Somebody who
        // was not in the chat gets no update.
        if (chat->hasMember(targetId))
            removeFromChat(exchange.server(), *chat, targetId);
    } else {
        // Lifting a ban does not bring the account back; it has to join or be added again. Without
        // a ban this changes nothing, but is still logged.
        group.bans.erase(targetId);
    }
    logAction(world, *chat, me, request.banned() ? "banned" : "unbanned", usernameOf(world, targetId));
    replyOk(exchange);
}

void onListChannelBans(Exchange &exchange)
{
    // Either right will do, so a moderator who can ban also sees whom.
    const auto at = inGroupWith(exchange, exchange.request().list_channel_bans().chat_id(), Rights::adminLists | Rights::removeMembers);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *list = out.mutable_channel_ban_list();
    for (const auto &[accountId, ban] : groupOf(world, *chat).bans) {
        ChannelBanInfo *item = list->add_items();
        // Both accounts are looked up at the time of listing and show current names; one that is
        // missing leaves its field unset.
        if (const Account *account = accountRecord(world, accountId))
            *item->mutable_account() = *account;
        item->set_reason(ban.reason);
        setTime(item->mutable_created_at(), ban.createdAtMs);
        if (const Account *by = accountRecord(world, ban.bannedBy))
            *item->mutable_banned_by() = *by;
    }
    exchange.reply(std::move(out));
}

void onChannelStats(Exchange &exchange)
{
    const auto at = inGroupWith(exchange, exchange.request().channel_stats().chat_id(), Rights::adminLists);
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    const GroupChatState &group = groupOf(world, *chat);
    const int64_t now = nowMs();
    // Cuts the time down to UTC midnight, as Unix time counts every day as 86400000 ms: 100000000
    // becomes 86400000.
    const int64_t dayStart = now - now % (24 * 3600 * 1000);
    ChannelStats stats;
    stats.set_chat_id(chat->chat.id());
    stats.set_subscribers(int64_t(chat->members.size()));
    int64_t admins = 0;
    // The owner counts as an administrator here if isAdminRights says so for its rights; single
    // rights such as a moderator's do not make one.
    for (const int64_t member : chat->members)
        admins += isAdminRights(rightsOf(world, *chat, member)) ? 1 : 0;
    stats.set_admins(admins);
    int64_t posts = 0;
    int64_t today = 0;
    for (const auto &[seq, message] : chat->messages) {
        // Deleted messages stay in the list with a mark, so each count has to pass over them.
        if (message.deleted())
            continue;
        ++posts;
        today += timestampMs(message.created_at()) >= dayStart ? 1 : 0;
    }
    stats.set_posts(posts);
    stats.set_posts_today(today);
    stats.set_pending_requests(int64_t(group.joinRequests.size()));
    int64_t new7d = 0;
    // A window of exactly 168 hours back from now, unlike the daily rows, which follow calendar
    // days. Members who left again are missing, since their joining time was erased.
    for (const auto &[member, at] : group.joinedAtMs)
        new7d += at >= now - 7 * 24 * 3600 * 1000LL ? 1 : 0;
    stats.set_new7d(new7d);
    stats.set_unsubscribed_total(group.unsubscribed);

    // Reactions on the channel's posts and comments in its discussion group (replies there), each
    // counted on the day of its post or comment; the last 14 UTC days, oldest first.
    constexpr int64_t kDayMs = 24 * 3600 * 1000LL;
    constexpr int kDays = 14;
    // Today is one of the 14 rows, so the first lies 13 days before today's midnight.
    const int64_t firstDay = dayStart - (kDays - 1) * kDayMs;
    // Earlier times need their own test, because integer division rounds towards zero: one hour
    // before the first day would give 0 and land in the first row.
    const auto dayIndex = [firstDay](int64_t atMs) {
        return atMs < firstDay ? -1 : int((atMs - firstDay) / kDayMs);
    };
    struct Day {
        int64_t joined = 0, posts = 0, reactions = 0, comments = 0;
    };
    std::vector<Day> days(kDays);
    // Null means outside the rows, before the first day or after today. Such items still count in
    // the totals. The vector never grows, so the pointers stay valid.
    const auto on = [&days, &dayIndex](int64_t atMs) -> Day * {
        const int i = dayIndex(atMs);
        return i >= 0 && i < kDays ? &days[size_t(i)] : nullptr;
    };
    int64_t reactions = 0;
    for (const auto &[seq, message] : chat->messages) {
        if (message.deleted())
            continue;
        Day *day = on(timestampMs(message.created_at()));
        int64_t n = 0;
        const auto it = world.extra.reactions.find({chat->chat.id(), seq});
        // Counts accounts per kind of reaction, so somebody who left two different ones counts
        // twice.
        if (it != world.extra.reactions.end())
            for (const ReactionGroup &reaction : it->second.groups())
                n += reaction.account_ids_size();
        // The total covers the whole life of the channel, while the rows take only posts of the
        // last 14 days.
        reactions += n;
        if (day) {
            ++day->posts;
            day->reactions += n;
        }
    }
    stats.set_reactions_total(reactions);
    int64_t comments = 0;
    const auto discussion = world.chats.find(chat->chat.discussion_chat_id());
    // An id of 0 means that no discussion is linked; a link to a chat that is gone gives no
    // comments either.
    if (chat->chat.discussion_chat_id() > 0 && discussion != world.chats.end()) {
        for (const auto &[seq, message] : discussion->second.messages) {
            // Messages that reply to nothing are ordinary talk in the group and not comments.
            if (message.deleted() || message.reply_to_seq() <= 0)
                continue;
            ++comments;
            if (Day *day = on(timestampMs(message.created_at())))
                ++day->comments;
        }
    }
    stats.set_comments_total(comments);
    // Only those still in the channel appear, as with the seven-day count.
    for (const auto &[member, at] : group.joinedAtMs)
        if (Day *day = on(at))
            ++day->joined;
    // Days without any activity get a row of zeros, so a chart has no gaps.
    for (int i = 0; i < kDays; ++i) {
        DailyGrowth *row = stats.add_daily();
        row->set_day(str(QDateTime::fromMSecsSinceEpoch(firstDay + i * kDayMs, QTimeZone::utc())
                             .toString(QStringLiteral("yyyy-MM-dd"))));
        row->set_joined(days[size_t(i)].joined);
        row->set_posts(days[size_t(i)].posts);
        row->set_reactions(days[size_t(i)].reactions);
        row->set_comments(days[size_t(i)].comments);
    }

    Envelope out;
    *out.mutable_channel_stats_event() = stats;
    exchange.reply(std::move(out));
}

void onLinkDiscussion(Exchange &exchange)
{
    const LinkDiscussionRequest &request = exchange.request().link_discussion();
    const auto at = inGroupWith(exchange, request.chat_id(), Rights::changeInfo);
    if (!at)
        return;
    const auto [me, chat] = *at;
    // Groups pass the check before as well, but only a channel can have a discussion.
    if (chat->chat.type() != CHAT_TYPE_CHANNEL) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("not a channel"));
        return;
    }
    // 0 unlinks; otherwise a group the caller belongs to.
    if (request.discussion_chat_id() != 0) {
        const auto &chats = exchange.server().state().chats;
        const auto it = chats.find(request.discussion_chat_id());
        // A missing chat, one the caller is not in and one of the wrong type get the same answer,
        // which gives nothing away about foreign chats.
        if (it == chats.end() || !it->second.hasMember(me) || it->second.chat.type() != CHAT_TYPE_GROUP) {
            exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("discussion group not found"));
            return;
        }
    }
    // Only the link changes here. Later subscribers are put into the group by addToChat, and from
    // then on the statistics count its replies.
    chat->chat.set_discussion_chat_id(request.discussion_chat_id());
    logAction(exchange.server().state(), *chat, me, "discussion_linked");
    replyOk(exchange);
    chatUpdated(exchange.server(), *chat);
}

// ---- Posts ----------------------------------------------------------------------------------

// A new post with the next id from the content of a SchedulePost or SuggestPost request.
template <typename Request>
PendingPost pendingPost(ServerState &world, int64_t authorId, const Request &request)
{
    PendingPost post;
    // One counter serves all chats and both scheduled and suggested posts, so an id never means
    // two different posts.
    post.id = world.groups.nextPostId++;
    post.authorId = authorId;
    // A client that names no kind gets a text post.
    post.kind = request.kind() == MESSAGE_KIND_UNSPECIFIED ? MESSAGE_KIND_TEXT : request.kind();
    post.text = request.text();
    if (request.has_attachment())
        post.attachment = request.attachment();
    post.createdAtMs = nowMs();
    return post;
}

template <typename Info>
void fillPost(ServerState &world, int64_t chatId, const PendingPost &post, Info *info)
{
    // Works for both answer types, since they share these setters; only the publishing time is
    // added separately by fillScheduled.
    info->set_id(post.id);
    info->set_chat_id(chatId);
    if (const Account *author = accountRecord(world, post.authorId))
        *info->mutable_author() = *author;
    info->set_kind(post.kind);
    info->set_text(post.text);
    // The lists say only that there is media; the attachment itself stays with the stored post
    // until it is published.
    info->set_has_media(post.attachment.has_value());
    setTime(info->mutable_created_at(), post.createdAtMs);
}

void fillScheduled(ServerState &world, int64_t chatId, const PendingPost &post, ScheduledPostInfo *info)
{
    fillPost(world, chatId, post, info);
    setTime(info->mutable_publish_at(), post.publishAtMs);
}

// The caller and a channel it may publish in; answers UNAUTHORIZED, NOT_FOUND, BAD_REQUEST or
// FORBIDDEN otherwise.
std::optional<InChat> publisherIn(Exchange &exchange, int64_t chatId)
{
    const auto at = inGroup(exchange, chatId);
    if (!at)
        return std::nullopt;
    // The type is tested before the right to publish, which is meant for channels; a group gets
    // BAD_REQUEST for everybody.
    if (at->chat->chat.type() != CHAT_TYPE_CHANNEL) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("not a channel"));
        return std::nullopt;
    }
    // No shortcut for administrators as in inGroupWith: the rights alone decide through
    // canPublishInChannel.
    if (!canPublishInChannel(rightsOf(exchange.server().state(), *at->chat, at->me))) {
        exchange.replyError(ERROR_CODE_FORBIDDEN, QStringLiteral("not allowed"));
        return std::nullopt;
    }
    return at;
}

void onSchedulePost(Exchange &exchange)
{
    const SchedulePostRequest &request = exchange.request().schedule_post();
    const auto at = publisherIn(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    // An attachment can stand in for text, but the time is required in any case. Nothing has taken
    // an id yet when this refuses.
    if (!request.has_publish_at() || (request.text().empty() && !request.has_attachment())) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a post needs content and a time"));
        return;
    }
    ServerState &world = exchange.server().state();
    PendingPost post = pendingPost(world, me, request);
    post.publishAtMs = timestampMs(request.publish_at());
    // The map gets a copy, so `post` can still fill the reply.
    groupOf(world, *chat).scheduled[post.id] = post;
    Envelope out;
    fillScheduled(world, chat->chat.id(), post, out.mutable_scheduled_post_info());
    exchange.reply(std::move(out));
}

void onListScheduledPosts(Exchange &exchange)
{
    const auto at = publisherIn(exchange, exchange.request().list_scheduled_posts().chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *list = out.mutable_scheduled_post_list();
    for (const auto &[id, post] : groupOf(world, *chat).scheduled)
        fillScheduled(world, chat->chat.id(), post, list->add_posts());
    exchange.reply(std::move(out));
}

void onCancelScheduledPost(Exchange &exchange)
{
    const CancelScheduledPostRequest &request = exchange.request().cancel_scheduled_post();
    const auto at = publisherIn(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    // Ids of other chats are not found here. The author is not compared, so whoever may publish
    // can also cancel somebody else's post.
    if (!groupOf(exchange.server().state(), *chat).scheduled.erase(request.post_id())) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("post not found"));
        return;
    }
    replyOk(exchange);
}

void onSuggestPost(Exchange &exchange)
{
    const SuggestPostRequest &request = exchange.request().suggest_post();
    // Plain membership is enough: suggesting is open to those who may not publish themselves.
    const auto at = inGroup(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    // A group and an empty post share one refusal.
    if (chat->chat.type() != CHAT_TYPE_CHANNEL || (request.text().empty() && !request.has_attachment())) {
        exchange.replyError(ERROR_CODE_BAD_REQUEST, QStringLiteral("a post for a channel needs content"));
        return;
    }
    ServerState &world = exchange.server().state();
    const PendingPost post = pendingPost(world, me, request);
    // The post only waits here and no update is sent; publishers find it through
    // onListSuggestedPosts.
    groupOf(world, *chat).suggested[post.id] = post;
    Envelope out;
    fillPost(world, chat->chat.id(), post, out.mutable_suggested_post_info());
    exchange.reply(std::move(out));
}

void onListSuggestedPosts(Exchange &exchange)
{
    const auto at = publisherIn(exchange, exchange.request().list_suggested_posts().chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    ServerState &world = exchange.server().state();
    Envelope out;
    auto *list = out.mutable_suggested_post_list();
    for (const auto &[id, post] : groupOf(world, *chat).suggested)
        fillPost(world, chat->chat.id(), post, list->add_posts());
    exchange.reply(std::move(out));
}

void onDecideSuggestedPost(Exchange &exchange)
{
    const DecideSuggestedPostRequest &request = exchange.request().decide_suggested_post();
    const auto at = publisherIn(exchange, request.chat_id());
    if (!at)
        return;
    const auto [me, chat] = *at;
    TestServer &server = exchange.server();
    auto &suggested = groupOf(server.state(), *chat).suggested;
    const auto it = suggested.find(request.post_id());
    if (it == suggested.end()) {
        exchange.replyError(ERROR_CODE_NOT_FOUND, QStringLiteral("post not found"));
        return;
    }
    // Copied first, because erasing the entry destroys what the iterator points to. It is removed
    // for either decision, so a post cannot be approved twice.
    const PendingPost post = it->second;
    suggested.erase(it);
    // The log names the decider as actor and the author as target.
    logAction(server.state(), *chat, me, request.approve() ? "suggested_post_approved" : "suggested_post_declined",
              usernameOf(server.state(), post.authorId));
    // The answer comes before the post goes out, and for a refusal it is all that happens.
    replyOk(exchange);
    if (!request.approve())
        return;
    Message message;
    // The post appears under the name of whoever suggested it, not of the one who approved it.
    message.set_sender_id(post.authorId);
    message.set_kind(post.kind);
    // An empty replacement means the text was not edited, so an editor cannot blank it out this
    // way.
    message.set_text(request.new_text().empty() ? post.text : request.new_text());
    if (post.attachment)
        *message.mutable_attachment() = *post.attachment;
    // The draft is moved away here; fanOut therefore gets the record that storeMessage returns.
    const Message stored = storeMessage(server.state(), *chat, std::move(message));
    fanOut(server, *chat, stored, true);
}

} // namespace

// Ties each request type to its handler. A handler gives exactly one answer on every path,
// directly or through the checking helpers, and a new one must be registered here to be reached.
void installGroupHandlers(TestServer &server)
{
    server.handle(Envelope::kUpdateGroup, onUpdateGroup);
    server.handle(Envelope::kDeleteGroup, onDeleteGroup);
    server.handle(Envelope::kLeaveGroup, onLeaveGroup);
    server.handle(Envelope::kAddMember, onAddMember);
    server.handle(Envelope::kRemoveMember, onRemoveMember);
    server.handle(Envelope::kSetMemberRights, onSetMemberRights);
    server.handle(Envelope::kOwnerTransferOffer, onOwnerTransferOffer);
    server.handle(Envelope::kOwnerTransferRespond, onOwnerTransferRespond);
    server.handle(Envelope::kCreateInvite, onCreateInvite);
    server.handle(Envelope::kListInvites, onListInvites);
    server.handle(Envelope::kRevokeInvite, onRevokeInvite);
    server.handle(Envelope::kJoinByInvite, onJoinByInvite);
    server.handle(Envelope::kListJoinRequests, onListJoinRequests);
    server.handle(Envelope::kDecideJoinRequest, onDecideJoinRequest);
    server.handle(Envelope::kGetAdminLog, onGetAdminLog);
    server.handle(Envelope::kCreateChannel, onCreateChannel);
    server.handle(Envelope::kPreviewChannel, onPreviewChannel);
    server.handle(Envelope::kJoinChannel, onJoinChannel);
    server.handle(Envelope::kSearchChannels, onSearchChannels);
    server.handle(Envelope::kSetChannelMemberRole, onSetChannelMemberRole);
    server.handle(Envelope::kAddChannelSubscriber, onAddChannelSubscriber);
    server.handle(Envelope::kSetChannelBan, onSetChannelBan);
    server.handle(Envelope::kListChannelBans, onListChannelBans);
    server.handle(Envelope::kChannelStats, onChannelStats);
    server.handle(Envelope::kLinkDiscussion, onLinkDiscussion);
    server.handle(Envelope::kSchedulePost, onSchedulePost);
    server.handle(Envelope::kListScheduledPosts, onListScheduledPosts);
    server.handle(Envelope::kCancelScheduledPost, onCancelScheduledPost);
    server.handle(Envelope::kSuggestPost, onSuggestPost);
    server.handle(Envelope::kListSuggestedPosts, onListSuggestedPosts);
    server.handle(Envelope::kDecideSuggestedPost, onDecideSuggestedPost);
}

} // namespace tavo::testserver::detail
