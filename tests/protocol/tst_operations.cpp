// One table over every typed operation of the connection: the body case sent, exactly
// which request fields are present (and their values), the limit the request runs under, the
// result on the expected reply case, the outcome on another case and on an `error` reply.

#include "connection_test_support.h"

#include "protocol/connection.h"
#include "protocol/envelope.h"
#include "protocol/errors.h"

#include "support/test_main.h"
#include "test_server.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QTest>

#include <functional>
#include <memory>

using namespace tavo;
using namespace tavo::testing;
using namespace tavo::testserver;
using namespace tavo::v1;
using namespace std::chrono_literals;

namespace {

// Turns a message into its wire bytes, so that results of many different types can be compared as
// one QByteArray. A message with no fields set gives an empty array.
template <typename M>
QByteArray enc(const M &message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}
// Lists need their item boundaries kept. Each item is written as its size, a colon and its bytes,
// so items "ab", "c" become 2:ab1:c while "a", "bc" become 1:a2:bc; plain concatenation would make
// both abc. One empty message gives 0: and so differs from an empty list, which gives no bytes.
// Overload resolution prefers this template to the one above for a QList because it is more
// specialised.
template <typename M>
QByteArray enc(const QList<M> &list)
{
    QByteArray out;
    for (const M &item : list) {
        const QByteArray bytes = enc(item);
        out += QByteArray::number(bytes.size()) + ':' + bytes;
    }
    return out;
}
// Goes through a QList so that a repeated field read from a reply gets the same size-prefixed form
// as a list returned by an operation. The items are copied, which is harmless at the size of these
// replies.
template <typename M>
QByteArray enc(const google::protobuf::RepeatedPtrField<M> &list)
{
    return enc(QList<M>(list.begin(), list.end()));
}
// As a non-template, this wins for an argument that is exactly int64_t. A plain int would instead
// deduce M = int in the first template and fail to compile, so cast such values first.
QByteArray enc(int64_t number) { return QByteArray::number(number); }

using Invoke = std::function<QCoro::Task<QByteArray>(TavoConnection &)>;
using Extract = std::function<QByteArray(const Envelope &)>;

// One call of one operation together with all that is expected of it. The rows in table() fill the
// members by position, so a member that is moved, or added anywhere but at the end, shifts the
// meaning of the initialisers.
struct Row {
    // The part before the first space is what operationOf() counts, so variants of one operation
    // must start with the same word. The whole name becomes the test tag and should be unique.
    QString name;         // operation name, then the variant in brackets
    // Called several times for one row and with different connections, so it must start a new call
    // each time and keep no state between calls.
    Invoke invoke;
    Envelope::BodyCase requestCase;
    // A field written with its default, such as before_seq: 0, matters where the field tracks
    // presence: set to 0 and not set are then different requests, and the comparison in exchange()
    // tells them apart.
    QString request;      // the request message in text format: exactly its fields
    // The names must be those of string fields in the request message. They must not appear in
    // `request`, because exchange() clears them from the sent copy before it compares.
    QStringList uuids;    // fields holding a fresh UUID (checked, then left out of the comparison)
    // Read only by everyOperationRunsUnderItsLimit(); the answered exchanges do not depend on it.
    Limit limit;
    // This also decides what operations() expects from a bare kOk reply: success with
    // BODY_NOT_SET, a TavoStateError with any other case.
    Envelope::BodyCase replyCase; // BODY_NOT_SET: the reply is ignored
    QString reply;        // the reply body in text format
    // Applied to the envelope the test built itself, not to what the connection received, so the
    // expected value does not pass through the code under test.
    Extract result;       // the operation's result for that reply
};

// The operation's result, encoded for comparison ("void" for none).
template <typename T>
QCoro::Task<QByteArray> encoded(QCoro::Task<T> task)
{
    // A void task has no value to hand to enc(), so the branch must be chosen at compile time;
    // with a plain if, the other branch would not compile for T = void. The task is a by-value
    // parameter and therefore lives in this coroutine's frame until the awaited operation is done.
    if constexpr (std::is_void_v<T>) {
        co_await task;
        co_return QByteArray("void");
    } else {
        co_return enc(co_await task);
    }
}

// CALL(heartbeat()) becomes a lambda that returns encoded(c.heartbeat()). The arguments are
// evaluated when the lambda runs, not when the table is built, so each invocation is a complete
// new call. The connection is passed by reference and must outlive the returned task.
#define CALL(...) [](TavoConnection &c) { return encoded(c.__VA_ARGS__); }
// Expands to the same code as CALL; encoded() finds the void case from the task's type. The
// separate name only tells the reader that the row expects "void".
#define CALL_VOID(...) CALL(__VA_ARGS__)
// For operations that return the whole reply body: WHOLE(heartbeat_ack) encodes e.heartbeat_ack().
#define WHOLE(getter) [](const Envelope &e) { return enc(e.getter()); }
// For operations that return one field of the reply body. PART(favorites_chat, chat_id) reads an
// int64_t, so the reply chat_id: 77 is expected as the text 77. PART(contact_list, contacts) reads
// a repeated field and uses the list form instead.
#define PART(getter, part) [](const Envelope &e) { return enc(e.getter().part()); }
// The text must stay equal to the one encoded() returns for a void task, since operations()
// compares the two.
const Extract none = [](const Envelope &) { return QByteArray("void"); };
constexpr auto NOREPLY = Envelope::BODY_NOT_SET;

// Has to agree with deviceText field by field; a change in only one of them fails the login and
// register rows. The model and the system version are set to empty strings on purpose of the
// comparison: the expected text lists them as present and empty.
DeviceInfo device()
{
    DeviceInfo d;
    d.set_device_type("linux");
    d.set_device_model("");
    d.set_os_version("");
    d.set_client_version("1.0.43");
    return d;
}
// Includes the field name device_info, so it can be dropped into any request text that has such a
// field. The attachment, entities and point texts are built the same way.
const char *deviceText = "device_info { device_type: 'linux' device_model: '' os_version: '' client_version: '1.0.43' }";

// Mirrored by attachmentText. The rows for sending, editing, scheduling and suggesting pass this
// value and expect that text inside the request.
Attachment attachment()
{
    Attachment a;
    a.set_file_id("f1");
    a.set_mime("image/png");
    return a;
}
const char *attachmentText = "attachment { file_id: 'f1' mime: 'image/png' }";

// A list of one entity, mirrored by entitiesText. The offset is 0 and still set explicitly, as the
// expected text names it.
QList<Entity> entities()
{
    Entity e;
    e.set_type("bold");
    e.set_offset(0);
    e.set_length(2);
    return {e};
}
const char *entitiesText = "entities { type: 'bold' offset: 0 length: 2 }";

// Both numbers are exact in binary (55 + 3/4 and 37 + 5/8), so the values sent and the values
// parsed from pointText compare equal without any rounding tolerance.
GeoPoint point()
{
    GeoPoint p;
    p.set_latitude(55.75);
    p.set_longitude(37.625);
    return p;
}
const char *pointText = "point { latitude: 55.75 longitude: 37.625 }";

// An instant with a millisecond part and a zone one hour east of UTC. The zone must not move the
// timestamp: reading the local clock time as if it were UTC would give 1700003600 seconds instead
// of 1700000000.
QDateTime when() { return QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone(3600)); }
// The 1700000000123 ms split into 1700000000 whole seconds and 123 ms, which is 123000000 ns. The
// field name is left out because the requests use different ones: last_at, occurred_at and
// publish_at.
const char *whenText = "{ seconds: 1700000000 nanos: 123000000 }";

// Only groups.enabled is set, so the expected request holds that one nested field and nothing
// else.
NotificationPrefs prefs()
{
    NotificationPrefs p;
    // mutable_groups() creates the nested message, which makes groups itself present even though
    // the value inside is false.
    p.mutable_groups()->set_enabled(false);
    return p;
}

// The rule carries no chat id of its own. The expected request has chat_id: 9 beside the rule,
// taken from the first argument of setChatNotifyRule().
ChatNotifyRule rule()
{
    ChatNotifyRule r;
    r.set_muted(true);
    return r;
}

QString t(const char *text) { return QString::fromUtf8(text); }
// Joins pieces of text format with one space, so that neighbouring fields stay separate. A piece
// may end with a bare field name whose value is the next piece: "publish_at" and whenText give
// publish_at { seconds: ... }, which is valid because text format needs no colon before a nested
// message.
QString cat(std::initializer_list<QString> parts)
{
    QStringList out(parts);
    return out.join(QLatin1Char(' '));
}

// Builds the rows that the slots of TestOperations walk through. An operation with optional
// arguments has several rows, one leaving them out and another passing them, often as 0 or an
// empty string, to pin that "not given" sends no field while "given as 0" does. For example,
// setMemberRights without a mask has no rights_mask, and with mask 0 it has rights_mask: 0. A new
// operation needs a row here and a new count in tableCoversEveryOperation().
QList<Row> table()
{
    // The name crashReport() is expected to send when the caller gives none. It contains the Qt
    // version found at run time, so it cannot be a fixed string in the row. The row inserts both
    // values with one two-argument arg() call, which replaces %1 and %2 in a single pass and
    // leaves any percent sign inside the values alone.
    const QString qtName = QStringLiteral("Tavo (Qt %1)").arg(QLatin1String(qVersion()));
    // The default platform text, which the row expects separately from the client name. The row
    // with all arguments given shows that both defaults give way to the caller's values.
    const QString qtPlatform = QStringLiteral("Qt %1").arg(QLatin1String(qVersion()));
    // Some rows pin rules that are easy to miss. addTask() drops an assignee of 0 and a due time
    // of -5 but still sends priority 0. setTaskStatus() travels as kUpdateTask, without text.
    // callMediaState(50, true, false) means screen on and video off. history() asks for 50
    // messages and listCalls() for 200 entries unless told otherwise. The heartbeat row runs under
    // Limit::heartbeat, the two sendMessage rows under Limit::send and the rest under
    // Limit::request.
    return {
        // ---- Handshake and sign-in ----
        {"heartbeat", CALL(heartbeat()), Envelope::kHeartbeat, "", {}, Limit::heartbeat,
         Envelope::kHeartbeatAck, "server_time_unix_ms: 5", WHOLE(heartbeat_ack)},
        {"login [email]", CALL(login(device(), QStringLiteral("a@b.c"), std::nullopt, QStringLiteral("pw"))),
         Envelope::kLogin, cat({"email: 'a@b.c' password: 'pw' nickname: ''", t(deviceText)}), {}, Limit::request,
         Envelope::kAuthResult, "access_token: 'at' account { id: 3 }", WHOLE(auth_result)},
        {"login [nickname]", CALL(login(device(), std::nullopt, QStringLiteral("nick"), QString())),
         Envelope::kLogin, cat({"email: '' password: '' nickname: 'nick'", t(deviceText)}), {}, Limit::request,
         Envelope::kAuthResult, "access_token: 'at'", WHOLE(auth_result)},
        {"register", CALL(registerAccount(device(), QStringLiteral("Name"), QStringLiteral("e@x"), QStringLiteral("pw"), QStringLiteral("user"))),
         Envelope::kRegister, cat({"email: 'e@x' password: 'pw' username: 'user' display_name: 'Name'", t(deviceText)}), {},
         Limit::request, Envelope::kAuthResult, "refresh_token: 'rt'", WHOLE(auth_result)},
        {"tokenAuth", CALL(tokenAuth(QStringLiteral("acc"))), Envelope::kTokenAuth, "access_token: 'acc'", {},
         Limit::request, Envelope::kAuthResult, "resume_token: 'rs'", WHOLE(auth_result)},
        {"tokenRefresh", CALL(tokenRefresh(QStringLiteral("ref"))), Envelope::kTokenRefresh, "refresh_token: 'ref'", {},
         Limit::request, Envelope::kAuthResult, "session_id: 's'", WHOLE(auth_result)},
        {"qrLoginPreview", CALL(qrLoginPreview(QStringLiteral("qt"))), Envelope::kQrLoginPreview, "token: 'qt'", {},
         Limit::request, Envelope::kQrLoginPreviewResult, "device_type: 'web'", WHOLE(qr_login_preview_result)},
        {"qrLoginConfirm", CALL_VOID(qrLoginConfirm(QStringLiteral("qt"))), Envelope::kQrLoginConfirm, "token: 'qt'", {},
         Limit::request, NOREPLY, "", none},

        // ---- Account, device sessions and profile ----
        {"getAccountSettings", CALL(getAccountSettings()), Envelope::kGetAccountSettings, "", {}, Limit::request,
         Envelope::kGetAccountSettingsResult, "settings { auto_session_days: 30 }", WHOLE(get_account_settings_result)},
        {"setAccountSettings [neither]", CALL_VOID(setAccountSettings()), Envelope::kSetAccountSettings, "settings {}", {},
         Limit::request, NOREPLY, "", none},
        {"setAccountSettings [one, 0]", CALL_VOID(setAccountSettings(std::nullopt, 0u)), Envelope::kSetAccountSettings,
         "settings { auto_delete_private_after: 0 }", {}, Limit::request, NOREPLY, "", none},
        {"setAccountSettings [both]", CALL_VOID(setAccountSettings(7u, 86400u)), Envelope::kSetAccountSettings,
         "settings { auto_session_days: 7 auto_delete_private_after: 86400 }", {}, Limit::request, NOREPLY, "", none},
        {"listSessions", CALL(listSessions(QStringLiteral("cur"))), Envelope::kListSessions, "current_session_id: 'cur'", {},
         Limit::request, Envelope::kListSessionsResult, "sessions { session_id: 's1' current: true }", WHOLE(list_sessions_result)},
        {"revokeSession", CALL_VOID(revokeSession(QStringLiteral("s2"))), Envelope::kRevokeSession, "session_id: 's2'", {},
         Limit::request, NOREPLY, "", none},
        {"revokeOtherSessions", CALL_VOID(revokeOtherSessions(QStringLiteral("s1"))), Envelope::kRevokeOtherSessions,
         "keep_session_id: 's1'", {}, Limit::request, NOREPLY, "", none},
        {"updateProfileEx [name only]", CALL(updateProfileEx(QStringLiteral("Disp"))), Envelope::kUpdateProfile,
         "display_name: 'Disp'", {}, Limit::request, Envelope::kProfileUpdated, "account { id: 4 display_name: 'Disp' }",
         PART(profile_updated, account)},
        {"updateProfileEx [all, empty avatar]", CALL(updateProfileEx(QStringLiteral("Disp"), QString(""), QStringLiteral("bio"), QStringLiteral("newu"))),
         Envelope::kUpdateProfile, "display_name: 'Disp' new_username: 'newu' bio: 'bio' avatar_file_id: ''", {},
         Limit::request, Envelope::kProfileUpdated, "account { id: 4 }", PART(profile_updated, account)},
        {"lookupProfile", CALL(lookupProfile(QStringLiteral("alice"))), Envelope::kGetProfileByUsername, "username: 'alice'", {},
         Limit::request, Envelope::kProfileByUsername, "account { id: 5 username: 'alice' }", PART(profile_by_username, account)},

        // ---- Sync, history and messages ----
        {"sync", CALL(sync(42)), Envelope::kSync, "last_update_id: 42", {}, Limit::request, Envelope::kUpdateBatch,
         "next_cursor: 43 has_more: false", WHOLE(update_batch)},
        {"history [beforeSeq 0]", CALL(history(9, 0)), Envelope::kGetMessages, "chat_id: 9 limit: 50 before_seq: 0", {},
         Limit::request, Envelope::kMessagePage, "last_seq: 12 messages { seq: 12 }", WHOLE(message_page)},
        {"sendMessage [minimal]", CALL(sendMessage(9, QStringLiteral("cid"), QStringLiteral("hi"), std::nullopt, {}, MESSAGE_KIND_TEXT)),
         Envelope::kSendMessage, "chat_id: 9 client_msg_id: 'cid' kind: MESSAGE_KIND_TEXT text: 'hi'", {}, Limit::send,
         Envelope::kMessageAccepted, "client_msg_id: 'cid' seq: 13", WHOLE(message_accepted)},
        {"sendMessage [all, reply to 0]", CALL(sendMessage(9, QStringLiteral("cid"), QString(), attachment(), entities(), MESSAGE_KIND_PHOTO, int64_t(0))),
         Envelope::kSendMessage,
         cat({"chat_id: 9 client_msg_id: 'cid' kind: MESSAGE_KIND_PHOTO text: ''", t(entitiesText), "reply_to_seq: 0", t(attachmentText)}),
         {}, Limit::send, Envelope::kMessageAccepted, "seq: 14", WHOLE(message_accepted)},
        {"editMessage [no attachment]", CALL(editMessage(9, 13, QString(), {})), Envelope::kEditMessage,
         "chat_id: 9 seq: 13 text: ''", {}, Limit::request, Envelope::kMessageUpdated, "message { seq: 13 }", WHOLE(message_updated)},
        {"editMessage [attachment, remove]", CALL(editMessage(9, 13, QStringLiteral("new"), entities(), attachment(), true)),
         Envelope::kEditMessage, cat({"chat_id: 9 seq: 13 text: 'new'", t(entitiesText), t(attachmentText), "remove_attachment: true"}),
         {}, Limit::request, Envelope::kMessageUpdated, "message { seq: 13 }", WHOLE(message_updated)},
        {"deleteMessage", CALL_VOID(deleteMessage(9, 13)), Envelope::kDeleteMessage, "chat_id: 9 seq: 13", {},
         Limit::request, NOREPLY, "", none},
        {"updateReadState", CALL(updateReadState(9, 12, 11)), Envelope::kUpdateReadState,
         "chat_id: 9 delivered_seq: 12 read_seq: 11", {}, Limit::request, Envelope::kUpdateReadStateAck,
         "delivered_seq: 12 read_seq: 11", WHOLE(update_read_state_ack)},
        {"sendTyping", CALL_VOID(sendTyping(9)), Envelope::kTyping, "chat_id: 9", {}, Limit::request, NOREPLY, "", none},
        {"setReaction", CALL_VOID(setReaction(9, 13, QStringLiteral("+1"))), Envelope::kSetReaction,
         "chat_id: 9 seq: 13 emoji: '+1'", {}, Limit::request, NOREPLY, "", none},
        {"pinMessage", CALL_VOID(pinMessage(9, 13)), Envelope::kPinMessage, "chat_id: 9 seq: 13", {}, Limit::request,
         NOREPLY, "", none},
        {"unpinMessage", CALL_VOID(unpinMessage(9)), Envelope::kUnpinMessage, "chat_id: 9", {}, Limit::request, NOREPLY,
         "", none},
        {"reportMessage", CALL_VOID(reportMessage(9, 13, QStringLiteral("spam"))), Envelope::kReportMessage,
         "chat_id: 9 seq: 13 reason: 'spam'", {}, Limit::request, NOREPLY, "", none},
        {"requestUpload", CALL(requestUpload(9, 1024, QStringLiteral("image/png"), QStringLiteral("abc"))),
         Envelope::kUploadFile, "chat_id: 9 size: 1024 mime: 'image/png' sha256: 'abc'", {}, Limit::request,
         Envelope::kFileUpload, "file_id: 'f9' upload_url: 'http://x/u'", WHOLE(file_upload)},
        {"requestDownload", CALL(requestDownload(QStringLiteral("f9"))), Envelope::kGetFile, "file_id: 'f9'", {},
         Limit::request, Envelope::kFileDownload, "file_id: 'f9' download_url: 'http://x/d'", WHOLE(file_download)},

        // ---- Chats, contacts and blocking ----
        {"listChats", CALL(listChats()), Envelope::kListChats, "", {}, Limit::request, Envelope::kChatList,
         "items { chat { id: 1 } }", WHOLE(chat_list)},
        {"openPrivateChat", CALL(openPrivateChat(QStringLiteral("bob"))), Envelope::kGetOrCreatePrivateChat,
         "peer_username: 'bob'", {}, Limit::request, Envelope::kPrivateChatInfo, "chat { id: 2 } created: true",
         WHOLE(private_chat_info)},
        {"getOrCreateFavorites", CALL(getOrCreateFavorites()), Envelope::kGetOrCreateFavorites, "", {}, Limit::request,
         Envelope::kFavoritesChat, "chat_id: 77", PART(favorites_chat, chat_id)},
        {"setChatMute", CALL_VOID(setChatMute(9, 0)), Envelope::kSetChatMute, "chat_id: 9 muted_until_unix: 0", {},
         Limit::request, NOREPLY, "", none},
        {"setChatAutoDelete", CALL_VOID(setChatAutoDelete(9, 3600u)), Envelope::kSetChatAutoDelete,
         "chat_id: 9 seconds: 3600", {}, Limit::request, NOREPLY, "", none},
        {"listContacts", CALL(listContacts()), Envelope::kListContacts, "", {}, Limit::request, Envelope::kContactList,
         "contacts { id: 1 } contacts { id: 2 }", PART(contact_list, contacts)},
        {"addContact", CALL(addContact(QStringLiteral("carol"))), Envelope::kAddContact, "username: 'carol'", {},
         Limit::request, Envelope::kContactAdded, "contact { id: 6 }", PART(contact_added, contact)},
        {"removeContact", CALL_VOID(removeContact(6)), Envelope::kRemoveContact, "account_id: 6", {}, Limit::request,
         NOREPLY, "", none},
        {"getBlocked", CALL(getBlocked()), Envelope::kGetBlocked, "", {}, Limit::request, Envelope::kAccountList,
         "accounts { id: 8 }", WHOLE(account_list)},
        {"blockUser", CALL_VOID(blockUser(QStringLiteral("dave"))), Envelope::kBlockUser, "username: 'dave'", {},
         Limit::request, NOREPLY, "", none},
        {"unblockUser", CALL_VOID(unblockUser(QStringLiteral("dave"))), Envelope::kUnblockUser, "username: 'dave'", {},
         Limit::request, NOREPLY, "", none},

        // ---- Notification preferences ----
        {"getNotificationPrefs", CALL(getNotificationPrefs()), Envelope::kGetNotificationPrefs, "", {}, Limit::request,
         Envelope::kGetNotificationPrefsResult, "prefs { inapp_sound: true }", PART(get_notification_prefs_result, prefs)},
        {"setNotificationPrefs", CALL_VOID(setNotificationPrefs(prefs())), Envelope::kSetNotificationPrefs,
         "prefs { groups { enabled: false } }", {}, Limit::request, NOREPLY, "", none},
        {"listChatNotifyRules", CALL(listChatNotifyRules()), Envelope::kListChatNotifyRules, "", {}, Limit::request,
         Envelope::kChatNotifyRuleList, "rules { chat_id: 9 muted: true }", PART(chat_notify_rule_list, rules)},
        {"setChatNotifyRule [no rule]", CALL_VOID(setChatNotifyRule(9, std::nullopt)), Envelope::kSetChatNotifyRule,
         "chat_id: 9", {}, Limit::request, NOREPLY, "", none},
        {"setChatNotifyRule [rule]", CALL_VOID(setChatNotifyRule(9, rule())), Envelope::kSetChatNotifyRule,
         "chat_id: 9 rule { muted: true }", {}, Limit::request, NOREPLY, "", none},

        // ---- Diagnostics ----
        {"diagEvent", CALL_VOID(diagEvent(QStringLiteral("camera.exception"), QStringLiteral("busy"), QString(), 3, when(), QStringLiteral("pc"))),
         Envelope::kDiagEvent,
         cat({"event: 'camera.exception' reason: 'busy' detail: '' device_model: 'pc' client_name: 'tavo_client'"
              " client_version: '1.0.43' count: 3 last_at",
              t(whenText)}),
         {}, Limit::request, NOREPLY, "", none},
        {"crashReport [defaults]", CALL_VOID(crashReport(QStringLiteral("trace"), when())), Envelope::kCrashReport,
         cat({QStringLiteral("client_name: '%1' client_version: '1.0.43' platform: '%2' stack: 'trace' occurred_at").arg(qtName, qtPlatform),
              t(whenText)}),
         {}, Limit::request, NOREPLY, "", none},
        {"crashReport [all given]", CALL_VOID(crashReport(QStringLiteral("trace"), when(), QStringLiteral("cn"), QStringLiteral("2.0"), QStringLiteral("linux"))),
         Envelope::kCrashReport,
         cat({"client_name: 'cn' client_version: '2.0' platform: 'linux' stack: 'trace' occurred_at", t(whenText)}), {},
         Limit::request, NOREPLY, "", none},

        // ---- Groups and invites ----
        {"createGroup [no key]", CALL(createGroup(QStringLiteral("G"), {QStringLiteral("a"), QStringLiteral("b")})),
         Envelope::kCreateGroup, "title: 'G' member_usernames: 'a' member_usernames: 'b'", {}, Limit::request,
         Envelope::kGroupInfo, "chat { id: 20 }", WHOLE(group_info)},
        {"createGroup [key]", CALL(createGroup(QString(), {}, QStringLiteral("key-1"))), Envelope::kCreateGroup,
         "title: '' client_msg_id: 'key-1'", {}, Limit::request, Envelope::kGroupInfo, "chat { id: 20 }", WHOLE(group_info)},
        {"updateGroup [id only]", CALL(updateGroup(20)), Envelope::kUpdateGroup, "chat_id: 20", {}, Limit::request,
         Envelope::kGroupInfo, "chat { id: 20 }", WHOLE(group_info)},
        {"updateGroup [all, empty title]", CALL(updateGroup(20, QStringLiteral("av"), QStringLiteral("desc"), QString(""), QStringLiteral("uname"), QStringLiteral("hi"))),
         Envelope::kUpdateGroup,
         "chat_id: 20 title: '' description: 'desc' avatar_file_id: 'av' username: 'uname' welcome_message: 'hi'", {},
         Limit::request, Envelope::kGroupInfo, "chat { id: 20 title: '' }", WHOLE(group_info)},
        {"deleteGroup", CALL_VOID(deleteGroup(20)), Envelope::kDeleteGroup, "chat_id: 20", {}, Limit::request, NOREPLY,
         "", none},
        {"leaveGroup", CALL_VOID(leaveGroup(20)), Envelope::kLeaveGroup, "chat_id: 20", {}, Limit::request, NOREPLY, "",
         none},
        {"chatMembers", CALL(chatMembers(20)), Envelope::kGetChatMembers, "chat_id: 20", {}, Limit::request,
         Envelope::kMemberList, "members { member { account_id: 3 } }", WHOLE(member_list)},
        {"addMember", CALL(addMember(20, QStringLiteral("eve"))), Envelope::kAddMember, "chat_id: 20 username: 'eve'", {},
         Limit::request, Envelope::kMemberInfo, "member { account_id: 7 rights: 0 }", WHOLE(member_info)},
        {"removeMember", CALL_VOID(removeMember(20, 7)), Envelope::kRemoveMember, "chat_id: 20 account_id: 7", {},
         Limit::request, NOREPLY, "", none},
        {"setMemberRights [no mask]", CALL(setMemberRights(20, 7, MEMBER_ACTION_PROMOTE)), Envelope::kSetMemberRights,
         "chat_id: 20 account_id: 7 action: MEMBER_ACTION_PROMOTE", {}, Limit::request, Envelope::kMemberInfo,
         "member { rights: 2 }", WHOLE(member_info)},
        {"setMemberRights [mask 0]", CALL(setMemberRights(20, 7, MEMBER_ACTION_SET_MASK, uint64_t(0))),
         Envelope::kSetMemberRights, "chat_id: 20 account_id: 7 action: MEMBER_ACTION_SET_MASK rights_mask: 0", {},
         Limit::request, Envelope::kMemberInfo, "member { rights: 0 }", WHOLE(member_info)},
        {"offerOwnership", CALL_VOID(offerOwnership(20, 7, true)), Envelope::kOwnerTransferOffer,
         "chat_id: 20 account_id: 7 stay_admin: true", {}, Limit::request, NOREPLY, "", none},
        {"respondOwnershipOffer", CALL_VOID(respondOwnershipOffer(20, false)), Envelope::kOwnerTransferRespond,
         "chat_id: 20 accept: false", {}, Limit::request, NOREPLY, "", none},
        {"createInvite [neither]", CALL(createInvite(20)), Envelope::kCreateInvite, "chat_id: 20", {}, Limit::request,
         Envelope::kInviteInfo, "token: 'tok'", WHOLE(invite_info)},
        {"createInvite [both, 0]", CALL(createInvite(20, 0, 5)), Envelope::kCreateInvite,
         "chat_id: 20 duration_seconds: 0 max_uses: 5", {}, Limit::request, Envelope::kInviteInfo, "token: 'tok'",
         WHOLE(invite_info)},
        {"listInvites", CALL(listInvites(20)), Envelope::kListInvites, "chat_id: 20", {}, Limit::request,
         Envelope::kInviteList, "invites { token: 't1' }", WHOLE(invite_list)},
        {"revokeInvite", CALL_VOID(revokeInvite(20, QStringLiteral("t1"))), Envelope::kRevokeInvite,
         "chat_id: 20 token: 't1'", {}, Limit::request, NOREPLY, "", none},
        {"joinByInvite", CALL(joinByInvite(QStringLiteral("t1"))), Envelope::kJoinByInvite, "token: 't1'", {},
         Limit::request, Envelope::kGroupInfo, "chat { id: 21 }", WHOLE(group_info)},
        {"listJoinRequests", CALL(listJoinRequests(20)), Envelope::kListJoinRequests, "chat_id: 20", {}, Limit::request,
         Envelope::kJoinRequestList, "requests { chat_id: 20 }", WHOLE(join_request_list)},
        {"decideJoinRequest", CALL_VOID(decideJoinRequest(20, 7, true)), Envelope::kDecideJoinRequest,
         "chat_id: 20 account_id: 7 approve: true", {}, Limit::request, NOREPLY, "", none},
        {"getAdminLog", CALL(getAdminLog(20)), Envelope::kGetAdminLog, "chat_id: 20", {}, Limit::request,
         Envelope::kAdminLogEvent, "entries { action: 'ban' }", WHOLE(admin_log_event)},

        // ---- Channels and posts ----
        {"createChannel", CALL(createChannel(QStringLiteral("Ch"), QString(), false, true, QStringLiteral("chan"))),
         Envelope::kCreateChannel,
         "title: 'Ch' description: '' username: 'chan' is_public: false join_requests_required: true", {},
         Limit::request, Envelope::kChannelInfo, "chat { id: 30 } created: true", WHOLE(channel_info)},
        {"previewChannel", CALL(previewChannel(QStringLiteral("chan"))), Envelope::kPreviewChannel, "username: 'chan'",
         {}, Limit::request, Envelope::kChannelPreview, "joined: false", WHOLE(channel_preview)},
        {"joinChannel", CALL(joinChannel(QStringLiteral("chan"))), Envelope::kJoinChannel, "username: 'chan'", {},
         Limit::request, Envelope::kJoinChannelResult, "requested: true", WHOLE(join_channel_result)},
        {"searchChannels", CALL(searchChannels(QStringLiteral("news"))), Envelope::kSearchChannels, "query: 'news'", {},
         Limit::request, Envelope::kSearchChannelsResult, "chats { id: 31 }", WHOLE(search_channels_result)},
        {"setChannelMemberRole", CALL(setChannelMemberRole(30, 7, CHANNEL_ROLE_EDITOR)), Envelope::kSetChannelMemberRole,
         "chat_id: 30 account_id: 7 role: CHANNEL_ROLE_EDITOR", {}, Limit::request, Envelope::kMemberInfo,
         "member { rights: 128 }", WHOLE(member_info)},
        {"addChannelSubscriber", CALL(addChannelSubscriber(30, QStringLiteral("eve"))), Envelope::kAddChannelSubscriber,
         "chat_id: 30 username: 'eve'", {}, Limit::request, Envelope::kMemberInfo, "member { account_id: 7 }",
         WHOLE(member_info)},
        {"setChannelBan", CALL_VOID(setChannelBan(30, 7, true, QString())), Envelope::kSetChannelBan,
         "chat_id: 30 account_id: 7 banned: true reason: ''", {}, Limit::request, NOREPLY, "", none},
        {"listChannelBans", CALL(listChannelBans(30)), Envelope::kListChannelBans, "chat_id: 30", {}, Limit::request,
         Envelope::kChannelBanList, "items { reason: 'x' }", WHOLE(channel_ban_list)},
        {"channelStats", CALL(channelStats(30)), Envelope::kChannelStats, "chat_id: 30", {}, Limit::request,
         Envelope::kChannelStatsEvent, "subscribers: 100", WHOLE(channel_stats_event)},
        {"linkDiscussion", CALL_VOID(linkDiscussion(30, 20)), Envelope::kLinkDiscussion,
         "chat_id: 30 discussion_chat_id: 20", {}, Limit::request, NOREPLY, "", none},
        {"schedulePost [no attachment]", CALL(schedulePost(std::nullopt, 30, MESSAGE_KIND_TEXT, when(), QStringLiteral("post"))),
         Envelope::kSchedulePost, cat({"chat_id: 30 kind: MESSAGE_KIND_TEXT text: 'post' publish_at", t(whenText)}), {},
         Limit::request, Envelope::kScheduledPostInfo, "id: 5", WHOLE(scheduled_post_info)},
        {"schedulePost [attachment]", CALL(schedulePost(attachment(), 30, MESSAGE_KIND_PHOTO, when(), QString())),
         Envelope::kSchedulePost,
         cat({"chat_id: 30 kind: MESSAGE_KIND_PHOTO text: ''", t(attachmentText), "publish_at", t(whenText)}), {},
         Limit::request, Envelope::kScheduledPostInfo, "id: 5", WHOLE(scheduled_post_info)},
        {"listScheduledPosts", CALL(listScheduledPosts(30)), Envelope::kListScheduledPosts, "chat_id: 30", {},
         Limit::request, Envelope::kScheduledPostList, "posts { id: 5 }", WHOLE(scheduled_post_list)},
        {"cancelScheduledPost", CALL_VOID(cancelScheduledPost(30, 5)), Envelope::kCancelScheduledPost,
         "chat_id: 30 post_id: 5", {}, Limit::request, NOREPLY, "", none},
        {"suggestPost [no attachment]", CALL(suggestPost(std::nullopt, 30, MESSAGE_KIND_TEXT, QStringLiteral("idea"))),
         Envelope::kSuggestPost, "chat_id: 30 kind: MESSAGE_KIND_TEXT text: 'idea'", {}, Limit::request,
         Envelope::kSuggestedPostInfo, "id: 6", WHOLE(suggested_post_info)},
        {"suggestPost [attachment]", CALL(suggestPost(attachment(), 30, MESSAGE_KIND_PHOTO, QString())),
         Envelope::kSuggestPost, cat({"chat_id: 30 kind: MESSAGE_KIND_PHOTO text: ''", t(attachmentText)}), {},
         Limit::request, Envelope::kSuggestedPostInfo, "id: 6", WHOLE(suggested_post_info)},
        {"listSuggestedPosts", CALL(listSuggestedPosts(30)), Envelope::kListSuggestedPosts, "chat_id: 30", {},
         Limit::request, Envelope::kSuggestedPostList, "posts { id: 6 }", WHOLE(suggested_post_list)},
        {"decideSuggestedPost", CALL_VOID(decideSuggestedPost(30, 6, false, QString())), Envelope::kDecideSuggestedPost,
         "chat_id: 30 post_id: 6 approve: false new_text: ''", {}, Limit::request, NOREPLY, "", none},

        // ---- Polls, task lists and locations ----
        {"createPoll [plain]", CALL(createPoll(9, QStringLiteral("Q?"), {QStringLiteral("a"), QStringLiteral("b")}, false, {}, std::nullopt, false, false, false)),
         Envelope::kCreatePoll,
         "chat_id: 9 question: 'Q?' options: 'a' options: 'b' anonymous: false multiple: false suggest_options: false quiz: false",
         {"client_msg_id"}, Limit::request, Envelope::kPollResultsEvent, "chat_id: 9 seq: 14", WHOLE(poll_results_event)},
        {"createPoll [quiz, duration]", CALL(createPoll(9, QStringLiteral("Q?"), {QStringLiteral("a")}, true, {0, 2}, 3600, true, true, true)),
         Envelope::kCreatePoll,
         "chat_id: 9 question: 'Q?' options: 'a' anonymous: true multiple: true duration_seconds: 3600"
         " suggest_options: true quiz: true correct_idx: 0 correct_idx: 2",
         {"client_msg_id"}, Limit::request, Envelope::kPollResultsEvent, "chat_id: 9 seq: 14 quiz: true",
         WHOLE(poll_results_event)},
        {"pollVote", CALL(pollVote(9, 14, 1)), Envelope::kPollVote, "chat_id: 9 seq: 14 option_idx: 1", {},
         Limit::request, Envelope::kPollResultsEvent, "total_voters: 1", WHOLE(poll_results_event)},
        {"pollAddOption", CALL(pollAddOption(9, 14, QStringLiteral("c"))), Envelope::kPollAddOption,
         "chat_id: 9 seq: 14 text: 'c'", {}, Limit::request, Envelope::kPollResultsEvent, "options: 'c'",
         WHOLE(poll_results_event)},
        {"getPoll", CALL(getPoll(9, 14)), Envelope::kGetPoll, "chat_id: 9 seq: 14", {}, Limit::request,
         Envelope::kPollResultsEvent, "seq: 14", WHOLE(poll_results_event)},
        {"createTaskList", CALL(createTaskList(9, QStringLiteral("T"), {QStringLiteral("x"), QStringLiteral("y")})),
         Envelope::kCreateTaskList, "chat_id: 9 title: 'T' tasks: 'x' tasks: 'y'", {"client_msg_id"}, Limit::request,
         Envelope::kTaskListEvent, "title: 'T'", WHOLE(task_list_event)},
        {"addTask [no assignee, no due]", CALL(addTask(9, 15, QStringLiteral("do"), 0, -5, QString(), 0)),
         Envelope::kAddTask, "chat_id: 9 seq: 15 text: 'do' priority: 0 note: ''", {}, Limit::request,
         Envelope::kTaskListEvent, "seq: 15", WHOLE(task_list_event)},
        {"addTask [assignee, due]", CALL(addTask(9, 15, QStringLiteral("do"), 7, 1700000000, QStringLiteral("n"), 2)),
         Envelope::kAddTask,
         "chat_id: 9 seq: 15 text: 'do' assignee_id: 7 due_at_unix: 1700000000 priority: 2 note: 'n'", {},
         Limit::request, Envelope::kTaskListEvent, "seq: 15", WHOLE(task_list_event)},
        {"updateTask [base only]", CALL(updateTask(9, 15, 3, QStringLiteral("do"), 4)), Envelope::kUpdateTask,
         "chat_id: 9 seq: 15 task_id: 3 text: 'do' base_version: 4", {}, Limit::request, Envelope::kTaskListEvent,
         "seq: 15", WHOLE(task_list_event)},
        {"updateTask [all given, zeros]", CALL(updateTask(9, 15, 3, QStringLiteral("do"), 4, int64_t(0), int64_t(0), QString(""), QString(""), 0)),
         Envelope::kUpdateTask,
         "chat_id: 9 seq: 15 task_id: 3 text: 'do' base_version: 4 text_new: '' assignee_id: 0 due_at_unix: 0"
         " priority: 0 note: ''",
         {}, Limit::request, Envelope::kTaskListEvent, "seq: 15", WHOLE(task_list_event)},
        {"setTaskStatus", CALL(setTaskStatus(9, 15, 3, TASK_STATUS_DONE, 4)), Envelope::kUpdateTask,
         "chat_id: 9 seq: 15 task_id: 3 base_version: 4 status: 3", {}, Limit::request, Envelope::kTaskListEvent,
         "seq: 15", WHOLE(task_list_event)},
        {"setTaskDone", CALL(setTaskDone(9, 15, 3, true, 4)), Envelope::kSetTaskDone,
         "chat_id: 9 seq: 15 task_id: 3 done: true base_version: 4", {}, Limit::request, Envelope::kTaskListEvent,
         "seq: 15", WHOLE(task_list_event)},
        {"deleteTask", CALL(deleteTask(9, 15, 3, 4)), Envelope::kDeleteTask,
         "chat_id: 9 seq: 15 task_id: 3 base_version: 4", {}, Limit::request, Envelope::kTaskListEvent, "seq: 15",
         WHOLE(task_list_event)},
        {"closeTaskList", CALL(closeTaskList(9, 15, true)), Envelope::kCloseTaskList, "chat_id: 9 seq: 15 closed: true",
         {}, Limit::request, Envelope::kTaskListEvent, "closed: true", WHOLE(task_list_event)},
        {"getTaskList", CALL(getTaskList(9, 15)), Envelope::kGetTaskList, "chat_id: 9 seq: 15", {}, Limit::request,
         Envelope::kTaskListEvent, "seq: 15", WHOLE(task_list_event)},
        {"getTaskHistory", CALL(getTaskHistory(9, 15, 3)), Envelope::kGetTaskHistory, "chat_id: 9 seq: 15 task_id: 3",
         {}, Limit::request, Envelope::kTaskHistory, "task_id: 3 entries { event_id: 1 }", WHOLE(task_history)},
        {"sendLocation", CALL(sendLocation(9, point())), Envelope::kSendLocation, cat({"chat_id: 9", t(pointText)}),
         {"client_msg_id"}, Limit::request, Envelope::kLocationEvent, "seq: 16", WHOLE(location_event)},
        {"startLiveLocation", CALL(startLiveLocation(9, point(), 900)), Envelope::kStartLiveLocation,
         cat({"chat_id: 9", t(pointText), "duration_seconds: 900"}), {"client_msg_id"}, Limit::request,
         Envelope::kLocationEvent, "seq: 16 live: true", WHOLE(location_event)},
        {"updateLiveLocation", CALL(updateLiveLocation(9, 16, point())), Envelope::kUpdateLiveLocation,
         cat({"chat_id: 9 seq: 16", t(pointText)}), {}, Limit::request, Envelope::kLocationEvent, "seq: 16",
         WHOLE(location_event)},
        {"stopLiveLocation", CALL(stopLiveLocation(9, 16)), Envelope::kStopLiveLocation, "chat_id: 9 seq: 16", {},
         Limit::request, Envelope::kLocationEvent, "stopped: true", WHOLE(location_event)},
        {"getLocation", CALL(getLocation(9, 16)), Envelope::kGetLocation, "chat_id: 9 seq: 16", {}, Limit::request,
         Envelope::kLocationEvent, "seq: 16", WHOLE(location_event)},

        // ---- Custom emoji sets ----
        {"listEmojiSets", CALL(listEmojiSets(QStringLiteral("mine"))), Envelope::kListEmojiSets, "scope: 'mine'", {},
         Limit::request, Envelope::kEmojiSetList, "sets { id: 1 }", WHOLE(emoji_set_list)},
        {"createEmojiSet", CALL(createEmojiSet(QStringLiteral("set"))), Envelope::kCreateEmojiSet, "name: 'set'", {},
         Limit::request, Envelope::kEmojiSetEvent, "id: 1 name: 'set'", WHOLE(emoji_set_event)},
        {"addEmoji", CALL(addEmoji(1, QStringLiteral("f1"), QStringLiteral("smile"))), Envelope::kAddEmoji,
         "set_id: 1 file_id: 'f1' name: 'smile' tags: '' animated: false", {}, Limit::request, Envelope::kEmojiSetEvent,
         "id: 1 items { id: 2 }", WHOLE(emoji_set_event)},
        {"deleteEmoji", CALL_VOID(deleteEmoji(1, 2)), Envelope::kDeleteEmoji, "set_id: 1 emoji_id: 2", {},
         Limit::request, NOREPLY, "", none},
        {"publishEmojiSet", CALL(publishEmojiSet(1)), Envelope::kPublishEmojiSet, "set_id: 1", {}, Limit::request,
         Envelope::kEmojiSetEvent, "id: 1 published: true", WHOLE(emoji_set_event)},
        {"installEmojiSet", CALL(installEmojiSet(QStringLiteral("itok"), 1)), Envelope::kInstallEmojiSet,
         "set_id: 1 install_token: 'itok'", {}, Limit::request, Envelope::kEmojiSetEvent, "id: 1 installed: true",
         WHOLE(emoji_set_event)},
        {"uninstallEmojiSet", CALL_VOID(uninstallEmojiSet(1)), Envelope::kUninstallEmojiSet, "set_id: 1", {},
         Limit::request, NOREPLY, "", none},

        // ---- Calls ----
        {"callStart", CALL(callStart(9, CALL_TYPE_VIDEO, QStringLiteral("sdp"))), Envelope::kCallStart,
         "chat_id: 9 type: CALL_TYPE_VIDEO sdp_offer: 'sdp'", {}, Limit::request, Envelope::kCallStarted,
         "call { id: 50 }", WHOLE(call_started)},
        {"callAccept", CALL_VOID(callAccept(50, QStringLiteral("ans"), QStringLiteral("inst"))), Envelope::kCallAccept,
         "call_id: 50 sdp_answer: 'ans' installation_id: 'inst'", {}, Limit::request, NOREPLY, "", none},
        {"callEnd [no reason]", CALL_VOID(callEnd(50)), Envelope::kCallEnd,
         "call_id: 50 reason: CALL_END_REASON_UNSPECIFIED", {}, Limit::request, NOREPLY, "", none},
        {"callEnd [reason]", CALL_VOID(callEnd(50, CALL_END_REASON_HUNG_UP)), Envelope::kCallEnd,
         "call_id: 50 reason: CALL_END_REASON_HUNG_UP", {}, Limit::request, NOREPLY, "", none},
        {"callIce", CALL_VOID(callIce(50, QStringLiteral("cand"), 7)), Envelope::kCallIce,
         "call_id: 50 candidate: 'cand' to_id: 7", {}, Limit::request, NOREPLY, "", none},
        {"callRenegotiate [offer]", CALL_VOID(callRenegotiate(50, QStringLiteral("sdp"), 7)), Envelope::kCallRenegotiate,
         "call_id: 50 sdp: 'sdp' is_answer: false to_id: 7", {}, Limit::request, NOREPLY, "", none},
        {"callRenegotiate [answer]", CALL_VOID(callRenegotiate(50, QStringLiteral("sdp"), 0, true)),
         Envelope::kCallRenegotiate, "call_id: 50 sdp: 'sdp' is_answer: true to_id: 0", {}, Limit::request, NOREPLY,
         "", none},
        {"callMediaState", CALL_VOID(callMediaState(50, true, false)), Envelope::kCallMediaState,
         "call_id: 50 video_on: false screen_on: true", {}, Limit::request, NOREPLY, "", none},
        {"callInvite", CALL(callInvite(50, {7, 8})), Envelope::kCallInvite, "call_id: 50 accounts: 7 accounts: 8", {},
         Limit::request, Envelope::kCallInvited, "call_id: 50 results { account_id: 7 ok: true }", WHOLE(call_invited)},
        {"callJoin", CALL(callJoin(50, QStringLiteral("inst"))), Envelope::kCallJoin,
         "call_id: 50 installation_id: 'inst'", {}, Limit::request, Envelope::kCallJoined, "call_id: 50",
         WHOLE(call_joined)},
        {"callState", CALL(callState(50)), Envelope::kCallState, "call_id: 50", {}, Limit::request,
         Envelope::kCallStateSnapshot, "state: 1", WHOLE(call_state_snapshot)},
        {"listCalls", CALL(listCalls()), Envelope::kListCalls, "missed_only: false limit: 200", {}, Limit::request,
         Envelope::kCallHistory, "entries { call_id: 50 }", WHOLE(call_history)},
    };
}

// Cuts the variant off: "login [email]" and "login [nickname]" both give login. A name without a
// space is returned whole.
QString operationOf(const Row &row) { return row.name.section(QLatin1Char(' '), 0, 0); }

// Protobuf gives each case of a oneof the number of its field, so the case value can be used
// directly to find the field's descriptor. BODY_NOT_SET is 0, which is no valid field number, and
// would give a null pointer; callers pass only real cases.
const google::protobuf::FieldDescriptor *caseField(Envelope::BodyCase bodyCase)
{
    return Envelope::descriptor()->FindFieldByNumber(int(bodyCase));
}

// An envelope whose body of `bodyCase` holds the message written in text format.
Envelope buildBody(Envelope::BodyCase bodyCase, const QString &text)
{
    // Asking for the mutable message through reflection also selects this case in the envelope. An
    // empty text therefore still gives a reply of the right case, just with no fields in it. The
    // body belongs to `out` and must not be deleted.
    Envelope out;
    auto *body = out.GetReflection()->MutableMessage(&out, caseField(bodyCase));
    // A text that does not parse is a mistake in the table, not a result of the code under test,
    // so the whole run is aborted instead of going on with a half-filled reply.
    if (!google::protobuf::TextFormat::ParseFromString(text.toStdString(), body))
        qFatal("bad text format: %s", qPrintable(text));
    return out;
}

// Used where the server answers each request. The limits are far longer than a local exchange
// should take, so a slow machine does not turn a correct row into a time-out. Timings not set here
// keep their defaults.
ConnectionTimings timingsForTable()
{
    ConnectionTimings t;
    t.request = 5000ms;
    t.send = 5000ms;
    t.heartbeat = 5000ms;
    return t;
}

// Distinct short limits: a time-out names the limit it ran under.
ConnectionTimings timingsForLimits()
{
    // The three values must stay different from each other. If sendMessage() ran under the request
    // limit by mistake, its time-out would report 400 ms instead of 150 ms; with equal values that
    // mistake would go unnoticed.
    ConnectionTimings t;
    t.request = 400ms;
    t.send = 150ms;
    t.heartbeat = 250ms;
    return t;
}

} // namespace

// Runs the table against a local server over one shared connection. initTestCase() opens it,
// operations() sends each row through exchange() three times with different replies, and
// cleanupTestCase() closes it. The rows therefore also show that a wrong or failed reply leaves
// the connection usable for the next request. The time-out test works with its own server and
// connection, so its unanswered requests do not touch the shared pair.
class TestOperations : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestServer> server;
    // Declared after the server, so it is also destroyed before it if the members are torn down by
    // the destructor.
    std::unique_ptr<TavoConnection> connection;
    // Built once with the test object and not changed afterwards. operations() relies on this, as
    // it gets only an index and keeps a reference into the list.
    QList<Row> rows = table();

    // Runs the row's operation with the server answering `reply`; checks the request sent.
    Outcome<QByteArray> exchange(const Row &row, const Envelope &reply)
    {
        // Forgets the requests of earlier exchanges and of the handshake, so that the count of 1
        // below refers to this call alone.
        server->clearReceived();
        // The reply is registered before the operation starts, so it is in place when the request
        // arrives. The parameter and the namespace share the name reply: in front of :: the
        // compiler looks only for namespaces and types, so reply::with still finds the helper.
        server->handleOnce(row.requestCase, reply::with(reply));
        // run() waits for the task and stores its value or its exception in an Outcome instead of
        // throwing. The request can thus be checked in the same way when the reply is an error.
        auto out = run(row.invoke(*connection));
        // QCOMPARE and QVERIFY leave the enclosing function with a plain return, which does not
        // compile in a function returning an Outcome. The void lambda takes that return. A failed
        // check ends only the lambda, so `out` is still returned and the caller has to ask QTest
        // whether something failed.
        [&] {
            // Catches repeated or extra requests, and also guards the access to element 0 in the
            // next line.
            QCOMPARE(server->received().size(), 1);
            const Envelope &sent = server->received()[0].envelope;
            // Must come before the body is read: for a case that is not selected, reflection would
            // hand out the default instance, and the comparison would then describe an empty
            // message.
            QCOMPARE(sent.body_case(), row.requestCase);
            const auto &body = sent.GetReflection()->GetMessage(sent, caseField(row.requestCase));
            // A separate copy is needed because the recorded envelope is const and the UUID fields
            // are cleared below. New() creates an empty message of the same concrete type, which
            // the unique_ptr owns.
            std::unique_ptr<google::protobuf::Message> actual(body.New());
            actual->CopyFrom(body);
            // Matches a random (version 4) UUID in lower case and without braces: the third group
            // starts with 4 and the fourth with 8, 9, a or b. The pattern is static, so it is
            // built once for all rows.
            static const QRegularExpression uuid(
                QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
            for (const QString &name : row.uuids) {
                // A misspelt name in the table gives a null descriptor. The check that follows
                // stops there, before the pointer reaches HasField().
                const auto *field = actual->GetDescriptor()->FindFieldByName(name.toStdString());
                QVERIFY(field);
                // Tells a missing id from a malformed one: GetString() would return an empty
                // string for an unset field and fail later with a less helpful message.
                QVERIFY2(actual->GetReflection()->HasField(*actual, field), qPrintable(name));
                const QString value = QString::fromStdString(actual->GetReflection()->GetString(*actual, field));
                QVERIFY2(uuid.match(value).hasMatch(), qPrintable(value));
                // The id is different on each call and so cannot be written in the row. Left in
                // place, it would be reported as an unexpected field.
                actual->GetReflection()->ClearField(actual.get(), field);
            }
            // Created from the sent body, so both sides of the comparison have the same message
            // type. Field names that this type does not know make the parse below fail.
            std::unique_ptr<google::protobuf::Message> expected(body.New());
            QVERIFY2(google::protobuf::TextFormat::ParseFromString(row.request.toStdString(), expected.get()),
                     qPrintable(row.request));
            std::string differences;
            google::protobuf::util::MessageDifferencer differencer;
            // Must be called before Compare(), which fills the string while it runs; the string
            // has to outlive that call.
            differencer.ReportDifferencesToString(&differences);
            // The comparison is strict in both directions: a missing field and an additional one
            // both fail, and repeated fields must come in the same order. With the expected
            // message first, a field reported as added is one that was sent but not listed in the
            // row.
            QVERIFY2(differencer.Compare(*expected, *actual),
                     qPrintable(QStringLiteral("%1\nsent: %2").arg(QString::fromStdString(differences),
                                                                    QString::fromStdString(actual->ShortDebugString()))));
        }();
        return out;
    }

private Q_SLOTS:
    // QTest runs this once before the other slots and skips them if it fails, so they can rely on
    // an open connection.
    void initTestCase()
    {
        server = std::make_unique<TestServer>();
        QVERIFY(server->listen());
        connection = std::make_unique<TavoConnection>(server->wsUrl(), false, timingsForTable());
        // The handshake is finished here, which is why the table has no row for it and exchange()
        // sees only the operation's own request.
        QVERIFY(run(connection->connect()).ok());
    }
    // The order matters: the connection is closed while the server is still there to take part,
    // then destroyed, and the server goes last.
    void cleanupTestCase()
    {
        run(connection->close());
        connection.reset();
        server.reset();
    }

    // Every typed operation (112) is in the table, each request case at least once.
    void tableCoversEveryOperation()
    {
        QSet<QString> operations;
        QSet<int> cases;
        for (const Row &row : std::as_const(rows)) {
            // The sets collapse the variants, so the totals count distinct operations and distinct
            // request cases, not rows. A row deleted by accident is noticed here when it was the
            // only one of its operation.
            operations.insert(operationOf(row));
            cases.insert(int(row.requestCase));
        }
        // Fixed number: adding or removing an operation in the table means changing it, and
        // usually the number of cases below as well.
        QCOMPARE(operations.size(), 112);
        QCOMPARE(cases.size(), 111); // updateTask and setTaskStatus share one case; hello is connect's
    }

    // Passes only the position in `rows`, so Row needs no registration as a meta type. Using the
    // row's name as the tag makes a failure name its operation and variant, and lets a single row
    // be run from the command line.
    void operations_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < rows.size(); ++i)
            QTest::newRow(qPrintable(rows[i].name)) << i;
    }
    void operations()
    {
        QFETCH(int, index);
        // A reference is enough, since nothing changes the list while the test runs.
        const Row &row = rows[index];

        // The expected case: the request's fields, and the result read from the reply.
        const Envelope good = row.replyCase == Envelope::BODY_NOT_SET ? bodyOf(Envelope::kOk)
                                                                      : buildBody(row.replyCase, row.reply);
        // The same envelope serves twice: the server sends it as the reply, and row.result() reads
        // the expected value from it.
        auto right = exchange(row, good);
        // A failed check inside exchange() returns from its lambda only. Without this test the
        // slot would carry on with two more exchanges and bury the first failure under later ones.
        if (QTest::currentTestFailed())
            return;
        // Has to pass before the value is dereferenced in the next line, because an outcome that
        // ended in an exception holds no value.
        QVERIFY2(right.ok(), qPrintable(right.describe()));
        // Both sides are encoded by the same enc() overloads. For getOrCreateFavorites that means
        // 77 on either side, for a void operation the word void.
        QCOMPARE(*right.value, row.result(good));

        // Another case: operations that read their reply fail, the others succeed.
        auto wrong = exchange(row, bodyOf(Envelope::kOk));
        // Rows without a reply case already got kOk as their good reply, so for them this is the
        // same exchange once more and must succeed again. For the others kOk carries no result to
        // read.
        if (row.replyCase == Envelope::BODY_NOT_SET) {
            QVERIFY2(wrong.ok(), qPrintable(wrong.describe()));
        } else {
            // The expected text is Russian for "the server answered not with", followed by the
            // name of the case the operation was waiting for. It is compared in full, so changing
            // the wording in the connection means changing it here.
            QCOMPARE(wrong.errorOf<TavoStateError>(),
                     QStringLiteral("сервер ответил не ") + tavo::bodyCaseName(row.replyCase));
        }

        // An error reply.
        Envelope error;
        // This part applies to every row, including those that ignore their reply: an error must
        // reach the caller even when a normal answer carries nothing of interest. The message
        // consists of the code's enum name in square brackets and then the server's text.
        error.mutable_error()->set_code(ERROR_CODE_FORBIDDEN);
        error.mutable_error()->set_message("nope");
        auto failed = exchange(row, error);
        QCOMPARE(failed.errorOf<TavoApiError>(), QStringLiteral("[ERROR_CODE_FORBIDDEN] nope"));
    }

    // Every operation unanswered, all at once: each fails with the time-out of its own limit.
    void everyOperationRunsUnderItsLimit()
    {
        // Declared before the connection below, so it outlives it at the end of the scope.
        TestServer silent;
        QVERIFY(silent.listen());
        // Requests are received but get no answer, which leaves the time limit as the only way for
        // an operation to end.
        silent.setFallback(reply::nothing());
        // The heartbeat gets a silent handler of its own in addition to the fallback, so that the
        // heartbeat row runs out of time like the others.
        silent.handle(Envelope::kHeartbeat, reply::nothing());
        const ConnectionTimings limits = timingsForLimits();
        TavoConnection c(silent.wsUrl(), false, limits);
        // The handshake still has to succeed here; only the operations started afterwards are
        // meant to stay unanswered.
        QVERIFY(run(c.connect()).ok());
        // Each outcome is shared between this list and the running call that fills it in, so it
        // stays valid whichever of them lets go first.
        QList<std::shared_ptr<Outcome<QByteArray>>> outcomes;
        for (const Row &row : std::as_const(rows))
            outcomes.append(start(row.invoke(c)));
        // All calls wait side by side, so the test takes about as long as the longest limit, 400
        // ms. One after another, the 110 operations under the request limit alone would need 44
        // seconds. The predicate is asked again while the event loop runs, and the check fails if
        // the calls do not all finish.
        QVERIFY(spin([&] {
            return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->finished; });
        }));
        for (int i = 0; i < rows.size(); ++i) {
            const auto &out = *outcomes[i];
            // An operation that succeeded without an answer would have no exception stored. This
            // reports it by name and also protects the next step, as rethrowing a null exception
            // pointer is undefined behaviour.
            QVERIFY2(out.error, qPrintable(rows[i].name));
            try {
                // Rethrowing is the way to get at the concrete type of a stored exception. A
                // time-out goes on to the limit check, and anything else ends in the catch-all,
                // which reports the row together with what happened.
                std::rethrow_exception(out.error);
            } catch (const TavoTimeoutError &e) {
                // Compares the limit named by the exception with the one the connection holds for
                // the row's Limit: 150 ms for sendMessage, 250 ms for heartbeat and 400 ms for the
                // rest.
                QCOMPARE(e.limit(), c.limitOf(rows[i].limit));
            } catch (...) {
                QFAIL(qPrintable(rows[i].name + QStringLiteral(": ") + out.describe()));
            }
        }
        // Closed explicitly while the server still exists; after that the locals are destroyed in
        // reverse order, the connection first.
        run(c.close());
    }

    // Two calls with equal arguments carry different client message ids.
    void freshUuidsDiffer()
    {
        // Drops what the table run has left behind, so that elements 0 and 1 below are the two
        // polls sent here.
        server->clearReceived();
        // Both requests get the same reply, an empty poll result. Its case is the one createPoll()
        // waits for, which is enough for the call to succeed.
        server->handle(Envelope::kCreatePoll, reply::with(bodyOf(Envelope::kPollResultsEvent)));
        for (int i = 0; i < 2; ++i)
            QVERIFY(run(connection->createPoll(9, QStringLiteral("Q"), {}, false, {}, std::nullopt, false, false, false)).ok());
        // Makes sure that both requests arrived before they are accessed by index.
        QCOMPARE(server->received().size(), 2);
        // exchange() checks only the form of an id, so a fixed but well-formed UUID would pass
        // there. Comparing two calls with the same arguments rules that out.
        QVERIFY(server->received()[0].envelope.create_poll().client_msg_id()
                != server->received()[1].envelope.create_poll().client_msg_id());
    }
};

// The class uses Q_OBJECT inside a .cpp file, so its moc output has to be included after the class
// definition, at the end of this file; without it the meta-object code would be missing at link
// time.
TAVO_TEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
