// The recording pipelines (see capture.h). GStreamer calls back on its own threads: the bus's
// sync handler and the appsinks' callbacks only copy what they need and post it to the UI
// thread through a context that the owner detaches before it goes.

#include "capture.h"

#include "gst_library.h"
#include "nearest_size.h"
#include "recording_errors.h"
#include "sample_frame.h"

#include <QFile>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <QCoro/QCoroSignal>

#include <cstring>

namespace tavo {

namespace {

// What GStreamer threads post to: the receiver lives on the UI thread; `detach` under the lock
// makes every later post a no-op.
struct PostContext {
    // Guards the receiver and, in the derived contexts, their own fields as well. It is not
    // recursive, so code that already holds it must not call `post` or `detach`.
    QMutex lock;
    QObject *receiver = nullptr;

    template <typename F>
    void post(F &&work)
    {
        QMutexLocker locked(&lock);
        // The receiver is tested and the call queued under one lock, so a concurrent `detach`
        // comes either wholly before the post or wholly after it. Work already queued for a
        // QObject that is destroyed is discarded by Qt.
        if (receiver)
            QMetaObject::invokeMethod(receiver, std::forward<F>(work), Qt::QueuedConnection);
    }
    void detach()
    {
        QMutexLocker locked(&lock);
        receiver = nullptr;
    }
};

// Builds elements from a launch description. What the installation lacks becomes
// RecordingUnsupported, and any other parse error a CameraError with "init_failed".
GstElement *parseBin(const QString &description)
{
    // Has to succeed before the first GStreamer call below. Repeated `gst_init` calls do nothing,
    // so each pipeline may come through here.
    if (!gst::load())
        throw RecordingUnsupported();
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // Without the fatal flag the parser may hand back a partly built bin along with an error.
    GstElement *bin = gst_parse_launch_full(description.toUtf8().constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS,
                                            &error);
    if (error) {
        const bool missing = error->domain == GST_PARSE_ERROR
            && (error->code == GST_PARSE_ERROR_NO_SUCH_ELEMENT || error->code == GST_PARSE_ERROR_NO_SUCH_PROPERTY);
        // The text is copied out first because freeing the error frees its message too.
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        if (missing)
            throw RecordingUnsupported();
        throw CameraError(QStringLiteral("init_failed"), text);
    }
    return bin;
}

// The lookup's own reference is given back at once, so the result is borrowed: use it only while
// the bin lives, and do not unref it. It is null when no element has that name.
GstElement *byName(GstElement *bin, const char *name)
{
    GstElement *element = gst_bin_get_by_name(GST_BIN(bin), name);
    if (element)
        gst_object_unref(element); // the bin keeps it
    return element;
}

// Adds `source` (made by CaptureSources) to `pipeline` and links it to the element `target`.
void plugSource(GstElement *pipeline, GstElement *source, const char *target)
{
    // Adding comes before linking because elements link only inside a common parent. It also gives
    // the source to the pipeline, so when the link fails and this throws, the source goes with the
    // pipeline.
    gst_bin_add(GST_BIN(pipeline), source);
    if (!gst_element_link(source, byName(pipeline, target)))
        throw CameraError(QStringLiteral("init_failed"), QStringLiteral("the source does not fit"));
}

} // namespace

// ---- Errors -----------------------------------------------------------------------------------

std::exception_ptr gstFault(GstMessage *message, const QString &fallbackCode)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    // The system's own wording often stands in the debug string and not in the message, so the
    // phrase tests below search both. Only `text` is passed on in the error.
    const QString detail = text + QLatin1Char(' ') + QString::fromUtf8(debug ? debug : "");
    QString factory;
    if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message))) {
        // The factory name tells the kind of element, such as "v4l2src", whatever name the
        // instance was given in its pipeline.
        GstElementFactory *f = gst_element_get_factory(GST_ELEMENT(GST_MESSAGE_SRC(message)));
        if (f)
            factory = QString::fromUtf8(GST_OBJECT_NAME(f));
    }
    const bool missing = error
        && ((error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)
            || (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND));
    const bool resource = error && error->domain == GST_RESOURCE_ERROR;
    // Copied because the error is freed before the code is compared below.
    const int code = error ? error->code : 0;
    if (error)
        g_error_free(error);
    g_free(debug);

    if (missing)
        return std::make_exception_ptr(RecordingUnsupported());
    // The same resource codes can come from other elements, a file sink for one, so the camera
    // codes need both the factory and the domain. A v4l2src error with a general open code still
    // becomes "CameraAccessDenied" when its debug text says "Permission denied".
    if (factory == QLatin1String("v4l2src") && resource) {
        if (code == GST_RESOURCE_ERROR_NOT_AUTHORIZED || detail.contains(QLatin1String("Permission denied")))
            return std::make_exception_ptr(CameraError(QStringLiteral("CameraAccessDenied"), text));
        if (code == GST_RESOURCE_ERROR_NOT_FOUND || detail.contains(QLatin1String("No such"))
            || detail.contains(QLatin1String("disconnected")))
            return std::make_exception_ptr(CameraError(QStringLiteral("CameraNotFound"), text));
    }
    // Every resource error of the sound source gets this one code, whatever its cause.
    if (factory == QLatin1String("pulsesrc") && resource)
        return std::make_exception_ptr(CameraError(QStringLiteral("AudioAccessDenied"), text));
    return std::make_exception_ptr(CameraError(fallbackCode, text));
}

// ---- One pipeline -----------------------------------------------------------------------------

namespace {

struct BusContext : PostContext {
    // Kept from the first error on and never overwritten, since later errors are often only
    // consequences. `setPlaying` throws it when the start fails.
    std::exception_ptr firstFault;
};

// Runs on whichever thread posts the message, at the moment of posting. An error raised during a
// state change is therefore stored before that change returns to its caller.
GstBusSyncReply onBus(GstBus *, GstMessage *message, gpointer data)
{
    auto *context = static_cast<BusContext *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        std::exception_ptr fault = gstFault(message, QStringLiteral("exception"));
        QString code = QStringLiteral("exception");
        QString text;
        // The signal carries strings, so the exception is opened here: a CameraError gives its own
        // code, and RecordingUnsupported goes out as "unsupported".
        try {
            std::rethrow_exception(fault);
        } catch (const CameraError &error) {
            code = error.code();
            text = error.text();
        } catch (const TavoError &error) {
            code = QStringLiteral("unsupported");
            text = error.text();
        }
        {
            // The inner block releases the lock before `post` below, which takes the same lock and
            // would otherwise deadlock.
            QMutexLocker locked(&context->lock);
            if (!context->firstFault)
                context->firstFault = fault;
        }
        context->post([context, code, text] {
            // `context` lives as long as the receiver (its pipeline).
            Q_EMIT static_cast<MediaPipeline *>(context->receiver)->failed(code, text);
        });
        break;
    }
    // A pipeline posts this once all its sinks have seen the end, so with a muxer the file has
    // been finished by then.
    case GST_MESSAGE_EOS:
        context->post([context] { Q_EMIT static_cast<MediaPipeline *>(context->receiver)->endOfStream(); });
        break;
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (s && gst_structure_has_name(s, "level")) {
            const GValue *peaks = gst_structure_get_value(s, "peak");
            // The floor of what is reported: with no peaks, or with silence at minus infinity,
            // -700 goes out. Peaks of -20 and -12.5 give -12.5.
            double loudest = -700.0;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (peaks && G_VALUE_HOLDS(peaks, g_value_array_get_type())) {
                auto *array = static_cast<GValueArray *>(g_value_get_boxed(peaks));
                for (guint i = 0; array && i < array->n_values; ++i)
                    loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
            }
            G_GNUC_END_IGNORE_DEPRECATIONS
            context->post([context, loudest] {
                Q_EMIT static_cast<MediaPipeline *>(context->receiver)->levelReported(loudest);
            });
        }
        break;
    }
    default:
        break;
    }
    return GST_BUS_DROP;
}

} // namespace

struct MediaPipelineBus {
    // Finds the context again under the key the constructor stored it with; the two strings must
    // stay the same.
    static BusContext *context(GstElement *pipeline)
    {
        return static_cast<BusContext *>(g_object_get_data(G_OBJECT(pipeline), "tavo-bus"));
    }
};

MediaPipeline::MediaPipeline(GstElement *pipeline, QObject *parent) : QObject(parent), _pipeline(pipeline)
{
    // Claims the floating reference that a freshly parsed pipeline carries; the destructor gives
    // it back.
    gst_object_ref_sink(_pipeline);
    auto *context = new BusContext;
    context->receiver = this;
    g_object_set_data(G_OBJECT(_pipeline), "tavo-bus", context);
    GstBus *bus = gst_element_get_bus(_pipeline);
    // The sync handler's destroy callback is the context's only owner. The pointer stored on the
    // pipeline above is a plain lookup without a destroy function.
    gst_bus_set_sync_handler(bus, onBus, context, [](gpointer data) { delete static_cast<BusContext *>(data); });
    gst_object_unref(bus);
}

MediaPipeline::~MediaPipeline()
{
    // The order matters: going to NULL ends the streaming threads, `detach` stops further posts,
    // and only then may removing the handler delete the context that `onBus` works with.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    MediaPipelineBus::context(_pipeline)->detach();
    GstBus *bus = gst_element_get_bus(_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr); // deletes the context
    gst_object_unref(bus);
    gst_object_unref(_pipeline);
}

GstElement *MediaPipeline::child(const char *name) const
{
    return byName(_pipeline, name);
}

void MediaPipeline::setPlaying(const QString &fallbackCode)
{
    // Devices are opened on the way to READY, synchronously; the rest of a live pipeline's start
    // is not waited for (a muxer may hold its sink back until data comes).
    const GstStateChangeReturn result = gst_element_set_state(_pipeline, GST_STATE_PLAYING);
    // Anything but FAILURE counts as started, including the asynchronous and no-preroll answers a
    // live pipeline gives. Errors after this point arrive through `failed`.
    if (result != GST_STATE_CHANGE_FAILURE)
        return;
    std::exception_ptr fault;
    {
        BusContext *context = MediaPipelineBus::context(_pipeline);
        QMutexLocker locked(&context->lock);
        // `onBus` has already run for an error raised during the failed change, so the real cause
        // is here if an element reported one. The fallback code serves only when none did.
        fault = context->firstFault;
    }
    // Closes whatever devices were opened before the exception leaves.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    if (fault)
        std::rethrow_exception(fault);
    throw CameraError(fallbackCode, QStringLiteral("the pipeline did not start"));
}

void MediaPipeline::setPaused()
{
    gst_element_set_state(_pipeline, GST_STATE_PAUSED);
}

QCoro::Task<bool> MediaPipeline::finish(std::chrono::milliseconds limit)
{
    // The pipeline object may be deleted during the wait below; this pointer then turns null and
    // no member is touched after it.
    QPointer<MediaPipeline> self(this);
    // An end sent before the start has settled would pass the first data's segment.
    gst_element_get_state(_pipeline, nullptr, nullptr, GST_SECOND);
    gst_element_send_event(_pipeline, gst_event_new_eos());
    GstState state = GST_STATE_NULL;
    // A zero timeout only asks for the present state. A voice recording stopped while paused is
    // found in PAUSED here and has to play again for its end to get through.
    gst_element_get_state(_pipeline, &state, nullptr, 0);
    if (state != GST_STATE_PLAYING)
        gst_element_set_state(_pipeline, GST_STATE_PLAYING); // sinks post the end only while playing
    // The end cannot slip by unseen: `onBus` queues the signal to this thread, which handles it
    // only after the coroutine has suspended with its connection made. A timeout gives an empty
    // optional.
    const auto ended = co_await qCoro(this, &MediaPipeline::endOfStream, limit);
    if (!self)
        co_return false;
    stop();
    co_return ended.has_value();
}

void MediaPipeline::stop()
{
    gst_element_set_state(_pipeline, GST_STATE_NULL);
}

// ---- Voice ------------------------------------------------------------------------------------

VoiceCapture::VoiceCapture(CaptureSources &sources, QObject *parent) : QObject(parent), _sources(sources) {}

VoiceCapture::~VoiceCapture() = default;

// Plugs the microphone in front of the conversion chain and starts it. `_pipeline` is set only
// once that worked, so a start that throws leaves `running()` false. The level interval is in
// nanoseconds: 80000000 is 80 ms.
void VoiceCapture::start(const QString &path)
{
    // A recording still running is dropped first, without an end to its file.
    cancel();
    GstElement *mic = _sources.makeMicrophone();
    auto pipeline = std::make_unique<MediaPipeline>(parseBin(QStringLiteral(
        "audioconvert name=in ! audioresample ! audio/x-raw,rate=44100,channels=1 "
        "! level interval=80000000 post-messages=true ! voaacenc bitrate=64000 ! aacparse "
        "! mp4mux ! filesink name=file")));
    plugSource(pipeline->element(), mic, "in");
    g_object_set(pipeline->child("file"), "location", QFile::encodeName(path).constData(), nullptr);
    connect(pipeline.get(), &MediaPipeline::levelReported, this, &VoiceCapture::level);
    connect(pipeline.get(), &MediaPipeline::failed, this, &VoiceCapture::failed);
    pipeline->setPlaying(QStringLiteral("AudioAccessDenied"));
    _pipeline = std::move(pipeline);
    _path = path;
}

void VoiceCapture::pause()
{
    if (_pipeline)
        _pipeline->setPaused();
}

// Sets the same pipeline playing again, so it can throw just as `start` does.
void VoiceCapture::resume()
{
    if (_pipeline)
        _pipeline->setPlaying(QStringLiteral("AudioAccessDenied"));
}

QCoro::Task<QString> VoiceCapture::stop()
{
    if (!_pipeline)
        co_return QString();
    QPointer<VoiceCapture> self(this);
    // The pipeline moves into the coroutine, so `running()` is false at once and a new `start`
    // during the wait does not touch the one being finished. The path is copied next because that
    // `start` would overwrite `_path`.
    std::unique_ptr<MediaPipeline> pipeline = std::move(_pipeline);
    const QString path = _path;
    const bool ended = co_await pipeline->finish();
    co_return ended ? path : QString();
}

void VoiceCapture::cancel()
{
    _pipeline.reset();
}

// ---- Camera -----------------------------------------------------------------------------------

struct CameraCapture::Shared : PostContext {
    // An owned reference, replaced with each preview picture; null until the first.
    GstSample *latest = nullptr;
    // True from queuing a delivery until `_deliverPreview` begins.
    bool previewPending = false;
    // Not owned. Whoever sets it must clear it with `setEncoder(nullptr)` before the encoder goes.
    CircleEncoder *encoder = nullptr;
    // A display sink is set: the newest picture is also made a frame for it (`frame`).
    bool framesWanted = false;
    QVideoFrame frame;

    ~Shared()
    {
        if (latest)
            gst_sample_unref(latest);
    }
};

CameraCapture::CameraCapture(CaptureSources &sources, CameraDevice camera, QObject *parent)
    : QObject(parent), _sources(sources), _camera(std::move(camera)), _shared(std::make_shared<Shared>())
{
    _shared->receiver = this;
}

CameraCapture::~CameraCapture()
{
    // Detaching first keeps the streaming threads from queuing deliveries to an object under
    // destruction.
    _shared->detach();
    _pipeline.reset(); // stops the streaming threads before the shared state may go
}

void CameraCapture::open()
{
    if (_pipeline)
        return;
    // Four bytes per pixel in this order is what `latestView` hands to QImage as Format_RGB32, so
    // the two must change together.
    QString caps = QStringLiteral("video/x-raw,format=BGRx");
    const int nearest = nearestSizeIndex(_camera.sizes, preferredSize);
    // With a negative index the size is left out and the source decides. Otherwise 640 × 480, for
    // example, appends ",width=640,height=480".
    if (nearest >= 0) {
        const QSize size = _camera.sizes.at(nearest);
        caps += QStringLiteral(",width=%1,height=%2").arg(size.width()).arg(size.height());
    }
    GstElement *source = _sources.makeCamera(_camera);
    // Each queue gives its branch a thread of its own and drops its oldest picture when full, so a
    // slow encoder holds up neither the camera nor the preview. The recording branch may lag by 4
    // pictures, the preview by 1.
    auto pipeline = std::make_unique<MediaPipeline>(parseBin(
        QStringLiteral("videoconvert name=in ! videoscale ! %1 ! tee name=split "
                       "split. ! queue leaky=downstream max-size-buffers=1 ! appsink name=preview "
                       "split. ! queue leaky=downstream max-size-buffers=4 ! appsink name=record")
            .arg(caps)));
    plugSource(pipeline->element(), source, "in");

    // The preview keeps the newest picture and posts one delivery at a time.
    GstAppSinkCallbacks preview{};
    preview.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        auto *shared = static_cast<Shared *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        // No sample comes when the sink is stopping or at its end; that is not an error.
        if (!sample)
            return GST_FLOW_OK;
        bool wanted = false;
        {
            QMutexLocker locked(&shared->lock);
            wanted = shared->framesWanted;
        }
        // The copy into a frame happens here, on the streaming thread, outside the lock.
        QVideoFrame frame = wanted ? bgrxFrame(sample) : QVideoFrame();
        QMutexLocker locked(&shared->lock);
        if (shared->latest)
            gst_sample_unref(shared->latest);
        shared->latest = sample;
        if (frame.isValid())
            shared->frame = std::move(frame);
        // If three pictures arrive before the UI thread gets to run, the first queues the delivery
        // and the others only replace `latest` and `frame`, so the third is the one shown.
        if (!shared->previewPending && shared->receiver) {
            shared->previewPending = true;
            // Posted directly and not through `post`, because the lock is already held here.
            QMetaObject::invokeMethod(
                shared->receiver, [receiver = shared->receiver] { static_cast<CameraCapture *>(receiver)->_deliverPreview(); },
                Qt::QueuedConnection);
        }
        return GST_FLOW_OK;
    };
    auto *previewSink = GST_APP_SINK(pipeline->child("preview"));
    // Without `sync` a picture is handed over on arrival instead of waiting for its time on the
    // clock.
    g_object_set(previewSink, "max-buffers", 1, "drop", TRUE, "sync", FALSE, nullptr);
    gst_app_sink_set_callbacks(previewSink, &preview, _shared.get(), nullptr);

    GstAppSinkCallbacks record{};
    record.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        auto *shared = static_cast<Shared *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        {
            // The push happens under this lock, so once `setEncoder(nullptr)` has returned no push
            // is under way. The encoder takes its own lock inside; code holding that one must not
            // wait for this one.
            QMutexLocker locked(&shared->lock);
            if (shared->encoder)
                shared->encoder->pushSample(sample);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    auto *recordSink = GST_APP_SINK(pipeline->child("record"));
    g_object_set(recordSink, "sync", FALSE, nullptr);
    gst_app_sink_set_callbacks(recordSink, &record, _shared.get(), nullptr);

    connect(pipeline.get(), &MediaPipeline::failed, this, &CameraCapture::failed);
    pipeline->setPlaying(QStringLiteral("CameraNotFound"));
    _pipeline = std::move(pipeline);
}

QSize CameraCapture::frameSize() const
{
    QMutexLocker locked(&_shared->lock);
    if (!_shared->latest)
        return {};
    // Read under the lock, since the streaming thread may replace and free the sample at any
    // moment.
    const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(_shared->latest), 0);
    int width = 0;
    int height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    return {width, height};
}

bool CameraCapture::hasFrame() const
{
    QMutexLocker locked(&_shared->lock);
    return _shared->latest != nullptr;
}

namespace {

// A mapped picture that a QImage reads; released with the last copy of the image.
struct HeldPicture {
    GstSample *sample = nullptr;
    GstMapInfo map{};

    static void release(void *data)
    {
        auto *held = static_cast<HeldPicture *>(data);
        // Unmapped before the unref, which may free the buffer.
        gst_buffer_unmap(gst_sample_get_buffer(held->sample), &held->map);
        gst_sample_unref(held->sample);
        delete held;
    }
};

} // namespace

// Takes a reference of its own under the lock and maps outside it, so the camera can go on
// replacing `latest` while the image is in use.
QImage CameraCapture::latestView() const
{
    GstSample *sample = nullptr;
    {
        QMutexLocker locked(&_shared->lock);
        if (_shared->latest)
            sample = gst_sample_ref(_shared->latest);
    }
    if (!sample)
        return {};
    const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0;
    int height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    auto *held = new HeldPicture{sample};
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (width <= 0 || height <= 0 || !buffer || !gst_buffer_map(buffer, &held->map, GST_MAP_READ)) {
        // Nothing is mapped on this path, so `release`, which unmaps, must not be used.
        gst_sample_unref(sample);
        delete held;
        return {};
    }
    // The row length follows from the mapped size, so padded rows work too: 1228800 bytes over 480
    // rows give 2560, exactly 640 × 4. Anything shorter than four bytes per pixel is refused, as
    // QImage would read past the rows.
    const qsizetype stride = qsizetype(held->map.size) / height;
    if (stride < qsizetype(width) * 4) {
        HeldPicture::release(held);
        return {};
    }
    // Read-only: drawing it never writes to the camera's buffer.
    return QImage(static_cast<const uchar *>(held->map.data), width, height, stride, QImage::Format_RGB32,
                  &HeldPicture::release, held);
}

QImage CameraCapture::latestImage() const
{
    // The deep copy lets go of the camera's buffer as soon as the temporary view ends.
    return latestView().copy();
}

void CameraCapture::setDisplaySink(QVideoSink *sink)
{
    _display = sink;
    QMutexLocker locked(&_shared->lock);
    _shared->framesWanted = sink != nullptr;
    if (!sink)
        _shared->frame = QVideoFrame();
}

void CameraCapture::setEncoder(CircleEncoder *encoder)
{
    QMutexLocker locked(&_shared->lock);
    _shared->encoder = encoder;
}

void CameraCapture::_deliverPreview()
{
    QVideoFrame frame;
    {
        QMutexLocker locked(&_shared->lock);
        // Cleared before the work, so a picture arriving from now on queues its own delivery.
        _shared->previewPending = false;
        frame = std::exchange(_shared->frame, QVideoFrame());
    }
    // Counts deliveries, with or without a sink; pictures merged into one delivery count once.
    ++_framesShown;
    if (_display && frame.isValid())
        _display->setVideoFrame(frame);
    else if (!_display)
        setDisplaySink(nullptr); // the sink went: no more frames for it
    Q_EMIT frameArrived();
}

// ---- Round-video encoder ----------------------------------------------------------------------

CircleEncoder::CircleEncoder(CaptureSources &sources, bool muted, QObject *parent)
    : QObject(parent),
      _sources(sources),
      _muted(muted),
      _framesIn(std::make_shared<std::atomic<qint64>>(0)),
      _alive(std::make_shared<std::atomic<bool>>(true))
{
}

CircleEncoder::~CircleEncoder()
{
    // Turns a `firstFrame` call still in the queue into nothing.
    _alive->store(false);
    cancel();
}

void CircleEncoder::start(const QString &path)
{
    QString description = QStringLiteral(
                              "appsrc name=pictures is-live=true format=time ! queue "
                              "! videoconvert ! aspectratiocrop aspect-ratio=1/1 ! videoscale "
                              "! video/x-raw,width=%1,height=%1 ! videoconvert ! video/x-raw,format=I420 "
                              "! openh264enc bitrate=%2 ! h264parse ! queue ! mp4mux name=mux ! filesink name=file")
                              .arg(side)
                              .arg(videoBitRate);
    // The sound branch is part of the description only when unmuted; a muted file has a video
    // track alone.
    if (!_muted)
        description += QStringLiteral(" audioconvert name=sound ! audioresample ! audio/x-raw,rate=44100,channels=1 "
                                      "! voaacenc bitrate=64000 ! aacparse ! queue ! mux.");
    auto pipeline = std::make_unique<MediaPipeline>(parseBin(description));
    if (!_muted) {
        GstElement *mic = _sources.makeMicrophone();
        plugSource(pipeline->element(), mic, "sound");
        // Sound captured while paused is dropped, and what follows moves back by the time paused.
        GstPad *pad = gst_element_get_static_pad(mic, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
                auto *self = static_cast<CircleEncoder *>(data);
                QMutexLocker locked(&self->_lock);
                if (self->_paused)
                    return GST_PAD_PROBE_DROP;
                // May return a different buffer, which is why it is stored back into the probe
                // info below. With 2 s paused so far, a time of 5 s becomes 3 s; the comparison
                // keeps the unsigned subtraction from wrapping.
                GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                if (GST_BUFFER_PTS_IS_VALID(buffer))
                    GST_BUFFER_PTS(buffer) = GST_BUFFER_PTS(buffer) > self->_pausedNs
                        ? GST_BUFFER_PTS(buffer) - self->_pausedNs : 0;
                GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
    }
    g_object_set(pipeline->child("file"), "location", QFile::encodeName(path).constData(), nullptr);
    connect(pipeline.get(), &MediaPipeline::failed, this, &CircleEncoder::failed);
    {
        // Reset before the start, because the sound probe reads both as soon as data flows. The
        // lock is released again since the probe takes it on a streaming thread.
        QMutexLocker locked(&_lock);
        _paused = false;
        _pausedNs = 0;
    }
    pipeline->setPlaying(QStringLiteral("exception"));
    QMutexLocker locked(&_lock);
    // Borrowed from the pipeline, so it is cleared wherever `_pipeline` is moved away.
    // `_accepting` is set last, when everything `pushSample` needs is in place.
    _appsrc = pipeline->child("pictures");
    _pipeline = std::move(pipeline);
    _path = path;
    _framesIn->store(0);
    _accepting = true;
}

// The clock's time less the pipeline's base time: 12 s on the clock with a base of 10 s gives 2 s.
// It is 0 without a pipeline or clock. Its callers hold `_lock`, which keeps `_pipeline` in place.
quint64 CircleEncoder::_runningNs() const
{
    GstElement *pipeline = _pipeline ? _pipeline->element() : nullptr;
    GstClock *clock = pipeline ? gst_element_get_clock(pipeline) : nullptr;
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline);
    return now > base ? now - base : 0;
}

// The pipeline keeps playing through a pause: pictures are not taken and sound is dropped, and
// the time paused is taken off every later timestamp, so the file holds only what was recorded.
void CircleEncoder::pause()
{
    QMutexLocker locked(&_lock);
    if (!_pipeline || _paused)
        return;
    _accepting = false;
    _paused = true;
    _pauseStartedNs = _runningNs();
}

void CircleEncoder::resume()
{
    QMutexLocker locked(&_lock);
    if (!_pipeline || !_paused)
        return;
    // Pauses add up: one from 3 s to 5 s makes this 2 s, so a picture at 6 s is stamped 4 s.
    // Another from 8 s to 9 s makes it 3 s.
    _pausedNs += _runningNs() - _pauseStartedNs;
    _paused = false;
    _accepting = true;
}

QCoro::Task<QString> CircleEncoder::stop()
{
    if (!_pipeline)
        co_return QString();
    _accepting = false;
    std::unique_ptr<MediaPipeline> pipeline;
    {
        // Only the move is done under the lock. The wait for the end runs without it, because the
        // sound probe needs it for data still on its way.
        QMutexLocker locked(&_lock);
        pipeline = std::move(_pipeline);
        _appsrc = nullptr;
    }
    const QString path = _path;
    const bool ended = co_await pipeline->finish();
    co_return ended ? path : QString();
}

void CircleEncoder::cancel()
{
    _accepting = false;
    std::unique_ptr<MediaPipeline> pipeline;
    {
        QMutexLocker locked(&_lock);
        pipeline = std::move(_pipeline);
        _appsrc = nullptr;
    }
    pipeline.reset(); // outside the lock: its streaming threads take it
}

void CircleEncoder::pushSample(GstSample *sample)
{
    // A cheap test that spares the camera's thread the lock. It is repeated under the lock because
    // `stop`, `cancel` or `pause` may have come in between.
    if (!_accepting)
        return;
    QMutexLocker locked(&_lock);
    if (!_appsrc || !_accepting)
        return;
    GstCaps *caps = gst_sample_get_caps(sample);
    // This returns a reference to give back, while the sample's caps are only borrowed. Caps are
    // set only when they differ, so the stream is not renegotiated for each picture.
    GstCaps *current = gst_app_src_get_caps(GST_APP_SRC(_appsrc));
    if (!current || !gst_caps_is_equal(current, caps))
        gst_app_src_set_caps(GST_APP_SRC(_appsrc), caps); // a lens switch may change the size
    if (current)
        gst_caps_unref(current);
    // The file's times are the encoder's running time less the time paused.
    GstBuffer *buffer = gst_buffer_copy(gst_sample_get_buffer(sample));
    // The times are written to a copy because the camera's preview branch may hold the same
    // buffer.
    const quint64 running = _runningNs();
    GST_BUFFER_PTS(buffer) = running > _pausedNs ? running - _pausedNs : 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = GST_CLOCK_TIME_NONE;
    // Takes over the copy, so there is no unref here.
    gst_app_src_push_buffer(GST_APP_SRC(_appsrc), buffer);
    // `fetch_add` answers the count before adding, so only the first picture since `start` posts
    // the signal.
    if (_framesIn->fetch_add(1) == 0) {
        QMetaObject::invokeMethod(
            this, [this, alive = _alive] {
                if (alive->load())
                    Q_EMIT firstFrame();
            },
            Qt::QueuedConnection);
    }
}

bool writeJpeg(const QImage &image, const QString &path)
{
    return !image.isNull() && image.save(path, "JPEG", 90);
}

} // namespace tavo
