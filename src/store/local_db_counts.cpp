#include "store/local_db_counts.h"

#include <QDebug>
#include <QHash>
#include <QSet>
#include <QThreadPool>

#include <mutex>

namespace tavo {

namespace {

constexpr int kCacheKiB = 256;

} // namespace

struct LocalDbCounts::Shared {
    struct Counted {
        Range range;
        int count = 0;
    };

    std::mutex mutex;
    bool stopped = false; // the owner is gone: the worker ends
    QList<Range> ranges;  // in the order to count
    qint64 me = 0;
    QHash<qint64, Counted> counted;
    QSet<qint64> forgotten; // counted or not, never handed out
    bool done = false;
};

LocalDbCounts::LocalDbCounts(LocalDb::ReaderSource source, QList<Range> ranges, qint64 me)
    : _shared(std::make_shared<Shared>())
{
    _shared->ranges = std::move(ranges);
    _shared->me = me;
    QThreadPool::globalInstance()->start([shared = _shared, source = std::move(source)] { _run(shared, source); });
}

LocalDbCounts::~LocalDbCounts()
{
    std::lock_guard lock(_shared->mutex);
    _shared->stopped = true;
}

std::optional<int> LocalDbCounts::take(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me)
{
    std::lock_guard lock(_shared->mutex);
    if (me != _shared->me)
        return std::nullopt;
    const auto found = _shared->counted.constFind(chatId);
    if (found == _shared->counted.cend())
        return std::nullopt;
    const Shared::Counted counted = *found;
    _shared->counted.erase(found);
    if (counted.range.afterSeq != afterSeq || counted.range.beforeSeq != beforeSeq)
        return std::nullopt;
    return counted.count;
}

void LocalDbCounts::forget(qint64 chatId)
{
    std::lock_guard lock(_shared->mutex);
    _shared->forgotten.insert(chatId);
    _shared->counted.remove(chatId);
}

bool LocalDbCounts::done() const
{
    std::lock_guard lock(_shared->mutex);
    return _shared->done;
}

void LocalDbCounts::_run(std::shared_ptr<Shared> shared, LocalDb::ReaderSource source)
{
    const auto end = [&shared] {
        std::lock_guard lock(shared->mutex);
        shared->done = true;
    };
    std::unique_ptr<LocalDb> reader;
    try {
        // Each count reads a few pages of its own chat once: a small page cache serves them.
        // SQLite's default would fault in 2 MiB of fresh memory beside the UI thread's start,
        // slowing it, and the process would keep it after the connection closes.
        reader = LocalDb::openReader(source, kCacheKiB);
    } catch (const std::exception &error) {
        qInfo().noquote() << QStringLiteral("tavo.LocalDb: непрочитанные считаются без отдельного соединения: ")
                                 + QString::fromUtf8(error.what());
        end();
        return;
    }
    // The plan is the worker's alone once it runs: only `stopped`, `forgotten` and `counted`
    // are shared.
    QList<Range> ranges;
    qint64 me = 0;
    {
        std::lock_guard lock(shared->mutex);
        ranges = std::exchange(shared->ranges, {});
        me = shared->me;
    }
    for (const Range &range : std::as_const(ranges)) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopped)
                break;
            if (shared->forgotten.contains(range.chatId))
                continue;
        }
        // A count that fails is left to the UI thread's own query.
        const std::optional<int> count = reader->tryCountUnread(range.chatId, range.afterSeq, range.beforeSeq, me);
        if (!count)
            continue;
        std::lock_guard lock(shared->mutex);
        // A chat forgotten while it was counted may have changed under the count.
        if (!shared->forgotten.contains(range.chatId))
            shared->counted.insert(range.chatId, Shared::Counted{range, *count});
    }
    reader.reset();
    end();
}

} // namespace tavo
