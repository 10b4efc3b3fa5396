#pragma once

// The protocol frames the client receives, seen through the process-wide frame counter
// (protocol/hooks.h): the connection counts each frame once it has read it whole and decoded it,
// before the session handles it. A benchmark takes its clock readings here at a frame's arrival.

#include "contracts/envelope.pb.h"
#include "protocol/hooks.h"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

namespace bench {

// Installed as the frame counter for its lifetime; the counter it replaces goes on counting
// through it and is put back afterwards.
//
// The counter sees the frames the client sends as well. A request carries an id not seen before,
// its reply that id again, a push none: so a push is told apart in any process, while a reply is
// told from a request only with one connection in the process (another connection numbers its
// requests from 1 too).
class ReceivedFrames : public tavo::FrameCounter {
public:
    using Handler = std::function<void(const tavo::v1::Envelope &envelope)>;

    explicit ReceivedFrames(Handler onReceived) : _onReceived(std::move(onReceived)), _previous(tavo::frameCounter())
    {
        tavo::setFrameCounter(this);
    }
    ~ReceivedFrames() override
    {
        if (tavo::frameCounter() == this)
            tavo::setFrameCounter(_previous);
    }
    ReceivedFrames(const ReceivedFrames &) = delete;
    ReceivedFrames &operator=(const ReceivedFrames &) = delete;

    void countFrame(const tavo::v1::Envelope &envelope, qint64 bytes) override
    {
        if (_previous)
            _previous->countFrame(envelope, bytes);
        if (const uint64_t id = envelope.request_id(); id != 0) {
            if (_asked.insert(id).second)
                return; // a request going out
            _asked.erase(id);
        }
        _onReceived(envelope);
    }

private:
    Handler _onReceived;
    tavo::FrameCounter *_previous;
    std::unordered_set<uint64_t> _asked; // requests sent and not answered yet
};

} // namespace bench
