// The sign-in and registration controllers against the stateful test server on 127.0.0.1, and
// the field rules.

#include "l10n/l10n.h"
#include "support/test_main.h"
#include "text/drafts.h"
#include "text/validation.h"
#include "screens/auth/login_screen.h"
#include "screens/auth/register_screen.h"
#include "store/dev_server.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "session/session.h"
#include "state_handlers.h"
#include "test_server.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavo;

// Each test gets its own server and session, and drives a controller as the form would: set the
// fields, submit, then wait for a signal or for busy() to drop. Submitting is asynchronous, so
// results are awaited with a timeout, while field errors can be read at once.
class TestLoginScreen : public QObject {
    Q_OBJECT

private:
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<testserver::TestServer> server;
    // Built over pointers to prefs and secure, so it is declared after them and destroyed before
    // them.
    std::unique_ptr<TavoSession> session;

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the loop: test mode redirects the standard locations, and without it
        // the loop would delete the user's real application data.
        QStandardPaths::setTestModeEnabled(true);
        for (auto loc : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation,
                         QStandardPaths::CacheLocation}) {
            QDir(QStandardPaths::writableLocation(loc)).removeRecursively();
        }
    }
    void init()
    {
        prefs = MemoryPrefsStore();
        PrefsStore::setShared(&prefs);
        SecureStore::setShared(&secure);
        // The drafts are shared by the whole process, so text typed in one test would otherwise
        // still be there for the next.
        AuthDraft::registerEmail.clear();
        AuthDraft::registerNickname.clear();
        AuthDraft::registerPassword.clear();
        AuthDraft::loginIdentifier.clear();
        AuthDraft::loginPassword.clear();
        server = std::make_unique<testserver::TestServer>();
        testserver::enableState(*server);
        QVERIFY(server->listen());
        // The login controller is never given an address by the tests; it picks up this one, as
        // wrongPasswordShowsServerText() checks through server().
        DevServerOverride::save(server->wsUrl());
        session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
    }
    void cleanup()
    {
        // The session goes first, while the server it talks to still exists.
        session.reset();
        server.reset();
    }

    void rules_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("error");
        QTest::newRow("blank") << "  " << "Введите email или nickname";
        // An "@" after the first character makes the input an email, while a leading one, as in
        // "@Ann_1", only marks a nickname.
        QTest::newRow("trailing at") << "ann@" << "Некорректный email";
        // A digit is allowed in a nickname but not in front, so the message is about the first
        // character. A dash is allowed nowhere, so the next row gets the message about the
        // character set.
        QTest::newRow("digit first") << "1ann" << "Должен начинаться с буквы";
        QTest::newRow("dash first") << "-ann" << "Только латинские буквы, цифры и «_»";
        // The reserved names are matched without the "@" and without regard to case.
        QTest::newRow("reserved") << "@ADMIN" << "Это имя зарезервировано";
        QTest::newRow("good nick") << "@Ann_1" << "";
        // Surrounding spaces are ignored, and a one-letter top-level domain is enough.
        QTest::newRow("good mail") << " a@b.c " << "";
    }
    void rules()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, error);
        QCOMPARE(loginIdentifierError(identifier).value_or(QString()), error);
    }

    void passwordRules()
    {
        QVERIFY(isPasswordStrong(QStringLiteral("Abcdefghij1!")));
        // Twelve characters like the password above, with a digit and a sign too, but no upper or
        // lower case letters: length alone does not make it strong.
        QVERIFY(!isPasswordStrong(QStringLiteral("汉字汉字汉字汉字1!汉字")));
        // 249 letters plus the five characters of "@b.cd" make 254, the longest email accepted;
        // the next check has 255 and is refused.
        QVERIFY(!emailError(QString(249, QLatin1Char('a')) + QStringLiteral("@b.cd")));
        QCOMPARE(emailError(QString(250, QLatin1Char('a')) + QStringLiteral("@b.cd")),
                 QStringLiteral("Слишком длинный email"));
    }

    void registerThenSignIn()
    {
        RegisterScreenController reg;
        reg.setSession(session.get());
        QSignalSpy done(&reg, &RegisterScreenController::done);
        reg.setEmail(QStringLiteral("ann@example.org"));
        reg.setNickname(QStringLiteral("@Ann_K"));
        reg.setPassword(QStringLiteral("Correct-horse1"));
        QVERIFY(reg.formValid());
        reg.submit();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QVERIFY(session->me());
        // "@Ann_K" was typed: the account's name loses the "@" and is in lower case.
        QCOMPARE(QString::fromStdString(session->me()->username()), QStringLiteral("ann_k"));
        QVERIFY(!prefs.contains(QStringLiteral("auth_draft_register_email")));
        QVERIFY(session->state() != SessionState::authRequired);
    }

    void wrongPasswordShowsServerText()
    {
        // The account is made directly on the server, so the session under test is still signed
        // out.
        QVERIFY(testserver::createAccount(*server, QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                          QStringLiteral("Bob"), QStringLiteral("Right-pass-123")));
        LoginScreenController login;
        login.setSession(session.get());
        QCOMPARE(login.server(), server->wsUrl());
        login.setIdentifier(QStringLiteral("@BOB"));
        login.setPassword(QStringLiteral("wrong"));
        login.submit();
        // busy() is set before submit() returns. Otherwise the wait below could end before the
        // attempt had even begun.
        QVERIFY(login.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!login.busy(), 10000);
        QVERIFY(!login.error().isEmpty());
        // The refusal must show what the server said, not the general text for a service that
        // can't be reached.
        QVERIFY(login.error() != L::errServiceUnavailable());
        QVERIFY(!session->me());
        // After a failure the identifier stays saved exactly as typed, with "@" and capitals; only
        // the successful attempt below removes it.
        QCOMPARE(prefs.getString(QStringLiteral("auth_draft_login_identifier")), QStringLiteral("@BOB"));

        QSignalSpy signedIn(&login, &LoginScreenController::signedIn);
        // The same controller is used again with only the password changed, so a failed attempt
        // must not block a second one.
        login.setPassword(QStringLiteral("Right-pass-123"));
        login.submit();
        QTRY_COMPARE_WITH_TIMEOUT(signedIn.count(), 1, 10000);
        QCOMPARE(QString::fromStdString(session->me()->display_name()), QStringLiteral("Bob"));
        QVERIFY(!prefs.contains(QStringLiteral("auth_draft_login_identifier")));
    }

    void validationSendsNothing()
    {
        LoginScreenController login;
        login.setSession(session.get());
        login.setIdentifier(QStringLiteral("ann"));
        login.submit();
        // A missing password is reported in error(), a bad identifier in identifierError().
        QCOMPARE(login.error(), QStringLiteral("Введите пароль"));
        QVERIFY(!login.busy());
        login.setIdentifier(QString());
        login.submit();
        // The password is still missing too, but the identifier is checked first, and the earlier
        // password message is gone.
        QCOMPARE(login.identifierError(), QStringLiteral("Введите email или nickname"));
        QVERIFY(login.error().isEmpty());
    }
};

TAVO_TEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
