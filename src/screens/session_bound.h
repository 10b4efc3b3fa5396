#pragma once

// The one `session` property every screen controller has: the program's session, set by the
// view. Setting another session cuts the old one's connections to the controller, lets the
// controller connect to the new one, then announces the change and lets the controller reload.

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

class SessionBoundController : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)

public:
    explicit SessionBoundController(QObject *parent = nullptr);

    // Nothing happens when `session` is the one already set.
    void setSession(TavoSession *session);
    TavoSession *session() const;
    QObject *sessionObject() const;
    // Anything that is not a session sets none.
    void setSessionObject(QObject *session);

Q_SIGNALS:
    void sessionChanged();

protected:
    // The new session (or none) is set and every connection of the old one to this controller
    // is cut; connect to the new one here. sessionChanged follows.
    virtual void connectSession(TavoSession *session);
    // sessionChanged has been emitted for the new session (or none): reload from it here.
    virtual void sessionReplaced();

    // The session set; subclasses read it, only setSession writes it.
    QPointer<TavoSession> _session;
};

} // namespace tavo
