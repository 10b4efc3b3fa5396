#include "widgets/custom_emoji.h"

#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo {

namespace {

// A transparent 1 x 1 PNG: the picture of the reserved places, drawn at the size the markup
// gives it. Read from the markup itself, so nothing is fetched.
constexpr QLatin1String kReservedImage{
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII="
    "#emoji="};

// What a placeholder without emoji becomes in rich text: U+2060 WORD JOINER, invisible, one
// position wide.
constexpr char16_t kStrayPlaceholder = u'\u2060';

// A whole number from 0 to 2^32 - 1, else none.
std::optional<quint32> unsigned32(const QVariant &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || number < 0 || number > double(std::numeric_limits<quint32>::max())
        || std::floor(number) != number)
        return std::nullopt;
    return quint32(number);
}

} // namespace

QList<EmojiSpan> customEmojiSpans(const QString &text, const QList<v1::Entity> &entities)
{
    QList<EmojiSpan> spans;
    const qint64 size = text.size();
    for (const v1::Entity &entity : entities) {
        if (entity.type() != "custom_emoji")
            continue;
        // 64-bit: an offset near 2^32 plus its length must not wrap round into the text.
        const qint64 offset = entity.offset();
        const qint64 length = entity.length();
        if (length != 1 || offset + length > size || text.at(offset) != QChar(kCustomEmojiPlaceholder))
            continue;
        spans.append(EmojiSpan{offset, QString::fromStdString(entity.value())});
    }
    std::stable_sort(spans.begin(), spans.end(), [](const EmojiSpan &a, const EmojiSpan &b) { return a.offset < b.offset; });
    spans.erase(std::unique(spans.begin(), spans.end(),
                            [](const EmojiSpan &a, const EmojiSpan &b) { return a.offset == b.offset; }),
                spans.end());
    return spans;
}

QList<EmojiTextPiece> customEmojiPieces(const QString &text, const QList<v1::Entity> &entities)
{
    const QList<EmojiSpan> spans = customEmojiSpans(text, entities);
    QList<EmojiTextPiece> pieces;
    if (spans.isEmpty())
        return pieces;
    // The spans are sorted, one per offset: the text before each starts after the previous one.
    qint64 from = 0;
    for (const EmojiSpan &span : spans) {
        if (span.offset > 0)
            pieces.append(EmojiTextPiece{false, text.mid(from, span.offset - from), {}});
        pieces.append(EmojiTextPiece{true, {}, span.fileId});
        from = span.offset + 1;
    }
    pieces.append(EmojiTextPiece{false, text.mid(from), {}});
    return pieces;
}

QString customEmojiHtml(const QList<EmojiTextPiece> &pieces, int side)
{
    if (pieces.isEmpty())
        return {};
    const QString size = QString::number(side);
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const EmojiTextPiece &piece : pieces) {
        if (!piece.emoji) {
            // A placeholder left in a run (no valid entity over it) would be taken for an
            // inline object, and the rest of its paragraph would not be drawn: it becomes an
            // invisible word joiner, as plain text shows the placeholder (nothing).
            QString run = piece.text;
            run.replace(QChar(kCustomEmojiPlaceholder), QChar(kStrayPlaceholder));
            html += run.toHtmlEscaped();
            continue;
        }
        html += QStringLiteral("<img src=\"") + kReservedImage
                + QString::fromLatin1(QUrl::toPercentEncoding(piece.fileId)) + QStringLiteral("\" width=\"") + size
                + QStringLiteral("\" height=\"") + size + QStringLiteral("\" align=\"middle\">");
    }
    html += QStringLiteral("</span>");
    return html;
}

std::optional<QString> customEmojiIdOfImage(const QString &reference)
{
    if (!reference.startsWith(kReservedImage))
        return std::nullopt;
    return QUrl::fromPercentEncoding(reference.mid(kReservedImage.size()).toLatin1());
}

QList<v1::Entity> entitiesFromVariant(const QVariantList &list)
{
    QList<v1::Entity> entities;
    for (const QVariant &item : list) {
        const QVariantMap object = item.toMap();
        const std::optional<quint32> offset = unsigned32(object.value(QStringLiteral("offset")));
        const std::optional<quint32> length = unsigned32(object.value(QStringLiteral("length")));
        if (!offset || !length)
            continue;
        v1::Entity entity;
        entity.set_type(object.value(QStringLiteral("type")).toString().toStdString());
        entity.set_offset(*offset);
        entity.set_length(*length);
        entity.set_value(object.value(QStringLiteral("value")).toString().toStdString());
        entities.append(std::move(entity));
    }
    return entities;
}

QVariantList entitiesToVariant(const QList<v1::Entity> &entities)
{
    QVariantList list;
    for (const v1::Entity &entity : entities)
        list.append(QVariantMap{{QStringLiteral("type"), QString::fromStdString(entity.type())},
                                {QStringLiteral("offset"), double(entity.offset())},
                                {QStringLiteral("length"), double(entity.length())},
                                {QStringLiteral("value"), QString::fromStdString(entity.value())}});
    return list;
}

QList<v1::Entity> customEntitiesFromText(const QString &text, const QStringList &refs)
{
    QList<v1::Entity> entities;
    qsizetype from = 0;
    for (const QString &ref : refs) {
        const qsizetype at = text.indexOf(QChar(kCustomEmojiPlaceholder), from);
        if (at < 0 || at > qsizetype(std::numeric_limits<quint32>::max()))
            break;
        v1::Entity entity;
        entity.set_type("custom_emoji");
        entity.set_offset(quint32(at));
        entity.set_length(1);
        entity.set_value(ref.toStdString());
        entities.append(std::move(entity));
        from = at + 1;
    }
    return entities;
}

} // namespace tavo
