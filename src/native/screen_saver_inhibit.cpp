/*
 * Reconciles what the caller wants (`_wanted`) with what the service has been asked for and
 * granted (`_asking`, `_cookie`). Calls to the bus are asynchronous, so the two can differ while
 * an answer is on its way; the reply handler in `hold` settles the difference.
 */
#include "native/screen_saver_inhibit.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace tavo {

namespace {

const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(std::move(bus))
{
}

ScreenSaverInhibitor::~ScreenSaverInhibitor()
{
    // A cookie left held would keep the screen on until this process ends.
    if (_cookie)
        _unInhibit(*_cookie);
}

void ScreenSaverInhibitor::hold(const QString &reason)
{
    // Set before the early return: a hold that follows a release while the first answer is still
    // awaited sends no second request, and the cookie that arrives is kept.
    _wanted = true;
    if (_cookie || _asking || !_bus.isConnected())
        return;
    _asking = true;
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, screenSaverInterface, QStringLiteral("Inhibit"));
    message.setArguments({QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Tavo")
                                                                        : QCoreApplication::applicationName(),
                          reason});
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Cleared on an error too, so that a later hold can ask again.
        _asking = false;
        const QDBusPendingReply<uint> reply = *watcher;
        if (!reply.isError()) {
            if (_wanted)
                _cookie = reply.value();
            else
                _unInhibit(reply.value()); // released while the answer was on its way
        }
        Q_EMIT settled();
    });
}

void ScreenSaverInhibitor::release()
{
    _wanted = false;
    // The cookie is taken out before the call, so a repeated release or the destructor does not
    // give it back twice.
    if (const std::optional<uint> cookie = std::exchange(_cookie, std::nullopt))
        _unInhibit(*cookie);
}

void ScreenSaverInhibitor::_unInhibit(uint cookie)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, screenSaverInterface, QStringLiteral("UnInhibit"));
    message.setArguments({cookie});
    // A child of this object: when called from the destructor, the request is sent but its watcher
    // goes before reporting an answer.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        Q_EMIT settled();
    });
}

} // namespace tavo
