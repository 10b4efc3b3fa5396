#pragma once

// What the window benchmarks share: waiting for the next frame a Qt Quick window shows, letting
// a window settle, the intervals between the frames it swaps, a list's row item, the frame times
// of a list scrolled to its top, and how many objects a loaded side made.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

namespace bench {

// Says so when the frames are not drawn on the UI thread (QSG_RENDER_LOOP=basic, under Xvfb): only
// then do the window benchmarks' frame times compare.
inline void noteRenderLoop()
{
    if (qEnvironmentVariable("QSG_RENDER_LOOP") != QLatin1String("basic"))
        std::fprintf(stderr, "note: run with QSG_RENDER_LOOP=basic (under Xvfb): then the UI thread draws the frames "
                             "and their times compare\n");
}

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

// Runs the event loop and draws frames for `ms` milliseconds.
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

// The item of `row` of a ListView, when it is made.
inline QQuickItem *itemAt(QQuickItem *list, int row)
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item;
}

// Moves a ListView towards its top at `speed` px/s, its position set from the clock before each
// frame, until the top or `seconds`; the intervals between the frames swapped meanwhile, in ms.
inline std::vector<double> scrollUp(QQuickWindow *window, QQuickItem *list, double speed, double seconds)
{
    const qreal startY = list->property("contentY").toReal();
    FrameIntervals frames(window);
    while (frames.clock.elapsed() < qint64(seconds * 1000)) {
        const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
        const qreal y = std::max(top, startY - speed * double(frames.clock.nsecsElapsed()) / 1e9);
        list->setProperty("contentY", y);
        nextFrame(window);
        if (y <= top)
            break;
    }
    return frames.intervals;
}

// How many objects the item of the window's Loader named "loader" made (its QObject tree, the
// item included) and how many of them are items (its item tree); with `listKinds`, the classes
// they are of go to stderr, the commonest first.
inline std::pair<int, int> loadedObjects(QQuickWindow *window, bool listKinds)
{
    auto *loader = window->findChild<QObject *>(QStringLiteral("loader"));
    auto *top = loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    if (!top)
        return {0, 0};
    int items = 0;
    const auto countItems = [&items](auto &&self, QQuickItem *item) -> void {
        ++items;
        for (QQuickItem *child : item->childItems())
            self(self, child);
    };
    countItems(countItems, top);
    const QList<QObject *> objects = top->findChildren<QObject *>();
    if (listKinds) {
        std::map<QString, int> byClass;
        for (QObject *object : objects)
            ++byClass[QString::fromLatin1(object->metaObject()->className())];
        std::vector<std::pair<int, QString>> sorted;
        for (const auto &[name, count] : byClass)
            sorted.emplace_back(count, name);
        std::sort(sorted.rbegin(), sorted.rend());
        for (const auto &[count, name] : sorted)
            std::fprintf(stderr, "  %5d %s\n", count, qPrintable(name));
    }
    return {int(objects.size()) + 1, items};
}

} // namespace bench
