// The history's rows: the session's entries of one chat, read in place (the stored messages in
// seq order, then the chat's queued and failed items by creation time, as `messagesOf` orders
// them), kept by key, with the sender's name in groups; the diff to the new rows is
// widgets/row_diff.h.

#include "screens/conversation/message_list_model.h"

#include "widgets/row_diff.h"

#include "contracts/model.pb.h"
#include "session/session.h"
#include "text/shown_text.h"

#include <QPointer>

#include <algorithm>

namespace tavo {

struct MessageListModel::Sources {
    QPointer<const TavoSession> session; // where a long text is read whole
    qint64 chatId = 0;
    qint64 me = 0;
    int type = 0;
    QMap<qint64, v1::Message> messages;
    QMap<qint64, v1::MessageReactions> reactions;
    ChatReadStates readStates;
    QList<OutboxItem> outbox;
    QList<OutboxItem> failed;
    QSet<QString> unsaved;
    std::optional<QList<ChatMemberInfo>> members;

    static Sources of(const TavoSession &session, qint64 chatId)
    {
        Sources s;
        s.session = &session;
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

template <typename Entities>
bool sameEntities(const Entities &a, const Entities &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const v1::Entity &x, const v1::Entity &y) {
        return x.offset() == y.offset() && x.length() == y.length() && x.type() == y.type() && x.value() == y.value();
    });
}

bool sameReactions(const v1::MessageReactions *a, const v1::MessageReactions *b)
{
    if (a == b)
        return true;
    const int na = a ? a->groups_size() : 0;
    const int nb = b ? b->groups_size() : 0;
    if (na != nb)
        return false;
    for (int i = 0; i < na; ++i) {
        const v1::ReactionGroup &x = a->groups(i);
        const v1::ReactionGroup &y = b->groups(i);
        if (x.emoji() != y.emoji()
            || !std::equal(x.account_ids().begin(), x.account_ids().end(), y.account_ids().begin(),
                           y.account_ids().end()))
            return false;
    }
    return true;
}

bool sameAttachment(const v1::Attachment &a, const v1::Attachment &b)
{
    return a.file_id() == b.file_id() && a.name() == b.name() && a.mime() == b.mime() && a.size() == b.size()
           && a.width() == b.width() && a.height() == b.height() && a.duration_ms() == b.duration_ms();
}

bool sameAttachment(const std::optional<v1::Attachment> &a, const std::optional<v1::Attachment> &b)
{
    return a.has_value() == b.has_value() && (!a || sameAttachment(*a, *b));
}

// Two stored messages show the same.
bool sameMessage(const v1::Message &a, const v1::Message &b)
{
    return a.seq() == b.seq() && a.client_msg_id() == b.client_msg_id() && a.sender_id() == b.sender_id()
           && a.deleted() == b.deleted() && a.kind() == b.kind() && a.has_reply_to_seq() == b.has_reply_to_seq()
           && a.reply_to_seq() == b.reply_to_seq() && a.created_at().seconds() == b.created_at().seconds()
           && a.created_at().nanos() == b.created_at().nanos() && a.text() == b.text()
           && sameEntities(a.entities(), b.entities()) && a.has_attachment() == b.has_attachment()
           && (!a.has_attachment() || sameAttachment(a.attachment(), b.attachment()));
}

// Two queued or failed items show the same.
bool sameItem(const OutboxItem &a, const OutboxItem &b)
{
    const bool samePending = a.pendingMedia.has_value() == b.pendingMedia.has_value()
                             && (!a.pendingMedia
                                 || (a.pendingMedia->localPath == b.pendingMedia->localPath
                                     && a.pendingMedia->name == b.pendingMedia->name
                                     && a.pendingMedia->mime == b.pendingMedia->mime));
    return a.clientMsgId == b.clientMsgId && a.text == b.text && a.createdAt == b.createdAt
           && a.replyToSeq == b.replyToSeq && a.kind == b.kind && sameEntities(a.entities, b.entities)
           && sameAttachment(a.attachment, b.attachment) && samePending;
}

// The first kMaxEntryEntities of them: no text draws more, and a peer's thousands more would be
// converted for every bubble that reads the row.
template <typename Entities>
QVariantList entitiesOf(const Entities &entities)
{
    QVariantList list;
    const qsizetype taken = std::min<qsizetype>(qsizetype(entities.size()), kMaxEntryEntities);
    list.reserve(taken);
    for (auto it = entities.begin(); it != entities.begin() + taken; ++it) {
        const v1::Entity &e = *it;
        list.append(QVariantMap{{QStringLiteral("type"), QString::fromStdString(e.type())},
                                {QStringLiteral("offset"), int(e.offset())},
                                {QStringLiteral("length"), int(e.length())},
                                {QStringLiteral("value"), QString::fromStdString(e.value())}});
    }
    return list;
}

QVariantList reactionsOf(const v1::MessageReactions *reactions, qint64 me)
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

// A row's key for the diff: the seq of a stored message, or the client message id of an item.
struct EntryKey {
    bool local = false;
    qint64 seq = 0;
    QString clientMsgId;
    bool operator==(const EntryKey &) const = default;
};

size_t qHash(const EntryKey &key, size_t seed = 0)
{
    return key.local ? ::qHash(key.clientMsgId, seed) : ::qHash(key.seq, seed);
}

} // namespace history_rows

bool MessageListModel::Row::operator==(const Row &other) const
{
    if (status != other.status || mine != other.mine || unsaved != other.unsaved
        || !history_rows::sameReactions(reactions, other.reactions))
        return false;
    if (message || other.message)
        return message && other.message
               && (message == other.message || history_rows::sameMessage(*message, *other.message));
    return item == other.item || (item && other.item && history_rows::sameItem(*item, *other.item));
}

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

MessageListModel::~MessageListModel() = default;

QString MessageListModel::keyOf(const ChatEntry &entry)
{
    return entry.seq ? QString::number(*entry.seq) : QStringLiteral("p:") + entry.clientMsgId;
}

QString MessageListModel::keyOf(const Row &row)
{
    return row.message ? QString::number(row.message->seq()) : QStringLiteral("p:") + row.item->clientMsgId;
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
    // The new rows point into `sources`, through const access only (a write would copy it).
    std::vector<Row> next;
    QHash<qint64, QString> names;
    const qint64 me = sources ? sources->me : 0;
    if (sources) {
        const Sources &s = *sources;
        next.reserve(size_t(s.messages.size()));
        const OthersReadMarks marks = OthersReadMarks::of(s.readStates, me);
        for (auto it = s.messages.cbegin(); it != s.messages.cend(); ++it) {
            const v1::Message &message = it.value();
            Row row;
            row.message = &message;
            row.mine = message.sender_id() == me;
            if (row.mine)
                row.status = qint8(marks.statusOf(message.seq()));
            const auto reactions = s.reactions.constFind(message.seq());
            if (reactions != s.reactions.cend())
                row.reactions = &reactions.value();
            next.push_back(row);
        }
        // The queued items, then the failed ones, in order of creation.
        const auto local = qsizetype(next.size());
        for (const auto &[list, status] :
             {std::pair{&s.outbox, SendStatus::sending}, std::pair{&s.failed, SendStatus::failed}})
            for (const OutboxItem &item : *list)
                if (item.chatId == chatId) {
                    // A queued item the store could not keep shows as failed, to be sent again.
                    const bool unsaved = s.unsaved.contains(item.clientMsgId);
                    next.push_back(Row{nullptr, &item, nullptr, qint8(unsaved ? SendStatus::failed : status), true,
                                       unsaved});
                }
        std::stable_sort(next.begin() + local, next.end(),
                         [](const Row &a, const Row &b) { return a.item->createdAt < b.item->createdAt; });

        if (s.type == v1::CHAT_TYPE_GROUP) {
            for (const Row &row : next)
                if (!row.mine && !names.contains(row.message->sender_id()))
                    names.insert(row.message->sender_id(),
                                 shownCleanName(session->memberName(chatId, row.message->sender_id())));
        }
    }

    Q_EMIT aboutToSync();
    _me = me;
    const bool namesChanged = names != _senderNames;
    _senderNames = std::move(names);
    RowDiff::applyOrder(*this, _rows, next, [](const Row &r) {
        return r.message ? history_rows::EntryKey{false, r.message->seq(), {}}
                         : history_rows::EntryKey{true, 0, r.item->clientMsgId};
    });
    RowDiff::applyData(*this, _rows, next);

    // Every row now points into the new sources (rows left as they were still point into the
    // old ones), which then take the old ones' place.
    _storedRows = 0;
    _seqsAscending = true;
    for (size_t i = 0; i < _rows.size(); ++i) {
        _rows[i] = next[i];
        if (!next[i].message)
            continue;
        if (_storedRows != int(i) || (i > 0 && next[i - 1].message->seq() >= next[i].message->seq()))
            _seqsAscending = false;
        ++_storedRows;
    }
    _sources = std::move(sources);
    if (namesChanged && count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {SenderNameRole});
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
    const v1::Message *m = row.message;
    const OutboxItem *item = row.item;
    switch (role) {
    case KeyRole:
        return keyOf(row);
    case SeqRole:
        return m ? m->seq() : qint64(0);
    case ClientMsgIdRole:
        return m ? QString::fromStdString(m->client_msg_id()) : item->clientMsgId;
    case SenderIdRole:
        return m ? m->sender_id() : _me;
    case SenderNameRole:
        return row.mine ? QString() : _senderNames.value(m->sender_id());
    case TextRole:
        // What a bubble lays out, and no more: a peer's megabytes are not converted for a view
        // that shows the first few thousand characters. Copying reads the whole (entryAt).
        return m ? shownUtf8(m->text()) : shownText(item->text);
    case EntitiesRole:
        return m ? history_rows::entitiesOf(m->entities()) : history_rows::entitiesOf(item->entities);
    case CreatedAtRole:
        return m ? utcFromTimestamp(m->created_at()) : item->createdAt;
    case MineRole:
        return row.mine;
    case ReplyToSeqRole:
        return m ? (m->has_reply_to_seq() ? m->reply_to_seq() : qint64(0)) : item->replyToSeq.value_or(0);
    case KindRole:
        return int(m ? m->kind() : item->kind);
    case AttachmentNameRole:
        if (m)
            return m->has_attachment() ? QString::fromStdString(m->attachment().name()) : QString();
        return item->attachment ? QString::fromStdString(item->attachment->name())
                                : item->pendingMedia ? item->pendingMedia->name : QString();
    case HasPendingMediaRole:
        return item && item->pendingMedia.has_value();
    case DeletedRole:
        return m && m->deleted();
    case StatusRole:
        return int(row.status);
    case ReactionsRole:
        return history_rows::reactionsOf(row.reactions, _me);
    case UnsavedRole:
        return row.unsaved;
    case AttachmentRole:
        if (m)
            return m->has_attachment() ? attachmentToVariant(m->attachment()) : QVariantMap();
        return item->attachment ? attachmentToVariant(*item->attachment) : QVariantMap();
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
            {UnsavedRole, "unsaved"},
            {AttachmentRole, "attachment"}};
}

int MessageListModel::rowOfSeq(qint64 seq) const
{
    if (_seqsAscending) {
        const auto end = _rows.cbegin() + _storedRows;
        const auto at = std::lower_bound(_rows.cbegin(), end, seq,
                                         [](const Row &row, qint64 value) { return row.message->seq() < value; });
        return at != end && at->message->seq() == seq ? int(at - _rows.cbegin()) : -1;
    }
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].message && _rows[i].message->seq() == seq)
            return int(i);
    return -1;
}

std::optional<ChatEntry> MessageListModel::entryAt(int row) const
{
    if (row < 0 || row >= count())
        return std::nullopt;
    const Row &r = _rows[size_t(row)];
    ChatEntry entry = r.message ? ChatEntry::fromServer(*r.message, _me) : ChatEntry::fromOutbox(*r.item, _me);
    if (r.message && mayBeCutText(r.message->text()) && _sources && _sources->session)
        entry.text = _sources->session->wholeText(_sources->chatId, r.message->seq());
    entry.status = r.status >= 0 ? std::optional<SendStatus>(SendStatus(r.status)) : std::nullopt;
    entry.unsaved = r.unsaved;
    if (r.reactions)
        entry.reactions = *r.reactions;
    return entry;
}

bool MessageListModel::hasAttachmentAt(int row) const
{
    if (row < 0 || row >= count())
        return false;
    const Row &r = _rows[size_t(row)];
    return r.message ? r.message->has_attachment() : r.item->attachment.has_value();
}

bool MessageListModel::mineAt(int row) const
{
    return row >= 0 && row < count() && _rows[size_t(row)].mine;
}

QString MessageListModel::keyAt(int row) const
{
    return row >= 0 && row < count() ? keyOf(_rows[size_t(row)]) : QString();
}

int MessageListModel::rowOfKey(const QString &key) const
{
    if (!key.startsWith(QLatin1String("p:"))) {
        bool ok = false;
        const qint64 seq = key.toLongLong(&ok);
        return ok ? rowOfSeq(seq) : -1;
    }
    // Entries without a seq are the queued and failed ones at the end.
    const QStringView id = QStringView(key).mid(2);
    for (int i = count() - 1; i >= _storedRows; --i)
        if (_rows[size_t(i)].item && _rows[size_t(i)].item->clientMsgId == id)
            return i;
    return -1;
}

qint64 MessageListModel::highestSeq() const
{
    for (auto it = _rows.crbegin(); it != _rows.crend(); ++it)
        if (it->message)
            return it->message->seq();
    return 0;
}

QList<qint64> MessageListModel::seqs() const
{
    QList<qint64> seqs;
    seqs.reserve(_storedRows);
    for (const Row &row : _rows)
        if (row.message)
            seqs.append(row.message->seq());
    return seqs;
}

QVariantMap attachmentToVariant(const v1::Attachment &a)
{
    QVariantList waveform;
    waveform.reserve(a.waveform_size());
    for (const quint32 v : a.waveform())
        waveform.append(v);
    return {{QStringLiteral("fileId"), QString::fromStdString(a.file_id())},
            {QStringLiteral("name"), QString::fromStdString(a.name())},
            {QStringLiteral("mime"), QString::fromStdString(a.mime())},
            {QStringLiteral("size"), qint64(a.size())},
            {QStringLiteral("width"), a.width()},
            {QStringLiteral("height"), a.height()},
            {QStringLiteral("durationMs"), a.duration_ms()},
            {QStringLiteral("key"), QString::fromStdString(a.key())},
            {QStringLiteral("waveform"), waveform}};
}

std::optional<v1::Attachment> attachmentFromVariant(const QVariantMap &map)
{
    const QString fileId = map.value(QStringLiteral("fileId")).toString();
    if (fileId.isEmpty())
        return std::nullopt;
    v1::Attachment a;
    a.set_file_id(fileId.toStdString());
    a.set_name(map.value(QStringLiteral("name")).toString().toStdString());
    a.set_mime(map.value(QStringLiteral("mime")).toString().toStdString());
    a.set_size(map.value(QStringLiteral("size")).toLongLong());
    a.set_width(map.value(QStringLiteral("width")).toInt());
    a.set_height(map.value(QStringLiteral("height")).toInt());
    a.set_duration_ms(map.value(QStringLiteral("durationMs")).toInt());
    a.set_key(map.value(QStringLiteral("key")).toString().toStdString());
    for (const QVariant &v : map.value(QStringLiteral("waveform")).toList())
        a.add_waveform(v.toUInt());
    return a;
}

} // namespace tavo
