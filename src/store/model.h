#pragma once

// Session model types and the pending-media record: the small values
// the session keeps in memory, hands to the screens and stores in the preferences store.

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "contracts/sync.pb.h"
#include "protocol/errors.h"
#include "store/ordered_json.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <string>
#include <string_view>

namespace tavo {

// ISO 8601 text of a local date-time as the outbox stores it: "2024-03-05T07:08:09.010", followed
// by three more digits when `micros` (0-999, the microseconds beyond the milliseconds) is not 0;
// no zone designator. Years outside 0..9999 take a sign and six digits.
QString isoLocalDateTimeText(const QDateTime &local, int micros = 0);

// A parsed ISO 8601 date-time: the instant as a local QDateTime plus the microseconds (0-999)
// beyond its milliseconds. Text without a zone designator is local time; "Z" or an offset is
// converted to local time. None when the text is not an ISO 8601 date-time.
struct IsoDateTime {
    QDateTime local;
    int micros = 0;
};
std::optional<IsoDateTime> parseIsoDateTime(QStringView text);

// A local file waiting for upload.
struct PendingMedia {
    QString localPath; // the file's path in the spool folder
    QString name;      // the file name sent with the attachment
    QString mime;
    qint64 width = 0;
    qint64 height = 0;
    qint64 durationMs = 0;
    QList<qint64> waveform; // empty when none

    // {"localPath","name","mime","width","height","durationMs","waveform"}, every key always.
    void writeJson(OrderedJsonWriter &w) const;
    QByteArray toJson() const;
    // Throws JsonDecodeError: "localPath", "name", "mime" must be strings; "width", "height",
    // "durationMs" are 0 when absent (null counts as absent) and else integers; "waveform" is empty
    // when absent and else an array of integers.
    static PendingMedia fromJson(const QJsonObject &o);

    bool operator==(const PendingMedia &) const = default;
};

// One outgoing message that the server has not accepted yet (immutable by convention: a change
// makes a new item through withAttachment).
struct OutboxItem {
    QString clientMsgId;
    qint64 chatId = 0;
    QString text;
    QDateTime createdAt;      // local time when the item was queued
    int createdAtMicros = 0;  // microseconds beyond createdAt's milliseconds, kept from storage
    std::optional<qint64> replyToSeq;
    v1::MessageKind kind = v1::MESSAGE_KIND_TEXT;
    std::optional<v1::Attachment> attachment;
    std::optional<PendingMedia> pendingMedia;
    QList<v1::Entity> entities;

    // The JSON object in this key order: "clientMsgId", "chatId", "text", "createdAt",
    // "kind", then "replyToSeq", "entities", "attachment", "pendingMedia" only when present and
    // not empty. The attachment's waveform is not written.
    void writeJson(OrderedJsonWriter &w) const;
    QByteArray toJson() const;
    // Throws JsonDecodeError on an object that does not decode. A "kind" no MessageKind has (0
    // included) reads as MESSAGE_KIND_TEXT.
    static OutboxItem fromJson(const QJsonObject &o);
    static OutboxItem fromJson(const QByteArray &text);

    // A copy with every field kept, `attachment` set and `pendingMedia` dropped.
    OutboxItem withAttachment(const v1::Attachment &attachment) const;
};

// The sign-in record. Its two JSON parts (preferences and secure store) are private to
// PrefsTavoStore.
struct SavedAuth {
    QStringList urls; // endpoint URLs, the working one first
    QString access;
    QString refresh;
    qint64 accountId = 0;
    QString username;
    QString displayName;
    QString resumeToken; // empty when there is none
    QString sessionId;   // empty when not known

    // The first of `urls`, empty when there is none.
    QString url() const { return urls.isEmpty() ? QString() : urls.first(); }

    bool operator==(const SavedAuth &) const = default;
};

// One chat's read states by account id. A map rather than a hash: most chats hold one or two,
// and a hash sets aside room for 48 entries with its first, some 3 KB per chat.
using ChatReadStates = QMap<qint64, v1::ReadState>;

// What LocalDb::load hands back (all maps empty when made).
struct LoadedModel {
    QHash<qint64, v1::Chat> chats;
    QHash<qint64, QMap<qint64, v1::Message>> messages;          // chat id -> seq -> message
    QHash<qint64, ChatReadStates> readStates;                    // chat id -> account id -> state
    QHash<qint64, qint64> pinned;                               // chat id -> pinned seq
    QHash<qint64, QMap<qint64, v1::MessageReactions>> reactions; // chat id -> seq -> reactions
    QHash<qint64, v1::Account> peers;                           // chat id -> the other party
    QSet<qint64> hiddenChats;
    // Chats whose older messages were left in the file (LocalDb::loadNewest): chat id -> the
    // lowest seq read. Empty after a whole load.
    QHash<qint64, qint64> olderBelow;
};

// The state of an own message.
enum class SendStatus { sending, sent, delivered, read, failed };

// The most entities of one message the screens take in: the first 1,000 in list order. A peer
// may send any number, and every one would cost each screen that copies, compares or draws the
// message; the stored message keeps them all.
inline constexpr qsizetype kMaxEntryEntities = 1000;

// How much of a message's text the session holds in memory: its first 64 KiB of UTF-8, more than
// any view lays out (text/shown_text.h: 16,384 UTF-16 code units, at most 3 bytes each). A peer's
// text of megabytes would otherwise be held, copied and compared whole by every list that shows
// the chat; the local database keeps the whole text, where copying, forwarding and editing read
// it (TavoSession::wholeText).
inline constexpr qsizetype kHeldTextBytes = 64 * 1024;

// `text` itself when it has at most kHeldTextBytes bytes, else a copy of its first kHeldTextBytes
// bytes, less the start of a character the cut would split.
std::string heldText(std::string_view text);
// Whether a held text may be the cut form of a longer one: only texts within a character of the
// limit may be (a longer one is held whole, as it is without a database).
inline bool mayBeCutText(std::string_view held)
{
    return qsizetype(held.size()) > kHeldTextBytes - 4 && qsizetype(held.size()) <= kHeldTextBytes;
}

// How far the others in a chat have read and received it: the highest read and delivered seqs
// among their read states (-1 with none), which give each of the user's stored messages its
// status.
struct OthersReadMarks {
    qint64 read = -1;
    qint64 delivered = -1;

    // From a chat's read states, the user's own (`me`, 0 while signed out) left out.
    static OthersReadMarks of(const ChatReadStates &states, qint64 me);
    // Read up to `read`, delivered up to `delivered`, sent beyond.
    SendStatus statusOf(qint64 seq) const;
};

// One row of a conversation as the screens see it.
struct ChatEntry {
    qint64 chatId = 0;
    std::optional<qint64> seq;
    QString clientMsgId;
    qint64 senderId = 0;
    QString text;
    QDateTime createdAt; // UTC for a server message, local for an outbox item
    bool mine = false;
    std::optional<qint64> replyToSeq;
    v1::MessageKind kind = v1::MESSAGE_KIND_TEXT;
    std::optional<v1::Attachment> attachment;
    std::optional<PendingMedia> pendingMedia;
    bool deleted = false;
    QList<v1::Entity> entities; // at most kMaxEntryEntities
    std::optional<v1::MessageReactions> reactions;
    std::optional<SendStatus> status;
    // An own message that a restart would lose: its list could not be written (shown as failed).
    bool unsaved = false;

    static ChatEntry fromServer(const v1::Message &message, qint64 myAccountId);
    // fromServer without the text (left empty), for a reader that decodes only the part it shows.
    static ChatEntry fromServerWithoutText(const v1::Message &message, qint64 myAccountId);
    static ChatEntry fromOutbox(const OutboxItem &item, qint64 myAccountId);
    // Each given value replaces its field; an omitted one keeps it.
    ChatEntry copyWith(std::optional<SendStatus> status = std::nullopt,
                       std::optional<v1::MessageReactions> reactions = std::nullopt) const;
};

// A member of a group or channel as the session caches it.
struct ChatMemberInfo {
    qint64 accountId = 0;
    QString username;
    QString displayName;
    quint64 rights = 0;
    bool isAdmin = false; // rights bit 1 or 2 (rights & 3)

    static ChatMemberInfo fromProto(const v1::MemberInfo &memberInfo);
    // Bit 128: a member who is not an admin may post in a channel.
    bool mayPublish() const { return (rights & 128) != 0; }
};

// A person offered by the group-creation wizard.
struct GroupCandidate {
    QString username;
    QString displayName;
    // displayName when not empty, else "@" + username.
    QString title() const;
};

// The attachment limit in bytes (20 MiB).
inline constexpr qint64 kAttachmentLimitBytes = 20971520;

// A media file that may not be sent: empty, or larger than the limit.
class AttachmentTooLargeError : public TavoError {
public:
    AttachmentTooLargeError(qint64 size, qint64 limit = kAttachmentLimitBytes, bool empty = false);
    static AttachmentTooLargeError emptyFile(qint64 limit = kAttachmentLimitBytes)
    {
        return AttachmentTooLargeError(0, limit, true);
    }

    qint64 size() const { return _size; }
    qint64 limit() const { return _limit; }
    bool empty() const { return _empty; }

    // "файл пуст", else "файл <size> МиБ больше лимита <limit> МиБ" (MiB to one decimal).
    static QString textFor(qint64 size, qint64 limit, bool empty);

private:
    qint64 _size;
    qint64 _limit;
    bool _empty;
};

// Helpers shared by the model and the local database.
// The JSON object of an entity ("type", "offset", "length", "value") and of an attachment
// ("fileId", "name", "mime", "size", "width", "height", "durationMs", "key", then "waveform" when
// asked for and not empty), as the outbox and the local database store them.
void writeEntityJson(OrderedJsonWriter &w, const v1::Entity &entity);
void writeAttachmentJson(OrderedJsonWriter &w, const v1::Attachment &attachment, bool withWaveform);
QDateTime utcFromTimestamp(const google::protobuf::Timestamp &ts);
void setTimestampFromMs(google::protobuf::Timestamp *ts, qint64 ms);
qint64 timestampToMs(const google::protobuf::Timestamp &ts);

} // namespace tavo
