#pragma once

// The history of one chat as a list model: the session's entries of the chat in its order,
// updated by a keyed diff (seq, else "p:" + client message id), never reset.

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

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
        UnsavedRole,                // bool: an own message a restart would lose (shown "не сохранено")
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

    // The row of the entry with this seq, -1 when it is not loaded (an index, not a scan).
    Q_INVOKABLE int rowOfSeq(qint64 seq) const;
    // The entry shown at `row` (nullptr when out of range).
    const ChatEntry *entryAt(int row) const;
    // The list key of the entry at `row` ("" when out of range).
    Q_INVOKABLE QString keyAt(int row) const;
    // The row of the entry with this list key, -1 when there is none.
    Q_INVOKABLE int rowOfKey(const QString &key) const;
    // The highest seq among the rows, 0 when none has one.
    qint64 highestSeq() const;

    // The key of an entry: its seq in decimal, else "p:" + its client message id.
    static QString keyOf(const ChatEntry &entry);

Q_SIGNALS:
    void countChanged();
    // Around each sync: before any row changes, and after all of them.
    void aboutToSync();
    void synced();

private:
    friend struct RowDiff;
    struct Row;
    // What the rows were last read from, shared with the session's own data: unchanged data is
    // still shared, and a sync over it has nothing to do.
    struct Sources;

    std::vector<Row> _rows;
    std::unique_ptr<Sources> _sources;
    QHash<qint64, int> _rowBySeq;
    qint64 _me = 0;
};

} // namespace tavo
