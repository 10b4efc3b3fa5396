// The PIN lock over an in-memory secure store, a manual clock and manual timers: the lock-out
// table and the countdown, checks during a lock-out, a new PIN after failures, the idle interval
// and resumes, the state after a restart, a store that fails or cannot be reached, the key
// derivation against known answers and the shapes it stores, and that no log line holds a PIN.

#include "session/pin_lock.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace tavo;

namespace {

// One-shot timers that fire only when the test moves the clock past them.
class ManualTime {
public:
    // Milliseconds, read by the lock through nowMs. Tests move it with advance(), or add to it
    // directly when no timer may fire.
    qint64 now = 1'700'000'000'000;

    // due is an absolute time on the same clock as now, not a remaining delay.
    struct Timer {
        qint64 due;
        std::function<void()> action;
    };

    // The lambdas capture this, so the ManualTime must outlive every lock built from the
    // environment and stay at its address. A hash only matches in a lock with the same iteration
    // count, so tests that reopen a stored PIN keep one value; the low default keeps the
    // derivation quick.
    PinLockEnvironment env(int iterations = 1000)
    {
        PinLockEnvironment e;
        e.nowMs = [this] { return now; };
        e.arm = [this](std::chrono::milliseconds delay, std::function<void()> action) {
            const int id = _next++;
            timers.insert(id, Timer{now + delay.count(), std::move(action)});
            return id;
        };
        // Removing an id that has already fired or was never there does nothing, so a late disarm
        // is harmless.
        e.disarm = [this](int id) { timers.remove(id); };
        e.iterations = iterations;
        return e;
    }

    // Moves the clock on and fires what fell due on the way.
    void advance(qint64 ms)
    {
        // The clock jumps the whole way before anything fires. An action therefore sees the final
        // time, not its own due time, and a timer it arms counts from there.
        now += ms;
        // The map is searched afresh after each action, because an action may arm or disarm
        // timers. One armed with no delay fires within the same call.
        for (;;) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                // Picks the earliest due time. The strict comparison keeps the first of two equal
                // ones, which in the map's key order is the one armed earlier.
                if (it->due <= now && (due == timers.end() || it->due < due->due))
                    due = it;
            }
            if (due == timers.end())
                break;
            // The action is copied out and its entry erased before the call: the action may change
            // the map itself, and a fired timer must no longer count as armed.
            const std::function<void()> action = due->action;
            timers.erase(due);
            action();
        }
    }

    QMap<int, Timer> timers;

private:
    // Ids are not reused until the whole object is assigned anew, so a stale id cannot hit a newer
    // timer.
    int _next = 1;
};

// A store whose writes of one key fail (a keyring that refuses half-way).
class FailingWrites : public SecureStore {
public:
    // Holds a reference to the inner store, so tests can still inspect the values there while a
    // lock works through this wrapper.
    explicit FailingWrites(MemorySecureStore &inner) : _inner(inner) {}
    QString failKey;

    QCoro::Task<std::optional<QString>> read(QString key) override { return _inner.read(std::move(key)); }
    // A coroutine, so the exception travels in the task and reaches whoever awaits it. A refused
    // write leaves the inner store's old value as it was. The parameters are taken by value
    // because they must survive a suspension.
    QCoro::Task<> write(QString key, QString value) override
    {
        if (key == failKey)
            throw SecureStoreError(QStringLiteral("защищённое хранилище недоступно: отказ"));
        co_await _inner.write(std::move(key), std::move(value));
    }
    // Removal is passed on even for failKey, so a lock can still delete a key that it cannot
    // write.
    QCoro::Task<> remove(QString key) override { return _inner.remove(std::move(key)); }

private:
    MemorySecureStore &_inner;
};

// Both answers are read at the moment of the call, so a test may change them between two locks
// sharing one object.
class FakeBiometry : public Biometry {
public:
    bool isAvailable = false;
    bool answer = false;
    // Counts authenticate() calls alone; asking for availability leaves it unchanged.
    int asked = 0;
    QCoro::Task<bool> available() override { co_return isAvailable; }
    QCoro::Task<bool> authenticate(QString) override
    {
        ++asked;
        co_return answer;
    }
    void cancel() override {}
};

} // namespace

// Qt Test runs each private slot as a test, with init() before it and the matching _data slot
// supplying its rows. Locks are locals while the stores and the clock are members, so making a
// second lock in one test plays a restart over what the first one stored.
class TestPinLock : public QObject {
    Q_OBJECT

    MemorySecureStore _secure;
    MemoryPrefsStore _prefs;
    ManualTime _time;

    // The lock comes back without its state read; the caller must still wait for init().
    std::unique_ptr<PinLock> makeLock(int iterations = 1000)
    {
        return std::make_unique<PinLock>(_secure, _prefs, _time.env(iterations));
    }
    // A lock with `pin` set, open.
    std::unique_ptr<PinLock> lockWithPin(const QString &pin)
    {
        auto lock = makeLock();
        waitTask(lock->init());
        waitTask(lock->setPin(pin));
        return lock;
    }
    // A missing key gives a null string here, so tests that care about absence look with
    // contains() instead.
    QString stored(const QString &key) const { return _secure.values().value(key); }

private Q_SLOTS:
    void init()
    {
        // Runs before each data row too, so no row sees another's counts. Assigning to the members
        // keeps their addresses, and no lock from an earlier test is alive to hold a timer id from
        // the old clock.
        _secure = MemorySecureStore();
        _prefs = MemoryPrefsStore();
        _time = ManualTime();
    }

    void lockOutTable_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("seconds");
        QTest::newRow("1") << 1 << 0;
        QTest::newRow("2") << 2 << 0;
        // From the third failure on, the delay is 30 s plus 60 s for each further one: the fifth
        // gives 30 + 2 * 60 = 150.
        QTest::newRow("3") << 3 << 30;
        QTest::newRow("4") << 4 << 90;
        QTest::newRow("5") << 5 << 150;
        QTest::newRow("12") << 12 << 570;
        // The first row at the cap: 30 + 10 * 60 would be 630 and is held at 600.
        QTest::newRow("13") << 13 << 600;
        QTest::newRow("20") << 20 << 600;
    }
    // Wrong codes in a row, each after the previous lock-out has passed.
    void lockOutTable()
    {
        QFETCH(int, failures);
        QFETCH(int, seconds);
        // Checks the pure table first, then the same numbers through real checks and the store.
        QCOMPARE(PinLock::lockOutAfter(failures).count(), seconds);

        auto lock = lockWithPin(QStringLiteral("1234"));
        lock->lockNow();
        for (int i = 1; i <= failures; ++i) {
            // Waits out the current delay exactly. Without this the fourth wrong code would be
            // refused uncounted and the count would stay at 3.
            _time.advance(waitTask(lock->retryDelaySeconds()) * 1000);
            QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("0000"))));
        }
        QCOMPARE(stored(PinLock::attemptsKey), QString::number(failures));
        QCOMPARE(waitTask(lock->retryDelaySeconds()), seconds);
        // The end of the lock-out is stored as an absolute time in milliseconds. Below three
        // failures the key is not written at all, which differs from the "0" left by a right PIN.
        if (seconds > 0)
            QCOMPARE(stored(PinLock::lockUntilKey).toLongLong(), _time.now + seconds * 1000LL);
        else
            QVERIFY(!_secure.values().contains(PinLock::lockUntilKey));
        QVERIFY(lock->locked());
    }

    void retryDelayCountsDown_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<int>("seconds");
        QTest::newRow("at once") << qint64(0) << 30;
        // Remaining time is rounded up to whole seconds: 29999 ms left still reads 30, and 1 ms
        // left reads 1. Zero thus appears only once the lock-out has passed.
        QTest::newRow("1 ms on") << qint64(1) << 30;
        QTest::newRow("1 s on") << qint64(1000) << 29;
        QTest::newRow("last second begins") << qint64(29000) << 1;
        QTest::newRow("1 ms left") << qint64(29999) << 1;
        QTest::newRow("over") << qint64(30000) << 0;
        // 60 s past the end gives 0, not a negative number.
        QTest::newRow("long over") << qint64(90000) << 0;
    }
    void retryDelayCountsDown()
    {
        QFETCH(qint64, after);
        QFETCH(int, seconds);
        auto lock = lockWithPin(QStringLiteral("1234"));
        // No waiting is needed between these, since the first two failures carry no delay. The
        // lock is open here, so wrong codes count in that state too.
        for (int i = 0; i < 3; ++i)
            QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("9999"))));
        _time.advance(after);
        QCOMPARE(waitTask(lock->retryDelaySeconds()), seconds);
    }

    void rightPinDuringLockOut()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        lock->lockNow();
        for (int i = 0; i < 3; ++i)
            QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("9999"))));
        // Kept to show that a refused check does not push the end further away.
        const QString until = stored(PinLock::lockUntilKey);

        // Refused without counting or checking.
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("1234"))));
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("3"));
        QCOMPARE(stored(PinLock::lockUntilKey), until);
        QVERIFY(lock->locked());

        // Once it has passed the right PIN opens and resets both.
        _time.advance(30000);
        // Exactly 30000 ms after the third failure the check is allowed, so the end itself no
        // longer belongs to the lock-out.
        QVERIFY(waitTask(lock->verifyPin(QStringLiteral("1234"))));
        // Both are written as "0", not removed.
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("0"));
        QCOMPARE(stored(PinLock::lockUntilKey), QStringLiteral("0"));
        QVERIFY(lock->unlocked());
        QVERIFY(!lock->locked());
    }

    void setPinAfterThreeFailures()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        for (int i = 0; i < 3; ++i)
            QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("9999"))));
        const QString until = stored(PinLock::lockUntilKey);
        waitTask(lock->setPin(QStringLiteral("5678")));
        // The count starts again; the pending lock-out stays.
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("0"));
        // If setPin() cleared this as well, changing the PIN would cut a running lock-out short.
        QCOMPARE(stored(PinLock::lockUntilKey), until);
        // Even the right new PIN is refused, and the refusal neither counts nor moves the end: the
        // clock has stood still, so the full 30 s remain.
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("5678"))));
        QCOMPARE(waitTask(lock->retryDelaySeconds()), 30);

        _time.advance(30000);
        // The old PIN is now simply a wrong code. It makes failure one of the new count, which
        // carries no delay, so the new PIN can be checked straight after.
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("1234"))));
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("1"));
        QCOMPARE(waitTask(lock->retryDelaySeconds()), 0);
        QVERIFY(waitTask(lock->verifyPin(QStringLiteral("5678"))));
    }

    // Two checks at once take turns: each wrong code counts once.
    void checksTakeTurns()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        // The first waits for its key derivation on the worker thread when the second starts.
        auto first = lock->verifyPin(QStringLiteral("1111"));
        // Started before the first is awaited, so both are in flight together. Without turns each
        // could read a count of 0 and write 1, losing a failure.
        auto second = lock->verifyPin(QStringLiteral("2222"));
        // The tasks are move-only, hence the moves.
        QVERIFY(!waitTask(std::move(first)));
        QVERIFY(!waitTask(std::move(second)));
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("2"));
    }

    void idleInterval()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        QVERIFY(!lock->idleTimerArmed()); // interval 0: no timer
        // Takes effect at once: the value goes to the preferences and the timer is armed without
        // waiting for the next activity.
        waitTask(lock->setIntervalMinutes(5));
        QCOMPARE(_prefs.getInt(PinLock::intervalKey), 5);
        QVERIFY(lock->idleTimerArmed());

        // Untouched, it locks after 5 minutes.
        _time.advance(5 * 60000 - 1);
        // 299999 ms have passed, one short of the interval; the next step reaches the due time
        // exactly.
        QVERIFY(lock->unlocked());
        _time.advance(1);
        QVERIFY(!lock->unlocked());
        QVERIFY(lock->locked());
        // A lock that has closed leaves no timer running.
        QVERIFY(!lock->idleTimerArmed());
    }

    void idleIntervalRestartsOnUse()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        waitTask(lock->setIntervalMinutes(5));
        _time.advance(4 * 60000);
        lock->noteActivity(); // a key press: the five minutes start again
        // Eight minutes after the interval was set but four after the key press. Had the press not
        // restarted the timer, it would have fired at five.
        _time.advance(4 * 60000);
        QVERIFY(lock->unlocked());
        // At most once a second: a touch right after another changes nothing.
        lock->noteActivity();
        const qint64 last = lock->lastActivityMs();
        QCOMPARE(last, _time.now);
        // One millisecond short of a second since the recorded activity, so the next call is
        // ignored. One more makes it exactly 1000 ms and the call counts.
        _time.advance(999);
        lock->noteActivity();
        QCOMPARE(lock->lastActivityMs(), last);
        _time.advance(1);
        lock->noteActivity();
        QCOMPARE(lock->lastActivityMs(), _time.now);
        // A resume within the interval touches too.
        _time.advance(60000);
        lock->onResume();
        QVERIFY(lock->unlocked());
        QCOMPARE(lock->lastActivityMs(), _time.now);
        // Five minutes counted from the resume, not from the key press a minute before it.
        _time.advance(5 * 60000);
        QVERIFY(!lock->unlocked());
        // Using the program behind the lock restarts nothing.
        lock->noteActivity();
        QVERIFY(!lock->idleTimerArmed());
    }

    void resumeLocks_data()
    {
        QTest::addColumn<int>("interval");
        QTest::addColumn<qint64>("away");
        QTest::addColumn<bool>("locks");
        // With interval 0 a resume locks however short the absence.
        QTest::newRow("interval 0, at once") << 0 << qint64(0) << true;
        QTest::newRow("interval 5, 4 min away") << 5 << qint64(4 * 60000) << false;
        // The limit is inclusive: an absence of exactly the interval locks.
        QTest::newRow("interval 5, 5 min away") << 5 << qint64(5 * 60000) << true;
    }
    void resumeLocks()
    {
        QFETCH(int, interval);
        QFETCH(qint64, away);
        QFETCH(bool, locks);
        auto lock = lockWithPin(QStringLiteral("1234"));
        waitTask(lock->setIntervalMinutes(interval));
        // Moves the clock without firing the idle timer: a suspended machine.
        _time.now += away;
        // The idle timer is still pending at this point, so any locking seen here comes from the
        // resume's own comparison of times.
        lock->onResume();
        QCOMPARE(lock->locked(), locks);
    }

    void withoutPinNothingLocks()
    {
        auto lock = makeLock();
        waitTask(lock->init());
        QVERIFY(!lock->hasPin());
        // Without a PIN there would be no way to open the lock again, so closing it has no effect.
        lock->lockNow();
        QVERIFY(lock->unlocked());
        lock->onResume();
        QVERIFY(!lock->locked());
        // Fails because there is nothing to match, and must not create a failure count for a PIN
        // that does not exist.
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("1234"))));
        QVERIFY(!_secure.values().contains(PinLock::attemptsKey));
    }

    // A restart does not open the lock; before its state is read it counts as closed.
    void initWithPinIsLocked()
    {
        {
            auto before = lockWithPin(QStringLiteral("1234"));
            waitTask(before->setIntervalMinutes(15));
            waitTask(before->setBiometryEnabled(true));
        }
        auto lock = makeLock();
        // Between construction and init() the lock cannot know whether a PIN exists, so it answers
        // as closed.
        QVERIFY(!lock->ready());
        QVERIFY(lock->locked());
        // Attached before init() to see its signal. Everything read there is announced once, not
        // value by value.
        QSignalSpy changed(lock.get(), &PinLock::changed);
        waitTask(lock->init());
        QCOMPARE(changed.count(), 1);
        QVERIFY(lock->ready());
        QVERIFY(lock->hasPin());
        QVERIFY(!lock->unlocked());
        QVERIFY(lock->locked());
        QCOMPARE(lock->intervalMinutes(), 15);
        QVERIFY(lock->biometryEnabled());
        QVERIFY(waitTask(lock->verifyPin(QStringLiteral("1234"))));
        QVERIFY(!lock->locked());
    }

    void failedHashWriteLeavesNoPin()
    {
        {
            auto before = lockWithPin(QStringLiteral("1234"));
        }
        FailingWrites store(_secure);
        store.failKey = PinLock::hashKey;
        // Works through the refusing store but uses the same default iteration count as the lock
        // before it, so the PIN stored there still matches.
        PinLock lock(store, _prefs, _time.env());
        waitTask(lock.init());
        QVERIFY(lock.hasPin());
        QVERIFY(waitTask(lock.verifyPin(QStringLiteral("1234"))));
        // The error must reach the caller; afterwards the old PIN is gone too, and the lock stands
        // open without one.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(lock.setPin(QStringLiteral("5678"))));
        QVERIFY(!lock.hasPin());
        QVERIFY(!lock.locked());
        // An old hash left beside a new salt would match no PIN, and the next start would find a
        // lock that nobody can open.
        QVERIFY(!_secure.values().contains(PinLock::hashKey));
        // After a restart: no PIN, not a pair no PIN matches.
        auto after = makeLock();
        waitTask(after->init());
        QVERIFY(!after->hasPin());
        QVERIFY(!after->locked());
    }

    void unavailableStoreKeepsItLocked()
    {
        {
            auto before = lockWithPin(QStringLiteral("1234"));
        }
        _secure.setUnavailable(true);
        auto lock = makeLock();
        // init() does not throw when the store cannot be read. It finishes as ready but not
        // loaded, and the lock stays closed because a PIN may exist.
        waitTask(lock->init());
        QVERIFY(lock->ready());
        QVERIFY(!lock->loaded());
        QVERIFY(lock->locked());

        // A check tries again, fails with the store's error and counts nothing.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, waitTask(lock->verifyPin(QStringLiteral("0000"))));
        lock->onResume();
        QVERIFY(lock->locked());
        _secure.setUnavailable(false);
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("0"));

        // Reachable again: the PIN is found and checked.
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("0000"))));
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("1"));
        QVERIFY(lock->locked());
        QVERIFY(waitTask(lock->verifyPin(QStringLiteral("1234"))));
        QVERIFY(!lock->locked());
    }

    void unavailableStoreOpensWhenNoPinIsFound()
    {
        _secure.setUnavailable(true);
        auto lock = makeLock();
        waitTask(lock->init());
        QVERIFY(lock->locked());
        _secure.setUnavailable(false);
        // Attached after init(), so it sees only what the resume causes.
        QSignalSpy changed(lock.get(), &PinLock::changed);
        lock->onResume();
        // onResume() hands back no task to wait for, so the event loop is spun until the new read
        // has finished.
        QTRY_VERIFY(!lock->locked());
        QVERIFY(changed.count() >= 1);
        QVERIFY(!lock->hasPin());
    }

    void knownAnswers_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QString>("hash");
        // Qt Test turns the plain string literals into the QString the column expects. Fixed
        // answers catch a change in the derivation that would make already stored hashes useless,
        // which comparing derive() with itself would miss.
        QTest::newRow("1 iteration") << "password" << QByteArray("salt") << 1
                                     << "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";
        QTest::newRow("4096 iterations") << "password" << QByteArray("salt") << 4096
                                         << "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a";
        QTest::newRow("a PIN as stored") << "2468" << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f") << 600000
                                         << "ac310cc8527c6c3a4e20d2a2246ebd77d59766dae1c5fe843d65ecf6a7e20c65";
    }
    void knownAnswers()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QString, hash);
        QCOMPARE(PinLock::derive(password, salt, iterations), hash);
        // The worker-thread variant must give the same text as the direct one.
        QCOMPARE(waitTask(PinLock::deriveOffThread(password, salt, iterations)), hash);
    }

    void storedShapes()
    {
        // The count must equal the one passed to derive() below, or the hashes differ.
        auto lock = makeLock(600000);
        waitTask(lock->init());
        waitTask(lock->setPin(QStringLiteral("24680135")));
        const QString salt = stored(PinLock::saltKey);
        const QString hash = stored(PinLock::hashKey);
        // 16 salt bytes as 32 lower-case hex digits; the hash below is 32 bytes as 64.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(salt).hasMatch(), qPrintable(salt));
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hash).hasMatch(), qPrintable(hash));
        // The salt goes in as raw bytes decoded from the hex text. Feeding the text itself would
        // give another hash.
        QCOMPARE(PinLock::derive(QStringLiteral("24680135"), QByteArray::fromHex(salt.toLatin1()), 600000), hash);
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("0"));
        QVERIFY(!_secure.values().contains(PinLock::lockUntilKey));

        // A fresh salt each time.
        waitTask(lock->setPin(QStringLiteral("24680135")));
        // The same PIN set twice still gives a different salt and therefore a different hash.
        QVERIFY(stored(PinLock::saltKey) != salt);
        QVERIFY(stored(PinLock::hashKey) != hash);

        waitTask(lock->setIntervalMinutes(30));
        waitTask(lock->setBiometryEnabled(true));
        QCOMPARE(_prefs.getInt(PinLock::intervalKey), 30);
        QCOMPARE(_prefs.getBool(PinLock::biometryKey), true);

        waitTask(lock->removePin());
        // No failure occurred here, so lockUntilKey was never written: removing a PIN has to cope
        // with a key that is absent.
        for (const QString &key : {PinLock::hashKey, PinLock::saltKey, PinLock::attemptsKey, PinLock::lockUntilKey})
            QVERIFY2(!_secure.values().contains(key), qPrintable(key));
        QVERIFY(!lock->hasPin());
        QVERIFY(!lock->locked());
    }

    // Text that is not a decimal integer counts as absent.
    void brokenCounts()
    {
        auto lock = lockWithPin(QStringLiteral("1234"));
        // Put straight into the store after the lock has read its state, so the checks below also
        // show that the counts are taken from the store each time.
        _secure.put(PinLock::attemptsKey, QStringLiteral("two"));
        _secure.put(PinLock::lockUntilKey, QStringLiteral("12x"));
        QCOMPARE(waitTask(lock->retryDelaySeconds()), 0);
        QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("9999"))));
        // The unreadable count was taken as 0, so this failure is the first.
        QCOMPARE(stored(PinLock::attemptsKey), QStringLiteral("1"));
    }

    void biometry()
    {
        // Declared before the locks because they are handed a plain pointer to it and must not
        // outlive it.
        FakeBiometry fake;
        auto lock = makeLock();
        lock->setBiometry(&fake);
        waitTask(lock->init());
        // The setting goes to the preferences, so the second lock below starts with biometry
        // already enabled.
        waitTask(lock->setBiometryEnabled(true));
        // Enabled but not available: no request at all.
        QVERIFY(!waitTask(lock->authenticateBiometry()));
        QCOMPARE(fake.asked, 0);

        fake.isAvailable = true;
        fake.answer = true;
        auto again = makeLock();
        // Set before init(), after which biometryAvailable() is expected to know the answer.
        again->setBiometry(&fake);
        waitTask(again->init());
        QVERIFY(again->biometryAvailable());
        QVERIFY(waitTask(again->authenticateBiometry()));
        QCOMPARE(fake.asked, 1);
        QVERIFY(!again->biometryRunning());
        waitTask(again->setBiometryEnabled(false));
        // Turned off again, the request ends before the biometry object is asked, so the counter
        // stays at 1.
        QVERIFY(!waitTask(again->authenticateBiometry()));
        QCOMPARE(fake.asked, 1);
    }

    // Neither the PIN nor its hash appears in any line the lock writes, whatever happens.
    void noPinInLogs()
    {
        const QString pin = QStringLiteral("86420975");
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Anything still buffered must reach the real stderr before the descriptor is redirected.
        std::fflush(stderr);
        // The duplicate keeps the real stderr reachable while its descriptor points to the
        // temporary file.
        const int saved = dup(fileno(stderr));
        QVERIFY(saved >= 0);
        QVERIFY(dup2(capture.handle(), fileno(stderr)) >= 0);
        // Static because a message handler is a plain function pointer: the lambda below cannot
        // capture a local list.
        static QStringList messages;
        messages.clear();
        // Qt messages go to the list and direct writes to stderr go to the file, so both ways of
        // logging are covered.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { messages << message; });

        QString hash;
        {
            auto lock = lockWithPin(pin);
            // Taken now, because the failed setPin() further down removes it from the store.
            hash = stored(PinLock::hashKey);
            QVERIFY(!waitTask(lock->verifyPin(QStringLiteral("00000000"))));
            QVERIFY(waitTask(lock->verifyPin(pin)));
            FailingWrites failing(_secure);
            failing.failKey = PinLock::hashKey;
            PinLock other(failing, _prefs, _time.env());
            waitTask(other.init());
            // The error is expected and swallowed. Only what gets logged on this path matters, and
            // the redirection must still be undone afterwards.
            try {
                waitTask(other.setPin(pin));
            } catch (const SecureStoreError &) {
            }
            _secure.setUnavailable(true);
            PinLock blind(_secure, _prefs, _time.env());
            // Covers the path where neither loading nor checking can reach the store.
            waitTask(blind.init());
            try {
                waitTask(blind.verifyPin(pin));
            } catch (const SecureStoreError &) {
            }
            _secure.setUnavailable(false);
        }

        // Flushed while the descriptor still points to the file; otherwise buffered text would
        // escape the capture and go unchecked.
        std::fflush(stderr);
        dup2(saved, fileno(stderr));
        close(saved);
        qInstallMessageHandler(previous);
        QFile file(capture.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(file.readAll()) + messages.join(QLatin1Char('\n'));
        // Proves that the capture works at all: an empty log would pass the two checks for absence
        // without showing anything.
        QVERIFY2(logged.contains(QStringLiteral("tavo.pin: ")), qPrintable(logged)); // the failures were logged
        QVERIFY2(!logged.contains(pin), qPrintable(logged));
        QVERIFY(!hash.isEmpty());
        QVERIFY2(!logged.contains(hash), qPrintable(logged));
    }
};

// The test class is defined in this source file, so its moc output has to be included after it.
TAVO_TEST_GUILESS_MAIN(TestPinLock)
#include "tst_pin_lock.moc"
