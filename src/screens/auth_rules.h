#pragma once

// Field rules and the form draft of the sign-in and registration screens.

#include <QList>
#include <QString>

#include <optional>

namespace tavo {

std::optional<QString> emailError(const QString &text);
QString normalizeNickname(const QString &text);
std::optional<QString> nicknameError(const QString &text);
bool identifierIsEmail(const QString &text);
std::optional<QString> loginIdentifierError(const QString &text);

struct PasswordCheck {
    QString label;
    bool met = false;
};
QList<PasswordCheck> passwordChecks(const QString &password);
bool isPasswordStrong(const QString &password);

// What was typed into the sign-in forms, kept for the run; the three non-secret texts are also
// stored in the preferences so that they survive a restart. Passwords stay in memory only.
struct AuthDraft {
    QString registerEmail;
    QString registerNickname;
    QString registerPassword;
    QString loginIdentifier;
    QString loginPassword;

    static AuthDraft &I();
    void load();
    void persistNonSecrets();
    void clear();

    static inline const QString kRegisterEmail = QStringLiteral("auth_draft_register_email");
    static inline const QString kRegisterNickname = QStringLiteral("auth_draft_register_nickname");
    static inline const QString kLoginIdentifier = QStringLiteral("auth_draft_login_identifier");
};

} // namespace tavo
