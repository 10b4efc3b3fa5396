// The outbox against the protocol test server on 127.0.0.1: queueing online and offline, the
// single-flight flush, rate limits, permanent and transient refusals, time-outs, the server's
// copy racing the reply, restarts, resend, pending media, mentions and the favourites chat.

#include "outbox_test_harness.h"
#include "support/test_main.h"

// The tests look at a message from several sides: statusOf and outbox() show the session's memory,
// storedOutboxIds() what a restart would find, and h.sends() the requests that reached the server.
// Tests that need a queue before the first send fill it offline, dispose of that session, install
// a working connection factory and start again on the same Harness, so the second session takes
// its items from the store.
class TestOutbox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sentWhenOnline();
    void queuedOfflineSentOnConnect();
    void rateLimitedTwiceThenAccepted();
    void refusal_data();
    void refusal();
    void timeoutKeepsHeadAndRetriesSameId();
    void serverCopyBeforeReply();
    void serverCopyAfterReply();
    void restartSendsQueuedInOrderOnce();
    void signOutRightAfterQueueingKeepsTheItem();
    void resend();
    void failedWriteShowsNotSaved_data();
    void failedWriteShowsNotSaved();
    void pendingMediaLimit();
    void pendingMediaUploadedFirst();
    void pendingUploadFailure_data();
    void pendingUploadFailure();
    void mentions_data();
    void mentions();
    void favoritesChatId();
    void forwardDeletedMessage();
    void editNeedsConnection();
    void waitOutboxDrained();
};

void TestOutbox::sentWhenOnline()
{
    Harness h;
    TavoSession &s = h.start();
    // The spy is created before queueing, since the first changed signal may be emitted inside
    // enqueueMessage itself.
    QSignalSpy changed(&s, &TavoSession::changed);
    v1::Entity bold;
    bold.set_type("bold");
    bold.set_offset(0);
    bold.set_length(2);
    const QString id = s.enqueueMessage(7, QStringLiteral("hi there"), v1::MESSAGE_KIND_TEXT, 3, {bold});
    // A UUID without braces has 36 characters. It must be a random one (version 4), as it is the
    // key by which a message is recognised across retries, restarts and the server's copy.
    QCOMPARE(id.size(), 36);
    QCOMPARE(QUuid::fromString(id).version(), QUuid::Random);
    QVERIFY(changed.count() >= 1);
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    QVERIFY(s.outbox().isEmpty());
    // The store is written later than the memory changes, so this needs a wait although the outbox
    // above is already empty.
    WAIT_VERIFY(h.storedOutboxIds().isEmpty());
    const v1::SendMessageRequest sent = h.sends().value(0);
    QCOMPARE(QString::fromStdString(sent.client_msg_id()), id);
    QCOMPARE(sent.reply_to_seq(), 3);
    QCOMPARE(sent.entities_size(), 1);
    // The session files the accepted message under chat 7 and sequence number 1 with the local
    // user as sender, and keeps the reply target and entities it was queued with.
    const v1::Message stored = s.messages().value(7).value(1);
    QCOMPARE(stored.text(), std::string("hi there"));
    QCOMPARE(stored.sender_id(), 1);
    QCOMPARE(stored.reply_to_seq(), 3);
    QCOMPARE(stored.entities_size(), 1);
    // An id the session does not know has no status at all, which callers must be able to tell
    // from sent or failed.
    QCOMPARE(s.statusOf(QStringLiteral("unknown")), std::nullopt);
}

void TestOutbox::queuedOfflineSentOnConnect()
{
    Harness h;
    TavoSession &offline = h.start(false);
    const QString id = offline.enqueueMessage(7, QStringLiteral("later"));
    QCOMPARE(offline.statusOf(id), std::optional<SendStatus>(SendStatus::sending));
    QVERIFY(h.storedOutboxIds().isEmpty()); // written on the next turn of the event loop, not at once
    WAIT_COMPARE(h.storedOutboxIds(), QStringList{id});
    // Gives a send made by mistake time to reach the server before the list of requests is
    // checked.
    pause(50);
    QVERIFY(h.sends().isEmpty());
    offline.dispose();

    // A reference to the same harness, not a copy: the second session must find the store that the
    // first one wrote.
    Harness &same = h;
    // The factory is replaced before the second start so that this session gets a real connection
    // with the harness's short timings. The deleter uses deleteLater, so a connection released
    // inside one of its own signal handlers is destroyed only once control is back in the event
    // loop.
    same.env.makeConnection = [&same](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, same.timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    TavoSession &s = same.start();
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // One request in all: the offline session sent nothing, and the restored item was not sent
    // twice.
    QCOMPARE(h.sends().size(), 1);
    QVERIFY(h.storedOutboxIds().isEmpty());
}

void TestOutbox::rateLimitedTwiceThenAccepted()
{
    Harness h;
    TavoSession &s = h.start();
    // Each handler answers one request, so the first two attempts are turned away and the third
    // gets the server's ordinary reply.
    h.server.handleOnce(E::kSendMessage, ts::reply::error(v1::ERROR_CODE_RATE_LIMITED, "slow"));
    h.server.handleOnce(E::kSendMessage, ts::reply::error(v1::ERROR_CODE_RATE_LIMITED, "slow"));
    QElapsedTimer clock;
    clock.start();
    const QString id = s.enqueueMessage(7, QStringLiteral("x"));
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // The pauses before the two retries must add up to at least 200 ms. Retrying at once would
    // pass the other checks but ignore the rate limit.
    QVERIFY(clock.elapsed() >= 200);
    const auto sends = h.sends();
    QCOMPARE(sends.size(), 3);
    // Each attempt repeats the id of the first. With a new id a retry would look like another
    // message.
    for (const auto &send : sends)
        QCOMPARE(QString::fromStdString(send.client_msg_id()), id);
}

void TestOutbox::refusal_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("permanent");
    // The first five codes say that the same request would be refused again, so the message is
    // given up. The other four say nothing final about the message, so it stays queued.
    QTest::newRow("bad request") << int(v1::ERROR_CODE_BAD_REQUEST) << true;
    QTest::newRow("forbidden") << int(v1::ERROR_CODE_FORBIDDEN) << true;
    QTest::newRow("not found") << int(v1::ERROR_CODE_NOT_FOUND) << true;
    QTest::newRow("conflict") << int(v1::ERROR_CODE_CONFLICT) << true;
    QTest::newRow("protocol unsupported") << int(v1::ERROR_CODE_PROTOCOL_UNSUPPORTED) << true;
    QTest::newRow("internal") << int(v1::ERROR_CODE_INTERNAL) << false;
    QTest::newRow("unauthorized") << int(v1::ERROR_CODE_UNAUTHORIZED) << false;
    QTest::newRow("not implemented") << int(v1::ERROR_CODE_NOT_IMPLEMENTED) << false;
    QTest::newRow("unspecified") << int(v1::ERROR_CODE_UNSPECIFIED) << false;
}

void TestOutbox::refusal()
{
    QFETCH(int, code);
    QFETCH(bool, permanent);
    Harness h;
    TavoSession &offline = h.start(false);
    // Both messages are queued before there is a connection, so their order is settled and the
    // refusal is sure to meet the first one.
    const QString first = offline.enqueueMessage(7, QStringLiteral("one"));
    const QString second = offline.enqueueMessage(7, QStringLiteral("two"));
    offline.dispose();
    h.env.makeConnection = [&h](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, h.timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    // Only the first send is refused. The second message would be accepted, so whether it goes out
    // shows if the queue moved past the head.
    h.server.handleOnce(E::kSendMessage, ts::reply::error(v1::ErrorCode(code), "no"));
    TavoSession &s = h.start();
    if (permanent) {
        // A permanent refusal must not block the queue: the first message moves to the failed
        // list, in memory and in the store of account 1, and the second one is sent.
        WAIT_COMPARE(s.statusOf(second), std::optional<SendStatus>(SendStatus::sent));
        QCOMPARE(s.statusOf(first), std::optional<SendStatus>(SendStatus::failed));
        QCOMPARE(s.failed().size(), 1);
        QCOMPARE(s.failed().first().clientMsgId, first);
        QCOMPARE(h.store()->loadFailed(1).size(), 1);
        QVERIFY(h.storedOutboxIds().isEmpty());
    } else {
        // After a transient refusal the flush stops. The first message stays at the head and the
        // second is not tried, which would break the order. Unlike a rate limit, this refusal
        // leads to no retry of its own within the 100 ms.
        WAIT_COMPARE(h.sends().size(), 1);
        pause(100);
        QCOMPARE(h.sends().size(), 1);
        QCOMPARE(s.outbox().size(), 2);
        QCOMPARE(s.outbox().first().clientMsgId, first);
        QCOMPARE(s.statusOf(first), std::optional<SendStatus>(SendStatus::sending));
        QVERIFY(s.failed().isEmpty());
    }
}

void TestOutbox::timeoutKeepsHeadAndRetriesSameId()
{
    Harness h;
    TavoSession &s = h.start();
    // The server receives the request but never answers, so the client cannot know whether the
    // message was accepted.
    h.server.handleOnce(E::kSendMessage, ts::reply::nothing());
    const QString first = s.enqueueMessage(7, QStringLiteral("one"));
    WAIT_COMPARE(h.sends().size(), 1);
    pause(400); // past the send limit
    // The time-out alone triggers no new attempt, and the message keeps its place at the head.
    QCOMPARE(h.sends().size(), 1);
    QCOMPARE(s.outbox().size(), 1);
    QCOMPARE(s.outbox().first().clientMsgId, first);
    // The next flush sends the same id again, before the new item.
    const QString second = s.enqueueMessage(7, QStringLiteral("two"));
    WAIT_COMPARE(s.statusOf(second), std::optional<SendStatus>(SendStatus::sent));
    QCOMPARE(s.statusOf(first), std::optional<SendStatus>(SendStatus::sent));
    const auto sends = h.sends();
    // Three requests: "one" without an answer, "one" again, then "two". Reusing the id matters
    // here because the unanswered request may have been accepted.
    QCOMPARE(sends.size(), 3);
    QCOMPARE(QString::fromStdString(sends[1].client_msg_id()), first);
    QCOMPARE(QString::fromStdString(sends[2].client_msg_id()), second);
}

void TestOutbox::serverCopyBeforeReply()
{
    Harness h;
    TavoSession &s = h.start();
    // Reverses the usual order: the server's copy goes out at once, the reply to the same request
    // 50 ms later, both with sequence number 5.
    h.server.handleOnce(E::kSendMessage, [&h](ts::Exchange &e) {
        e.peer()->push(serverCopy(e.request().send_message(), 5, 1));
        e.replyLater(50ms, accepted(e.request().send_message(), 5));
    });
    const QString id = s.enqueueMessage(7, QStringLiteral("race"));
    WAIT_VERIFY(s.outbox().isEmpty());
    QCOMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // Longer than the 50 ms delay, so the late reply has been handled by now. It must neither
    // change the status nor add a second message.
    pause(100);
    QCOMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    QVERIFY(s.failed().isEmpty());
    QCOMPARE(s.messages().value(7).size(), 1);
    QCOMPARE(h.sends().size(), 1);
}

void TestOutbox::serverCopyAfterReply()
{
    Harness h;
    TavoSession &s = h.start();
    h.server.handleOnce(E::kSendMessage, [&h](ts::Exchange &e) {
        // The timer fires after the handler has returned, when the exchange can no longer be
        // relied on. The request is therefore copied, and the peer is held by a QPointer, which
        // becomes null if the peer is destroyed in the meantime.
        const v1::SendMessageRequest request = e.request().send_message();
        e.reply(accepted(request, 9));
        QPointer<ts::Peer> peer = e.peer();
        QTimer::singleShot(30, [peer, request] {
            if (peer)
                peer->push(serverCopy(request, 9, 1));
        });
    });
    const QString id = s.enqueueMessage(7, QStringLiteral("race"));
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // The copy leaves 30 ms after the reply, so it has arrived when this pause ends.
    pause(100);
    QVERIFY(s.outbox().isEmpty());
    // Reply and copy carry the same sequence number 9, so they must end up as one entry that still
    // has the client's id.
    QCOMPARE(s.messages().value(7).size(), 1);
    QCOMPARE(s.messages().value(7).value(9).client_msg_id(), id.toStdString());
}

void TestOutbox::restartSendsQueuedInOrderOnce()
{
    Harness h;
    TavoSession &offline = h.start(false);
    QStringList ids;
    for (int i = 0; i < 3; ++i)
        ids.append(offline.enqueueMessage(7, QString::number(i)));
    // The event loop has not been awaited since the messages were queued, and that is when the
    // outbox is normally written. Shutting down must still not lose them.
    offline.dispose();
    // Destroying the session object leaves the store as the only source for the next one.
    h.session.reset();
    h.env.makeConnection = [&h](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, h.timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    TavoSession &s = h.start();
    // The items may be queued or already sent at this moment, and both are fine. An id without a
    // status is read as sent, so only a failed one stops the test.
    for (const QString &id : ids)
        QCOMPARE(s.statusOf(id).value_or(SendStatus::sent) == SendStatus::failed, false);
    WAIT_VERIFY(s.outbox().isEmpty());
    // A repeated send would show up shortly after the outbox has emptied. The comparison of the
    // whole list then checks order and count together.
    pause(100);
    QStringList sent;
    for (const auto &send : h.sends())
        sent.append(QString::fromStdString(send.client_msg_id()));
    QCOMPARE(sent, ids);
}

void TestOutbox::signOutRightAfterQueueingKeepsTheItem()
{
    Harness h;
    TavoSession &offline = h.start(false);
    const QString id = offline.enqueueMessage(7, QStringLiteral("kept"));
    // Signing out comes straight after queueing, before the deferred write had its turn. The
    // outbox in memory is cleared, but the stored list must already hold the item when logout
    // finishes, so it is read without waiting.
    waitTask(offline.logout());
    QVERIFY(offline.outbox().isEmpty());
    QCOMPARE(h.storedOutboxIds(), QStringList{id});
}

void TestOutbox::resend()
{
    Harness h;
    TavoSession &s = h.start();
    h.server.handleOnce(E::kSendMessage, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, "no"));
    const QString id = s.enqueueMessage(7, QStringLiteral("x"));
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::failed));

    QSignalSpy changed(&s, &TavoSession::changed);
    // An unknown id is ignored and emits nothing, so the view is not redrawn without need.
    s.resend(QStringLiteral("not-there"));
    QCOMPARE(changed.count(), 0);
    s.resend(id);
    // The status changes inside resend itself, before any request goes out, so the user sees the
    // retry at once.
    QCOMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sending));
    QVERIFY(changed.count() >= 1);
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // Success must remove the message from the failed list in memory and in the store. Left in the
    // store, it would come back as failed after a restart.
    QVERIFY(s.failed().isEmpty());
    QVERIFY(h.store()->loadFailed(1).isEmpty());
    QCOMPARE(h.sends().size(), 2);
}

void TestOutbox::failedWriteShowsNotSaved_data()
{
    // A full disk: the preferences store refuses every write. What a restart would lose is
    // shown as failed ("не сохранено"); a later write that succeeds stores it: a retry from the
    // bubble, or the write that the next message asks for.
    QTest::addColumn<bool>("retryFromBubble");
    QTest::newRow("retry from the bubble") << true;
    QTest::newRow("the next message's write") << false;
}

void TestOutbox::failedWriteShowsNotSaved()
{
    QFETCH(bool, retryFromBubble);
    Harness h;
    TavoSession &s = h.start(false); // offline: the messages stay in the outbox
    // What a new session over the same store (after a kill) has in its outbox.
    const auto afterKill = [&h] {
        // This session is built on the same store while the first one stays as it is. It sees what
        // was written and nothing that the first holds only in memory.
        TavoSession fresh(h.store(), h.env);
        waitTask(fresh.restore());
        QStringList ids;
        for (const OutboxItem &item : fresh.outbox())
            ids.append(item.clientMsgId);
        fresh.dispose();
        return ids;
    };
    // An id that chat 7 does not show gives a default entry with no text, so the comparison of the
    // text below also proves that the unsaved message is still displayed.
    const auto entryOf = [&s](const QString &id) {
        for (const ChatEntry &entry : s.messagesOf(7))
            if (entry.clientMsgId == id)
                return entry;
        return ChatEntry();
    };
    const QString stored = s.enqueueMessage(7, QStringLiteral("before the disk filled"));
    // The first message has to be on disk before writes begin to fail. Otherwise both would be
    // unsaved and there would be nothing to tell apart.
    WAIT_COMPARE(h.storedOutboxIds(), QStringList{stored});

    h.prefs.setFailWrites(true);
    QSignalSpy changed(&s, &TavoSession::changed);
    const QString unsaved = s.enqueueMessage(7, QStringLiteral("on a full disk"));
    QCOMPARE(s.statusOf(unsaved), std::optional<SendStatus>(SendStatus::sending)); // the write comes next turn
    // The flag belongs to single messages: the one already stored stays sending, while the new one
    // is shown as failed although it remains in the outbox.
    WAIT_VERIFY(s.isUnsaved(unsaved));
    QVERIFY(!s.isUnsaved(stored));
    QCOMPARE(s.statusOf(unsaved), std::optional<SendStatus>(SendStatus::failed));
    QCOMPARE(s.statusOf(stored), std::optional<SendStatus>(SendStatus::sending));
    QVERIFY(entryOf(unsaved).unsaved);
    QCOMPARE(entryOf(unsaved).status, std::optional<SendStatus>(SendStatus::failed));
    QVERIFY(!entryOf(stored).unsaved);
    QCOMPARE(entryOf(stored).status, std::optional<SendStatus>(SendStatus::sending));
    QCOMPARE(entryOf(unsaved).text, QStringLiteral("on a full disk")); // still shown
    QVERIFY(changed.count() >= 2); // queued, then found not saved
    // storeNow reports the refused write through its result, without throwing.
    QVERIFY(!s.storeNow(unsaved));
    // Killed now: everything that was shown as saved is there.
    QCOMPARE(afterKill(), QStringList{stored});

    // A retry while the disk is still full changes nothing.
    s.resend(unsaved);
    QVERIFY(s.isUnsaved(unsaved));

    h.prefs.setFailWrites(false);
    QString next;
    // Both rows need nothing more than one successful write. In the second row nobody touches the
    // unsaved message: the write for the new one stores the whole outbox and so takes it along.
    if (retryFromBubble)
        s.resend(unsaved);
    else
        next = s.enqueueMessage(7, QStringLiteral("after the disk was freed"));
    WAIT_VERIFY(!s.isUnsaved(unsaved));
    // Once stored it is an ordinary queued message again, still sending because the session is
    // offline.
    QCOMPARE(s.statusOf(unsaved), std::optional<SendStatus>(SendStatus::sending));
    QVERIFY(!entryOf(unsaved).unsaved);
    // The unsaved message keeps its place between the one before it and the one after it, so the
    // order of writing does not change the order of sending.
    QStringList expected{stored, unsaved};
    if (!next.isEmpty())
        expected.append(next);
    QCOMPARE(h.storedOutboxIds(), expected);
    // Killed now: nothing is lost.
    QCOMPARE(afterKill(), expected);
}

void TestOutbox::pendingMediaLimit()
{
    Harness h;
    TavoSession &s = h.start(false);
    const QString exact = h.home.filePath(QStringLiteral("exact.bin"));
    const QString over = h.home.filePath(QStringLiteral("over.bin"));
    // The limit is inclusive: a file of exactly that size is accepted, one byte more is refused.
    for (const auto &[path, size] : {std::pair{exact, kAttachmentLimitBytes}, std::pair{over, kAttachmentLimitBytes + 1}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size)); // sparse: no real disk
    }
    waitTask(s.enqueuePendingMedia(7, exact, v1::MESSAGE_KIND_DOCUMENT, QStringLiteral("application/octet-stream"),
                                   QStringLiteral("exact.bin")));
    QCOMPARE(s.outbox().size(), 1);
    QVERIFY(s.outbox().first().pendingMedia.has_value());
    try {
        waitTask(s.enqueuePendingMedia(7, over, v1::MESSAGE_KIND_DOCUMENT, QStringLiteral("application/octet-stream"),
                                       QStringLiteral("over.bin")));
        QFAIL("an attachment over the limit was queued");
    } catch (const AttachmentTooLargeError &error) {
        // The error carries the real size of the file, here one byte over the limit.
        QCOMPARE(error.size(), kAttachmentLimitBytes + 1);
    }
    QCOMPARE(s.outbox().size(), 1);
    // Only the accepted file is left in the spool.
    QCOMPARE(QDir(h.home.filePath(QStringLiteral("spool/pending_media"))).entryList(QDir::Files).size(), 1);
}

void TestOutbox::pendingMediaUploadedFirst()
{
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &s = h.start();
    const QString file = h.home.filePath(QStringLiteral("voice.ogg"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1000, 'v'));
    f.close();
    // After the file name come width and height, 0 for audio, then a duration of 1500 ms and the
    // waveform. The checks below follow these last two into the attachment that is sent.
    waitTask(s.enqueuePendingMedia(7, file, v1::MESSAGE_KIND_AUDIO, QStringLiteral("audio/ogg"),
                                   QStringLiteral("voice.ogg"), 0, 0, 1500, {1, 2, 3}));
    WAIT_VERIFY(s.outbox().isEmpty());
    // The file is uploaded once, and the message goes out only afterwards, because it has to carry
    // the file id and key that the upload produced.
    QCOMPARE(storage.puts(), 1);
    const v1::SendMessageRequest sent = h.sends().value(0);
    QVERIFY(sent.has_attachment());
    QCOMPARE(sent.attachment().size(), 1000);
    QCOMPARE(sent.attachment().duration_ms(), 1500);
    QCOMPARE(sent.attachment().waveform_size(), 3);
    const QString blobKey = QString::fromStdString(sent.attachment().key());
    // The key from the message must open the blob in the storage. This ties the upload and the
    // send together, as a recipient has nothing else to go by.
    QCOMPARE(MediaCrypto::decrypt(storage.body(QString::fromStdString(sent.attachment().file_id())), blobKey),
             QByteArray(1000, 'v'));
    // The spooled copy is gone once the message was accepted.
    WAIT_COMPARE(QDir(h.home.filePath(QStringLiteral("spool/pending_media"))).entryList(QDir::Files).size(), 0);
}

void TestOutbox::pendingUploadFailure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("removeFile");
    QTest::addColumn<bool>("fails");
    // A 500 may pass, so the item waits at the head. A 403 is final, and so is a missing file,
    // since there is nothing left to upload. The 200 in the last row means that no storage fault
    // is scripted.
    QTest::newRow("storage 500: stays first") << 500 << false << false;
    QTest::newRow("storage 403: fails") << 403 << false << true;
    QTest::newRow("spooled file gone: fails") << 200 << true << true;
}

void TestOutbox::pendingUploadFailure()
{
    QFETCH(int, status);
    QFETCH(bool, removeFile);
    QFETCH(bool, fails);
    Harness h;
    ts::MediaStorage storage(h.server);
    TavoSession &offline = h.start(false);
    const QString file = h.home.filePath(QStringLiteral("photo.jpg"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
    f.close();
    waitTask(offline.enqueuePendingMedia(7, file, v1::MESSAGE_KIND_PHOTO, QStringLiteral("image/jpeg"),
                                         QStringLiteral("photo.jpg")));
    const QString pendingId = offline.outbox().first().clientMsgId;
    // A text behind the media item shows whether the queue moves on after the failure or waits.
    const QString next = offline.enqueueMessage(7, QStringLiteral("after"));
    // What is removed is the file the queued item points to, its spooled copy, and not the
    // original that was picked.
    if (removeFile)
        QVERIFY(QFile::remove(offline.outbox().first().pendingMedia->localPath));
    offline.dispose();
    h.env.makeConnection = [&h](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, h.timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    if (status != 200)
        storage.scriptPut(ts::StorageFault::withStatus(status));
    TavoSession &s = h.start();
    if (fails) {
        // The failed upload frees the queue, so the text behind it is sent.
        WAIT_COMPARE(s.statusOf(next), std::optional<SendStatus>(SendStatus::sent));
        QCOMPARE(s.statusOf(pendingId), std::optional<SendStatus>(SendStatus::failed));
        QCOMPARE(s.failed().size(), 1);
    } else {
        WAIT_COMPARE(storage.puts(), 1);
        pause(100);
        QCOMPARE(s.outbox().size(), 2);
        QCOMPARE(s.outbox().first().clientMsgId, pendingId);
        QVERIFY(s.outbox().first().pendingMedia.has_value());
        // Without a finished upload the item must keep its pending file and get no attachment, so
        // that the next attempt uploads again.
        QVERIFY(!s.outbox().first().attachment.has_value());
        // Not even the text is sent: going ahead of the media item would change the order of the
        // chat.
        QVERIFY(h.sends().isEmpty());
    }
}

void TestOutbox::mentions_data()
{
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // "offset:length:value"
    const QStringList both{QStringLiteral("Bob"), QStringLiteral("anna")};
    // In "hi @bob, @ANNA and @carl" the first sign stands at 3 and the name with it is 4 long, the
    // second at 9 with 5. The value takes the member's own spelling, so @ANNA gives @anna. No
    // member is called carl, so that name stays plain text.
    QTest::newRow("two of three") << both << QStringLiteral("hi @bob, @ANNA and @carl")
                                  << QStringList{QStringLiteral("3:4:@Bob"), QStringLiteral("9:5:@anna")};
    QTest::newRow("no members") << QStringList() << QStringLiteral("hi @bob") << QStringList();
    // The emoji takes two UTF-16 units and the space one, so the mention starts at 3. Counting
    // characters would give 2 and shift the highlight.
    QTest::newRow("utf-16 offsets") << both << QStringLiteral("😀 @bob")
                                    << QStringList{QStringLiteral("3:4:@Bob")};
    // The name runs as far as letters and underscores go, so neither word is a mention of Bob,
    // although both begin with his name.
    QTest::newRow("longest name") << both << QStringLiteral("@bobby @bob_")  << QStringList();
    // Names are compared without regard to case, so both members match. The one later in the list
    // supplies the value, which is why the order of the list matters.
    QTest::newRow("later member wins") << QStringList{QStringLiteral("bob"), QStringLiteral("BOB")}
                                       << QStringLiteral("@Bob") << QStringList{QStringLiteral("0:4:@BOB")};
}

void TestOutbox::mentions()
{
    QFETCH(QStringList, members);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QList<ChatMemberInfo> list;
    for (const QString &name : members) {
        ChatMemberInfo member;
        member.username = name;
        list.append(member);
    }
    QStringList got;
    for (const v1::Entity &e : TavoSession::mentionEntitiesFor(list, text)) {
        QCOMPARE(e.type(), std::string("mention"));
        got.append(QStringLiteral("%1:%2:%3").arg(e.offset()).arg(e.length()).arg(QString::fromStdString(e.value())));
    }
    QCOMPARE(got, expected);
    Harness h;
    TavoSession &s = h.start(false);
    // The method of the session looks up the chat's members in its cache. With none known it
    // returns no mentions, even for a text that has them.
    QVERIFY(s.buildMentionEntities(5, text).isEmpty()); // nothing cached for the chat
}

void TestOutbox::favoritesChatId()
{
    Harness h;
    TavoSession &s = h.start(false);
    try {
        waitTask(s.favoritesChatId());
        QFAIL("no favourites id while offline");
    } catch (const TavoStateError &error) {
        // The text means "no connection". The call fails at once instead of waiting for a
        // connection to appear.
        QCOMPARE(error.text(), QStringLiteral("нет соединения"));
    }
    s.dispose();
    E fav;
    fav.mutable_favorites_chat()->set_chat_id(42);
    // This answer is permanent, not for one request, so it holds however often the session asks.
    h.server.handle(E::kGetOrCreateFavorites, ts::reply::with(fav));
    E chats;
    auto *chat = chats.mutable_chat_list()->add_items()->mutable_chat();
    // The chat list has to contain chat 42 as well, because the test expects the session to know
    // the chat afterwards and not just its id.
    chat->set_id(42);
    chat->set_type(v1::CHAT_TYPE_FAVORITES);
    h.server.handle(E::kListChats, ts::reply::with(chats));
    h.env.makeConnection = [&h](const QString &url, bool longPoll) {
        return ConnectionPtr(new TavoConnection(url, longPoll, h.timings), [](TavoConnection *c) { c->deleteLater(); });
    };
    TavoSession &online = h.start();
    QCOMPARE(waitTask(online.favoritesChatId()), 42);
    QVERIFY(online.chats().contains(42));
}

void TestOutbox::forwardDeletedMessage()
{
    Harness h;
    E fav;
    fav.mutable_favorites_chat()->set_chat_id(42);
    h.server.handle(E::kGetOrCreateFavorites, ts::reply::with(fav));
    TavoSession &s = h.start();
    // Nothing has been sent yet, so chat 7 has no message 1 and the call reports "message
    // unavailable".
    try {
        waitTask(s.forwardToFavorites(7, 1));
        QFAIL("forwarded an unknown message");
    } catch (const TavoStateError &error) {
        QCOMPARE(error.text(), QStringLiteral("сообщение недоступно"));
    }
    // The favourites id was requested once although the forward failed, so the chat is looked up
    // before the message is found missing. The count is taken before the second forward.
    int asked = 0;
    for (const auto &r : h.server.received())
        asked += r.envelope.body_case() == E::kGetOrCreateFavorites ? 1 : 0;
    QCOMPARE(asked, 1);
    // A text message is forwarded through the outbox.
    const QString id = s.enqueueMessage(7, QStringLiteral("keep this"));
    WAIT_COMPARE(s.statusOf(id), std::optional<SendStatus>(SendStatus::sent));
    // firstKey needs a map that is not empty. The wait for sent above ensures that the message is
    // stored.
    const qint64 seq = s.messages().value(7).firstKey();
    // The result is the client id of the new message, so the copy can be followed like any other
    // queued one. It goes to chat 42 with the text unchanged.
    const QString copy = waitTask(s.forwardToFavorites(7, seq));
    WAIT_COMPARE(s.statusOf(copy), std::optional<SendStatus>(SendStatus::sent));
    QCOMPARE(h.sends().last().chat_id(), 42);
    QCOMPARE(h.sends().last().text(), std::string("keep this"));
}

void TestOutbox::editNeedsConnection()
{
    Harness h;
    TavoSession &s = h.start(false);
    try {
        // Unlike a new message, an edit is not queued while offline. It fails at once with a text
        // that asks the user to try again later.
        waitTask(s.editMessage(7, 1, QStringLiteral("x"), {}));
        QFAIL("edited while offline");
    } catch (const TavoStateError &error) {
        QCOMPARE(error.text(), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    }
}

void TestOutbox::waitOutboxDrained()
{
    Harness h;
    TavoSession &s = h.start(false);
    QElapsedTimer clock;
    clock.start();
    waitTask(s.waitOutboxDrained());
    // With an empty outbox there is nothing to wait for, so the call returns at once.
    QVERIFY(clock.elapsed() < 100);
    s.enqueueMessage(7, QStringLiteral("stuck"));
    clock.restart();
    waitTask(s.waitOutboxDrained());
    // Offline the message cannot leave, so the wait ends by its own time limit. It ends without an
    // error and leaves the item queued, so a caller must not take its return as proof that the
    // outbox is empty.
    QVERIFY(clock.elapsed() >= 280);
    QCOMPARE(s.outbox().size(), 1);
}

// As the class is declared in this .cpp, its moc output must be included after it, or the
// meta-object would be missing at link time.
TAVO_TEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
