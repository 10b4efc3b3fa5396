/*
 * Runs the two HTTP calls of QR sign-in and turns their answers into checked structs. Both
 * request() and poll() go through send(), which checks the address, waits up to the time limit and
 * returns the body of a 200 answer; a static reader then parses that body. Failures found on the
 * way are thrown to whoever awaits the task. The base is worked out once, in the constructor, but
 * an unusable one is reported only when a call is made.
 */
#include "protocol/qr_login_client.h"

#include "protocol/wire_rules.h"

#include <QCoro/QCoroNetworkReply>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <cmath>

namespace tavo {

namespace {

// The latest expiry accepted: the last second of the year 9999.
constexpr double kMaxExpiresAtUnix = 253402300799.0;

// The coroutine may be resumed from one of the reply's own signals, where a direct delete would
// destroy an object still in use; deleteLater() waits for the event loop.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

QJsonObject objectOf(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw QrLoginBadAnswer(QStringLiteral("тело ответа не объект JSON"));
    return doc.object();
}

// A text member: absent or null gives the fallback; another type fails.
QString textOf(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        throw QrLoginBadAnswer(QStringLiteral("поле ") + key + QStringLiteral(" не строка"));
    return value.toString();
}

// Applied to the finished URL, after the path is joined, so the scheme rule holds for what is
// really requested and not just for the base.
bool isAllowedUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

} // namespace

QrLoginHttpException::QrLoginHttpException(int statusCode)
    : QrLoginHttpException(statusCode, QStringLiteral("QR-вход: сервер ответил ") + QString::number(statusCode))
{
}

QrLoginHttpException::QrLoginHttpException(int statusCode, QString text)
    : QrLoginError(std::move(text)), _statusCode(statusCode)
{
}

QrLoginBadAnswer::QrLoginBadAnswer(QString detail)
    : QrLoginHttpException(200, QStringLiteral("QR-вход: сервер прислал неверный ответ")), _detail(std::move(detail))
{
}

QrLoginTimeout::QrLoginTimeout() : QrLoginError(QStringLiteral("QR-вход: сервер не ответил вовремя")) {}

QrLoginBadAddress::QrLoginBadAddress() : QrLoginError(QStringLiteral("QR-вход: неверный адрес сервера")) {}

QString httpBaseFromWs(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    const QString scheme = parsed.scheme().toLower();
    QString httpScheme;
    // An explicit port is carried over even when the scheme changes: "ws" on port 8080 of a remote
    // host becomes "https" on port 8080.
    if (scheme == QLatin1String("wss") || scheme == QLatin1String("https"))
        httpScheme = QStringLiteral("https");
    else if (scheme == QLatin1String("ws") || scheme == QLatin1String("http"))
        httpScheme = isLoopbackHost(parsed.host()) ? QStringLiteral("http") : QStringLiteral("https");
    else
        return QString();
    return httpScheme + QStringLiteral("://") + parsed.authority(QUrl::FullyEncoded);
}

// _ownHttp is declared before _http and so is built first; swapping the two members would make
// _http read an unbuilt pointer.
QrLoginClient::QrLoginClient(const QString &url, QNetworkAccessManager *http)
    : _ownHttp(http ? nullptr : new QNetworkAccessManager), _http(http ? http : _ownHttp.get()),
      _base(httpBaseFromWs(url))
{
}

QrLoginClient::~QrLoginClient() = default;

QByteArray QrLoginClient::requestBody()
{
    return QByteArrayLiteral(R"({"device_type":"web","device_model":"","os_version":"","client_version":"1.0.43"})");
}

QrLoginToken QrLoginClient::readRequestAnswer(const QByteArray &body)
{
    const QJsonObject object = objectOf(body);
    QrLoginToken result;
    result.token = textOf(object, QStringLiteral("token"), QString());
    if (result.token.isEmpty())
        throw QrLoginBadAnswer(QStringLiteral("нет токена"));
    const QJsonValue expires = object.value(QStringLiteral("expires_at_unix"));
    // A missing or null expiry is accepted and leaves expiresAtUnix at 0.
    if (!expires.isUndefined() && !expires.isNull()) {
        if (!expires.isDouble())
            throw QrLoginBadAnswer(QStringLiteral("поле expires_at_unix не число"));
        const double seconds = std::trunc(expires.toDouble());
        // The range is checked before the cast, because converting a double that does not fit
        // qint64 is undefined. The negated form also turns away NaN. As the fraction is already
        // cut, 253402300799.5 passes and 253402300800 fails.
        if (!(seconds >= 0 && seconds <= kMaxExpiresAtUnix))
            throw QrLoginBadAnswer(QStringLiteral("поле expires_at_unix вне диапазона"));
        result.expiresAtUnix = qint64(seconds);
    }
    return result;
}

QrPollResult QrLoginClient::readPollAnswer(const QByteArray &body)
{
    const QJsonObject object = objectOf(body);
    QrPollResult result;
    // A missing status counts as expired, while missing tokens just stay empty, so callers need
    // hasTokens() before using them.
    result.status = textOf(object, QStringLiteral("status"), QStringLiteral("expired"));
    result.accessToken = textOf(object, QStringLiteral("access_token"), QString());
    result.refreshToken = textOf(object, QStringLiteral("refresh_token"), QString());
    textOf(object, QStringLiteral("session_id"), QString()); // checked, not used
    return result;
}

QCoro::Task<QrLoginToken> QrLoginClient::request()
{
    const QByteArray answer = co_await send(true, QByteArrayLiteral("/qr/login"), requestBody());
    co_return readRequestAnswer(answer);
}

QCoro::Task<QrPollResult> QrLoginClient::poll(QString token)
{
    // Encoding keeps the token within one path segment: "a/b?c" becomes "a%2Fb%3Fc".
    const QByteArray path = QByteArrayLiteral("/qr/login/") + QUrl::toPercentEncoding(token);
    const QByteArray answer = co_await send(false, path, QByteArray());
    co_return readPollAnswer(answer);
}

QCoro::Task<QByteArray> QrLoginClient::send(bool post, QByteArray encodedPath, QByteArray body)
{
    if (_base.isEmpty())
        throw QrLoginBadAddress();
    const QUrl url = QUrl::fromEncoded(_base.toUtf8() + encodedPath, QUrl::StrictMode);
    if (!isAllowedUrl(url))
        throw QrLoginBadAddress();

    QNetworkRequest request(url);
    // Keeps Qt from following a redirect by itself; a 302 then comes back as an ordinary answer
    // and fails the status test below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (post)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(post ? _http->post(request, body) : _http->get(request));

    const bool finished = co_await qCoro(reply.get()).waitForFinished(_timeout);
    if (!finished) {
        // Ends the transfer before the throw; the smart pointer then schedules the reply's
        // deletion, as on the other ways out.
        reply->abort();
        throw QrLoginTimeout();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status code and without asking for the reply's error first, since Qt also
    // sets an error for answers such as 404. No status means that no HTTP answer arrived.
    if (!status.isValid())
        throw QrLoginNetworkError(reply->errorString());
    const int code = status.toInt();
    if (code != 200)
        throw QrLoginHttpException(code);
    co_return reply->readAll();
}

} // namespace tavo
