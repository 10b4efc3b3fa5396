#pragma once

// The rows of the local search: the chats found, then the messages found, each row with the
// texts the view shows and the section it belongs to ("Чаты", "Сообщения"). A new search turns
// the old rows into the new ones with removals, moves, inserts and dataChanged; the model is
// never reset.

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <vector>

namespace tavo {

class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "chat" or "message"
        SectionRole,                 // "Чаты" or "Сообщения"
        ChatIdRole,
        SeqRole,      // the message's sequence number; 0 for a chat
        TitleRole,    // a chat's title, or a message's text
        SubtitleRole, // a message's chat title, " · " and its date; empty for a chat
    };
    Q_ENUM(Role)

    enum class Kind { chat, message };

    struct Row {
        Kind kind = Kind::chat;
        qint64 chatId = 0;
        qint64 seq = 0;
        QString title;
        QString subtitle;
        bool operator==(const Row &) const = default;
    };

    explicit SearchResultsModel(QObject *parent = nullptr);

    // Replaces the rows with `next` (no two rows of it the same hit).
    void setRows(std::vector<Row> next);
    const std::vector<Row> &rows() const { return _rows; }
    int count() const { return int(_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    friend struct RowDiff;

    std::vector<Row> _rows;
};

} // namespace tavo
