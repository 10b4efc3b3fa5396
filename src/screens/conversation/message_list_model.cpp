#include "screens/conversation/message_list_model.h"

#include "session/session.h"

namespace tavo {

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent), _entries(new QList<ChatEntry>), _rowBySeq(new QHash<qint64, int>)
{
}

MessageListModel::~MessageListModel()
{
    delete _entries;
    delete _rowBySeq;
}

void MessageListModel::sync(const TavoSession *, qint64)
{
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_entries->size());
}

QVariant MessageListModel::data(const QModelIndex &, int) const
{
    return {};
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{KeyRole, "key"},
            {SeqRole, "seq"},
            {ClientMsgIdRole, "clientMsgId"},
            {SenderIdRole, "senderId"},
            {SenderNameRole, "senderName"},
            {TextRole, "text"},
            {EntitiesRole, "entities"},
            {CreatedAtRole, "createdAt"},
            {MineRole, "mine"},
            {ReplyToSeqRole, "replyToSeq"},
            {KindRole, "kind"},
            {AttachmentNameRole, "attachmentName"},
            {HasPendingMediaRole, "hasPendingMedia"},
            {DeletedRole, "deleted"},
            {StatusRole, "status"},
            {ReactionsRole, "reactions"}};
}

int MessageListModel::rowOfSeq(qint64 seq) const
{
    return _rowBySeq->value(seq, -1);
}

const ChatEntry *MessageListModel::entryAt(int row) const
{
    return row >= 0 && row < _entries->size() ? &_entries->at(row) : nullptr;
}

} // namespace tavo
