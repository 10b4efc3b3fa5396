#pragma once

// The member rows of the group settings screen: plain texts per member (the letter of its circle,
// its title, "@username · role") and whether the row opens the member sheet. Changes go through
// RowDiff: inserts, moves and dataChanged, never a reset.

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavo {

class GroupMemberListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group settings screen")

public:
    enum Role { AccountIdRole = Qt::UserRole + 1, LetterRole, TitleRole, SubtitleRole, HasMenuRole };

    struct Row {
        qint64 accountId = 0;
        QString letter;
        QString title;
        QString subtitle;
        bool hasMenu = false;
        bool operator==(const Row &) const = default;
    };

    explicit GroupMemberListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return _rows; }

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

} // namespace tavo
