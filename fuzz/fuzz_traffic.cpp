// The stored traffic counts ("tavo.traffic.v1") as the meter reads them, through its own
// order-keeping JSON reader: the input is the stored text in a MemoryPrefsStore. Every count read
// is at least 1, and what was read is written and reads back to the same text.

#include "fuzz/fuzz_support.h"

#include "diag/traffic.h"
#include "store/prefs_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    static MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    prefs.setString(TrafficMeter::storageKey, QString::fromUtf8(fuzz::bytesOf(data, size)));

    TrafficMeter meter;
    meter.setClock([] { return qint64(0); });
    fuzz::finishedNow(meter._ensureLoaded());
    for (TrafficSlice slice : {TrafficSlice::total, TrafficSlice::wifi, TrafficSlice::mobile}) {
        for (const auto &[category, count] : meter.counters(slice))
            FUZZ_CHECK(count >= 1);
    }
    const QString saved = meter.toJson();
    TrafficMeter again;
    again._applyRaw(saved);
    FUZZ_CHECK(again.toJson() == saved);
    return 0;
}
