// The stored diagnostic events ("tavo.diag.events") as a flush reads them: one stored entry per
// line of the input (its fields joined by U+0000, which the input carries as a zero byte), in a
// MemoryPrefsStore. The flush sends each well-formed entry until one is refused (event "refuse")
// and leaves only entries of the stored list; a recording afterwards keeps the list within its
// limit.

#include "fuzz/fuzz_support.h"

#include "diag/diag_events.h"
#include "store/prefs_store.h"

#include <stdexcept>

namespace {

QList<tavo::v1::DiagEventRequest> g_sent;

QCoro::Task<void> send(tavo::v1::DiagEventRequest request)
{
    if (request.event() == "refuse")
        throw std::runtime_error("refused");
    g_sent.append(std::move(request));
    co_return;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    static MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    const QStringList stored = QString::fromUtf8(fuzz::bytesOf(data, size)).split(QLatin1Char('\n'));
    prefs.setStringList(DiagEvents::storageKey, stored);

    g_sent.clear();
    fuzz::finishedNow(DiagEvents::flush(send));
    const QStringList left = prefs.getStringList(DiagEvents::storageKey).value_or(QStringList());
    FUZZ_CHECK(left.size() + g_sent.size() <= stored.size());
    for (const QString &entry : left)
        FUZZ_CHECK(stored.contains(entry));
    for (const auto &request : g_sent) {
        FUZZ_CHECK(request.last_at().nanos() >= 0 && request.last_at().nanos() < 1'000'000'000);
    }

    const QStringList fields = stored.first().split(QChar(0));
    DiagEvents::record(fields.value(0), fields.value(1), fields.value(2));
    const QStringList after = prefs.getStringList(DiagEvents::storageKey).value_or(QStringList());
    FUZZ_CHECK(after.size() <= std::max<qsizetype>(left.size(), DiagEvents::maxEntries));
    return 0;
}
