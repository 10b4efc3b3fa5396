// A media file read by GStreamer up to its decoders on a worker thread, after the first-time work
// of Qt Multimedia's backend was done there (see video_probe.h).

#include "media/video_probe.h"

#include "media/gst_library.h"

#include <QByteArray>
#include <QFuture>
#include <QLibrary>
#include <QLibraryInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>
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

// Set once prepareBackend has run.
std::atomic<bool> &backendPrepared()
{
    static std::atomic<bool> prepared{false};
    return prepared;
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
        backendPrepared() = true;
    });
}

// decodebin's answers to "autoplug-select" (its enum is not in GStreamer's public headers).
enum AutoplugSelect { autoplugTry = 0, autoplugExpose = 1 };

// The read stops in front of the decoders: the container is taken apart and each stream parsed
// as far as its caps and its first samples, but nothing is decoded (the player decodes).
int stopAtDecoders(GstElement *, GstPad *, GstCaps *, GstElementFactory *factory, gpointer)
{
    return gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER) ? autoplugExpose : autoplugTry;
}

// What the streaming threads found, read on the probing thread once the pipeline is torn down.
struct ProbeRead {
    GstElement *pipeline = nullptr;
    GList *decoders = nullptr; // every decoder of the registry, to match each stream's caps
    std::atomic<int> streams{0};
    std::atomic<bool> missing{false}; // a stream no element takes, or no decoder decodes
};

bool isMedia(const GstStructure *s)
{
    const gchar *name = gst_structure_get_name(s);
    return g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "audio/");
}

// A stream out of decodebin: a sink takes its first samples; a sound or picture stream in a
// format that no decoder of this machine takes counts as a missing module.
void streamFound(GstElement *, GstPad *pad, gpointer data)
{
    auto *read = static_cast<ProbeRead *>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool media = s && isMedia(s);
    if (media && !gst_structure_has_name(s, "video/x-raw") && !gst_structure_has_name(s, "audio/x-raw")) {
        GList *able = gst_element_factory_list_filter(read->decoders, caps, GST_PAD_SINK, FALSE);
        if (!able)
            read->missing = true;
        gst_plugin_feature_list_free(able);
    }
    if (caps)
        gst_caps_unref(caps);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return;
    // Only sound and pictures hold up the preroll; a sparse stream (subtitles) might never come.
    g_object_set(sink, "async", gboolean(media), nullptr);
    gst_bin_add(GST_BIN(read->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    if (gst_pad_link(pad, sinkPad) == GST_PAD_LINK_OK && media)
        ++read->streams;
    gst_object_unref(sinkPad);
}

void unknownStream(GstElement *, GstPad *, GstCaps *, gpointer data)
{
    static_cast<ProbeRead *>(data)->missing = true;
}

QString errorText(GstMessage *message)
{
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    QString text = error && error->message ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    return text.isEmpty() ? QStringLiteral("видео не открывается") : text;
}

} // namespace

bool videoBackendPrepared()
{
    return backendPrepared();
}

VideoProbe probeVideoFileNow(const QString &path, std::chrono::milliseconds limit)
{
    VideoProbe probe;
    if (QString why; !gst::load(&why)) {
        probe.error = QStringLiteral("GStreamer не загружается: ") + why;
        return probe;
    }
    prepareBackend();
    ProbeRead read;
    read.pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("filesrc", nullptr);
    GstElement *decode = gst_element_factory_make("decodebin", nullptr);
    if (!read.pipeline || !source || !decode) {
        for (GstElement *element : {read.pipeline, source, decode})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        probe.error = QStringLiteral("нет модуля для этого формата");
        return probe;
    }
    read.decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    g_object_set(source, "location", QFile::encodeName(path).constData(), nullptr);
    gst_bin_add_many(GST_BIN(read.pipeline), source, decode, nullptr);
    gst_element_link(source, decode);
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(stopAtDecoders), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(streamFound), &read);
    g_signal_connect(decode, "unknown-type", G_CALLBACK(unknownStream), &read);

    GstBus *bus = gst_element_get_bus(read.pipeline);
    QElapsedTimer spent;
    spent.start();
    bool done = false;
    if (gst_element_set_state(read.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        // The error on the bus says why.
        if (GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            probe.error = errorText(message);
            gst_message_unref(message);
        }
        done = true;
    }
    while (!done) {
        const qint64 left = qint64(limit.count()) - spent.elapsed();
        GstMessage *message = left > 0 ? gst_bus_timed_pop_filtered(bus, GstClockTime(left) * GST_MSECOND,
                                                                    GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR))
                                       : nullptr;
        if (!message) {
            probe.error = QStringLiteral("файл не прочитан за отведённое время");
            break;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            probe.error = errorText(message);
        else if (GST_MESSAGE_SRC(message) == GST_OBJECT(read.pipeline))
            probe.readable = true;
        done = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || probe.readable;
        gst_message_unref(message);
    }
    gst_element_set_state(read.pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(read.pipeline);
    gst_plugin_feature_list_free(read.decoders);
    if (probe.readable && (read.missing || read.streams == 0)) {
        probe.readable = false;
        probe.error = read.missing ? QStringLiteral("нет модуля для этого формата") : QStringLiteral("видео не открывается");
    }
    if (!probe.readable && probe.error.isEmpty())
        probe.error = QStringLiteral("видео не открывается");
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
