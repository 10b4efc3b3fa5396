#pragma once

// Every session made while this lives gets a call engine over a fake media layer (`Layer`,
// fake_call_media.h or one derived from it), all on one set of manual timers and their clock.
// The layers are listed in the order the sessions were made.

#include "calls/call_service.h"
#include "fake_call_media.h"
#include "support/manual_scheduler.h"

#include <vector>

namespace fake_media {

template <typename LayerT = Layer>
struct Engines {
    ManualScheduler timers;
    std::vector<LayerT *> layers;

    Engines()
    {
        tavo::CallEngine::setFactory([this] {
            auto layer = std::make_unique<LayerT>();
            layers.push_back(layer.get());
            tavo::CallServiceDeps deps;
            deps.media = std::move(layer);
            deps.scheduler = &timers;
            deps.nowMs = [this] { return timers.now; };
            return std::make_unique<tavo::CallService>(std::move(deps));
        });
    }
    ~Engines() { tavo::CallEngine::setFactory({}); }
};

} // namespace fake_media
