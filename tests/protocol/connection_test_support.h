#pragma once

// Helpers for tests of TavoConnection: run a coroutine to its end from a test function, and
// read what it ended with.

#include "protocol/connection.h"
#include "protocol/errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace tavo::testing {

template <typename T>
struct Outcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool finished = false;
    qint64 elapsedMs = 0;

    bool ok() const { return finished && value.has_value(); }

    // The error's text when it is of kind E; none for another kind or no error.
    template <typename E>
    std::optional<QString> errorOf() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            if constexpr (std::is_base_of_v<TavoError, E>)
                return e.text();
            else
                return QString::fromUtf8(e.what());
        } catch (...) {
        }
        return std::nullopt;
    }

    // A readable description for failure messages.
    QString describe() const
    {
        if (!finished)
            return QStringLiteral("not finished");
        if (value)
            return QStringLiteral("succeeded");
        try {
            std::rethrow_exception(error);
        } catch (const TavoError &e) {
            return QStringLiteral("%1: %2").arg(QString::fromLatin1(typeid(e).name()), e.text());
        } catch (const std::exception &e) {
            return QStringLiteral("std::exception: %1").arg(QString::fromUtf8(e.what()));
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }
};

namespace detail {
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            out->value.emplace();
        } else {
            out->value.emplace(co_await task);
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
}
} // namespace detail

// Starts `task` and returns its outcome, filled in when it ends.
template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    detail::capture(std::move(task), out);
    return out;
}

// Runs the event loop until `done()` or `timeoutMs` passed; true when done.
template <typename Predicate>
bool spin(Predicate done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for `ms`.
inline void spinFor(int ms)
{
    spin([] { return false; }, ms);
}

// Runs `task` to its end (at most `timeoutMs`) and returns how it ended.
template <typename T>
Outcome<T> run(QCoro::Task<T> task, int timeoutMs = 10000)
{
    QElapsedTimer clock;
    clock.start();
    auto out = start(std::move(task));
    spin([&] { return out->finished; }, timeoutMs);
    out->elapsedMs = clock.elapsed();
    return *out;
}

} // namespace tavo::testing
