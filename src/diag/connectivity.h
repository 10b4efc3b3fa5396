#pragma once

// Network connectivity as the traffic meter and the auto-download rules see it: the set of
// current connection kinds, asked on demand (answered within a limit, else none) and a stream
// of changes. The platform side is a small layer of our own over NetworkManager's D-Bus API
// (org.freedesktop.NetworkManager on the system bus), with Qt's QNetworkInformation as the
// fallback where NetworkManager does not answer.

#include "store/connectivity_kind.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace tavo {

// A function that yields the current connectivity kinds. The traffic meter runs one for every
// media count; tests pass a fake.
using ConnectivityProbe = std::function<QCoro::Task<ConnectivityKinds>()>;

// The current kinds: NetworkManager's active connections that are activated, each once, in the
// order NetworkManager lists them; when NetworkManager is not running (no system bus, nobody owns
// its name), the medium that QNetworkInformation reports. An empty list when NetworkManager does
// not answer within `limit` (no fallback then: Qt's backend would block on the same service), on
// any failure, and when no connection is up. Never throws.
QCoro::Task<ConnectivityKinds> probeConnectivity(
    std::chrono::milliseconds limit = std::chrono::seconds(2));

// The kind of a NetworkManager connection type ("802-11-wireless", "802-3-ethernet", "gsm",
// "vpn", "wireguard", ...); `vpn` when the active connection says it is a VPN whatever its type.
ConnectivityKind connectivityKindOfNmType(const QString &type, bool vpnFlag = false);

// Watches the platform and reports the current kinds after every change (the stream of changes).
// Built on NetworkManager's StateChanged and PropertiesChanged signals, else on
// QNetworkInformation's change signals; `start` says whether either source could be watched.
class ConnectivityMonitor : public QObject {
    Q_OBJECT

public:
    explicit ConnectivityMonitor(QObject *parent = nullptr);
    ~ConnectivityMonitor() override;

    bool start();

Q_SIGNALS:
    void changed(const tavo::ConnectivityKinds &kinds);

private Q_SLOTS:
    void onNmChanged();

private:
    void reprobe();

    bool _started = false;
    bool _probing = false;
    bool _again = false;
};

} // namespace tavo
