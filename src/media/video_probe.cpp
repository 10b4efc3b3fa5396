// A media file read by GStreamer's discoverer on a worker thread, after the first-time work of
// Qt Multimedia's backend was done there (see video_probe.h).

#include "media/video_probe.h"

#include <QByteArray>
#include <QFuture>
#include <QLibrary>
#include <QLibraryInfo>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <mutex>

namespace tavo {

namespace {

// The elements Qt Multimedia's GStreamer backend makes itself for a player (its pipeline, its
// track selectors, its audio and video branches). A name this machine lacks is skipped: the
// list only moves loading off the UI thread, it decides nothing.
const char *const kBackendElements[] = {"uridecodebin", "decodebin",     "typefind",      "input-selector",
                                        "queue",        "identity",      "audioconvert",  "audioresample",
                                        "volume",       "autoaudiosink", "videoconvert",  "videoscale",
                                        "capsfilter",   "fakesink",      "appsink",       "appsrc"};

void loadFeature(GstPluginFeature *feature)
{
    if (GstPluginFeature *loaded = gst_plugin_feature_load(feature))
        gst_object_unref(loaded);
}

void loadFeatures(GList *features)
{
    for (GList *it = features; it; it = it->next)
        loadFeature(GST_PLUGIN_FEATURE(it->data));
    gst_plugin_feature_list_free(features);
}

// Once per process: GStreamer started, and the shared libraries the backend loads on its first
// player loaded: its own plugin, the GStreamer plugins of the elements it makes, of every audio
// sink its automatic sink may try and of the device providers its device list starts.
void prepareBackend()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        // Loaded for good (a QLibrary leaves it loaded): the backend's loader then finds it mapped.
        QLibrary backend(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                         + QStringLiteral("/multimedia/libgstreamermediaplugin.so"));
        backend.load();
        GstRegistry *registry = gst_registry_get();
        for (const char *name : kBackendElements) {
            if (GstPluginFeature *feature = gst_registry_lookup_feature(registry, name)) {
                loadFeature(feature);
                gst_object_unref(feature);
            }
        }
        loadFeatures(gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL));
        loadFeatures(gst_device_provider_factory_list_get_device_providers(GST_RANK_MARGINAL));
    });
}

QString resultText(GstDiscovererResult result)
{
    switch (result) {
    case GST_DISCOVERER_URI_INVALID:
        return QStringLiteral("файл не найден");
    case GST_DISCOVERER_TIMEOUT:
        return QStringLiteral("файл не прочитан за отведённое время");
    case GST_DISCOVERER_MISSING_PLUGINS:
        return QStringLiteral("нет модуля для этого формата");
    default:
        return QStringLiteral("видео не открывается");
    }
}

} // namespace

VideoProbe probeVideoFileNow(const QString &path, std::chrono::milliseconds limit)
{
    prepareBackend();
    VideoProbe probe;
    GError *error = nullptr;
    GstDiscoverer *discoverer =
        gst_discoverer_new(GstClockTime(std::max<qint64>(limit.count(), 1)) * GST_MSECOND, &error);
    if (!discoverer) {
        probe.error = error ? QString::fromUtf8(error->message) : resultText(GST_DISCOVERER_ERROR);
        g_clear_error(&error);
        return probe;
    }
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded();
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri.constData(), &error);
    const GstDiscovererResult result = info ? gst_discoverer_info_get_result(info) : GST_DISCOVERER_ERROR;
    probe.readable = result == GST_DISCOVERER_OK;
    if (!probe.readable)
        probe.error = error && result == GST_DISCOVERER_ERROR ? QString::fromUtf8(error->message) : resultText(result);
    g_clear_error(&error);
    if (info)
        gst_discoverer_info_unref(info);
    g_object_unref(discoverer);
    return probe;
}

QCoro::Task<VideoProbe> probeVideoFile(QString path, std::chrono::milliseconds limit)
{
    QFuture<VideoProbe> future = QtConcurrent::run([path, limit] {
        try {
            return probeVideoFileNow(path, limit);
        } catch (...) {
            return VideoProbe{false, QStringLiteral("видео не открывается")};
        }
    });
    co_return co_await future;
}

} // namespace tavo
