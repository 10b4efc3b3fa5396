#include "text/links.h"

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
    while (!token.isEmpty() && QStringLiteral(".,;!?").contains(token.back()))
        token.chop(1);
    if (token.isEmpty())
        return std::nullopt;
    return JoinLink{token, match.captured(0)};
}

const QRegularExpression &profileLinkPattern()
{
    static const QRegularExpression pattern(linkPrefixPattern(QStringLiteral("u/"))
                                            + QStringLiteral("([A-Za-z0-9_]{3,32})\\z"));
    return pattern;
}

QString profileUrl(const QString &username)
{
    return QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/u/") + username;
}

} // namespace tavo
