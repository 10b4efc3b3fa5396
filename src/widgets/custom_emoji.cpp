#include "widgets/custom_emoji.h"

#include <algorithm>
#include <limits>

namespace tavo {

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
