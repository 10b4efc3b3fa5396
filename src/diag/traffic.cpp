/*
 * Counts bytes by traffic category and by connection, and keeps the counters as JSON in the
 * preferences store. A frame enters through `countFrame`, which classifies the envelope and passes
 * it to `recordSync`; that adds to the counters in memory and arms a timer for the write. `record`
 * is the awaiting path: it loads, probes the connectivity, adds and writes at once. Both meet in
 * `_add` and `_persist`. A write replaces the whole stored state, so the stored counters must
 * first be merged by `_loadNow` or given up by `reset`.
 */
#include "diag/traffic.h"

#include "store/prefs_store.h"

#include <QCoreApplication>

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace tavo {

namespace {

constexpr qint64 kMaxCount = std::numeric_limits<qint64>::max();
// The range of a stored `since`: the milliseconds a date-time of the original client can hold.
constexpr qint64 kMaxSinceMs = 8'640'000'000'000'000;

// Callers pass a positive `b`. The comparison is arranged so that it cannot overflow itself: with
// `a` 5 below the maximum and `b` 10, `a` exceeds maximum minus 10 and the result stays at the
// maximum.
qint64 saturatingAdd(qint64 a, qint64 b)
{
    if (b > 0 && a > kMaxCount - b)
        return kMaxCount;
    return a + b;
}

// A monotonic clock for the write delay, so that a change of the system time neither stalls nor
// hurries a write.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- A small JSON reader that keeps the order of object members ----------------------------
//
// QJsonObject sorts its keys; the stored counters depend on member order (the order in which
// categories were first counted), so reading keeps the text's order. Numbers written without
// fraction and exponent that fit in 64 bits read as integers, all others as doubles. A key
// given twice keeps its first place and takes the last value.

struct JsonValue {
    // The tag tells which of the fields below holds the value; the others keep their defaults.
    enum class Type { null, boolean, integer, number, string, array, object };
    // Declared here and defined below, because a member contains a complete JsonValue while a
    // JsonValue holds a vector of members.
    struct Member;

    Type type = Type::null;
    bool boolean = false;
    qint64 integer = 0;
    double number = 0;
    QString string;
    std::vector<JsonValue> array;
    std::vector<Member> object;

    const JsonValue *member(QStringView key) const;
};

struct JsonValue::Member {
    QString key;
    JsonValue value;
};

// Searches linearly and returns a pointer into this value, valid as long as the value lives and
// its members are unchanged. A missing key gives null, which differs from a member whose type is
// null.
const JsonValue *JsonValue::member(QStringView key) const
{
    for (const Member &m : object) {
        if (m.key == key)
            return &m.value;
    }
    return nullptr;
}

// A recursive-descent parser over a view, so the text must outlive the reader. Each read method
// starts at `_pos` and on success leaves it just after what it consumed. After a failure the
// position and the output may be half changed, and `document` discards them.
class JsonReader {
public:
    explicit JsonReader(QStringView text) : _text(text) {}

    std::optional<JsonValue> document()
    {
        JsonValue value;
        if (!readValue(value, 0))
            return std::nullopt;
        skipSpace();
        // Anything but white space after the top-level value makes the whole text invalid.
        if (_pos != _text.size())
            return std::nullopt;
        return value;
    }

private:
    // Bounds the recursion and with it the stack use. The top value has depth 0, so a value at
    // depth 64 is read and one at depth 65 fails the document.
    static constexpr int kMaxDepth = 64;

    void skipSpace()
    {
        while (_pos < _text.size()) {
            const char16_t c = _text[_pos].unicode();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++_pos;
        }
    }

    // Checks no word boundary: in "truex" the word matches, and the caller then fails on the x,
    // where it expects a separator or the end.
    bool literal(QLatin1String word)
    {
        if (_text.mid(_pos).startsWith(word)) {
            _pos += word.size();
            return true;
        }
        return false;
    }

    bool readValue(JsonValue &out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        skipSpace();
        if (_pos >= _text.size())
            return false;
        const char16_t c = _text[_pos].unicode();
        switch (c) {
        case '{': return readObject(out, depth);
        case '[': return readArray(out, depth);
        case '"':
            out.type = JsonValue::Type::string;
            return readString(out.string);
        case 't':
            out.type = JsonValue::Type::boolean;
            out.boolean = true;
            return literal(QLatin1String("true"));
        case 'f':
            out.type = JsonValue::Type::boolean;
            return literal(QLatin1String("false"));
        case 'n':
            out.type = JsonValue::Type::null;
            return literal(QLatin1String("null"));
        // Any other character lands here, also the closing bracket in "[1,]"; `readNumber` finds
        // no digit and fails, so trailing commas are refused.
        default: return readNumber(out);
        }
    }

    bool readObject(JsonValue &out, int depth)
    {
        out.type = JsonValue::Type::object;
        ++_pos; // '{'
        skipSpace();
        if (_pos < _text.size() && _text[_pos] == u'}') {
            ++_pos;
            return true;
        }
        while (true) {
            skipSpace();
            QString key;
            // `readString` skips one character without looking at it, so the quote has to be
            // checked first. Since a key must follow a comma, an object with a trailing comma
            // fails here.
            if (_pos >= _text.size() || _text[_pos] != u'"' || !readString(key))
                return false;
            skipSpace();
            if (_pos >= _text.size() || _text[_pos] != u':')
                return false;
            ++_pos;
            JsonValue value;
            if (!readValue(value, depth + 1))
                return false;
            // For the members a:1, b:2, a:3 the result is a:3, b:2: the value is replaced in
            // place, so the order of first appearance holds.
            auto it = std::find_if(out.object.begin(), out.object.end(),
                                   [&](const JsonValue::Member &m) { return m.key == key; });
            if (it != out.object.end())
                it->value = std::move(value);
            else
                out.object.push_back({std::move(key), std::move(value)});
            skipSpace();
            if (_pos >= _text.size())
                return false;
            if (_text[_pos] == u',') {
                ++_pos;
                continue;
            }
            if (_text[_pos] == u'}') {
                ++_pos;
                return true;
            }
            return false;
        }
    }

    bool readArray(JsonValue &out, int depth)
    {
        out.type = JsonValue::Type::array;
        ++_pos; // '['
        skipSpace();
        if (_pos < _text.size() && _text[_pos] == u']') {
            ++_pos;
            return true;
        }
        while (true) {
            JsonValue value;
            if (!readValue(value, depth + 1))
                return false;
            out.array.push_back(std::move(value));
            skipSpace();
            if (_pos >= _text.size())
                return false;
            if (_text[_pos] == u',') {
                ++_pos;
                continue;
            }
            if (_text[_pos] == u']') {
                ++_pos;
                return true;
            }
            return false;
        }
    }

    // Takes four hex digits or moves nothing. For "00e9" `v` goes 0, 0, 0xe, 0xe9.
    bool hex4(char16_t &out)
    {
        if (_pos + 4 > _text.size())
            return false;
        uint v = 0;
        for (qsizetype i = 0; i < 4; ++i) {
            const char16_t c = _text[_pos + i].unicode();
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint(c - 'A' + 10);
            else
                return false;
        }
        _pos += 4;
        out = char16_t(v);
        return true;
    }

    bool readString(QString &out)
    {
        ++_pos; // opening quote
        while (_pos < _text.size()) {
            const char16_t c = _text[_pos].unicode();
            ++_pos;
            if (c == '"')
                return true;
            // JSON allows control characters in a string only as escapes, so a raw line feed fails
            // the text.
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out.append(QChar(c));
                continue;
            }
            if (_pos >= _text.size())
                return false;
            const char16_t e = _text[_pos].unicode();
            ++_pos;
            switch (e) {
            case '"': out.append(u'"'); break;
            case '\\': out.append(u'\\'); break;
            case '/': out.append(u'/'); break;
            case 'b': out.append(u'\b'); break;
            case 'f': out.append(u'\f'); break;
            case 'n': out.append(u'\n'); break;
            case 'r': out.append(u'\r'); break;
            case 't': out.append(u'\t'); break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit))
                    return false;
                // An escape names one UTF-16 unit, which is also QString's unit, so two escapes
                // that form a surrogate pair join without extra work. A lone surrogate is kept as
                // it is.
                out.append(QChar(unit));
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    bool readNumber(JsonValue &out)
    {
        const qsizetype start = _pos;
        auto digit = [&](qsizetype i) { return i < _text.size() && _text[i] >= u'0' && _text[i] <= u'9'; };
        if (_pos < _text.size() && _text[_pos] == u'-')
            ++_pos;
        if (!digit(_pos))
            return false;
        // JSON forbids leading zeros: in "012" reading stops after the 0, and the caller then
        // fails on the 1.
        if (_text[_pos] == u'0') {
            ++_pos;
        } else {
            while (digit(_pos))
                ++_pos;
        }
        bool integral = true;
        if (_pos < _text.size() && _text[_pos] == u'.') {
            integral = false;
            ++_pos;
            if (!digit(_pos))
                return false;
            while (digit(_pos))
                ++_pos;
        }
        if (_pos < _text.size() && (_text[_pos] == u'e' || _text[_pos] == u'E')) {
            integral = false;
            ++_pos;
            if (_pos < _text.size() && (_text[_pos] == u'+' || _text[_pos] == u'-'))
                ++_pos;
            if (!digit(_pos))
                return false;
            while (digit(_pos))
                ++_pos;
        }
        const QStringView literalText = _text.mid(start, _pos - start);
        // 9223372036854775807 still reads as an integer; 9223372036854775808 does not fit, so it
        // falls through and is read as a double.
        if (integral) {
            bool ok = false;
            const qint64 v = literalText.toLongLong(&ok);
            if (ok) {
                out.type = JsonValue::Type::integer;
                out.integer = v;
                return true;
            }
        }
        // The grammar is checked above: an overflow reads as an infinity, an underflow as 0.
        out.type = JsonValue::Type::number;
        out.number = literalText.toDouble();
        return true;
    }

    QStringView _text;
    qsizetype _pos = 0;
};

// A stored count: the number truncated to an integer and clamped into the 64-bit range.
qint64 countOf(const JsonValue &v)
{
    if (v.type == JsonValue::Type::integer)
        return v.integer;
    const double d = v.number;
    if (std::isnan(d))
        return 0;
    // This literal rounds up to 2^63 as a double, so the test catches each value too large for the
    // cast below, infinity included. The next smaller double is 2^63 - 1024, which fits.
    if (d >= 9223372036854775807.0)
        return kMaxCount;
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // Truncates towards zero: 1.9 gives 1 and -0.5 gives 0.
    return qint64(std::trunc(d));
}

// Body cases whose schema name begins with "call" (case-sensitive), by field number.
const std::vector<bool> &callCases()
{
    // Built once from the protobuf descriptor as a table indexed by field number, with false in
    // the gaps. Without a oneof named "body" the table stays empty, and the bounds check in
    // `classifyEnvelope` then answers `other`.
    static const std::vector<bool> cases = [] {
        std::vector<bool> out;
        const auto *oneof = tavo::v1::Envelope::descriptor()->FindOneofByName("body");
        for (int i = 0; oneof && i < oneof->field_count(); ++i) {
            const auto *field = oneof->field(i);
            const size_t number = size_t(field->number());
            if (out.size() <= number)
                out.resize(number + 1, false);
            out[number] = QString::fromStdString(field->json_name()).startsWith(QLatin1String("call"));
        }
        return out;
    }();
    return cases;
}

TrafficCategory categoryOfAttachment(const tavo::v1::Attachment &attachment)
{
    const std::string &mime = attachment.mime();
    return trafficCategoryOf(
        mediaKindOf(QString::fromUtf8(mime.data(), qsizetype(mime.size())), attachment.waveform_size() > 0));
}

// The reverse of `trafficSliceKey`. An unknown name gives no slice, and `_applyRaw` skips that
// member.
std::optional<TrafficSlice> sliceOfKey(QStringView key)
{
    if (key == u"total")
        return TrafficSlice::total;
    if (key == u"wifi")
        return TrafficSlice::wifi;
    if (key == u"mobile")
        return TrafficSlice::mobile;
    return std::nullopt;
}

} // namespace

// These strings are member names in the stored JSON. If one changes here, counts stored under the
// old name are no longer recognised by `sliceOfKey`.
QString trafficSliceKey(TrafficSlice slice)
{
    switch (slice) {
    case TrafficSlice::total: return QStringLiteral("total");
    case TrafficSlice::wifi: return QStringLiteral("wifi");
    case TrafficSlice::mobile: return QStringLiteral("mobile");
    }
    return QStringLiteral("total");
}

// ---- Classification -------------------------------------------------------------------------

TrafficCategory TrafficMeter::classifyMessage(const tavo::v1::Message &message)
{
    if (!message.has_attachment())
        return TrafficCategory::messages;
    return categoryOfAttachment(message.attachment());
}

// Gives the whole frame one category, so the bytes of a frame with mixed content are not divided
// among its messages.
TrafficCategory TrafficMeter::classifyEnvelope(const tavo::v1::Envelope &envelope)
{
    using E = tavo::v1::Envelope;
    switch (envelope.body_case()) {
    case E::kSendMessage: {
        const auto &request = envelope.send_message();
        return request.has_attachment() ? categoryOfAttachment(request.attachment()) : TrafficCategory::messages;
    }
    case E::kNewMessage: return classifyMessage(envelope.new_message().message());
    case E::kMessageUpdated: return classifyMessage(envelope.message_updated().message());
    case E::kMessagePage:
        // The first message that is not plain decides for the page: for plain, A, B, B the answer
        // is A. An empty page counts as messages.
        for (const auto &message : envelope.message_page().messages()) {
            const TrafficCategory category = classifyMessage(message);
            if (category != TrafficCategory::messages)
                return category;
        }
        return TrafficCategory::messages;
    case E::kUpdateBatch: {
        // Majority rule: plain messages never compete; ties go to the first to appear.
        int plain = 0;
        QList<QPair<TrafficCategory, int>> tally;
        for (const auto &update : envelope.update_batch().updates()) {
            if (!update.has_message())
                continue;
            const TrafficCategory category = classifyMessage(update.message());
            if (category == TrafficCategory::messages) {
                ++plain;
                continue;
            }
            auto it = std::find_if(tally.begin(), tally.end(), [&](const auto &p) { return p.first == category; });
            if (it != tally.end())
                ++it->second;
            else
                tally.append({category, 1});
        }
        // With no attachment category in the batch, one plain message is enough for `messages`; a
        // batch whose updates carry no message at all is `other`.
        if (tally.isEmpty())
            return plain >= 1 ? TrafficCategory::messages : TrafficCategory::other;
        auto best = tally.cbegin();
        for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
            // The strict comparison keeps the earlier entry on a tie: A 2, B 3, C 3 gives B.
            if (it->second > best->second)
                best = it;
        }
        return best->first;
    }
    case E::BODY_NOT_SET: return TrafficCategory::other;
    default: break;
    }
    const auto &calls = callCases();
    // For a protobuf oneof the case value is the field number, so it can index the table directly.
    const size_t number = size_t(envelope.body_case());
    return number < calls.size() && calls[number] ? TrafficCategory::calls : TrafficCategory::other;
}

// ---- The meter ------------------------------------------------------------------------------

TrafficMeter::TrafficMeter(QObject *parent) : QObject(parent)
{
    _syncTimer.setSingleShot(true);
    connect(&_syncTimer, &QTimer::timeout, this, &TrafficMeter::persistPending);
    hookQuit();
}

// Arranges the final write at quit, without which frames counted since the last write would be
// lost. Without an application object it does nothing and may be called again; the flag prevents a
// second connection.
void TrafficMeter::hookQuit()
{
    if (_quitHooked)
        return;
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &TrafficMeter::persistPending);
        _quitHooked = true;
    }
}

TrafficMeter::~TrafficMeter()
{
    // Another meter may be registered by now, so the slot is cleared only if it still points here;
    // leaving it would keep a dangling pointer.
    if (frameCounter() == this)
        setFrameCounter(nullptr);
}

TrafficMeter &TrafficMeter::I()
{
    // Lives for the whole process; never destroyed, so that no write races static destruction.
    static TrafficMeter *instance = new TrafficMeter();
    return *instance;
}

void TrafficMeter::installFrameCounter()
{
    TrafficMeter &meter = I();
    meter.hookQuit(); // in case the meter was made before the application object
    setFrameCounter(&meter);
}

qint64 TrafficMeter::nowMs() const
{
    return _nowMs ? _nowMs() : QDateTime::currentMSecsSinceEpoch();
}

// A negative delay becomes 0. A timer already running keeps its time; the new value applies when
// the next recording arms it.
void TrafficMeter::setSyncPersistDelay(std::chrono::milliseconds delay)
{
    _syncDelay = std::max(delay, std::chrono::milliseconds(0));
}

// Expects a positive byte count, which both callers check. A category new to the slice goes to the
// end, and this order of first counting is what `toJson` writes.
void TrafficMeter::_add(TrafficSlice s, TrafficCategory category, qint64 bytes)
{
    CategoryCounts &counts = slice(s);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &p) { return p.first == category; });
    if (it != counts.end())
        it->second = saturatingAdd(it->second, bytes);
    else
        counts.append({category, bytes});
    // The first count starts the period; later counts leave the start alone.
    if (!_sinceMs)
        _sinceMs = nowMs();
}

// Cannot await, so it uses the connection last reported to `updateConnectivity` instead of
// probing, and does not wait for the stored counters: `_loadNow` adds those later. Until a
// connection is known only the total grows, so wifi plus mobile may be less than the total.
void TrafficMeter::recordSync(TrafficCategory category, qint64 bytes)
{
    if (bytes <= 0)
        return;
    _add(TrafficSlice::total, category, bytes);
    if (_onWifi)
        _add(*_onWifi ? TrafficSlice::wifi : TrafficSlice::mobile, category, bytes);
    Q_EMIT changed();
    scheduleSyncPersist();
}

void TrafficMeter::countFrame(const tavo::v1::Envelope &envelope, qint64 bytes)
{
    try {
        recordSync(classifyEnvelope(envelope), bytes);
    } catch (...) {
        // Counting never stops a frame.
    }
}

void TrafficMeter::scheduleSyncPersist()
{
    const qint64 now = steadyMs();
    if (!_dirty) {
        _dirty = true;
        _firstDirtyMs = now;
    }
    const qint64 delay = _syncDelay.count();
    // Each recording restarts the timer, so steady traffic could put the write off for good; this
    // caps the wait at ten delays after the first unsaved count. With a delay of 1000 ms and a
    // recording 9500 ms after that first one, the timer gets 500 ms.
    const qint64 latest = _firstDirtyMs + 10 * delay - now;
    _syncTimer.start(int(std::clamp<qint64>(std::min(delay, latest), 0, std::numeric_limits<int>::max())));
}

void TrafficMeter::persistPending()
{
    if (!_dirty)
        return;
    // Frames may have been counted before anything was read. Writing without this merge would
    // replace the stored totals with just those frames.
    _loadNow();
    _persist();
}

// Loads before it adds, because `_persist` at the end overwrites the stored text. A count of 0 or
// less returns before any load or probe.
QCoro::Task<void> TrafficMeter::record(TrafficCategory category, qint64 bytes)
{
    if (bytes <= 0)
        co_return;
    co_await _ensureLoaded();
    const TrafficSlice resolved = co_await _resolveSlice();
    // No suspension point follows, so the total and the connection's slice grow together. `total`
    // as the resolved slice means the connection is unknown; the test below keeps those bytes from
    // being added to the total twice.
    _add(TrafficSlice::total, category, bytes);
    if (resolved != TrafficSlice::total)
        _add(resolved, category, bytes);
    Q_EMIT changed();
    _persist();
}

QCoro::Task<TrafficSlice> TrafficMeter::_resolveSlice()
{
    ConnectivityKinds kinds;
    try {
        if (_probe)
            kinds = co_await _probe();
        else
            kinds = co_await probeConnectivity(std::chrono::seconds(2));
    } catch (...) {
        // A failed probe counts as no known connection: the bytes still go into the total.
        kinds.clear();
    }
    // Wifi or ethernet wins when several kinds are present, so a VPN over wifi counts as wifi; a
    // VPN reported without them counts as mobile.
    if (kinds.contains(ConnectivityKind::wifi) || kinds.contains(ConnectivityKind::ethernet))
        co_return TrafficSlice::wifi;
    if (kinds.contains(ConnectivityKind::mobile) || kinds.contains(ConnectivityKind::vpn))
        co_return TrafficSlice::mobile;
    co_return TrafficSlice::total;
}

QCoro::Task<void> TrafficMeter::reset()
{
    for (auto &counts : _counters)
        counts.clear();
    // The new period starts at the reset itself, not at the next count.
    _sinceMs = nowMs();
    // The stored state is overwritten now; a later first read must not bring it back.
    _loaded = true;
    Q_EMIT changed();
    _persist();
    co_return;
}

// Uses the same precedence as `_resolveSlice`, but kinds that match neither group, or an empty
// set, leave the last known connection in force.
void TrafficMeter::updateConnectivity(const ConnectivityKinds &kinds)
{
    if (kinds.contains(ConnectivityKind::wifi) || kinds.contains(ConnectivityKind::ethernet))
        _onWifi = true;
    else if (kinds.contains(ConnectivityKind::mobile) || kinds.contains(ConnectivityKind::vpn))
        _onWifi = false;
}

// Derived on each call from the category counts and held at the 64-bit maximum instead of
// wrapping.
qint64 TrafficMeter::totalOf(TrafficSlice s) const
{
    qint64 sum = 0;
    for (const auto &p : slice(s))
        sum = saturatingAdd(sum, p.second);
    return sum;
}

qint64 TrafficMeter::count(TrafficSlice s, TrafficCategory category) const
{
    for (const auto &p : slice(s)) {
        if (p.first == category)
            return p.second;
    }
    return 0;
}

TrafficMeter::CategoryCounts TrafficMeter::counters(TrafficSlice s) const { return slice(s); }

// Empty until something was counted, loaded with a start time, or reset.
std::optional<QDateTime> TrafficMeter::since() const
{
    if (!_sinceMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*_sinceMs, Qt::LocalTime);
}

// Writes the form that `_applyRaw` reads, in counter order. With a start of 1000 and 40 bytes in
// one category k of the total, the text is {"since":1000,"slices":{"total":{"k":40}}}. Empty
// slices are left out and read back as empty.
QString TrafficMeter::toJson() const
{
    QString out = QStringLiteral("{\"since\":");
    out += _sinceMs ? QString::number(*_sinceMs) : QStringLiteral("null");
    out += QStringLiteral(",\"slices\":{");
    bool firstSlice = true;
    for (TrafficSlice s : {TrafficSlice::total, TrafficSlice::wifi, TrafficSlice::mobile}) {
        const CategoryCounts &counts = slice(s);
        if (counts.isEmpty())
            continue;
        if (!firstSlice)
            out += u',';
        firstSlice = false;
        out += u'"' + trafficSliceKey(s) + QStringLiteral("\":{");
        bool firstCategory = true;
        for (const auto &[category, bytes] : counts) {
            if (!firstCategory)
                out += u',';
            firstCategory = false;
            // Category keys are plain ASCII names; nothing to escape.
            out += u'"' + TrafficCategoryLabelX::key(category) + QStringLiteral("\":") + QString::number(bytes);
        }
        out += u'}';
    }
    out += QStringLiteral("}}");
    return out;
}

// Gives the synchronous load an awaitable form for `record`; it has no suspension point of its
// own.
QCoro::Task<void> TrafficMeter::_ensureLoaded()
{
    _loadNow();
    co_return;
}

void TrafficMeter::_loadNow()
{
    if (_loaded)
        return;
    // Set first: the read below is the only one, whatever happens in it.
    _loaded = true;

    // Counts made so far are set aside so that the stored ones come first in the order. A category
    // with 500 stored and 40 in memory ends at 540; one that is not stored is appended.
    const std::array<CategoryCounts, 3> before = _counters;
    const std::optional<qint64> sinceBefore = _sinceMs;
    for (auto &counts : _counters)
        counts.clear();
    _sinceMs.reset();

    try {
        if (PrefsStore::hasShared()) {
            if (const auto text = PrefsStore::shared().getString(storageKey))
                _applyRaw(*text);
        }
    } catch (...) {
        // Reading never fails towards the caller.
    }

    // Counts made before the read finished are added to the stored ones.
    for (size_t i = 0; i < before.size(); ++i) {
        for (const auto &[category, bytes] : before[i]) {
            CategoryCounts &counts = _counters[i];
            // Captured by name: clang 15 (the fuzz build) does not capture structured bindings.
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [category = category](const auto &p) { return p.first == category; });
            if (it != counts.end())
                it->second = saturatingAdd(it->second, bytes);
            else
                counts.append({category, bytes});
        }
    }
    // The merged counts cover both periods, so the earlier start is the right one.
    if (sinceBefore)
        _sinceMs = _sinceMs ? std::min(*_sinceMs, *sinceBefore) : *sinceBefore;
    Q_EMIT changed();
}

// Applies the text step by step and stops at the first part of the wrong type, keeping what was
// applied up to there. Text that does not parse, or whose top value is no object, changes nothing.
void TrafficMeter::_applyRaw(const QString &text)
{
    if (text.isEmpty())
        return;
    const std::optional<JsonValue> doc = JsonReader(text).document();
    if (!doc || doc->type != JsonValue::Type::object)
        return;

    // A missing or null start still lets the counters be read, whereas a start of another type, a
    // fraction or an exponent form included, ends the reading before any count is taken.
    const JsonValue *since = doc->member(u"since");
    if (!since || since->type == JsonValue::Type::null)
        _sinceMs.reset();
    else if (since->type == JsonValue::Type::integer)
        _sinceMs = std::clamp(since->integer, -kMaxSinceMs, kMaxSinceMs);
    else
        return;

    const JsonValue *slices = doc->member(u"slices");
    if (!slices || slices->type == JsonValue::Type::null)
        return;
    if (slices->type != JsonValue::Type::object)
        return;
    for (const auto &[name, value] : slices->object) {
        const auto s = sliceOfKey(name);
        if (!s)
            continue;
        if (value.type != JsonValue::Type::object)
            return;
        CategoryCounts &counts = slice(*s);
        QList<TrafficCategory> seen; // categories this text has set in this slice
        for (const auto &[key, number] : value.object) {
            if (number.type != JsonValue::Type::integer && number.type != JsonValue::Type::number)
                return;
            const qint64 n = countOf(number);
            // Drops zero and negative counts, and fractions such as 0.9 that truncate to 0, so a
            // loaded entry holds at least 1.
            if (n < 1)
                continue;
            const TrafficCategory category = TrafficCategoryLabelX::fromKey(key);
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto &p) { return p.first == category; });
            // A category in `seen` has an entry in `counts`, so `it` is valid here. Two unknown
            // names with 10 and 5 give `other` 15, while the first name of a category replaces
            // what the slice held.
            if (seen.contains(category)) {
                // Another name for the same category (unknown names all read as `other`).
                it->second = saturatingAdd(it->second, n);
            } else if (it != counts.end()) {
                it->second = n;
                seen.append(category);
            } else {
                counts.append({category, n});
                seen.append(category);
            }
        }
    }
}

// Writes the complete state, which covers the counts the timer was waiting to save, so the dirty
// mark and the timer are cleared first. Without a store the counters simply stay in memory.
void TrafficMeter::_persist()
{
    _dirty = false;
    _syncTimer.stop();
    if (!PrefsStore::hasShared())
        return;
    try {
        PrefsStore::shared().setString(storageKey, toJson());
    } catch (...) {
        // Store errors are ignored; the next write tries again with the whole state.
    }
}

} // namespace tavo
