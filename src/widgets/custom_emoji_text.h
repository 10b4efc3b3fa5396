#pragma once

// What the custom-emoji views (CustomEmojiText.qml, EmojiThumb.qml) leave to C++: the rich text
// of a text with emoji and where its emoji sit once laid out, and the one request for the file
// of an emoji picture that each thumbnail makes.

#include "media/media_ref.h"
#include "widgets/fetch_once.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QQuickTextDocument;

namespace tavo {

// A text and its entities as the view shows them: plain when no entity makes an emoji, else
// rich text with a reserved place of `side` pixels square per emoji (customEmojiHtml).
class CustomEmojiLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)
    // Entities as {type, offset, length, value} objects (entitiesFromVariant), all types mixed.
    Q_PROPERTY(QVariantList entities READ entities WRITE setEntities NOTIFY changed)
    Q_PROPERTY(int side READ side WRITE setSide NOTIFY changed)
    Q_PROPERTY(bool rich READ rich NOTIFY changed)
    Q_PROPERTY(QString html READ html NOTIFY changed)
    // The file ids of the emoji, in text order.
    Q_PROPERTY(QStringList fileIds READ fileIds NOTIFY changed)

public:
    explicit CustomEmojiLayout(QObject *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QVariantList entities() const { return _entities; }
    void setEntities(const QVariantList &entities);
    int side() const { return _side; }
    void setSide(int side);
    bool rich() const { return !_html.isEmpty(); }
    QString html() const { return _html; }
    QStringList fileIds() const { return _fileIds; }

    // The reserved places of a laid-out document (a TextEdit's textDocument showing `html`), in
    // document order: one {position, fileId} object each, its position a character position
    // of the document for positionToRectangle.
    Q_INVOKABLE QVariantList places(QQuickTextDocument *document) const;

Q_SIGNALS:
    void changed();

private:
    void _rebuild();

    QString _text;
    QVariantList _entities;
    int _side = 28;
    QString _html;
    QStringList _fileIds;
};

// The local file of one emoji picture. When the view is complete it asks the session's
// attachmentFile once for the file id (an attachment record "emoji", "image/png", without key,
// kept under the cache's sticker-and-emoji kind); a new file id asks again, nothing else does.
// The session forgets a failed request, so asking again would download again: a thumbnail that
// failed stays failed.
class EmojiThumbFile : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    Q_PROPERTY(Status status READ status NOTIFY changed)
    // The picture's file URL once ready, else empty.
    Q_PROPERTY(QUrl source READ source NOTIFY changed)

public:
    enum Status { Pending, Ready, Failed };
    Q_ENUM(Status)

    // How the file is asked for: the session's attachmentFile unless a test puts in its own.
    using Fetcher = FetchOnce<MediaRef>::Fetcher;
    static void setFetcher(Fetcher fetcher);

    explicit EmojiThumbFile(QObject *parent = nullptr);

    QObject *session() const { return _request.session(); }
    void setSession(QObject *session);
    QString fileId() const { return _request.fileId(); }
    void setFileId(const QString &fileId);
    Status status() const { return _status; }
    QUrl source() const { return _status == Ready ? QUrl::fromLocalFile(_ref.path) : QUrl(); }

    // The picture did not decode: its file leaves the media cache (when it is a cache file) so
    // that a later thumbnail downloads it again.
    Q_INVOKABLE void discardCorrupt();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void sessionChanged();
    void fileIdChanged();
    void changed();

private:
    void _answered(std::optional<MediaRef> ref);

    FetchOnce<MediaRef> _request;
    Status _status = Pending;
    MediaRef _ref;
};

} // namespace tavo
