#pragma once

// What the groups family's screens read from the person the same way: a typed username (trimmed,
// its first "@" removed wherever it stands) and a picture for a group's avatar; and how that
// picture becomes the avatar.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tavo {

class TavoSession;

QString bareGroupUsername(const QString &text);

// One picture within 1024 × 1024 from the picker QML handed over, as PNG bytes; none when there
// is no picker, nothing was picked or the picker failed (silent, as the screens want it).
QCoro::Task<std::optional<QByteArray>> pickGroupPicture(QPointer<QObject> picker);
// That picture compressed for an avatar (compressAvatarBytes); none when nothing was picked or it
// could not be read or compressed (silent as well).
QCoro::Task<std::optional<QByteArray>> pickGroupAvatar(QPointer<QObject> picker);

// Uploads the picture and makes it the group's or channel's avatar; fails as either step does,
// or with "нет соединения" once the session is gone.
QCoro::Task<void> setGroupAvatar(QPointer<TavoSession> session, qint64 chatId, QByteArray bytes);

} // namespace tavo
