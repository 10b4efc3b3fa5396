// Ring tones: the WAV bytes of the beep and the chime, computed sample by sample, and their
// player. The player's pipeline is built on the first play, so a session that never rings never
// opens an audio output.

#include "calls/ring_tones.h"

#include "media/gst_library.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavo {

namespace {

// Synthesizes short tone sequences as complete in-memory WAV files and plays them through one
// reusable GStreamer pipeline. Playing builds the pipeline if needed, resets and starts it, then
// pushes the whole WAV as one buffer followed by end of stream. wavparse reads the header, and the
// converters fit the samples to the sink. A probe at the sink adds the arriving bytes to a counter
// shared with the player.
constexpr int sampleRate = 8000;
// 80 samples at 8000 Hz make a 10 ms fade at each end of a tone.
constexpr int fadeSamples = 80;
// Stays below 32767, so a rounded sample always fits qint16.
constexpr double peak = 12000.0;
constexpr int silenceSamples = 800;

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray _toneWav(const QList<std::pair<int, int>> &tones)
{
    QList<qint16> samples;
    for (const auto &[frequency, durationMs] : tones) {
        const long n = std::lround(double(sampleRate) * durationMs / 1000.0);
        for (long j = 0; j < n; ++j) {
            // Ramps from 0 to 1 and back so the tone does not click at its edges: with n = 1600,
            // samples 40 and 1560 are both at half volume.
            const double envelope = std::clamp(std::min(double(j) / fadeSamples, double(n - j) / fadeSamples), 0.0, 1.0);
            const double value = envelope * peak * std::sin(2.0 * M_PI * frequency * double(j) / sampleRate);
            samples.append(qint16(std::lround(value)));
        }
        samples.append(QList<qint16>(silenceSamples, 0));
    }
    // For the 200 ms beep: 1600 tone samples and 800 of silence give 4800 bytes.
    const quint32 dataBytes = quint32(samples.size()) * 2;
    QByteArray out;
    out.reserve(44 + int(dataBytes));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so of the 44-byte header 36 count.
    put32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    put32(out, 16);             // format chunk size
    put16(out, 1);              // PCM
    put16(out, 1);              // one channel
    put32(out, sampleRate);
    put32(out, sampleRate * 2); // bytes per second
    put16(out, 2);              // bytes per sample frame
    put16(out, 16);             // bits per sample
    out.append("data", 4);
    put32(out, dataBytes);
    for (const qint16 sample : samples)
        put16(out, quint16(sample));
    return out;
}

const QByteArray &_beepWav()
{
    static const QByteArray bytes = _toneWav({{425, 200}});
    return bytes;
}

const QByteArray &_chimeWav()
{
    static const QByteArray bytes = _toneWav({{440, 300}, {560, 300}});
    return bytes;
}

BeepPlayer::BeepPlayer(QString sink) : _sink(std::move(sink)) {}

BeepPlayer::~BeepPlayer()
{
    if (_pipeline) {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        gst_object_unref(_source);
        gst_object_unref(_pipeline);
    }
}

// A failure leaves `_pipeline` null, so the next play tries again; the library must load before
// any GStreamer call.
bool BeepPlayer::_make()
{
    if (_pipeline)
        return true;
    QString why;
    if (!gst::load(&why)) {
        std::fprintf(stderr, "tavo.calls: нет звука для сигнала: %s\n", qPrintable(why));
        return false;
    }
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // TRUE exposes the bin's unlinked pad, which lets any sink description be linked like a single
    // element.
    GstElement *sink = gst_parse_bin_from_description(_sink.toUtf8().constData(), TRUE, &error);
    if (!sink) {
        std::fprintf(stderr, "tavo.calls: нет звука для сигнала: %s\n", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    g_clear_error(&error);
    GstElement *pipeline = gst_pipeline_new("ring");
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    GstElement *parse = gst_element_factory_make("wavparse", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    if (!source || !parse || !convert || !resample) {
        // These elements have no parent yet: taking over the floating reference and dropping it
        // frees each one.
        for (GstElement *e : {source, parse, convert, resample, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        gst_object_unref(pipeline);
        return false;
    }
    g_object_set(source, "format", GST_FORMAT_BYTES, "is-live", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, parse, convert, resample, sink, nullptr);
    if (!gst_element_link_many(source, parse, convert, resample, sink, nullptr)) {
        // The pipeline owns the added elements by now, so this one unref releases them all.
        gst_object_unref(pipeline);
        return false;
    }
    _out = std::make_shared<std::atomic<qint64>>(0);
    if (GstPad *pad = gst_element_get_static_pad(sink, "sink")) {
        // The probe runs on a streaming thread and holds its own share of the counter, deleted
        // along with the probe.
        auto *counter = new std::shared_ptr<std::atomic<qint64>>(_out);
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                auto &out = *static_cast<std::shared_ptr<std::atomic<qint64>> *>(data);
                *out += qint64(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
                return GST_PAD_PROBE_OK;
            },
            counter, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<qint64>> *>(data); });
        gst_object_unref(pad);
    }
    _pipeline = pipeline;
    // A reference of the player's own, released in the destructor.
    _source = GST_ELEMENT(gst_object_ref(source));
    return true;
}

void BeepPlayer::play(const QByteArray &wav)
{
    if (!_make())
        return;
    // The sound before this one stops first: NULL drops whatever was queued.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(_pipeline, GST_STATE_NULL);
        return;
    }
    // Copies the bytes, so `wav` need not outlive the call; the push then takes over the buffer.
    GstBuffer *buffer = gst_buffer_new_memdup(wav.constData(), gsize(wav.size()));
    gst_app_src_push_buffer(GST_APP_SRC(_source), buffer);
    gst_app_src_end_of_stream(GST_APP_SRC(_source));
}

void BeepPlayer::stop()
{
    if (_pipeline)
        gst_element_set_state(_pipeline, GST_STATE_NULL);
}

// Tells the pipeline's state, not whether sound is still heard: end of stream alone does not leave
// PLAYING.
bool BeepPlayer::playing() const
{
    if (!_pipeline)
        return false;
    GstState current = GST_STATE_NULL;
    GstState pending = GST_STATE_VOID_PENDING;
    // The zero timeout avoids blocking; during an unfinished change `pending` holds the target, so
    // a player still starting up counts as playing.
    gst_element_get_state(_pipeline, &current, &pending, 0);
    return (pending == GST_STATE_VOID_PENDING ? current : pending) == GST_STATE_PLAYING;
}

} // namespace tavo
