// The new-call sheet: its contact rows and filter, and the call placed from a row.

#include "screens/calls/new_call_sheet.h"

#include "text/shown_text.h"
#include "widgets/row_diff.h"

#include "contracts/calls.pb.h"
#include "contracts/model.pb.h"
#include "session/session.h"

#include <QPointer>

namespace tavo {

namespace v1 = tavo::v1;

// Lists the account's contacts as rows to call, narrows them by a typed query and places a call
// from the chosen row. A load puts the session's contacts into the controller, and each load or
// query change filters that full list again and hands the result to the model, which updates its
// rows by account id. Placing a call first resolves the username to a chat, then closes the sheet
// and starts the call through the session.
std::vector<NewCallContactsModel::Row> NewCallContactsModel::rowsFor(const QList<v1::Account> &contacts,
                                                                     const QString &query)
{
    const QString q = query.trimmed().toLower();
    std::vector<Row> rows;
    for (const v1::Account &account : contacts) {
        const QString username = QString::fromStdString(account.username());
        const QString display = QString::fromStdString(account.display_name());
        // Matching ignores case and uses the uncut names: the query " AN " becomes "an" and keeps
        // "Ivan". An empty query keeps every contact.
        if (!q.isEmpty() && !display.toLower().contains(q) && !username.toLower().contains(q))
            continue;
        // The first row of an account wins, which keeps the account id unique as the key setRows
        // matches rows by.
        if (std::any_of(rows.begin(), rows.end(), [&](const Row &r) { return r.accountId == account.id(); }))
            continue;
        // The username stays whole (a call starts by it); the shown texts are cut to a name's
        // length (shownText).
        const QString shownName = shownPersonName(display, username);
        rows.push_back({account.id(), username,
                        display.isEmpty() ? QStringLiteral("(имя не задано)") : shownCleanName(display),
                        QLatin1Char('@') + shownCleanName(username), shownName,
                        QString::fromStdString(account.avatar_file_id())});
    }
    return rows;
}

void NewCallContactsModel::setRows(std::vector<Row> rows)
{
    // Taken before the rows change, so countChanged stays silent when a new filter swaps rows but
    // leaves their number the same.
    const int before = count();
    RowDiff::applyOrder(*this, _rows, rows, [](const Row &row) { return row.accountId; });
    RowDiff::applyData(*this, _rows, rows);
    if (count() != before)
        Q_EMIT countChanged();
}

int NewCallContactsModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant NewCallContactsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Row &row = _rows[size_t(index.row())];
    switch (role) {
    case AccountIdRole:
        return row.accountId;
    case UsernameRole:
        return row.username;
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case AvatarNameRole:
        return row.avatarName;
    case AvatarFileIdRole:
        return row.avatarFileId;
    default:
        return {};
    }
}

QHash<int, QByteArray> NewCallContactsModel::roleNames() const
{
    // Delegates read the roles by these names, so renaming one here breaks its bindings in QML.
    return {{AccountIdRole, "accountId"}, {UsernameRole, "username"},     {TitleRole, "title"},
            {SubtitleRole, "subtitle"},   {AvatarNameRole, "avatarName"}, {AvatarFileIdRole, "avatarFileId"}};
}

NewCallSheetController::NewCallSheetController(QObject *parent) : SessionBoundController(parent) {}

void NewCallSheetController::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    // The rows are replaced before queryChanged goes out, so its handlers already see the filtered
    // list.
    _update();
    Q_EMIT queryChanged();
}

void NewCallSheetController::_update() { _model.setRows(NewCallContactsModel::rowsFor(_contacts, _query)); }

// The returned task is dropped, but the coroutine keeps running by itself.
void NewCallSheetController::load() { loadTask(); }

QCoro::Task<void> NewCallSheetController::loadTask()
{
    QPointer<NewCallSheetController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    QList<v1::Account> contacts;
    try {
        contacts = co_await session->contacts();
    } catch (...) {
        contacts.clear(); // shown as the empty list, without an error
    }
    // The sheet may have been destroyed during the await, so members are touched only after this
    // check.
    if (!self)
        co_return;
    _contacts = contacts;
    _loading = false;
    Q_EMIT loadingChanged();
    _update();
}

void NewCallSheetController::call(const QString &username, bool video) { callTask(username, video); }

// The username is taken by value because the coroutine outlives the caller's reference once it
// suspends.
QCoro::Task<void> NewCallSheetController::callTask(QString username, bool video)
{
    QPointer<NewCallSheetController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        const qint64 chatId = co_await session->openChatByUsername(username);
        if (!self || !session)
            co_return;
        // Closing may destroy the controller, so from here on only locals are used until `self` is
        // checked again.
        Q_EMIT closeSheet();
        co_await session->calls().startCall(chatId, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
    }
}

} // namespace tavo
