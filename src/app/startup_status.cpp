#include "app/startup_status.h"

#include "protocol/error_text.h"
#include "protocol/errors.h"
#include "session/session.h"

#include <cstdio>

namespace tavo {

namespace {

void logLine(const QString &line) { std::fprintf(stderr, "tavo: %s\n", qPrintable(line)); }

} // namespace

StartupStatus::StartupStatus(TavoSession *session, QObject *parent) : QObject(parent), _session(session)
{
    if (_session)
        connect(_session, &TavoSession::changed, this, &StartupStatus::_onSessionChanged);
}

QString StartupStatus::reasonOf(std::exception_ptr error)
{
    return errorTextOf(error).value_or(QStringLiteral("неизвестная ошибка"));
}

QCoro::Task<bool> StartupStatus::restore()
{
    if (_restoring || !_session)
        co_return false;
    QPointer<StartupStatus> self(this);
    _restoring = true;
    Q_EMIT changed();
    std::exception_ptr failure;
    try {
        // Restore reads the stored record before it changes anything, so a failure leaves both
        // stores as they were: no record removed, no database key made.
        co_await _session->restore();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    _restoring = false;
    _firstDone = true;
    if (failure) {
        _restoreError = reasonOf(failure);
        logLine(QStringLiteral("the stored sign-in could not be restored: ") + _restoreError);
    } else {
        _restoreError.clear();
    }
    Q_EMIT changed();
    co_return !failure;
}

void StartupStatus::retry()
{
    if (_restoring || !restoreFailed())
        return;
    restore(); // not awaited: the outcome arrives through `changed`
}

void StartupStatus::report(const QString &step, const QString &reason)
{
    logLine(step + QStringLiteral(": ") + reason);
    _problems.append(step + QStringLiteral(": ") + reason);
    Q_EMIT changed();
}

QStringList StartupStatus::lines() const
{
    QStringList out;
    if (!_restoreError.isEmpty())
        out.append(QStringLiteral("Не удалось восстановить вход: ") + _restoreError);
    out.append(_problems);
    return out;
}

void StartupStatus::_onSessionChanged()
{
    // Signed in anew while the stored sign-in could not be read: that failure is over.
    if (!_restoreError.isEmpty() && !_restoring && _session && _session->me()) {
        _restoreError.clear();
        Q_EMIT changed();
    }
}

} // namespace tavo
