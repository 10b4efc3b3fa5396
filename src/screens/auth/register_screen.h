/*
 * Exposes the form to QML as properties that all share one change signal. Only the typed fields,
 * the obscure and busy flags and the last error are stored; the field errors, the checklist and
 * formValid are derived on each read and cannot drift from the input. A view writes the fields,
 * watches formValid and calls submit, then waits for done or for a new error.
 */
#pragma once

// The registration screen's controller: three fields with live rules, the password checklist,
// the draft and the registration through the session.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

class RegisterScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString nickname READ nickname WRITE setNickname NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool obscure READ obscure WRITE setObscure NOTIFY formChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY formChanged)
    Q_PROPERTY(QString emailError READ emailErrorText NOTIFY formChanged)
    Q_PROPERTY(QString nicknameError READ nicknameErrorText NOTIFY formChanged)
    Q_PROPERTY(QVariantList checks READ checks NOTIFY formChanged)
    Q_PROPERTY(bool formValid READ formValid NOTIFY formChanged)
    Q_PROPERTY(QString error READ error NOTIFY formChanged)

public:
    explicit RegisterScreenController(QObject *parent = nullptr);

    QString email() const { return _email; }
    void setEmail(const QString &t);
    QString nickname() const { return _nickname; }
    void setNickname(const QString &t);
    QString password() const { return _password; }
    void setPassword(const QString &t);
    bool obscure() const { return _obscure; }
    void setObscure(bool on);
    bool busy() const { return _busy; }
    // Empty both when the field is valid and when nothing is typed, so an empty text does not mean
    // the email is acceptable; formValid tells that.
    QString emailErrorText() const;
    QString nicknameErrorText() const;
    QVariantList checks() const;
    bool formValid() const;
    QString error() const { return _error; }

    Q_INVOKABLE void submit();

Q_SIGNALS:
    // Every setter emits it only on a real change, which stops a two-way binding from looping.
    void formChanged();
    // Registered and signed in: the screen closes.
    void done();

private:
    void _saveDraft();

    QString _email;
    QString _nickname;
    QString _password;
    bool _obscure = true;
    bool _busy = false;
    QString _error;
};

} // namespace tavo
