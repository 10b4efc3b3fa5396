// The channel catalog's controller against the stateful test server: the 300 ms debounce (fast
// typing sends one search, the same query again with its results shown sends none), the stale
// answer guard for results and failures, and the list's four states with the tiles' texts.

#include "screens/channels/channel_catalog_model.h"
#include "screens/channels/channel_catalog_screen.h"

#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace world_test;

namespace {

// Runs the controller with delays the test releases by hand. The model tester is declared after
// the controller because it is built from c.results(), and it is destroyed first for the same
// reason. It checks the model's signals and indexes through every change and reports a breach as a
// test failure.
struct Catalog {
    ChannelCatalogScreenController c;
    QAbstractItemModelTester tester{c.results(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QList<std::function<void()>> timers;

    explicit Catalog(TavoSession *session)
    {
        // Stores the callback in place of waiting, so no test spends the 300 ms. The hook is in
        // place before setSession, so a delay started from there on lands in timers. It captures
        // this, so a Catalog must stay where it was built.
        c.startTimer = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> fire) {
            QCOMPARE(delay, std::chrono::milliseconds(300));
            timers.append(std::move(fire));
        };
        c.setSession(session);
    }
    // The delays run out, in the order they were started.
    void fireTimers()
    {
        // The list is emptied before the callbacks run. A callback that starts a new delay then
        // appends to a fresh list, not the one being walked, and that delay waits for the next
        // fireTimers().
        const auto fire = std::exchange(timers, {});
        for (const auto &f : fire)
            f();
    }
    QStringList titles() const
    {
        QStringList out;
        for (const auto &row : c.results()->rows())
            out.append(row.title);
        return out;
    }
};

} // namespace

// Qt Test calls init() and cleanup() around each data row, so each row gets its own server,
// accounts and log of received requests.
class TestChannelCatalogScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    // Both point at what signIn() returned for the current world; after cleanup() they must not be
    // used until init() sets them again.
    Client *anna = nullptr;
    Client *bob = nullptr;

    // Reads the queries from the server's log in order of arrival, so it shows what was really
    // sent, not what the controller meant to send. The log is not filtered by client; it works
    // because bob only creates channels here.
    QStringList searchesSent() const
    {
        QStringList out;
        for (const auto &r : world->server.received())
            if (r.envelope.body_case() == E::kSearchChannels)
                out.append(QString::fromStdString(r.envelope.search_channels().query()));
        return out;
    }

    // Bob creates the channel and anna searches. The wait makes sure the creation is over before a
    // search can look for it.
    void channel(const QString &title, const QString &username)
    {
        waitTask(bob->session->createChannel(title, {}, username, true, false));
    }

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
        bob = &world->signIn(QStringLiteral("bob"));
    }
    void cleanup() { world.reset(); }

    void debounce_data()
    {
        QTest::addColumn<QList<QStringList>>("bursts"); // each typed quickly, then the delays run out
        QTest::addColumn<QStringList>("sent");

        // The single burst is empty, so nothing is typed and the one search comes from start(). In
        // the other rows typing follows start() before the delays run out, which is why they
        // expect no leading empty query.
        QTest::newRow("opening asks with the empty query") << QList<QStringList>{{}} << QStringList{""};
        QTest::newRow("fast typing sends one search")
            << QList<QStringList>{{"n", "ne", "new", "news"}} << QStringList{"news"};
        // All three bursts come down to "news": the at-sign and the outer spaces are dropped, and
        // "@news x" is replaced by " @news " before its delay ends.
        QTest::newRow("@news twice sends once")
            << QList<QStringList>{{"@news"}, {"news"}, {"@news x", " @news "}} << QStringList{"news"};
        // Only the latest query counts as a repeat; "news" is sent again because "afisha" came
        // between.
        QTest::newRow("an earlier query again searches again")
            << QList<QStringList>{{"news"}, {"afisha"}, {"news"}} << QStringList{"news", "afisha", "news"};
        QTest::newRow("an at-sign inside goes") << QList<QStringList>{{"ne@ws"}} << QStringList{"news"};
    }
    void debounce()
    {
        QFETCH(QList<QStringList>, bursts);
        QFETCH(QStringList, sent);
        channel(QStringLiteral("Новости"), QStringLiteral("news"));
        Catalog catalog(anna->session.get());
        catalog.c.start();
        for (const QStringList &burst : bursts) {
            for (const QString &text : burst)
                catalog.c.setQuery(text);
            catalog.fireTimers();
            // The next burst must meet a finished search, since a repeat is skipped when its
            // results are shown. The check is for anything but "loading" because "afisha" matches
            // no channel in this test.
            QTRY_COMPARE(catalog.c.listState() == QStringLiteral("loading"), false);
            QTest::qWait(20); // room for a search that should not be there
        }
        // This passes at the first match, so the second comparison after a pause is what catches
        // an extra search arriving late.
        QTRY_COMPARE(searchesSent(), sent);
        QTest::qWait(50);
        QCOMPARE(searchesSent(), sent);
    }

    void olderAnswerAfterNewerIgnored_data()
    {
        QTest::addColumn<bool>("olderFails");
        QTest::newRow("older results") << false;
        QTest::newRow("older failure") << true;
    }
    void olderAnswerAfterNewerIgnored()
    {
        QFETCH(bool, olderFails);
        channel(QStringLiteral("Новости"), QStringLiteral("news"));
        channel(QStringLiteral("Афиша"), QStringLiteral("afisha"));
        Catalog catalog(anna->session.get());
        std::optional<ts::Exchange> held;
        // Keeps the first search unanswered so the test can reply later. The handler serves one
        // request, so the search for "afisha" gets the server's normal answer.
        world->server.handleOnce(E::kSearchChannels, [&held](ts::Exchange &e) { held = e; });
        catalog.c.setQuery(QStringLiteral("news"));
        catalog.fireTimers();
        // The first search must have reached the server before the second is typed, or the handler
        // could catch "afisha" instead.
        QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
        catalog.c.setQuery(QStringLiteral("afisha"));
        catalog.fireTimers();
        QTRY_COMPARE(catalog.c.listState(), QStringLiteral("list"));
        QCOMPARE(catalog.titles(), QStringList{"Афиша"});
        // The answer to "news" comes last and is dropped.
        if (olderFails) {
            held->replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("late"));
        } else {
            // A well-formed result with a different title: if it were accepted, the list would
            // change from "Афиша" to "Новости" and the comparison below would fail.
            v1::Envelope answer;
            auto *found = answer.mutable_search_channels_result()->add_chats();
            found->set_id(999);
            found->set_title("Новости");
            found->set_username("news");
            held->reply(std::move(answer));
        }
        // A dropped answer changes nothing that could be waited for, so a fixed pause gives it
        // time to arrive.
        QTest::qWait(100);
        QCOMPARE(catalog.c.listState(), QStringLiteral("list"));
        QCOMPARE(catalog.titles(), QStringList{"Афиша"});
        QCOMPARE(catalog.c.errorText(), QString());
    }

    void listStates_data()
    {
        QTest::addColumn<bool>("withChannels");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("text"); // the empty text, or the error
        QTest::addColumn<QStringList>("titles");

        // The second channel has no title by the time of the search, so its tile shows the address
        // with an at-sign instead.
        const QStringList both{"Новости", "@untitled"};
        QTest::newRow("no public channels") << false << "" << false << "empty" << "Пока нет публичных каналов" << QStringList();
        QTest::newRow("nothing for a query") << true << "zzz" << false << "empty" << "Ничего не найдено" << QStringList();
        QTest::newRow("every public channel") << true << "" << false << "list" << "" << both;
        QTest::newRow("found by address") << true << "@untit" << false << "list" << "" << QStringList{"@untitled"};
        // The expected text is the user-facing one; the server's own message, "x", must not show.
        QTest::newRow("a failure") << true << "" << true << "error" << "Сервис временно недоступен, попробуйте позже" << QStringList();
    }
    void listStates()
    {
        QFETCH(bool, withChannels);
        QFETCH(QString, query);
        QFETCH(bool, fails);
        QFETCH(QString, state);
        QFETCH(QString, text);
        QFETCH(QStringList, titles);
        if (withChannels) {
            channel(QStringLiteral("Новости"), QStringLiteral("news"));
            channel(QStringLiteral("Без названия"), QStringLiteral("untitled"));
            // The title is removed directly in the server's state, after the channel was created
            // with one and before anna searches.
            for (auto &[id, chat] : world->server.state().chats)
                if (chat.chat.username() == "untitled")
                    chat.chat.clear_title();
            // Has no username and is in none of the expected lists, so the empty query also proves
            // that such a channel stays out of the catalog.
            waitTask(bob->session->createChannel(QStringLiteral("Тайный"), {}, {}, false, false));
        }
        // Fails one search only, which lets the search at the end of the test succeed.
        if (fails)
            world->server.handleOnce(E::kSearchChannels, ts::reply::error(v1::ERROR_CODE_INTERNAL, QStringLiteral("x")));
        Catalog catalog(anna->session.get());
        // The state is "loading" even before start(), so an empty text is not shown before the
        // first answer.
        QCOMPARE(catalog.c.listState(), QStringLiteral("loading"));
        catalog.c.start();
        catalog.c.setQuery(query);
        catalog.fireTimers();
        QTRY_COMPARE(catalog.c.listState(), state);
        if (state == QLatin1String("error"))
            QCOMPARE(catalog.c.errorText(), text);
        if (state == QLatin1String("empty"))
            QCOMPARE(catalog.c.emptyText(), text);
        QCOMPARE(catalog.titles(), titles);
        // For "Новости" the subtitle is "@news · 1 подписчиков"; the noun keeps this form even for
        // a count of one.
        if (!titles.isEmpty()) {
            const QModelIndex first = catalog.c.results()->index(0);
            QCOMPARE(first.data(ChannelCatalogModel::SubtitleRole).toString(),
                     QStringLiteral("@") + first.data(ChannelCatalogModel::UsernameRole).toString()
                         + QStringLiteral(" · 1 подписчиков"));
        }
        if (fails) {
            // The next successful search replaces the error with results.
            catalog.c.setQuery(QStringLiteral("news"));
            catalog.fireTimers();
            QTRY_COMPARE(catalog.c.listState(), QStringLiteral("list"));
            QCOMPARE(catalog.titles(), QStringList{"Новости"});
        }
    }
};

// The .moc include has to follow the class, because a Q_OBJECT class defined in a .cpp file needs
// its generated code in the same file.
TAVO_TEST_GUILESS_MAIN(TestChannelCatalogScreen)
#include "tst_channel_catalog_screen.moc"
