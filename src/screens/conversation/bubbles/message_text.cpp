#include "screens/conversation/bubbles/message_text.h"

#include "native/background_bridge.h"
#include "text/links.h"
#include "widgets/custom_emoji.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace tavo {

namespace {

constexpr QLatin1String kBubbleSegmentAnchor{"seg:"};

// The image tag of one custom emoji, exactly as CustomEmojiText reserves its place (so that
// CustomEmojiLayout::places finds it): customEmojiHtml of the emoji alone, its wrapper left out.
QString messageEmojiImage(const QString &fileId, int side)
{
    const QString html = customEmojiHtml({EmojiTextPiece{true, {}, fileId}}, side);
    const qsizetype start = html.indexOf(QLatin1String("<img"));
    const qsizetype end = start < 0 ? -1 : html.indexOf(u'>', start);
    return end < 0 ? QString() : html.mid(start, end - start + 1);
}

// A run of the text as markup: escaped, and one position per code unit. A placeholder no emoji
// entity claims would be taken for an inline object (and hide the rest of its paragraph): it
// becomes U+2060, invisible. A carriage return would vanish or merge with its line feed: it
// becomes U+2060 as well, and the line feed alone breaks the line.
QString messageRunHtml(QString run)
{
    for (QChar &c : run) {
        if (c == QChar(kCustomEmojiPlaceholder) || c == u'\r' || c == QChar::Null)
            c = QChar(0x2060);
    }
    return run.toHtmlEscaped();
}

QString bubbleCssColor(const QColor &color)
{
    if (!color.isValid() || color.alpha() == 0)
        return QStringLiteral("transparent");
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString bubbleRoleColor(TextColorRole role, const TextPalette &palette)
{
    switch (role) {
    case TextColorRole::primary:
        return bubbleCssColor(palette.primary);
    case TextColorRole::transparent:
        return QStringLiteral("transparent");
    case TextColorRole::codeBackground:
        return bubbleCssColor(palette.codeBackground);
    case TextColorRole::spoilerBackground:
        return bubbleCssColor(palette.spoilerBackground);
    case TextColorRole::none:
        break;
    }
    return {};
}

QString bubbleSegmentCss(const SegmentStyle &style, const TextPalette &palette, double scale, bool link)
{
    QString css;
    if (style.weight)
        css += QStringLiteral("font-weight:%1;").arg(*style.weight);
    if (style.italic)
        css += *style.italic ? QStringLiteral("font-style:italic;") : QStringLiteral("font-style:normal;");
    // Links carry their decoration always, so the anchor's own underline never adds to it.
    if (style.decoration)
        css += QStringLiteral("text-decoration:%1;").arg(*style.decoration);
    else if (link)
        css += QStringLiteral("text-decoration:none;");
    if (style.family)
        css += QStringLiteral("font-family:%1;").arg(*style.family);
    if (style.size)
        css += QStringLiteral("font-size:%1px;").arg(qRound(*style.size * scale));
    if (style.color != TextColorRole::none)
        css += QStringLiteral("color:%1;").arg(bubbleRoleColor(style.color, palette));
    if (style.background != TextColorRole::none)
        css += QStringLiteral("background-color:%1;").arg(bubbleRoleColor(style.background, palette));
    return css;
}

void mergeBubbleStyle(SegmentStyle &into, const SegmentStyle &from)
{
    if (from.weight)
        into.weight = from.weight;
    if (from.italic)
        into.italic = from.italic;
    if (from.decoration)
        into.decoration = from.decoration;
    if (from.family)
        into.family = from.family;
    if (from.size)
        into.size = from.size;
    if (from.color != TextColorRole::none)
        into.color = from.color;
    if (from.background != TextColorRole::none)
        into.background = from.background;
}

} // namespace

SegmentStyle entityStyle(const std::string &type, bool revealed)
{
    SegmentStyle style;
    if (type == "bold") {
        style.weight = 700;
    } else if (type == "italic") {
        style.italic = true;
    } else if (type == "underline") {
        style.decoration = QStringLiteral("underline");
    } else if (type == "strikethrough") {
        style.decoration = QStringLiteral("line-through");
    } else if (type == "code") {
        style.family = QStringLiteral("monospace");
        style.size = 13.5;
        style.background = TextColorRole::codeBackground;
    } else if (type == "spoiler") {
        if (!revealed) {
            style.color = TextColorRole::transparent;
            style.background = TextColorRole::spoilerBackground;
        }
    } else if (type == "text_link") {
        style.color = TextColorRole::primary;
        style.decoration = QStringLiteral("underline");
    } else if (type == "mention" || type == "bot_command") {
        style.color = TextColorRole::primary;
        style.weight = 600;
    }
    return style;
}

QList<TextSegment> messageSegments(const QString &text, const QList<v1::Entity> &entities, bool revealed)
{
    const qint64 n = text.size();
    QList<qint64> cuts{0, n};
    for (const v1::Entity &entity : entities) {
        const qint64 offset = entity.offset();
        const qint64 end = offset + qint64(entity.length());
        if (end <= n) {
            cuts.append(offset);
            cuts.append(end);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    QList<TextSegment> segments;
    for (qsizetype i = 0; i + 1 < cuts.size(); ++i) {
        const qint64 c = cuts.at(i);
        const qint64 d = cuts.at(i + 1);
        TextSegment segment{c, d, {}, {}, {}};
        std::optional<QString> linkValue;
        bool linked = false;
        bool hidden = false;
        for (const v1::Entity &entity : entities) {
            const qint64 offset = entity.offset();
            const qint64 end = offset + qint64(entity.length());
            if (!segment.emojiFileId && entity.type() == "custom_emoji" && offset == c && end == d && d - c == 1
                && text.at(c) == QChar(kCustomEmojiPlaceholder))
                segment.emojiFileId = QString::fromStdString(entity.value());
            if (offset > c || end < d)
                continue;
            mergeBubbleStyle(segment.style, entityStyle(entity.type(), revealed));
            if (entity.type() == "text_link") {
                linked = true;
                linkValue = QString::fromStdString(entity.value());
            } else if (entity.type() == "spoiler" && !revealed) {
                hidden = true;
            }
        }
        // A hidden spoiler opens nothing: its tap reveals it.
        if (linked && !hidden && !segment.emojiFileId)
            segment.link = linkValue && !linkValue->isEmpty() ? *linkValue : text.mid(c, d - c);
        segments.append(std::move(segment));
    }
    return segments;
}

bool hasSpoiler(const QList<v1::Entity> &entities)
{
    return std::any_of(entities.cbegin(), entities.cend(), [](const v1::Entity &e) { return e.type() == "spoiler"; });
}

QString messageHtml(const QString &text, const QList<TextSegment> &segments, const TextPalette &palette, int emojiSide,
                    double scale)
{
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TextSegment &segment = segments.at(i);
        if (segment.emojiFileId) {
            html += messageEmojiImage(*segment.emojiFileId, emojiSide);
            continue;
        }
        const QString run = messageRunHtml(text.mid(segment.from, segment.to - segment.from));
        const QString css = bubbleSegmentCss(segment.style, palette, scale, segment.link.has_value());
        if (segment.link) {
            html += QStringLiteral("<a href=\"") + kBubbleSegmentAnchor + QString::number(i) + QStringLiteral("\" style=\"")
                    + css + QStringLiteral("\">") + run + QStringLiteral("</a>");
        } else if (!css.isEmpty()) {
            html += QStringLiteral("<span style=\"") + css + QStringLiteral("\">") + run + QStringLiteral("</span>");
        } else {
            html += run;
        }
    }
    html += QStringLiteral("</span>");
    return html;
}

std::optional<QString> segmentLinkTarget(const QList<TextSegment> &segments, const QString &anchor)
{
    if (!anchor.startsWith(kBubbleSegmentAnchor))
        return std::nullopt;
    bool ok = false;
    const qlonglong index = anchor.mid(kBubbleSegmentAnchor.size()).toLongLong(&ok);
    if (!ok || index < 0 || index >= segments.size())
        return std::nullopt;
    return segments.at(index).link;
}

ResolvedLink resolveMessageLink(const QString &text)
{
    const QString full = text.contains(QLatin1String("://")) ? text : QStringLiteral("https://") + text;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty())
            return {};
        return {LinkRoute::system, url.toString(QUrl::FullyEncoded)};
    }
    if (scheme == QLatin1String("tavo") && classifyLaunchLink(full))
        return {LinkRoute::app, full};
    return {};
}

void openMessageLink(const QString &text)
{
    const ResolvedLink link = resolveMessageLink(text);
    switch (link.route) {
    case LinkRoute::system:
        QDesktopServices::openUrl(QUrl(link.url, QUrl::StrictMode));
        return;
    case LinkRoute::app: {
        const std::optional<LaunchLink> found = classifyLaunchLink(link.url);
        if (!found)
            return;
        try {
            if (found->kind == LaunchLinkKind::invite)
                BackgroundBridge::handleIncoming(QStringLiteral("inviteLink"),
                                                 QVariantMap{{QStringLiteral("token"), found->payload}});
            else if (found->kind == LaunchLinkKind::profile)
                BackgroundBridge::handleIncoming(QStringLiteral("profileLink"),
                                                 QVariantMap{{QStringLiteral("username"), found->payload}});
        } catch (const std::exception &) {
            // A link that opens nothing says nothing.
        }
        return;
    }
    case LinkRoute::none:
        return;
    }
}

} // namespace tavo
