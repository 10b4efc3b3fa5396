#pragma once

// The rows of the channel catalog: one per channel found, in the server's order, with the texts
// its tile shows. A new answer turns the old rows into the new ones through RowDiff; the model is
// never reset.

#include <QAbstractListModel>
#include <QString>

#include <vector>

namespace tavo {

namespace v1 {
class Chat;
}

class ChannelCatalogModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ChatIdRole = Qt::UserRole + 1,
        UsernameRole, // the address, without "@"
        TitleRole,    // the title, or "@" + username without one
        SubtitleRole, // "@" + username + " · " + subscribers + " подписчиков"
    };
    Q_ENUM(Role)

    struct Row {
        qint64 chatId = 0;
        QString username;
        QString title;
        QString subtitle;
        bool operator==(const Row &) const = default;
    };

    explicit ChannelCatalogModel(QObject *parent = nullptr);

    static Row rowOf(const v1::Chat &chat);
    // The rows of an answer; a channel listed twice keeps its first place.
    void setChats(const QList<v1::Chat> &chats);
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
