#pragma once

// The devices screen's controller: the account's signed-in sessions as the server lists them,
// ending one or all other sessions, and the days of inactivity after which the server ends a
// session by itself. Nothing is stored locally; the lists are fetched again after each change.
//
// Reloads may overlap (a pull while one runs, a revoke's reload): the latest one started
// decides what is shown; the answers of earlier ones are dropped.
//
// The automatic end can only be set to a day count: the session sends a count, and an absent or
// zero count has no agreed meaning on the server. So "Выключено" is offered only while no count
// is set (then it is the selected choice); once a count is set it cannot be chosen.

#include "screens/session_bound.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class TavoSession;

namespace v1 {
class SessionInfo;
}

// One line of the list.
struct SessionRow {
    QString id;
    bool current = false;
    QString title;
    QString subtitle;

    // The title is the device model, else the device type, else "Устройство"; the subtitle joins
    // with " · " the OS version, the client version, the last activity and the sign-in time.
    static SessionRow fromProto(const v1::SessionInfo &info);
    bool operator==(const SessionRow &) const = default;
};

// The rows as a list model; a new list is applied as removals, moves, inserts and changes.
class SessionRowModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, CurrentRole, TitleRole, SubtitleRole };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<SessionRow> &rows() const { return _rows; }
    void setRows(const QList<SessionRow> &rows);

private:
    QList<SessionRow> _rows;
};

class DevicesScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QAbstractListModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The text of the last failed reload; empty when the last one worked.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The days of the automatic end; null when not set.
    Q_PROPERTY(QVariant autoDays READ autoDaysValue NOTIFY autoDaysChanged)
    // "Выключено", or "После N дней без активности".
    Q_PROPERTY(QString autoDaysText READ autoDaysText NOTIFY autoDaysChanged)

public:
    explicit DevicesScreenController(QObject *parent = nullptr);
    ~DevicesScreenController() override;

    SessionRowModel *rows() const { return _rows; }
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    std::optional<quint32> autoDays() const { return _autoDays; }
    QVariant autoDaysValue() const;
    QString autoDaysText() const;

    // A time as shown: local "yyyy-MM-dd HH:mm" (the year unpadded); unset times show the epoch.
    static QString _fmt(const QDateTime &utc);
    // The text of a day count's choice: "После N дней без активности".
    static QString autoDaysLabel(quint32 days);

    // Fetches the sessions, then the account settings.
    Q_INVOKABLE void reload();
    QCoro::Task<void> reloadTask();
    // Asks the view to confirm ending the session (`askRevoke`); current sessions are skipped.
    Q_INVOKABLE void revoke(const QString &sessionId);
    Q_INVOKABLE void confirmRevoke(const QString &sessionId);
    // Asks the view to confirm ending all other sessions (`askRevokeOthers`) when there is one
    // and this device's session id is known; else nothing happens.
    Q_INVOKABLE void revokeOthers();
    Q_INVOKABLE void confirmRevokeOthers();
    // The five choices of the automatic end: { days (0 for "Выключено"), text, selected, enabled }.
    Q_INVOKABLE QVariantList autoChoices() const;
    // A choice made; nothing is sent for the current value or for 0.
    Q_INVOKABLE void chooseAutoDays(int days);

Q_SIGNALS:
    void loadingChanged();
    void errorChanged();
    void autoDaysChanged();
    void askRevoke(const QString &sessionId, const QString &title, const QString &text);
    void askRevokeOthers(const QString &title, const QString &text);
    void notice(const QString &text);

private:
    void sessionReplaced() override;

    using Self = QPointer<DevicesScreenController>;
    static QCoro::Task<void> _runRevoke(Self self, QPointer<TavoSession> session, QString sessionId);
    static QCoro::Task<void> _runRevokeOthers(Self self, QPointer<TavoSession> session);
    static QCoro::Task<void> _runSetAutoDays(Self self, QPointer<TavoSession> session, quint32 days);
    void _setLoading(bool on);
    void _setError(const QString &text);
    void _setAutoDays(std::optional<quint32> days);

    SessionRowModel *_rows;
    std::optional<quint32> _autoDays;
    std::optional<quint32> _sendingAutoDays; // a day count on its way to the server
    bool _loading = true;
    QString _error;
    quint64 _reloadGeneration = 0;
};

} // namespace tavo
