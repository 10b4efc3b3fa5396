#pragma once

// A running call outside its page. The overlay's controller says whether the full-screen call page
// is wanted (a call that is not minimised, through its end until the engine is idle again) and
// whether the minimised pill is (a minimised call under way whose chat is not the one on screen,
// where the conversation shows its own banner), with the pill's label; the view pushes and pops
// the page and shows the pill. The banner's controller serves the conversation's active-call bar.
// Both show the peer's name cut to a name's length (shownText).

#include "screens/session_bound.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class CallService;

class CallOverlayController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pageWanted READ pageWanted NOTIFY changed)
    Q_PROPERTY(bool pillWanted READ pillWanted NOTIFY changed)
    // The name, followed while active by " · " and the talk time as 0:01:05.
    Q_PROPERTY(QString pillLabel READ pillLabel NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)

public:
    explicit CallOverlayController(QObject *parent = nullptr);

    bool pageWanted() const;
    bool pillWanted() const;
    QString pillLabel() const;
    bool video() const;
    bool tickerRunning() const { return _ticker.isActive(); }

    // The pill's card: brings the page back.
    Q_INVOKABLE void restore();
    // The pill's hang-up button.
    Q_INVOKABLE void hangUp();

Q_SIGNALS:
    // Every change of the engine or the session; the view synchronises on it.
    void changed();
    // A call began to ring here: the window asks for attention.
    void incomingRing();

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;
    void _onEngineChanged();

    QPointer<CallService> _calls;
    QMetaObject::Connection _callsConnection;
    QTimer _ticker;
    bool _wasIncoming = false;
};

// The conversation's banner of a running call of its chat: shown while the engine's call under way
// (outgoing, incoming or active) belongs to `chatId`, with the name, the status and talk time;
// it hangs up or brings the call page back.
class ActiveCallBannerController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString peerName READ peerName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool video READ video NOTIFY changed)

public:
    explicit ActiveCallBannerController(QObject *parent = nullptr);

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool shown() const;
    QString peerName() const;
    // "Вызов…", "Входящий звонок", "Переподключение…" or "Разговор · 0:01:05".
    QString statusText() const;
    bool video() const;
    bool tickerRunning() const { return _ticker.isActive(); }

    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void restore();

Q_SIGNALS:
    void changed();

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;
    void _onEngineChanged();

    qint64 _chatId = 0;
    QPointer<CallService> _calls;
    QMetaObject::Connection _callsConnection;
    QTimer _ticker;
};

} // namespace tavo
