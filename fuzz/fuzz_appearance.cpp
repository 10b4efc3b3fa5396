// The stored look of the program ("tavo.appearance.v1") as a start reads it: the input is the
// stored text in a MemoryPrefsStore, read by AppearanceController::load. What it made of the text
// is written and reads back to the same look, and the text written then no longer changes.

#include "fuzz/fuzz_support.h"

#include "store/prefs_store.h"
#include "theme/appearance.h"

#include <algorithm>
#include <tuple>

namespace {

// The look a controller holds, its chat backgrounds in id order (the text keeps them in the order
// of their keys, which a first read of a key such as " 5" can change).
auto lookOf(const tavo::AppearanceController &c)
{
    auto chats = c.chatBgs;
    std::sort(chats.begin(), chats.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return std::tuple(c.accent, c.bg, c.ownBubble, c.bubbleRadius, c.chatTextScale, c.uiAnimations, chats);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    static MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    prefs.setString(AppearanceController::storageKey, QString::fromUtf8(fuzz::bytesOf(data, size)));

    AppearanceController loaded;
    loaded.load();
    AppearanceController again;
    again.applyJson(loaded.toJson());
    FUZZ_CHECK(lookOf(again) == lookOf(loaded));
    const QByteArray saved = again.toJson();
    AppearanceController third;
    third.applyJson(saved);
    FUZZ_CHECK(third.toJson() == saved);
    return 0;
}
