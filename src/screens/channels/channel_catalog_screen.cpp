// The public channel catalog's controller: the debounce, the search and its stale-answer guard.

#include "screens/channels/channel_catalog_screen.h"

#include "screens/groups/group_inputs.h"

#include "session/session.h"

#include "contracts/model.pb.h"

#include <QTimer>

namespace tavo {

using namespace std::chrono_literals;

namespace {

constexpr auto kDebounce = 300ms;

} // namespace

ChannelCatalogScreenController::ChannelCatalogScreenController(QObject *parent)
    : SessionBoundController(parent), _model(new ChannelCatalogModel(this))
{
    // QTimer drops the shot when its context is destroyed, which keeps the promise startTimer
    // makes.
    startTimer = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> fire) {
        QTimer::singleShot(delay, context, std::move(fire));
    };
}

ChannelCatalogScreenController::~ChannelCatalogScreenController() = default;

void ChannelCatalogScreenController::start()
{
    if (_started)
        return;
    _started = true;
    _scheduleSearch();
}

void ChannelCatalogScreenController::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    Q_EMIT queryChanged();
    _scheduleSearch();
}

QString ChannelCatalogScreenController::listState() const
{
    // The error comes first because a failed search keeps the older rows and _hasResults, which
    // would otherwise read as "list" or "empty".
    if (_error)
        return QStringLiteral("error");
    if (!_hasResults)
        return QStringLiteral("loading");
    return _model->count() == 0 ? QStringLiteral("empty") : QStringLiteral("list");
}

QString ChannelCatalogScreenController::emptyText() const
{
    // Judged by the query searched, not the one being typed, so the text fits the answer on
    // screen.
    return _lastQuery.isEmpty() ? QStringLiteral("Пока нет публичных каналов") : QStringLiteral("Ничего не найдено");
}

void ChannelCatalogScreenController::_scheduleSearch()
{
    // A new delay replaces the pending one: only the last change's delay searches.
    const int generation = ++_timerGeneration;
    Self self(this);
    startTimer(kDebounce, this, [self, generation] {
        if (self && generation == self->_timerGeneration)
            self->_search();
    });
}

void ChannelCatalogScreenController::_search()
{
    const QString query = bareGroupUsername(_query);
    if (query == _lastQuery && _hasResults)
        return;
    // Set before the request starts, as _runSearch compares its own query with this one to tell
    // whether its answer is still wanted.
    _lastQuery = query;
    if (!_session)
        return;
    _runSearch(this, _session, query);
}

// Static, with every argument by value: the controller may be destroyed during the await, so only
// the copies held by the coroutine are used until self is checked.
QCoro::Task<void> ChannelCatalogScreenController::_runSearch(Self self, QPointer<TavoSession> session, QString query)
{
    QList<v1::Chat> found;
    std::optional<QString> error;
    try {
        found = co_await session->searchChannels(query);
    } catch (...) {
        error = TavoSession::friendlyError(std::current_exception());
    }
    // Only the answer to the latest search started is applied; the results stay on a failure.
    if (!self || self->_lastQuery != query)
        co_return;
    // A failure leaves the model alone; the next applied success clears the error.
    if (error) {
        self->_error = error;
    } else {
        self->_model->setChats(found);
        self->_hasResults = true;
        self->_error.reset();
    }
    Q_EMIT self->changed();
}

} // namespace tavo
