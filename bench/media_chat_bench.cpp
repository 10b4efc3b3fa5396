// Media in the conversation, each part beside a baseline measured in the same run.
//
// Photos: a chat of 200 photo messages whose files are in the media cache (2048 x 1536 JPEGs
// made at the start of the run), on the real conversation page, beside a plain ListView of Image
// delegates of the bodies' size over the same files (asynchronous, decoded at 440 px wide). Each
// side runs in a process of its own (this binary with --side page|plain), alternating, and
// measures:
//   first screen: from the moment the page (or the plain list) is made to the first swapped frame
//                 in which the newest row is inside the viewport and every picture in the
//                 viewport is decoded and shown;
//   scroll:       frameSwapped intervals while the list moves to the top at 2,000 px/s (its
//                 position set from the clock before each frame): p50, p95, max;
//   RSS:          VmRSS once the list has reached the top (every picture shown once) and settled,
//                 minus VmRSS just before the page was made.
// Goals: first screen at most 1.3 x, scroll p95 at most 1.5 x, added RSS at most 1.3 x the plain
// list's (decoding every picture at full size would take about 2.3 GiB).
//
// Video: the first picture of a cached 10 s 480 x 480 mp4 on the video page's path (its
// controller: the player made, initialised and started as the page does it), beside a bare
// QMediaPlayer with a QVideoSink on the same file, alternating. Goal: at most 1.15 x. A player's
// first picture comes 8 to 47 ms after its start, from one start to the next, so the video part
// takes at least 31 rounds; each side's time ends as the UI thread hears of the picture.
//
// Video start: the video page pushed in a window over the same file, as a video body pushes it,
// each round in a process of its own (this binary with --side video-start): the UI thread's
// longest stall from the push to 1.5 s after the frame that first shows the video's picture, for
// the first video of the process and for a second one. Goal: at most 100 ms.
//
// Medians of the rounds, with the machine's load average. Run under Xvfb:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_media_chat [--rounds N]
//       [--only photos|video|video-start] [--shot FILE.png] [--dark]
// --shot saves the page side's first screen (one extra, uncounted start); TAVO_BENCH_DEBUG=1
// prints, per frame until then, the rows and the pictures in view still waiting. Needs gst-launch-1.0
// with openh264enc and voaacenc for the video part.

#include "bench_stats.h"
#include "quick_frames.h"

#include "app/tavo_app.h"
#include "contracts/model.pb.h"
#include "media/cache.h"
#include "media/video_controller.h"
#include "media/voice_recorder.h"
#include "screens/media/video_player_screen.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/session_test_access.h"
#include "support/stall_watch.h"
#include "support/test_media.h"
#include "support/wait_until.h"
#include "ui/icon_font.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMediaPlayer>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using bench::itemAt;
using bench::loadAverage;
using bench::percentile;
using bench::settle;
using namespace tavo;

namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kChat = 700;
constexpr int kPhotos = 200;
constexpr QSize kPhotoSize(2048, 1536);
constexpr double kSpeed = 2000; // px/s

// ---- Photos --------------------------------------------------------------------------------

QString photoId(int i)
{
    return QStringLiteral("photo-%1").arg(i, 3, 10, QLatin1Char('0'));
}

// A camera-sized JPEG with a gradient and shapes of its own, so that no two decode alike.
bool writePhoto(const QString &path, int i)
{
    QImage image(kPhotoSize, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, kPhotoSize.width(), kPhotoSize.height());
    sky.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((i * 37 + 140) % 360, 200, 90));
    p.fillRect(image.rect(), sky);
    for (int k = 0; k < 24; ++k) {
        p.setBrush(QColor::fromHsv((i * 11 + k * 29) % 360, 160, 200, 180));
        p.setPen(Qt::NoPen);
        const int r = 60 + (i * 7 + k * 53) % 260;
        p.drawEllipse(QPoint((i * 131 + k * 397) % kPhotoSize.width(), (i * 89 + k * 211) % kPhotoSize.height()), r, r);
    }
    p.end();
    return image.save(path, "JPEG", 85);
}

void fillPhotoChat(TavoSession &session, const QString &folder)
{
    SessionTestAccess a{session};
    a.signIn(kMe);
    a.addChat(kChat, v1::CHAT_TYPE_GROUP, QStringLiteral("Поход 2026")).set_member_count(3);
    a.member(kChat, 1, QStringLiteral("Я"));
    a.member(kChat, 2, QStringLiteral("Борис Петров"));
    a.member(kChat, 3, QStringLiteral("Вера"));
    for (int i = 1; i <= kPhotos; ++i) {
        v1::Message &m = a.addMessage(kChat, i, i % 3 == 0 ? kMe : 2 + i % 2);
        m.set_kind(v1::MESSAGE_KIND_PHOTO);
        v1::Attachment *file = m.mutable_attachment();
        file->set_file_id(photoId(i).toStdString());
        file->set_name(QStringLiteral("IMG_%1.jpg").arg(1000 + i).toStdString());
        file->set_mime("image/jpeg");
        file->set_size(QFileInfo(QDir(folder).filePath(photoId(i))).size());
        file->set_width(kPhotoSize.width());
        file->set_height(kPhotoSize.height());
    }
    a.notify();
}

const char *const kPhotoDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    property bool opened: false
    Loader {
        anchors.fill: parent
        active: window.opened
        sourceComponent: benchSide === "page" ? page : plain
    }
    Component {
        id: page
        ChatScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    Component {
        id: plain
        ListView {
            objectName: "messageList"
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            model: benchPhotos
            spacing: 30
            topMargin: 12
            bottomMargin: 12
            Component.onCompleted: positionViewAtEnd()
            delegate: Image {
                objectName: "plainPicture"
                required property string modelData
                required property int index
                x: index % 3 === 0 ? ListView.view.width - width : 0
                width: 220
                height: 165
                source: modelData
                sourceSize.width: 440
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
        }
    }
}
)";

bool insideViewport(QQuickItem *item, QQuickItem *list)
{
    const QRectF r = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return r.bottom() > 0 && r.top() < list->height();
}

// The newest row is inside the viewport, and every picture there is shown: the page's photo
// bodies show their picture (not the box), the plain list's images are ready.
bool firstScreenShown(QQuickWindow *window, bool page)
{
    const bool debug = qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG");
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
    if (debug)
        std::fprintf(stderr, "frame: %d rows\n", list ? list->property("count").toInt() : -1);
    if (!list || list->property("count").toInt() < kPhotos)
        return false;
    QQuickItem *newest = itemAt(list, list->property("count").toInt() - 1);
    if (!newest || !newest->isVisible() || newest->height() <= 0 || !insideViewport(newest, list))
        return false;
    int seen = 0;
    int waiting = 0;
    const QString name = page ? QStringLiteral("photoBody") : QStringLiteral("plainPicture");
    std::vector<QQuickItem *> pictures;
    // Delegates are no QObject children of the list: walk its items.
    const auto collect = [&](auto &&self, QQuickItem *item) -> void {
        if (item->objectName() == name)
            pictures.push_back(item);
        for (QQuickItem *child : item->childItems())
            self(self, child);
    };
    collect(collect, list);
    for (QQuickItem *item : pictures) {
        if (!item->isVisible() || !insideViewport(item, list))
            continue;
        ++seen;
        const bool shown = page ? item->property("_shown").toBool() : item->property("status").toInt() == 1;
        waiting += shown ? 0 : 1;
        if (debug && page && !shown) {
            auto *ctl = item->property("controller").value<QObject *>();
            auto *pic = item->findChild<QQuickItem *>(QStringLiteral("photoPicture"));
            std::fprintf(stderr, "    body %p state %s picture status %d\n", (void *)item,
                         ctl ? qPrintable(ctl->property("state").toString()) : "?",
                         pic ? pic->property("status").toInt() : -1);
        }
    }
    if (debug)
        std::fprintf(stderr, "  %d pictures in view, %d not shown yet\n", seen, waiting);
    return seen > 0 && waiting == 0;
}

int runPhotoSide(const QString &side, const QString &folder, double seconds, const QString &shot, bool dark)
{
    const bool page = side == QLatin1String("page");
    // The folder is the media cache: its files are the photos' cache files.
    MediaCache::setInstance(std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(folder, qint64(1) << 40)));
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsStore::setShared(&prefs);
    auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
    QStringList photos;
    if (page) {
        fillPhotoChat(*session, folder);
        installAppFonts();
    } else {
        for (int i = 1; i <= kPhotos; ++i)
            photos.append(QUrl::fromLocalFile(QDir(folder).filePath(photoId(i))).toString());
    }
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QVariantMap theme =
        TavoAppController::buildTheme(dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light,
                                      QColor::fromRgba(0xFF3390EC), true)
            .toMap();
    engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), session.get());
    engine.rootContext()->setContextProperty(QStringLiteral("benchChatId"), kChat);
    engine.rootContext()->setContextProperty(QStringLiteral("benchPhotos"), photos);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSide"), page ? QStringLiteral("page") : side);
    engine.loadData(kPhotoDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // As the program does once its first screen is up.
    if (page) {
        preloadFontFaces(window);
        VoiceRecorder::checkSupportAhead();
    }
    settle(window, 500);

    // The first screen.
    const double rssBefore = bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);
    bool shown = false;
    QElapsedTimer open;
    const auto check = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
            std::fprintf(stderr, "frame at %.2f ms\n", double(open.nsecsElapsed()) / 1e6);
        if (!shown && firstScreenShown(window, page)) {
            shown = true;
            std::printf("first-screen-ms %.2f\n", double(open.nsecsElapsed()) / 1e6);
        }
    });
    open.start();
    window->setProperty("opened", true);
    while (!shown && open.elapsed() < 20000) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(check);
    if (!shown) {
        std::fprintf(stderr, "%s: the first screen's pictures were not all shown\n", qPrintable(side));
        return 1;
    }
    if (!shot.isEmpty()) {
        window->grabWindow().save(shot);
        return 0;
    }

    // To the top at 2,000 px/s.
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
    const std::vector<double> intervals = bench::scrollUp(window, list, kSpeed, seconds);
    settle(window, 1000);
    std::printf("rss-mib %.2f\n", bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore);
    std::printf("scroll-frames %zu\n", intervals.size());
    std::printf("scroll-p50 %.2f\nscroll-p95 %.2f\nscroll-max %.2f\n", percentile(intervals, 0.5),
                percentile(intervals, 0.95),
                intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()));
    std::fflush(stdout);
    session->dispose();
    return 0;
}

// One side's figures ("first-screen-ms", "scroll-p95", ...), as its process printed them.
using Figures = std::map<QString, double>;

std::optional<Figures> runPhotoChild(const QString &side, const QString &folder, double seconds, bool dark)
{
    QStringList args{QStringLiteral("--side"), side, QStringLiteral("--folder"), folder, QStringLiteral("--seconds"),
                     QString::number(seconds)};
    if (dark)
        args << QStringLiteral("--dark");
    return bench::runSide(args);
}

// The median of each figure over the rounds.
Figures medianOf(const std::vector<Figures> &runs)
{
    Figures out;
    for (const auto &[name, value] : runs.front()) {
        std::vector<double> v;
        for (const Figures &run : runs)
            v.push_back(run.count(name) ? run.at(name) : 0);
        out[name] = bench::median(v);
    }
    return out;
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT met";
}

int benchPhotos(int rounds, bool dark)
{
    QTemporaryDir dir;
    QElapsedTimer made;
    made.start();
    for (int i = 1; i <= kPhotos; ++i) {
        if (!writePhoto(dir.filePath(photoId(i)), i)) {
            std::fprintf(stderr, "could not write the photos\n");
            return 1;
        }
    }
    std::fprintf(stderr, "%d photos made in %.1f s\n", kPhotos, double(made.elapsed()) / 1000);
    const QString loadBefore = loadAverage();
    // A first, uncounted start of each side warms the disk cache and the shader caches alike.
    runPhotoChild(QStringLiteral("plain"), dir.path(), 1, dark);
    runPhotoChild(QStringLiteral("page"), dir.path(), 1, dark);
    std::vector<Figures> plainRuns, pageRuns;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Figures> plain = runPhotoChild(QStringLiteral("plain"), dir.path(), 60, dark);
        const std::optional<Figures> page = runPhotoChild(QStringLiteral("page"), dir.path(), 60, dark);
        if (!plain || !page)
            return 1;
        plainRuns.push_back(*plain);
        pageRuns.push_back(*page);
    }
    Figures plain = medianOf(plainRuns);
    Figures page = medianOf(pageRuns);
    std::printf("\n%d photo messages (%dx%d JPEGs, cached), 1000x720 window, %d rounds, scrolling to the top at %.0f "
                "px/s (render loop: %s); medians over the rounds\n",
                kPhotos, kPhotoSize.width(), kPhotoSize.height(), rounds, kSpeed,
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-28s %12s %8s %8s %8s %7s %9s\n", "", "first screen", "p50 ms", "p95 ms", "max ms", "frames",
                "+RSS MiB");
    for (auto &[name, f] : {std::pair{"plain ListView, Image rows", &plain}, std::pair{"ChatScreen", &page}})
        std::printf("  %-28s %9.1f ms %8.2f %8.2f %8.2f %7.0f %9.1f\n", name, (*f)["first-screen-ms"],
                    (*f)["scroll-p50"], (*f)["scroll-p95"], (*f)["scroll-max"], (*f)["scroll-frames"], (*f)["rss-mib"]);
    const auto ratio = [&](const char *figure) { return plain[figure] > 0 ? page[figure] / plain[figure] : 0.0; };
    const double first = ratio("first-screen-ms");
    const double p95 = ratio("scroll-p95");
    const double rss = ratio("rss-mib");
    std::printf("  first screen: %.2f x the plain list's (goal <= 1.3: %s)\n", first, verdict(first <= 1.3));
    std::printf("  scroll p95:   %.2f x the plain list's (goal <= 1.5: %s)\n", p95, verdict(p95 <= 1.5));
    std::printf("  added RSS:    %.2f x the plain list's (goal <= 1.3: %s)\n", rss, verdict(rss <= 1.3));
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore),
                qPrintable(loadAverage()));
    return 0;
}

// ---- Video ---------------------------------------------------------------------------------

// The fewest rounds of the video part (see the top of the file).
constexpr int kVideoRounds = 31;

// Milliseconds from nothing to the first frame in a sink; -1 when none came within 20 s.
double pageFirstFrame(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    tavo::VideoPlayerController page;
    page.setProperty("source", QUrl::fromLocalFile(path));
    page.componentComplete();
    if (!tavo::test::waitUntil([&] { return page.player() && page.player()->framesShown() > 0; }, 20000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

double bareFirstFrame(const QString &path, bool withSound)
{
    QElapsedTimer clock;
    clock.start();
    QMediaPlayer player;
    QVideoSink sink;
    QAudioOutput audio;
    if (withSound)
        player.setAudioOutput(&audio);
    bool shown = false;
    // Heard on this thread, as the page's player hears its frames.
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&] { shown = true; });
    player.setVideoSink(&sink);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    if (!tavo::test::waitUntil([&] { return shown; }, 20000))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

// The benchmarks' video, 10 s of 480 x 480 at 30 frames a second, made in `dir`; empty (and
// said) when GStreamer could not make it.
QString tenSecondVideo(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("ten-seconds.mp4"));
    if (makeTestVideo(path, 300, QSize(480, 480), 30))
        return path;
    std::fprintf(stderr, "gst-launch-1.0 could not make the video\n");
    return {};
}

int benchVideo(int rounds)
{
    QTemporaryDir dir;
    const QString path = tenSecondVideo(dir);
    if (path.isEmpty())
        return 1;
    // One warm-up of each side: the backend's plugins load once per process.
    pageFirstFrame(path);
    bareFirstFrame(path, false);
    std::vector<double> page, bare, bareSound;
    for (int i = 0; i < rounds; ++i) {
        page.push_back(pageFirstFrame(path));
        bare.push_back(bareFirstFrame(path, false));
        bareSound.push_back(bareFirstFrame(path, true));
    }
    const double p = bench::median(page), b = bench::median(bare);
    std::printf("\nfirst video frame, %d rounds (load average %s)\n", rounds, qPrintable(loadAverage()));
    std::printf("  video page      median %7.1f ms\n", p);
    std::printf("  bare player     median %7.1f ms\n", b);
    std::printf("  bare with sound median %7.1f ms\n", bench::median(bareSound));
    std::printf("  ratio           %7.2f (goal at most 1.15: %s)\n", b > 0 ? p / b : 0.0, verdict(b > 0 && p / b <= 1.15));
    return 0;
}

// ---- Video start ---------------------------------------------------------------------------

// The video page in a window, pushed on a StackView as a video body pushes it, over a local file.
const char *const kVideoDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    readonly property Item page: nav.depth > 1 ? nav.currentItem : null
    function open(url) {
        nav.push(Qt.resolvedUrl("qrc:/qt/qml/Tavo/VideoPlayerScreen.qml"), { source: url, nav: nav, theme: benchTheme })
    }
    function close() { nav.pop(null, StackView.Immediate) }
    StackView {
        id: nav
        anchors.fill: parent
        initialItem: Item {}
    }
}
)";

// How long a start is watched after its first picture is on screen.
constexpr int kVideoStartTailMs = 1500;

// The screen side of the video start: the page opened twice in one process (the first video of
// the process, then another), each watched from the push to kVideoStartTailMs after the frame that
// first shows the video's picture; prints the UI thread's longest stall of each and the time to
// that frame.
int runVideoStartSide(const QString &file)
{
    installAppFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.rootContext()->setContextProperty(
        QStringLiteral("benchTheme"),
        TavoAppController::buildTheme(TavoAppController::Brightness::light, QColor::fromRgba(0xFF3390EC), true).toMap());
    engine.loadData(kVideoDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    preloadFontFaces(window);
    settle(window, 1000);
    const bool debug = qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG");
    for (const char *which : {"first", "again"}) {
        StallWatch watch;
        QElapsedTimer clock;
        qint64 shownAt = -1;
        bool pictureIn = false; // the page shows a picture: the next swapped frame has it
        const auto frames = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
            if (debug)
                std::fprintf(stderr, "frame at %.1f ms\n", double(clock.nsecsElapsed()) / 1e6);
            if (shownAt < 0 && pictureIn)
                shownAt = clock.nsecsElapsed();
        });
        watch.start();
        clock.start();
        QMetaObject::invokeMethod(window, "open", Q_ARG(QVariant, QUrl::fromLocalFile(file)));
        while (shownAt < 0 && clock.elapsed() < 20000) {
            auto *page = window->property("page").value<QQuickItem *>();
            auto *ctl = page ? page->property("controller").value<tavo::VideoPlayerController *>() : nullptr;
            if (ctl && !ctl->error().isEmpty()) {
                std::fprintf(stderr, "the video page failed: %s\n", qPrintable(ctl->error()));
                return 1;
            }
            pictureIn = ctl && ctl->player() && ctl->player()->framesShown() > 0
                        && page->findChild<QQuickItem *>(QStringLiteral("videoOutput"));
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        if (shownAt < 0) {
            std::fprintf(stderr, "the video's picture was not shown\n");
            return 1;
        }
        const qint64 end = clock.elapsed() + kVideoStartTailMs;
        while (clock.elapsed() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        watch.stop();
        QObject::disconnect(frames);
        std::printf("stall-%s %.3f\ntoframe-%s %.3f\n", which, watch.longestMs(), which, double(shownAt) / 1e6);
        std::fflush(stdout);
        QMetaObject::invokeMethod(window, "close");
        settle(window, 1000);
    }
    return 0;
}

int benchVideoStart(int rounds)
{
    QTemporaryDir dir;
    const QString path = tenSecondVideo(dir);
    if (path.isEmpty())
        return 1;
    const QString loadBefore = loadAverage();
    const QStringList args{QStringLiteral("--side"), QStringLiteral("video-start"), QStringLiteral("--file"), path};
    bench::runSide(args); // warms the disk cache, uncounted
    std::vector<Figures> runs;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Figures> run = bench::runSide(args);
        if (!run)
            return 1;
        runs.push_back(*run);
    }
    Figures m = medianOf(runs);
    const auto worst = [&runs](const QString &name) {
        double w = 0;
        for (const Figures &run : runs)
            w = std::max(w, run.count(name) ? run.at(name) : 0.0);
        return w;
    };
    std::printf("\nvideo page opened on a cached 10 s 480 x 480 mp4 in a 1000x720 window, push to %d ms after its "
                "first picture, %d rounds (a process each; render loop: %s); medians over the rounds\n",
                kVideoStartTailMs, rounds, qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-32s %14s %14s %16s\n", "", "longest stall", "(worst round)", "push to picture");
    std::printf("  %-32s %11.1f ms %11.1f ms %13.1f ms\n", "first video of the process", m[QStringLiteral("stall-first")],
                worst(QStringLiteral("stall-first")), m[QStringLiteral("toframe-first")]);
    std::printf("  %-32s %11.1f ms %11.1f ms %13.1f ms\n", "a second video", m[QStringLiteral("stall-again")],
                worst(QStringLiteral("stall-again")), m[QStringLiteral("toframe-again")]);
    const double stall = std::max(m[QStringLiteral("stall-first")], m[QStringLiteral("stall-again")]);
    std::printf("  video start: longest stall %.1f ms (goal <= 100: %s)\n", stall, verdict(stall <= 100));
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore),
                qPrintable(loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QString side, folder, shot, only, file;
    int rounds = 5;
    double seconds = 60;
    bool dark = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == QLatin1String("--side") && value)
            side = args[++i];
        else if (args[i] == QLatin1String("--folder") && value)
            folder = args[++i];
        else if (args[i] == QLatin1String("--seconds") && value)
            seconds = std::max(0.5, args[++i].toDouble());
        else if (args[i] == QLatin1String("--rounds") && value)
            rounds = std::max(5, args[++i].toInt());
        else if (args[i] == QLatin1String("--only") && value)
            only = args[++i];
        else if (args[i] == QLatin1String("--shot") && value)
            shot = args[++i];
        else if (args[i] == QLatin1String("--dark"))
            dark = true;
        else if (args[i] == QLatin1String("--file") && value)
            file = args[++i];
    }
    if (side == QLatin1String("video-start"))
        return runVideoStartSide(file);
    if (!side.isEmpty())
        return runPhotoSide(side, folder, seconds, QString(), dark);
    if (!shot.isEmpty()) {
        QTemporaryDir dir;
        for (int i = 1; i <= kPhotos; ++i)
            writePhoto(dir.filePath(photoId(i)), i);
        return runPhotoSide(QStringLiteral("page"), dir.path(), seconds, shot, dark);
    }
    bench::noteRenderLoop();
    int failed = 0;
    if (only.isEmpty() || only == QLatin1String("photos"))
        failed |= benchPhotos(rounds, dark);
    if (only.isEmpty() || only == QLatin1String("video"))
        failed |= benchVideo(std::max(rounds, kVideoRounds));
    if (only.isEmpty() || only == QLatin1String("video-start"))
        failed |= benchVideoStart(rounds);
    return failed;
}
