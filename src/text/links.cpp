/*
 * Builds the profile and QR sign-in links and recognises invite, profile and sign-in links, taking
 * the web hosts from publicWebHosts(). JoinLink::firstFromText searches free text, while a launch
 * argument must be a link as a whole. launchLinks passes each argument to classifyLaunchLink,
 * which refuses unsuitable text, lowers the scheme and host, then tries the three kinds in turn.
 * The patterns are static, so each is compiled once and then shared.
 */
#include "text/links.h"

#include <QUrl>

#ifndef TAVO_WEB_HOST
#define TAVO_WEB_HOST "tavo.example"
#endif
#ifndef TAVO_WEB_HOST_ALT
#define TAVO_WEB_HOST_ALT "www.tavo.example"
#endif

namespace tavo {

namespace {

// "tavo://<path>" or "https://<either host>/<path>", hosts matched literally.
QString linkPrefixPattern(const QString &path)
{
    QStringList alternatives{QStringLiteral("tavo://") + QRegularExpression::escape(path)};
    for (const QString &host : publicWebHosts())
        alternatives.append(QRegularExpression::escape(QStringLiteral("https://") + host + QLatin1Char('/') + path));
    // The group does not capture, so group 1 in the patterns built on it is the token or the
    // username.
    return QStringLiteral("(?:") + alternatives.join(QLatin1Char('|')) + QLatin1Char(')');
}

} // namespace

const QStringList &publicWebHosts()
{
    static const QStringList hosts{QStringLiteral(TAVO_WEB_HOST), QStringLiteral(TAVO_WEB_HOST_ALT)};
    return hosts;
}

std::optional<JoinLink> JoinLink::firstFromText(const QString &text)
{
    static const QRegularExpression pattern(linkPrefixPattern(QStringLiteral("join/")) + QStringLiteral("([^\\s<>()]+)"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QString token = match.captured(1);
    // Punctuation that ends a sentence is not part of the token: "abc?!" becomes "abc", and a
    // token of nothing but such marks gives no link.
    while (!token.isEmpty() && QStringLiteral(".,;!?").contains(token.back()))
        token.chop(1);
    if (token.isEmpty())
        return std::nullopt;
    return JoinLink{token, match.captured(0)};
}

const QRegularExpression &profileLinkPattern()
{
    // \z matches at the very end only, where $ would also accept a final line break. The start is
    // not anchored, so callers that need the whole text must check where the match begins.
    static const QRegularExpression pattern(linkPrefixPattern(QStringLiteral("u/"))
                                            + QStringLiteral("([A-Za-z0-9_]{3,32})\\z"));
    return pattern;
}

QString profileUrl(const QString &username)
{
    return QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/u/") + username;
}

QString qrLoginUrl(const QString &token)
{
    return QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/")
        + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

namespace {

constexpr qsizetype kLaunchLinkMaxLength = 2048;

// `link` with the ASCII letters of its scheme and host in lower case ("HTTPS://Host/x" ->
// "https://host/x"); the rest is left as it is. Only ASCII: Unicode case mapping would turn some
// other characters into Latin letters (U+212A KELVIN SIGN into "k").
QString lowerSchemeAndHost(const QString &link)
{
    const qsizetype schemeEnd = link.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return link;
    qsizetype hostEnd = link.indexOf(QLatin1Char('/'), schemeEnd + 3);
    if (hostEnd < 0)
        hostEnd = link.size();
    QString lowered = link;
    for (qsizetype i = 0; i < hostEnd; ++i) {
        const char16_t c = lowered.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            lowered[i] = QChar(char16_t(c + (u'a' - u'A')));
    }
    return lowered;
}

std::optional<LaunchLink> inviteLink(const QString &link)
{
    const std::optional<JoinLink> join = JoinLink::firstFromText(link);
    // The whole argument, and one path segment: "tavo://join/a/b" is not an invite to "a/b".
    if (!join || join->link != link || join->token.contains(QLatin1Char('/')))
        return std::nullopt;
    return LaunchLink{LaunchLinkKind::invite, join->token};
}

std::optional<LaunchLink> profileLink(const QString &link)
{
    const QRegularExpressionMatch match = profileLinkPattern().match(link);
    if (!match.hasMatch() || match.capturedStart(0) != 0)
        return std::nullopt;
    return LaunchLink{LaunchLinkKind::profile, match.captured(1)};
}

std::optional<LaunchLink> loginLink(const QString &link)
{
    static const QRegularExpression pattern = [] {
        QStringList hosts;
        for (const QString &host : publicWebHosts())
            hosts.append(QRegularExpression::escape(host));
        // A percent sign is not among the token's characters, so the captured token never needs
        // decoding.
        return QRegularExpression(QStringLiteral("\\Ahttps://(?:") + hosts.join(QLatin1Char('|'))
                                  + QStringLiteral(")/login/([A-Za-z0-9._~-]+)\\z"));
    }();
    const QRegularExpressionMatch match = pattern.match(link);
    if (!match.hasMatch())
        return std::nullopt;
    QString token = match.captured(1);
    while (token.endsWith(QLatin1Char('.')))
        token.chop(1);
    if (token.isEmpty())
        return std::nullopt;
    return LaunchLink{LaunchLinkKind::login, token};
}

} // namespace

std::optional<LaunchLink> classifyLaunchLink(const QString &argument)
{
    // The length is checked first, so an overlong argument costs neither the scan nor any pattern
    // matching.
    if (argument.isEmpty() || argument.size() > kLaunchLinkMaxLength)
        return std::nullopt;
    for (const QChar c : argument) {
        // No query or fragment, and nothing invisible (control and direction marks).
        if (c == QLatin1Char('?') || c == QLatin1Char('#') || c.category() == QChar::Other_Control
            || c.category() == QChar::Other_Format)
            return std::nullopt;
    }
    const QString link = lowerSchemeAndHost(argument);
    // The kinds differ in the path after the host, so at most one can match and their order does
    // not affect the result.
    if (auto found = inviteLink(link))
        return found;
    if (auto found = profileLink(link))
        return found;
    return loginLink(link);
}

QStringList launchLinks(const QStringList &arguments)
{
    QStringList links;
    // Index 0 is the program's name. The argument is returned as text, so getting its kind and
    // payload takes another classifyLaunchLink call.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (classifyLaunchLink(arguments.at(i)))
            links.append(arguments.at(i));
    }
    return links;
}

} // namespace tavo
