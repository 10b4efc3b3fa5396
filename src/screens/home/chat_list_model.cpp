// The chats tab's rows: reading the session into rows, the diff that turns the old rows into
// the new ones with the fewest moves, and the texts of a row.

#include "screens/home/chat_list_model.h"

#include "contracts/model.pb.h"
#include "session/session.h"

#include <QSet>

#include <algorithm>

namespace tavo {

namespace {

bool hideable(int type) { return type == v1::CHAT_TYPE_GROUP || type == v1::CHAT_TYPE_CHANNEL; }

// Marks the members of one longest strictly increasing subsequence of `values` (patience
// sorting, O(n log n)). Rows outside it are the fewest that must move to sort the rest.
std::vector<char> longestIncreasing(const std::vector<int> &values)
{
    const int n = int(values.size());
    std::vector<int> tails; // tails[k]: index of the smallest last value of a run of length k + 1
    std::vector<int> previous(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[size_t(i)],
                                         [&values](int index, int value) { return values[size_t(index)] < value; });
        if (at != tails.begin())
            previous[size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<char> member(size_t(n), 0);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        member[size_t(i)] = 1;
    return member;
}

} // namespace

ChatListModel::ChatListModel(QObject *parent)
    : QAbstractListModel(parent), _clock([] { return QDateTime::currentDateTime(); })
{
    _today = _clock().toLocalTime().date();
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
    _session = session;
    _titles.clear();
    if (session)
        _sessionChanged = connect(session, &TavoSession::changed, this, &ChatListModel::_scheduleUpdate);
    Q_EMIT sessionChanged();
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
    std::vector<Row> next = _readSession();
    _applyOrder(next);
    _applyData(next);
    _checkToday();
    if (count() != before)
        Q_EMIT countChanged();
}

std::vector<ChatListModel::Row> ChatListModel::_readSession()
{
    std::vector<Row> rows;
    if (!_session)
        return rows;
    static const QString favouritesTitle = QStringLiteral("Избранное");
    const QList<ChatListRow> list = _session->chatsList();
    rows.reserve(size_t(list.size()));
    // The favourites chat first, the rest in the session's order.
    for (const bool favourites : {true, false}) {
        for (const ChatListRow &record : list) {
            const int type = record.chat.type();
            if ((type == v1::CHAT_TYPE_FAVORITES) != favourites)
                continue;
            Row &row = rows.emplace_back();
            row.chatId = record.chatId;
            row.type = type;
            row.title = favourites ? favouritesTitle : _titleOf(record);
            if (hideable(type))
                row.avatarFileId = record.chat.avatar_file_id();
            if (type == v1::CHAT_TYPE_CHANNEL)
                row.username = record.chat.username();
            if (record.last) {
                const ChatEntry &entry = *record.last;
                Last &last = row.last.emplace();
                last.createdMs = entry.createdAt.toMSecsSinceEpoch();
                last.text = entry.text;
                last.kind = entry.kind;
                last.status = entry.status ? int(*entry.status) : -1;
                last.mine = entry.mine;
                last.deleted = entry.deleted;
            }
            row.unread = _session->unreadCount(record.chatId);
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
        memo.title = title ? *title : QStringLiteral("Чат ") + QString::number(record.chatId);
        memo.known = true;
        memo.hasPeer = hasPeer;
        memo.chatTitle = record.chat.title();
        memo.peerDisplayName = hasPeer ? peer->display_name() : std::string();
        memo.peerUsername = hasPeer ? peer->username() : std::string();
    }
    return memo.title;
}

// Moves one row so that it ends at `to` (an index after the move).
void ChatListModel::_moveRow(int from, int to, std::vector<int> *companion)
{
    // Qt counts the destination before the row leaves its place.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    const auto move = [from, to](auto &list) {
        if (from < to)
            std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
        else
            std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
    };
    move(_rows);
    if (companion)
        move(*companion);
    endMoveRows();
}

// Brings the rows into the order of `next`. The usual change, one chat moved (a new message lifts
// it to the top), is found by comparing the ids from both ends. Otherwise: removals (from the end,
// in runs), then moves of the rows outside the longest run already in order, then inserts (in
// runs). The rows' data is left as it was; `_applyData` compares it afterwards.
void ChatListModel::_applyOrder(std::vector<Row> &next)
{
    const auto sameId = [](const Row &a, const Row &b) { return a.chatId == b.chatId; };
    if (_rows.size() == next.size()) {
        size_t first = 0;
        size_t end = _rows.size();
        while (first < end && _rows[first].chatId == next[first].chatId)
            ++first;
        if (first == end)
            return;
        while (_rows[end - 1].chatId == next[end - 1].chatId)
            --end;
        if (next[first].chatId == _rows[end - 1].chatId
            && std::equal(_rows.begin() + qsizetype(first), _rows.begin() + qsizetype(end - 1),
                          next.begin() + qsizetype(first + 1), sameId)) {
            _moveRow(int(end - 1), int(first));
            return;
        }
        if (next[end - 1].chatId == _rows[first].chatId
            && std::equal(_rows.begin() + qsizetype(first + 1), _rows.begin() + qsizetype(end),
                          next.begin() + qsizetype(first), sameId)) {
            _moveRow(int(first), int(end - 1));
            return;
        }
    }

    QHash<qint64, int> position; // chat id -> row in `next`
    position.reserve(qsizetype(next.size()));
    for (size_t i = 0; i < next.size(); ++i)
        position.insert(next[i].chatId, int(i));

    for (int i = int(_rows.size()) - 1; i >= 0;) {
        if (position.contains(_rows[size_t(i)].chatId)) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !position.contains(_rows[size_t(i)].chatId))
            --i;
        beginRemoveRows({}, i + 1, last);
        _rows.erase(_rows.begin() + (i + 1), _rows.begin() + (last + 1));
        endRemoveRows();
    }

    // Each row that moves goes right after the row placed before it in `next`: every row with a
    // lower target is in place by then (the run in order from the start, the moved ones in turn).
    std::vector<int> target(_rows.size());
    for (size_t i = 0; i < _rows.size(); ++i)
        target[i] = position.value(_rows[i].chatId);
    const std::vector<char> inOrder = longestIncreasing(target);
    std::vector<int> moving;
    for (size_t i = 0; i < target.size(); ++i)
        if (!inOrder[i])
            moving.push_back(target[i]);
    std::sort(moving.begin(), moving.end());
    for (const int t : moving) {
        int from = -1;
        int before = -1; // the row with the highest target below t
        for (int i = 0; i < int(target.size()); ++i) {
            const int ti = target[size_t(i)];
            if (ti == t)
                from = i;
            else if (ti < t && (before < 0 || ti > target[size_t(before)]))
                before = i;
        }
        if (from != before + 1)
            _moveRow(from, from < before ? before : before + 1, &target);
    }

    // The rows left are those of `next` in its order; the new ones go in between.
    for (size_t i = 0; i < next.size();) {
        if (i < _rows.size() && _rows[i].chatId == next[i].chatId) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < next.size() && (i >= _rows.size() || next[end].chatId != _rows[i].chatId))
            ++end;
        beginInsertRows({}, int(i), int(end) - 1);
        _rows.insert(_rows.begin() + qsizetype(i), next.begin() + qsizetype(i), next.begin() + qsizetype(end));
        endInsertRows();
        i = end;
    }
}

// Takes the data of `next` (in the same order as the rows by now) and announces the runs of
// rows whose data changed.
void ChatListModel::_applyData(std::vector<Row> &next)
{
    const int n = int(_rows.size());
    for (int i = 0; i < n;) {
        if (_rows[size_t(i)] == next[size_t(i)]) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < n && !(_rows[size_t(i)] == next[size_t(i)])) {
            _rows[size_t(i)] = std::move(next[size_t(i)]);
            ++i;
        }
        Q_EMIT dataChanged(index(first), index(i - 1));
    }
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
    const Row &row = _rows[size_t(index.row())];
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
                                    : QStringLiteral("канал · @") + QString::fromStdString(row.username);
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
