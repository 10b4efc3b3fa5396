// The local search's rows and the diff that turns one search's rows into the next's.

#include "screens/home/search_results_model.h"

#include <QSet>

namespace tavo {

namespace {

// A hit's identity for the sets below: kind, chat and sequence number.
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

    // 1. Rows that are not among the new hits go, from the bottom up, in runs.
    QSet<HitKey> wanted;
    for (const Row &row : next)
        wanted.insert(keyOf(row));
    for (int last = int(_rows.size()) - 1; last >= 0;) {
        if (wanted.contains(keyOf(_rows[size_t(last)]))) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !wanted.contains(keyOf(_rows[size_t(first - 1)])))
            --first;
        beginRemoveRows({}, first, last);
        _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }

    // 2. Position by position: the row is already there (its texts may change), or it is
    // further down and moves up, or it is new and is inserted. The lists are short (at most
    // 50 messages, and the chats whose titles match), so the linear look-ups cost little.
    for (int i = 0; i < int(next.size()); ++i) {
        const Row &wantedRow = next[size_t(i)];
        if (i < int(_rows.size()) && _rows[size_t(i)].sameHit(wantedRow)) {
            if (!(_rows[size_t(i)] == wantedRow)) {
                _rows[size_t(i)] = wantedRow;
                Q_EMIT dataChanged(index(i), index(i), {TitleRole, SubtitleRole});
            }
            continue;
        }
        int from = -1;
        for (int j = i + 1; j < int(_rows.size()); ++j) {
            if (_rows[size_t(j)].sameHit(wantedRow)) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            beginMoveRows({}, from, from, {}, i);
            Row moved = std::move(_rows[size_t(from)]);
            _rows.erase(_rows.begin() + from);
            _rows.insert(_rows.begin() + i, std::move(moved));
            endMoveRows();
            if (!(_rows[size_t(i)] == wantedRow)) {
                _rows[size_t(i)] = wantedRow;
                Q_EMIT dataChanged(index(i), index(i), {TitleRole, SubtitleRole});
            }
            continue;
        }
        // New hits that follow one another go in as one run.
        int end = i + 1;
        while (end < int(next.size())) {
            bool present = false;
            for (const Row &row : _rows) {
                if (row.sameHit(next[size_t(end)])) {
                    present = true;
                    break;
                }
            }
            if (present)
                break;
            ++end;
        }
        beginInsertRows({}, i, end - 1);
        _rows.insert(_rows.begin() + i, next.begin() + i, next.begin() + end);
        endInsertRows();
        i = end - 1;
    }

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
