#pragma once

#include <QList>

namespace tavo {

// A kind of network connection the platform reports. Wi-Fi, Ethernet, mobile and VPN are told
// apart; everything else is `other`.
enum class ConnectivityKind { wifi, ethernet, mobile, vpn, bluetooth, other, none };

using ConnectivityKinds = QList<ConnectivityKind>;

} // namespace tavo
