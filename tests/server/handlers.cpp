// The default handlers: one per body case, each a small function of the exchange and the
// server's state. Later work adds its handlers here (or in handlers_<area>.cpp) the same way.

#include "test_server.h"

#include "protocol/envelope.h"

#include <QDateTime>

namespace tavo::testserver {

using namespace tavo::v1;

namespace {

void helloHandler(Exchange &exchange, const HelloAck &ack)
{
    Envelope out;
    *out.mutable_hello_ack() = ack;
    const QString token = QString::fromStdString(exchange.request().hello().session_resume());
    if (!token.isEmpty() && exchange.server().state().resumeTokens.contains(token))
        out.mutable_hello_ack()->set_resume_granted(true);
    exchange.reply(std::move(out));
}

void heartbeatHandler(Exchange &exchange)
{
    Envelope out;
    out.mutable_heartbeat_ack()->set_server_time_unix_ms(QDateTime::currentMSecsSinceEpoch());
    exchange.reply(std::move(out));
}

void notImplemented(Exchange &exchange)
{
    exchange.replyError(ERROR_CODE_NOT_IMPLEMENTED,
                        QStringLiteral("no handler for ") + tavo::bodyCaseName(exchange.bodyCase()));
}

} // namespace

void TestServer::installDefaultHandlers()
{
    _fallback = notImplemented;
    handle(Envelope::kHello, [this](Exchange &exchange) { helloHandler(exchange, _helloAck); });
    handle(Envelope::kHeartbeat, heartbeatHandler);
}

} // namespace tavo::testserver
