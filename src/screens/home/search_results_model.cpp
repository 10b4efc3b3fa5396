// The local search's rows; one search's rows turn into the next's through RowDiff.

#include "screens/home/search_results_model.h"

#include "widgets/row_diff.h"

namespace tavo {

namespace {

// A hit's identity: kind, chat and sequence number.
struct HitKey {
    int kind;
    qint64 chatId;
    qint64 seq;
    bool operator==(const HitKey &) const = default;
};

size_t qHash(const HitKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.kind, key.chatId, key.seq);
}

HitKey keyOf(const SearchResultsModel::Row &row)
{
    return HitKey{int(row.kind), row.chatId, row.seq};
}

} // namespace

SearchResultsModel::SearchResultsModel(QObject *parent) : QAbstractListModel(parent) {}

void SearchResultsModel::setRows(std::vector<Row> next)
{
    const int before = count();
    RowDiff::applyOrder(*this, _rows, next, [](const Row &row) { return keyOf(row); });
    // A hit is its kind, chat and sequence number: only its texts can change.
    RowDiff::applyData(*this, _rows, next, {TitleRole, SubtitleRole});
    if (count() != before)
        Q_EMIT countChanged();
}

int SearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant SearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = _rows[size_t(index.row())];
    const bool chat = row.kind == Kind::chat;
    switch (role) {
    case KindRole:
        return chat ? QStringLiteral("chat") : QStringLiteral("message");
    case SectionRole:
        return chat ? QStringLiteral("Чаты") : QStringLiteral("Сообщения");
    case ChatIdRole:
        return row.chatId;
    case SeqRole:
        return row.seq;
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    default:
        return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {
        {KindRole, "kind"},   {SectionRole, "section"}, {ChatIdRole, "chatId"},
        {SeqRole, "seq"},     {TitleRole, "title"},     {SubtitleRole, "subtitle"},
    };
}

} // namespace tavo
