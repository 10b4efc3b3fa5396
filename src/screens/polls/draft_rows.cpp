/*
 * Holds a draft's rows in a vector and serves them to views by role and to the create pages by row
 * number. Setters ignore a row out of range or an unchanged value, so their signals stand for real
 * changes. What gets sent is not stored: sentTexts() and sentMarks() work it out at each call and
 * skip the same blank rows, which keeps each mark's position in step with its text.
 */
#include "screens/polls/draft_rows.h"

namespace tavo {

// The count must not be negative: the cast to size_t would turn it into a huge size.
DraftRowsModel::DraftRowsModel(int rows, QObject *parent) : QAbstractListModel(parent), _rows(size_t(rows)) {}

int DraftRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, being a row, has no children.
    return parent.isValid() ? 0 : count();
}

QVariant DraftRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case TextRole:
        return row.text;
    case NumberRole:
        return index.row() + 1;
    case MarkedRole:
        return row.marked;
    default:
        return {};
    }
}

QHash<int, QByteArray> DraftRowsModel::roleNames() const
{
    return {{TextRole, "text"}, {NumberRole, "number"}, {MarkedRole, "marked"}};
}

QString DraftRowsModel::text(int row) const
{
    return row >= 0 && row < count() ? _rows[size_t(row)].text : QString();
}

void DraftRowsModel::setText(int row, const QString &text)
{
    if (row < 0 || row >= count() || _rows[size_t(row)].text == text)
        return;
    _rows[size_t(row)].text = text;
    Q_EMIT draftChanged();
}

bool DraftRowsModel::marked(int row) const
{
    return row >= 0 && row < count() && _rows[size_t(row)].marked;
}

void DraftRowsModel::setMarked(int row, bool marked)
{
    if (row < 0 || row >= count() || _rows[size_t(row)].marked == marked)
        return;
    _rows[size_t(row)].marked = marked;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {MarkedRole});
    Q_EMIT draftChanged();
}

void DraftRowsModel::clearMarks()
{
    // setMarked() signals only for rows that were marked, so clearing an unmarked draft is silent.
    for (int row = 0; row < count(); ++row)
        setMarked(row, false);
}

QStringList DraftRowsModel::sentTexts() const
{
    QStringList texts;
    for (const Row &row : _rows) {
        const QString trimmed = row.text.trimmed();
        if (!trimmed.isEmpty())
            texts.append(trimmed);
    }
    return texts;
}

QList<qint32> DraftRowsModel::sentMarks() const
{
    QList<qint32> marks;
    qint32 position = 0;
    // Positions count sent rows, not model rows: with "A", a blank row and a marked "B", the
    // result is 1, not 2.
    for (const Row &row : _rows) {
        if (row.text.trimmed().isEmpty())
            continue; // an empty row is not sent, nor is its mark
        if (row.marked)
            marks.append(position);
        ++position;
    }
    return marks;
}

void DraftRowsModel::append()
{
    // The new row's index is the count before the vector grows, and views must hear of it before
    // the change.
    beginInsertRows({}, count(), count());
    _rows.emplace_back();
    endInsertRows();
    Q_EMIT countChanged();
    Q_EMIT draftChanged();
}

void DraftRowsModel::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    _rows.erase(_rows.begin() + row);
    endRemoveRows();
    // Rows from the removed place on moved up by one. Removing row 1 of 4 renumbers rows 1 and 2;
    // removing the last row renumbers none.
    if (row < count())
        Q_EMIT dataChanged(index(row), index(count() - 1), {NumberRole});
    Q_EMIT countChanged();
    Q_EMIT draftChanged();
}

} // namespace tavo
