/*
 * Decides whether an attachment is fetched without a tap, and keeps the rules for that as JSON in
 * the preferences store. load() lays the stored text over the rules in memory, save() writes the
 * text built by toJson(), and allows() looks only at memory. Editing through rules() or
 * setMaxBytes() neither saves nor notifies, so an edit lasts past this process only if save()
 * follows it.
 */
#include "store/auto_download.h"

#include "store/ordered_json.h"
#include "store/prefs_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavo {

QString networkSliceKey(NetworkSlice slice)
{
    // Every value other than wifi maps to "mobile", so a further slice would need its own branch
    // here to avoid sharing that key.
    return slice == NetworkSlice::wifi ? QStringLiteral("wifi") : QStringLiteral("mobile");
}

AutoDownloadPolicy::AutoDownloadPolicy()
{
    // The values follow the field order enabled, photos, videos, documents. Mobile therefore
    // starts enabled with no kind switched on, and allows() answers false there until one is.
    _slices[size_t(NetworkSlice::wifi)] = SliceRules{true, true, false, false};
    _slices[size_t(NetworkSlice::mobile)] = SliceRules{true, false, false, false};
}

AutoDownloadPolicy &AutoDownloadPolicy::I()
{
    static AutoDownloadPolicy policy;
    return policy;
}

QByteArray AutoDownloadPolicy::toJson() const
{
    OrderedJsonWriter w;
    w.beginObject();
    w.key(u"maxBytes").value(_maxBytes);
    w.key(u"slices").beginObject();
    for (NetworkSlice s : {NetworkSlice::wifi, NetworkSlice::mobile}) {
        const SliceRules &r = rules(s);
        w.key(networkSliceKey(s)).beginObject();
        w.key(u"enabled").value(r.enabled);
        w.key(u"photos").value(r.photos);
        w.key(u"videos").value(r.videos);
        w.key(u"documents").value(r.documents);
        w.endObject();
    }
    w.endObject();
    w.endObject();
    return w.take();
}

void AutoDownloadPolicy::load()
{
    if (!PrefsStore::hasShared())
        return;
    const std::optional<QString> stored = PrefsStore::shared().getString(storageKey());
    if (!stored)
        return;
    try {
        const QJsonObject o = json::parseObject(stored->toUtf8(), "AutoDownloadPolicy");
        const QJsonValue mb = o.value(QStringLiteral("maxBytes"));
        // A missing or non-numeric limit keeps the current one. A fraction is cut toward zero, so
        // 10.7 becomes 10.
        if (mb.isDouble())
            _maxBytes = json::isInteger(mb) ? mb.toInteger() : qint64(mb.toDouble());
        const QJsonValue slices = o.value(QStringLiteral("slices"));
        if (!slices.isUndefined() && !slices.isNull()) {
            if (!slices.isObject())
                throw JsonDecodeError(QStringLiteral("\"slices\" не объект"));
            const QJsonObject so = slices.toObject();
            // QJsonObject iterates in key order, so "mobile" comes before "wifi", and a damaged
            // "mobile" entry ends the loop before "wifi" is read.
            for (auto it = so.begin(); it != so.end(); ++it) {
                NetworkSlice s;
                if (it.key() == u"wifi")
                    s = NetworkSlice::wifi;
                else if (it.key() == u"mobile")
                    s = NetworkSlice::mobile;
                else
                    continue;
                const QJsonValue member = it.value();
                if (!member.isObject())
                    throw JsonDecodeError(QStringLiteral("правила сети не объект"));
                const QJsonObject m = member.toObject();
                const char *what = "SliceRules";
                SliceRules r;
                // The fallbacks are the SliceRules member defaults for both networks, not the
                // rules currently in force.
                r.enabled = json::optBool(m, QStringLiteral("enabled"), what).value_or(true);
                r.photos = json::optBool(m, QStringLiteral("photos"), what).value_or(true);
                r.videos = json::optBool(m, QStringLiteral("videos"), what).value_or(false);
                r.documents = json::optBool(m, QStringLiteral("documents"), what).value_or(false);
                // Assigned only once all four flags are read, so an exception on one of them
                // leaves this network's previous rules whole.
                rules(s) = r;
            }
        }
    } catch (const TavoError &) {
        // What was read before the damage stays in force.
    }
    Q_EMIT changed();
}

void AutoDownloadPolicy::save() const
{
    if (!PrefsStore::hasShared())
        return;
    try {
        PrefsStore::shared().setString(storageKey(), QString::fromUtf8(toJson()));
    } catch (const std::exception &) {
    }
}

bool AutoDownloadPolicy::allows(MediaKind kind, qint64 size, const ConnectivityKinds &connectivity) const
{
    NetworkSlice slice;
    // Tested first, so a VPN reported together with Wi-Fi uses the wifi rules, while a VPN alone
    // counts as mobile.
    if (connectivity.contains(ConnectivityKind::wifi) || connectivity.contains(ConnectivityKind::ethernet))
        slice = NetworkSlice::wifi;
    else if (connectivity.contains(ConnectivityKind::mobile) || connectivity.contains(ConnectivityKind::vpn))
        slice = NetworkSlice::mobile;
    else
        return false;
    const SliceRules &r = rules(slice);
    if (!r.enabled)
        return false;
    // The limit is inclusive: at 10485760 a file of exactly that size passes and one of 10485761
    // does not. Zero or a negative limit switches the check off.
    if (_maxBytes >= 1 && size > _maxBytes)
        return false;
    switch (kind) {
    case MediaKind::photo: return r.photos;
    case MediaKind::video: return r.videos;
    case MediaKind::document: return r.documents;
    default: return false;
    }
}

} // namespace tavo
