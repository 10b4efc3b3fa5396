#include "store/local_db_loader.h"

#include <QDebug>
#include <QSet>

#include <mutex>
#include <optional>
#include <thread>

namespace tavo {

struct LocalDbLoader::Shared {
    std::mutex mutex;
    LocalDbLoader *owner = nullptr; // none once the loader is gone: nothing is handed over then
    Plan plan;                      // in the order to read
    qsizetype planAt = 0;           // the next of `plan` to look at
    QList<qint64> priority;         // asked for first, the latest first
    QSet<qint64> passed;            // read or skipped
    QList<ChatHistory> ready;       // read, not taken yet
    bool posted = false;            // a delivery of `ready` is on its way
    bool done = false;
    bool failed = false;

    // The next chat to read; none when every chat is read or the loader is gone.
    std::optional<QPair<qint64, qint64>> next()
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return std::nullopt;
        // A chat asked for is read before the plan's next one, below the seq the plan gives.
        while (!priority.isEmpty()) {
            const qint64 chatId = priority.takeLast();
            if (passed.contains(chatId))
                continue;
            for (const auto &entry : std::as_const(plan)) {
                if (entry.first == chatId) {
                    passed.insert(chatId);
                    return entry;
                }
            }
        }
        while (planAt < plan.size()) {
            const auto entry = plan.at(planAt++);
            if (passed.contains(entry.first))
                continue;
            passed.insert(entry.first);
            return entry;
        }
        return std::nullopt;
    }

    // Tells the loader, on its own thread, that there is something for it; one delivery waits
    // at a time, and take() lets the next one through. Called with the mutex held, so the loader
    // cannot go away meanwhile.
    void post()
    {
        if (!owner || posted)
            return;
        posted = true;
        LocalDbLoader *to = owner;
        QMetaObject::invokeMethod(to, [to] { Q_EMIT to->ready(); }, Qt::QueuedConnection);
    }
};

LocalDbLoader::LocalDbLoader(LocalDb::ReaderSource source, Plan plan, Pause pause, QObject *parent)
    : QObject(parent), _source(std::move(source)), _pause(std::move(pause)), _shared(std::make_shared<Shared>())
{
    _shared->owner = this;
    _shared->plan = std::move(plan);
}

LocalDbLoader::~LocalDbLoader()
{
    // A delivery already posted is dropped with this object.
    std::lock_guard lock(_shared->mutex);
    _shared->owner = nullptr;
}

void LocalDbLoader::start()
{
    if (_started)
        return;
    _started = true;
    std::thread(&LocalDbLoader::_run, _shared, _source, _pause).detach();
}

void LocalDbLoader::prioritize(qint64 chatId)
{
    std::lock_guard lock(_shared->mutex);
    if (!_shared->passed.contains(chatId))
        _shared->priority.append(chatId);
}

void LocalDbLoader::skip(qint64 chatId)
{
    std::lock_guard lock(_shared->mutex);
    _shared->passed.insert(chatId);
}

QList<LocalDbLoader::ChatHistory> LocalDbLoader::take()
{
    std::lock_guard lock(_shared->mutex);
    _shared->posted = false;
    return std::exchange(_shared->ready, {});
}

bool LocalDbLoader::done() const
{
    std::lock_guard lock(_shared->mutex);
    return _shared->done;
}

bool LocalDbLoader::failed() const
{
    std::lock_guard lock(_shared->mutex);
    return _shared->failed;
}

void LocalDbLoader::_run(std::shared_ptr<Shared> shared, LocalDb::ReaderSource source, Pause pause)
{
    std::unique_ptr<LocalDb> reader;
    try {
        reader = LocalDb::openReader(source);
    } catch (const std::exception &error) {
        qInfo().noquote() << QStringLiteral("tavo.LocalDb: история читается без отдельного соединения: ")
                                 + QString::fromUtf8(error.what());
        std::lock_guard lock(shared->mutex);
        shared->failed = true;
        shared->done = true;
        shared->post();
        return;
    }
    for (bool more = true; more;) {
        if (pause)
            pause();
        QList<ChatHistory> slice;
        int messages = 0;
        while (messages < sliceMessages) {
            const std::optional<QPair<qint64, qint64>> chat = shared->next();
            if (!chat) {
                more = false;
                break;
            }
            ChatHistory history{chat->first, chat->second, reader->loadOlder(chat->first, chat->second)};
            messages += int(history.messages.size()) + 1;
            slice.append(std::move(history));
        }
        if (slice.isEmpty())
            break;
        std::lock_guard lock(shared->mutex);
        shared->ready.append(std::move(slice));
        shared->post();
    }
    reader.reset();
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->posted = false; // the end is told even when a delivery is still on its way
    shared->post();
}

} // namespace tavo
