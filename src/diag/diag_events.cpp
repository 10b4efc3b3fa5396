/*
 * Keeps a small counted log of diagnostic events in the preferences store and sends it through a
 * caller's coroutine. Recording reads the whole list, updates or appends one entry and writes the
 * list back. Flushing walks a snapshot of that list and, after a successful send, removes the
 * entry from the list as it is stored by then. The helpers in `diag` supply the clock, the time
 * text, the length cut and the field cleaning that the joined entries depend on.
 */
#include "diag/diag_events.h"

#include "store/prefs_store.h"

#include <QStringList>
#include <QSysInfo>

#include <limits>

namespace tavo {

namespace diag {

namespace {
// The function-local static is built on first use, so the clock can be read or replaced during
// static initialisation too.
std::function<QDateTime()> &clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}
} // namespace

QDateTime now()
{
    const auto &clock = clockFunction();
    return clock ? clock() : QDateTime::currentDateTime();
}

// An empty function brings the system clock back, because `now` tests the function before calling
// it.
void setClock(std::function<QDateTime()> clock) { clockFunction() = std::move(clock); }

QString localTimeText(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QDateTime parseLocalTime(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
    return parsed.toLocalTime();
}

QString cutUtf16(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    qsizetype end = max;
    // `text.at(end)` is in range because the text is longer than `max` here. With max 200 and a
    // pair at indexes 199 and 200, the result has 199 units.
    if (end > 0 && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

QString fieldText(const QString &text)
{
    QString out = text;
    out.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return out;
}

void setTimestamp(google::protobuf::Timestamp *out, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    // C++ division truncates towards zero, but a Timestamp needs nanos of 0 or more. For -1 ms the
    // division gives 0 and -1, which becomes -1 second and 999000000 nanos.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    out->set_seconds(seconds);
    out->set_nanos(int(rest * 1'000'000));
}

} // namespace diag

namespace {

const QChar kSep(0);

// Holds the flag for the life of a scope. As a local of the coroutine it is destroyed on each way
// out of `flush`, early returns included.
struct FlushFlag {
    bool &flag;
    explicit FlushFlag(bool &f) : flag(f) { flag = true; }
    ~FlushFlag() { flag = false; }
};

bool g_flushing = false;

// Removes the first entry equal to `entry` from the list as stored now. Never throws.
void removeStored(const QString &entry)
{
    try {
        if (!PrefsStore::hasShared())
            return;
        PrefsStore &store = PrefsStore::shared();
        QStringList list = store.getStringList(DiagEvents::storageKey).value_or(QStringList());
        if (list.removeOne(entry))
            store.setStringList(DiagEvents::storageKey, list);
    } catch (...) {
    }
}

// Reads a stored count for sending: text that is no number, or a negative one, gives 1, and
// 5000000000 is capped at 4294967295.
quint32 countOf(const QString &text)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < 0)
        return 1;
    return quint32(std::min<qint64>(n, std::numeric_limits<quint32>::max()));
}

} // namespace

void DiagEvents::record(const QString &eventText, const QString &reasonText, const QString &detailText)
{
    try {
        if (!PrefsStore::hasShared())
            return;
        PrefsStore &store = PrefsStore::shared();
        // Stored fields went through the same replacement, so the texts are compared in their
        // cleaned form; otherwise an event with a U+0000 in it would not match its own entry.
        const QString event = diag::fieldText(eventText);
        const QString reason = diag::fieldText(reasonText);
        const QString time = diag::localTimeText(diag::now());
        QStringList list = store.getStringList(storageKey).value_or(QStringList());

        bool matched = false;
        for (QString &entry : list) {
            QStringList parts = entry.split(kSep);
            if (parts.size() < 2 || parts[0] != event || parts[1] != reason)
                continue;
            if (parts.size() < 5)
                return; // cannot be updated: leave the list as it is
            bool ok = false;
            qint64 count = parts[3].toLongLong(&ok);
            if (!ok)
                count = 1;
            // The upper bound is one below the 32-bit maximum, so adding 1 gives at most
            // 4294967295, which still fits the request's count. A negative count restarts at 1.
            count = std::clamp<qint64>(count, 0, std::numeric_limits<quint32>::max() - 1) + 1;
            parts[3] = QString::number(count);
            parts[4] = time;
            entry = parts.join(kSep);
            matched = true;
            break;
        }
        if (!matched) {
            QStringList parts;
            // The detail comes from the first recording; later matches change just the count and
            // the time.
            parts << event << reason << diag::cutUtf16(diag::fieldText(detailText), maxDetail)
                  << QStringLiteral("1") << time;
            list.append(parts.join(kSep));
        }
        // New entries are appended, so the front holds the earliest first recording. A match keeps
        // its place, so an event that repeats often can still be the next one dropped.
        while (list.size() > maxEntries)
            list.removeFirst();
        store.setStringList(storageKey, list);
    } catch (...) {
        // Recording never reports a failure.
    }
}

QCoro::Task<void> DiagEvents::flush(DiagEventSender send)
{
    if (g_flushing || !send)
        co_return;
    FlushFlag running(g_flushing);

    QStringList list;
    try {
        if (!PrefsStore::hasShared())
            co_return;
        // This copy fixes what the run visits: entries added while a send is awaited wait for a
        // later flush.
        list = PrefsStore::shared().getStringList(storageKey).value_or(QStringList());
    } catch (...) {
        co_return;
    }
    const QString model = deviceModel();

    for (const QString &entry : list) {
        const QStringList parts = entry.split(kSep);
        if (parts.size() < 5) {
            removeStored(entry);
            continue;
        }
        tavo::v1::DiagEventRequest request;
        request.set_event(parts[0].toStdString());
        request.set_reason(parts[1].toStdString());
        request.set_detail(parts[2].toStdString());
        request.set_device_model(model.toStdString());
        request.set_client_name("tavo_client");
        request.set_client_version("1.0.43");
        request.set_count(countOf(parts[3]));
        diag::setTimestamp(request.mutable_last_at(), diag::parseLocalTime(parts[4]));

        bool sent = true;
        try {
            co_await send(std::move(request));
        } catch (...) {
            sent = false;
        }
        if (!sent)
            break;
        // If the event was recorded again during the send, its stored text has a new count or
        // time, so nothing equals `entry` and the newer version stays.
        removeStored(entry);
    }
}

QString DiagEvents::deviceModel()
{
    static const QString model = [] {
        const QString os = QSysInfo::kernelType().toLower();
        return os.isEmpty() ? QStringLiteral("unknown") : os;
    }();
    return model;
}

} // namespace tavo
