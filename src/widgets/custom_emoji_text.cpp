/*
 * Turns a text and its entities into rich text with reserved places for emoji, finds those places
 * again in the laid-out document, and fetches the local file of a single emoji picture. On the
 * layout side every input that changes rebuilds all derived values, and `places` later reads the
 * file ids back from the image references in the document. On the thumbnail side the setters and
 * `componentComplete` feed a FetchOnce, which decides whether to ask and delivers its answer to
 * `_answered`.
 */
#include "widgets/custom_emoji_text.h"

#include "media/cache.h"
#include "protocol/media_kind.h"
#include "session/session.h"
#include "widgets/custom_emoji.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVariantMap>

#include <stdexcept>

namespace tavo {

// ---- CustomEmojiLayout --------------------------------------------------------------------

CustomEmojiLayout::CustomEmojiLayout(QObject *parent) : QObject(parent) {}

void CustomEmojiLayout::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    _rebuild();
}

// Text and entities arrive one after the other, so a rebuild in between may pair new entities with
// the old text; entities that cover no placeholder there are ignored.
void CustomEmojiLayout::setEntities(const QVariantList &entities)
{
    if (entities == _entities)
        return;
    _entities = entities;
    _rebuild();
}

void CustomEmojiLayout::setSide(int side)
{
    if (side == _side)
        return;
    _side = side;
    _rebuild();
}

void CustomEmojiLayout::_rebuild()
{
    const QList<EmojiTextPiece> pieces = customEmojiPieces(_text, entitiesFromVariant(_entities));
    _html = customEmojiHtml(pieces, _side);
    _fileIds.clear();
    for (const EmojiTextPiece &piece : pieces) {
        if (piece.emoji)
            _fileIds.append(piece.fileId);
    }
    // Emitted last, since one signal serves all the properties and its handlers must read html and
    // file ids of the same rebuild.
    Q_EMIT changed();
}

QVariantList CustomEmojiLayout::places(QQuickTextDocument *document) const
{
    QVariantList places;
    if (!document || !document->textDocument())
        return places;
    // Found in the document itself rather than counted in the text: the rich-text reader may
    // turn a character of the text into another number of positions ("\r\n" into two breaks).
    for (QTextBlock block = document->textDocument()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isImageFormat())
                continue;
            // Three adjacent images of one file id starting at position 5 can be one fragment of
            // length 3, giving places 5, 6 and 7.
            const std::optional<QString> fileId = customEmojiIdOfImage(fragment.charFormat().toImageFormat().name());
            if (!fileId)
                continue;
            // Adjacent images of one format share a fragment: one position each.
            for (int i = 0; i < fragment.length(); ++i)
                places.append(QVariantMap{{QStringLiteral("position"), fragment.position() + i},
                                          {QStringLiteral("fileId"), *fileId}});
        }
    }
    return places;
}

// ---- EmojiThumbFile -----------------------------------------------------------------------

namespace {

// The id is taken by value because the coroutine may outlive the caller's string. A throw here
// reaches the awaiting FetchOnce, which reports it as no answer, hence Failed.
QCoro::Task<MediaRef> fileFromSession(QObject *session, QString fileId)
{
    auto *s = qobject_cast<TavoSession *>(session);
    if (!s)
        throw std::runtime_error("no session");
    v1::Attachment attachment;
    attachment.set_file_id(fileId.toStdString());
    attachment.set_name("emoji");
    attachment.set_mime("image/png");
    co_return co_await s->attachmentFile(attachment, MediaKind::stickerEmoji);
}

EmojiThumbFile::Fetcher &fetcher()
{
    static EmojiThumbFile::Fetcher f = fileFromSession;
    return f;
}

} // namespace

void EmojiThumbFile::setFetcher(Fetcher f)
{
    fetcher() = f ? std::move(f) : Fetcher(fileFromSession);
}

EmojiThumbFile::EmojiThumbFile(QObject *parent)
    : QObject(parent), _request(this, FetchOnce<MediaRef>::EmptyId::ask, fetcher,
                                [this](std::optional<MediaRef> ref) { _answered(std::move(ref)); })
{
}

void EmojiThumbFile::setSession(QObject *session)
{
    if (!_request.setSession(session))
        return;
    Q_EMIT sessionChanged();
    // Does nothing before completion, or when this id was already asked for under an earlier
    // session.
    _request.load();
}

void EmojiThumbFile::setFileId(const QString &fileId)
{
    if (!_request.setFileId(fileId))
        return;
    Q_EMIT fileIdChanged();
    // Before completion nothing was asked, so status and file are still in their initial state.
    if (!_request.complete())
        return;
    // Another picture: the answer for the old one no longer counts.
    _status = Pending;
    _ref = {};
    Q_EMIT changed();
    // Comes after the reset: the fetch may answer before this returns, and resetting later would
    // wipe that answer.
    _request.load();
}

void EmojiThumbFile::componentComplete()
{
    _request.setComplete();
    _request.load();
}

void EmojiThumbFile::_answered(std::optional<MediaRef> ref)
{
    if (ref) {
        _ref = std::move(*ref);
        _status = Ready;
    } else {
        _status = Failed;
    }
    Q_EMIT changed();
}

void EmojiThumbFile::discardCorrupt()
{
    if (_status == Ready)
        MediaCache::instance().deleteCorruptCacheFile(_ref.path);
}

} // namespace tavo
