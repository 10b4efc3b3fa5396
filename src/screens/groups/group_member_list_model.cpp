// The group and channel settings screens' member rows over RowDiff.

#include "screens/groups/group_member_list_model.h"

#include "text/shown_text.h"
#include "widgets/row_diff.h"

namespace tavo {

GroupMemberListModel::GroupMemberListModel(QObject *parent) : QAbstractListModel(parent) {}

int GroupMemberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

namespace {

// The role labels met so far (a few fixed texts), in the order of their first use.
QStringList &memberRoleLabels()
{
    static QStringList labels;
    return labels;
}

} // namespace

bool GroupMemberListModel::Row::operator==(const Row &other) const
{
    return accountId == other.accountId && role == other.role && atUsername == other.atUsername
        && hasMenu == other.hasMenu && member->displayName == other.member->displayName
        && member->username == other.member->username;
}

quint8 GroupMemberListModel::roleIndex(const QString &label)
{
    QStringList &labels = memberRoleLabels();
    const qsizetype at = labels.indexOf(label);
    if (at >= 0)
        return quint8(at);
    Q_ASSERT(labels.size() < 255);
    labels.append(label);
    return quint8(labels.size() - 1);
}

// The display name, else the username ("@username" where the screen titles so), as names are
// shown.
QString GroupMemberListModel::titleOf(const Row &row)
{
    const ChatMemberInfo &member = *row.member;
    return shownPersonName(member.displayName, member.username, row.atUsername ? QStringLiteral("@") : QString());
}

// The letter of the shown display name, else of the username.
QString GroupMemberListModel::letterOf(const Row &row)
{
    return shownLetter(shownPersonName(row.member->displayName, row.member->username));
}

QString GroupMemberListModel::subtitleOf(const Row &row)
{
    return QStringLiteral("@") + shownCleanName(row.member->username) + QStringLiteral(" · ")
        + memberRoleLabels().value(row.role);
}

QVariant GroupMemberListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case AccountIdRole: return row.accountId;
    case LetterRole: return letterOf(row);
    case Qt::DisplayRole:
    case TitleRole: return titleOf(row);
    case SubtitleRole: return subtitleOf(row);
    case HasMenuRole: return row.hasMenu;
    default: return {};
    }
}

QHash<int, QByteArray> GroupMemberListModel::roleNames() const
{
    return {{AccountIdRole, "accountId"},
            {LetterRole, "letter"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {HasMenuRole, "hasMenu"}};
}

void GroupMemberListModel::setRows(const QList<ChatMemberInfo> &members, std::vector<Row> next)
{
    // The first load takes the rows whole, without a second copy of them.
    if (_rows.empty()) {
        _members = members;
        if (next.empty())
            return;
        beginInsertRows({}, 0, int(next.size()) - 1);
        _rows = std::move(next);
        endInsertRows();
        Q_EMIT countChanged();
        return;
    }
    const size_t before = _rows.size();
    // The diff reads the old rows' members: the old list stays until it is done.
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.accountId; });
    RowDiff::applyData(*this, _rows, next);
    // The rows now show what `next` shows; they take its pointers, into the list kept from here.
    _rows = std::move(next);
    _members = members;
    // Once for the whole change, not per run of rows.
    if (_rows.size() != before)
        Q_EMIT countChanged();
}

} // namespace tavo
