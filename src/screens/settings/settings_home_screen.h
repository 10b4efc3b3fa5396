#pragma once

// The settings tab: the signed-in account's header, the entries that lead to each settings
// screen, favourites, the about row with its hidden server-address dialog, and sign-out.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavo {

class TavoSession;

class SettingsHomeScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("session/session.h")
    // The header: the account's display name (or `L.noNameSet`), "@" + username, avatar id.
    Q_PROPERTY(QString name READ name NOTIFY accountChanged)
    Q_PROPERTY(QString usernameText READ usernameText NOTIFY accountChanged)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY accountChanged)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(int aboutTaps READ aboutTaps NOTIFY aboutTapsChanged)

public:
    explicit SettingsHomeScreenController(QObject *parent = nullptr);
    ~SettingsHomeScreenController() override;

    QString name() const;
    QString usernameText() const;
    QString avatarFileId() const;
    bool hasAccount() const;
    int aboutTaps() const { return _taps; }

    // Looks the favourites chat up (or has the server make it) and answers through
    // `favoritesReady`, or `notice` with the error's text.
    Q_INVOKABLE void openFavorites();
    // Signs out (after the view's confirmation).
    Q_INVOKABLE void logout();
    // One tap on the about row; the seventh opens the server dialog (`serverDialogRequested`).
    Q_INVOKABLE void aboutTapped();
    // The stored server address, or "" when none.
    Q_INVOKABLE QString storedServer() const;
    // Stores the address (trimmed; blank removes the key). A refused address is reported
    // through `notice` (the view shows it once the dialog has closed).
    Q_INVOKABLE void saveServer(const QString &text);
    Q_INVOKABLE void resetServer();

Q_SIGNALS:
    void accountChanged();
    void aboutTapsChanged();
    void favoritesReady(qint64 chatId);
    void serverDialogRequested(const QString &stored);
    void notice(const QString &text);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    int _taps = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
