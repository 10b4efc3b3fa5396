#pragma once

// A world of the stateful test server on 127.0.0.1, its media storage and any number of
// signed-in clients, each with its own stores and session; new connections can be refused to
// keep a client offline.

#include "session/session.h"

#include "media_storage.h"
#include "state_handlers.h"
#include "support/wait_until.h"
#include "support/wait_task.h"

#include <QTemporaryDir>
#include <QTest>

#include <list>

namespace world_test {

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;
namespace ts = tavo::testserver;
using E = v1::Envelope;

inline ConnectionTimings shortTimings()
{
    ConnectionTimings timings;
    timings.request = 3000ms;
    timings.send = 3000ms;
    timings.open = 1000ms;
    timings.close = 300ms;
    return timings;
}

// One signed-in account of the world: its own stores and session.
struct Client {
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<TavoSession> session;
    qint64 id = 0;
};

// The stateful server, its media storage and the clients signed in to it.
struct World {
    QTemporaryDir home;
    ts::TestServer server;
    ts::MediaStorage storage{server};
    SessionEnvironment env = SessionEnvironment::standard();
    std::list<Client> clients;
    bool refuse = false; // new connections go to a closed port

    World()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        ts::enableState(server);
        server.listen();
        env.makeConnection = [this](const QString &url, bool longPoll) {
            const QString target = refuse ? QStringLiteral("ws://127.0.0.1:1/ws") : url;
            return ConnectionPtr(new TavoConnection(target, longPoll, shortTimings()),
                                 [](TavoConnection *c) { c->deleteLater(); });
        };
        env.random = [] { return 0.0; };
        env.backoffBase = 5ms;
        env.backoffCap = 20ms;
        env.reconcileGrace = 0s;
    }

    ~World()
    {
        for (Client &client : clients)
            client.session->dispose();
        clients.clear();
        QTest::qWait(20);
    }

    // A new account signed in on a session of its own; online unless `online` is false.
    Client &signIn(const QString &username, bool online = true, bool withSessionId = true)
    {
        const qint64 id = *ts::createAccount(server, username + QStringLiteral("@example.org"), username,
                                             username.toUpper(), QStringLiteral("pw"));
        return signInDevice(id, username, online, withSessionId);
    }

    // Another device of an existing account: a device session and stores of its own.
    Client &signInDevice(qint64 accountId, const QString &username, bool online = true, bool withSessionId = true)
    {
        Client &client = clients.emplace_back();
        client.id = accountId;
        const ts::DeviceSession &device = ts::openDeviceSession(server, client.id);
        SavedAuth record;
        record.urls = {online ? server.wsUrl() : QStringLiteral("ws://127.0.0.1:1/ws")};
        record.access = device.accessToken;
        record.refresh = device.refreshToken;
        record.accountId = client.id;
        record.username = username;
        if (withSessionId)
            record.sessionId = device.sessionId;
        PrefsTavoStore store(&client.prefs, &client.secure);
        waitTask(store.saveAuth(record));
        SessionEnvironment clientEnv = env;
        if (!online)
            clientEnv.backoffBase = clientEnv.backoffCap = 60s; // one refused attempt, then quiet
        client.session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&client.prefs, &client.secure),
                                                       clientEnv);
        waitTask(client.session->restore());
        // Online, and done with the steps that follow a connect (the notification preferences
        // are loaded last), so they do not mix with what a test does next.
        if (online
            && !tavo::test::waitUntil([&] { return client.session->state() == SessionState::online
                                             && client.session->notifyPrefs().has_value(); },
                                5000))
            qFatal("%s did not come online", qPrintable(username));
        return client;
    }

    // The client's program started again: its session disposed, a new one restored over the same
    // stores, online. The old entry stays (disposed) so that references to it hold.
    Client &restart(Client &client)
    {
        client.session->dispose();
        Client &again = clients.emplace_back();
        again.id = client.id;
        again.session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&client.prefs, &client.secure), env);
        waitTask(again.session->restore());
        if (!tavo::test::waitUntil([&] { return again.session->state() == SessionState::online; }, 5000))
            qFatal("the restarted session did not come online");
        return again;
    }

    // A private chat of two clients on the server, once the first one's session knows it (0 when
    // it never comes).
    qint64 chatBetween(Client &first, Client &second)
    {
        const qint64 chat = ts::privateChat(server, first.id, second.id);
        return tavo::test::waitUntil([&] { return first.session->chatOf(chat).has_value(); }, 5000) ? chat : 0;
    }

    int requestsOf(E::BodyCase body) const
    {
        int n = 0;
        for (const auto &r : server.received())
            n += r.envelope.body_case() == body ? 1 : 0;
        return n;
    }

    std::optional<E> lastRequest(E::BodyCase body) const
    {
        const auto &received = server.received();
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->envelope.body_case() == body)
                return it->envelope;
        return std::nullopt;
    }
};

} // namespace world_test
