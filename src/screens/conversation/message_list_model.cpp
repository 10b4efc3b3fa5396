// The history's rows: the session's entries of one chat, kept by key, with the sender's name in
// groups; the diff to the new entries is widgets/row_diff.h.

#include "screens/conversation/message_list_model.h"

#include "widgets/row_diff.h"

#include "contracts/model.pb.h"
#include "session/session.h"

namespace tavo {

struct MessageListModel::Row {
    QString key;
    ChatEntry entry;
    QString senderName;

    bool operator==(const Row &other) const;
};

struct MessageListModel::Sources {
    qint64 chatId = 0;
    qint64 me = 0;
    int type = 0;
    QMap<qint64, v1::Message> messages;
    QMap<qint64, v1::MessageReactions> reactions;
    QHash<qint64, v1::ReadState> readStates;
    QList<OutboxItem> outbox;
    QList<OutboxItem> failed;
    QSet<QString> unsaved;
    std::optional<QList<ChatMemberInfo>> members;

    static Sources of(const TavoSession &session, qint64 chatId)
    {
        Sources s;
        s.chatId = chatId;
        s.me = session.me() ? session.me()->id() : 0;
        s.type = session.chatTypeOf(chatId);
        s.messages = session.messages().value(chatId);
        s.reactions = session.reactions().value(chatId);
        s.readStates = session.readStates().value(chatId);
        s.outbox = session.outbox();
        s.failed = session.failed();
        s.unsaved = session.unsaved();
        s.members = session.cachedMembers(chatId);
        return s;
    }

    bool sameAs(const Sources &o) const
    {
        return chatId == o.chatId && me == o.me && type == o.type && messages.isSharedWith(o.messages)
               && reactions.isSharedWith(o.reactions) && readStates.isSharedWith(o.readStates)
               && outbox.isSharedWith(o.outbox) && failed.isSharedWith(o.failed) && unsaved == o.unsaved
               && members.has_value() == o.members.has_value() && (!members || members->isSharedWith(*o.members));
    }
};

// File-local helpers, in a namespace of their own (unity builds merge the library's files).
namespace history_rows {

bool sameEntities(const QList<v1::Entity> &a, const QList<v1::Entity> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const v1::Entity &x = a.at(i);
        const v1::Entity &y = b.at(i);
        if (x.offset() != y.offset() || x.length() != y.length() || x.type() != y.type() || x.value() != y.value())
            return false;
    }
    return true;
}

bool sameReactions(const std::optional<v1::MessageReactions> &a, const std::optional<v1::MessageReactions> &b)
{
    const int na = a ? a->groups_size() : 0;
    const int nb = b ? b->groups_size() : 0;
    if (na != nb)
        return false;
    for (int i = 0; i < na; ++i) {
        const v1::ReactionGroup &x = a->groups(i);
        const v1::ReactionGroup &y = b->groups(i);
        if (x.emoji() != y.emoji() || x.account_ids_size() != y.account_ids_size())
            return false;
        for (int k = 0; k < x.account_ids_size(); ++k)
            if (x.account_ids(k) != y.account_ids(k))
                return false;
    }
    return true;
}

bool sameAttachment(const std::optional<v1::Attachment> &a, const std::optional<v1::Attachment> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a
           || (a->file_id() == b->file_id() && a->name() == b->name() && a->mime() == b->mime()
               && a->size() == b->size() && a->width() == b->width() && a->height() == b->height()
               && a->duration_ms() == b->duration_ms());
}

bool samePending(const std::optional<PendingMedia> &a, const std::optional<PendingMedia> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->localPath == b->localPath && a->name == b->name && a->mime == b->mime);
}

QVariantList entitiesOf(const QList<v1::Entity> &entities)
{
    QVariantList list;
    list.reserve(entities.size());
    for (const v1::Entity &e : entities)
        list.append(QVariantMap{{QStringLiteral("type"), QString::fromStdString(e.type())},
                                {QStringLiteral("offset"), int(e.offset())},
                                {QStringLiteral("length"), int(e.length())},
                                {QStringLiteral("value"), QString::fromStdString(e.value())}});
    return list;
}

QVariantList reactionsOf(const std::optional<v1::MessageReactions> &reactions, qint64 me)
{
    QVariantList list;
    if (!reactions)
        return list;
    list.reserve(reactions->groups_size());
    for (const v1::ReactionGroup &group : reactions->groups()) {
        if (group.account_ids_size() == 0)
            continue;
        bool mine = false;
        for (const qint64 id : group.account_ids())
            mine = mine || (me != 0 && id == me);
        list.append(QVariantMap{{QStringLiteral("emoji"), QString::fromStdString(group.emoji())},
                                {QStringLiteral("count"), group.account_ids_size()},
                                {QStringLiteral("mine"), mine}});
    }
    return list;
}

} // namespace history_rows

bool MessageListModel::Row::operator==(const Row &other) const
{
    const ChatEntry &a = entry;
    const ChatEntry &b = other.entry;
    return key == other.key && a.seq == b.seq && a.clientMsgId == b.clientMsgId && a.senderId == b.senderId
           && a.mine == b.mine && a.deleted == b.deleted && a.kind == b.kind && a.status == b.status
           && a.unsaved == b.unsaved && a.replyToSeq == b.replyToSeq && a.createdAt == b.createdAt && a.text == b.text
           && senderName == other.senderName && history_rows::sameEntities(a.entities, b.entities)
           && history_rows::sameReactions(a.reactions, b.reactions)
           && history_rows::sameAttachment(a.attachment, b.attachment)
           && history_rows::samePending(a.pendingMedia, b.pendingMedia);
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

MessageListModel::~MessageListModel() = default;

QString MessageListModel::keyOf(const ChatEntry &entry)
{
    return entry.seq ? QString::number(*entry.seq) : QStringLiteral("p:") + entry.clientMsgId;
}

void MessageListModel::sync(const TavoSession *session, qint64 chatId)
{
    // Most notifications of the session (typing, presence, other chats) leave this chat's data
    // as it was: then there is nothing to read.
    std::unique_ptr<Sources> sources;
    if (session && chatId != 0) {
        sources = std::make_unique<Sources>(Sources::of(*session, chatId));
        if (_sources && sources->sameAs(*_sources))
            return;
    }
    const int before = count();
    std::vector<Row> next;
    if (session && chatId != 0) {
        _me = session->me() ? session->me()->id() : 0;
        const QList<ChatEntry> entries = session->messagesOf(chatId);
        const bool group = session->chatTypeOf(chatId) == v1::CHAT_TYPE_GROUP;
        QHash<qint64, QString> names; // sender id -> display name, asked once per sender
        next.reserve(size_t(entries.size()));
        for (const ChatEntry &entry : entries) {
            Row &row = next.emplace_back();
            row.key = keyOf(entry);
            row.entry = entry;
            if (group && !entry.mine) {
                auto name = names.constFind(entry.senderId);
                if (name == names.cend())
                    name = names.insert(entry.senderId, session->memberName(chatId, entry.senderId));
                row.senderName = *name;
            }
        }
    }
    Q_EMIT aboutToSync();
    RowDiff::applyOrder(*this, _rows, next, [](const Row &r) { return r.key; });
    RowDiff::applyData(*this, _rows, next);

    _sources = std::move(sources);
    _rowBySeq.clear();
    _rowBySeq.reserve(qsizetype(_rows.size()));
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].entry.seq)
            _rowBySeq.insert(*_rows[i].entry.seq, int(i));
    if (count() != before)
        Q_EMIT countChanged();
    Q_EMIT synced();
}

int MessageListModel::count() const
{
    return int(_rows.size());
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    const ChatEntry &e = row.entry;
    switch (role) {
    case KeyRole:
        return row.key;
    case SeqRole:
        return e.seq.value_or(0);
    case ClientMsgIdRole:
        return e.clientMsgId;
    case SenderIdRole:
        return e.senderId;
    case SenderNameRole:
        return row.senderName;
    case TextRole:
        return e.text;
    case EntitiesRole:
        return history_rows::entitiesOf(e.entities);
    case CreatedAtRole:
        return e.createdAt;
    case MineRole:
        return e.mine;
    case ReplyToSeqRole:
        return e.replyToSeq.value_or(0);
    case KindRole:
        return int(e.kind);
    case AttachmentNameRole:
        return e.attachment ? QString::fromStdString(e.attachment->name())
                            : e.pendingMedia ? e.pendingMedia->name : QString();
    case HasPendingMediaRole:
        return e.pendingMedia.has_value();
    case DeletedRole:
        return e.deleted;
    case StatusRole:
        return e.status ? int(*e.status) : -1;
    case ReactionsRole:
        return history_rows::reactionsOf(e.reactions, _me);
    case UnsavedRole:
        return e.unsaved;
    default:
        return {};
    }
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
            {ReactionsRole, "reactions"},
            {UnsavedRole, "unsaved"}};
}

int MessageListModel::rowOfSeq(qint64 seq) const
{
    return _rowBySeq.value(seq, -1);
}

const ChatEntry *MessageListModel::entryAt(int row) const
{
    return row >= 0 && row < count() ? &_rows[size_t(row)].entry : nullptr;
}

QString MessageListModel::keyAt(int row) const
{
    return row >= 0 && row < count() ? _rows[size_t(row)].key : QString();
}

int MessageListModel::rowOfKey(const QString &key) const
{
    if (!key.startsWith(QLatin1String("p:"))) {
        bool ok = false;
        const qint64 seq = key.toLongLong(&ok);
        return ok ? rowOfSeq(seq) : -1;
    }
    // Entries without a seq are the queued and failed ones at the end.
    for (int i = count() - 1; i >= 0; --i)
        if (_rows[size_t(i)].key == key)
            return i;
    return -1;
}

qint64 MessageListModel::highestSeq() const
{
    for (auto it = _rows.crbegin(); it != _rows.crend(); ++it)
        if (it->entry.seq)
            return *it->entry.seq;
    return 0;
}

} // namespace tavo
