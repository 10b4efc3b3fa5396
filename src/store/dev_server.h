#pragma once

// A server address of the user's own, kept in the preferences store under "tavo_dev_server"
// (the trimmed text). The sign-in and registration screens use it, when set, instead of the
// saved server address and the built-in endpoint; a hidden dialog of the settings' about tile
// saves or clears it.
//
// The next sign-in sends the password to this address, so only a secure WebSocket address is
// taken: "wss://" with a host, or "ws://" to a loopback host (a server on this computer).
// Schemes compare without regard to case. `save` refuses anything else with DevServerError, and
// `load` ignores a stored value that is not such an address.

#include "protocol/errors.h"

#include <QString>

#include <optional>

namespace tavo {

// An address the override does not take. Its text says what is expected.
class DevServerError : public TavoError {
public:
    DevServerError();
};

class DevServerOverride {
public:
    static inline const QString storageKey = QStringLiteral("tavo_dev_server");

    // The stored address; none when absent, empty or not an acceptable address.
    static std::optional<QString> load();
    // Stores the trimmed address; none, empty or blank text removes the key. Throws
    // DevServerError for an address that is not acceptable, and the store's own errors.
    static void save(const std::optional<QString> &value);
    // "wss://" with a host, or "ws://" to a loopback host.
    static bool isAcceptable(const QString &address);
};

} // namespace tavo
