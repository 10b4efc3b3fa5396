#pragma once

// What the window benchmarks share: waiting for the next frame a Qt Quick window shows, and
// letting a window settle.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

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

} // namespace bench
