/*
 * Keeps an installation id per account and the hide-preview flag in PrefsStore, and remembers the
 * session last passed in; init() and syncRegistration() do no more than record it.
 */
#include "push/push_service.h"

#include "native/background_bridge.h"
#include "store/prefs_store.h"
#include "session/session.h"

#include <QUuid>

namespace tavo {

// A QPointer, so session() returns null once the session object has been destroyed.
QPointer<TavoSession> PushService::_session;

TavoSession *PushService::session() { return _session.data(); }

QCoro::Task<bool> PushService::init(TavoSession *session)
{
    _session = session;
    co_return false;
}

QCoro::Task<void> PushService::syncRegistration(TavoSession *session)
{
    _session = session;
    co_return;
}

QCoro::Task<QString> PushService::installationId(qint64 accountId)
{
    PrefsStore &prefs = PrefsStore::shared();
    const QString key = installationKeyPrefix + QString::number(accountId);
    const std::optional<QString> stored = prefs.getString(key);
    // An empty stored value counts as absent and is replaced by a new id, saved before it is
    // returned.
    if (stored && !stored->isEmpty()) {
        QString known = *stored;
        co_return known;
    }
    QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    prefs.setString(key, made);
    co_return made;
}

QCoro::Task<bool> PushService::hidePreview()
{
    bool hide = false;
    // A missing key and a throwing store both read as false.
    try {
        hide = PrefsStore::shared().getBool(hidePreviewKey).value_or(false);
    } catch (...) {
        hide = false;
    }
    co_return hide;
}

QCoro::Task<void> PushService::setHidePreview(bool value)
{
    // A failed write is swallowed, and the bridge still gets the new value.
    try {
        PrefsStore::shared().setBool(hidePreviewKey, value);
    } catch (...) {
    }
    // Not awaited: the shell's answer changes nothing here.
    QCoro::Task<void> sent = BackgroundBridge::setHidePreview(value);
    Q_UNUSED(sent);
    co_return;
}

} // namespace tavo
