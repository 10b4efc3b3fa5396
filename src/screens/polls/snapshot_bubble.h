#pragma once

// What the poll and the task-list bodies share: the message they show (chat id, seq, the text
// shown when nothing else can be), one fetch of a snapshot the session does not hold yet, and a
// `view`: a plain map built from the session's cached snapshot. The view is built again on each
// notification of the session and announced only when it differs, so a change to one poll or
// list redraws that body alone. `view.state` is "loading" (no snapshot, the first fetch runs),
// "fallback" (no snapshot) or "card"; failures of actions come out as `notice` texts for the
// snack bar. The view's list of options or tasks is also kept as `rows`, a model whose rows
// change one by one, and holds at most kMaxRows entries (a poll's body kMaxOptions): a peer's
// poll or list of any size costs the window a bounded number of rows (`view.hiddenRows` counts
// the rest), and each text of the view is cut to what its place shows (shownText), the message's
// own text as well.

#include "screens/polls/attempt.h"
#include "screens/polls/bubble_row_model.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>

namespace tavo {

class SnapshotBubbleController : public SessionBoundController {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY inputChanged)
    Q_PROPERTY(qint64 seq READ seq WRITE setSeq NOTIFY inputChanged)
    Q_PROPERTY(QString fallbackText READ fallbackText WRITE setFallbackText NOTIFY inputChanged)
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)

public:
    explicit SnapshotBubbleController(QObject *parent = nullptr);

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    qint64 seq() const { return _seq; }
    void setSeq(qint64 seq);
    QString fallbackText() const { return _fallbackText; }
    void setFallbackText(const QString &text);
    QVariantMap view() const { return _view; }
    QAbstractItemModel *rows() const { return _rows; }
    // The most options or tasks a body draws.
    static constexpr int kMaxRows = 200;
    bool loading() const { return _loading; }
    // How many times the view was announced: each is one redraw of the body.
    int viewBuilds() const { return _viewBuilds; }

    // The clock the views read (overdue tasks, the time left of a poll).
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }
    QDateTime now() const { return _now(); }

Q_SIGNALS:
    void inputChanged();
    void viewChanged();
    // A text for the snack bar.
    void notice(const QString &text);

protected:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;
    // Whether the session holds a snapshot for the message.
    virtual bool _hasSnapshot() const = 0;
    // Fetches the snapshot (`force`: even when one is cached); the session stores it.
    virtual QCoro::Task<void> _fetch(TavoSession &session, bool force) const = 0;
    // The view of the cached snapshot (called only while there is one), without `state`.
    virtual QVariantMap _cardView() const = 0;
    // What the card view is built from (the snapshot's bytes and anything else it reads but
    // the clock): while it stays the same within one minute, the view is not built again. A
    // notification of the session then costs each body one comparison. Empty (the default): the
    // view is built each time and announced only when it differs; a body whose snapshot may be
    // of a peer's size does so, as its view reads only the part it shows.
    virtual QByteArray _cardInput() const { return {}; }
    // The list of the card view that `rows` holds (empty: none), and the field that keys its
    // entries (empty: their places).
    virtual QString _rowsField() const { return {}; }
    virtual QString _rowKeyField() const { return {}; }

    // Builds the view again; announces it when it differs.
    void _refresh();
    // Refetches the snapshot in the background (after a failed change), whatever is cached.
    void _reload();
    // A failure of an action, as the snack bar shows it.
    void _toast(std::exception_ptr failure);

private:
    void _maybeLoad();
    static QCoro::Task<void> _runLoad(QPointer<SnapshotBubbleController> self, QPointer<TavoSession> session);

    qint64 _chatId = 0;
    qint64 _seq = 0;
    QString _fallbackText;
    bool _loading = false;
    bool _loadTried = false;
    QVariantMap _view;
    BubbleRowModel *_rows = nullptr;
    QByteArray _viewInput;
    int _viewBuilds = 0;
    std::function<QDateTime()> _now = [] { return QDateTime::currentDateTime(); };
};

} // namespace tavo
