// The sign-in flows in the program's real window (support/flow_harness.h) against the stateful
// test server: signing in, creating an account, the recovery notice and every way back from the
// pages the sign-in screen opens, the password's eye, a refused password, and a start whose
// stored sign-in cannot be read until the secure store comes back.

#include "state_handlers.h"
#include "store/dev_server.h"
#include "store/store.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;

class TestFlowSignIn : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    bool createBob() const
    {
        return testserver::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                         QStringLiteral("Bob"), kPassword)
            .has_value();
    }
    // The sign-in screen is the only page again.
    bool backOnSignIn()
    {
        return flow->waitFor([this] { return flow->find(QStringLiteral("loginScreen")) != nullptr; }) && flow->waitIdle()
            && !flow->find(QStringLiteral("recoveryScreen")) && !flow->find(QStringLiteral("registerScreen"));
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void signInLeadsHome()
    {
        QVERIFY(createBob());
        QVERIFY(flow->launch());
        QVERIFY(!flow->find(QStringLiteral("startBanner")));
        QVERIFY(flow->signIn(QStringLiteral("@Bob"), kPassword));
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QCOMPARE(flow->window()->property("controller").value<QObject *>()->property("accountName").toString(), QStringLiteral("Bob"));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("loginScreen")); }));
    }

    void createAccountLeadsHome()
    {
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        QVERIFY(flow->click(QStringLiteral("createAccountLink")));
        QVERIFY(flow->waitFind(QStringLiteral("registerScreen")));
        QVERIFY(!flow->find(QStringLiteral("registerButton"))->isEnabled()); // nothing typed yet
        QVERIFY(flow->type(QStringLiteral("registerEmailField"), QStringLiteral("ann@example.org")));
        QVERIFY(flow->type(QStringLiteral("registerNicknameField"), QStringLiteral("@Ann_K")));
        QVERIFY(flow->type(QStringLiteral("registerPasswordField"), QStringLiteral("Correct-horse1")));
        QVERIFY(flow->click(QStringLiteral("registerButton")));

        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QCOMPARE(flow->window()->property("controller").value<QObject *>()->property("accountName").toString(), QStringLiteral("ann_k"));
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("registerScreen")));
        QVERIFY(!flow->find(QStringLiteral("loginScreen")));
        bool registered = false;
        for (const testserver::Received &r : flow->server().received()) {
            if (r.envelope.body_case() == testserver::Envelope::kRegister) {
                registered = true;
                QCOMPARE(QString::fromStdString(r.envelope.register_().username()), QStringLiteral("ann_k"));
                QCOMPARE(QString::fromStdString(r.envelope.register_().email()), QStringLiteral("ann@example.org"));
            }
        }
        QVERIFY(registered);
    }

    // Each page the sign-in screen opens closes by each way back and shows the sign-in screen
    // again, twice over; the registration screen's closing resolves the server again.
    void backFromOpenedPages_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("way");
        const QStringList ways{QStringLiteral("Escape"), QStringLiteral("Alt+Left"), QStringLiteral("Back key"),
                               QStringLiteral("back button"), QStringLiteral("mouse back button")};
        for (const QString &way : ways) {
            QTest::addRow("recovery, %s", qPrintable(way)) << "forgotLink" << "recoveryScreen" << way;
            QTest::addRow("registration, %s", qPrintable(way)) << "createAccountLink" << "registerScreen" << way;
        }
        QTest::addRow("recovery, Понятно") << "forgotLink" << "recoveryScreen" << "recoveryDoneButton";
    }
    void backFromOpenedPages()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        QFETCH(QString, way);
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        QObject *login = flow->find(QStringLiteral("loginScreen"))->property("controller").value<QObject *>();
        QVERIFY(login);
        QCOMPARE(login->property("server").toString(), flow->server().wsUrl());

        for (int round = 1; round <= 2; ++round) {
            QVERIFY(flow->click(link));
            QVERIFY(flow->waitFind(page));
            QVERIFY(flow->waitIdle());
            QVERIFY(!flow->find(QStringLiteral("loginScreen")));
            // Another server address meanwhile: the sign-in screen takes it once registration closes.
            const QString other = QStringLiteral("ws://127.0.0.1:%1/ws").arg(40000 + round);
            DevServerOverride::save(other);

            if (way == QLatin1String("Escape"))
                flow->key(Qt::Key_Escape);
            else if (way == QLatin1String("Alt+Left"))
                flow->key(Qt::Key_Left, Qt::AltModifier);
            else if (way == QLatin1String("Back key"))
                flow->key(Qt::Key_Back);
            else if (way == QLatin1String("back button"))
                QVERIFY(flow->click(QStringLiteral("backButton")));
            else if (way == QLatin1String("mouse back button"))
                QVERIFY(flow->clickWindow(Qt::BackButton));
            else
                QVERIFY(flow->click(way));
            QVERIFY2(backOnSignIn(), qPrintable(way));
            if (page == QLatin1String("registerScreen"))
                QCOMPARE(login->property("server").toString(), other);
        }
        // Back on the sign-in screen itself closes nothing.
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->clickWindow(Qt::BackButton));
        QVERIFY(flow->find(QStringLiteral("loginScreen")));
    }

    // The password field of the sign-in and the registration screens: a lock icon in front, and
    // an eye behind that shows the password (open eye) and hides it again (crossed-out eye).
    void eyeShowsAndHidesThePassword_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("field");
        QTest::newRow("sign-in") << QString() << "loginScreen" << "passwordField";
        QTest::newRow("registration") << "createAccountLink" << "registerScreen" << "registerPasswordField";
    }
    void eyeShowsAndHidesThePassword()
    {
        QFETCH(QString, link);
        QFETCH(QString, page);
        QFETCH(QString, field);
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
        if (!link.isEmpty()) {
            QVERIFY(flow->click(link));
            QVERIFY(flow->waitFind(page));
            QVERIFY(flow->waitIdle());
        }
        QQuickItem *password = flow->find(field);
        QVERIFY(password);
        QCOMPARE(password->property("leadingIcon").toString(), QStringLiteral("lock"));
        auto *input = password->property("input").value<QQuickItem *>();
        QVERIFY(input);
        QVERIFY(flow->type(field, QStringLiteral("Secret-pass-1")));
        QQuickItem *eye = flow->find(QStringLiteral("showPasswordButton"));
        QVERIFY(eye);
        const auto eyeIcon = [eye] { return eye->property("contentItem").value<QQuickItem *>()->property("name").toString(); };

        QCOMPARE(input->property("echoMode").toInt(), 2); // TextInput.Password
        QCOMPARE(eyeIcon(), QStringLiteral("visibility"));
        QVERIFY(flow->click(QStringLiteral("showPasswordButton")));
        QVERIFY(flow->waitFor([&] { return input->property("echoMode").toInt() == 0; })); // TextInput.Normal
        QCOMPARE(eyeIcon(), QStringLiteral("visibility_off"));
        QCOMPARE(input->property("text").toString(), QStringLiteral("Secret-pass-1"));
        flow->shot(page + QStringLiteral("-password-shown"));
        QVERIFY(flow->click(QStringLiteral("showPasswordButton")));
        QVERIFY(flow->waitFor([&] { return input->property("echoMode").toInt() == 2; }));
        QCOMPARE(eyeIcon(), QStringLiteral("visibility"));
    }

    void wrongPasswordShowsServerText()
    {
        QVERIFY(createBob());
        QVERIFY(flow->launch());
        QVERIFY(flow->signIn(QStringLiteral("bob"), QStringLiteral("wrong-pass")));
        QVERIFY(flow->waitFind(QStringLiteral("loginError")));
        QCOMPARE(flow->text(QStringLiteral("loginError")), QStringLiteral("wrong e-mail, user name or password"));
        QVERIFY(flow->find(QStringLiteral("loginScreen")));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        // Both fields keep their text and the screen is usable again.
        QVERIFY(flow->waitFor([this] { return flow->find(QStringLiteral("loginButton"))->isEnabled(); }));
    }

    // The secure store cannot be reached at start: the window comes all the same, with the reason
    // and a new try, and offers signing in anew; the stored sign-in stays as it was. Once the
    // store is back, the new try restores the session.
    void failedRestoreThenRetry()
    {
        QVERIFY(createBob());
        QVERIFY(flow->launch());
        QVERIFY(flow->signIn(QStringLiteral("bob"), kPassword));
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        const std::optional<QString> record = flow->prefs().getString(PrefsTavoStore::authKey());
        QVERIFY(record);
        const QHash<QString, QString> secrets = flow->secure().values();
        QVERIFY(secrets.contains(PrefsTavoStore::authKey()));
        QCOMPARE(secrets.size(), 2); // the tokens and the account's database key

        flow->quit();
        flow->secure().setUnavailable(true);
        QVERIFY(flow->launch());
        QVERIFY(flow->waitFind(QStringLiteral("startBanner")));
        const QString line = flow->text(QStringLiteral("startProblem"));
        QVERIFY2(line.startsWith(QStringLiteral("Не удалось восстановить вход: защищённое хранилище недоступно")),
                 qPrintable(line));
        QVERIFY(flow->find(QStringLiteral("retryButton")));
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));

        // Still unreachable: the same line, nothing changed in either store.
        QVERIFY(flow->click(QStringLiteral("retryButton")));
        QVERIFY(flow->waitFor([this] { return flow->find(QStringLiteral("retryButton"))->isEnabled(); }));
        QVERIFY(flow->find(QStringLiteral("startBanner")));
        QVERIFY(flow->find(QStringLiteral("loginScreen")));
        QCOMPARE(flow->prefs().getString(PrefsTavoStore::authKey()), record);
        QCOMPARE(flow->secure().values(), secrets);

        flow->secure().setUnavailable(false);
        QVERIFY(flow->click(QStringLiteral("retryButton")));
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QCOMPARE(flow->window()->property("controller").value<QObject *>()->property("accountName").toString(), QStringLiteral("Bob"));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("startBanner")); }));
        QCOMPARE(flow->secure().values(), secrets); // the same database key, no new one
    }
};

TAVO_TEST_MAIN(TestFlowSignIn)
#include "tst_flow_signin.moc"
