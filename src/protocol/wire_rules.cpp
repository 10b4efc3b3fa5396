/*
 * Answers small questions about received records and addresses, such as a member's role, a poll
 * option's share or the next endpoint list. The functions keep no state and leave their arguments
 * unchanged. For endpoints, mergeEndpoints leaves the verdict on each announced URL to
 * TavoConnection, whose exception isUsableEndpoint turns into false.
 */
#include "protocol/wire_rules.h"

#include "protocol/connection.h"

#include <QHostAddress>

namespace tavo {

ChannelMemberRole channelRoleOf(uint64_t rights)
{
    // The first match wins, so the order of the tests matters: rights 640 (512 + 128) give editor,
    // not moderator.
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
    // Nanos are cut to whole milliseconds: 5 s and 1999999 nanos end at 5001, and at nowMs 5001
    // the location no longer runs.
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
    // One entry in my_idx is enough to skip the voter lists; the two sources are never mixed.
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

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // An IPv6 address as a URL writes it.
    const bool bracketed = host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']');
    // QHostAddress parses addresses and looks up no names, so any other host name gives a null
    // address and counts as remote.
    const QHostAddress address(bracketed ? host.mid(1, host.size() - 2) : host);
    return !address.isNull() && address.isLoopback();
}

namespace {
bool isUsableEndpoint(const QString &url)
{
    try {
        TavoConnection::checkEndpoint(url, false);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

std::optional<QStringList> mergeEndpoints(const QStringList &urls, const tavo::v1::HelloAck &ack)
{
    QStringList announced;
    for (const auto &endpoint : ack.endpoints()) {
        const QString url = QString::fromStdString(endpoint.url());
        if (url.isEmpty() || announced.contains(url) || !isUsableEndpoint(url))
            continue;
        announced.append(url);
    }
    if (announced.isEmpty())
        return std::nullopt;
    // With urls A, B and announced C, A, C the result is A, C. The first of urls is kept without a
    // usability check.
    QStringList out;
    if (!urls.isEmpty())
        out.append(urls.first());
    for (const QString &url : announced) {
        if (!out.contains(url))
            out.append(url);
    }
    return out;
}

bool isReportEntry(const tavo::v1::AdminLogEntry &entry)
{
    // Matches the word anywhere in the action text, in either case.
    return QString::fromStdString(entry.action()).toLower().contains(QStringLiteral("жалоба"));
}

} // namespace tavo
