// The emoji sets page's controller against the stateful test server with two clients: a set
// created, filled with a WebP picture (sent as "image/jpeg" in the clear), published and
// installed by the other client through its token; the picked file's suggested name and type;
// a file over the limit refused before it is read; the list asked for only on its triggers.

#include "contracts/model.pb.h"
#include "screens/settings/emoji_settings_screen.h"
#include "session/session.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace world_test;

// Runs the page's controller as the view would: give it a session, optionally a scope, call
// componentComplete, then wait for the list to become ready. Operations finish later through the
// event loop, so the tests poll the controller's state with a time limit instead of checking right
// after a call. Outcomes are checked on both sides: in the sets the controller shows, and in the
// requests and stored bytes the test server holds.
class TstEmojiSettings : public QObject {
    Q_OBJECT

    static bool waitReady(EmojiSettingsScreenController &c)
    {
        return tavo::test::waitUntil([&] { return c.listState() == QLatin1String("ready"); }, 5000);
    }
    static QVariantMap firstSet(const EmojiSettingsScreenController &c)
    {
        // An empty list gives an empty map, so the polling conditions below can read values from
        // it before any set has arrived; first() on an empty list would not be allowed.
        return c.sets().isEmpty() ? QVariantMap() : c.sets().first().toMap();
    }

private Q_SLOTS:
    void fileNamesAndTypes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        // The extension is matched without regard to case and cut at the last dot, so "a.b.jpg"
        // keeps "a.b". A missing extension and webp both end up as image/jpeg.
        QTest::newRow("upper-case gif") << "party.GIF" << "party" << "image/gif";
        QTest::newRow("png") << "cat.png" << "cat" << "image/png";
        QTest::newRow("no extension") << "smile" << "smile" << "image/jpeg";
        QTest::newRow("webp") << "wave.webp" << "wave" << "image/jpeg";
        QTest::newRow("two dots") << "a.b.jpg" << "a.b" << "image/jpeg";
    }

    void fileNamesAndTypes()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(EmojiSettingsScreenController::suggestedName(file), name);
        QCOMPARE(EmojiSettingsScreenController::mimeFor(file), mime);
    }

    void createFillPublishAndInstallByToken()
    {
        // Declared before the controllers, the world is destroyed after them, so the raw session
        // pointers they are given stay valid for as long as they live.
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        Client &boris = world.signIn(QStringLiteral("boris"));
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("wave.webp"));
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length 16 is passed explicitly because the header contains zero bytes; without it
        // the array would end after the fifth byte. With 64 bytes of filler the file is 80 bytes
        // long.
        file.write(QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16) + QByteArray(64, 'w'));
        file.close();

        EmojiSettingsScreenController mine;
        mine.setSession(anna.session.get());
        mine.componentComplete();
        QVERIFY(waitReady(mine));
        QVERIFY(mine.sets().isEmpty());

        // The surrounding spaces are there to be trimmed: the set must come back as "Cats".
        mine.createSet(QStringLiteral("  Cats  "));
        QVERIFY(tavo::test::waitUntil([&] { return !mine.sets().isEmpty(); }, 5000));
        QCOMPARE(firstSet(mine).value("name").toString(), QStringLiteral("Cats"));
        QVERIFY(firstSet(mine).value("own").toBool());
        const qint64 setId = firstSet(mine).value("id").toLongLong();

        mine.addEmoji(setId, QUrl::fromLocalFile(picture), QStringLiteral("wave"));
        QVERIFY(tavo::test::waitUntil([&] { return firstSet(mine).value("items").toList().size() == 1; }, 5000));
        const auto upload = world.lastRequest(E::kUploadFile);
        QVERIFY(upload.has_value());
        QCOMPARE(QString::fromStdString(upload->upload_file().mime()), QStringLiteral("image/jpeg"));
        // Zero is also what an unset number reads as in protobuf: the upload is tied to no chat.
        QCOMPARE(upload->upload_file().chat_id(), 0);
        // Stored in the clear: the server holds the file's own bytes.
        const QString fileId = firstSet(mine).value("items").toList().first().toMap().value("fileId").toString();
        QFile original(picture);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Comparing whole bodies catches encryption as well as any re-encoding of the picture on
        // the way.
        QCOMPARE(world.storage.body(fileId), original.readAll());
        QVERIFY(mine.error().isEmpty());

        // The spy has to exist before publish is called. wait() then counts only a notice that
        // arrives while it is waiting, so the notice must come through the event loop and not from
        // inside publish itself.
        QSignalSpy notices(&mine, &EmojiSettingsScreenController::notice);
        mine.publish(setId);
        QVERIFY(notices.wait(5000));
        const QString text = notices.first().first().toString();
        QVERIFY(text.startsWith(QStringLiteral("Набор опубликован. Ссылка: tavo://set/")));
        const QString token = text.mid(text.indexOf(QStringLiteral("tavo://set/")) + 11);
        QVERIFY(!token.isEmpty());
        // Polled separately, because the notice may arrive before the refreshed list carries the
        // flag.
        QVERIFY(tavo::test::waitUntil([&] { return firstSet(mine).value("published").toBool(); }, 5000));

        EmojiSettingsScreenController theirs;
        theirs.setSession(boris.session.get());
        // The scope is chosen before componentComplete, so the first list is already the installed
        // one, which is empty for this client.
        theirs.setScope(QStringLiteral("installed"));
        theirs.componentComplete();
        QVERIFY(waitReady(theirs));
        QVERIFY(theirs.sets().isEmpty());
        // The token is padded with spaces, as a pasted one might be, and must still be found.
        theirs.installByToken(QStringLiteral(" ") + token + QStringLiteral(" "));
        QVERIFY(tavo::test::waitUntil([&] { return !theirs.sets().isEmpty(); }, 5000));
        QCOMPARE(firstSet(theirs).value("name").toString(), QStringLiteral("Cats"));
        QVERIFY(firstSet(theirs).value("installed").toBool());
        QVERIFY(!firstSet(theirs).value("own").toBool());
        QCOMPARE(firstSet(theirs).value("author").toString(), QStringLiteral("автор: @ANNA"));
    }

    void errorsGoToTheLineUntilAScopeIsChosen()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.png"));
        QFile file(big);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // resize gives the file its length without the test writing any content; one byte over the
        // limit is the smallest size that must be refused.
        QVERIFY(file.resize(kAttachmentLimitBytes + 1));
        file.close();

        EmojiSettingsScreenController c;
        c.setSession(anna.session.get());
        c.componentComplete();
        QVERIFY(waitReady(c));
        c.createSet(QStringLiteral("Big"));
        QVERIFY(tavo::test::waitUntil([&] { return !c.sets().isEmpty(); }, 5000));
        // Counted before the attempt, so the comparison below shows that the refusal sent no
        // upload request at all.
        const int uploadsBefore = world.requestsOf(E::kUploadFile);
        c.addEmoji(firstSet(c).value("id").toLongLong(), QUrl::fromLocalFile(big), QStringLiteral("big"));
        QVERIFY(tavo::test::waitUntil([&] { return !c.error().isEmpty(); }, 5000));
        QCOMPARE(world.requestsOf(E::kUploadFile), uploadsBefore);
        // The failure belongs to the error line only; the list itself must be ready, not in a
        // failed state.
        QVERIFY(tavo::test::waitUntil([&] { return c.listState() == QLatin1String("ready"); }, 5000));

        // A success afterwards keeps the line; choosing a scope clears it.
        c.createSet(QStringLiteral("Second"));
        QVERIFY(tavo::test::waitUntil([&] { return c.sets().size() == 2; }, 5000));
        QVERIFY(!c.error().isEmpty());
        c.setScope(QStringLiteral("mine"));
        // Checked without waiting, so setScope has to clear the line at once and not when the new
        // list arrives.
        QVERIFY(c.error().isEmpty());
    }

    void listIsAskedOnlyOnItsTriggers()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        EmojiSettingsScreenController c;
        c.setSession(anna.session.get());
        c.componentComplete();
        QVERIFY(waitReady(c));
        const int asked = world.requestsOf(E::kListEmojiSets);
        // The controller's own counter shows that opening the page loaded the list once.
        QCOMPARE(c.requests(), 1);
        // Unrelated changes of the session (the view redraws) ask nothing.
        Q_EMIT anna.session->changed();
        // Gives a request sent by mistake time to reach the server before the count is compared.
        QTest::qWait(50);
        QCOMPARE(world.requestsOf(E::kListEmojiSets), asked);
        c.setScope(QStringLiteral("published"));
        // If the state were still "ready" from the previous scope, this wait would end at once, so
        // setScope must leave that state before it returns. On failure the message shows the state
        // and the list's error.
        QVERIFY2(waitReady(c), qPrintable(c.listState() + c.listError()));
        QCOMPARE(world.requestsOf(E::kListEmojiSets), asked + 1);
    }
};

TAVO_TEST_MAIN(TstEmojiSettings)
#include "tst_emoji_settings.moc"
