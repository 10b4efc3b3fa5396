// The outbox and failed lists as the session reads them back: one stored JSON text per line of the
// input, in a MemoryPrefsStore, read through PrefsTavoStore (a text that does not decode is
// skipped). What was read is saved and reads back the same. The failed list is read by the same
// code under its own key, so it is given the first text only.

#include "fuzz/fuzz_support.h"

#include "store/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    const QStringList texts = QString::fromUtf8(fuzz::bytesOf(data, size)).split(QLatin1Char('\n'));

    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    prefs.setStringList(PrefsTavoStore::outboxKey(7), texts);
    prefs.setStringList(PrefsTavoStore::failedKey(7), {texts.first()});
    prefs.setString(PrefsTavoStore::outboxKey(8), texts.first()); // not a list: read as empty
    PrefsTavoStore store(&prefs, &secure);

    const QList<OutboxItem> outbox = store.loadOutbox(7);
    const QList<OutboxItem> failed = store.loadFailed(7);
    FUZZ_CHECK(outbox.size() <= texts.size());
    FUZZ_CHECK(failed.size() <= 1);
    FUZZ_CHECK(store.loadOutbox(8).isEmpty());

    store.saveOutbox(9, outbox);
    PrefsTavoStore restarted(&prefs, &secure);
    const QList<OutboxItem> again = restarted.loadOutbox(9);
    FUZZ_CHECK(again.size() == outbox.size());
    for (qsizetype i = 0; i < outbox.size(); ++i) {
        FUZZ_CHECK(again.at(i).toJson() == outbox.at(i).toJson());
    }
    if (!failed.isEmpty())
        FUZZ_CHECK(!outbox.isEmpty() && failed.first().toJson() == outbox.first().toJson());
    return 0;
}
