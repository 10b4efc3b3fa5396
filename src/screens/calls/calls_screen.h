#pragma once

// The call history screen's controller: loading the history (at set-up, by pull or F5, and again
// by itself once the session is online after a failed load), the two tabs' rows, the entries
// hidden on this device (the meta row "hidden_calls" of the account's database) and the calls
// started from an entry. The view binds to its state and models and shows its snack bar texts.

#include "calls/hidden_calls.h"
#include "screens/calls/call_history_model.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavo {

class LocalDb;

class CallsScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavo::CallHistoryModel *allModel READ allModel CONSTANT)
    Q_PROPERTY(tavo::CallHistoryModel *missedModel READ missedModel CONSTANT)
    // True until the first load ends, and again while a load after a failure runs by itself.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A load started by a pull or F5 runs.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // The line about the last load's failure; empty when the last load went through. While it
    // shows, both tabs hold no rows.
    Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY loadErrorChanged)

public:
    static inline const QString hiddenKey = hiddenCalls::key;

    explicit CallsScreenController(QObject *parent = nullptr);
    ~CallsScreenController() override;

    CallHistoryModel *allModel() { return &_all; }
    CallHistoryModel *missedModel() { return &_missed; }
    bool loading() const { return _loading; }
    bool refreshing() const { return _refreshing > 0; }
    QString loadErrorText() const;
    const QSet<qint64> &hidden() const { return _hidden; }

    // The time the rows' texts are made against; the local clock unless a test sets another.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    // The hidden ids of the database in their stored order (junk pieces dropped; an empty list
    // without a database or when it cannot be read), and writing them back.
    static QList<qint64> readHidden(LocalDb *db);
    static void writeHidden(LocalDb *db, const QList<qint64> &ids);

    // Loads the history; completes once the load ended.
    QCoro::Task<void> reloadTask();
    void dispose();

    Q_INVOKABLE void reload();
    // The pull-to-refresh (also F5): a reload shown by `refreshing`.
    Q_INVOKABLE void refresh();
    // Hides the entry on this device; `withSnack` for the missed tab's long press.
    Q_INVOKABLE void hide(qint64 callId, bool withSnack = false);
    // Hides every missed entry of the stored history.
    Q_INVOKABLE void clearMissed();
    Q_INVOKABLE void call(qint64 chatId, bool video);

Q_SIGNALS:
    void loadingChanged();
    void refreshingChanged();
    void loadErrorChanged();
    // A text for the snack bar (4 s).
    void snack(const QString &text);

private:
    void sessionReplaced() override;
    void _rebuild();
    void _addHidden(const QList<qint64> &ids);
    void _reloadDetached(bool refresh);
    QCoro::Task<void> _call(qint64 chatId, bool video);

    QMetaObject::Connection _sessionChanged, _engineHid;
    CallHistoryModel _all{false};
    CallHistoryModel _missed{true};
    QSet<qint64> _hidden;
    bool _loading = true;
    bool _reloading = false;
    int _refreshing = 0;
    QString _loadError;
};

} // namespace tavo
