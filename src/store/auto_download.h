#pragma once

// The user's rules for downloading incoming media without a tap, per kind of network and media
// kind, with a size limit. One instance per process (I()); stored under "tavo.autodl.v1".

#include "protocol/media_kind.h"
#include "store/connectivity_kind.h"

#include <QObject>

#include <array>

namespace tavo {

// The networks the rules tell apart, in this order; their names are their stored keys.
enum class NetworkSlice { wifi, mobile };

QString networkSliceKey(NetworkSlice slice);

struct SliceRules {
    bool enabled = true;
    bool photos = true;
    bool videos = false;
    bool documents = false;

    bool operator==(const SliceRules &) const = default;
};

class AutoDownloadPolicy : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kDefaultMaxBytes = 10485760; // 10 MiB

    AutoDownloadPolicy();

    // The shared policy, made with the defaults on first use.
    static AutoDownloadPolicy &I();

    // Defaults: wifi {enabled, photos}; mobile {enabled}; maxBytes 10 MiB.
    SliceRules &rules(NetworkSlice slice) { return _slices[size_t(slice)]; }
    const SliceRules &rules(NetworkSlice slice) const { return _slices[size_t(slice)]; }
    qint64 maxBytes() const { return _maxBytes; } // 0: no limit
    void setMaxBytes(qint64 bytes) { _maxBytes = bytes; }

    // Reads "tavo.autodl.v1" from the process-wide preferences store (nothing stored: no
    // change, no notification). A damaged value leaves what was read before the damage; the
    // listeners are notified in either case.
    void load();
    // Writes the policy to "tavo.autodl.v1"; errors are ignored; does not notify.
    void save() const;

    // Whether an attachment of `kind` and `size` bytes is downloaded at once on the given networks:
    // Wi-Fi or Ethernet use the wifi rules, else mobile or VPN the mobile rules, else nothing.
    // Only photos, videos and documents are ever downloaded automatically.
    bool allows(MediaKind kind, qint64 size, const ConnectivityKinds &connectivity) const;

    static QString storageKey() { return QStringLiteral("tavo.autodl.v1"); }

    // The stored JSON text of the current rules.
    QByteArray toJson() const;

Q_SIGNALS:
    void changed();

private:
    std::array<SliceRules, 2> _slices;
    qint64 _maxBytes = kDefaultMaxBytes;
};

} // namespace tavo
