// Sign-in with a password, by registration or with the tokens of a QR sign-in; sign-out; the
// confirmation of another device's QR sign-in; the one text a screen shows for an error.

#include "session/session.h"

#include "l10n/l10n.h"
#include "media/recording_errors.h"
#include "store/pending_media_store.h"
#include "session/platform_hooks.h"

#include <QSysInfo>

#include <cstdio>

namespace tavo {

namespace {

void logLine(const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); }

} // namespace

// The kernel type comes from Qt, for example "linux" or "winnt"; device model and OS version are
// sent empty. Both the registration and the password branch of authenticate() pass this record
// along.
tavo::v1::DeviceInfo TavoSession::collectDeviceInfo()
{
    tavo::v1::DeviceInfo info;
    info.set_device_type(QSysInfo::kernelType().toLower().toStdString());
    info.set_device_model("");
    info.set_os_version("");
    info.set_client_version("1.0.43");
    return info;
}

// Sorts the error by its dynamic type. An exception that matches none of the casts gets the
// service-unavailable text, so its what() does not reach the user.
QString TavoSession::friendlyError(const std::exception &error)
{
    if (const auto *tooLarge = dynamic_cast<const AttachmentTooLargeError *>(&error))
        return tooLarge->text();
    if (const auto *api = dynamic_cast<const TavoApiError *>(&error)) {
        // An internal error hides the message it arrived with; under another code the message is
        // shown as it stands.
        if (api->code() == tavo::v1::ERROR_CODE_INTERNAL)
            return L::errServiceUnavailable();
        return api->message();
    }
    if (dynamic_cast<const RecordingUnsupported *>(&error) || dynamic_cast<const PlatformUnsupportedError *>(&error))
        return L::errPlatformUnsupported();
    return L::errServiceUnavailable();
}

// Rethrowing is the way to get at the object behind an exception_ptr. A null pointer skips the
// rethrow and ends at the same general text as an exception not derived from std::exception.
QString TavoSession::friendlyError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return friendlyError(e);
    } catch (...) {
    }
    return L::errServiceUnavailable();
}

std::optional<QString> TavoSession::savedServerUrl() const
{
    if (!_auth)
        return std::nullopt;
    return _auth->url();
}

// Readies the reconnect fields for a fresh sign-in, so that failures counted for an earlier
// connection do not carry over. These fields change before the server has accepted anything; the
// account data stays until _finishAuth().
ConnectionPtr TavoSession::_prepareSignIn(const QString &serverUrl)
{
    _urls = QStringList{serverUrl};
    // A built-in address brings the others along in their listed order: with A, B and C built in
    // and B chosen, _urls becomes B, A, C. An address outside that list stays the single entry.
    if (builtInEndpoints().contains(serverUrl)) {
        for (const QString &url : builtInEndpoints()) {
            if (url != serverUrl)
                _urls.append(url);
        }
    }
    _urlIndex = 0;
    _longPoll = false;
    _longPollFailures = 0;
    _passes = 0;
    _backoffAttempt = 0;
    return _newConnection(serverUrl, false);
}

// The parameters taken by reference must outlive the task, since password is read after connect()
// may have suspended.
QCoro::Task<void> TavoSession::authenticate(std::optional<QString> email, const QString &password,
                                            const QString &serverUrl, bool registerNew,
                                            std::optional<QString> nickname, std::optional<QString> username,
                                            std::optional<QString> displayName)
{
    QPointer<TavoSession> self(this);
    ConnectionPtr connection;
    std::exception_ptr failure;
    try {
        connection = _prepareSignIn(serverUrl);
        co_await connection->connect();
        // The session can be destroyed while connect() waits. The QPointer lives in the coroutine
        // frame, so this test touches no member of a dead object.
        if (!self)
            co_return;
        tavo::v1::AuthResult result;
        if (registerNew) {
            result = co_await connection->registerAccount(collectDeviceInfo(), displayName.value_or(QString()),
                                                          email.value_or(QString()), password,
                                                          username.value_or(QString()));
        } else {
            result = co_await connection->login(collectDeviceInfo(), email, nickname, password);
        }
        if (!self)
            co_return;
        co_await _finishAuth(connection, result);
    } catch (...) {
        // C++ forbids co_await inside a catch handler, so the exception is parked here and the
        // connection closed below, before the same exception goes on to the caller.
        failure = std::current_exception();
    }
    if (failure) {
        co_await _closeQuietly(connection);
        std::rethrow_exception(failure);
    }
}

// Tries the access token first and falls back to the refresh token on the same connection. If the
// session is destroyed meanwhile, the caller gets a default Account and no exception.
QCoro::Task<tavo::v1::Account> TavoSession::loginWithTokens(const QString &accessToken, const QString &refreshToken,
                                                            const QString &serverUrl)
{
    QPointer<TavoSession> self(this);
    ConnectionPtr connection;
    std::exception_ptr failure;
    tavo::v1::Account account;
    try {
        connection = _prepareSignIn(serverUrl);
        co_await connection->connect();
        if (!self)
            co_return account;
        tavo::v1::AuthResult result;
        bool refused = false;
        try {
            result = co_await connection->tokenAuth(accessToken);
        } catch (const TavoApiError &) {
            // Just an API refusal leads to the refresh; a different exception, such as a lost
            // connection, passes to the outer handler and leaves the refresh token unused. The
            // flag is needed because the refresh has to be awaited outside the handler.
            refused = true;
        }
        if (!self)
            co_return account;
        if (refused) {
            result = co_await connection->tokenRefresh(refreshToken);
            if (!self)
                co_return account;
        } else {
            // A token sign-in answers with the account; the tokens stay the ones handed over
            // unless the server sent new ones.
            if (result.access_token().empty())
                result.set_access_token(accessToken.toStdString());
            // Each token is filled in on its own: a reply with a new access token and an empty
            // refresh token keeps the new one and the refresh token handed over.
            if (result.refresh_token().empty())
                result.set_refresh_token(refreshToken.toStdString());
        }
        co_await _finishAuth(connection, result);
        if (self && _me)
            account = *_me;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await _closeQuietly(connection);
        std::rethrow_exception(failure);
    }
    co_return account;
}

// Swaps the session to the new account. The old account's state is cleared before the first new
// field is set, and the result is read in full before the first co_await.
QCoro::Task<void> TavoSession::_finishAuth(ConnectionPtr connection, const tavo::v1::AuthResult &result)
{
    QPointer<TavoSession> self(this);
    _flushListSaves();
    _resetLifecycle();
    _clearModel();
    _clearAccountMemory();

    _me = result.account();
    _accessToken = QString::fromStdString(result.access_token());
    _refreshToken = QString::fromStdString(result.refresh_token());
    _resumeToken = QString::fromStdString(result.resume_token());
    _sessionId = QString::fromStdString(result.session_id());
    const qint64 accountId = _me->id();
    _cursor = _store->loadCursor(accountId).value_or(0);

    co_await _saveAuth(_currentAuthRecord());
    if (!self)
        co_return;

    _outbox = _store->loadOutbox(accountId);
    _failed = _store->loadFailed(accountId);
    _statuses.clear();
    for (const OutboxItem &item : _outbox)
        _statuses.insert(item.clientMsgId, SendStatus::sending);
    // Failed items come second, so an id found in both lists ends up as failed.
    for (const OutboxItem &item : _failed)
        _statuses.insert(item.clientMsgId, SendStatus::failed);

    co_await _openLocalDb();
    if (!self)
        co_return;
    // With a local database its own cursor replaces the one from the store: if the store gave 120
    // and the database has none, the session continues from 0 and writes that 0 down.
    if (_db) {
        const std::optional<qint64> stored = _db->loadCursor();
        _cursor = stored.value_or(0);
        if (!stored)
            _db->saveCursor(0);
        _restoreMutes();
    }
    _loadFromLocalDb();

    _state = SessionState::connecting;
    // The signed-in connection has to be in place before start() runs.
    _handedOver = connection;
    _adoptServerEndpoints(connection->helloAck());
    start();
}

// Sign-out runs to its end even if a step fails: the first error from hanging up or clearing the
// stored sign-in is kept and rethrown once the memory is cleared.
QCoro::Task<void> TavoSession::logout()
{
    QPointer<TavoSession> self(this);
    std::exception_ptr failure;
    try {
        co_await _calls->hangUp();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (const auto &stop = PlatformHooks::I().stopBackgroundService) {
        try {
            stop();
        } catch (const std::exception &) {
        }
    }
    _resetLifecycle();
    try {
        co_await _store->clearAuth();
    } catch (...) {
        // Keeps the earlier hang-up error if there is one.
        if (!failure)
            failure = std::current_exception();
    }
    if (!self)
        co_return;

    _urls.clear();
    _urlIndex = 0;
    _resumeToken.clear();
    _sessionId.clear();
    _longPoll = false;
    _longPollFailures = 0;
    _passes = 0;
    _backoffAttempt = 0;
    _auth.reset();
    _me.reset();
    _accessToken.reset();
    _refreshToken.reset();
    _cursor = 0;
    _flushListSaves();
    _outbox.clear();
    _failed.clear();
    _clearModel();
    delete _markTimer;
    _markTimer = nullptr;
    _clearAccountMemory();
    _state = SessionState::idle;
    try {
        // A failure to delete pending media is just logged; it does not make the sign-out fail.
        PendingMediaStore::clearAll();
    } catch (const std::exception &error) {
        logLine(QStringLiteral("tavo.session: файлы к отправке не удалены: ") + QString::fromUtf8(error.what()));
    }
    // Listeners are told after the state is idle and the account fields are empty, so they do not
    // see a half-cleared session.
    notify();

    if (failure) {
        logLine(QStringLiteral("tavo.session: выход завершён с ошибкой: ") + friendlyError(failure));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<tavo::v1::QrLoginPreview> TavoSession::qrLoginPreview(const QString &token)
{
    _requireConn();
    // The local copy keeps this request on one connection even if _conn is replaced during the
    // wait.
    const ConnectionPtr connection = _conn;
    co_return co_await connection->qrLoginPreview(token);
}

QCoro::Task<void> TavoSession::qrLoginConfirm(const QString &token)
{
    _requireConn();
    const ConnectionPtr connection = _conn;
    co_await connection->qrLoginConfirm(token);
}

} // namespace tavo
