#pragma once

// The history of one chat as a list model, read in place: each row points at the session's own
// stored message (or queued or failed item) and its reactions, in the order of `messagesOf`, and
// every role is read from there when asked; nothing of an entry is copied. The rows follow the
// session by a keyed diff (seq, else "p:" + client message id), never a reset.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavo {

namespace v1 {
class Attachment;
class Message;
class MessageReactions;
} // namespace v1

class TavoSession;
struct ChatEntry;
struct OutboxItem;

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // "seq" or "p:" + clientMsgId
        SeqRole,                    // qint64, 0 while the entry has no seq
        ClientMsgIdRole,            // QString
        SenderIdRole,               // qint64
        SenderNameRole,             // QString: the sender's display name in a group ("" otherwise)
        TextRole,                   // QString
        EntitiesRole,               // QVariantList of {type, offset, length, value}
        CreatedAtRole,              // QDateTime (UTC for server entries, local for queued ones)
        MineRole,                   // bool
        ReplyToSeqRole,             // qint64, 0 when none
        KindRole,                   // int: v1::MessageKind
        AttachmentNameRole,         // QString ("" without an attachment)
        HasPendingMediaRole,        // bool
        DeletedRole,                // bool
        StatusRole,                 // int: SendStatus, -1 when none
        ReactionsRole,              // QVariantList of {emoji, count, mine} in the server's order
        UnsavedRole,                // bool: an own message a restart would lose (shown "не сохранено")
        AttachmentRole,             // QVariantMap (attachmentToVariant), empty without an attachment
    };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    // Reads the session's entries of `chatId` again and applies the difference.
    void sync(const TavoSession *session, qint64 chatId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const;

    // The row of the entry with this seq, -1 when it is not loaded.
    Q_INVOKABLE int rowOfSeq(qint64 seq) const;
    // The entry shown at `row`, as `messagesOf` gives it (none when out of range); made when asked.
    std::optional<ChatEntry> entryAt(int row) const;
    // Whether the entry at `row` has an attachment (false when out of range).
    bool hasAttachmentAt(int row) const;
    // Whether the entry at `row` is the user's own (false when out of range).
    bool mineAt(int row) const;
    // The list key of the entry at `row` ("" when out of range).
    Q_INVOKABLE QString keyAt(int row) const;
    // The row of the entry with this list key, -1 when there is none.
    Q_INVOKABLE int rowOfKey(const QString &key) const;
    // The highest seq among the rows, 0 when none has one.
    qint64 highestSeq() const;
    // The seqs of the rows that have one, in row order.
    QList<qint64> seqs() const;

    // The key of an entry: its seq in decimal, else "p:" + its client message id.
    static QString keyOf(const ChatEntry &entry);

Q_SIGNALS:
    void countChanged();
    // Around each sync: before any row changes, and after all of them.
    void aboutToSync();
    void synced();

private:
    friend struct RowDiff;
    // What the rows were read from: the session's containers of the chat, held as shared copies.
    // The session writes to its own and leaves these as they were (implicit sharing), so the
    // rows' pointers into them stay valid until the next sync puts new ones in their place; and a
    // sync over data still shared has nothing to do.
    struct Sources;
    // One entry: the session's stored message, or else its queued or failed item; with the
    // message's reactions, whether it is the user's own and its status (-1 for none).
    struct Row {
        const v1::Message *message = nullptr;
        const OutboxItem *item = nullptr;
        const v1::MessageReactions *reactions = nullptr;
        qint8 status = -1;
        bool mine = false;
        bool unsaved = false; // a queued item the store could not keep
        bool operator==(const Row &other) const;
    };
    static QString keyOf(const Row &row);

    std::vector<Row> _rows;
    std::unique_ptr<Sources> _sources;
    // Sender id -> display name in a group, asked once per sender at each sync.
    QHash<qint64, QString> _senderNames;
    // The stored messages come first, in ascending seq order (then rowOfSeq halves the range).
    int _storedRows = 0;
    bool _seqsAscending = true;
    qint64 _me = 0;
};

// An attachment as the views hand it around: {fileId, name, mime, size, width, height,
// durationMs, key, waveform}; and back (none for an empty map or one without a file id).
QVariantMap attachmentToVariant(const v1::Attachment &attachment);
std::optional<v1::Attachment> attachmentFromVariant(const QVariantMap &map);

} // namespace tavo
