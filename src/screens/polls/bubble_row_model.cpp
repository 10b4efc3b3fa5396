/*
 * Serves a list of maps to a view through one role. Each new list is first turned into keyed rows
 * without repeats, then RowDiff brings the held rows to it in two passes, order before data. Reads
 * answer from the held rows alone.
 */
#include "screens/polls/bubble_row_model.h"

#include "widgets/row_diff.h"

#include <QSet>

namespace tavo {

BubbleRowModel::BubbleRowModel(QObject *parent) : QAbstractListModel(parent) {}

int BubbleRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant BubbleRowModel::data(const QModelIndex &index, int role) const
{
    if (role != RowDataRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _rows[size_t(index.row())].data;
}

QHash<int, QByteArray> BubbleRowModel::roleNames() const
{
    return {{RowDataRole, "rowData"}};
}

void BubbleRowModel::setRows(const QVariantList &rows, const QString &keyField)
{
    std::vector<Row> next;
    next.reserve(size_t(rows.size()));
    QSet<qint64> seen;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVariantMap data = rows[i].toMap();
        // A missing or non-numeric field converts to 0, so of several such rows only the first is
        // kept.
        const qint64 key = keyField.isEmpty() ? qint64(i) : data.value(keyField).toLongLong();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        next.push_back({key, std::move(data)});
    }
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.key; });
    RowDiff::applyData(*this, _rows, next);
}

} // namespace tavo
