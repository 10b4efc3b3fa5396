#include "session/live_location_pilot.h"

namespace tavo {

namespace {

class SilentPilot final : public LiveLocationPilot {
public:
    void start() override {}
    void stop() override {}
};

LiveLocationPilot::Factory &factory()
{
    static LiveLocationPilot::Factory f;
    return f;
}

} // namespace

void LiveLocationPilot::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<LiveLocationPilot> LiveLocationPilot::create(const QDateTime &endsAt, Send send)
{
    if (const auto &f = factory())
        return f(endsAt, std::move(send));
    return std::make_unique<SilentPilot>();
}

} // namespace tavo
