// The call history screen's controller: loads, the session listener, the hidden set and the calls
// started from an entry. Every step after an await first checks that the controller (and with it
// the screen) still exists; results for a closed screen are dropped.

#include "screens/calls/calls_screen.h"

#include "calls/call_service.h"
#include "calls/hidden_calls.h"
#include "contracts/calls.pb.h"
#include "session/session.h"
#include "store/local_db.h"

#include <QPointer>

namespace tavo {

namespace v1 = tavo::v1;

CallsScreenController::CallsScreenController(QObject *parent) : SessionBoundController(parent) {}

CallsScreenController::~CallsScreenController() { dispose(); }

void CallsScreenController::dispose()
{
    disconnect(_sessionChanged);
    disconnect(_engineHid);
}

// The whole screen follows every notification of the session; after a failed load an online
// session loads again, under the progress indicator.
void CallsScreenController::sessionReplaced()
{
    disconnect(_engineHid);
    if (!_session)
        return;
    _sessionChanged = connect(_session, &TavoSession::changed, this, [this] {
        if (!_loadError.isEmpty() && _session && _session->state() == SessionState::online && !_reloading) {
            _loading = true;
            Q_EMIT loadingChanged();
            _reloadDetached(false);
        }
        _rebuild();
    });
    // A call the engine kept out of the history (it never rang here) leaves the rows at once.
    if (auto *engine = dynamic_cast<CallService *>(&_session->calls()))
        _engineHid = connect(engine, &CallService::callHidden, this, [this](qint64 callId) {
            _hidden.insert(callId);
            _rebuild();
        });
    _hidden.clear();
    _reloadDetached(false);
}

QString CallsScreenController::loadErrorText() const
{
    if (_loadError.isEmpty())
        return {};
    return QStringLiteral("Не удалось загрузить историю: ") + _loadError
        + QStringLiteral("\nПроверьте соединение и потяните вниз.");
}

// After a failed load the page holds the error line alone, on both tabs: the rows of an earlier
// load are not shown under it.
void CallsScreenController::_rebuild()
{
    QList<v1::CallHistoryEntry> entries;
    if (_session && _session->callHistoryList() && _loadError.isEmpty())
        entries = *_session->callHistoryList();
    QPointer<TavoSession> session(_session);
    const CallHistoryModel::TitleOf titleOf = [session](qint64 chatId) -> std::optional<QString> {
        return session ? session->chatTitle(chatId) : std::nullopt;
    };
    const QDateTime at = now();
    _all.setRows(CallHistoryModel::rowsFor(entries, _hidden, false, titleOf, at));
    _missed.setRows(CallHistoryModel::rowsFor(entries, _hidden, true, titleOf, at));
}

// ---- Loading ------------------------------------------------------------------------------------

void CallsScreenController::reload() { _reloadDetached(false); }

void CallsScreenController::refresh() { _reloadDetached(true); }

void CallsScreenController::_reloadDetached(bool refresh)
{
    if (refresh) {
        ++_refreshing;
        Q_EMIT refreshingChanged();
    }
    [](QPointer<CallsScreenController> self, bool refresh) -> QCoro::Task<void> {
        co_await self->reloadTask();
        if (self && refresh) {
            --self->_refreshing;
            Q_EMIT self->refreshingChanged();
        }
    }(this, refresh);
}

QCoro::Task<void> CallsScreenController::reloadTask()
{
    QPointer<CallsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    _reloading = true;
    QString error;
    try {
        co_await session->callHistory();
    } catch (const std::exception &failure) {
        error = TavoSession::friendlyError(failure);
    }
    if (!self)
        co_return;
    _reloading = false;
    _loadError = error;
    Q_EMIT loadErrorChanged();
    if (error.isEmpty() && session) {
        const QList<qint64> stored = readHidden(session->db());
        _hidden = QSet<qint64>(stored.begin(), stored.end());
    }
    _loading = false;
    Q_EMIT loadingChanged();
    _rebuild();
}

// ---- Hidden entries -----------------------------------------------------------------------------

QList<qint64> CallsScreenController::readHidden(LocalDb *db) { return hiddenCalls::read(db); }

void CallsScreenController::writeHidden(LocalDb *db, const QList<qint64> &ids) { hiddenCalls::write(db, ids); }

void CallsScreenController::_addHidden(const QList<qint64> &add)
{
    LocalDb *db = _session ? _session->db() : nullptr;
    QList<qint64> ids = readHidden(db);
    for (const qint64 id : add)
        if (!ids.contains(id))
            ids.append(id);
    try {
        writeHidden(db, ids);
    } catch (...) {
    }
    if (db)
        _hidden = QSet<qint64>(ids.begin(), ids.end());
    else
        _hidden.unite(QSet<qint64>(add.begin(), add.end()));
    _rebuild();
}

void CallsScreenController::hide(qint64 callId, bool withSnack)
{
    _addHidden({callId});
    if (withSnack)
        Q_EMIT snack(QStringLiteral("Запись скрыта из истории"));
}

void CallsScreenController::clearMissed()
{
    QList<qint64> missed;
    if (_session && _session->callHistoryList())
        for (const v1::CallHistoryEntry &entry : *_session->callHistoryList())
            if (CallHistoryModel::isMissed(entry))
                missed.append(entry.call_id());
    _addHidden(missed);
    Q_EMIT snack(QStringLiteral("Пропущенные скрыты из истории"));
}

// ---- Calls --------------------------------------------------------------------------------------

void CallsScreenController::call(qint64 chatId, bool video) { _call(chatId, video); }

QCoro::Task<void> CallsScreenController::_call(qint64 chatId, bool video)
{
    QPointer<CallsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        co_await session->calls().startCall(chatId, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
    }
}

} // namespace tavo
