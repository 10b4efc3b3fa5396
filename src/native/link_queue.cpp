/*
 * Chains handlings through coroutines: `offer` starts one when idle, and its end starts the
 * waiting link or clears `_busy`, so `_busy` stays true across the whole chain.
 */
#include "native/link_queue.h"

#include "native/native_log.h"

#include <utility>

namespace tavo {

LinkQueue::LinkQueue(Handler handler) : _handler(std::move(handler)) {}

LinkQueue::~LinkQueue()
{
    *_alive = false;
}

void LinkQueue::offer(QString link)
{
    if (_busy) {
        _waiting = std::move(link);
        return;
    }
    _busy = true;
    QCoro::Task<void> handling = _handle(std::move(link));
    Q_UNUSED(handling);
}

QCoro::Task<void> LinkQueue::_handle(QString link)
{
    // Copied into the coroutine frame: if the queue is destroyed during the await, this flag can
    // still be read.
    const std::shared_ptr<bool> alive = _alive;
    try {
        // Named first: GCC 12 mishandles temporaries in co_await expressions.
        QCoro::Task<void> handling = _handler(link);
        co_await std::move(handling);
    } catch (const std::exception &e) {
        nativeLog(QStringLiteral("ссылка не обработана: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        nativeLog(QStringLiteral("ссылка не обработана"));
    }
    if (*alive)
        _handleNext();
}

void LinkQueue::_handleNext()
{
    // No loop inside the coroutine: GCC 12 loses a loop's locals across a co_await.
    if (!_waiting) {
        _busy = false;
        return;
    }
    QString link = std::move(*_waiting);
    // A moved-from optional still holds a value; without the reset the same slot would be handled
    // again.
    _waiting.reset();
    QCoro::Task<void> handling = _handle(std::move(link));
    Q_UNUSED(handling);
}

} // namespace tavo
