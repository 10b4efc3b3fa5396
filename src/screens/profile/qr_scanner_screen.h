#pragma once

// What the QR scanner page closes with: a profile link's username or an invite link's token.
// The scanner only reports what it read; the page that opened it decides what to do. Views pass
// a result along as an opaque value (a QVariant holding one of the two), and the deciding
// controller turns it back with `qrScanResultFrom`.

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

namespace tavo {

// A profile link was read; the username as written in it (letter case kept).
struct QrProfileResult {
    QString username;
    bool operator==(const QrProfileResult &) const = default;
};

// An invite link was read; its token.
struct QrInviteResult {
    QString token;
    bool operator==(const QrInviteResult &) const = default;
};

using QrScanResult = std::variant<QrProfileResult, QrInviteResult>;

// The value a view hands on for a result.
QVariant toVariant(const QrScanResult &result);
// The result a view handed on; none for anything else (no result, a closed scanner).
std::optional<QrScanResult> qrScanResultFrom(const QVariant &value);

} // namespace tavo

Q_DECLARE_METATYPE(tavo::QrProfileResult)
Q_DECLARE_METATYPE(tavo::QrInviteResult)
