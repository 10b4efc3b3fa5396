#pragma once

// The member rows of the group and the channel settings screens. The model holds the member list
// it was given (shared with the session's, never copied) and per member a row of 24 bytes: its id,
// where it is in that list, its role's label as an index into a few fixed texts, and two flags.
// The title, the circle's letter and the "@username · role" line are made, capped, when a view
// asks for them: a group of 10,000 members makes no text per row. Changes go through RowDiff:
// inserts, moves and dataChanged, never a reset.

#include "store/model.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavo {

class GroupMemberListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the group settings screen")
    // The number of rows, for bindings: notified once a change that adds or removes rows is done.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { AccountIdRole = Qt::UserRole + 1, LetterRole, TitleRole, SubtitleRole, HasMenuRole };

    struct Row {
        qint64 accountId = 0;
        // The member, in the list given with the rows.
        const ChatMemberInfo *member = nullptr;
        // The role's label: an index given by roleIndex.
        quint8 role = 0;
        // A member without a display name is titled "@username", else by the username alone.
        bool atUsername = false;
        bool hasMenu = false;
        // Rows are the same when they show the same: the member's names, role and menu.
        bool operator==(const Row &other) const;
    };

    explicit GroupMemberListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int count() const { return int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The index of a role's label. The labels are a few fixed texts, kept once for the process
    // from their first use.
    static quint8 roleIndex(const QString &label);

    // `rows` point into `members`, which the model keeps (a shared copy, never changed).
    void setRows(const QList<ChatMemberInfo> &members, std::vector<Row> rows);
    const std::vector<Row> &rows() const { return _rows; }

    // The texts a row shows, capped.
    static QString titleOf(const Row &row);
    static QString letterOf(const Row &row);
    static QString subtitleOf(const Row &row);

Q_SIGNALS:
    void countChanged();

private:
    friend struct RowDiff;
    // The rows' members: read only, so the rows' pointers stay where they are.
    QList<ChatMemberInfo> _members;
    std::vector<Row> _rows;
};

} // namespace tavo
