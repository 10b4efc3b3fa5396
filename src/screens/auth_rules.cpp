/*
 * Judges the text typed into the sign-in forms and keeps it as a draft. The field rules return a
 * message for the first rule broken, or nullopt when the text passes, and they work on a trimmed
 * copy. Nicknames are normalised before they are judged, and a login identifier is first sorted
 * into email or nickname and then given to the matching rule. The draft lives in one shared
 * object; failures of the preferences store are swallowed, so it then works from memory alone.
 */
#include "screens/auth_rules.h"

#include "session/prefs_store.h"

#include <QStringList>

#include <exception>

namespace tavo {

std::optional<QString> emailError(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QStringLiteral("Введите email");
    const qsizetype at = t.indexOf(QLatin1Char('@'));
    // Exactly one @ with something on both sides: "a@b" passes, while "@b" (position 0), "a@"
    // (last position) and "a@b@c" fail. No dot is required in the domain.
    if (at <= 0 || at == t.size() - 1 || t.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return QStringLiteral("Некорректный email");
    // 254 characters are the most that pass.
    if (t.size() >= 255)
        return QStringLiteral("Слишком длинный email");
    return std::nullopt;
}

QString normalizeNickname(const QString &text)
{
    QString t = text.trimmed();
    // Only one leading @ is removed: " @Ivan " becomes "ivan", but "@@ivan" becomes "@ivan", which
    // nicknameError then refuses.
    if (t.startsWith(QLatin1Char('@')))
        t.remove(0, 1);
    return t.toLower();
}

std::optional<QString> nicknameError(const QString &text)
{
    // Length is counted after normalising, so "@ab" is two characters and too short.
    const QString n = normalizeNickname(text);
    if (n.isEmpty())
        return QStringLiteral("Введите nickname");
    if (n.size() < 3)
        return QStringLiteral("Минимум 3 символа");
    if (n.size() > 32)
        return QStringLiteral("Максимум 32 символа");
    for (qsizetype i = 0; i < n.size(); ++i) {
        const QChar c = n[i];
        const bool letter = c >= QLatin1Char('a') && c <= QLatin1Char('z');
        const bool allowed = letter || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
        // The character test comes before the first-letter test: "-abc" gets the message about
        // allowed characters, while "1abc" passes it and is told to start with a letter.
        if (!allowed)
            return QStringLiteral("Только латинские буквы, цифры и «_»");
        if (i == 0 && !letter)
            return QStringLiteral("Должен начинаться с буквы");
    }
    static const QStringList reserved = {
        QStringLiteral("admin"),    QStringLiteral("administrator"), QStringLiteral("moderation"),
        QStringLiteral("security"), QStringLiteral("support"),       QStringLiteral("team"),
        QStringLiteral("official"), QStringLiteral("system"),        QStringLiteral("tavo"),
        QStringLiteral("help"),     QStringLiteral("bot")};
    // The whole normalised name is compared: "Admin" is refused, "admin1" is not.
    if (reserved.contains(n))
        return QStringLiteral("Это имя зарезервировано");
    return std::nullopt;
}

bool identifierIsEmail(const QString &text)
{
    const QString t = text.trimmed();
    // A leading @ marks a nickname, so "@ivan" is one and "ivan@host" is an email.
    return t.contains(QLatin1Char('@')) && !t.startsWith(QLatin1Char('@'));
}

std::optional<QString> loginIdentifierError(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Введите email или nickname");
    return identifierIsEmail(text) ? emailError(text) : nicknameError(text);
}

QList<PasswordCheck> passwordChecks(const QString &password)
{
    bool upper = false, lower = false, digit = false, special = false;
    // Counting code points rather than UTF-16 units makes a character outside the basic plane,
    // such as an emoji, count once towards the 12.
    const QList<uint> codePoints = password.toUcs4();
    for (const uint cp : codePoints) {
        const QChar::Category cat = QChar::category(char32_t(cp));
        if (cat == QChar::Letter_Uppercase)
            upper = true;
        else if (cat == QChar::Letter_Lowercase)
            lower = true;
        else if (cat == QChar::Number_DecimalDigit)
            digit = true;
        else if (!QChar::isLetter(char32_t(cp)) && !QChar::isSpace(char32_t(cp)))
            special = true;
    }
    return {
        {QStringLiteral("Не менее 12 символов"), codePoints.size() >= 12},
        {QStringLiteral("Есть заглавная буква"), upper},
        {QStringLiteral("Есть строчная буква"), lower},
        {QStringLiteral("Есть цифра"), digit},
        {QStringLiteral("Есть специальный символ"), special},
    };
}

bool isPasswordStrong(const QString &password)
{
    for (const PasswordCheck &check : passwordChecks(password)) {
        if (!check.met)
            return false;
    }
    return true;
}

AuthDraft &AuthDraft::I()
{
    static AuthDraft draft;
    return draft;
}

void AuthDraft::load()
{
    try {
        PrefsStore &prefs = PrefsStore::shared();
        registerEmail = prefs.getString(kRegisterEmail).value_or(QString());
        registerNickname = prefs.getString(kRegisterNickname).value_or(QString());
        loginIdentifier = prefs.getString(kLoginIdentifier).value_or(QString());
    } catch (const std::exception &) {
    }
}

void AuthDraft::persistNonSecrets()
{
    try {
        PrefsStore &prefs = PrefsStore::shared();
        prefs.setString(kRegisterEmail, registerEmail);
        prefs.setString(kRegisterNickname, registerNickname);
        prefs.setString(kLoginIdentifier, loginIdentifier);
    } catch (const std::exception &) {
    }
}

void AuthDraft::clear()
{
    *this = AuthDraft{};
    try {
        PrefsStore &prefs = PrefsStore::shared();
        prefs.remove(kRegisterEmail);
        prefs.remove(kRegisterNickname);
        prefs.remove(kLoginIdentifier);
    } catch (const std::exception &) {
    }
}

} // namespace tavo
