// The poll and task-list bodies' controllers and texts. Tables with a fixed time zone: the vote
// plural, the time left (also of an expiry beyond any date), the own votes, every history event's
// line, the moment and day texts, the task labels with their colours and which fields an edit
// sends. Against the stateful test server: one fetch of a snapshot the session lacks, a view
// rebuilt only when what it shows changes and then only its changed rows, at most kMaxRows rows
// of a peer's poll or list, its shares within 0..1 whatever its counts, a peer's texts of any
// size cut to their places (a 1 MB question, 200 options of 50 KB, 100,000 options, 1 MB titles,
// tasks and notes, the message's own text) and the view made without a stall, an edit compared
// with the task's whole text, one vote at a time, a refused vote in the snack bar; a done mark on
// a stale version refused, then the list fetched again; only the changed fields of an edit,
// cleared fields as 0, nothing for no change; the guard flags shown and cleared at once; the
// history sheet's rows.

#include "screens/polls/poll_bubble.h"
#include "screens/polls/task_list_bubble.h"
#include "screens/polls/task_texts.h"

#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/session_test_access.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <limits>

using namespace world_test;

namespace {

// The exact text both notices must carry in offlineChangesFailInTheSnackBar. It is compared as a
// whole string, so a change of the shown wording has to be made here too.
const QString kServiceDown = QStringLiteral("Сервис временно недоступен, попробуйте позже");

// The date is read in the process's local zone, so the result depends on the TZ set in
// initTestCase. With Moscow at UTC+3, localSecs(2026, 3, 7) is the second that is 21:00 on 6 March
// in UTC. Expected texts in the tables are local dates, and a helper working in UTC would shift
// those near midnight.
qint64 localSecs(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute)).toSecsSinceEpoch();
}

// `now` comes from the caller instead of the clock, so the time left is exactly `seconds` however
// slowly the test runs. A negative value makes a poll that has already expired.
v1::PollResults pollExpiringIn(qint64 seconds, const QDateTime &now)
{
    v1::PollResults poll;
    poll.mutable_expires_at()->set_seconds(now.toSecsSinceEpoch() + seconds);
    return poll;
}

// Builds the map through TaskDraft::toMap instead of writing the keys by hand, so it holds the
// keys the controllers get back through TaskDraft::fromMap. The defaults stand for a task without
// assignee, due day, priority or note.
QVariantMap draft(const QString &text, qint64 assignee = 0, qint64 due = 0, int priority = 0, const QString &note = {})
{
    return TaskDraft{text, assignee, due, priority, note}.toMap();
}

// A missing list or an index past its end gives an empty map, not a crash, so a test may poll this
// while the view is still changing. The result is a copy: it keeps the task's version as it was at
// the call, which taskListChanges uses to act on an outdated row.
QVariantMap taskView(const SnapshotBubbleController &bubble, int index)
{
    return bubble.view().value(QStringLiteral("tasks")).toList().value(index).toMap();
}

// Anna and Boris in a group; Anna's session shows the bodies.
struct Chat {
    // The members are initialised in the order they are declared, and each needs the ones before
    // it: the clients are references got from the world, and the group needs both ids. Reordering
    // them would read uninitialised members. The world is also destroyed last.
    World w;
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    qint64 id = ts::createGroupChat(w.server, anna.id, QStringLiteral("Клуб"), {boris.id});
    // Creating the group on the server does not mean the sessions know it yet. Waiting until both
    // list it lets the tests use the chat from their first line.
    Chat()
    {
        QTRY_VERIFY(anna.session->chats().contains(id));
        QTRY_VERIFY(boris.session->chats().contains(id));
    }
};

// The CPU time of the calling thread, in milliseconds: what the window's own thread spends,
// whatever else the machine runs.
double threadCpuMs()
{
    // Only the difference between two readings on the same thread means anything. Two seconds and
    // 500,000,000 ns give 2500.0. Time spent waiting, or used by the server on other threads, is
    // not counted, so the limits hold on a loaded machine too.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// `count` texts of `chars` characters each (two bytes each in UTF-8 but the number's), each
// starting with its number.
QStringList sized(int count, int chars)
{
    // The number in front keeps the texts distinct even after they are cut, so a row shown in the
    // wrong place is noticed. It counts towards the length: sized(200, 25 * 1024) makes text 7
    // from "7 " and 25,598 letters, 25,600 in all. The max() keeps the fill from going negative
    // when the number alone is longer than `chars`.
    QStringList texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString number = QString::number(i) + u' ';
        texts.append(number + QString(std::max<qsizetype>(0, chars - number.size()), u'ж'));
    }
    return texts;
}

// Makes a body the way the tests need it, with the message's address complete on return; several
// callers read view() straight away. The caller owns the bubble but the session stays a plain
// pointer, so the bubble must go first. Declaring it after the Chat or World ensures that, as
// locals are destroyed in reverse order.
template <typename Bubble>
std::unique_ptr<Bubble> bubbleOn(TavoSession *session, qint64 chatId, qint64 seq)
{
    auto bubble = std::make_unique<Bubble>();
    bubble->setFallbackText(QStringLiteral("текст сообщения"));
    bubble->setSession(session);
    bubble->setChatId(chatId);
    bubble->setSeq(seq);
    return bubble;
}

} // namespace

// The table tests call static or free functions with values made on the spot. The others each
// build a world of their own, so they do not depend on one another's order. What they share is the
// process's time zone, set once before the first of them.
class TestBubbles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before the data functions of the tests, which already call localSecs while
    // filling their tables. tzset() makes the C library read the changed variable. Moscow keeps
    // one offset all year, so no date in the tables falls into a clock change.
    void initTestCase()
    {
        qputenv("TZ", "Europe/Moscow");
        tzset();
    }

    // The Russian plural goes by the last two digits: 21 takes the form of 1 and 22 that of 2, but
    // 11, 12 and 14 take the form of 5. The rows 111 and 122 show that the exception looks at two
    // digits, not at the whole number: 111 ends in 11, while 122 ends in 22. A negative count gets
    // the form of many.
    void votersLabel_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("label");
        for (const auto &[count, label] : std::initializer_list<std::pair<qint64, const char *>>{
                 {0, "голосов"}, {1, "голос"}, {2, "голоса"}, {4, "голоса"}, {5, "голосов"}, {11, "голосов"},
                 {12, "голосов"}, {14, "голосов"}, {21, "голос"}, {22, "голоса"}, {111, "голосов"}, {122, "голоса"},
                 {-1, "голосов"}})
            QTest::addRow("%lld", count) << count << QString::fromUtf8(label);
    }
    void votersLabel()
    {
        QFETCH(qint64, count);
        QFETCH(QString, label);
        QCOMPARE(PollBubbleController::votersLabel(count), label);
    }

    // The largest whole unit is shown and the rest is dropped: 2 days 3 hours is 183,600 s, and
    // divided by 86,400 that leaves 2 days. 59 min 59 s stays 59 minutes. Under a minute the
    // division gives 0, but the text says 1, also at the very second of expiry. One second later
    // it is empty.
    void expiresLeft_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("left");
        QTest::newRow("2 days 3 hours") << qint64(2 * 86400 + 3 * 3600) << QStringLiteral("2 дн.");
        QTest::newRow("exactly a day") << qint64(86400) << QStringLiteral("1 дн.");
        QTest::newRow("5 hours 59 minutes") << qint64(5 * 3600 + 59 * 60) << QStringLiteral("5 ч.");
        QTest::newRow("59 minutes") << qint64(59 * 60 + 59) << QStringLiteral("59 мин.");
        QTest::newRow("30 seconds") << qint64(30) << QStringLiteral("1 мин.");
        QTest::newRow("now") << qint64(0) << QStringLiteral("1 мин.");
        QTest::newRow("passed") << qint64(-1) << QString();
    }
    void expiresLeft()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, left);
        // A fixed moment, midnight UTC at the start of 2026. Both the poll and the call get the
        // same value, so rows such as "exactly a day" sit precisely on their border.
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600);
        QCOMPARE(PollBubbleController::expiresLeft(pollExpiringIn(seconds, now), now), left);
        // A poll that never had an expiry gives the same empty text as one whose time has passed.
        QCOMPARE(PollBubbleController::expiresLeft(v1::PollResults(), now), QString());
    }

    // A peer's expiry beyond any date: the days to the last one a timestamp holds, no overflow.
    void expiresLeftBeyondAnyDate()
    {
        const QDateTime now = QDateTime::fromSecsSinceEpoch(1767225600);
        v1::PollResults poll;
        poll.mutable_expires_at()->set_seconds(std::numeric_limits<qint64>::max());
        poll.mutable_expires_at()->set_nanos(999999999);
        // The expiry is held to 9999-12-31 23:59:59 UTC, which is second 253,402,300,799. Less the
        // 1,767,225,600 of `now`, that leaves 251,635,075,199 s, or 2,912,442 whole days and
        // 86,399 s. Turning the raw value into milliseconds would not fit in 64 bits.
        QCOMPARE(PollBubbleController::expiresLeft(poll, now), QStringLiteral("2912442 дн."));
        // The other end of the range: taking a positive `now` from the smallest 64-bit value does
        // not fit either. The expected result is the empty text of an expired poll, not a huge
        // number of days from a wrapped difference.
        poll.mutable_expires_at()->set_seconds(std::numeric_limits<qint64>::min());
        QCOMPARE(PollBubbleController::expiresLeft(poll, now), QString());
    }

    void myVotes()
    {
        // The own votes have two sources: the voter ids listed with each option, and the poll's
        // my_idx. At first only option 2 names user 42, so the answer comes from the voter ids.
        // The user id 0 matches nobody.
        v1::PollResults poll;
        for (int idx : {0, 1, 2}) {
            v1::PollOptionResult *result = poll.add_results();
            result->set_idx(idx);
            if (idx == 2)
                result->add_voter_ids(42);
        }
        QCOMPARE(PollBubbleController::myVotes(poll, 42), (QSet<int>{2}));
        QCOMPARE(PollBubbleController::myVotes(poll, 0), QSet<int>());
        // Once my_idx is filled it decides alone: the result is {0}, not {0, 2}, although option 2
        // still lists user 42.
        poll.add_my_idx(0);
        QCOMPARE(PollBubbleController::myVotes(poll, 42), (QSet<int>{0}));
    }

    // What `detail` means depends on the kind: for 3 it is the new assignee's id, for 4 the new
    // due day in seconds. In both, 0 means the value was removed and has a sentence of its own. A
    // kind without a sentence falls back to its number, so an entry is still shown.
    void taskEventText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("detail");
        QTest::addColumn<QString>("text");
        QTest::newRow("created") << 1 << qint64(0) << QStringLiteral("Анна создал(а) задачу");
        QTest::newRow("text") << 2 << qint64(0) << QStringLiteral("Анна изменил(а) текст");
        QTest::newRow("assignee") << 3 << qint64(7) << QStringLiteral("Анна назначил(а) исполнителя: @boris");
        QTest::newRow("assignee gone") << 3 << qint64(99) << QStringLiteral("Анна назначил(а) исполнителя: участник");
        QTest::newRow("assignee removed") << 3 << qint64(0) << QStringLiteral("Анна снял(а) исполнителя");
        QTest::newRow("due") << 4 << localSecs(2026, 3, 7) << QStringLiteral("Анна поменял(а) срок на 07.03.2026");
        QTest::newRow("due removed") << 4 << qint64(0) << QStringLiteral("Анна снял(а) срок");
        QTest::newRow("details") << 5 << qint64(0) << QStringLiteral("Анна изменил(а) приоритет/комментарий");
        QTest::newRow("done") << 6 << qint64(0) << QStringLiteral("Анна выполнил(а) задачу");
        QTest::newRow("reopened") << 7 << qint64(0) << QStringLiteral("Анна вернул(а) в «Новая»");
        QTest::newRow("in progress") << 8 << qint64(0) << QStringLiteral("Анна взял(а) в работу");
        QTest::newRow("deleted") << 9 << qint64(0) << QStringLiteral("Анна удалил(а) задачу");
        QTest::newRow("unspecified") << 0 << qint64(0) << QStringLiteral("событие 0");
    }
    void taskEventText()
    {
        QFETCH(int, kind);
        QFETCH(qint64, detail);
        QFETCH(QString, text);
        // The two members cover the ways a name is found: 5 has a display name and is shown by it,
        // 7 has none and is shown as @boris. Id 99 of the table is in neither entry and becomes
        // the general word for a member.
        const QList<ChatMemberInfo> members{{5, QStringLiteral("anna"), QStringLiteral("Анна")},
                                            {7, QStringLiteral("boris"), QString()}};
        v1::TaskHistoryEntry entry;
        entry.set_actor_id(5);
        entry.set_kind(v1::TaskEventKind(kind));
        entry.set_detail(detail);
        // The function gets its names through a callback and does not know where members are kept.
        // Here the callback looks them up in the list above.
        QCOMPARE(tavo::taskEventText(entry, [&](qint64 id) { return taskNameOf(members, id); }), text);
        QCOMPARE(taskNameOf({}, 5), QStringLiteral("участник"));
    }

    void momentsInLocalTime()
    {
        // 1 February tells day and month apart, and 9:05 shows that hours and minutes are padded
        // with zeros. The moment goes from local time to seconds and back, so both directions must
        // use the same zone.
        QCOMPARE(taskMomentText(localSecs(2026, 2, 1, 9, 5)), QStringLiteral("01.02.2026 09:05"));
        QCOMPARE(taskMomentText(localSecs(2026, 12, 31, 23, 59)), QStringLiteral("31.12.2026 23:59"));
        QCOMPARE(taskDayText(localSecs(2026, 3, 7)), QStringLiteral("07.03.2026"));
    }

    // The test fixes the present at noon on 7 March 2026, so the 6th is overdue and the 8th is
    // not. The marks are joined in the order due day, status, priority. For the colour, an overdue
    // day wins over urgency, and urgency over the normal colour; a done task is not coloured as
    // overdue.
    void taskLabels_data()
    {
        QTest::addColumn<qint64>("due");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("priority");
        QTest::addColumn<qint64>("assignee");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("assigneeLine");
        const qint64 yesterday = localSecs(2026, 3, 6);
        const qint64 tomorrow = localSecs(2026, 3, 8);
        QTest::newRow("nothing") << qint64(0) << false << 1 << 0 << qint64(0) << QString() << "primary" << QString();
        QTest::newRow("overdue") << yesterday << false << 1 << 0 << qint64(0) << QStringLiteral("до 06.03.2026") << "error"
                                 << QString();
        QTest::newRow("overdue but done") << yesterday << true << 3 << 0 << qint64(0) << QStringLiteral("до 06.03.2026")
                                          << "primary" << QString();
        QTest::newRow("important in progress") << tomorrow << false << 2 << 1 << qint64(7)
                                               << QStringLiteral("до 08.03.2026 · 🔄 В работе · важная") << "primary"
                                               << QStringLiteral("👤 @boris");
        QTest::newRow("urgent") << qint64(0) << false << 1 << 2 << qint64(0) << QStringLiteral("срочная") << "tertiary"
                                << QString();
        QTest::newRow("urgent and overdue") << yesterday << false << 1 << 2 << qint64(0)
                                            << QStringLiteral("до 06.03.2026 · срочная") << "error" << QString();
        // Only priority 2 reads as urgent and changes the colour. Another non-zero number, here 5,
        // is treated like 1.
        QTest::newRow("another priority") << qint64(0) << false << 1 << 5 << qint64(0) << QStringLiteral("важная")
                                          << "primary" << QString();
        // An assignee missing from the known members leaves the line empty. The history differs
        // here: it puts a general word in place of the name.
        QTest::newRow("assignee not cached") << qint64(0) << false << 1 << 0 << qint64(99) << QString() << "primary"
                                             << QString();
    }
    void taskLabels()
    {
        QFETCH(qint64, due);
        QFETCH(bool, done);
        QFETCH(int, status);
        QFETCH(int, priority);
        QFETCH(qint64, assignee);
        QFETCH(QString, marks);
        QFETCH(QString, color);
        QFETCH(QString, assigneeLine);
        v1::TaskItem task;
        // Calling mutable_due_at() alone already makes the field present. Without this check the
        // rows with 0 would carry a due day in 1970 and come out as overdue.
        if (due)
            task.mutable_due_at()->set_seconds(due);
        task.set_done(done);
        task.set_status(v1::TaskStatus(status));
        task.set_priority(priority);
        task.set_assignee_id(assignee);
        task.set_note("заметка");
        const QDateTime now = QDateTime(QDate(2026, 3, 7), QTime(12, 0));
        const TaskLabels labels = tavo::taskLabels(task, now, {{7, QStringLiteral("boris"), QString()}});
        QCOMPARE(labels.marks, marks);
        QCOMPARE(labels.marksColor, color);
        QCOMPARE(labels.assignee, assigneeLine);
        QCOMPARE(labels.note, QStringLiteral("заметка"));
    }

    // Each row names the fields that should be sent. Assignee and due day are written with their
    // value, because a field sent as 0 clears it, while a field left out keeps what the server
    // has. Rows without a change expect no change set at all.
    void editSendsOnlyChanges_data()
    {
        QTest::addColumn<QVariantMap>("edited");
        QTest::addColumn<bool>("any");
        QTest::addColumn<QString>("fields");
        const TaskDraft task{QStringLiteral("Палатка"), 7, 1000, 1, QStringLiteral("синяя")};
        QTest::newRow("nothing") << task.toMap() << false << QString();
        QTest::newRow("only the note") << draft(task.text, 7, 1000, 1, QStringLiteral("зелёная")) << true << "note";
        QTest::newRow("the text") << draft(QStringLiteral("Тент"), 7, 1000, 1, task.note) << true << "text";
        QTest::newRow("assignee cleared") << draft(task.text, 0, 1000, 1, task.note) << true << "assignee=0";
        QTest::newRow("due removed") << draft(task.text, 7, 0, 1, task.note) << true << "due=0";
        QTest::newRow("priority") << draft(task.text, 7, 1000, 2, task.note) << true << "priority";
    }
    void editSendsOnlyChanges()
    {
        QFETCH(QVariantMap, edited);
        QFETCH(bool, any);
        QFETCH(QString, fields);
        // The same task as in the data function. The rows differ from it in one field at most, so
        // the two must be kept equal or each row would report additional changes.
        const TaskDraft task{QStringLiteral("Палатка"), 7, 1000, 1, QStringLiteral("синяя")};
        const std::optional<TaskChanges> changes = taskChanges(task, TaskDraft::fromMap(edited));
        QCOMPARE(changes.has_value(), any);
        if (!changes)
            return;
        // Lists the fields that are set, in a fixed order, so one string comparison finds both a
        // missing field and one too many.
        QStringList sent;
        if (changes->newText)
            sent << QStringLiteral("text");
        if (changes->assigneeId)
            sent << QStringLiteral("assignee=%1").arg(*changes->assigneeId);
        if (changes->dueAtUnix)
            sent << QStringLiteral("due=%1").arg(*changes->dueAtUnix);
        if (changes->priority)
            sent << QStringLiteral("priority");
        if (changes->note)
            sent << QStringLiteral("note");
        QCOMPARE(sent.join(u','), fields);
    }

    void pollFetchedOnceAndRebuiltOnChange()
    {
        Chat chat;
        const v1::PollResults created = waitTask(chat.boris.session->createPoll(
            chat.id, QStringLiteral("Куда?"), {QStringLiteral("Лес"), QStringLiteral("Море")}));
        // Anna's session has not seen the poll's results yet, unless a push brought them.
        QTRY_VERIFY(chat.anna.session->messages().value(chat.id).contains(created.seq()));
        // Counted before the bubble exists, so the difference later is the bubble's own fetch.
        // Whether a push has already brought the results depends on timing, and both outcomes are
        // valid: one request if the session lacked them, none if it held them.
        const int fetches = chat.w.requestsOf(E::kGetPoll);
        const bool cached = chat.anna.session->pollResultsOf(chat.id, created.seq()).has_value();
        auto bubble = bubbleOn<PollBubbleController>(chat.anna.session.get(), chat.id, created.seq());
        if (!cached)
            QCOMPARE(bubble->view().value(QStringLiteral("state")).toString(), QStringLiteral("loading"));
        QTRY_COMPARE(bubble->view().value(QStringLiteral("state")).toString(), QStringLiteral("card"));
        QCOMPARE(chat.w.requestsOf(E::kGetPoll), fetches + (cached ? 0 : 1));
        QCOMPARE(bubble->view().value(QStringLiteral("question")).toString(), QStringLiteral("Куда?"));
        QCOMPARE(bubble->view().value(QStringLiteral("votersLine")).toString(), QStringLiteral("0 голосов"));

        // A change elsewhere in the session leaves the view as it was.
        const int builds = bubble->viewBuilds();
        // Sending a message changes the session without touching the poll. The outbox running
        // empty shows that the sending is over, and the short wait lets late notifications arrive
        // before the count of builds is compared.
        chat.anna.session->enqueueMessage(chat.id, QStringLiteral("привет"));
        QTRY_VERIFY(chat.anna.session->outbox().isEmpty());
        QTest::qWait(50);
        QCOMPARE(bubble->viewBuilds(), builds);

        // Boris votes: the push rebuilds Anna's view once, and of the rows only the chosen
        // option's changes in place.
        QAbstractItemModel *rows = bubble->rows();
        QCOMPARE(rows->rowCount(), 2);
        // The spies must be in place before Boris votes. One dataChanged whose first and last row
        // are both 1, with no rows inserted or removed, shows that option 0 was left alone and
        // that the list was updated in place.
        QSignalSpy changedRows(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy madeRows(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy droppedRows(rows, &QAbstractItemModel::rowsRemoved);
        waitTask(chat.boris.session->pollVote(chat.id, created.seq(), 1));
        QTRY_COMPARE(bubble->view().value(QStringLiteral("votersLine")).toString(), QStringLiteral("1 голос"));
        QCOMPARE(changedRows.size(), 1);
        QCOMPARE(changedRows.at(0).at(0).value<QModelIndex>().row(), 1);
        QCOMPARE(changedRows.at(0).at(1).value<QModelIndex>().row(), 1);
        QCOMPARE(madeRows.size() + droppedRows.size(), 0);
        QCOMPARE(rows->data(rows->index(1, 0), BubbleRowModel::RowDataRole).toMap().value(QStringLiteral("count")).toInt(), 1);
        const QVariantList options = bubble->view().value(QStringLiteral("options")).toList();
        QCOMPARE(options.value(1).toMap().value(QStringLiteral("count")).toInt(), 1);
        QCOMPARE(options.value(1).toMap().value(QStringLiteral("share")).toDouble(), 1.0);
        // The vote is Boris's, so in Anna's view the option has a count of 1 and a share of 1 / 1
        // but is not marked as her choice.
        QCOMPARE(options.value(1).toMap().value(QStringLiteral("chosen")).toBool(), false);
        QCOMPARE(bubble->viewBuilds(), builds + 1);

        // Without a session online and nothing cached: the message's text.
        auto other = bubbleOn<PollBubbleController>(chat.anna.session.get(), chat.id, 999);
        // The chat has no message with this number, so no snapshot can be had and the body settles
        // on the text given to it in bubbleOn.
        QTRY_COMPARE(other->view().value(QStringLiteral("state")).toString(), QStringLiteral("fallback"));
        QCOMPARE(other->view().value(QStringLiteral("fallbackText")).toString(), QStringLiteral("текст сообщения"));
    }

    // A peer's poll of any size makes at most kMaxOptions rows, a list at most kMaxRows; the counts
    // still see all.
    void peerSizedBodiesAreCapped()
    {
        Chat chat;
        // 50 more than a list shows, so the list must report exactly 50 hidden rows. The poll has
        // its own limit and hides the remainder above kMaxOptions.
        const int many = SnapshotBubbleController::kMaxRows + 50;
        QStringList texts;
        for (int i = 0; i < many; ++i)
            texts.append(QString::number(i));
        const v1::PollResults poll = waitTask(chat.boris.session->createPoll(chat.id, QStringLiteral("Сколько?"), texts));
        const v1::TaskListSnapshot list = waitTask(chat.boris.session->createTaskList(chat.id, QStringLiteral("Дела"), texts));
        QTRY_VERIFY(chat.anna.session->messages().value(chat.id).contains(list.seq()));
        // The vote goes to the last option, which lies beyond the rows shown. The line with the
        // voters must count it all the same, as the footer of the list counts the tasks that are
        // not drawn.
        waitTask(chat.boris.session->pollVote(chat.id, poll.seq(), many - 1));

        auto pollBody = bubbleOn<PollBubbleController>(chat.anna.session.get(), chat.id, poll.seq());
        auto listBody = bubbleOn<TaskListBubbleController>(chat.anna.session.get(), chat.id, list.seq());
        QTRY_COMPARE(pollBody->view().value(QStringLiteral("votersLine")).toString(), QStringLiteral("1 голос"));
        QTRY_COMPARE(listBody->view().value(QStringLiteral("state")).toString(), QStringLiteral("card"));
        QCOMPARE(pollBody->rows()->rowCount(), PollBubbleController::kMaxOptions);
        QCOMPARE(pollBody->view().value(QStringLiteral("hiddenRows")).toInt(), many - PollBubbleController::kMaxOptions);
        QCOMPARE(listBody->rows()->rowCount(), SnapshotBubbleController::kMaxRows);
        QCOMPARE(listBody->view().value(QStringLiteral("hiddenRows")).toInt(), 50);
        QCOMPARE(listBody->view().value(QStringLiteral("footer")).toString(), QStringLiteral("0 из %1 выполнено").arg(many));
    }

    // A peer's counts below 0 or above the voters: every bar stays within its row.
    void pollSharesStayWithinTheRow()
    {
        Chat chat;
        v1::PollResults poll;
        poll.set_seq(900);
        poll.set_question("?");
        for (const char *option : {"a", "b", "c"})
            poll.add_options(option);
        poll.set_total_voters(2);
        // With 2 voters the raw shares would be 5 / 2 = 2.5, -3 / 2 = -1.5 and 1 / 2 = 0.5. The
        // expected values hold the first to 1.0 and the second to 0.0 and leave the third as it
        // is.
        for (const auto &[idx, count] : {std::pair{0, 5}, std::pair{1, -3}, std::pair{2, 1}}) {
            v1::PollOptionResult *result = poll.add_results();
            result->set_idx(idx);
            result->set_count(count);
        }
        v1::Envelope push;
        v1::Update *update = push.mutable_update_batch()->add_updates();
        update->set_kind(v1::UPDATE_KIND_POLL);
        update->set_chat_id(chat.id);
        *update->mutable_poll_results() = poll;
        // The update goes straight into Anna's session, past the server, so it can hold counts
        // that no sequence of votes would give. The session then has the snapshot, and the bubble
        // shows its options without a fetch.
        SessionTestAccess{*chat.anna.session}.push(push);
        auto body = bubbleOn<PollBubbleController>(chat.anna.session.get(), chat.id, 900);
        QList<double> shares;
        for (const QVariant &option : body->view().value(QStringLiteral("options")).toList())
            shares << option.toMap().value(QStringLiteral("share")).toDouble();
        QCOMPARE(shares, (QList<double>{1.0, 0.0, 0.5}));
    }

    // What a peer made through ordinary requests, of any size in any field: every text of the
    // view is cut to what its place shows, the message's own text as well, and making the view
    // of the held snapshot, or making it again on a notification, costs the window's thread no
    // stall. (A sanity bound only: the benchmark holds the goal.)
    void hostileBodiesAreCut_data()
    {
        QTest::addColumn<QString>("kind"); // "poll", "tasks" or "fallback" (no snapshot)
        QTest::addColumn<QString>("heading"); // the question, the title, or the message's text
        QTest::addColumn<QStringList>("items"); // the options or the tasks
        QTest::addColumn<QString>("note"); // a task added with this note (tasks only)
        // 1,048,576 letters; in UTF-8 each takes two bytes, so twice that travels in a request.
        const QString megabyte(1 << 20, u'ж');
        QTest::newRow("poll, 1 MB question") << "poll" << megabyte << QStringList{"да", "нет"} << QString();
        // Two bytes a letter: 50 KB an option.
        QTest::newRow("poll, 200 options of 50 KB") << "poll" << "?" << sized(200, 25 * 1024) << QString();
        // Here the number of options is the load, not their length. Most of them are never drawn,
        // so the time for the view should follow the rows shown and not the whole poll.
        QTest::newRow("poll, 100,000 options") << "poll" << "?" << sized(100000, 8) << QString();
        QTest::newRow("tasks, 1 MB title") << "tasks" << megabyte << QStringList{"a"} << QString();
        QTest::newRow("tasks, 1 MB tasks and note") << "tasks" << "Дела" << sized(3, 1 << 20) << megabyte;
        QTest::newRow("tasks, 250 of 20 KB") << "tasks" << "Дела" << sized(250, 10 * 1024) << QString();
        // An emoji across the cut: neither half of it is shown.
        QTest::newRow("poll, pair at the cut") << "poll" << QString(kShownNameChars - 1, u'a') + QStringLiteral("😀😀")
                                               << QStringList{"да", "нет"} << QString();
        QTest::newRow("message text of 1 MB") << "fallback" << megabyte << QStringList() << QString();
    }
    // The peer makes the body through ordinary requests and Anna's session loads it; only then is
    // the view made and timed. Its texts, row counts and hidden rows are compared with the
    // originals, then a second build is timed. Task lists go on to the history and an edit,
    // because both start from a row whose text may have been cut.
    void hostileBodiesAreCut()
    {
        QFETCH(QString, kind);
        QFETCH(QString, heading);
        QFETCH(QStringList, items);
        QFETCH(QString, note);
        // Thread CPU milliseconds for one build of the view. It is far above what a build should
        // need, so that it catches work growing with the size of the body without failing on a
        // slow machine.
        constexpr double kSaneMs = 250;

        Chat chat;
        TavoSession &anna = *chat.anna.session;
        qint64 seq = 999; // none: the fallback
        // What the server should hold in the end. It starts as the items sent, and a task added
        // later for its note is appended, so its indexes stay those of the list.
        QStringList all = items;
        if (kind == QLatin1String("poll")) {
            seq = waitTask(chat.boris.session->createPoll(chat.id, heading, items)).seq();
            waitTask(chat.boris.session->pollVote(chat.id, seq, int(items.size()) - 1));
            // Loading first keeps the request and the parsing of its answer out of the measured
            // time. It also makes the card available at once, which the check of the state below
            // relies on.
            QVERIFY(waitTask(anna.loadPoll(chat.id, seq)).has_value());
        } else if (kind == QLatin1String("tasks")) {
            seq = waitTask(chat.boris.session->createTaskList(chat.id, heading, items)).seq();
            if (!note.isEmpty()) {
                waitTask(chat.boris.session->addTask(chat.id, seq, QStringLiteral("с заметкой"), 0, 0, note, 0));
                all.append(QStringLiteral("с заметкой"));
            }
            QVERIFY(waitTask(anna.loadTaskList(chat.id, seq)).has_value());
        }

        // The session holds the snapshot: the body makes its card at once.
        double before = threadCpuMs();
        std::unique_ptr<SnapshotBubbleController> body;
        if (kind == QLatin1String("poll"))
            body = bubbleOn<PollBubbleController>(&anna, chat.id, seq);
        else
            body = bubbleOn<TaskListBubbleController>(&anna, chat.id, seq);
        // bubbleOn has set a short text; this replaces it with the full heading inside the
        // measured stretch, so cutting a huge message text counts towards the limit too.
        body->setFallbackText(heading);
        const double made = threadCpuMs() - before;
        QVERIFY2(made < kSaneMs, qPrintable(QStringLiteral("%1 ms to make the view").arg(made)));

        const QVariantMap view = body->view();
        if (kind == QLatin1String("fallback")) {
            // Without a snapshot the state is reached only after the body has found that there is
            // none, hence the wait. The fallback has neither rows nor history, so the test ends
            // here.
            QTRY_COMPARE(body->view().value(QStringLiteral("state")).toString(), QStringLiteral("fallback"));
            QCOMPARE(body->view().value(QStringLiteral("fallbackText")).toString(), shownText(heading));
            return;
        }
        QCOMPARE(view.value(QStringLiteral("state")).toString(), QStringLiteral("card"));
        const bool poll = kind == QLatin1String("poll");
        // The expected text comes from shownText itself, so this checks which limit is used in
        // which place: the name limit for headings and options, the line limit for tasks and
        // notes. For the fallback text it is the function's default.
        QCOMPARE(view.value(poll ? QStringLiteral("question") : QStringLiteral("title")).toString(),
                 shownText(heading, kShownNameChars));
        const QVariantList rows = view.value(poll ? QStringLiteral("options") : QStringLiteral("tasks")).toList();
        const qsizetype most = poll ? PollBubbleController::kMaxOptions : SnapshotBubbleController::kMaxRows;
        // For 100,000 options this is kMaxOptions and the rest must be reported as hidden; for two
        // options it is 2 and nothing is hidden.
        const qsizetype shown = std::min<qsizetype>(all.size(), most);
        QCOMPARE(rows.size(), shown);
        QCOMPARE(body->rows()->rowCount(), int(shown));
        QCOMPARE(view.value(QStringLiteral("hiddenRows")).toInt(), int(all.size() - shown));
        for (qsizetype i = 0; i < shown; ++i) {
            const QVariantMap row = rows.at(i).toMap();
            QCOMPARE(row.value(QStringLiteral("text")).toString(),
                     shownText(all.at(i), poll ? kShownNameChars : kShownLineChars));
            if (!poll) {
                // Only the task added last has a note. The others must stay empty, so a note that
                // slipped to a neighbouring row would be found.
                const QString rowNote = i == all.size() - 1 ? note : QString();
                QCOMPARE(row.value(QStringLiteral("note")).toString(), shownText(rowNote, kShownLineChars));
                QCOMPARE(row.value(QStringLiteral("taskNote")).toString(), shownText(rowNote, kShownLineChars));
            }
        }
        if (poll) {
            QCOMPARE(view.value(QStringLiteral("votersLine")).toString(), QStringLiteral("1 голос"));
            // The vote went to the last option: its count shows where that option is drawn.
            if (items.size() <= most)
                QCOMPARE(rows.last().toMap().value(QStringLiteral("count")).toInt(), 1);
        }

        // Another notification makes the view again, as cheaply.
        before = threadCpuMs();
        // Stands for a change somewhere in the session. Slots connected directly run inside the
        // emit, so their work falls between the two readings of the clock. The body must end up
        // with the same view as before.
        Q_EMIT anna.changed();
        const double again = threadCpuMs() - before;
        QVERIFY2(again < kSaneMs, qPrintable(QStringLiteral("%1 ms to make the view again").arg(again)));
        QCOMPARE(body->view(), view);

        if (!poll) {
            // The cast holds because the fallback has returned above and whatever is not a poll
            // was made as a TaskListBubbleController.
            auto *list = static_cast<TaskListBubbleController *>(body.get());
            // The history's heading shows the task as its row does.
            QSignalSpy history(list, &TaskListBubbleController::history);
            list->showHistory(rows.first().toMap());
            QTRY_COMPARE(history.size(), 1);
            QCOMPARE(history.first().at(0).toString(),
                     QStringLiteral("История: ") + shownText(all.first(), kShownLineChars));
            // An edit compares with the task's whole text and sends it as the base: a new note
            // alone sends no new text.
            const int updates = chat.w.requestsOf(E::kUpdateTask);
            // The row carries the cut text and the draft the whole one. Compared with each other
            // they would look like a change of text, and for a 1 MB task has_text_new() would be
            // true. The controller therefore has to find the original in the snapshot.
            list->editTask(rows.first().toMap(), draft(all.first(), 0, 0, 0, QStringLiteral("заметка")));
            QTRY_COMPARE(chat.w.requestsOf(E::kUpdateTask), updates + 1);
            const v1::UpdateTaskRequest sent = chat.w.lastRequest(E::kUpdateTask)->update_task();
            QCOMPARE(QString::fromStdString(sent.text()), all.first());
            QVERIFY(!sent.has_text_new());
            QCOMPARE(QString::fromStdString(sent.note()), QStringLiteral("заметка"));
            // The request was already counted when it reached the server; this waits for its
            // answer, so no edit is still running when the bubble and the chat are destroyed.
            QTRY_VERIFY(!list->busy());
        }
    }

    void oneVoteAtATime()
    {
        Chat chat;
        PollSettings quiz;
        // In a quiz an answer is final, which gives the test a vote the server refuses. Option 0
        // is the right one, so voting for 1 must lead to the verdict "wrong".
        quiz.quiz = true;
        quiz.correctOptions = {0};
        const v1::PollResults created = waitTask(chat.boris.session->createPoll(
            chat.id, QStringLiteral("2 + 2?"), {QStringLiteral("4"), QStringLiteral("5")}, quiz));
        waitTask(chat.anna.session->loadPoll(chat.id, created.seq()));
        auto bubble = bubbleOn<PollBubbleController>(chat.anna.session.get(), chat.id, created.seq());
        QSignalSpy notices(bubble.get(), &SnapshotBubbleController::notice);
        // The quiz keeps its answer until Anna voted.
        QVERIFY(bubble->view().value(QStringLiteral("verdict")).toString().isEmpty());
        const int votes = chat.w.requestsOf(E::kPollVote);
        // The second call comes before control returns to the event loop, so the first vote is
        // still in flight and the second must be dropped, not queued. One request is counted, and
        // the chosen option is 1.
        bubble->vote(1);
        bubble->vote(0);
        QVERIFY(bubble->voting());
        QTRY_VERIFY(!bubble->voting());
        QCOMPARE(chat.w.requestsOf(E::kPollVote), votes + 1);
        QTRY_COMPARE(bubble->view().value(QStringLiteral("verdict")).toString(), QStringLiteral("wrong"));
        const QVariantList options = bubble->view().value(QStringLiteral("options")).toList();
        QVERIFY(options.value(0).toMap().value(QStringLiteral("correct")).toBool());
        QVERIFY(options.value(1).toMap().value(QStringLiteral("chosen")).toBool());
        // A second answer to a quiz is refused: the server's text in the snack bar.
        bubble->vote(0);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), QStringLiteral("already answered"));
        // A refusal has to clear the flag just like a success, or the poll would take no further
        // votes.
        QVERIFY(!bubble->voting());
        // A suggestion of spaces sends nothing.
        const int suggestions = chat.w.requestsOf(E::kPollAddOption);
        bubble->addOption(QStringLiteral("   "));
        QTest::qWait(20);
        QCOMPARE(chat.w.requestsOf(E::kPollAddOption), suggestions);
    }

    void taskListChanges()
    {
        // One list goes through its whole life here, and each step builds on the state the last
        // one left: the counts of requests, the footer and the row indexes all depend on the order
        // of the steps.
        Chat chat;
        // The members' names come from the cache the conversation fills.
        waitTask(chat.anna.session->loadMembers(chat.id));
        const v1::TaskListSnapshot created = waitTask(chat.anna.session->createTaskList(
            chat.id, QStringLiteral("Сборы"), {QStringLiteral("Палатка"), QStringLiteral("Котелок")}));
        auto bubble = bubbleOn<TaskListBubbleController>(chat.anna.session.get(), chat.id, created.seq());
        QSignalSpy notices(bubble.get(), &SnapshotBubbleController::notice);
        QSignalSpy inFlight(bubble.get(), &TaskListBubbleController::taskInFlightChanged);
        QSignalSpy busy(bubble.get(), &TaskListBubbleController::busyChanged);
        QCOMPARE(bubble->view().value(QStringLiteral("footer")).toString(), QStringLiteral("0 из 2 выполнено"));
        QCOMPARE(bubble->view().value(QStringLiteral("members")).toList().size(), 2);

        // A done mark: the circle shows at once, a second tap waits, the mark goes at once.
        const QVariantMap tent = taskView(*bubble, 0);
        // The flag must be set inside the call, before any answer, so that a quick second tap is
        // ignored even on another task. The two signals are the flag being set and being cleared,
        // and the single request shows that the tap on task 1 was dropped.
        bubble->toggle(tent);
        QCOMPARE(bubble->taskInFlight(), tent.value(QStringLiteral("taskId")).toLongLong());
        QCOMPARE(inFlight.size(), 1);
        bubble->toggle(taskView(*bubble, 1));
        QTRY_COMPARE(bubble->taskInFlight(), 0);
        QCOMPARE(inFlight.size(), 2);
        QCOMPARE(chat.w.requestsOf(E::kSetTaskDone), 1);
        QTRY_COMPARE(bubble->view().value(QStringLiteral("footer")).toString(), QStringLiteral("1 из 2 выполнено"));

        // Boris changes the pot first; Anna's mark on the version she saw is refused, the list is
        // fetched again and her view shows the server's state.
        const QVariantMap pot = taskView(*bubble, 1);
        waitTask(chat.boris.session->loadTaskList(chat.id, created.seq()));
        waitTask(chat.boris.session->setTaskDone(chat.id, created.seq(), pot.value(QStringLiteral("taskId")).toLongLong(),
                                                 true, pot.value(QStringLiteral("version")).toInt()));
        // Read after Boris has loaded the list himself and right before Anna's tap, so the one
        // additional fetch is the reload that follows her refusal. `pot` still holds the version
        // from before his change.
        const int fetches = chat.w.requestsOf(E::kGetTaskList);
        bubble->toggle(pot);
        QTRY_COMPARE(notices.size(), 1);
        QVERIFY(!notices.at(0).at(0).toString().isEmpty());
        QCOMPARE(bubble->taskInFlight(), 0);
        QTRY_COMPARE(chat.w.requestsOf(E::kGetTaskList), fetches + 1);
        // Both marks are there: the tent's from Anna and the pot's from Boris. Her refused tap
        // changed nothing.
        QTRY_COMPARE(bubble->view().value(QStringLiteral("footer")).toString(), QStringLiteral("2 из 2 выполнено"));

        // An edit sends only what changed; none sends nothing.
        const QVariantMap current = taskView(*bubble, 0);
        // A draft made from the row and turned back into a map must compare as equal. Otherwise
        // opening the editor and saving untouched would send a request.
        bubble->editTask(current, TaskDraft::fromMap(current).toMap());
        QVERIFY(!bubble->busy());
        QCOMPARE(chat.w.requestsOf(E::kUpdateTask), 0);
        // The text and priority are those of the task, while assignee, due day and note are new.
        // The request must therefore carry three changes, beside the old text and the version that
        // say what the edit is based on.
        bubble->editTask(current, draft(current.value(QStringLiteral("text")).toString(), chat.boris.id,
                                        localSecs(2030, 1, 2), 0, QStringLiteral("синяя")));
        QVERIFY(bubble->busy());
        // Called while the edit is under way, so it is dropped, not sent later: the count of added
        // tasks is still 0 once the edit has finished.
        bubble->addTask(draft(QStringLiteral("не в этот раз")));
        QTRY_VERIFY(!bubble->busy());
        QCOMPARE(chat.w.requestsOf(E::kAddTask), 0);
        v1::UpdateTaskRequest update = chat.w.lastRequest(E::kUpdateTask)->update_task();
        QVERIFY(!update.has_text_new() && !update.has_priority());
        QCOMPARE(QString::fromStdString(update.text()), QStringLiteral("Палатка"));
        QCOMPARE(update.base_version(), current.value(QStringLiteral("version")).toInt());
        QCOMPARE(update.assignee_id(), chat.boris.id);
        QCOMPARE(update.due_at_unix(), localSecs(2030, 1, 2));
        QCOMPARE(QString::fromStdString(update.note()), QStringLiteral("синяя"));
        QTRY_COMPARE(taskView(*bubble, 0).value(QStringLiteral("assigneeLine")).toString(), QStringLiteral("👤 BORIS"));
        QCOMPARE(taskView(*bubble, 0).value(QStringLiteral("marks")).toString(), QStringLiteral("до 02.01.2030"));
        // Removing the due day and the assignee sends them as 0.
        const QVariantMap assigned = taskView(*bubble, 0);
        // The has_ checks matter as much as the values: an unset number also reads as 0, but would
        // leave the assignee and due day in place. The note is the same as before and must not be
        // sent.
        bubble->editTask(assigned, draft(assigned.value(QStringLiteral("text")).toString(), 0, 0, 0, QStringLiteral("синяя")));
        QTRY_VERIFY(!bubble->busy());
        update = chat.w.lastRequest(E::kUpdateTask)->update_task();
        QVERIFY(update.has_due_at_unix() && update.due_at_unix() == 0);
        QVERIFY(update.has_assignee_id() && update.assignee_id() == 0);
        QVERIFY(!update.has_note());

        // Adding carries every field; the status; the history; deleting; closing.
        bubble->addTask(draft(QStringLiteral("Спички"), chat.anna.id, 0, 2, QStringLiteral("сухие")));
        QTRY_COMPARE(bubble->view().value(QStringLiteral("tasks")).toList().size(), 3);
        const v1::AddTaskRequest add = chat.w.lastRequest(E::kAddTask)->add_task();
        QCOMPARE(add.priority(), 2);
        QCOMPARE(add.assignee_id(), chat.anna.id);
        QCOMPARE(QString::fromStdString(add.note()), QStringLiteral("сухие"));
        // The new task is last, at index 2. It has no due day, so its marks are the status
        // followed by the priority, and the priority 2 it was added with gives the colour.
        bubble->setStatus(taskView(*bubble, 2), v1::TASK_STATUS_IN_PROGRESS);
        QTRY_COMPARE(taskView(*bubble, 2).value(QStringLiteral("marks")).toString(), QStringLiteral("🔄 В работе · срочная"));
        QCOMPARE(taskView(*bubble, 2).value(QStringLiteral("marksColor")).toString(), QStringLiteral("tertiary"));

        QSignalSpy history(bubble.get(), &TaskListBubbleController::history);
        bubble->showHistory(taskView(*bubble, 0));
        QTRY_COMPARE(history.size(), 1);
        QCOMPARE(history.at(0).at(0).toString(), QStringLiteral("История: Палатка"));
        const QVariantList rows = history.at(0).at(1).toList();
        // By now this task has been created, marked done and edited twice. The exact number is
        // left open; the first row must be the creation.
        QVERIFY(rows.size() >= 3);
        QCOMPARE(rows.value(0).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("ANNA создал(а) задачу"));
        // The length of a moment such as "01.02.2026 09:05": ten characters for the date, a space
        // and five for the time. The value itself depends on when the test runs.
        QCOMPARE(rows.value(0).toMap().value(QStringLiteral("subtitle")).toString().size(), 16);

        bubble->deleteTask(taskView(*bubble, 2));
        QTRY_COMPARE(bubble->view().value(QStringLiteral("tasks")).toList().size(), 2);
        bubble->toggleClosed();
        QTRY_VERIFY(bubble->view().value(QStringLiteral("closed")).toBool());
        // The list may be seen as closed before the request's own answer has been handled. Changes
        // are ignored while it is busy, so without this wait the later toggleClosed() could be
        // lost.
        QTRY_VERIFY(!bubble->busy());
        // A closed list takes no done marks.
        const int marks = chat.w.requestsOf(E::kSetTaskDone);
        bubble->toggle(taskView(*bubble, 0));
        QCOMPARE(bubble->taskInFlight(), 0);
        QCOMPARE(chat.w.requestsOf(E::kSetTaskDone), marks);
        bubble->toggleClosed();
        QTRY_VERIFY(!bubble->view().value(QStringLiteral("closed")).toBool());
        // Of all the steps above only the refused mark may produce a notice. Taps that were
        // ignored, the unchanged edit and the tap on the closed list stay silent.
        QCOMPARE(notices.size(), 1);
    }

    void offlineChangesFailInTheSnackBar()
    {
        World w;
        Client &anna = w.signIn(QStringLiteral("anna"), false);
        // The session has nothing for this message, and the fallback must be there at the first
        // look, without passing through a wait for a fetch.
        auto list = bubbleOn<TaskListBubbleController>(anna.session.get(), 5, 9);
        QSignalSpy notices(list.get(), &SnapshotBubbleController::notice);
        QCOMPARE(list->view().value(QStringLiteral("state")).toString(), QStringLiteral("fallback"));
        // Reading the history and changing the list are two separate paths, and each must report
        // its failure once, with the same text. The flag checked at the end shows that the failed
        // change has released the list for another try.
        list->showHistory(QVariantMap{{QStringLiteral("taskId"), 1}, {QStringLiteral("text"), QStringLiteral("t")}});
        list->addTask(draft(QStringLiteral("t")));
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(0).at(0).toString(), kServiceDown);
        QCOMPARE(notices.at(1).at(0).toString(), kServiceDown);
        QVERIFY(!list->busy());
    }
};

// The controllers are driven through their methods, view maps and signals alone; no window or QML
// engine is created in these tests.
TAVO_TEST_GUILESS_MAIN(TestBubbles)
#include "tst_bubbles.moc"
