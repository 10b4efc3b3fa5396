#pragma once

// What a channel post's card reads of the session: the card title (the channel's title cut to a
// name's length, else "Канал") and picture, and the post's comments (count, discussion chat and thread root).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class ChatScreenController;

class ChannelPostController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY inputChanged)
    Q_PROPERTY(qint64 seq READ seq WRITE setSeq NOTIFY inputChanged)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY changed)
    // The comments chip's text, "Комментарии (n)"; shown when threadChatId is at least 1.
    Q_PROPERTY(QString commentsText READ commentsText NOTIFY changed)
    Q_PROPERTY(qint64 threadChatId READ threadChatId NOTIFY changed)
    Q_PROPERTY(qint64 threadSeq READ threadSeq NOTIFY changed)

public:
    explicit ChannelPostController(QObject *parent = nullptr);

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    qint64 seq() const { return _seq; }
    void setSeq(qint64 seq);
    QString title() const { return _title; }
    QString avatarFileId() const { return _avatarFileId; }
    QString commentsText() const { return QStringLiteral("Комментарии (%1)").arg(_commentsCount); }
    qint64 threadChatId() const { return _threadChatId; }
    qint64 threadSeq() const { return _threadSeq; }

Q_SIGNALS:
    void inputChanged();
    void changed();

private:
    void _read();

    QPointer<ChatScreenController> _screen;
    QMetaObject::Connection _sessionChanged;
    qint64 _seq = 0;
    QString _title = QStringLiteral("Канал");
    QString _avatarFileId;
    qint64 _commentsCount = 0;
    qint64 _threadChatId = 0;
    qint64 _threadSeq = 0;
};

} // namespace tavo
