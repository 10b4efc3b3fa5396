// The sign-in record as a start reads it back (PrefsTavoStore::loadAuth): the input's first line is
// the preferences' JSON, the rest the secure store's JSON of the tokens (no line: no tokens; the
// single text "!": a secure store that cannot be reached). A record that loads saves and loads the
// same.

#include "fuzz/fuzz_support.h"

#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');

    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    prefs.setString(PrefsTavoStore::authKey(), QString::fromUtf8(newline < 0 ? input : input.left(newline)));
    if (newline >= 0) {
        const QByteArray tokens = input.mid(newline + 1);
        if (tokens == "!")
            secure.setUnavailable(true);
        else
            secure.put(PrefsTavoStore::authKey(), QString::fromUtf8(tokens));
    }
    PrefsTavoStore store(&prefs, &secure);
    std::optional<SavedAuth> loaded;
    try {
        loaded = fuzz::finishedNow(store.loadAuth());
    } catch (const JsonDecodeError &) {
        return 0;
    } catch (const SecureStoreError &) {
        return 0;
    }
    FUZZ_CHECK(loaded);

    MemoryPrefsStore prefs2;
    MemorySecureStore secure2;
    fuzz::finishedNow(PrefsTavoStore(&prefs2, &secure2).saveAuth(*loaded));
    FUZZ_CHECK(fuzz::finishedNow(PrefsTavoStore(&prefs2, &secure2).loadAuth()) == loaded);
    return 0;
}
