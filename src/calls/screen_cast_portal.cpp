// The portal's ScreenCast dance: CreateSession, SelectSources, Start (each a request answered by
// a Response signal on a path this side can tell in advance, so the answer is listened for before
// the call goes out), then OpenPipeWireRemote for the descriptor.

#include "calls/screen_cast_portal.h"

#include "protocol/errors.h"

#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QRandomGenerator>

#include <memory>

namespace tavo {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
constexpr uint monitorSource = 1;
constexpr uint embeddedCursor = 2;

// Every failure thrown here carries this text, except a cancel by the user, which _request reports
// in words of its own.
QString noScreen() { return QStringLiteral("нет доступа к экрану"); }

// The node of the first stream of Start's "streams" (a(ua{sv})); 0 when there is none.
quint32 firstNode(const QVariant &streams)
{
    // A missing "streams" key arrives as an invalid variant and stops here, so such an answer ends
    // as node 0.
    if (!streams.canConvert<QDBusArgument>())
        return 0;
    const QDBusArgument argument = streams.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return 0;
    quint32 node = 0;
    argument.beginArray();
    // An empty array leaves `node` at 0, which open() treats as no stream. With streams 57 and 61,
    // this block reads 57 and the loop below reads 61 into `other`.
    if (!argument.atEnd()) {
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
    }
    while (!argument.atEnd()) {
        // Only the first stream is used; the rest is read past.
        quint32 other = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> other >> properties;
        argument.endStructure();
    }
    argument.endArray();
    return node;
}

} // namespace

bool waylandSession()
{
    // Either sign is enough, so a Wayland desktop that also sets DISPLAY for X programs still
    // counts. With the type x11 and DISPLAY=:0 the answer is false; with both variables unset it
    // is true.
    return qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || qEnvironmentVariableIsEmpty("DISPLAY");
}

// Only the descriptor's number goes into the text, for example `fd=23 path=57`. The number keeps
// nothing open; `remote` does, so it or a copy has to live as long as the text is in use.
QString ScreenCastStream::gstSource() const
{
    // A still screen sends no new frames over PipeWire: the last one is sent again meanwhile.
    return QStringLiteral("pipewiresrc fd=%1 path=%2 always-copy=true keepalive-time=100 do-timestamp=true")
        .arg(remote.fileDescriptor())
        .arg(node);
}

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QObject *parent) : QObject(parent), _bus(std::move(bus)) {}

// Builds the path the portal derives from the caller's unique bus name and the token: ":1.42"
// loses its colon and has its dots replaced, so token "tavo7a" gives ".../request/1_42/tavo7a".
QString ScreenCastPortal::_requestPath(const QString &token) const
{
    QString sender = _bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Turns the D-Bus signal into a Qt signal that _request can both connect to and await. The path is
// not passed on, so requests on one object have to run one after another, as open() runs them.
void ScreenCastPortal::_onResponse(uint response, const QVariantMap &results)
{
    Q_EMIT answered(response, results);
}

QCoro::Task<QList<QVariant>> ScreenCastPortal::_call(QString method, QList<QVariant> args)
{
    QPointer<ScreenCastPortal> self(this);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(_bus.asyncCall(message));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    // The object may have been destroyed during the wait. The watcher and the reply belong to the
    // coroutine, but members must not be used after that.
    if (!self)
        throw TavoStateError(noScreen());
    const QDBusMessage reply = watcher->reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw TavoStateError(noScreen());
    co_return reply.arguments();
}

QCoro::Task<QVariantMap> ScreenCastPortal::_request(QString method, QList<QVariant> args, QString token)
{
    QPointer<ScreenCastPortal> self(this);
    const QString requestPath = _requestPath(token);
    if (!_bus.connect(service, requestPath, requestInterface, QStringLiteral("Response"), this,
                      SLOT(_onResponse(uint, QVariantMap))))
        throw TavoStateError(noScreen());
    // Uses `this`, so it is run only where the object is known to be alive.
    const auto unsubscribe = [this, requestPath] {
        _bus.disconnect(service, requestPath, requestInterface, QStringLiteral("Response"), this,
                        SLOT(_onResponse(uint, QVariantMap)));
    };
    // The answer is taken from the signal; listening starts before the call can be answered.
    std::optional<std::pair<uint, QVariantMap>> answer;
    // Connected before the await below makes its own connection, so one signal fills `answer`
    // first and then wakes the loop. It writes to a local of this coroutine and therefore has to
    // be cut before the coroutine ends; if the object dies, the connection goes with it.
    const QMetaObject::Connection taken = connect(this, &ScreenCastPortal::answered, this,
        [&answer](uint response, const QVariantMap &results) {
            if (!answer)
                answer = std::pair{response, results};
        });
    try {
        // The call's own reply is dropped, because the results come with the Response signal. That
        // signal may arrive before this await ends; `answer` then already holds it and the loop
        // below is skipped.
        co_await _call(method, args);
    } catch (...) {
        if (self) {
            disconnect(taken);
            unsubscribe();
        }
        throw;
    }
    // The user may take their time with the portal's dialog: no time limit here.
    while (!answer) {
        co_await qCoro(this, &ScreenCastPortal::answered);
        if (!self)
            throw TavoStateError(noScreen());
    }
    disconnect(taken);
    unsubscribe();
    // In the portal's protocol 0 means success, 1 a cancel by the user, and other codes a request
    // that ended in some other way.
    if (answer->first == 1)
        throw TavoStateError(QStringLiteral("Демонстрация экрана отменена"));
    if (answer->first != 0)
        throw TavoStateError(noScreen());
    co_return answer->second;
}

// Each step needs the one before: CreateSession yields the session path, SelectSources sets what
// may be picked in that session, Start yields the node, and OpenPipeWireRemote the descriptor.
QCoro::Task<ScreenCastStream> ScreenCastPortal::open()
{
    if (!_bus.isConnected())
        throw TavoStateError(noScreen());
    QPointer<ScreenCastPortal> self(this);
    // One random tag names the session and, with a letter added, each request: tavo7 gives tavo7a,
    // tavo7b and tavo7c. The handle_token in the options must equal the token given to _request,
    // or the answer would be awaited on the wrong path.
    const QString tag = QStringLiteral("tavo%1").arg(QRandomGenerator::global()->generate());
    ScreenCastStream stream;

    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), tag + QStringLiteral("a"));
    options.insert(QStringLiteral("session_handle_token"), tag);
    // Arguments named first: GCC 12 cannot keep an initializer list across a co_await.
    QList<QVariant> args;
    args.append(options);
    const QVariantMap created = co_await _request(QStringLiteral("CreateSession"), args, tag + QStringLiteral("a"));
    stream.session = created.value(QStringLiteral("session_handle")).toString();
    if (stream.session.isEmpty())
        throw TavoStateError(noScreen());
    const QDBusObjectPath session(stream.session);
    // The session exists at the portal from here on, so a failure in any later step has to close
    // it; the catch below does that and passes the error on.
    try {
        options.clear();
        options.insert(QStringLiteral("handle_token"), tag + QStringLiteral("b"));
        options.insert(QStringLiteral("types"), monitorSource);
        options.insert(QStringLiteral("multiple"), false);
        options.insert(QStringLiteral("cursor_mode"), embeddedCursor);
        args = QList<QVariant>();
        args.append(QVariant::fromValue(session));
        args.append(options);
        co_await _request(QStringLiteral("SelectSources"), args, tag + QStringLiteral("b"));
        options.clear();
        options.insert(QStringLiteral("handle_token"), tag + QStringLiteral("c"));
        args = QList<QVariant>();
        args.append(QVariant::fromValue(session));
        args.append(QString()); // no parent window
        args.append(options);
        const QVariantMap started = co_await _request(QStringLiteral("Start"), args, tag + QStringLiteral("c"));
        stream.node = firstNode(started.value(QStringLiteral("streams")));
        if (stream.node == 0)
            throw TavoStateError(noScreen());
        args = QList<QVariant>();
        args.append(QVariant::fromValue(session));
        args.append(QVariantMap());
        const QList<QVariant> remote = co_await _call(QStringLiteral("OpenPipeWireRemote"), args);
        if (remote.isEmpty())
            throw TavoStateError(noScreen());
        stream.remote = remote.first().value<QDBusUnixFileDescriptor>();
        if (!stream.remote.isValid())
            throw TavoStateError(noScreen());
    } catch (...) {
        // The bus connection is a member, so it can be used only while the object is alive.
        if (self)
            close(_bus, stream.session);
        throw;
    }
    co_return stream;
}

// Static and given the bus, so that whoever holds the stream can end the session without a
// ScreenCastPortal. An empty path or a lost connection makes it do nothing.
void ScreenCastPortal::close(QDBusConnection bus, const QString &session)
{
    if (session.isEmpty() || !bus.isConnected())
        return;
    bus.asyncCall(QDBusMessage::createMethodCall(service, session, sessionInterface, QStringLiteral("Close")));
}

} // namespace tavo
