// The recording pipelines on real GStreamer with generated sources: a paused voice file is as
// long as what was recorded, a round video is a square H.264/AAC mp4 (silent when muted, one file
// across a lens switch), the preview reaches a video sink and gives photos; the platform's faults
// map to their codes; and the real microphone source against a private PulseAudio of the test's
// own (a null sink whose monitor is remapped as the default source, a tone played into it).

#include "media/capture.h"
#include "media/recording_errors.h"
#include "support/private_pulse.h"
#include "support/test_main.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <QCoro/QCoroTask>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoSink>

using namespace tavo;

namespace {

// What a finished recording holds. The defaults are what a file that could not be read reports, so
// a missing or broken recording fails the checks for sample rate, size or duration. The stream
// counts cover the whole file; the caps, rate and size describe the first stream of their type.
struct FileFacts {
    qint64 durationMs = -1;
    QString audioCaps;
    int sampleRate = 0;
    QString videoCaps;
    QSize videoSize;
    int videoStreams = 0;
    int audioStreams = 0;
};

// Examines a file with GstDiscoverer, blocking until it is done. The strings, lists and references
// that GStreamer hands out belong to the caller and are released here; what the tests need is
// copied into Qt types first.
FileFacts inspect(const QString &path)
{
    FileFacts facts;
    GError *error = nullptr;
    // The discoverer gives up on a file after 10 seconds, so an unreadable recording cannot hang
    // the test.
    GstDiscoverer *discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer)
        return facts;
    gchar *uri = gst_filename_to_uri(QFile::encodeName(path).constData(), nullptr);
    GstDiscovererInfo *info = gst_discoverer_discover_uri(discoverer, uri, &error);
    g_free(uri);
    if (error)
        g_error_free(error);
    // Checked apart from the error, because the discoverer can hand back partial information along
    // with one.
    if (info) {
        // GStreamer counts in nanoseconds; the division cuts down to whole milliseconds, so
        // 4,000,000,000 ns become 4000.
        facts.durationMs = qint64(gst_discoverer_info_get_duration(info) / GST_MSECOND);
        GList *audio = gst_discoverer_info_get_audio_streams(info);
        facts.audioStreams = g_list_length(audio);
        if (audio) {
            auto *stream = GST_DISCOVERER_AUDIO_INFO(audio->data);
            facts.sampleRate = int(gst_discoverer_audio_info_get_sample_rate(stream));
            GstCaps *caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(stream));
            gchar *text = gst_caps_to_string(caps);
            facts.audioCaps = QString::fromUtf8(text);
            g_free(text);
            gst_caps_unref(caps);
        }
        // Frees the list together with its stream infos, so `stream` must not be used after this
        // point.
        gst_discoverer_stream_info_list_free(audio);
        GList *video = gst_discoverer_info_get_video_streams(info);
        facts.videoStreams = g_list_length(video);
        if (video) {
            auto *stream = GST_DISCOVERER_VIDEO_INFO(video->data);
            facts.videoSize = QSize(int(gst_discoverer_video_info_get_width(stream)),
                                    int(gst_discoverer_video_info_get_height(stream)));
            GstCaps *caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(stream));
            gchar *text = gst_caps_to_string(caps);
            facts.videoCaps = QString::fromUtf8(text);
            g_free(text);
            gst_caps_unref(caps);
        }
        gst_discoverer_stream_info_list_free(video);
        gst_discoverer_info_unref(info);
    }
    g_object_unref(discoverer);
    return facts;
}

// Runs the work and turns what it throws into a string that a test can compare; an empty string
// means nothing was thrown. Exceptions that are not among the handlers below pass through to the
// caller.
QString codeOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const CameraError &error) {
        return error.code();
    } catch (const RecordingUnsupported &) {
        return QStringLiteral("unsupported");
    } catch (const TavoError &error) {
        // Handlers are tried in order, so the general one stays last. The prefix keeps an
        // unexpected error from being taken for a real code.
        return QStringLiteral("other: ") + error.text();
    }
    return QString();
}


} // namespace

// Qt Test runs all slots on one object, with cleanup() after each test and each data row. The
// tests share GStreamer, started once, and the output folder; sources and pipelines are made anew
// each time.
class TstCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void faultCodes_data();
    void faultCodes();
    void voiceFileLeavesPauseOut();
    void voiceStoppedWhilePaused();
    void circleFile_data();
    void circleFile();
    void previewAndPhoto();
    void pictureViewOutlivesCamera();
    void generatedFaults();
    void privatePulse_data();
    void privatePulse();
    void cleanup();

private:
    // Shared by all tests until the object is destroyed, so each recording uses a file name of its
    // own.
    QTemporaryDir _dir;
};

void TstCapture::initTestCase()
{
    // GStreamer has to be initialised before any other call into it, including the element lookup
    // on the next line.
    gst_init(nullptr, nullptr);
    QVERIFY(elementsExist(circleElements()));
    QVERIFY(!elementsExist({"no-such-element"}));
    // Qt reports the owner's rights a second time as the "User" flags when the file belongs to the
    // current user. Both sets are therefore needed for what is mode 0700.
    QVERIFY(QFileInfo(captureDir()).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QVERIFY(capturePath("voice-", ".m4a").startsWith(captureDir() + "/voice-"));
}

void TstCapture::cleanup()
{
    // privatePulse() sets this variable for the whole process. Qt Test calls cleanup() even when a
    // check failed or a row was skipped, so the setting cannot leak into the next row.
    qunsetenv("PULSE_SERVER");
}

// Each row describes an error message as GStreamer would post it: the element it comes from, its
// domain and code, and its debug text. The enum values are cast because the column holds int, and
// a row must supply exactly that type.
void TstCapture::faultCodes_data()
{
    QTest::addColumn<QString>("factory");
    QTest::addColumn<int>("domain"); // 0 resource, 1 core
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("debug");
    QTest::addColumn<QString>("expected");
    QTest::newRow("camera refused") << "v4l2src" << 0 << int(GST_RESOURCE_ERROR_OPEN_READ_WRITE)
                                    << "Permission denied (13)" << "CameraAccessDenied";
    QTest::newRow("camera not authorised") << "v4l2src" << 0 << int(GST_RESOURCE_ERROR_NOT_AUTHORIZED) << ""
                                           << "CameraAccessDenied";
    QTest::newRow("camera gone") << "v4l2src" << 0 << int(GST_RESOURCE_ERROR_NOT_FOUND) << "" << "CameraNotFound";
    // The same element as above, but a device that disappears during reading counts as not found,
    // not as refused.
    QTest::newRow("camera vanished while reading") << "v4l2src" << 0 << int(GST_RESOURCE_ERROR_READ)
                                                   << "No such device (19)" << "CameraNotFound";
    QTest::newRow("no sound server") << "pulsesrc" << 0 << int(GST_RESOURCE_ERROR_OPEN_READ)
                                     << "Connection refused" << "AudioAccessDenied";
    QTest::newRow("missing plugin") << "videotestsrc" << 1 << int(GST_CORE_ERROR_MISSING_PLUGIN) << ""
                                    << "unsupported";
    // An element that is neither a camera nor a sound source, with a general failure, yields the
    // fallback code the caller passed in.
    QTest::newRow("other element") << "audiotestsrc" << 0 << int(GST_RESOURCE_ERROR_FAILED) << "" << "fallback";
}

void TstCapture::faultCodes()
{
    QFETCH(QString, factory);
    QFETCH(int, domain);
    QFETCH(int, code);
    QFETCH(QString, debug);
    QFETCH(QString, expected);
    // The element is never played; it only serves as the sender of the message.
    GstElement *element = gst_element_factory_make(factory.toUtf8().constData(), nullptr);
    QVERIFY(element);
    // A new element carries a floating reference. Sinking it makes this function an owner, which
    // the unref further down relies on.
    gst_object_ref_sink(element);
    GError *error = g_error_new_literal(domain == 0 ? GST_RESOURCE_ERROR : GST_CORE_ERROR, code, "failed");
    GstMessage *message = gst_message_new_error(GST_OBJECT(element), error, debug.toUtf8().constData());
    // The message holds its own copy of the error, so this one can be freed before the message is
    // used.
    g_error_free(error);
    // gstFault() returns an exception instead of throwing it; rethrowing it inside codeOf() turns
    // it into a comparable string.
    const QString got = codeOf([&] { std::rethrow_exception(gstFault(message, QStringLiteral("fallback"))); });
    // Released before the comparison, because QCOMPARE returns from the function on failure and
    // would skip these lines.
    gst_message_unref(message);
    gst_object_unref(element);
    QCOMPARE(got, expected);
}

void TstCapture::voiceFileLeavesPauseOut()
{
    GeneratedCaptureSources sources;
    VoiceCapture voice(sources);
    QList<double> levels;
    connect(&voice, &VoiceCapture::level, this, [&](double dB) { levels.append(dB); });
    const QString path = _dir.filePath("voice.m4a");
    voice.start(path);
    // One level stands for 80 ms of sound, as the duration check below assumes, so 25 levels are
    // about 2 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() >= 25, 20000);
    voice.pause();
    const qsizetype before = levels.size();
    QTest::qWait(1500); // the pause itself: nothing of it may reach the file
    // One more level is allowed, for a measurement that was already under way when the pause
    // began.
    QVERIFY(levels.size() <= before + 1);
    voice.resume();
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() >= before + 25, 20000);
    // Runs the event loop until the coroutine has finished; only then is the file complete and
    // ready to inspect.
    const QString done = QCoro::waitFor(voice.stop());
    QCOMPARE(done, path);
    QVERIFY(!voice.running());

    // A tone at 0.3 of full scale peaks near -10 dBFS.
    QVERIFY(levels.first() > -20 && levels.first() < 0);
    const FileFacts facts = inspect(path);
    QCOMPARE(facts.sampleRate, 44100);
    // The stream's own caps: a decoder may play mono as two channels.
    QVERIFY2(facts.audioCaps.contains("channels=(int)1"), qPrintable(facts.audioCaps));
    QVERIFY2(facts.audioCaps.contains("mpegversion=(int)4"), qPrintable(facts.audioCaps));
    QVERIFY2(facts.audioCaps.contains("profile=(string)lc"), qPrintable(facts.audioCaps));
    QCOMPARE(facts.videoStreams, 0);
    // At least 50 levels give 4000 ms or more. Had the 1500 ms pause reached the file, the
    // difference would be far over the 400 ms allowed.
    const qint64 recorded = levels.size() * 80;
    QVERIFY2(std::abs(facts.durationMs - recorded) < 400,
             qPrintable(QString("file %1 ms, levels %2 ms").arg(facts.durationMs).arg(recorded)));
}

void TstCapture::voiceStoppedWhilePaused()
{
    GeneratedCaptureSources sources;
    VoiceCapture voice(sources);
    int levels = 0;
    connect(&voice, &VoiceCapture::level, this, [&] { ++levels; });
    const QString path = _dir.filePath("paused-end.m4a");
    voice.start(path);
    // Ten levels, about 0.8 seconds, are recorded before the pause, so there is something to
    // finish.
    QTRY_VERIFY_WITH_TIMEOUT(levels >= 10, 20000);
    voice.pause();
    QCOMPARE(QCoro::waitFor(voice.stop()), path); // the end reaches the file though it was paused
    const FileFacts facts = inspect(path);
    QCOMPARE(facts.sampleRate, 44100);
    QVERIFY2(facts.durationMs > 0 && std::abs(facts.durationMs - levels * 80) < 400,
             qPrintable(QString("file %1 ms, levels %2").arg(facts.durationMs).arg(levels)));
}

void TstCapture::circleFile_data()
{
    QTest::addColumn<bool>("muted");
    QTest::newRow("with sound") << false;
    QTest::newRow("muted") << true;
}

void TstCapture::circleFile()
{
    QFETCH(bool, muted);
    // Two cameras are needed for the lens switch; each generated camera made is counted and
    // checked below.
    GeneratedCaptureSources sources({"front", "back"});
    const QList<CameraDevice> cameras = sources.cameras();
    // Held by pointer so that the switch can replace the camera while the encoder lives on.
    auto camera = std::make_unique<CameraCapture>(sources, cameras.at(0));
    camera->open();
    CircleEncoder encoder(sources, muted);
    int firstFrames = 0;
    connect(&encoder, &CircleEncoder::firstFrame, this, [&] { ++firstFrames; });
    const QString path = _dir.filePath(muted ? "muted.mp4" : "circle.mp4");
    QElapsedTimer running;
    running.start();
    encoder.start(path);
    camera->setEncoder(&encoder);
    QTRY_VERIFY_WITH_TIMEOUT(encoder.framesIn() >= 30, 20000);
    // The signal must come once for the recording, although some 30 frames have gone in by now.
    QTRY_COMPARE(firstFrames, 1);

    // A lens switch while paused replaces only the capture side.
    encoder.pause();
    qint64 recordedMs = running.elapsed();
    // Detached before the camera is replaced, so that the old one no longer feeds the encoder. The
    // assignment below builds the new camera first and only then destroys the old one.
    camera->setEncoder(nullptr);
    camera = std::make_unique<CameraCapture>(sources, cameras.at(1));
    camera->open();
    camera->setEncoder(&encoder);
    // Taken after the new camera is attached, so the check covers frames from the new lens as
    // well.
    const qint64 before = encoder.framesIn();
    QTest::qWait(300);
    QCOMPARE(encoder.framesIn(), before); // nothing reaches a paused encoder
    encoder.resume();
    // The stopwatch starts over at the resume; the time spent paused is in neither stretch.
    running.restart();
    QTRY_VERIFY_WITH_TIMEOUT(encoder.framesIn() >= before + 30, 20000);
    recordedMs += running.elapsed();
    QCOMPARE(sources.camerasMade(), 2);

    const QString done = QCoro::waitFor(encoder.stop());
    // The encoder is declared after the camera and so is destroyed first. Detaching it here keeps
    // the camera from pointing at it during that time.
    camera->setEncoder(nullptr);
    QCOMPARE(done, path);
    const FileFacts facts = inspect(path);
    QCOMPARE(facts.videoStreams, 1);
    QCOMPARE(facts.videoSize, QSize(480, 480));
    QVERIFY2(facts.videoCaps.startsWith("video/x-h264"), qPrintable(facts.videoCaps));
    // A muted recording has no audio stream at all, rather than a silent one.
    QCOMPARE(facts.audioStreams, muted ? 0 : 1);
    if (!muted) {
        QVERIFY2(facts.audioCaps.contains("mpegversion=(int)4"), qPrintable(facts.audioCaps));
        QCOMPARE(facts.sampleRate, 44100);
        QVERIFY2(facts.audioCaps.contains("channels=(int)1"), qPrintable(facts.audioCaps));
    }
    // As long as the two recorded stretches, the pause left out.
    QVERIFY2(std::abs(facts.durationMs - recordedMs) < 600,
             qPrintable(QString("file %1 ms, recorded %2 ms").arg(facts.durationMs).arg(recordedMs)));
    QCOMPARE(QDir(_dir.path()).entryList({"*.mp4"}).contains(QFileInfo(path).fileName()), true);
}

void TstCapture::previewAndPhoto()
{
    GeneratedCaptureSources sources;
    CameraCapture camera(sources, sources.cameras().at(0));
    QVideoSink sink;
    int shown = 0;
    connect(&sink, &QVideoSink::videoFrameChanged, this, [&] { ++shown; });
    // Set before open(), so the sink is in place when the first picture arrives.
    camera.setDisplaySink(&sink);
    camera.open();
    QTRY_VERIFY_WITH_TIMEOUT(shown >= 3, 20000);
    QCOMPARE(sink.videoSize(), QSize(640, 480)); // the offered mode nearest 640 × 480
    QCOMPARE(camera.frameSize(), QSize(640, 480));
    const QString photo = _dir.filePath("photo.jpg");
    QVERIFY(writeJpeg(camera.latestImage(), photo));
    QImage read(photo);
    // Reading the file back shows that it decodes and keeps the full frame size.
    QCOMPARE(read.size(), QSize(640, 480));
}

// The preview draws the newest picture straight from the camera's buffer: the view holds it as
// long as the view lives, the camera gone or not; a display sink set back to none gets no more.
void TstCapture::pictureViewOutlivesCamera()
{
    GeneratedCaptureSources sources;
    auto camera = std::make_unique<CameraCapture>(sources, sources.cameras().at(0));
    QVideoSink sink;
    int shown = 0;
    connect(&sink, &QVideoSink::videoFrameChanged, this, [&] { ++shown; });
    camera->setDisplaySink(&sink);
    int arrived = 0;
    connect(camera.get(), &CameraCapture::frameArrived, this, [&] { ++arrived; });
    camera->open();
    QTRY_VERIFY_WITH_TIMEOUT(shown >= 2, 20000);

    camera->setDisplaySink(nullptr);
    const int shownBefore = shown;
    const int arrivedBefore = arrived;
    // Waiting for three more frames proves the camera is still delivering; only then does the
    // unchanged count of shown pictures mean that the sink was really dropped.
    QTRY_VERIFY_WITH_TIMEOUT(arrived >= arrivedBefore + 3, 20000);
    QCOMPARE(shown, shownBefore);

    const QImage view = camera->latestView();
    QCOMPARE(view.size(), QSize(640, 480));
    // A deep copy made while the camera still exists, to compare against once it is gone.
    const QImage copy = view.copy();
    QVERIFY(copy.constBits() != view.constBits());
    QVERIFY(camera->latestImage().constBits() != view.constBits()); // a photo gets a copy of its own
    camera.reset();
    // Reads every pixel through the view after the camera's destruction, which works only if the
    // view itself keeps the buffer alive.
    QCOMPARE(view, copy);
}

void TstCapture::generatedFaults()
{
    GeneratedCaptureSources sources;
    sources.failCameraOpen("CameraAccessDenied");
    CameraCapture refused(sources, sources.cameras().at(0));
    QCOMPARE(codeOf([&] { refused.open(); }), QStringLiteral("CameraAccessDenied"));
    sources.failCameraOpen("missing");
    CameraCapture missing(sources, sources.cameras().at(0));
    QCOMPARE(codeOf([&] { missing.open(); }), QStringLiteral("unsupported"));
    sources.failMicrophone("AudioAccessDenied");
    VoiceCapture voice(sources);
    QCOMPARE(codeOf([&] { voice.start(_dir.filePath("refused.m4a")); }), QStringLiteral("AudioAccessDenied"));
    // A start that throws leaves the capture not running.
    QVERIFY(!voice.running());
    sources.failListing("CameraAccessDenied");
    QCOMPARE(codeOf([&] { sources.cameras(); }), QStringLiteral("CameraAccessDenied"));
    // The listing failure is used up by the call above; the next one lists the single default
    // camera again.
    QCOMPARE(sources.cameras().size(), 1);
}

void TstCapture::privatePulse_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");
    // An empty expectation means that start() succeeds; the other rows name the code it must fail
    // with.
    QTest::newRow("remapped monitor with a tone") << "mic" << "";
    QTest::newRow("only an output's monitor") << "monitor" << "AudioAccessDenied";
    QTest::newRow("no sound server") << "none" << "AudioAccessDenied";
}

void TstCapture::privatePulse()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    PrivatePulse pulse;
    if (setup == "none") {
        // Points to a socket that does not exist, so connecting fails at once and the machine's
        // own sound server is never reached.
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + _dir.filePath("no-such-socket")));
    } else {
        if (!pulse.start())
            QSKIP("pulseaudio cannot run here");
        // Set before the sources are created, so that the recording connects to the private
        // server.
        qputenv("PULSE_SERVER", pulse.server().toUtf8());
        if (setup == "mic") {
            // A bare monitor is refused, as the second row shows. Remapping wraps it in a source
            // of its own, which has to exist before it can be made the default.
            QVERIFY(pulse.pactl({"load-module", "module-remap-source", "source_name=mic", "master=out.monitor"}));
            QVERIFY(pulse.pactl({"set-default-source", "mic"}));
        }
    }
    SystemCaptureSources sources;
    VoiceCapture voice(sources);
    QList<double> levels;
    connect(&voice, &VoiceCapture::level, this, [&](double dB) { levels.append(dB); });
    const QString path = _dir.filePath("pulse-" + setup + ".m4a");
    const QString code = codeOf([&] { voice.start(path); });
    QCOMPARE(code, expected);
    if (!expected.isEmpty())
        return;

    // The tone goes into the null sink; its monitor is what the microphone hears.
    GstElement *tone = gst_parse_launch("audiotestsrc is-live=true freq=440 volume=0.5 ! pulsesink device=out", nullptr);
    QVERIFY(tone);
    gst_element_set_state(tone, GST_STATE_PLAYING);
    // Levels arrive for silence too, so the count alone proves nothing; the last one has to rise
    // above -45 dB, which shows that the tone came through.
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() >= 10 && levels.last() > -45, 20000);
    // GStreamer requires an element to be back in the NULL state before its last reference is
    // dropped.
    gst_element_set_state(tone, GST_STATE_NULL);
    gst_object_unref(tone);
    QCOMPARE(QCoro::waitFor(voice.stop()), path);
    QCOMPARE(inspect(path).sampleRate, 44100);
}

TAVO_TEST_MAIN(TstCapture)
#include "tst_capture.moc"
