// Encoding rules of the wire schema: what goes on the wire for the requests the client builds,
// presence of fields set to their defaults, and what survives a decode and re-encode.

#include "protocol/envelope.h"

#include "contracts/auth.pb.h"
#include "contracts/calls.pb.h"
#include "contracts/chat.pb.h"
#include "contracts/contacts.pb.h"
#include "contracts/notification.pb.h"
#include "contracts/sync.pb.h"
#include "support/test_main.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <QTest>

#include <memory>

using namespace tavo;
namespace pb = google::protobuf;
namespace v1 = tavo::v1;

namespace {

QByteArray hexBytes(const char *text) { return QByteArray::fromHex(text); }

std::unique_ptr<pb::Message> newMessage(const QString &typeName)
{
    const auto *descriptor =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName("tavo.v1." + typeName.toStdString());
    if (!descriptor)
        return nullptr;
    return std::unique_ptr<pb::Message>(pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

} // namespace

class TestWireSchema : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestBytes_data();
    void requestBytes();
    void unpackedRepeatedAccepted();
    void defaultValueIsPresent_data();
    void defaultValueIsPresent();
    void unknownFieldSurvives_data();
    void unknownFieldSurvives();
    void unknownEnumReadsAsUnspecified_data();
    void unknownEnumReadsAsUnspecified();
    void absentMessageFieldReadsEmpty();
    void everyMessageFieldIsProto2Optional();
};

void TestWireSchema::requestBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    {
        v1::Hello m;
        m.set_protocol_version(1);
        m.set_client_name("tavo_client");
        m.set_client_version("1.0.43");
        QTest::newRow("hello without resume token") << toBuffer(m) << hexBytes("0801120b7461766f5f636c69656e741a06312e302e3433");
        m.set_session_resume("r");
        QTest::newRow("hello with resume token") << toBuffer(m) << hexBytes("0801120b7461766f5f636c69656e741a06312e302e34332201" "72");
    }
    {
        v1::LoginRequest m;
        m.set_email("a@b");
        m.set_password("p");
        m.set_nickname("");
        QTest::newRow("login by e-mail keeps an empty nickname") << toBuffer(m) << hexBytes("0a036140621201701a00");
    }
    {
        v1::UpdateProfileRequest m;
        m.set_display_name("N");
        m.set_avatar_file_id("");
        QTest::newRow("profile update removing the avatar") << toBuffer(m) << hexBytes("0a014e2200");
    }
    {
        v1::SendMessageRequest m;
        m.set_chat_id(5);
        m.set_client_msg_id("a");
        m.set_kind(v1::MESSAGE_KIND_TEXT);
        m.set_text("hi");
        QTest::newRow("message without reply or attachment") << toBuffer(m) << hexBytes("08051201611801220268" "69");
    }
    {
        v1::SetChatMuteRequest m;
        m.set_chat_id(1);
        m.set_muted_until_unix(-1);
        QTest::newRow("mute forever is a ten-byte varint") << toBuffer(m) << hexBytes("080110ffffffffffffffffff01");
    }
    {
        v1::SetChatAutoDeleteRequest m;
        m.set_chat_id(1);
        m.set_seconds(0);
        QTest::newRow("auto-delete off is written") << toBuffer(m) << hexBytes("08011000");
        m.set_seconds(2592000);
        QTest::newRow("auto-delete 30 days") << toBuffer(m) << hexBytes("0801" "10809a9e01");
    }
    {
        v1::GetMessagesRequest m;
        m.set_chat_id(1);
        m.set_limit(50);
        m.set_before_seq(10);
        QTest::newRow("history page") << toBuffer(m) << hexBytes("08011832200a");
    }
    {
        v1::CreateGroupRequest m;
        m.set_title("g");
        QTest::newRow("group with title only") << toBuffer(m) << hexBytes("0a0167");
    }
    {
        v1::UpdateGroupRequest m;
        m.set_chat_id(1);
        m.set_username("");
        QTest::newRow("group made private") << toBuffer(m) << hexBytes("08012a00");
    }
    {
        v1::SetMemberRightsRequest m;
        m.set_chat_id(1);
        m.set_account_id(2);
        m.set_action(v1::MEMBER_ACTION_SET_MASK);
        m.set_rights_mask(uint64_t(1) << 63);
        QTest::newRow("rights mask with the top bit") << toBuffer(m) << hexBytes("080110021804208080808080808080" "8001");
    }
    {
        v1::LinkDiscussionRequest m;
        m.set_chat_id(1);
        m.set_discussion_chat_id(0);
        QTest::newRow("unlink discussion") << toBuffer(m) << hexBytes("08011000");
    }
    {
        v1::CreatePollRequest m;
        m.set_chat_id(1);
        m.set_question("q");
        m.add_options("a");
        m.add_options("b");
        m.set_quiz(true);
        m.add_correct_idx(0);
        m.add_correct_idx(2);
        QTest::newRow("quiz with packed correct options") << toBuffer(m) << hexBytes("080112017" "11a01611a0162480152020002");
    }
    {
        v1::UpdateTaskRequest m;
        m.set_chat_id(1);
        m.set_seq(2);
        m.set_task_id(3);
        m.set_text("t");
        m.set_base_version(4);
        m.set_due_at_unix(0);
        QTest::newRow("task edit removing the due time") << toBuffer(m) << hexBytes("0801100218032201742804" "4000");
    }
    {
        v1::UpdateTaskRequest m;
        m.set_chat_id(1);
        m.set_seq(2);
        m.set_task_id(3);
        m.set_base_version(4);
        m.set_status(v1::TASK_STATUS_IN_PROGRESS);
        QTest::newRow("task status change has no text") << toBuffer(m) << hexBytes("080110021803280458" "02");
    }
    {
        v1::AddTaskRequest m;
        m.set_chat_id(1);
        m.set_seq(2);
        m.set_text("t");
        m.set_priority(0);
        m.set_note("");
        QTest::newRow("task without assignee or due time") << toBuffer(m) << hexBytes("080110021a0174" "30003a00");
    }
    {
        v1::InstallEmojiSetRequest m;
        m.set_set_id(0);
        m.set_install_token("abc");
        QTest::newRow("emoji set by token") << toBuffer(m) << hexBytes("0800120361" "6263");
        m.set_set_id(7);
        m.set_install_token("");
        QTest::newRow("emoji set by id") << toBuffer(m) << hexBytes("08071200");
    }
    {
        v1::AddEmojiRequest m;
        m.set_set_id(1);
        m.set_file_id("f");
        m.set_name("n");
        m.set_tags("");
        m.set_animated(false);
        QTest::newRow("emoji with empty tags") << toBuffer(m) << hexBytes("080112016" "61a016e22002800");
    }
    {
        v1::CallStartRequest m;
        m.set_chat_id(9);
        m.set_type(v1::CALL_TYPE_AUDIO);
        m.set_sdp_offer("");
        QTest::newRow("group call start") << toBuffer(m) << hexBytes("080910011a00");
    }
    {
        v1::CallEndRequest m;
        m.set_call_id(5);
        m.set_reason(v1::CALL_END_REASON_UNSPECIFIED);
        QTest::newRow("call end without reason") << toBuffer(m) << hexBytes("08051000");
    }
    {
        v1::ListCallsRequest m;
        m.set_missed_only(false);
        m.set_limit(200);
        QTest::newRow("call history") << toBuffer(m) << hexBytes("08001" "0c801");
    }
    {
        v1::SetChatNotifyRuleRequest m;
        m.set_chat_id(3);
        QTest::newRow("remove a chat rule") << toBuffer(m) << hexBytes("0803");
        auto *rule = m.mutable_rule();
        rule->set_chat_id(3);
        rule->set_muted(true);
        QTest::newRow("muted until changed by hand") << toBuffer(m) << hexBytes("0803120408031001");
    }
    {
        QTest::newRow("message without fields") << toBuffer(v1::ContactRemoved()) << QByteArray();
    }
}

void TestWireSchema::requestBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(bytes.toHex(' '), expected.toHex(' '));
}

void TestWireSchema::unpackedRepeatedAccepted()
{
    v1::CreatePollRequest m;
    QVERIFY(m.ParseFromString(hexBytes("50005002").toStdString()));
    QCOMPARE(m.correct_idx_size(), 2);
    QCOMPARE(m.correct_idx(0), 0);
    QCOMPARE(m.correct_idx(1), 2);
    // Written back packed.
    QCOMPARE(toBuffer(m).toHex(' '), hexBytes("52020002").toHex(' '));
}

void TestWireSchema::defaultValueIsPresent_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("field");
    QTest::newRow("empty text") << "Message" << "text";
    QTest::newRow("false") << "Message" << "deleted";
    QTest::newRow("reply to seq 0") << "Message" << "reply_to_seq";
    QTest::newRow("uint32 zero") << "Chat" << "auto_delete_after";
    QTest::newRow("uint32 zero with presence") << "AccountSettings" << "auto_delete_private_after";
    QTest::newRow("enum zero") << "CallEndRequest" << "reason";
    QTest::newRow("double zero") << "GeoPoint" << "accuracy_m";
    QTest::newRow("empty message") << "Message" << "attachment";
}

// A field set to its default is written and reads back as present; one never set is absent.
void TestWireSchema::defaultValueIsPresent()
{
    QFETCH(QString, type);
    QFETCH(QString, field);
    auto message = newMessage(type);
    QVERIFY(message);
    const auto *fd = message->GetDescriptor()->FindFieldByName(field.toStdString());
    QVERIFY(fd);
    const auto *reflection = message->GetReflection();

    auto unset = newMessage(type);
    QVERIFY(unset->ParseFromString(message->SerializeAsString()));
    QVERIFY(!unset->GetReflection()->HasField(*unset, fd));
    QCOMPARE(message->ByteSizeLong(), size_t(0));

    switch (fd->cpp_type()) {
    case pb::FieldDescriptor::CPPTYPE_STRING: reflection->SetString(message.get(), fd, ""); break;
    case pb::FieldDescriptor::CPPTYPE_BOOL: reflection->SetBool(message.get(), fd, false); break;
    case pb::FieldDescriptor::CPPTYPE_INT64: reflection->SetInt64(message.get(), fd, 0); break;
    case pb::FieldDescriptor::CPPTYPE_UINT32: reflection->SetUInt32(message.get(), fd, 0); break;
    case pb::FieldDescriptor::CPPTYPE_DOUBLE: reflection->SetDouble(message.get(), fd, 0.0); break;
    case pb::FieldDescriptor::CPPTYPE_ENUM: reflection->SetEnumValue(message.get(), fd, 0); break;
    case pb::FieldDescriptor::CPPTYPE_MESSAGE: reflection->MutableMessage(message.get(), fd); break;
    default: QFAIL("type not covered by this test");
    }
    const std::string wire = message->SerializeAsString();
    QVERIFY(!wire.empty());
    QCOMPARE(int(uint8_t(wire[0]) >> 3), fd->number());

    auto back = newMessage(type);
    QVERIFY(back->ParseFromString(wire));
    QVERIFY(back->GetReflection()->HasField(*back, fd));
}

void TestWireSchema::unknownFieldSurvives_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    // Field 99 as a varint (tag 98 06), as text (9a 06) and inside a nested record.
    QTest::newRow("varint in a record") << "Chat" << hexBytes("0801" "980607");
    QTest::newRow("text in a request") << "SendMessageRequest" << hexBytes("0805" "9a06026869");
    QTest::newRow("inside a nested record") << "NewMessage" << hexBytes("0a05" "0801980601");
}

void TestWireSchema::unknownFieldSurvives()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    auto message = newMessage(type);
    QVERIFY(message);
    QVERIFY(message->ParseFromString(bytes.toStdString()));
    QCOMPARE(QByteArray::fromStdString(message->SerializeAsString()).toHex(' '), bytes.toHex(' '));
}

void TestWireSchema::unknownEnumReadsAsUnspecified_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("reencoded");
    // The number not understood is kept aside and written after the known fields.
    QTest::newRow("error code 42") << "Error" << "code" << hexBytes("082a" "1203626164") << hexBytes("1203626164" "082a");
    QTest::newRow("message kind 12") << "Message" << "kind" << hexBytes("0801" "280c") << hexBytes("0801" "280c");
    QTest::newRow("update kind 15") << "Update" << "kind" << hexBytes("100f" "1801") << hexBytes("1801" "100f");
    QTest::newRow("call end reason 7") << "CallEnded" << "reason" << hexBytes("1007") << hexBytes("1007");
}

void TestWireSchema::unknownEnumReadsAsUnspecified()
{
    QFETCH(QString, type);
    QFETCH(QString, field);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, reencoded);
    auto message = newMessage(type);
    QVERIFY(message->ParseFromString(bytes.toStdString()));
    const auto *fd = message->GetDescriptor()->FindFieldByName(field.toStdString());
    const auto *reflection = message->GetReflection();
    QCOMPARE(reflection->GetEnumValue(*message, fd), 0);
    QVERIFY(QString::fromStdString(reflection->GetEnum(*message, fd)->name()).endsWith("_UNSPECIFIED"));
    QCOMPARE(QByteArray::fromStdString(message->SerializeAsString()).toHex(' '), reencoded.toHex(' '));
}

void TestWireSchema::absentMessageFieldReadsEmpty()
{
    v1::SetChatNotifyRuleRequest m;
    QVERIFY(m.ParseFromString(hexBytes("0803").toStdString()));
    QVERIFY(!m.has_rule());
    QCOMPARE(m.rule().chat_id(), 0);
    QCOMPARE(m.rule().muted(), false);

    v1::NotificationPrefs prefs;
    QVERIFY(!prefs.has_channels());
    QCOMPARE(prefs.channels().enabled(), false);

    v1::PinnedMessage pinned;
    QVERIFY(!pinned.has_message());
}

// Every singular field of the package has explicit presence, and repeated numbers are packed.
void TestWireSchema::everyMessageFieldIsProto2Optional()
{
    std::vector<const pb::FileDescriptor *> files;
    const auto *pool = pb::DescriptorPool::generated_pool();
    for (const char *name : {"auth", "calls", "chat", "contacts", "envelope", "media", "model", "notification",
                             "presence", "push", "sync"}) {
        const auto *file = pool->FindFileByName(std::string("contracts/") + name + ".proto");
        QVERIFY2(file, name);
        files.push_back(file);
    }
    int messages = 0;
    for (const auto *file : files) {
        QCOMPARE(QString::fromStdString(file->package()), QStringLiteral("tavo.v1"));
        for (int i = 0; i < file->message_type_count(); ++i) {
            const auto *message = file->message_type(i);
            ++messages;
            for (int f = 0; f < message->field_count(); ++f) {
                const auto *field = message->field(f);
                const QString where = QString::fromStdString(field->full_name());
                if (field->is_repeated()) {
                    if (field->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING
                        && field->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE)
                        QVERIFY2(field->is_packed(), qPrintable(where));
                } else {
                    QVERIFY2(field->has_presence(), qPrintable(where));
                }
            }
        }
        for (int i = 0; i < file->enum_type_count(); ++i) {
            const auto *e = file->enum_type(i);
            QVERIFY2(e->value(0)->number() == 0 && QString::fromStdString(e->value(0)->name()).endsWith("_UNSPECIFIED"),
                     e->name().c_str());
        }
    }
    QCOMPARE(messages, 224);
}

TAVO_TEST_GUILESS_MAIN(TestWireSchema)
#include "tst_wire_schema.moc"
