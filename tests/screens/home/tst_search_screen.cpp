// The local search screen's controller against the stateful test server: the hint for a blank
// field, "nothing found", the two sections and their order, the subtitle of a message hit (its
// chat's title or "Чат <id>", and the local date without leading zeros, in a zone ten hours east
// of UTC), the same answers from a session that cannot reach the server, a session without a
// database, and the rows following the field keystroke by keystroke without a reset.

#include "screens/home/search_screen.h"

#include "session/session.h"
#include "store/secure_store.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace world_test;

namespace {

using Row = SearchResultsModel::Row;
using Kind = SearchResultsModel::Kind;

// A row as the test reads it: kind, chat, title, subtitle.
QString describe(const SearchResultsModel &model, int row)
{
    const QModelIndex at = model.index(row);
    return at.data(SearchResultsModel::KindRole).toString() + QLatin1Char('|')
         + at.data(SearchResultsModel::SectionRole).toString() + QLatin1Char('|')
         + at.data(SearchResultsModel::TitleRole).toString() + QLatin1Char('|')
         + at.data(SearchResultsModel::SubtitleRole).toString();
}

QStringList describeAll(const SearchResultsModel &model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append(describe(model, r));
    return rows;
}

// Gives a stored message another creation time and pushes the server's copy again, so that the
// client's model and database take it.
void redate(World &world, qint64 chatId, qint64 seq, const QDateTime &created)
{
    v1::Message &stored = world.server.state().chats[chatId].messages[seq];
    stored.mutable_created_at()->set_seconds(created.toSecsSinceEpoch());
    stored.mutable_created_at()->set_nanos(0);
    E pushed;
    *pushed.mutable_new_message()->mutable_message() = stored;
    world.server.pushToAll(pushed);
}

} // namespace

class TestSearchScreen : public QObject {
    Q_OBJECT

    // Anna's world: a group "Проект Альфа" with two messages, a private chat with Boris with
    // one, all found by "проект".
    struct Setup {
        World world;
        Client *anna = nullptr;
        Client *boris = nullptr;
        qint64 group = 0;
        qint64 direct = 0;
    };
    std::unique_ptr<Setup> setup;

    void makeWorld()
    {
        setup = std::make_unique<Setup>();
        World &w = setup->world;
        setup->anna = &w.signIn(QStringLiteral("anna"));
        setup->boris = &w.signIn(QStringLiteral("boris"));
        TavoSession &s = *setup->anna->session;
        setup->group = waitTask(s.createGroup(QStringLiteral("Проект Альфа"), {QStringLiteral("boris")}));
        setup->direct = waitTask(s.openChatByUsername(QStringLiteral("boris")));
        ts::postMessage(w.server, setup->group, setup->boris->id, QStringLiteral("План по проекту"));
        QTest::qWait(3);
        ts::postMessage(w.server, setup->group, setup->anna->id, QStringLiteral("Сроки ПРОЕКТА\nи бюджет"));
        QTest::qWait(3);
        ts::postMessage(w.server, setup->direct, setup->boris->id, QStringLiteral("проект готов?"));
        QTRY_COMPARE(s.messagesOf(setup->group).size(), 2);
        QTRY_COMPARE(s.messagesOf(setup->direct).size(), 1);
        // 5 March 2026, 9:00 local, and 31 December 2025, 23:30 local (13:30 UTC, still the 31st).
        redate(w, setup->group, 1, QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::LocalTime));
        redate(w, setup->group, 2, QDateTime(QDate(2025, 12, 31), QTime(23, 30), Qt::LocalTime));
        redate(w, setup->direct, 1, QDateTime(QDate(2026, 3, 6), QTime(0, 30), Qt::LocalTime));
        QTRY_COMPARE(s.messagesOf(setup->group).first().createdAt.toSecsSinceEpoch(),
                     QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::LocalTime).toSecsSinceEpoch());
        QTRY_COMPARE(s.messagesOf(setup->direct).first().createdAt.toSecsSinceEpoch(),
                     QDateTime(QDate(2026, 3, 6), QTime(0, 30), Qt::LocalTime).toSecsSinceEpoch());
    }

private Q_SLOTS:
    void cleanup() { setup.reset(); }

    void dateText_data()
    {
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 March 2026") << QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime) << "5.3.2026";
        QTest::newRow("two-digit day and month") << QDateTime(QDate(2025, 12, 31), QTime(23, 59), Qt::LocalTime)
                                                 << "31.12.2025";
        QTest::newRow("year 9") << QDateTime(QDate(9, 1, 2), QTime(12, 0), Qt::LocalTime) << "2.1.9";
        // 20:00 UTC on the 4th is 06:00 on the 5th ten hours east.
        QTest::newRow("UTC evening is the next local day")
            << QDateTime(QDate(2026, 3, 4), QTime(20, 0), Qt::UTC) << "5.3.2026";
        QTest::newRow("UTC 13:59 is the same local day")
            << QDateTime(QDate(2026, 3, 4), QTime(13, 59), Qt::UTC) << "4.3.2026";
    }
    void dateText()
    {
        QFETCH(QDateTime, created);
        QFETCH(QString, text);
        QCOMPARE(SearchScreenController::dateText(created), text);
    }

    // A blank field shows the hint, never "nothing found", and holds no rows.
    void blankField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("   ");
        QTest::newRow("tab and newline") << QStringLiteral("\t\n");
    }
    void blankField()
    {
        QFETCH(QString, text);
        makeWorld();
        SearchScreenController c;
        c.setSession(setup->anna->session.get());
        c.setQuery(QStringLiteral("проект"));
        QVERIFY(c.rows().count() > 0);
        c.setQuery(text);
        QVERIFY(c.blank());
        QVERIFY(!c.nothingFound());
        QCOMPARE(c.rows().count(), 0);
        QCOMPARE(c.chatCount() + c.messageCount(), 0);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<bool>("nothing");
        const QString group = QStringLiteral("Проект Альфа");
        QTest::newRow("both sections, chats first, messages newest first")
            << QStringLiteral("проект")
            << QStringList{QStringLiteral("chat|Чаты|Проект Альфа|"),
                           QStringLiteral("message|Сообщения|проект готов?|BORIS · 6.3.2026"),
                           QStringLiteral("message|Сообщения|План по проекту|") + group + QStringLiteral(" · 5.3.2026"),
                           QStringLiteral("message|Сообщения|Сроки ПРОЕКТА\nи бюджет|") + group
                               + QStringLiteral(" · 31.12.2025")}
            << false;
        QTest::newRow("chats only") << QStringLiteral("альфа")
                                    << QStringList{QStringLiteral("chat|Чаты|Проект Альфа|")} << false;
        QTest::newRow("messages only, trimmed")
            << QStringLiteral("  бюджет ")
            << QStringList{QStringLiteral("message|Сообщения|Сроки ПРОЕКТА\nи бюджет|") + group
                           + QStringLiteral(" · 31.12.2025")}
            << false;
        QTest::newRow("no match") << QStringLiteral("отпуск") << QStringList{} << true;
        QTest::newRow("percent is no wildcard") << QStringLiteral("%") << QStringList{} << true;
    }
    void sections()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(bool, nothing);
        makeWorld();
        SearchScreenController c;
        QAbstractItemModelTester tester(c.results(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        c.setSession(setup->anna->session.get());
        QSignalSpy changed(&c, &SearchScreenController::resultsChanged);
        c.setQuery(query);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(describeAll(c.rows()), rows);
        QCOMPARE(c.nothingFound(), nothing);
        QVERIFY(!c.blank());
        int chats = 0;
        for (const Row &row : c.rows().rows())
            chats += row.kind == Kind::chat ? 1 : 0;
        QCOMPARE(c.chatCount(), chats);
        QCOMPARE(c.messageCount(), int(rows.size()) - chats);
        // Each hit carries the chat it opens.
        for (const Row &row : c.rows().rows())
            QVERIFY(row.chatId == setup->group || row.chatId == setup->direct);
    }

    // A message in a chat the session does not know is shown under "Чат <id>".
    void unknownChatTitle()
    {
        makeWorld();
        TavoSession &s = *setup->anna->session;
        v1::Message stray;
        stray.set_chat_id(987654);
        stray.set_seq(1);
        stray.set_sender_id(setup->boris->id);
        stray.set_text("потерянный проект");
        stray.mutable_created_at()->set_seconds(QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch());
        E pushed;
        *pushed.mutable_new_message()->mutable_message() = stray;
        setup->world.server.pushToAll(pushed);
        QTRY_COMPARE(s.messagesOf(987654).size(), 1);
        QVERIFY(!s.chatTitle(987654));
        SearchScreenController c;
        c.setSession(&s);
        c.setQuery(QStringLiteral("потерянный"));
        QCOMPARE(describeAll(c.rows()),
                 QStringList{QStringLiteral("message|Сообщения|потерянный проект|Чат 987654 · 5.3.2026")});
    }

    // The server gone, a new session over the same stores answers from its local copy.
    void offlineFromTheLocalCopy()
    {
        makeWorld();
        SearchScreenController online;
        online.setSession(setup->anna->session.get());
        online.setQuery(QStringLiteral("проект"));
        const QStringList expected = describeAll(online.rows());
        QCOMPARE(expected.size(), 4);

        setup->anna->session->dispose();
        setup->world.refuse = true;
        TavoSession offline(std::make_unique<PrefsTavoStore>(&setup->anna->prefs, &setup->anna->secure),
                            setup->world.env);
        waitTask(offline.restore());
        QVERIFY(offline.state() != SessionState::online);
        SearchScreenController c;
        c.setSession(&offline);
        c.setQuery(QStringLiteral("проект"));
        QCOMPARE(describeAll(c.rows()), expected);
        offline.dispose();
    }

    // Without a signed-in account there is no database: every query finds nothing.
    void withoutDatabase()
    {
        MemoryPrefsStore prefs;
        MemorySecureStore secure;
        TavoSession s(std::make_unique<PrefsTavoStore>(&prefs, &secure));
        SearchScreenController c;
        c.setSession(&s);
        c.setQuery(QStringLiteral("проект"));
        QVERIFY(c.nothingFound());
        QCOMPARE(c.rows().count(), 0);
        SearchScreenController none;
        none.setQuery(QStringLiteral("x"));
        QVERIFY(none.nothingFound());
    }

    // Typing and erasing letter by letter: the rows always equal a fresh search's, and change
    // by removals, moves, inserts and data changes only.
    void followsTheField()
    {
        makeWorld();
        SearchScreenController c;
        QAbstractItemModelTester tester(c.results(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy resets(c.results(), &QAbstractItemModel::modelReset);
        QSignalSpy layouts(c.results(), &QAbstractItemModel::layoutChanged);
        c.setSession(setup->anna->session.get());
        const QString word = QStringLiteral("проект готов?");
        QStringList steps;
        for (int n = 1; n <= word.size(); ++n)
            steps.append(word.left(n));
        for (int n = word.size() - 1; n >= 0; --n)
            steps.append(word.left(n));
        steps << QStringLiteral("Сроки") << QStringLiteral("а") << QStringLiteral("по") << QStringLiteral("о")
              << QStringLiteral("Проект Альфа");
        for (const QString &step : std::as_const(steps)) {
            c.setQuery(step);
            SearchScreenController fresh;
            fresh.setSession(setup->anna->session.get());
            fresh.setQuery(step);
            QCOMPARE(describeAll(c.rows()), describeAll(fresh.rows()));
        }
        QCOMPARE(resets.count(), 0);
        QCOMPARE(layouts.count(), 0);
    }
};

static int runSearchScreenTest(int argc, char **argv)
{
    // Local time ten hours east of UTC: a local day is not the UTC day.
    qputenv("TZ", "<+10>-10");
    tzset();
    QCoreApplication app(argc, argv);
    TestSearchScreen test;
    return QTest::qExec(&test, argc, argv);
}
TAVO_TEST_CUSTOM_MAIN(runSearchScreenTest)

#include "tst_search_screen.moc"
