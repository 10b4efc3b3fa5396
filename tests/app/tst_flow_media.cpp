// Media in the conversation in the program's real window (support/flow_harness.h) against the
// stateful test server and its media storage: another client sends a PNG, an mp4 and a PDF; the
// window shows the picture, the video card and the document tile; the picture opens in the
// viewer and zooms, the video plays on its page (the real Qt Multimedia backend), and a file
// picked from the window's attach sheet (a fake picker in place of the dialog) reaches the other
// client with its caption. The photo entry's own file dialog lists a GIF and sends it as a photo.
// A channel's posts show as cards. A file name that holds bidirectional
// controls shows as the file is called, on the tile, in its question and on the video card. The
// video page shows its picture in its square, and pages closed before their picture comes leave
// nothing behind.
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

    void shot(const QString &name, qint64 chatId)
    {
        if (qEnvironmentVariableIsEmpty("TAVO_FLOW_SHOTS"))
            return;
        const auto reopen = [&] {
            return flow->click(QStringLiteral("chatBack")) && flow->waitIdle() && flow->openChatRow(chatId);
        };
        flow->shot(name, 1200, reopen);
        reopen();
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
        shot(QStringLiteral("media-bodies"), club);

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
        OnePicker picker;
        picker.path = dir.filePath(QStringLiteral("notes.txt"));
        {
            QFile notes(picker.path);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("список дел\n");
        }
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

    // A peer's picture whose header claims 100,000 x 100,000 pixels (and whose data ends after a
    // few rows) is read at the body's width, never at the size it claims, and ends as the
    // broken-picture box of the body's own size.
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
        shot(QStringLiteral("media-bidi-names"), club);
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
        shot(QStringLiteral("media-channel-card"), news);
    }
};

TAVO_TEST_MAIN(TestFlowMedia)
#include "tst_flow_media.moc"
