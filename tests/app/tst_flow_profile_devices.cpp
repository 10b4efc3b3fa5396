// The own profile editor, the profile QR card and the devices screen in the program's real window
// (support/flow_harness.h) against the stateful test server. Nothing in the program opens them
// yet (the settings will), so the test pushes them on the root navigator as the settings would.
//
// Profile: the name and the bio saved through their dialogs, saved back to back (both stick), a
// taken username (the server's message, the old value kept), a JPEG picked in the file dialog
// that arrives as a PNG within 1024 × 1024. Card: saved twice into one file whose picture
// decodes back to the profile link, shared through the clipboard, an invite scan that does
// nothing and a profile scan that opens the profile. Devices: ending one session and all other
// sessions of other devices (their tokens stop working), the automatic end chosen twice and
// sent once, reloads on F5 and by dragging the list down.
//
// With TAVO_SCREENSHOT_DIR set, the screens are also written there as PNG files (run under
// Xvfb to look at them); TAVO_FLOW_SHOTS=<folder> saves them light and dark.

#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "text/links.h"

#include "app/launch.h"
#include "media_storage.h"
#include "server_test_client.h"
#include "support/wait_task.h"

#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

QImage pngImage(const QByteArray &bytes, QByteArray *format = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (format)
        *format = reader.format();
    return reader.read();
}

// The text of the QR code in the picture; empty when none is found.
QString decodeQr(const QImage &picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(
        ZXing::ImageView(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum, int(grey.bytesPerLine())),
        hints);
    return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFlowProfileDevices : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    std::unique_ptr<ts::MediaStorage> storage;
    qint64 bob = 0;
    qint64 boris = 0;
    QPointer<QObject> nav;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    TavoSession *session() const { return flow->app()->session(); }
    int depth() const { return nav ? nav->property("depth").toInt() : -1; }
    int requestsOf(ts::Envelope::BodyCase body) const
    {
        int n = 0;
        for (const ts::Received &r : flow->server().received())
            n += r.envelope.body_case() == body ? 1 : 0;
        return n;
    }
    const v1::Account &bobOnServer() { return flow->server().state().accounts.at(bob).account; }

    bool signInAsBob()
    {
        return flow->launch() && flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"))
            && (nav = flow->navigator()) != nullptr;
    }
    // Pushes a page of the app's module on the root navigator, as the settings do.
    bool openPage(const QString &type, const QString &objectName) { return flow->pushPage(type, objectName); }
    bool snackIs(const QString &text)
    {
        return flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == text; });
    }
    // Opens a field's dialog, selects what it holds and types the new text, then saves.
    bool editField(const QString &row, const QString &text, bool replace)
    {
        if (!flow->click(row) || !flow->waitFind(QStringLiteral("profileEditSave")) || !flow->waitIdle())
            return false;
        QQuickItem *field = flow->waitFind(QStringLiteral("profileEditField"));
        if (!field)
            return false;
        if (!flow->type(QStringLiteral("profileEditField"), QString()))
            return false;
        if (replace)
            QMetaObject::invokeMethod(field, "selectAll");
        else
            field->setProperty("cursorPosition", field->property("length"));
        flow->typeKeys(text);
        return flow->click(QStringLiteral("profileEditSave"))
            && flow->waitFor([this] { return !flow->find(QStringLiteral("profileEditSave")); });
    }
    void screenshot(const QString &name)
    {
        flow->shot(name);
        const QString dir = qEnvironmentVariable("TAVO_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        flow->waitIdle();
        QTest::qWait(300);
        flow->window()->grabWindow().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    }
    // Whether a connection signed in with `accessToken` is accepted.
    bool tokenWorks(const QString &accessToken)
    {
        TavoConnection connection(flow->server().wsUrl(), false, ts::fast());
        waitTask(connection.connect());
        const auto code = ts::errorOf(connection.tokenAuth(accessToken));
        waitTask(connection.close());
        return code == v1::ERROR_CODE_UNSPECIFIED;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        storage = std::make_unique<ts::MediaStorage>(flow->server());
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        boris = flow->account(QStringLiteral("boris"), QStringLiteral("Boris"), kPassword);
    }
    void cleanup()
    {
        // The program may still fetch pictures while it ends: the storage goes after it.
        flow.reset();
        storage.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void profileFields()
    {
        QVERIFY(signInAsBob());
        QVERIFY(openPage(QStringLiteral("ProfileScreen"), QStringLiteral("profileScreen")));
        QCOMPARE(flow->text(QStringLiteral("nameValue")), QStringLiteral("Bob"));
        QCOMPARE(flow->text(QStringLiteral("usernameValue")), QStringLiteral("bob"));
        QCOMPARE(flow->text(QStringLiteral("bioValue")), QStringLiteral("Не задано"));
        QVERIFY(!flow->find(QStringLiteral("clearAvatarButton")));
        screenshot(QStringLiteral("profile"));

        // The name.
        QVERIFY(editField(QStringLiteral("nameRow"), QStringLiteral(" Builder"), false));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("nameValue")) == QStringLiteral("Bob Builder"); }));
        QCOMPARE(QString::fromStdString(bobOnServer().display_name()), QStringLiteral("Bob Builder"));

        // The bio: the dialog has three lines, a counter and its limit.
        QVERIFY(flow->click(QStringLiteral("bioRow")));
        QVERIFY(flow->waitFind(QStringLiteral("profileEditSave")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("profileEditCounter")), QStringLiteral("0/280"));
        screenshot(QStringLiteral("profile-bio-dialog"));
        QVERIFY(flow->click(QStringLiteral("profileEditCancel")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("profileEditSave")); }));
        QVERIFY(editField(QStringLiteral("bioRow"), QStringLiteral("Строю всё подряд"), false));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("bioValue")) == QStringLiteral("Строю всё подряд"); }));
        QCOMPARE(QString::fromStdString(bobOnServer().bio()), QStringLiteral("Строю всё подряд"));
        QCOMPARE(QString::fromStdString(bobOnServer().display_name()), QStringLiteral("Bob Builder"));

        // A taken username: the server's message, the old one stays.
        QVERIFY(editField(QStringLiteral("usernameRow"), QStringLiteral("boris"), true));
        QVERIFY(snackIs(QStringLiteral("user name already taken")));
        QCOMPARE(flow->text(QStringLiteral("usernameValue")), QStringLiteral("bob"));
        QCOMPARE(QString::fromStdString(bobOnServer().username()), QStringLiteral("bob"));
        // A free one.
        QVERIFY(editField(QStringLiteral("usernameRow"), QStringLiteral("bob_b"), true));
        QVERIFY(snackIs(QStringLiteral("@username обновлён")));
        QCOMPARE(flow->text(QStringLiteral("usernameValue")), QStringLiteral("bob_b"));
    }

    // The name and then the bio, the second asked while the first may still be on its way.
    void nameAndBioBackToBack()
    {
        QVERIFY(signInAsBob());
        QVERIFY(openPage(QStringLiteral("ProfileScreen"), QStringLiteral("profileScreen")));
        QVERIFY(editField(QStringLiteral("nameRow"), QStringLiteral("ert"), false));
        QVERIFY(editField(QStringLiteral("bioRow"), QStringLiteral("Тестирую"), false));
        QVERIFY(flow->waitFor([this] {
            return bobOnServer().bio() == "Тестирую" && !flow->find(QStringLiteral("profileBusy"));
        }));
        QCOMPARE(QString::fromStdString(bobOnServer().display_name()), QStringLiteral("Bobert"));
        QCOMPARE(flow->text(QStringLiteral("nameValue")), QStringLiteral("Bobert"));
        QCOMPARE(flow->text(QStringLiteral("bioValue")), QStringLiteral("Тестирую"));
    }

    void avatarFromJpeg()
    {
        QTemporaryDir pictures;
        const QString jpeg = pictures.filePath(QStringLiteral("photo.jpg"));
        QImage photo(2000, 1500, QImage::Format_RGB32);
        photo.fill(QColor(0x33, 0x90, 0xEC));
        QVERIFY(photo.save(jpeg, "jpeg"));

        QVERIFY(signInAsBob());
        QVERIFY(openPage(QStringLiteral("ProfileScreen"), QStringLiteral("profileScreen")));
        QObject *picker = flow->find(QStringLiteral("profileScreen"))->property("imagePicker").value<QObject *>();
        QVERIFY(picker);
        QVERIFY(flow->click(QStringLiteral("changeAvatarButton")));
        // The person clicks the picture in the folder's list, then "Open".
        QObject *dialog = flow->selectInFileDialog(picker, jpeg);
        QVERIFY(dialog);
        screenshot(QStringLiteral("profile-file-dialog"));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));

        QVERIFY(snackIs(QStringLiteral("Аватар обновлён")));
        const QString fileId = QString::fromStdString(bobOnServer().avatar_file_id());
        QVERIFY(!fileId.isEmpty());
        QByteArray format;
        const QImage stored = pngImage(storage->body(fileId), &format);
        QCOMPARE(format, QByteArray("png"));
        QCOMPARE(stored.size(), QSize(1024, 768));
        QVERIFY(flow->waitFind(QStringLiteral("clearAvatarButton")));
        QVERIFY(!flow->find(QStringLiteral("profileBusy")));

        // Removed again.
        QVERIFY(flow->click(QStringLiteral("clearAvatarButton")));
        QVERIFY(flow->waitFor([this] { return bobOnServer().avatar_file_id().empty(); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("clearAvatarButton")); }));
    }

    void cardSaveShareScan()
    {
        QVERIFY(signInAsBob());
        QVERIFY(openPage(QStringLiteral("ProfileScreen"), QStringLiteral("profileScreen")));
        QVERIFY(flow->click(QStringLiteral("myQrButton")));
        QVERIFY(flow->waitFind(QStringLiteral("profileQrScreen")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("qrUsername")), QStringLiteral("@bob"));
        screenshot(QStringLiteral("profile-qr"));

        // Saved twice: one file, replaced, whose picture holds the profile link.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(documents.startsWith(flow->home()));
        const QString path = QDir(documents).absoluteFilePath(QStringLiteral("tavo-qr-bob.png"));
        QVERIFY(flow->click(QStringLiteral("saveQrButton")));
        QVERIFY(snackIs(QStringLiteral("Сохранено: ") + path));
        const QDateTime firstWrite = QFileInfo(path).lastModified();
        flow->find(QStringLiteral("snackBar"))->setProperty("message", QString());
        QTest::qWait(20);
        QVERIFY(flow->click(QStringLiteral("saveQrButton")));
        QVERIFY(snackIs(QStringLiteral("Сохранено: ") + path));
        QCOMPARE(QDir(documents).entryList(QDir::Files), QStringList{QStringLiteral("tavo-qr-bob.png")});
        QVERIFY(QFileInfo(path).lastModified() >= firstWrite);
        const QImage saved = pngImage(fileBytes(path));
        QVERIFY(saved.width() >= 3 * 268);
        QCOMPARE(decodeQr(saved), profileUrl(QStringLiteral("bob")));

        // Shared: the clipboard holds the two lines, the file and the picture.
        QVERIFY(flow->click(QStringLiteral("shareQrButton")));
        QVERIFY(snackIs(QStringLiteral("Скопировано в буфер обмена")));
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime);
        QCOMPARE(mime->text(), QStringLiteral("Мой профиль в Tavo: @bob\n") + profileUrl(QStringLiteral("bob")));
        // The file is in a private folder of its own in the temporary folder.
        QCOMPARE(mime->urls().size(), 1);
        const QString shared = mime->urls().first().toLocalFile();
        QCOMPARE(QFileInfo(shared).fileName(), QStringLiteral("tavo-qr-bob.png"));
        QCOMPARE(QFileInfo(QFileInfo(shared).path()).path(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(QFileInfo(QFileInfo(shared).path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        QCOMPARE(mime->data(QStringLiteral("image/png")), fileBytes(shared));
        QCOMPARE(decodeQr(pngImage(mime->data(QStringLiteral("image/png")))), profileUrl(QStringLiteral("bob")));

        // An invite scanned here does nothing once the scanner closes.
        const int cardDepth = depth();
        const int lookups = requestsOf(ts::Envelope::kGetProfileByUsername);
        QVERIFY(flow->click(QStringLiteral("scanQrButton")));
        QQuickItem *scanner = flow->waitFind(QStringLiteral("qrScannerScreen"));
        QVERIFY(scanner);
        QVERIFY(flow->waitIdle());
        QVERIFY(QMetaObject::invokeMethod(scanner, "finish", Q_ARG(QVariant, toVariant(QrInviteResult{QStringLiteral("tok")}))));
        QVERIFY(flow->waitFor([&] { return depth() == cardDepth; }));
        QVERIFY(flow->waitIdle());
        QTest::qWait(100);
        QCOMPARE(depth(), cardDepth);
        QCOMPARE(requestsOf(ts::Envelope::kGetProfileByUsername), lookups);
        QVERIFY(flow->find(QStringLiteral("profileQrScreen")));

        // A profile code opens that profile.
        QVERIFY(flow->click(QStringLiteral("scanQrButton")));
        scanner = flow->waitFind(QStringLiteral("qrScannerScreen"));
        QVERIFY(scanner);
        QVERIFY(flow->waitIdle());
        QVERIFY(QMetaObject::invokeMethod(scanner, "finish", Q_ARG(QVariant, toVariant(QrProfileResult{QStringLiteral("boris")}))));
        QVERIFY(flow->waitFind(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("profileUsername")), QStringLiteral("@boris"));
        QCOMPARE(depth(), cardDepth + 1);
    }

    void devices()
    {
        v1::DeviceInfo phone;
        phone.set_device_model("Pixel 8");
        phone.set_os_version("14");
        phone.set_client_version("1.0.40");
        const ts::DeviceSession second = ts::openDeviceSession(flow->server(), bob, phone);
        flow->server().state().extra.defaultAutoSessionDays = 90;
        QVERIFY(signInAsBob());
        QVERIFY(openPage(QStringLiteral("DevicesScreen"), QStringLiteral("devicesScreen")));
        QVERIFY(flow->waitFind(QStringLiteral("sessionRow_") + second.sessionId));
        QVERIFY(flow->waitFind(QStringLiteral("sessionRow_") + session()->sessionId()));
        QVERIFY(flow->find(QStringLiteral("currentBadge")));
        QVERIFY(!flow->find(QStringLiteral("revokeButton_") + session()->sessionId()));
        QCOMPARE(flow->text(QStringLiteral("autoDaysValue")), QStringLiteral("После 90 дней без активности"));
        screenshot(QStringLiteral("devices"));

        // 30 days, chosen twice, is sent once; "Выключено" cannot be chosen while a count is set.
        const int sets = requestsOf(ts::Envelope::kSetAccountSettings);
        for (int i = 0; i < 2; ++i) {
            QVERIFY(flow->click(QStringLiteral("autoDaysRow")));
            QVERIFY(flow->waitFind(QStringLiteral("autoChoice_30")));
            QTest::qWait(400); // the dialog's opening transition
            QVERIFY(!flow->find(QStringLiteral("autoChoice_0"))->isEnabled());
            if (i == 1)
                screenshot(QStringLiteral("devices-auto-dialog"));
            QVERIFY(flow->click(QStringLiteral("autoChoice_30")));
            QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("autoChoice_30")); }));
            QVERIFY(flow->waitFor([this] {
                return flow->text(QStringLiteral("autoDaysValue")) == QStringLiteral("После 30 дней без активности");
            }));
        }
        QTest::qWait(100);
        QCOMPARE(requestsOf(ts::Envelope::kSetAccountSettings), sets + 1);

        // One session ends after the confirmation; its token stops working.
        QVERIFY(tokenWorks(second.accessToken));
        QVERIFY(flow->click(QStringLiteral("revokeButton_") + second.sessionId));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("«Pixel 8» выйдет из аккаунта: переписки останутся, но для входа понадобится пароль."));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(snackIs(QStringLiteral("Сеанс завершён")));
        QVERIFY(flow->waitFor([&] {
            return flow->find(QStringLiteral("devicesList")) && !flow->find(QStringLiteral("sessionRow_") + second.sessionId);
        }));
        QVERIFY(!tokenWorks(second.accessToken));

        // Two more devices: F5 shows them; all other sessions end.
        const ts::DeviceSession third = ts::openDeviceSession(flow->server(), bob);
        const ts::DeviceSession fourth = ts::openDeviceSession(flow->server(), bob);
        flow->window()->requestActivate();
        flow->key(Qt::Key_F5);
        QVERIFY(flow->waitFind(QStringLiteral("sessionRow_") + fourth.sessionId));
        QVERIFY(flow->click(QStringLiteral("revokeOthersRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Все устройства, кроме этого (2 шт.), выйдут из аккаунта. Для входа им понадобится пароль."));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(snackIs(QStringLiteral("Остальные сеансы завершены")));
        QVERIFY(flow->waitFor([&] {
            return flow->find(QStringLiteral("devicesList")) && !flow->find(QStringLiteral("sessionRow_") + third.sessionId)
                && !flow->find(QStringLiteral("sessionRow_") + fourth.sessionId);
        }));
        QVERIFY(!tokenWorks(third.accessToken));
        QVERIFY(!tokenWorks(fourth.accessToken));
        QCOMPARE(session()->state(), SessionState::online);

        // Only this device left: the row does nothing.
        QVERIFY(flow->click(QStringLiteral("revokeOthersRow")));
        QTest::qWait(200);
        QVERIFY(!flow->find(QStringLiteral("confirmYes")));

        // Dragging the list down past its top reloads it.
        const int lists = requestsOf(ts::Envelope::kListSessions);
        QQuickItem *list = flow->find(QStringLiteral("devicesList"));
        QPoint at = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
        QTest::mousePress(flow->window(), Qt::LeftButton, {}, at);
        for (int i = 0; i < 20; ++i) {
            at.ry() += 12;
            QTest::mouseMove(flow->window(), at, 16);
        }
        QTest::mouseRelease(flow->window(), Qt::LeftButton, {}, at, 16);
        QVERIFY(flow->waitFor([&] { return requestsOf(ts::Envelope::kListSessions) > lists; }));
        QVERIFY(flow->waitFind(QStringLiteral("devicesList")));
    }
};

TAVO_TEST_MAIN(TestFlowProfileDevices)
#include "tst_flow_profile_devices.moc"
