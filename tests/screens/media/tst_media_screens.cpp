// The media screens' rules without a window: the size text, the viewer's zoom and centring, the
// files that open only after a question, the document tile against the stateful test server
// with a fake opener, the conversation's download memory behind the photo and post bodies, and
// the video page's controller on the real Qt Multimedia backend.

#include "media/cache.h"
#include "media/video_controller.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "screens/media/document_tile.h"
#include "screens/media/media_body.h"
#include "screens/media/photo_viewer.h"
#include "screens/media/system_opener.h"
#include "screens/media/video_player_screen.h"

#include "media_room.h"
#include "support/session_test_access.h"
#include "support/test_main.h"
#include "support/test_media.h"

#include <QCoro/QCoroSignal>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace media_test;

namespace {

// The group, and files Anna has put into the storage.
struct MediaRoom : GroupRoom {
    // Uploads as Anna, waits for the task to finish, and returns the attachment as the QVariantMap
    // that setAttachment() takes on the tile and on the media bodies. The session must be online
    // when this is called, so the offline test uploads before it changes the state.
    QVariantMap upload(const QByteArray &bytes, const QString &mime, const QString &name)
    {
        return attachmentToVariant(waitTask(anna->session->uploadMedia(chatId, bytes, mime, name)));
    }
};

// A real, decodable 40 by 30 picture: the preview and download tests wait for "ready", and
// needsConfirm() sees genuine PNG content.
QByteArray pngBytes()
{
    return testPng(QSize(40, 30), Qt::green);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". init() and cleanup() run around every row, not just around every function, so no
// row inherits the cache or the opener of the one before.
class TestMediaScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _cache;

private Q_SLOTS:
    void init()
    {
        // Every row gets an empty cache directory, so a file downloaded by an earlier row cannot
        // pass for a cached one and hide a missing request.
        _cache = std::make_unique<QTemporaryDir>();
        MediaCache::setInstance(std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(_cache->filePath("media_cache"))));
    }
    void cleanup()
    {
        // The openers set by the tests are lambdas that capture locals of the test body by
        // reference. They have to be dropped here, because the opener outlives the body, also when
        // a failed check returns early.
        setSystemOpener({});
        // The busy limit is static and documentBusyLimit() changes it, so the 10 s are put back
        // for the rows that follow.
        DocumentTileController::setBusyLimit(std::chrono::seconds(10));
        // The cache goes before its directory: the next init() replaces _cache, which deletes the
        // old folder.
        MediaCache::setInstance(nullptr);
    }

    void humanSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 Б";
        // A negative size is shown as zero bytes, not with a minus sign.
        QTest::newRow("negative") << qint64(-5) << "0 Б";
        QTest::newRow("1023") << qint64(1023) << "1023 Б";
        QTest::newRow("1024") << qint64(1024) << "1 КиБ";
        // 1536 / 1024 = 1.5, and whole KiB are shown, so the half goes up to 2.
        QTest::newRow("1536 (a half rounds up)") << qint64(1536) << "2 КиБ";
        // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a
        // MiB, so it stays in KiB, and 1023.999 rounds to 1024.
        QTest::newRow("1048575") << qint64(1048575) << "1024 КиБ";
        // From 1024 * 1024 bytes on, the text has one decimal, also when it is zero.
        QTest::newRow("1048576") << qint64(1048576) << "1.0 МиБ";
        QTest::newRow("20 MiB") << qint64(20971520) << "20.0 МиБ";
    }
    void humanSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(DocumentTileController::_humanSize(bytes), text);
    }

    void zoom_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<QList<double>>("factors");
        QTest::addColumn<QList<double>>("scales");
        // Factors multiply: 1.25, then 1.25 * 1.25 = 1.5625, then 1.5625 * 1.25 = 1.953125.
        QTest::newRow("three zoom-ins") << 1.0 << QList<double>{1.25, 1.25, 1.25} << QList<double>{1.25, 1.5625, 1.953125};
        // 0.55 * 0.8 = 0.44 is below the floor, so the scale stops at 0.5, and the second zoom-out
        // leaves it there.
        QTest::newRow("zoom-out to the floor") << 0.55 << QList<double>{0.8, 0.8} << QList<double>{0.5, 0.5};
        // 7 * 1.25 = 8.75 is cut to 8, and a further zoom-in stays at 8.
        QTest::newRow("never above 8") << 7.0 << QList<double>{1.25, 1.25} << QList<double>{8.0, 8.0};
    }
    void zoom()
    {
        QFETCH(double, from);
        QFETCH(QList<double>, factors);
        QFETCH(QList<double>, scales);
        const QSizeF viewport(800, 600);
        QMatrix4x4 m = PhotoViewerController::_centerContent(viewport);
        // Centring leaves the scale at 1, so zooming by the starting value makes that value the
        // scale.
        m = PhotoViewerController::_zoom(m, viewport, from);
        // The transformation is single precision.
        QVERIFY(qAbs(PhotoViewerController::scaleOf(m) - from) < 1e-6);
        // Each step works on the result of the one before, so a scale that overshot a bound and
        // was cut carries on from the bound, not from the uncut product.
        for (int i = 0; i < factors.size(); ++i) {
            m = PhotoViewerController::_zoom(m, viewport, factors[i]);
            QVERIFY2(qAbs(PhotoViewerController::scaleOf(m) - scales[i]) < 1e-6, qPrintable(QString::number(PhotoViewerController::scaleOf(m))));
        }
        // The viewport's centre stays where it was on the canvas: zooming keeps the pan.
        const QPointF centre = m.inverted().map(QPointF(400, 300));
        // _centerContent() puts canvas point (800, 600) at the middle of an 800 by 600 viewport,
        // (400, 300). Mapping the middle back through the inverse must still give that point after
        // all the zooms, including those that were cut at a bound.
        QVERIFY(qAbs(centre.x() - 800) < 1e-3 && qAbs(centre.y() - 600) < 1e-3);
    }

    // The wheel and a pinch zoom about the pointer: the canvas point under it stays under it,
    // also where the scale stops at a bound, and after a pan.
    void zoomAtPointer_data()
    {
        QTest::addColumn<QPointF>("pan");
        QTest::addColumn<double>("from");
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<double>("factor");
        QTest::addColumn<double>("scale");
        QTest::newRow("in at the top left") << QPointF() << 1.0 << QPointF(0, 0) << 1.25 << 1.25;
        QTest::newRow("in at a corner of the picture") << QPointF() << 1.0 << QPointF(610, 120) << 1.1 << 1.1;
        QTest::newRow("out at the bottom right") << QPointF() << 2.0 << QPointF(800, 600) << 0.8 << 1.6;
        // 1.5 * 1.1 = 1.65, with the picture already moved: the fixed point has to come from the
        // current transform, not from the centred one.
        QTest::newRow("after a pan") << QPointF(-140, 75) << 1.5 << QPointF(250, 430) << 1.1 << 1.65;
        // 7.5 * 1.25 = 9.375 is cut to 8. The shift that keeps the pointer's place must use the
        // factor really applied, 8 / 7.5; with 1.25 the picture would slide away from the pointer.
        QTest::newRow("stops at 8") << QPointF(30, 30) << 7.5 << QPointF(100, 500) << 1.25 << 8.0;
        // 0.6 * 0.5 = 0.3 is raised to 0.5, the same case at the lower bound.
        QTest::newRow("stops at 0.5") << QPointF() << 0.6 << QPointF(700, 50) << 0.5 << 0.5;
        // The scale is at its floor already, so the factor really applied is 1 and the pan has to
        // stay exactly as it was.
        QTest::newRow("at 0.5 a zoom-out moves nothing") << QPointF(10, -20) << 0.5 << QPointF(123, 456) << 0.8 << 0.5;
    }
    void zoomAtPointer()
    {
        QFETCH(QPointF, pan);
        QFETCH(double, from);
        QFETCH(QPointF, pointer);
        QFETCH(double, factor);
        QFETCH(double, scale);
        const QSizeF viewport(800, 600);
        QMatrix4x4 m = PhotoViewerController::_centerContent(viewport);
        m = PhotoViewerController::_zoom(m, viewport, from);
        QMatrix4x4 move;
        move.translate(float(pan.x()), float(pan.y()));
        // The move is multiplied from the left, so it is applied after the scale and counts in
        // viewport pixels. The other order would multiply the pan by the scale.
        m = move * m;
        // The canvas point under the pointer before the zoom; mapping it with the new transform
        // below must give the pointer's place again.
        const QPointF under = m.inverted().map(pointer);
        const QMatrix4x4 next = PhotoViewerController::_zoom(m, viewport, factor, pointer);
        QVERIFY2(qAbs(PhotoViewerController::scaleOf(next) - scale) < 1e-5,
                 qPrintable(QString::number(PhotoViewerController::scaleOf(next))));
        const QPointF after = next.map(under);
        QVERIFY2(qAbs(after.x() - pointer.x()) < 1e-3 && qAbs(after.y() - pointer.y()) < 1e-3,
                 qPrintable(QStringLiteral("%1, %2").arg(after.x()).arg(after.y())));
        // The controller's own entry point does the same.
        PhotoViewerController viewer;
        // The same steps through the object: its first layout centres, then come the zoom to the
        // starting scale, the pan and the zoom about the pointer. The whole matrix is compared, so
        // both paths must agree in scale and in shift.
        viewer.laidOut(viewport.width(), viewport.height());
        viewer.zoom(viewport.width(), viewport.height(), from);
        viewer.pan(pan.x(), pan.y());
        viewer.zoomAt(pointer.x(), pointer.y(), factor);
        QVERIFY(qFuzzyCompare(viewer.transform(), next));
    }

    void centreAfterPan()
    {
        PhotoViewerController viewer;
        QSignalSpy changed(&viewer, &PhotoViewerController::transformChanged);
        // A layout without a size does not use up the one automatic centring; the first real size
        // still gets it.
        viewer.laidOut(0, 0);
        QVERIFY(!viewer.centred());
        viewer.laidOut(800, 600);
        QVERIFY(viewer.centred());
        QCOMPARE(viewer.transform(), PhotoViewerController::_centerContent(QSizeF(800, 600)));
        // Later layouts do not centre again.
        viewer.pan(30, -40);
        viewer.laidOut(1000, 700);
        // Centring at 800 by 600 puts the canvas origin at (-400, -300), and the pan of (30, -40)
        // moves it to (-370, -340). The second layout has another size and still leaves that
        // alone, so resizing does not lose the user's place.
        QCOMPARE(viewer.transform().map(QPointF(0, 0)), QPointF(-370, -340));
        viewer.zoom(800, 600, 1.25);
        // An explicit centring resets the scale as well as the pan: after 1.25 the scale is 1
        // again and canvas point (800, 600) is back in the middle.
        viewer.centerContent(800, 600);
        QCOMPARE(viewer.scale(), 1.0);
        QCOMPARE(viewer.transform().map(QPointF(800, 600)), QPointF(400, 300));
    }

    void needsConfirm_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asks");
        QTest::newRow("shell script") << "run.sh" << QByteArray("#!/bin/sh\necho hi\n") << true;
        // The name has no suffix here, so the answer has to come from the content.
        QTest::newRow("script without a name") << "notes" << QByteArray("#!/bin/sh\nrm -rf ~\n") << true;
        QTest::newRow("desktop entry") << "app.desktop" << QByteArray("[Desktop Entry]\nType=Application\nExec=sh\n") << true;
        // The literal is split after \x7f because E is a hex digit and would otherwise be read as
        // part of the escape. The length is given explicitly, as for the other binary contents
        // here.
        QTest::newRow("ELF") << "tool" << QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, '\0') << true;
        QTest::newRow("java archive") << "app.jar" << QByteArray("PK\x03\x04", 4) + QByteArray(40, '\0') << true;
        QTest::newRow("pdf") << "report.pdf" << QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n") << false;
        QTest::newRow("png") << "p.png" << pngBytes() << false;
        QTest::newRow("text") << "notes.txt" << QByteArray("hello\n") << false;
        // Documents a browser shows and runs the scripts of, by name and by content.
        const QByteArray page("<!DOCTYPE html>\n<html><body><script>alert(1)</script></body></html>\n");
        // The content is plain text, so this row and the next pass by the suffix alone; the next
        // one also shows that its case does not matter.
        QTest::newRow("HTML by name") << "page.html" << QByteArray("just words\n") << true;
        QTest::newRow("HTML by name, htm") << "PAGE.HTM" << QByteArray("just words\n") << true;
        QTest::newRow("HTML by content, a harmless name") << "notes.txt" << page << true;
        QTest::newRow("HTML by content, no name") << "notes" << page << true;
        // What `file` takes for HTML, and xdg-open then hands to a browser on a desktop it does
        // not know: a tag in any case anywhere in the first 4 KiB.
        QTest::newRow("a script tag further in") << "notes.txt" << QByteArray(1000, 'x') + "\n<Script>alert(1)</Script>" << true;
        QTest::newRow("a link tag") << "notes" << QByteArray("see <A HREF=\"x\">here</a>\n") << true;
        // The tag begins at byte 5000, past the 4096 that are searched, so this one opens without
        // a question.
        QTest::newRow("a tag past 4 KiB") << "notes.txt" << QByteArray(5000, 'x') + "<script>alert(1)</script>" << false;
        // A tag counts only as a whole name: "<tablet>" is not a table and "<styles>" is not a
        // style, while "<b>" is a real tag that is not among those looked for.
        QTest::newRow("words that start like tags") << "notes.txt" << QByteArray("a <tablet> and <b>bold</b> and <styles>\n") << false;
        // The MIME data's own HTML rule: "<head" anywhere in the first 256 bytes.
        QTest::newRow("a word that starts like a tag, early") << "notes" << QByteArray("a <headline>\n") << true;
        QTest::newRow("XHTML") << "page.xhtml" << QByteArray("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"/>") << true;
        const QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>\n");
        QTest::newRow("SVG by name") << "logo.svg" << QByteArray("just words\n") << true;
        QTest::newRow("SVG by content") << "logo" << svg << true;
        // A picture's suffix does not outweigh the content: the question comes if either of the
        // two calls for it.
        QTest::newRow("SVG by content, a picture's name") << "logo.png" << svg << true;
        QTest::newRow("compressed SVG") << "logo.svgz" << QByteArray("\x1f\x8b\x08\x00", 4) + QByteArray(20, '\0') << true;
        QTest::newRow("XML") << "data" << QByteArray("<?xml version=\"1.0\"?><root/>\n") << true;
        QTest::newRow("XML after a byte order mark") << "data" << QByteArray("\xef\xbb\xbf<?xml version=\"1.0\"?><r/>") << true;
        QTest::newRow("Java Web Start") << "app.jnlp" << QByteArray("<jnlp spec=\"1.0+\"/>\n") << true;
        QTest::newRow("Windows installer") << "setup.msi" << QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + QByteArray(504, '\0') << true;
        // The tag begins at byte 303, past the 256 of the MIME data's rule. It lies within the
        // first 4 KiB, yet the search for tags does not count it in content like this, which
        // starts with a NUL byte. That byte is also why the length is passed: without it the
        // literal would end at once.
        QTest::newRow("a binary with a tag past the MIME data's reach") << "blob"
                                                                         << QByteArray("\0\x01\x02", 3) + QByteArray(300, 'x') + "<script>"
                                                                         << false;
    }
    void needsConfirm()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, asks);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes the buffered bytes out, so that needsConfirm(), which gets only the path,
        // reads the full content from disk.
        file.close();
        QCOMPARE(DocumentTileController::needsConfirm(file.fileName()), asks);
    }

    void documentOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("shown");
        QTest::newRow("done") << "a.pdf" << QByteArray("%PDF-1.4\n") << 0 << false << "" << "a.pdf";
        // The expected error is only the beginning of the message; the path of the opened file is
        // added in the test, as it is not known before the download.
        QTest::newRow("exit 3") << "a.pdf" << QByteArray("%PDF-1.4\n") << 3 << false
                                << "системное приложение: there are some errors when open " << "a.pdf";
        QTest::newRow("a script asks first") << "run.sh" << QByteArray("#!/bin/sh\necho hi\n") << 0 << true << ""
                                             << "run.sh";
        QTest::newRow("HTML asks first") << "page.html" << QByteArray("<html><script>alert(1)</script></html>") << 0
                                         << true << "" << "page.html";
        // The name shown, and asked about, is the name the file has: "report<RLO>fdp.exe" drew
        // as "reportexe.pdf".
        QTest::newRow("an override in the name") << QStringLiteral("report\u202Efdp.exe")
                                                 << QByteArray("#!/bin/sh\necho hi\n") << 0 << true << ""
                                                 << "reportfdp.exe";
        // The isolate characters are removed wherever they stand, at the start, in the middle and
        // before the suffix, leaving "invoice.pdf.sh".
        QTest::newRow("isolates in the name") << QStringLiteral("\u2067invoice\u2069\u2066.pdf\u2069.sh")
                                              << QByteArray("#!/bin/sh\necho hi\n") << 0 << true << ""
                                              << "invoice.pdf.sh";
        // The name has 303 characters; the first 256 are kept and an ellipsis is added, which
        // makes 257 shown. The question uses the same shortened name.
        QTest::newRow("a name too long for a line") << QString(300, QLatin1Char('n')) + ".sh"
                                                    << QByteArray("#!/bin/sh\necho hi\n") << 0 << true << ""
                                                    << QString(256, QLatin1Char('n')) + QStringLiteral("…");
    }
    void documentOpens()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, status);
        QFETCH(bool, asks);
        QFETCH(QString, error);
        QFETCH(QString, shown);
        MediaRoom room;
        QStringList opened;
        // The fake opener notes the path and returns the row's status at once, as an application's
        // exit status; anything but 0 becomes the tile's error.
        setSystemOpener([&](QString path) -> QCoro::Task<int> {
            opened << path;
            co_return status;
        });
        DocumentTileController tile;
        tile.setSession(room.anna->session.get());
        tile.setAttachment(room.upload(content, QStringLiteral("application/octet-stream"), name));
        // The session and the attachment are set before componentComplete(), as QML would do it.
        // The MIME type sent here is not an image's, so no preview is started.
        tile.componentComplete();
        QCOMPARE(tile.previewState(), QStringLiteral("none"));
        QCOMPARE(tile.name(), shown);
        QSignalSpy asked(&tile, &DocumentTileController::confirmRequested);
        // For a file that needs a question the task ends once the question is asked; it does not
        // wait for the answer. So the tile is not busy and nothing has been opened at this point.
        waitTask(tile._open());
        if (asks) {
            QCOMPARE(asked.count(), 1);
            QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("Открыть «%1» в системном приложении?").arg(shown));
            QVERIFY(opened.isEmpty());
            QVERIFY(!tile.busy());
            // The answer starts the opening but hands back no task to wait for, hence the retrying
            // checks below.
            tile.answerConfirm(true);
        }
        QTRY_COMPARE(opened.size(), 1);
        QTRY_VERIFY(!tile.busy());
        // The application gets the copy in the cache folder, so the file has been downloaded there
        // before the opener runs.
        QVERIFY(opened[0].startsWith(MediaCache::instance().folder()));
        QCOMPARE(tile.error(), error.isEmpty() ? QString() : error + opened[0]);
        if (!asks)
            QCOMPARE(asked.count(), 0);
    }

    // The tile is busy while the desktop's application opens the file, 10 s at most: an
    // application in the foreground holds the opener until it closes. After the limit the tile
    // is free (another tap opens again), and a failure reported later still shows.
    void documentBusyLimit_data()
    {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("secondTap");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("busyAfter");
        QTest::addColumn<bool>("failed");
        // An hour stands for a limit that is never reached in the test: the tile becomes free only
        // because the application exits.
        QTest::newRow("exits within the limit") << 3600000 << false << 0 << false << false;
        QTest::newRow("free after the limit, exits later") << 20 << false << 0 << false << false;
        QTest::newRow("a failure after the limit still shows") << 20 << false << 3 << false << true;
        // The first opening ends while the second one runs. Its end must not clear the busy state,
        // which by then belongs to the second.
        QTest::newRow("a late exit leaves a second opening busy") << 20 << true << 0 << true << false;
        // The failure of the first opening is reported although a second one is under way, and the
        // tile stays busy for the second.
        QTest::newRow("a late failure shows beside a second opening") << 20 << true << 3 << true << true;
    }
    void documentBusyLimit()
    {
        QFETCH(int, limitMs);
        QFETCH(bool, secondTap);
        QFETCH(int, status);
        QFETCH(bool, busyAfter);
        QFETCH(bool, failed);
        DocumentTileController::setBusyLimit(std::chrono::milliseconds(limitMs));
        MediaRoom room;
        // Each opening runs until the test sets its gate's name (the exit status).
        std::vector<std::unique_ptr<QObject>> gates;
        QStringList opened;
        int exited = 0;
        setSystemOpener([&](QString path) -> QCoro::Task<int> {
            opened << path;
            // Each opening has its own gate. The gates are held by pointer so that their addresses
            // stay valid when the vector grows while a coroutine still waits on an earlier one.
            gates.push_back(std::make_unique<QObject>());
            // The await gives a tuple whose first item is the new name. A gate starts with an
            // empty name, so even the status "0" is a change and sends the signal.
            const QString exit = std::get<0>(co_await qCoro(gates.back().get(), &QObject::objectNameChanged));
            ++exited;
            co_return exit.toInt();
        });
        DocumentTileController tile;
        tile.setSession(room.anna->session.get());
        tile.setAttachment(room.upload("%PDF-1.4\n", QStringLiteral("application/pdf"), QStringLiteral("a.pdf")));
        tile.componentComplete();
        QList<bool> busy;
        // stateChanged also fires for other changes, so only real flips of busy() are noted. The
        // list is connected before open() so that the first flip is not missed.
        connect(&tile, &DocumentTileController::stateChanged, this, [&] {
            if (busy.isEmpty() || busy.last() != tile.busy())
                busy << tile.busy();
        });
        tile.open();
        QTRY_COMPARE(opened.size(), 1);
        if (limitMs < 1000) {
            // The tile went busy and then free while the application is still running: exited is
            // 0, so the limit freed it, not the end of the opening. Reaching the limit is not an
            // error either.
            QTRY_COMPARE(busy, (QList<bool>{true, false}));
            QCOMPARE(tile.error(), QString());
            QCOMPARE(exited, 0);
        } else {
            QCOMPARE(busy, QList<bool>{true});
        }
        if (secondTap) {
            // The second opening is held within its own limit.
            DocumentTileController::setBusyLimit(std::chrono::hours(1));
            tile.open();
            QTRY_COMPARE(opened.size(), 2);
            QVERIFY(tile.busy());
        }
        // Ends the first opening with the row's status; a second one, if there is any, goes on
        // waiting at its own gate.
        gates.front()->setObjectName(QString::number(status));
        QTRY_COMPARE(exited, 1);
        QCOMPARE(tile.busy(), busyAfter);
        // The message names opened[0], the file of the opening that failed.
        QCOMPARE(tile.error(), failed ? QStringLiteral("системное приложение: there are some errors when open ") + opened[0]
                                      : QString());
        // The remaining openings are let go and waited for before the test returns: their
        // coroutines still use opened, gates and exited, which are locals of this function.
        for (size_t i = 1; i < gates.size(); ++i)
            gates[i]->setObjectName(QStringLiteral("0"));
        QTRY_COMPARE(exited, int(gates.size()));
    }

    void documentOfflineNotCached()
    {
        MediaRoom room;
        const QVariantMap attachment = room.upload("%PDF-1.4\n", QStringLiteral("application/pdf"), QStringLiteral("a.pdf"));
        // The state changes only after the upload, which needs the connection. The tile then has
        // to fetch a file it cannot reach.
        SessionTestAccess{*room.anna->session}.setState(SessionState::offline);
        bool opened = false;
        setSystemOpener([&](QString) -> QCoro::Task<int> {
            opened = true;
            co_return 0;
        });
        DocumentTileController tile;
        tile.setSession(room.anna->session.get());
        tile.setAttachment(attachment);
        tile.componentComplete();
        // The task ends normally: the failure is turned into the tile's error text, the tile is
        // left free and the opener is not called.
        waitTask(tile._open());
        QCOMPARE(tile.error(), QStringLiteral("Bad state: нет соединения"));
        QVERIFY(!tile.busy());
        QVERIFY(!opened);
        SessionTestAccess{*room.anna->session}.setState(SessionState::online);
    }

    void imageDocumentPreview()
    {
        MediaRoom room;
        DocumentTileController tile;
        tile.setSession(room.anna->session.get());
        tile.setAttachment(room.upload(pngBytes(), QStringLiteral("image/png"), QStringLiteral("p.png")));
        // Setting an attachment alone starts nothing. The preview begins in componentComplete(),
        // which moves the state to "loading" before the event loop runs; the picture arrives
        // later.
        QCOMPARE(tile.previewState(), QStringLiteral("none"));
        tile.componentComplete();
        QCOMPARE(tile.previewState(), QStringLiteral("loading"));
        QTRY_COMPARE(tile.previewState(), QStringLiteral("ready"));
        QVERIFY(QFile::exists(tile.previewSource().toLocalFile()));
    }

    // Two bodies of one file share one download; a failed one is not asked again within 10 s.
    void downloadMemory()
    {
        MediaRoom room;
        // The screen takes its time from this variable, in milliseconds, so the 10 s pause can be
        // passed without waiting.
        qint64 now = 1000000;
        ChatScreenController screen;
        screen.setMediaClock([&] { return now; });
        screen.setSession(room.anna->session.get());
        screen.setChatId(room.chatId);
        screen.componentComplete();
        const QVariantMap photo = room.upload(pngBytes(), QStringLiteral("image/png"), QStringLiteral("p.png"));
        // Clears the cached copies, so the bodies have to ask the storage. The requests are
        // counted from here, as differences, because earlier steps may have made some.
        MediaCache::instance().purge({MediaKind::photo, MediaKind::other});
        const int before = room.world.storage.gets();
        MediaBodyController first, second;
        // Both bodies are completed before the event loop runs, so the second one asks while the
        // first download is still under way. One request for the two shows that it joined that
        // download.
        for (MediaBodyController *body : {&first, &second}) {
            body->setScreen(&screen);
            body->setAttachment(photo);
            body->componentComplete();
        }
        QTRY_COMPARE(first.state(), QStringLiteral("ready"));
        QTRY_COMPARE(second.state(), QStringLiteral("ready"));
        QCOMPARE(room.world.storage.gets(), before + 1);
        QCOMPARE(first.source(), second.source());

        // A picture that does not decode: broken, its cache file to be dropped by the view;
        // a tap downloads it anew.
        first.decodeFailed();
        QCOMPARE(first.state(), QStringLiteral("broken"));
        QCOMPARE(second.state(), QStringLiteral("broken"));
        // There is no view in this test, so the test removes the file itself. With the file gone,
        // retry() has to go to the storage, which makes the second request.
        QFile::remove(first.source().toLocalFile());
        first.retry();
        QTRY_COMPARE(first.state(), QStringLiteral("ready"));
        QCOMPARE(room.world.storage.gets(), before + 2);

        // A failing storage: one request, none again before 10 s, one after.
        const QVariantMap other = room.upload("bytes", QStringLiteral("image/png"), QStringLiteral("q.png"));
        MediaCache::instance().purge({MediaKind::photo, MediaKind::other});
        // Only one request is made to fail with status 500; the next one succeeds, as the end of
        // the test needs.
        room.world.storage.scriptGet(ts::StorageFault::withStatus(500));
        MediaBodyController failing;
        failing.setScreen(&screen);
        failing.setAttachment(other);
        failing.componentComplete();
        QTRY_COMPARE(failing.state(), QStringLiteral("failed"));
        const int afterFailure = room.world.storage.gets();
        // 9000 ms after the failure, a session notification makes the bodies look again. The short
        // wait gives a wrong request time to show up in the count.
        now += 9000;
        SessionTestAccess{*room.anna->session}.notify();
        QTest::qWait(50);
        QCOMPARE(room.world.storage.gets(), afterFailure);
        QCOMPARE(failing.state(), QStringLiteral("failed"));
        // Now exactly 10000 ms have passed, and that is already enough: the next notification
        // leads to one new request, without a tap.
        now += 1000;
        SessionTestAccess{*room.anna->session}.notify();
        QTRY_COMPARE(failing.state(), QStringLiteral("ready"));
        QCOMPARE(room.world.storage.gets(), afterFailure + 1);
    }

    // A video body in a bubble fetches nothing before its tap.
    void videoBodyWaits()
    {
        MediaRoom room;
        ChatScreenController screen;
        screen.setSession(room.anna->session.get());
        screen.setChatId(room.chatId);
        screen.componentComplete();
        const QVariantMap video = room.upload("not fetched", QStringLiteral("video/mp4"), QStringLiteral("v.mp4"));
        const int before = room.world.storage.gets();
        MediaBodyController body;
        // The property is set before componentComplete(), where a body with fetching on would
        // start its download.
        body.setProperty("fetch", false);
        body.setScreen(&screen);
        body.setAttachment(video);
        body.componentComplete();
        QCOMPARE(body.state(), QStringLiteral("idle"));
        // A request could also start from the event loop, so it runs for a while before the count
        // is compared.
        QTest::qWait(50);
        QCOMPARE(room.world.storage.gets(), before);
    }

    void videoPage_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::newRow("plays") << false;
        QTest::newRow("broken file") << true;
    }
    void videoPage()
    {
        QFETCH(bool, broken);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        if (broken) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The name says MP4 but the content is text, so the failure has to come from the media
            // backend. The file is closed at the end of this block, which writes it out before the
            // page reads it.
            file.write(QByteArray("no video here\n").repeated(100));
        } else {
            QVERIFY(makeTestVideo(path));
        }
        VideoPlayerController page;
        page.setProperty("source", QUrl::fromLocalFile(path));
        // No title has been set, so the page shows its default one.
        QCOMPARE(page.title(), QStringLiteral("Видео"));
        page.componentComplete();
        if (broken) {
            // The backend loads asynchronously and can be slow to start, hence 10 s instead of the
            // usual 5 s of the retrying checks.
            QTRY_COMPARE_WITH_TIMEOUT(page.error(), VideoPlayerController::failureText(), 10000);
            QVERIFY(!page.ready());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(page.ready(), 10000);
        QVERIFY(page.error().isEmpty());
        // Being ready is not enough: at least one picture must really have been shown.
        QTRY_VERIFY_WITH_TIMEOUT(page.player()->framesShown() > 0, 10000);
    }

    // The page shows the player at its first picture, in the pass that brought it, and the same
    // player plays on once its load has ended.
    void videoPageReadyAtTheFirstPicture()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeTestVideo(path));
        VideoPlayerController page;
        page.setProperty("source", QUrl::fromLocalFile(path));
        qint64 framesAtReady = -1;
        VideoController *shown = nullptr;
        // The frame count is read inside the signal, at the moment the page becomes ready. Polling
        // from outside could come later, when more pictures have been shown, and the check for
        // exactly 1 would prove nothing.
        connect(&page, &VideoPlayerController::stateChanged, this, [&] {
            if (page.ready() && !shown) {
                shown = page.player();
                framesAtReady = shown->framesShown();
            }
        });
        page.componentComplete();
        QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);
        QCOMPARE(framesAtReady, 1);
        // The load ends after the page has become ready. The pointer compared next shows that the
        // page keeps its player then, and does not swap it for a new one.
        QTRY_VERIFY_WITH_TIMEOUT(page.player()->initialised(), 10000);
        QCOMPARE(page.player(), shown);
        QVERIFY(page.error().isEmpty());
        // More than three pictures show that playback goes on and has not stopped at the first
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(page.player()->framesShown() > 3, 10000);
    }

    // Closed at its first picture, while its load has yet to end: no player is left.
    void videoPageClosedAtItsFirstPicture()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeTestVideo(path));
        // The players are counted as a difference, so one left by another test does not disturb
        // this one.
        const int before = VideoController::playersAlive();
        {
            VideoPlayerController page;
            page.setProperty("source", QUrl::fromLocalFile(path));
            page.componentComplete();
            QTRY_VERIFY_WITH_TIMEOUT(page.ready(), 10000);
        }
        // Destroying the page must release its player at once. The second check, after the release
        // delay and 100 ms more, makes sure that nothing still pending from the load brings a
        // player back.
        QCOMPARE(VideoController::playersAlive(), before);
        QTest::qWait(int(VideoController::kReleaseDelay.count()) + 100);
        QCOMPARE(VideoController::playersAlive(), before);
    }

    void videoPageClosedWhileLoading()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeTestVideo(path));
        const int before = VideoController::playersAlive();
        {
            VideoPlayerController page;
            page.setProperty("source", QUrl::fromLocalFile(path));
            page.componentComplete();
            // No event has been processed since componentComplete(), so the load cannot have
            // ended: the player exists, but the page is not ready. That is the state in which it
            // is closed.
            QVERIFY(!page.ready());
            QCOMPARE(VideoController::playersAlive(), before + 1);
        }
        // The page is gone while its player loaded: no player is left.
        QCOMPARE(VideoController::playersAlive(), before);
        // Gives late callbacks of the abandoned load time to arrive; they must find neither the
        // page nor a player to bring back.
        QTest::qWait(200);
        QCOMPARE(VideoController::playersAlive(), before);
    }
};

TAVO_TEST_MAIN(TestMediaScreens)
#include "tst_media_screens.moc"
