#include "screens/conversation/bubbles/message_text.h"

#include "native/background_bridge.h"
#include "store/model.h"
#include "text/links.h"
#include "text/shown_text.h"
#include "widgets/custom_emoji.h"

#include <QCache>
#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <set>
#include <vector>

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

qsizetype drawnEntityCap(qsizetype textSize)
{
    return std::min(kMaxEntryEntities, std::max<qsizetype>(64, textSize / 4));
}

QString drawnMessageText(const QString &text)
{
    return shownText(text, kMaxDrawnChars);
}

DrawnMessage drawnMessage(const QString &text, const QList<v1::Entity> &entities)
{
    DrawnMessage drawn{drawnMessageText(text), {}};
    const qsizetype k = std::min(entities.size(), drawnEntityCap(drawn.text.size()));
    if (drawn.text.size() == text.size()) {
        drawn.entities = k == entities.size() ? entities : entities.mid(0, k);
        return drawn;
    }
    const qint64 cut = drawn.text.size() - 1; // before the "…"
    const qint64 n = text.size();
    drawn.entities.reserve(k);
    for (qsizetype i = 0; i < k; ++i) {
        const v1::Entity &entity = entities.at(i);
        const qint64 offset = entity.offset();
        const qint64 end = offset + qint64(entity.length());
        if (end <= n && offset >= cut)
            continue;
        v1::Entity &kept = drawn.entities.emplace_back(entity);
        if (end <= n && end > cut)
            kept.set_length(quint32(cut - offset));
    }
    return drawn;
}

QList<TextSegment> messageSegments(const QString &text, const QList<v1::Entity> &entities, bool revealed)
{
    const qint64 n = text.size();
    const qsizetype k = std::min(entities.size(), drawnEntityCap(n));
    const auto endOf = [&entities](qsizetype i) {
        return qint64(entities.at(i).offset()) + qint64(entities.at(i).length());
    };

    std::vector<qint64> cuts{0, n};
    cuts.reserve(size_t(2 * k + 2));
    for (qsizetype i = 0; i < k; ++i) {
        if (endOf(i) <= n) {
            cuts.push_back(entities.at(i).offset());
            cuts.push_back(endOf(i));
        }
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    const qsizetype count = qsizetype(cuts.size()) - 1; // segment s runs from cuts[s] to cuts[s + 1]
    if (count <= 0)
        return {};

    // Each entity covers the segments from the first that starts at or after its offset to the
    // last that ends at or before its end: it joins the sweep at the one and leaves after the
    // other. Its style is read once, and which of the style's members it sets.
    enum Slot { weight, italic, decoration, family, size, color, background, link, spoiler, slotCount };
    struct Span {
        qsizetype first = 0;
        qsizetype past = 0;
        SegmentStyle style;
        unsigned slots = 0;
    };
    std::vector<Span> spans(static_cast<size_t>(k));
    std::vector<std::pair<qsizetype, qsizetype>> joins;
    std::vector<std::pair<qsizetype, qsizetype>> leaves;
    // The segment of each custom emoji: the first entity in list order that spans exactly one
    // placeholder there.
    std::vector<qsizetype> emojiOf(static_cast<size_t>(count), -1);
    for (qsizetype i = 0; i < k; ++i) {
        const v1::Entity &entity = entities.at(i);
        const qint64 offset = entity.offset();
        const qint64 end = endOf(i);
        Span &span = spans[size_t(i)];
        span.first = std::lower_bound(cuts.begin(), cuts.end(), offset) - cuts.begin();
        span.past = (std::upper_bound(cuts.begin(), cuts.end(), end) - cuts.begin()) - 1;
        if (span.first >= span.past)
            continue;
        span.style = entityStyle(entity.type(), revealed);
        const SegmentStyle &st = span.style;
        span.slots = (st.weight ? 1u << weight : 0) | (st.italic ? 1u << italic : 0)
                     | (st.decoration ? 1u << decoration : 0) | (st.family ? 1u << family : 0)
                     | (st.size ? 1u << size : 0) | (st.color != TextColorRole::none ? 1u << color : 0)
                     | (st.background != TextColorRole::none ? 1u << background : 0)
                     | (entity.type() == "text_link" ? 1u << link : 0)
                     | (entity.type() == "spoiler" && !revealed ? 1u << spoiler : 0);
        joins.emplace_back(span.first, i);
        leaves.emplace_back(span.past, i);
        if (entity.type() == "custom_emoji" && end - offset == 1 && end <= n
            && text.at(offset) == QChar(kCustomEmojiPlaceholder)) {
            qsizetype &emoji = emojiOf[size_t(span.first)];
            if (emoji < 0)
                emoji = i;
        }
    }
    std::sort(joins.begin(), joins.end());
    std::sort(leaves.begin(), leaves.end());

    // The entities covering the current segment, per member of the style: a later entity's
    // member replaces an earlier one's, so each member comes from the last entity that sets it.
    std::array<std::set<qsizetype>, slotCount> active;
    // Each link's value as text, made once however many segments it covers.
    std::vector<std::optional<QString>> values(static_cast<size_t>(k));
    QList<TextSegment> segments;
    segments.reserve(count);
    auto join = joins.cbegin();
    auto leave = leaves.cbegin();
    for (qsizetype s = 0; s < count; ++s) {
        for (; leave != leaves.cend() && leave->first <= s; ++leave)
            for (int slot = 0; slot < slotCount; ++slot)
                if (spans[size_t(leave->second)].slots & (1u << slot))
                    active[size_t(slot)].erase(leave->second);
        for (; join != joins.cend() && join->first <= s; ++join)
            for (int slot = 0; slot < slotCount; ++slot)
                if (spans[size_t(join->second)].slots & (1u << slot))
                    active[size_t(slot)].insert(join->second);

        const qint64 c = cuts[size_t(s)];
        const qint64 d = cuts[size_t(s) + 1];
        TextSegment segment{c, d, {}, {}, {}};
        // Each member from the last covering entity that sets it.
        const auto take = [&](Slot slot, auto SegmentStyle::*member) {
            const std::set<qsizetype> &set = active[size_t(slot)];
            if (!set.empty())
                segment.style.*member = spans[size_t(*set.rbegin())].style.*member;
        };
        take(weight, &SegmentStyle::weight);
        take(italic, &SegmentStyle::italic);
        take(decoration, &SegmentStyle::decoration);
        take(family, &SegmentStyle::family);
        take(size, &SegmentStyle::size);
        take(color, &SegmentStyle::color);
        take(background, &SegmentStyle::background);
        if (const qsizetype emoji = emojiOf[size_t(s)]; emoji >= 0)
            segment.emojiFileId = QString::fromStdString(entities.at(emoji).value());
        // A hidden spoiler opens nothing: its tap reveals it.
        const std::set<qsizetype> &links = active[link];
        if (!links.empty() && active[spoiler].empty() && !segment.emojiFileId) {
            const qsizetype at = *links.rbegin();
            std::optional<QString> &value = values[size_t(at)];
            if (!value)
                value = QString::fromStdString(entities.at(at).value());
            if (value->isEmpty()) {
                segment.link = text.mid(c, d - c);
                segment.linkFrom = c;
                segment.linkTo = d;
            } else {
                segment.link = *value;
                segment.linkFrom = std::min<qint64>(entities.at(at).offset(), n);
                segment.linkTo = std::min(endOf(at), n);
            }
        }
        segments.append(std::move(segment));
    }
    return segments;
}

bool hasSpoiler(const QList<v1::Entity> &entities, qsizetype textSize)
{
    const auto drawnEnd = entities.cbegin() + std::min(entities.size(), drawnEntityCap(textSize));
    return std::any_of(entities.cbegin(), drawnEnd, [](const v1::Entity &e) { return e.type() == "spoiler"; });
}

QString messageHtml(const QString &text, const QList<TextSegment> &segments, const TextPalette &palette, int emojiSide,
                    double scale)
{
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    html.reserve(text.size() + segments.size() * 64 + 64);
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

namespace {

// A text as the bubbles show it, with the style it is drawn in: the key of the cache.
struct MessageTextKey {
    QString text;
    QList<v1::Entity> entities; // the drawn ones
    bool revealed = false;
    QColor primary;
    QColor codeBackground;
    QColor spoilerBackground;
    int emojiSide = 28;
    double scale = 1;

    bool operator==(const MessageTextKey &other) const
    {
        if (text != other.text || revealed != other.revealed || primary != other.primary
            || codeBackground != other.codeBackground || spoilerBackground != other.spoilerBackground
            || emojiSide != other.emojiSide || scale != other.scale || entities.size() != other.entities.size())
            return false;
        for (qsizetype i = 0; i < entities.size(); ++i) {
            const v1::Entity &a = entities.at(i);
            const v1::Entity &b = other.entities.at(i);
            if (a.offset() != b.offset() || a.length() != b.length() || a.type() != b.type() || a.value() != b.value())
                return false;
        }
        return true;
    }
};

size_t qHash(const MessageTextKey &key, size_t seed = 0)
{
    size_t hash = qHashMulti(seed, key.text, key.revealed, key.primary.rgba(), key.codeBackground.rgba(),
                             key.spoilerBackground.rgba(), key.emojiSide, key.scale);
    for (const v1::Entity &e : key.entities)
        hash = qHashMulti(hash, e.offset(), e.length(), QByteArrayView(e.type()), QByteArrayView(e.value()));
    return hash;
}

// What an entry of the cache holds, in bytes (the text is counted though a bubble shares it).
qsizetype messageTextCost(const MessageTextKey &key, const MessageText &value)
{
    qsizetype bytes = 512 + 2 * (key.text.size() + value.html.size())
                      + value.segments.size() * qsizetype(sizeof(TextSegment) + 64);
    for (const v1::Entity &e : key.entities)
        bytes += qsizetype(sizeof(v1::Entity) + e.type().size() + e.value().size());
    return bytes;
}

} // namespace

MessageText cachedMessageText(const QString &text, const QList<v1::Entity> &entities, bool revealed,
                              const TextPalette &palette, int emojiSide, double scale)
{
    // The texts of the open chats, all bubbles alike; only the UI thread draws.
    static QCache<MessageTextKey, MessageText> cache(32 * 1024 * 1024);
    DrawnMessage drawn = drawnMessage(text, entities);
    MessageTextKey key{std::move(drawn.text),
                       std::move(drawn.entities),
                       revealed,
                       palette.primary,
                       palette.codeBackground,
                       palette.spoilerBackground,
                       emojiSide,
                       scale};
    if (const MessageText *kept = cache.object(key))
        return *kept;
    auto made = std::make_unique<MessageText>();
    made->segments = messageSegments(key.text, key.entities, revealed);
    made->html = messageHtml(key.text, made->segments, palette, emojiSide, scale);
    MessageText out = *made;
    const qsizetype cost = messageTextCost(key, *made);
    cache.insert(std::move(key), made.release(), cost);
    return out;
}

const TextSegment *segmentOfAnchor(const QList<TextSegment> &segments, const QString &anchor)
{
    if (!anchor.startsWith(kBubbleSegmentAnchor))
        return nullptr;
    bool ok = false;
    const qlonglong index = anchor.mid(kBubbleSegmentAnchor.size()).toLongLong(&ok);
    if (!ok || index < 0 || index >= segments.size() || !segments.at(index).link)
        return nullptr;
    return &segments.at(index);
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

namespace {

// The web address a link's text shows: one word that reads as a web link with a scheme, or as a
// host name with a dot ("bankname.example", "www.bank.example/login"); none for anything else
// ("here", "Нажмите сюда").
std::optional<QUrl> shownAddress(QStringView shown)
{
    const QStringView word = shown.trimmed();
    const auto space = [](QChar c) { return c.isSpace(); };
    if (word.isEmpty() || word.size() > 2048 || std::any_of(word.begin(), word.end(), space))
        return std::nullopt;
    const QString text = word.toString();
    const ResolvedLink link = resolveMessageLink(text);
    if (link.route != LinkRoute::system)
        return std::nullopt;
    QUrl url(link.url, QUrl::StrictMode);
    if (!text.contains(QLatin1String("://")) && !url.host().contains(u'.'))
        return std::nullopt;
    return url;
}

// A host as two addresses compare it: in its encoded form (a look-alike letter stays apart from
// the letter it mimics), in lower case, without a leading "www.".
QString comparedHost(const QUrl &url)
{
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

} // namespace

LinkOpening messageLinkOpening(QStringView shown, const QString &target)
{
    const ResolvedLink link = resolveMessageLink(target);
    if (link.route == LinkRoute::none)
        return LinkOpening::none;
    // The program's own links act only after their own screens ask (joining) or only show (a
    // profile).
    // A link without a value opens the very text it shows.
    if (link.route == LinkRoute::app || shown == target)
        return LinkOpening::open;
    const std::optional<QUrl> address = shownAddress(shown);
    const QUrl url(link.url, QUrl::StrictMode);
    return address && comparedHost(*address) == comparedHost(url) && address->port() == url.port()
               ? LinkOpening::open
               : LinkOpening::ask;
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
