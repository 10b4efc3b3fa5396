/*
 * Finds out which kinds of network connection are up and reports them again when the platform
 * signals a change. A probe asks NetworkManager over the system bus for its active connections and
 * then for the properties of each, all under one deadline, and turns to QNetworkInformation only
 * when NetworkManager is absent. The monitor listens to one of the same two sources, but uses its
 * signals merely as a trigger: each leads to a fresh probe, whose result is what gets emitted.
 * Failures end as an empty list rather than as an error.
 */
#include "diag/connectivity.h"

#include <QCoro/QCoroSignal>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QNetworkInformation>
#include <QPointer>

#include <memory>
#include <optional>

namespace tavo {

namespace {

// NetworkManager's documented D-Bus interface (https://networkmanager.dev/docs/api/latest/).
const QString kNmService = QString::fromLatin1("org.freedesktop.NetworkManager");
const QString kNmPath = QString::fromLatin1("/org/freedesktop/NetworkManager");
const QString kNmInterface = QString::fromLatin1("org.freedesktop.NetworkManager");
const QString kNmActiveInterface = QString::fromLatin1("org.freedesktop.NetworkManager.Connection.Active");
const QString kPropertiesInterface = QString::fromLatin1("org.freedesktop.DBus.Properties");
// NM_ACTIVE_CONNECTION_STATE_ACTIVATED
constexpr uint kNmActiveActivated = 2;

// What became of one call to NetworkManager.
enum class NmCall { answered, absent, failed };

// Sends one method call and waits for its reply, at most until the deadline. `absent` when
// there is no system bus or nobody owns NetworkManager's name; `failed` on any other error and
// at the deadline (NetworkManager is there but does not answer: no fallback then, since Qt's
// own NetworkManager backend would block on the same service).
QCoro::Task<NmCall> callUntil(QDBusMessage message, QDeadlineTimer deadline, QDBusMessage *reply)
{
    // remainingTime() gives 0 once the deadline has passed and -1 when there is none. An expired
    // deadline counts as `failed` before the bus is even looked at, so it never leads to the
    // fallback.
    const qint64 left = deadline.remainingTime();
    if (left == 0)
        co_return NmCall::failed;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return NmCall::absent;
    // Each call gets only what is left of the common limit: with 2000 ms in total and 600 ms
    // already spent, the timeout is 1400. The -1 of an endless deadline selects D-Bus's default
    // timeout.
    const int timeout = left < 0 ? -1 : int(std::max<qint64>(1, left));
    QDBusPendingCall call = bus.asyncCall(message, timeout);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(call);
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    *reply = watcher->reply();
    if (reply->type() == QDBusMessage::ReplyMessage)
        co_return NmCall::answered;
    // These two errors mean that nobody owns the service name, the case in which the caller may
    // fall back. Any other error, a timeout included, comes from a service that may well exist.
    const QString error = reply->errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        co_return NmCall::absent;
    co_return NmCall::failed;
}

// A call of org.freedesktop.DBus.Properties on one of NetworkManager's objects. (No initializer
// lists here: GCC 12 miscompiles them inside coroutines.)
QDBusMessage propertiesCall(const QString &path, const QString &method, const QString &interface,
                            const QString &property = QString())
{
    QDBusMessage message = QDBusMessage::createMethodCall(kNmService, path, kPropertiesInterface, method);
    QVariantList args;
    args.append(interface);
    // "Get" takes an interface and a property name, "GetAll" the interface alone, so an empty
    // property is left out of the arguments.
    if (!property.isEmpty())
        args.append(property);
    message.setArguments(args);
    return message;
}

// Unwraps a variant that D-Bus may deliver wrapped in QDBusVariant.
QVariant unwrap(QVariant value)
{
    // Takes off one layer of wrapping; a value that is not wrapped passes through unchanged.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

// Accepts both forms the value can have: a list already converted by Qt, or a raw QDBusArgument
// still to be read. Anything else gives an empty list, which the probe treats as no active
// connections.
QList<QDBusObjectPath> objectPathsOf(const QVariant &value)
{
    const QVariant v = unwrap(value);
    if (v.metaType() == QMetaType::fromType<QList<QDBusObjectPath>>())
        return v.value<QList<QDBusObjectPath>>();
    if (v.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
    return {};
}

// The same two forms as in objectPathsOf, for a property map. An empty result makes the probe skip
// the connection, since a missing State reads as 0.
QVariantMap variantMapOf(const QVariant &value)
{
    const QVariant v = unwrap(value);
    if (v.metaType() == QMetaType::fromType<QVariantMap>())
        return v.toMap();
    if (v.metaType() == QMetaType::fromType<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return {};
}

// The kinds NetworkManager reports; none when NetworkManager is not there (so that the caller
// can fall back); an empty list when it answers that no connection is activated, and when it
// fails or does not answer in time.
QCoro::Task<std::optional<ConnectivityKinds>> probeNetworkManager(QDeadlineTimer deadline)
{
    // Filled through a pointer while this coroutine is suspended. As a local it lives in the
    // coroutine's frame, so the pointer stays valid across the await.
    QDBusMessage active;
    const NmCall first = co_await callUntil(
        propertiesCall(kNmPath, QString::fromLatin1("Get"), kNmInterface, QString::fromLatin1("ActiveConnections")),
        deadline, &active);
    if (first == NmCall::absent)
        co_return std::nullopt;
    if (first == NmCall::failed || active.arguments().isEmpty())
        co_return ConnectivityKinds{};
    const QList<QDBusObjectPath> paths = objectPathsOf(active.arguments().constFirst());

    ConnectivityKinds kinds;
    for (const QDBusObjectPath &path : paths) {
        QDBusMessage props;
        const NmCall call = co_await callUntil(
            propertiesCall(path.path(), QString::fromLatin1("GetAll"), kNmActiveInterface), deadline, &props);
        if (call != NmCall::answered || props.arguments().isEmpty()) {
            // Running out of time discards the kinds gathered so far, so a caller gets a full
            // answer or an empty one and not a part that looks complete.
            if (deadline.hasExpired())
                co_return ConnectivityKinds{};
            continue; // the connection went away meanwhile
        }
        const QVariantMap map = variantMapOf(props.arguments().constFirst());
        if (unwrap(map.value(QString::fromLatin1("State"))).toUInt() != kNmActiveActivated)
            continue;
        const QString type = unwrap(map.value(QString::fromLatin1("Type"))).toString();
        // The loopback connection says nothing about reaching a network; without this line it
        // would be counted as `other`.
        if (type == QLatin1String("loopback"))
            continue;
        const ConnectivityKind kind =
            connectivityKindOfNmType(type, unwrap(map.value(QString::fromLatin1("Vpn"))).toBool());
        // Keeps the first occurrence only: two Ethernet connections and one Wi-Fi give {ethernet,
        // wifi}.
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    co_return kinds;
}

// Loads a backend only if the process has none yet. A known medium is reported unless the state is
// Disconnected. An unknown medium becomes `other` when the reachability is at least known, and an
// empty list when neither is.
ConnectivityKinds probeNetworkInformation()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return {};
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info)
        return {};
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected)
        return {};
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi: return {ConnectivityKind::wifi};
    case QNetworkInformation::TransportMedium::Ethernet: return {ConnectivityKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular: return {ConnectivityKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth: return {ConnectivityKind::bluetooth};
    case QNetworkInformation::TransportMedium::Unknown: break;
    }
    if (info->reachability() == QNetworkInformation::Reachability::Unknown)
        return {};
    return {ConnectivityKind::other};
}

} // namespace

// The VPN test comes first, so an active VPN is not taken for the type it is built on: "tun" with
// the flag set gives vpn, and without it falls through to other. "pppoe" and "infiniband" count as
// ethernet.
ConnectivityKind connectivityKindOfNmType(const QString &type, bool vpnFlag)
{
    if (vpnFlag || type == QLatin1String("vpn") || type == QLatin1String("wireguard"))
        return ConnectivityKind::vpn;
    if (type == QLatin1String("802-11-wireless") || type == QLatin1String("wifi-p2p")
        || type == QLatin1String("802-11-olpc-mesh"))
        return ConnectivityKind::wifi;
    if (type == QLatin1String("802-3-ethernet") || type == QLatin1String("pppoe")
        || type == QLatin1String("infiniband"))
        return ConnectivityKind::ethernet;
    if (type == QLatin1String("gsm") || type == QLatin1String("cdma") || type == QLatin1String("wimax"))
        return ConnectivityKind::mobile;
    if (type == QLatin1String("bluetooth"))
        return ConnectivityKind::bluetooth;
    return ConnectivityKind::other;
}

QCoro::Task<ConnectivityKinds> probeConnectivity(std::chrono::milliseconds limit)
{
    try {
        // Started once and passed down by value, so the limit covers the whole probe and not each
        // call separately.
        const QDeadlineTimer deadline(limit);
        const std::optional<ConnectivityKinds> nm = co_await probeNetworkManager(deadline);
        if (nm)
            co_return *nm;
        // QNetworkInformation is asked synchronously and knows no deadline, so it is not started
        // once the time is used up.
        if (deadline.hasExpired())
            co_return ConnectivityKinds{};
        const ConnectivityKinds fallback = probeNetworkInformation();
        co_return fallback;
    } catch (...) {
        co_return ConnectivityKinds{};
    }
}

ConnectivityMonitor::ConnectivityMonitor(QObject *parent) : QObject(parent) {}

ConnectivityMonitor::~ConnectivityMonitor() = default;

// Returns true at once when already watching, so signals are not connected twice. After a failure
// `_started` stays false and a later call tries again. Nothing is emitted here: the first report
// follows the first change.
bool ConnectivityMonitor::start()
{
    if (_started)
        return true;
    QDBusConnection bus = QDBusConnection::systemBus();
    bool watching = false;
    // NetworkManager when it runs (asking the bus daemon who owns the name is quick); Qt's
    // QNetworkInformation otherwise.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kNmService).value()) {
        // Both signals lead to a slot without parameters, which QtDBus allows; their contents are
        // not needed because the slot probes anew. One successful connection is enough to keep the
        // Qt fallback below from being used.
        watching |= bus.connect(kNmService, kNmPath, kNmInterface, QStringLiteral("StateChanged"),
                                this, SLOT(onNmChanged()));
        watching |= bus.connect(kNmService, kNmPath, kPropertiesInterface,
                                QStringLiteral("PropertiesChanged"), this, SLOT(onNmChanged()));
    }
    if (!watching && (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend())) {
        if (auto *info = QNetworkInformation::instance()) {
            connect(info, &QNetworkInformation::reachabilityChanged, this, &ConnectivityMonitor::onNmChanged);
            connect(info, &QNetworkInformation::transportMediumChanged, this, &ConnectivityMonitor::onNmChanged);
            watching = true;
        }
    }
    _started = watching;
    return watching;
}

void ConnectivityMonitor::onNmChanged() { reprobe(); }

// Runs at most one probe at a time. Five signals during a running probe set `_again` five times
// but cause a single further probe, which starts after the running one has reported and so sees
// the latest state.
void ConnectivityMonitor::reprobe()
{
    if (_probing) {
        _again = true; // one more probe once the running one ends
        return;
    }
    _probing = true;
    QPointer<ConnectivityMonitor> self(this);
    QCoro::connect(probeConnectivity(), this, [self](const ConnectivityKinds &kinds) {
        if (!self)
            return;
        // Cleared before the follow-up below, which would otherwise find a probe still marked as
        // running and start nothing.
        self->_probing = false;
        Q_EMIT self->changed(kinds);
        if (self->_again) {
            // Reset first, or each finished probe would start another without end.
            self->_again = false;
            self->reprobe();
        }
    });
}

} // namespace tavo
