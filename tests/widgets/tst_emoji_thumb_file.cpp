// The file of an emoji thumbnail through a real session signed in to the stateful test server:
// fetched unsealed into the media cache's sticker-and-emoji kind; thumbnails of one emoji at the
// same time share one download; a failure stays a failure for the thumbnail that met it (the
// session itself forgets failures, so a new thumbnail asks again); a picture that did not decode
// leaves the cache and the next thumbnail downloads it again.

#include "support/test_main.h"
#include "widgets/custom_emoji_text.h"

#include "media/cache.h"
#include "session/world_test_harness.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

using namespace world_test;

namespace {

QByteArray png()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A thumbnail's file object as the view makes it: properties first, then complete.
std::unique_ptr<EmojiThumbFile> thumbFile(QObject *session, const QString &fileId)
{
    auto file = std::make_unique<EmojiThumbFile>();
    file->setSession(session);
    file->setFileId(fileId);
    file->componentComplete();
    return file;
}

bool settles(EmojiThumbFile &file)
{
    return tavo::test::waitUntil([&] { return file.status() != EmojiThumbFile::Pending; }, 5000);
}

} // namespace

class TestEmojiThumbFile : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _cacheDir;

private Q_SLOTS:
    void init()
    {
        _cacheDir = std::make_unique<QTemporaryDir>();
        MediaCache::setInstance(std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(_cacheDir->path())));
    }
    void cleanup() { MediaCache::setInstance(nullptr); }

    void downloadsOnceIntoTheEmojiKind()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        world.storage.store(QStringLiteral("emo1"), png());

        const auto first = thumbFile(anna.session.get(), QStringLiteral("emo1"));
        const auto second = thumbFile(anna.session.get(), QStringLiteral("emo1"));
        QCOMPARE(first->status(), EmojiThumbFile::Pending);
        QVERIFY(first->source().isEmpty());
        QVERIFY(settles(*first));
        QVERIFY(settles(*second));
        QCOMPARE(first->status(), EmojiThumbFile::Ready);
        QCOMPARE(second->status(), EmojiThumbFile::Ready);
        QCOMPARE(world.storage.gets(), 1);

        // The picture as it was stored (no key: not sealed), a cache file of the emoji kind.
        const QString path = first->source().toLocalFile();
        QCOMPARE(path, MediaCache::instance().get(QStringLiteral("emo1"))->path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), png());
        QCOMPARE(MediaCache::instance().stats().value(MediaKind::stickerEmoji).files, 1);

        // Later thumbnails find it in the cache.
        const auto later = thumbFile(anna.session.get(), QStringLiteral("emo1"));
        QVERIFY(settles(*later));
        QCOMPARE(later->status(), EmojiThumbFile::Ready);
        QCOMPARE(world.storage.gets(), 1);
    }

    void failureStaysForTheThumbnail()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        const auto file = thumbFile(anna.session.get(), QStringLiteral("missing"));
        QVERIFY(settles(*file));
        QCOMPARE(file->status(), EmojiThumbFile::Failed);
        QVERIFY(file->source().isEmpty());
        QCOMPARE(world.storage.gets(), 1);

        // The picture is there now; the thumbnail that failed does not ask again, whatever the
        // view sets once more.
        world.storage.store(QStringLiteral("missing"), png());
        QSignalSpy changed(file.get(), &EmojiThumbFile::changed);
        file->setSession(nullptr);
        file->setSession(anna.session.get());
        file->setFileId(QStringLiteral("missing"));
        QTest::qWait(50);
        QCOMPARE(file->status(), EmojiThumbFile::Failed);
        QCOMPARE(world.storage.gets(), 1);
        QCOMPARE(changed.count(), 0);

        // A new thumbnail asks the session again, and gets it.
        const auto again = thumbFile(anna.session.get(), QStringLiteral("missing"));
        QVERIFY(settles(*again));
        QCOMPARE(again->status(), EmojiThumbFile::Ready);
        QCOMPARE(world.storage.gets(), 2);
    }

    void undecodablePictureIsDownloadedAgain()
    {
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"));
        world.storage.store(QStringLiteral("emo2"), QByteArrayLiteral("not a picture"));
        const auto file = thumbFile(anna.session.get(), QStringLiteral("emo2"));
        QVERIFY(settles(*file));
        QCOMPARE(file->status(), EmojiThumbFile::Ready);
        const QString path = file->source().toLocalFile();
        QVERIFY(QFile::exists(path));

        file->discardCorrupt();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!MediaCache::instance().get(QStringLiteral("emo2")));

        world.storage.store(QStringLiteral("emo2"), png());
        const auto next = thumbFile(anna.session.get(), QStringLiteral("emo2"));
        QVERIFY(settles(*next));
        QCOMPARE(next->status(), EmojiThumbFile::Ready);
        QCOMPARE(world.storage.gets(), 2);
    }

    void offlineOrInvalidFails_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("fileId");
        QTest::newRow("offline") << false << QStringLiteral("emo3");
        QTest::newRow("empty file id") << true << QString();
        QTest::newRow("file id with a path") << true << QStringLiteral("../prefs.json");
    }

    void offlineOrInvalidFails()
    {
        QFETCH(bool, online);
        QFETCH(QString, fileId);
        World world;
        Client &anna = world.signIn(QStringLiteral("anna"), online);
        const auto file = thumbFile(anna.session.get(), fileId);
        QVERIFY(settles(*file));
        QCOMPARE(file->status(), EmojiThumbFile::Failed);
        QCOMPARE(world.storage.gets(), 0);
    }

    void noSessionWaitsForOne()
    {
        QObject notASession;
        const auto waiting = thumbFile(nullptr, QStringLiteral("emo4"));
        QTest::qWait(20);
        QCOMPARE(waiting->status(), EmojiThumbFile::Pending);
        const auto wrong = thumbFile(&notASession, QStringLiteral("emo4"));
        QVERIFY(settles(*wrong));
        QCOMPARE(wrong->status(), EmojiThumbFile::Failed);
    }
};

TAVO_TEST_GUILESS_MAIN(TestEmojiThumbFile)
#include "tst_emoji_thumb_file.moc"
