// The links the program accepts from its command line: each accepted form with its kind and
// payload, and the near misses that must be dropped.

#include "support/test_main.h"
#include "text/links.h"

#include <QTest>

using namespace tavo;

// Lets QtTest hold the enum in a QVariant for the kind column and for QFETCH. The macro has to
// stand at global scope, before those uses.
Q_DECLARE_METATYPE(LaunchLinkKind)

class TestLaunchLinks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        // The hosts come from the program's own list, which must have at least two entries; most
        // web rows are built from them.
        const QString host = publicWebHosts().at(0);
        const QString alt = publicWebHosts().at(1);
        const QString web = QStringLiteral("https://") + host;
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<LaunchLinkKind>("kind");
        QTest::addColumn<QString>("payload");

        auto accept = [](const char *name, const QString &argument, LaunchLinkKind kind, const QString &payload) {
            QTest::newRow(name) << argument << true << kind << payload;
        };
        // The kind and payload here only fill the columns: classify() does not look at them when
        // no link is expected.
        auto refuse = [](const char *name, const QString &argument) {
            QTest::newRow(name) << argument << false << LaunchLinkKind::invite << QString();
        };
        using K = LaunchLinkKind;

        // Invites.
        accept("invite app scheme", "tavo://join/AbC-123_x", K::invite, "AbC-123_x");
        accept("invite first host", web + "/join/tok", K::invite, "tok");
        accept("invite second host", "https://" + alt + "/join/tok", K::invite, "tok");
        // In the app form "join" stands where a URL has its host, so it is matched in any case
        // like the scheme, while the token keeps its capital T.
        accept("invite upper-case scheme", "TAVO://JOIN/Tok", K::invite, "Tok");
        accept("invite upper-case https host", "HTTPS://" + host.toUpper() + "/join/Tok", K::invite, "Tok");
        accept("invite trailing full stop", "tavo://join/tok.", K::invite, "tok");
        // The whole run of punctuation at the end goes, not just one character.
        accept("invite trailing punctuation", web + "/join/tok,;!", K::invite, "tok");
        // Stripping the full stops leaves an empty token, so this is refused like the link without
        // one.
        refuse("invite only full stops", "tavo://join/...");
        refuse("invite without token", "tavo://join/");
        refuse("invite over http", "http://" + host + "/join/tok");
        refuse("invite text before", "x tavo://join/tok");
        refuse("invite text after", "tavo://join/tok now");
        refuse("invite in brackets", "(tavo://join/tok)");
        refuse("invite query", web + "/join/tok?ref=1");
        refuse("invite fragment", web + "/join/tok#frag");
        // A bare question mark already counts as a query, even with nothing after it.
        refuse("invite empty query", "tavo://join/tok?");
        refuse("invite user info", "https://x@" + host + "/join/tok");
        // The port is refused although 443 is the default for https: the host must stand alone.
        refuse("invite port", "https://" + host + ":443/join/tok");
        refuse("invite other host", "https://evil.example/join/tok");
        // The host has to match to its end; a comparison of the beginning would accept this.
        refuse("invite host as prefix", "https://" + host + ".evil.example/join/tok");
        refuse("invite extra path", "tavo://join/tok/extra");
        refuse("invite extra path on the web", web + "/join/tok/");
        // Three slashes leave the host empty and move "join" into the path.
        refuse("invite empty host", "tavo:///join/tok");
        refuse("invite without slashes", "tavo:join/tok");
        // DNS takes a name with a final full stop as the same host, but the comparison here is
        // exact.
        refuse("invite host with trailing full stop", "https://" + host + "./join/tok");
        refuse("invite query junk", "tavo://join/tok?utm_source=x&utm_medium=y");
        refuse("invite file url", "file:///join/tok");
        // The hex escape ends before k because k is no hex digit; a letter from a to f in its
        // place would be read as part of the escape.
        refuse("invite control character", "tavo://join/to\x07k");
        refuse("invite direction mark", QStringLiteral("tavo://join/to\u202Ek"));

        // Profiles.
        accept("profile app scheme", "tavo://u/Anna_1", K::profile, "Anna_1");
        accept("profile first host", web + "/u/anna", K::profile, "anna");
        accept("profile second host", "https://" + alt + "/u/anna", K::profile, "anna");
        // A link the program makes itself must be accepted again and give back the same username.
        accept("profile made link", profileUrl(QStringLiteral("boris")), K::profile, "boris");
        accept("profile upper-case scheme and host", "HTTPS://" + host.toUpper() + "/u/Anna", K::profile, "Anna");
        accept("profile upper-case app scheme", "TAVO://U/Anna", K::profile, "Anna");
        accept("profile 32 characters", "tavo://u/" + QString(32, QLatin1Char('a')), K::profile, QString(32, QLatin1Char('a')));
        // On the web "/U/" is part of the path, where case counts; in the app form above, the U
        // stands in the host's place and may be upper-case.
        refuse("profile path keeps its case", web + "/U/anna");
        refuse("profile too short", "tavo://u/ab");
        // One more than the 32 characters accepted above.
        refuse("profile too long", "tavo://u/" + QString(33, QLatin1Char('a')));
        // Unlike an invite or a login token, a username does not lose its final punctuation; the
        // link is refused.
        refuse("profile trailing full stop", "tavo://u/anna.");
        refuse("profile trailing slash", web + "/u/anna/");
        refuse("profile extra path", "tavo://u/anna/chat");
        refuse("profile host with trailing full stop", "https://" + host + "./u/anna");
        refuse("profile query junk", "tavo://u/anna?&&=");
        refuse("profile file url", "file:///u/anna");
        // A hyphen is fine in an invite token but not in a username.
        refuse("profile other characters", "tavo://u/an-na");
        refuse("profile over http", "http://" + host + "/u/anna");
        refuse("profile text before", "see tavo://u/anna");
        refuse("profile text after", "tavo://u/anna x");
        // In a regular expression a plain $ also matches before a final newline, so a pattern
        // ended that way would let this through.
        refuse("profile newline after", "tavo://u/anna\n");
        refuse("profile query", web + "/u/anna?x=1");
        refuse("profile fragment", web + "/u/anna#top");
        refuse("profile user info", "https://x@" + host + "/u/anna");
        // Each Latin "a" of the host becomes the Cyrillic letter that looks the same. The row
        // needs a host with a lower-case "a"; without one nothing is replaced and the link is a
        // valid one.
        refuse("profile look-alike host", "https://" + QString(host).replace(QLatin1Char('a'), QChar(0x0430)) + "/u/anna");

        // QR sign-in.
        accept("login first host", web + "/login/0f9a-Z_.~k", K::login, "0f9a-Z_.~k");
        accept("login second host", "https://" + alt + "/login/tok", K::login, "tok");
        accept("login upper-case scheme and host", "HTTPS://" + host.toUpper() + "/login/Tok", K::login, "Tok");
        accept("login trailing full stop", web + "/login/tok.", K::login, "tok");
        refuse("login only full stops", web + "/login/..");
        refuse("login without token", web + "/login/");
        // Sign-in links exist only in the web form, unlike invites and profiles.
        refuse("login app scheme", "tavo://login/tok");
        refuse("login over http", "http://" + host + "/login/tok");
        refuse("login slash in token", web + "/login/a/b");
        // %2F is an escaped slash. Decoded, it would give the token "a/b", which the row above
        // refuses.
        refuse("login percent in token", web + "/login/a%2Fb");
        refuse("login text after", web + "/login/tok x");
        refuse("login query", web + "/login/tok?x");
        refuse("login fragment", web + "/login/tok#x");
        refuse("login user info", "https://x@" + host + "/login/tok");

        // Everything else.
        refuse("empty", "");
        refuse("plain word", "hello");
        refuse("an option", "--quick-reply-bg");
        refuse("file url", "file:///etc/passwd");
        refuse("file url of a join path", "file://" + host + "/join/tok");
        // An accepted link inside another URL does not count; the argument must be the link from
        // its first character.
        refuse("data url", "data:text/plain,tavo://join/tok");
        refuse("other scheme path", "tavo://set/tok");
        // 12 characters of prefix and 2100 of token make 2112, over the limit that lengthLimit()
        // checks at its edge.
        refuse("too long", "tavo://join/" + QString(2100, QLatin1Char('a')));
    }

    void classify()
    {
        QFETCH(QString, argument);
        QFETCH(bool, accepted);
        QFETCH(LaunchLinkKind, kind);
        QFETCH(QString, payload);
        const std::optional<LaunchLink> link = classifyLaunchLink(argument);
        // QCOMPARE leaves the function when it fails, so past this line a link is there exactly
        // when the row expects one.
        QCOMPARE(link.has_value(), accepted);
        if (link) {
            QCOMPARE(int(link->kind), int(kind));
            QCOMPARE(link->payload, payload);
        }
    }

    // The command line: the program's name is never a link, options and junk are skipped, the
    // links stay as given and in order.
    void fromArguments()
    {
        QCOMPARE(launchLinks({}), QStringList{});
        // The only argument is a valid link, but it stands in the place of the program's name and
        // is skipped.
        QCOMPARE(launchLinks({QStringLiteral("tavo://join/tok")}), QStringList{});
        QCOMPARE(launchLinks({QStringLiteral("tavo"), QStringLiteral("--quick-reply")}), QStringList{});
        // Of the six arguments after the name, two are returned. "xcb" needs no knowledge of
        // -platform to be dropped: it is no link itself. The profile link keeps its upper-case
        // scheme, since the arguments are returned and not their payloads. The login link passes
        // only while tavo.example is among publicWebHosts().
        QCOMPARE(launchLinks({QStringLiteral("/usr/bin/tavo"), QStringLiteral("-platform"), QStringLiteral("xcb"),
                              QStringLiteral("TAVO://U/Anna"), QStringLiteral("file:///etc/passwd"),
                              QStringLiteral("https://tavo.example/login/q1"), QStringLiteral("tavo://join/a/b")}),
                 (QStringList{QStringLiteral("TAVO://U/Anna"), QStringLiteral("https://tavo.example/login/q1")}));
    }

    // The length limit counts the whole argument: a link of exactly 2048 characters passes.
    void lengthLimit()
    {
        const QString prefix = QStringLiteral("tavo://join/");
        // The prefix has 12 characters, so 2036 letters reach 2048 exactly, and the next line's
        // 2037 go one over. Taking the count from prefix.size() keeps both totals right if the
        // prefix changes.
        QVERIFY(classifyLaunchLink(prefix + QString(2048 - prefix.size(), QLatin1Char('a'))));
        QVERIFY(!classifyLaunchLink(prefix + QString(2049 - prefix.size(), QLatin1Char('a'))));
    }
};

TAVO_TEST_GUILESS_MAIN(TestLaunchLinks)
#include "tst_launch_links.moc"
