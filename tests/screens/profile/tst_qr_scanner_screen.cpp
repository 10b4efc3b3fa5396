// The QR scanner: codes drawn in memory, read by the real decoder in the pixel formats a camera
// delivers and judged by the scanner's controller (profile and invite links, the snack bar for
// anything else, the first result the only one); and the scanner page in a window over a frame
// source the test drives: the card of a failing camera, a code that closes the page with its
// result, and the source stopped while the window is hidden.

#include "screens/profile/qr_scanner_screen.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "text/links.h"
#include "ui/qr_camera.h"
#include "ui/qr_decoder.h"
#include "ui/qr_frames.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Pulls in the statically linked QML module; without it "import Tavo" in the test window would not
// resolve.
Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;
using F = QVideoFrameFormat;

// Lets the pixel format travel through the test's data table, which stores its values as QVariant.
Q_DECLARE_METATYPE(QVideoFrameFormat::PixelFormat)

namespace {

// Frames as the test gives them; fails on start when told to.
class QrTestSource : public QrFrameSource {
public:
    // The factory gives ownership of the source to the scanner's reader, so this pointer is the
    // test's only way to reach it.
    static inline QrTestSource *current = nullptr;
    // Static because the page may start its source before a test can get hold of the instance. It
    // must be set before the page opens, and init() clears it for the next test.
    static inline QString failOnStart;

    QrTestSource() { current = this; }
    ~QrTestSource() override
    {
        // Cleared only if it still points here, so an older source destroyed late does not wipe
        // out the pointer to a newer one.
        if (current == this)
            current = nullptr;
    }
    void start() override
    {
        // A failed start leaves the source not running and is not counted in starts.
        if (!failOnStart.isEmpty()) {
            Q_EMIT failed(failOnStart);
            return;
        }
        // A repeated start while running does nothing, so starts counts real changes from off to
        // on. stop() mirrors this, and runningChanged is emitted only on a real change.
        if (!_on) {
            _on = true;
            ++starts;
            Q_EMIT runningChanged();
        }
    }
    void stop() override
    {
        if (_on) {
            _on = false;
            Q_EMIT runningChanged();
        }
    }
    bool running() const override { return _on; }
    void give(const QVideoFrame &frame) { Q_EMIT frameArrived(frame); }
    void fail(const QString &description) { Q_EMIT failed(description); }

    int starts = 0;

private:
    bool _on = false;
};

// Turns a scan result into one comparable string, such as "profile:Anna_K" or "invite:Club42". A
// value that holds neither kind gives an empty string, which the data rows use for "no result".
QString profileOf(const QVariant &value)
{
    const std::optional<QrScanResult> result = qrScanResultFrom(value);
    if (const auto *profile = result ? std::get_if<QrProfileResult>(&*result) : nullptr)
        return QStringLiteral("profile:") + profile->username;
    if (const auto *invite = result ? std::get_if<QrInviteResult>(&*result) : nullptr)
        return QStringLiteral("invite:") + invite->token;
    return QString();
}

// The smallest host for the page: a stack with one plain item under the scanner, so depth 1 means
// closed and depth 2 open. It counts results as well as keeping the last one, so a result
// delivered twice would show up.
const char *const kWindow = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    width: 480
    height: 800
    visible: true
    property var lastResult
    property int results: 0
    property alias stack: stack
    function openScanner() {
        const page = stack.push(scannerPage, { nav: stack })
        page.scanned.connect(function(result) { lastResult = result; results += 1 })
    }
    Component { id: scannerPage; QrScannerScreen {} }
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Item { objectName: "opener" }
    }
}
)";

} // namespace

// The tests work on two levels. The first ones use the decoder and the controller alone, with
// codes drawn into frames; the later ones load the whole page into a window, replace the camera
// through the source factory and feed it frames by hand.
class TestQrScannerScreen : public QObject {
    Q_OBJECT

private:
    // Owns the window and everything in it, including the page and its frame source.
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;

    // The visible item of that name in the window's item tree.
    QQuickItem *find(const QString &objectName, QQuickItem *from = nullptr) const
    {
        // Without a starting item the search covers the whole window, so window must be set before
        // the first call.
        from = from ? from : window->contentItem();
        for (QQuickItem *child : from->childItems()) {
            // A hidden item is skipped together with everything below it. That is why a null
            // result can be used to check that something is not shown, even if the item exists.
            if (!child->isVisible())
                continue;
            if (child->objectName() == objectName)
                return child;
            if (QQuickItem *found = find(objectName, child))
                return found;
        }
        return nullptr;
    }
    bool openScanner()
    {
        QMetaObject::invokeMethod(window, "openScanner");
        // Waits for the page to become visible and gives false after five seconds. The window must
        // already be loaded.
        return tavo::test::waitUntil([this] { return find(QStringLiteral("qrScannerScreen")) != nullptr; }, 5000);
    }
    int depth() const { return window->property("stack").value<QObject *>()->property("depth").toInt(); }

    // A frame of 640 × 480 with these codes side by side.
    static QVideoFrame frameWith(const QStringList &texts, F::PixelFormat format)
    {
        QList<qrframes::Code> codes;
        // One code spans x 40 to 360. Two codes have to be smaller: they span 40 to 300 and 340 to
        // 600, which fits the 640 pixels and leaves a gap of 40 between them.
        const int side = texts.size() > 1 ? 260 : 320;
        for (int i = 0; i < texts.size(); ++i)
            codes.append({texts.at(i), QRect(40 + i * 300, 100, side, side)});
        return qrframes::frameOf(qrframes::picture(QSize(640, 480), codes), format);
    }

private Q_SLOTS:
    // The style has to be chosen before the first QML with Qt Quick Controls is loaded; later
    // calls have no effect.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }
    void init()
    {
        QmlWarnings::install();
        QrTestSource::failOnStart.clear();
    }
    void cleanup()
    {
        // The engine goes first, taking the page and its source with it; the window pointer would
        // dangle after that, so it is cleared next.
        engine.reset();
        window = nullptr;
        // The factory is global to the reader, so one left in place would carry over into the next
        // test.
        QrCodeReader::setSourceFactory(nullptr);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    // ---- What the codes are -------------------------------------------------------------------

    void codes_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<F::PixelFormat>("format");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("snacks");
        // Hosts come from the app's own list, first and last entry, so these rows follow a change
        // of that list.
        const QString host = QStringLiteral("https://") + publicWebHosts().first();
        const QString alt = QStringLiteral("https://") + publicWebHosts().last();
        QTest::newRow("profile, case kept") << QStringList{"tavo://u/Anna_K"} << F::Format_NV12 << "profile:Anna_K"
                                            << 0;
        QTest::newRow("profile on the web host") << QStringList{host + "/u/boris"} << F::Format_YUV420P
                                                 << "profile:boris" << 0;
        QTest::newRow("profile on the other host") << QStringList{alt + "/u/bob_1"} << F::Format_YUYV << "profile:bob_1"
                                                   << 0;
        // The link may stand after other text, and a space behind it is tolerated.
        QTest::newRow("text ending in a profile link") << QStringList{"Мой профиль: tavo://u/anna "}
                                                       << F::Format_BGRA8888 << "profile:anna" << 0;
        // This row and the next three sit on both sides of the length limits for a user name: 3
        // and 32 characters pass, 2 and 33 do not. The 33 must be refused as a whole, not cut down
        // to 32.
        QTest::newRow("2 characters") << QStringList{"tavo://u/ab"} << F::Format_NV12 << "" << 1;
        QTest::newRow("3 characters") << QStringList{"tavo://u/abc"} << F::Format_NV12 << "profile:abc" << 0;
        QTest::newRow("32 characters") << QStringList{"tavo://u/" + QString(32, 'a')} << F::Format_YUYV
                                       << "profile:" + QString(32, 'a') << 0;
        QTest::newRow("33 characters") << QStringList{"tavo://u/" + QString(33, 'a')} << F::Format_YUV420P << "" << 1;
        QTest::newRow("trailing slash") << QStringList{"tavo://u/anna/"} << F::Format_BGRA8888 << "" << 1;
        // A profile link has to end the text, so words after it spoil it, just like the slash
        // above. An invite is looser: in the next row the token simply stops at the full stop.
        QTest::newRow("more text after") << QStringList{"tavo://u/anna привет"} << F::Format_NV12 << "" << 1;
        QTest::newRow("invite in a sentence") << QStringList{"Вступай: " + host + "/join/Club42. Ждём!"}
                                              << F::Format_YUYV << "invite:Club42" << 0;
        QTest::newRow("invite, question mark") << QStringList{"tavo://join/abc?"} << F::Format_NV12 << "invite:abc"
                                               << 0;
        // Invites are matched without regard to case, yet the token keeps its own: "Tok9" is not
        // lowered. For profile links the next two rows show that upper case is not accepted.
        QTest::newRow("uppercase invite") << QStringList{"HTTPS://TAVO.EXAMPLE/JOIN/Tok9"} << F::Format_XRGB8888
                                          << "invite:Tok9" << 0;
        QTest::newRow("uppercase profile") << QStringList{"HTTPS://TAVO.EXAMPLE/U/anna"} << F::Format_NV12 << "" << 1;
        QTest::newRow("uppercase tavo profile") << QStringList{"TAVO://U/anna"} << F::Format_YUV420P << "" << 1;
        // The app's own sign-in link is no result here either and gets the same snack bar as
        // foreign text.
        QTest::newRow("QR sign-in link") << QStringList{qrLoginUrl("abc-123")} << F::Format_YUYV << "" << 1;
        QTest::newRow("other host") << QStringList{"https://example.org/u/anna"} << F::Format_NV12 << "" << 1;
        // Codes in one frame are judged one by one, so the junk on the left shows its snack bar
        // before the invite gives the result.
        QTest::newRow("two codes: junk, then an invite") << QStringList{"просто текст", "tavo://join/club"}
                                                         << F::Format_NV12 << "invite:club" << 1;
        QTest::newRow("two codes: both junk") << QStringList{"раз", "два"} << F::Format_BGRA8888 << "" << 2;
    }
    void codes()
    {
        QFETCH(QStringList, texts);
        QFETCH(F::PixelFormat, format);
        QFETCH(QString, result);
        QFETCH(int, snacks);

        QrDecoder decoder;
        QrScannerScreenController scanner;
        // The same connection the scanner relies on: the decoder reports texts and the controller
        // judges them.
        connect(&decoder, &QrDecoder::detected, &scanner, &QrScannerScreenController::_onDetect);
        QSignalSpy read(&decoder, &QrDecoder::frameRead);
        QSignalSpy finished(&scanner, &QrScannerScreenController::finished);
        QSignalSpy snack(&scanner, &QrScannerScreenController::snack);

        // submit says whether the frame was taken; a refused one would never be read, and the wait
        // below would run out.
        QVERIFY(decoder.submit(frameWith(texts, format)));
        // Decoding finishes later, so the test waits for frameRead. The checks below count on the
        // detected texts having reached the controller by then.
        QVERIFY(read.wait(5000));
        QStringList seen = read.first().first().toStringList();
        // The sizes are compared first so that a code that was not read shows up as a plain
        // difference in number.
        QCOMPARE(seen.size(), texts.size());
        QCOMPARE(seen, texts); // left to right
        QCOMPARE(snack.size(), snacks);
        for (const QList<QVariant> &args : snack)
            QCOMPARE(args.first().toString(), QrScannerScreenController::notTavoLinkText);
        QCOMPARE(finished.size(), result.isEmpty() ? 0 : 1);
        QCOMPARE(scanner.handled(), !result.isEmpty());
        if (!result.isEmpty())
            QCOMPARE(profileOf(finished.first().first()), result);

        // Every later detection of an unrecognised code shows the snack bar again; after a result
        // nothing more happens.
        QVERIFY(decoder.submit(frameWith({QStringLiteral("ещё раз")}, format)));
        QVERIFY(read.wait(5000));
        // The counter still runs for rows without a result, for example from 2 to 3 for two junk
        // codes, and stands still for the others.
        QCOMPARE(snack.size(), result.isEmpty() ? snacks + 1 : snacks);
        QVERIFY(decoder.submit(frameWith({QStringLiteral("tavo://u/Second")}, format)));
        QVERIFY(read.wait(5000));
        // One result in either case: rows without one get it from this last code, while rows that
        // had one must ignore it.
        QCOMPARE(finished.size(), 1);
        if (!result.isEmpty())
            QCOMPARE(profileOf(finished.first().first()), result);
    }

    void firstResultIsTheOnlyOne()
    {
        QrScannerScreenController scanner;
        QSignalSpy finished(&scanner, &QrScannerScreenController::finished);
        QSignalSpy snack(&scanner, &QrScannerScreenController::snack);
        // The list is judged in order and left at the first result: the first "мимо" gives the
        // single snack bar, "first" ends the scan, and neither the second "мимо" nor the invite is
        // looked at.
        scanner._onDetect({QString(), QStringLiteral("мимо"), QStringLiteral("tavo://u/first"), QStringLiteral("мимо"),
                           QStringLiteral("tavo://join/second")});
        QCOMPARE(snack.size(), 1); // an empty text is skipped
        QCOMPARE(finished.size(), 1);
        QCOMPARE(profileOf(finished.first().first()), QStringLiteral("profile:first"));
        // The handled state also holds across calls, so a later frame causes neither a snack bar
        // nor a result.
        scanner._onDetect({QStringLiteral("мимо"), QStringLiteral("tavo://join/third")});
        QCOMPARE(snack.size(), 1);
        QCOMPARE(finished.size(), 1);
    }

    void firstCameraErrorIsKept()
    {
        QrScannerScreenController scanner;
        QVERIFY(scanner.cameraErrorText().isEmpty());
        scanner.cameraFailed(QStringLiteral("no_camera"));
        // Later failures are often only consequences of the first, so the first description has to
        // remain on screen.
        scanner.cameraFailed(QStringLiteral("Camera is in use"));
        QCOMPARE(scanner.cameraError(), QStringLiteral("no_camera"));
        QCOMPARE(scanner.cameraErrorText(),
                 QStringLiteral("Камера недоступна (no_camera).\nСканеру нужно разрешение на камеру и работающая "
                                "камера устройства. На эмуляторе камеру можно заменить виртуальной сценой."));
    }

    // ---- The page -----------------------------------------------------------------------------

    void failingSourceShowsTheCard()
    {
        QrTestSource::failOnStart = QStringLiteral("no_camera");
        // Installed before the page opens, so that its reader gets the test's source and not a
        // real camera.
        QrCodeReader::setSourceFactory([] { return std::make_unique<QrTestSource>(); });
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->loadData(kWindow);
        QVERIFY(!engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(openScanner());
        QTRY_VERIFY(find(QStringLiteral("cameraErrorCard")));
        const QString expected = QStringLiteral("Камера недоступна (no_camera).\nСканеру нужно разрешение на камеру и "
                                                "работающая камера устройства. На эмуляторе камеру можно заменить "
                                                "виртуальной сценой.");
        QCOMPARE(find(QStringLiteral("cameraErrorText"))->property("text").toString(), expected);
        // The aim frame gives way to the error card. find() passes over hidden items, so this
        // holds whether the frame is hidden or was not created.
        QVERIFY(!find(QStringLiteral("qrAimFrame")));
        // A later failure keeps the first description.
        QrTestSource::current->fail(QStringLiteral("Device busy"));
        // A fixed wait, because nothing is expected to change and there is no event to wait for.
        QTest::qWait(50);
        QCOMPARE(find(QStringLiteral("cameraErrorText"))->property("text").toString(), expected);
        QCOMPARE(depth(), 2); // the page stays until back
    }

    void codeClosesThePageWithItsResult()
    {
        QrCodeReader::setSourceFactory([] { return std::make_unique<QrTestSource>(); });
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->loadData(kWindow);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(openScanner());
        // A QPointer turns null when the source is destroyed, which the last check of this test
        // needs; a plain pointer could not show that.
        QPointer<QrTestSource> source(QrTestSource::current);
        QVERIFY(source);
        QTRY_VERIFY(source->running());
        QVERIFY(!find(QStringLiteral("cameraErrorCard")));

        // An unknown code: the snack bar, and scanning goes on.
        source->give(frameWith({QStringLiteral("https://example.org")}, F::Format_NV12));
        QTRY_VERIFY(find(QStringLiteral("snackBar")));
        QCOMPARE(find(QStringLiteral("snackText"))->property("text").toString(),
                 QStringLiteral("Это не ссылка Tavo — сканируйте QR-код профиля или приглашения"));
        QCOMPARE(depth(), 2);

        // Hidden, the camera stops; shown again, it runs again.
        window->hide();
        // Hiding the window must release the camera while the page stays open on the stack.
        QTRY_VERIFY(!source->running());
        window->show();
        QTRY_VERIFY(source->running());
        // One start from opening the page and one from showing the window again. Any extra stop
        // and start in between would raise the number.
        QCOMPARE(source->starts, 2);

        source->give(frameWith({QStringLiteral("Вступай: tavo://join/Club42.")}, F::Format_YUYV));
        // Exactly one result: the unknown code and the hiding and showing have added none.
        QTRY_COMPARE(window->property("results").toInt(), 1);
        QCOMPARE(profileOf(window->property("lastResult")), QStringLiteral("invite:Club42"));
        QTRY_COMPARE(depth(), 1);
        // Destruction may come after the pop, once the page's closing has finished, so this is
        // retried and not checked at once.
        QTRY_VERIFY(!source); // the page and its camera are gone
    }
};

// As the test class is defined in this .cpp, the moc output included below is needed for its
// meta-object.
TAVO_TEST_MAIN(TestQrScannerScreen)
#include "tst_qr_scanner_screen.moc"
