// The call overlay's controller: the page and pill wishes, read afresh from the engine and the
// session at every notification of either.

#include "screens/calls/call_overlay.h"

#include "calls/call_service.h"
#include "screens/calls/call_screen.h"
#include "session/session.h"
#include "text/file_names.h"

namespace tavo {

CallOverlayController::CallOverlayController(QObject *parent) : SessionBoundController(parent)
{
    // Talk time grows without a notification from the engine. While the ticker runs, it sends
    // changed() once a second, which makes the view read pillLabel again.
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &CallOverlayController::changed);
}

void CallOverlayController::connectSession(TavoSession *session)
{
    SessionBoundController::connectSession(session);
    // The old engine's connection goes first, or a replaced engine that still lives would go on
    // notifying this controller. Disconnecting an empty connection does nothing.
    disconnect(_callsConnection);
    // The cast gives null when the session's calls object is not a CallService; the getters then
    // answer as if there were no call.
    _calls = session ? dynamic_cast<CallService *>(&session->calls()) : nullptr;
    if (_calls)
        _callsConnection = connect(_calls, &CallService::changed, this, &CallOverlayController::_onEngineChanged);
    // The chat on screen hides the pill of its call.
    if (session)
        connect(session, &TavoSession::changed, this, &CallOverlayController::changed);
}

void CallOverlayController::sessionReplaced()
{
    // The ring of the previous session is forgotten, so a call already ringing in the new one is
    // announced by the line below.
    _wasIncoming = false;
    _onEngineChanged();
}

void CallOverlayController::_onEngineChanged()
{
    const CallPhase phase = _calls ? _calls->phase() : CallPhase::idle;
    if (phase == CallPhase::active && !_ticker.isActive())
        _ticker.start();
    else if (phase != CallPhase::active && _ticker.isActive())
        _ticker.stop();
    const bool incoming = phase == CallPhase::incoming;
    // True just on the step into the incoming phase; further notifications of the same ringing
    // call do not ring again.
    const bool rang = incoming && !_wasIncoming;
    // Stored before the signals go out: a slot that makes the engine notify again would otherwise
    // find the old value and ring twice. changed() goes ahead of incomingRing(), so the view is in
    // step when attention is asked for.
    _wasIncoming = incoming;
    Q_EMIT changed();
    if (rang)
        Q_EMIT incomingRing();
}

bool CallOverlayController::pageWanted() const
{
    // The ended phase still wants the page, as idle alone closes it here.
    return _calls && _calls->phase() != CallPhase::idle && !_calls->minimized();
}

bool CallOverlayController::pillWanted() const
{
    if (!_calls || !_calls->minimized() || !_calls->callUnderWay())
        return false;
    const std::optional<qint64> chat = _calls->chatId();
    // With the call in chat 7 and chat 7 open, the pill hides; with chat 9 open it shows. It also
    // shows when the call has no chat id, since no conversation could then carry a banner for it.
    return !chat || !_session || _session->openChatId() != chat;
}

QString CallOverlayController::pillLabel() const
{
    if (!_calls)
        return {};
    // The peer's name as the pill shows it (shownCleanName), before the talk time that an
    // override left open in it would otherwise turn around.
    const QString name = shownCleanName(_calls->peerName());
    // Outside the active phase there is no talk time to add, so the name stands alone.
    if (_calls->phase() != CallPhase::active)
        return name;
    // The time is read from the engine at each call, not counted here, so a late tick cannot make
    // it drift.
    return name + QStringLiteral(" · ") + CallScreenController::clockTime(_calls->talkTimeMs());
}

bool CallOverlayController::video() const { return _calls && _calls->isVideo(); }

void CallOverlayController::restore()
{
    if (_calls)
        _calls->restore();
}

void CallOverlayController::hangUp()
{
    if (_calls)
        _calls->hangUp(std::nullopt);
}

// ---- The conversation's banner ---------------------------------------------------------------------

ActiveCallBannerController::ActiveCallBannerController(QObject *parent) : SessionBoundController(parent)
{
    // As in the overlay, the tick serves to have the talk time in statusText read again.
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &ActiveCallBannerController::changed);
}

void ActiveCallBannerController::connectSession(TavoSession *session)
{
    SessionBoundController::connectSession(session);
    disconnect(_callsConnection);
    _calls = session ? dynamic_cast<CallService *>(&session->calls()) : nullptr;
    if (_calls)
        _callsConnection =
            connect(_calls, &CallService::changed, this, &ActiveCallBannerController::_onEngineChanged);
}

void ActiveCallBannerController::sessionReplaced() { _onEngineChanged(); }

void ActiveCallBannerController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    // shown() depends on the chat id, so the ticker has to be judged again, not just the view
    // told: moving to another chat stops it, and coming back to the call's chat starts it.
    _onEngineChanged();
}

// The ticker runs while the banner shows an active call.
void ActiveCallBannerController::_onEngineChanged()
{
    // shown() is false without an engine, so it must stand before the phase is read through
    // _calls.
    const bool ticking = shown() && _calls->phase() == CallPhase::active;
    if (ticking && !_ticker.isActive())
        _ticker.start();
    else if (!ticking && _ticker.isActive())
        _ticker.stop();
    Q_EMIT changed();
}

bool ActiveCallBannerController::shown() const
{
    // A call without a chat id compares as an empty optional and matches no chat, not even the
    // initial id 0.
    return _calls && _calls->callUnderWay() && _calls->chatId() == _chatId;
}

QString ActiveCallBannerController::peerName() const
{
    return _calls ? shownCleanName(_calls->peerName()) : QString();
}

// Neither this nor peerName looks at the chat: they describe the engine's call, and shown() tells
// whether it belongs to this conversation.
QString ActiveCallBannerController::statusText() const
{
    if (!_calls)
        return {};
    switch (_calls->phase()) {
    case CallPhase::outgoing:
        return QStringLiteral("Вызов…");
    case CallPhase::incoming:
        return QStringLiteral("Входящий звонок");
    case CallPhase::active:
        // A lost connection replaces the talk time while the phase remains active, so the ticker
        // keeps running and the time is current once the connection is back.
        if (_calls->connState() == QLatin1String("Disconnected"))
            return QStringLiteral("Переподключение…");
        return QStringLiteral("Разговор · ") + CallScreenController::clockTime(_calls->talkTimeMs());
    default:
        return {};
    }
}

bool ActiveCallBannerController::video() const { return _calls && _calls->isVideo(); }

void ActiveCallBannerController::hangUp()
{
    // Without an engine the button does nothing; restore() below keeps the same rule.
    if (_calls)
        _calls->hangUp(std::nullopt);
}

void ActiveCallBannerController::restore()
{
    if (_calls)
        _calls->restore();
}

} // namespace tavo
