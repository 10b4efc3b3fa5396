/*
 * Runs each action once on a QTimer the scheduler owns; the id table holds only pending timers, so
 * cancelling an id that has already fired or was never given out does nothing.
 */
#include "session/scheduler.h"

#include <QTimer>

namespace tavo {

int QtScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> action)
{
    const int id = _next++;
    auto *timer = new QTimer(&_owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, action = std::move(action)] {
        _timers.remove(id);
        timer->deleteLater();
        action();
    });
    _timers.insert(id, timer);
    timer->start(delay);
    return id;
}

void QtScheduler::cancel(int id)
{
    if (QObject *timer = _timers.take(id))
        delete timer;
}

} // namespace tavo
