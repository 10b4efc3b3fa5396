// A one-to-one call from the answer to the first decoded audio on both sides, beside bare
// GStreamer in the same run:
//   client     two sessions of the stateful test server on loopback, their call engines on the
//              GStreamer media layer with test sources: boris answers anna's ringing call; the
//              time runs from `accept` until each side has decoded a buffer of the other's audio
//              (capture, webrtcbin, answer, the server's relay of answer and candidates, ICE,
//              DTLS, the first Opus frame)
//   baseline   the same pipelines (the call graph's description, webrtcbin with the same caps,
//              the loopback address) in a plain GLib program: the caller's offer is ready, then
//              the callee's pipeline is built and answers, the descriptions and candidates are
//              handed over directly, until both sides decode audio
// Each side runs in a child process of this binary; 20 rounds each, medians printed with the
// ratio and the machine's load average.

#include "bench_stats.h"

#include "calls/call_service.h"
#include "calls/gst_call_media.h"

#include "session/world_test_harness.h"

#include "state_util.h"

#include "contracts/calls.pb.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using namespace world_test;

namespace {

constexpr int rounds = 20;

// ---- The program's side ---------------------------------------------------------------------------

qint64 heardFrom(Client &client)
{
    auto &engine = dynamic_cast<CallService &>(client.session->calls());
    const std::vector<const CallPeer *> peers = engine.peers();
    if (peers.empty())
        return 0;
    return static_cast<GstMediaPeer *>(peers.front()->pc.get())->inboundAudioBuffers();
}

template <typename Predicate>
bool spinUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    return true;
}

int clientSide(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    CallEngine::setFactory([] {
        CallServiceDeps deps;
        deps.media = std::make_unique<GstCallMedia>(GstMediaSources::testing());
        deps.fallbackStun.clear();
        return std::make_unique<CallService>(std::move(deps));
    });
    std::vector<double> samples;
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        auto &caller = dynamic_cast<CallService &>(anna.session->calls());
        auto &callee = dynamic_cast<CallService &>(boris.session->calls());
        const qint64 chat = ts::privateChat(world.server, anna.id, boris.id);
        if (!spinUntil([&] { return anna.session->chatTitle(chat).has_value(); }, 5000))
            return 1;
        for (int round = 0; round < rounds; ++round) {
            waitTask(caller.startCall(chat, v1::CALL_TYPE_AUDIO));
            if (!spinUntil([&] { return callee.phase() == CallPhase::incoming; }, 5000))
                return 1;
            QElapsedTimer timer;
            timer.start();
            QCoro::Task<void> accepting = callee.accept();
            if (!spinUntil([&] { return heardFrom(anna) > 0 && heardFrom(boris) > 0; }, 10000))
                return 1;
            samples.push_back(double(timer.nsecsElapsed()) / 1e6);
            waitTask(std::move(accepting));
            waitTask(caller.hangUp());
            if (!spinUntil([&] { return callee.phase() == CallPhase::ended; }, 5000))
                return 1;
            caller.dismiss();
            callee.dismiss();
            if (!spinUntil([] { return GstCallMedia::livePipelines() == 0; }, 5000))
                return 1;
        }
    }
    CallEngine::setFactory({});
    std::printf("accept_ms %.3f\n", bench::median(samples));
    return 0;
}

// ---- Bare GStreamer -------------------------------------------------------------------------------

struct Side {
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    std::atomic<bool> heard{false};
    std::mutex lock;
    Side *other = nullptr;
    bool remoteSet = false;
    std::vector<std::pair<guint, std::string>> early; // candidates before the other side could take them

    ~Side()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

void deliver(Side *to, guint mline, const std::string &candidate)
{
    if (!to)
        return;
    std::lock_guard<std::mutex> locked(to->lock);
    if (to->remoteSet)
        g_signal_emit_by_name(to->webrtc, "add-ice-candidate", mline, candidate.c_str());
    else
        to->early.emplace_back(mline, candidate);
}

void setRemoteSet(Side *side)
{
    std::lock_guard<std::mutex> locked(side->lock);
    side->remoteSet = true;
    for (const auto &[mline, candidate] : std::exchange(side->early, {}))
        g_signal_emit_by_name(side->webrtc, "add-ice-candidate", mline, candidate.c_str());
}

GstWebRTCSessionDescription *describe(GstElement *webrtc, const char *what)
{
    GstPromise *promise = gst_promise_new();
    g_signal_emit_by_name(webrtc, std::string(what) == "offer" ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_wait(promise);
    GstWebRTCSessionDescription *description = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), what, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    gst_promise_unref(promise);
    GstPromise *set = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", description, set);
    gst_promise_wait(set);
    gst_promise_unref(set);
    return description;
}

void setRemote(GstElement *webrtc, GstWebRTCSessionDescription *description)
{
    GstPromise *set = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", description, set);
    gst_promise_wait(set);
    gst_promise_unref(set);
}

Side *makeSide(const std::string &graph)
{
    auto *side = new Side;
    side->pipeline = gst_parse_launch(graph.c_str(), nullptr);
    gst_object_ref_sink(side->pipeline);
    GstBus *bus = gst_element_get_bus(side->pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer) {
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(side->pipeline, GST_STATE_PLAYING);
    side->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(side->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE *agent = nullptr;
    g_object_get(side->webrtc, "ice-agent", &agent, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    gst_object_unref(agent);
    g_signal_connect(side->webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement *, guint mline, gchar *c, gpointer data) {
                         deliver(static_cast<Side *>(data)->other, mline, c);
                     }),
                     side);
    g_signal_connect(side->webrtc, "pad-added", G_CALLBACK(+[](GstElement *webrtc, GstPad *pad, gpointer data) {
                         if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                             return;
                         GstCaps *caps = gst_pad_get_current_caps(pad);
                         const bool audio =
                             std::string(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")) == "audio";
                         gst_caps_unref(caps);
                         GstElement *bin = gst_parse_bin_from_description(
                             audio ? "queue ! rtpopusdepay ! opusdec name=dec ! audioconvert ! audioresample ! fakesink sync=false async=false"
                                   : "fakesink sync=false async=false",
                             TRUE, nullptr);
                         if (audio) {
                             GstElement *decoder = gst_bin_get_by_name(GST_BIN(bin), "dec");
                             GstPad *out = gst_element_get_static_pad(decoder, "src");
                             gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER,
                                               [](GstPad *, GstPadProbeInfo *, gpointer d) {
                                                   static_cast<Side *>(d)->heard = true;
                                                   return GST_PAD_PROBE_OK;
                                               },
                                               data, nullptr);
                             gst_object_unref(out);
                             gst_object_unref(decoder);
                         }
                         GstObject *pipeline = gst_element_get_parent(webrtc);
                         gst_bin_add(GST_BIN(pipeline), bin);
                         gst_object_unref(pipeline);
                         gst_element_sync_state_with_parent(bin);
                         GstPad *sink = gst_element_get_static_pad(bin, "sink");
                         gst_pad_link(pad, sink);
                         gst_object_unref(sink);
                     }),
                     side);
    gst_bin_add(GST_BIN(side->pipeline), side->webrtc);
    gst_element_sync_state_with_parent(side->webrtc);
    for (const auto &[teeName, caps] : {std::pair{"audio", tavo::gstAudioRtpCaps}, std::pair{"video", tavo::gstVideoRtpCaps}}) {
        GstElement *tee = gst_bin_get_by_name(GST_BIN(side->pipeline), teeName);
        GstElement *queue = nullptr;
        gst_object_unref(tavo::gstFeedWebrtc(side->pipeline, tee, side->webrtc, caps, &queue));
        gst_object_unref(tee);
    }
    return side;
}

int baselineSide()
{
    gst_init(nullptr, nullptr);
    const std::string graph = tavo::gstCallGraph(tavo::GstMediaSources::testing()).toStdString();
    std::vector<double> samples;
    for (int round = 0; round < rounds; ++round) {
        Side *caller = makeSide(graph);
        GstWebRTCSessionDescription *offer = describe(caller->webrtc, "offer");
        const auto start = std::chrono::steady_clock::now();
        Side *callee = makeSide(graph);
        caller->other = callee;
        callee->other = caller;
        setRemote(callee->webrtc, offer);
        setRemoteSet(callee);
        GstWebRTCSessionDescription *answer = describe(callee->webrtc, "answer");
        setRemote(caller->webrtc, answer);
        setRemoteSet(caller);
        while (!(caller->heard && callee->heard)) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(500);
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
                return 1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
        gst_element_set_state(caller->pipeline, GST_STATE_NULL);
        gst_element_set_state(callee->pipeline, GST_STATE_NULL);
        delete callee;
        delete caller;
    }
    std::printf("accept_ms %.3f\n", bench::median(samples));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--client")
        return clientSide(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--baseline")
        return baselineSide();
    QCoreApplication app(argc, argv);
    const auto baseline = bench::runSide({QStringLiteral("--baseline")});
    const auto client = bench::runSide({QStringLiteral("--client")});
    if (!baseline || !client)
        return 1;
    const double base = baseline->at(QStringLiteral("accept_ms"));
    const double ours = client->at(QStringLiteral("accept_ms"));
    std::printf("accept to first decoded audio on both sides, median of %d: client %.1f ms, bare GStreamer %.1f ms, "
                "ratio %.2f (load average %s)\n",
                rounds, ours, base, ours / base, qPrintable(bench::loadAverage()));
    return 0;
}
