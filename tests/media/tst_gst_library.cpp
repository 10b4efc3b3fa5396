// GStreamer loaded on first use (media/gst_library.h): its functions are reached through the table,
// and in a process whose GStreamer libraries cannot be loaded (a child whose library path leads to
// broken copies), recording, the video check, a call's media and the ring tone each refuse as
// their own "unsupported" says, instead of calling through an empty table.

#include "calls/gst_call_media.h"
#include "calls/ring_tones.h"
#include "media/capture_source.h"
#include "media/gst_library.h"
#include "media/recording_errors.h"
#include "media/video_probe.h"

#include <QCoro/QCoroTask>

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace tavo;

namespace {

// Runs one executable in two roles. Started normally, it is a Qt Test that loads the real
// GStreamer; started with --without-gstreamer, it is the child that runs withoutGStreamer and
// returns its count of failed checks as the exit code. The parent writes junk files under these
// names, points the child's LD_LIBRARY_PATH at them and expects exit code 0. A separate process is
// needed because the loader reads that variable at process start.
const char *const kLibraries[] = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0", "libgstsdp-1.0.so.0",
                                  "libgstwebrtc-1.0.so.0"};

QCoro::Task<QString> openLocalAnswer(GstCallMedia &media)
{
    // Exceptions become text here, so the caller can wait for the task and compare one string.
    try {
        co_await media.openLocal(false);
    } catch (const PlatformUnsupportedError &) {
        co_return QStringLiteral("unsupported");
    } catch (const std::exception &e) {
        co_return QStringLiteral("other: ") + QString::fromLocal8Bit(e.what());
    }
    co_return QStringLiteral("opened");
}

// The child: every way in finds GStreamer missing. Answers the number of checks that failed.
int withoutGStreamer(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int failures = 0;
    const auto check = [&failures](bool ok, const char *what) {
        // A failed check is counted and the run goes on, so one child reports all its failures on
        // stderr, which the parent shows.
        if (!ok) {
            std::fprintf(stderr, "FAIL: %s\n", what);
            ++failures;
        }
    };
    QString why;
    check(!gst::load(&why), "GStreamer is not loaded");
    check(why.contains(QLatin1String("libgst")), "the reason names the library");
    check(!elementsExist({QStringLiteral("fakesink")}), "no element exists");
    // Here a refusal is a thrown RecordingUnsupported, and a normal return reaches check(false).
    // An exception of another type would end the child abnormally, which the parent notices
    // through exitStatus.
    try {
        SystemCaptureSources().makeMicrophone();
        check(false, "the microphone is refused");
    } catch (const RecordingUnsupported &) {
    }
    try {
        SystemCaptureSources().cameras();
        check(false, "the cameras are refused");
    } catch (const RecordingUnsupported &) {
    }
    check(!probeVideoFileNow(QCoreApplication::applicationFilePath(), std::chrono::seconds(5)).error.isEmpty(),
          "the video check refuses the file");
    GstCallMedia media(GstMediaSources::testing());
    check(QCoro::waitFor(openLocalAnswer(media)) == QLatin1String("unsupported"), "a call's media is unsupported");
    BeepPlayer beep(QStringLiteral("fakesink"));
    beep.play(_beepWav());
    check(!beep.made(), "the ring tone makes no pipeline");
    return failures;
}

} // namespace

class TestGstLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void functionsReachGStreamer()
    {
        QString why;
        // Must come before gst_init and the other gst_ calls, which go through the table that
        // loading fills.
        QVERIFY2(gst::load(&why), qPrintable(why));
        gst_init(nullptr, nullptr);
        GstElementFactory *factory = gst_element_factory_find("fakesink");
        QVERIFY(factory);
        // gst_element_factory_find hands over a reference that the caller has to release.
        gst_object_unref(factory);
        QVERIFY(elementsExist({QStringLiteral("fakesink")}));
        QVERIFY(!elementsExist({QStringLiteral("no-such-element")}));
    }

    void withoutGStreamerEachUserRefuses()
    {
        QTemporaryDir broken;
        QVERIFY(broken.isValid());
        // The files must exist and be broken: if they were absent, the loader would go on to the
        // system's own copies. Each QFile closes at the end of its pass, so the text is on disk
        // before the child starts.
        for (const char *name : kLibraries) {
            QFile file(broken.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library");
        }
        QProcess child;
        // Starts from the parent's environment so the child keeps its other settings; only the
        // library path is replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), broken.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--without-gstreamer")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray errors = child.readAllStandardError();
        // Checked before exitCode, which means nothing after a crash.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, errors.constData());
        QVERIFY2(child.exitCode() == 0, errors.constData());
    }
};

int main(int argc, char **argv)
{
    // Decided before QGuiApplication is made, since the child role creates its own and a process
    // may have only one. Qt Test would also reject the unknown option.
    if (argc >= 2 && qstrcmp(argv[1], "--without-gstreamer") == 0)
        return withoutGStreamer(argc, argv);
    QGuiApplication app(argc, argv);
    TestGstLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gst_library.moc"
