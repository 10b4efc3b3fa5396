#pragma once

// The privacy page: the block list in the server's order, the program's code-password (set,
// change, biometry, idle interval, lock now, disable) and the default auto-delete period of new
// private chats.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavo {

class PinLock;
class TavoSession;

class SettingsPrivacyScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("session/session.h")
    Q_PROPERTY(QStringList blocked READ blocked NOTIFY blockedChanged)
    Q_PROPERTY(bool autoDeleteLoaded READ autoDeleteLoaded NOTIFY autoDeleteChanged)
    Q_PROPERTY(QString autoDeleteText READ autoDeleteText NOTIFY autoDeleteChanged)
    // {seconds, label} of the nine choices, off first.
    Q_PROPERTY(QVariantList autoDeleteChoices READ autoDeleteChoices CONSTANT)
    Q_PROPERTY(bool hasPin READ hasPin NOTIFY pinChanged)
    Q_PROPERTY(bool biometryAvailable READ biometryAvailable NOTIFY pinChanged)
    Q_PROPERTY(bool biometryOn READ biometryOn NOTIFY pinChanged)
    Q_PROPERTY(QString intervalText READ intervalText NOTIFY pinChanged)
    // {minutes, label} of the six intervals.
    Q_PROPERTY(QVariantList intervalChoices READ intervalChoices CONSTANT)
    // A code check or store is running (the dialogs wait for it).
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit SettingsPrivacyScreenController(QObject *parent = nullptr);
    ~SettingsPrivacyScreenController() override;

    // Tests give their own lock; the program's is PinLock::instance().
    void setPinLock(PinLock *lock);

    QStringList blocked() const;
    Q_INVOKABLE void unblock(const QString &username);

    bool autoDeleteLoaded() const { return _autoDeleteLoaded; }
    QString autoDeleteText() const;
    QVariantList autoDeleteChoices() const;
    // Sends the chosen default (0 = off, sent as 0 which the server reads as off).
    Q_INVOKABLE void chooseAutoDelete(double seconds);
    std::optional<quint32> autoDelete() const { return _autoDelete; }

    bool hasPin() const;
    bool biometryAvailable() const;
    bool biometryOn() const;
    QString intervalText() const;
    QVariantList intervalChoices() const;
    bool busy() const { return _busy; }
    Q_INVOKABLE void setBiometry(bool on);
    Q_INVOKABLE void setInterval(int minutes);
    Q_INVOKABLE void lockNow();

    // The set flow. No PIN yet: the code becomes the PIN when it is 4 to 8 digits. A PIN set:
    // the code is checked first, then `newCodeRequested` asks for the new one.
    Q_INVOKABLE void submitCode(const QString &code);
    // The second step of a change: the new code (4 to 8 digits).
    Q_INVOKABLE void submitNewCode(const QString &code);
    // The disable flow: the current code, then the PIN is removed.
    Q_INVOKABLE void disable(const QString &code);

    // "Немедленно после сворачивания" for 0, else "Через N мин".
    static QString _intervalLabel(int minutes);
    // 4 to 8 ASCII digits.
    static bool validPin(const QString &code);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void blockedChanged();
    void autoDeleteChanged();
    void pinChanged();
    void busyChanged();
    // A text for the snack bar.
    void notice(const QString &text);
    // The current code checked out: ask for the new one.
    void newCodeRequested();

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    QCoro::Task<void> _loadAutoDelete();
    QCoro::Task<void> _checkThenAsk(QString code);
    QCoro::Task<void> _store(QString code);
    QCoro::Task<void> _disable(QString code);
    PinLock &_lock() const;
    void _setBusy(bool busy);

    QPointer<PinLock> _pin;
    std::optional<quint32> _autoDelete;
    bool _autoDeleteLoaded = false;
    bool _busy = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
