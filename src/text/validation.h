#pragma once

// The sign-in, registration and nickname rules the screens share. Each check takes the raw text
// of its field and answers with the Russian text shown under it, or none when the input is valid.

#include <QList>
#include <QString>

#include <optional>

namespace tavo {

// One password rule as the registration screen lists it.
struct PasswordCheck {
    QString label;
    bool ok = false;

    bool operator==(const PasswordCheck &) const = default;
};

// Trimmed, one leading "@" removed, lower case.
QString normalizeNickname(const QString &text);
// After trimming: holds "@" and does not begin with it.
bool identifierIsEmail(const QString &text);

std::optional<QString> loginIdentifierError(const QString &text);
std::optional<QString> nicknameError(const QString &text);
std::optional<QString> emailError(const QString &text);

// The five rules, in the order the screen shows them.
QList<PasswordCheck> passwordChecks(const QString &password);
bool isPasswordStrong(const QString &password);

// Nicknames nobody may take (compared after normalisation).
const QStringList &reservedNicknames();

} // namespace tavo
