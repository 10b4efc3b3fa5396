#pragma once

// What the window benchmarks share: waiting for the next frame a Qt Quick window shows, letting a
// window settle, and the intervals between the frames it swaps.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <vector>

namespace bench {

// Asks for a frame and runs the event loop until the window has swapped one (at most 5 s);
// the time it took, in ms.
inline double nextFrame(QQuickWindow *window)
{
    bool swapped = false;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    window->update();
    while (!swapped && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs the event loop and draws frames for `ms` ms.
inline void settle(QQuickWindow *window, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        nextFrame(window);
    }
}

// From its making, the intervals between the frames the window swaps, in ms; `clock` runs from
// the same moment.
class FrameIntervals {
public:
    explicit FrameIntervals(QQuickWindow *window)
    {
        clock.start();
        _connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            const qint64 now = clock.nsecsElapsed();
            if (_lastNs >= 0)
                intervals.push_back(double(now - _lastNs) / 1e6);
            _lastNs = now;
        });
    }
    ~FrameIntervals() { QObject::disconnect(_connection); }
    FrameIntervals(const FrameIntervals &) = delete;
    FrameIntervals &operator=(const FrameIntervals &) = delete;

    QElapsedTimer clock;
    std::vector<double> intervals;

private:
    QMetaObject::Connection _connection;
    qint64 _lastNs = -1;
};

} // namespace bench
