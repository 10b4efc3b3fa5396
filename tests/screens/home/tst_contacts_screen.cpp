// The contacts tab's controller against the stateful test server, its rows watched by
// QAbstractItemModelTester: the recent section and the filter over real lists, the texts of a
// row, the rows following the session's list, loads that fail (and the one that follows by itself
// once the session is online), the add sheet's text, every menu action with its failures, the
// scanned codes, and results that arrive after the screen was closed.

#include "screens/home/contacts_screen.h"

#include "contracts/model.pb.h"
#include "l10n/l10n.h"
#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace world_test;

namespace {

// The offline text from the session's guard. A failed load puts it between a prefix and a hint
// line, while a failed chat request shows it bare in the snack bar, so the tests of both compare
// against this one constant.
const QString kUnavailable = QStringLiteral("Сервис временно недоступен, попробуйте позже");

// A contact made on the server: user name and display name.
struct Person {
    const char *username;
    // May be empty, as it is for eva: her row then shows a placeholder title, and the filter has
    // nothing but her user name to find her by.
    const char *displayName;
};

// The contacts of "six", in the order they were added; "five" has the first five.
const Person kPeople[] = {
    {"ann", "Анна Петрова"}, {"boris", "Борис"}, {"zed_k", "Зоя"},
    {"dima", "Дмитрий"},     {"eva", ""},        {"fedor", "Фёдор"},
};

// The controller under test with the tester and spies on its rows and signals.
struct Screen {
    // Has to stay the first member. The model reference, the tester and the spies below are built
    // from it in declaration order, and destruction runs in reverse, so they let go of the model
    // and its signals before the controller dies.
    std::unique_ptr<ContactsScreenController> controller = std::make_unique<ContactsScreenController>();
    ContactListModel &model = *controller->model();
    // Attached before a session is set, so it checks the inserts of the first load too. In QtTest
    // mode a broken model rule is reported as a failure of the running test function, without an
    // assertion in the test itself.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    // Resets and layout changes are counted so that tests can demand none: the list has to reach
    // each new state through inserts, removals and data changes. The count starts at construction,
    // so the first load is covered as well.
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy layouts{&model, &QAbstractItemModel::layoutChanged};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};
    QSignalSpy snacks{controller.get(), &ContactsScreenController::snack};
    QSignalSpy chats{controller.get(), &ContactsScreenController::chatOpened};
    QSignalSpy profiles{controller.get(), &ContactsScreenController::profileRequested};
    QSignalSpy invites{controller.get(), &ContactsScreenController::inviteScanned};
    QSignalSpy added{controller.get(), &ContactsScreenController::contactAdded};

    // Set up with the session: the first load runs; true once it ended.
    bool open(TavoSession &session)
    {
        controller->setSession(&session);
        // Waits for the load to end, not to succeed: a load that failed offline also returns true
        // here, and the caller has to look at loadErrorText() to tell the two apart. False means
        // it was still loading after five seconds.
        return tavo::test::waitUntil([this] { return !controller->loading(); }, 5000);
    }

    QVariant at(int row, ContactListModel::Role role) const { return model.data(model.index(row), role); }

    // The rows in short: "[title]" for a section, the username for a contact, "*" after a recent one.
    QStringList rows() const
    {
        // Built from the model's roles row by row, so a comparison with this list checks order,
        // section headings and recent marks at once. Six contacts read as "[title]", three names
        // with "*", "[title]", then three plain names.
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) {
            if (at(r, ContactListModel::KindRole).toString() == QLatin1String("section"))
                out << QLatin1Char('[') + at(r, ContactListModel::TitleRole).toString() + QLatin1Char(']');
            else
                out << at(r, ContactListModel::UsernameRole).toString()
                           + (at(r, ContactListModel::RecentRole).toBool() ? QStringLiteral("*") : QString());
        }
        return out;
    }
    int rowOf(const QString &key) const
    {
        // Keys are made of a prefix and the account id, "recent:7" or "contact:7" for account 7,
        // so the prefix says in which section the contact is expected. A key that is not shown
        // gives -1, which the caller has to rule out before reading roles.
        for (int r = 0; r < model.rowCount(); ++r)
            if (at(r, ContactListModel::KeyRole).toString() == key)
                return r;
        return -1;
    }
    // The empty check comes first because last() on an empty spy is not allowed. A test that
    // compares the text before any snack was shown therefore fails on an empty string instead of
    // crashing.
    QString lastSnack() const { return snacks.isEmpty() ? QString() : snacks.last().first().toString(); }
};

} // namespace

class TestContactsScreen : public QObject {
    Q_OBJECT

    // One world for the tables: "six" and "five" with their contacts.
    std::unique_ptr<World> tables;
    // Neither pointer owns its client: both refer to clients of the world above and must not be
    // used once cleanupTestCase() has reset it.
    Client *six = nullptr;
    Client *five = nullptr;
    // Filled once in initTestCase() and read by rowTexts(), which needs the ids to build row keys.
    QHash<QString, qint64> ids; // username -> account id

    // A world's account that others can add, with exactly this display name (empty too).
    static qint64 person(World &world, const QString &username, const QString &displayName = {})
    {
        // The result is dereferenced unchecked, so the user name and the address made from it have
        // to be new in this world.
        const qint64 id = *ts::createAccount(world.server, username + QStringLiteral("@example.org"), username,
                                             displayName, QStringLiteral("pw"));
        // Writes the name straight into the server's stored account, so that the test decides it
        // whatever createAccount() did with its argument. This matters for eva, whose name has to
        // be empty. It must happen before a client fetches the account, or the client would hold
        // the earlier name.
        world.server.state().accounts[id].account.set_display_name(displayName.toStdString());
        return id;
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sectionsAndFilter_data();
    void sectionsAndFilter();
    void rowTexts();
    void rowsFollowTheSession();
    void failedLoadReloadsOnceOnline();
    void serverRefusalShowsItsText();
    void addFromSheet_data();
    void addFromSheet();
    void addedContactIsAnnounced();
    void openChat();
    void callFailsOnThisPlatform();
    void removeWithoutQuestion();
    void removeFailureIsSilent();
    void block_data();
    void block();
    void profile();
    void scannedInvite();
    void scannedProfile_data();
    void scannedProfile();
    void resultsAfterCloseAreDropped();
};

// Accounts first, then the two sign-ins, then the adds. The two sessions are shared by the table
// test and rowTexts(), so tests using them must not add or remove contacts; tests that change
// something build a world of their own.
void TestContactsScreen::initTestCase()
{
    tables = std::make_unique<World>();
    for (const Person &p : kPeople)
        ids.insert(QString::fromUtf8(p.username),
                   person(*tables, QString::fromUtf8(p.username), QString::fromUtf8(p.displayName)));
    six = &tables->signIn(QStringLiteral("six"));
    five = &tables->signIn(QStringLiteral("five"));
    for (const Person &p : kPeople) {
        // Each add is awaited before the next begins, because the order of adding is what the
        // expected rows are built on. Running them together would leave that order to chance.
        waitTask(six->session->addContact(QString::fromUtf8(p.username)));
        // Compares addresses, which works because the loop variable is a reference into kPeople.
        // It leaves out the sixth person, fedor, so "five" stays at five contacts, the largest
        // list here that shows no sections.
        if (&p != &kPeople[5])
            waitTask(five->session->addContact(QString::fromUtf8(p.username)));
    }
}

void TestContactsScreen::cleanupTestCase()
{
    // Ends both sessions and their server while the application object still exists. The two
    // client pointers dangle from here on.
    tables.reset();
}

void TestContactsScreen::sectionsAndFilter_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("notFound");
    const QString recent = QStringLiteral("[Недавно добавленные]");
    const QString all = QStringLiteral("[Все контакты]");
    // Six contacts are enough for sections. The last three added come first in reverse order
    // (fedor, eva, dima), and the other three keep the order in which they were added, giving 2
    // headings and 6 contacts, 8 rows.
    const QStringList sixRows{recent, "fedor*", "eva*", "dima*", all, "ann", "boris", "zed_k"};

    QTest::newRow("six: the last three first, newest on top") << "six" << "" << sixRows << false;
    // With five contacts there are no headings and no recent marks. The order is that of adding,
    // not of the alphabet: Зоя stands before Дмитрий because she was added earlier.
    QTest::newRow("five: no sections") << "five" << "" << QStringList{"ann", "boris", "zed_k", "dima", "eva"}
                                       << false;
    // The query is trimmed before it is judged, so three blanks count as no filter and the
    // sections stay, rather than searching names for blanks.
    QTest::newRow("blanks: not in use") << "six" << "   " << sixRows << false;
    // Letter case is ignored for Cyrillic as well as Latin text: "АННА" finds "Анна Петрова" by
    // display name, and "ZED" below finds zed_k by user name.
    QTest::newRow("capitals find lower case") << "six" << "АННА" << QStringList{"ann"} << false;
    QTest::newRow("trimmed") << "six" << "  борис " << QStringList{"boris"} << false;
    QTest::newRow("username only") << "six" << "ZED" << QStringList{"zed_k"} << false;
    // The title shown for eva is a placeholder, but the match comes from her user name.
    QTest::newRow("no display name, by username") << "six" << "ev" << QStringList{"eva"} << false;
    QTest::newRow("recent ones in place, no sections")
        << "six" << "о" << QStringList{"ann", "boris", "zed_k", "fedor"} << false;
    QTest::newRow("ё is its own letter") << "six" << "фе" << QStringList{} << true;
    // Finding nothing leaves no rows at all, not even a heading, and sets the flag from which the
    // controller makes its hint to add somebody by user name.
    QTest::newRow("nothing found") << "six" << "xyz" << QStringList{} << true;
    // fedor exists on the server and is a contact of "six", but "five" never added him: the filter
    // looks through the account's own contacts and does not search the server.
    QTest::newRow("five, nothing found") << "five" << "fedor" << QStringList{} << true;
}

void TestContactsScreen::sectionsAndFilter()
{
    QFETCH(QString, account);
    QFETCH(QString, query);
    QFETCH(QStringList, rows);
    QFETCH(bool, notFound);
    // A new screen for each table row, over a session that is shared. No query is left over from
    // the row before, and the spies start from zero.
    Screen screen;
    QVERIFY(screen.open(*(account == QLatin1String("six") ? six : five)->session));
    QCOMPARE(screen.controller->loadErrorText(), QString());
    // The rows are compared straight after this call, without waiting, so filtering has to be done
    // within setQuery() on the contacts already held.
    screen.controller->setQuery(query);
    QCOMPARE(screen.rows(), rows);
    QCOMPARE(screen.model.noMatch(), notFound);
    QCOMPARE(screen.controller->notFoundText(),
             notFound ? QStringLiteral("В контактах не найдено. Добавьте по @username — кнопка «Добавить».")
                      : QString());
    // Back to no filter: the whole list again, without a reset.
    screen.controller->setQuery(QString());
    // For "six" that is 3 recent contacts, 3 others and 2 headings, 8 rows; for "five" just the 5
    // contacts.
    QCOMPARE(screen.rows().size(), account == QLatin1String("six") ? 8 : 5);
    // Covers everything since the screen was made: the first load, the switch to the filtered rows
    // and the way back.
    QCOMPARE(screen.resets.size() + screen.layouts.size(), 0);
}

void TestContactsScreen::rowTexts()
{
    Screen screen;
    QVERIFY(screen.open(*six->session));
    using R = ContactListModel;
    // eva is looked up under the recent prefix and ann under the plain one, which also checks that
    // each stands in the section she belongs to.
    const int eva = screen.rowOf(QStringLiteral("recent:%1").arg(ids.value("eva")));
    const int ann = screen.rowOf(QStringLiteral("contact:%1").arg(ids.value("ann")));
    // Row 0 is the heading and row 1 fedor, the newest, so eva is row 2. Checking this first also
    // rules out -1 before the roles are read.
    QCOMPARE(eva, 2);
    QCOMPARE(screen.at(eva, R::TitleRole).toString(), QStringLiteral("(имя не задано)"));
    // The avatar gets the user name when there is no display name. Given the title instead, it
    // would be drawn from the placeholder text.
    QCOMPARE(screen.at(eva, R::AvatarNameRole).toString(), QStringLiteral("eva"));
    QCOMPARE(screen.at(eva, R::SubtitleRole).toString(), QStringLiteral("@eva · недавно"));
    QCOMPARE(screen.at(ann, R::TitleRole).toString(), QStringLiteral("Анна Петрова"));
    QCOMPARE(screen.at(ann, R::AvatarNameRole).toString(), QStringLiteral("Анна Петрова"));
    QCOMPARE(screen.at(ann, R::SubtitleRole).toString(), QStringLiteral("@ann"));
    QCOMPARE(screen.at(ann, R::AccountIdRole).toLongLong(), ids.value("ann"));

    // The recent rows follow the language; only they change.
    screen.changed.clear();
    // The language is shared by the whole process and the other tests compare Russian texts, so it
    // is set back to "ru" further down. The row texts are read right after the switch, without an
    // event loop turn in between.
    localeNotifier().setValue(QStringLiteral("en"));
    QCOMPARE(screen.at(eva, R::SubtitleRole).toString(), QStringLiteral("@eva · recent"));
    QCOMPARE(screen.at(ann, R::SubtitleRole).toString(), QStringLiteral("@ann"));
    // One signal spans rows 1 to 3, the recent contacts fedor, eva and dima, whose subtitle holds
    // a translated word. The heading in row 0 and the rows from 4 on are left out, as a plain
    // "@ann" reads the same in both languages.
    QCOMPARE(screen.changed.size(), 1);
    QCOMPARE(screen.changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(screen.changed[0][1].toModelIndex().row(), 3);
    localeNotifier().setValue(QStringLiteral("ru"));
    QCOMPARE(screen.resets.size() + screen.layouts.size(), 0);
}

// Once loaded, contacts added or removed through the session show without a new load, as
// inserts and removals.
void TestContactsScreen::rowsFollowTheSession()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    for (const char *name : {"b1", "b2", "b3", "b4", "b5"}) {
        person(world, QString::fromLatin1(name));
        waitTask(anna.session->addContact(QString::fromLatin1(name)));
    }
    // The account is made before the screen opens but not added yet, so the later add is the one
    // change the screen sees. Its id is kept because removing goes by id while adding goes by user
    // name.
    const qint64 b6 = person(world, QStringLiteral("b6"), QStringLiteral("Шестой"));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    QCOMPARE(screen.rows(), (QStringList{"b1", "b2", "b3", "b4", "b5"}));
    // Taken after the first load has ended. The same number at the end proves that the rows came
    // from the session's own list and not from asking the server again.
    const int loads = world.requestsOf(E::kListContacts);

    // Going from five contacts to six brings in the sections: b6, b5 and b4 move under the recent
    // heading and b1 to b3 under the other. The removal below crosses the same limit backwards,
    // and both headings vanish.
    waitTask(anna.session->addContact(QStringLiteral("b6")));
    QTRY_COMPARE(screen.rows(), (QStringList{"[Недавно добавленные]", "b6*", "b5*", "b4*", "[Все контакты]", "b1",
                                             "b2", "b3"}));
    waitTask(anna.session->removeContact(b6));
    QTRY_COMPARE(screen.rows(), (QStringList{"b1", "b2", "b3", "b4", "b5"}));
    QCOMPARE(world.requestsOf(E::kListContacts), loads);
    QCOMPARE(screen.resets.size() + screen.layouts.size(), 0);
    QVERIFY(screen.inserted.size() > 0);
    QVERIFY(screen.removed.size() > 0);
}

// Offline, the first load fails with the session's guard; once the session is online again, the
// next notification loads the list by itself and the error goes.
void TestContactsScreen::failedLoadReloadsOnceOnline()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    person(world, QStringLiteral("bob"), QStringLiteral("Боб"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    // Set before the connections are cut. The other way round, the client could reconnect in
    // between and the wait for it to leave the online state might never end.
    world.refuse = true;
    for (ts::Peer *peer : world.server.peers())
        peer->dropTcp();
    // The screen may open only once the session has noticed the loss; otherwise its first load
    // could still be sent and fail in some other way than through the guard.
    QTRY_VERIFY(anna.session->state() != SessionState::online);

    Screen screen;
    QList<bool> shown; // what each announcement of `loading` showed
    // Connected before open(), so the announcements of the first load are recorded too; they are
    // cleared before the part that matters.
    connect(screen.controller.get(), &ContactsScreenController::loadingChanged, this,
            [&] { shown << screen.controller->loading(); });
    QVERIFY(screen.open(*anna.session));
    QCOMPARE(screen.controller->loadErrorText(),
             QStringLiteral("Не удалось загрузить контакты: ") + kUnavailable
                 + QStringLiteral("\nПроверьте соединение и потяните список вниз."));
    QCOMPARE(screen.model.rowCount(), 0);
    // A filter while the error shows: no "nothing found" line.
    screen.controller->setQuery(QStringLiteral("zzz"));
    // The model does report that nothing matched, but the controller holds its line back while a
    // load error shows: contacts that could not be loaded cannot be called missing.
    QVERIFY(screen.model.noMatch());
    QCOMPARE(screen.controller->notFoundText(), QString());
    screen.controller->setQuery(QString());

    // Read while the server still refuses connections, so an increase later on can only come from
    // a load made after the session got back.
    const int loadsBefore = world.requestsOf(E::kListContacts);
    shown.clear();
    world.refuse = false;
    // Nothing in the test calls refresh() here. The limit is ten seconds, longer than the usual
    // five of this macro, because the session first has to reconnect at its own pace.
    QTRY_COMPARE_WITH_TIMEOUT(screen.controller->loadErrorText(), QString(), 10000);
    QCOMPARE(screen.rows(), QStringList{"bob"});
    QVERIFY(world.requestsOf(E::kListContacts) > loadsBefore);
    QVERIFY(!screen.controller->loading());
    // The automatic reload brings no progress indicator back: no announcement said "loading".
    QVERIFY(!shown.isEmpty());
    QVERIFY(!shown.contains(true));

    // With the error gone, notifications load nothing more.
    QTest::qWait(50);
    // Counted after a short pause, so that a load still on its way from the reconnect is part of
    // the number and is not mistaken for one caused by the add that follows.
    const int settled = world.requestsOf(E::kListContacts);
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    QTest::qWait(50);
    QCOMPARE(world.requestsOf(E::kListContacts), settled);
}

// A refusal keeps the rows shown and puts the server's text in the error line; a pull that goes
// through clears it.
void TestContactsScreen::serverRefusalShowsItsText()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    person(world, QStringLiteral("bob"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    QCOMPARE(screen.rows(), QStringList{"bob"});

    // Answers just the next list request with the error. It has to be set after open(), or the
    // first load would use it up; the second refresh() below then gets the server's normal answer.
    world.server.handleOnce(E::kListContacts, ts::reply::error(v1::ERROR_CODE_RATE_LIMITED, "слишком часто"));
    QSignalSpy refreshing(screen.controller.get(), &ContactsScreenController::refreshingChanged);
    screen.controller->refresh();
    // Already true when refresh() returns, before the answer can have come. With the change back
    // to false, this makes the two announcements counted below.
    QVERIFY(screen.controller->refreshing());
    QTRY_VERIFY(!screen.controller->refreshing());
    QCOMPARE(refreshing.size(), 2);
    // Only the beginning is compared, up to the line break after the server's text; what follows
    // it is the fixed hint about checking the connection.
    QVERIFY(screen.controller->loadErrorText().startsWith(QStringLiteral("Не удалось загрузить контакты: слишком часто\n")));
    QCOMPARE(screen.rows(), QStringList{"bob"});

    screen.controller->refresh();
    QTRY_COMPARE(screen.controller->loadErrorText(), QString());
    QCOMPARE(screen.rows(), QStringList{"bob"});
}

void TestContactsScreen::addFromSheet_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent"); // empty: nothing is sent
    // The text is trimmed and then loses one leading "@": "@@bob" becomes "@bob", and a single "@"
    // becomes nothing, in which case no request is made.
    QTest::newRow("two @: one stays") << "@@bob" << "@bob";
    QTest::newRow("blanks around") << "  @@bob \t" << "@bob";
    QTest::newRow("one @ only") << "@" << "";
    QTest::newRow("blanks and @") << "  @ " << "";
    QTest::newRow("nothing") << "" << "";
}

void TestContactsScreen::addFromSheet()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    person(world, QStringLiteral("bob"));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    const int before = world.requestsOf(E::kAddContact);
    // The return value says whether a request was started, not whether the contact was added; that
    // becomes known later through contactAdded or a snack.
    QCOMPARE(screen.controller->addFromSheet(typed), !sent.isEmpty());
    if (sent.isEmpty()) {
        // A request that must not happen cannot be waited for, so the test gives it a moment to
        // reach the server before comparing the counts.
        QTest::qWait(30);
        QCOMPARE(world.requestsOf(E::kAddContact), before);
        QCOMPARE(screen.snacks.size(), 0);
        return;
    }
    // The server reads "@bob" as bob and answers with the account.
    QTRY_COMPARE(screen.snacks.size(), 1);
    QCOMPARE(QString::fromStdString(world.lastRequest(E::kAddContact)->add_contact().username()), sent);
    QCOMPARE(screen.lastSnack(), QStringLiteral("@bob добавлен в контакты"));
    QCOMPARE(screen.added.size(), 1);
    // Compared without waiting: the list was reloaded before the snack was shown, so bob is
    // already among the rows.
    QCOMPARE(screen.rows(), QStringList{"bob"});
}

// The sheet closes first, the list loads, then the snack bar names the server's user name. A
// refusal shows the server's text and leaves the sheet open.
void TestContactsScreen::addedContactIsAnnounced()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    person(world, QStringLiteral("bob"), QStringLiteral("Боб"));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    // Each entry carries the number of list requests the server had seen at that moment.
    // "closed:N" followed by a snack with N+1 therefore proves that the reload took place between
    // the two signals.
    QStringList order;
    connect(screen.controller.get(), &ContactsScreenController::contactAdded, this, [&] {
        order << QStringLiteral("closed:%1").arg(world.requestsOf(E::kListContacts));
    });
    connect(screen.controller.get(), &ContactsScreenController::snack, this, [&](const QString &text) {
        order << QStringLiteral("%1:%2").arg(text).arg(world.requestsOf(E::kListContacts));
    });
    const int loads = world.requestsOf(E::kListContacts);
    // Typed in capitals, yet the snack says "@bob": the name shown comes from the account in the
    // server's answer, not from the text field.
    QVERIFY(screen.controller->addFromSheet(QStringLiteral(" @BOB ")));
    QTRY_COMPARE(order.size(), 2);
    QCOMPARE(order, (QStringList{QStringLiteral("closed:%1").arg(loads),
                                 QStringLiteral("@bob добавлен в контакты:%1").arg(loads + 1)}));
    QCOMPARE(screen.rows(), QStringList{"bob"});

    QVERIFY(screen.controller->addFromSheet(QStringLiteral("nobody")));
    QTRY_COMPARE(order.size(), 3);
    // The count is still loads + 1, as a refused add does not reload the list. contactAdded was
    // not emitted again either, and this is what keeps the sheet open.
    QCOMPARE(order.last(), QStringLiteral("user not found:%1").arg(loads + 1));
    QCOMPARE(screen.added.size(), 1);
}

void TestContactsScreen::openChat()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"), QStringLiteral("Боб"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    // Actions are named by the menu entry's value and take the account id. The controller finds
    // the contact by that id and asks the server by user name, as the request compared below
    // shows.
    screen.controller->action(QStringLiteral("chat"), bob);
    QTRY_COMPARE(screen.chats.size(), 1);
    const qint64 chatId = screen.chats[0][0].toLongLong();
    // The session has to know the chat by the time chatOpened is emitted, since whoever opens the
    // chat reads its data from there.
    QVERIFY(anna.session->peerOf(chatId).has_value());
    QCOMPARE(anna.session->peerOf(chatId)->id(), bob);
    QCOMPARE(QString::fromStdString(world.lastRequest(E::kGetOrCreatePrivateChat)->get_or_create_private_chat().peer_username()),
             QStringLiteral("bob"));

    // Offline: the session's guard, in the snack bar.
    world.refuse = true;
    for (ts::Peer *peer : world.server.peers())
        peer->dropTcp();
    QTRY_VERIFY(anna.session->state() != SessionState::online);
    screen.controller->action(QStringLiteral("chat"), bob);
    // One snack in total, so opening the chat successfully above showed none.
    QTRY_COMPARE(screen.snacks.size(), 1);
    QCOMPARE(screen.lastSnack(), kUnavailable);
    QCOMPARE(screen.chats.size(), 1);
}

// This build's call engine has no calls: the private chat is made on the way, then the engine's
// refusal shows.
void TestContactsScreen::callFailsOnThisPlatform()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    for (const QString &value : {QStringLiteral("call"), QStringLiteral("video")}) {
        // Cleared for each of the two kinds of call, so that the second one has to produce a
        // refusal of its own and cannot pass on the first one's.
        screen.snacks.clear();
        screen.controller->action(value, bob);
        QTRY_COMPARE(screen.snacks.size(), 1);
        QCOMPARE(screen.lastSnack(), L::errPlatformUnsupported());
    }
    // One request for each attempt: the video call asks for the chat again although the first
    // attempt already made it. In neither case is the chat opened.
    QCOMPARE(world.requestsOf(E::kGetOrCreatePrivateChat), 2);
    QCOMPARE(screen.chats.size(), 0);
}

void TestContactsScreen::removeWithoutQuestion()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"));
    person(world, QStringLiteral("cleo"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    waitTask(anna.session->addContact(QStringLiteral("cleo")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    const int loads = world.requestsOf(E::kListContacts);
    // The request goes out directly from the action. Unlike a scanned invite, removing does not
    // wait for a second call that confirms it.
    screen.controller->action(QStringLiteral("remove"), bob);
    // Exactly one reload follows a successful removal, whereas a contact removed through the
    // session alone causes none.
    QTRY_COMPARE(world.requestsOf(E::kListContacts), loads + 1);
    QTRY_COMPARE(screen.rows(), QStringList{"cleo"});
    QCOMPARE(world.lastRequest(E::kRemoveContact)->remove_contact().account_id(), bob);
    QCOMPARE(screen.snacks.size(), 0);
    QCOMPARE(screen.resets.size(), 0);
}

void TestContactsScreen::removeFailureIsSilent()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    const int loads = world.requestsOf(E::kListContacts);
    // Refuses the removal itself. The controller then stops before its reload and shows no
    // message, so the row that stays is all the user sees.
    world.server.handleOnce(E::kRemoveContact, ts::reply::error(v1::ERROR_CODE_INTERNAL, "boom"));
    screen.controller->action(QStringLiteral("remove"), bob);
    QTRY_COMPARE(world.requestsOf(E::kRemoveContact), 1);
    QTest::qWait(100);
    QCOMPARE(screen.snacks.size(), 0);
    QCOMPARE(world.requestsOf(E::kListContacts), loads); // the reload is skipped
    QCOMPARE(screen.rows(), QStringList{"bob"});
}

void TestContactsScreen::block_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("snack");
    // Success is told in the controller's own words with the user name; a refusal shows the
    // server's text as it is, without a prefix.
    QTest::newRow("blocked") << false << "@bob заблокирован";
    QTest::newRow("server refuses") << true << "уже";
}

void TestContactsScreen::block()
{
    QFETCH(bool, refuse);
    QFETCH(QString, snack);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    if (refuse)
        world.server.handleOnce(E::kBlockUser, ts::reply::error(v1::ERROR_CODE_CONFLICT, "уже"));
    screen.controller->action(QStringLiteral("block"), bob);
    QTRY_COMPARE(screen.snacks.size(), 1);
    QCOMPARE(screen.lastSnack(), snack);
    QCOMPARE(QString::fromStdString(world.lastRequest(E::kBlockUser)->block_user().username()), QStringLiteral("bob"));
    // The session's list of blocked accounts has to agree with the server's answer: a refused
    // request must not leave bob marked as blocked.
    QCOMPARE(anna.session->isBlocked(bob), !refuse);
    QTest::qWait(30);
    QCOMPARE(screen.rows(), QStringList{"bob"}); // the contact stays
}

void TestContactsScreen::profile()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"), QStringLiteral("Боб"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    // The signal is expected as soon as the call returns, because the map is built from the
    // contact already held and the server is not asked.
    screen.controller->action(QStringLiteral("profile"), bob);
    QCOMPARE(screen.profiles.size(), 1);
    const QVariantMap account = screen.profiles[0][0].toMap();
    QCOMPARE(account.value("id").toLongLong(), bob);
    QCOMPARE(account.value("username").toString(), QStringLiteral("bob"));
    QCOMPARE(account.value("displayName").toString(), QStringLiteral("Боб"));
    // account() returns the same map that the signal carries, so a view may use either. For an id
    // that is no contact it is empty, as the last check shows.
    QCOMPARE(screen.controller->account(bob), account);
    // An id that is no contact (a stale menu) does nothing.
    screen.controller->action(QStringLiteral("chat"), bob + 1000);
    screen.controller->action(QStringLiteral("profile"), bob + 1000);
    QTest::qWait(30);
    QCOMPARE(screen.profiles.size(), 1);
    QCOMPARE(screen.chats.size() + screen.snacks.size(), 0);
    QVERIFY(screen.controller->account(bob + 1000).isEmpty());
}

// An invite waits for the user's yes; a declined one joins nothing; a joined one opens its chat;
// a bad token shows the server's text.
void TestContactsScreen::scannedInvite()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    Client &owner = world.signIn(QStringLiteral("owner"));
    const qint64 group = waitTask(owner.session->createGroup(QStringLiteral("Клуб"), {}));
    const QString link = waitTask(owner.session->createInvite(group));
    const QString token = link.mid(QStringLiteral("tavo://join/").size());
    Screen screen;
    QVERIFY(screen.open(*anna.session));

    // An empty value and a plain string are both ignored. Even a string that looks like an invite
    // link does not count; the scan result has to be one of the typed ones.
    screen.controller->handleScanResult(QVariant());
    screen.controller->handleScanResult(QVariant(QStringLiteral("tavo://join/x")));
    QCOMPARE(screen.invites.size(), 0);

    screen.controller->handleScanResult(toVariant(QrInviteResult{token}));
    QCOMPARE(screen.invites.size(), 1);
    QCOMPARE(screen.invites[0][0].toString(), token);
    QTest::qWait(30); // declined: the view never calls joinInvite
    QCOMPARE(world.requestsOf(E::kJoinByInvite), 0);

    // Stands for the user's yes. Joining starts here and not in handleScanResult(), so a view that
    // leaves out this call has declined.
    screen.controller->joinInvite(token);
    QTRY_COMPARE(screen.chats.size(), 1);
    QCOMPARE(screen.chats[0][0].toLongLong(), group);
    QVERIFY(anna.session->chatOf(group).has_value());

    screen.controller->joinInvite(QStringLiteral("no-such-token"));
    QTRY_COMPARE(screen.snacks.size(), 1);
    QVERIFY(!screen.lastSnack().isEmpty());
    QCOMPARE(screen.chats.size(), 1);
}

void TestContactsScreen::scannedProfile_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("snack"); // empty: the profile opens
    // The request carries "Bob" exactly as scanned, and the server finds bob regardless of case.
    // The user name is checked at the end for both rows of the table.
    QTest::newRow("found, case kept in the request") << "Bob" << "";
    QTest::newRow("no such user") << "nobody" << "Профиль @nobody: user not found";
}

void TestContactsScreen::scannedProfile()
{
    QFETCH(QString, username);
    QFETCH(QString, snack);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"), QStringLiteral("Боб"));
    Screen screen;
    QVERIFY(screen.open(*anna.session));
    // A scanned profile needs no confirmation: the lookup starts at once and ends either in
    // profileRequested with the server's data or in a snack naming the user.
    screen.controller->handleScanResult(toVariant(QrProfileResult{username}));
    if (snack.isEmpty()) {
        QTRY_COMPARE(screen.profiles.size(), 1);
        QCOMPARE(screen.profiles[0][0].toMap().value("id").toLongLong(), bob);
        QCOMPARE(screen.profiles[0][0].toMap().value("displayName").toString(), QStringLiteral("Боб"));
    } else {
        QTRY_COMPARE(screen.snacks.size(), 1);
        QCOMPARE(screen.lastSnack(), snack);
        QCOMPARE(screen.profiles.size(), 0);
    }
    QCOMPARE(QString::fromStdString(world.lastRequest(E::kGetProfileByUsername)->get_profile_by_username().username()), username);
}

// The screen closes while its requests run: their late answers change nothing on it and crash
// nothing.
void TestContactsScreen::resultsAfterCloseAreDropped()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 bob = person(world, QStringLiteral("bob"));
    waitTask(anna.session->addContact(QStringLiteral("bob")));
    // Held by pointer so that the screen can be destroyed in the middle of the test while the
    // world and the session live on.
    auto screen = std::make_unique<Screen>();
    QVERIFY(screen->open(*anna.session));

    const auto late = [](E answer) {
        // The answer is captured by value because the handler runs long after this lambda's
        // parameter is gone. The delay of 150 ms leaves time to close the screen with the requests
        // still open.
        return [answer](ts::Exchange &e) { e.replyLater(150ms, answer); };
    };
    E refused;
    refused.mutable_error()->set_code(v1::ERROR_CODE_NOT_FOUND);
    refused.mutable_error()->set_message("late");
    world.server.handleOnce(E::kGetOrCreatePrivateChat, late(refused));
    world.server.handleOnce(E::kBlockUser, late(ts::bodyOf(E::kOk)));
    world.server.handleOnce(E::kRemoveContact, late(ts::bodyOf(E::kOk)));
    world.server.handleOnce(E::kAddContact, late(refused));
    world.server.handleOnce(E::kListContacts, late(ts::bodyOf(E::kContactList)));
    world.server.handleOnce(E::kGetProfileByUsername, late(refused));
    world.server.handleOnce(E::kJoinByInvite, late(refused));
    // Refers into the screen and must not be used after the reset below.
    ContactsScreenController &c = *screen->controller;
    const int before = int(world.server.received().size());
    c.action(QStringLiteral("chat"), bob);
    c.action(QStringLiteral("block"), bob);
    c.action(QStringLiteral("remove"), bob);
    QVERIFY(c.addFromSheet(QStringLiteral("cleo")));
    c.refresh();
    c.handleScanResult(toVariant(QrProfileResult{QStringLiteral("cleo")}));
    c.joinInvite(QStringLiteral("token"));
    // One request for each of the seven calls above: chat, block, remove, add, list, profile and
    // join. Closing the screen earlier could catch some before they were sent, and their late
    // answers would go untested.
    QVERIFY(world.server.waitForRequests(before + 7));
    screen.reset();
    // Longer than the delay of 150 ms, so the answers arrive while the test still runs and a
    // handler that touched the dead screen would show here.
    QTest::qWait(400);
    // The session went on with its part: the contact is gone from its list.
    QVERIFY(!anna.session->isContact(bob));
}

static int runContactsScreenTest(int argc, char **argv)
{
    // Has to exist before the test object and outlive it: timers, sockets and the waiting macros
    // need an application for their event loop.
    QCoreApplication app(argc, argv);
    TestContactsScreen test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
TAVO_TEST_CUSTOM_MAIN(runContactsScreenTest)

#include "tst_contacts_screen.moc"
