// Media in the conversation in the program's real window (support/flow_harness.h) against the
// stateful test server and its media storage: another client sends a PNG, an mp4 and a PDF; the
// window shows the picture, the video card and the document tile; the picture opens in the
// viewer and zooms, the video plays on its page (the real Qt Multimedia backend), and a file
// picked from the window's attach sheet (a fake picker in place of the dialog) reaches the other
// client with its caption. The photo entry's own file dialog lists a GIF and sends it as a photo.
// A channel's posts show as cards: a picture, and each other body a card can hold (a video, a
// document, an audio file, a picture that cannot be fetched or decoded, a deleted post) at its
// size inside the card, with what its tap does. A file name that holds bidirectional
// controls shows as the file is called, on the tile, in its question and on the video card. While
// a file goes up the composer shows its progress in the send button's place, and its end gives
// the attach button back. The video page shows its picture in its square, and pages closed before
// their picture comes leave nothing behind.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows, light and dark, for a person to look at.

#include "app/launch.h"
#include "media/video_controller.h"
#include "media_storage.h"
#include "screens/conversation/chat_screen.h"
#include "screens/media/attachments.h"
#include "screens/media/system_opener.h"
#include "session/session.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/sent_media.h"
#include "support/test_main.h"
#include "support/test_media.h"
#include "support/wait_task.h"
#include "ui/file_picker.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kMediaPassword = QStringLiteral("Right-pass-123");

QByteArray png()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x90, 0xEC));
    for (int y = 60; y < 140; ++y)
        for (int x = 100; x < 220; ++x)
            image.setPixel(x, y, qRgb(255, 200, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims `width` x `height` pixels, followed by a few rows' worth of data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    const auto crc = [](const QByteArray &bytes) {
        quint32 c = 0xFFFFFFFFu;
        for (const char byte : bytes) {
            c ^= quint8(byte);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    const auto be32 = [](quint32 v) {
        const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(bytes, 4);
    };
    const auto chunk = [&](const QByteArray &type, const QByteArray &data) {
        return be32(quint32(data.size())) + type + data + be32(crc(type + data));
    };
    QByteArray header = be32(width) + be32(height);
    header += QByteArray::fromHex("0802000000"); // 8 bits, RGB, no interlace
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk("IHDR", header)
           + chunk("IDAT", qCompress(QByteArray(4096, '\0')).mid(4)) + chunk("IEND", QByteArray());
}

// Answers every pick with one file.
class OnePicker : public FilePicker {
public:
    QString path;
    QCoro::Task<std::optional<QString>> choose(QString, QStringList) override { co_return path; }
};

// Answers every pick with a small text file "notes.txt" made in `dir`.
class NotesPicker : public OnePicker {
public:
    explicit NotesPicker(const QTemporaryDir &dir)
    {
        path = dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(path);
        written = notes.open(QIODevice::WriteOnly) && notes.write("список дел\n") > 0;
    }
    bool written = false;
};

} // namespace

class TestFlowMedia : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    // Sends a file from the other client and waits until the server has it.
    void sendFile(FlowHarness::OtherClient &other, qint64 chatId, const QByteArray &bytes, const QString &mime,
                  const QString &name, v1::MessageKind kind, const QString &caption)
    {
        QVERIFY(sendMediaMessage(*other.session, chatId, bytes, mime, name, kind, caption));
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kMediaPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kMediaPassword);
    }
    void cleanup()
    {
        AttachmentsController::setPickerOverride(nullptr);
        setSystemOpener({});
        flow.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void bodiesViewersAndTheAttachSheet()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(makeTestVideo(video, 60, QSize(240, 240)));
        sendFile(*other, club, png(), QStringLiteral("image/png"), QStringLiteral("sea.png"), v1::MESSAGE_KIND_PHOTO,
                 QStringLiteral("Море"));
        sendFile(*other, club, fileBytes(video), QStringLiteral("video/mp4"), QStringLiteral("clip.mp4"),
                 v1::MESSAGE_KIND_VIDEO, QString());
        sendFile(*other, club, "%PDF-1.4\n%%EOF\n", QStringLiteral("application/pdf"), QStringLiteral("Отчёт за май.pdf"),
                 v1::MESSAGE_KIND_DOCUMENT, QStringLiteral("Отчёт"));

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));

        // The picture, the video card and the tile.
        QQuickItem *picture = flow->waitFind(QStringLiteral("photoPicture"));
        QVERIFY(picture);
        QVERIFY(flow->waitFor([&] { return picture->isVisible() && picture->width() > 0; }));
        QVERIFY(picture->width() <= 220 && picture->height() <= 200);
        // Decoded at 440 wide whatever the file's own size (here 320 x 200).
        QQuickItem *decoded = picture->findChild<QQuickItem *>(QStringLiteral("picture"));
        QVERIFY(decoded);
        QCOMPARE(picture->width(), 220.0);
        QCOMPARE(decoded->property("sourceSize").toSize().width(), 440);
        QCOMPARE(decoded->implicitWidth(), 440.0);
        QCOMPARE(decoded->implicitHeight(), 275.0);
        QVERIFY(flow->waitFind(QStringLiteral("videoBody")));
        QVERIFY(flow->waitFind(QStringLiteral("documentTile")));
        QCOMPARE(flow->text(QStringLiteral("documentName")), QStringLiteral("Отчёт за май.pdf"));
        QCOMPARE(flow->text(QStringLiteral("documentSize")), QStringLiteral("15 Б"));
        QVERIFY(!flow->find(QStringLiteral("mediaLine")));
        flow->shot(QStringLiteral("media-bodies"), 1200);

        // The viewer: zoom in, then back.
        QVERIFY(flow->click(QStringLiteral("photoTap")));
        QQuickItem *viewer = flow->waitFind(QStringLiteral("mediaViewer"));
        QVERIFY(viewer);
        QVERIFY(flow->waitIdle());
        QObject *zoom = viewer->property("controller").value<QObject *>();
        QVERIFY(zoom);
        QVERIFY(flow->waitFor([&] { return zoom->property("centred").toBool(); }));
        QVERIFY(flow->click(QStringLiteral("zoomIn")));
        QCOMPARE(zoom->property("scale").toDouble(), 1.25);
        QVERIFY(flow->waitFind(QStringLiteral("viewerPicture")));
        if (!qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            flow->shot(QStringLiteral("media-viewer"), 600);
        QVERIFY(flow->click(QStringLiteral("viewerBack")));
        QVERIFY(flow->waitIdle());

        // The video page plays the downloaded file.
        QVERIFY(flow->click(QStringLiteral("videoTap")));
        QQuickItem *player = flow->waitFind(QStringLiteral("videoPlayerScreen"));
        QVERIFY(player);
        QCOMPARE(flow->text(QStringLiteral("videoTitle")), QStringLiteral("clip.mp4"));
        QObject *playing = player->property("controller").value<QObject *>();
        QVERIFY(flow->waitFor([&] { return playing->property("ready").toBool() || !playing->property("error").toString().isEmpty(); }, 20000));
        QCOMPARE(playing->property("error").toString(), QString());
        QVERIFY(flow->waitFind(QStringLiteral("videoOutput")));
        QVERIFY(flow->click(QStringLiteral("videoBack")));
        QVERIFY(flow->waitIdle());

        // A file from the attach sheet reaches the other client with the composer's caption.
        NotesPicker picker(dir);
        QVERIFY(picker.written);
        AttachmentsController::setPickerOverride(&picker);
        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("Заметки")));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QTest::qWait(400); // the sheet's slide
        QVERIFY(flow->click(QStringLiteral("attach_document")));
        QVERIFY(tavo::test::waitUntil([&] {
            const auto entries = other->session->messagesOf(club);
            return !entries.isEmpty() && entries.last().attachment
                   && entries.last().attachment->name() == "notes.txt";
        }, 10000));
        const ChatEntry sent = other->session->messagesOf(club).last();
        QCOMPARE(sent.text, QStringLiteral("Заметки"));
        QCOMPARE(sent.kind, v1::MESSAGE_KIND_DOCUMENT);
        QCOMPARE(QString::fromStdString(sent.attachment->mime()), QStringLiteral("application/octet-stream"));
        QCOMPARE(waitTask(other->session->attachmentBytes(*sent.attachment)), QByteArray("список дел\n"));
    }

    // While a picked file goes up, a progress circle stands in the send button's place at the
    // composer's right end and the attach button waits; Enter still sends the typed text. The
    // upload's end (refused here) gives the attach button back and says why on the error line.
    void uploadProgress()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        // The file's upload request waits for the test's answer.
        std::optional<ts::Exchange> held;
        flow->server().handleOnce(ts::Envelope::kUploadFile, [&](ts::Exchange &exchange) { held = exchange; });
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));
        QTemporaryDir dir;
        NotesPicker picker(dir);
        QVERIFY(picker.written);
        AttachmentsController::setPickerOverride(&picker);

        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("Пока файл идёт")));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QVERIFY(flow->click(QStringLiteral("attach_document")));
        QVERIFY(flow->waitFor([&] { return held.has_value(); }));
        QQuickItem *progress = flow->waitFind(QStringLiteral("uploadProgress"));
        QVERIFY(progress);
        QVERIFY(!flow->find(QStringLiteral("sendButton")));
        QQuickItem *attach = flow->find(QStringLiteral("attachButton"));
        QVERIFY(!attach->isEnabled());
        QQuickItem *input = flow->find(QStringLiteral("composerInput"));
        QQuickItem *composer = flow->find(QStringLiteral("composer"));
        const QRectF circle = progress->mapRectToScene(QRectF(0, 0, progress->width(), progress->height()));
        const QRectF field = input->mapRectToScene(QRectF(0, 0, input->width(), input->height()));
        const QRectF bar = composer->mapRectToScene(QRectF(0, 0, composer->width(), composer->height()));
        QCOMPARE(circle.size(), QSizeF(24, 24));
        QVERIFY(circle.left() >= field.right());
        QVERIFY(bar.contains(circle));
        flow->shot(QStringLiteral("upload-progress"));

        // Back in the field (the sheet took the focus with it), Enter sends the text.
        QVERIFY(flow->type(QStringLiteral("composerInput"), QString()));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] {
            const auto entries = other->session->messagesOf(club);
            return !entries.isEmpty() && entries.last().text == QStringLiteral("Пока файл идёт") && entries.last().seq;
        }));
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(!attach->isEnabled());

        held->replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("storage down"));
        QVERIFY(flow->waitFor([&] { return attach->isEnabled(); }));
        QCOMPARE(flow->text(QStringLiteral("chatError")), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
        QVERIFY(!flow->find(QStringLiteral("uploadProgress")));
    }

    // The video page's picture fills the square in the middle of the page, and pages closed at
    // once, before their picture's view is made, leave no player behind. On an X server
    // (tst_flow_media_xcb) the view's sink gets its GL context on a worker thread meanwhile.
    void videoPageSquareAndEarlyCloses()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QTemporaryDir dir;
        const QString video = dir.filePath(QStringLiteral("wide.mp4"));
        QVERIFY(makeTestVideo(video, 90, QSize(320, 240)));
        sendFile(*other, club, fileBytes(video), QStringLiteral("video/mp4"), QStringLiteral("wide.mp4"),
                 v1::MESSAGE_KIND_VIDEO, QString());
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));
        QVERIFY(flow->waitFind(QStringLiteral("videoBody")));
        QVERIFY(flow->waitIdle());
        const int players = VideoController::playersAlive();

        // Opened and closed at once, then closed as its file is read.
        for (int wait : {0, 60}) {
            QVERIFY(flow->click(QStringLiteral("videoTap")));
            QVERIFY(flow->waitFind(QStringLiteral("videoPlayerScreen")));
            QTest::qWait(wait);
            QVERIFY(flow->click(QStringLiteral("videoBack")));
            QVERIFY(flow->waitIdle());
        }
        QVERIFY(flow->waitFor([&] { return VideoController::playersAlive() == players; }));

        QVERIFY(flow->click(QStringLiteral("videoTap")));
        QQuickItem *page = flow->waitFind(QStringLiteral("videoPlayerScreen"));
        QVERIFY(page);
        QObject *playing = page->property("controller").value<QObject *>();
        QVERIFY(flow->waitFor([&] { return playing->property("ready").toBool() || !playing->property("error").toString().isEmpty(); }, 20000));
        QCOMPARE(playing->property("error").toString(), QString());
        QQuickItem *output = flow->waitFind(QStringLiteral("videoOutput"));
        QVERIFY(output);
        // A picture came: the view knows the video's size, and shows it whole in the square.
        QVERIFY(flow->waitFor([&] { return output->property("sourceRect").toRectF().width() > 0; }, 20000));
        QCOMPARE(output->property("sourceRect").toRectF().size(), QSizeF(320, 240));
        QQuickItem *box = output->parentItem();
        QVERIFY(box);
        QCOMPARE(box->objectName(), QStringLiteral("videoBox"));
        QQuickItem *area = box->parentItem();
        const qreal side = std::min(area->width(), area->height());
        QVERIFY(side > 0);
        QCOMPARE(box->size(), QSizeF(side, side));
        QCOMPARE(box->position(), QPointF((area->width() - side) / 2, (area->height() - side) / 2));
        QCOMPARE(output->size(), box->size());
        // Laid out at the next frame.
        const QRectF whole(0, side / 8, side, side * 3 / 4);
        QVERIFY(flow->waitFor([&] { return output->property("contentRect").toRectF() == whole; }));
        if (!qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            flow->shot(QStringLiteral("video-page"), 600);
        QVERIFY(flow->click(QStringLiteral("videoBack")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFor([&] { return VideoController::playersAlive() == players; }));
    }

    // A peer's picture whose header claims 100,000 x 100,000 pixels (and whose data ends after a
    // few rows) is read at the body's width, never at the size it claims, and ends as the
    // broken-picture box of the body's own size.
    void picturesClaimingAHugeSizeStayBroken()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QByteArray huge = pngClaiming(100000, 100000);
        {
            QBuffer buffer(&huge);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            QCOMPARE(QImageReader(&buffer).size(), QSize(100000, 100000));
        }
        sendFile(*other, club, huge, QStringLiteral("image/png"), QStringLiteral("huge.png"), v1::MESSAGE_KIND_PHOTO,
                 QString());

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        // The picture view says that the file did not decode.
        QmlWarnings::expect(QRegularExpression(QStringLiteral("Error decoding")));
        QVERIFY(flow->openChatRow(club));
        QQuickItem *body = flow->waitFind(QStringLiteral("photoBody"));
        QVERIFY(body);
        QVERIFY(flow->waitFor([&] { return body->property("controller").value<QObject *>()->property("state").toString()
                                           == QLatin1String("broken"); }));
        QQuickItem *broken = flow->find(QStringLiteral("photoBroken"));
        QVERIFY(broken && broken->isVisible());
        QCOMPARE(body->width(), 200.0);
        QCOMPARE(body->height(), 60.0);
    }

    // The photo entry's own dialog lists a GIF, which the table does not type, and leaves out a
    // PDF beside it; the picked GIF goes out as a photo typed "application/octet-stream", and both
    // sides show its picture.
    void gifFromThePhotoDialog()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QTemporaryDir dir;
        // Sorted first, it would be the dialog's first row if the filter let it through.
        QFile pdf(dir.filePath(QStringLiteral("a-report.pdf")));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n%%EOF\n");
        pdf.close();
        // A one-pixel red GIF (Qt writes no GIF of its own).
        const QString gif = dir.filePath(QStringLiteral("cat.gif"));
        QFile gifFile(gif);
        QVERIFY(gifFile.open(QIODevice::WriteOnly));
        gifFile.write(QByteArray::fromHex("47494638396101000100800000ff0000000000"
                                          "2c00000000010001000002024401003b"));
        gifFile.close();
        QCOMPARE(QImage(gif).pixel(0, 0), qRgb(255, 0, 0));

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_photo")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("attach_photo")));
        QQuickItem *sheet = flow->find(QStringLiteral("attachments"));
        QObject *controller = sheet ? sheet->property("controller").value<QObject *>() : nullptr;
        QObject *picker = controller ? controller->property("filePicker").value<QObject *>() : nullptr;
        QVERIFY(picker);
        QObject *dialog = flow->selectInFileDialog(picker, gif);
        QVERIFY(dialog);
        QVERIFY(!flow->find(QStringLiteral("fileDialogDelegate1")));
        if (!qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            flow->shot(QStringLiteral("media-photo-dialog"), 600);
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));

        QVERIFY(flow->waitFor([&] {
            const auto entries = other->session->messagesOf(club);
            return !entries.isEmpty() && entries.last().attachment && entries.last().attachment->name() == "cat.gif";
        }));
        const ChatEntry sent = other->session->messagesOf(club).last();
        QCOMPARE(sent.kind, v1::MESSAGE_KIND_PHOTO);
        QCOMPARE(QString::fromStdString(sent.attachment->mime()), QStringLiteral("application/octet-stream"));
        QCOMPARE(waitTask(other->session->attachmentBytes(*sent.attachment)), fileBytes(gif));
        QQuickItem *shown = flow->waitFind(QStringLiteral("photoPicture"));
        QVERIFY(shown);
        QVERIFY(flow->waitFor([&] { return shown->isVisible() && shown->width() > 0; }));
        QCOMPARE(flow->text(QStringLiteral("chatError")), QString());
    }

    // "report<RLO>fdp.exe" drew as "reportexe.pdf": the tile, its question before a program is
    // opened, and the video card show the names without their controls.
    void bidiControlsInFileNames()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        sendFile(*other, club, QByteArray("MZ\x90\x00", 4) + QByteArray(60, '\0'), QStringLiteral("application/pdf"),
                 QStringLiteral("report\u202Efdp.exe"), v1::MESSAGE_KIND_DOCUMENT, QString());
        sendFile(*other, club, QByteArray("not played here"), QStringLiteral("video/mp4"),
                 QStringLiteral("\u2067clip\u2069\u2066.mp4\u2069.exe"), v1::MESSAGE_KIND_VIDEO, QString());
        int opened = 0;
        setSystemOpener([&](QString) -> QCoro::Task<int> {
            ++opened;
            co_return 0;
        });

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));
        QVERIFY(flow->waitFind(QStringLiteral("documentTile")));
        QCOMPARE(flow->text(QStringLiteral("documentName")), QStringLiteral("reportfdp.exe"));
        QVERIFY(flow->waitFind(QStringLiteral("videoBody")));
        QCOMPARE(flow->text(QStringLiteral("videoName")), QStringLiteral("clip.mp4.exe"));

        QVERIFY(flow->click(QStringLiteral("documentTap")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmTitle")));
        QCOMPARE(flow->text(QStringLiteral("confirmTitle")),
                 QStringLiteral("Открыть «reportfdp.exe» в системном приложении?"));
        QTest::qWait(300); // the question's fade
        if (!qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            flow->shot(QStringLiteral("media-bidi-name-question"), 600);
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmTitle")); }));
        QCOMPARE(opened, 0);
        flow->shot(QStringLiteral("media-bidi-names"), 1200);
    }

    // Each body a channel's card holds besides a picture, in the card at its size, and what a tap
    // on it does: a video's box plays it on its page; a document's and an audio file's tile opens
    // the file with the desktop's application; a picture whose file cannot be fetched shows the
    // small broken box and takes no tap; one that does not decode shows the full-height broken box,
    // and a tap fetches it again; a deleted post shows neither media, text, reactions nor the
    // comments chip, only "публикация удалена" when the server left its text.
    void channelCardBodies_data()
    {
        QTest::addColumn<QString>("body");     // what is sent: video, document, audio, picture, junk
        QTest::addColumn<QString>("happens");  // after sending: nothing, unfetchable, deleted, deletedKeepingText
        QTest::addColumn<QString>("shown");    // postVideo, documentTile, postPicture, or none
        QTest::addColumn<int>("height");       // the body's height; 0: the tile's own
        QTest::addColumn<QString>("tap");      // player, opener, retry, none
        QTest::newRow("video") << "video" << "" << "postVideo" << 180 << "player";
        QTest::newRow("document") << "document" << "" << "documentTile" << 0 << "opener";
        QTest::newRow("audio file") << "audio" << "" << "documentTile" << 0 << "opener";
        QTest::newRow("picture that cannot be fetched") << "picture" << "unfetchable" << "postPicture" << 60 << "none";
        QTest::newRow("picture that does not decode") << "junk" << "" << "postPicture" << 220 << "retry";
        QTest::newRow("deleted post") << "picture" << "deleted" << "none" << 0 << "none";
        QTest::newRow("deleted post, its text left") << "picture" << "deletedKeepingText" << "none" << 0 << "none";
    }
    void channelCardBodies()
    {
        QFETCH(QString, body);
        QFETCH(QString, happens);
        QFETCH(QString, shown);
        QFETCH(int, height);
        QFETCH(QString, tap);
        ts::MediaStorage storage(flow->server());
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 news = waitTask(other->session->createChannel(QStringLiteral("Новости"), QString(),
                                                                   QStringLiteral("news_bodies"), true, false));
        {
            auto annElsewhere = flow->otherClient(ann, QStringLiteral("ann"));
            QVERIFY(annElsewhere);
            QVERIFY(waitTask(annElsewhere->session->joinChannel(QStringLiteral("news_bodies"))).joined);
        }
        QTemporaryDir dir;
        const QString caption = QStringLiteral("Выпуск недели");
        if (body == QLatin1String("video")) {
            const QString video = dir.filePath(QStringLiteral("clip.mp4"));
            QVERIFY(makeTestVideo(video, 30, QSize(160, 160)));
            sendFile(*other, news, fileBytes(video), QStringLiteral("video/mp4"), QStringLiteral("clip.mp4"),
                     v1::MESSAGE_KIND_VIDEO, caption);
        } else if (body == QLatin1String("document")) {
            sendFile(*other, news, "%PDF-1.4\n%%EOF\n", QStringLiteral("application/pdf"), QStringLiteral("Отчёт.pdf"),
                     v1::MESSAGE_KIND_DOCUMENT, caption);
        } else if (body == QLatin1String("audio")) {
            sendFile(*other, news, QByteArray("ID3") + QByteArray(200, '\x01'), QStringLiteral("audio/mpeg"),
                     QStringLiteral("Гимн.mp3"), v1::MESSAGE_KIND_AUDIO, caption);
        } else if (body == QLatin1String("junk")) {
            sendFile(*other, news, QByteArray("not a picture at all"), QStringLiteral("image/png"),
                     QStringLiteral("sea.png"), v1::MESSAGE_KIND_PHOTO, caption);
        } else {
            sendFile(*other, news, png(), QStringLiteral("image/png"), QStringLiteral("sea.png"), v1::MESSAGE_KIND_PHOTO,
                     caption);
        }
        const ChatEntry sent = other->session->messagesOf(news).last();
        QVERIFY(sent.seq && sent.attachment);
        const bool deleted = happens.startsWith(QLatin1String("deleted"));
        if (happens == QLatin1String("unfetchable")) {
            flow->server().state().blobs.remove(storage.pathOf(QString::fromStdString(sent.attachment->file_id())));
        } else if (happens == QLatin1String("deleted")) {
            waitTask(other->session->deleteMessage(news, *sent.seq));
        } else if (happens == QLatin1String("deletedKeepingText")) {
            // A server that marks the post deleted and still sends its text and file.
            ts::ChatRecord &record = flow->server().state().chats.at(news);
            v1::Message &message = record.messages.at(*sent.seq);
            message.set_deleted(true);
            v1::Update update;
            update.set_kind(v1::UPDATE_KIND_MESSAGE_UPDATED);
            update.set_chat_id(news);
            *update.mutable_message() = message;
            ts::detail::toMembers(flow->server(), record, update);
        }
        int opened = 0;
        setSystemOpener([&](QString) -> QCoro::Task<int> {
            ++opened;
            co_return 0;
        });
        if (body == QLatin1String("junk"))
            QmlWarnings::expect(QRegularExpression(QStringLiteral("Error decoding")));

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(news));
        QQuickItem *card = flow->waitFind(QStringLiteral("channelPost"));
        QVERIFY(card);
        QVERIFY(flow->waitFor([&] {
            return deleted == (FlowHarness::descendant(card, QStringLiteral("postReactions"), true) == nullptr);
        }));
        const auto sceneRect = [](QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        // The card: 8 px in from the left, 86 % of the history's width, in the window.
        QQuickItem *shape = FlowHarness::descendant(card, QStringLiteral("bubbleShape"));
        QVERIFY(shape);
        const QRectF cardBox = sceneRect(shape);
        QCOMPARE(cardBox.left(), sceneRect(card).left() + 8);
        QCOMPARE(cardBox.width(), card->width() * 0.86);
        QVERIFY(QRectF(QPointF(0, 0), flow->window()->size()).contains(cardBox));
        // The time at the card's bottom right, inside it.
        QQuickItem *time = FlowHarness::descendant(card, QStringLiteral("postTime"), true);
        QVERIFY(time);
        const QRectF timeBox = sceneRect(time);
        QVERIFY(cardBox.contains(timeBox));
        QVERIFY(cardBox.right() - timeBox.right() <= 12);
        QVERIFY(cardBox.bottom() - timeBox.bottom() <= 12);

        QQuickItem *text = FlowHarness::descendant(card, QStringLiteral("postText"), true);
        QQuickItem *gone = FlowHarness::descendant(card, QStringLiteral("postDeleted"), true);
        QCOMPARE(text != nullptr, !deleted);
        QCOMPARE(gone != nullptr, happens == QLatin1String("deletedKeepingText"));
        if (gone) {
            QCOMPARE(gone->property("text").toString(), QStringLiteral("публикация удалена"));
            QVERIFY(cardBox.contains(sceneRect(gone)));
        }
        // The chip shows once the post's thread is known; never on a deleted post.
        if (deleted)
            QVERIFY(!FlowHarness::descendant(card, QStringLiteral("commentsChip"), true));
        else
            QVERIFY(flow->waitFor([&] { return FlowHarness::descendant(card, QStringLiteral("commentsChip"), true); }));
        QQuickItem *media = FlowHarness::descendant(card, QStringLiteral("postMedia"), true);
        if (shown == QLatin1String("none")) {
            QVERIFY(!media);
            flow->shot(QStringLiteral("media-channel-") + happens);
            return;
        }
        QVERIFY(media);
        QQuickItem *item = nullptr;
        QVERIFY(flow->waitFor([&] {
            item = FlowHarness::descendant(card, shown, true);
            return item != nullptr;
        }));
        // The body spans the card's column (10 px in from each side) under the title.
        const QRectF mediaBox = sceneRect(media);
        QCOMPARE(mediaBox.left(), cardBox.left() + 10);
        QCOMPARE(mediaBox.width(), cardBox.width() - 20);
        QVERIFY(mediaBox.top() > sceneRect(FlowHarness::descendant(card, QStringLiteral("postTitle"))).bottom());
        QVERIFY(mediaBox.bottom() < sceneRect(text).top());
        QVERIFY(cardBox.contains(sceneRect(item)));
        if (height > 0)
            QVERIFY(flow->waitFor([&] { return item->height() == height; }));
        else
            QVERIFY(item->height() > 40 && item->height() < 200);
        QObject *controller = nullptr;
        if (shown == QLatin1String("postVideo") || shown == QLatin1String("postPicture")) {
            for (QObject *child : item->children())
                if (child->inherits("tavo::MediaBodyController"))
                    controller = child;
            QVERIFY(controller);
            const QString settled = shown == QLatin1String("postVideo") ? QStringLiteral("ready")
                                  : height == 60                          ? QStringLiteral("failed")
                                                                          : QStringLiteral("broken");
            QVERIFY(flow->waitFor([&] { return controller->property("state").toString() == settled; }));
            QCOMPARE(item->height(), double(height));
        }
        if (shown == QLatin1String("postPicture")) {
            QQuickItem *sign = FlowHarness::descendant(item, QStringLiteral("postBroken"), true);
            QVERIFY(sign);
            QVERIFY(sceneRect(item).contains(sceneRect(sign)));
        }
        flow->shot(QStringLiteral("media-channel-") + QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));

        QVERIFY(flow->waitIdle());
        const int gets = storage.gets();
        QObject *nav = flow->navigator();
        const int depth = nav->property("depth").toInt();
        QVERIFY(flow->clickItem(item));
        if (tap == QLatin1String("player")) {
            QVERIFY(flow->waitFind(QStringLiteral("videoPlayerScreen")));
            QCOMPARE(flow->text(QStringLiteral("videoTitle")), QStringLiteral("clip.mp4"));
            QVERIFY(flow->click(QStringLiteral("videoBack")));
            QVERIFY(flow->waitFor([&] { return nav->property("depth").toInt() == depth; }));
        } else if (tap == QLatin1String("opener")) {
            QVERIFY(flow->waitFor([&] { return opened == 1; }));
            QCOMPARE(nav->property("depth").toInt(), depth);
        } else if (tap == QLatin1String("retry")) {
            // Fetched again, and broken again.
            QmlWarnings::expect(QRegularExpression(QStringLiteral("Error decoding")));
            QVERIFY(flow->waitFor([&] { return storage.gets() > gets; }));
            QVERIFY(flow->waitFor([&] { return controller->property("state").toString() == QLatin1String("broken"); }));
            QCOMPARE(item->height(), 220.0);
        } else {
            QVERIFY(flow->waitIdle());
            QCOMPARE(nav->property("depth").toInt(), depth);
            QCOMPARE(controller->property("state").toString(), QStringLiteral("failed"));
        }
        QCOMPARE(opened, tap == QLatin1String("opener") ? 1 : 0);
    }

    // A channel's posts are cards: title, picture, text, and the comments chip when the post has
    // a discussion thread.
    void channelCards()
    {
        ts::MediaStorage storage(flow->server());
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        const qint64 news = waitTask(other->session->createChannel(QStringLiteral("Новости"), QString(),
                                                                   QStringLiteral("news_media"), true, false));
        {
            auto annElsewhere = flow->otherClient(ann, QStringLiteral("ann"));
            QVERIFY(annElsewhere);
            QVERIFY(waitTask(annElsewhere->session->joinChannel(QStringLiteral("news_media"))).joined);
        }
        sendFile(*other, news, png(), QStringLiteral("image/png"), QStringLiteral("sea.png"), v1::MESSAGE_KIND_PHOTO,
                 QStringLiteral("Выпуск с картинкой"));
        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kMediaPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(news));
        QVERIFY(flow->waitFind(QStringLiteral("channelPost")));
        QCOMPARE(flow->text(QStringLiteral("postTitle")), QStringLiteral("Новости"));
        QQuickItem *picture = flow->waitFind(QStringLiteral("postPicture"));
        QVERIFY(flow->waitFor([&] { return picture->height() == 220; }));
        // A new channel has its discussion group, so its posts have comment threads.
        QVERIFY(flow->waitFind(QStringLiteral("commentsChip")));
        flow->shot(QStringLiteral("media-channel-card"), 1200);
    }
};

TAVO_TEST_MAIN(TestFlowMedia)
#include "tst_flow_media.moc"
