// The own profile editor's controller against the stateful test server: the shown fields and
// their fallbacks, the three edit dialogs, what each save sends (the current display name along,
// nothing for an unchanged text), the server's message for a taken username, saves asked back to
// back that both stick and carry the newest name, the avatar picked, uploaded in the clear as
// "avatar.png" and set, cancelled, failing or without a picker, its removal, and offline saves.
// Also the picker's picture path: any readable picture becomes a PNG that fits the asked size.

#include "screens/profile/profile_screen.h"

#include "l10n/l10n.h"
#include "session/session.h"
#include "support/test_main.h"
#include "ui/avatar_compress.h"
#include "ui/image_picker.h"

#include "session/world_test_harness.h"
#include "support/wait_task.h"

#include <QBuffer>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

// Expected in two places: the row where the picker throws and the offline save. Both kinds of
// failure have to end in this one text rather than in the error's own description.
const QString kProfileUnavailable = QStringLiteral("Сервис временно недоступен, попробуйте позже");

// A picker that answers what the test set.
class FakePicker : public QObject, public ImagePicker {
public:
    // Two kinds of "nothing" differ here: without a value, as by default, the choice counts as
    // cancelled, while a value holding no bytes stands for an empty file that was picked.
    std::optional<QByteArray> answer;
    // Wins over answer: when set, the picker throws and the answer is not looked at.
    bool fail = false;
    QSize asked;
    // Counted before the throw, so a failing call is counted as well.
    int calls = 0;

    // There is no co_await in the body, so the coroutine runs to its end without suspending. An
    // exception thrown here is kept in the task and reaches the controller only where it awaits
    // the result.
    QCoro::Task<std::optional<QByteArray>> chooseImage(QSize maxSize) override
    {
        ++calls;
        asked = maxSize;
        if (fail)
            throw AvatarCompressUnavailable(QStringLiteral("не удалось прочитать изображение"));
        co_return answer;
    }
};

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Reads the bytes back through Qt's own reader, so a test checks the real encoded picture and not
// what the producer says about it. With a format pointer the caller also learns which format the
// bytes turned out to be.
QImage decoded(const QByteArray &bytes, QByteArray *format = nullptr)
{
    QBuffer buffer;
    // The data goes in before the buffer is opened, because QBuffer ignores setData on an open
    // buffer.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Asked before read(): once the picture has been read, QImageReader may report an empty
    // format.
    if (format)
        *format = reader.format();
    return reader.read();
}

// Red follows x and green follows y, both wrapping at 256, with blue fixed. The pixel at (300,
// 10), for example, is red 44, green 10, blue 128. The picture therefore has real content to
// compress and scale, not one flat colour.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, 128));
    return image;
}

} // namespace

// Each test that needs a server builds its own World, hands anna's session to a fresh controller
// and drives that controller directly, without any QML. Results are checked on three sides: the
// controller's properties and signals, the requests the world recorded, and the account as the
// server holds it.
class TestProfileScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    // Borrowed from world and valid only as long as it lives. s(), onServer() and the tests use it
    // without a check, so the world has to be set up first.
    Client *anna = nullptr;

    void makeWorld()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
    }
    TavoSession &s() { return *anna->session; }
    // Reads the server's side, so a test can tell a save that arrived from one that only changed
    // what the controller shows.
    const v1::Account &onServer() { return world->server.state().accounts.at(anna->id).account; }
    // Without a value when no update was ever sent. The tests dereference it directly, which holds
    // because they first wait for a save to finish.
    std::optional<v1::UpdateProfileRequest> lastUpdate() const
    {
        const auto request = world->lastRequest(E::kUpdateProfile);
        return request ? std::optional(request->update_profile()) : std::nullopt;
    }
    // Waits until no save is waiting or running.
    static bool idle(const ProfileScreenController &c)
    {
        // Gives false when five seconds pass with the controller still busy, so callers wrap it in
        // QVERIFY to stop there instead of checking half-finished state.
        return tavo::test::waitUntil([&c] { return !c.busy(); }, 5000);
    }

private Q_SLOTS:
    // Runs after each test function and data row, also a failed one. Controllers are locals of the
    // tests, so they are already destroyed when the sessions they point to go away.
    void cleanup() { world.reset(); }

    void shownFields()
    {
        makeWorld();
        ProfileScreenController c;
        QVERIFY(!c.hasAccount());
        c.setSession(&s());
        QVERIFY(c.hasAccount());
        QCOMPARE(c.name(), QStringLiteral("ANNA"));
        QCOMPARE(c.username(), QStringLiteral("anna"));
        // The text shown for an empty bio. It belongs to the display only: the bio dialog still
        // opens with an empty field.
        QCOMPARE(c.bioText(), QStringLiteral("Не задано"));
        QCOMPARE(c.avatarFileId(), QString());
        QVERIFY(!c.busy());
    }

    void editDialogs_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("helper");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("multiline");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("name") << "name" << "Отображаемое имя" << "Имя" << "ANNA" << "" << 64 << false << "";
        // The limit of 32 matches the upper bound named in the helper text. The "@" is passed as a
        // separate prefix and is not part of the initial text.
        QTest::newRow("username") << "username" << "Смена @username" << "Новый адрес" << "anna"
                                  << "3–32 символа: латиница, цифры, «_». Ссылки и контакты по id не пострадают." << 32
                                  << false << "@";
        QTest::newRow("bio") << "bio" << "О себе" << "Описание" << "" << "" << 280 << true << "";
    }
    void editDialogs()
    {
        QFETCH(QString, field);
        makeWorld();
        ProfileScreenController c;
        c.setSession(&s());
        QSignalSpy asks(&c, &ProfileScreenController::editField);
        // Called by name, the way QML does it, so the methods must stay invokable. The call is
        // direct within one thread, so the signal has already been recorded when it returns and no
        // wait is needed.
        QMetaObject::invokeMethod(&c, field == "name" ? "editName" : field == "username" ? "editUsername" : "editBio");
        QCOMPARE(asks.size(), 1);
        const QList<QVariant> a = asks.first();
        // The signal's arguments are checked by position: field, title, label, initial, helper,
        // maxLength, multiline, prefix. Reordering them breaks the QML handler's reading of them
        // as well as this test.
        QCOMPARE(a.at(0).toString(), field);
        QTEST(a.at(1).toString(), "title");
        QTEST(a.at(2).toString(), "label");
        QTEST(a.at(3).toString(), "initial");
        QTEST(a.at(4).toString(), "helper");
        QTEST(a.at(5).toInt(), "maxLength");
        QTEST(a.at(6).toBool(), "multiline");
        QTEST(a.at(7).toString(), "prefix");
    }

    // What each field's save sends, and that an unchanged text sends nothing.
    void savesSend()
    {
        makeWorld();
        ProfileScreenController c;
        c.setSession(&s());
        QSignalSpy accountChanged(&c, &ProfileScreenController::accountChanged);
        // The second argument is the text the dialog opened with, the third the text confirmed.
        // Both are equal here, so the call must end at once without ever becoming busy.
        c.submitField(QStringLiteral("name"), QStringLiteral("ANNA"), QStringLiteral("ANNA"));
        QVERIFY(!c.busy());
        QCOMPARE(world->requestsOf(E::kUpdateProfile), 0);

        c.submitField(QStringLiteral("name"), QStringLiteral("ANNA"), QStringLiteral(" Анна "));
        // Busy has to be true as soon as submitField returns; otherwise the idle() below could
        // succeed before the save had even begun.
        QVERIFY(c.busy());
        QVERIFY(idle(c));
        auto sent = lastUpdate();
        QCOMPARE(QString::fromStdString(sent->display_name()), QStringLiteral(" Анна ")); // as typed
        // The optional fields must be absent, not merely empty: a bio that is present but empty
        // would be a request to change it.
        QVERIFY(!sent->has_bio() && !sent->has_new_username() && !sent->has_avatar_file_id());
        QVERIFY(accountChanged.size() >= 1);
        QCOMPARE(c.name(), QStringLiteral("Анна")); // as the server answered

        c.submitField(QStringLiteral("bio"), QString(), QStringLiteral("Пишу код"));
        QVERIFY(idle(c));
        sent = lastUpdate();
        // The name sent along is the one the server answered with, without the spaces typed
        // earlier. This shows that the controller takes over the answer and not its own input.
        QCOMPARE(QString::fromStdString(sent->display_name()), QStringLiteral("Анна"));
        QCOMPARE(QString::fromStdString(sent->bio()), QStringLiteral("Пишу код"));
        QVERIFY(!sent->has_new_username() && !sent->has_avatar_file_id());
        QCOMPARE(c.bioText(), QStringLiteral("Пишу код"));
        // Three calls but two requests, since the unchanged name sent none.
        QCOMPARE(world->requestsOf(E::kUpdateProfile), 2);
    }

    void usernameTakenAndChanged()
    {
        makeWorld();
        // A second account occupies the name "boris", so the server itself refuses the change.
        world->signIn(QStringLiteral("boris"));
        ProfileScreenController c;
        c.setSession(&s());
        QSignalSpy notices(&c, &ProfileScreenController::notice);
        c.submitField(QStringLiteral("username"), QStringLiteral("anna"), QStringLiteral("boris"));
        QVERIFY(idle(c));
        QCOMPARE(notices.size(), 1);
        // takeFirst also empties the spy, so the count of 1 after the next save refers to that
        // save alone.
        QCOMPARE(notices.takeFirst().first().toString(), QStringLiteral("user name already taken"));
        QCOMPARE(c.username(), QStringLiteral("anna"));
        // Even the refused request carried the current display name.
        QCOMPARE(QString::fromStdString(lastUpdate()->display_name()), QStringLiteral("ANNA"));

        // The original text is still "anna", because the refused save changed nothing.
        c.submitField(QStringLiteral("username"), QStringLiteral("anna"), QStringLiteral("anna_k"));
        QVERIFY(idle(c));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), QStringLiteral("@username обновлён"));
        QCOMPARE(c.username(), QStringLiteral("anna_k"));
    }

    // A bio saved while the name change is still on its way carries the new name: both stick.
    void backToBackSavesBothStick()
    {
        makeWorld();
        ProfileScreenController c;
        c.setSession(&s());
        // The three calls follow each other without returning to the event loop, so the second and
        // third are made while the first is still unanswered.
        c.submitField(QStringLiteral("name"), QStringLiteral("ANNA"), QStringLiteral("Анна К."));
        c.submitField(QStringLiteral("bio"), QString(), QStringLiteral("О себе"));
        c.submitField(QStringLiteral("username"), QStringLiteral("anna"), QStringLiteral("anna_k"));
        QVERIFY(c.busy());
        QVERIFY(idle(c));
        // The saves stay three separate requests; they are not merged into one.
        QCOMPARE(world->requestsOf(E::kUpdateProfile), 3);
        // Each request carries a display name, so the later two could undo the first. If the bio
        // save had fixed its name at the time of the call, it would have sent "ANNA" and
        // overwritten "Анна К.".
        QCOMPARE(QString::fromStdString(onServer().display_name()), QStringLiteral("Анна К."));
        QCOMPARE(QString::fromStdString(onServer().bio()), QStringLiteral("О себе"));
        QCOMPARE(QString::fromStdString(onServer().username()), QStringLiteral("anna_k"));
        QCOMPARE(c.name(), QStringLiteral("Анна К."));
        QCOMPARE(c.bio(), QStringLiteral("О себе"));
    }

    // Saves asked for before the page closed are still sent.
    void savesOutliveThePage()
    {
        makeWorld();
        {
            // The inner scope destroys the controller right after the calls, with no event loop
            // run in between, so the queued saves must not depend on it being alive.
            ProfileScreenController c;
            c.setSession(&s());
            c.submitField(QStringLiteral("name"), QStringLiteral("ANNA"), QStringLiteral("Первое"));
            c.submitField(QStringLiteral("bio"), QString(), QStringLiteral("Второе"));
        }
        // The bio was asked for last, so once it has arrived the name save has had its turn too.
        // The name check that follows also shows that the bio save did not bring back the old
        // name.
        QVERIFY(tavo::test::waitUntil([&] { return onServer().bio() == "Второе"; }, 5000));
        QCOMPARE(QString::fromStdString(onServer().display_name()), QStringLiteral("Первое"));
    }

    void avatarPickedAndSet()
    {
        makeWorld();
        // Declared before the controller, which only gets a pointer to it, so it is destroyed
        // after the controller.
        FakePicker picker;
        const QByteArray png = encoded(gradient(64, 48), "png");
        picker.answer = png;
        ProfileScreenController c;
        c.setSession(&s());
        c.setImagePicker(&picker);
        QSignalSpy notices(&c, &ProfileScreenController::notice);
        QSignalSpy busy(&c, &ProfileScreenController::busyChanged);
        c.changeAvatar();
        // Waits for the notice and not for idle(): a controller that has not become busy yet would
        // look finished.
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Аватар обновлён"));
        QVERIFY(idle(c));
        // One change to busy and one back: upload and profile save count as a single stretch, with
        // no flicker between them.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(picker.asked, QSize(1024, 1024));
        // Uploaded in the clear to chat 0 as a PNG, then set with the current name.
        const v1::UploadFileRequest upload = world->storage.uploadRequests().last();
        QCOMPARE(upload.chat_id(), 0);
        QCOMPARE(QString::fromStdString(upload.mime()), QStringLiteral("image/png"));
        const auto sent = lastUpdate();
        QVERIFY(!sent->avatar_file_id().empty());
        QCOMPARE(QString::fromStdString(sent->display_name()), QStringLiteral("ANNA"));
        // The stored bytes equal the picked ones exactly, which shows that they were neither
        // encrypted nor encoded again on the way.
        QCOMPARE(world->storage.body(QString::fromStdString(sent->avatar_file_id())), png);
        QCOMPARE(c.avatarFileId(), QString::fromStdString(sent->avatar_file_id()));

        // Removed: an empty file id, no snack bar.
        c.clearAvatar();
        QVERIFY(idle(c));
        // Presence is what matters here: the field is set but empty to remove the avatar, while an
        // absent field is how the other saves leave it alone.
        QVERIFY(lastUpdate()->has_avatar_file_id());
        QCOMPARE(lastUpdate()->avatar_file_id(), std::string());
        QCOMPARE(c.avatarFileId(), QString());
        QCOMPARE(notices.size(), 1);
    }

    void avatarNotPicked_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("notice");
        QTest::newRow("cancelled") << 0 << QString();
        QTest::newRow("empty file") << 1 << QString();
        QTest::newRow("unreadable") << 2 << kProfileUnavailable;
        QTest::newRow("no picker") << 3 << L::errPlatformUnsupported();
    }
    void avatarNotPicked()
    {
        QFETCH(int, how);
        QFETCH(QString, notice);
        makeWorld();
        FakePicker picker;
        // Makes a value with no bytes, unlike the cancelled row, where answer stays without one.
        if (how == 1)
            picker.answer.emplace();
        picker.fail = how == 2;
        ProfileScreenController c;
        c.setSession(&s());
        if (how != 3)
            c.setImagePicker(&picker);
        QSignalSpy notices(&c, &ProfileScreenController::notice);
        QSignalSpy busy(&c, &ProfileScreenController::busyChanged);
        c.changeAvatar();
        // A fixed wait, because two of the rows expect no notice and so offer no signal to wait
        // for.
        QTest::qWait(100);
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.first().first().toString(), notice);
        // Choosing a picture does not count as busy; that begins only once there is something to
        // upload.
        QCOMPARE(busy.size(), 0);
        QVERIFY(!c.busy());
        QCOMPARE(world->storage.uploadRequests().size(), 0);
        QCOMPARE(world->requestsOf(E::kUpdateProfile), 0);
        // The picker can be asked again.
        if (how != 3) {
            // The call reaches the picker before changeAvatar returns, so the count can be read at
            // once. A guard against double picking that stayed set after a cancel or an exception
            // would leave it at 1.
            c.changeAvatar();
            QCOMPARE(picker.calls, 2);
        }
    }

    void offlineSaveShowsFriendlyText()
    {
        world = std::make_unique<World>();
        // Set before the client signs in, so it already holds for the session's first attempt to
        // reach the server.
        world->refuse = true;
        anna = &world->signIn(QStringLiteral("anna"), false);
        ProfileScreenController c;
        c.setSession(&s());
        QSignalSpy notices(&c, &ProfileScreenController::notice);
        c.submitField(QStringLiteral("bio"), QString(), QStringLiteral("x"));
        // The save has to end with an error instead of staying queued until a connection returns.
        QVERIFY(idle(c));
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(), kProfileUnavailable);
    }

    // ---- The picker's picture path ----

    void pictureFitsAsPng_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("limit");
        QTest::addColumn<QSize>("expected");
        // The longer side decides the scale: 1024 / 2000 = 0.512, and 1500 × 0.512 = 768.
        QTest::newRow("large jpeg, avatar") << QByteArray("jpeg") << QSize(2000, 1500) << QSize(1024, 1024) << QSize(1024, 768);
        // Here the height decides: 300 × 1024 / 3000 = 102.4, which becomes 102.
        QTest::newRow("tall png, avatar") << QByteArray("png") << QSize(300, 3000) << QSize(1024, 1024) << QSize(102, 1024);
        // A picture within the limit keeps its size and is not enlarged, but it is still turned
        // from BMP into PNG.
        QTest::newRow("small, unchanged") << QByteArray("bmp") << QSize(200, 100) << QSize(1024, 1024) << QSize(200, 100);
        // A zero in the limit leaves that side free: the width is halved from 3200 to 1600, and
        // the height follows from 4000 to 2000.
        QTest::newRow("width only") << QByteArray("jpeg") << QSize(3200, 4000) << QSize(1600, 0) << QSize(1600, 2000);
    }
    void pictureFitsAsPng()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, source);
        QFETCH(QSize, limit);
        QFETCH(QSize, expected);
        const QByteArray png = pictureAsPng(encoded(gradient(source.width(), source.height()), format.constData()), limit);
        QByteArray read;
        const QImage image = decoded(png, &read);
        QCOMPARE(read, QByteArray("png"));
        QCOMPARE(image.size(), expected);
    }

    void pictureRefused()
    {
        QVERIFY_THROWS_EXCEPTION(AvatarCompressUnavailable, pictureAsPng(QByteArray("not a picture"), QSize(1024, 1024)));
        // Larger than the compressor's limits: refused before decoding.
        QImage huge(9000, 10, QImage::Format_Mono);
        // With 9000 × 10 = 90,000 pixels this picture is far smaller in area than the 3200 × 4000
        // one accepted above, so it is the length of its side that gets it refused.
        huge.fill(0);
        QVERIFY_THROWS_EXCEPTION(AvatarCompressUnavailable, pictureAsPng(encoded(huge, "png"), QSize(1024, 1024)));
        // An empty file gives empty bytes; a missing one fails.
        QTemporaryDir dir;
        const QString empty = dir.filePath(QStringLiteral("empty.png"));
        // Opening for writing creates the file, and the temporary QFile closes it at the end of
        // the statement, leaving it with zero bytes.
        QFile(empty).open(QIODevice::WriteOnly);
        // No exception here: empty bytes are the same answer as in the "empty file" row above,
        // which the controller passes over without a notice.
        QCOMPARE(pictureFileAsPng(empty, QSize(1024, 1024)), QByteArray());
        QVERIFY_THROWS_EXCEPTION(AvatarCompressUnavailable, pictureFileAsPng(dir.filePath("none.png"), QSize(1, 1)));
    }
};

// The test class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after
// it.
TAVO_TEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
