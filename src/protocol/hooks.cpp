#include "protocol/hooks.h"

#include <cstdio>

namespace tavo {

namespace {
FrameCounter *g_frameCounter = nullptr;
FaultRecorder &faultRecorder()
{
    static FaultRecorder recorder;
    return recorder;
}
} // namespace

FrameCounter *frameCounter() { return g_frameCounter; }

void setFrameCounter(FrameCounter *counter) { g_frameCounter = counter; }

void setFaultRecorder(FaultRecorder recorder) { faultRecorder() = std::move(recorder); }

void recordFault(const QString &error, const QString &stack)
{
    if (const auto &recorder = faultRecorder()) {
        try {
            recorder(error, stack);
            return;
        } catch (...) {
            // Fall through to the console: a fault report must never raise one of its own.
        }
    }
    std::fprintf(stderr, "%s\n%s\n", qPrintable(error), qPrintable(stack));
}

} // namespace tavo
