#pragma once

// The traffic meter: bytes moved over the network, per network slice (all traffic, Wi-Fi,
// mobile) and traffic category, kept in the preferences store under "tavo.traffic.v1". Protocol
// frames are counted synchronously by the connection (`recordSync`); media bodies are counted by
// media transfer (`record`), which probes the current network for each count.
//
// Persistence and reading:
// - Frame counts (`recordSync`) are persisted too: a write follows about 2 s after the last
//   frame count (and at the latest 20 s after the first unsaved one, so a steady stream of
//   frames cannot postpone it for ever), and one is made when the program ends
//   (QCoreApplication::aboutToQuit). `record` and `reset` still write at once.
// - The first read is single-flight and merges: counts made before it finished are added to
//   the stored ones (not replaced by them), and `since` becomes the earlier of the two. A
//   `reset` before the first read marks the counters loaded, so that an older stored state can
//   never come back over it. With the synchronous preferences store two reads never overlap.
// - Reading (`_applyRaw`): several category names that read as `other` (unknown names, and
//   "other" itself) add up instead of overwriting each other; numbers are clamped into the
//   64-bit range (counts) and into ±8.64e15 ms (`since`), never converted with undefined
//   behaviour; member order of the stored text is kept, so a read-and-write round trip gives
//   the same text.

#include "contracts/envelope.pb.h"
#include "contracts/model.pb.h"
#include "protocol/hooks.h"

#include "protocol/media_kind.h"
#include "diag/connectivity.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace tavo {

// The network slice of a count. In the stored JSON each slice is written under its name.
enum class TrafficSlice { total, wifi, mobile };

QString trafficSliceKey(TrafficSlice slice);

class TrafficMeter : public QObject, public FrameCounter {
    Q_OBJECT

public:
    // The preferences key of the stored counters.
    static inline const QString storageKey = QStringLiteral("tavo.traffic.v1");

    // One slice's counts, in the order in which the categories were first counted.
    using CategoryCounts = QList<QPair<TrafficCategory, qint64>>;

    // A fresh meter (tests make their own; the program uses `I`). It reads and writes
    // PrefsStore::shared() when one is set, and nothing otherwise.
    explicit TrafficMeter(QObject *parent = nullptr);
    ~TrafficMeter() override;

    // The process-wide instance, created at its first use.
    static TrafficMeter &I();
    // Makes `I` the connection's frame counter (protocol/hooks.h) and makes sure its pending
    // frame counts are written when the application quits. The process entry calls it once at
    // start, after creating the application object, beside `I()._ensureLoaded()`.
    static void installFrameCounter();

    // The category of one protocol frame, and of one message record.
    static TrafficCategory classifyEnvelope(const tavo::v1::Envelope &envelope);
    static TrafficCategory classifyMessage(const tavo::v1::Message &message);

    // Counts protocol frame bytes at once; does nothing for a count of 0 or less. Never throws.
    void recordSync(TrafficCategory category, qint64 bytes);
    // Counts media body bytes: reads the saved counters first, probes the network, counts,
    // writes. Does nothing (and neither reads nor writes the store) for a count of 0 or less.
    QCoro::Task<void> record(TrafficCategory category, qint64 bytes);
    // Clears every counter, restarts `since`, writes the store.
    QCoro::Task<void> reset();
    // Takes the kinds of a connectivity change: Wi-Fi or Ethernet sets onWifi, else mobile or
    // VPN clears it, else it keeps its value. No notification.
    void updateConnectivity(const ConnectivityKinds &kinds);

    qint64 totalOf(TrafficSlice slice) const;
    qint64 count(TrafficSlice slice, TrafficCategory category) const;
    CategoryCounts counters(TrafficSlice slice) const;
    // Local time from which the counters run; none while absent.
    std::optional<QDateTime> since() const;
    std::optional<qint64> sinceMs() const { return _sinceMs; }
    std::optional<bool> onWifi() const { return _onWifi; }

    // The stored form: {"since":<ms or null>,"slices":{"total":{...},"wifi":{...},"mobile":{...}}},
    // compact; slices without counts left out; categories in first-count order.
    QString toJson() const;

    // Reads the saved counters unless already read (single-flight; see the decisions above).
    QCoro::Task<void> _ensureLoaded();
    bool isLoaded() const { return _loaded; }
    // Applies one stored text: "since" (absent or null: none; an integer: milliseconds since the
    // epoch) and the counts of "slices", each value of at least 1 replacing that category's count
    // (truncated to an integer); other counts stay. A type mismatch or undecodable text stops
    // the application; what was applied before it stays.
    void _applyRaw(const QString &text);

    // Writes at once when frame counts are waiting for their delayed write.
    void persistPending();
    bool hasPendingWrite() const { return _dirty; }

    // The connectivity probe of `record` (default: probeConnectivity with its 2 s limit).
    void setProbe(ConnectivityProbe probe) { _probe = std::move(probe); }
    // The clock of `since`, in milliseconds since the epoch (default: the system clock).
    void setClock(std::function<qint64()> nowMs) { _nowMs = std::move(nowMs); }
    // The quiet time after the last frame count before it is written (default 2 s); the write
    // comes at the latest after ten times that since the first unsaved count.
    void setSyncPersistDelay(std::chrono::milliseconds delay);

    // FrameCounter: recordSync(classifyEnvelope(envelope), bytes), failures swallowed.
    void countFrame(const tavo::v1::Envelope &envelope, qint64 bytes) override;

Q_SIGNALS:
    void changed();

private:
    CategoryCounts &slice(TrafficSlice s) { return _counters[size_t(s)]; }
    const CategoryCounts &slice(TrafficSlice s) const { return _counters[size_t(s)]; }
    void _add(TrafficSlice s, TrafficCategory category, qint64 bytes);
    QCoro::Task<TrafficSlice> _resolveSlice();
    void _loadNow();
    void _persist();
    void scheduleSyncPersist();
    void hookQuit();
    qint64 nowMs() const;

    std::array<CategoryCounts, 3> _counters;
    std::optional<qint64> _sinceMs;
    std::optional<bool> _onWifi;
    ConnectivityProbe _probe;
    std::function<qint64()> _nowMs;
    bool _loaded = false;
    bool _quitHooked = false;
    bool _dirty = false;            // frame counts not yet written
    qint64 _firstDirtyMs = 0;       // steady time of the first unsaved frame count
    std::chrono::milliseconds _syncDelay{2000};
    QTimer _syncTimer;
};

} // namespace tavo
