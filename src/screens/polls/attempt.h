#pragma once

// Awaits a request and answers the failure it ended with, none when it succeeded: the actions of
// this family show a failure (error line, snack bar) rather than pass it on. The session's
// operations take their arguments by value, so a request started here holds its own copies.

#include <QCoro/QCoroTask>

#include <exception>

namespace tavo {

// How a request ended: its error, none when it succeeded. (A task cannot answer an
// exception_ptr itself: it keeps its own error in one.)
struct Failure {
    std::exception_ptr error;
    explicit operator bool() const { return bool(error); }
};

template <typename T>
QCoro::Task<Failure> attempt(QCoro::Task<T> request)
{
    Failure failure;
    try {
        co_await std::move(request);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

// The request without its answer.
template <typename T>
QCoro::Task<void> discard(QCoro::Task<T> request)
{
    co_await std::move(request);
}

} // namespace tavo
