// The devices screen's controller: the session rows and their model, the reloads (the latest
// one wins), ending sessions after the view's confirmation, and the automatic end's day count.

#include "screens/profile/devices_screen.h"

#include "session/session.h"
#include "store/model.h"
#include "text/file_names.h"

#include <QTimeZone>

namespace tavo {

namespace {

// The day counts offered for the automatic end, after "Выключено".
constexpr quint32 kAutoDayChoices[] = {7, 30, 90, 180};

} // namespace

// ---- Rows -------------------------------------------------------------------------------------

SessionRow SessionRow::fromProto(const v1::SessionInfo &info)
{
    SessionRow row;
    row.id = QString::fromStdString(info.session_id());
    row.current = info.current();
    const QString model = QString::fromStdString(info.device_model());
    const QString type = QString::fromStdString(info.device_type());
    // A device names itself, and the question that ends its session shows that name: a name
    // line without bidirectional controls (shownCleanName), as are its OS and client versions.
    const QString shownModel = shownCleanName(model);
    const QString shownType = shownCleanName(type);
    // The tests look at the cleaned names, so a model that cleaning leaves empty falls back to the
    // type, and then to "Устройство".
    row.title = !shownModel.isEmpty() ? shownModel : !shownType.isEmpty() ? shownType : QStringLiteral("Устройство");
    QStringList parts;
    const QString os = shownCleanName(QString::fromStdString(info.os_version()));
    // An empty version is left out together with its label. The two times below are added in any
    // case, so the subtitle is never empty.
    if (!os.isEmpty())
        parts.append(QStringLiteral("Android ") + os);
    const QString client = shownCleanName(QString::fromStdString(info.client_version()));
    if (!client.isEmpty())
        parts.append(QStringLiteral("Tavo ") + client);
    parts.append(QStringLiteral("Активность: ") + DevicesScreenController::_fmt(utcFromTimestamp(info.last_used_at())));
    parts.append(QStringLiteral("Вход: ") + DevicesScreenController::_fmt(utcFromTimestamp(info.created_at())));
    row.subtitle = parts.join(QStringLiteral(" · "));
    return row;
}

int SessionRowModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant SessionRowModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index that is out of range, has a parent or belongs to another model, so at()
    // below gets an existing row.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SessionRow &row = _rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case CurrentRole:
        return row.current;
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    default:
        return {};
    }
}

QHash<int, QByteArray> SessionRowModel::roleNames() const
{
    // These are the names QML delegates bind to, so renaming one breaks them without a compile
    // error.
    return {{IdRole, "sessionId"}, {CurrentRole, "current"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

// Changes the held rows step by step instead of resetting the model, so views keep the items of
// sessions that stay. Rows are matched by id. From A B C to C D A: B is removed, C moves from 1 to
// 0, D is inserted at 1, and A already stands at 2.
void SessionRowModel::setRows(const QList<SessionRow> &rows)
{
    // Rows that are gone, from the end so that the positions stay valid.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        const QString &id = _rows.at(i).id;
        const bool kept = std::any_of(rows.begin(), rows.end(), [&id](const SessionRow &r) { return r.id == id; });
        if (!kept) {
            // Each change to _rows has to sit between its begin and end calls with the same
            // positions, or attached views lose track of the rows.
            beginRemoveRows({}, i, i);
            _rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then each position in the new order: the same row changed, a later row moved up, or a new one.
    for (int i = 0; i < rows.size(); ++i) {
        const SessionRow &wanted = rows.at(i);
        int at = -1;
        // Starts at i because the positions before it are already final.
        for (int j = i; j < _rows.size(); ++j) {
            if (_rows.at(j).id == wanted.id) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            _rows.insert(i, wanted);
            endInsertRows();
            continue;
        }
        if (at != i) {
            // The row always moves up, since at is greater than i here, so i is the right
            // destination. A move down would need the position after the target, as beginMoveRows
            // names the row to insert before.
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
        }
        // Compared after the move, so a row that only changed its place sends no dataChanged.
        if (!(_rows.at(i) == wanted)) {
            _rows[i] = wanted;
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    // Equal ids listed twice leave extra rows behind; they go too.
    if (_rows.size() > rows.size()) {
        // Held A A and wanted A: both pass the removal check, the loop matches the first, and the
        // second is left at the end. Extra rows are always at the end, as the loop has settled the
        // first rows.size() positions.
        beginRemoveRows({}, int(rows.size()), int(_rows.size()) - 1);
        _rows.resize(rows.size());
        endRemoveRows();
    }
}

// ---- The controller ---------------------------------------------------------------------------

DevicesScreenController::DevicesScreenController(QObject *parent)
    : SessionBoundController(parent), _rows(new SessionRowModel(this))
{
}

DevicesScreenController::~DevicesScreenController() = default;

void DevicesScreenController::sessionReplaced()
{
    if (_session)
        reload();
}

QVariant DevicesScreenController::autoDaysValue() const
{
    // An unset count becomes an invalid QVariant, which QML sees as undefined rather than 0.
    return _autoDays ? QVariant(int(*_autoDays)) : QVariant();
}

QString DevicesScreenController::autoDaysLabel(quint32 days)
{
    return QStringLiteral("После %1 дней без активности").arg(days);
}

QString DevicesScreenController::autoDaysText() const
{
    return _autoDays ? autoDaysLabel(*_autoDays) : QStringLiteral("Выключено");
}

QString DevicesScreenController::_fmt(const QDateTime &utc)
{
    // An invalid moment is shown as the epoch in local time, so the line still holds a date.
    const QDateTime local = (utc.isValid() ? utc : QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())).toLocalTime();
    return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}

void DevicesScreenController::_setLoading(bool on)
{
    if (on == _loading)
        return;
    _loading = on;
    Q_EMIT loadingChanged();
}

void DevicesScreenController::_setError(const QString &text)
{
    if (text == _error)
        return;
    _error = text;
    Q_EMIT errorChanged();
}

void DevicesScreenController::_setAutoDays(std::optional<quint32> days)
{
    if (days == _autoDays)
        return;
    _autoDays = days;
    Q_EMIT autoDaysChanged();
}

void DevicesScreenController::reload()
{
    reloadTask();
}

QCoro::Task<void> DevicesScreenController::reloadTask()
{
    // The controller and the session can both go away during an await, so each is held weakly and
    // tested again before use.
    Self self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    // Numbers this reload so that only the latest one reports. If reload 5 starts while 4 is
    // waiting, 4 finds the counter at 5 and leaves without touching the rows, the error or the
    // loading flag, which 5 will clear.
    const quint64 generation = ++_reloadGeneration;
    _setLoading(true);
    _setError(QString());
    QList<v1::SessionInfo> sessions;
    AccountSettingsValues settings;
    std::exception_ptr failure;
    try {
        sessions = co_await session->listSessions();
        // The session may have gone during the first request. Throwing sends this down the same
        // path as a failed request, so the error is shown and the loading flag cleared.
        if (!session)
            throw TavoStateError(stateText::noConnection());
        settings = co_await session->accountSettings();
    } catch (...) {
        // Either request failing drops both results: the rows and the day count stay as they were.
        failure = std::current_exception();
    }
    // Closed meanwhile, or a later reload decides.
    if (!self || generation != self->_reloadGeneration)
        co_return;
    if (failure) {
        self->_setError(TavoSession::friendlyError(failure));
        self->_setLoading(false);
        co_return;
    }
    QList<SessionRow> rows;
    rows.reserve(sessions.size());
    for (const v1::SessionInfo &info : std::as_const(sessions))
        rows.append(SessionRow::fromProto(info));
    self->_rows->setRows(rows);
    self->_setAutoDays(settings.autoSessionDays);
    // Comes last, so the new rows and the day count are in place when the view learns that loading
    // has ended.
    self->_setLoading(false);
}

// ---- Ending sessions --------------------------------------------------------------------------

void DevicesScreenController::revoke(const QString &sessionId)
{
    // Only asks; the request is sent by confirmRevoke. An unknown id or the current session raises
    // no question.
    for (const SessionRow &row : _rows->rows()) {
        if (row.id != sessionId || row.current)
            continue;
        Q_EMIT askRevoke(sessionId, QStringLiteral("Завершить сеанс?"),
                         QStringLiteral("«") + row.title
                             + QStringLiteral("» выйдет из аккаунта: переписки останутся, но для входа понадобится пароль."));
        return;
    }
}

void DevicesScreenController::confirmRevoke(const QString &sessionId)
{
    if (_session)
        _runRevoke(this, _session, sessionId);
}

QCoro::Task<void> DevicesScreenController::_runRevoke(Self self, QPointer<TavoSession> session, QString sessionId)
{
    try {
        // Used without a check because confirmRevoke has just tested the session, and a QCoro task
        // starts running at the call.
        co_await session->revokeSession(sessionId);
    } catch (...) {
        if (self)
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    Q_EMIT self->notice(QStringLiteral("Сеанс завершён"));
    // The row is not removed here; the reload takes the list from the server, and setRows drops
    // what is gone.
    co_await self->reloadTask();
}

void DevicesScreenController::revokeOthers()
{
    const auto &rows = _rows->rows();
    // With four rows, one of them current, the question speaks of 3 devices. It is based on the
    // rows last loaded, so before a first load nothing is asked.
    const auto others = std::count_if(rows.begin(), rows.end(), [](const SessionRow &row) { return !row.current; });
    if (others == 0 || !_session || _session->sessionId().isEmpty())
        return;
    Q_EMIT askRevokeOthers(QStringLiteral("Завершить все остальные сеансы?"),
                           QStringLiteral("Все устройства, кроме этого (%1 шт.), выйдут из аккаунта. Для входа им "
                                          "понадобится пароль.")
                               .arg(others));
}

void DevicesScreenController::confirmRevokeOthers()
{
    if (_session)
        _runRevokeOthers(this, _session);
}

QCoro::Task<void> DevicesScreenController::_runRevokeOthers(Self self, QPointer<TavoSession> session)
{
    try {
        co_await session->revokeOtherSessions();
    } catch (...) {
        if (self)
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    Q_EMIT self->notice(QStringLiteral("Остальные сеансы завершены"));
    co_await self->reloadTask();
}

// ---- The automatic end ------------------------------------------------------------------------

QVariantList DevicesScreenController::autoChoices() const
{
    QVariantList choices;
    // Enabled only while it is already the state, so a set count cannot be switched off from here.
    // This matches chooseAutoDays, which ignores 0.
    choices.append(QVariantMap{{QStringLiteral("days"), 0},
                               {QStringLiteral("text"), QStringLiteral("Выключено")},
                               {QStringLiteral("selected"), !_autoDays.has_value()},
                               {QStringLiteral("enabled"), !_autoDays.has_value()}});
    // A count that is not among the choices, such as 60, leaves every entry unselected.
    for (const quint32 days : kAutoDayChoices)
        choices.append(QVariantMap{{QStringLiteral("days"), int(days)},
                                   {QStringLiteral("text"), autoDaysLabel(days)},
                                   {QStringLiteral("selected"), _autoDays == days},
                                   {QStringLiteral("enabled"), true}});
    return choices;
}

void DevicesScreenController::chooseAutoDays(int days)
{
    // The same count again while it is on its way is not sent twice either.
    const quint32 wanted = quint32(std::max(days, 0));
    // The value was raised to at least 0 before the cast, so a negative number cannot wrap into a
    // huge count; 0 and below are then refused here.
    if (days <= 0 || !_session || _autoDays == wanted || _sendingAutoDays == wanted)
        return;
    _sendingAutoDays = wanted;
    _runSetAutoDays(this, _session, wanted);
}

QCoro::Task<void> DevicesScreenController::_runSetAutoDays(Self self, QPointer<TavoSession> session, quint32 days)
{
    try {
        co_await session->setAutoSessionDays(days);
    } catch (...) {
        if (self) {
            // Cleared only if it still names this request. When 30 is sent and then 90, the end of
            // the 30 request finds 90 here and leaves it, so another tap on 90 is still held back.
            if (self->_sendingAutoDays == days)
                self->_sendingAutoDays.reset();
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        }
        co_return;
    }
    if (!self)
        co_return;
    if (self->_sendingAutoDays == days)
        self->_sendingAutoDays.reset();
    // Set only once the request has succeeded, so a failed one has nothing to undo in the view.
    self->_setAutoDays(days);
}

} // namespace tavo
