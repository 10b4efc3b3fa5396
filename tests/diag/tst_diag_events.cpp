/*
 * Checks how DiagEvents keeps repeated events as a list of strings in the preferences store and
 * how flush hands them to a sender. Each test gets a fresh memory store installed as the shared
 * one, and a clock that reads _now, so stored times are exact and move when a test assigns _now.
 * Tests record through DiagEvents or put raw entries straight into the store, then compare the
 * stored list or the requests that ScriptedSender collected. A complete entry is five texts joined
 * by a NUL character: event, reason, detail, count and local time.
 */
#include "diag/diag_events.h"

#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QTest>

#include <stdexcept>

using namespace tavo;

namespace {

const QChar sep(0);

QString entry(const QStringList &fields) { return fields.join(sep); }

// Local time, because stored times carry no zone offset. Expected epoch seconds are computed from
// the same local value, so the checks do not depend on the machine's time zone.
QDateTime at(int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 5, 6), QTime(hour, minute, second, ms), Qt::LocalTime);
}

// A scripted sender: records what it was given; fails the call whose number is listed.
struct ScriptedSender {
    QList<tavo::v1::DiagEventRequest> sent;
    QList<int> failAt; // 0-based call numbers
    int calls = 0;
    std::function<void()> during; // runs while a send is under way

    // The returned function keeps a pointer to this struct, so the struct must outlive the flush.
    // The tests ensure that by blocking in waitFor while the sender is still in scope.
    DiagEventSender fn()
    {
        return [this](tavo::v1::DiagEventRequest request) -> QCoro::Task<void> {
            // Numbered before the callback and the throw, so a failed call still raises calls but
            // adds nothing to sent.
            const int n = calls++;
            if (during)
                during();
            // As this lambda is a coroutine, the exception is kept in the task and comes out where
            // flush awaits it.
            if (failAt.contains(n))
                throw std::runtime_error("offline");
            sent.append(request);
            co_return;
        };
    }
};

} // namespace

class TestDiagEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void repeatsCountUp();
    void detailCut_data();
    void detailCut();
    void twentyFirstPushesOutTheFirst();
    void unreadableCountCountsAsOne();
    void matchedShortEntryLeavesListAlone();
    void nulInTextsKeepsFields();
    void failingStoreIsSilent();

    void flushSendsAndStopsAtFirstFailure();
    void flushDropsMalformed();
    void flushSendsEpochForBadTime();
    void flushKeepsRecordingMadeDuringSend();
    void flushWithoutEntriesWritesNothing();
    void timeText();

private:
    MemoryPrefsStore *_store = nullptr;
    QDateTime _now;
};

void TestDiagEvents::init()
{
    _store = new MemoryPrefsStore;
    PrefsStore::setShared(_store);
    _now = at(7, 8, 9, 10);
    diag::setClock([this] { return _now; });
}

// The clock captures this and the shared pointer refers to _store, so both are unhooked before the
// store is deleted.
void TestDiagEvents::cleanup()
{
    diag::setClock(nullptr);
    PrefsStore::setShared(nullptr);
    delete _store;
}

// Event and reason together identify an entry. The three camera recordings become one entry with
// count 3, the detail of the first, the time of the last and its original place in the list.
void TestDiagEvents::repeatsCountUp()
{
    DiagEvents::record("camera.exception", "init_failed", "first");
    _now = at(7, 9, 0);
    DiagEvents::record("camera.exception", "init_failed", "second");
    DiagEvents::record("call.media.operation_failed", "mute");
    _now = at(7, 10, 0, 5);
    DiagEvents::record("camera.exception", "init_failed");
    const QStringList list = *_store->getStringList(DiagEvents::storageKey);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0], entry({"camera.exception", "init_failed", "first", "3", "2024-05-06T07:10:00.005"}));
    QCOMPARE(list[1], entry({"call.media.operation_failed", "mute", "", "1", "2024-05-06T07:09:00.000"}));
}

void TestDiagEvents::detailCut_data()
{
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("stored");
    const QString d250 = QString(250, u'x');
    QTest::newRow("250 -> 200") << d250 << d250.left(200);
    QTest::newRow("exactly 200") << d250.left(200) << d250.left(200);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    // The pair fills units 199 and 200, counted from 0, so a plain cut at 200 would leave half of
    // it. The whole pair is dropped and 199 units remain. In the next row the pair ends exactly at
    // 200 and stays.
    QTest::newRow("pair across the cut") << QString(199, u'a') + emoji + "b" << QString(199, u'a');
    QTest::newRow("pair before the cut") << QString(198, u'a') + emoji + "b" << QString(198, u'a') + emoji;
}

void TestDiagEvents::detailCut()
{
    QFETCH(QString, detail);
    QFETCH(QString, stored);
    DiagEvents::record("e", "r", detail);
    const QStringList parts = _store->getStringList(DiagEvents::storageKey)->at(0).split(sep);
    QCOMPARE(parts[2], stored);
}

void TestDiagEvents::twentyFirstPushesOutTheFirst()
{
    for (int i = 0; i < 20; ++i)
        DiagEvents::record(QStringLiteral("e%1").arg(i), "r");
    DiagEvents::record("e0", "r"); // updated a moment ago, still the first recorded
    // The list holds 20 entries, so this one pushes out e0: place in the list decides, not the
    // latest update.
    DiagEvents::record("e20", "r");
    const QStringList list = *_store->getStringList(DiagEvents::storageKey);
    QCOMPARE(list.size(), 20);
    // The separator is part of the prefix, since "e1" alone would also match e10 to e19.
    QVERIFY(list[0].startsWith(QStringLiteral("e1") + sep));
    QVERIFY(list[19].startsWith(QStringLiteral("e20") + sep));
}

// The count "many" is read as 1, so one more recording gives 2. The unreadable time is simply
// replaced.
void TestDiagEvents::unreadableCountCountsAsOne()
{
    _store->setStringList(DiagEvents::storageKey, {entry({"e", "r", "d", "many", "x"})});
    DiagEvents::record("e", "r", "other");
    QCOMPARE(_store->getStringList(DiagEvents::storageKey)->at(0),
             entry({"e", "r", "d", "2", "2024-05-06T07:08:09.010"}));
}

// The entry matches by event and reason but has no count or time field. It is neither updated nor
// joined by a second entry.
void TestDiagEvents::matchedShortEntryLeavesListAlone()
{
    const QStringList before{entry({"e", "r", "d"})};
    _store->setStringList(DiagEvents::storageKey, before);
    DiagEvents::record("e", "r");
    QCOMPARE(*_store->getStringList(DiagEvents::storageKey), before);
}

// A NUL inside a text would split into extra fields, so each one is stored as U+FFFD and the entry
// still has five parts.
void TestDiagEvents::nulInTextsKeepsFields()
{
    DiagEvents::record(QStringLiteral("a") + sep + "b", "r", QStringLiteral("d") + sep);
    const QStringList parts = _store->getStringList(DiagEvents::storageKey)->at(0).split(sep);
    QCOMPARE(parts.size(), 5);
    QCOMPARE(parts[0], QStringLiteral("a\uFFFDb"));
    QCOMPARE(parts[2], QStringLiteral("d\uFFFD"));
}

void TestDiagEvents::failingStoreIsSilent()
{
    DiagEvents::record("e", "r");
    _store->setFailWrites(true);
    DiagEvents::record("e", "r");
    DiagEvents::record("f", "r");
    QCOMPARE(_store->getStringList(DiagEvents::storageKey)->size(), 1);
    PrefsStore::setShared(nullptr);
    DiagEvents::record("g", "r"); // no store at all
    ScriptedSender sender;
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QCOMPARE(sender.calls, 0);
    PrefsStore::setShared(_store);
}

void TestDiagEvents::flushSendsAndStopsAtFirstFailure()
{
    DiagEvents::record("a", "1", "da");
    DiagEvents::record("a", "1");
    DiagEvents::record("b", "2");
    DiagEvents::record("c", "3");
    const QStringList before = *_store->getStringList(DiagEvents::storageKey);

    ScriptedSender sender;
    // The second call fails: "a" is sent and removed, "b" is tried and kept, and "c" is not tried,
    // which makes two calls and one request.
    sender.failAt = {1};
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QCOMPARE(sender.calls, 2);
    QCOMPARE(sender.sent.size(), 1);
    const auto &r = sender.sent[0];
    QCOMPARE(r.event(), "a");
    QCOMPARE(r.reason(), "1");
    QCOMPARE(r.detail(), "da");
    QCOMPARE(r.count(), 2u);
    QCOMPARE(r.device_model(), "linux");
    QCOMPARE(r.client_name(), "tavo_client");
    QCOMPARE(r.client_version(), "1.0.43");
    QCOMPARE(r.last_at().seconds(), at(7, 8, 9).toSecsSinceEpoch());
    // The clock's 10 ms expressed in nanoseconds.
    QCOMPARE(r.last_at().nanos(), 10'000'000);
    QCOMPARE(*_store->getStringList(DiagEvents::storageKey), before.mid(1));

    // The next flush sends the rest.
    ScriptedSender next;
    QCoro::waitFor(DiagEvents::flush(next.fn()));
    QCOMPARE(next.sent.size(), 2);
    // A flush that sends everything leaves an empty list under the key, not a missing key.
    QCOMPARE(_store->getStringList(DiagEvents::storageKey), std::optional(QStringList()));
}

void TestDiagEvents::flushDropsMalformed()
{
    _store->setStringList(DiagEvents::storageKey, {entry({"e", "r", "d"})});
    ScriptedSender sender;
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QCOMPARE(sender.calls, 0);
    QCOMPARE(_store->getStringList(DiagEvents::storageKey), std::optional(QStringList()));

    // Malformed entries go even when a later send fails.
    _store->setStringList(DiagEvents::storageKey, {"junk", entry({"e", "r", "", "1", "x"})});
    ScriptedSender failing;
    failing.failAt = {0};
    QCoro::waitFor(DiagEvents::flush(failing.fn()));
    QCOMPARE(*_store->getStringList(DiagEvents::storageKey), QStringList{entry({"e", "r", "", "1", "x"})});
}

void TestDiagEvents::flushSendsEpochForBadTime()
{
    // An unreadable count is sent as 1 and an unreadable time as epoch 0. The count 99999999999
    // does not fit 32 bits and is sent as 4294967295; a time without milliseconds is still
    // accepted.
    _store->setStringList(DiagEvents::storageKey, {entry({"e", "r", "", "seven", "not a date"}),
                                                   entry({"f", "r", "", "99999999999", "2024-05-06T07:08:09"})});
    ScriptedSender sender;
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QCOMPARE(sender.sent.size(), 2);
    QCOMPARE(sender.sent[0].last_at().seconds(), 0);
    QCOMPARE(sender.sent[0].count(), 1u);
    QCOMPARE(sender.sent[1].count(), 4294967295u);
    QCOMPARE(sender.sent[1].last_at().seconds(), at(7, 8, 9).toSecsSinceEpoch());
}

// "b" is recorded while "a" is being sent. Writing back the list as read at the start would lose
// it, so flush must remove only what it sent. The new entry waits for a later flush.
void TestDiagEvents::flushKeepsRecordingMadeDuringSend()
{
    DiagEvents::record("a", "1");
    ScriptedSender sender;
    sender.during = [] { DiagEvents::record("b", "2"); };
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QCOMPARE(sender.sent.size(), 1);
    const QStringList list = *_store->getStringList(DiagEvents::storageKey);
    QCOMPARE(list.size(), 1);
    QVERIFY(list[0].startsWith(QStringLiteral("b") + sep));
}

// With no key stored, flush must not create one, unlike the empty list left after sending.
void TestDiagEvents::flushWithoutEntriesWritesNothing()
{
    ScriptedSender sender;
    QCoro::waitFor(DiagEvents::flush(sender.fn()));
    QVERIFY(!_store->contains(DiagEvents::storageKey));
}

void TestDiagEvents::timeText()
{
    QCOMPARE(diag::localTimeText(at(1, 2, 3, 4)), QStringLiteral("2024-05-06T01:02:03.004"));
    QCOMPARE(diag::parseLocalTime("2024-05-06T01:02:03.004"), at(1, 2, 3, 4));
    QCOMPARE(diag::parseLocalTime("garbage").toMSecsSinceEpoch(), 0);
    QCOMPARE(DiagEvents::deviceModel(), QStringLiteral("linux"));
}

TAVO_TEST_GUILESS_MAIN(TestDiagEvents)
#include "tst_diag_events.moc"
