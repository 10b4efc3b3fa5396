// The invite link's state texts and the log's dates.

#include "screens/groups/invite_labels.h"

#include "protocol/wire_rules.h"

#include "contracts/chat.pb.h"

#include <google/protobuf/timestamp.pb.h>

namespace tavo {

namespace {

// Durations here are counted in microseconds, while Qt's time differences come in milliseconds, so
// callers multiply by 1000 before passing them in.
constexpr qint64 kMicrosPerDay = 86400000000LL;
constexpr qint64 kMicrosPerHour = 3600000000LL;
constexpr qint64 kMicrosPerMinute = 60000000LL;
// Seconds of the years 1 to 9999, the range a timestamp may state.
constexpr qint64 kMinSeconds = -62135596800LL;
constexpr qint64 kMaxSeconds = 253402300799LL;

} // namespace

std::optional<QDateTime> _inviteTimestampOf(const google::protobuf::Timestamp &timestamp)
{
    // The range is checked before any conversion, so QDateTime never receives seconds outside the
    // years 1 to 9999 or a fraction outside one second.
    if (timestamp.seconds() < kMinSeconds || timestamp.seconds() > kMaxSeconds || timestamp.nanos() < 0
        || timestamp.nanos() > 999999999)
        return std::nullopt;
    // Integer division drops everything below a millisecond: 999999999 nanos become 999 ms, so the
    // fraction never carries into the next second, nor past the year 9999.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(timestamp.seconds(), Qt::UTC)
                               .addMSecs(timestamp.nanos() / 1000000);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QString inviteDateLabel(const google::protobuf::Timestamp &timestamp)
{
    const std::optional<QDateTime> time = _inviteTimestampOf(timestamp);
    if (!time)
        return QString();
    const QDate date = time->date();
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

QString _inviteHumanDuration(qint64 microseconds)
{
    // Each unit is rounded down and the remainder dropped: 36 hours give "1 дн.", 90 minutes give
    // "1 ч.".
    const qint64 days = microseconds / kMicrosPerDay;
    if (days > 0)
        return QStringLiteral("%1 дн.").arg(days);
    const qint64 hours = microseconds / kMicrosPerHour;
    if (hours > 0)
        return QStringLiteral("%1 ч.").arg(hours);
    // Under an hour the quotient is at most 59; the lower bound matters, turning 30 seconds into 1
    // minute instead of 0.
    const qint64 minutes = std::clamp<qint64>(microseconds / kMicrosPerMinute, 1, 59);
    return QStringLiteral("%1 мин.").arg(minutes);
}

QString inviteStatusLabel(const tavo::v1::InviteInfo &invite, const QDateTime &now)
{
    const QString created = inviteDateLabel(invite.created_at());
    // The order of the checks decides which state wins: a revoked link says so even if it has also
    // expired or been used up, and expiry comes before the use limit.
    if (invite.revoked())
        return QStringLiteral("Отозвана · ") + created;
    std::optional<QDateTime> expires;
    if (invite.has_expires_at()) {
        expires = _inviteTimestampOf(invite.expires_at());
        // A time beyond the representable range lies after any now; before it, before any.
        if (!expires && invite.expires_at().seconds() < 0)
            return QStringLiteral("Истекла · ") + created;
        // Expiry at exactly `now` already counts as expired, so the time left computed further
        // down is always positive.
        if (expires && *expires <= now)
            return QStringLiteral("Истекла · ") + created;
    }
    if (isInviteUsedUp(invite))
        return QStringLiteral("Лимит исчерпан · %1/%2").arg(invite.uses()).arg(invite.max_uses());
    QStringList parts{QStringLiteral("Действующая")};
    // An expiry too far ahead to represent leaves `expires` empty, so the link stays active with
    // no time left shown.
    if (expires)
        parts.append(QStringLiteral("осталось ") + _inviteHumanDuration(now.msecsTo(*expires) * 1000));
    if (invite.max_uses() > 0)
        parts.append(QStringLiteral("использований %1/%2").arg(invite.uses()).arg(invite.max_uses()));
    return parts.join(QStringLiteral(" · "));
}

} // namespace tavo
