#include "session/call_engine.h"

namespace tavo {

namespace {

class IdleCallEngine final : public CallEngine {
public:
    void setSession(TavoSession *) override {}
    void handlePush(const tavo::v1::Envelope &) override {}
    void onSignalingRestored(TavoConnection *) override {}
    QCoro::Task<void> hangUp() override { co_return; }
    CallPhase phase() const override { return CallPhase::idle; }
};

CallEngine::Factory &factory()
{
    static CallEngine::Factory f;
    return f;
}

} // namespace

void CallEngine::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<CallEngine> CallEngine::create()
{
    if (const auto &f = factory())
        return f();
    return std::make_unique<IdleCallEngine>();
}

} // namespace tavo
