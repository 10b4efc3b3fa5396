#pragma once

// What the application frame reads of the call engine. The engine with its screens arrives with
// the calls; until then `SessionCallService` reads the phase of the session's engine and has no
// call id, peer or screen share.

#include "session/call_engine.h"

#include <QString>

namespace tavo {

class CallService {
public:
    virtual ~CallService() = default;
    virtual CallPhase phase() const = 0;
    virtual qint64 callId() const = 0;
    virtual bool isVideo() const = 0;
    virtual QString peerName() const = 0;
    // A screen share is running or being started.
    virtual bool screenShareActive() const = 0;
};

class SessionCallService : public CallService {
public:
    explicit SessionCallService(const CallEngine &engine) : _engine(engine) {}
    CallPhase phase() const override { return _engine.phase(); }
    qint64 callId() const override { return 0; }
    bool isVideo() const override { return false; }
    QString peerName() const override { return QStringLiteral("…"); }
    bool screenShareActive() const override { return false; }

private:
    const CallEngine &_engine;
};

} // namespace tavo
