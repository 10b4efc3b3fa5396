#pragma once

// Small rules that read the shared wire records the same way everywhere.

#include "contracts/auth.pb.h"
#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tavo {

// Bits of Member.rights. Bits not named here are carried through untouched.
namespace Rights {
inline constexpr uint64_t owner = 1;
inline constexpr uint64_t admin = 2;
inline constexpr uint64_t invite = 8;
inline constexpr uint64_t changeInfo = 16;
inline constexpr uint64_t deleteMessages = 32;
inline constexpr uint64_t pin = 64;
inline constexpr uint64_t polls = 128;          // in a channel: the editor, who may post
inline constexpr uint64_t locations = 256;
inline constexpr uint64_t removeMembers = 512;  // in a channel: the moderator
inline constexpr uint64_t adminLists = 1024;    // in a channel: may load the administration lists
// The bits the group settings change as one mask.
inline constexpr uint64_t groupEditable = invite | changeInfo | deleteMessages | pin | polls | locations | removeMembers;
} // namespace Rights

// Owner or administrator.
inline bool isAdminRights(uint64_t rights) { return (rights & (Rights::owner | Rights::admin)) != 0; }

// A member's role in a channel, read from the mask in this order.
enum class ChannelMemberRole { owner, admin, editor, moderator, subscriber };
ChannelMemberRole channelRoleOf(uint64_t rights);

// Owner, administrator or editor may publish in a channel.
inline bool canPublishInChannel(uint64_t rights)
{
    return (rights & (Rights::owner | Rights::admin | Rights::polls)) != 0;
}

// A live location runs while it is live, not stopped, and its end (when given) has not passed.
bool isLiveLocationRunning(const tavo::v1::LocationSnapshot &location, int64_t nowMs);

// An option's share of the voters, from 0 to 1; 0 for every option while nobody voted.
double pollShare(const tavo::v1::PollResults &poll, int optionIdx);

// The options the user voted for: myIdx when the server gave it, else the options whose
// voters hold the user's account id.
QSet<int> myPollVotes(const tavo::v1::PollResults &poll, int64_t myAccountId);

// Whether a host is this computer: "localhost" in any case, or an address Qt reads as a loopback
// address (127.0.0.0/8 in any IPv4 form, "::1", "[::1]", ::ffff:127.x). The one rule that lets
// ws:// and http:// through: a name that only begins like one ("127.0.0.1.example",
// "localhost.example", "127.example") is not this computer.
bool isLoopbackHost(const QString &host);

// The endpoint list after a handshake. The announced URLs are those of `ack` in the order
// received, without empty ones, duplicates and URLs the connection would refuse
// (TavoConnection::checkEndpoint: wss:// and https:// anywhere, ws:// and http:// only to a
// loopback host). None when no URL is left: the list stays as it was. Otherwise the first of
// `urls` (when there is one) followed by the announced URLs other than it, so a working endpoint
// that is neither first nor announced leaves the list.
std::optional<QStringList> mergeEndpoints(const QStringList &urls, const tavo::v1::HelloAck &ack);

// A link with a join limit of at least 1 and as many joins or more is used up.
inline bool isInviteUsedUp(const tavo::v1::InviteInfo &invite)
{
    return invite.max_uses() >= 1 && invite.uses() >= invite.max_uses();
}

// A moderation-log entry written for a member's report.
bool isReportEntry(const tavo::v1::AdminLogEntry &entry);

} // namespace tavo
