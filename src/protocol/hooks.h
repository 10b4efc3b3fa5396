#pragma once

// Process-wide hooks through which the connection reports to services that live above it:
// the traffic meter counts every frame, the crash recorder keeps faults that must not stop
// the program (an undecodable frame, say). Both are optional; the connection works without.

#include "contracts/envelope.pb.h"

#include <QString>

#include <functional>

namespace tavo {

// Counts the bytes of one protocol frame, sent or received.
class FrameCounter {
public:
    virtual ~FrameCounter() = default;
    virtual void countFrame(const tavo::v1::Envelope &envelope, qint64 bytes) = 0;
};

// The counter in use; null when none is set.
FrameCounter *frameCounter();
void setFrameCounter(FrameCounter *counter);

// Records a fault with its error text and stack (or detail). Without a recorder the fault is
// written to the console.
using FaultRecorder = std::function<void(const QString &error, const QString &stack)>;
void setFaultRecorder(FaultRecorder recorder);
void recordFault(const QString &error, const QString &stack);

} // namespace tavo
