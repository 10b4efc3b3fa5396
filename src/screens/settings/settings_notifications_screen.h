#pragma once

// The root of the notification settings: the three categories with their state, the account's
// in-app switches, the background-delivery note and the device-local "hide text on the lock
// screen" switch. Switches show only what the server has accepted.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class TavoSession;

class SettingsNotificationsScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("session/session.h")
    // The session holds the account's preferences (loaded after a connect).
    Q_PROPERTY(bool loaded READ loaded NOTIFY prefsChanged)
    // {category, title, subtitle, icon, enabled} for private chats, groups and channels.
    Q_PROPERTY(QVariantList categories READ categories NOTIFY prefsChanged)
    Q_PROPERTY(bool inappSound READ inappSound NOTIFY prefsChanged)
    Q_PROPERTY(bool inappVibration READ inappVibration NOTIFY prefsChanged)
    Q_PROPERTY(bool inappShowText READ inappShowText NOTIFY prefsChanged)
    Q_PROPERTY(bool inappWhenOpen READ inappWhenOpen NOTIFY prefsChanged)
    Q_PROPERTY(bool hidePreview READ hidePreview NOTIFY hidePreviewChanged)

public:
    using HidePreviewRead = std::function<QCoro::Task<bool>()>;
    using HidePreviewWrite = std::function<QCoro::Task<void>(bool)>;

    explicit SettingsNotificationsScreenController(QObject *parent = nullptr);
    ~SettingsNotificationsScreenController() override;

    // Tests replace the push service's preference calls.
    void setHidePreviewStore(HidePreviewRead read, HidePreviewWrite write);

    bool loaded() const;
    QVariantList categories() const;
    bool inappSound() const;
    bool inappVibration() const;
    bool inappShowText() const;
    bool inappWhenOpen() const;
    bool hidePreview() const { return _hidePreview.value_or(false); }

    // One in-app switch: "sound", "vibration", "showText" or "whenOpen".
    Q_INVOKABLE void toggle(const QString &field, bool value);
    Q_INVOKABLE void setHidePreview(bool value);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void prefsChanged();
    void hidePreviewChanged();
    // A refused change: the text for the snack bar.
    void notice(const QString &text);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    QCoro::Task<void> _loadHidePreview();

    std::optional<bool> _hidePreview;
    HidePreviewRead _readHidePreview;
    HidePreviewWrite _writeHidePreview;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
