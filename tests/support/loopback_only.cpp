// Linked into every test: a connection to a host other than loopback ends the test at once, so
// no test depends on, or leaks anything to, the outside network. Every Qt socket, HTTP request
// and WebSocket asks the application's proxy factory first; this one answers "no proxy" for
// loopback hosts and aborts the process for any other.

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkProxyFactory>

#include <cstdio>
#include <cstdlib>

namespace {

bool loopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

class LoopbackOnly : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        if (!host.isEmpty() && !loopback(host)) {
            std::fprintf(stderr, "FAIL! a test reached for %s, a host other than loopback\n", qPrintable(host));
            std::fflush(stderr);
            std::abort();
        }
        return {QNetworkProxy(QNetworkProxy::NoProxy)};
    }
};

void installLoopbackOnly() { QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnly); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installLoopbackOnly)
