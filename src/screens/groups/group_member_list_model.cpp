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

QString GroupMemberListModel::letterOf(const Row &row)
{
    return (row.named ? row.title : row.username).left(1).toUpper();
}

QString GroupMemberListModel::subtitleOf(const Row &row)
{
    return QStringLiteral("@") + shownText(row.username, kShownNameChars) + QStringLiteral(" · ") + row.role;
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
    case TitleRole: return row.title;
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

void GroupMemberListModel::setRows(std::vector<Row> next)
{
    // The first load takes the rows whole, without a second copy of them.
    if (_rows.empty()) {
        if (next.empty())
            return;
        beginInsertRows({}, 0, int(next.size()) - 1);
        _rows = std::move(next);
        endInsertRows();
        return;
    }
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.accountId; });
    RowDiff::applyData(*this, _rows, next);
}

} // namespace tavo
