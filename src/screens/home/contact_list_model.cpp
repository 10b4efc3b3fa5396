// The contacts tab's rows: the filter, the recent section, and the diff that turns the rows shown
// into the rows of a new list or query with the fewest moves.

#include "screens/home/contact_list_model.h"

#include "contracts/model.pb.h"
#include "l10n/l10n.h"

#include <QHash>

#include <algorithm>

namespace tavo {

namespace {

const QString kRecentTitle = QStringLiteral("Недавно добавленные");
const QString kAllTitle = QStringLiteral("Все контакты");
const QString kNoName = QStringLiteral("(имя не задано)");

ContactListModel::Row contactRow(const ContactListModel::Contact &contact, bool recent)
{
    ContactListModel::Row row;
    row.key = (recent ? QStringLiteral("recent:") : QStringLiteral("contact:")) + QString::number(contact.id);
    row.title = contact.displayName.isEmpty() ? kNoName : contact.displayName;
    row.subtitle = QLatin1Char('@') + contact.username;
    if (recent)
        row.subtitle += QStringLiteral(" · ") + L::contactsRecent();
    row.accountId = contact.id;
    row.username = contact.username;
    row.avatarName = contact.displayName.isEmpty() ? contact.username : contact.displayName;
    row.avatarFileId = contact.avatarFileId;
    row.recent = recent;
    return row;
}

ContactListModel::Row sectionRow(const QString &key, const QString &title)
{
    ContactListModel::Row row;
    row.key = key;
    row.section = true;
    row.title = title;
    return row;
}

// Marks the members of one longest strictly increasing subsequence of `values`.
std::vector<char> longestIncreasing(const std::vector<int> &values)
{
    const int n = int(values.size());
    std::vector<int> tails;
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

ContactListModel::Contact ContactListModel::Contact::of(const v1::Account &account)
{
    return {account.id(), QString::fromStdString(account.username()), QString::fromStdString(account.display_name()),
            QString::fromStdString(account.avatar_file_id()), QString::fromStdString(account.bio())};
}

ContactListModel::ContactListModel(QObject *parent) : QAbstractListModel(parent)
{
    // The recent rows' subtitles follow the language.
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, &ContactListModel::_update);
}

ContactListModel::~ContactListModel() = default;

void ContactListModel::setContacts(const QList<v1::Account> &contacts)
{
    QList<Contact> list;
    list.reserve(contacts.size());
    for (const v1::Account &account : contacts)
        list.append(Contact::of(account));
    setContacts(list);
}

void ContactListModel::setContacts(const QList<Contact> &contacts)
{
    _contacts = contacts;
    _update();
}

void ContactListModel::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    _update();
}

std::optional<ContactListModel::Contact> ContactListModel::contact(qint64 id) const
{
    for (const Contact &contact : _contacts)
        if (contact.id == id)
            return contact;
    return std::nullopt;
}

// ---- Filter and sections ----------------------------------------------------------------------

QString ContactListModel::normalizedQuery(const QString &query)
{
    return query.trimmed().toLower();
}

bool ContactListModel::matches(const Contact &contact, const QString &normalized)
{
    return normalized.isEmpty() || contact.displayName.toLower().contains(normalized)
        || contact.username.toLower().contains(normalized);
}

std::vector<ContactListModel::Row> ContactListModel::rowsFor(const QList<Contact> &contacts, const QString &query)
{
    const QString normalized = normalizedQuery(query);
    std::vector<Row> rows;
    QList<qint64> recentIds;
    if (normalized.isEmpty() && contacts.size() > kRecentAbove) {
        rows.push_back(sectionRow(QStringLiteral("section:recent"), kRecentTitle));
        for (qsizetype i = contacts.size() - 1; i >= contacts.size() - kRecentCount; --i) {
            rows.push_back(contactRow(contacts[i], true));
            recentIds.append(contacts[i].id);
        }
        rows.push_back(sectionRow(QStringLiteral("section:all"), kAllTitle));
    }
    for (const Contact &contact : contacts) {
        if (!matches(contact, normalized) || recentIds.contains(contact.id))
            continue;
        rows.push_back(contactRow(contact, false));
    }
    return rows;
}

// ---- Updates ----------------------------------------------------------------------------------

void ContactListModel::_update()
{
    std::vector<Row> next = rowsFor(_contacts, _query);
    const int before = count();
    _applyOrder(next);
    _applyData(next);
    if (count() != before)
        Q_EMIT countChanged();
    const bool noMatch = !normalizedQuery(_query).isEmpty() && _rows.empty();
    if (noMatch != _noMatch) {
        _noMatch = noMatch;
        Q_EMIT noMatchChanged();
    }
}

void ContactListModel::_moveRow(int from, int to, std::vector<int> &companion)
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
    move(companion);
    endMoveRows();
}

// Brings the rows into the order of `next`: removals (from the end, in runs), then moves of the
// rows outside the longest run already in order, then inserts (in runs). The rows' data is left
// as it was; `_applyData` compares it afterwards.
void ContactListModel::_applyOrder(std::vector<Row> &next)
{
    QHash<QString, int> position; // key -> row in `next`
    position.reserve(qsizetype(next.size()));
    for (size_t i = 0; i < next.size(); ++i)
        position.insert(next[i].key, int(i));

    for (int i = int(_rows.size()) - 1; i >= 0;) {
        if (position.contains(_rows[size_t(i)].key)) {
            --i;
            continue;
        }
        const int last = i;
        while (i >= 0 && !position.contains(_rows[size_t(i)].key))
            --i;
        beginRemoveRows({}, i + 1, last);
        _rows.erase(_rows.begin() + (i + 1), _rows.begin() + (last + 1));
        endRemoveRows();
    }

    // Each row that moves goes right after the row placed before it in `next`: every row with a
    // lower target is in place by then.
    std::vector<int> target(_rows.size());
    for (size_t i = 0; i < _rows.size(); ++i)
        target[i] = position.value(_rows[i].key);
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
            _moveRow(from, from < before ? before : before + 1, target);
    }

    // The rows left are those of `next` in its order; the new ones go in between.
    for (size_t i = 0; i < next.size();) {
        if (i < _rows.size() && _rows[i].key == next[i].key) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < next.size() && (i >= _rows.size() || next[end].key != _rows[i].key))
            ++end;
        beginInsertRows({}, int(i), int(end) - 1);
        _rows.insert(_rows.begin() + qsizetype(i), next.begin() + qsizetype(i), next.begin() + qsizetype(end));
        endInsertRows();
        i = end;
    }
}

// Takes the data of `next` (in the same order as the rows by now) and announces the runs of rows
// whose data changed.
void ContactListModel::_applyData(const std::vector<Row> &next)
{
    const int n = int(_rows.size());
    for (int i = 0; i < n;) {
        if (_rows[size_t(i)] == next[size_t(i)]) {
            ++i;
            continue;
        }
        const int first = i;
        while (i < n && !(_rows[size_t(i)] == next[size_t(i)])) {
            _rows[size_t(i)] = next[size_t(i)];
            ++i;
        }
        Q_EMIT dataChanged(index(first), index(i - 1));
    }
}

// ---- Reading ----------------------------------------------------------------------------------

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case KindRole:
        return row.section ? QStringLiteral("section") : QStringLiteral("contact");
    case KeyRole:
        return row.key;
    case SubtitleRole:
        return row.subtitle;
    case AccountIdRole:
        return row.accountId;
    case UsernameRole:
        return row.username;
    case AvatarNameRole:
        return row.avatarName;
    case AvatarFileIdRole:
        return row.avatarFileId;
    case RecentRole:
        return row.recent;
    default:
        return {};
    }
}

QHash<int, QByteArray> ContactListModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {KeyRole, "key"},
        {TitleRole, "title"},
        {SubtitleRole, "subtitle"},
        {AccountIdRole, "accountId"},
        {UsernameRole, "username"},
        {AvatarNameRole, "avatarName"},
        {AvatarFileIdRole, "avatarFileId"},
        {RecentRole, "recent"},
    };
}

} // namespace tavo
