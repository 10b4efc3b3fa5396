#pragma once

// The member rows of the group and the channel settings screens: per member its title, its
// username and its role's label, held as the session's own strings (a group of 10,000 members
// makes no text per row); the letter of its circle and the "@username · role" line are made when a
// view asks for them. Changes go through RowDiff: inserts, moves and dataChanged, never a reset.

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
        // The row's title as shown (capped), sharing the member's string where no cap applies.
        QString title;
        // The member's username as stored; the view's line caps it.
        QString username;
        // The role's label, one of a few fixed texts.
        QString role;
        // The circle's letter comes from the title when the member has a display name, else
        // from the username.
        bool named = false;
        bool hasMenu = false;
        bool operator==(const Row &) const = default;
    };

    explicit GroupMemberListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return _rows; }

    // The texts a row shows.
    static QString letterOf(const Row &row);
    static QString subtitleOf(const Row &row);

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

} // namespace tavo
