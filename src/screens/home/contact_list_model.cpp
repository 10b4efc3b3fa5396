// The contacts tab's rows: the filter and the recent section (the diff from the rows shown to
// those of a new list or query is widgets/row_diff.h).

#include "screens/home/contact_list_model.h"

#include "widgets/row_diff.h"

#include "contracts/model.pb.h"
#include "l10n/l10n.h"
#include "text/shown_text.h"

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
    // The key identifies a row across updates. The prefix keeps both forms of a contact apart: id
    // 7 is "recent:7" in one section and "contact:7" in the other, so changing sections replaces
    // the row instead of moving it.
    row.key = (recent ? QStringLiteral("recent:") : QStringLiteral("contact:")) + QString::number(contact.id);
    // Names are cut to a name's length (shownText); the username the row opens by stays whole.
    row.title = contact.displayName.isEmpty() ? kNoName : shownCleanName(contact.displayName);
    row.subtitle = QLatin1Char('@') + shownCleanName(contact.username);
    if (recent)
        row.subtitle += QStringLiteral(" · ") + L::contactsRecent();
    row.accountId = contact.id;
    row.username = contact.username;
    // Made from the full names, not from the title, which may hold the placeholder for a missing
    // name.
    row.avatarName = shownPersonName(contact.displayName, contact.username);
    row.avatarFileId = contact.avatarFileId;
    row.recent = recent;
    return row;
}

ContactListModel::Row sectionRow(const QString &key, const QString &title)
{
    ContactListModel::Row row;
    // The key is a fixed text, so a header stays the same row while the contacts under it change.
    // The contact fields keep their defaults.
    row.key = key;
    row.section = true;
    row.title = title;
    return row;
}

} // namespace

ContactListModel::Contact ContactListModel::Contact::of(const v1::Account &account)
{
    // The values are matched to Contact's fields by position. The last four are all QString, so
    // swapping two of them would still compile.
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
    // Stored without comparing to the old list; the diff in `_update` decides what the view hears
    // of.
    _contacts = contacts;
    _update();
}

void ContactListModel::setQuery(const QString &query)
{
    // Compares the raw text. "ann" and "ann " both pass as a change, yet normalize to the same
    // filter and so to the same rows.
    if (query == _query)
        return;
    _query = query;
    _update();
}

std::optional<ContactListModel::Contact> ContactListModel::contact(qint64 id) const
{
    // Searches all contacts and not the rows shown, so a contact hidden by the filter is found
    // too. The caller gets a copy.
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
    // Expects text already put through normalizedQuery; capitals in it would match nothing. An
    // empty query matches everyone, and a match may lie inside a name: "ann" finds "Joanna".
    return normalized.isEmpty() || contact.displayName.toLower().contains(normalized)
        || contact.username.toLower().contains(normalized);
}

std::vector<ContactListModel::Row> ContactListModel::rowsFor(const QList<Contact> &contacts, const QString &query)
{
    const QString normalized = normalizedQuery(query);
    std::vector<Row> rows;
    QList<qint64> recentIds;
    // While a query is typed there are no sections, just the matches in list order.
    if (normalized.isEmpty() && contacts.size() > kRecentAbove) {
        rows.push_back(sectionRow(QStringLiteral("section:recent"), kRecentTitle));
        // Walks back from the end of the list, so the last contact comes first; with a
        // kRecentCount of 3, ten contacts would give indexes 9, 8 and 7. The size test above must
        // guarantee at least kRecentCount contacts, or the index would fall below zero.
        for (qsizetype i = contacts.size() - 1; i >= contacts.size() - kRecentCount; --i) {
            rows.push_back(contactRow(contacts[i], true));
            recentIds.append(contacts[i].id);
        }
        rows.push_back(sectionRow(QStringLiteral("section:all"), kAllTitle));
    }
    for (const Contact &contact : contacts) {
        // A contact shown as recent is not repeated under the second header. With a query
        // `recentIds` is empty and leaves nobody out.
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
    // Order first, then data: once the rows stand in the order of `next`, they can be compared
    // place by place. Rows are matched by key, so contact ids must be unique in the list.
    RowDiff::applyOrder(*this, _rows, next, [](const Row &r) { return r.key; });
    RowDiff::applyData(*this, _rows, next);
    // Sent after the rows are in place, so a reader of `count` sees the final number; a mere
    // reorder sends nothing.
    if (count() != before)
        Q_EMIT countChanged();
    // True only for a real query. An empty contact list, or a query of spaces alone, is not a
    // failed search.
    const bool noMatch = !normalizedQuery(_query).isEmpty() && _rows.empty();
    if (noMatch != _noMatch) {
        _noMatch = noMatch;
        Q_EMIT noMatchChanged();
    }
}

// ---- Reading ----------------------------------------------------------------------------------

int ContactListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : count();
}

QVariant ContactListModel::data(const QModelIndex &index, int role) const
{
    // The vector access below has no bounds check, so an index that is invalid, out of range or of
    // another model must be turned away here.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case KindRole:
        // The view tells headers from contacts by this role; a header answers the contact roles
        // with default values.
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
    // These names replace the base class's set, so QML delegates see just these; a new role needs
    // an entry here as well as a case in `data`.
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
