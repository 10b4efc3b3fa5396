/*
 * Turns the message's ids and the session's cached snapshot into the view map and its rows. New
 * inputs, session changes and the end of the first fetch all lead to _refresh(), which picks the
 * card, loading or fallback state. Where both are called, _maybeLoad() goes before _refresh(), so
 * that the view can already say "loading".
 */
#include "screens/polls/snapshot_bubble.h"

#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

SnapshotBubbleController::SnapshotBubbleController(QObject *parent)
    : SessionBoundController(parent), _rows(new BubbleRowModel(this))
{
}

void SnapshotBubbleController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT inputChanged();
    // The ids arrive one at a time in either order; the load waits until both are nonzero.
    _maybeLoad();
    _refresh();
}

void SnapshotBubbleController::setSeq(qint64 seq)
{
    if (seq == _seq)
        return;
    _seq = seq;
    Q_EMIT inputChanged();
    _maybeLoad();
    _refresh();
}

void SnapshotBubbleController::setFallbackText(const QString &text)
{
    if (text == _fallbackText)
        return;
    _fallbackText = text;
    Q_EMIT inputChanged();
    _refresh();
}

void SnapshotBubbleController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &SnapshotBubbleController::_refresh);
}

void SnapshotBubbleController::sessionReplaced()
{
    _maybeLoad();
    _refresh();
}

void SnapshotBubbleController::_maybeLoad()
{
    if (_loadTried || !_session || _chatId == 0 || _seq == 0)
        return;
    // The one automatic try counts as used even when the snapshot is already held.
    _loadTried = true;
    if (_hasSnapshot())
        return;
    // Set before the call because a QCoro task starts running at once: if it finished without
    // suspending, setting the flag afterwards would leave it on.
    _loading = true;
    _runLoad(this, _session);
}

QCoro::Task<void> SnapshotBubbleController::_runLoad(QPointer<SnapshotBubbleController> self,
                                                     QPointer<TavoSession> session)
{
    // The session's loaders answer nothing on failure; the fallback text stays.
    co_await attempt(self->_fetch(*session, false));
    // The controller may be destroyed during the wait; the QPointer is null then.
    if (!self)
        co_return;
    self->_loading = false;
    self->_refresh();
}

void SnapshotBubbleController::_reload()
{
    if (!_session)
        return;
    // _loading stays untouched, so a card on screen is not replaced by the loading state.
    attempt(_fetch(*_session, true));
}

void SnapshotBubbleController::_toast(std::exception_ptr failure)
{
    Q_EMIT notice(TavoSession::friendlyError(failure));
}

void SnapshotBubbleController::_refresh()
{
    QVariantMap next;
    if (_session && _chatId != 0 && _seq != 0 && _hasSnapshot()) {
        // The texts that read the clock change at most once a minute.
        QByteArray input = _cardInput();
        if (!input.isEmpty()) {
            // Whole minutes join the key: seconds 60 to 119 give 1, and 120 gives 2 and a new
            // build.
            input += QByteArray::number(now().toSecsSinceEpoch() / 60);
            // The state check matters when a snapshot goes and comes back: the stored key may
            // still match while the view shows the fallback.
            if (input == _viewInput && _view.value(QStringLiteral("state")) == QLatin1String("card"))
                return;
        }
        _viewInput = input;
        next = _cardView();
        next.insert(QStringLiteral("state"), QStringLiteral("card"));
    } else {
        next.insert(QStringLiteral("state"), _loading ? QStringLiteral("loading") : QStringLiteral("fallback"));
        next.insert(QStringLiteral("fallbackText"), shownText(_fallbackText));
    }
    if (next == _view)
        return;
    _view = next;
    // Rows are set before viewChanged, so its listeners find both in step. Outside the card state
    // the field is absent and the list is empty.
    _rows->setRows(_view.value(_rowsField()).toList(), _rowKeyField());
    ++_viewBuilds;
    Q_EMIT viewChanged();
}

} // namespace tavo
