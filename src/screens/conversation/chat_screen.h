#pragma once

// The conversation screen's controller: the chat's title, and the session's open chat, which
// this screen holds while it is the shown page and gives up when it closes.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

class ChatScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    // The screen is the page shown on top: only then does it mark its chat open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    explicit ChatScreenController(QObject *parent = nullptr);
    // The chat is no longer open, unless another screen has claimed the session's open chat.
    ~ChatScreenController() override;

    void setSession(TavoSession *session);
    QObject *sessionObject() const;
    void setSessionObject(QObject *session);
    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool active() const { return _active; }
    void setActive(bool active);
    QString title() const { return _title; }

    // "Избранное" for the favourites chat, else the session's title for it, else "Чат " + id.
    static QString titleFor(const TavoSession *session, qint64 chatId);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void sessionChanged();
    void chatIdChanged();
    void activeChanged();
    void titleChanged();

private:
    void _refresh();

    QPointer<TavoSession> _session;
    qint64 _chatId = 0;
    bool _active = true;
    bool _complete = false;
    QString _title;
};

} // namespace tavo
