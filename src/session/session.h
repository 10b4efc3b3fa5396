#pragma once

// TavoSession: the client's one controller. It owns the sign-in state, the current connection,
// the sync cursor, the outbox and the in-memory model of chats and messages, keeps the per-account
// local database in step, and announces every change with `changed()`.
//
// Its operations are spread over several files by concern:
//   session.cpp       construction, restore, the local database, disposal
//   session_history.cpp  restore's second step: the older history, read after the first frame
//   session_loop.cpp  the connection loop: attempts, adoption, heartbeat, back-off, endpoints
//   session_sync.cpp  catch-up, pushes, updates, reconcile, history, live-location senders
//   session_auth.cpp  sign-in, sign-out, error texts

#include "protocol/media_kind.h"
#include "media/media_ref.h"
#include "protocol/connection.h"
#include "session/call_engine.h"
#include "diag/connectivity.h"
#include "session/live_location_pilot.h"
#include "store/local_db.h"
#include "store/local_db_loader.h"
#include "store/model.h"
#include "store/store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class LocalDbCounts;

enum class SessionState { idle, offline, connecting, online, authRequired };

// The stored sign-in can no longer be used: no refresh token, or the refresh failed.
class SessionAuthRequired : public TavoError {
public:
    SessionAuthRequired() : TavoError(QStringLiteral("аутентификация не принята, нужен вход")) {}
};

using ConnectionPtr = std::shared_ptr<TavoConnection>;

// The media storage answered an HTTP status other than 200 ("загрузка в хранилище: HTTP 403",
// "скачивание из хранилища: HTTP 404").
class MediaStorageError : public TavoStateError {
public:
    MediaStorageError(QString text, int status) : TavoStateError(std::move(text)), _status(status) {}
    int status() const { return _status; }

private:
    int _status;
};

// What the session takes from its surroundings; tests replace any of it.
struct SessionEnvironment {
    // Makes the connection of one attempt or sign-in.
    std::function<ConnectionPtr(const QString &url, bool longPoll)> makeConnection;
    // The local clock.
    std::function<QDateTime()> now;
    // A plain random number in [0, 1), used only for the reconnect jitter.
    std::function<double()> random;

    std::chrono::milliseconds backoffBase{500};
    std::chrono::milliseconds backoffCap{30000};
    std::chrono::milliseconds networkBackDelay{800};
    std::chrono::milliseconds heartbeatInterval{20000};
    std::chrono::milliseconds callHistoryDelay{3000};
    std::chrono::seconds reconcileGrace{60};
    // After the same catch-up page was twice unreadable, the loop tries again only
    // after this long (and says so: backlogUnreadable).
    std::chrono::milliseconds backlogRetry{300000};

    // Outbox and media transfer.
    std::chrono::milliseconds rateLimitRetry{1000};  // wait before sending a rate-limited item again
    std::chrono::milliseconds drainPoll{200};        // waitOutboxDrained: look again after this
    std::chrono::milliseconds drainLimit{60000};     // waitOutboxDrained: give up after this
    std::chrono::milliseconds storageHead{60000};    // a storage response must begin within this
    std::chrono::milliseconds storageBody{30000};    // an upload's response body within this
    std::chrono::milliseconds storageStall{60000};   // a download body without progress for this fails
    qint64 downloadCapBytes = kAttachmentLimitBytes; // the largest download (clear; sealed: +28 bytes)
    // The current network kinds for the auto-download rules (empty: probeConnectivity).
    ConnectivityProbe connectivity;

    // Read marks and typing.
    std::chrono::milliseconds markBatch{300};          // marks asked for within this go out together
    std::chrono::milliseconds markRetry{2000};         // marks left behind by a send go out again after this
    std::chrono::microseconds typingThrottle{3000000}; // one typing signal per chat within this
    std::chrono::milliseconds typingExpiry{5000};      // another's typing mark is shown this long
    std::chrono::milliseconds typingRefresh{6000};     // the typing line is asked for again after this

    // Restore's second step: runs on the loader's worker before each slice of the older history
    // it reads (tests slow the loader down with it); it must return.
    std::function<void()> historySlicePause;

    // Real connections, the system clock and random source.
    static SessionEnvironment standard();
};

// The per-chat outcome of the notification settings.
struct NotifyDecision {
    bool show = false;     // a notification may be shown for this chat
    bool silent = false;   // shown without sound
    bool showText = false; // the message text may be shown in it

    bool operator==(const NotifyDecision &) const = default;
};

// One row of the chat list.
struct ChatListRow {
    tavo::v1::Chat chat;
    qint64 chatId = 0;
    // The chat's newest message, its text cut to what one line of a list shows (shownText with
    // kShownLineChars).
    std::optional<ChatEntry> last;
};

// The local search: chats by title, then messages newest first.
struct LocalSearchResult {
    QList<ChatHit> chats;
    QList<SearchHit> messages;
};

// What `joinChannel` answers: the channel's id (also when only a join request was made),
// whether the user is now a member and whether a request waits for the admins.
struct JoinChannelOutcome {
    qint64 chatId = 0;
    bool joined = false;
    bool requested = false;
    bool operator==(const JoinChannelOutcome &) const = default;
};

// The account settings the server keeps; each is absent when the server left it unset.
struct AccountSettingsValues {
    std::optional<quint32> autoSessionDays;        // sign out inactive devices after these days
    std::optional<quint32> autoDeletePrivateAfter; // seconds, for new private chats
    bool operator==(const AccountSettingsValues &) const = default;
};

// The optional fields of a group's or channel's profile; each is sent only when given.
struct GroupProfileChanges {
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> username;
    std::optional<QString> avatarFileId;
    std::optional<QString> welcomeMessage;
};

// How a new poll behaves.
struct PollSettings {
    bool anonymous = false;
    bool multiple = false;
    bool quiz = false;
    bool suggestOptions = false;
    QList<qint32> correctOptions;          // the right answers of a quiz
    std::optional<qint32> durationSeconds; // none: open until closed
};

// The optional fields of a task change; each is sent only when given.
struct TaskChanges {
    std::optional<QString> newText;
    std::optional<qint64> assigneeId;
    std::optional<qint64> dueAtUnix;
    std::optional<QString> note;
    std::optional<qint32> priority;
};

class TavoSession : public QObject {
    Q_OBJECT

public:
    // The two built-in endpoints: the dedicated WebSocket host first, then the main host.
    static const QStringList &builtInEndpoints();

    explicit TavoSession(std::unique_ptr<PrefsTavoStore> store, SessionEnvironment env = SessionEnvironment::standard(),
                         QObject *parent = nullptr);
    ~TavoSession() override;

    // A new session over the process-wide preferences and secure stores (no restore yet).
    static std::unique_ptr<TavoSession> withPrefs();

    // ---- Lifecycle ----------------------------------------------------------------------------
    QCoro::Task<void> restore();
    void start();
    void dispose();
    void networkCameBack();

    // ---- Sign-in and sign-out -----------------------------------------------------------------
    // Signs in with an e-mail address or a nickname and a password, or registers (`registerNew`).
    QCoro::Task<void> authenticate(std::optional<QString> email, const QString &password, const QString &serverUrl,
                                   bool registerNew = false, std::optional<QString> nickname = std::nullopt,
                                   std::optional<QString> username = std::nullopt,
                                   std::optional<QString> displayName = std::nullopt);
    // Signs in with the tokens a QR sign-in handed over; returns the signed-in account.
    QCoro::Task<tavo::v1::Account> loginWithTokens(const QString &accessToken, const QString &refreshToken,
                                                   const QString &serverUrl);
    QCoro::Task<void> logout();
    // The first endpoint of the sign-in record; empty when its list is empty; none when signed out.
    std::optional<QString> savedServerUrl() const;
    QCoro::Task<tavo::v1::QrLoginPreview> qrLoginPreview(const QString &token);
    QCoro::Task<void> qrLoginConfirm(const QString &token);
    static tavo::v1::DeviceInfo collectDeviceInfo();
    // The one text a screen shows for an error.
    static QString friendlyError(const std::exception &error);
    static QString friendlyError(std::exception_ptr error);

    // ---- Restore in two steps (session_history.cpp) ---------------------------------------------
    // The history page: what one history request brings, and what a chat opened during the load
    // reads of its stored messages at once. Restore reads of each chat only its newest message
    // (what the chat list shows) before the first frame. The rest of a chat's stored messages is
    // read afterwards, on a worker thread, or on demand when the chat is opened or paged up; until
    // then `messagesOf` answers what is loaded, and unread counts and the local search read the
    // database for the rest.
    static constexpr int historyPageSize = 50;
    static constexpr int restoredPerChat = 1;
    // A screen about to show this chat: while the chat is still loading and holds less than a
    // page, its newest page is read from the database now, so that the screen's first frame has it.
    void readNewestPage(qint64 chatId);
    // Older messages of some chat are still only in the local database.
    bool historyLoading() const { return !_olderInDb.isEmpty(); }
    // While held, the older history does not start loading (the window holds it until its first
    // frame after restore); releasing starts it when it is due.
    void holdHistoryLoad(bool held);

    // ---- Sync and history ---------------------------------------------------------------------
    QCoro::Task<bool> loadHistory(qint64 chatId, qint64 beforeSeq);
    void markChatOpen(std::optional<qint64> chatId);
    QCoro::Task<tavo::v1::LocationSnapshot> updateLiveLocation(qint64 chatId, qint64 seq,
                                                               const tavo::v1::GeoPoint &point);
    void unhideChatLocally(qint64 chatId);

    // ---- Outbox and sending (session_outbox.cpp) ---------------------------------------------
    // Queues a message and returns its new client message id.
    QString enqueueMessage(qint64 chatId, const QString &text, tavo::v1::MessageKind kind = tavo::v1::MESSAGE_KIND_TEXT,
                           std::optional<qint64> replyTo = std::nullopt, const QList<tavo::v1::Entity> &entities = {},
                           std::optional<tavo::v1::Attachment> attachment = std::nullopt);
    // Spools `file` and queues a media message that uploads it first. Throws
    // AttachmentTooLargeError (over 20 MiB; nothing queued) or the spool's PendingMediaError.
    QCoro::Task<void> enqueuePendingMedia(qint64 chatId, QString file, tavo::v1::MessageKind kind, QString mime,
                                          QString name, qint64 width = 0, qint64 height = 0, qint64 durationMs = 0,
                                          QList<qint64> waveform = {});
    // Sends a failed message again; a message shown as not saved is written again (and sent).
    void resend(const QString &clientMsgId);
    // A message shown as not saved answers `failed` while it is so.
    std::optional<SendStatus> statusOf(const QString &clientMsgId) const;
    // Whether the message is in the outbox or the failed list while that list could not be
    // written to the preferences since the message joined it: a restart would lose it. Such a
    // message is shown as failed ("не сохранено") until a later write of its list succeeds.
    bool isUnsaved(const QString &clientMsgId) const { return _unsaved.contains(clientMsgId); }
    const QSet<QString> &unsaved() const { return _unsaved; }
    // Writes the lists that wait for their write now, not on the next turn of the event loop;
    // whether the message is stored (true for one that is in neither list).
    bool storeNow(const QString &clientMsgId);
    QCoro::Task<void> editMessage(qint64 chatId, qint64 seq, QString text, QList<tavo::v1::Entity> entities);
    // Mentions of cached members in `text` (offsets and lengths in UTF-16 code units).
    QList<tavo::v1::Entity> buildMentionEntities(qint64 chatId, const QString &text) const;
    // The same over a given member list.
    static QList<tavo::v1::Entity> mentionEntitiesFor(const QList<ChatMemberInfo> &members, const QString &text);
    QCoro::Task<QString> forwardToFavorites(qint64 chatId, qint64 seq);
    QCoro::Task<qint64> favoritesChatId();
    // Returns once the outbox is empty, or after the drain limit; never fails.
    QCoro::Task<void> waitOutboxDrained();

    // ---- Media transfer (session_media.cpp) ----------------------------------------------------
    QCoro::Task<tavo::v1::Attachment> uploadMedia(qint64 chatId, QByteArray bytes, QString mime, QString name,
                                                  qint32 width = 0, qint32 height = 0, qint32 durationMs = 0,
                                                  QList<quint32> waveform = {}, bool encrypt = true);
    QCoro::Task<MediaRef> downloadAttachment(tavo::v1::Attachment attachment,
                                             std::optional<MediaKind> cacheKind = std::nullopt);
    // One shared download per file id.
    QCoro::Task<MediaRef> attachmentFile(tavo::v1::Attachment attachment,
                                         std::optional<MediaKind> cacheKind = std::nullopt);
    QCoro::Task<QByteArray> attachmentBytes(tavo::v1::Attachment attachment);
    QCoro::Task<QByteArray> fetchAvatarBytes(QString fileId);

    // ---- Read-side queries (session_queries.cpp) ---------------------------------------------
    QList<ChatEntry> messagesOf(qint64 chatId) const;
    // A stored message's whole text: the model holds at most heldText of a long one (store/model.h),
    // the database the whole. Empty for a message the model does not hold.
    QString wholeText(qint64 chatId, qint64 seq) const;
    QList<ChatListRow> chatsList() const;
    // One chat's row as chatsList() makes it; none when the list leaves the chat out (unknown or
    // hidden).
    std::optional<ChatListRow> chatListRowOf(qint64 chatId) const;
    // The time chatsList() gives a row without messages: the start of the epoch in local time.
    static qint64 chatListEpochMs();
    int unreadCount(qint64 chatId) const;
    QStringList typingNames(qint64 chatId);
    QString memberName(qint64 chatId, qint64 accountId) const;
    LocalSearchResult searchLocal(const QString &query) const;
    QList<GroupCandidate> groupCandidates() const;
    bool canPublishIn(qint64 chatId) const;
    bool isDiscussionOfChannel(qint64 chatId) const;
    int missedCallsCount();
    void markMissedCallsSeen();
    QCoro::Task<void> setChatMute(qint64 chatId, bool muted);
    bool isChatMuted(qint64 chatId) const { return _muted.contains(chatId); }
    void hideChatLocally(qint64 chatId);

    std::optional<tavo::v1::Chat> chatOf(qint64 chatId) const;
    tavo::v1::ChatType chatTypeOf(qint64 chatId) const;
    std::optional<QString> chatTitle(qint64 chatId) const;
    std::optional<tavo::v1::Account> peerOf(qint64 chatId) const;
    qint64 chatAutoDeleteAfter(qint64 chatId) const;
    std::optional<qint64> pinnedOf(qint64 chatId) const;
    std::optional<tavo::v1::ChannelPostMeta> postMeta(qint64 chatId, qint64 seq) const;
    std::optional<tavo::v1::MessageReactions> reactionsOf(qint64 chatId, qint64 seq) const;
    std::optional<tavo::v1::PollResults> pollResultsOf(qint64 chatId, qint64 seq) const;
    std::optional<tavo::v1::TaskListSnapshot> taskListOf(qint64 chatId, qint64 seq) const;
    std::optional<tavo::v1::LocationSnapshot> locationOf(qint64 chatId, qint64 seq) const;
    std::optional<tavo::v1::OwnerTransferOffer> ownershipOfferFor(qint64 chatId) const;
    std::optional<QList<ChatMemberInfo>> cachedMembers(qint64 chatId) const;
    bool isOnline(qint64 accountId) const { return _online.contains(accountId); }
    bool isBlocked(qint64 accountId) const;
    QHash<QString, qint64> blockedMap() const { return _blocked; }
    // The blocked usernames in the order the server listed them.
    QStringList blockedOrder() const { return _blockedOrder; }
    bool isContact(qint64 accountId) const;

    // ---- Read marks, typing and notifications (session_marks.cpp) -----------------------------
    // Called by the composer while the user types; at most one signal per chat every 3 s.
    void notifyTyping(qint64 chatId);
    // None until the notification preferences were loaded after a connect.
    std::optional<NotifyDecision> notifyDecisionFor(qint64 chatId) const;
    static QString messagePreview(const tavo::v1::Message &message);

    // ---- Server operations (session_wrappers.cpp, session_content_ops.cpp) ----------------
    // Each needs the session online (a current connection and the state online); otherwise it
    // fails at once with a state error and sends nothing: "нет соединения", or "Сервис временно
    // недоступен, попробуйте позже" where marked "unavailable". Server and transport failures
    // reach the caller unchanged and leave the model as it was.

    // Messages, reactions and chat settings.
    QCoro::Task<void> deleteMessage(qint64 chatId, qint64 seq);
    QCoro::Task<void> pinMessage(qint64 chatId, qint64 seq); // unavailable
    QCoro::Task<void> unpinMessage(qint64 chatId);           // unavailable
    // Clears the user's reaction when it is already among that emoji's reactors, else sets it;
    // the model changes when the server's update arrives. Unavailable.
    QCoro::Task<void> toggleReaction(qint64 chatId, qint64 seq, QString emoji);
    QCoro::Task<void> reportMessage(qint64 chatId, qint64 seq, QString reason);
    // 0 switches auto-deletion off; the chat list is reconciled afterwards (not awaited).
    QCoro::Task<void> setChatAutoDelete(qint64 chatId, quint32 seconds);
    // Both reload the block list before they return. Unavailable.
    QCoro::Task<void> block(QString username);
    QCoro::Task<void> unblock(QString username);
    // Whether the account is blocked, after the block list was read again from the server (a
    // block made on another device reaches this one by no push). Without a connection, or when
    // the list cannot be read, the list as it stands answers. Never throws.
    QCoro::Task<bool> confirmBlocked(qint64 accountId);

    // Private chats, contacts, profile and account.
    QCoro::Task<qint64> openChatByUsername(QString username);
    QCoro::Task<tavo::v1::Account> lookupProfile(QString username);
    QCoro::Task<QList<tavo::v1::Account>> contacts();
    QCoro::Task<tavo::v1::Account> addContact(QString username);
    QCoro::Task<void> removeContact(qint64 accountId);
    QCoro::Task<void> updateProfileEx(QString displayName, std::optional<QString> avatarFileId = std::nullopt,
                                      std::optional<QString> bio = std::nullopt,
                                      std::optional<QString> newUsername = std::nullopt);
    QCoro::Task<QList<tavo::v1::CallHistoryEntry>> callHistory();
    QCoro::Task<AccountSettingsValues> accountSettings();
    QCoro::Task<void> setAutoSessionDays(quint32 days);
    QCoro::Task<void> setAutoDeletePrivateAfter(std::optional<quint32> seconds);
    QCoro::Task<QList<tavo::v1::SessionInfo>> listSessions();
    QCoro::Task<void> revokeSession(QString sessionId);
    // Fails with "сеанс не опознан — перезайдите в аккаунт" when this device's session id is
    // unknown, online or not.
    QCoro::Task<void> revokeOtherSessions();

    // Groups, members and invites.
    QCoro::Task<qint64> createGroup(QString title, QStringList memberUsernames,
                                    std::optional<QString> createKey = std::nullopt);
    QCoro::Task<void> updateGroup(qint64 chatId, GroupProfileChanges changes);
    QCoro::Task<void> deleteGroup(qint64 chatId);
    QCoro::Task<void> leaveGroup(qint64 chatId);
    // The cached list unless `force`; else fetched when online. Never fails: none when offline
    // without a cached list or when the request fails.
    QCoro::Task<std::optional<QList<ChatMemberInfo>>> loadMembers(qint64 chatId, bool force = false);
    QCoro::Task<void> removeGroupMember(qint64 chatId, qint64 accountId);
    QCoro::Task<void> setMemberRights(qint64 chatId, qint64 accountId, tavo::v1::MemberAction action,
                                      std::optional<quint64> rightsMask = std::nullopt);
    QCoro::Task<void> offerOwnership(qint64 chatId, qint64 accountId, bool stayAdmin);
    // An offer the server no longer knows counts as answered.
    QCoro::Task<void> respondOwnershipOffer(qint64 chatId, bool accept);
    // The invite link "tavo://join/<token>". Unavailable.
    QCoro::Task<QString> createInvite(qint64 chatId, std::optional<qint32> durationSeconds = std::nullopt,
                                      std::optional<qint32> maxUses = std::nullopt);
    QCoro::Task<tavo::v1::InviteList> listInvites(qint64 chatId);
    QCoro::Task<void> revokeInvite(qint64 chatId, QString token);
    QCoro::Task<qint64> joinByInvite(QString token); // unavailable
    QCoro::Task<QList<tavo::v1::JoinRequestInfo>> listJoinRequests(qint64 chatId);
    QCoro::Task<void> decideJoinRequest(qint64 chatId, qint64 accountId, bool approve);
    QCoro::Task<tavo::v1::AdminLog> adminLog(qint64 chatId);

    // Channels and posts.
    QCoro::Task<qint64> createChannel(QString title, QString description, QString username, bool isPublic,
                                      bool joinRequestsRequired);
    QCoro::Task<JoinChannelOutcome> joinChannel(QString username);
    QCoro::Task<tavo::v1::ChannelPreview> previewChannel(QString username);
    QCoro::Task<QList<tavo::v1::Chat>> searchChannels(QString query);
    QCoro::Task<void> linkDiscussion(qint64 channelId, qint64 discussionChatId);
    QCoro::Task<tavo::v1::ChannelStats> channelStats(qint64 chatId);
    QCoro::Task<void> setChannelMemberRole(qint64 chatId, qint64 accountId, tavo::v1::ChannelRole role);
    QCoro::Task<void> setChannelBan(qint64 chatId, qint64 accountId, bool banned, QString reason = {});
    QCoro::Task<QList<tavo::v1::ChannelBanInfo>> listChannelBans(qint64 chatId);
    // `publishAt` in any time zone; it is sent in UTC.
    QCoro::Task<void> schedulePost(qint64 chatId, tavo::v1::MessageKind kind, QString text,
                                   std::optional<tavo::v1::Attachment> attachment, QDateTime publishAt);
    QCoro::Task<QList<tavo::v1::ScheduledPostInfo>> listScheduledPosts(qint64 chatId);
    QCoro::Task<void> cancelScheduledPost(qint64 chatId, qint64 postId);
    QCoro::Task<void> suggestPost(qint64 chatId, tavo::v1::MessageKind kind, QString text,
                                  std::optional<tavo::v1::Attachment> attachment);
    QCoro::Task<QList<tavo::v1::SuggestedPostInfo>> listSuggestedPosts(qint64 chatId);
    QCoro::Task<void> decideSuggestedPost(qint64 chatId, qint64 postId, bool approve, QString newText);
    QCoro::Task<tavo::v1::Message> editPost(qint64 chatId, qint64 seq, QString text,
                                            std::optional<tavo::v1::Attachment> attachment, bool removeAttachment);
    // A group or channel picture, stored in the clear; the new file id. Over 20 MiB fails with
    // AttachmentTooLargeError before anything else.
    QCoro::Task<QString> uploadAvatar(qint64 chatId, QByteArray bytes);

    // Polls, task lists and locations: each answer is kept in the session's cache of its kind.
    QCoro::Task<tavo::v1::PollResults> createPoll(qint64 chatId, QString question, QStringList options,
                                                  PollSettings settings = {});
    QCoro::Task<tavo::v1::PollResults> pollVote(qint64 chatId, qint64 seq, qint32 optionIndex);
    QCoro::Task<tavo::v1::PollResults> pollAddOption(qint64 chatId, qint64 seq, QString text);
    // The cached results, else fetched when online; none offline or on any failure.
    QCoro::Task<std::optional<tavo::v1::PollResults>> loadPoll(qint64 chatId, qint64 seq);
    // The same load without the answer, for a view that reads the cache in place: whether the
    // session holds the results afterwards. A fetched answer is moved into the cache, so a
    // peer's poll of tens of megabytes is not copied on its way to the view.
    QCoro::Task<bool> holdPoll(qint64 chatId, qint64 seq);
    QCoro::Task<tavo::v1::TaskListSnapshot> createTaskList(qint64 chatId, QString title, QStringList tasks);
    // The assignee and the due time are sent only when above 0.
    QCoro::Task<tavo::v1::TaskListSnapshot> addTask(qint64 chatId, qint64 seq, QString text, qint64 assigneeId = 0,
                                                    qint64 dueAtUnix = 0, QString note = {}, qint32 priority = 0);
    QCoro::Task<tavo::v1::TaskListSnapshot> updateTask(qint64 chatId, qint64 seq, qint64 taskId, QString text,
                                                       qint32 baseVersion, TaskChanges changes = {});
    QCoro::Task<tavo::v1::TaskListSnapshot> setTaskDone(qint64 chatId, qint64 seq, qint64 taskId, bool done,
                                                        qint32 baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> setTaskStatus(qint64 chatId, qint64 seq, qint64 taskId,
                                                          tavo::v1::TaskStatus status, qint32 baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> deleteTask(qint64 chatId, qint64 seq, qint64 taskId,
                                                       qint32 baseVersion);
    QCoro::Task<tavo::v1::TaskListSnapshot> closeTaskList(qint64 chatId, qint64 seq, bool closed);
    QCoro::Task<tavo::v1::TaskHistory> getTaskHistory(qint64 chatId, qint64 seq, qint64 taskId);
    // The cached snapshot unless `force`, else fetched when online; none offline or on any failure.
    QCoro::Task<std::optional<tavo::v1::TaskListSnapshot>> loadTaskList(qint64 chatId, qint64 seq,
                                                                        bool force = false);
    // loadTaskList without the answer (as holdPoll): whether the session holds the list afterwards.
    QCoro::Task<bool> holdTaskList(qint64 chatId, qint64 seq, bool force = false);
    QCoro::Task<tavo::v1::LocationSnapshot> sendLocation(qint64 chatId, tavo::v1::GeoPoint point);
    // Starts the sender that keeps the share's position fresh until it expires.
    QCoro::Task<tavo::v1::LocationSnapshot> startLiveLocation(qint64 chatId, tavo::v1::GeoPoint point,
                                                              qint32 durationSeconds);
    QCoro::Task<tavo::v1::LocationSnapshot> stopLiveLocation(qint64 chatId, qint64 seq);
    // The cached snapshot, else fetched when online; none offline or on any failure.
    QCoro::Task<std::optional<tavo::v1::LocationSnapshot>> loadLocation(qint64 chatId, qint64 seq);
    // loadLocation without the answer (as holdPoll): whether the session holds the snapshot
    // afterwards.
    QCoro::Task<bool> holdLocation(qint64 chatId, qint64 seq);

    // Notification preferences and custom emoji.
    QCoro::Task<QList<tavo::v1::ChatNotifyRule>> listChatNotifyRules();
    // None removes the chat's exception.
    QCoro::Task<void> setChatNotifyRule(qint64 chatId, std::optional<tavo::v1::ChatNotifyRule> rule);
    QCoro::Task<void> setNotificationPrefs(tavo::v1::NotificationPrefs prefs);
    QCoro::Task<tavo::v1::EmojiSetList> listEmojiSets(QString scope);
    // The user's own sets, then the installed ones, each set once.
    QCoro::Task<tavo::v1::EmojiSetList> listEmojiSetsForPanel();
    QCoro::Task<tavo::v1::EmojiSet> createEmojiSet(QString name);
    QCoro::Task<tavo::v1::EmojiSet> addEmoji(qint64 setId, QString fileId, QString name);
    QCoro::Task<void> deleteEmoji(qint64 setId, qint64 emojiId);
    QCoro::Task<tavo::v1::EmojiSet> publishEmojiSet(qint64 setId);
    QCoro::Task<tavo::v1::EmojiSet> installEmojiSet(qint64 setId = 0, QString installToken = {});
    QCoro::Task<void> uninstallEmojiSet(qint64 setId);

    // ---- Readable state -----------------------------------------------------------------------
    SessionState state() const { return _state; }
    const std::optional<tavo::v1::Account> &me() const { return _me; }
    TavoConnection *connection() const { return _conn.get(); }
    LocalDb *db() const { return _db.get(); }
    const QHash<qint64, tavo::v1::Chat> &chats() const { return _chats; }
    const std::optional<tavo::v1::NotificationPrefs> &notifyPrefs() const { return _notificationPrefs; }
    const QString &sessionId() const { return _sessionId; }
    // None until loaded by `contacts()` or `callHistory()`.
    const std::optional<QList<tavo::v1::Account>> &contactList() const { return _contacts; }
    const std::optional<QList<tavo::v1::CallHistoryEntry>> &callHistoryList() const { return _callHistory; }
    const QHash<qint64, tavo::v1::ChatNotifyRule> &notifyRules() const { return _notifyRules; }
    CallEngine &calls() const { return *_calls; }
    qint64 cursor() const { return _cursor; }
    // Whether the same catch-up page has twice come unreadable (it did not decode, or the server
    // answered something else): the session stays offline with what it holds and tries again
    // every backlogRetry, until a catch-up goes through. backlogNotice() is what a screen shows
    // meanwhile. A page's size is never a reason: it is read as it arrives.
    bool backlogUnreadable() const { return _backlogUnreadable; }
    static QString backlogNotice();
    // The text shown in place of a message too large to receive.
    static QString tooLargeText();
    const QStringList &urls() const { return _urls; }

    const QHash<qint64, tavo::v1::Account> &peers() const { return _peers; }
    const QHash<qint64, QMap<qint64, tavo::v1::Message>> &messages() const { return _messages; }
    const QHash<qint64, ChatReadStates> &readStates() const { return _readStates; }
    const QHash<qint64, QMap<qint64, tavo::v1::MessageReactions>> &reactions() const { return _reactions; }
    const QHash<qint64, QHash<qint64, tavo::v1::PollResults>> &polls() const { return _polls; }
    const QHash<qint64, QHash<qint64, tavo::v1::TaskListSnapshot>> &taskLists() const { return _taskLists; }
    const QHash<qint64, QHash<qint64, tavo::v1::LocationSnapshot>> &locations() const { return _locations; }
    const QHash<qint64, QHash<qint64, tavo::v1::ChannelPostMeta>> &postMeta() const { return _postMeta; }
    const QHash<qint64, tavo::v1::OwnerTransferOffer> &ownershipOffers() const { return _ownershipOffers; }
    const QHash<qint64, qint64> &pinned() const { return _pinned; }
    const QSet<qint64> &hiddenChats() const { return _hiddenChats; }
    const QSet<qint64> &muted() const { return _muted; }
    const QSet<qint64> &onlineAccounts() const { return _online; }
    const QHash<qint64, QHash<qint64, QDateTime>> &typing() const { return _typing; }
    const QList<OutboxItem> &outbox() const { return _outbox; }
    const QList<OutboxItem> &failed() const { return _failed; }
    const QHash<QString, SendStatus> &statuses() const { return _statuses; }
    std::optional<qint64> openChatId() const { return _openChat; }
    const QHash<QString, std::shared_ptr<LiveLocationPilot>> &livePilots() const { return _livePilots; }

    // The reconnect delay of attempt `n` (0 for the first reconnect since the last success).
    std::chrono::milliseconds backoff(int n);

Q_SIGNALS:
    // Any change of the session's state or model.
    void changed();
    // The older history of every chat is in the model now (restore's second step has ended).
    void historyLoaded();
    // The chats whose rows of chatsList() a change may have touched (the chat, its peer, its
    // newest message, its read state, hidden or muted), emitted just before the `changed()` that
    // ends the change. `everyChat`: any row may have changed (a restore, a sign-in or sign-out,
    // another account, the stored messages replaced); `chatIds` is then empty.
    void chatsChanged(const QSet<qint64> &chatIds, bool everyChat);

private:
    // Tests of the queries and notifications set model state directly.
    friend struct SessionTestAccess;

    // session.cpp
    void notify();
    QCoro::Task<void> _openLocalDb();
    void _loadFromLocalDb();
    void _restoreMutes();
    void _clearModel();
    void _clearAccountMemory();
    // The sign-in record of the current fields.
    SavedAuth _currentAuthRecord() const;
    QCoro::Task<void> _saveAuth(SavedAuth record);
    void _saveAuthDetached(SavedAuth record);

    // session_history.cpp
    void _startHistoryLoad();
    void _countUnreadAhead(const LocalDbLoader::Plan &plan);
    void _stopHistoryLoad();
    void _onHistoryReady();
    void _queueHandOver();
    // Merges what the loader read, at most a few milliseconds of it per turn of the event loop.
    void _handOverHistory();
    // Puts a chat's stored messages below `beforeSeq` into the model; what the model holds of
    // the same seqs stays. `complete`: nothing of the chat is left below them in the database.
    // Whether the chat was still loading.
    bool _mergeOlder(qint64 chatId, QMap<qint64, tavo::v1::Message> older, bool complete);
    // Reads what the database still holds of the chat into the model, now.
    void _completeChat(qint64 chatId);
    // The database's pages below `beforeSeq` of a chat still loading; whether any came.
    bool _readOlderFromDb(qint64 chatId, qint64 beforeSeq);
    void _finishHistoryLoad();

    // session_loop.cpp
    QCoro::Task<void> _loop(quint64 generation);
    void _scheduleReconnect();
    void _startHeartbeat(const ConnectionPtr &connection);
    void _stopHeartbeatFor(const TavoConnection *connection);
    // Resolved once when the adopted connection has closed.
    struct Completer;
    std::shared_ptr<Completer> _adopt(const ConnectionPtr &connection);
    QCoro::Task<void> _authenticate(TavoConnection &connection);
    void _adoptServerEndpoints(const std::optional<tavo::v1::HelloAck> &ack);
    void _promoteEndpoint(const QString &url);
    void _persistAuthUrls();
    void _resetLifecycle();
    ConnectionPtr _newConnection(const QString &url, bool longPoll);
    static QCoro::Task<void> _closeQuietly(ConnectionPtr connection);
    void _requireConn() const;
    enum class OfflineText { noConnection, unavailable };
    // The current connection when the session is online; else throws the state error.
    ConnectionPtr _onlineConn(OfflineText text = OfflineText::noConnection) const;
    void _startOnlineSideTasks(const ConnectionPtr &connection);

    // session_sync.cpp
    QCoro::Task<void> _catchUp(TavoConnection &connection);
    void _onPush(const tavo::v1::Envelope &envelope);
    // A push the connection passed over for its size: a line in its message's place.
    void _onPushPassedOver(const tavo::v1::Envelope &envelope);
    // A message in place of one too large to receive: its place, sender and times, and the line.
    static tavo::v1::Message tooLargeStandIn(const tavo::v1::Message &message);
    // Turns an update too large to receive into its stand-in; false when it held no message.
    static bool standInForTooLarge(tavo::v1::Update &update);
    // Handles the pushes held while a catch-up page was applied in slices, in their order, at
    // once (when the page stops short).
    void _releasePushes();
    // One held push, handled as it would have been when it came.
    void _handleHeldPush(const tavo::v1::Envelope &envelope);
    bool _applyUpdate(const tavo::v1::Update &update);
    void _ingestServerMessage(const tavo::v1::Message &message);
    QCoro::Task<void> _reconcileChats(TavoConnection &connection);
    void _removeChatLocally(qint64 chatId);
    void _markChatAdded(qint64 chatId);
    // A name the session has learnt of (a chat's peer, a fresh member list): kept until
    // _followRenames hands it on.
    void _learnName(qint64 accountId, const QString &username, const QString &displayName);
    // Every cached member list that holds an account learnt of takes its new name, so the places
    // that show that person (the typing line, the mention list, the senders' names) follow. One
    // pass over the cached lists, however many names were learnt. True when a list changed.
    bool _followRenames();
    void _syncLivePilot(const tavo::v1::LocationSnapshot &snapshot);
    void _ensureLivePilot(const tavo::v1::LocationSnapshot &snapshot);
    void _stopLivePilot(qint64 chatId, qint64 seq);
    // The live shares started on this installation, kept per account with their expiry: only
    // these get a pilot, also after a restart; a share started on another device never does.
    void _keepLiveShare(const tavo::v1::LocationSnapshot &snapshot);
    void _dropLiveShare(qint64 chatId, qint64 seq);
    bool _startedHere(qint64 chatId, qint64 seq);
    void _stopAllLivePilots();

    // session_outbox.cpp
    static bool _permanentError(tavo::v1::ErrorCode code);
    // The outcome of uploading an item's pending media: the item with its attachment and the
    // spooled path, or a failure that ends the pass (`retry`) or fails the item for good.
    struct PendingUpload {
        enum class Outcome { uploaded, retry, failed } outcome = Outcome::retry;
        OutboxItem item;
        QString path;
    };
    QCoro::Task<PendingUpload> _uploadPendingMedia(OutboxItem item);
    QCoro::Task<void> _deletePendingFile(QString path);
    // Ask for the list to be written on the next turn of the event loop.
    void _saveOutbox();
    void _saveFailed();
    enum class SavedList { outbox, failed };
    // `entered`: a message that has just joined the list (it is not stored until the list is).
    void _markListForSave(SavedList list, const QString &entered = {});
    // Writes the lists whose save is pending now (before the lists leave memory).
    void _flushListSaves();
    void _moveToFailed(const QString &clientMsgId);
    void _startFlush();

    // session_media.cpp
    struct SharedDownload;
    // PUT of a body to a storage URL with the head and body limits; throws MediaStorageError
    // for a status other than 200.
    QCoro::Task<void> _putStorageBody(QUrl url, QByteArray body);
    // GET of a storage URL with the head, stall and size limits, the body (counted as traffic of
    // `kind`) opened with `key` (empty: clear) into a new cache file of `kind`; its ref.
    QCoro::Task<MediaRef> _fetchStorageBody(QString fileId, QString key, MediaKind kind, qint64 cap);

    // session_wrappers.cpp, session_content_ops.cpp
    // One request whose answer is a snapshot kept in `cache` under the chat and `seq` (the
    // answer's own seq when none is given); listeners are then notified.
    template <typename Record, typename Request>
    QCoro::Task<Record> _keepSnapshot(QHash<qint64, QHash<qint64, Record>> TavoSession::*cache, qint64 chatId,
                                      std::optional<qint64> seq, Request request);
    // The read-through load behind holdPoll, holdTaskList and holdLocation: unless `force`, true
    // at once when `cache` holds the snapshot; else, online, the answer of `request` moved into
    // the cache, `kept` called with it, and listeners notified. False offline and on any failure.
    template <typename Record, typename Request, typename Kept>
    QCoro::Task<bool> _holdSnapshot(QHash<qint64, QHash<qint64, Record>> TavoSession::*cache, qint64 chatId, qint64 seq,
                                    bool force, Request request, Kept kept);
    QCoro::Task<void> _reloadBlocks(ConnectionPtr connection);
    // After a block or unblock: the block list is loaded again, then listeners are told.
    QCoro::Task<void> _afterBlockChange(ConnectionPtr connection);
    // Stores a chat the user just made or joined; with `toDb` also in the local database.
    void _adoptNewChat(const tavo::v1::Chat &chat, const google::protobuf::RepeatedPtrField<tavo::v1::MemberInfo> &members,
                       bool toDb);
    void _dropMembers(qint64 chatId);

    // session_auth.cpp
    ConnectionPtr _prepareSignIn(const QString &serverUrl);
    QCoro::Task<void> _finishAuth(ConnectionPtr connection, const tavo::v1::AuthResult &result);

    // session_queries.cpp
    SendStatus _statusForSeq(qint64 chatId, qint64 seq) const;
    // Every change of the stored messages goes through these (the caches below depend on them).
    void _messagesChanged(qint64 chatId);
    // Puts a server message into the model: whole, or with its text cut to heldText when the
    // database has just kept the whole (`wholeStored`).
    void _holdMessage(const tavo::v1::Message &message, bool wholeStored);
    void _allMessagesChanged();
    // What chatsChanged will name: every change of a chat's row marks the chat.
    void _touchChat(qint64 chatId) { _touchedChats.insert(chatId); }
    void _announceTouchedChats();
    QList<ChatListRow> _buildChatsList() const;
    // The chat-list entry of the chat's newest stored message; null when it has none.
    const ChatEntry *_lastEntryOf(qint64 chatId, qint64 me) const;
    // My read position in a chat (0: none stored).
    qint64 _ownReadSeq(qint64 chatId, qint64 me) const;
    QList<ChatEntry> _buildMessagesOf(qint64 chatId) const;
    struct SearchRows;
    const SearchRows &_searchRowsOf(qint64 chatId, const QMap<qint64, tavo::v1::Message> &messages) const;
    qint64 _loadMissedSeen();
    void _persistMutes();

    // session_marks.cpp
    void _applyOwnReadState(qint64 chatId, qint64 deliveredSeq, qint64 readSeq);
    QCoro::Task<void> _sendMarksRun();
    void _armMarkTimer(std::chrono::milliseconds delay);

    // Steps that later parts of the session fill; until then they do nothing.
    void _scheduleMark(qint64 chatId, qint64 seq);
    void _maybeBackgroundNotify(const tavo::v1::Message &message);
    void _maybeAutoDownload(const tavo::v1::Message &message);
    QCoro::Task<void> _flushOutbox(TavoConnection &connection);
    void _sendMarks();
    void _refreshBlocks(const ConnectionPtr &connection);
    void _refreshNotifyPrefs(const ConnectionPtr &connection);
    void _reloadCallHistory();

    // Infrastructure
    std::shared_ptr<PrefsTavoStore> _store;
    SessionEnvironment _env;
    std::unique_ptr<CallEngine> _calls;
    std::unique_ptr<LocalDb> _db;
    bool _disposed = false;

    // Sign-in record and tokens
    std::optional<SavedAuth> _auth;
    std::optional<tavo::v1::Account> _me;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    QString _resumeToken;
    QString _sessionId;

    // Connection loop
    QStringList _urls;
    qint64 _urlIndex = 0;
    int _passes = 0;
    bool _longPoll = false;
    int _longPollFailures = 0;
    int _backoffAttempt = 0;
    bool _reconnectNow = false;
    // Catch-up pages that could not be read: the cursor they were asked at and how many times.
    qint64 _unreadableCursor = -1;
    int _unreadableFailures = 0;
    bool _backlogUnreadable = false;
    // While a catch-up page arrives (_catchUp): the pushes that came meanwhile.
    bool _pushesHeld = false;
    std::deque<tavo::v1::Envelope> _heldPushes;
    qint64 _heldPushBytes = 0;
    // Pushes were let go past the bound: the catch-up asks once more.
    bool _heldPushesDropped = false;
    quint64 _generation = 0;
    ConnectionPtr _handedOver;
    ConnectionPtr _conn;
    QMetaObject::Connection _pushSub;
    QMetaObject::Connection _passedOverSub;
    std::shared_ptr<Completer> _adopted;
    QTimer *_reconnectTimer = nullptr;
    QTimer *_heartbeatTimer = nullptr;
    std::weak_ptr<TavoConnection> _heartbeatConn;
    int _heartbeatFailures = 0;
    QTimer *_netBackTimer = nullptr;
    SessionState _state = SessionState::idle;

    // Sync and outbox
    qint64 _cursor = 0;
    QList<OutboxItem> _outbox;
    QList<OutboxItem> _failed;
    QHash<QString, SendStatus> _statuses;
    bool _flushing = false;
    bool _flushAgain = false;
    QList<SavedList> _pendingListSaves;      // in the order they were asked for
    std::optional<qint64> _listSaveAccount;  // whose lists they are
    QTimer *_listSaveTimer = nullptr;
    // Messages that joined each list (outbox, failed) since its last write that succeeded, and of
    // those, the ones whose write failed: the messages shown as not saved.
    std::array<QSet<QString>, 2> _enteredSinceSave;
    QSet<QString> _unsaved;
    QHash<QString, std::shared_ptr<SharedDownload>> _downloads; // file id -> shared download

    // Model
    QHash<qint64, tavo::v1::Chat> _chats;
    QHash<qint64, tavo::v1::Account> _peers;
    QHash<qint64, QMap<qint64, tavo::v1::Message>> _messages;
    QHash<qint64, ChatReadStates> _readStates;
    QHash<qint64, QList<ChatMemberInfo>> _members;
    // Names learnt since the last _followRenames: account id -> (username, display name).
    QHash<qint64, std::pair<QString, QString>> _learntNames;
    QHash<qint64, QMap<qint64, tavo::v1::MessageReactions>> _reactions;
    QHash<qint64, QHash<qint64, tavo::v1::PollResults>> _polls;
    QHash<qint64, QHash<qint64, tavo::v1::TaskListSnapshot>> _taskLists;
    QHash<qint64, QHash<qint64, tavo::v1::LocationSnapshot>> _locations;
    QHash<qint64, QHash<qint64, tavo::v1::ChannelPostMeta>> _postMeta;
    QHash<qint64, tavo::v1::OwnerTransferOffer> _ownershipOffers;
    // Which push last changed each chat's offer (a running count): a chat listing that was on its
    // way meanwhile is older than the push and keeps it.
    QHash<qint64, quint64> _offerPushedAt;
    quint64 _offerPushes = 0;
    QHash<qint64, qint64> _pinned;
    QHash<QString, qint64> _blocked;
    QStringList _blockedOrder;
    QSet<qint64> _hiddenChats;
    QSet<qint64> _muted;
    QHash<qint64, QDateTime> _recentlyAdded;
    QSet<qint64> _online;
    QHash<qint64, QHash<qint64, QDateTime>> _typing;
    QHash<qint64, QDateTime> _typingSent;
    QTimer *_typingTimer = nullptr;
    QTimer *_typingSweep = nullptr; // drops typing marks once they have expired
    std::optional<tavo::v1::NotificationPrefs> _notificationPrefs;
    QHash<qint64, tavo::v1::ChatNotifyRule> _notifyRules;
    std::optional<qint64> _openChat;
    QHash<qint64, qint64> _pendingMarks;
    QTimer *_markTimer = nullptr;
    QHash<QString, std::shared_ptr<LiveLocationPilot>> _livePilots;
    std::optional<QList<tavo::v1::Account>> _contacts;
    std::optional<QList<tavo::v1::CallHistoryEntry>> _callHistory;
    bool _callHistoryReloading = false; // one reload of the call history at a time
    std::optional<qint64> _favoritesChatId;

    // Caches of the read-side queries, which the screens call on every rebuild. The model's
    // generation grows with every change (each notification and each change of the messages):
    // the chat list and the conversations are built once per generation. Unread counts and the
    // search rows are kept per chat with the version of the chat's messages they were made from.
    quint64 _modelGeneration = 0;
    QHash<qint64, quint64> _messageVersions;
    mutable quint64 _chatsListGeneration = ~quint64(0);
    mutable QList<ChatListRow> _chatsListCache;
    mutable quint64 _messagesOfGeneration = ~quint64(0);
    mutable QHash<qint64, QList<ChatEntry>> _messagesOfCache;
    struct UnreadMemo {
        quint64 version = 0;
        qint64 readSeq = 0;
        int count = 0;
    };
    mutable QHash<qint64, UnreadMemo> _unreadMemo;
    struct LastEntry {
        quint64 version = 0;
        ChatEntry entry;
    };
    mutable QHash<qint64, LastEntry> _lastEntries;
    // A stored message as the local search reads it: its text lower-cased once.
    struct SearchRow {
        qint64 seq = 0;
        qint64 createdMs = 0;
        QString lowered;
    };
    struct SearchRows {
        quint64 version = 0;
        std::vector<SearchRow> rows; // non-deleted messages with text, by seq
        std::vector<size_t> cut;     // the rows whose text the model holds cut (mayBeCutText), in order
    };
    mutable QHash<qint64, SearchRows> _searchRows;
    // The chats touched since the last notification; every chat when `_everyChatTouched`.
    QSet<qint64> _touchedChats;
    bool _everyChatTouched = false;
    qint64 _announcedAccount = 0; // my id at the last notification (0: signed out)
    qint64 _missedSeenMs = 0;

    // Restore's second step. `_olderInDb`: chat id -> the lowest seq the model holds of a chat
    // whose older messages are still only in the database; every stored message from that seq
    // up is in the model, and the database's rows below it change only through the model.
    QHash<qint64, qint64> _olderInDb;
    std::unique_ptr<LocalDbLoader> _historyLoader;
    // The database's part of each loading chat's unread count, read ahead on a worker; dropped
    // with the first change of all messages (the whole load's end among them).
    std::unique_ptr<LocalDbCounts> _unreadAhead;
    QList<LocalDbLoader::ChatHistory> _historyInbox; // read by the loader, not merged yet
    bool _historyHeld = false;
    bool _handOverQueued = false;
    // Chats whose rows a screen has been given while they were still loading: their merge
    // notifies the listeners.
    mutable QSet<qint64> _partialAnswers;
};

} // namespace tavo
