/*
 * Checks what the user types into the sign-in and registration fields and returns the message to
 * show, or none. Each check trims or normalises its own copy, so a passing result does not mean
 * the raw text is in its final form. loginIdentifierError hands the text to the email or the
 * nickname check, depending on where an "@" stands. The password rules are worked out in
 * passwordChecks alone, and isPasswordStrong reads that list, so the two cannot disagree.
 */
#include "text/validation.h"

#include <QStringList>

namespace tavo {

// Entries must be in lower case, since nicknameError looks up the normalised name and compares
// exactly.
const QStringList &reservedNicknames()
{
    static const QStringList names{
        QStringLiteral("admin"),    QStringLiteral("administrator"), QStringLiteral("moderation"),
        QStringLiteral("security"), QStringLiteral("support"),       QStringLiteral("team"),
        QStringLiteral("official"), QStringLiteral("system"),        QStringLiteral("tavo"),
        QStringLiteral("help"),     QStringLiteral("bot"),
    };
    return names;
}

QString normalizeNickname(const QString &text)
{
    // Trimming comes first so that " @Anna" loses its "@" too and becomes "anna". A second "@"
    // stays and fails the character check in nicknameError.
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('@')))
        s.remove(0, 1);
    return s.toLower();
}

bool identifierIsEmail(const QString &text)
{
    const QString s = text.trimmed();
    return s.contains(QLatin1Char('@')) && !s.startsWith(QLatin1Char('@'));
}

std::optional<QString> loginIdentifierError(const QString &text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return QStringLiteral("Введите email или nickname");
    return identifierIsEmail(s) ? emailError(s) : nicknameError(s);
}

std::optional<QString> nicknameError(const QString &text)
{
    const QString s = normalizeNickname(text);
    if (s.isEmpty())
        return QStringLiteral("Введите nickname");
    // The length is taken after normalising, so "@ab" counts as two characters and is too short.
    if (s.size() < 3)
        return QStringLiteral("Минимум 3 символа");
    if (s.size() > 32)
        return QStringLiteral("Максимум 32 символа");
    // The first offending character decides the message: "1ab" must begin with a letter, while
    // "-ab" holds a character that is not allowed.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        const bool letter = c >= u'a' && c <= u'z';
        const bool digit = c >= u'0' && c <= u'9';
        if (!letter && !digit && c != u'_')
            return QStringLiteral("Только латинские буквы, цифры и «_»");
        if (i == 0 && !letter)
            return QStringLiteral("Должен начинаться с буквы");
    }
    if (reservedNicknames().contains(s))
        return QStringLiteral("Это имя зарезервировано");
    return std::nullopt;
}

std::optional<QString> emailError(const QString &text)
{
    const QString s = text.trimmed();
    if (s.isEmpty())
        return QStringLiteral("Введите email");
    const qsizetype at = s.indexOf(QLatin1Char('@'));
    // indexOf gives -1 when there is no "@", so at <= 0 covers both a missing and a leading one.
    // The last test refuses a second "@".
    if (at <= 0 || at == s.size() - 1 || s.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return QStringLiteral("Некорректный email");
    if (s.size() >= 255)
        return QStringLiteral("Слишком длинный email");
    return std::nullopt;
}

QList<PasswordCheck> passwordChecks(const QString &password)
{
    qsizetype count = 0;
    bool upper = false, lower = false, digit = false, special = false;
    // Counting code points rather than UTF-16 units makes an emoji stored as a surrogate pair one
    // character towards the twelve.
    for (const char32_t cp : password.toUcs4()) {
        ++count;
        switch (QChar::category(cp)) {
        case QChar::Letter_Uppercase:
            upper = true;
            // Inside the switch, continue moves on to the next character and skips the special
            // character test below.
            continue;
        case QChar::Letter_Lowercase:
            lower = true;
            continue;
        case QChar::Number_DecimalDigit:
            digit = true;
            continue;
        default:
            break;
        }
        // Letters without case, such as Chinese ones, and spaces count towards the length only.
        // Whatever else gets here, such as "_" or "!", is special.
        if (!QChar::isLetter(cp) && !QChar::isSpace(cp))
            special = true;
    }
    return {
        {QStringLiteral("Не менее 12 символов"), count >= 12},
        {QStringLiteral("Есть заглавная буква"), upper},
        {QStringLiteral("Есть строчная буква"), lower},
        {QStringLiteral("Есть цифра"), digit},
        {QStringLiteral("Есть специальный символ"), special},
    };
}

bool isPasswordStrong(const QString &password)
{
    for (const PasswordCheck &check : passwordChecks(password))
        if (!check.ok)
            return false;
    return true;
}

} // namespace tavo
