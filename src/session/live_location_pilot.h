#pragma once

// The sender of one of the user's own live locations: on its own schedule it takes the current
// position and sends it, until its end time or until stopped.

#include "contracts/model.pb.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <memory>

namespace tavo {

class LiveLocationPilot {
public:
    using Send = std::function<QCoro::Task<void>(const tavo::v1::GeoPoint &point)>;

    virtual ~LiveLocationPilot() = default;
    // Schedules the first tick unless stopped or already started.
    virtual void start() = 0;
    // No send happens afterwards.
    virtual void stop() = 0;

    // Makes the pilot for a share ending at `endsAt` that sends through `send`. Until the location
    // sender is built, the default pilot sends nothing.
    using Factory = std::function<std::unique_ptr<LiveLocationPilot>(const QDateTime &endsAt, Send send)>;
    static void setFactory(Factory factory);
    static std::unique_ptr<LiveLocationPilot> create(const QDateTime &endsAt, Send send);
};

} // namespace tavo
