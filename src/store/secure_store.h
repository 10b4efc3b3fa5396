#pragma once

// The secure store for secret values (the sign-in tokens, each account's database key, the PIN
// keys): an interface, the real store on the Secret Service through QtKeychain, and an in-memory
// store for tests.
//
// Every operation is a QCoro coroutine: QtKeychain's jobs are asynchronous (D-Bus round trips, and
// an unlock prompt of the keyring when it is locked), and awaiting them with co_await keeps the UI
// event loop running without a nested event loop. Callers co_await the tasks; tests may use
// QCoro::waitFor. Arguments are taken by value because they must outlive each suspension.

#include "protocol/errors.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace tavo {

// The secure store could not be reached or refused the operation. Secrets are then never written
// anywhere else: the operation that needed the secure store fails with this error.
class SecureStoreError : public TavoError {
public:
    using TavoError::TavoError;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The text under `key`, or none when the store holds nothing there. Throws SecureStoreError
    // when the store cannot be reached.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Stores `value` under `key`, replacing what was there. Throws SecureStoreError.
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removes `key`; removing a missing key succeeds. Throws SecureStoreError.
    virtual QCoro::Task<> remove(QString key) = 0;

    // The process-wide store. The process entry sets the real one; tests set their own.
    // Asking before one is set is a programming error.
    static SecureStore &shared();
    static void setShared(SecureStore *store);
    static bool hasShared();
};

// Keeps secrets in memory: for tests. `setUnavailable(true)` makes every later call fail with
// SecureStoreError, as an unreachable Secret Service does.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    void setUnavailable(bool unavailable) { _unavailable = unavailable; }
    const QHash<QString, QString> &values() const { return _values; }
    // Synchronous access for test set-up.
    void put(const QString &key, const QString &value) { _values.insert(key, value); }

private:
    void check() const;

    QHash<QString, QString> _values;
    bool _unavailable = false;
};

// The real store: the freedesktop Secret Service (GNOME Keyring, KWallet's bridge, KeePassXC...)
// through QtKeychain. Entries live under the service name (default "dev.kelto.tavo") with the key
// as the account name. QtKeychain's insecure fallback (a plain settings file) is always off.
//
// Every operation waits a bounded time: a Secret Service that does not answer (hung, or a
// keyring whose unlock prompt nobody answers) counts as unreachable once `timeout` has passed,
// and the operation fails with SecureStoreError. D-Bus itself would wait 25 s or more. The job
// runs on and deletes itself when it ends; its late result is dropped.
class KeychainSecureStore : public SecureStore {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    explicit KeychainSecureStore(QString service = QStringLiteral("dev.kelto.tavo"),
                                 std::chrono::milliseconds timeout = defaultTimeout);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString _service;
    std::chrono::milliseconds _timeout;
};

} // namespace tavo
