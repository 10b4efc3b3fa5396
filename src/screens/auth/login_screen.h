#pragma once

// The sign-in screen's controller: fields, validation, the server to sign in at, the draft and
// the call to the session.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

// The server of the next sign-in: the user's own override, else the saved one, else the first
// built-in endpoint.
QString resolveServer(const TavoSession *session);

class LoginScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY identifierChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool obscure READ obscure WRITE setObscure NOTIFY obscureChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString identifierError READ identifierError NOTIFY errorsChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorsChanged)
    Q_PROPERTY(QString server READ server NOTIFY serverChanged)

public:
    explicit LoginScreenController(QObject *parent = nullptr);

    QString identifier() const { return _identifier; }
    void setIdentifier(const QString &text);
    QString password() const { return _password; }
    void setPassword(const QString &text);
    bool obscure() const { return _obscure; }
    void setObscure(bool on);
    bool busy() const { return _busy; }
    QString identifierError() const { return _identifierError; }
    QString error() const { return _error; }
    QString server() const { return _server; }

    Q_INVOKABLE void resolveServerNow();
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void identifierChanged();
    void passwordChanged();
    void obscureChanged();
    void busyChanged();
    void errorsChanged();
    void serverChanged();
    // The sign-in went through; the root view switches to the home place.
    void signedIn();

private:
    void sessionReplaced() override;

    void _restoreDraft();
    void _saveDraft();

    QString _identifier;
    QString _password;
    bool _obscure = true;
    bool _busy = false;
    QString _identifierError;
    QString _error;
    QString _server;
};

} // namespace tavo
