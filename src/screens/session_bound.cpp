/*
 * Binds a controller to one session at a time, replacing the old one in a fixed order: cut, store,
 * connect, announce, reload.
 */
#include "screens/session_bound.h"

#include "session/session.h"

namespace tavo {

SessionBoundController::SessionBoundController(QObject *parent) : QObject(parent) {}

void SessionBoundController::setSession(TavoSession *session)
{
    // The stored pointer reads as null once its session is destroyed, so setting null after that
    // counts as no change and emits nothing.
    if (session == _session)
        return;
    if (_session)
        disconnect(_session, nullptr, this, nullptr);
    _session = session;
    connectSession(session);
    Q_EMIT sessionChanged();
    sessionReplaced();
}

TavoSession *SessionBoundController::session() const
{
    return _session.data();
}

QObject *SessionBoundController::sessionObject() const
{
    return _session.data();
}

void SessionBoundController::setSessionObject(QObject *session)
{
    setSession(qobject_cast<TavoSession *>(session));
}

void SessionBoundController::connectSession(TavoSession *) {}

void SessionBoundController::sessionReplaced() {}

} // namespace tavo
