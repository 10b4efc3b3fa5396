// The GStreamer call media layer: the call's pipeline (capture, one encoder per medium, tees),
// webrtcbins added and removed while it plays, their descriptions and candidates, and the
// received media decoded into the sound output and QVideoSinks.
//
// Threads: webrtcbin and the streaming threads call back on their own threads. Those callbacks
// only link what must be linked at once (a received stream's decoder) and count buffers; all
// else is posted to the UI thread through a receiver that `close` detaches under a lock, so a
// closed peer hears nothing more.

#include "calls/gst_call_media.h"
#include "calls/call_log.h"
#include "calls/screen_cast_portal.h"

#include "media/gst_library.h"
#include "media/sample_frame.h"
#include "protocol/errors.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <coroutine>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace tavo {

// Audio: Opus in RTP; video: VP8 in RTP. The same caps name each medium to webrtcbin.
const char *const gstAudioRtpCaps =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";
const char *const gstVideoRtpCaps =
    "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000,rtcp-fb-nack-pli=(boolean)true";

namespace {

std::atomic<int> pipelinesAlive{0};
std::atomic<int> peersAlive{0};

// An SDP text from a peer is refused above this size or with more media sections than a call
// uses; a real one is a few kilobytes with two sections.
constexpr qsizetype maxSdpBytes = 256 * 1024;
constexpr guint maxSdpMedia = 8;
// Streams of one peer decoded at most; any further one the peer sends is dropped unread.
constexpr int maxDecodedStreams = 4;
constexpr qsizetype maxCandidateBytes = 4096;

void countLife(GstElement *element, std::atomic<int> &counter)
{
    ++counter;
    g_object_weak_ref(
        G_OBJECT(element), [](gpointer data, GObject *) { --*static_cast<std::atomic<int> *>(data); }, &counter);
}

// A bin of a description with ghost pads for its unlinked pads; null (and a log line) when the
// description names something missing.
GstElement *parseBin(const QString &description)
{
    GError *error = nullptr;
    GstElement *bin = gst_parse_bin_from_description_full(description.toUtf8().constData(), TRUE, nullptr,
                                                          GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error) {
        callLog(QStringLiteral("элемент недоступен: ") + QString::fromUtf8(error->message));
        g_error_free(error);
        if (bin)
            gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    return bin;
}

GstElement *child(GstElement *bin, const char *name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

// Counts the buffers that leave `element`'s src pad.
void countBuffers(GstElement *element, std::atomic<qint64> *counter, std::shared_ptr<void> keep)
{
    GstPad *pad = gst_element_get_static_pad(element, "src");
    if (!pad)
        return;
    struct Hold {
        std::atomic<qint64> *counter;
        std::shared_ptr<void> keep;
    };
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            ++*static_cast<Hold *>(data)->counter;
            return GST_PAD_PROBE_OK;
        },
        new Hold{counter, std::move(keep)}, [](gpointer data) { delete static_cast<Hold *>(data); });
    gst_object_unref(pad);
}

} // namespace

// The running screen capture of a call's pipeline, watched from GStreamer's threads: an error of
// one of its elements, or its end of stream, is reported once to the layer on the UI thread.
struct ScreenWatch : std::enable_shared_from_this<ScreenWatch> {
    QMutex lock;
    GstElement *bin = nullptr;   // the capture's bin while it runs; compared, never dereferenced
    QPointer<QObject> receiver;  // the layer; the report runs in its thread
    std::function<void(GstElement *)> ended;

    void report(GstObject *from)
    {
        QMutexLocker locked(&lock);
        if (!bin || !receiver || !from
            || (from != GST_OBJECT(bin) && !gst_object_has_as_ancestor(from, GST_OBJECT(bin))))
            return;
        GstElement *which = std::exchange(bin, nullptr); // once per capture
        QMetaObject::invokeMethod(
            receiver, [self = shared_from_this(), which] {
                if (self->ended)
                    self->ended(which);
            },
            Qt::QueuedConnection);
    }
};

namespace {

// The pipeline's messages are dropped as they come (nothing reads its bus); errors are logged
// with their element, never with details that could carry a server address or credential. An
// error inside the screen capture (`data`, the graph's ScreenWatch) ends the share.
GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        if (data)
            (*static_cast<std::shared_ptr<ScreenWatch> *>(data))->report(GST_MESSAGE_SRC(message));
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        callLog(QStringLiteral("ошибка медиа в %1: %2")
                .arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                     QString::fromUtf8(error ? error->message : "?")));
        g_clear_error(&error);
    }
    gst_message_unref(message); // a dropped message is the handler's to release
    return GST_BUS_DROP;
}

// ---- Waiting for webrtcbin's promises on the UI thread ------------------------------------------

struct PromiseState {
    std::coroutine_handle<> handle;
    GstPromise *promise = nullptr;
};

// `co_await PromiseWait(start)` hands a new promise to `start` (which gives it to webrtcbin) and
// resumes on the UI thread once it was answered or interrupted; the result owns the promise.
class PromiseWait {
public:
    explicit PromiseWait(std::function<void(GstPromise *)> start)
        : _start(std::move(start)), _state(std::make_shared<PromiseState>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        _state->handle = handle;
        _state->promise = gst_promise_new_with_change_func(
            [](GstPromise *, gpointer data) {
                std::shared_ptr<PromiseState> state = *static_cast<std::shared_ptr<PromiseState> *>(data);
                if (QCoreApplication *app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, [state] { state->handle.resume(); }, Qt::QueuedConnection);
            },
            new std::shared_ptr<PromiseState>(_state),
            [](gpointer data) { delete static_cast<std::shared_ptr<PromiseState> *>(data); });
        _start(_state->promise);
    }

    // The answered promise; the caller unrefs it.
    GstPromise *await_resume() { return std::exchange(_state->promise, nullptr); }

private:
    std::function<void(GstPromise *)> _start;
    std::shared_ptr<PromiseState> _state;
};

// The reply of an answered promise, or the failure it reports.
const GstStructure *replyOf(GstPromise *promise, const char *what)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        throw TavoStateError(QStringLiteral("%1: соединение закрыто").arg(QString::fromUtf8(what)));
    const GstStructure *reply = gst_promise_get_reply(promise);
    if (reply && gst_structure_has_field(reply, "error")) {
        GError *error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "?");
        g_clear_error(&error);
        throw TavoStateError(QStringLiteral("%1: %2").arg(QString::fromUtf8(what), text));
    }
    return reply;
}

// ---- Frames into a QVideoSink --------------------------------------------------------------------

// The newest decoded frame of a stream, shown on the UI thread; frames that come while one waits
// to be shown replace it, so a slow UI never queues frames.
struct FrameRelay : std::enable_shared_from_this<FrameRelay> {
    QMutex lock;
    QVideoSink *sink = nullptr; // receives the posts; null once detached
    GstSample *latest = nullptr;
    bool pending = false;

    ~FrameRelay()
    {
        if (latest)
            gst_sample_unref(latest);
    }

    // A streaming thread's new sample (owned from here on).
    void offer(GstSample *sample)
    {
        QMutexLocker locked(&lock);
        if (!sink) {
            gst_sample_unref(sample);
            return;
        }
        if (latest)
            gst_sample_unref(latest);
        latest = sample;
        if (pending)
            return;
        pending = true;
        QMetaObject::invokeMethod(sink, [self = shared_from_this()] { self->show(); }, Qt::QueuedConnection);
    }

    void show()
    {
        GstSample *sample = nullptr;
        QVideoSink *target = nullptr;
        {
            QMutexLocker locked(&lock);
            sample = std::exchange(latest, nullptr);
            pending = false;
            target = sink;
        }
        if (!sample)
            return;
        if (target) {
            const QVideoFrame frame = bgrxFrame(sample);
            if (frame.isValid())
                target->setVideoFrame(frame);
        }
        gst_sample_unref(sample);
    }

    void detach()
    {
        QMutexLocker locked(&lock);
        sink = nullptr;
        if (latest)
            gst_sample_unref(std::exchange(latest, nullptr));
    }

    // Feeds an appsink's samples into this relay.
    void feedFrom(GstElement *appsink)
    {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink *sink, gpointer data) {
            if (GstSample *sample = gst_app_sink_pull_sample(sink))
                (*static_cast<std::shared_ptr<FrameRelay> *>(data))->offer(sample);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<FrameRelay>(shared_from_this()),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<FrameRelay> *>(data); });
    }
};

QString percentEscaped(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

// "host:port" of a "stun:"/"turn:" URL's rest, or empty when malformed. `query` takes what
// follows "?".
QString hostPort(QString rest, int defaultPort, QString *query = nullptr)
{
    const qsizetype mark = rest.indexOf(QLatin1Char('?'));
    if (query)
        *query = mark >= 0 ? rest.mid(mark + 1) : QString();
    if (mark >= 0)
        rest.truncate(mark);
    if (rest.startsWith(QLatin1String("//")))
        rest.remove(0, 2);
    if (rest.isEmpty() || rest.contains(QLatin1Char('@')) || rest.contains(QLatin1Char('/')))
        return {};
    // A bracketed IPv6 host keeps its colons; otherwise the last colon parts host and port.
    const qsizetype close = rest.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon > close) {
        bool ok = false;
        const int port = rest.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535 || colon == 0)
            return {};
        return rest;
    }
    return rest + QLatin1Char(':') + QString::number(defaultPort);
}

const char *stateName(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return "New";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return "Connecting";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return "Connected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return "Disconnected";
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return "Failed";
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return "Closed";
    }
    return "New";
}

} // namespace

GstMediaSources GstMediaSources::testing()
{
    GstMediaSources sources;
    sources.microphone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
    sources.camera = QStringLiteral("videotestsrc is-live=true pattern=ball");
    sources.cameras = {sources.camera, QStringLiteral("videotestsrc is-live=true pattern=snow")};
    sources.cameraCaps = QStringLiteral("video/x-raw,width=320,height=240,framerate=15/1");
    sources.screen = QStringLiteral("videotestsrc is-live=true pattern=smpte");
    sources.screenWhole = true;
    sources.speaker = QStringLiteral("fakesink sync=false async=false");
    sources.ringSpeaker = QStringLiteral("fakesink sync=true async=false");
    sources.localAddresses = {QStringLiteral("127.0.0.1")};
    return sources;
}

GstIceConfig GstIceConfig::from(const QList<IceServer> &servers)
{
    GstIceConfig config;
    for (const IceServer &server : servers) {
        for (const QString &url : server.urls) {
            if (url.startsWith(QLatin1String("stun:"), Qt::CaseInsensitive)) {
                const QString target = hostPort(url.mid(5), 3478);
                if (config.stunServer.isEmpty() && !target.isEmpty())
                    config.stunServer = QStringLiteral("stun://") + target;
                continue;
            }
            const bool secure = url.startsWith(QLatin1String("turns:"), Qt::CaseInsensitive);
            if (!secure && !url.startsWith(QLatin1String("turn:"), Qt::CaseInsensitive))
                continue;
            QString query;
            const QString target = hostPort(url.mid(secure ? 6 : 5), secure ? 5349 : 3478, &query);
            if (target.isEmpty() || server.username.isEmpty() || server.credential.isEmpty())
                continue;
            QString uri = (secure ? QStringLiteral("turns://") : QStringLiteral("turn://")) + percentEscaped(server.username)
                + QLatin1Char(':') + percentEscaped(server.credential) + QLatin1Char('@') + target;
            if (!query.isEmpty())
                uri += QLatin1Char('?') + query;
            config.turnServers.append(uri);
        }
    }
    return config;
}

QString gstCallGraph(const GstMediaSources &sources)
{
    return QStringLiteral("%1 ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 "
                          "! volume name=mic ! opusenc ! rtpopuspay pt=111 ! %2 ! tee name=audio allow-not-linked=true "
                          "input-selector name=camin sync-streams=false ! videoconvert ! videoscale ! %3 ! tee name=raw allow-not-linked=true "
                          "raw. ! queue leaky=downstream max-size-buffers=1 ! videoconvert ! video/x-raw,format=BGRx "
                          "! appsink name=preview sync=false async=false max-buffers=1 drop=true "
                          "raw. ! queue leaky=downstream max-size-buffers=2 ! vp8enc name=vp8 deadline=1 cpu-used=8 "
                          "keyframe-max-dist=60 error-resilient=partitions ! rtpvp8pay pt=96 picture-id-mode=15-bit "
                          "! %4 ! tee name=video allow-not-linked=true")
        .arg(sources.microphone, QString::fromLatin1(gstAudioRtpCaps), sources.cameraCaps, QString::fromLatin1(gstVideoRtpCaps));
}

GstPad *gstFeedWebrtc(GstElement *pipeline, GstElement *tee, GstElement *webrtc, const char *caps, GstElement **queue)
{
    *queue = gst_element_factory_make("queue", nullptr);
    g_object_set(*queue, "leaky", 2 /* downstream */, "max-size-buffers", 64, nullptr);
    gst_bin_add(GST_BIN(pipeline), *queue);
    GstPad *sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        GstCaps *preferred = gst_caps_from_string(caps);
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                     preferred, nullptr);
        gst_caps_unref(preferred);
        gst_object_unref(transceiver);
    }
    GstPad *queueOut = gst_element_get_static_pad(*queue, "src");
    gst_pad_link(queueOut, sink);
    gst_object_unref(queueOut);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(*queue);
    GstPad *teeOut = gst_element_request_pad_simple(tee, "src_%u");
    GstPad *queueIn = gst_element_get_static_pad(*queue, "sink");
    gst_pad_link(teeOut, queueIn);
    gst_object_unref(queueIn);
    return teeOut;
}

// ---- The call's pipeline --------------------------------------------------------------------------

struct GstGraph {
    GstElement *pipeline = nullptr; // owned
    // Owned by the pipeline: the tees of the encoded media, the microphone's volume, the first
    // element of the camera's chain and the camera source while it runs.
    GstElement *audioTee = nullptr;
    GstElement *videoTee = nullptr;
    GstElement *mic = nullptr;
    GstElement *cameraIn = nullptr; // the input-selector: camera or screen, before the one encoder
    GstElement *camera = nullptr;
    GstElement *encoder = nullptr;
    GstElement *screen = nullptr;     // the screen capture while it runs
    GstPad *cameraPad = nullptr;      // the selector's pads of the two inputs, one reference each
    GstPad *screenPad = nullptr;
    std::shared_ptr<ScreenWatch> screenWatch = std::make_shared<ScreenWatch>();
    std::shared_ptr<FrameRelay> preview = std::make_shared<FrameRelay>();
    std::shared_ptr<std::atomic<qint64>> videoOut = std::make_shared<std::atomic<qint64>>(0);

    ~GstGraph()
    {
        {
            QMutexLocker locked(&screenWatch->lock);
            screenWatch->bin = nullptr;
            screenWatch->receiver = nullptr;
        }
        for (GstPad *pad : {cameraPad, screenPad})
            if (pad)
                gst_object_unref(pad);
        preview->detach();
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }

    // Builds the graph with the microphone; null when an element or the microphone is missing,
    // with `microphone` set when it is the microphone (its element, or a device that does not open).
    static std::shared_ptr<GstGraph> make(const GstMediaSources &sources, QVideoSink *previewSink, bool *microphone)
    {
        *microphone = false;
        QString why;
        if (!gst::load(&why)) {
            callLog(QStringLiteral("GStreamer не загружается: ") + why);
            return nullptr;
        }
        gst_init(nullptr, nullptr);
        const QString description = gstCallGraph(sources);
        GError *error = nullptr;
        GstElement *pipeline =
            gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
        if (error || !pipeline) {
            callLog(QStringLiteral("конвейер звонка не собрался: ") + QString::fromUtf8(error ? error->message : "?"));
            g_clear_error(&error);
            if (pipeline)
                gst_object_unref(gst_object_ref_sink(pipeline));
            GstElement *source = parseBin(sources.microphone);
            *microphone = !source;
            if (source)
                gst_object_unref(gst_object_ref_sink(source));
            return nullptr;
        }
        countLife(pipeline, pipelinesAlive);
        auto graph = std::make_shared<GstGraph>();
        graph->pipeline = pipeline;
        GstBus *bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, onBusMessage, new std::shared_ptr<ScreenWatch>(graph->screenWatch),
                                 [](gpointer data) { delete static_cast<std::shared_ptr<ScreenWatch> *>(data); });
        gst_object_unref(bus);
        // Borrowed: the pipeline keeps them.
        const auto borrow = [pipeline](const char *name) {
            GstElement *e = child(pipeline, name);
            gst_object_unref(e);
            return e;
        };
        graph->audioTee = borrow("audio");
        graph->videoTee = borrow("video");
        graph->mic = borrow("mic");
        graph->cameraIn = borrow("camin");
        graph->preview->sink = previewSink;
        graph->preview->feedFrom(borrow("preview"));
        graph->encoder = borrow("vp8");
        countBuffers(graph->encoder, graph->videoOut.get(), graph->videoOut);
        // The microphone is the graph's only device: the one thing that can fail to start.
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            callLog(QStringLiteral("микрофон не открылся"));
            *microphone = true;
            return nullptr;
        }
        return graph;
    }

    // Starts the camera source; false when it cannot be opened.
    bool startCamera(const QString &description)
    {
        if (camera)
            return true;
        GstElement *source = parseBin(description);
        if (!source)
            return false;
        if (!addInput(source, &cameraPad, !screen))
            return false;
        camera = source;
        keyFrame();
        return true;
    }

    // Adds a source to the pipeline on a new pad of the selector (made the active one when
    // `active`) and starts it; false (and nothing left behind) when it does not start.
    bool addInput(GstElement *source, GstPad **pad, bool active)
    {
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *out = gst_element_get_static_pad(source, "src");
        *pad = gst_element_request_pad_simple(cameraIn, "sink_%u");
        const bool linked = out && *pad && gst_pad_link(out, *pad) == GST_PAD_LINK_OK;
        if (out)
            gst_object_unref(out);
        if (linked && active)
            g_object_set(cameraIn, "active-pad", *pad, nullptr);
        if (!linked || gst_element_set_state(source, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            dropInput(source, pad);
            return false;
        }
        return true;
    }

    // Stops a source, takes it out of the pipeline and gives its selector pad back.
    void dropInput(GstElement *source, GstPad **pad)
    {
        gst_element_set_state(source, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), source);
        if (*pad) {
            gst_element_release_request_pad(cameraIn, *pad);
            gst_object_unref(std::exchange(*pad, nullptr));
        }
    }

    // Starts the screen capture (`description` is its source; the bin brings it to the camera's
    // size and a steady rate, so a still screen still sends frames) and makes it what the peers
    // get; the camera closes. False when the capture cannot be started.
    bool startScreen(const QString &description, const QString &caps)
    {
        if (screen)
            return true;
        GstElement *source =
            parseBin(description + QStringLiteral(" ! queue leaky=downstream max-size-buffers=2 ! videorate "
                                                  "! videoconvert ! videoscale ! capsfilter caps=\"%1\"").arg(caps));
        if (!source)
            return false;
        {
            QMutexLocker locked(&screenWatch->lock);
            screenWatch->bin = source;
        }
        // The capture's end of stream must not end the encoder's stream: it is taken here and
        // reported as the capture's end.
        if (GstPad *out = gst_element_get_static_pad(source, "src")) {
            gst_pad_add_probe(
                out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad *pad, GstPadProbeInfo *info, gpointer data) {
                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
                        return GST_PAD_PROBE_OK;
                    (*static_cast<std::shared_ptr<ScreenWatch> *>(data))->report(GST_OBJECT_PARENT(pad));
                    return GST_PAD_PROBE_DROP;
                },
                new std::shared_ptr<ScreenWatch>(screenWatch),
                [](gpointer data) { delete static_cast<std::shared_ptr<ScreenWatch> *>(data); });
            gst_object_unref(out);
        }
        if (!addInput(source, &screenPad, true)) {
            QMutexLocker locked(&screenWatch->lock);
            screenWatch->bin = nullptr;
            return false;
        }
        screen = source;
        stopCamera();
        keyFrame();
        return true;
    }

    void stopScreen()
    {
        if (!screen)
            return;
        {
            QMutexLocker locked(&screenWatch->lock);
            screenWatch->bin = nullptr;
        }
        dropInput(screen, &screenPad);
        screen = nullptr;
    }

    // The next encoded frame is a key frame: a new receiver, or video back after a pause, starts
    // at once instead of waiting for the encoder's own next one.
    void keyFrame()
    {
        GstPad *pad = gst_element_get_static_pad(encoder, "src");
        gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                     gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                       TRUE, nullptr)));
        gst_object_unref(pad);
    }

    // Stops the camera: the source closes its device and leaves; the encoder stays, idle.
    void stopCamera()
    {
        if (!camera)
            return;
        dropInput(camera, &cameraPad);
        camera = nullptr;
    }
};

namespace {

// The machine's cameras as sources: each V4L2 capture device GStreamer's device monitor lists.
QStringList cameraDevices()
{
    // The path goes into a pipeline's description: a plain device path only.
    static const QRegularExpression plainPath(QStringLiteral("^/dev/[A-Za-z0-9_./-]+$"));
    QStringList cameras;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *at = devices; at; at = at->next) {
        GstStructure *properties = gst_device_get_properties(GST_DEVICE(at->data));
        const gchar *path = properties ? gst_structure_get_string(properties, "device.path") : nullptr;
        const QString device = QString::fromUtf8(path ? path : "");
        const QString source = QStringLiteral("v4l2src device=") + device;
        if (plainPath.match(device).hasMatch() && !cameras.contains(source))
            cameras.append(source);
        if (properties)
            gst_structure_free(properties);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return cameras;
}

} // namespace

// ---- The layer ----------------------------------------------------------------------------------

GstCallMedia::GstCallMedia(GstMediaSources sources, QObject *parent)
    : QObject(parent), _sources(std::move(sources)), _camera(_sources.camera), _ring(_sources.ringSpeaker)
{
    // GStreamer starts with the first graph or ring tone: its plugin scan has no place before
    // the window's first frame.
}

GstCallMedia::~GstCallMedia() { closeLocal(); }

QVideoSink *GstCallMedia::localPreview() const
{
    if (!_preview) {
        _preview = new QVideoSink(const_cast<GstCallMedia *>(this));
        if (_graph) {
            QMutexLocker locked(&_graph->preview->lock);
            _graph->preview->sink = _preview;
        }
    }
    return _preview;
}

int GstCallMedia::livePipelines() { return pipelinesAlive.load(); }

int GstCallMedia::livePeers() { return peersAlive.load(); }

std::shared_ptr<GstGraph> GstCallMedia::_ensureGraph()
{
    if (!_graph) {
        bool microphone = false;
        _graph = GstGraph::make(_sources, _preview, &microphone);
        if (!_graph && microphone)
            throw CallDeviceUnavailable(CallDevice::microphone);
        if (!_graph)
            throw PlatformUnsupportedError();
        g_object_set(_graph->mic, "mute", _micEnabled ? FALSE : TRUE, nullptr);
        QMutexLocker locked(&_graph->screenWatch->lock);
        _graph->screenWatch->receiver = this;
        _graph->screenWatch->ended = [this](GstElement *capture) {
            // Only the capture that still runs ends the share.
            if (_graph && _graph->screen == capture && screenShareEnded)
                screenShareEnded();
        };
    }
    return _graph;
}

QCoro::Task<void> GstCallMedia::openLocal(bool video)
{
    _micEnabled = true;
    _ensureGraph();
    if (video && !_graph->startCamera(_camera))
        throw CallDeviceUnavailable(CallDevice::camera);
    _cameraOn = video;
    co_return;
}

QCoro::Task<void> GstCallMedia::setCamera(bool on)
{
    if (on) {
        _ensureGraph();
        if (!_graph->startCamera(_camera))
            throw TavoStateError(QStringLiteral("камера недоступна"));
    } else if (_graph) {
        _graph->stopCamera();
        if (_preview)
            _preview->setVideoFrame(QVideoFrame());
    }
    _cameraOn = on;
    co_return;
}

void GstCallMedia::setMicrophoneEnabled(bool enabled)
{
    _micEnabled = enabled;
    if (_graph)
        g_object_set(_graph->mic, "mute", enabled ? FALSE : TRUE, nullptr);
}

void GstCallMedia::closeLocal()
{
    _cameraOn = false;
    if (_graph) {
        stopScreenShare();
        _graph->preview->detach();
    }
    // Peers still holding the graph keep it until they are gone.
    _graph.reset();
    if (_preview)
        _preview->setVideoFrame(QVideoFrame());
}

QCoro::Task<void> GstCallMedia::switchCamera()
{
    if (!_graph || !_graph->camera)
        co_return;
    const QStringList cameras = _sources.cameras.isEmpty() ? cameraDevices() : _sources.cameras;
    if (cameras.size() < 2)
        co_return;
    const qsizetype at = std::max<qsizetype>(0, cameras.indexOf(_camera));
    const QString next = cameras.at((at + 1) % cameras.size());
    _graph->stopCamera();
    if (!_graph->startCamera(next)) {
        _graph->startCamera(_camera);
        throw TavoStateError(QStringLiteral("камера недоступна"));
    }
    _camera = next;
}

bool GstCallMedia::screenOn() const { return _graph && _graph->screen; }

bool GstCallMedia::cameraRunning() const { return _graph && _graph->camera; }

QCoro::Task<void> GstCallMedia::startScreenShare()
{
    if (!_graph)
        throw TavoStateError(QStringLiteral("звонок уже завершён"));
    QString source = _sources.screen;
    ScreenCastStream stream; // open until the capture started
    if (source.isEmpty()) {
        if (waylandSession()) {
            const std::shared_ptr<GstGraph> graph = _graph;
            QPointer<GstCallMedia> self(this);
            ScreenCastPortal portal;
            // The portal asks the user; the call may be gone by the answer.
            stream = co_await portal.open();
            if (!self)
                co_return;
            if (_graph != graph) {
                ScreenCastPortal::close(QDBusConnection::sessionBus(), stream.session);
                throw TavoStateError(QStringLiteral("звонок уже завершён"));
            }
            source = stream.gstSource();
        } else {
            source = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
        }
    }
    if (!_graph->startScreen(source, _sources.cameraCaps)) {
        if (!stream.session.isEmpty())
            ScreenCastPortal::close(QDBusConnection::sessionBus(), stream.session);
        throw TavoStateError(QStringLiteral("нет доступа к экрану"));
    }
    _portalSession = stream.session;
    _cameraOn = false;
}

bool GstCallMedia::sharesWholeScreen() const
{
    return _sources.screen.isEmpty() ? !waylandSession() : _sources.screenWhole;
}

void GstCallMedia::stopScreenShare()
{
    if (_graph)
        _graph->stopScreen();
    if (!_portalSession.isEmpty())
        ScreenCastPortal::close(QDBusConnection::sessionBus(), std::exchange(_portalSession, {}));
}

qint64 GstCallMedia::outboundVideoFrames() const { return _graph ? _graph->videoOut->load() : 0; }

std::unique_ptr<MediaPeer> GstCallMedia::createPeer(const QList<IceServer> &servers)
{
    return std::make_unique<GstMediaPeer>(_ensureGraph(), GstIceConfig::from(servers), _sources);
}

void GstCallMedia::playRingTone(bool outgoing) { _ring.play(outgoing ? _beepWav() : _chimeWav()); }

void GstCallMedia::stopRingTone() { _ring.stop(); }

// ---- A peer -------------------------------------------------------------------------------------

struct GstMediaPeer::Shared {
    QMutex lock;
    GstMediaPeer *receiver = nullptr; // null once closed
    QString speaker;
    std::atomic<qint64> audioIn{0};
    std::atomic<qint64> videoIn{0};
    std::shared_ptr<FrameRelay> video = std::make_shared<FrameRelay>();
    std::vector<GstElement *> branches; // the receiving bins, one reference each
    int decoded = 0;                    // streams given a decoder

    template <typename F>
    void post(F &&work)
    {
        QMutexLocker locked(&lock);
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<F>(work), Qt::QueuedConnection);
    }

    ~Shared()
    {
        for (GstElement *branch : branches)
            gst_object_unref(branch);
    }
};

namespace {

using PeerShared = GstMediaPeer::Shared;

// A stream from the peer: its decoder is linked at once, on the streaming thread.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    auto *shared = static_cast<PeerShared *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
    const QString media = QString::fromUtf8(s ? gst_structure_get_string(s, "media") : nullptr);
    const QString encoding = QString::fromUtf8(s ? gst_structure_get_string(s, "encoding-name") : nullptr).toUpper();
    if (caps)
        gst_caps_unref(caps);
    bool video = media == QLatin1String("video") && encoding == QLatin1String("VP8");
    bool audio = media == QLatin1String("audio") && encoding == QLatin1String("OPUS");
    {
        QMutexLocker locked(&shared->lock);
        if (!shared->receiver)
            return; // closed: the webrtcbin is on its way out
        if ((audio || video) && ++shared->decoded > maxDecodedStreams)
            audio = video = false;
    }
    QString description = QStringLiteral("fakesink sync=false async=false");
    if (audio)
        description = QStringLiteral("queue ! rtpopusdepay ! opusdec name=dec plc=true ! audioconvert ! audioresample ! ")
            + shared->speaker;
    else if (video)
        description = QStringLiteral("queue ! rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec name=dec "
                                     "! videoconvert ! video/x-raw,format=BGRx "
                                     "! appsink name=frames sync=false async=false max-buffers=1 drop=true");
    GstElement *branch = parseBin(description);
    if (!branch)
        return;
    if (audio || video) {
        // The counters live as long as the branch does.
        const auto *owner = static_cast<std::shared_ptr<PeerShared> *>(g_object_get_data(G_OBJECT(webrtc), "tavo-peer"));
        GstElement *decoder = child(branch, "dec");
        countBuffers(decoder, audio ? &shared->audioIn : &shared->videoIn, *owner);
        gst_object_unref(decoder);
    }
    if (video) {
        GstElement *frames = child(branch, "frames");
        shared->video->feedFrom(frames);
        gst_object_unref(frames);
    }
    GstObject *pipeline = gst_element_get_parent(webrtc);
    if (!pipeline) {
        gst_object_unref(gst_object_ref_sink(branch));
        return;
    }
    gst_bin_add(GST_BIN(pipeline), branch);
    gst_object_unref(pipeline);
    GstPad *sink = gst_element_get_static_pad(branch, "sink");
    gst_element_sync_state_with_parent(branch);
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    {
        QMutexLocker locked(&shared->lock);
        shared->branches.push_back(GST_ELEMENT(gst_object_ref(branch)));
    }
    if (audio || video)
        shared->post([shared, video] {
            if (GstMediaPeer *peer = shared->receiver)
                Q_EMIT peer->remoteTrack(video);
        });
}

void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    auto *shared = static_cast<PeerShared *>(data);
    const QString text = QString::fromUtf8(candidate);
    const int index = int(mline);
    shared->post([shared, text, index] {
        if (GstMediaPeer *peer = shared->receiver)
            peer->_gathered(text, index);
    });
}

void onConnectionState(GstElement *webrtc, GParamSpec *, gpointer data)
{
    auto *shared = static_cast<PeerShared *>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    const QString name = QString::fromLatin1(stateName(state));
    shared->post([shared, name] {
        if (GstMediaPeer *peer = shared->receiver)
            Q_EMIT peer->connectionStateChanged(name);
    });
}

} // namespace

GstMediaPeer::GstMediaPeer(std::shared_ptr<GstGraph> graph, const GstIceConfig &ice, const GstMediaSources &sources)
    : _graph(std::move(graph)), _ice(ice), _sources(sources)
{
    _open(std::make_shared<Shared>());
}

// A fresh webrtcbin in the pipeline whose reports go to `shared`.
void GstMediaPeer::_open(std::shared_ptr<Shared> shared)
{
    const GstIceConfig &ice = _ice;
    const GstMediaSources &sources = _sources;
    _shared = std::move(shared);
    _shared->receiver = this;
    _shared->speaker = sources.speaker;
    _webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!_webrtc)
        throw TavoStateError(QStringLiteral("нет webrtcbin"));
    gst_object_ref_sink(_webrtc);
    countLife(_webrtc, peersAlive);
    g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!ice.stunServer.isEmpty())
        g_object_set(_webrtc, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : ice.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added)
            callLog(QStringLiteral("TURN-сервер не принят")); // the URI holds a credential: not logged
    }
    if (sources.relayOnly)
        g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    if (!sources.localAddresses.isEmpty()) {
        GstWebRTCICE *agent = nullptr;
        g_object_get(_webrtc, "ice-agent", &agent, nullptr);
        if (agent) {
            for (const QString &address : sources.localAddresses) {
                gboolean added = FALSE;
                g_signal_emit_by_name(agent, "add-local-ip-address", address.toUtf8().constData(), &added);
            }
            gst_object_unref(agent);
        }
    }
    // The callbacks' data lives as long as the webrtcbin.
    g_object_set_data_full(G_OBJECT(_webrtc), "tavo-peer", new std::shared_ptr<Shared>(_shared),
                           [](gpointer data) { delete static_cast<std::shared_ptr<Shared> *>(data); });
    g_signal_connect(_webrtc, "pad-added", G_CALLBACK(onPadAdded), _shared.get());
    g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), _shared.get());
    g_signal_connect(_webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), _shared.get());
    gst_bin_add(GST_BIN(_graph->pipeline), _webrtc);
    gst_element_sync_state_with_parent(_webrtc);
}

GstMediaPeer::~GstMediaPeer()
{
    close();
}

QVideoSink *GstMediaPeer::videoSink() const
{
    if (!_video && !_closed) {
        _video = new QVideoSink(const_cast<GstMediaPeer *>(this));
        QMutexLocker locked(&_shared->video->lock);
        _shared->video->sink = _video;
    }
    return _video;
}

std::optional<qint64> GstMediaPeer::inboundVideoFrames() const { return _shared->videoIn.load(); }

std::optional<qint64> GstMediaPeer::outboundVideoFrames() const { return _graph->videoOut->load(); }

qint64 GstMediaPeer::inboundAudioBuffers() const { return _shared->audioIn.load(); }

void GstMediaPeer::_gathered(const QString &candidate, int mLineIndex)
{
    if (_closed)
        return;
    QString mid;
    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(_webrtc, "local-description", &local, nullptr);
    if (local) {
        if (mLineIndex >= 0 && guint(mLineIndex) < gst_sdp_message_medias_len(local->sdp))
            mid = QString::fromUtf8(
                gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(local->sdp, guint(mLineIndex)), "mid"));
        gst_webrtc_session_description_free(local);
    }
    Q_EMIT localCandidate(candidate, mid, mLineIndex);
}

int GstMediaPeer::_mLineOf(const QString &mid) const
{
    if (mid.isEmpty())
        return -1;
    int found = -1;
    for (const char *property : {"remote-description", "local-description"}) {
        GstWebRTCSessionDescription *description = nullptr;
        g_object_get(_webrtc, property, &description, nullptr);
        if (!description)
            continue;
        const QByteArray wanted = mid.toUtf8();
        for (guint i = 0; found < 0 && i < gst_sdp_message_medias_len(description->sdp); ++i) {
            const char *value = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(description->sdp, i), "mid");
            if (value && wanted == value)
                found = int(i);
        }
        gst_webrtc_session_description_free(description);
        if (found >= 0)
            break;
    }
    return found;
}

void GstMediaPeer::attachLocalMedia()
{
    if (_attached || _closed)
        return;
    _attached = true;
    // Each medium's tee feeds a queue into a new sink pad of the webrtcbin; the transceiver gets
    // the codec and sends and receives.
    for (const auto &[tee, caps] : {std::pair{_graph->audioTee, gstAudioRtpCaps}, std::pair{_graph->videoTee, gstVideoRtpCaps}}) {
        GstElement *queue = nullptr;
        GstPad *teeOut = gstFeedWebrtc(_graph->pipeline, tee, _webrtc, caps, &queue);
        _feeds.push_back(Feed{tee, teeOut, queue});
    }
    _graph->keyFrame();
}

// Both media go out on every peer from the start (the camera only feeds the video one), so once
// a session sends both, switching the camera needs no new offer.
bool GstMediaPeer::needsRenegotiation() const
{
    if (_closed || !_attached)
        return false;
    GstWebRTCSignalingState state = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(_webrtc, "signaling-state", &state, nullptr);
    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(_webrtc, "current-local-description", &local, nullptr);
    if (!local)
        return true;
    bool audio = false;
    bool video = false;
    for (guint i = 0; i < gst_sdp_message_medias_len(local->sdp); ++i) {
        const GstSDPMedia *media = gst_sdp_message_get_media(local->sdp, i);
        bool sending = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const char *key = gst_sdp_media_get_attribute(media, a)->key;
            sending = sending || (key && (std::strcmp(key, "sendrecv") == 0 || std::strcmp(key, "sendonly") == 0));
        }
        sending = sending && gst_sdp_media_get_port(media) != 0;
        const QByteArray kind = gst_sdp_media_get_media(media);
        audio = audio || (sending && kind == "audio");
        video = video || (sending && kind == "video");
    }
    gst_webrtc_session_description_free(local);
    return state != GST_WEBRTC_SIGNALING_STATE_STABLE || !audio || !video;
}

// webrtcbin has no ICE restart (a new ufrag never comes) and no rollback: the connection starts
// over as a fresh webrtcbin fed from the same tees. The old one, its receiving branches and
// feeds leave the pipeline as on close; nothing it reports reaches the engine any more. The
// counters go on from where they were, and the peer's video sink stays the one the screen shows.
void GstMediaPeer::restartIce()
{
    if (_closed)
        return;
    const std::shared_ptr<Shared> old = _shared;
    _release();
    auto fresh = std::make_shared<Shared>();
    fresh->audioIn = old->audioIn.load();
    fresh->videoIn = old->videoIn.load();
    if (_video)
        fresh->video->sink = _video;
    try {
        _open(std::move(fresh));
    } catch (...) {
        _closed = true;
        throw;
    }
    ++_epoch;
    _hasRemote = false;
    if (std::exchange(_attached, false))
        attachLocalMedia();
}

void GstMediaPeer::close()
{
    if (_closed)
        return;
    _closed = true;
    _release();
}

void GstMediaPeer::_release()
{
    {
        QMutexLocker locked(&_shared->lock);
        _shared->receiver = nullptr;
    }
    _shared->video->detach();
    // Every tee pad that feeds this peer is unlinked when no buffer is passing through it; then,
    // on the UI thread, the peer's elements stop and leave the pipeline. The graph is held until
    // that is done.
    struct Removal {
        std::shared_ptr<GstGraph> graph;
        std::vector<GstElement *> elements; // one reference each
        std::atomic<int> left{0};
        ~Removal()
        {
            for (GstElement *e : elements)
                gst_object_unref(e);
        }
        void finish()
        {
            for (GstElement *e : elements) {
                gst_element_set_state(e, GST_STATE_NULL);
                if (GST_OBJECT_PARENT(e) == GST_OBJECT(graph->pipeline))
                    gst_bin_remove(GST_BIN(graph->pipeline), e);
            }
        }
    };
    auto removal = std::make_shared<Removal>();
    removal->graph = _graph;
    removal->elements.push_back(GST_ELEMENT(gst_object_ref(_webrtc)));
    {
        QMutexLocker locked(&_shared->lock);
        for (GstElement *branch : std::exchange(_shared->branches, {}))
            removal->elements.push_back(branch);
    }
    for (const Feed &feed : _feeds)
        removal->elements.push_back(GST_ELEMENT(gst_object_ref(feed.queue)));
    const auto done = [removal] {
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [removal] { removal->finish(); }, Qt::QueuedConnection);
        else
            removal->finish();
    };
    if (_feeds.empty()) {
        done();
    } else {
        struct Unlink {
            std::shared_ptr<Removal> removal;
            std::function<void()> done;
            GstElement *tee;
        };
        removal->left = int(_feeds.size());
        for (const Feed &feed : std::exchange(_feeds, {})) {
            gst_pad_add_probe(
                feed.teePad, GST_PAD_PROBE_TYPE_IDLE,
                [](GstPad *pad, GstPadProbeInfo *, gpointer data) {
                    auto *unlink = static_cast<Unlink *>(data);
                    if (GstPad *peer = gst_pad_get_peer(pad)) {
                        gst_pad_unlink(pad, peer);
                        gst_object_unref(peer);
                    }
                    gst_element_release_request_pad(unlink->tee, pad);
                    if (--unlink->removal->left == 0)
                        unlink->done();
                    return GST_PAD_PROBE_REMOVE;
                },
                new Unlink{removal, done, feed.tee}, [](gpointer data) { delete static_cast<Unlink *>(data); });
            gst_object_unref(feed.teePad);
        }
    }
    gst_object_unref(std::exchange(_webrtc, nullptr));
}

QCoro::Task<QString> GstMediaPeer::createOffer(bool) { return _describe(true); }

QCoro::Task<QString> GstMediaPeer::createAnswer() { return _describe(false); }

namespace {

// Gives `description` to webrtcbin's `signal` ("set-local-description" or
// "set-remote-description") and waits until it was applied; a refusal throws.
QCoro::Task<void> applyDescription(GstElement *webrtc, const char *signal, GstWebRTCSessionDescription *description,
                                   const char *what)
{
    PromiseWait set([webrtc, signal, description](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, signal, description, promise);
    });
    GstPromise *applied = co_await set;
    const auto release = qScopeGuard([applied] { gst_promise_unref(applied); });
    replyOf(applied, what);
}

} // namespace

QCoro::Task<QString> GstMediaPeer::_describe(bool offer)
{
    if (_closed)
        throw TavoStateError(QStringLiteral("соединение закрыто"));
    QPointer<GstMediaPeer> self(this);
    const int epoch = _epoch;
    GstElement *webrtc = GST_ELEMENT(gst_object_ref(_webrtc));
    const auto release = qScopeGuard([webrtc] { gst_object_unref(webrtc); });
    const char *what = offer ? "offer" : "answer";
    PromiseWait created([webrtc, offer](GstPromise *promise) {
        g_signal_emit_by_name(webrtc, offer ? "create-offer" : "create-answer", nullptr, promise);
    });
    GstPromise *promise = co_await created;
    GstWebRTCSessionDescription *description = nullptr;
    {
        const auto releasePromise = qScopeGuard([promise] { gst_promise_unref(promise); });
        if (const GstStructure *reply = replyOf(promise, what))
            gst_structure_get(reply, what, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    }
    if (!description)
        throw TavoStateError(QStringLiteral("%1 не создан").arg(QString::fromLatin1(what)));
    const auto releaseDescription = qScopeGuard([description] { gst_webrtc_session_description_free(description); });
    gchar *sdp = gst_sdp_message_as_text(description->sdp);
    const QString text = QString::fromUtf8(sdp);
    g_free(sdp);
    co_await applyDescription(webrtc, "set-local-description", description, "local description");
    if (!self || self->_closed || self->_epoch != epoch)
        throw TavoStateError(QStringLiteral("соединение закрыто"));
    co_return text;
}

QCoro::Task<void> GstMediaPeer::setRemoteDescription(bool isAnswer, QString sdp)
{
    if (_closed)
        throw TavoStateError(QStringLiteral("соединение закрыто"));
    if (sdp.size() > maxSdpBytes)
        throw TavoStateError(QStringLiteral("описание слишком велико"));
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()), guint(bytes.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0 || gst_sdp_message_medias_len(message) > maxSdpMedia) {
        gst_sdp_message_free(message);
        throw TavoStateError(QStringLiteral("описание не разобрано"));
    }
    QPointer<GstMediaPeer> self(this);
    const int epoch = _epoch;
    GstWebRTCSessionDescription *description =
        gst_webrtc_session_description_new(isAnswer ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER, message);
    GstElement *webrtc = GST_ELEMENT(gst_object_ref(_webrtc));
    const auto release = qScopeGuard([webrtc, description] {
        gst_webrtc_session_description_free(description);
        gst_object_unref(webrtc);
    });
    co_await applyDescription(webrtc, "set-remote-description", description, "remote description");
    if (!self || self->_closed || self->_epoch != epoch)
        throw TavoStateError(QStringLiteral("соединение закрыто"));
    _hasRemote = true;
}

QCoro::Task<bool> GstMediaPeer::relayed()
{
    if (_closed)
        co_return false;
    GstElement *webrtc = GST_ELEMENT(gst_object_ref(_webrtc));
    const auto release = qScopeGuard([webrtc] { gst_object_unref(webrtc); });
    PromiseWait read([webrtc](GstPromise *promise) { g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise); });
    GstPromise *promise = co_await read;
    const auto releasePromise = qScopeGuard([promise] { gst_promise_unref(promise); });
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED || !gst_promise_get_reply(promise))
        co_return false;
    const GstStructure *stats = gst_promise_get_reply(promise);
    // Each report is a structure-valued field named by its id.
    const auto report = [stats](const char *id) -> const GstStructure * {
        if (!id || !gst_structure_has_field_typed(stats, id, gst_structure_get_type()))
            return nullptr;
        return gst_value_get_structure(gst_structure_get_value(stats, id));
    };
    const auto relay = [&report](const GstStructure *pair, const char *end) {
        const GstStructure *candidate = report(gst_structure_get_string(pair, end));
        const char *type = candidate ? gst_structure_get_string(candidate, "candidate-type") : nullptr;
        return type && std::strcmp(type, "relay") == 0;
    };
    for (int i = 0; i < gst_structure_n_fields(stats); ++i) {
        const GstStructure *transport = report(gst_structure_nth_field_name(stats, guint(i)));
        const GstStructure *pair =
            transport ? report(gst_structure_get_string(transport, "selected-candidate-pair-id")) : nullptr;
        if (pair && (relay(pair, "local-candidate-id") || relay(pair, "remote-candidate-id")))
            co_return true;
    }
    co_return false;
}

QCoro::Task<void> GstMediaPeer::addIceCandidate(QString candidate, QString mid, int mLineIndex)
{
    if (_closed || candidate.isEmpty() || candidate.size() > maxCandidateBytes)
        co_return;
    if (candidate.startsWith(QLatin1String("a=")))
        candidate.remove(0, 2);
    int index = mLineIndex;
    if (index < 0)
        index = _mLineOf(mid);
    if (index < 0)
        co_return;
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(index), candidate.toUtf8().constData());
}

} // namespace tavo
