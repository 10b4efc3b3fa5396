/*
 * Runs a sign-in by email or nickname with a password. Each edited field signals the view and goes
 * into the draft at once, and a newly made controller refills itself from that draft. The server
 * address is resolved at construction, when the session is replaced and on request; submit sends
 * whatever address was found last. After the field checks a coroutine awaits the session and ends
 * either in signedIn or in an error text with the form usable again.
 */
#include "screens/auth/login_screen.h"

#include "text/drafts.h"
#include "text/validation.h"
#include "store/dev_server.h"
#include "session/session.h"

#include <cstdio>

namespace tavo {

QString resolveServer(const TavoSession *session)
{
    if (const std::optional<QString> override = DevServerOverride::load())
        return *override;
    if (session) {
        if (const std::optional<QString> saved = session->savedServerUrl())
            return *saved;
    }
    // first() needs a non-empty list, so at least one built-in endpoint has to exist.
    return TavoSession::builtInEndpoints().first();
}

LoginScreenController::LoginScreenController(QObject *parent)
    : SessionBoundController(parent), _server(TavoSession::builtInEndpoints().first())
{
    _restoreDraft();
    resolveServerNow();
}

void LoginScreenController::sessionReplaced()
{
    resolveServerNow();
}

void LoginScreenController::_restoreDraft()
{
    AuthDraft::load();
    // Only empty fields are filled, so the draft never overwrites text the controller already
    // holds.
    if (_identifier.isEmpty())
        _identifier = AuthDraft::loginIdentifier;
    if (_password.isEmpty())
        _password = AuthDraft::loginPassword;
}

void LoginScreenController::_saveDraft()
{
    AuthDraft::loginIdentifier = _identifier;
    AuthDraft::loginPassword = _password;
    AuthDraft::persistNonSecrets();
}

void LoginScreenController::setIdentifier(const QString &text)
{
    if (text == _identifier)
        return;
    _identifier = text;
    // The complaint was about the old text, so the first edit removes it; the new text is judged
    // at the next submit.
    if (!_identifierError.isEmpty()) {
        _identifierError.clear();
        Q_EMIT errorsChanged();
    }
    Q_EMIT identifierChanged();
    _saveDraft();
}

void LoginScreenController::setPassword(const QString &text)
{
    if (text == _password)
        return;
    _password = text;
    Q_EMIT passwordChanged();
    _saveDraft();
}

void LoginScreenController::setObscure(bool on)
{
    if (on == _obscure)
        return;
    _obscure = on;
    Q_EMIT obscureChanged();
}

void LoginScreenController::resolveServerNow()
{
    const QString server = resolveServer(_session);
    if (server != _server) {
        _server = server;
        Q_EMIT serverChanged();
    }
}

void LoginScreenController::submit()
{
    if (_busy)
        return;
    const std::optional<QString> idError = loginIdentifierError(_identifier);
    const bool passwordMissing = _password.isEmpty();
    _identifierError = idError.value_or(QString());
    // The identifier problem goes first: with both fields empty only _identifierError is set, and
    // the password message appears once the identifier passes. Both texts are rewritten on each
    // submit, which also clears old ones.
    _error = idError ? QString() : (passwordMissing ? QStringLiteral("Введите пароль") : QString());
    Q_EMIT errorsChanged();
    if (idError || passwordMissing || !_session)
        return;
    _busy = true;
    Q_EMIT busyChanged();

    const bool isEmail = identifierIsEmail(_identifier);
    // Exactly one of the two gets a value, which tells the session what kind of identifier was
    // typed.
    std::optional<QString> email;
    std::optional<QString> nickname;
    if (isEmail)
        email = _identifier.trimmed();
    else
        nickname = normalizeNickname(_identifier);
    const QString password = _password;
    const QString server = _server;
    QPointer<LoginScreenController> self(this);
    QPointer<TavoSession> session(_session);
    // The lambda captures nothing and takes everything by value: parameters are copied into the
    // coroutine frame and outlive this call, while captures would die with the lambda object.
    // Later edits of the form do not reach the running sign-in.
    auto run = [](QPointer<LoginScreenController> self, QPointer<TavoSession> session, std::optional<QString> email,
                  QString password, QString server, std::optional<QString> nickname) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            co_await session->authenticate(email, password, server, false, nickname);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The draft is dropped even if the screen has gone. _busy stays set after a success,
            // so further submits are ignored.
            AuthDraft::clear();
            if (self)
                Q_EMIT self->signedIn();
            co_return;
        }
        const QString text = TavoSession::friendlyError(failure);
        std::fprintf(stderr, "tavo.login: вход не выполнен: %s\n", qPrintable(text));
        if (!self)
            co_return;
        self->_error = text;
        self->_busy = false;
        Q_EMIT self->errorsChanged();
        Q_EMIT self->busyChanged();
    };
    run(self, session, email, password, server, nickname);
}

} // namespace tavo
