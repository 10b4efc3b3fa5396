#pragma once

// The rows of a poll or task-list body (its options or tasks), each a plain map under the role
// `rowData`, keyed so that a new snapshot changes only the rows whose data differs: the body's
// delegates stay (and with them a press under way or an open menu's row), and a vote redraws the
// counts in place instead of making every row again. Changes go through RowDiff, never a reset.

#include <QAbstractListModel>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace tavo {

class BubbleRowModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { RowDataRole = Qt::UserRole + 1 };

    struct Row {
        qint64 key = 0;
        QVariantMap data;
        bool operator==(const Row &) const = default;
    };

    explicit BubbleRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Takes the maps of `rows`, each keyed by its field `keyField`, or by its place when that is
    // empty. Keys are unique within a snapshot; a repeated one keeps its first row.
    void setRows(const QVariantList &rows, const QString &keyField);

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

} // namespace tavo
