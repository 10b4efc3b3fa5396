#pragma once

// The rows of one tab of the call history: every entry not hidden on this device, or only the
// missed ones, in the server's order; each row's texts ready for the view, its title cut to a
// name's length (shownText). A new history, hidden
// set or language is applied as removals, moves, inserts and dataChanged; never a reset.

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace tavo {

namespace v1 {
class CallHistoryEntry;
}

class CallHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the calls screen's controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        CallIdRole = Qt::UserRole + 1,
        ChatIdRole,
        TitleRole,
        SubtitleRole,
        MissedRole,
        VideoRole,
        GroupRole,
        OutgoingRole,
    };
    Q_ENUM(Role)

    struct Row {
        qint64 callId = 0;
        qint64 chatId = 0;
        QString title;
        QString subtitle;
        bool missed = false;
        bool video = false;
        bool group = false;
        bool outgoing = false;
        bool operator==(const Row &) const = default;
    };

    // A private chat's title as the session knows it; none for an unknown chat.
    using TitleOf = std::function<std::optional<QString>(qint64 chatId)>;

    explicit CallHistoryModel(bool missedOnly, QObject *parent = nullptr);

    static bool isMissed(const tavo::v1::CallHistoryEntry &entry);
    static Row rowOf(const tavo::v1::CallHistoryEntry &entry, const TitleOf &titleOf, const QDateTime &now);
    static std::vector<Row> rowsFor(const QList<tavo::v1::CallHistoryEntry> &entries, const QSet<qint64> &hidden,
                                    bool missedOnly, const TitleOf &titleOf, const QDateTime &now);

    void setRows(std::vector<Row> rows);
    bool missedOnly() const { return _missedOnly; }
    int count() const { return int(_rows.size()); }
    const std::vector<Row> &rows() const { return _rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    friend struct RowDiff;
    bool _missedOnly = false;
    std::vector<Row> _rows;
};

// "14:05" today, "5.03 14:05" this year, "5.03.2024 09:07" before; `now` read by the caller.
QString formatCallTime(const QDateTime &when, const QDateTime &now);
// "42 с", "1 мин 0 с", "1 ч 1 мин" (seconds rounded, halves away from zero).
QString formatCallDuration(qint64 ms);

} // namespace tavo
