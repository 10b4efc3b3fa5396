#pragma once

// The PIN lock screen's controller: the typed digits (up to 8, checked from 4), the error line,
// the lock-out countdown that keeps the keys disabled, one check at a time, and the biometric
// attempt once the screen's first frame is drawn. The view binds to it and forwards key presses.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>

#include <QQuickWindow>

namespace tavo {

class PinLock;

class PinLockScreenController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The PinLock it unlocks (given by the root view).
    Q_PROPERTY(QObject *lock READ lockObject WRITE setLockObject NOTIFY lockChanged)
    // The window the screen is shown in: its first frame starts the biometric attempt.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(int typedCount READ typedCount NOTIFY typedChanged)
    // The error line; empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(int lockoutSeconds READ lockoutSeconds NOTIFY lockoutSecondsChanged)
    // A check is running: key presses are ignored until it answers.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool biometryOffered READ biometryOffered NOTIFY lockStateChanged)
    Q_PROPERTY(bool biometryRunning READ biometryRunning NOTIFY lockStateChanged)

public:
    static constexpr int minDigits = 4;
    static constexpr int maxDigits = 8;
    static inline const QString eraseKey = QStringLiteral("⌫");
    static inline const QString enterKey = QStringLiteral("✓");

    explicit PinLockScreenController(QObject *parent = nullptr);
    ~PinLockScreenController() override;

    QObject *lockObject() const;
    void setLockObject(QObject *lock);
    void setLock(PinLock *lock);
    QQuickWindow *window() const { return _window; }
    void setWindow(QQuickWindow *window);

    int typedCount() const { return static_cast<int>(_typed.size()); }
    QString errorText() const { return _error; }
    int lockoutSeconds() const { return _lockout; }
    bool busy() const { return _busy; }
    bool biometryOffered() const;
    bool biometryRunning() const;

    // A key of the keypad: "0" to "9", "⌫" or "✓".
    Q_INVOKABLE void press(const QString &key);
    // Reads the lock-out once and counts it down while it lasts.
    Q_INVOKABLE void refreshLockout();
    Q_INVOKABLE void biometricAttempt();
    Q_INVOKABLE void cancelBiometry();

Q_SIGNALS:
    void lockChanged();
    void windowChanged();
    void typedChanged();
    void errorTextChanged();
    void lockoutSecondsChanged();
    void busyChanged();
    void lockStateChanged();

private:
    QCoro::Task<void> _verify();
    QCoro::Task<void> _refresh();
    QCoro::Task<void> _biometric();
    void _setTyped(const QString &typed);
    void _setError(const QString &text);
    void _setLockout(int seconds);
    void _setBusy(bool busy);

    QPointer<PinLock> _lock;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _firstFrame;
    bool _biometryTried = false;
    QString _typed;
    QString _error;
    int _lockout = 0;
    bool _busy = false;
    QTimer _tick;
};

} // namespace tavo
