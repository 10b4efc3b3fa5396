/*
 * Stateless functions that turn the values of one history entry into what its bubble shows. The
 * form is decided as an enum value first and then turned into the string the view compares; time,
 * status icon, colours and header lines are worked out separately. None of the functions calls
 * another, so they can be used in any order. A missing time or an unknown status gives empty
 * strings, not an error.
 */
#include "screens/conversation/bubbles/bubble_rules.h"

namespace tavo {

BubbleForm bubbleFormFor(v1::ChatType chatType, v1::MessageKind kind, bool hasSeq, bool hasAttachment,
                         bool hasPendingMedia)
{
    // Tested first, so a poll in a channel is a channelPost even with a seq; a channel's system
    // entry falls through to systemLine.
    if (chatType == v1::CHAT_TYPE_CHANNEL && kind != v1::MESSAGE_KIND_SYSTEM)
        return BubbleForm::channelPost;
    // Without a seq these three kinds match no later test and end as standard.
    if (hasSeq) {
        switch (kind) {
        case v1::MESSAGE_KIND_POLL:
            return BubbleForm::poll;
        case v1::MESSAGE_KIND_TASK_LIST:
            return BubbleForm::taskList;
        case v1::MESSAGE_KIND_LOCATION:
            return BubbleForm::location;
        default:
            break;
        }
    }
    if (kind == v1::MESSAGE_KIND_SYSTEM)
        return BubbleForm::systemLine;
    if (kind == v1::MESSAGE_KIND_CALL)
        return BubbleForm::callLine;
    // A file wins over pending media; with neither, a round video falls to standard.
    if (kind == v1::MESSAGE_KIND_VIDEO_NOTE && !hasAttachment && hasPendingMedia)
        return BubbleForm::pendingCircle;
    if (kind == v1::MESSAGE_KIND_VIDEO_NOTE && hasAttachment)
        return BubbleForm::circle;
    return BubbleForm::standard;
}

QString bubbleFormName(BubbleForm form)
{
    switch (form) {
    case BubbleForm::channelPost:
        return QStringLiteral("channelPost");
    case BubbleForm::poll:
        return QStringLiteral("poll");
    case BubbleForm::taskList:
        return QStringLiteral("taskList");
    case BubbleForm::location:
        return QStringLiteral("location");
    case BubbleForm::systemLine:
        return QStringLiteral("systemLine");
    case BubbleForm::callLine:
        return QStringLiteral("callLine");
    case BubbleForm::pendingCircle:
        return QStringLiteral("pendingCircle");
    case BubbleForm::circle:
        return QStringLiteral("circle");
    case BubbleForm::standard:
        break;
    }
    return QStringLiteral("standard");
}

bool hasMediaBody(v1::MessageKind kind)
{
    return kind == v1::MESSAGE_KIND_PHOTO || kind == v1::MESSAGE_KIND_VIDEO || kind == v1::MESSAGE_KIND_AUDIO
        || kind == v1::MESSAGE_KIND_DOCUMENT;
}

QString bubbleTime(const QDateTime &createdAt)
{
    if (!createdAt.isValid())
        return {};
    return createdAt.toLocalTime().toString(QStringLiteral("HH:mm"));
}

StatusIcon statusIconFor(int status)
{
    switch (status) {
    case 0: // sending
        return {QStringLiteral("schedule"), QStringLiteral("onPrimaryContainer")};
    case 1: // sent
        return {QStringLiteral("done"), QStringLiteral("onPrimaryContainer")};
    case 2: // delivered
        return {QStringLiteral("done_all"), QStringLiteral("onPrimaryContainer")};
    // Same icon as delivered: only the colour role tells them apart.
    case 3: // read
        return {QStringLiteral("done_all"), QStringLiteral("primary")};
    case 4: // failed
        return {QStringLiteral("error_outline"), QStringLiteral("error")};
    default:
        return {};
    }
}

QColor bubbleColor(bool mine, bool dark, std::optional<quint32> ownBubble)
{
    if (!mine)
        return dark ? QColor::fromRgba(0xFF182533) : QColor(Qt::white);
    // Presence decides, not the value: a stored 0 counts as set. The top byte is alpha, so
    // 0x003390EC would be fully transparent.
    if (ownBubble)
        return QColor::fromRgba(*ownBubble);
    return dark ? QColor::fromRgba(0xFF2B5278) : QColor::fromRgba(0xFFEFFDDE);
}

QString replyHeaderText(const QString &repliedText)
{
    if (repliedText.isEmpty())
        return QStringLiteral("↩ (медиа)");
    // Cut before the loop, which then visits at most 500 characters. Breaks are replaced one for
    // one, so "a\r\nb" gets two spaces.
    QString line = repliedText.left(500);
    // One line: breaks become spaces (the view cuts the rest with an ellipsis).
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return QStringLiteral("↩ ") + line;
}

QString callLineIcon(const QString &text)
{
    // The match is case-sensitive, hence both spellings.
    return text.contains(QStringLiteral("Видеозвонок")) || text.contains(QStringLiteral("видеозвонок"))
        ? QStringLiteral("videocam")
        : QStringLiteral("call");
}

} // namespace tavo
