// The chats tab's rows: reading the session into rows (the whole list, with the diff to the new
// rows in widgets/row_diff.h, or the rows of the chats a change named) and the texts of a row.

#include "screens/home/chat_list_model.h"

#include "widgets/row_diff.h"

#include "contracts/model.pb.h"
#include "session/session.h"
#include "text/shown_text.h"

#include <QSet>

#include <algorithm>

namespace tavo {

namespace {

bool hideable(int type) { return type == v1::CHAT_TYPE_GROUP || type == v1::CHAT_TYPE_CHANNEL; }

// Every role a row answers; a changed row announces those whose value changed.
constexpr int kRoles[] = {
    Qt::DisplayRole,
    ChatListModel::ChatIdRole,
    ChatListModel::TitleRole,
    ChatListModel::ChatTypeRole,
    ChatListModel::AvatarFileIdRole,
    ChatListModel::AvatarIconRole,
    ChatListModel::SubtitleRole,
    ChatListModel::HasLastRole,
    ChatListModel::TimeRole,
    ChatListModel::UnreadCountRole,
    ChatListModel::BadgeTextRole,
    ChatListModel::StatusIconRole,
    ChatListModel::CanHideRole,
};

} // namespace

ChatListModel::ChatListModel(QObject *parent)
    : QAbstractListModel(parent), _clock([] { return QDateTime::currentDateTime(); })
{
    _today = _clock().toLocalTime().date();
    _epochMs = TavoSession::chatListEpochMs();
    _updateTimer.setSingleShot(true);
    _updateTimer.setInterval(16);
    connect(&_updateTimer, &QTimer::timeout, this, &ChatListModel::_update);
}

ChatListModel::~ChatListModel() = default;

// ---- Session and clock ------------------------------------------------------------------------

void ChatListModel::setSession(TavoSession *session)
{
    if (session == _session)
        return;
    disconnect(_sessionChanged);
    disconnect(_sessionChatsChanged);
    _session = session;
    _titles.clear();
    if (session) {
        // Any notification may be the first after midnight (see _checkToday).
        _sessionChanged = connect(session, &TavoSession::changed, this, &ChatListModel::_scheduleUpdate);
        _sessionChatsChanged = connect(session, &TavoSession::chatsChanged, this, &ChatListModel::_chatsTouched);
    }
    Q_EMIT sessionChanged();
    _readAll = true;
    _update();
}

TavoSession *ChatListModel::session() const
{
    return _session.data();
}

QObject *ChatListModel::sessionObject() const
{
    return _session.data();
}

void ChatListModel::setSessionObject(QObject *session)
{
    setSession(qobject_cast<TavoSession *>(session));
}

void ChatListModel::setClock(Clock clock)
{
    _clock = std::move(clock);
    _checkToday();
}

void ChatListModel::_checkToday()
{
    const QDate today = _clock().toLocalTime().date();
    if (today == _today)
        return;
    _today = today;
    if (!_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1), {TimeRole});
}

// ---- Updates ----------------------------------------------------------------------------------

void ChatListModel::_chatsTouched(const QSet<qint64> &chatIds, bool everyChat)
{
    if (everyChat)
        _readAll = true;
    else
        _touched.unite(chatIds);
    _scheduleUpdate();
}

void ChatListModel::_scheduleUpdate()
{
    if (!_updateTimer.isActive())
        _updateTimer.start();
}

void ChatListModel::refreshNow()
{
    _update();
}

void ChatListModel::_update()
{
    _updateTimer.stop();
    const int before = count();
    _epochMs = TavoSession::chatListEpochMs();
    // Past a few dozen chats (a catch-up) one read of the whole list is the cheaper way.
    if (_readAll || _touched.size() > kRowsReadAlone) {
        std::vector<Row> next = _readSession();
        RowDiff::applyOrder(*this, _rows, next, [](const Row &r) { return r.chatId; });
        RowDiff::applyData(*this, _rows, next);
    } else {
        for (const qint64 chatId : std::as_const(_touched))
            _updateRow(chatId);
    }
    _readAll = false;
    _touched.clear();
    _checkToday();
    if (count() != before)
        Q_EMIT countChanged();
}

// The rows are kept in the list's order, so the chat's new place is found by bisection: among
// the others, the rows that come before its new state. The other touched chats still sit where
// their old state puts them, which keeps the rows ordered between two steps.
void ChatListModel::_updateRow(qint64 chatId)
{
    const int from = rowOf(chatId);
    std::optional<ChatListRow> record = _session ? _session->chatListRowOf(chatId) : std::nullopt;
    if (!record) {
        if (from >= 0) {
            beginRemoveRows({}, from, from);
            _rows.erase(_rows.begin() + from);
            endRemoveRows();
        }
        _titles.remove(chatId);
        return;
    }
    Row next = _rowOf(*record);
    const auto before = [this](const Row &a, const Row &b) { return _before(a, b); };
    int to = int(std::lower_bound(_rows.begin(), _rows.end(), next, before) - _rows.begin());
    if (from < 0) {
        beginInsertRows({}, to, to);
        _rows.insert(_rows.begin() + to, std::move(next));
        endInsertRows();
        return;
    }
    if (_before(_rows[size_t(from)], next))
        --to; // the row itself was counted among those before it
    if (to != from)
        RowDiff::moveRow(*this, _rows, from, to);
    Row &row = _rows[size_t(to)];
    if (row == next)
        return;
    QList<int> roles;
    for (const int role : kRoles)
        if (_valueOf(row, role) != _valueOf(next, role))
            roles.append(role);
    row = std::move(next);
    Q_EMIT dataChanged(index(to), index(to), roles);
}

std::vector<ChatListModel::Row> ChatListModel::_readSession()
{
    std::vector<Row> rows;
    if (!_session)
        return rows;
    const QList<ChatListRow> list = _session->chatsList();
    rows.reserve(size_t(list.size()));
    // The favourites chat first, the rest in the session's order.
    for (const bool favourites : {true, false}) {
        for (const ChatListRow &record : list) {
            if ((record.chat.type() == v1::CHAT_TYPE_FAVORITES) == favourites)
                rows.push_back(_rowOf(record));
        }
    }
    // Chats that left the list are forgotten now and then.
    if (_titles.size() > 2 * qsizetype(rows.size()) + 64) {
        QSet<qint64> listed;
        listed.reserve(qsizetype(rows.size()));
        for (const Row &row : rows)
            listed.insert(row.chatId);
        _titles.removeIf([&listed](const auto &it) { return !listed.contains(it.key()); });
    }
    return rows;
}

ChatListModel::Row ChatListModel::_rowOf(const ChatListRow &record)
{
    static const QString favouritesTitle = QStringLiteral("Избранное");
    Row row;
    row.chatId = record.chatId;
    row.type = record.chat.type();
    row.title = row.type == v1::CHAT_TYPE_FAVORITES ? favouritesTitle : _titleOf(record);
    if (hideable(row.type))
        row.avatarFileId = record.chat.avatar_file_id();
    if (row.type == v1::CHAT_TYPE_CHANNEL)
        row.username = record.chat.username();
    if (record.last) {
        const ChatEntry &entry = *record.last;
        Last &last = row.last.emplace();
        last.createdMs = entry.createdAt.toMSecsSinceEpoch();
        last.text = shownText(entry.text, kShownLineChars); // all a one-line preview shows
        last.kind = entry.kind;
        last.status = entry.status ? int(*entry.status) : -1;
        last.mine = entry.mine;
        last.deleted = entry.deleted;
    }
    row.unread = _session->unreadCount(record.chatId);
    return row;
}

// The order of TavoSession::chatsList: newest message first (a chat without one at the start of
// the epoch), then the higher chat id; the favourites chat before all of them.
bool ChatListModel::_before(const Row &a, const Row &b) const
{
    const bool favouriteA = a.type == v1::CHAT_TYPE_FAVORITES;
    if (favouriteA != (b.type == v1::CHAT_TYPE_FAVORITES))
        return favouriteA;
    const qint64 timeA = a.last ? a.last->createdMs : _epochMs;
    const qint64 timeB = b.last ? b.last->createdMs : _epochMs;
    if (timeA != timeB)
        return timeA > timeB;
    return a.chatId > b.chatId;
}

// The session makes the title from the chat's own title and the names of a private chat's peer.
// Turning those UTF-8 names into text again for every chat on every update was the largest part
// of an update, so the text is kept with the names it was made from and asked for again only
// when one of them changed.
QString ChatListModel::_titleOf(const ChatListRow &record)
{
    const auto &peers = _session->peers();
    const auto peer = peers.constFind(record.chatId);
    const bool hasPeer = peer != peers.cend();
    TitleMemo &memo = _titles[record.chatId];
    if (!memo.known || memo.hasPeer != hasPeer || memo.chatTitle != record.chat.title()
        || (hasPeer && (memo.peerDisplayName != peer->display_name() || memo.peerUsername != peer->username()))) {
        const std::optional<QString> title = _session->chatTitle(record.chatId);
        memo.title = title ? shownCleanName(*title) : QStringLiteral("Чат ") + QString::number(record.chatId);
        memo.known = true;
        memo.hasPeer = hasPeer;
        memo.chatTitle = record.chat.title();
        memo.peerDisplayName = hasPeer ? peer->display_name() : std::string();
        memo.peerUsername = hasPeer ? peer->username() : std::string();
    }
    return memo.title;
}

// ---- Rows -------------------------------------------------------------------------------------

int ChatListModel::rowOf(qint64 chatId) const
{
    for (size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].chatId == chatId)
            return int(i);
    return -1;
}

int ChatListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> ChatListModel::roleNames() const
{
    return {
        {ChatIdRole, "chatId"},
        {TitleRole, "title"},
        {ChatTypeRole, "chatType"},
        {AvatarFileIdRole, "avatarFileId"},
        {AvatarIconRole, "avatarIcon"},
        {SubtitleRole, "subtitle"},
        {HasLastRole, "hasLast"},
        {TimeRole, "time"},
        {UnreadCountRole, "unreadCount"},
        {BadgeTextRole, "badgeText"},
        {StatusIconRole, "statusIcon"},
        {CanHideRole, "canHide"},
    };
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _valueOf(_rows[size_t(index.row())], role);
}

QVariant ChatListModel::_valueOf(const Row &row, int role) const
{
    switch (role) {
    case ChatIdRole:
        return row.chatId;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case ChatTypeRole:
        return row.type;
    case AvatarFileIdRole:
        return QString::fromStdString(row.avatarFileId);
    case AvatarIconRole:
        switch (row.type) {
        case v1::CHAT_TYPE_FAVORITES:
            return QStringLiteral("bookmark");
        case v1::CHAT_TYPE_CHANNEL:
            return QStringLiteral("megaphone");
        case v1::CHAT_TYPE_GROUP:
            return QStringLiteral("group");
        default:
            return QString();
        }
    case SubtitleRole:
        return _subtitleOf(row);
    case HasLastRole:
        return row.last.has_value();
    case TimeRole:
        return row.last ? _timeOf(row.last->createdMs) : QString();
    case UnreadCountRole:
        return row.unread;
    case BadgeTextRole:
        if (!row.last || row.unread < 1)
            return QString();
        return row.unread >= 100 ? QStringLiteral("99+") : QString::number(row.unread);
    case StatusIconRole:
        return row.last && row.unread == 0 ? _lastStatusIcon(*row.last) : QString();
    case CanHideRole:
        return hideable(row.type);
    default:
        return {};
    }
}

QString ChatListModel::_subtitleOf(const Row &row)
{
    if (row.last)
        return _previewOf(*row.last);
    switch (row.type) {
    case v1::CHAT_TYPE_CHANNEL:
        return row.username.empty() ? QStringLiteral("канал")
                                    : QStringLiteral("канал · @") + shownCleanNameUtf8(row.username);
    case v1::CHAT_TYPE_GROUP:
        return QStringLiteral("группа");
    default:
        return QString();
    }
}

QString ChatListModel::_previewOf(const Last &last)
{
    const QString prefix = last.mine ? QStringLiteral("Вы: ") : QString();
    const bool noText = last.text.isEmpty();
    if (last.deleted)
        return prefix + QStringLiteral("сообщение удалено");
    if (noText && last.kind == v1::MESSAGE_KIND_PHOTO)
        return prefix + QStringLiteral("🖼 Фото");
    if (noText && last.kind == v1::MESSAGE_KIND_VIDEO)
        return prefix + QStringLiteral("📹 Видео");
    if (noText && last.kind == v1::MESSAGE_KIND_AUDIO)
        return prefix + QStringLiteral("🎤 Голосовое сообщение");
    if (last.kind == v1::MESSAGE_KIND_VIDEO_NOTE)
        return prefix + QStringLiteral("📹 Видеосообщение");
    if (noText && last.kind == v1::MESSAGE_KIND_DOCUMENT)
        return prefix + QStringLiteral("📎 Документ");
    return prefix + last.text;
}

// Today: "HH:mm"; another day: "dd.MM." and the year modulo 100 without a leading zero.
QString ChatListModel::_timeOf(qint64 createdMs) const
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(createdMs, Qt::LocalTime);
    const QDate date = local.date();
    if (date == _today) {
        const QTime time = local.time();
        return QStringLiteral("%1:%2")
            .arg(time.hour(), 2, 10, QLatin1Char('0'))
            .arg(time.minute(), 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1.%2.%3")
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg((date.year() % 100 + 100) % 100);
}

QString ChatListModel::_lastStatusIcon(const Last &last)
{
    if (!last.mine || last.status < 0)
        return QString();
    switch (SendStatus(last.status)) {
    case SendStatus::sending:
        return QStringLiteral("sending");
    case SendStatus::sent:
        return QStringLiteral("sent");
    case SendStatus::delivered:
        return QStringLiteral("delivered");
    case SendStatus::read:
        return QStringLiteral("read");
    case SendStatus::failed:
        return QStringLiteral("failed");
    }
    return QString();
}

// ---- Actions ----------------------------------------------------------------------------------

bool ChatListModel::hideChat(qint64 chatId)
{
    if (!_session || !hideable(_session->chatTypeOf(chatId)))
        return false;
    _session->hideChatLocally(chatId);
    return true;
}

} // namespace tavo
