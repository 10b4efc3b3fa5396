#pragma once

// The push component. This desktop registers no push endpoint with any distributor: the service
// keeps the session it is given, hands out the per-account installation id that call answers
// carry, and keeps the "hide text on the lock screen" preference, which it passes to the shell.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

namespace tavo {

class TavoSession;

class PushService {
public:
    static inline const QString installationKeyPrefix = QStringLiteral("tavo.push.installation.");
    static inline const QString hidePreviewKey = QStringLiteral("tavo.push.hidePreview");

    // Keeps `session` (nullptr: none) and answers false: there is nothing to register.
    static QCoro::Task<bool> init(TavoSession *session = nullptr);
    // Called by the session each time it comes online; keeps the session.
    static QCoro::Task<void> syncRegistration(TavoSession *session);
    // The account's installation id, made and stored on first use; a failing store throws.
    static QCoro::Task<QString> installationId(qint64 accountId);
    // The stored preference; false when absent or unreadable.
    static QCoro::Task<bool> hidePreview();
    // Stores the preference (a failure is ignored) and tells the shell.
    static QCoro::Task<void> setHidePreview(bool value);

    static TavoSession *session();

private:
    static QPointer<TavoSession> _session;
};

} // namespace tavo
