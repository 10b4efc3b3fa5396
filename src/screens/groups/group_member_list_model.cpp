// The group settings screen's member rows over RowDiff.

#include "screens/groups/group_member_list_model.h"

#include "widgets/row_diff.h"

namespace tavo {

GroupMemberListModel::GroupMemberListModel(QObject *parent) : QAbstractListModel(parent) {}

int GroupMemberListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant GroupMemberListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case AccountIdRole: return row.accountId;
    case LetterRole: return row.letter;
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case SubtitleRole: return row.subtitle;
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
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.accountId; });
    RowDiff::applyData(*this, _rows, next);
}

} // namespace tavo
