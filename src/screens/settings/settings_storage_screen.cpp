/*
 * Supplies the storage page with disk usage, cache cleaning, traffic counts and auto-download
 * rules. Usage is a snapshot: _recalc measures it when the page completes and again after a
 * cleaning, and the ring, legend and cleanup lists are computed from that copy on demand. Traffic
 * and rules are read live from the meter and the policy, whose changed signals are passed on. The
 * page must complete before the default meter and policy are connected. Texts are built on each
 * read, so a language change only needs the signals repeated.
 */
#include "screens/settings/settings_storage_screen.h"

#include "diag/traffic.h"
#include "l10n/l10n.h"
#include "store/auto_download.h"
#include "store/local_db_path_io.h"

#include <QDate>

#include <algorithm>

namespace tavo {

namespace {

// Gives the order of the ring segments and the cleanup list. Its size is also the upper bound in
// clearCache, which relies on the enumerators running from 0 to 6.
constexpr std::array<MediaKind, 7> kMediaKinds = {MediaKind::photo, MediaKind::video, MediaKind::stickerEmoji,
                                                   MediaKind::document, MediaKind::audio, MediaKind::voice,
                                                   MediaKind::other};
constexpr std::array<TrafficCategory, 8> kTrafficCategories = {
    TrafficCategory::messages, TrafficCategory::photo, TrafficCategory::video, TrafficCategory::files,
    TrafficCategory::stickers, TrafficCategory::voice, TrafficCategory::calls, TrafficCategory::other};
// The size drop-down: 0 is no limit, the others megabytes.
constexpr std::array<qint64, 6> kMaxMegabytes = {0, 1, 5, 10, 50, 100};
// The "megabytes" of the size limit are binary: 5 is stored as 5242880 bytes.
constexpr qint64 kMebibyte = 1048576;

QString separated(const QString &size, const QString &percent)
{
    return size + QStringLiteral("  ·  ") + percent;
}

// This sum is both the figure shown as used and the base of the legend's percentages, so the two
// must be changed together.
qint64 usedBytes(const StorageUsage &usage)
{
    return usage.cacheBytes + usage.databaseBytes + usage.otherBytes;
}

QVariantMap ringEntryMap(const RingEntry &entry)
{
    return {{QStringLiteral("bytes"), entry.bytes},
            {QStringLiteral("color"), entry.color},
            {QStringLiteral("label"), entry.label}};
}

} // namespace

SettingsStorageScreenController::SettingsStorageScreenController(QObject *parent) : QObject(parent)
{
    _options.appSupportFolder = appSupportDir();
    // Every text the controller makes follows the language.
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, [this] {
        Q_EMIT usageChanged();
        Q_EMIT trafficChanged();
        Q_EMIT autoDownloadChanged();
    });
    // Counts each autoDownloadChanged whatever caused it: a language change, a new policy object
    // or an edited rule.
    connect(this, &SettingsStorageScreenController::autoDownloadChanged, this, [this] { ++_autoDownloadRevision; });
}

SettingsStorageScreenController::~SettingsStorageScreenController()
{
    *_alive = false;
}

void SettingsStorageScreenController::setTrafficMeter(TrafficMeter *meter)
{
    // Stops a meter that is being replaced from raising trafficChanged; one already destroyed has
    // cleared the QPointer.
    if (_trafficMeter)
        disconnect(_trafficMeter, nullptr, this, nullptr);
    _trafficMeter = meter;
    connect(&_meter(), &TrafficMeter::changed, this, &SettingsStorageScreenController::trafficChanged);
    Q_EMIT trafficChanged();
}

void SettingsStorageScreenController::setPolicy(AutoDownloadPolicy *policy)
{
    if (_autoDownload)
        disconnect(_autoDownload, nullptr, this, nullptr);
    _autoDownload = policy;
    connect(&_policy(), &AutoDownloadPolicy::changed, this, &SettingsStorageScreenController::autoDownloadChanged);
    Q_EMIT autoDownloadChanged();
}

TrafficMeter &SettingsStorageScreenController::_meter() const
{
    return _trafficMeter ? *_trafficMeter : TrafficMeter::I();
}

AutoDownloadPolicy &SettingsStorageScreenController::_policy() const
{
    return _autoDownload ? *_autoDownload : AutoDownloadPolicy::I();
}

void SettingsStorageScreenController::componentComplete()
{
    // The two guards are independent, since either object may have been supplied on its own. An
    // object set earlier already has its connection, and a second one would double each signal.
    if (!_trafficMeter)
        connect(&_meter(), &TrafficMeter::changed, this, &SettingsStorageScreenController::trafficChanged);
    if (!_autoDownload)
        connect(&_policy(), &AutoDownloadPolicy::changed, this, &SettingsStorageScreenController::autoDownloadChanged);
    _recalc();
}

QCoro::Task<void> SettingsStorageScreenController::_recalc()
{
    // Measuring suspends, and the page can be closed meanwhile. The copied pointer keeps the flag
    // readable after the controller is gone.
    const std::shared_ptr<bool> alive = _alive;
    MediaCache &cache = _cache ? *_cache : MediaCache::instance();
    const StorageUsage usage = co_await measureStorage(cache, _options);
    if (!*alive)
        co_return;
    // Both fields are updated before either signal, so a listener sees the new figures and the
    // finished loading state together.
    _usage = usage;
    _loading = false;
    Q_EMIT usageChanged();
    Q_EMIT measured();
}

void SettingsStorageScreenController::setOutlineColor(const QColor &color)
{
    if (color == _outline)
        return;
    _outline = color;
    // The colour is part of the entries that the ring and legend return, so they have to be read
    // again although no size changed.
    Q_EMIT usageChanged();
}

void SettingsStorageScreenController::setTertiaryColor(const QColor &color)
{
    if (color == _tertiary)
        return;
    _tertiary = color;
    Q_EMIT usageChanged();
}

QString SettingsStorageScreenController::_percent(qint64 part, qint64 total)
{
    // Avoids dividing by zero before the first measurement or with no traffic.
    if (total <= 0)
        return QStringLiteral("0 %");
    // Half away from zero, in integers: (2 × 100 × part ± total) / (2 × total).
    const __int128 twice = __int128(part) * 200;
    // For 1 of 3 this is (200 + 3) / 6 = 33; for 1 of 200, exactly half a percent, it is (200 +
    // 200) / 400 = 1. The 128-bit type matters because a large qint64 times 200 would overflow.
    const __int128 rounded = twice >= 0 ? (twice + total) / (2 * __int128(total)) : (twice - total) / (2 * __int128(total));
    return QString::number(qint64(rounded)) + QStringLiteral(" %");
}

QString SettingsStorageScreenController::_fmtDate(const QDate &date)
{
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

QString SettingsStorageScreenController::_mediaLabel(MediaKind kind)
{
    switch (kind) {
    case MediaKind::photo: return L::catPhotos();
    case MediaKind::video: return L::catVideos();
    case MediaKind::stickerEmoji: return L::catStickers();
    case MediaKind::document: return L::catDocuments();
    case MediaKind::audio: return L::catAudio();
    case MediaKind::voice: return L::catVoice();
    case MediaKind::other: return L::catOtherTemp();
    }
    // The switch has no default, so compiler warnings can point out an enumerator added without a
    // label. This line is reached only by a value that matches no case.
    return {};
}

QColor SettingsStorageScreenController::_mediaColor(MediaKind kind, const QColor &outline)
{
    switch (kind) {
    case MediaKind::photo: return QColor::fromRgba(0xFF4FA3E3);
    case MediaKind::video: return QColor::fromRgba(0xFF8B6CE7);
    case MediaKind::stickerEmoji: return QColor::fromRgba(0xFFF0A64C);
    case MediaKind::document: return QColor::fromRgba(0xFF57B87B);
    case MediaKind::audio: return QColor::fromRgba(0xFFE36B9E);
    case MediaKind::voice: return QColor::fromRgba(0xFF53BFC7);
    // Has no fixed colour and follows the theme's outline, as the database segment does in
    // _ringEntries.
    case MediaKind::other: return outline;
    }
    return outline;
}

QString SettingsStorageScreenController::_trafficLabel(TrafficCategory category)
{
    switch (category) {
    case TrafficCategory::messages: return L::trafficMessages();
    case TrafficCategory::photo: return L::catPhotos();
    case TrafficCategory::video: return L::catVideos();
    case TrafficCategory::files: return L::catDocuments();
    case TrafficCategory::stickers: return pick(QStringLiteral("Стикеры"), QStringLiteral("Stickers"));
    case TrafficCategory::voice: return L::catVoice();
    case TrafficCategory::calls: return L::trafficCalls();
    case TrafficCategory::other: return L::trafficOtherData();
    }
    return {};
}

QList<RingEntry> SettingsStorageScreenController::_ringEntries(const StorageUsage &usage, const QColor &outline,
                                                               const QColor &tertiary)
{
    QList<RingEntry> entries;
    // Segments come in a fixed order: media kinds, then the database, then other data. Empty ones
    // are left out, so the list can be shorter than the kinds or have no entries at all.
    for (MediaKind kind : kMediaKinds) {
        const qint64 bytes = usage.stats.value(kind).bytes;
        if (bytes > 0)
            entries.append({bytes, _mediaColor(kind, outline), _mediaLabel(kind)});
    }
    if (usage.databaseBytes > 0)
        entries.append({usage.databaseBytes, outline, L::catDatabase()});
    if (usage.otherBytes > 0)
        entries.append({usage.otherBytes, tertiary, L::catOtherApp()});
    return entries;
}

QList<RingEntry> SettingsStorageScreenController::_legendEntries(const StorageUsage &usage, const QColor &outline,
                                                                 const QColor &tertiary)
{
    QList<RingEntry> entries = _ringEntries(usage, outline, tertiary);
    // Largest first. Stability keeps equal sizes in ring order, so they do not swap places between
    // reads: 30, 50, 30 becomes 50 and then the two 30s as they stood.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RingEntry &a, const RingEntry &b) { return a.bytes > b.bytes; });
    return entries;
}

QVariantList SettingsStorageScreenController::ringEntries() const
{
    QVariantList list;
    for (const RingEntry &entry : _ringEntries(_usage, _outline, _tertiary))
        list.append(ringEntryMap(entry));
    return list;
}

QVariantList SettingsStorageScreenController::legendEntries() const
{
    const qint64 total = usedBytes(_usage);
    QVariantList list;
    for (const RingEntry &entry : _legendEntries(_usage, _outline, _tertiary)) {
        QVariantMap map = ringEntryMap(entry);
        // Each share is rounded by itself, so the column need not add up to 100: three equal parts
        // show 33 % each.
        map.insert(QStringLiteral("value"), separated(formatBytes(entry.bytes), _percent(entry.bytes, total)));
        list.append(map);
    }
    return list;
}

QString SettingsStorageScreenController::usedText() const
{
    return formatBytes(usedBytes(_usage));
}

QString SettingsStorageScreenController::cachePartText() const
{
    return L::cachePart(formatBytes(_usage.cacheBytes));
}

QVariantList SettingsStorageScreenController::cleanupKinds() const
{
    QVariantList list;
    for (MediaKind kind : kMediaKinds) {
        const qint64 bytes = _usage.stats.value(kind).bytes;
        // The number in "kind" is what clearCache expects back, so the page can return its
        // selection unchanged.
        if (bytes > 0)
            list.append(QVariantMap{{QStringLiteral("kind"), int(kind)},
                                    {QStringLiteral("label"), _mediaLabel(kind)},
                                    {QStringLiteral("sizeText"), formatBytes(bytes)}});
    }
    return list;
}

void SettingsStorageScreenController::clearCache(const QVariantList &kinds)
{
    // A set, so a kind listed twice is purged once. Numbers outside the known range are skipped,
    // not treated as an error.
    QSet<MediaKind> set;
    for (const QVariant &kind : kinds) {
        const int value = kind.toInt();
        if (value >= 0 && value < int(kMediaKinds.size()))
            set.insert(MediaKind(value));
    }
    // An empty selection starts nothing, and a second request during a cleaning is dropped, not
    // queued.
    if (set.isEmpty() || _cleaning)
        return;
    _clean(set);
}

QCoro::Task<void> SettingsStorageScreenController::_clean(QSet<MediaKind> kinds)
{
    const std::shared_ptr<bool> alive = _alive;
    // Set before the first suspension, so the test in clearCache already holds when this call
    // returns to it.
    _cleaning = true;
    Q_EMIT cleaningChanged();
    MediaCache &cache = _cache ? *_cache : MediaCache::instance();
    qint64 freed = 0;
    try {
        // Runs synchronously, before anything is awaited, so the caller waits for the deletion
        // itself.
        freed = cache.purge(kinds);
    } catch (...) {
        // A failed purge counts as nothing freed, and the sizes are still measured again below.
        freed = 0;
    }
    // Awaited so that the page has the new sizes before it hears that cleaning ended. _recalc
    // returns quietly if the controller is gone, hence the separate test that follows.
    co_await _recalc();
    if (!*alive)
        co_return;
    _cleaning = false;
    Q_EMIT cleaningChanged();
    Q_EMIT cleaned(QStringLiteral("Кеш очищен: освобождено ") + formatBytes(freed));
}

void SettingsStorageScreenController::setTrafficSlice(int slice)
{
    // Only 0 to 2 are accepted, because the value is later cast straight to TrafficSlice.
    if (slice < 0 || slice > 2 || slice == _slice)
        return;
    _slice = slice;
    // The rows and the reset button's state both depend on the slice, so the signal for new counts
    // serves here too.
    Q_EMIT trafficChanged();
}

QVariantList SettingsStorageScreenController::trafficRows() const
{
    const TrafficMeter &meter = _meter();
    const TrafficSlice slice = TrafficSlice(_slice);
    const qint64 total = meter.totalOf(slice);
    QVariantList list;
    for (TrafficCategory category : kTrafficCategories) {
        const qint64 bytes = meter.count(slice, category);
        // Unlike the ring, categories with no traffic keep their row, so the table has the same
        // eight lines in every slice.
        list.append(QVariantMap{{QStringLiteral("label"), _trafficLabel(category)},
                                {QStringLiteral("value"), separated(formatBytes(bytes), _percent(bytes, total))}});
    }
    return list;
}

QString SettingsStorageScreenController::trafficSinceText() const
{
    const std::optional<QDateTime> since = _meter().since();
    return since ? L::trafficSince(_fmtDate(since->date())) : L::trafficSinceStart();
}

bool SettingsStorageScreenController::trafficResetEnabled() const
{
    // Looks at the chosen slice only, so the button can be disabled here while another slice has
    // traffic.
    return _meter().totalOf(TrafficSlice(_slice)) != 0;
}

void SettingsStorageScreenController::resetTraffic()
{
    // Emits nothing itself; the page refreshes when the meter raises changed.
    _meter().reset();
}

QVariantMap SettingsStorageScreenController::rules(int network) const
{
    // 1 selects mobile and any other number falls back to Wi-Fi; setRule maps the same way.
    const SliceRules &r = _policy().rules(network == 1 ? NetworkSlice::mobile : NetworkSlice::wifi);
    return {{QStringLiteral("enabled"), r.enabled},
            {QStringLiteral("photos"), r.photos},
            {QStringLiteral("videos"), r.videos},
            {QStringLiteral("documents"), r.documents}};
}

void SettingsStorageScreenController::setRule(int network, const QString &field, bool value)
{
    AutoDownloadPolicy &policy = _policy();
    // A reference into the policy, so the write below edits its rules in place. That is why the
    // signal and the save have to be issued by hand afterwards.
    SliceRules &r = policy.rules(network == 1 ? NetworkSlice::mobile : NetworkSlice::wifi);
    bool *target = field == QLatin1String("enabled")     ? &r.enabled
        : field == QLatin1String("photos")               ? &r.photos
        : field == QLatin1String("videos")               ? &r.videos
        : field == QLatin1String("documents")            ? &r.documents
                                                         : nullptr;
    // An unknown field name leaves the rules alone and neither notifies nor saves.
    if (!target)
        return;
    *target = value;
    Q_EMIT policy.changed();
    policy.save();
}

QStringList SettingsStorageScreenController::maxBytesLabels() const
{
    // Positions must match kMaxMegabytes, because the page passes the chosen index to
    // setMaxBytesIndex. Entry 0 is the "unlimited" text, so the loop starts at 1.
    QStringList labels{L::autoDlUnlimited()};
    for (size_t i = 1; i < kMaxMegabytes.size(); ++i)
        labels.append(QString::number(kMaxMegabytes[i]) + pick(QStringLiteral(" МБ"), QStringLiteral(" MB")));
    return labels;
}

int SettingsStorageScreenController::maxBytesIndex() const
{
    const qint64 stored = _policy().maxBytes();
    // Only exact matches count: 10485760 bytes equals 10 MB and gives index 3, while a stored
    // 3000000 matches no entry and gives -1.
    for (size_t i = 0; i < kMaxMegabytes.size(); ++i)
        if (kMaxMegabytes[i] * kMebibyte == stored)
            return int(i);
    return -1;
}

QString SettingsStorageScreenController::maxBytesText() const
{
    const int index = maxBytesIndex();
    // A limit that is not in the list has no label, so its size in bytes is formatted instead.
    return index >= 0 ? maxBytesLabels().at(index) : formatBytes(_policy().maxBytes());
}

void SettingsStorageScreenController::setMaxBytesIndex(int index)
{
    if (index < 0 || index >= int(kMaxMegabytes.size()))
        return;
    AutoDownloadPolicy &policy = _policy();
    // Index 0 multiplies to 0, the value for no limit; index 4 stores 50 × 1048576 = 52428800.
    policy.setMaxBytes(kMaxMegabytes[size_t(index)] * kMebibyte);
    Q_EMIT policy.changed();
    policy.save();
}

} // namespace tavo
