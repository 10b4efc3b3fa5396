/*
 * Decides what one message bubble shows from the values its view sets, and carries out the taps on
 * it. A setter stores its value, emits inputChanged and calls _recompute, which derives form,
 * colours, text, html and invite link together and then emits changed. Appearance changes and
 * spoiler reveals on the screen take the same path, while changes in the message model refresh
 * just the reply header. Nothing is derived before componentComplete. The geometry methods keep no
 * state and measure the text item or document they are given.
 */
#include "screens/conversation/bubbles/bubble_controller.h"

#include "screens/conversation/bubbles/bubble_rules.h"
#include "screens/conversation/bubbles/plain_text_layout.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "text/file_names.h"
#include "text/links.h"
#include "theme/appearance.h"
#include "widgets/custom_emoji.h"
#include "widgets/custom_emoji_text.h"

#include <QAbstractTextDocumentLayout>
#include <QRectF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tavo {

BubbleController::BubbleController(QObject *parent) : QObject(parent)
{
    connect(&AppearanceController::I(), &AppearanceController::changed, this, &BubbleController::_recompute);
    _recompute();
}

ChatScreenController *BubbleController::screen() const
{
    return _screen.data();
}

void BubbleController::setScreen(ChatScreenController *screen)
{
    if (screen == _screen)
        return;
    // The connection is dropped by its stored handle; left in place, reveals on the former screen
    // would keep recomputing this bubble.
    disconnect(_revealWatch);
    _screen = screen;
    if (screen)
        _revealWatch = connect(screen, &ChatScreenController::revealedChanged, this, &BubbleController::_recompute);
    // This reads _screen, so it has to follow the assignment above; it moves the reply watch to
    // the new screen's model.
    _watchModel();
    Q_EMIT inputChanged();
    _recompute();
}

// Each value: stored, and the bubble decided again.
#define TAVO_BUBBLE_SETTER(name, member, type)                                                                         \
    void BubbleController::name(type v)                                                                                \
    {                                                                                                                  \
        if (member == v)                                                                                               \
            return;                                                                                                    \
        member = v;                                                                                                    \
        Q_EMIT inputChanged();                                                                                         \
        _recompute();                                                                                                  \
    }

// An equal value returns early, so a binding that yields the same result again costs no recompute.
// inputChanged goes out before _recompute, so its handlers still see the derived values of the
// previous input.
TAVO_BUBBLE_SETTER(setRow, _row, int)
TAVO_BUBBLE_SETTER(setSeq, _seq, qint64)
TAVO_BUBBLE_SETTER(setClientMsgId, _clientMsgId, const QString &)
TAVO_BUBBLE_SETTER(setText, _text, const QString &)
TAVO_BUBBLE_SETTER(setKind, _kind, int)
TAVO_BUBBLE_SETTER(setMine, _mine, bool)
TAVO_BUBBLE_SETTER(setStatus, _status, int)
TAVO_BUBBLE_SETTER(setCreatedAt, _createdAt, const QDateTime &)
TAVO_BUBBLE_SETTER(setReplyToSeq, _replyToSeq, qint64)
TAVO_BUBBLE_SETTER(setDeleted, _deleted, bool)
TAVO_BUBBLE_SETTER(setAttachmentName, _attachmentName, const QString &)
TAVO_BUBBLE_SETTER(setHasPendingMedia, _hasPendingMedia, bool)
TAVO_BUBBLE_SETTER(setDark, _dark, bool)
TAVO_BUBBLE_SETTER(setPrimaryColor, _primary, const QColor &)
TAVO_BUBBLE_SETTER(setCodeBackground, _codeBackground, const QColor &)
TAVO_BUBBLE_SETTER(setSpoilerBackground, _spoilerBackground, const QColor &)

#undef TAVO_BUBBLE_SETTER

void BubbleController::setEntities(const QVariantList &v)
{
    // The full list is kept for this comparison although just the capped part is converted, so a
    // change beyond the cap still counts as new input.
    if (_entityList == v)
        return;
    _entityList = v;
    // At most the entities any text draws: a peer's thousands more are not even read.
    _entities = entitiesFromVariant(v.size() > kMaxEntryEntities ? v.mid(0, kMaxEntryEntities) : v);
    Q_EMIT inputChanged();
    _recompute();
}

void BubbleController::componentComplete()
{
    // QML calls this once the initial properties are set, so a new bubble is worked out once with
    // all its inputs instead of once for each property.
    _complete = true;
    _recompute();
}

void BubbleController::_watchModel()
{
    for (const QMetaObject::Connection &c : std::as_const(_modelWatch))
        disconnect(c);
    _modelWatch.clear();
    MessageListModel *model = _screen ? _screen->messages() : nullptr;
    if (!model)
        return;
    // The replied-to entry may arrive, change or go after this bubble was made.
    const auto again = [this] {
        // The model signals reach each bubble that watches it, so one that replies to nothing
        // leaves at once. The others redo just the reply text and emit changed only if it differs,
        // which spares them a full recompute.
        if (_replyToSeq <= 0)
            return;
        const std::optional<QString> before = _replyText;
        _recomputeReply();
        if (_replyText != before)
            Q_EMIT changed();
    };
    _modelWatch.append(connect(model, &QAbstractItemModel::dataChanged, this, again));
    _modelWatch.append(connect(model, &QAbstractItemModel::rowsInserted, this, again));
    _modelWatch.append(connect(model, &QAbstractItemModel::rowsRemoved, this, again));
    _modelWatch.append(connect(model, &QAbstractItemModel::modelReset, this, again));
}

void BubbleController::_recomputeReply()
{
    // Cleared first, so that each early return means no header text: not a reply, no model, or the
    // replied-to entry is not loaded.
    _replyText.reset();
    const MessageListModel *model = _screen ? _screen->messages() : nullptr;
    if (_replyToSeq <= 0 || !model)
        return;
    const int at = model->rowOfSeq(_replyToSeq);
    if (at < 0)
        return;
    _replyText = replyHeaderText(model->data(model->index(at), MessageListModel::TextRole).toString());
}

void BubbleController::_recompute()
{
    if (!_complete)
        return;
    const AppearanceController &look = AppearanceController::I();
    const TavoSession *session = _screen ? _screen->session() : nullptr;
    // Without a session the chat counts as private, so the bubble still gets a form.
    const v1::ChatType chatType = session ? session->chatTypeOf(_screen->chatId()) : v1::CHAT_TYPE_PRIVATE;
    const auto kind = v1::MessageKind(_kind);
    // An attachment may have no name, so the model is asked about the row as well; such media
    // later gets the line "файл".
    const bool hasAttachment =
        !_attachmentName.isEmpty() || (_screen && _screen->messages() && _screen->messages()->hasAttachmentAt(_row));

    _form = bubbleFormName(bubbleFormFor(chatType, kind, _seq > 0, hasAttachment, _hasPendingMedia));
    _time = bubbleTime(_createdAt);
    const StatusIcon icon = _mine ? statusIconFor(_status) : StatusIcon{};
    _statusIcon = icon.icon;
    _statusColorRole = icon.colorRole;
    _bubbleColor = tavo::bubbleColor(_mine, _dark, look.ownBubble);
    // Rounding needs a finite number, so NaN and infinity become 16, while 17.6 becomes 18. The
    // scale below also refuses zero and negative values, falling back to 1.0.
    _outerRadius = std::isfinite(look.bubbleRadius) ? int(std::lround(look.bubbleRadius)) : 16;
    _textScale = std::isfinite(look.chatTextScale) && look.chatTextScale > 0 ? look.chatTextScale : 1.0;
    _callIcon = callLineIcon(_text);
    _drawnText = drawnMessageText(_text);
    _recomputeReply();

    const bool media = hasAttachment && hasMediaBody(kind);
    _mediaLine = media && !_deleted ? (_attachmentName.isEmpty() ? QStringLiteral("файл") : shownFileName(_attachmentName)) : QString();
    // Media without a caption shows no text part, while an ordinary message keeps its part even
    // when the text is empty. A deleted message shows neither text nor media line.
    _showsText = !_deleted && (!media || !_text.isEmpty());
    _spoiler = hasSpoiler(_entities, _text.size());
    // The screen remembers reveals by seq, so an entry that has no seq yet stays covered.
    _revealed = _screen && _seq > 0 && _screen->isRevealed(_seq);
    const QColor code = _codeBackground.isValid() ? _codeBackground : QColor(_dark ? 0xFF2B3948 : 0xFFE9ECEF);
    const QColor hidden = _spoilerBackground.isValid() ? _spoilerBackground : QColor(_dark ? 0xFF55606B : 0xFFC3C7CF);
    // A text without entities is drawn plain; the rest as rich text, both only their drawn part.
    _plain = _entities.isEmpty();
    _plainText = _showsText && _plain ? plainViewText(_drawnText) : QString();
    MessageText shown;
    // The rich text is built from _text rather than _drawnText: openLink later cuts the link's
    // words out of _text by the offsets kept in these segments.
    if (_showsText && !_plain)
        shown = cachedMessageText(_text, _entities, _revealed, TextPalette{_primary, code, hidden}, 28, _textScale);
    _segments = std::move(shown.segments);
    // Compared before the move below empties shown.html. The separate signal means that a new time
    // or status alone does not announce new html.
    const bool newHtml = shown.html != _html;
    _html = std::move(shown.html);

    _inviteLink.clear();
    _inviteToken.clear();
    if (!_deleted && (!hasAttachment || !_text.isEmpty())) {
        if (const std::optional<JoinLink> link = JoinLink::firstFromText(_text)) {
            _inviteLink = link->link;
            _inviteToken = link->token;
        }
    }
    // Emitted after all the derived members are written, so that a handler never reads a mix of
    // old and new values.
    Q_EMIT changed();
    if (newHtml)
        Q_EMIT htmlChanged();
}

QString BubbleController::tap()
{
    TavoSession *session = _screen ? _screen->session() : nullptr;
    // Resending comes before revealing, so a tap on the user's own failed message with a spoiler
    // sends it again. The returned word tells the view which action was taken; an empty string
    // means the tap had no effect here.
    if (_mine && _status == int(SendStatus::failed)) {
        if (session && !_clientMsgId.isEmpty())
            session->resend(_clientMsgId);
        return QStringLiteral("resend");
    }
    if (_spoiler && _seq > 0 && _screen && !_screen->isRevealed(_seq)) {
        _screen->reveal(_seq);
        return QStringLiteral("reveal");
    }
    return {};
}

void BubbleController::openLink(const QString &anchor)
{
    const TextSegment *segment = segmentOfAnchor(_segments, anchor);
    // The segments date from the last _recompute and _text may already be newer, while sliced
    // requires a range inside the text. An unknown anchor ends here too.
    if (!segment || segment->linkFrom < 0 || segment->linkTo > _text.size())
        return;
    const QStringView shown = QStringView(_text).sliced(segment->linkFrom, segment->linkTo - segment->linkFrom);
    // The choice depends on the words shown as well as on the link itself: a link at 4 to 15
    // passes the 11 characters the reader sees.
    switch (messageLinkOpening(shown, *segment->link)) {
    case LinkOpening::open:
        openMessageLink(*segment->link);
        return;
    case LinkOpening::ask:
        // The page asks; a bubble on no page opens nothing it would have to ask about.
        if (_screen)
            _screen->askToOpenLink(resolveMessageLink(*segment->link).url);
        return;
    case LinkOpening::none:
        return;
    }
}

QVariantList BubbleController::places(QQuickTextDocument *document) const
{
    return CustomEmojiLayout().places(document);
}

QVariantList BubbleController::selectionRects(QQuickTextDocument *document, int start, int end) const
{
    QVariantList rects;
    QTextDocument *doc = document ? document->textDocument() : nullptr;
    if (!doc || start < 0 || end <= start)
        return rects;
    // Qt may lay a long document out in steps, and blocks not reached yet would have no lines to
    // give rectangles for.
    if (QAbstractTextDocumentLayout *layout = doc->documentLayout())
        layout->documentSize(); // lays the whole document out
    // end is exclusive. With blocks at 0, 10 and 25, a selection from 12 to 25 starts in the block
    // at 10 and stops before the one at 25.
    for (QTextBlock block = doc->findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
        if (const QTextLayout *layout = block.layout())
            appendLineRects(*layout, block.position(), start, end, rects);
    }
    return rects;
}

int BubbleController::plainPositionAt(QQuickItem *text, qreal x, qreal y) const
{
    // Bubbles without entities are drawn as plain text, with no document to query. The layout is
    // built from the item on each call, so this class holds none that could go stale.
    return PlainTextLayout(text).positionAt(QPointF(x, y));
}

QRectF BubbleController::plainPositionRect(QQuickItem *text, int position) const
{
    return PlainTextLayout(text).positionRect(position);
}

QVariantList BubbleController::plainSelectionRects(QQuickItem *text, int start, int end) const
{
    return PlainTextLayout(text).rangeRects(start, end);
}

qreal BubbleController::plainWidth(const QString &text, const QFont &font) const
{
    return plainNaturalWidth(text, font);
}

void BubbleController::joinFromMessage(const QString &token)
{
    _join(token);
}

QCoro::Task<void> BubbleController::_join(QString token)
{
    // The bubble and the screen may both be destroyed while the join is awaited, so they are held
    // as guarded pointers and no member is touched through this afterwards. The token is a copy
    // for the same reason.
    QPointer<BubbleController> self(this);
    QPointer<ChatScreenController> screen = _screen;
    TavoSession *session = screen ? screen->session() : nullptr;
    if (!session)
        co_return;
    std::exception_ptr failure;
    qint64 chatId = 0;
    try {
        chatId = co_await session->joinByInvite(token);
    } catch (...) {
        failure = std::current_exception();
    }
    // With the screen gone, neither the error nor the joined chat is reported. A failure goes to
    // the screen, so it is shown even if the bubble has been destroyed; joined needs the bubble
    // itself, which sends the signal.
    if (!screen)
        co_return;
    if (failure) {
        screen->setError(TavoSession::friendlyError(failure));
        co_return;
    }
    if (self)
        Q_EMIT self->joined(chatId);
}

} // namespace tavo
