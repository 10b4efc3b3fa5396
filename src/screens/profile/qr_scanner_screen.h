#pragma once

// The QR scanner page's controller, and what the page closes with: a profile link's username or
// an invite link's token. The scanner only reports what it read; the page that opened it decides
// what to do. Views pass a result along as an opaque value (a QVariant holding one of the two),
// and the deciding controller turns it back with `qrScanResultFrom`.
//
// The camera and the decoder (ui/qr_camera.h) hand each frame's codes to `_onDetect`; the first
// profile or invite link among them is the one result, whatever comes after it.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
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

class QrScannerScreenController : public QObject {
    Q_OBJECT
    // A result has been handed on; nothing is read any more.
    Q_PROPERTY(bool handled READ handled NOTIFY handledChanged)
    // The description of the first camera failure; empty while the camera works.
    Q_PROPERTY(QString cameraError READ cameraError NOTIFY cameraErrorChanged)
    // The card's text in the camera's place; empty while the camera works.
    Q_PROPERTY(QString cameraErrorText READ cameraErrorText NOTIFY cameraErrorChanged)

public:
    static inline const QString notTavoLinkText =
        QStringLiteral("Это не ссылка Tavo — сканируйте QR-код профиля или приглашения");

    explicit QrScannerScreenController(QObject *parent = nullptr);

    // What one code's text is: a profile link that ends the trimmed text, else the first invite
    // link in it, else none.
    static std::optional<QrScanResult> recognise(const QString &text);

    bool handled() const { return _handled; }
    QString cameraError() const { return _cameraError; }
    QString cameraErrorText() const;

    // One detection: the codes' texts in the order read.
    Q_INVOKABLE void _onDetect(const QStringList &texts);
    // The camera failed; only the first description is kept.
    Q_INVOKABLE void cameraFailed(const QString &description);

Q_SIGNALS:
    void handledChanged();
    void cameraErrorChanged();
    // The one result (a value for `qrScanResultFrom`); the page closes with it.
    void finished(const QVariant &result);
    // A code that is neither link: the snack bar's text, shown for 4 s.
    void snack(const QString &text);

private:
    bool _handled = false;
    QString _cameraError;
};

} // namespace tavo

Q_DECLARE_METATYPE(tavo::QrProfileResult)
Q_DECLARE_METATYPE(tavo::QrInviteResult)
