#pragma once

// The rows of the chats tab: the session's chat list with the favourites chat first, each row's
// texts (title, preview or chat line, time, badge) and icon names, ready for the view to bind.
// The model follows the session's change notifications with removals, moves, inserts and
// dataChanged, at most once per frame; it is never reset after its first fill. Of a change that
// names its chats only those rows are read again, each moved to its new place in one move;
// a change of every chat (a restore, a sign-in or sign-out) reads the whole list again.

#include <QAbstractListModel>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

class TavoSession;
struct ChatListRow;

class ChatListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        ChatIdRole = Qt::UserRole + 1,
        TitleRole,        // "Избранное", the session's title, or "Чат <id>"
        ChatTypeRole,     // the ChatType number: private 1, group 2, channel 3, favourites 4
        AvatarFileIdRole, // groups and channels only; empty for the others
        AvatarIconRole,   // "bookmark", "megaphone", "group", or empty for a private chat
        SubtitleRole,     // the last message's preview, else the line about the chat
        HasLastRole,      // the chat has a last message: the time column is shown
        TimeRole,         // the last message's time ("09:05" today, else "05.03.26"); empty without one
        UnreadCountRole,
        BadgeTextRole,    // "1".."99", "99+"; empty when nothing is unread or there is no last message
        StatusIconRole,   // "sending", "sent", "delivered", "read", "failed", or empty
        CanHideRole,      // groups and channels can be hidden on this device
    };
    Q_ENUM(Role)

    using Clock = std::function<QDateTime()>;

    explicit ChatListModel(QObject *parent = nullptr);
    ~ChatListModel() override;

    // The session whose chats are listed; the rows are filled at once.
    void setSession(TavoSession *session);
    TavoSession *session() const;
    QObject *sessionObject() const;
    void setSessionObject(QObject *session);

    // "Today" for the time texts comes from this clock, in local time (default: the system clock).
    void setClock(Clock clock);
    // Notifications that arrive within this delay of the first are applied together (default 16 ms).
    void setUpdateDelay(std::chrono::milliseconds delay) { _updateTimer.setInterval(int(delay.count())); }
    // Applies a pending update now instead of waiting for the timer.
    void refreshNow();
    bool updatePending() const { return _updateTimer.isActive(); }

    int count() const { return int(_rows.size()); }
    // The row of the chat, or -1.
    int rowOf(qint64 chatId) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Hides a group or channel on this device; other chats are left alone (false).
    Q_INVOKABLE bool hideChat(qint64 chatId);

Q_SIGNALS:
    void sessionChanged();
    void countChanged();

private:
    friend struct RowDiff;
    // What a row shows of the chat's last message.
    struct Last {
        qint64 createdMs = 0;
        QString text;
        int kind = 0;    // a MessageKind
        int status = -1; // a SendStatus, or -1 for none
        bool mine = false;
        bool deleted = false;
        bool operator==(const Last &) const = default;
    };
    // Everything a row's texts are made from; two rows that compare equal look the same.
    struct Row {
        qint64 chatId = 0;
        int type = 0; // a ChatType
        QString title;
        std::string avatarFileId; // groups and channels only
        std::string username;     // channels only
        std::optional<Last> last;
        int unread = 0;
        bool operator==(const Row &) const = default;
    };

    // More touched chats than this in one update are read as a whole list.
    static constexpr qsizetype kRowsReadAlone = 64;

    void _chatsTouched(const QSet<qint64> &chatIds, bool everyChat);
    void _scheduleUpdate();
    // Reads what the session named since the last update and applies the difference to the rows.
    void _update();
    // Reads one chat again: its row goes, comes, moves and changes as needed.
    void _updateRow(qint64 chatId);
    std::vector<Row> _readSession();
    Row _rowOf(const ChatListRow &record);
    QString _titleOf(const ChatListRow &record);
    // Whether `a` comes before `b` in the list: the favourites chat first, then the session's order.
    bool _before(const Row &a, const Row &b) const;
    // Re-reads "today"; when the day changed every time text is announced as changed.
    void _checkToday();

    QVariant _valueOf(const Row &row, int role) const;
    static QString _previewOf(const Last &last);
    QString _timeOf(qint64 createdMs) const;
    static QString _lastStatusIcon(const Last &last);
    static QString _subtitleOf(const Row &row);

    QPointer<TavoSession> _session;
    QMetaObject::Connection _sessionChanged;
    QMetaObject::Connection _sessionChatsChanged;
    Clock _clock;
    QDate _today;
    QTimer _updateTimer;
    std::vector<Row> _rows;
    // What the next update reads: every chat, or the chats the session named.
    bool _readAll = false;
    QSet<qint64> _touched;
    qint64 _epochMs = 0; // the time of a row without messages (TavoSession::chatListEpochMs)
    // A chat's title with the names it was made from (see _titleOf).
    struct TitleMemo {
        std::string chatTitle;
        std::string peerDisplayName;
        std::string peerUsername;
        QString title;
        bool hasPeer = false;
        bool known = false;
    };
    QHash<qint64, TitleMemo> _titles;
};

} // namespace tavo
