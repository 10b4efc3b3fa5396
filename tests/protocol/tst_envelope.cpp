/*
 * Pins the wire form of the envelope: which bytes it encodes to, which body case a decoded frame
 * reports, and which bytes are refused. Frames written out as hex go through toBuffer and
 * fromBuffer, so a changed tag or a lost presence shows up as a byte difference. Smaller tests
 * cover the rule that one body case is held at a time, the text of a case, and the lookup of enum
 * values by number. The last test walks the schema's descriptor and compares the body's fields
 * with fixed ranges and a digest. The tests share no state; the data-driven ones get their rows
 * from the slot of the same name ending in _data.
 */
#include "protocol/envelope.h"
#include "protocol/errors.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "contracts/presence.pb.h"
#include "contracts/sync.pb.h"
#include "support/test_main.h"

#include <google/protobuf/descriptor.h>

#include <QCryptographicHash>
#include <QTest>

using namespace tavo;
using tavo::v1::Envelope;

namespace {

// QByteArray::fromHex skips characters that are not hex digits instead of failing, so a mistyped
// frame becomes different bytes without any error.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

QByteArray encoded(const Envelope &envelope) { return toBuffer(envelope); }

} // namespace

class TestEnvelope : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void goldenFrames_data();
    void goldenFrames();
    void bodyCaseOfDecodedFrame_data();
    void bodyCaseOfDecodedFrame();
    void garbageFailsToDecode_data();
    void garbageFailsToDecode();
    void secondBodyCaseReplacesFirst();
    void sharedMessageTypeKeepsCasesApart();
    void bodyText_data();
    void bodyText();
    void valueOfLooksUpByNumber();
    void bodyOneofMatchesSchema();
};

void TestEnvelope::goldenFrames_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    // The tag is (86 << 3) | 2 = 690, which as a varint is b2 05. The length 00 follows, because
    // an empty message still has to be written for its case to survive.
    Envelope heartbeat;
    heartbeat.set_request_id(1);
    heartbeat.mutable_heartbeat();
    QTest::newRow("heartbeat request 1") << encoded(heartbeat) << hex("0801b20500");

    // No request id is set, so none is written: the frame starts at the body's tag, ea 03 (field
    // 61), then length 4 and the two ids as 08 05 and 10 07.
    Envelope typing;
    typing.mutable_typing_event()->set_chat_id(5);
    typing.mutable_typing_event()->set_account_id(7);
    QTest::newRow("typing push") << encoded(typing) << hex("ea0304080510" "07");

    Envelope listChats;
    listChats.set_request_id(2);
    listChats.mutable_list_chats();
    QTest::newRow("empty request keeps its case") << encoded(listChats) << hex("0802da0800");

    // The field tracks presence: a 0 that was set is written as 08 00, while the typing push
    // above, which never sets it, has no such bytes.
    Envelope bare;
    bare.set_request_id(0);
    QTest::newRow("request id 0 set explicitly") << encoded(bare) << hex("0800");
}

void TestEnvelope::goldenFrames()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
    // The same bytes decode back to an envelope that encodes identically.
    QCOMPARE(encoded(fromBuffer(bytes)).toHex(' '), expected.toHex(' '));
}

void TestEnvelope::bodyCaseOfDecodedFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("body");
    QTest::addColumn<quint64>("requestId");

    QTest::newRow("request id only") << hex("0807") << int(Envelope::BODY_NOT_SET) << quint64(7);
    // Zero bytes are a valid encoding of a message with nothing set, so this decodes without an
    // error and reads as request id 0.
    QTest::newRow("empty frame") << QByteArray() << int(Envelope::BODY_NOT_SET) << quint64(0);
    // Free numbers around the body's ranges are unknown fields, not cases.
    QTest::newRow("tag 17") << hex("08018a0100") << int(Envelope::BODY_NOT_SET) << quint64(1);
    // c2 01 is the varint 194 = (24 << 3) | 2: field 24, length-delimited, followed by length 0.
    // The neighbouring rows are built the same way, each just outside or on the edge of a range.
    QTest::newRow("tag 24") << hex("0801c20100") << int(Envelope::BODY_NOT_SET) << quint64(1);
    QTest::newRow("tag 34") << hex("0801920200") << int(Envelope::BODY_NOT_SET) << quint64(1);
    QTest::newRow("tag 214") << hex("0801b20d00") << int(Envelope::BODY_NOT_SET) << quint64(1);
    QTest::newRow("tag 10 hello") << hex("08015200") << int(Envelope::kHello) << quint64(1);
    QTest::newRow("tag 213 last case") << hex("0801aa0d00") << int(Envelope::kQrLoginPreviewResult) << quint64(1);
    QTest::newRow("error reply") << hex("0803a2060408091200") << int(Envelope::kError) << quint64(3);
}

void TestEnvelope::bodyCaseOfDecodedFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, body);
    QFETCH(quint64, requestId);
    const Envelope envelope = fromBuffer(bytes);
    QCOMPARE(int(whichBody(envelope)), body);
    QCOMPARE(quint64(envelope.request_id()), requestId);
    // Whatever was not understood is written back unchanged.
    QCOMPARE(encoded(envelope).toHex(' '), bytes.toHex(' '));
}

void TestEnvelope::garbageFailsToDecode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("truncated varint") << hex("08");
    // Announces 5 bytes for field 86, but the frame ends there.
    QTest::newRow("length past the end") << hex("b20505");
    QTest::newRow("wire type 7") << hex("0f");
    QTest::newRow("field number 0") << hex("0001");
    // The outer frame is well formed: field 61 with one byte of content. That byte, 08, opens a
    // varint that never comes, so the failure of the nested message must fail the whole frame.
    QTest::newRow("body case with a bad inner message") << hex("ea030108");
    // Read as wire data, 'h' (0x68) is field 13 as a varint and 'e' is its value; then 'l' (0x6c)
    // is an end-group tag with no group open, which is refused.
    QTest::newRow("text") << QByteArray("hello, world");
}

void TestEnvelope::garbageFailsToDecode()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(WireDecodeError, fromBuffer(bytes));
}

void TestEnvelope::secondBodyCaseReplacesFirst()
{
    Envelope envelope;
    envelope.mutable_typing()->set_chat_id(4);
    // Merely asking for the mutable heartbeat selects that case and drops typing with its chat id,
    // so no byte of typing may remain in the encoding.
    envelope.mutable_heartbeat();
    QCOMPARE(whichBody(envelope), Envelope::kHeartbeat);
    QVERIFY(!envelope.has_typing());
    QCOMPARE(encoded(envelope).toHex(' '), hex("b20500").toHex(' '));
}

void TestEnvelope::sharedMessageTypeKeepsCasesApart()
{
    // Both bodies carry the same account, so after decoding only the field's tag can tell the
    // reply from the push.
    Envelope reply;
    reply.mutable_profile_updated()->mutable_account()->set_id(1);
    Envelope push;
    push.mutable_account_updated()->mutable_account()->set_id(1);

    const Envelope replyBack = fromBuffer(encoded(reply));
    const Envelope pushBack = fromBuffer(encoded(push));
    QCOMPARE(whichBody(replyBack), Envelope::kProfileUpdated);
    QCOMPARE(whichBody(pushBack), Envelope::kAccountUpdated);
    QCOMPARE(replyBack.profile_updated().account().id(), 1);
    QCOMPARE(pushBack.account_updated().account().id(), 1);
}

void TestEnvelope::bodyText_data()
{
    QTest::addColumn<int>("body");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << int(Envelope::BODY_NOT_SET) << "Envelope_Body.notSet";
    QTest::newRow("hello") << int(Envelope::kHello) << "Envelope_Body.hello";
    QTest::newRow("two words") << int(Envelope::kAccountUpdated) << "Envelope_Body.accountUpdated";
    QTest::newRow("last") << int(Envelope::kQrLoginPreviewResult) << "Envelope_Body.qrLoginPreviewResult";
}

void TestEnvelope::bodyText()
{
    QFETCH(int, body);
    QFETCH(QString, text);
    // The qualification is needed: inside the class, plain bodyText would find this test slot and
    // not the function under test.
    QCOMPARE(tavo::bodyText(EnvelopeBody(body)), text);
}

void TestEnvelope::valueOfLooksUpByNumber()
{
    using tavo::v1::ErrorCode;
    using tavo::v1::MessageKind;
    QCOMPARE(valueOf<MessageKind>(11), std::optional(tavo::v1::MESSAGE_KIND_LOCATION));
    QCOMPARE(valueOf<MessageKind>(0), std::optional(tavo::v1::MESSAGE_KIND_UNSPECIFIED));
    QCOMPARE(valueOf<MessageKind>(12), std::nullopt);
    QCOMPARE(valueOf<MessageKind>(-1), std::nullopt);
    QCOMPARE(valueOf<ErrorCode>(9), std::optional(tavo::v1::ERROR_CODE_INTERNAL));
    QCOMPARE(valueOf<ErrorCode>(10), std::nullopt);
    // The low 32 bits of 1 << 40 are all zero, so a lookup that narrowed the number first would
    // look for 0 instead of finding nothing.
    QCOMPARE(valueOf<ErrorCode>(1LL << 40), std::nullopt);
    QCOMPARE(wireName(tavo::v1::ERROR_CODE_RATE_LIMITED), QStringLiteral("ERROR_CODE_RATE_LIMITED"));
}

// The body oneof: exactly the tags 10-16, 20-23, 30-33 and 40-213, each case a message of the
// package, its lowerCamel name the JSON name of the field. The fingerprint pins the whole table
// (tag, case and message name), so a slip in any row shows up as a changed digest.
void TestEnvelope::bodyOneofMatchesSchema()
{
    const auto *descriptor = Envelope::descriptor();
    // The count includes the synthetic oneof that protobuf makes for a proto3 optional field, so
    // adding such a field to the envelope fails here too.
    QCOMPARE(descriptor->oneof_decl_count(), 1);
    const auto *body = descriptor->oneof_decl(0);
    QCOMPARE(QString::fromStdString(body->name()), QStringLiteral("body"));

    QList<int> expectedTags;
    for (auto [from, to] : {std::pair{10, 16}, {20, 23}, {30, 33}, {40, 213}})
        for (int tag = from; tag <= to; ++tag)
            expectedTags.append(tag);
    // 7 + 4 + 4 + 174 tags in the four ranges make 189; a body added to the schema changes this
    // number, the ranges and the digest together.
    QCOMPARE(body->field_count(), 189);

    QList<int> tags;
    QByteArray table;
    for (int i = 0; i < body->field_count(); ++i) {
        const auto *field = body->field(i);
        tags.append(field->number());
        QCOMPARE(field->type(), google::protobuf::FieldDescriptor::TYPE_MESSAGE);
        QCOMPARE(QString::fromStdString(field->message_type()->file()->package()), QStringLiteral("tavo.v1"));
        // Rows follow the order of the descriptor, and only the separate tag list is sorted.
        // Moving a field within the oneof therefore changes the digest even when its number and
        // names stay the same.
        table += QByteArray::number(field->number()) + ' ' + QByteArray::fromStdString(field->json_name()) + ' '
            + QByteArray::fromStdString(field->message_type()->name()) + '\n';
    }
    std::sort(tags.begin(), tags.end());
    QCOMPARE(tags, expectedTags);

    // Outside the oneof the envelope has only its request number.
    QCOMPARE(descriptor->field_count(), 190);
    const auto *requestId = descriptor->FindFieldByNumber(1);
    // Ends the test here if field 1 is gone, before the pointer is dereferenced below.
    QVERIFY(requestId);
    QCOMPARE(requestId->type(), google::protobuf::FieldDescriptor::TYPE_UINT64);
    QCOMPARE(QString::fromStdString(requestId->json_name()), QStringLiteral("requestId"));

    // The first 16 hex digits, 64 bits of the digest, are compared. A mismatch tells only that
    // some row differs, not which one.
    QCOMPARE(QCryptographicHash::hash(table, QCryptographicHash::Sha256).toHex().left(16),
             QByteArray("2a2ea6db4b43a428"));
}

TAVO_TEST_GUILESS_MAIN(TestEnvelope)
#include "tst_envelope.moc"
