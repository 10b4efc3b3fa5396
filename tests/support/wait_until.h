// Waiting for a condition in a test without sleeping between rounds of events: QtTest sleeps
// 10 ms between them in qWaitFor and checks a QTRY_ condition every 50 ms, and each round trip
// to the in-process test server took one such sleep.

#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace tavo::test {

// Handles the events that are there, or waits for the next one, but no longer than a few
// milliseconds and no later than `deadline`.
inline void waitForEvents(const QDeadlineTimer &deadline)
{
    if (!QCoreApplication::instance()) {
        QTest::qWait(1);
        return;
    }
    // Wakes the wait for conditions no event announces (work on another thread).
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(int(std::clamp<qint64>(deadline.remainingTime(), 0, 5)));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// QTest::qWaitFor, but the condition is checked again after each round of events.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs = 5000)
{
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
    do {
        waitForEvents(deadline);
        if (done())
            return true;
    } while (!deadline.hasExpired());
    return false;
}

} // namespace tavo::test

// The QTRY_ macros check their condition again after each round of events instead of every 50 ms
// (QtTest's step), with the same time limits and messages.
#undef QTRY_LOOP_IMPL
#define QTRY_LOOP_IMPL(expr, timeoutValue, step)                                                   \
    if (!(expr)) {                                                                                 \
        QTest::qWait(0);                                                                           \
    }                                                                                              \
    int qt_test_i = 0;                                                                             \
    for (const QDeadlineTimer qt_test_deadline(timeoutValue, Qt::PreciseTimer);                    \
         qt_test_i < timeoutValue && !(QTest::runningTest() && QTest::currentTestFailed())         \
         && !(expr);                                                                               \
         qt_test_i = int(timeoutValue - qt_test_deadline.remainingTime())) {                       \
        ::tavo::test::waitForEvents(qt_test_deadline);                                             \
    }
