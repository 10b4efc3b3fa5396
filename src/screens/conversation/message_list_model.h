#pragma once

// The history of one chat as a list model: the session's entries of the chat in its order,
// updated by a keyed diff (seq, else "p:" + client message id), never reset.

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;
struct ChatEntry;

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
    };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);
    ~MessageListModel() override;

    // Reads the session's entries of `chatId` again and applies the difference.
    void sync(const TavoSession *session, qint64 chatId);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    // The row of the entry with this seq, -1 when it is not loaded (an index, not a scan).
    Q_INVOKABLE int rowOfSeq(qint64 seq) const;
    // The entry shown at `row` (nullptr when out of range).
    const ChatEntry *entryAt(int row) const;

Q_SIGNALS:
    void countChanged();

private:
    friend struct RowDiff;
    QList<ChatEntry> *_entries;
    QHash<qint64, int> *_rowBySeq;
};

} // namespace tavo
