// The call history's texts (time, duration, direction and end, a peer's title cut), its two
// tabs' rows checked by QAbstractItemModelTester, and the set of entries hidden on this device in
// a real database, junk included, with the capped additions of the call engine.

#include "calls/hidden_calls.h"
#include "screens/calls/call_history_model.h"
#include "screens/calls/calls_screen.h"
#include "screens/calls/new_call_sheet.h"
#include "store/local_db.h"
#include "support/test_main.h"
#include "text/shown_text.h"

#include "contracts/calls.pb.h"
#include "contracts/model.pb.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavo;
namespace v1 = tavo::v1;

namespace {

// Every entry carries the same creation time, 09:07 local time on 15 December 2026, the same day
// as kNow, so subtitles end in a bare "09:07". The chat id is derived from the call id: call 1
// belongs to chat 101.
v1::CallHistoryEntry entry(qint64 id, bool outgoing, v1::CallEndReason reason, qint64 durationMs = 0,
                           bool group = false, const char *title = "")
{
    v1::CallHistoryEntry e;
    e.set_call_id(id);
    e.set_chat_id(100 + id);
    e.set_outgoing(outgoing);
    e.set_reason(reason);
    e.set_duration_ms(durationMs);
    e.set_created_at_ms(QDateTime(QDate(2026, 12, 15), QTime(9, 7)).toMSecsSinceEpoch());
    e.set_is_group(group);
    e.set_chat_title(title);
    return e;
}

// The clock is passed into each formatting call, so the expected texts do not depend on the day
// the test runs. Moving this date off the one in entry() would add a date to the expected
// subtitles.
const QDateTime kNow(QDate(2026, 12, 15), QTime(18, 0));

} // namespace

class TestCallHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void callTime_data();
    void callTime();
    void callDuration_data();
    void callDuration();
    void tiles_data();
    void tiles();
    void tabsFollowHiddenAndHistory();
    void hiddenSet_data();
    void hiddenSet();
    void hiddenAdd_data();
    void hiddenAdd();
    void contactFilter_data();
    void contactFilter();
};

// The format has three steps: time alone on the same calendar day, day and month within the same
// year, and the year added otherwise. The day has no leading zero but the month has: 5 March gives
// "5.03".
void TestCallHistory::callTime_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");
    QTest::newRow("today") << QDateTime(QDate(2026, 12, 15), QTime(0, 5)) << "00:05";
    QTest::newRow("this year") << QDateTime(QDate(2026, 3, 5), QTime(14, 5)) << "5.03 14:05";
    QTest::newRow("earlier year") << QDateTime(QDate(2024, 3, 5), QTime(9, 7)) << "5.03.2024 09:07";
    // Only 18 hours and 1 minute before kNow, yet the date is shown: the calendar day decides, not
    // a span of 24 hours.
    QTest::newRow("yesterday") << QDateTime(QDate(2026, 12, 14), QTime(23, 59)) << "14.12 23:59";
}

void TestCallHistory::callTime()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(formatCallTime(when, kNow), expected);
}

// Milliseconds are rounded to the nearest second before the split into units, so 59 500 ms becomes
// 60 s and reads "1 мин 0 с", not "60 с" or "59 с".
void TestCallHistory::callDuration_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("expected");
    QTest::newRow("400 ms") << qint64(400) << "0 с";
    QTest::newRow("half a second rounds up") << qint64(500) << "1 с";
    QTest::newRow("42 s") << qint64(42'000) << "42 с";
    QTest::newRow("59.5 s rounds to a minute") << qint64(59'500) << "1 мин 0 с";
    QTest::newRow("59:59") << qint64(3'599'000) << "59 мин 59 с";
    // From one hour on the seconds are dropped: 3 661 s is 1 h, 1 min and 1 s, shown without the
    // last part. One second below the hour they are still there, as in the row above.
    QTest::newRow("1 h 1 min 1 s") << qint64(3'661'000) << "1 ч 1 мин";
    QTest::newRow("1:05:03") << qint64(3'903'000) << "1 ч 5 мин";
}

void TestCallHistory::callDuration()
{
    QFETCH(qint64, ms);
    QFETCH(QString, expected);
    QCOMPARE(formatCallDuration(ms), expected);
}

// The end reason travels through the table as an int, and tiles() casts it back to the enum. A
// zero duration leaves the talk time out of the subtitle altogether instead of showing "0 с".
void TestCallHistory::tiles_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<int>("reason");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("chatTitle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<bool>("missed");

    // A call counts as missed only when it is incoming and its reason is MISSED. The next row has
    // the same reason with the other direction and must not be marked.
    QTest::newRow("incoming missed") << false << int(v1::CALL_END_REASON_MISSED) << qint64(0) << false << ""
                                     << "Анна" << "Входящий · 09:07" << true;
    QTest::newRow("outgoing with reason missed is not missed")
        << true << int(v1::CALL_END_REASON_MISSED) << qint64(0) << false << "" << "Анна" << "Исходящий · 09:07" << false;
    QTest::newRow("outgoing declined") << true << int(v1::CALL_END_REASON_DECLINED) << qint64(0) << false << ""
                                       << "Анна" << "Исходящий, отклонён · 09:07" << false;
    // The wording of a declined call depends on the direction: here the user of this device
    // declined it, so "вами" is added, while the outgoing row above leaves it out.
    QTest::newRow("incoming declined") << false << int(v1::CALL_END_REASON_DECLINED) << qint64(0) << false << ""
                                       << "Анна" << "Входящий, отклонён вами · 09:07" << false;
    QTest::newRow("cancelled") << true << int(v1::CALL_END_REASON_CANCELLED) << qint64(0) << false << "" << "Анна"
                               << "Исходящий, не отвечен · 09:07" << false;
    QTest::newRow("busy") << true << int(v1::CALL_END_REASON_BUSY) << qint64(0) << false << "" << "Анна"
                          << "Исходящий, занят · 09:07" << false;
    // The talk time stands between the end text and the clock time: 65 000 ms gives "1 мин 5 с". A
    // failed call keeps it, so the reason does not suppress the duration.
    QTest::newRow("failed with talk time") << false << int(v1::CALL_END_REASON_FAILED) << qint64(65'000) << false << ""
                                           << "Анна" << "Входящий, прерван сбоем · 1 мин 5 с · 09:07" << false;
    QTest::newRow("hung up") << true << int(v1::CALL_END_REASON_HUNG_UP) << qint64(7'000) << false << "" << "Анна"
                             << "Исходящий · 7 с · 09:07" << false;
    QTest::newRow("group with title") << true << int(v1::CALL_END_REASON_HUNG_UP) << qint64(0) << true << "Команда"
                                      << "Команда" << "Исходящий · 09:07" << false;
    // The lookup in tiles() answers "Анна" for any chat, so this row also shows that a group never
    // takes its title from the lookup: an empty title falls back to the fixed text.
    QTest::newRow("group without title") << false << int(v1::CALL_END_REASON_HUNG_UP) << qint64(0) << true << ""
                                         << "Групповой звонок" << "Входящий · 09:07" << false;
    // A peer's group title is cut to a name's length.
    QTest::newRow("group with a megabyte title") << false << int(v1::CALL_END_REASON_HUNG_UP) << qint64(0) << true
                                                 << QString(1 << 20, u'т')
                                                 << shownText(QString(1 << 20, u'т'), kShownNameChars)
                                                 << "Входящий · 09:07" << false;
}

void TestCallHistory::tiles()
{
    QFETCH(bool, outgoing);
    QFETCH(int, reason);
    QFETCH(qint64, duration);
    QFETCH(bool, group);
    QFETCH(QString, chatTitle);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(bool, missed);
    // The temporary UTF-8 array lives until the end of this statement and set_chat_title copies
    // the characters, so the entry does not depend on the pointer afterwards.
    const auto e = entry(1, outgoing, v1::CallEndReason(reason), duration, group, chatTitle.toUtf8().constData());
    const auto row = CallHistoryModel::rowOf(e, [](qint64) { return std::optional<QString>(QStringLiteral("Анна")); }, kNow);
    QCOMPARE(row.title, title);
    QCOMPARE(row.subtitle, subtitle);
    QCOMPARE(row.missed, missed);
    // A private chat the session does not know.
    if (!group)
        QCOMPARE(CallHistoryModel::rowOf(e, [](qint64) { return std::optional<QString>(); }, kNow).title, "Звонок");
}

void TestCallHistory::tabsFollowHiddenAndHistory()
{
    // The flag given to each model matches the third argument of the rowsFor calls that fill it:
    // false takes all calls, true only the missed ones.
    CallHistoryModel all(false), missed(true);
    // The testers are attached while the models are empty, so they watch every later change. In
    // QtTest mode a broken model rule fails the running test function.
    QAbstractItemModelTester allTester(&all, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester missedTester(&missed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QList<v1::CallHistoryEntry> history{entry(1, false, v1::CALL_END_REASON_MISSED),
                                        entry(2, true, v1::CALL_END_REASON_HUNG_UP, 5000),
                                        entry(3, false, v1::CALL_END_REASON_MISSED)};
    const CallHistoryModel::TitleOf none;
    all.setRows(CallHistoryModel::rowsFor(history, {}, false, none, kNow));
    missed.setRows(CallHistoryModel::rowsFor(history, {}, true, none, kNow));
    QCOMPARE(all.count(), 3);
    QCOMPARE(missed.count(), 2);
    // The spies start after the first fill, so they count only the signals of the updates below.
    QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&all, &QAbstractItemModel::rowsRemoved);
    // Entry 3 is a missed call, so hiding it shortens both tabs: three rows become two, and two
    // become one.
    all.setRows(CallHistoryModel::rowsFor(history, {3}, false, none, kNow));
    missed.setRows(CallHistoryModel::rowsFor(history, {3}, true, none, kNow));
    QCOMPARE(all.count(), 2);
    QCOMPARE(missed.count(), 1);
    QCOMPARE(removed.size(), 1);
    // A new entry at the top is one insert.
    QSignalSpy inserted(&all, &QAbstractItemModel::rowsInserted);
    history.prepend(entry(4, true, v1::CALL_END_REASON_CANCELLED));
    all.setRows(CallHistoryModel::rowsFor(history, {3}, false, none, kNow));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(all.data(all.index(0), CallHistoryModel::CallIdRole).toLongLong(), 4);
    // Both updates reached the model as single row changes. A reset would make an attached view
    // drop its state and build its rows again.
    QCOMPARE(resets.size(), 0);
}

// A null string means that no value is written to the database at all; hiddenSet() tests for it
// with isNull().
void TestCallHistory::hiddenSet_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("nothing stored") << QString() << QList<qint64>{};
    QTest::newRow("ids in order") << "5,3,9" << QList<qint64>{5, 3, 9};
    // The pieces between commas are "5", "x", "", "7;8", "-2" and "12abc". A piece counts only if
    // all of it is a number, so "12abc" does not become 12; a negative number is kept.
    QTest::newRow("junk dropped") << "5,x,,7;8,-2,12abc" << QList<qint64>{5, -2};
}

void TestCallHistory::hiddenSet()
{
    QFETCH(QString, stored);
    QFETCH(QList<qint64>, expected);
    QTemporaryDir dir;
    // The same file is opened twice. The inner scope closes the first database before the second
    // opens, so the last comparison reads what really reached the disk.
    const QString path = dir.filePath(QStringLiteral("a.db"));
    {
        auto db = LocalDb::open(path, QString());
        if (!stored.isNull())
            db->executeMeta(CallsScreenController::hiddenKey, stored);
        QCOMPARE(CallsScreenController::readHidden(db.get()), expected);
        // Adding keeps the stored order, the new ids after it.
        QList<qint64> ids = CallsScreenController::readHidden(db.get());
        ids.append(42);
        CallsScreenController::writeHidden(db.get(), ids);
    }
    auto again = LocalDb::open(path, QString());
    QCOMPARE(CallsScreenController::readHidden(again.get()), expected + QList<qint64>{42});
    // Without a database: nothing, and nothing written.
    QCOMPARE(CallsScreenController::readHidden(nullptr), QList<qint64>{});
    // There is nothing to compare here; the call only has to return without touching the null
    // database.
    CallsScreenController::writeHidden(nullptr, {1});
}

// The call engine's additions: once each, after the stored ones, the oldest dropped past the cap.
void TestCallHistory::hiddenAdd_data()
{
    // The expected lists hold for a cap of 3, which hiddenAdd() passes to hiddenCalls::add.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("nothing stored") << QString() << qint64(7) << QList<qint64>{7};
    QTest::newRow("after the stored ones") << "5,3" << qint64(9) << QList<qint64>{5, 3, 9};
    // An id that is already stored keeps its place; it does not move to the end as the newest.
    QTest::newRow("already hidden") << "5,3" << qint64(5) << QList<qint64>{5, 3};
    // Duplicates in the stored text collapse as well: the two fives count once, then 6 follows.
    QTest::newRow("junk cleaned on the way") << "5,x,,5" << qint64(6) << QList<qint64>{5, 6};
    QTest::newRow("oldest dropped past the cap") << "1,2,3" << qint64(4) << QList<qint64>{2, 3, 4};
    // One addition trims the list all the way down: seven ids with a cap of 3 lose the four
    // oldest, not just one.
    QTest::newRow("far past the cap") << "1,2,3,4,5,6" << qint64(7) << QList<qint64>{5, 6, 7};
}

void TestCallHistory::hiddenAdd()
{
    QFETCH(QString, stored);
    QFETCH(qint64, id);
    QFETCH(QList<qint64>, expected);
    QTemporaryDir dir;
    auto db = LocalDb::open(dir.filePath(QStringLiteral("a.db")), QString());
    if (!stored.isNull())
        db->executeMeta(hiddenCalls::key, stored);
    hiddenCalls::add(db.get(), id, 3);
    QCOMPARE(hiddenCalls::read(db.get()), expected);
    // The calls screen must read the same list the call engine wrote, so both sides have to agree
    // on the key and the format.
    QCOMPARE(CallsScreenController::readHidden(db.get()), expected);
    hiddenCalls::add(nullptr, id, 3); // without a database: nothing
}

void TestCallHistory::contactFilter_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // usernames, in the list's order
    QTest::newRow("empty keeps all") << "" << QStringList{"anna", "boris_k", "noname"};
    // The query is trimmed and compared without regard to case, so "  BORIS " finds "boris_k".
    QTest::newRow("capitals with blanks") << "  BORIS " << QStringList{"boris_k"};
    QTest::newRow("by display name") << "анн" << QStringList{"anna"};
    // The "@" is not stripped, although the subtitle shows usernames with it, so it matches
    // neither a username nor a display name.
    QTest::newRow("a leading @ is compared as typed") << "@anna" << QStringList{};
    QTest::newRow("nothing found") << "zzz" << QStringList{};
}

void TestCallHistory::contactFilter()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    QList<v1::Account> contacts;
    const auto add = [&](qint64 id, const char *username, const char *name) {
        v1::Account a;
        a.set_id(id);
        a.set_username(username);
        a.set_display_name(name);
        contacts.append(a);
    };
    add(1, "anna", "Анна");
    add(2, "boris_k", "Борис");
    add(3, "noname", "");
    NewCallContactsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The filtering happens in rowsFor; the model only holds the rows it is given.
    model.setRows(NewCallContactsModel::rowsFor(contacts, query));
    QStringList usernames;
    for (int i = 0; i < model.count(); ++i)
        usernames.append(model.data(model.index(i), NewCallContactsModel::UsernameRole).toString());
    QCOMPARE(usernames, expected);
    // Unfiltered rows keep the order of the contacts, so index 2 is the contact without a display
    // name: its title is the placeholder, while its avatar takes the username.
    const auto all = NewCallContactsModel::rowsFor(contacts, {});
    QCOMPARE(all[2].title, QStringLiteral("(имя не задано)"));
    QCOMPARE(all[2].avatarName, QStringLiteral("noname"));
    QCOMPARE(all[1].subtitle, QStringLiteral("@boris_k"));
}

TAVO_TEST_GUILESS_MAIN(TestCallHistory)
#include "tst_call_history.moc"
