#include "store/secure_store.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QtGlobal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace tavo {

namespace {
SecureStore *g_shared = nullptr;

QString unavailableText(const QString &detail)
{
    return QStringLiteral("защищённое хранилище недоступно: ") + detail;
}

// Starts `job` and waits for its `finished`. Returns false on time-out.
QCoro::Task<bool> runJob(QKeychain::Job *job, std::chrono::milliseconds timeout)
{
    job->setAutoDelete(true); // deleteLater() after `finished`, also when we gave up waiting
    job->setInsecureFallback(false);
    // The job begins now rather than on the next turn of the event loop (`start()` only queues
    // it): the keyring's service is reached on D-Bus's own thread while the caller goes on, so
    // the PIN lock's first read runs beside the root view's load instead of after the first
    // frame. Its end is watched from before it begins, as a backend may end inside its start.
    auto ended = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [ended] { *ended = true; });
    if (!QMetaObject::invokeMethod(job, "doStart", Qt::DirectConnection))
        job->start();
    if (*ended)
        co_return true;
    const auto result = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    co_return result.has_value();
}
} // namespace

SecureStore &SecureStore::shared()
{
    Q_ASSERT_X(g_shared, "SecureStore::shared", "no secure store set");
    return *g_shared;
}

void SecureStore::setShared(SecureStore *store) { g_shared = store; }

bool SecureStore::hasShared() { return g_shared != nullptr; }

// ---------------------------------------------------------------- MemorySecureStore

void MemorySecureStore::check() const
{
    if (_unavailable)
        throw SecureStoreError(unavailableText(QStringLiteral("нет службы")));
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    check();
    const auto it = _values.constFind(key);
    if (it == _values.cend())
        co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    check();
    _values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    check();
    _values.remove(key);
    co_return;
}

// ---------------------------------------------------------------- KeychainSecureStore

KeychainSecureStore::KeychainSecureStore(QString service, std::chrono::milliseconds timeout)
    : _service(std::move(service)), _timeout(timeout)
{
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QPointer<QKeychain::ReadPasswordJob> job = new QKeychain::ReadPasswordJob(_service);
    job->setKey(key);
    const bool done = co_await runJob(job, _timeout);
    // Resumed inside `finished`: the job is alive until control returns to the event loop.
    if (!done || !job)
        throw SecureStoreError(unavailableText(QStringLiteral("нет ответа")));
    switch (job->error()) {
    case QKeychain::NoError:
        co_return job->textData();
    case QKeychain::EntryNotFound:
        co_return std::nullopt;
    default:
        throw SecureStoreError(unavailableText(job->errorString()));
    }
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    QPointer<QKeychain::WritePasswordJob> job = new QKeychain::WritePasswordJob(_service);
    job->setKey(key);
    job->setTextData(value);
    const bool done = co_await runJob(job, _timeout);
    if (!done || !job)
        throw SecureStoreError(unavailableText(QStringLiteral("нет ответа")));
    if (job->error() != QKeychain::NoError)
        throw SecureStoreError(unavailableText(job->errorString()));
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    QPointer<QKeychain::DeletePasswordJob> job = new QKeychain::DeletePasswordJob(_service);
    job->setKey(key);
    const bool done = co_await runJob(job, _timeout);
    if (!done || !job)
        throw SecureStoreError(unavailableText(QStringLiteral("нет ответа")));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw SecureStoreError(unavailableText(job->errorString()));
}

} // namespace tavo
