#include "protocol/wire_rules.h"

namespace tavo {

ChannelMemberRole channelRoleOf(uint64_t rights)
{
    if (rights & Rights::owner)
        return ChannelMemberRole::owner;
    if (rights & Rights::admin)
        return ChannelMemberRole::admin;
    if (rights & Rights::polls)
        return ChannelMemberRole::editor;
    if (rights & Rights::removeMembers)
        return ChannelMemberRole::moderator;
    return ChannelMemberRole::subscriber;
}

bool isLiveLocationRunning(const tavo::v1::LocationSnapshot &location, int64_t nowMs)
{
    if (!location.live() || location.stopped())
        return false;
    if (!location.has_expires_at())
        return true;
    const auto &end = location.expires_at();
    const int64_t endMs = end.seconds() * 1000 + end.nanos() / 1000000;
    return endMs > nowMs;
}

double pollShare(const tavo::v1::PollResults &poll, int optionIdx)
{
    if (poll.total_voters() <= 0)
        return 0.0;
    for (const auto &result : poll.results()) {
        if (result.idx() == optionIdx)
            return double(result.count()) / double(poll.total_voters());
    }
    return 0.0;
}

QSet<int> myPollVotes(const tavo::v1::PollResults &poll, int64_t myAccountId)
{
    QSet<int> votes;
    if (poll.my_idx_size() > 0) {
        for (int idx : poll.my_idx())
            votes.insert(idx);
        return votes;
    }
    for (const auto &result : poll.results()) {
        for (int64_t voter : result.voter_ids()) {
            if (voter == myAccountId) {
                votes.insert(result.idx());
                break;
            }
        }
    }
    return votes;
}

QStringList mergeEndpoints(const QString &current, const tavo::v1::HelloAck &ack)
{
    QStringList out;
    if (!current.isEmpty())
        out.append(current);
    for (const auto &endpoint : ack.endpoints()) {
        const QString url = QString::fromStdString(endpoint.url());
        if (!url.isEmpty() && !out.contains(url))
            out.append(url);
    }
    return out;
}

bool isReportEntry(const tavo::v1::AdminLogEntry &entry)
{
    return QString::fromStdString(entry.action()).toLower().contains(QStringLiteral("жалоба"));
}

} // namespace tavo
