/*
 * Shows the session's notification preferences and sends changes to them, beside one hide-preview
 * flag kept outside the session. For the account's switches the getters read the session, toggle
 * queues a change, and the page reads again when the session reports one. The hide-preview flag
 * works the other way round: it is loaded once on componentComplete, cached in _hidePreview, and
 * shown as changed before it is written.
 */
#include "screens/settings/settings_notifications_screen.h"

#include "contracts/notification.pb.h"
#include "push/push_service.h"
#include "screens/settings/notify_category.h"
#include "session/session.h"

namespace tavo {

SettingsNotificationsScreenController::SettingsNotificationsScreenController(QObject *parent)
    : SessionBoundController(parent), _readHidePreview(&PushService::hidePreview), _writeHidePreview(&PushService::setHidePreview)
{
}

SettingsNotificationsScreenController::~SettingsNotificationsScreenController()
{
    *_alive = false;
}

void SettingsNotificationsScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &SettingsNotificationsScreenController::prefsChanged);
}

void SettingsNotificationsScreenController::sessionReplaced()
{
    Q_EMIT prefsChanged();
}

void SettingsNotificationsScreenController::setHidePreviewStore(HidePreviewRead read, HidePreviewWrite write)
{
    // Has to happen before componentComplete to affect the initial load, which calls the read
    // function just once.
    _readHidePreview = std::move(read);
    _writeHidePreview = std::move(write);
}

void SettingsNotificationsScreenController::componentComplete()
{
    _loadHidePreview();
}

QCoro::Task<void> SettingsNotificationsScreenController::_loadHidePreview()
{
    // This copy lives in the coroutine's frame and outlasts the screen, whose destructor sets the
    // shared flag to false. After the wait it must be tested before any member is touched, so it
    // stands first in the condition below.
    const std::shared_ptr<bool> alive = _alive;
    bool value = false;
    try {
        value = co_await _readHidePreview();
    } catch (...) {
        // A failed read counts as "off" and is cached like a stored value.
        value = false;
    }
    // A change made meanwhile wins over the stored value.
    if (!*alive || _hidePreview.has_value())
        co_return;
    _hidePreview = value;
    Q_EMIT hidePreviewChanged();
}

bool SettingsNotificationsScreenController::loaded() const
{
    // The getters and toggle go through this check before dereferencing the session or its
    // preferences; until it holds, switches read false and the category list is empty.
    return _session && _session->notifyPrefs().has_value();
}

QVariantList SettingsNotificationsScreenController::categories() const
{
    QVariantList list;
    if (!loaded())
        return list;
    const v1::NotificationPrefs &prefs = *_session->notifyPrefs();
    for (NotifyCategory category : {NotifyCategory::private_, NotifyCategory::groups, NotifyCategory::channels})
        list.append(QVariantMap{{QStringLiteral("category"), int(category)},
                                {QStringLiteral("title"), NotifyCategoryX::title(category)},
                                {QStringLiteral("subtitle"), NotifyCategoryX::subtitle(category)},
                                {QStringLiteral("icon"), NotifyCategoryX::icon(category)},
                                {QStringLiteral("enabled"), NotifyCategoryX::read(prefs, category).enabled()}});
    return list;
}

bool SettingsNotificationsScreenController::inappSound() const
{
    return loaded() && _session->notifyPrefs()->inapp_sound();
}

bool SettingsNotificationsScreenController::inappVibration() const
{
    return loaded() && _session->notifyPrefs()->inapp_vibration();
}

bool SettingsNotificationsScreenController::inappShowText() const
{
    return loaded() && _session->notifyPrefs()->inapp_show_text();
}

bool SettingsNotificationsScreenController::inappWhenOpen() const
{
    return loaded() && _session->notifyPrefs()->inapp_when_open();
}

void SettingsNotificationsScreenController::toggle(const QString &field, bool value)
{
    if (!loaded())
        return;
    // A change is a function that sets one field on the preferences it is given, so it carries no
    // copy of the other switches. An unknown field name returns before anything is queued.
    NotifyPrefsQueue::Change change;
    if (field == QLatin1String("sound"))
        change = [value](v1::NotificationPrefs &p) { p.set_inapp_sound(value); };
    else if (field == QLatin1String("vibration"))
        change = [value](v1::NotificationPrefs &p) { p.set_inapp_vibration(value); };
    else if (field == QLatin1String("showText"))
        change = [value](v1::NotificationPrefs &p) { p.set_inapp_show_text(value); };
    else if (field == QLatin1String("whenOpen"))
        change = [value](v1::NotificationPrefs &p) { p.set_inapp_when_open(value); };
    else
        return;
    // The queue may call back after the screen is gone; the guarded pointer is then null and the
    // refusal is dropped.
    QPointer<SettingsNotificationsScreenController> self = this;
    NotifyPrefsQueue::of(*_session).push(std::move(change), [self](const QString &text) {
        if (self) {
            Q_EMIT self->notice(text);
            // The switch the user moved goes back to the accepted value.
            Q_EMIT self->prefsChanged();
        }
    });
}

void SettingsNotificationsScreenController::setHidePreview(bool value)
{
    // Set before the write starts, so the switch moves at once and a load still under way finds a
    // value and leaves it alone.
    _hidePreview = value;
    Q_EMIT hidePreviewChanged();
    // Not awaited; failures are ignored.
    [](HidePreviewWrite write, bool value) -> QCoro::Task<void> {
        // The function and value come in as parameters because those are copied into the
        // coroutine's frame; captures would vanish with the temporary lambda once the coroutine
        // suspends.
        try {
            co_await write(value);
        } catch (...) {
        }
    }(_writeHidePreview, value);
}

} // namespace tavo
