#include "native/single_instance.h"

#include "native/native_log.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>

#include <cstdio>

namespace tavo {

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(bus) {}

SingleInstance::~SingleInstance()
{
    if (_primary)
        _bus.unregisterService(service);
    if (_registered)
        _bus.unregisterObject(path);
}

SingleInstance::Outcome SingleInstance::claimOrHandOver(const QStringList &links, const ActivationToken &token,
                                                        int timeoutMs)
{
    if (!_bus.isConnected())
        return Outcome::standalone;
    // Twice: an owner that ends between our try for the name and our call leaves it free.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (_claim())
            return Outcome::primary;
        bool failed = false;
        if (_handOver(links, token, timeoutMs, failed))
            return Outcome::handedOver;
        if (failed)
            return Outcome::failed;
    }
    return Outcome::failed;
}

bool SingleInstance::_claim()
{
    // The object first, so that a call that comes the moment the name is ours finds it.
    if (!_registered) {
        _registered = _bus.registerObject(path, this, QDBusConnection::ExportAllSlots);
        if (!_registered) {
            nativeLog(QStringLiteral("не удалось выставить ") + path + QStringLiteral(": ") + _bus.lastError().message());
            return false;
        }
    }
    // Not queued and not replaceable: the first start keeps the name until it ends.
    QDBusConnectionInterface *bus = _bus.interface();
    if (!bus)
        return false;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus->registerService(service, QDBusConnectionInterface::DontQueueService,
                             QDBusConnectionInterface::DontAllowReplacement);
    _primary = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return _primary;
}

bool SingleInstance::_handOver(const QStringList &links, const ActivationToken &token, int timeoutMs, bool &failed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface,
                                                       links.isEmpty() ? QStringLiteral("Activate")
                                                                       : QStringLiteral("Open"));
    if (!links.isEmpty())
        call << links;
    call << token.platformData();
    // A local event loop while waiting: the owner may be an object of this very process.
    const QDBusMessage reply = _bus.call(call, QDBus::BlockWithGui, timeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const QDBusError error(reply);
    if (error.type() == QDBusError::ServiceUnknown)
        return false;
    nativeLog(QStringLiteral("запущенная копия программы не ответила: ") + error.message());
    failed = true;
    return false;
}

void SingleInstance::Activate(const QVariantMap &platformData)
{
    Q_EMIT activateRequested(ActivationToken::fromPlatformData(platformData));
}

void SingleInstance::Open(const QStringList &uris, const QVariantMap &platformData)
{
    Q_EMIT openRequested(uris, ActivationToken::fromPlatformData(platformData));
}

void SingleInstance::ActivateAction(const QString &actionName, const QVariantList &parameter,
                                    const QVariantMap &platformData)
{
    Q_UNUSED(actionName);
    Q_UNUSED(parameter);
    Q_UNUSED(platformData);
}

} // namespace tavo
