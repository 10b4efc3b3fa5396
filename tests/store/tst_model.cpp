/*
 * Pins down the store's model types by converting values both ways and comparing the result with
 * literal expectations. Outbox items and pending media go to JSON bytes and back, and broken JSON
 * must end in JsonDecodeError. Times, chat entries, member rights, titles, error texts and held
 * texts are checked on the value a conversion returns. Most checks come in pairs: a slot ending in
 * _data fills a table, and its partner runs once per row. The tests share just the small builders
 * below and no state, so a test does not depend on another having run.
 */
#include "store/model.h"
#include "support/test_main.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace tavo;

namespace {

// Builds the time in the machine's own zone. The JSON texts carry no zone, so 07:08:09.010 given
// here must come out as the same wall clock time wherever the test runs.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// An entity without a value gets an empty string, which the JSON rows expect to be written out as
// "value":"".
v1::Entity entity(const char *type, quint32 offset, quint32 length, const char *value = "")
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    e.set_value(value);
    return e;
}

// Sets the eight fields that the stored JSON has and leaves the waveform out, because that is not
// stored. An item built from this one can therefore be compared byte for byte after a round trip.
v1::Attachment attachment()
{
    v1::Attachment a;
    a.set_file_id("f-1");
    a.set_name("photo.jpg");
    a.set_mime("image/jpeg");
    a.set_size(123456);
    a.set_width(640);
    a.set_height(480);
    a.set_duration_ms(0);
    a.set_key("a2V5");
    return a;
}

// MessageLite has no equality operator, so two messages are compared through their serialized
// bytes.
QByteArray proto(const google::protobuf::MessageLite &m) { return QByteArray::fromStdString(m.SerializeAsString()); }

// A failing QCOMPARE returns from this helper and not from the test that called it, though the
// failure is still recorded. Statements placed after a call to it would go on running.
void compareItems(const OutboxItem &a, const OutboxItem &b)
{
    QCOMPARE(a.clientMsgId, b.clientMsgId);
    QCOMPARE(a.chatId, b.chatId);
    QCOMPARE(a.text, b.text);
    QCOMPARE(a.createdAt, b.createdAt);
    QCOMPARE(a.createdAtMicros, b.createdAtMicros);
    QCOMPARE(a.replyToSeq, b.replyToSeq);
    QCOMPARE(a.kind, b.kind);
    // Presence is compared first: if just one side has an attachment, the helper returns here and
    // the dereference of b below is not reached.
    QCOMPARE(a.attachment.has_value(), b.attachment.has_value());
    if (a.attachment)
        QCOMPARE(proto(*a.attachment), proto(*b.attachment));
    QCOMPARE(a.pendingMedia, b.pendingMedia);
    // Equal sizes must be established before the loop, which indexes both lists with the bound of
    // a.
    QCOMPARE(a.entities.size(), b.entities.size());
    for (qsizetype i = 0; i < a.entities.size(); ++i)
        QCOMPARE(proto(a.entities[i]), proto(b.entities[i]));
}

// The expected JSON rows repeat this text literally, so a change here has to be made in them too.
const char kId[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

} // namespace

// QTest::addColumn and QFETCH pass values through the meta-type system, which needs these
// declarations at global scope and ahead of the first use.
Q_DECLARE_METATYPE(OutboxItem)
Q_DECLARE_METATYPE(PendingMedia)

class TestModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs private slots in the order of declaration and pairs them by name, so a renamed
    // test needs its _data slot renamed with it.
    void outboxJson_data();
    void outboxJson();
    void outboxDecoding_data();
    void outboxDecoding();
    void outboxDecodeFailures_data();
    void outboxDecodeFailures();
    void withAttachmentDropsPendingMedia();
    void pendingMediaJson_data();
    void pendingMediaJson();
    void pendingMediaDecodeFailures_data();
    void pendingMediaDecodeFailures();
    void isoTexts_data();
    void isoTexts();
    void chatEntries();
    void memberRights_data();
    void memberRights();
    void groupCandidateTitle();
    void attachmentTooLargeTexts_data();
    void attachmentTooLargeTexts();
    void timestampMs_data();
    void timestampMs();
    void heldTexts_data();
    void heldTexts();
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestModel::outboxJson_data()
{
    // QFETCH finds a column by this name and type; the variable in the test must match both.
    QTest::addColumn<OutboxItem>("item");
    QTest::addColumn<QByteArray>("json");

    // Base for the other rows, which copy it and change what they need. Its kind is left unset,
    // and the expected "kind":1 shows that a new item starts as text.
    OutboxItem plain;
    plain.clientMsgId = kId;
    plain.chatId = 42;
    plain.text = "Привет";
    plain.createdAt = local(2024, 3, 5, 7, 8, 9, 10);
    // Absent optional parts leave no key at all: no replyToSeq, entities, attachment or
    // pendingMedia, not even as null.
    QTest::newRow("plain text: exactly five keys")
        << plain
        << QByteArray(R"({"clientMsgId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","chatId":42,"text":"Привет",)"
                      R"("createdAt":"2024-03-05T07:08:09.010","kind":1})");

    OutboxItem reply = plain;
    // This is -(2^53 + 1). Passed through a double it would become -9007199254740992, so the row
    // catches a detour through floating point when writing as well as when reading.
    reply.chatId = -9007199254740993LL; // beyond a double's integers
    reply.text = QStringLiteral("a \"q\" \\ \n\t") + QChar(0) + QStringLiteral("\x01 😀");
    // Zero is a present value here and must be written; a truth test on the number instead of on
    // the optional would lose it.
    reply.replyToSeq = 0;
    reply.kind = v1::MESSAGE_KIND_TEXT;
    reply.entities = {entity("bold", 0, 1), entity("text_link", 2, 3, "https://e.x/?a=1&b")};
    // Microseconds follow the milliseconds as three more digits: 10 ms and 7 µs give .010007.
    reply.createdAtMicros = 7;
    QTest::newRow("reply 0 and entities, escapes, micros")
        << reply
        << QByteArray(R"({"clientMsgId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","chatId":-9007199254740993,)"
                      R"("text":"a \"q\" \\ \n\t\u0000\u0001 😀","createdAt":"2024-03-05T07:08:09.010007","kind":1,)"
                      R"("replyToSeq":0,"entities":[{"type":"bold","offset":0,"length":1,"value":""},)"
                      R"({"type":"text_link","offset":2,"length":3,"value":"https://e.x/?a=1&b"}]})");

    // The emptied text is still written as "text":"", since text is one of the five fixed keys. A
    // duration of 0 inside the attachment is written as well.
    OutboxItem withAtt = plain;
    withAtt.text.clear();
    withAtt.kind = v1::MESSAGE_KIND_PHOTO;
    withAtt.attachment = attachment();
    QTest::newRow("attachment: eight keys")
        << withAtt
        << QByteArray(R"({"clientMsgId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","chatId":42,"text":"",)"
                      R"("createdAt":"2024-03-05T07:08:09.010","kind":2,"attachment":{"fileId":"f-1",)"
                      R"("name":"photo.jpg","mime":"image/jpeg","size":123456,"width":640,"height":480,)"
                      R"("durationMs":0,"key":"a2V5"}})");

    OutboxItem pending = plain;
    pending.text.clear();
    pending.kind = v1::MESSAGE_KIND_AUDIO;
    // The values go by position: path, name, mime, width, height, duration, waveform. 1500 is
    // therefore the duration, and the two zeros before it are the size of a picture that a voice
    // note lacks.
    pending.pendingMedia = PendingMedia{"/d/pending_media/x-voice.m4a", "voice.m4a", "audio/mp4", 0, 0, 1500, {1, 30, 7}};
    QTest::newRow("pending media")
        << pending
        << QByteArray(R"({"clientMsgId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","chatId":42,"text":"",)"
                      R"("createdAt":"2024-03-05T07:08:09.010","kind":4,"pendingMedia":{"localPath":)"
                      R"("/d/pending_media/x-voice.m4a","name":"voice.m4a","mime":"audio/mp4","width":0,)"
                      R"("height":0,"durationMs":1500,"waveform":[1,30,7]}})");
}

void TestModel::outboxJson()
{
    QFETCH(OutboxItem, item);
    QFETCH(QByteArray, json);
    // Compares bytes, so key order and the lack of spaces are part of what is fixed, not just the
    // meaning of the JSON.
    QCOMPARE(item.toJson(), json);
    // QJsonDocument agrees that it is valid JSON, and it reads back to the same item.
    QVERIFY(QJsonDocument::fromJson(json).isObject());
    compareItems(OutboxItem::fromJson(json), item);
}

// Input that differs from what toJson writes but must still be accepted, with the value it is read
// as.
void TestModel::outboxDecoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("entities");
    QTest::addColumn<bool>("hasReply");

    // Stops after a comma with the object still open; each row adds the remaining keys and the
    // closing brace.
    const QByteArray head = R"({"clientMsgId":"x","chatId":1,"text":"t","createdAt":"2024-01-01T00:00:00.000",)";
    QTest::newRow("kind 0 reads as text") << head + R"("kind":0})" << 1 << 0 << false;
    // A number outside the known kinds falls back to text (1) instead of failing, so such a stored
    // item can still be read. A missing kind is different and is refused in the failure table
    // below.
    QTest::newRow("unknown kind reads as text") << head + R"("kind":99})" << 1 << 0 << false;
    QTest::newRow("negative kind reads as text") << head + R"("kind":-3})" << 1 << 0 << false;
    QTest::newRow("video note kept") << head + R"("kind":7})" << 7 << 0 << false;
    // For the four optional keys null means the same as leaving the key out. The required id does
    // not get this leniency: null there is an error.
    QTest::newRow("nulls are absent")
        << head + R"("kind":1,"replyToSeq":null,"entities":null,"attachment":null,"pendingMedia":null})" << 1 << 0
        << false;
    // An entity needs just its type. The test then finds offset 0, length 0 and an empty value.
    QTest::newRow("entity defaults") << head + R"("kind":1,"entities":[{"type":"bold"}],"replyToSeq":5})" << 1 << 1
                                     << true;
}

void TestModel::outboxDecoding()
{
    QFETCH(QByteArray, json);
    QFETCH(int, kind);
    QFETCH(int, entities);
    QFETCH(bool, hasReply);
    const OutboxItem item = OutboxItem::fromJson(json);
    QCOMPARE(int(item.kind), kind);
    QCOMPARE(item.entities.size(), entities);
    QCOMPARE(item.replyToSeq.has_value(), hasReply);
    QVERIFY(!item.attachment);
    QVERIFY(!item.pendingMedia);
    // The count doubles as a switch for the row that has an entity. Its size was compared above,
    // so index 0 exists here.
    if (entities) {
        QCOMPARE(item.entities[0].offset(), 0u);
        QCOMPARE(item.entities[0].length(), 0u);
        QCOMPARE(item.entities[0].value(), std::string());
    }
}

void TestModel::outboxDecodeFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    // Valid values for the last two required keys, so that a row built on it fails for the field
    // it is named after. It has neither a leading comma nor a closing brace.
    const QByteArray ok = R"("createdAt":"2024-01-01T00:00:00.000","kind":1)";
    QTest::newRow("not JSON") << QByteArray("{nope");
    QTest::newRow("not an object") << QByteArray("[1]");
    QTest::newRow("missing id") << R"({"chatId":1,"text":"",)" + ok + "}";
    QTest::newRow("null id") << R"({"clientMsgId":null,"chatId":1,"text":"",)" + ok + "}";
    // Numbers are not coerced: the text "1" is refused, and in the next row 1.5 is refused rather
    // than cut to 1, which would put the message in a chat it was not written for.
    QTest::newRow("chat id as text") << R"({"clientMsgId":"x","chatId":"1","text":"",)" + ok + "}";
    QTest::newRow("fractional chat id") << R"({"clientMsgId":"x","chatId":1.5,"text":"",)" + ok + "}";
    QTest::newRow("bad date") << QByteArray(R"({"clientMsgId":"x","chatId":1,"text":"","createdAt":"yesterday","kind":1})");
    QTest::newRow("missing kind") << QByteArray(R"({"clientMsgId":"x","chatId":1,"text":"","createdAt":"2024-01-01T00:00:00"})");
    QTest::newRow("entity without type")
        << R"({"clientMsgId":"x","chatId":1,"text":"",)" + ok + R"(,"entities":[{"offset":1}]})";
    QTest::newRow("attachment without key")
        << R"({"clientMsgId":"x","chatId":1,"text":"",)" + ok
               + R"(,"attachment":{"fileId":"f","name":"n","mime":"m","size":1}})";
    // A missing width would read as 0, but one that is present with the wrong type is an error.
    QTest::newRow("pending media with text width")
        << R"({"clientMsgId":"x","chatId":1,"text":"",)" + ok
               + R"(,"pendingMedia":{"localPath":"p","name":"n","mime":"m","width":"1"}})";
}

void TestModel::outboxDecodeFailures()
{
    QFETCH(QByteArray, json);
    // Passes when JsonDecodeError or a type derived from it is thrown; a normal return or an
    // unrelated exception fails the row.
    QVERIFY_THROWS_EXCEPTION(JsonDecodeError, OutboxItem::fromJson(json));
}

// Follows an item from waiting media to a finished attachment: the pending part must go, while id,
// creation time and kind stay, so it remains the same message.
void TestModel::withAttachmentDropsPendingMedia()
{
    OutboxItem item;
    item.clientMsgId = kId;
    item.chatId = 5;
    item.createdAt = local(2024, 1, 2, 3, 4, 5, 6);
    item.kind = v1::MESSAGE_KIND_AUDIO;
    item.pendingMedia = PendingMedia{"p", "voice.m4a", "audio/mp4", 0, 0, 10, {}};
    v1::Attachment a = attachment();
    // Gives the attachment something that storing drops; without it the check of the waveform
    // after reading back would prove nothing.
    a.add_waveform(3);
    const OutboxItem sent = item.withAttachment(a);
    QVERIFY(!sent.pendingMedia);
    QVERIFY(sent.attachment);
    QCOMPARE(sent.clientMsgId, item.clientMsgId);
    QCOMPARE(sent.createdAt, item.createdAt);
    QCOMPARE(sent.kind, item.kind);
    // The waveform is not stored: the item read back carries the attachment without it.
    const OutboxItem back = OutboxItem::fromJson(sent.toJson());
    QCOMPARE(back.attachment->waveform_size(), 0);
    // With the waveform removed from the expected side too, the byte comparison covers all the
    // remaining fields at once.
    a.clear_waveform();
    QCOMPARE(proto(*back.attachment), proto(a));
}

void TestModel::pendingMediaJson_data()
{
    QTest::addColumn<PendingMedia>("media");
    QTest::addColumn<QByteArray>("json");
    // Unlike the optional parts of an outbox item, zeros and an empty waveform are written out
    // here.
    QTest::newRow("photo") << PendingMedia{"/s/id-a.jpg", "a.jpg", "image/jpeg", 1280, 720, 0, {}}
                           << QByteArray(R"({"localPath":"/s/id-a.jpg","name":"a.jpg","mime":"image/jpeg",)"
                                         R"("width":1280,"height":720,"durationMs":0,"waveform":[]})");
    QTest::newRow("voice") << PendingMedia{"/s/id-v.m4a", "v.m4a", "audio/mp4", 0, 0, 2500, {1, 2, 30}}
                           << QByteArray(R"({"localPath":"/s/id-v.m4a","name":"v.m4a","mime":"audio/mp4",)"
                                         R"("width":0,"height":0,"durationMs":2500,"waveform":[1,2,30]})");
}

void TestModel::pendingMediaJson()
{
    QFETCH(PendingMedia, media);
    QFETCH(QByteArray, json);
    QCOMPARE(media.toJson(), json);
    QCOMPARE(PendingMedia::fromJson(QJsonDocument::fromJson(json).object()), media);
    // Missing numbers and waveform read as 0 and empty.
    const auto minimal = PendingMedia::fromJson(
        QJsonDocument::fromJson(R"({"localPath":"p","name":"n","mime":"m"})").object());
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    QCOMPARE(minimal, (PendingMedia{"p", "n", "m", 0, 0, 0, {}}));
}

void TestModel::pendingMediaDecodeFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no path") << QByteArray(R"({"name":"n","mime":"m"})");
    QTest::newRow("numeric name") << QByteArray(R"({"localPath":"p","name":1,"mime":"m"})");
    QTest::newRow("fractional height") << QByteArray(R"({"localPath":"p","name":"n","mime":"m","height":2.5})");
    QTest::newRow("waveform of text") << QByteArray(R"({"localPath":"p","name":"n","mime":"m","waveform":["1"]})");
    // A missing waveform reads as empty, but an object in its place must not be taken for an empty
    // list.
    QTest::newRow("waveform object") << QByteArray(R"({"localPath":"p","name":"n","mime":"m","waveform":{}})");
}

void TestModel::pendingMediaDecodeFailures()
{
    QFETCH(QByteArray, json);
    // Text that does not parse would turn into an empty object here and throw for its missing
    // path. New rows must therefore be valid JSON, or they pass for the wrong reason.
    QVERIFY_THROWS_EXCEPTION(JsonDecodeError, PendingMedia::fromJson(QJsonDocument::fromJson(json).object()));
}

void TestModel::isoTexts_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<int>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << local(2024, 12, 31, 23, 59, 58, 999) << 0 << "2024-12-31T23:59:58.999";
    // The fraction has three digits when micros is 0 and six otherwise: 0 ms and 5 µs give
    // .000005.
    QTest::newRow("micros") << local(2024, 1, 1, 0, 0, 0, 0) << 5 << "2024-01-01T00:00:00.000005";
    // Years are padded to four digits, so 33 becomes 0033. Past 9999 the year takes a sign and six
    // digits, as the next row shows with +010000.
    QTest::newRow("small year") << local(33, 1, 1, 0, 0, 0, 0) << 0 << "0033-01-01T00:00:00.000";
    QTest::newRow("year 10000") << local(10000, 1, 1, 0, 0, 0, 0) << 0 << "+010000-01-01T00:00:00.000";
}

void TestModel::isoTexts()
{
    QFETCH(QDateTime, time);
    QFETCH(int, micros);
    QFETCH(QString, text);
    QCOMPARE(isoLocalDateTimeText(time, micros), text);
    // QDateTime holds whole milliseconds, so the parser hands back the microseconds beyond them in
    // a separate member.
    const auto back = parseIsoDateTime(text);
    QVERIFY(back);
    QCOMPARE(back->local, time);
    QCOMPARE(back->micros, micros);

    // A zone designator is converted to local time.
    const auto utc = parseIsoDateTime(u"2024-06-01T12:00:00Z");
    QVERIFY(utc);
    // Both sides are compared in UTC, which makes the outcome independent of the zone of the
    // machine.
    QCOMPARE(utc->local.toUTC(), QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC));
    const auto offset = parseIsoDateTime(u"2024-06-01T12:00:00.5+02:00");
    QVERIFY(offset);
    // 12:00 at two hours ahead of UTC is 10:00 UTC, and the single fraction digit .5 means 500 ms,
    // not 5.
    QCOMPARE(offset->local.toUTC(), QDateTime(QDate(2024, 6, 1), QTime(10, 0, 0, 500), Qt::UTC));
    // Month 13 gives an empty result rather than rolling over into the next year.
    QVERIFY(!parseIsoDateTime(u"2024-13-01T00:00:00"));
    QVERIFY(!parseIsoDateTime(u"2024-02-30"));
}

// Builds entries from both sources, a server message and a queued outbox item, and then checks
// which fields copyWith keeps. One message is changed step by step, so the order of the blocks
// matters.
void TestModel::chatEntries()
{
    v1::Message m;
    m.set_chat_id(7);
    m.set_seq(11);
    m.set_sender_id(100);
    m.set_client_msg_id(kId);
    m.set_kind(v1::MESSAGE_KIND_PHOTO);
    m.set_text("cap");
    m.set_reply_to_seq(0);
    m.mutable_created_at()->set_seconds(1700000000);
    m.mutable_created_at()->set_nanos(123000000);
    *m.mutable_attachment() = attachment();
    *m.add_entities() = entity("italic", 0, 3);
    m.set_deleted(true);

    // The second argument is the viewer's account. It equals the sender id 100 here, which makes
    // the entry mine with status sent; with 5 below it is not mine and has no status.
    const ChatEntry mine = ChatEntry::fromServer(m, 100);
    QCOMPARE(mine.seq, std::optional<qint64>(11));
    QVERIFY(mine.mine);
    QCOMPARE(mine.status, std::optional(SendStatus::sent));
    QCOMPARE(mine.replyToSeq, std::optional<qint64>(0));
    // 1700000000 s and 123000000 ns make 1700000000123 ms.
    QCOMPARE(mine.createdAt, QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC));
    // QDateTime equality compares the instant and would accept another zone, so the time spec
    // needs a check of its own.
    QCOMPARE(mine.createdAt.timeSpec(), Qt::UTC);
    QVERIFY(mine.deleted);
    QCOMPARE(mine.entities.size(), 1);
    QVERIFY(mine.attachment);

    m.clear_reply_to_seq();
    const ChatEntry theirs = ChatEntry::fromServer(m, 5);
    QVERIFY(!theirs.mine);
    QVERIFY(!theirs.status);
    QVERIFY(!theirs.replyToSeq);

    // A peer's 30,000 entities: the entry takes the first kMaxEntryEntities, in order.
    for (int i = 1; i < 30000; ++i)
        *m.add_entities() = entity(i % 2 ? "bold" : "code", quint32(i), 1);
    const ChatEntry flooded = ChatEntry::fromServer(m, 5);
    QCOMPARE(flooded.entities.size(), kMaxEntryEntities);
    QCOMPARE(flooded.entities.first().type(), std::string("italic"));
    // The loop starts at 1 behind the italic entity at offset 0, so position and offset agree. The
    // last entity kept must carry the limit less one.
    QCOMPARE(flooded.entities.last().offset(), quint32(kMaxEntryEntities - 1));

    OutboxItem item;
    item.clientMsgId = kId;
    item.chatId = 7;
    item.text = "hi";
    item.createdAt = local(2024, 5, 6, 7, 8, 9, 0);
    item.replyToSeq = 3;
    // A queued entry is mine even with sender id 0, and it has no seq yet.
    const ChatEntry queued = ChatEntry::fromOutbox(item, 0);
    QVERIFY(!queued.seq);
    QCOMPARE(queued.senderId, 0);
    QVERIFY(queued.mine);
    QCOMPARE(queued.status, std::optional(SendStatus::sending));
    QCOMPARE(queued.createdAt, item.createdAt);

    v1::MessageReactions r;
    r.set_chat_id(7);
    const ChatEntry read = queued.copyWith(SendStatus::read);
    QCOMPARE(read.status, std::optional(SendStatus::read));
    QVERIFY(!read.reactions);
    // An empty optional means "keep": the status stays read while the reactions are added.
    const ChatEntry both = read.copyWith(std::nullopt, r);
    QCOMPARE(both.status, std::optional(SendStatus::read));
    QVERIFY(both.reactions);
}

// Rights are a bit mask. Values 1 and 2 each make an admin but do not permit publishing, and 128
// permits publishing without making an admin, so neither answer can be derived from the other.
void TestModel::memberRights_data()
{
    QTest::addColumn<quint64>("rights");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("publish");
    QTest::newRow("owner") << quint64(1) << true << false;
    QTest::newRow("admin") << quint64(2) << true << false;
    QTest::newRow("bit 4 alone") << quint64(4) << false << false;
    QTest::newRow("editor") << quint64(128) << false << true;
    // The parentheses make this a shift; without them 63 would be streamed into the row as a
    // separate value. The top bit also shows that rights are not narrowed to 32 bits on the way.
    QTest::newRow("high bit") << (quint64(1) << 63) << false << false;
}

void TestModel::memberRights()
{
    QFETCH(quint64, rights);
    QFETCH(bool, admin);
    QFETCH(bool, publish);
    v1::MemberInfo info;
    info.mutable_member()->set_account_id(9);
    info.mutable_member()->set_rights(rights);
    info.mutable_account()->set_username("bob");
    info.mutable_account()->set_display_name("Боб");
    const ChatMemberInfo m = ChatMemberInfo::fromProto(info);
    QCOMPARE(m.accountId, 9);
    QCOMPARE(m.username, QStringLiteral("bob"));
    QCOMPARE(m.displayName, QStringLiteral("Боб"));
    QCOMPARE(m.rights, rights);
    QCOMPARE(m.isAdmin, admin);
    QCOMPARE(m.mayPublish(), publish);
}

void TestModel::groupCandidateTitle()
{
    // An empty display name falls back to the username with @ in front; otherwise the display name
    // stands alone.
    QCOMPARE((GroupCandidate{"ann", ""}).title(), QStringLiteral("@ann"));
    QCOMPARE((GroupCandidate{"ann", "Анна"}).title(), QStringLiteral("Анна"));
}

void TestModel::attachmentTooLargeTexts_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("text");
    // 20971521 is 20 × 1048576 + 1, which still shows as 20.0 at one decimal, so both numbers in
    // the text look alike.
    QTest::newRow("one byte over") << qint64(20971521) << false << "файл 20.0 МиБ больше лимита 20.0 МиБ";
    QTest::newRow("25 MiB") << qint64(25 * 1048576) << false << "файл 25.0 МиБ больше лимита 20.0 МиБ";
    // 996148 / 1048576 is just over 0.95, so 22.95 rounds up to 23.0; one byte less would show
    // 22.9.
    QTest::newRow("rounding") << qint64(22 * 1048576 + 996148) << false << "файл 23.0 МиБ больше лимита 20.0 МиБ";
    // The flag picks the wording, so no sizes appear in this text.
    QTest::newRow("empty") << qint64(0) << true << "файл пуст";
}

void TestModel::attachmentTooLargeTexts()
{
    QFETCH(qint64, size);
    QFETCH(bool, empty);
    QFETCH(QString, text);
    const AttachmentTooLargeError e(size, kAttachmentLimitBytes, empty);
    QCOMPARE(e.text(), text);
    QCOMPARE(e.limit(), 20971520);
    QCOMPARE(QString::fromUtf8(e.what()), text);
    // Code that catches the base type must get the same message as code that knows the exact type.
    const TavoError &base = e;
    QCOMPARE(base.text(), text);
}

#endif // Q_MOC_RUN

void TestModel::timestampMs_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanos");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("epoch") << qint64(0) << 0 << qint64(0);
    // Nanoseconds are cut to whole milliseconds, not rounded: 999999999 gives 999 and does not
    // carry into the next second.
    QTest::newRow("nanos to whole ms") << qint64(1700000000) << 999999999 << qint64(1700000000999);
    // Rounding goes down, not toward zero: -1 s is -1000 ms, and one more nanosecond back makes it
    // -1001.
    QTest::newRow("before the epoch") << qint64(-1) << -1 << qint64(-1001);
    QTest::newRow("last second of 9999") << qint64(253402300799) << 0 << qint64(253402300799000);
    QTest::newRow("first second of year 1") << qint64(-62135596800) << 0 << qint64(-62135596800000);
    // A peer's seconds beyond a timestamp's range are held at its ends: no overflow.
    QTest::newRow("largest int64") << std::numeric_limits<qint64>::max() << 999999999 << qint64(253402300799999);
    // The seconds are held at -62135596800 first and the nanoseconds are added after that:
    // -999999999 ns rounds down to -1000 ms, which ends one second below the bound.
    QTest::newRow("smallest int64") << std::numeric_limits<qint64>::min() << -999999999 << qint64(-62135596801000);
}

void TestModel::timestampMs()
{
    QFETCH(qint64, seconds);
    QFETCH(int, nanos);
    QFETCH(qint64, ms);
    google::protobuf::Timestamp stamp;
    stamp.set_seconds(seconds);
    stamp.set_nanos(nanos);
    QCOMPARE(timestampToMs(stamp), ms);
    QCOMPARE(utcFromTimestamp(stamp).toMSecsSinceEpoch(), ms);
}

// The part of a text the model holds: whole up to the limit, else cut before the character the
// limit falls in; and which held texts may be cut ones.
void TestModel::heldTexts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("held");   // bytes kept
    QTest::addColumn<bool>("mayBeCut");
    const int limit = int(kHeldTextBytes);
    const QByteArray a(limit, 'a');
    QTest::newRow("empty") << QByteArray() << 0 << false;
    QTest::newRow("ordinary") << QByteArray("привет") << 12 << false;
    // Nothing is cut from a text of exactly this length, yet the answer is true: from the held
    // text alone it cannot be told from a longer one cut here.
    QTest::newRow("at the limit") << a << limit << true;
    QTest::newRow("one over") << a + "b" << limit << true;
    QTest::newRow("far over") << a + QByteArray(1 << 20, 'b') << limit << true;
    // "ж" is two bytes: the last one would be split.
    QTest::newRow("two-byte letter across the limit") << QByteArray(limit - 1, 'a') + "жж" << limit - 1 << true;
    // A four-byte emoji begun 1, 2 or 3 bytes before the limit.
    for (int before = 1; before <= 3; ++before)
        QTest::addRow("emoji %d bytes before the limit", before)
            << QByteArray(limit - before, 'a') + "😀😀" << limit - before << true;
    // Cutting before a split four-byte character drops at most three bytes, so a cut text is at
    // least limit - 3 long. At limit - 4 it must be a whole one.
    QTest::newRow("just under the cut range") << QByteArray(limit - 4, 'a') << limit - 4 << false;
}

void TestModel::heldTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, held);
    QFETCH(bool, mayBeCut);
    const std::string out = heldText(std::string_view(text.constData(), size_t(text.size())));
    QCOMPARE(int(out.size()), held);
    QVERIFY(text.startsWith(QByteArray::fromStdString(out)));
    // A split character would decode to a replacement character and encode back to other bytes.
    QVERIFY(QString::fromUtf8(out).toUtf8() == QByteArray::fromStdString(out)); // whole characters
    QCOMPARE(mayBeCutText(out), mayBeCut);
}

TAVO_TEST_GUILESS_MAIN(TestModel)
#include "tst_model.moc"
