// The PIN lock screen as a Quick Test (pin_lock/pin_lock_screen.qml), over a real PinLock with an
// in-memory store, a clock the test moves and a biometric check it answers. Every QML warning
// fails the test function it arrives in.

#include "session/pin_lock.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;

// A biometric check that waits for the test's answer (or a cancel).
class HeldBiometry : public QObject, public Biometry {
    Q_OBJECT

public:
    bool isAvailable = false;
    int asked = 0;
    QCoro::Task<bool> available() override { co_return isAvailable; }
    QCoro::Task<bool> authenticate(QString) override
    {
        ++asked;
        const bool ok = co_await qCoro(this, &HeldBiometry::answered);
        co_return ok;
    }
    void cancel() override { Q_EMIT answered(false); }

Q_SIGNALS:
    void answered(bool ok);
};

// What the QML test reaches as PinWorld: a fresh lock per test, its clock and its store.
class PinWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *lock READ lock NOTIFY lockChanged)
    Q_PROPERTY(int biometryAsked READ biometryAsked)

public:
    QObject *lock() const { return _lock.get(); }
    int biometryAsked() const { return _biometry.asked; }

    // A locked lock with `pin` set; biometry enabled and available when `biometry`.
    Q_INVOKABLE void fresh(const QString &pin, bool biometry)
    {
        _lock.reset();
        _secure = MemorySecureStore();
        _prefs = MemoryPrefsStore();
        _biometry.isAvailable = biometry;
        _biometry.asked = 0;
        PinLockEnvironment env;
        env.nowMs = [this] { return _now; };
        // Enough for a check to take a few tens of milliseconds on a busy machine, so a second
        // "✓" right after the first still finds it running.
        env.iterations = 200000;
        _lock = std::make_unique<PinLock>(_secure, _prefs, env);
        _lock->setBiometry(&_biometry);
        waitTask(_lock->init());
        waitTask(_lock->setPin(pin));
        waitTask(_lock->setBiometryEnabled(biometry));
        _lock->lockNow();
        Q_EMIT lockChanged();
    }
    // A lock-out running from before, as after a restart.
    Q_INVOKABLE void lockOutFor(int seconds)
    {
        _secure.put(PinLock::lockUntilKey, QString::number(_now + seconds * 1000LL));
    }
    Q_INVOKABLE void advance(int ms) { _now += ms; }
    Q_INVOKABLE QString attempts() const { return _secure.values().value(PinLock::attemptsKey); }
    Q_INVOKABLE void answerBiometry(bool ok) { Q_EMIT _biometry.answered(ok); }

Q_SIGNALS:
    void lockChanged();

private:
    qint64 _now = 1'700'000'000'000;
    MemorySecureStore _secure;
    MemoryPrefsStore _prefs;
    HeldBiometry _biometry;
    std::unique_ptr<PinLock> _lock;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *world = new PinWorld;
        world->setParent(engine);
        qmlRegisterSingletonInstance("TavoPinTest", 1, 0, "PinWorld", world);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_pin_lock_screen, Setup)
#include "tst_pin_lock_screen.moc"
