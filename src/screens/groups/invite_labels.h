#pragma once

// The texts that describe a group's invite link: its state with the time left and the uses, and
// the calendar date (in UTC) of a protocol timestamp, which the moderation log uses as well.

#include <QDateTime>
#include <QString>

#include <optional>

namespace google::protobuf {
class Timestamp;
}

namespace tavo {

namespace v1 {
class InviteInfo;
}

// The state of a link at `now`: revoked, expired, used up, or "Действующая" with what is left.
QString inviteStatusLabel(const tavo::v1::InviteInfo &invite, const QDateTime &now);
// DD.MM.YYYY of the timestamp's UTC date; empty when the time cannot be represented.
QString inviteDateLabel(const google::protobuf::Timestamp &timestamp);
// The time left as one number and unit: days, else hours, else minutes within 1 to 59.
QString _inviteHumanDuration(qint64 microseconds);
// The timestamp as a UTC time; none outside the representable range.
std::optional<QDateTime> _inviteTimestampOf(const google::protobuf::Timestamp &timestamp);

} // namespace tavo
