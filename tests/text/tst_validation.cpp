// Nickname, e-mail and password rules; invite and profile links; the sign-in and group drafts.

#include "support/test_main.h"
#include "text/drafts.h"
#include "text/links.h"
#include "store/prefs_store.h"
#include "text/validation.h"

#include <QTest>
#include <QUuid>

using namespace tavo;

// Runs the text rules against tables of inputs and expected results, then drives the sign-in and
// group drafts through an in-memory preferences store. Each _data function fills the rows for the
// function of the same name, which runs once per row; an empty expected string stands for no error
// or no match. The drafts keep their fields in static members, so the draft tests share both that
// state and the one store, which is installed before the first test. authDraft() and groupDraft()
// therefore empty their drafts with clear().
class TestValidation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The drafts take no store argument, so they write through the
    // shared pointer; it has to point at _prefs before any persistNonSecrets() or load().
    void initTestCase() { PrefsStore::setShared(&_prefs); }

    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        // Three steps show in one row: the outer spaces go, then the leading @, then the capitals
        // become small. The @ stands behind the spaces, so trimming has to come before it is
        // looked for.
        QTest::newRow("spaces, @ and case") << "  @AnNa_1 " << "anna_1";
        // At most one @ is dropped. The second stays in the result, which is why nickname_data
        // expects the same input to fail on its characters.
        QTest::newRow("two @ keep one") << "@@anna" << "@anna";
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeNickname(input), normalized);
    }

    void nickname_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");
        const QString chars = QStringLiteral("Только латинские буквы, цифры и «_»");
        QTest::newRow("empty") << "  " << "Введите nickname";
        QTest::newRow("only @") << "@" << "Введите nickname";
        QTest::newRow("two letters") << "ab" << "Минимум 3 символа";
        QTest::newRow("32 letters") << QString(32, QLatin1Char('a')) << "";
        QTest::newRow("33 letters") << QString(33, QLatin1Char('a')) << "Максимум 32 символа";
        QTest::newRow("digit first") << "1abc" << "Должен начинаться с буквы";
        QTest::newRow("underscore first") << "_abc" << "Должен начинаться с буквы";
        QTest::newRow("dash") << "ab-c" << chars;
        QTest::newRow("two @") << "@@anna" << chars;
        QTest::newRow("cyrillic") << "аня" << chars;
        // This input breaks two rules, a forbidden dash and a first character that is no letter.
        // The expected text fixes the order: characters are checked before the first letter.
        QTest::newRow("bad char before digit first") << "-1ab" << chars;
        QTest::newRow("reserved capitalised") << "Admin" << "Это имя зарезервировано";
        QTest::newRow("reserved with @") << "@Tavo" << "Это имя зарезервировано";
        QTest::newRow("three letters") << "abc" << "";
        QTest::newRow("upper case passes") << "ANNA_99" << "";
    }
    void nickname()
    {
        QFETCH(QString, input);
        QFETCH(QString, error);
        QCOMPARE(nicknameError(input).value_or(QString()), error);
    }

    void email_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("error");
        const QString bad = QStringLiteral("Некорректный email");
        const QString domain = QStringLiteral("@example.org");
        QTest::newRow("empty") << " " << "Введите email";
        QTest::newRow("no @") << "anna" << bad;
        QTest::newRow("@ first") << "@example.org" << bad;
        QTest::newRow("@ last") << "anna@" << bad;
        QTest::newRow("two @") << "a@b@c" << bad;
        QTest::newRow("valid trimmed") << "  anna@example.org " << "";
        // The domain part is 12 characters with its @, so 242 letters make exactly 254, the
        // longest length accepted; the next row adds one letter and fails.
        QTest::newRow("254") << QString(254 - domain.size(), QLatin1Char('a')) + domain << "";
        QTest::newRow("255") << QString(255 - domain.size(), QLatin1Char('a')) + domain << "Слишком длинный email";
    }
    void email()
    {
        QFETCH(QString, input);
        QFETCH(QString, error);
        QCOMPARE(emailError(input).value_or(QString()), error);
    }

    void loginIdentifier_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("isEmail");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << "   " << false << "Введите email или nickname";
        QTest::newRow("@nickname is a nickname") << "@ab" << false << "Минимум 3 символа";
        QTest::newRow("@nickname valid") << " @anna " << false << "";
        QTest::newRow("email") << "anna@example.org" << true << "";
        // An @ after the first character makes the input an e-mail even when it is not a valid
        // one, so the user gets the e-mail error and not the nickname one.
        QTest::newRow("bad email") << "anna@" << true << "Некорректный email";
    }
    void loginIdentifier()
    {
        QFETCH(QString, input);
        QFETCH(bool, isEmail);
        QFETCH(QString, error);
        QCOMPARE(identifierIsEmail(input), isEmail);
        QCOMPARE(loginIdentifierError(input).value_or(QString()), error);
    }

    void password_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("marks"); // one "1"/"0" per check, in order
        QTest::newRow("11 characters") << "Abcdefgh1!x" << "01111";
        QTest::newRow("12 characters") << "Abcdefgh1!xy" << "11111";
        QTest::newRow("spaces are not special") << "Abcdefgh1 xy" << "11110";
        QTest::newRow("ideographs count for nothing") << "漢字漢字漢字漢字漢字漢字" << "10000";
        QTest::newRow("non-Latin cases") << "ЯбвгдеЖзийк5" << "11110";
        // An emoji takes two UTF-16 units in a QString, so counting units would let six of them
        // reach 12. The 0 in first place shows that whole code points are counted.
        QTest::newRow("emoji counts once and is special") << "😀😀😀😀😀😀😀😀😀😀😀" << "00001";
        QTest::newRow("empty") << "" << "00000";
    }
    void password()
    {
        QFETCH(QString, password);
        QFETCH(QString, marks);
        const QList<PasswordCheck> checks = passwordChecks(password);
        const QStringList labels{QStringLiteral("Не менее 12 символов"), QStringLiteral("Есть заглавная буква"),
                                 QStringLiteral("Есть строчная буква"), QStringLiteral("Есть цифра"),
                                 QStringLiteral("Есть специальный символ")};
        // Checked before the loop because labels[i] is indexed by the size of checks; a failed
        // QCOMPARE returns from the function here.
        QCOMPARE(checks.size(), 5);
        QString got;
        for (int i = 0; i < checks.size(); ++i) {
            QCOMPARE(checks[i].label, labels[i]);
            got += checks[i].ok ? QLatin1Char('1') : QLatin1Char('0');
        }
        QCOMPARE(got, marks);
        QCOMPARE(isPasswordStrong(password), marks == QLatin1String("11111"));
    }

    void joinLink_data()
    {
        const QString host = publicWebHosts().at(0);
        const QString alt = publicWebHosts().at(1);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("link");
        // The token and the link end at different places: the token stops before the full stop,
        // the link runs on to the space and keeps it.
        QTest::newRow("full stop") << "come: tavo://join/AbC123. bye" << "AbC123" << "tavo://join/AbC123.";
        QTest::newRow("capital scheme") << "TAVO://JOIN/xyz" << "xyz" << "TAVO://JOIN/xyz";
        QTest::newRow("https first host") << "(https://" + host + "/join/t0k?!)" << "t0k"
                                          << "https://" + host + "/join/t0k?!";
        QTest::newRow("https second host") << "<https://" + alt + "/join/q>" << "q" << "https://" + alt + "/join/q";
        QTest::newRow("first of two") << "tavo://join/a tavo://join/b" << "a" << "tavo://join/a";
        QTest::newRow("only stops") << "tavo://join/..." << "" << "";
        QTest::newRow("no token") << "tavo://join/ x" << "" << "";
        QTest::newRow("other host") << "https://evil.example/join/abc" << "" << "";
        // Each dot of the host is replaced by x. A pattern built from the unescaped host would
        // accept this, since a bare dot matches other characters too.
        QTest::newRow("host dot is literal") << "https://" + QString(host).replace(QLatin1Char('.'), QLatin1Char('x'))
                + "/join/abc" << "" << "";
        QTest::newRow("http is not an invite") << "http://" + host + "/join/abc" << "" << "";
    }
    void joinLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, token);
        QFETCH(QString, link);
        const std::optional<JoinLink> found = JoinLink::firstFromText(text);
        QCOMPARE(found.has_value(), !token.isEmpty());
        if (found) {
            QCOMPARE(found->token, token);
            QCOMPARE(found->link, link);
        }
    }

    void profileLink_data()
    {
        const QString host = publicWebHosts().at(0);
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("username");
        QTest::newRow("app scheme") << "tavo://u/Anna_1" << "Anna_1";
        QTest::newRow("https, starts later") << "see https://" + host + "/u/anna" << "anna";
        QTest::newRow("made link round trip") << profileUrl(QStringLiteral("anna")) << "anna";
        QTest::newRow("two characters") << "tavo://u/ab" << "";
        QTest::newRow("33 characters") << "tavo://u/" + QString(33, QLatin1Char('a')) << "";
        QTest::newRow("followed by text") << "tavo://u/anna more" << "";
        // In a Perl-style pattern a plain $ also matches before a final newline, so this row fails
        // unless the pattern is anchored at the very end of the text.
        QTest::newRow("followed by newline") << "tavo://u/anna\n" << "";
        QTest::newRow("case matters") << "TAVO://U/anna" << "";
    }
    void profileLink()
    {
        QFETCH(QString, text);
        QFETCH(QString, username);
        const QRegularExpressionMatch m = profileLinkPattern().match(text);
        QCOMPARE(m.hasMatch(), !username.isEmpty());
        if (m.hasMatch())
            QCOMPARE(m.captured(1), username);
    }

    void profileUrlUsesFirstHost()
    {
        QCOMPARE(profileUrl(QStringLiteral("anna")), "https://" + publicWebHosts().at(0) + "/u/anna");
    }

    void authDraft()
    {
        AuthDraft::registerEmail = QStringLiteral("a@b.c");
        AuthDraft::registerNickname = QStringLiteral("anna");
        // Both passwords begin with secret-, so one search for that text covers the two of them.
        AuthDraft::registerPassword = QStringLiteral("secret-1");
        AuthDraft::loginIdentifier = QStringLiteral("anna");
        AuthDraft::loginPassword = QStringLiteral("secret-2");
        AuthDraft::persistNonSecrets();
        QCOMPARE(_prefs.getString(QStringLiteral("auth_draft_register_email")), QStringLiteral("a@b.c"));
        QCOMPARE(_prefs.getString(QStringLiteral("auth_draft_register_nickname")), QStringLiteral("anna"));
        QCOMPARE(_prefs.getString(QStringLiteral("auth_draft_login_identifier")), QStringLiteral("anna"));
        assertNoSecretStored(QStringLiteral("secret-"));

        // Only the e-mail is emptied: load() has to bring it back from the store, while the
        // password in memory must stay as it was.
        AuthDraft::registerEmail.clear();
        AuthDraft::load();
        QCOMPARE(AuthDraft::registerEmail, QStringLiteral("a@b.c"));
        QCOMPARE(AuthDraft::registerPassword, QStringLiteral("secret-1")); // load leaves passwords alone

        AuthDraft::clear();
        QVERIFY(AuthDraft::registerPassword.isEmpty());
        QVERIFY(AuthDraft::loginPassword.isEmpty());
        QVERIFY(!_prefs.contains(QStringLiteral("auth_draft_register_email")));
        AuthDraft::load();
        QVERIFY(AuthDraft::loginIdentifier.isEmpty());
    }

    void groupDraft()
    {
        GroupDraft::title = QStringLiteral("Team");
        GroupDraft::description = QStringLiteral("about");
        GroupDraft::selected = {QStringLiteral("anna"), QStringLiteral("bob")};
        GroupDraft::avatarBytes = QByteArray("avatar-bytes");
        GroupDraft::persistNonSecrets();
        // The test assigns no key itself; persistNonSecrets() has made one by now. The copy lets
        // the later steps compare against it after the draft has changed.
        const QString key = GroupDraft::createKey;
        QCOMPARE(QUuid::fromString(key).version(), QUuid::Random);
        QCOMPARE(_prefs.getString(QStringLiteral("group_draft_create_key")), key);
        // Storing again must reuse the existing key, so one draft keeps one key however often it
        // is saved.
        GroupDraft::persistNonSecrets();
        QCOMPARE(_prefs.getString(QStringLiteral("group_draft_create_key")), key);
        assertNoSecretStored(QStringLiteral("avatar-bytes"));

        // A restart: the stored values come back, the key with them.
        GroupDraft::title.clear();
        // A different value rather than an empty list, so load() has to replace the selection and
        // not append to it.
        GroupDraft::selected = {QStringLiteral("x")};
        GroupDraft::createKey.clear();
        GroupDraft::load();
        QCOMPARE(GroupDraft::title, QStringLiteral("Team"));
        QCOMPARE(GroupDraft::description, QStringLiteral("about"));
        QCOMPARE(GroupDraft::selected, QStringList({QStringLiteral("anna"), QStringLiteral("bob")}));
        QCOMPARE(GroupDraft::createKey, key);

        GroupDraft::clear();
        QVERIFY(!GroupDraft::avatarBytes);
        QVERIFY(GroupDraft::selected.isEmpty());
        QVERIFY(!_prefs.contains(QStringLiteral("group_draft_selected")));
        // After clear() the next save starts a new draft, and the key must differ from the old
        // one.
        GroupDraft::persistNonSecrets();
        QVERIFY(!GroupDraft::createKey.isEmpty());
        QVERIFY(GroupDraft::createKey != key);
        GroupDraft::clear();
    }

    void draftWriteFailurePassesOn()
    {
        _prefs.setFailWrites(true);
        // The failed write reaches the caller as PrefsStoreError instead of being swallowed.
        // Writes are turned back on afterwards because the store is shared by the whole class.
        QVERIFY_THROWS_EXCEPTION(PrefsStoreError, AuthDraft::persistNonSecrets());
        _prefs.setFailWrites(false);
    }

private:
    // Looks for needle as a part of each listed value; a key that is not stored counts as empty
    // text. QVERIFY returns from this helper only, so after a failure the calling test goes on
    // with its next line.
    void assertNoSecretStored(const QString &needle)
    {
        for (const QString &k : {QStringLiteral("auth_draft_register_email"), QStringLiteral("auth_draft_register_nickname"),
                                 QStringLiteral("auth_draft_login_identifier"), QStringLiteral("group_draft_title"),
                                 QStringLiteral("group_draft_description"), QStringLiteral("group_draft_create_key")})
            QVERIFY(!_prefs.getString(k).value_or(QString()).contains(needle));
    }

    MemoryPrefsStore _prefs;
};

TAVO_TEST_GUILESS_MAIN(TestValidation)
#include "tst_validation.moc"
