// The poll and task-list create pages' controllers against the stateful test server: which
// drafts may be sent (lengths in UTF-16 code units after trimming, distinct options, a quiz's
// mark on a row that is sent), the rows and their marks as rows come and go, the coupled
// switches, the request as the server records it (options and right answers after empty rows,
// no duration, one request for two presses) and a failure that keeps the draft.

#include "screens/polls/poll_create_screen.h"
#include "screens/polls/task_list_create_screen.h"

#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

// The offline test compares the page's error with this text exactly, so rewording the message in
// the controllers means changing it here too.
const QString kUnavailable = QStringLiteral("Сервис временно недоступен, попробуйте позже");

// Writes straight to the row model and only ever adds rows. A page with more rows than texts keeps
// the surplus as it was: with an empty list nothing is touched at all.
void fillRows(DraftPageController &page, const QStringList &texts)
{
    while (page.rows()->count() < texts.size())
        page.rows()->append();
    for (int i = 0; i < texts.size(); ++i)
        page.rows()->setText(i, texts[i]);
}

// Walks the rows from the top, so the result is in ascending order and can be compared with a
// literal list such as {1, 3}.
QList<int> markedRows(const DraftRowsModel &rows)
{
    QList<int> marked;
    for (int i = 0; i < rows.count(); ++i)
        if (rows.marked(i))
            marked.append(i);
    return marked;
}

// A page for Anna's chat with Boris, online.
template <typename Page>
struct Online {
    // Members are built in the order they are declared, and the order matters: both clients sign
    // in to the world before Anna opens the chat by Boris's username, and the spy comes after the
    // page it watches. Being last, the spy is also destroyed before the page.
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    qint64 chat = waitTask(anna.session->openChatByUsername(QStringLiteral("boris")));
    Page page;
    QSignalSpy sent{&page, &DraftPageController::sent};
    Online()
    {
        page.setSession(anna.session.get());
        page.setChatId(chat);
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for its
// namesake. Every test builds its own pages, and its own world where it needs one, so no state
// passes from one test to another.
class TestCreatePages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pollDraftMayBeSent_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("quiz");
        QTest::addColumn<QList<int>>("marks");
        QTest::addColumn<bool>("canSend");
        const QStringList two{QStringLiteral("Лес"), QStringLiteral("Море")};
        QTest::newRow("fresh page") << QString() << QStringList{{}, {}} << false << QList<int>{} << false;
        QTest::newRow("question of spaces") << QStringLiteral("   ") << two << false << QList<int>{} << false;
        QTest::newRow("question of 256") << QString(256, u'q') << two << false << QList<int>{} << true;
        QTest::newRow("question of 257") << QString(257, u'q') << two << false << QList<int>{} << false;
        // This emoji lies outside the basic plane and takes two UTF-16 code units, so 128 of them
        // are 256 units and just fit. The next row has 129, which makes 258 and is refused,
        // although far fewer than 256 characters are visible.
        QTest::newRow("256 code units of emoji") << QStringLiteral("😀").repeated(128) << two << false << QList<int>{} << true;
        QTest::newRow("258 code units of emoji") << QStringLiteral("😀").repeated(129) << two << false << QList<int>{} << false;
        // 259 code units as typed, 256 once the two leading spaces and the trailing one are gone:
        // the limit applies to the trimmed text.
        QTest::newRow("question trimmed to 256") << QStringLiteral("  ") + QString(256, u'q') + QStringLiteral(" ") << two
                                                 << false << QList<int>{} << true;
        QTest::newRow("one option") << QStringLiteral("?") << QStringList{QStringLiteral("Лес"), QStringLiteral("  ")}
                                    << false << QList<int>{} << false;
        QTest::newRow("same after trimming") << QStringLiteral("?") << QStringList{QStringLiteral("Лес"), QStringLiteral(" Лес ")}
                                             << false << QList<int>{} << false;
        QTest::newRow("only the case differs") << QStringLiteral("?") << QStringList{QStringLiteral("лес"), QStringLiteral("Лес")}
                                               << false << QList<int>{} << true;
        QTest::newRow("option of 100") << QStringLiteral("?") << QStringList{QString(100, u'o'), QStringLiteral("b")}
                                       << false << QList<int>{} << true;
        QTest::newRow("option of 101") << QStringLiteral("?") << QStringList{QString(101, u'o'), QStringLiteral("b")}
                                       << false << QList<int>{} << false;
        QTest::newRow("ten options") << QStringLiteral("?")
                                     << QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"} << false
                                     << QList<int>{} << true;
        QTest::newRow("quiz without a mark") << QStringLiteral("?") << two << true << QList<int>{} << false;
        QTest::newRow("quiz with a mark") << QStringLiteral("?") << two << true << QList<int>{1} << true;
        // Row 1 is empty and will not be sent, so its mark does not count and the quiz has no
        // right answer.
        QTest::newRow("quiz marking only an empty row")
            << QStringLiteral("?") << QStringList{QStringLiteral("Лес"), QString(), QStringLiteral("Море")} << true
            << QList<int>{1} << false;
        // The mark on empty row 1 is ignored here too, but row 2 is sent, and one mark on a sent
        // row is enough.
        QTest::newRow("quiz marking a row after an empty one")
            << QStringLiteral("?") << QStringList{QStringLiteral("Лес"), QString(), QStringLiteral("Море")} << true
            << QList<int>{1, 2} << true;
    }

    void pollDraftMayBeSent()
    {
        QFETCH(QString, question);
        QFETCH(QStringList, options);
        QFETCH(bool, quiz);
        QFETCH(QList<int>, marks);
        QFETCH(bool, canSend);
        PollCreateScreenController page;
        QVERIFY(!page.canSend());
        page.setQuestion(question);
        fillRows(page, options);
        // Quiz has to be switched before the marks are set, because toggling a mark does nothing
        // while quiz is off.
        page.setQuiz(quiz);
        for (int row : marks)
            page.toggleCorrect(row);
        QCOMPARE(page.canSend(), canSend);
    }

    void pollRowsComeAndGo()
    {
        PollCreateScreenController page;
        // Watches the model for the rest of the test and fails it if a row insertion, removal or
        // change breaks the item model contract.
        QAbstractItemModelTester tester(page.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(page.rows()->count(), 2);
        QVERIFY(!page.canRemoveOption());
        // Two rows are the minimum for a poll, so this call must leave them alone even though
        // canRemoveOption() was ignored.
        page.removeOption(0);
        QCOMPARE(page.rows()->count(), 2);
        // Marks only while quiz is on.
        page.toggleCorrect(0);
        QVERIFY(markedRows(*page.rows()).isEmpty());
        page.setQuiz(true);
        fillRows(page, {"0", "1", "2", "3"});
        page.toggleCorrect(1);
        page.toggleCorrect(3);
        QCOMPARE(markedRows(*page.rows()), (QList<int>{1, 3}));
        // Row 1 takes its own mark with it, and the mark on row 3 moves up to row 2 together with
        // the text "3".
        page.removeOption(1);
        QCOMPARE(markedRows(*page.rows()), (QList<int>{2}));
        QCOMPARE(page.rows()->text(2), QStringLiteral("3"));
        // The number shown counts from one, so row 2 gives 3 after the removal.
        QCOMPARE(page.rows()->data(page.rows()->index(2), DraftRowsModel::NumberRole).toInt(), 3);
        page.toggleCorrect(2);
        QVERIFY(markedRows(*page.rows()).isEmpty());
        // Up to ten rows.
        while (page.canAddOption())
            page.addOption();
        QCOMPARE(page.rows()->count(), 10);
        // The limit is held by addOption() itself as well as reported by canAddOption().
        page.addOption();
        QCOMPARE(page.rows()->count(), 10);
    }

    void quizLocksMultipleAndDropsMarksWhenOff()
    {
        PollCreateScreenController page;
        page.setMultiple(true);
        QVERIFY(page.multiple());
        // Turning quiz on clears multiple, and while it stays on, setMultiple(true) is ignored.
        // Turning quiz off only unlocks the switch.
        page.setQuiz(true);
        QVERIFY(!page.multiple());
        page.setMultiple(true);
        QVERIFY(!page.multiple());
        page.toggleCorrect(0);
        // Off and on again: the mark on row 0 must not come back with the second switch.
        page.setQuiz(false);
        page.setQuiz(true);
        QVERIFY(markedRows(*page.rows()).isEmpty());
        page.setQuiz(false);
        page.setMultiple(true);
        QVERIFY(page.multiple());
    }

    void pollGoesOutAsWritten()
    {
        Online<PollCreateScreenController> online;
        // The names bind to the members of Online by position, so adding or reordering a member
        // there means changing this line and its twin in the task-list test.
        auto &[w, anna, boris, chat, page, sent] = online;
        page.setQuestion(QStringLiteral("  Куда едем?  "));
        fillRows(page, {QStringLiteral(" Лес"), QStringLiteral("   "), QStringLiteral("Море ")});
        page.setQuiz(true);
        // Marks row 2, "Море". The blank row 1 is dropped from the request, so the right answer
        // must go out as index 1, not 2.
        page.toggleCorrect(2);
        page.setAnonymous(true);
        page.setSuggest(true);
        page.setDuration(3600);
        // Zero takes back the 3600 set just before, and the request must then carry no duration
        // field rather than a zero.
        page.setDuration(0);
        page.send();
        page.send();
        QVERIFY(page.busy());
        QTRY_COMPARE(sent.size(), 1);
        // The page stays busy after a success, unlike after a failure, which is what makes the
        // later send() below do nothing.
        QVERIFY(page.busy());
        QCOMPARE(w.requestsOf(E::kCreatePoll), 1);
        const v1::CreatePollRequest request = w.lastRequest(E::kCreatePoll)->create_poll();
        QCOMPARE(request.chat_id(), chat);
        QCOMPARE(QString::fromStdString(request.question()), QStringLiteral("Куда едем?"));
        QCOMPARE(request.options_size(), 2);
        QCOMPARE(QString::fromStdString(request.options(1)), QStringLiteral("Море"));
        QCOMPARE(request.correct_idx_size(), 1);
        QCOMPARE(request.correct_idx(0), 1);
        QVERIFY(request.quiz() && request.anonymous() && request.suggest_options() && !request.multiple());
        QVERIFY(!request.has_duration_seconds());
        // The page's answer is in the session's cache for the bubble.
        QCOMPARE(anna.session->polls().value(chat).size(), 1);
        page.send();
        // Gives a wrongly sent second request time to reach the server before the count is
        // checked; without the wait the check could pass too early.
        QTest::qWait(50);
        QCOMPARE(w.requestsOf(E::kCreatePoll), 1);
    }

    void failedSendKeepsTheDraft()
    {
        World w;
        Client &offline = w.signIn(QStringLiteral("anna"), false);
        PollCreateScreenController poll;
        TaskListCreateScreenController list;
        poll.setSession(offline.session.get());
        list.setSession(offline.session.get());
        poll.setChatId(5);
        list.setChatId(5);
        poll.setQuestion(QStringLiteral("?"));
        fillRows(poll, {QStringLiteral("да"), QStringLiteral("нет")});
        list.setTitle(QStringLiteral("Сборы"));
        fillRows(list, {QStringLiteral("Палатка")});
        // The casts give the braced list a single element type, so both pages run through the same
        // checks by way of their base class.
        for (DraftPageController *page : {static_cast<DraftPageController *>(&poll), static_cast<DraftPageController *>(&list)}) {
            QSignalSpy sent(page, &DraftPageController::sent);
            page->send();
            QTRY_COMPARE(page->error(), kUnavailable);
            QVERIFY(!page->busy());
            QCOMPARE(sent.size(), 0);
            QCOMPARE(page->rows()->text(0), page == &poll ? QStringLiteral("да") : QStringLiteral("Палатка"));
            // With the draft intact and busy cleared, the same page can be sent again.
            QVERIFY(page->canSend());
        }
        QCOMPARE(poll.question(), QStringLiteral("?"));
        QCOMPARE(list.title(), QStringLiteral("Сборы"));
    }

    void taskListDraftMayBeSent_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tasks");
        QTest::addColumn<bool>("canSend");
        QTest::newRow("fresh page") << QString() << QStringList{{}, {}} << false;
        // Unlike poll options, tasks are optional: a title alone may be sent.
        QTest::newRow("a title and no task") << QStringLiteral("Сборы") << QStringList{{}, {}} << true;
        QTest::newRow("title of spaces") << QStringLiteral("   ") << QStringList{QStringLiteral("a")} << false;
        // The empty list leaves the page's own rows untouched, so only the length of the title
        // decides.
        QTest::newRow("title of 200") << QString(200, u't') << QStringList{} << true;
        QTest::newRow("title of 201") << QString(201, u't') << QStringList{} << false;
        QTest::newRow("task of 500") << QStringLiteral("t") << QStringList{QString(500, u'a')} << true;
        QTest::newRow("task of 501") << QStringLiteral("t") << QStringList{QString(501, u'a')} << false;
        QTest::newRow("task trimmed to 500") << QStringLiteral("t") << QStringList{QStringLiteral(" ") + QString(500, u'a') + QStringLiteral(" ")}
                                            << true;
    }

    void taskListDraftMayBeSent()
    {
        QFETCH(QString, title);
        QFETCH(QStringList, tasks);
        QFETCH(bool, canSend);
        TaskListCreateScreenController page;
        QVERIFY(!page.canSend());
        page.setTitle(title);
        fillRows(page, tasks);
        QCOMPARE(page.canSend(), canSend);
    }

    void taskListGoesOutAsWritten()
    {
        Online<TaskListCreateScreenController> online;
        auto &[w, anna, boris, chat, page, sent] = online;
        QAbstractItemModelTester tester(page.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        page.setTitle(QStringLiteral(" Сборы "));
        // Four rows are filled and the last is removed again. Of the three left, the empty one is
        // skipped, so the request has two tasks and "Котелок" is at index 1.
        fillRows(page, {QStringLiteral("Палатка"), QString(), QStringLiteral(" Котелок "), QStringLiteral("лишнее")});
        page.removeTask(3);
        QCOMPARE(page.rows()->count(), 3);
        page.send();
        page.send();
        QTRY_COMPARE(sent.size(), 1);
        QCOMPARE(w.requestsOf(E::kCreateTaskList), 1);
        // Copied by value, so the checks below do not depend on how long the server's record
        // lives.
        const v1::CreateTaskListRequest request = w.lastRequest(E::kCreateTaskList)->create_task_list();
        QCOMPARE(QString::fromStdString(request.title()), QStringLiteral("Сборы"));
        QCOMPARE(request.tasks_size(), 2);
        QCOMPARE(QString::fromStdString(request.tasks(1)), QStringLiteral("Котелок"));
        // One row is always left.
        TaskListCreateScreenController other;
        other.removeTask(0);
        QCOMPARE(other.rows()->count(), 1);
        QVERIFY(!other.canRemoveTask());
        other.removeTask(0);
        QCOMPARE(other.rows()->count(), 1);
    }
};

TAVO_TEST_GUILESS_MAIN(TestCreatePages)
#include "tst_create_pages.moc"
