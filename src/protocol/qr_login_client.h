#pragma once

// The HTTP client of QR sign-in. A device that is not signed in asks the server for a one-time
// token (POST "/qr/login"), shows it as a QR code and polls the token's status
// (GET "/qr/login/" + token) until a signed-in device confirms it; the poll then carries the new
// sign-in's access and refresh tokens.
//
// Safety and robustness beyond the plain calls:
// - Only "https" is used, and "http" only to a loopback host: the base of a "wss"/"https"
//   endpoint is "https", that of a "ws"/"http" endpoint is "http" for a loopback host and
//   "https" otherwise; any other scheme gives no base and every call fails. Schemes compare
//   without regard to case ("WSS://" maps like "wss://"). Redirects are not followed.
// - Both calls give up after 15 s (QrLoginTimeout).
// - The token is percent-encoded into the path.
// - A 200 answer whose body is not a JSON object, lacks a usable token (request), or holds a
//   value of the wrong type or out of range, fails with QrLoginBadAnswer, a
//   QrLoginHttpException; never an empty success.

#include "protocol/errors.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

#include <chrono>
#include <memory>

namespace tavo {

// Every failure of QR sign-in.
class QrLoginError : public TavoError {
public:
    using TavoError::TavoError;
};

// The server answered with another status than 200. Text: "QR-вход: сервер ответил " + status.
class QrLoginHttpException : public QrLoginError {
public:
    explicit QrLoginHttpException(int statusCode);

    int statusCode() const noexcept { return _statusCode; }

protected:
    QrLoginHttpException(int statusCode, QString text);

private:
    int _statusCode;
};

// A 200 answer that cannot be used (not a JSON object, no token, a value of the wrong type or
// out of range). Its status code is 200; `detail` names what was wrong (never the tokens).
class QrLoginBadAnswer : public QrLoginHttpException {
public:
    explicit QrLoginBadAnswer(QString detail);

    const QString &detail() const noexcept { return _detail; }

private:
    QString _detail;
};

// No answer within the time limit.
class QrLoginTimeout : public QrLoginError {
public:
    QrLoginTimeout();
};

// The HTTP client failed (refused connection, host not found, TLS error): its own text.
class QrLoginNetworkError : public QrLoginError {
public:
    using QrLoginError::QrLoginError;
};

// The endpoint gives no usable HTTP base (another scheme, no host).
class QrLoginBadAddress : public QrLoginError {
public:
    QrLoginBadAddress();
};

struct QrLoginToken {
    QString token;
    qint64 expiresAtUnix = 0;
};

struct QrPollResult {
    QString status;
    QString accessToken;
    QString refreshToken;

    bool hasTokens() const { return !accessToken.isEmpty() && !refreshToken.isEmpty(); }
};

// The HTTP base of an endpoint URL: "https://" (or "http://" for a loopback host) followed by
// the endpoint's authority, without path, query or fragment; empty when the URL cannot be used.
QString httpBaseFromWs(const QString &url);

class QrLoginClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{15000};

    // `url` is the endpoint URL used for sign-in. Without `http` the client makes its own
    // network access manager. The client must outlive the calls it starts.
    explicit QrLoginClient(const QString &url, QNetworkAccessManager *http = nullptr);
    ~QrLoginClient();

    // Asks for a one-time token.
    QCoro::Task<QrLoginToken> request();
    // The token's status; the tokens of the new sign-in once it is confirmed.
    QCoro::Task<QrPollResult> poll(QString token);

    const QString &base() const { return _base; }
    void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }

    // The exact body of `request`.
    static QByteArray requestBody();
    // Reading of the two answers' bodies (throw QrLoginBadAnswer).
    static QrLoginToken readRequestAnswer(const QByteArray &body);
    static QrPollResult readPollAnswer(const QByteArray &body);

private:
    QCoro::Task<QByteArray> send(bool post, QByteArray encodedPath, QByteArray body);

    std::unique_ptr<QNetworkAccessManager> _ownHttp;
    QNetworkAccessManager *_http;
    QString _base;
    std::chrono::milliseconds _timeout = defaultTimeout;
};

} // namespace tavo
