#pragma once

// TavoConnection: one client connection to one server endpoint, over a WebSocket
// (one Envelope per binary frame) or the HTTP long-poll fallback, with the Hello handshake,
// request numbering and reply matching, the push signal, `closed`, and every typed server
// operation (in operations.cpp and operations_groups.cpp).
//
// Usage:
//   TavoConnection connection(QStringLiteral("wss://host/ws"));
//   QObject::connect(&connection, &TavoConnection::push, ...);      // before connect: pushes
//   const auto ack = co_await connection.connect(resumeToken);      // may arrive in the handshake
//   const auto result = co_await connection.tokenAuth(token);
//   co_await connection.close();
//
// Errors (protocol/errors.h): TavoApiError for an `error` reply, TavoTimeoutError when no reply
// came in time, TavoStateError for the fixed transport and state faults, TavoNetworkError for
// the platform client's own failures, WireDecodeError for a reply that does not decode.
//
// Lifetime: a connection is used for one attempt and never reopened. It may be deleted at any
// time; requests still waiting then fail with "соединение закрыто" and waiters of `closed` are
// resumed. Every coroutine here checks a guard after each suspension and never touches a
// deleted connection.

#include "contracts/auth.pb.h"
#include "contracts/calls.pb.h"
#include "contracts/chat.pb.h"
#include "contracts/contacts.pb.h"
#include "contracts/envelope.pb.h"
#include "contracts/media.pb.h"
#include "contracts/model.pb.h"
#include "contracts/notification.pb.h"
#include "contracts/sync.pb.h"
#include "protocol/envelope_stream.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavo {

class WsChannel;

using std::chrono::milliseconds;

// Every limit of a connection; the defaults are the protocol's. Tests pass short ones.
struct ConnectionTimings {
    milliseconds request{15000};   // every request unless its operation sets another
    milliseconds send{5000};       // sendMessage
    milliseconds heartbeat{10000}; // heartbeat
    milliseconds open{10000};      // opening the WebSocket
    milliseconds close{2000};      // closing a transport (close frame, "/lp/close")
    milliseconds ping{20000};      // keep-alive ping after open and after each pong
    milliseconds pong{20000};      // a ping without a pong for this long ends the socket (1001)
    milliseconds pollHead{40000};  // long-poll GET: the response head
    milliseconds pollBody{40000};  // long-poll GET: the body after the head
    // The most the client holds of one thing the server sends: a push, a reply, one update of a
    // catch-up page or one message of an older page (the default is lpMaxFrameBytes,
    // long_poll.h). A page itself has no limit: its elements are read and handed on one at a
    // time. Anything larger is passed over with only its small fields read (EnvelopeStream).
    qint64 maxMessageBytes = 64LL * 1024 * 1024;
};

// One element of a page as it arrives: `tooLarge` when it was over the cap and only its small
// fields (chat, sequence number, sender, times) were read.
template <typename T>
struct Arrived {
    T value;
    bool tooLarge = false;
};
using UpdateSink = std::function<void(std::vector<Arrived<tavo::v1::Update>> &updates)>;
using MessageSink = std::function<void(std::vector<Arrived<tavo::v1::Message>> &messages)>;

// How a transport ended. `code`: the status of the server's close frame, or 1001 when the
// keep-alive ping went unanswered; absent when the client closed the connection itself, when the
// socket ended without a close frame, and on every long-poll connection.
struct ConnectionClosed {
    std::optional<int> code;
    bool operator==(const ConnectionClosed &) const = default;
};

// The limit a request runs under, by kind.
enum class Limit { request, send, heartbeat };

class TavoConnection : public QObject {
    Q_OBJECT

public:
    using Envelope = tavo::v1::Envelope;

    // Opens nothing. `url`: the endpoint ("wss://host/ws"; "ws://" only to this computer).
    explicit TavoConnection(QString url, bool longPoll = false, ConnectionTimings timings = {},
                            QObject *parent = nullptr);
    ~TavoConnection() override;

    const QString &url() const { return _url; }
    bool longPoll() const { return _longPoll; }
    const ConnectionTimings &timings() const { return _timings; }
    // The HelloAck of the successful handshake; none before.
    const std::optional<tavo::v1::HelloAck> &helloAck() const { return _helloAck; }

    // Opens the transport and performs the Hello handshake (protocol 1, "tavo_client",
    // "1.0.43", the resume token when given and not empty). Fails with a TavoStateError before
    // opening anything when the endpoint is refused (credentials only over wss:// or https://;
    // ws:// and http:// only to 127.0.0.0/8, ::1 and localhost). Call once.
    QCoro::Task<tavo::v1::HelloAck> connect(std::optional<QString> resumeToken = std::nullopt);

    // Ends the connection: the close frame (WebSocket, 2 s at most) or "/lp/close" (long-poll,
    // not waited for). Completes `closed` without a code unless it has completed already.
    // Requests still waiting are not failed: each ends by its own time-out.
    QCoro::Task<void> close();

    // Elements of a reply's page handed on as they arrive, a few megabytes or one large element
    // at a time, each group in an event of its own, before the reply itself completes.
    using ItemSink = std::function<void(std::vector<EnvelopeStream::Item> &items)>;

    // The generic exchange (`_call`): numbers `request`, sends it and returns the
    // reply whatever its body, or fails with TavoApiError for an `error` reply. The limit
    // measures silence: while the reply's bytes keep coming, it waits. With `sink`, the
    // elements of a page in the reply (UpdateBatch.updates, MessagePage.messages) go to it as
    // they arrive instead of into the reply, when the reply is large enough to be read in
    // pieces; the caller takes those left in the reply the same way. A sink that throws fails
    // the request with its error.
    QCoro::Task<Envelope> call(Envelope request, milliseconds limit, ItemSink sink = {});

    // `call` for the typed operations: the reply must carry `expected`; another case fails with
    // the state error "сервер ответил не <case>". With `expected` BODY_NOT_SET any reply that is
    // not `error` is accepted (operations that ignore their reply).
    QCoro::Task<Envelope> ask(Envelope request, Envelope::BodyCase expected, Limit limit = Limit::request,
                              ItemSink sink = {});

    milliseconds limitOf(Limit limit) const;

    // `closed`: the one signal that the connection has ended; emitted exactly once.
    bool isClosed() const { return _closedResult.has_value(); }
    const std::optional<ConnectionClosed> &closedResult() const { return _closedResult; }
    // Completes with the result of `closed`, at once when it has completed already.
    QCoro::Task<ConnectionClosed> waitClosed();

    // The long-poll base URL for an endpoint: scheme "https" for wss/https (any case), else
    // "http"; host and port kept; path "/lp"; user info, query and fragment dropped.
    static QString lpUrlFor(const QString &url);
    static QUrl lpPollUrl(const QString &url);   // lpUrlFor + "/poll?wait=25"
    static QUrl lpCloseUrl(const QString &url);  // lpUrlFor + "/close"

    // Throws TavoStateError when the connection must not open `url` (see `connect`).
    static void checkEndpoint(const QString &url, bool longPoll);

    // ---- Typed operations: sign-in, account, messages, chats, contacts, diagnostics ----------
    // Each builds its request, sends it through `ask` and returns the reply's content. "Always"
    // fields are set on every call; a std::optional argument is written only when given.

    QCoro::Task<tavo::v1::HeartbeatAck> heartbeat();
    QCoro::Task<tavo::v1::AuthResult> login(const tavo::v1::DeviceInfo &deviceInfo,
                                            std::optional<QString> email, std::optional<QString> nickname,
                                            const QString &password);
    // The `register` operation (a C++ keyword).
    QCoro::Task<tavo::v1::AuthResult> registerAccount(const tavo::v1::DeviceInfo &deviceInfo,
                                                      const QString &displayName, const QString &email,
                                                      const QString &password, const QString &username);
    QCoro::Task<tavo::v1::AuthResult> tokenAuth(const QString &accessToken);
    QCoro::Task<tavo::v1::AuthResult> tokenRefresh(const QString &refreshToken);
    QCoro::Task<tavo::v1::QrLoginPreview> qrLoginPreview(const QString &token);
    QCoro::Task<void> qrLoginConfirm(const QString &token);

    QCoro::Task<tavo::v1::GetAccountSettingsResult> getAccountSettings();
    QCoro::Task<void> setAccountSettings(std::optional<uint32_t> autoSessionDays = std::nullopt,
                                         std::optional<uint32_t> autoDeletePrivateAfter = std::nullopt);
    QCoro::Task<tavo::v1::ListSessionsResult> listSessions(const QString &currentSessionId);
    QCoro::Task<void> revokeSession(const QString &sessionId);
    QCoro::Task<void> revokeOtherSessions(const QString &keepSessionId);
    QCoro::Task<tavo::v1::Account> updateProfileEx(const QString &displayName,
                                                   std::optional<QString> avatarFileId = std::nullopt,
                                                   std::optional<QString> bio = std::nullopt,
                                                   std::optional<QString> newUsername = std::nullopt);
    QCoro::Task<tavo::v1::Account> lookupProfile(const QString &username);

    // With a sink, the page's updates (messages) go to it in order as they arrive, and the
    // result holds none: what the client holds is bounded by the largest one, not the page.
    QCoro::Task<tavo::v1::UpdateBatch> sync(int64_t lastUpdateId, UpdateSink onUpdates = {});
    QCoro::Task<tavo::v1::MessagePage> history(int64_t chatId, int64_t beforeSeq, MessageSink onMessages = {});
    QCoro::Task<tavo::v1::MessageAccepted> sendMessage(int64_t chatId, const QString &clientMsgId,
                                                       const QString &text,
                                                       std::optional<tavo::v1::Attachment> attachment,
                                                       const QList<tavo::v1::Entity> &entities,
                                                       tavo::v1::MessageKind kind,
                                                       std::optional<int64_t> replyToSeq = std::nullopt);
    QCoro::Task<tavo::v1::MessageUpdated> editMessage(int64_t chatId, int64_t seq, const QString &text,
                                                      const QList<tavo::v1::Entity> &entities,
                                                      std::optional<tavo::v1::Attachment> attachment = std::nullopt,
                                                      bool removeAttachment = false);
    QCoro::Task<void> deleteMessage(int64_t chatId, int64_t seq);
    QCoro::Task<tavo::v1::UpdateReadStateAck> updateReadState(int64_t chatId, int64_t deliveredSeq, int64_t readSeq);
    QCoro::Task<void> sendTyping(int64_t chatId);
    QCoro::Task<void> setReaction(int64_t chatId, int64_t seq, const QString &emoji);
    QCoro::Task<void> pinMessage(int64_t chatId, int64_t seq);
    QCoro::Task<void> unpinMessage(int64_t chatId);
    QCoro::Task<void> reportMessage(int64_t chatId, int64_t seq, const QString &reason);
    QCoro::Task<tavo::v1::FileUpload> requestUpload(int64_t chatId, int64_t size, const QString &mime,
                                                    const QString &sha256);
    QCoro::Task<tavo::v1::FileDownload> requestDownload(const QString &fileId);

    QCoro::Task<tavo::v1::ChatList> listChats();
    QCoro::Task<tavo::v1::PrivateChatInfo> openPrivateChat(const QString &peerUsername);
    QCoro::Task<int64_t> getOrCreateFavorites();
    QCoro::Task<void> setChatMute(int64_t chatId, int64_t mutedUntilUnix);
    QCoro::Task<void> setChatAutoDelete(int64_t chatId, uint32_t seconds);
    QCoro::Task<QList<tavo::v1::Account>> listContacts();
    QCoro::Task<tavo::v1::Account> addContact(const QString &username);
    QCoro::Task<void> removeContact(int64_t accountId);
    QCoro::Task<tavo::v1::AccountList> getBlocked();
    QCoro::Task<void> blockUser(const QString &username);
    QCoro::Task<void> unblockUser(const QString &username);

    QCoro::Task<tavo::v1::NotificationPrefs> getNotificationPrefs();
    QCoro::Task<void> setNotificationPrefs(const tavo::v1::NotificationPrefs &prefs);
    QCoro::Task<QList<tavo::v1::ChatNotifyRule>> listChatNotifyRules();
    QCoro::Task<void> setChatNotifyRule(int64_t chatId, std::optional<tavo::v1::ChatNotifyRule> rule);

    QCoro::Task<void> diagEvent(const QString &event, const QString &reason, const QString &detail,
                                uint32_t count, const QDateTime &lastAt, const QString &deviceModel,
                                const QString &clientName = QStringLiteral("tavo_client"),
                                const QString &clientVersion = QStringLiteral("1.0.43"));
    QCoro::Task<void> crashReport(const QString &stack, const QDateTime &occurredAt,
                                  std::optional<QString> clientName = std::nullopt,
                                  const QString &clientVersion = QStringLiteral("1.0.43"),
                                  std::optional<QString> platform = std::nullopt);

    // ---- Typed operations: groups, channels, polls, tasks, locations, emoji sets, calls -------

    // Groups and invites.
    QCoro::Task<tavo::v1::GroupInfo> createGroup(const QString &title, const QStringList &memberUsernames,
                                                 const QString &clientMsgId = {});
    QCoro::Task<tavo::v1::GroupInfo> updateGroup(int64_t chatId, std::optional<QString> avatarFileId = std::nullopt,
                                                 std::optional<QString> description = std::nullopt,
                                                 std::optional<QString> title = std::nullopt,
                                                 std::optional<QString> username = std::nullopt,
                                                 std::optional<QString> welcomeMessage = std::nullopt);
    QCoro::Task<void> deleteGroup(int64_t chatId);
    QCoro::Task<void> leaveGroup(int64_t chatId);
    QCoro::Task<tavo::v1::MemberList> chatMembers(int64_t chatId);
    QCoro::Task<tavo::v1::MemberInfo> addMember(int64_t chatId, const QString &username);
    QCoro::Task<void> removeMember(int64_t chatId, int64_t accountId);
    QCoro::Task<tavo::v1::MemberInfo> setMemberRights(int64_t chatId, int64_t accountId,
                                                      tavo::v1::MemberAction action,
                                                      std::optional<uint64_t> rightsMask = std::nullopt);
    QCoro::Task<void> offerOwnership(int64_t chatId, int64_t accountId, bool stayAdmin);
    QCoro::Task<void> respondOwnershipOffer(int64_t chatId, bool accept);
    QCoro::Task<tavo::v1::InviteInfo> createInvite(int64_t chatId, std::optional<int32_t> durationSeconds = std::nullopt,
                                                   std::optional<int32_t> maxUses = std::nullopt);
    QCoro::Task<tavo::v1::InviteList> listInvites(int64_t chatId);
    QCoro::Task<void> revokeInvite(int64_t chatId, const QString &token);
    QCoro::Task<tavo::v1::GroupInfo> joinByInvite(const QString &token);
    QCoro::Task<tavo::v1::JoinRequestList> listJoinRequests(int64_t chatId);
    QCoro::Task<void> decideJoinRequest(int64_t chatId, int64_t accountId, bool approve);
    QCoro::Task<tavo::v1::AdminLog> getAdminLog(int64_t chatId);

    // Channels and posts.
    QCoro::Task<tavo::v1::ChannelInfo> createChannel(const QString &title, const QString &description,
                                                     bool isPublic, bool joinRequestsRequired,
                                                     const QString &username);
    QCoro::Task<tavo::v1::ChannelPreview> previewChannel(const QString &username);
    QCoro::Task<tavo::v1::JoinChannelResult> joinChannel(const QString &username);
    QCoro::Task<tavo::v1::SearchChannelsResult> searchChannels(const QString &query);
    QCoro::Task<tavo::v1::MemberInfo> setChannelMemberRole(int64_t chatId, int64_t accountId,
                                                           tavo::v1::ChannelRole role);
    QCoro::Task<tavo::v1::MemberInfo> addChannelSubscriber(int64_t chatId, const QString &username);
    QCoro::Task<void> setChannelBan(int64_t chatId, int64_t accountId, bool banned, const QString &reason);
    QCoro::Task<tavo::v1::ChannelBanList> listChannelBans(int64_t chatId);
    QCoro::Task<tavo::v1::ChannelStats> channelStats(int64_t chatId);
    QCoro::Task<void> linkDiscussion(int64_t chatId, int64_t discussionChatId);
    QCoro::Task<tavo::v1::ScheduledPostInfo> schedulePost(std::optional<tavo::v1::Attachment> attachment,
                                                          int64_t chatId, tavo::v1::MessageKind kind,
                                                          const QDateTime &publishAt, const QString &text);
    QCoro::Task<tavo::v1::ScheduledPostList> listScheduledPosts(int64_t chatId);
    QCoro::Task<void> cancelScheduledPost(int64_t chatId, int64_t postId);
    QCoro::Task<tavo::v1::SuggestedPostInfo> suggestPost(std::optional<tavo::v1::Attachment> attachment,
                                                         int64_t chatId, tavo::v1::MessageKind kind,
                                                         const QString &text);
    QCoro::Task<tavo::v1::SuggestedPostList> listSuggestedPosts(int64_t chatId);
    QCoro::Task<void> decideSuggestedPost(int64_t chatId, int64_t postId, bool approve, const QString &newText);

    // Polls, task lists and locations. createPoll, createTaskList, sendLocation and
    // startLiveLocation send a fresh random UUID as clientMsgId on every call.
    QCoro::Task<tavo::v1::PollResults> createPoll(int64_t chatId, const QString &question,
                                                  const QStringList &options, bool anonymous,
                                                  const QList<int32_t> &correctIdx,
                                                  std::optional<int32_t> durationSeconds, bool multiple,
                                                  bool quiz, bool suggestOptions);
    QCoro::Task<tavo::v1::PollResults> pollVote(int64_t chatId, int64_t seq, int32_t optionIdx);
    QCoro::Task<tavo::v1::PollResults> pollAddOption(int64_t chatId, int64_t seq, const QString &text);
    QCoro::Task<tavo::v1::PollResults> getPoll(int64_t chatId, int64_t seq);
    QCoro::Task<tavo::v1::TaskListSnapshot> createTaskList(int64_t chatId, const QString &title,
                                                           const QStringList &tasks);
    // `assigneeId` and `dueAtUnix` are sent only when greater than 0; `note` and `priority` always.
    QCoro::Task<tavo::v1::TaskListSnapshot> addTask(int64_t chatId, int64_t seq, const QString &text,
                                                    int64_t assigneeId, int64_t dueAtUnix,
                                                    const QString &note, int32_t priority);
    QCoro::Task<tavo::v1::TaskListSnapshot> updateTask(int64_t chatId, int64_t seq, int64_t taskId,
                                                       const QString &text, int32_t baseVersion,
                                                       std::optional<int64_t> assigneeId = std::nullopt,
                                                       std::optional<int64_t> dueAtUnix = std::nullopt,
                                                       std::optional<QString> textNew = std::nullopt,
                                                       std::optional<QString> note = std::nullopt,
                                                       std::optional<int32_t> priority = std::nullopt);
    QCoro::Task<tavo::v1::TaskListSnapshot> setTaskStatus(int64_t chatId, int64_t seq, int64_t taskId,
                                                          tavo::v1::TaskStatus status, int32_t baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> setTaskDone(int64_t chatId, int64_t seq, int64_t taskId, bool done,
                                                        int32_t baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> deleteTask(int64_t chatId, int64_t seq, int64_t taskId,
                                                       int32_t baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> closeTaskList(int64_t chatId, int64_t seq, bool closed);
    QCoro::Task<tavo::v1::TaskListSnapshot> getTaskList(int64_t chatId, int64_t seq);
    QCoro::Task<tavo::v1::TaskHistory> getTaskHistory(int64_t chatId, int64_t seq, int64_t taskId);
    QCoro::Task<tavo::v1::LocationSnapshot> sendLocation(int64_t chatId, const tavo::v1::GeoPoint &point);
    QCoro::Task<tavo::v1::LocationSnapshot> startLiveLocation(int64_t chatId, const tavo::v1::GeoPoint &point,
                                                              int32_t durationSeconds);
    QCoro::Task<tavo::v1::LocationSnapshot> updateLiveLocation(int64_t chatId, int64_t seq,
                                                               const tavo::v1::GeoPoint &point);
    QCoro::Task<tavo::v1::LocationSnapshot> stopLiveLocation(int64_t chatId, int64_t seq);
    QCoro::Task<tavo::v1::LocationSnapshot> getLocation(int64_t chatId, int64_t seq);

    // Custom emoji sets.
    QCoro::Task<tavo::v1::EmojiSetList> listEmojiSets(const QString &scope);
    QCoro::Task<tavo::v1::EmojiSet> createEmojiSet(const QString &name);
    QCoro::Task<tavo::v1::EmojiSet> addEmoji(int64_t setId, const QString &fileId, const QString &name);
    QCoro::Task<void> deleteEmoji(int64_t setId, int64_t emojiId);
    QCoro::Task<tavo::v1::EmojiSet> publishEmojiSet(int64_t setId);
    QCoro::Task<tavo::v1::EmojiSet> installEmojiSet(const QString &installToken, int64_t setId);
    QCoro::Task<void> uninstallEmojiSet(int64_t setId);

    // Calls.
    QCoro::Task<tavo::v1::CallStarted> callStart(int64_t chatId, tavo::v1::CallType type, const QString &sdpOffer);
    QCoro::Task<void> callAccept(int64_t callId, const QString &sdpAnswer, const QString &installationId);
    QCoro::Task<void> callEnd(int64_t callId, std::optional<tavo::v1::CallEndReason> reason = std::nullopt);
    QCoro::Task<void> callIce(int64_t callId, const QString &candidate, int64_t toId);
    QCoro::Task<void> callRenegotiate(int64_t callId, const QString &sdp, int64_t toId, bool isAnswer = false);
    QCoro::Task<void> callMediaState(int64_t callId, bool screenOn, bool videoOn);
    QCoro::Task<tavo::v1::CallInvited> callInvite(int64_t callId, const QList<int64_t> &accounts);
    QCoro::Task<tavo::v1::CallJoined> callJoin(int64_t callId, const QString &installationId);
    QCoro::Task<tavo::v1::CallStateSnapshot> callState(int64_t callId);
    QCoro::Task<tavo::v1::CallHistory> listCalls();

Q_SIGNALS:
    // Every envelope with requestId 0 (also an `error` body), in arrival order, after its frame
    // was handled; replies and pushes keep the order of their frames (a waiter resumed by a
    // timeout or a failure goes through the event loop). A listener may delete the connection.
    // A push nobody is connected to is lost; pushes may already arrive during the handshake.
    // Never ends: watch `closed`.
    void push(const tavo::v1::Envelope &envelope);
    // A push over the cap (maxMessageBytes), in the place `push` would have had: only its small
    // fields were read (a message's chat, sequence number, sender and times), so that the
    // listener can show that something was there. The connection goes on.
    void pushPassedOver(const tavo::v1::Envelope &envelope);
    // The connection ended; emitted exactly once (see ConnectionClosed).
    void closed(const tavo::ConnectionClosed &result);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    class WsReceiver;
    // One message being received: gathered whole while it is small, decoded as it arrives once
    // it is not (EnvelopeStream), with the elements of a page grouped for the request's sink.
    struct Incoming;
    struct PollReading;
    // One request on its way: completed by its reply, its time-out or the transport's failure.
    struct Slot {
        uint64_t id = 0;
        std::optional<Envelope> reply;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        int timerId = 0;
        milliseconds limit{0};
        ItemSink sink;
        // Bytes of its reply have arrived, the last at `lastBytes`: the limit counts from there.
        bool receiving = false;
        std::chrono::steady_clock::time_point lastBytes;
        // Long-poll only: the POST in flight, whether its head has come, and its answer.
        QPointer<QNetworkReply> http;
        bool headSeen = false;
        std::unique_ptr<Incoming> answer;
        bool done() const { return reply.has_value() || error != nullptr; }
    };
    struct SlotAwaiter {
        std::shared_ptr<Slot> slot;
        bool await_ready() const noexcept { return slot->done(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { slot->waiter = handle; }
        void await_resume() const noexcept {}
    };
    struct ClosedAwaiter {
        TavoConnection *connection;
        bool await_ready() const noexcept { return connection->_closedResult.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { connection->_closedWaiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    // Deliveries run from the event loop in the order they were queued (messages in arrival
    // order): a waiter to resume, a push to emit (or one passed over), the `closed` signal, or a
    // group of a page's elements for its request's sink.
    struct Resume { std::coroutine_handle<> handle; };
    struct Push { Envelope envelope; qsizetype bytes = 0; bool passedOver = false; };
    struct Closed { ConnectionClosed result; };
    struct Items { std::shared_ptr<Slot> slot; std::vector<EnvelopeStream::Item> items; qint64 bytes = 0; };
    using Delivery = std::variant<Resume, Push, Closed, Items>;

    QCoro::Task<tavo::v1::HelloAck> connectWs(Envelope hello);
    QCoro::Task<tavo::v1::HelloAck> connectLp(Envelope hello);
    QCoro::Task<void> pollLoop();
    // After one wait of the poll loop (`first` the race's outcome, -1 when `limit` ran out):
    // false when the connection closed meanwhile (the reply is dropped), the time-out error when
    // the limit ran out (the reply is aborted), else true.
    bool pollWaitEnded(const QPointer<QNetworkReply> &reply, int first, milliseconds limit);

    void sendWs(const std::shared_ptr<Slot> &slot, Envelope &envelope);
    void sendLp(const std::shared_ptr<Slot> &slot, const Envelope &envelope);
    void onLpHead(uint64_t id);
    void onLpData(uint64_t id);
    void onLpFinished(uint64_t id);

    // The receiving of one message (WebSocket: the socket's current one; long-poll: a POST's
    // answer, whose request `lpSlot` is).
    void beginIncoming(Incoming &in, const std::shared_ptr<Slot> &lpSlot);
    // False when the message broke (it is dropped from here on).
    bool takeIncoming(Incoming &in, const char *data, qsizetype size);
    // The envelope, without the elements handed on; none when it did not decode (the fault is
    // recorded and the request it answers, when known, fails) or was passed over.
    std::optional<Envelope> finishIncoming(Incoming &in);
    void feedStream(Incoming &in, const char *data, qsizetype size);
    void onStreamBroken(Incoming &in, const QString &error);
    // The request the message answers, once its id has been read; none for a push.
    std::shared_ptr<Slot> slotOf(const Incoming &in) const;
    void noteProgress(Incoming &in);
    // Queues the grouped elements for their request and stops reading until they are taken.
    void flushItems(Incoming &in);
    void resumeReading();
    bool readingPaused() const { return _itemsQueued > 0; }

    void onWsMessageEnds();
    // The envelope of a small WebSocket message; none (the fault recorded) when it does not decode.
    std::optional<Envelope> decodeFrame(const QByteArray &frame);
    // Reads what a poll's answer holds so far, frame by frame.
    void readPoll(QNetworkReply *reply, PollReading &reading);
    void handleFrame(tavo::v1::Envelope envelope, qsizetype bytes);
    std::shared_ptr<Slot> detach(uint64_t id);
    void onTimeout(uint64_t id);
    void complete(const std::shared_ptr<Slot> &slot, Envelope reply);
    void completeWithError(const std::shared_ptr<Slot> &slot, std::exception_ptr error);
    // Ends one request with `error` at once: its timer, its POST and its place among the pending.
    void failRequest(std::shared_ptr<Slot> slot, std::exception_ptr error);
    void fail(std::exception_ptr error);
    void finishClosed(ConnectionClosed result);
    void deliver(Delivery delivery);
    void drain();
    bool deliverNow() const;
    void countFrame(const Envelope &envelope, qsizetype bytes);
    void dropHttp();
    // Posts another drain, once.
    void postDrain();

    const QString _url;
    const bool _longPoll;
    const ConnectionTimings _timings;

    WsChannel *_ws = nullptr;
    int64_t _nextId = 0;
    // Requests in flight by requestId (ids grow, so the order is the order of sending).
    std::map<uint64_t, std::shared_ptr<Slot>> _pending;
    std::unordered_map<int, uint64_t> _timers; // timer id -> request id

    QNetworkAccessManager *_http = nullptr;
    QByteArray _lpSession;
    bool _lpClosed = false;
    QPointer<QNetworkReply> _pollReply;

    std::optional<tavo::v1::HelloAck> _helloAck;
    std::optional<ConnectionClosed> _closedResult;
    std::vector<std::coroutine_handle<>> _closedWaiters;

    std::deque<Delivery> _deliveries;
    bool _drainPosted = false;
    bool _draining = false;
    // The WebSocket's message being received.
    std::unique_ptr<WsReceiver> _wsReceiver;
    std::unique_ptr<Incoming> _wsIncoming;
    // Groups of elements queued for a sink: while any waits, no more is read.
    int _itemsQueued = 0;
    // When the server's bytes last arrived (requests' limits count silence from there).
    std::chrono::steady_clock::time_point _lastBytes;
};

} // namespace tavo

Q_DECLARE_METATYPE(tavo::ConnectionClosed)
Q_DECLARE_METATYPE(tavo::v1::Envelope)
