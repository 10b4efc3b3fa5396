#pragma once

// Diagnostic events: a short, de-duplicated log of named events (the camera's
// "camera.exception", the call engine's "call.media.operation_failed", ...) kept in the
// preferences store under "tavo.diag.events" and sent to the server after each connect.
//
// The store is one string list; each entry joins five fields with U+0000: event, reason, detail
// (at most 200 UTF-16 units), count (decimal), local time of the latest recording (ISO 8601
// without zone, with milliseconds). The pair (event, reason) names an entry; the list keeps at
// most 20 entries, in the order of their first recording.
//
// Beyond the plain read-change-write cycle:
// - Recording is synchronous (the preferences store is), so two recordings never overwrite
//   each other; a flush removes each sent entry from the list as it is stored at that moment,
//   so a recording made while a send is under way is kept.
// - A second flush while one runs returns at once (one delivery at a time).
// - Cuts never split a surrogate pair; a U+0000 inside a given text becomes U+FFFD so that the
//   entry keeps its fields.

#include "contracts/envelope.pb.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QString>

#include <functional>

namespace tavo {

// Sends one event to the server (the connection's `diagEvent`); fails by throwing.
using DiagEventSender = std::function<QCoro::Task<void>(tavo::v1::DiagEventRequest)>;

class DiagEvents {
public:
    static inline const QString storageKey = QStringLiteral("tavo.diag.events");
    static constexpr int maxEntries = 20;
    static constexpr qsizetype maxDetail = 200;

    // Stores a new entry or counts one more occurrence of (event, reason). Never throws; a
    // failure leaves the stored list as it was.
    static void record(const QString &event, const QString &reason, const QString &detail = QString());

    // Sends the stored events one by one, oldest first, dropping each one that was sent; stops
    // at the first failure and keeps that entry and all after it. Malformed entries (fewer than
    // five fields) are dropped without sending. Never throws.
    static QCoro::Task<void> flush(DiagEventSender send);

    // The device model sent with every event: the lower-case name of the operating system
    // ("linux"), or "unknown". Worked out once per process.
    static QString deviceModel();
};

// Helpers shared by the diagnostic events and the crash reports.
namespace diag {

// The local time now, from the injectable clock (the system clock by default).
QDateTime now();
void setClock(std::function<QDateTime()> clock);

// "2024-05-06T07:08:09.010": local time, no zone designator, milliseconds.
QString localTimeText(const QDateTime &time);
// The time of a stored text; the epoch (as a local time) when the text is not a date-time.
QDateTime parseLocalTime(const QString &text);
// The first `max` UTF-16 units of a text, one less when the cut would split a surrogate pair.
QString cutUtf16(const QString &text, qsizetype max);
// A text that can stand as one field of a U+0000-joined entry.
QString fieldText(const QString &text);

void setTimestamp(google::protobuf::Timestamp *out, const QDateTime &time);

} // namespace diag

} // namespace tavo
