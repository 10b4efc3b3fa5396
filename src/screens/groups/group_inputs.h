#pragma once

// What the groups family's screens read from the person the same way: a typed username (trimmed,
// its first "@" removed wherever it stands) and a picture for a group's avatar.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tavo {

QString bareGroupUsername(const QString &text);

// One picture within 1024 × 1024 from the picker QML handed over, as PNG bytes; none when there
// is no picker, nothing was picked or the picker failed (silent, as the screens want it).
QCoro::Task<std::optional<QByteArray>> pickGroupPicture(QPointer<QObject> picker);

} // namespace tavo
