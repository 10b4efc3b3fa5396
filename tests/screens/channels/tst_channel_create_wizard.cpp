// The channel creation wizard's controller against the stateful test server: the address check
// and the error texts as tables, the two steps and what "Назад" keeps, the creation with the
// address sent (none for a private channel, whatever was typed), the server's refusals in the
// error line with every input kept, and the avatar set after the creation, or silently not.

#include "screens/channels/channel_create_wizard.h"

#include "session/session.h"
#include "support/test_main.h"
#include "ui/image_picker.h"

#include "session/world_test_harness.h"
#include "support/wait_task.h"

#include <QBuffer>
#include <QImage>
#include <QTest>

using namespace world_test;

namespace {

// Hands over one picture, or nothing.
class FakePicker : public QObject, public ImagePicker {
public:
    // Empty stands for a picker closed without a choice. The value is copied out and stays set, so
    // asking again hands over the same picture.
    std::optional<QByteArray> next;
    // Lets a test wait until the picker has been asked. When nothing is picked the controller's
    // avatar stays empty as before, and this count is the one sign that the round is over.
    int asked = 0;
    QCoro::Task<std::optional<QByteArray>> chooseImage(QSize) override
    {
        ++asked;
        co_return next;
    }
};

// Encodes a real PNG so that code which decodes the bytes gets a valid picture. The buffer writes
// straight into the byte array, and it must be open before save.
QByteArray pngPicture()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Puts a controller on a session and records the channel it reports. The connection captures this,
// so the struct has to stay where it was built; it ends with the controller, which is a member.
struct Wizard {
    ChannelCreateWizardController c;
    // Stays empty until the controller announces a channel, which is how the tests tell a refusal
    // from a success.
    std::optional<qint64> created;

    explicit Wizard(TavoSession *session)
    {
        QObject::connect(&c, &ChannelCreateWizardController::created, [this](qint64 chatId) { created = chatId; });
        c.setSession(session);
    }
};

} // namespace

// Each test drives a wizard on anna's session the way the page would: it fills the fields, calls
// next to move from the first step to the second, and calls next again to send. While a request
// runs the controller is busy, so tests wait for that to end and then read the request the server
// recorded and the text left in the error line. The world is new for every data row, so request
// counts start at 0.
class TestChannelCreateWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    Client *anna = nullptr;

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
    }
    void cleanup() { world.reset(); }

    void addressError_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error"); // empty: none

        const QString shortText = QStringLiteral("Минимум 3 символа");
        const QString letters = QStringLiteral("Только строчная латиница, цифры и подчёркивание");
        QTest::newRow("empty") << "" << "";
        // Nothing typed is no inline error, even though a public channel cannot be created without
        // an address: the disabled button says that, as stepsKeepTheInput checks.
        QTest::newRow("blanks") << "   " << "";
        QTest::newRow("the at-sign alone") << "@" << "";
        QTest::newRow("at-sign and blanks around") << " @news " << "";
        QTest::newRow("digits and underscore") << "a_1" << "";
        // One at-sign is removed wherever it stands, so this is checked as "abc", which is just
        // long enough.
        QTest::newRow("an at-sign inside goes") << "a@bc" << "";
        // After the first at-sign goes, "ab@c" remains. It has four characters, so the length
        // passes and the second at-sign is what the error is about.
        QTest::newRow("only the first at-sign goes") << "a@b@c" << letters;
        QTest::newRow("two letters") << "ab" << shortText;
        // The length is taken after the at-sign is removed: two characters are left, not three.
        QTest::newRow("two letters after the at-sign") << "@ab" << shortText;
        QTest::newRow("upper case is reported, not converted") << "News" << letters;
        QTest::newRow("Cyrillic") << "новости" << letters;
        QTest::newRow("a blank inside") << "my news" << letters;
        QTest::newRow("a dash") << "my-news" << letters;
    }
    void addressError()
    {
        QFETCH(QString, typed);
        QFETCH(QString, error);
        // No error and an empty text are folded together here, since the table writes both as an
        // empty string. The same input then goes through a controller, to show that its property
        // gives the same answer.
        QCOMPARE(_addressError(typed).value_or(QString()), error);
        Wizard w(anna->session.get());
        w.c.setAddress(typed);
        QCOMPARE(w.c.addressErrorText(), error);
    }

    void friendlyChannelError_data()
    {
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("shown");

        QTest::newRow("taken") << "[CONFLICT] username уже занят" << "Этот адрес уже занят — выберите другой";
        QTest::newRow("malformed") << "[BAD_REQUEST] некорректный публичный адрес"
                                   << "Адрес обязателен и должен быть корректным (@, латиница)";
        // Both known phrases occur in one text, which fixes the order of the checks. The text has
        // no bracketed code, so the phrase alone is enough to be recognised.
        QTest::newRow("taken wins over malformed") << "username уже занят; публичный адрес"
                                                   << "Этот адрес уже занят — выберите другой";
        QTest::newRow("offline") << "нет соединения"
                                 << "Не удалось создать канал: нет связи с сервером — повторите, когда подключение восстановится";
        // An unknown text is passed on whole, code included, after a fixed beginning; an empty one
        // leaves just that beginning.
        QTest::newRow("anything else") << "[FORBIDDEN] нельзя" << "Не удалось создать канал: [FORBIDDEN] нельзя";
        QTest::newRow("empty") << "" << "Не удалось создать канал: ";
    }
    void friendlyChannelError()
    {
        QFETCH(QString, errorText);
        QFETCH(QString, shown);
        QCOMPARE(tavo::friendlyChannelError(errorText), shown);
    }

    void stepsKeepTheInput()
    {
        Wizard w(anna->session.get());
        QCOMPARE(w.c.appBarTitle(), QStringLiteral("Новый канал"));
        w.c.setTitle(QStringLiteral("   "));
        QVERIFY(!w.c._titleValid());
        QVERIFY(!w.c.mainEnabled());
        // With nothing but blanks in the title the letter falls back to a default; below, "
        // новости " gives "Н", so the letter is taken after trimming and put in upper case.
        QCOMPARE(w.c.avatarLetter(), QStringLiteral("К"));
        w.c.next(); // disabled: nothing happens
        QCOMPARE(w.c.step(), 0);
        w.c.setTitle(QStringLiteral(" новости "));
        QCOMPARE(w.c.avatarLetter(), QStringLiteral("Н"));
        w.c.setDescription(QStringLiteral("о городе"));
        w.c.next();
        QCOMPARE(w.c.step(), 1);
        QCOMPARE(w.c.appBarTitle(), QStringLiteral("Тип канала"));
        // Public without an address: disabled; an address with an inline error still enables.
        QVERIFY(w.c.isPublic());
        QVERIFY(!w.c._step2Valid());
        QVERIFY(!w.c.mainEnabled());
        w.c.setAddress(QStringLiteral("ab"));
        QCOMPARE(w.c.addressErrorText(), QStringLiteral("Минимум 3 символа"));
        // The inline error is a hint and does not block the button. The server has the last word,
        // which the upper-case row of creation relies on.
        QVERIFY(w.c.mainEnabled());
        w.c.setPublic(false);
        w.c.setAddress(QString());
        QVERIFY(w.c._step2Valid()); // private: always
        w.c.setAddress(QStringLiteral("ab"));
        w.c.setJoinApproval(true);
        w.c.back();
        QCOMPARE(w.c.step(), 0);
        // The title is kept with its blanks; they are trimmed when the request is built, which
        // creation checks.
        QCOMPARE(w.c.title(), QStringLiteral(" новости "));
        QCOMPARE(w.c.description(), QStringLiteral("о городе"));
        QCOMPARE(w.c.address(), QStringLiteral("ab"));
        QVERIFY(!w.c.isPublic());
        QVERIFY(w.c.joinApproval());
        // Moving back and forth between the steps sends nothing.
        QCOMPARE(world->requestsOf(E::kCreateChannel), 0);
    }

    void creation_data()
    {
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");  // the username of the request
        QTest::addColumn<QString>("error"); // empty: created

        QTest::newRow("public, at-sign and blanks") << true << " @news " << "news" << "";
        QTest::newRow("public, an at-sign inside") << true << "a@bc" << "abc" << "";
        // The address stays in the field when the channel is made private, but the request must
        // leave it out.
        QTest::newRow("private after typing an address") << false << "secret_news" << "" << "";
        // The address goes out with its capital letter, neither lowered nor stopped on the way,
        // and the refusal comes from the server.
        QTest::newRow("public in upper case: refused")
            << true << "News" << "News" << "Адрес обязателен и должен быть корректным (@, латиница)";
        QTest::newRow("public, taken") << true << "@taken" << "taken" << "Этот адрес уже занят — выберите другой";
    }
    void creation()
    {
        QFETCH(bool, isPublic);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        QFETCH(QString, error);

        ts::createGroupChat(world->server, anna->id, QStringLiteral("Занято"), {});
        // Gives the group created above the address "taken" directly in the server's state. The
        // binding has to be a reference, or the change would land in a copy of the record.
        for (auto &[id, chat] : world->server.state().chats)
            if (chat.chat.title() == "Занято")
                chat.chat.set_username("taken");
        Wizard w(anna->session.get());
        w.c.setTitle(QStringLiteral("  Новости  "));
        w.c.setDescription(QStringLiteral(" о городе "));
        w.c.next();
        // The address is typed while the channel is still public, so the private row starts from a
        // filled field.
        w.c.setAddress(typed);
        w.c.setPublic(isPublic);
        w.c.setJoinApproval(true);
        w.c.next();
        // busy is set within the call itself, before any answer, so a second press cannot get
        // through.
        QVERIFY(w.c.busy());
        QVERIFY(!w.c.mainEnabled());
        QVERIFY(tavo::test::waitUntil([&] { return !w.c.busy(); }, 5000));
        const auto request = world->lastRequest(E::kCreateChannel)->create_channel();
        QCOMPARE(QString::fromStdString(request.title()), QStringLiteral("Новости"));
        QCOMPARE(QString::fromStdString(request.description()), QStringLiteral("о городе"));
        QCOMPARE(QString::fromStdString(request.username()), sent);
        QCOMPARE(request.is_public(), isPublic);
        QVERIFY(request.join_requests_required());
        QCOMPARE(world->requestsOf(E::kCreateChannel), 1);
        QCOMPARE(w.c.errorText(), error);
        if (error.isEmpty()) {
            QVERIFY(w.created);
            // The id from the signal must lead to a chat on the server; at() throws if it does
            // not.
            const auto &chat = world->server.state().chats.at(*w.created).chat;
            QCOMPARE(QString::fromStdString(chat.username()), sent);
            QCOMPARE(chat.is_public(), isPublic);
            QCOMPARE(world->requestsOf(E::kUploadFile), 0); // no avatar picked
            return;
        }
        // Refused: the second step with every input, and another press repeats the request.
        QVERIFY(!w.created);
        QCOMPARE(w.c.step(), 1);
        QCOMPARE(w.c.address(), typed);
        QCOMPARE(w.c.title(), QStringLiteral("  Новости  "));
        QVERIFY(w.c.mainEnabled());
        w.c.next();
        QVERIFY(tavo::test::waitUntil([&] { return !w.c.busy(); }, 5000));
        // The second press sends a full new request, so a refusal leaves the wizard ready to be
        // tried again.
        QCOMPARE(world->requestsOf(E::kCreateChannel), 2);
    }

    void offlineHasItsOwnText()
    {
        // Signing in with false leaves this session without a connection, which is the state the
        // expected text describes.
        Client &offline = world->signIn(QStringLiteral("otto"), false);
        Wizard w(offline.session.get());
        w.c.setTitle(QStringLiteral("Новости"));
        w.c.next();
        // A private channel needs no address, so the second step is valid and the failure can come
        // from the connection alone.
        w.c.setPublic(false);
        w.c.next();
        QVERIFY(tavo::test::waitUntil([&] { return !w.c.busy(); }, 5000));
        QCOMPARE(w.c.errorText(),
                 QStringLiteral("Не удалось создать канал: нет связи с сервером — повторите, когда подключение восстановится"));
        QCOMPARE(w.c.step(), 1);
    }

    void avatarAfterCreation_data()
    {
        QTest::addColumn<bool>("uploadFails");
        QTest::newRow("set") << false;
        QTest::newRow("the upload fails: opens without one") << true;
    }
    void avatarAfterCreation()
    {
        QFETCH(bool, uploadFails);
        Wizard w(anna->session.get());
        FakePicker picker;
        w.c.setImagePicker(&picker);
        w.c.pickAvatar(); // nothing picked: no avatar
        QTRY_COMPARE(picker.asked, 1);
        QVERIFY(w.c.avatarBytes().isEmpty());
        picker.next = pngPicture();
        w.c.pickAvatar();
        QTRY_VERIFY(!w.c.avatarBytes().isEmpty());
        // The refusal is set up for one upload and must be in place before the creation starts,
        // because the upload follows by itself.
        if (uploadFails)
            world->server.handleOnce(E::kUploadFile, ts::reply::error(v1::ERROR_CODE_BAD_REQUEST, QStringLiteral("boom")));
        w.c.setTitle(QStringLiteral("Новости"));
        w.c.next();
        w.c.setPublic(false);
        w.c.next();
        // Waits for the channel to be announced in both rows: a failed upload must not hold back
        // the opening of a channel that already exists.
        QVERIFY(tavo::test::waitUntil([&] { return w.created.has_value(); }, 5000));
        QCOMPARE(w.c.errorText(), QString());
        QCOMPARE(world->requestsOf(E::kUploadFile), 1);
        const auto update = world->lastRequest(E::kUpdateGroup);
        // The picture takes two requests, an upload and then an update of the chat with the file's
        // id. When the upload fails there is no id, so the second one is not sent.
        QCOMPARE(update.has_value(), !uploadFails);
        if (update) {
            QCOMPARE(update->update_group().chat_id(), *w.created);
            QVERIFY(!update->update_group().avatar_file_id().empty());
        }
    }
};

TAVO_TEST_GUILESS_MAIN(TestChannelCreateWizard)
#include "tst_channel_create_wizard.moc"
