#pragma once

// Process-wide drafts of the sign-in and registration forms and of the group creation wizard.
// Screens write the values directly, then call persistNonSecrets; they read them after load.
// Passwords and the group avatar stay in memory only. The operations work on the process-wide
// preferences store (PrefsStore::shared()) and pass its PrefsStoreError on.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavo {

struct AuthDraft {
    static inline QString registerEmail;
    static inline QString registerNickname;
    static inline QString registerPassword; // memory only
    static inline QString loginIdentifier;
    static inline QString loginPassword;    // memory only

    static void load();
    static void persistNonSecrets();
    static void clear();
};

struct GroupDraft {
    static inline QString title;
    static inline QString description;
    static inline std::optional<QByteArray> avatarBytes; // memory only
    static inline QStringList selected;                  // usernames
    // Sent as the create request's client message id, so every attempt for one draft carries it.
    static inline QString createKey;

    static void load();
    static void persistNonSecrets();
    static void clear();
    // A new version-4 UUID in text form.
    static QString _newKey();
};

} // namespace tavo
