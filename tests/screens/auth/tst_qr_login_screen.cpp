// The QR sign-in screen's controller against the test server's QR routes on 127.0.0.1, with
// its timers and clock in the test's hands: the code's link, a refused token request, renewal at
// expiry + 1 s and its floors, renewal on "consumed" and "expired", polls that fail or say
// nothing new, a stale answer after "Обновить код", one poll in flight per token, closing while
// a request or a poll runs, and signing in with the tokens a confirmation hands over.

#include "screens/auth/qr_login_screen.h"
#include "session/session.h"
#include "state_handlers.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "store/store.h"
#include "support/test_main.h"
#include "test_server.h"
#include "text/links.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using namespace tavo;
using namespace std::chrono_literals;
using testserver::HttpRequest;
using testserver::HttpResponder;

namespace {

// Timers the test fires by hand.
struct QrFakeTimers {
    // One armed timer. The list and the cancel function handed to the screen share it, so either
    // may outlive the other.
    struct Entry {
        std::chrono::milliseconds delay{0};
        bool repeating = false;
        std::function<void()> fire;
        bool cancelled = false;
        bool fired = false;
        // A repeating timer lives until cancelled; a one-shot timer also ends once it has fired.
        bool live() const { return !cancelled && (repeating || !fired); }
    };
    // Entries are never removed, only marked, so live() has to filter them.
    std::vector<std::shared_ptr<Entry>> all;

    // Gives the screen a function that records timers instead of starting them. It captures this
    // object's address, so the object must stay in place while a screen uses it.
    QrLoginScreenEnv::ArmTimer arm()
    {
        return [this](std::chrono::milliseconds delay, bool repeating, std::function<void()> fire) {
            auto entry = std::make_shared<Entry>();
            entry->delay = delay;
            entry->repeating = repeating;
            entry->fire = std::move(fire);
            all.push_back(entry);
            // Cancelling only sets a flag, so it does no harm after the timer has fired or when
            // called twice.
            return std::function<void()>([entry] { entry->cancelled = true; });
        };
    }
    // The flag tells the two timers of the screen apart: polling repeats, renewal is one-shot.
    std::vector<std::shared_ptr<Entry>> live(bool repeating) const
    {
        std::vector<std::shared_ptr<Entry>> out;
        for (const auto &e : all)
            if (e->live() && e->repeating == repeating)
                out.push_back(e);
        return out;
    }
    int liveCount() const { return int(live(true).size() + live(false).size()); }
    // Fires the one live timer of that kind; false when there is not exactly one.
    bool fireOne(bool repeating)
    {
        const auto timers = live(repeating);
        if (timers.size() != 1)
            return false;
        const auto entry = timers.front();
        // Marked before the call, because the callback may arm a successor, and the spent timer
        // must not count as live beside it.
        if (!entry->repeating)
            entry->fired = true;
        // The callback may cancel this timer or arm new ones, which can reallocate the list; the
        // local copies of entry and function keep both valid until it returns.
        const auto fire = entry->fire;
        fire();
        return true;
    }
};

QByteArray qrJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

const HttpResponder::Headers kJson{{"content-type", "application/json"}};

} // namespace

// The fixture puts two routes on a local server, counts what reaches them and lets each test
// choose the answers. The screen gets hand-fired timers and a fixed clock, so nothing is polled or
// renewed until a test says so, apart from the one part that runs on real timers. Network answers
// still arrive through the event loop and have to be awaited.
class TestQrLoginScreen : public QObject {
    Q_OBJECT

private:
    // In milliseconds, while the server's expiry is in seconds; hence kNowMs / 1000 wherever a
    // test computes an expiry.
    static constexpr qint64 kNowMs = 1'800'000'000'000; // a fixed "now" of the screen's clock

    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<testserver::TestServer> server;
    std::unique_ptr<TavoSession> session;
    QrFakeTimers timers;
    // Declared last, so it is destroyed before the timers, session and server it was given.
    std::unique_ptr<QrLoginScreenController> screen;

    // Token requests and polls the server has seen.
    int requests = 0;
    // The token of each poll in order of arrival, so tests can check which code was polled as well
    // as how often.
    QStringList polled;
    // The answers the routes give, set by each test.
    std::function<void(HttpResponder)> answerRequest;
    // An answer may also keep the responder and send later; that is how tests hold a request open.
    std::function<void(const QString &token, HttpResponder)> answerPoll;

    // A token request answered with this token and expiry (seconds since the epoch).
    static std::function<void(HttpResponder)> tokenAnswer(const QString &token, qint64 expiresAtUnix)
    {
        return [token, expiresAtUnix](HttpResponder responder) {
            responder.send(200, qrJson({{"token", token}, {"expires_at_unix", double(expiresAtUnix)}}), kJson);
        };
    }
    // Token requests answered "t1", "t2", ... with this expiry.
    void numberedTokens(qint64 expiresAtUnix)
    {
        answerRequest = [this, expiresAtUnix](HttpResponder responder) {
            // The number is read when the request is answered, after the route has counted it.
            // Refused requests count too, so the first code after one refusal is "t2".
            tokenAnswer(QStringLiteral("t%1").arg(requests), expiresAtUnix)(std::move(responder));
        };
    }
    void pollStatus(const QString &status)
    {
        answerPoll = [status](const QString &, HttpResponder responder) {
            responder.send(200, qrJson({{"status", status}}), kJson);
        };
    }
    void makeScreen()
    {
        screen = std::make_unique<QrLoginScreenController>();
        // Set before start(), since the timers armed for the first token must already be the fake
        // ones.
        screen->setEnvironment({timers.arm(), [] { return kNowMs; }});
        screen->setSession(session.get());
        screen->setServerUrl(server->wsUrl());
    }
    // Starts the screen and waits for its first token.
    bool startedWithToken()
    {
        makeScreen();
        screen->start();
        // By then both timers are armed, so tests can fire one straight away.
        return tavo::test::waitUntil([this] { return !screen->token().isEmpty(); }, 5000);
    }
    // Fires the poll timer and waits until the server has seen one more poll.
    bool tick()
    {
        // Taken before firing, so that only a poll sent by this tick satisfies the wait.
        const int before = int(polled.size());
        if (!timers.fireOne(true))
            return false;
        // Returns when the server has the poll, which says nothing about the screen having its
        // answer. Use tickAnswered() when the next step depends on that.
        return tavo::test::waitUntil([&] { return polled.size() > before; }, 5000);
    }
    // tick(), then waits until the screen has its answer.
    bool tickAnswered()
    {
        // A screen that has been closed meanwhile counts as answered, which also keeps the lambda
        // from using a null pointer.
        return tick() && tavo::test::waitUntil([this] { return !screen || !screen->pollInFlight(); }, 5000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }
    void init()
    {
        // Both stores are emptied, so tokens saved by a sign-in in one test can't sign in the next
        // one's session.
        prefs = MemoryPrefsStore();
        secure = MemorySecureStore();
        PrefsStore::setShared(&prefs);
        SecureStore::setShared(&secure);
        server = std::make_unique<testserver::TestServer>();
        testserver::enableState(*server);
        requests = 0;
        polled.clear();
        answerRequest = nullptr;
        answerPoll = nullptr;
        server->route("POST", QStringLiteral("/qr/login"), [this](const HttpRequest &, HttpResponder responder) {
            // Counted even when no answer is set, so tests can wait for a request to arrive before
            // deciding what to do with it.
            ++requests;
            if (answerRequest)
                answerRequest(std::move(responder));
        });
        const QString pollRoute = QStringLiteral("/qr/login/*");
        server->route("GET", pollRoute, [this](const HttpRequest &request, HttpResponder responder) {
            // The path splits at "/" into an empty part, "qr", "login" and the rest, so part 3
            // onwards of "/qr/login/t1" is "t1".
            const QString token = request.path.section(QLatin1Char('/'), 3);
            polled.append(token);
            if (answerPoll)
                answerPoll(token, std::move(responder));
        });
        QVERIFY(server->listen());
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
        // Drops the entries of the previous test; its screen was already destroyed in cleanup().
        timers = QrFakeTimers();
    }
    void cleanup()
    {
        // The screen holds a plain pointer to the session and talks to the server, so it goes
        // before both.
        screen.reset();
        session.reset();
        server.reset();
    }

    void linkOfTheCode()
    {
        // Letters, digits and "-", ".", "_", "~" need no escaping in a URL and must come through
        // unchanged.
        QCOMPARE(qrLoginUrl(QStringLiteral("abc-DEF_1.2~")),
                 QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/abc-DEF_1.2~"));
        // The program accepts its own link when it is started with it.
        const std::optional<LaunchLink> launch = classifyLaunchLink(qrLoginUrl(QStringLiteral("tok-9")));
        QVERIFY(launch);
        QCOMPARE(launch->kind, LaunchLinkKind::login);
        QCOMPARE(launch->payload, QStringLiteral("tok-9"));
        // An odd token stays inside the path.
        QCOMPARE(qrLoginUrl(QStringLiteral("a/b?c#d")),
                 QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/a%2Fb%3Fc%23d"));

        numberedTokens(kNowMs / 1000 + 120);
        QVERIFY(startedWithToken());
        QCOMPARE(screen->token(), QStringLiteral("t1"));
        QCOMPARE(screen->qrText(), qrLoginUrl(QStringLiteral("t1")));
        QCOMPARE(screen->error(), QString());
    }

    void refusedRequestShowsItsTextAndStops()
    {
        answerRequest = [](HttpResponder responder) { responder.send(503); };
        makeScreen();
        screen->start();
        QTRY_COMPARE(screen->error(), QStringLiteral("QR-вход: сервер ответил 503"));
        QCOMPARE(screen->token(), QString()); // the spinner stays
        // A refusal arms neither timer, so the screen does not retry by itself.
        QCOMPARE(timers.liveCount(), 0);
        // Time for an unwanted second request to reach the server; without the wait the count
        // below would prove little.
        QTest::qWait(300);
        QCOMPARE(requests, 1);
        QVERIFY(polled.isEmpty());

        // Until the button is pressed.
        numberedTokens(kNowMs / 1000 + 120);
        screen->renew();
        QCOMPARE(screen->error(), QString()); // cleared as the request starts
        // Not "t1": the refused request was the first one counted.
        QTRY_COMPARE(screen->token(), QStringLiteral("t2"));
        QCOMPARE(timers.live(true).size(), size_t(1));
        QCOMPARE(timers.live(false).size(), size_t(1));
    }

    void renewalDelay_data()
    {
        QTest::addColumn<qint64>("expiresAtUnix");
        QTest::addColumn<qint64>("delayMs");
        // The delay is expiry minus now plus 1 s, but at least 10 s. Five seconds ahead gives 6000
        // ms, raised to 10000; an hour ago gives a negative value, also raised to 10000. An expiry
        // of 0 is taken as 120 s from now, giving 121000.
        const qint64 now = kNowMs / 1000;
        QTest::newRow("60 s ahead: expiry + 1 s") << now + 60 << qint64(61000);
        QTest::newRow("120 s ahead") << now + 120 << qint64(121000);
        QTest::newRow("no expiry counts as 120 s") << qint64(0) << qint64(121000);
        QTest::newRow("5 s ahead: the 10 s floor") << now + 5 << qint64(10000);
        QTest::newRow("already past: the 10 s floor") << now - 3600 << qint64(10000);
    }
    void renewalDelay()
    {
        QFETCH(qint64, expiresAtUnix);
        QFETCH(qint64, delayMs);
        numberedTokens(expiresAtUnix);
        QVERIFY(startedWithToken());
        const auto renew = timers.live(false);
        QCOMPARE(renew.size(), size_t(1));
        QCOMPARE(renew.front()->delay.count(), delayMs);
        const auto poll = timers.live(true);
        QCOMPARE(poll.size(), size_t(1));
        // The polling interval is 2 s whatever the expiry.
        QCOMPARE(poll.front()->delay, 2000ms);

        // When it fires, a new code replaces the old one; one pair of timers again.
        QVERIFY(timers.fireOne(false));
        // The old code is gone as soon as renewal starts, so an expired code is not shown while
        // the new one is on its way.
        QCOMPARE(screen->token(), QString());
        QTRY_COMPARE(screen->token(), QStringLiteral("t2"));
        QCOMPARE(requests, 2);
        // The old polling timer repeats and would stay live if renewal did not cancel it, leaving
        // two here.
        QCOMPARE(timers.live(true).size(), size_t(1));
        QCOMPARE(timers.live(false).size(), size_t(1));
    }

    void pollAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("renews");
        QTest::newRow("consumed") << 200 << QByteArray(R"({"status":"consumed"})") << true;
        QTest::newRow("expired") << 200 << QByteArray(R"({"status":"expired"})") << true;
        // A JSON object without a status ends the code, whereas a body that is no object at all,
        // as in the rows below, is only a failed poll and keeps it.
        QTest::newRow("no status counts as expired") << 200 << QByteArray(R"({})") << true;
        QTest::newRow("pending") << 200 << QByteArray(R"({"status":"pending"})") << false;
        QTest::newRow("an unknown status") << 200 << QByteArray(R"({"status":"scanned"})") << false;
        // Being confirmed is not enough: without the refresh token the screen doesn't try to sign
        // in and goes on polling.
        QTest::newRow("only the access token") << 200
                                               << QByteArray(R"({"status":"confirmed","access_token":"a"})") << false;
        QTest::newRow("200 that is no JSON object") << 200 << QByteArray("<html>busy</html>") << false;
        QTest::newRow("a JSON array") << 200 << QByteArray("[]") << false;
        QTest::newRow("server error") << 500 << QByteArray() << false;
    }
    void pollAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, renews);
        numberedTokens(kNowMs / 1000 + 120);
        answerPoll = [status, body](const QString &, HttpResponder responder) { responder.send(status, body, kJson); };
        QVERIFY(startedWithToken());
        QVERIFY(tick());
        QCOMPARE(polled, QStringList{QStringLiteral("t1")});
        if (renews) {
            // Renewal follows from the poll's answer alone; the renewal timer was not fired.
            QTRY_COMPARE(screen->token(), QStringLiteral("t2"));
            QCOMPARE(requests, 2);
        } else {
            QVERIFY(tavo::test::waitUntil([this] { return !screen->pollInFlight(); }, 5000));
            // The poll is over, but a wrongly started renewal would need a moment to show up on
            // the server.
            QTest::qWait(100);
            QCOMPARE(screen->token(), QStringLiteral("t1"));
            QCOMPARE(requests, 1);
            QCOMPARE(screen->error(), QString());
            // Polling goes on.
            QVERIFY(tick());
            QCOMPARE(polled.size(), 2);
        }
        // None of these answers may start a sign-in, and polling must be armed once, for the old
        // code or the new one.
        QVERIFY(!screen->finishing());
        QCOMPARE(timers.live(true).size(), size_t(1));
    }

    void staleAnswerAfterRenewIsIgnored()
    {
        numberedTokens(kNowMs / 1000 + 120);
        std::vector<HttpResponder> held;
        answerPoll = [&held](const QString &, HttpResponder responder) { held.push_back(std::move(responder)); };
        QVERIFY(startedWithToken());
        QVERIFY(tick()); // t1's poll waits on the server
        // Pressed while t1's poll is still open, so its answer will arrive when another code is on
        // the screen.
        screen->renew(); // "Обновить код"
        QTRY_COMPARE(screen->token(), QStringLiteral("t2"));
        // For the code on display "consumed" means renewal. Acting on it here would throw away the
        // fresh t2 and raise the count to 3.
        held.front().send(200, R"({"status":"consumed"})", kJson);
        QTest::qWait(300);
        QCOMPARE(screen->token(), QStringLiteral("t2"));
        QCOMPARE(requests, 2);
        // t2 polls at once, though t1's poll only just ended.
        QVERIFY(tick());
        // The guard against overlapping polls belongs to the token: one left over from t1 must not
        // hold back t2.
        QCOMPARE(polled.last(), QStringLiteral("t2"));
    }

    void oneRequestCountsAtATime()
    {
        // The button pressed while a request runs: only the latest request's token is shown.
        std::vector<HttpResponder> held;
        answerRequest = [&held](HttpResponder responder) { held.push_back(std::move(responder)); };
        makeScreen();
        screen->start();
        // Waiting for each request in turn fixes the order in held: index 0 is the request from
        // start(), index 1 the one from renew().
        QTRY_COMPARE(requests, 1);
        screen->renew();
        QTRY_COMPARE(requests, 2);
        // Answered in reverse, newest first, so the older answer arrives when a valid code is
        // already shown.
        held.at(1).send(200, R"({"token":"second","expires_at_unix":0})", kJson);
        QTRY_COMPARE(screen->token(), QStringLiteral("second"));
        held.at(0).send(200, R"({"token":"first","expires_at_unix":0})", kJson);
        QTest::qWait(300);
        QCOMPARE(screen->token(), QStringLiteral("second"));
        // The late answer must not arm timers either; a second pair would poll and renew alongside
        // the first.
        QCOMPARE(timers.live(true).size(), size_t(1));
        QCOMPARE(timers.live(false).size(), size_t(1));
    }

    void noOverlappingPolls()
    {
        numberedTokens(kNowMs / 1000 + 120);
        std::vector<HttpResponder> held;
        answerPoll = [&held](const QString &, HttpResponder responder) { held.push_back(std::move(responder)); };
        QVERIFY(startedWithToken());
        QVERIFY(tick());
        // Ticks while the poll hangs are skipped.
        QVERIFY(screen->pollInFlight());
        // fireOne() and not tick(): the timer does fire, but no poll is sent, so tick() would wait
        // in vain and fail.
        QVERIFY(timers.fireOne(true));
        QVERIFY(timers.fireOne(true));
        QTest::qWait(300);
        QCOMPARE(polled.size(), 1);
        held.front().send(200, R"({"status":"pending"})", kJson);
        // Any finished answer frees the slot; until the screen has read it, the next tick would be
        // skipped as well.
        QTRY_VERIFY(!screen->pollInFlight());
        QVERIFY(tick());
        QCOMPARE(polled.size(), 2);
    }

    void closingWhileTheRequestRunsLeavesNoTimer()
    {
        std::vector<HttpResponder> held;
        answerRequest = [&held](HttpResponder responder) { held.push_back(std::move(responder)); };
        makeScreen();
        screen->start();
        QTRY_COMPARE(requests, 1);
        // Destroyed with the request still open. The answer sent next finds no screen and must
        // neither touch it nor arm a timer.
        screen.reset();
        held.front().send(200, R"({"token":"late","expires_at_unix":0})", kJson);
        QTest::qWait(300);
        QCOMPARE(timers.liveCount(), 0);
        QVERIFY(polled.isEmpty());

        // With the program's own timers too.
        screen = std::make_unique<QrLoginScreenController>();
        // No environment is set, so real timers and the real clock are used. No session is needed
        // either, as nobody signs in here.
        screen->setServerUrl(server->wsUrl());
        // An expiry of 0 counts as 120 s whatever the clock says, so renewal can't come due during
        // the test.
        answerRequest = tokenAnswer(QStringLiteral("real"), 0);
        screen->start();
        QTRY_COMPARE(screen->token(), QStringLiteral("real"));
        QVERIFY(screen->pollTimerArmed());
        QVERIFY(screen->renewTimerArmed());
        QPointer<QrLoginScreenController> gone(screen.get());
        // The real timers are children of the screen, one for polling and one for renewal, so Qt
        // deletes them with it.
        const QList<QTimer *> armed = screen->findChildren<QTimer *>();
        QCOMPARE(armed.size(), 2);
        screen.reset();
        QVERIFY(!gone);
    }

    void closingWhileAPollRunsLeavesNoTimer()
    {
        numberedTokens(kNowMs / 1000 + 120);
        std::vector<HttpResponder> held;
        answerPoll = [&held](const QString &, HttpResponder responder) { held.push_back(std::move(responder)); };
        QVERIFY(startedWithToken());
        QVERIFY(tick());
        screen.reset();
        // Checked before the answer is sent: closing itself must cancel both timers, without
        // waiting for the poll to end.
        QCOMPARE(timers.liveCount(), 0);
        // "consumed" because a living screen would answer it with a new token request; the count
        // staying at 1 shows that nothing reacted.
        held.front().send(200, R"({"status":"consumed"})", kJson);
        QTest::qWait(300);
        QCOMPARE(requests, 1);
        QCOMPARE(timers.liveCount(), 0);
    }

    void confirmedTokensSignIn()
    {
        // The stateful server's own routes: a second device of bob confirms the code.
        server->route("POST", QStringLiteral("/qr/login"), [this](const HttpRequest &, HttpResponder responder) {
            ++requests;
            // The code is opened in the server's state, so the test can confirm that same record
            // later.
            const QString token = testserver::openQrLogin(*server, {}, 120);
            responder.send(200, qrJson({{"token", token}, {"expires_at_unix", 0}}), kJson);
        });
        answerPoll = nullptr;
        const QString pollRoute = QStringLiteral("/qr/login/*");
        server->route("GET", pollRoute, [this](const HttpRequest &request, HttpResponder responder) {
            const QString token = request.path.section(QLatin1Char('/'), 3);
            polled.append(token);
            auto &record = server->state().qrLogins[token];
            // A record without a session id is still waiting. Once it has one, the answer also
            // carries that device session's two tokens.
            QJsonObject answer{{"status", record.sessionId.isEmpty() ? "pending" : "confirmed"}};
            if (!record.sessionId.isEmpty()) {
                const auto &device = server->state().deviceSessions[record.sessionId];
                answer.insert("access_token", device.accessToken);
                answer.insert("refresh_token", device.refreshToken);
            }
            responder.send(200, qrJson(answer), kJson);
        });
        const std::optional<int64_t> bob = testserver::createAccount(
            *server, QStringLiteral("bob@example.org"), QStringLiteral("bob"), QStringLiteral("Bob"),
            QStringLiteral("Right-pass-123"));
        QVERIFY(bob);
        QVERIFY(startedWithToken());
        // The first poll has to be finished, not just sent, or the tick after the confirmation
        // would be skipped as overlapping.
        QVERIFY(tickAnswered()); // pending
        QVERIFY(!screen->finishing());

        // This plays the part of the confirming device: a new session of bob is tied to the code
        // on the screen, and the next poll reports it.
        server->state().qrLogins[screen->token()].sessionId =
            testserver::openDeviceSession(*server, *bob).sessionId;
        // Attached before the tick, since the sign-in may finish during the waits below and the
        // signal would be missed.
        QSignalSpy signedIn(screen.get(), &QrLoginScreenController::signedIn);
        QVERIFY(tick());
        QTRY_VERIFY(screen->finishing());
        // Polling ends with the confirmation, but the renewal timer stays armed while the sign-in
        // runs.
        QVERIFY(!screen->pollTimerArmed());
        QVERIFY(screen->renewTimerArmed());
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.size(), 1, 10000);
        QVERIFY(session->me());
        QCOMPARE(qint64(session->me()->id()), qint64(*bob));
    }

    void failedSignInShowsItsTextAndANewCode()
    {
        numberedTokens(kNowMs / 1000 + 120);
        answerPoll = [](const QString &, HttpResponder responder) {
            // The server knows neither token, so the poll succeeds and the failure comes only from
            // the sign-in after it. Later codes would get the same answer, but no poll goes out
            // unless the test fires the timer, so this can't loop.
            responder.send(200, R"({"status":"confirmed","access_token":"bad-a","refresh_token":"bad-r"})", kJson);
        };
        QVERIFY(startedWithToken());
        QVERIFY(tick());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->error().isEmpty(), 20000);
        // The text comes from the failed sign-in; the screen's own message for a refused token
        // request begins differently.
        QVERIFY2(screen->error().startsWith(QLatin1Char('[')), qPrintable(screen->error()));
        QVERIFY(!screen->finishing());
        // The failed code is replaced without the button being pressed.
        QTRY_COMPARE(screen->token(), QStringLiteral("t2"));
        // Pressing the button clears the error at once; this automatic renewal must not, or the
        // user would never see why the sign-in failed.
        QVERIFY(!screen->error().isEmpty()); // it stays until the next new code starts
        QVERIFY(!session->me());
    }
};

TAVO_TEST_MAIN(TestQrLoginScreen)
#include "tst_qr_login_screen.moc"
