/*
 * Checks a fingerprint through the fprintd service on D-Bus, one check at a time. authenticate
 * finds the default reader, claims it, starts verification, waits for an outcome, then stops and
 * releases the reader. Status signals and cancel both end in _finish, which stores the outcome and
 * emits the signal that authenticate waits for. The coroutines test a QPointer after their waits,
 * since the object may be destroyed meanwhile.
 */
#include "native/fprint_biometry.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>

#include <memory>

namespace tavo {

FprintBiometry::FprintBiometry(QDBusConnection bus, std::chrono::milliseconds limit,
                               std::chrono::milliseconds callLimit, QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _limit(limit), _callLimit(callLimit)
{
}

QCoro::Task<std::optional<QList<QVariant>>> FprintBiometry::_call(QString path, QString interface, QString method,
                                                                  QList<QVariant> args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // This limit applies to each D-Bus call by itself; the wait for a finger has its own in
    // authenticate.
    QDBusPendingCall pending = _bus.asyncCall(message, static_cast<int>(_callLimit.count()));
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(pending);
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    // Nothing means an error or a timeout, while an empty list means success without return
    // values, so callers such as Claim test has_value().
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply.arguments();
}

QCoro::Task<QString> FprintBiometry::_defaultDevice()
{
    const auto reply = co_await _call(managerPath, managerInterface, QStringLiteral("GetDefaultDevice"), QList<QVariant>());
    // An error and an empty answer both become an empty path, which callers take as no reader.
    if (!reply || reply->isEmpty())
        co_return QString();
    co_return reply->first().value<QDBusObjectPath>().path();
}

QCoro::Task<bool> FprintBiometry::available()
{
    QPointer<FprintBiometry> self(this);
    const QString device = co_await _defaultDevice();
    if (!self || device.isEmpty())
        co_return false;
    // The empty user name is the caller's own.
    const QList<QVariant> me{QVariant(QString())};
    const auto fingers = co_await _call(device, deviceInterface, QStringLiteral("ListEnrolledFingers"), me);
    if (!self || !fingers || fingers->isEmpty())
        co_return false;
    co_return !fingers->first().toStringList().isEmpty();
}

void FprintBiometry::_finish(bool ok)
{
    // The first outcome wins: a cancel after a match does not undo it, and a late signal outside a
    // check is ignored.
    if (!_running || _outcome)
        return;
    _outcome = ok;
    Q_EMIT settled(ok);
}

void FprintBiometry::_onVerifyStatus(const QString &result, bool done)
{
    // Other results (retry the scan, swipe too short, finger not centred...) ask for another
    // touch and keep the check running.
    if (result == QLatin1String("verify-match"))
        _finish(true);
    else if (done)
        _finish(false);
}

// Works before the scan has begun too: the outcome is stored, and authenticate looks for it
// between its steps.
void FprintBiometry::cancel() { _finish(false); }

QCoro::Task<bool> FprintBiometry::authenticate(QString reason)
{
    Q_UNUSED(reason); // fprintd shows nothing; the window shows its own prompt
    if (_running)
        co_return false;
    QPointer<FprintBiometry> self(this);
    // Set before the first wait, so a second call made during it is refused at once.
    _running = true;
    _outcome.reset();

    const QString device = co_await _defaultDevice();
    if (!self)
        co_return false;
    if (device.isEmpty() || _outcome) {
        _running = false;
        co_return false;
    }
    const QList<QVariant> me{QVariant(QString())};
    const bool claimed = (co_await _call(device, deviceInterface, QStringLiteral("Claim"), me)).has_value();
    if (!self)
        co_return false;
    if (!claimed) {
        _running = false;
        co_return false;
    }

    // Connected before VerifyStart, so a result that comes quickly is not missed.
    _bus.connect(service, device, deviceInterface, QStringLiteral("VerifyStatus"), this,
                 SLOT(_onVerifyStatus(QString, bool)));
    bool started = false;
    if (!_outcome) {
        const QList<QVariant> anyFinger{QVariant(QStringLiteral("any"))};
        // A result or a cancel may come in before this call's answer is handled. The signal has
        // then been emitted already, which is why _outcome is tested before waiting for it.
        started = (co_await _call(device, deviceInterface, QStringLiteral("VerifyStart"), anyFinger)).has_value();
        if (!self)
            co_return false;
        // Gives up after the limit: no answer counts as a failure.
        if (started && !_outcome)
            co_await qCoro(this, &FprintBiometry::settled, _limit);
        if (!self)
            co_return false;
    }
    // When the limit runs out, _outcome is still empty and counts as false.
    const bool ok = started && _outcome.value_or(false);
    _bus.disconnect(service, device, deviceInterface, QStringLiteral("VerifyStatus"), this,
                    SLOT(_onVerifyStatus(QString, bool)));
    _running = false;

    if (started)
        co_await _call(device, deviceInterface, QStringLiteral("VerifyStop"), QList<QVariant>());
    if (!self)
        co_return ok;
    // Reached even when verification did not start, because the claim succeeded and would keep
    // other programs from using the reader.
    co_await _call(device, deviceInterface, QStringLiteral("Release"), QList<QVariant>());
    co_return ok;
}

} // namespace tavo
