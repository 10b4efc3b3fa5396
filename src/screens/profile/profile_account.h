#pragma once

// An account as the profile page takes it in QML: a plain map with the fields the page reads.
// Header-only, so that any screen that opens the page can make the map without linking the
// profile family. Include it from .cpp files (it brings the wire schema).

#include "contracts/model.pb.h"

#include <QString>
#include <QVariantMap>

namespace tavo {

inline QVariantMap profileAccountToMap(const v1::Account &account)
{
    return {
        {QStringLiteral("id"), qint64(account.id())},
        {QStringLiteral("username"), QString::fromStdString(account.username())},
        {QStringLiteral("displayName"), QString::fromStdString(account.display_name())},
        {QStringLiteral("bio"), QString::fromStdString(account.bio())},
        {QStringLiteral("avatarFileId"), QString::fromStdString(account.avatar_file_id())},
    };
}

// Missing or unreadable entries stay unset (0, the empty text).
inline v1::Account profileAccountFromMap(const QVariantMap &map)
{
    v1::Account account;
    const auto text = [&map](const char *key) { return map.value(QString::fromLatin1(key)).toString().toStdString(); };
    account.set_id(map.value(QStringLiteral("id")).toLongLong());
    account.set_username(text("username"));
    account.set_display_name(text("displayName"));
    account.set_bio(text("bio"));
    account.set_avatar_file_id(text("avatarFileId"));
    return account;
}

} // namespace tavo
