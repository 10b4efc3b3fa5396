#pragma once

// The data and storage screen: how much space the program takes (ring, legend, cache clean-up),
// the traffic counted per category and network, and the media auto-download rules.

#include "screens/settings/storage_ring.h"
#include "screens/settings/storage_usage.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

class AutoDownloadPolicy;
class TrafficMeter;

class SettingsStorageScreenController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The theme's outline and tertiary colours (two ring parts use them).
    Q_PROPERTY(QColor outlineColor READ outlineColor WRITE setOutlineColor NOTIFY usageChanged)
    Q_PROPERTY(QColor tertiaryColor READ tertiaryColor WRITE setTertiaryColor NOTIFY usageChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY usageChanged)
    Q_PROPERTY(QVariantList ringEntries READ ringEntries NOTIFY usageChanged)
    Q_PROPERTY(QVariantList legendEntries READ legendEntries NOTIFY usageChanged)
    Q_PROPERTY(QString usedText READ usedText NOTIFY usageChanged)
    Q_PROPERTY(QString cachePartText READ cachePartText NOTIFY usageChanged)
    Q_PROPERTY(bool cleaning READ cleaning NOTIFY cleaningChanged)
    // 0 all networks, 1 Wi-Fi, 2 mobile.
    Q_PROPERTY(int trafficSlice READ trafficSlice WRITE setTrafficSlice NOTIFY trafficChanged)
    Q_PROPERTY(QVariantList trafficRows READ trafficRows NOTIFY trafficChanged)
    Q_PROPERTY(QString trafficSinceText READ trafficSinceText NOTIFY trafficChanged)
    Q_PROPERTY(bool trafficResetEnabled READ trafficResetEnabled NOTIFY trafficChanged)
    Q_PROPERTY(QStringList maxBytesLabels READ maxBytesLabels NOTIFY autoDownloadChanged)
    // The drop-down's choice; -1 when the stored size is none of the six (maxBytesText shows it).
    Q_PROPERTY(int maxBytesIndex READ maxBytesIndex NOTIFY autoDownloadChanged)
    Q_PROPERTY(QString maxBytesText READ maxBytesText NOTIFY autoDownloadChanged)
    // Rises with every change of the rules (views re-read `rules` on it).
    Q_PROPERTY(int autoDownloadRevision READ autoDownloadRevision NOTIFY autoDownloadChanged)

public:
    explicit SettingsStorageScreenController(QObject *parent = nullptr);
    ~SettingsStorageScreenController() override;

    // Tests point the screen at their own meter, policy, cache and folder before it completes.
    void setTrafficMeter(TrafficMeter *meter);
    void setPolicy(AutoDownloadPolicy *policy);
    void setCache(MediaCache *cache) { _cache = cache; }
    void setMeasureOptions(StorageMeasureOptions options) { _options = std::move(options); }

    QColor outlineColor() const { return _outline; }
    void setOutlineColor(const QColor &color);
    QColor tertiaryColor() const { return _tertiary; }
    void setTertiaryColor(const QColor &color);
    bool loading() const { return _loading; }
    QVariantList ringEntries() const;
    QVariantList legendEntries() const;
    QString usedText() const;
    QString cachePartText() const;
    bool cleaning() const { return _cleaning; }
    int trafficSlice() const { return _slice; }
    void setTrafficSlice(int slice);
    QVariantList trafficRows() const;
    QString trafficSinceText() const;
    bool trafficResetEnabled() const;
    QStringList maxBytesLabels() const;
    int maxBytesIndex() const;
    QString maxBytesText() const;
    int autoDownloadRevision() const { return _autoDownloadRevision; }

    // The kinds the clean-up dialog lists: {kind, label, sizeText} for each kind holding bytes.
    Q_INVOKABLE QVariantList cleanupKinds() const;
    // Deletes the cached files of `kinds` (kind numbers), measures again and reports the bytes
    // freed through `cleaned`.
    Q_INVOKABLE void clearCache(const QVariantList &kinds);
    Q_INVOKABLE void resetTraffic();
    // The rules of one network (0 Wi-Fi, 1 mobile): {enabled, photos, videos, documents}.
    Q_INVOKABLE QVariantMap rules(int network) const;
    // Sets one field ("enabled", "photos", "videos" or "documents"), notifies and stores.
    Q_INVOKABLE void setRule(int network, const QString &field, bool value);
    Q_INVOKABLE void setMaxBytesIndex(int index);

    // part × 100 / total, rounded half away from zero, + " %"; "0 %" when total is not above 0.
    static QString _percent(qint64 part, qint64 total);
    // dd.MM.yyyy
    static QString _fmtDate(const QDate &date);
    static QString _mediaLabel(MediaKind kind);
    static QColor _mediaColor(MediaKind kind, const QColor &outline);
    static QString _trafficLabel(TrafficCategory category);
    // The ring's parts for a measurement, in ring order.
    static QList<RingEntry> _ringEntries(const StorageUsage &usage, const QColor &outline, const QColor &tertiary);
    // The same sorted by size, largest first (equal sizes keep ring order).
    static QList<RingEntry> _legendEntries(const StorageUsage &usage, const QColor &outline, const QColor &tertiary);

    StorageUsage usage() const { return _usage; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void usageChanged();
    void cleaningChanged();
    void trafficChanged();
    void autoDownloadChanged();
    // After a clean-up: "Кеш очищен: освобождено …".
    void cleaned(const QString &text);
    // A measurement has finished (tests wait for it).
    void measured();

private:
    QCoro::Task<void> _recalc();
    QCoro::Task<void> _clean(QSet<MediaKind> kinds);
    TrafficMeter &_meter() const;
    AutoDownloadPolicy &_policy() const;

    QPointer<TrafficMeter> _trafficMeter;
    QPointer<AutoDownloadPolicy> _autoDownload;
    MediaCache *_cache = nullptr;
    StorageMeasureOptions _options;
    StorageUsage _usage;
    bool _loading = true;
    bool _cleaning = false;
    int _slice = 0;
    int _autoDownloadRevision = 0;
    QColor _outline = QColor::fromRgba(0xFF74777F);
    QColor _tertiary = QColor::fromRgba(0xFF6E5676);
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
