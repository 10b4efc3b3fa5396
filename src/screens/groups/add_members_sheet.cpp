// The add-members sheet's controller: search, pick, the selection and the commit that adds one
// username after another.

#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_inputs.h"

#include "protocol/connection.h"
#include "protocol/error_text.h"
#include "protocol/errors.h"

#include "session/session.h"
#include "text/shown_text.h"

#include "contracts/model.pb.h"

namespace tavo {

namespace {

// Runs one opening of a pick-and-add flow: begin installs three callbacks, a search fills _found,
// pick moves that account into _selection, and a commit passes the selection to the add callback
// one name at a time. Both coroutines work on copies and, after a co_await, touch the controller
// only if it still exists and _opening has not changed. begin and _finish raise that number, which
// makes answers still on their way stale. _finish ends an opening, from dismiss or from a commit
// without failures, and hands _added to the done callback. Before begin there are no callbacks, so
// _search and _commit return at once.
QString failureText(std::exception_ptr error)
{
    // An error with no text of its own becomes an empty string, which _errorText maps to its last,
    // general answer.
    return errorTextOf(error).value_or(QString());
}

} // namespace

AddMembersSheetController::AddMembersSheetController(QObject *parent) : QObject(parent) {}

AddMembersSheetController::~AddMembersSheetController() = default;

void AddMembersSheetController::begin(Lookup lookup, Add add, Done done)
{
    _lookup = std::move(lookup);
    _add = std::move(add);
    _done = std::move(done);
    ++_opening;
    _selection.clear();
    _found.reset();
    _searching = false;
    _committing = false;
    _error.clear();
    _added.clear();
    setQuery(QString());
    Q_EMIT stateChanged();
}

void AddMembersSheetController::setQuery(const QString &text)
{
    if (text == _query)
        return;
    _query = text;
    Q_EMIT queryChanged();
}

QString AddMembersSheetController::foundTitle() const
{
    if (!_found)
        return QString();
    return shownPersonName(_found->displayName, _found->username);
}

QString AddMembersSheetController::foundLetter() const
{
    // The letter comes from the username, not from the display name: "anna" gives "A", and an
    // empty username gives no letter.
    return _found && !_found->username.isEmpty() ? _found->username.left(1).toUpper() : QString();
}

QString AddMembersSheetController::foundSubtitle() const
{
    return _found ? QStringLiteral("@") + shownCleanName(_found->username) : QString();
}

QStringList AddMembersSheetController::chips() const
{
    QStringList out;
    for (const Person &person : _selection)
        out.append(QStringLiteral("@") + shownCleanName(person.username));
    return out;
}

QStringList AddMembersSheetController::selectedUsernames() const
{
    QStringList out;
    for (const Person &person : _selection)
        out.append(person.username);
    return out;
}

QString AddMembersSheetController::commitLabel() const
{
    // A running commit hides the count; otherwise three selected people give "Добавить (3)".
    if (_committing)
        return QStringLiteral("Добавляю…");
    if (_selection.isEmpty())
        return QStringLiteral("Добавить");
    return QStringLiteral("Добавить (%1)").arg(_selection.size());
}

// Looks for substrings from top to bottom and the first hit wins, so a text holding both
// ALREADY_EXISTS and FORBIDDEN gives "уже участник". Anything unmatched, an empty text included,
// gets the last line.
QString AddMembersSheetController::_errorText(const QString &failure)
{
    if (failure.contains(QLatin1String("ALREADY_EXISTS")) || failure.contains(QStringLiteral("уже")))
        return QStringLiteral("уже участник");
    if (failure.contains(QLatin1String("NOT_FOUND")))
        return QStringLiteral("не найден");
    if (failure.contains(QLatin1String("FORBIDDEN")) || failure.contains(QLatin1String("PERMISSION")))
        return QStringLiteral("нет прав");
    return QStringLiteral("не добавлен");
}

// ---- Search and pick ---------------------------------------------------------------------------

void AddMembersSheetController::_search()
{
    const QString name = bareGroupUsername(_query);
    if (name.isEmpty() || _searching || !_lookup)
        return;
    // Set before the coroutine starts, because it runs inside this call up to its first suspension
    // and clears the flag itself when it ends.
    _searching = true;
    _error.clear();
    _found.reset();
    Q_EMIT stateChanged();
    _runSearch(this, _lookup, name, _opening);
}

// Static and with every argument by value: the copies live in the coroutine's frame, so the lookup
// stays alive when _finish empties _lookup, and self turns null if the controller is destroyed
// meanwhile.
QCoro::Task<void> AddMembersSheetController::_runSearch(Self self, Lookup lookup, QString name, int opening)
{
    std::optional<Person> found;
    bool failed = false;
    try {
        const v1::Account account = co_await lookup(name);
        found = Person{account.id(), QString::fromStdString(account.username()),
                       QString::fromStdString(account.display_name())};
    } catch (...) {
        failed = true;
    }
    if (!self || self->_opening != opening)
        co_return;
    if (failed) {
        self->_error = QStringLiteral("не найден");
    } else {
        // Compared by account id. This check is what keeps the selection free of duplicates, since
        // pick appends without looking.
        const bool chosen = std::any_of(self->_selection.cbegin(), self->_selection.cend(),
                                        [&found](const Person &p) { return p.id == found->id; });
        if (chosen)
            self->_error = QStringLiteral("уже выбран");
        else
            self->_found = found;
    }
    self->_searching = false;
    Q_EMIT self->stateChanged();
}

void AddMembersSheetController::pick()
{
    if (!_found)
        return;
    _selection.append(*_found);
    // With nothing found any more, a second pick does nothing until another search succeeds.
    _found.reset();
    setQuery(QString());
    Q_EMIT stateChanged();
}

void AddMembersSheetController::unselect(int index)
{
    if (index < 0 || index >= _selection.size())
        return;
    _selection.removeAt(index);
    Q_EMIT stateChanged();
}

// ---- Commit and closing ------------------------------------------------------------------------

void AddMembersSheetController::_commit()
{
    if (_selection.isEmpty() || _committing || !_add)
        return;
    _committing = true;
    _error.clear();
    Q_EMIT stateChanged();
    _runCommit(this, _add, _selection, _opening);
}

// Goes on after a failure and remembers only the first one. With A, B and C selected and B
// failing, A and C end up in _added, B stays selected, the error names B and the sheet stays open,
// so the next commit tries B alone.
QCoro::Task<void> AddMembersSheetController::_runCommit(Self self, Add add, QList<Person> selection, int opening)
{
    QString firstFailure;
    for (const Person &person : selection) {
        bool added = false;
        QString failure;
        // Kept apart from the text, because a real failure can come with an empty one.
        bool failed = false;
        try {
            added = co_await add(person.username);
        } catch (...) {
            failed = true;
            failure = failureText(std::current_exception());
        }
        if (!self || self->_opening != opening)
            co_return;
        if (failed) {
            if (firstFailure.isEmpty())
                firstFailure = QStringLiteral("@") + shownCleanName(person.username) + QStringLiteral(": ") + _errorText(failure);
        } else if (added) {
            self->_added.append(person.username);
            // Removed by id and not by position, as unselect may have shifted the list during the
            // co_await. The loop itself walks its own copy, so erasing here does not disturb it.
            self->_selection.erase(std::remove_if(self->_selection.begin(), self->_selection.end(),
                                                  [&person](const Person &p) { return p.id == person.id; }),
                                   self->_selection.end());
            Q_EMIT self->stateChanged();
        }
    }
    self->_committing = false;
    self->_error = firstFailure;
    Q_EMIT self->stateChanged();
    if (firstFailure.isEmpty()) {
        self->_finish();
        Q_EMIT self->closeRequested();
    }
}

void AddMembersSheetController::dismiss()
{
    _finish();
}

void AddMembersSheetController::_finish()
{
    ++_opening; // a commit or search still running is not shown any more
    // Moved out and the other callbacks emptied before done runs: a second _finish, such as a
    // dismiss after closeRequested, finds no done to call, and a done that calls begin keeps its
    // new callbacks.
    Done done = std::exchange(_done, {});
    _lookup = {};
    _add = {};
    if (done)
        done(std::exchange(_added, {}));
}

void AddMembersSheetController::beginOnConnection(QPointer<TavoSession> session, qint64 chatId, AddAs addAs, Done done)
{
    begin(
        [session](QString username) -> QCoro::Task<v1::Account> {
            // The coroutine is an inner lambda without captures. Captures belong to the closure
            // object and would dangle if it went away during a co_await, while parameters are
            // copied into the coroutine's frame.
            return [](QPointer<TavoSession> s, QString name) -> QCoro::Task<v1::Account> {
                TavoConnection *connection = s ? s->connection() : nullptr;
                if (!connection)
                    throw TavoStateError(stateText::noConnection());
                co_return co_await connection->lookupProfile(name);
            }(session, username);
        },
        [session, chatId, addAs](QString username) -> QCoro::Task<bool> {
            return [](QPointer<TavoSession> s, qint64 id, AddAs as, QString name) -> QCoro::Task<bool> {
                TavoConnection *connection = s ? s->connection() : nullptr;
                if (!connection)
                    throw TavoStateError(stateText::noConnection());
                if (as == AddAs::channelSubscriber)
                    co_await connection->addChannelSubscriber(id, name);
                else
                    co_await connection->addMember(id, name);
                co_return true;
            }(session, chatId, addAs, username);
        },
        std::move(done));
}

} // namespace tavo
