// Media upload and download against the protocol test server's media storage on 127.0.0.1:
// sealed bodies, storage statuses, traffic counts, shared downloads, retries, refused URLs,
// truncated bodies, the download size cap, the map of downloads under way and the automatic
// download of incoming attachments.

#include "outbox_test_harness.h"
#include "support/session_test_access.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// What a download left in the cache folder besides cache files: ".part" files and index entries.
QStringList partsIn(const QString &folder)
{
    // QDir::Hidden is needed so that a leftover whose name begins with a dot is listed too. A
    // folder that does not exist gives an empty list, the same as a folder without leftovers.
    return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
}

// A missing or unreadable index.json counts as having no entry, and so does one that does not
// parse, because the object of a null document is empty. The caller uses this to prove an absence,
// so the index is read from disk and not through the cache object.
bool indexHas(const QString &folder, const QString &fileId)
{
    QFile index(folder + QStringLiteral("/index.json"));
    return index.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(index.readAll()).object().contains(fileId);
}

// Encrypts the body, puts the sealed blob straight into the storage and returns the attachment a
// recipient would hold. The declared size is that of the plain body, not of the longer blob, and
// the key goes into the attachment alone, so the storage by itself cannot open the body. Storing
// this way is not a PUT and does not count in puts().
v1::Attachment sealedOn(ts::MediaStorage &storage, const QString &fileId, const QByteArray &plain,
                        const QString &mime = QStringLiteral("image/jpeg"))
{
    const SealedMedia sealed = MediaCrypto::encrypt(plain);
    storage.store(fileId, sealed.blob);
    v1::Attachment a;
    a.set_file_id(fileId.toStdString());
    a.set_mime(mime.toStdString());
    a.set_size(plain.size());
    a.set_key(sealed.keyB64.toStdString());
    return a;
}

ConnectivityKinds wifi() { return {ConnectivityKind::wifi}; }

} // namespace

// Qt Test runs the slots in the order declared and feeds each one from the _data slot of the same
// name, if there is one. TrafficMeter::I() is one object for the whole run, so tests compare its
// counts with a value read beforehand. Numbers of cached files are compared as absolute values, so
// a test relies on a cache that starts empty.
class TestMediaTransfer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uploadStoresSealedBody();
    void uploadWithoutEncryption();
    void uploadStatusOtherThan200Fails();
    void downloadDecryptsAndCaches();
    void cachedNeedsNoConnection();
    void cacheKindDecides();
    void sharedDownloadThenRetryAfterFailure();
    void refusedStorageUrls_data();
    void refusedStorageUrls();
    void brokenBodies_data();
    void brokenBodies();
    void avatarsAreClear();
    void downloadCap_data();
    void downloadCap();
    void overCapStopsOnTheWire_data();
    void overCapStopsOnTheWire();
    void finishedDownloadsLeaveTheMap();
    void autoDownload_data();
    void autoDownload();
    void secondClientReceivesMedia();
};

void TestMediaTransfer::initTestCase()
{
    // Installed once, because the meter outlives the separate tests. The lambda is a coroutine
    // without captures, so a suspended call depends on nothing that could go away before it
    // resumes.
    TrafficMeter::I().setProbe([]() -> QCoro::Task<ConnectivityKinds> { co_return wifi(); });
}

void TestMediaTransfer::uploadStoresSealedBody()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    // Earlier tests may already have added photo traffic, so only the growth from this point is
    // compared.
    const qint64 before = TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::photo);
    const QByteArray plain(1000, 'p');
    const v1::Attachment a = waitTask(s.uploadMedia(7, plain, QStringLiteral("image/jpeg"), QStringLiteral("p.jpg"), 640, 480));
    QCOMPARE(a.size(), 1000);
    QCOMPARE(a.width(), 640);
    // A 32-byte key in padded Base64 takes 44 characters. Without the key in the returned
    // attachment nobody could open the stored body.
    QCOMPARE(a.key().size(), size_t(44));
    const QByteArray stored = storage.body(QString::fromStdString(a.file_id()));
    // The sealed body is the 1000 plain bytes plus nonce and tag, 28 bytes together. The
    // attachment above still reports 1000, since its size describes the plain body.
    QCOMPARE(stored.size(), 1028);
    QCOMPARE(MediaCrypto::decrypt(stored, QString::fromStdString(a.key())), plain);
    // The PUT names a neutral type, so its header does not reveal to the storage that the sealed
    // body is a JPEG.
    QCOMPARE(storage.lastPutContentType(), QByteArray("application/octet-stream"));
    // value(0) gives a default request when none was recorded, so a missing request fails the
    // comparison instead of reading past the end. The size and the hex SHA-256 announced to the
    // server are those of the plain body, not of the 1028 sealed bytes.
    const v1::UploadFileRequest asked = storage.uploadRequests().value(0);
    QCOMPARE(asked.size(), 1000);
    QCOMPARE(QString::fromStdString(asked.sha256()),
             QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex()));
    // The meter counts what went over the wire, so it grows by 1028 and not 1000. The count may
    // arrive after the upload has returned, hence the wait.
    WAIT_COMPARE(TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::photo), before + 1028);
}

void TestMediaTransfer::uploadWithoutEncryption()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const qint64 before = TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::files);
    // The last argument turns sealing off. The returned key is then empty, the storage holds the
    // same 1000 bytes that were passed in, and the traffic grows by exactly 1000, here under files
    // because of the PDF type.
    const v1::Attachment a = waitTask(s.uploadMedia(0, QByteArray(1000, 'd'), QStringLiteral("application/pdf"),
                                                    QStringLiteral("d.pdf"), 0, 0, 0, {}, false));
    QVERIFY(a.key().empty());
    QCOMPARE(storage.body(QString::fromStdString(a.file_id())), QByteArray(1000, 'd'));
    WAIT_COMPARE(TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::files), before + 1000);
}

void TestMediaTransfer::uploadStatusOtherThan200Fails()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    // HTTP treats 201 as a success, but the upload accepts 200 alone. Accepting the whole 2xx
    // range would break this rule.
    storage.scriptPut(ts::StorageFault::withStatus(201));
    try {
        waitTask(s.uploadMedia(7, "x", QStringLiteral("image/png"), QStringLiteral("x.png")));
        // By default QFAIL records the failure and returns from the function without throwing, so
        // the catch below cannot swallow it.
        QFAIL("a 201 counted as success");
    } catch (const MediaStorageError &error) {
        QCOMPARE(error.text(), QStringLiteral("загрузка в хранилище: HTTP 201"));
    }
}

void TestMediaTransfer::downloadDecryptsAndCaches()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const v1::Attachment a = sealedOn(storage, QStringLiteral("f1"), "a photo body");
    const MediaRef ref = waitTask(s.downloadAttachment(a));
    // The cache file holds the decrypted body, so it is read here without any key.
    QFile file(ref.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a photo body"));
    QCOMPARE(MediaCache::instance().stats().value(MediaKind::photo).files, 1);
    // The second request goes through another method but finds the file cached by the first, so
    // the storage still counts one GET.
    QCOMPARE(waitTask(s.attachmentBytes(a)), QByteArray("a photo body"));
    QCOMPARE(storage.gets(), 1);
    // No ".part" left behind in the cache folder.
    QCOMPARE(QDir(MediaCache::instance().folder()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
}

void TestMediaTransfer::cachedNeedsNoConnection()
{
    Harness h;
    // Passing false leaves the session without a connection, so whatever succeeds below must come
    // from the cache.
    TavoSession &s = h.start(false);
    MediaCache::instance().put(QStringLiteral("c1"), "cached", MediaKind::photo);
    v1::Attachment a;
    a.set_file_id("c1");
    // This is no usable key. The three calls succeed all the same, because cached files are
    // already plain and the lookup goes by file id.
    a.set_key("irrelevant");
    QCOMPARE(waitTask(s.downloadAttachment(a)).path, MediaCache::instance().get(QStringLiteral("c1"))->path);
    QCOMPARE(waitTask(s.attachmentBytes(a)), QByteArray("cached"));
    QCOMPARE(waitTask(s.attachmentFile(a)).path, MediaCache::instance().get(QStringLiteral("c1"))->path);
    // The same attachment under an id that is not cached needs the network, and without a
    // connection that is a state error, not a storage error.
    a.set_file_id("c2");
    QVERIFY_THROWS_EXCEPTION(TavoStateError, waitTask(s.downloadAttachment(a)));
}

// The kind passed by the caller wins over the MIME type, which here says nothing about voice. It
// decides both the cache statistics and the traffic category. The attachment has no key, so its 50
// bytes are cached as they were served.
void TestMediaTransfer::cacheKindDecides()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const qint64 before = TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::voice);
    storage.store(QStringLiteral("clear"), QByteArray(50, 'c'));
    v1::Attachment a;
    a.set_file_id("clear");
    a.set_mime("application/octet-stream");
    waitTask(s.downloadAttachment(a, MediaKind::voice));
    QCOMPARE(MediaCache::instance().getBytes(QStringLiteral("clear")), std::optional<QByteArray>(QByteArray(50, 'c')));
    QCOMPARE(MediaCache::instance().stats().value(MediaKind::voice).files, 1);
    WAIT_COMPARE(TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::voice), before + 50);
}

void TestMediaTransfer::sharedDownloadThenRetryAfterFailure()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const v1::Attachment a = sealedOn(storage, QStringLiteral("s1"), "shared");
    // The fault is used up by one GET. That lets the later calls of this test succeed without
    // resetting the storage.
    storage.scriptGet(ts::StorageFault::withStatus(500));
    // Both calls must start before either is awaited, so that the second joins the first download.
    // Started after the failure, it would make its own request, find the fault already used up and
    // succeed.
    auto first = s.attachmentFile(a);
    auto second = s.attachmentFile(a);
    // The task is moved into the wait because it has a single owner. Both callers of a shared
    // download must get the error, not just the one that started it.
    QVERIFY_THROWS_EXCEPTION(MediaStorageError, waitTask(std::move(first)));
    QVERIFY_THROWS_EXCEPTION(MediaStorageError, waitTask(std::move(second)));
    QCOMPARE(storage.gets(), 1);
    // The failure is not remembered: the next call downloads again, and later calls share it.
    auto third = s.attachmentFile(a);
    auto fourth = s.attachmentFile(a);
    const MediaRef r3 = waitTask(std::move(third));
    // The third call made the second GET and the fourth shared its result, so the count goes from
    // 1 to 2 and not to 3.
    QCOMPARE(waitTask(std::move(fourth)).path, r3.path);
    QCOMPARE(storage.gets(), 2);
    // A remembered file that is gone downloads again.
    QVERIFY(QFile::remove(r3.path));
    QCOMPARE(waitTask(s.attachmentFile(a)).path, r3.path);
    QCOMPARE(storage.gets(), 3);
}

void TestMediaTransfer::refusedStorageUrls_data()
{
    // The rows cover schemes that read something local, a scheme that is not HTTP, and plain HTTP
    // to hosts other than this machine. The look-alike rows need the whole host name compared,
    // since their names merely begin like a loopback host. The last one also spells the scheme in
    // capitals.
    QTest::addColumn<QString>("url");
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("data") << QStringLiteral("data:application/octet-stream;base64,AAAA");
    QTest::newRow("qrc") << QStringLiteral("qrc:/main.qml");
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x");
    QTest::newRow("http elsewhere") << QStringLiteral("http://192.0.2.1/x");
    QTest::newRow("http to a look-alike of 127.0.0.1") << QStringLiteral("http://127.0.0.1.evil.example:1/x");
    QTest::newRow("http to a look-alike of localhost") << QStringLiteral("HTTP://localhost.evil/x");
}

void TestMediaTransfer::refusedStorageUrls()
{
    QFETCH(QString, url);
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    // Uploads and downloads get the same URL from the server, so one row tests the check in both
    // directions.
    storage.setUploadUrl(url);
    storage.setDownloadUrl(url);
    QVERIFY_THROWS_EXCEPTION(TavoStateError, waitTask(s.uploadMedia(7, "x", QStringLiteral("image/png"), QStringLiteral("x"))));
    const v1::Attachment a = sealedOn(storage, QStringLiteral("u1"), "body");
    QVERIFY_THROWS_EXCEPTION(TavoStateError, waitTask(s.downloadAttachment(a)));
    // The refusal comes before any transfer, so no request reaches the storage. The body placed by
    // sealedOn does not disturb the sum, because it was not sent as a PUT.
    QCOMPARE(storage.puts() + storage.gets(), 0);
}

void TestMediaTransfer::brokenBodies_data()
{
    QTest::addColumn<int>("fault"); // 0 truncated, 1 stalled body, 2 stalled head, 3 wrong key, 4 404
    QTest::newRow("truncated") << 0;
    QTest::newRow("stalled body") << 1;
    QTest::newRow("stalled head") << 2;
    QTest::newRow("wrong key") << 3;
    QTest::newRow("404") << 4;
}

void TestMediaTransfer::brokenBodies()
{
    QFETCH(int, fault);
    Harness h;
    // Short limits let the two stalled rows end by time-out after a fraction of a second. They are
    // set before the session starts.
    h.env.storageHead = 150ms;
    h.env.storageStall = 150ms;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    v1::Attachment a = sealedOn(storage, QStringLiteral("b1"), QByteArray(4000, 'b'));
    // The first three faults are played by the storage, the other two come from the attachment.
    // The wrong key is well formed but belongs to another body, so the transfer completes and
    // decryption fails. Nothing is stored under "missing", so that request gets a 404.
    if (fault == 0)
        storage.scriptGet(ts::StorageFault::truncatedBody());
    else if (fault == 1)
        storage.scriptGet(ts::StorageFault::stalledBody());
    else if (fault == 2)
        storage.scriptGet(ts::StorageFault::stalledHead());
    else if (fault == 3)
        a.set_key(MediaCrypto::encrypt("other").keyB64.toStdString());
    else
        a.set_file_id("missing");
    // The faults fail at different stages, so the common base error is caught and the exact text
    // is checked for the 404 row alone.
    try {
        waitTask(s.downloadAttachment(a));
        QFAIL("a broken body was accepted");
    } catch (const TavoError &error) {
        if (fault == 4)
            QCOMPARE(error.text(), QStringLiteral("скачивание из хранилища: HTTP 404"));
    }
    // A failed download must leave neither a cache entry nor a partial file, at whatever stage it
    // failed. Otherwise a later lookup could return a damaged body.
    QCOMPARE(MediaCache::instance().totalBytes(), 0);
    QCOMPARE(QDir(MediaCache::instance().folder()).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList());
}

// Avatars are fetched by file id alone, with no key, so the bytes served are the bytes returned.
// They count as other, and the text "png bytes" makes that 9 bytes of traffic. The second fetch is
// answered from the cache.
void TestMediaTransfer::avatarsAreClear()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const qint64 before = TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::other);
    storage.store(QStringLiteral("av1"), "png bytes");
    QCOMPARE(waitTask(s.fetchAvatarBytes(QStringLiteral("av1"))), QByteArray("png bytes"));
    QCOMPARE(MediaCache::instance().stats().value(MediaKind::other).files, 1);
    WAIT_COMPARE(TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::other), before + 9);
    QCOMPARE(waitTask(s.fetchAvatarBytes(QStringLiteral("av1"))), QByteArray("png bytes"));
    QCOMPARE(storage.gets(), 1);
}

void TestMediaTransfer::downloadCap_data()
{
    // The cap is the client's own: the attachment limit, plus nonce and tag for a sealed body,
    // whatever size the sender declared and whether or not the storage announces a length.
    QTest::addColumn<bool>("sealed");    // an attachment with a key, else an avatar (clear)
    QTest::addColumn<qint64>("over");    // bytes past the cap (0: exactly at it)
    QTest::addColumn<bool>("unsized");   // served without Content-Length
    QTest::addColumn<qint64>("declared"); // the attachment's declared size
    // 1 shifted by 40 is 1 TiB, far above any allowed body. A client that took its limit from the
    // declared size would let these rows through, while the rows declaring 1 byte would make it
    // refuse a body that is allowed.
    const qint64 huge = qint64(1) << 40;
    QTest::newRow("sealed at the cap, declared tiny") << true << qint64(0) << false << qint64(1);
    QTest::newRow("sealed at the cap, unsized") << true << qint64(0) << true << qint64(1);
    QTest::newRow("sealed one over, declared huge") << true << qint64(1) << false << huge;
    QTest::newRow("sealed one over, unsized") << true << qint64(1) << true << huge;
    // 8 << 20 is 8 MiB past the cap, so the excess spans many reads and not just a final byte.
    QTest::newRow("sealed far over, unsized") << true << qint64(8 << 20) << true << huge;
    // An avatar has no attachment, so the declared size of 0 in these rows is not used by the
    // download.
    QTest::newRow("avatar at the cap") << false << qint64(0) << false << qint64(0);
    QTest::newRow("avatar one over") << false << qint64(1) << false << qint64(0);
    QTest::newRow("avatar one over, unsized") << false << qint64(1) << true << qint64(0);
}

void TestMediaTransfer::downloadCap()
{
    QFETCH(bool, sealed);
    QFETCH(qint64, over);
    QFETCH(bool, unsized);
    QFETCH(qint64, declared);
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const QString folder = MediaCache::instance().folder();
    const QString fileId = QStringLiteral("big1");
    const qint64 cap = kAttachmentLimitBytes + (sealed ? MediaCrypto::kNonceBytes + MediaCrypto::kTagBytes : 0);
    // Pins the harness to the real limit. With a smaller cap in the environment the sizes computed
    // here would no longer sit on the boundary.
    QCOMPARE(h.env.downloadCapBytes, kAttachmentLimitBytes);

    v1::Attachment a;
    a.set_file_id(fileId.toStdString());
    a.set_mime("image/jpeg");
    a.set_size(declared);
    QByteArray plain;
    // Only the sealed row exactly at the cap needs a body that decrypts: plain text of the full
    // limit grows by nonce and tag to precisely the cap. The others use filler. A sealed body over
    // the cap must be refused for its size, so its filler never has to match the well-formed key
    // it is given.
    if (sealed && over == 0) {
        plain = QByteArray(kAttachmentLimitBytes, 'p');
        const SealedMedia sealedBody = MediaCrypto::encrypt(plain);
        QCOMPARE(qint64(sealedBody.blob.size()), cap);
        storage.store(fileId, sealedBody.blob);
        a.set_key(sealedBody.keyB64.toStdString());
    } else {
        storage.store(fileId, QByteArray(cap + over, 'b'));
        if (sealed)
            a.set_key(MediaCrypto::encrypt("k").keyB64.toStdString());
        plain = QByteArray(cap, 'b');
    }
    if (unsized)
        storage.setDownloadUrl(storage.unsizedUrlOf(fileId));

    // Sealed bodies take the attachment route, clear ones the avatar route, so both are held to
    // the cap by the same checks.
    auto download = [&]() -> QByteArray {
        if (sealed)
            return waitTask(s.attachmentBytes(a));
        return waitTask(s.fetchAvatarBytes(fileId));
    };
    if (over == 0) {
        QCOMPARE(download(), plain);
        // The cache accounts for the decrypted bytes. For a sealed body at the cap that is the
        // attachment limit, 28 bytes less than was transferred.
        QCOMPARE(MediaCache::instance().totalBytes(), qint64(plain.size()));
    } else {
        try {
            download();
            QFAIL("a body over the cap was accepted");
        } catch (const TavoError &error) {
            // The message, "file larger than allowed", is the same whether the excess showed in
            // the announced length or only while reading.
            QCOMPARE(error.text(), QStringLiteral("скачивание из хранилища: файл больше допустимого"));
        }
        // The refusal is checked by lookup, by total size and in the index on disk, since an entry
        // left in any of them could outlive this session.
        QCOMPARE(MediaCache::instance().get(fileId), std::nullopt);
        QCOMPARE(MediaCache::instance().totalBytes(), qint64(0));
        QVERIFY(!indexHas(folder, fileId));
    }
    QCOMPARE(partsIn(folder), QStringList());
    QCOMPARE(storage.gets(), 1);
}

void TestMediaTransfer::overCapStopsOnTheWire_data()
{
    // A storage that streams 200 MiB without a length, as fast as the client takes it: the
    // client stops reading at the cap, so the storage cannot write much more than the cap and
    // what the system's socket buffers hold. The upload's answer is dropped unread: a storage
    // that answers a PUT with the same stream is hung up on, and the upload still counts.
    QTest::addColumn<QString>("transfer");
    QTest::newRow("attachment") << "attachment";
    QTest::newRow("avatar") << "avatar";
    QTest::newRow("upload answer") << "upload";
}

void TestMediaTransfer::overCapStopsOnTheWire()
{
    QFETCH(QString, transfer);
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    // 200 << 20 is 209,715,200 bytes. The LL suffix keeps the shift in 64 bits.
    const qint64 streamed = 200LL << 20;
    // This is the cap for clear bodies. A sealed one may be 28 bytes longer, which the margin
    // below easily absorbs.
    const qint64 cap = h.env.downloadCapBytes;
    const QString url = storage.streamedUrl(streamed);
    if (transfer == QLatin1String("upload")) {
        storage.setUploadUrl(url);
        const v1::Attachment a = waitTask(s.uploadMedia(7, QByteArray(1000, 'u'), QStringLiteral("image/png"),
                                                        QStringLiteral("u.png")));
        QVERIFY(!a.file_id().empty());
    } else {
        storage.setDownloadUrl(url);
        try {
            // The small body stored here serves only to give the attachment a well-formed key. The
            // download URL set above leads to the stream instead.
            if (transfer == QLatin1String("attachment"))
                waitTask(s.attachmentBytes(sealedOn(storage, QStringLiteral("endless"), "seed")));
            else
                waitTask(s.fetchAvatarBytes(QStringLiteral("endless")));
            QFAIL("a body over the cap was accepted");
        } catch (const TavoError &error) {
            QCOMPARE(error.text(), QStringLiteral("скачивание из хранилища: файл больше допустимого"));
        }
    }
    // The client hung up: the storage's writes end (it would take seconds to write 200 MiB).
    QVERIFY(waitUntil([&] { return !storage.streaming(); }, 20000));
    // A download stops at the cap: the storage wrote no more than the cap and the socket buffers
    // of both ends (about 5 MiB measured here). An upload's answer is never read, but Qt's network
    // thread reads a PUT's answer ahead of the bounded buffer until the abort reaches it, which on
    // a busy machine can be the whole stream: only the upload's success and the end of the
    // stream hold there.
    const qint64 slack = 16LL << 20;
    if (transfer != QLatin1String("upload"))
        QVERIFY2(storage.streamedBytes() < cap + slack,
                 qPrintable(QStringLiteral("the storage wrote %1 bytes").arg(storage.streamedBytes())));
    QCOMPARE(partsIn(MediaCache::instance().folder()), QStringList());
}

void TestMediaTransfer::finishedDownloadsLeaveTheMap()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    SessionTestAccess access{s};
    const v1::Attachment ok1 = sealedOn(storage, QStringLiteral("m1"), "one");
    const v1::Attachment ok2 = sealedOn(storage, QStringLiteral("m2"), "two");
    // A copy of a good attachment under an id the storage does not have. Its key is valid, so the
    // missing body is the only reason for the failure.
    v1::Attachment missing = ok1;
    missing.set_file_id("m3");
    auto first = s.attachmentFile(ok1);
    auto shared = s.attachmentFile(ok1);
    auto second = s.attachmentFile(ok2);
    auto failing = s.attachmentFile(missing);
    // Four requests for three file ids make three entries, because the second request for m1 joins
    // the first. The count is read before any task is awaited, while none of the downloads can
    // have finished.
    QCOMPARE(access.downloadsUnderWay(), 3);
    const MediaRef r1 = waitTask(std::move(first));
    QCOMPARE(waitTask(std::move(shared)).path, r1.path);
    waitTask(std::move(second));
    QVERIFY_THROWS_EXCEPTION(MediaStorageError, waitTask(std::move(failing)));
    // The failed download has to leave the map as well. If it stayed, later requests for that file
    // would join a download that is already over.
    QCOMPARE(access.downloadsUnderWay(), 0);
    // One GET each for m1, m2 and the missing m3: a request answered with 404 counts too.
    QCOMPARE(storage.gets(), 3);
    // A later request for a finished file finds it in the cache, and the map stays empty.
    QCOMPARE(waitTask(s.attachmentFile(ok2)).path, MediaCache::instance().get(QStringLiteral("m2"))->path);
    QCOMPARE(access.downloadsUnderWay(), 0);
    QCOMPARE(storage.gets(), 3);
}

void TestMediaTransfer::autoDownload_data()
{
    QTest::addColumn<qint64>("sender");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("downloaded");
    // Only this row meets all the conditions. Each of the others changes one circumstance: the
    // sender is the signed-in user (id 1), the attachment is a voice message, or no network is
    // reported.
    QTest::newRow("photo from someone on wifi") << qint64(2) << QStringLiteral("image/jpeg") << false << true << true;
    QTest::newRow("own photo") << qint64(1) << QStringLiteral("image/jpeg") << false << true << false;
    QTest::newRow("voice") << qint64(2) << QStringLiteral("audio/ogg") << true << true << false;
    QTest::newRow("no network") << qint64(2) << QStringLiteral("image/jpeg") << false << false << false;
}

void TestMediaTransfer::autoDownload()
{
    QFETCH(qint64, sender);
    QFETCH(QString, mime);
    QFETCH(bool, voice);
    QFETCH(bool, network);
    QFETCH(bool, downloaded);
    Harness h;
    // The captured flag lives in the closure, not in the coroutine frame, so the callable stored
    // in the environment has to outlive its running calls.
    h.env.connectivity = [network]() -> QCoro::Task<ConnectivityKinds> {
        co_return network ? wifi() : ConnectivityKinds{};
    };
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    v1::Attachment a = sealedOn(storage, QStringLiteral("auto1"), "incoming", mime);
    // The voice row differs from a photo both in its MIME type and in carrying a waveform.
    if (voice)
        a.add_waveform(3);
    E push;
    auto *m = push.mutable_new_message()->mutable_message();
    m->set_chat_id(7);
    m->set_seq(1);
    m->set_sender_id(sender);
    *m->mutable_attachment() = a;
    h.server.pushToAll(push);
    // The message must have arrived before the storage is examined. Otherwise a count of zero GETs
    // could just mean that the push was still on its way.
    WAIT_VERIFY(s.messages().value(7).contains(1));
    if (downloaded) {
        WAIT_VERIFY(MediaCache::instance().get(QStringLiteral("auto1")).has_value());
        QCOMPARE(storage.gets(), 1);
    } else {
        // There is no event to wait for when nothing should happen, so a download started by
        // mistake gets 150 ms to reach the storage.
        pause(150);
        QCOMPARE(storage.gets(), 0);
    }
}

void TestMediaTransfer::secondClientReceivesMedia()
{
    // One client sends a photo through the outbox; a second one downloads and opens it.
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const QString file = h.home.filePath(QStringLiteral("shot.jpg"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 's'));
    f.close();
    waitTask(s.enqueuePendingMedia(7, file, v1::MESSAGE_KIND_PHOTO, QStringLiteral("image/jpeg"), QStringLiteral("shot.jpg")));
    WAIT_VERIFY(s.outbox().isEmpty());
    // The attachment is copied from the request the server received, so the second client works
    // with exactly what was sent, including the key.
    const v1::Attachment sent = h.sends().value(0).attachment();
    // The first session is shut down and destroyed before the shared cache is replaced, so it
    // cannot go on using the old one.
    s.dispose();
    h.session.reset();

    // The second client has its own cache.
    QTemporaryDir other;
    // With the first client's cache still in place the photo could be found locally, and the test
    // would prove nothing about download and decryption.
    MediaCache::setInstance(std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(other.filePath(QStringLiteral("cache")))));
    TavoSession &second = h.start();
    QCOMPARE(waitTask(second.attachmentBytes(sent)), QByteArray(3000, 's'));
}

// The class with Q_OBJECT is declared in this .cpp, so the generated moc code has to be included
// here, after the class. Without it the meta-object functions would be undefined at link time.
TAVO_TEST_GUILESS_MAIN(TestMediaTransfer)
#include "tst_media_transfer.moc"
