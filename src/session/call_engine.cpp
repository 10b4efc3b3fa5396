/*
 * Provides the fallback for sessions when no call engine is registered: create() asks the stored
 * factory, and without one returns an engine whose phase is permanently idle and whose startCall
 * always ends in an exception.
 */
#include "session/call_engine.h"

#include "l10n/l10n.h"
#include "session/session.h"

#include <QPointer>

namespace tavo {

namespace {

QString alreadyInCallText() { return QStringLiteral("уже на звонке"); }
QString callsUnavailableText() { return QStringLiteral("Сервис временно недоступен, попробуйте позже"); }

class IdleCallEngine final : public CallEngine {
public:
    void setSession(TavoSession *session) override { _session = session; }
    void handlePush(const tavo::v1::Envelope &) override {}
    void onSignalingRestored(TavoConnection *) override {}
    QCoro::Task<void> hangUp() override { co_return; }
    CallPhase phase() const override { return CallPhase::idle; }

    QCoro::Task<void> startCall(qint64 chatId, tavo::v1::CallType type) override
    {
        Q_UNUSED(chatId);
        Q_UNUSED(type);
        if (callUnderWay())
            throw TavoStateError(alreadyInCallText());
        // Checked before the platform error, so a user who is offline gets the service message.
        // The session pointer turns null once the session is destroyed.
        if (!_session || !_session->connection() || _session->state() != SessionState::online)
            throw TavoStateError(callsUnavailableText());
        throw PlatformUnsupportedError();
        // Unreachable, but it makes the function a coroutine, so the exceptions surface when the
        // task is awaited and not at the call.
        co_return;
    }

private:
    QPointer<TavoSession> _session;
};

CallEngine::Factory &factory()
{
    static CallEngine::Factory f;
    return f;
}

} // namespace

QCoro::Task<void> CallEngine::startCall(qint64, tavo::v1::CallType)
{
    if (callUnderWay())
        throw TavoStateError(alreadyInCallText());
    throw PlatformUnsupportedError();
    co_return;
}

void CallEngine::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<CallEngine> CallEngine::create()
{
    if (const auto &f = factory())
        return f();
    return std::make_unique<IdleCallEngine>();
}

} // namespace tavo
