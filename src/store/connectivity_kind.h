#pragma once

// The kinds of network connection: what the auto-download rules decide by, and what the
// connectivity monitor and the traffic meter (diag/) report and count by.

#include <QList>
#include <QMetaType>

namespace tavo {

// A kind of network connection the platform reports. Wi-Fi, Ethernet, mobile and VPN are told
// apart; everything else is `other`.
enum class ConnectivityKind { wifi, ethernet, mobile, vpn, bluetooth, other, none };

using ConnectivityKinds = QList<ConnectivityKind>;

} // namespace tavo

// Carried in QVariant and in test tables.
Q_DECLARE_METATYPE(tavo::ConnectivityKind)
