#pragma once

#include "contracts/envelope.pb.h"

#include <QString>

#include <chrono>
#include <exception>
#include <string>

namespace tavo {

// Base of every error the client raises on purpose. Each kind carries the text a person may see.
class TavoError : public std::exception {
public:
    explicit TavoError(QString text) : _text(std::move(text)), _utf8(_text.toStdString()) {}

    const QString &text() const noexcept { return _text; }
    const char *what() const noexcept override { return _utf8.c_str(); }

private:
    QString _text;
    std::string _utf8;
};

// Bytes that are not a valid encoding of a frame.
class WireDecodeError : public TavoError {
public:
    using TavoError::TavoError;
};

// An error reply of the server (the `error` body of a reply). Its text is
// "[" + the wire name of the code + "] " + the server's message; other parts of the program
// search that text for parts of code names ("NOT_FOUND", "FORBIDDEN"), so it is a contract.
class TavoApiError : public TavoError {
public:
    TavoApiError(tavo::v1::ErrorCode code, QString message);
    // From the `error` body of a reply: an absent code reads as unspecified, an absent message
    // as the empty text.
    explicit TavoApiError(const tavo::v1::Error &error);

    tavo::v1::ErrorCode code() const noexcept { return _code; }
    const QString &message() const noexcept { return _message; }

private:
    tavo::v1::ErrorCode _code;
    QString _message;
};

// A request that got no answer in time. A kind of its own: callers tell it apart from
// `TavoApiError` and from the state errors (the outbox flush does).
class TavoTimeoutError : public TavoError {
public:
    explicit TavoTimeoutError(std::chrono::milliseconds limit);

    std::chrono::milliseconds limit() const noexcept { return _limit; }

private:
    std::chrono::milliseconds _limit;
};

// A fault of the transport or of the session's state, carrying only a fixed text.
class TavoStateError : public TavoError {
public:
    using TavoError::TavoError;
};

// An error reported by the platform's WebSocket or HTTP client (refused connection, reset,
// host not found); its text is the client's own.
class TavoNetworkError : public TavoError {
public:
    using TavoError::TavoError;
};

// The fixed texts of the state errors.
namespace stateText {
inline QString noConnection() { return QStringLiteral("нет соединения"); }
inline QString connectionClosed() { return QStringLiteral("соединение закрыто"); }
inline QString handshakeNotAck() { return QStringLiteral("рукопожатие: сервер ответил не HelloAck"); }
inline QString lpHttp(int status) { return QStringLiteral("lp: HTTP %1").arg(status); }
inline QString lpPollHttp(int status) { return QStringLiteral("lp poll: HTTP %1").arg(status); }
inline QString lpBadFraming() { return QStringLiteral("lp: битый фрейминг ответа"); }
inline QString lpNoSession() { return QStringLiteral("lp: сервер не выдал сессию"); }
// A reply larger than the client holds of one thing, with nothing in it to take in pieces.
inline QString replyTooLarge(qint64 cap) { return QStringLiteral("ответ сервера больше %1 байт").arg(cap); }
// A reply whose body case is not the one the operation reads ("сервер ответил не authResult").
inline QString unexpectedReply(const QString &expectedCase)
{
    return QStringLiteral("сервер ответил не ") + expectedCase;
}
// An endpoint the connection refuses to open. Only the scheme and host are named, never
// user info, a path or a query.
inline QString insecureEndpoint(const QString &schemeAndHost)
{
    return QStringLiteral("адрес сервера отклонён: незащищённое соединение (%1) разрешено только с "
                          "этим компьютером, нужен wss:// или https://")
        .arg(schemeAndHost);
}
inline QString badEndpoint() { return QStringLiteral("адрес сервера отклонён: неверный адрес"); }
} // namespace stateText

} // namespace tavo
