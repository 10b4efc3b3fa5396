// Calls beside bare GStreamer in the same run, each side in a child process of this binary:
//   accept     a one-to-one call from the answer to the first decoded audio on both sides: two
//              sessions of the stateful test server on loopback, their call engines on the
//              GStreamer media layer with test sources: boris answers anna's ringing call; the
//              time runs from `accept` until each side has decoded a buffer of the other's audio
//              (capture, webrtcbin, answer, the server's relay of answer and candidates, ICE,
//              DTLS, the first Opus frame). Bare: the same pipelines (the call graph's
//              description, webrtcbin with the same caps, the loopback address) in a plain GLib
//              program: the caller's offer is ready, then the callee's pipeline is built and
//              answers, the descriptions and candidates are handed over directly, until both
//              sides decode audio. Median of 20 each.
//   video      a one-to-one video call, 720p30 test pictures and a tone both ways, for the call's
//              length once both sides decode video: the CPU time of the process (both sessions and
//              the test server; each side's remote video into a QVideoSink, the local preview
//              too) as a share of one core, and its memory at the end; beside the bare pipelines
//              of the same two sides (same graph, sources, codecs and decoders, frames to a fake
//              sink) and an idle process with the two sessions signed in and no call.
//   group      a group call of four (a mesh: three webrtcbins per party, each medium encoded once
//              per party), each party a process of its own: one session over loopback to the test
//              server in the harness, which starts the four together, lets the first place the
//              call once all are online (the others answer as it rings) and has all of them
//              measure over the same span once every party decodes every other's video: the sum
//              of the four processes' CPU time and each one's memory. Bare: four processes of the
//              same graphs, the harness passing their descriptions and candidates; idle: one
//              process of one signed-in session and no call.
// The long calls last 60 s (TAVO_BENCH_CALL_SECONDS for a shorter try) and run 5 rounds
// (TAVO_BENCH_CALL_ROUNDS); medians are printed with the ratios and the machine's load average.
//
//   bench_calls [accept] [video] [group]      (all three without an argument)
//
// The window side of a ring (its push to the call page's first frame) is bench_call_page.

#include "bench_session.h"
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
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QSet>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace world_test;

namespace {

constexpr int acceptRounds = 20;

int positiveEnv(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The length of the long calls in seconds.
int callSeconds() { return positiveEnv("TAVO_BENCH_CALL_SECONDS", 60); }
int longRounds() { return positiveEnv("TAVO_BENCH_CALL_ROUNDS", 5); }

// Test sources with the camera at 720p30.
tavo::GstMediaSources videoSources()
{
    tavo::GstMediaSources sources = tavo::GstMediaSources::testing();
    sources.cameraCaps = QStringLiteral("video/x-raw,width=1280,height=720,framerate=30/1");
    return sources;
}

// After 2 s of warming up, over the call's length: the process's CPU time as a share of one
// core, the frames a second the slowest receiver decoded, and the memory at the end, printed as
// "name value" lines. `wait(ms)` lets the call run.
template <typename Frames, typename Wait>
int measureCall(Frames fewestFrames, Wait wait)
{
    wait(2000);
    const double cpu0 = bench::processCpuMs();
    const qint64 frames0 = fewestFrames();
    QElapsedTimer timer;
    timer.start();
    wait(callSeconds() * 1000);
    const double wallMs = double(timer.nsecsElapsed()) / 1e6;
    const double cpuMs = bench::processCpuMs() - cpu0;
    const qint64 frames = fewestFrames() - frames0;
    std::printf("cpu_pct %.2f\nfps_min %.2f\nrss_mib %.2f\n", 100.0 * cpuMs / wallMs, double(frames) * 1000.0 / wallMs,
                bench::rssMiB(getpid()).value_or(0));
    return 0;
}

// A group call's parties and the harness speak in lines on the parties' standard input and
// output: a party says "ready" (signed in, or its pipeline up), "flowing" (it decodes every other
// party's video) and "measured" (after its figures); the harness answers each once all parties
// have said it: "go", "measure", "end". Bare parties also send "offer <to> <SDP>", "answer <to>
// <SDP>" (the SDP in base64) and "cand <to> <m-line> <candidate>", which the harness hands to
// party <to> with the sender's index in its place.
constexpr int kGroupParties = 4;

std::mutex outputLock;

// One whole line to the harness (webrtcbin's threads send candidates meanwhile).
void tellHarness(const std::string &line)
{
    std::lock_guard<std::mutex> locked(outputLock);
    const std::string whole = line + '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

// ---- The program's side ---------------------------------------------------------------------------

CallService &engineOf(TavoSession &session) { return dynamic_cast<CallService &>(session.calls()); }
CallService &engineOf(Client &client) { return engineOf(*client.session); }

qint64 heardFrom(Client &client)
{
    const std::vector<const CallPeer *> peers = engineOf(client).peers();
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

// Runs the event loop for `ms`.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void useMedia(const tavo::GstMediaSources &sources)
{
    CallEngine::setFactory([sources] {
        CallServiceDeps deps;
        deps.media = std::make_unique<GstCallMedia>(sources);
        deps.fallbackStun.clear();
        return std::make_unique<CallService>(std::move(deps));
    });
}

// The video of every peer and the local preview shown in their sinks, as the call page shows
// them; the frames decoded from the peer that sent the fewest, 0 until all `parties - 1` peers
// are there.
qint64 fewestShown(CallService &engine, int parties)
{
    engine.media()->localPreview();
    const std::vector<const CallPeer *> peers = engine.peers();
    if (int(peers.size()) < parties - 1)
        return 0;
    qint64 fewest = std::numeric_limits<qint64>::max();
    for (const CallPeer *peer : peers) {
        peer->pc->videoSink();
        fewest = std::min(fewest, peer->pc->inboundVideoFrames().value_or(0));
    }
    return fewest;
}

int clientAccept(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    useMedia(GstMediaSources::testing());
    std::vector<double> samples;
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        CallService &caller = engineOf(anna);
        CallService &callee = engineOf(boris);
        const qint64 chat = ts::privateChat(world.server, anna.id, boris.id);
        if (!spinUntil([&] { return anna.session->chatTitle(chat).has_value(); }, 5000))
            return 1;
        for (int round = 0; round < acceptRounds; ++round) {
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

// Two sessions of one process in a video call, each remote video and the local preview shown in
// their video sinks as the call page shows them; with `idle`, the sessions signed in and no call,
// and only the memory after 3 s.
int clientVideo(int argc, char **argv, bool idle)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MemoryPrefsStore prefs;
    PrefsStore::setShared(&prefs);
    useMedia(videoSources());
    int result = 1;
    {
        World world;
        std::vector<Client *> clients{&world.signIn(QStringLiteral("anna")), &world.signIn(QStringLiteral("boris"))};
        if (idle) {
            runFor(3000);
            std::printf("rss_mib %.2f\n", bench::rssMiB(getpid()).value_or(0));
            return 0;
        }
        const qint64 chat = ts::privateChat(world.server, clients[0]->id, clients[1]->id);
        if (!spinUntil([&] {
                return std::all_of(clients.begin(), clients.end(),
                                   [&](Client *c) { return c->session->chatTitle(chat).has_value(); });
            }, 10000))
            return 1;
        std::vector<CallService *> engines;
        for (Client *c : clients)
            engines.push_back(&engineOf(*c));
        waitTask(engines[0]->startCall(chat, v1::CALL_TYPE_VIDEO));
        for (size_t i = 1; i < engines.size(); ++i) {
            if (!spinUntil([&] { return engines[i]->phase() == CallPhase::incoming; }, 10000))
                return 1;
            waitTask(engines[i]->accept());
        }
        // Every remote video and the preview into their sinks; the slowest receiver's frames.
        auto fewestFrames = [&] {
            qint64 fewest = std::numeric_limits<qint64>::max();
            for (CallService *engine : engines)
                fewest = std::min(fewest, fewestShown(*engine, 2));
            return fewest;
        };
        if (!spinUntil([&] { return fewestFrames() > 0; }, 30000)) {
            std::fprintf(stderr, "the video did not flow\n");
            return 1;
        }
        result = measureCall(fewestFrames, runFor);
        for (CallService *engine : engines)
            waitTask(engine->hangUp());
        spinUntil([] { return GstCallMedia::livePipelines() == 0; }, 5000);
    }
    CallEngine::setFactory({});
    return result;
}

// Lines from the harness on standard input, kept as they come in while the event loop runs.
class HarnessLines {
public:
    HarnessLines() : _notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&_notifier, &QSocketNotifier::activated, &_notifier, [this] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                _notifier.setEnabled(false);
                _closed = true;
                return;
            }
            _pending.append(buffer, n);
            for (qsizetype end = _pending.indexOf('\n'); end >= 0; end = _pending.indexOf('\n')) {
                _lines.append(_pending.left(end).trimmed());
                _pending.remove(0, end + 1);
            }
        });
    }
    // Whether the line came within `timeoutMs`.
    bool waitFor(const QByteArray &line, int timeoutMs)
    {
        spinUntil([&] { return _closed || _lines.contains(line); }, timeoutMs);
        return _lines.contains(line);
    }

private:
    QSocketNotifier _notifier;
    QByteArray _pending;
    QList<QByteArray> _lines;
    bool _closed = false;
};

// Party `index` of the group call in a process of its own: one session, signed in from the
// environment, its call engine on the GStreamer layer at 720p30; party 0 places the call, the
// others answer as it rings. With `idle`, only the memory after 3 s of the signed-in session.
int groupMember(int argc, char **argv, int index, bool idle)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsStore::setShared(&prefs);
    useMedia(videoSources());
    const qint64 chat = qEnvironmentVariable("TAVO_BENCH_CHAT").toLongLong();
    int result = 1;
    {
        std::unique_ptr<TavoSession> session =
            bench::sessionFromEnvironment(prefs, secure, QStringLiteral("party%1").arg(index));
        if (!spinUntil([&] { return session->state() == SessionState::online && session->chatTitle(chat).has_value(); },
                       20000)) {
            std::fprintf(stderr, "party %d: the group did not come\n", index);
            return 1;
        }
        if (idle) {
            runFor(3000);
            std::printf("rss_mib %.2f\n", bench::rssMiB(getpid()).value_or(0));
            session->dispose();
            return 0;
        }
        HarnessLines harness;
        CallService &engine = engineOf(*session);
        tellHarness("ready");
        if (!harness.waitFor("go", 120000))
            return 1;
        if (index == 0) {
            waitTask(engine.startCall(chat, v1::CALL_TYPE_VIDEO));
        } else {
            if (!spinUntil([&] { return engine.phase() == CallPhase::incoming; }, 20000)) {
                std::fprintf(stderr, "party %d: the call did not ring\n", index);
                return 1;
            }
            waitTask(engine.accept());
        }
        if (!spinUntil([&] { return fewestShown(engine, kGroupParties) > 0; }, 60000)) {
            std::fprintf(stderr, "party %d: the video did not flow\n", index);
            return 1;
        }
        tellHarness("flowing");
        if (!harness.waitFor("measure", 120000))
            return 1;
        result = measureCall([&] { return fewestShown(engine, kGroupParties); }, runFor);
        tellHarness("measured");
        harness.waitFor("end", 120000);
        waitTask(engine.hangUp());
        spinUntil([] { return GstCallMedia::livePipelines() == 0; }, 5000);
        session->dispose();
    }
    CallEngine::setFactory({});
    return result;
}

// ---- Bare GStreamer -------------------------------------------------------------------------------

struct Link;

// One client's call pipeline: the call graph, each medium encoded once into its tee.
struct Node {
    GstElement *pipeline = nullptr;
    std::vector<std::unique_ptr<Link>> links;
    ~Node();
};

// One webrtcbin of a node, fed from its tees, facing one other node's link.
struct Link {
    GstElement *webrtc = nullptr;
    std::atomic<bool> heard{false};         // a decoded audio buffer came
    std::atomic<qint64> videoFrames{0};     // decoded video frames
    std::mutex lock;
    Link *other = nullptr;                  // the other side in this process, or
    int remote = -1;                        // the other party's index, through the harness
    bool remoteSet = false;
    std::vector<std::pair<guint, std::string>> early; // candidates before the other side could take them
};

Node::~Node()
{
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

void deliver(Link *to, guint mline, const std::string &candidate)
{
    if (!to)
        return;
    std::lock_guard<std::mutex> locked(to->lock);
    if (to->remoteSet)
        g_signal_emit_by_name(to->webrtc, "add-ice-candidate", mline, candidate.c_str());
    else
        to->early.emplace_back(mline, candidate);
}

void setRemoteSet(Link *link)
{
    std::lock_guard<std::mutex> locked(link->lock);
    link->remoteSet = true;
    for (const auto &[mline, candidate] : std::exchange(link->early, {}))
        g_signal_emit_by_name(link->webrtc, "add-ice-candidate", mline, candidate.c_str());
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

GstPadProbeReturn countBuffer(GstPad *, GstPadProbeInfo *, gpointer counter)
{
    ++*static_cast<std::atomic<qint64> *>(counter);
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn markHeard(GstPad *, GstPadProbeInfo *, gpointer heard)
{
    *static_cast<std::atomic<bool> *>(heard) = true;
    return GST_PAD_PROBE_OK;
}

// A stream of the other side: decoded as the program decodes it (audio to a fake output, video
// converted to the frames the program hands to its video sink), with a counter on the decoder.
void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    auto *link = static_cast<Link *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    const std::string media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    gst_caps_unref(caps);
    const bool audio = media == "audio";
    GstElement *bin = gst_parse_bin_from_description(
        audio ? "queue ! rtpopusdepay ! opusdec name=dec plc=true ! audioconvert ! audioresample "
                "! fakesink sync=false async=false"
              : "queue ! rtpvp8depay request-keyframe=true wait-for-keyframe=true ! vp8dec name=dec ! videoconvert "
                "! video/x-raw,format=BGRx ! fakesink sync=false async=false",
        TRUE, nullptr);
    GstElement *decoder = gst_bin_get_by_name(GST_BIN(bin), "dec");
    GstPad *out = gst_element_get_static_pad(decoder, "src");
    if (audio)
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, markHeard, &link->heard, nullptr);
    else
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &link->videoFrames, nullptr);
    gst_object_unref(out);
    gst_object_unref(decoder);
    GstObject *pipeline = gst_element_get_parent(webrtc);
    gst_bin_add(GST_BIN(pipeline), bin);
    gst_object_unref(pipeline);
    gst_element_sync_state_with_parent(bin);
    GstPad *sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

Node *makeNode(const std::string &graph)
{
    auto *node = new Node;
    node->pipeline = gst_parse_launch(graph.c_str(), nullptr);
    gst_object_ref_sink(node->pipeline);
    GstBus *bus = gst_element_get_bus(node->pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer) {
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(node->pipeline, GST_STATE_PLAYING);
    return node;
}

// A new webrtcbin in the node, fed from both tees as the program feeds a peer.
Link *addLink(Node *node)
{
    auto &link = node->links.emplace_back(std::make_unique<Link>());
    link->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(link->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GstWebRTCICE *agent = nullptr;
    g_object_get(link->webrtc, "ice-agent", &agent, nullptr);
    gboolean added = FALSE;
    g_signal_emit_by_name(agent, "add-local-ip-address", "127.0.0.1", &added);
    gst_object_unref(agent);
    g_signal_connect(link->webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement *, guint mline, gchar *c, gpointer data) {
                         auto *from = static_cast<Link *>(data);
                         if (from->remote >= 0)
                             tellHarness("cand " + std::to_string(from->remote) + ' ' + std::to_string(mline) + ' ' + c);
                         else
                             deliver(from->other, mline, c);
                     }),
                     link.get());
    g_signal_connect(link->webrtc, "pad-added", G_CALLBACK(onPadAdded), link.get());
    gst_bin_add(GST_BIN(node->pipeline), link->webrtc);
    gst_element_sync_state_with_parent(link->webrtc);
    for (const auto &[teeName, caps] : {std::pair{"audio", tavo::gstAudioRtpCaps}, std::pair{"video", tavo::gstVideoRtpCaps}}) {
        GstElement *tee = gst_bin_get_by_name(GST_BIN(node->pipeline), teeName);
        GstElement *queue = nullptr;
        gst_object_unref(tavo::gstFeedWebrtc(node->pipeline, tee, link->webrtc, caps, &queue));
        gst_object_unref(tee);
    }
    return link.get();
}

// Offer from `a`, answer from `b`, handed over directly.
void negotiate(Link *a, Link *b)
{
    a->other = b;
    b->other = a;
    GstWebRTCSessionDescription *offer = describe(a->webrtc, "offer");
    setRemote(b->webrtc, offer);
    setRemoteSet(b);
    GstWebRTCSessionDescription *answer = describe(b->webrtc, "answer");
    setRemote(a->webrtc, answer);
    setRemoteSet(a);
    gst_webrtc_session_description_free(offer);
    gst_webrtc_session_description_free(answer);
}

// The call graph with the camera linked in, as the program runs it in a video call.
std::string videoGraph(const tavo::GstMediaSources &sources)
{
    return (tavo::gstCallGraph(sources) + QStringLiteral(" %1 ! camin.").arg(sources.camera)).toStdString();
}

int baselineAccept()
{
    gst_init(nullptr, nullptr);
    const std::string graph = tavo::gstCallGraph(tavo::GstMediaSources::testing()).toStdString();
    std::vector<double> samples;
    for (int round = 0; round < acceptRounds; ++round) {
        std::unique_ptr<Node> caller(makeNode(graph));
        Link *placed = addLink(caller.get());
        GstWebRTCSessionDescription *offer = describe(placed->webrtc, "offer");
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<Node> callee(makeNode(graph));
        Link *answering = addLink(callee.get());
        placed->other = answering;
        answering->other = placed;
        setRemote(answering->webrtc, offer);
        setRemoteSet(answering);
        GstWebRTCSessionDescription *answer = describe(answering->webrtc, "answer");
        setRemote(placed->webrtc, answer);
        setRemoteSet(placed);
        while (!(placed->heard && answering->heard)) {
            g_main_context_iteration(nullptr, FALSE);
            g_usleep(500);
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
                return 1;
        }
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        gst_webrtc_session_description_free(offer);
        gst_webrtc_session_description_free(answer);
    }
    std::printf("accept_ms %.3f\n", bench::median(samples));
    return 0;
}

// `parties` nodes, each with one webrtcbin per other node (a mesh, every pair negotiated once),
// all sending 720p30 video and audio; once every link decodes video, the CPU time over the call's
// length and the memory then.
int baselineVideo(int parties)
{
    gst_init(nullptr, nullptr);
    const std::string graph = videoGraph(videoSources());
    std::vector<std::unique_ptr<Node>> nodes;
    for (int i = 0; i < parties; ++i)
        nodes.emplace_back(makeNode(graph));
    std::vector<Link *> all;
    for (int i = 0; i < parties; ++i) {
        for (int j = i + 1; j < parties; ++j) {
            Link *a = addLink(nodes[i].get());
            Link *b = addLink(nodes[j].get());
            negotiate(a, b);
            all.push_back(a);
            all.push_back(b);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    auto flowing = [&] {
        return std::all_of(all.begin(), all.end(), [](Link *l) { return l->videoFrames > 0 && l->heard; });
    };
    while (!flowing()) {
        g_usleep(5000);
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20))
            return 1;
    }
    return measureCall([&] {
        qint64 fewest = std::numeric_limits<qint64>::max();
        for (Link *l : all)
            fewest = std::min(fewest, l->videoFrames.load());
        return fewest;
    }, [](int ms) { g_usleep(gulong(ms) * 1000); });
}

// The base64 text of a description's SDP, and back.
std::string sdpText(const GstWebRTCSessionDescription *description)
{
    gchar *text = gst_sdp_message_as_text(description->sdp);
    gchar *coded = g_base64_encode(reinterpret_cast<const guchar *>(text), std::strlen(text));
    std::string out(coded);
    g_free(coded);
    g_free(text);
    return out;
}

GstWebRTCSessionDescription *sdpFrom(const std::string &coded, GstWebRTCSDPType type)
{
    gsize size = 0;
    guchar *raw = g_base64_decode(coded.c_str(), &size);
    GstSDPMessage *sdp = nullptr;
    gst_sdp_message_new_from_text(std::string(reinterpret_cast<const char *>(raw), size).c_str(), &sdp);
    g_free(raw);
    return gst_webrtc_session_description_new(type, sdp);
}

// Party `index` of the bare group call: the same graph, one webrtcbin for each other party, the
// smaller index offering; descriptions and candidates go through the harness.
int bareMember(int index)
{
    gst_init(nullptr, nullptr);
    std::unique_ptr<Node> node(makeNode(videoGraph(videoSources())));
    std::map<int, Link *> links; // by the other party's index
    for (int other = 0; other < kGroupParties; ++other) {
        if (other == index)
            continue;
        Link *link = addLink(node.get());
        link->remote = other;
        links[other] = link;
    }
    const auto fewestFrames = [&] {
        qint64 fewest = std::numeric_limits<qint64>::max();
        for (const auto &[other, link] : links)
            fewest = std::min(fewest, link->heard ? link->videoFrames.load() : 0);
        return fewest;
    };
    std::thread watcher;
    int result = 1;
    tellHarness("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string word;
        int from = -1;
        in >> word;
        if (word == "go") {
            for (const auto &[other, link] : links) {
                if (other < index)
                    continue;
                GstWebRTCSessionDescription *offer = describe(link->webrtc, "offer");
                tellHarness("offer " + std::to_string(other) + ' ' + sdpText(offer));
                gst_webrtc_session_description_free(offer);
            }
            watcher = std::thread([&fewestFrames] {
                const auto start = std::chrono::steady_clock::now();
                while (fewestFrames() == 0) {
                    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
                        return;
                    g_usleep(5000);
                }
                tellHarness("flowing");
            });
        } else if ((word == "offer" || word == "answer") && in >> from && links.count(from)) {
            std::string coded;
            in >> coded;
            Link *link = links.at(from);
            GstWebRTCSessionDescription *remote =
                sdpFrom(coded, word == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER);
            setRemote(link->webrtc, remote);
            gst_webrtc_session_description_free(remote);
            setRemoteSet(link);
            if (word == "offer") {
                GstWebRTCSessionDescription *answer = describe(link->webrtc, "answer");
                tellHarness("answer " + std::to_string(from) + ' ' + sdpText(answer));
                gst_webrtc_session_description_free(answer);
            }
        } else if (word == "cand" && in >> from && links.count(from)) {
            guint mline = 0;
            std::string candidate;
            in >> mline >> std::ws;
            std::getline(in, candidate);
            deliver(links.at(from), mline, candidate);
        } else if (word == "measure") {
            result = measureCall(fewestFrames, [](int ms) { g_usleep(gulong(ms) * 1000); });
            std::fflush(stdout);
            tellHarness("measured");
        } else if (word == "end") {
            break;
        }
    }
    if (watcher.joinable())
        watcher.join();
    return result;
}

// What one side printed over its rounds, key by key, and the medians.
struct Rounds {
    std::map<QString, std::vector<double>> values;
    bool add(const std::optional<std::map<QString, double>> &side)
    {
        if (!side)
            return false;
        for (const auto &[key, value] : *side)
            values[key].push_back(value);
        return true;
    }
    double median(const QString &key) const
    {
        const auto found = values.find(key);
        return found == values.end() ? 0 : bench::median(found->second);
    }
};

// The medians of the rounds beside the goals: CPU within `cpuGoal` x bare GStreamer's, memory
// within the idle client's + bare's + 40 MiB.
void report(const QString &what, const Rounds &idle, const Rounds &bare, const Rounds &ours, double cpuGoal)
{
    const double cpu = ours.median(QStringLiteral("cpu_pct")), cpuBare = bare.median(QStringLiteral("cpu_pct"));
    const double rss = ours.median(QStringLiteral("rss_mib")), rssBare = bare.median(QStringLiteral("rss_mib"));
    const double rssIdle = idle.median(QStringLiteral("rss_mib"));
    std::printf("%s, %d s at 720p30, median of %d rounds: CPU client %.1f %% of a core, bare GStreamer %.1f %%, "
                "ratio %.2f (goal <= %.2f); decoded by the slowest receiver %.1f fps (bare %.1f); RSS client %.1f MiB, "
                "idle client %.1f + bare %.1f + 40 = %.1f MiB (load average %s)\n",
                qPrintable(what), callSeconds(), longRounds(), cpu, cpuBare, cpu / cpuBare, cpuGoal,
                ours.median(QStringLiteral("fps_min")), bare.median(QStringLiteral("fps_min")), rss, rssIdle, rssBare,
                rssIdle + rssBare + 40, qPrintable(bench::loadAverage()));
}

bool videoCall()
{
    Rounds idle, bare, ours;
    for (int round = 0; round < longRounds(); ++round) {
        if (!idle.add(bench::runSide({QStringLiteral("--idle")})) || !bare.add(bench::runSide({QStringLiteral("--video-baseline")}))
            || !ours.add(bench::runSide({QStringLiteral("--video-client")})))
            return false;
    }
    report(QStringLiteral("1:1 video call"), idle, bare, ours, 1.2);
    return true;
}

// The group call's parties, this binary with `args[i]` and `envs[i]`, started together while
// this process's event loop serves them from the server and passes their lines on; what each
// printed, or nothing when one failed or the whole outlived `timeoutMs`.
std::optional<std::vector<bench::Side>> runParties(const std::vector<QStringList> &args,
                                                   const std::vector<QProcessEnvironment> &envs, int timeoutMs)
{
    const int n = int(args.size());
    std::vector<std::unique_ptr<QProcess>> parties;
    std::vector<bench::Side> figures(static_cast<size_t>(n));
    std::vector<QSet<QByteArray>> said(static_cast<size_t>(n));
    QEventLoop loop;
    bool failed = false;
    int finished = 0;
    const auto allSaid = [&](const QByteArray &word) {
        return std::all_of(said.begin(), said.end(), [&](const QSet<QByteArray> &words) { return words.contains(word); });
    };
    const auto tellAll = [&](const QByteArray &line) {
        for (auto &party : parties)
            party->write(line + '\n');
    };
    const auto onLine = [&](int from, const QByteArray &line) {
        const QList<QByteArray> parts = line.split(' ');
        const QByteArray &word = parts.first();
        if (parts.size() >= 3 && (word == "offer" || word == "answer" || word == "cand")) {
            const int to = parts[1].toInt();
            if (to >= 0 && to < n && to != from)
                parties[size_t(to)]->write(word + ' ' + QByteArray::number(from) + ' '
                                           + line.mid(word.size() + parts[1].size() + 2) + '\n');
        } else if (parts.size() == 2) {
            figures[size_t(from)][QString::fromLatin1(word)] = parts[1].toDouble();
        } else if (parts.size() == 1) {
            said[size_t(from)].insert(word);
            const std::map<QByteArray, QByteArray> answers{{"ready", "go"}, {"flowing", "measure"}, {"measured", "end"}};
            const auto answer = answers.find(word);
            if (answer != answers.end() && allSaid(word))
                tellAll(answer->second);
        }
    };
    for (int i = 0; i < n; ++i) {
        auto &party = parties.emplace_back(std::make_unique<QProcess>());
        party->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        party->setProcessEnvironment(envs[size_t(i)]);
        QProcess *process = party.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [&, i, process] {
            while (process->canReadLine())
                onLine(i, process->readLine().trimmed());
        });
        QObject::connect(process, &QProcess::finished, process, [&](int code, QProcess::ExitStatus status) {
            failed = failed || code != 0 || status != QProcess::NormalExit;
            if (++finished == n || failed)
                loop.quit();
        });
    }
    for (int i = 0; i < n; ++i)
        parties[size_t(i)]->start(QCoreApplication::applicationFilePath(), args[size_t(i)]);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (failed || finished < n) {
        std::fprintf(stderr, "%s: a party failed or the call outlived its time\n", qPrintable(args.front().join(u' ')));
        for (auto &party : parties) {
            party->kill();
            party->waitForFinished(5000);
        }
        return std::nullopt;
    }
    return figures;
}

// A round of a group side as one figure set: the parties' CPU summed, the slowest receiver's
// frames, the largest party's memory.
std::optional<bench::Side> wholeCall(const std::optional<std::vector<bench::Side>> &parties)
{
    if (!parties)
        return std::nullopt;
    bench::Side whole{{QStringLiteral("cpu_pct"), 0}, {QStringLiteral("fps_min"), std::numeric_limits<double>::max()},
                      {QStringLiteral("rss_mib"), 0}};
    for (const bench::Side &party : *parties) {
        if (!party.count(QStringLiteral("cpu_pct")))
            return std::nullopt;
        whole[QStringLiteral("cpu_pct")] += party.at(QStringLiteral("cpu_pct"));
        whole[QStringLiteral("fps_min")] = std::min(whole[QStringLiteral("fps_min")], party.at(QStringLiteral("fps_min")));
        whole[QStringLiteral("rss_mib")] = std::max(whole[QStringLiteral("rss_mib")], party.at(QStringLiteral("rss_mib")));
    }
    return whole;
}

bool groupCall()
{
    ts::TestServer server;
    ts::enableState(server);
    if (!server.listen())
        return false;
    std::vector<int64_t> ids;
    for (int i = 0; i < kGroupParties; ++i) {
        const QString name = QStringLiteral("party%1").arg(i);
        const std::optional<int64_t> id =
            ts::createAccount(server, name + QStringLiteral("@example.org"), name, name, QStringLiteral("pw"));
        if (!id)
            return false;
        ids.push_back(*id);
    }
    const qint64 chat =
        ts::createGroupChat(server, ids[0], QStringLiteral("Bench"), QList<int64_t>(ids.begin() + 1, ids.end()));
    const int timeoutMs = (callSeconds() + 120) * 1000;
    Rounds idle, bare, ours;
    for (int round = 0; round < longRounds(); ++round) {
        std::vector<QStringList> bareArgs, clientArgs;
        std::vector<QProcessEnvironment> plainEnvs, deviceEnvs;
        for (int i = 0; i < kGroupParties; ++i) {
            bareArgs.push_back({QStringLiteral("--group-baseline"), QString::number(i)});
            clientArgs.push_back({QStringLiteral("--group-client"), QString::number(i)});
            plainEnvs.push_back(QProcessEnvironment::systemEnvironment());
            deviceEnvs.push_back(bench::deviceEnvironment(server, ids[size_t(i)], chat));
        }
        if (!idle.add(bench::runChild({QStringLiteral("--group-idle"), QStringLiteral("0")},
                                      bench::deviceEnvironment(server, ids[0], chat), 60000))
            || !bare.add(wholeCall(runParties(bareArgs, plainEnvs, timeoutMs)))
            || !ours.add(wholeCall(runParties(clientArgs, deviceEnvs, timeoutMs))))
            return false;
    }
    report(QStringLiteral("group video call of four, a process each party (CPU of the four summed, RSS of the "
                          "largest party)"),
           idle, bare, ours, 1.25);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const int party = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "--accept-client")
        return clientAccept(argc, argv);
    if (mode == "--accept-baseline")
        return baselineAccept();
    if (mode == "--video-client" || mode == "--idle")
        return clientVideo(argc, argv, mode == "--idle");
    if (mode == "--video-baseline")
        return baselineVideo(2);
    if (mode == "--group-client" || mode == "--group-idle")
        return groupMember(argc, argv, party, mode == "--group-idle");
    if (mode == "--group-baseline")
        return bareMember(party);
    QCoreApplication app(argc, argv);
    QStringList wanted = app.arguments().mid(1);
    if (wanted.isEmpty())
        wanted = {QStringLiteral("accept"), QStringLiteral("video"), QStringLiteral("group")};
    if (wanted.contains(QStringLiteral("accept"))) {
        const auto baseline = bench::runSide({QStringLiteral("--accept-baseline")});
        const auto client = bench::runSide({QStringLiteral("--accept-client")});
        if (!baseline || !client)
            return 1;
        const double base = baseline->at(QStringLiteral("accept_ms"));
        const double ours = client->at(QStringLiteral("accept_ms"));
        std::printf("accept to first decoded audio on both sides, median of %d: client %.1f ms, bare GStreamer %.1f ms, "
                    "ratio %.2f (load average %s)\n",
                    acceptRounds, ours, base, ours / base, qPrintable(bench::loadAverage()));
    }
    if (wanted.contains(QStringLiteral("video")) && !videoCall())
        return 1;
    if (wanted.contains(QStringLiteral("group")) && !groupCall())
        return 1;
    return 0;
}
