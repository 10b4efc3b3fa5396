// QR sign-in in the program's real window (support/flow_harness.h) against the stateful test
// server: the sign-in screen's "Войти по QR" opens the code of the server chosen there, a second
// client of the same account previews and confirms it, and the first one reaches the home place;
// leaving the QR page resolves the server again; the button waits while a sign-in runs.

#include "protocol/connection.h"
#include "server_test_client.h"
#include "state_handlers.h"
#include "store/dev_server.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "text/links.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;

// Drives the program's window through a harness that is rebuilt for each test, so accounts, canned
// replies and window state do not carry over in it. A test first prepares the harness's server,
// then launches the window and finds items by object name. State behind the screens is read as
// properties of the object in an item's "controller" property. A failed check returns from the
// test at once, so later steps may rely on the earlier ones.
class TestFlowQrLogin : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    // Looks the page up anew on each call and gives null while it cannot be found, so the result
    // needs a check before its properties are read.
    QObject *qrController() const
    {
        QQuickItem *page = flow->find(QStringLiteral("qrLoginScreen"));
        return page ? page->property("controller").value<QObject *>() : nullptr;
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    // Qt Test runs this after the last cleanup(), when the last harness is already destroyed.
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void secondClientConfirmsAndTheFirstReachesHome()
    {
        const std::optional<int64_t> bob = testserver::createAccount(
            flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        QVERIFY(bob);
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        QVERIFY(flow->click(QStringLiteral("qrLoginLink")));
        QVERIFY(flow->waitFind(QStringLiteral("qrLoginScreen")));
        QObject *qr = qrController();
        QVERIFY(qr);
        QCOMPARE(qr->property("serverUrl").toString(), flow->server().wsUrl());
        QVERIFY(flow->waitFind(QStringLiteral("qrLoginCode")));
        const QString token = qr->property("token").toString();
        QVERIFY(!token.isEmpty());
        // Ties the displayed code to the token: the second client below uses the token directly,
        // so this check shows that scanning the code would lead to the same one.
        QCOMPARE(flow->find(QStringLiteral("qrLoginCode"))->property("text").toString(), qrLoginUrl(token));
        QVERIFY(!flow->find(QStringLiteral("qrLoginSpinner")));

        // The second client: another device of bob.
        const QString access = testserver::openDeviceSession(flow->server(), *bob).accessToken;
        // This client signs in with an access token from a session opened on the server for bob's
        // id, so it needs neither the window nor the password.
        TavoConnection second(flow->server().wsUrl(), false, testserver::fast());
        testserver::connectAndSignIn(second, access);
        const tavo::v1::QrLoginPreview preview = waitTask(second.qrLoginPreview(token));
        QCOMPARE(QString::fromStdString(preview.device_type()), QStringLiteral("web"));
        waitTask(second.qrLoginConfirm(token));

        // The next poll brings the tokens; the window switches to bob's home place.
        QVERIFY(flow->waitFind(QStringLiteral("homePlace"), 15000));
        // The name shows whose tokens arrived: the window was never given bob's login or password,
        // so it can only come from the confirmed request.
        QCOMPARE(flow->window()->property("controller").value<QObject *>()->property("accountName").toString(),
                 QStringLiteral("Bob"));
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("qrLoginScreen")));
        QVERIFY(!flow->find(QStringLiteral("loginScreen")));
    }

    void leavingResolvesTheServerAgain()
    {
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        // Taken before the QR page opens and read again after the return, so the check at the end
        // needs this same controller to outlive the visit.
        QObject *login = flow->find(QStringLiteral("loginScreen"))->property("controller").value<QObject *>();
        QVERIFY(flow->click(QStringLiteral("qrLoginLink")));
        QVERIFY(flow->waitFind(QStringLiteral("qrLoginCode")));
        const QString other = QStringLiteral("ws://127.0.0.1:40999/ws");
        // Saved while the QR page is open, after the sign-in screen has already appeared, so only
        // resolving anew on return can show this address. It is merely compared; the test does not
        // sign in there.
        DevServerOverride::save(other);
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return flow->find(QStringLiteral("loginScreen")) != nullptr; }));
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("qrLoginScreen")));
        QCOMPARE(login->property("server").toString(), other);
    }

    void buttonWaitsWhileSigningIn()
    {
        QVERIFY(testserver::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                          QStringLiteral("Bob"), kPassword));
        // The first login request gets no reply, which keeps the sign-in pending long enough to
        // observe the disabled button. It must be set before signIn() sends the request.
        flow->server().handleOnce(testserver::Envelope::kLogin, testserver::reply::nothing());
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        // The starting state: without it, a button that is disabled from the outset would pass the
        // checks below.
        QVERIFY(flow->find(QStringLiteral("qrLoginLink"))->isEnabled());
        QVERIFY(flow->signIn(QStringLiteral("bob"), kPassword));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("qrLoginLink"))->isEnabled(); }));
        // The click must report failure, and the QR page must stay closed.
        QVERIFY(!flow->click(QStringLiteral("qrLoginLink")));
        QVERIFY(!flow->find(QStringLiteral("qrLoginScreen")));
    }
};

TAVO_TEST_MAIN(TestFlowQrLogin)
#include "tst_flow_qr_login.moc"
