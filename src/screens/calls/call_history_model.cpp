// The call history's rows and the two texts of time and duration they show (the diff from the
// rows shown to the new ones is widgets/row_diff.h).

#include "screens/calls/call_history_model.h"

#include "text/shown_text.h"
#include "widgets/row_diff.h"

#include "contracts/calls.pb.h"

#include <cmath>

namespace tavo {

namespace v1 = tavo::v1;

namespace {

// Pads with a leading zero to two digits, so 5 gives "05"; a longer number is not cut.
QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Each text brings its own leading comma because rowOf joins it straight onto the direction word,
// as in "Входящий" + ", занят". A reason without a case here, a missed call among them, adds
// nothing.
QString endText(const v1::CallHistoryEntry &entry)
{
    switch (entry.reason()) {
    case v1::CALL_END_REASON_DECLINED:
        return entry.outgoing() ? QStringLiteral(", отклонён") : QStringLiteral(", отклонён вами");
    case v1::CALL_END_REASON_CANCELLED:
        return QStringLiteral(", не отвечен");
    case v1::CALL_END_REASON_BUSY:
        return QStringLiteral(", занят");
    case v1::CALL_END_REASON_FAILED:
        return QStringLiteral(", прерван сбоем");
    default:
        return {};
    }
}

} // namespace

// Compares calendar dates, not elapsed time: a call at 23:59 looked at two minutes later already
// carries its date, and one of 31 December carries its year on 1 January.
QString formatCallTime(const QDateTime &when, const QDateTime &now)
{
    const QDate day = when.date();
    const QDate today = now.date();
    const QString clock = two(when.time().hour()) + QLatin1Char(':') + two(when.time().minute());
    if (day == today)
        return clock;
    if (day.year() == today.year())
        return QStringLiteral("%1.%2 %3").arg(day.day()).arg(two(day.month()), clock);
    // Chained arg() calls fill the lowest marker still left, so the values have to come in the
    // order of %1 to %4.
    return QStringLiteral("%1.%2.%3 %4").arg(day.day()).arg(two(day.month())).arg(day.year()).arg(clock);
}

QString formatCallDuration(qint64 ms)
{
    // Rounding comes before the unit is chosen, so 59 500 ms becomes 60 seconds and reads "1 мин 0
    // с", not "60 с".
    const qint64 seconds = std::llround(double(ms) / 1000.0);
    if (seconds < 60)
        return QStringLiteral("%1 с").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 мин %2 с").arg(seconds / 60).arg(seconds % 60);
    // From an hour on, the seconds left over are dropped, not rounded: 3719 s gives "1 ч 1 мин".
    return QStringLiteral("%1 ч %2 мин").arg(seconds / 3600).arg((seconds / 60) % 60);
}

CallHistoryModel::CallHistoryModel(bool missedOnly, QObject *parent) : QAbstractListModel(parent), _missedOnly(missedOnly)
{
}

// An outgoing call is not missed whatever its reason. The row's flag and the filter in rowsFor
// both ask here, so they agree on what a missed call is.
bool CallHistoryModel::isMissed(const v1::CallHistoryEntry &entry)
{
    return !entry.outgoing() && entry.reason() == v1::CALL_END_REASON_MISSED;
}

CallHistoryModel::Row CallHistoryModel::rowOf(const v1::CallHistoryEntry &entry, const TitleOf &titleOf,
                                              const QDateTime &now)
{
    Row row;
    row.callId = entry.call_id();
    row.chatId = entry.chat_id();
    row.group = entry.is_group();
    row.outgoing = entry.outgoing();
    row.video = entry.type() == v1::CALL_TYPE_VIDEO;
    row.missed = isMissed(entry);
    if (row.group) {
        // The title is cleaned first and tested after, since cleaning may leave nothing of it; the
        // generic text then stands in.
        row.title = shownCleanNameUtf8(entry.chat_title());
        if (row.title.isEmpty())
            row.title = QStringLiteral("Групповой звонок");
    } else {
        // Calling an empty std::function would throw, so titleOf is tested first. A chat it does
        // not know gets the generic title too.
        row.title = titleOf ? shownCleanName(titleOf(entry.chat_id()).value_or(QStringLiteral("Звонок")))
                            : QStringLiteral("Звонок");
    }
    row.subtitle = (row.outgoing ? QStringLiteral("Исходящий") : QStringLiteral("Входящий")) + endText(entry);
    // A zero or negative duration is left out, giving "Входящий, занят · 14:05" instead of a "0 с"
    // in the middle.
    if (entry.duration_ms() > 0)
        row.subtitle += QStringLiteral(" · ") + formatCallDuration(entry.duration_ms());
    // The timestamp turns into local time here, so `now` has to be local as well for the same-day
    // test to hold.
    row.subtitle += QStringLiteral(" · ") + formatCallTime(QDateTime::fromMSecsSinceEpoch(entry.created_at_ms()), now);
    return row;
}

// Keeps the order of `entries`; of several entries with one call id, the first that passes the
// filters makes the row.
std::vector<CallHistoryModel::Row> CallHistoryModel::rowsFor(const QList<v1::CallHistoryEntry> &entries,
                                                             const QSet<qint64> &hidden, bool missedOnly,
                                                             const TitleOf &titleOf, const QDateTime &now)
{
    std::vector<Row> rows;
    QSet<qint64> seen; // a repeated id would give two rows of one key
    for (const v1::CallHistoryEntry &entry : entries) {
        if (hidden.contains(entry.call_id()) || (missedOnly && !isMissed(entry)) || seen.contains(entry.call_id()))
            continue;
        seen.insert(entry.call_id());
        rows.push_back(rowOf(entry, titleOf, now));
    }
    return rows;
}

void CallHistoryModel::setRows(std::vector<Row> rows)
{
    const int before = count();
    // The order is settled before the data, so that the second step can compare rows already
    // standing at their final places. The call id is the key, which is why the new rows must hold
    // each id once, as rowsFor ensures.
    RowDiff::applyOrder(*this, _rows, rows, [](const Row &row) { return row.callId; });
    RowDiff::applyData(*this, _rows, rows);
    // Swapping one call for another leaves the count as it was and sends no signal. It is sent
    // after both steps, so a listener reads the finished rows.
    if (count() != before)
        Q_EMIT countChanged();
}

// The list is flat: a valid parent is a row, and rows have no children.
int CallHistoryModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant CallHistoryModel::data(const QModelIndex &index, int role) const
{
    // A valid index has no negative row, so the upper bound is what remains to be checked.
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case CallIdRole:
        return row.callId;
    case ChatIdRole:
        return row.chatId;
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case MissedRole:
        return row.missed;
    case VideoRole:
        return row.video;
    case GroupRole:
        return row.group;
    case OutgoingRole:
        return row.outgoing;
    // Qt::DisplayRole ends here too: a view has to ask for the named roles.
    default:
        return {};
    }
}

QHash<int, QByteArray> CallHistoryModel::roleNames() const
{
    // A delegate binds to these names; a role added to data() needs its entry here to be reachable
    // from QML.
    return {{CallIdRole, "callId"}, {ChatIdRole, "chatId"}, {TitleRole, "title"},     {SubtitleRole, "subtitle"},
            {MissedRole, "missed"}, {VideoRole, "video"},   {GroupRole, "group"},     {OutgoingRole, "outgoing"}};
}

} // namespace tavo
