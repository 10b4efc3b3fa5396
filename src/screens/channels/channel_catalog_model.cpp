// The channel catalog's rows; one answer's rows turn into the next's through RowDiff.

#include "screens/channels/channel_catalog_model.h"

#include "text/shown_text.h"
#include "widgets/row_diff.h"

#include "contracts/model.pb.h"

#include <QSet>

namespace tavo {

ChannelCatalogModel::ChannelCatalogModel(QObject *parent) : QAbstractListModel(parent) {}

ChannelCatalogModel::Row ChannelCatalogModel::rowOf(const v1::Chat &chat)
{
    Row row;
    row.chatId = chat.id();
    // The username stays whole (a tap opens the channel by it); what the row shows is cut to a
    // name's length (shownText).
    row.username = QString::fromStdString(chat.username());
    // A channel "news" with 1200 members gets the address "@news" and the subtitle "@news · 1200
    // подписчиков"; without a title the address stands in for it too.
    const QString address = QStringLiteral("@") + shownCleanName(row.username);
    row.title = chat.title().empty() ? address : shownCleanNameUtf8(chat.title());
    row.subtitle = address + QStringLiteral(" · ") + QString::number(chat.member_count()) + QStringLiteral(" подписчиков");
    return row;
}

void ChannelCatalogModel::setChats(const QList<v1::Chat> &chats)
{
    std::vector<Row> next;
    next.reserve(size_t(chats.size()));
    // The order step below matches rows by chat id, so an id may enter the list only once.
    QSet<qint64> seen;
    for (const v1::Chat &chat : chats) {
        if (seen.contains(chat.id()))
            continue;
        seen.insert(chat.id());
        next.push_back(rowOf(chat));
    }
    // Taken before the diff changes _rows; countChanged stays silent when one answer replaces
    // another of the same length.
    const int before = count();
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return row.chatId; });
    // Data follows order, once the rows stand in their new places. The chat id is not among the
    // roles because it is the key that matched the rows.
    RowDiff::applyData(*this, _rows, next, {UsernameRole, TitleRole, SubtitleRole});
    if (count() != before)
        Q_EMIT countChanged();
}

// The list is flat: a valid parent is a row, and rows have no children.
int ChannelCatalogModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ChannelCatalogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case ChatIdRole: return row.chatId;
    case UsernameRole: return row.username;
    case Qt::DisplayRole:
    case TitleRole: return row.title;
    case SubtitleRole: return row.subtitle;
    default: return {};
    }
}

QHash<int, QByteArray> ChannelCatalogModel::roleNames() const
{
    return {{ChatIdRole, "chatId"}, {UsernameRole, "username"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

} // namespace tavo
