#pragma once

// The decisions behind one bubble of the history: the view (MessageBubble.qml) hands it the
// row's values and binds to what comes out: the form, the time and status icon, the reply
// header, the formatted text as one rich text, the invite link; and it acts here on a tap (resend
// or reveal), on a link and on the invite card.

#include "screens/conversation/bubbles/message_text.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QMetaObject>
#include <QObject>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

namespace tavo {

class ChatScreenController;

class BubbleController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    QML_ELEMENT
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY inputChanged)
    // The row's values (the history model's roles of the same names).
    Q_PROPERTY(int row READ row WRITE setRow NOTIFY inputChanged)
    Q_PROPERTY(qint64 seq MEMBER _seq WRITE setSeq NOTIFY inputChanged)
    Q_PROPERTY(QString clientMsgId MEMBER _clientMsgId WRITE setClientMsgId NOTIFY inputChanged)
    Q_PROPERTY(QString text MEMBER _text WRITE setText NOTIFY inputChanged)
    Q_PROPERTY(QVariantList entities MEMBER _entityList WRITE setEntities NOTIFY inputChanged)
    Q_PROPERTY(int kind MEMBER _kind WRITE setKind NOTIFY inputChanged)
    Q_PROPERTY(bool mine MEMBER _mine WRITE setMine NOTIFY inputChanged)
    Q_PROPERTY(int status MEMBER _status WRITE setStatus NOTIFY inputChanged)
    Q_PROPERTY(QDateTime createdAt MEMBER _createdAt WRITE setCreatedAt NOTIFY inputChanged)
    Q_PROPERTY(qint64 replyToSeq MEMBER _replyToSeq WRITE setReplyToSeq NOTIFY inputChanged)
    Q_PROPERTY(bool deleted MEMBER _deleted WRITE setDeleted NOTIFY inputChanged)
    Q_PROPERTY(QString attachmentName MEMBER _attachmentName WRITE setAttachmentName NOTIFY inputChanged)
    Q_PROPERTY(bool hasPendingMedia MEMBER _hasPendingMedia WRITE setHasPendingMedia NOTIFY inputChanged)
    // The theme's values the styles use.
    Q_PROPERTY(bool dark MEMBER _dark WRITE setDark NOTIFY inputChanged)
    Q_PROPERTY(QColor primaryColor MEMBER _primary WRITE setPrimaryColor NOTIFY inputChanged)
    Q_PROPERTY(QColor codeBackground MEMBER _codeBackground WRITE setCodeBackground NOTIFY inputChanged)
    Q_PROPERTY(QColor spoilerBackground MEMBER _spoilerBackground WRITE setSpoilerBackground NOTIFY inputChanged)

    // "standard", "systemLine", "callLine", "pendingCircle" (and, for views to come, "channelPost",
    // "poll", "taskList", "location", "circle").
    Q_PROPERTY(QString form READ form NOTIFY changed)
    Q_PROPERTY(QString time READ time NOTIFY changed)
    Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
    Q_PROPERTY(QString statusColorRole READ statusColorRole NOTIFY changed)
    Q_PROPERTY(QColor bubbleColor READ bubbleColor NOTIFY changed)
    // The bottom corner away from the bubble's own side (the appearance's radius, rounded).
    Q_PROPERTY(int outerRadius READ outerRadius NOTIFY changed)
    Q_PROPERTY(double textScale READ textScale NOTIFY changed)
    Q_PROPERTY(bool hasReply READ hasReply NOTIFY changed)
    Q_PROPERTY(QString replyText READ replyText NOTIFY changed)
    // A media kind with its file: one line with the attachment's name, the text as a caption.
    Q_PROPERTY(QString mediaLine READ mediaLine NOTIFY changed)
    // Whether the message text is drawn (the body, or the caption under a media line).
    Q_PROPERTY(bool showsText READ showsText NOTIFY changed)
    // The text has no entities: the view draws `plainText` in a light plain-text item, and
    // `html` stays empty. Otherwise the view draws `html` as rich text.
    Q_PROPERTY(bool plain READ plain NOTIFY changed)
    Q_PROPERTY(QString plainText READ plainText NOTIFY changed)
    // Notified only when it differs: a new text makes the view parse and lay it out again.
    Q_PROPERTY(QString html READ html NOTIFY htmlChanged)
    Q_PROPERTY(bool spoiler READ spoiler NOTIFY changed)
    Q_PROPERTY(bool revealed READ revealed NOTIFY changed)
    Q_PROPERTY(QString inviteLink READ inviteLink NOTIFY changed)
    Q_PROPERTY(QString inviteToken READ inviteToken NOTIFY changed)
    Q_PROPERTY(QString callIcon READ callIcon NOTIFY changed)
    // The part of the text a view draws as plain text (drawnMessageText).
    Q_PROPERTY(QString drawnText READ drawnText NOTIFY changed)

public:
    explicit BubbleController(QObject *parent = nullptr);

    ChatScreenController *screen() const;
    void setScreen(ChatScreenController *screen);
    int row() const { return _row; }
    void setRow(int row);
    void setSeq(qint64 v);
    void setClientMsgId(const QString &v);
    void setText(const QString &v);
    void setEntities(const QVariantList &v);
    void setKind(int v);
    void setMine(bool v);
    void setStatus(int v);
    void setCreatedAt(const QDateTime &v);
    void setReplyToSeq(qint64 v);
    void setDeleted(bool v);
    void setAttachmentName(const QString &v);
    void setHasPendingMedia(bool v);
    void setDark(bool v);
    void setPrimaryColor(const QColor &v);
    void setCodeBackground(const QColor &v);
    void setSpoilerBackground(const QColor &v);

    QString form() const { return _form; }
    QString time() const { return _time; }
    QString statusIcon() const { return _statusIcon; }
    QString statusColorRole() const { return _statusColorRole; }
    QColor bubbleColor() const { return _bubbleColor; }
    int outerRadius() const { return _outerRadius; }
    double textScale() const { return _textScale; }
    bool hasReply() const { return _replyText.has_value(); }
    QString replyText() const { return _replyText.value_or(QString()); }
    QString mediaLine() const { return _mediaLine; }
    bool showsText() const { return _showsText; }
    bool plain() const { return _plain; }
    QString plainText() const { return _plainText; }
    QString html() const { return _html; }
    bool spoiler() const { return _spoiler; }
    bool revealed() const { return _revealed; }
    QString inviteLink() const { return _inviteLink; }
    QString inviteToken() const { return _inviteToken; }
    QString callIcon() const { return _callIcon; }
    QString drawnText() const { return _drawnText; }

    // A tap on the bubble outside links: an own failed message is sent again; else a message
    // with hidden spoilers and a seq shows them. What was done: "resend", "reveal" or "".
    Q_INVOKABLE QString tap();
    // A tap on a link of the text (its anchor, as the view reports it): opens it, or, when its
    // text shows another address than the one it goes to, has the screen ask first.
    Q_INVOKABLE void openLink(const QString &anchor);
    // The emoji places of the laid-out text (CustomEmojiLayout::places).
    Q_INVOKABLE QVariantList places(QQuickTextDocument *document) const;
    // The rectangles that cover the positions from `start` to `end` (end excluded) of the laid
    // out text, one per line, in the text view's coordinates. The view paints the selection
    // with them under the text, so the text keeps its own colours (a hidden spoiler stays hidden).
    Q_INVOKABLE QVariantList selectionRects(QQuickTextDocument *document, int start, int end) const;
    // The same questions of the plain view (a Text item showing `plainText`, laid out again as
    // it lays itself out): the position nearest to a point, the caret rectangle of a position,
    // and the selection's rectangles.
    Q_INVOKABLE int plainPositionAt(QQuickItem *text, qreal x, qreal y) const;
    Q_INVOKABLE QRectF plainPositionRect(QQuickItem *text, int position) const;
    Q_INVOKABLE QVariantList plainSelectionRects(QQuickItem *text, int start, int end) const;
    // The width the plain view's text takes unwrapped (its widest line) in `font`.
    Q_INVOKABLE qreal plainWidth(const QString &text, const QFont &font) const;
    // Joins by the invite; `joined(chatId)` asks the view to open the chat. A failure goes to the
    // screen's error line. A second tap while the first join runs starts a second join.
    Q_INVOKABLE void joinFromMessage(const QString &token);

    // Made in QML, it decides once all its values are set, then after each change.
    void classBegin() override { _complete = false; }
    void componentComplete() override;

    // The segments of the shown text, for tests.
    const QList<TextSegment> &segments() const { return _segments; }

Q_SIGNALS:
    void inputChanged();
    void changed();
    void htmlChanged();
    void joined(qint64 chatId);

private:
    void _recompute();
    void _recomputeReply();
    void _watchModel();
    QCoro::Task<void> _join(QString token);

    QPointer<ChatScreenController> _screen;
    QMetaObject::Connection _revealWatch;
    QList<QMetaObject::Connection> _modelWatch;
    bool _complete = true;

    int _row = -1;
    qint64 _seq = 0;
    QString _clientMsgId;
    QString _text;
    QVariantList _entityList;
    QList<v1::Entity> _entities;
    int _kind = v1::MESSAGE_KIND_TEXT;
    bool _mine = false;
    int _status = -1;
    QDateTime _createdAt;
    qint64 _replyToSeq = 0;
    bool _deleted = false;
    QString _attachmentName;
    bool _hasPendingMedia = false;
    bool _dark = false;
    QColor _primary{0xFF3390EC};
    QColor _codeBackground;
    QColor _spoilerBackground;

    QString _form = QStringLiteral("standard");
    QString _time;
    QString _statusIcon;
    QString _statusColorRole;
    QColor _bubbleColor;
    int _outerRadius = 16;
    double _textScale = 1;
    std::optional<QString> _replyText;
    QString _mediaLine;
    bool _showsText = true;
    QList<TextSegment> _segments;
    bool _plain = true;
    QString _plainText;
    QString _html;
    bool _spoiler = false;
    bool _revealed = false;
    QString _inviteLink;
    QString _inviteToken;
    QString _callIcon;
    QString _drawnText;
};

} // namespace tavo
