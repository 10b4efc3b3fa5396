#pragma once
// What the tests of the stateful handlers share to talk to the test server: short connection
// limits, a connection signed in with a device session's token, and the error an operation ends with.

#include "protocol/connection.h"
#include "protocol/errors.h"

#include "support/wait_task.h"

#include <QString>

#include <chrono>

namespace tavo::testserver {

// Limits short enough for a test on 127.0.0.1, long enough for a slow machine.
inline tavo::ConnectionTimings fast()
{
    using namespace std::chrono_literals;
    tavo::ConnectionTimings timings;
    timings.request = 3000ms;
    timings.send = 3000ms;
    timings.open = 3000ms;
    timings.close = 300ms;
    return timings;
}

// Opens the connection and signs it in with an access token.
inline void connectAndSignIn(tavo::TavoConnection &connection, const QString &accessToken)
{
    waitTask(connection.connect());
    waitTask(connection.tokenAuth(accessToken));
}

// The error code an operation ends with; UNSPECIFIED when it succeeds.
template <typename T>
tavo::v1::ErrorCode errorOf(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const tavo::TavoApiError &error) {
        return error.code();
    }
    return tavo::v1::ERROR_CODE_UNSPECIFIED;
}

} // namespace tavo::testserver
