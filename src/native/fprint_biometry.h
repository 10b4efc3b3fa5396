#pragma once

// Biometric unlocking on the Linux desktop: fprintd (net.reactivated.Fprint) on the system bus.
// Available when fprintd has a default reader and the user has at least one finger enrolled on
// it. A check claims the reader, verifies any enrolled finger, counts only "verify-match" as a
// success, stops and releases the reader again, and gives up after 30 s. Without fprintd, a
// reader or a bus everything answers false; nothing here throws.

#include "session/pin_lock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tavo {

class FprintBiometry : public QObject, public Biometry {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("net.reactivated.Fprint");
    static inline const QString managerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
    static inline const QString managerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
    static inline const QString deviceInterface = QStringLiteral("net.reactivated.Fprint.Device");
    static constexpr std::chrono::milliseconds defaultLimit{30000};

    // `callLimit` bounds each D-Bus call, `limit` the whole wait for a finger.
    explicit FprintBiometry(QDBusConnection bus = QDBusConnection::systemBus(),
                            std::chrono::milliseconds limit = defaultLimit,
                            std::chrono::milliseconds callLimit = std::chrono::milliseconds(3000),
                            QObject *parent = nullptr);

    QCoro::Task<bool> available() override;
    QCoro::Task<bool> authenticate(QString reason) override;
    void cancel() override;

Q_SIGNALS:
    // Internal: the running check has its answer (a verify result, or a cancel).
    void settled(bool ok);

private Q_SLOTS:
    void _onVerifyStatus(const QString &result, bool done);

private:
    void _finish(bool ok);
    // The reader's object path; empty when there is none or the call failed.
    QCoro::Task<QString> _defaultDevice();
    // Calls `method` and gives the reply, or none on an error or time-out.
    QCoro::Task<std::optional<QList<QVariant>>> _call(QString path, QString interface, QString method,
                                                      QList<QVariant> args);

    QDBusConnection _bus;
    std::chrono::milliseconds _limit;
    std::chrono::milliseconds _callLimit;
    bool _running = false;
    std::optional<bool> _outcome;
};

} // namespace tavo
