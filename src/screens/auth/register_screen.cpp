/*
 * Holds the registration form and sends it to the session. The rules are computed from the current
 * fields whenever the view reads them, and formChanged makes it read them again. Edits are copied
 * into the shared draft, from which the constructor refills the form. submit passes only a valid
 * form to a coroutine that may outlive the screen, and its result comes back as done or as an
 * error text.
 */
#include "screens/auth/register_screen.h"

#include "text/drafts.h"
#include "text/validation.h"
#include "screens/auth/login_screen.h"
#include "session/session.h"

#include <QVariantMap>

#include <cstdio>

namespace tavo {

RegisterScreenController::RegisterScreenController(QObject *parent)
    : SessionBoundController(parent)
{
    AuthDraft::load();
    // The fields are assigned directly, not through the setters, which would write the draft back
    // after each one.
    _email = AuthDraft::registerEmail;
    _nickname = AuthDraft::registerNickname;
    _password = AuthDraft::registerPassword;
}

void RegisterScreenController::_saveDraft()
{
    AuthDraft::registerEmail = _email;
    AuthDraft::registerNickname = _nickname;
    AuthDraft::registerPassword = _password;
    AuthDraft::persistNonSecrets();
}

void RegisterScreenController::setEmail(const QString &t)
{
    if (t == _email)
        return;
    _email = t;
    Q_EMIT formChanged();
    _saveDraft();
}

void RegisterScreenController::setNickname(const QString &t)
{
    if (t == _nickname)
        return;
    _nickname = t;
    Q_EMIT formChanged();
    _saveDraft();
}

void RegisterScreenController::setPassword(const QString &t)
{
    if (t == _password)
        return;
    _password = t;
    Q_EMIT formChanged();
    _saveDraft();
}

void RegisterScreenController::setObscure(bool on)
{
    if (on == _obscure)
        return;
    _obscure = on;
    Q_EMIT formChanged();
}

QString RegisterScreenController::emailErrorText() const
{
    // An empty field shows no complaint, so an untouched form is not full of errors; formValid
    // still refuses it if the rule does.
    return _email.isEmpty() ? QString() : emailError(_email).value_or(QString());
}

QString RegisterScreenController::nicknameErrorText() const
{
    return _nickname.isEmpty() ? QString() : nicknameError(_nickname).value_or(QString());
}

QVariantList RegisterScreenController::checks() const
{
    QVariantList list;
    // Each rule becomes a map with the keys "label" and "met", which the view reads by name.
    for (const PasswordCheck &c : passwordChecks(_password))
        list.append(QVariantMap{{QStringLiteral("label"), c.label}, {QStringLiteral("met"), c.ok}});
    return list;
}

bool RegisterScreenController::formValid() const
{
    // Asks the rules directly instead of the displayed texts, because those are blank for empty
    // fields too.
    return !emailError(_email) && !nicknameError(_nickname) && isPasswordStrong(_password);
}

void RegisterScreenController::submit()
{
    // The form is checked again here, so a call that does not come from an enabled button cannot
    // send invalid fields.
    if (_busy || !formValid() || !_session)
        return;
    _busy = true;
    Q_EMIT formChanged();
    const QString nick = normalizeNickname(_nickname);
    // Resolved at the moment of sending, so an override or saved address changed while the form
    // was open is used.
    const QString server = resolveServer(_session);
    auto run = [](QPointer<RegisterScreenController> self, QPointer<TavoSession> session, QString email,
                  QString password, QString server, QString nick) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            std::optional<QString> e = email;
            std::optional<QString> username = nick;
            // The normalised nickname serves as both username and display name, so the capitals
            // typed by the user are not kept.
            std::optional<QString> displayName = nick;
            co_await session->authenticate(e, password, server, true, std::nullopt, username, displayName);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The draft is cleared even if the screen closed during the wait; only the signal
            // needs the controller. busy is reset on failure alone.
            AuthDraft::clear();
            if (self)
                Q_EMIT self->done();
            co_return;
        }
        const QString text = TavoSession::friendlyError(failure);
        std::fprintf(stderr, "tavo.register: регистрация не выполнена: %s\n", qPrintable(text));
        if (!self)
            co_return;
        self->_error = text;
        self->_busy = false;
        Q_EMIT self->formChanged();
    };
    run(QPointer<RegisterScreenController>(this), QPointer<TavoSession>(_session), _email.trimmed(), _password, server,
        nick);
}

} // namespace tavo
