// The contacts tab's controller: loads, the session listener, and the actions of a contact row,
// the add sheet and the QR scanner. Every step after an await first checks that the controller
// (and with it the screen) still exists; results for a closed screen are dropped.

#include "screens/home/contacts_screen.h"

#include "contracts/calls.pb.h"
#include "contracts/model.pb.h"
#include "screens/profile/profile_account.h"
#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

namespace {

const QString kMenuChat = QStringLiteral("chat");
const QString kMenuCall = QStringLiteral("call");
const QString kMenuVideo = QStringLiteral("video");
const QString kMenuProfile = QStringLiteral("profile");
const QString kMenuRemove = QStringLiteral("remove");
const QString kMenuBlock = QStringLiteral("block");

} // namespace

const QStringList &ContactsScreenController::menuValues()
{
    // The empty value is the row menu's divider. action() has no branch for it, so passing it
    // there does nothing.
    static const QStringList values{kMenuChat, kMenuCall, kMenuVideo, kMenuProfile, QString(), kMenuRemove, kMenuBlock};
    return values;
}

ContactsScreenController::ContactsScreenController(QObject *parent) : SessionBoundController(parent)
{
    // notFoundText() is computed from the model's noMatch and from _loadError, so its change
    // signal has two sources: this relay and _setLoadError().
    connect(&_model, &ContactListModel::noMatchChanged, this, &ContactsScreenController::notFoundTextChanged);
}

ContactsScreenController::~ContactsScreenController()
{
    // Cuts the session listener while _model and the other members still exist; QObject's own
    // destructor would drop the connection only after they are destroyed.
    dispose();
}

// ---- Session ----------------------------------------------------------------------------------

void ContactsScreenController::sessionReplaced()
{
    if (!_session)
        return;
    // The handle is kept so that dispose() can cut exactly this connection. Each notification may
    // both retry a failed load and refresh the rows from the session's list.
    _sessionChanged = connect(_session, &TavoSession::changed, this, [this] {
        _reloadWhenOnline();
        _followSession();
    });
    _reloadDetached(false);
}

void ContactsScreenController::dispose()
{
    // Disconnecting an empty or already cut connection just returns false, so the destructor can
    // run this again after an explicit dispose().
    disconnect(_sessionChanged);
}

// While a load error shows, every notification of an online session starts a new load. The
// progress indicator is not brought back for it: the error line stays until the load ends.
void ContactsScreenController::_reloadWhenOnline()
{
    if (_loadError.isEmpty() || !_session || _session->state() != SessionState::online)
        return;
    _loading = true; // no rebuild of its own
    _reloadDetached(false);
}

// Once loaded, the rows are the session's own list: contacts that the session adds or removes
// (here, on the profile page) show at once.
void ContactsScreenController::_followSession()
{
    // Until one load has gone through, a list the session already holds is not taken; the rows
    // then come first from reloadTask(). _loaded is not reset by a later failed load, so the rows
    // keep following the session.
    if (!_loaded || !_session || !_session->contactList())
        return;
    _model.setContacts(*_session->contactList());
}

// ---- State ------------------------------------------------------------------------------------

void ContactsScreenController::setQuery(const QString &query)
{
    // Compares the raw text, not the normalized one: going from "anna" to "anna " still emits
    // queryChanged, although both filter as "anna".
    if (query == _query)
        return;
    _query = query;
    // The model is filtered before the signal, so a handler of queryChanged already reads the new
    // rows.
    _model.setQuery(query);
    Q_EMIT queryChanged();
}

QString ContactsScreenController::loadErrorText() const
{
    if (_loadError.isEmpty())
        return {};
    return QStringLiteral("Не удалось загрузить контакты: ") + _loadError
        + QStringLiteral("\nПроверьте соединение и потяните список вниз.");
}

QString ContactsScreenController::notFoundText() const
{
    if (!_model.noMatch() || !_loadError.isEmpty())
        return {};
    return QStringLiteral("В контактах не найдено. Добавьте по @username — кнопка «Добавить».");
}

void ContactsScreenController::_setLoadError(const QString &text)
{
    // An unchanged text stays silent, so repeated retries that fail in the same way do not make
    // the view bind the same line again.
    if (text == _loadError)
        return;
    _loadError = text;
    Q_EMIT loadErrorChanged();
    Q_EMIT notFoundTextChanged();
}

void ContactsScreenController::_setLoading(bool loading)
{
    _loading = loading;
    Q_EMIT loadingChanged(); // also after a silent change: the view catches up here
}

std::optional<ContactListModel::Contact> ContactsScreenController::_contact(qint64 accountId) const
{
    return _model.contact(accountId);
}

QVariantMap ContactsScreenController::accountMap(const ContactListModel::Contact &contact)
{
    // Goes back through an Account so that profileAccountToMap() alone decides the shape of the
    // map, as it does for a scanned profile. Just the five fields a Contact holds are set; the
    // others keep their protobuf defaults.
    v1::Account account;
    account.set_id(contact.id);
    account.set_username(contact.username.toStdString());
    account.set_display_name(contact.displayName.toStdString());
    account.set_bio(contact.bio.toStdString());
    account.set_avatar_file_id(contact.avatarFileId.toStdString());
    return profileAccountToMap(account);
}

QVariantMap ContactsScreenController::account(qint64 accountId) const
{
    const auto contact = _contact(accountId);
    return contact ? accountMap(*contact) : QVariantMap();
}

// ---- Loading ----------------------------------------------------------------------------------

void ContactsScreenController::reload()
{
    _reloadDetached(false);
}

void ContactsScreenController::refresh()
{
    _reloadDetached(true);
}

void ContactsScreenController::_reloadDetached(bool refresh)
{
    // Counts overlapping refreshes and signals only at the edges: with two pulls the count goes 0,
    // 1, 2, 1, 0, and refreshingChanged is emitted on the first and the last step.
    if (refresh && _refreshing++ == 0)
        Q_EMIT refreshingChanged();
    QPointer<ContactsScreenController> self(this);
    // The callback runs when the task ends, also when reloadTask() returns early without a
    // session, so the count comes back down. With this as context it is not called for a destroyed
    // controller.
    QCoro::connect(reloadTask(), this, [self, refresh] {
        if (refresh && self && --self->_refreshing == 0)
            Q_EMIT self->refreshingChanged();
    });
}

QCoro::Task<void> ContactsScreenController::reloadTask()
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    // Without a session the task ends and leaves the rows, the error and the loading state as they
    // were.
    if (!session)
        co_return;
    // Tells a failed load from an empty list: a user without contacts gives a set optional with no
    // elements, which counts as success and clears an earlier error.
    std::optional<QList<v1::Account>> list;
    QString failure;
    try {
        list = co_await session->contacts();
    } catch (const std::exception &error) {
        failure = TavoSession::friendlyError(error);
    }
    if (!self)
        co_return;
    if (list) {
        // The rows are replaced before the error is cleared, so handlers of the error's signals
        // read a noMatch that fits the new list. On failure the old rows stay, with the error line
        // beside them.
        _loaded = true;
        _model.setContacts(*list);
        _setLoadError({});
    } else {
        _setLoadError(failure);
    }
    // Comes last, so that the rows or the error text are in place when the view takes the progress
    // indicator away.
    _setLoading(false);
}

// ---- A contact's actions ----------------------------------------------------------------------

void ContactsScreenController::action(const QString &value, qint64 accountId)
{
    // An id that is not among the loaded contacts makes every menu value a no-op, including those
    // that need nothing but the id.
    const auto contact = _contact(accountId);
    if (!contact)
        return;
    if (value == kMenuChat)
        openChat(accountId);
    else if (value == kMenuCall || value == kMenuVideo)
        call(accountId, value == kMenuVideo);
    else if (value == kMenuProfile)
        Q_EMIT profileRequested(accountMap(*contact));
    else if (value == kMenuRemove)
        _remove(accountId);
    else if (value == kMenuBlock)
        _block(contact->username);
}

void ContactsScreenController::openChat(qint64 accountId)
{
    // The returned task is dropped on purpose: a QCoro coroutine starts running when it is called
    // and goes on without its Task object. Its outcome comes back as the signal chatOpened or
    // snack.
    _openChat(accountId);
}

void ContactsScreenController::call(qint64 accountId, bool video)
{
    _call(accountId, video);
}

QCoro::Task<void> ContactsScreenController::_openChat(qint64 accountId)
{
    // A copy taken before the await, so a reload that changes the model meanwhile does not affect
    // the username in use.
    const auto contact = _contact(accountId);
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!contact || !session)
        co_return;
    try {
        const qint64 chatId = co_await session->openChatByUsername(contact->username);
        if (self)
            Q_EMIT self->chatOpened(chatId);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
    }
}

QCoro::Task<void> ContactsScreenController::_call(qint64 accountId, bool video)
{
    const auto contact = _contact(accountId);
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!contact || !session)
        co_return;
    try {
        const qint64 chatId = co_await session->openChatByUsername(contact->username);
        // The session is needed for the next step, the controller for the wish behind it: if the
        // screen closed while the chat was being opened, no call is started.
        if (!self || !session)
            co_return;
        // Still inside the try, so a call that cannot start ends in the same snack as a chat that
        // cannot be opened.
        co_await session->calls().startCall(chatId, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
    }
}

// Without a question; a failure is not shown and skips the reload.
QCoro::Task<void> ContactsScreenController::_remove(qint64 accountId)
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        co_await session->removeContact(accountId);
    } catch (const std::exception &) {
        co_return;
    }
    // Needs no try of its own, because reloadTask() turns a std::exception from the load into the
    // error line.
    if (self)
        co_await self->reloadTask();
}

// Without a question; the contact stays in the list.
QCoro::Task<void> ContactsScreenController::_block(QString username)
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    // Filled by either outcome, so success and failure share the one check and snack at the end.
    QString text;
    try {
        co_await session->block(username);
        text = QLatin1Char('@') + username + QStringLiteral(" заблокирован");
    } catch (const std::exception &error) {
        text = TavoSession::friendlyError(error);
    }
    if (self)
        Q_EMIT self->snack(text);
}

// ---- The add sheet ----------------------------------------------------------------------------

bool ContactsScreenController::addFromSheet(const QString &text)
{
    // Trimming comes first, so that "  @ivan " has its "@" in front when it is tested and becomes
    // "ivan". Only one is removed: "@@ivan" gives "@ivan", and a lone "@" gives nothing and
    // returns false.
    QString username = text.trimmed();
    if (username.startsWith(QLatin1Char('@')))
        username.remove(0, 1);
    if (username.isEmpty())
        return false;
    _addFromSheet(username);
    // True means that the request was started, not that the contact exists; success is told by
    // contactAdded and failure by snack.
    return true;
}

// The username is taken by value because the coroutine outlives the call: a reference to the
// caller's local string would dangle after the first await.
QCoro::Task<void> ContactsScreenController::_addFromSheet(QString username)
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    v1::Account added;
    try {
        added = co_await session->addContact(username);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
        co_return;
    }
    if (!self)
        co_return;
    // Emitted before the reload, so the sheet can close without waiting for it. The closing snack
    // comes after the reload, even if that failed, since the contact was added all the same.
    Q_EMIT contactAdded();
    co_await reloadTask();
    // Shows the username from the returned account rather than the text typed into the sheet.
    if (self)
        Q_EMIT self->snack(QLatin1Char('@') + shownCleanNameUtf8(added.username())
                           + QStringLiteral(" добавлен в контакты"));
}

// ---- Scanned codes ----------------------------------------------------------------------------

void ContactsScreenController::handleScanResult(const QVariant &value)
{
    const std::optional<QrScanResult> result = qrScanResultFrom(value);
    if (!result)
        return;
    // An invite is only announced here, and joining waits for joinInvite(). A profile is looked up
    // at once, as that changes nothing in the contact list.
    if (const auto *invite = std::get_if<QrInviteResult>(&*result))
        Q_EMIT inviteScanned(invite->token);
    else if (const auto *profile = std::get_if<QrProfileResult>(&*result))
        _lookupScanned(profile->username);
}

void ContactsScreenController::joinInvite(const QString &token)
{
    _join(token);
}

// Holds its own copy of the token, since joinInvite() gets just a reference that need not last
// beyond its call.
QCoro::Task<void> ContactsScreenController::_join(QString token)
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        const qint64 chatId = co_await session->joinByInvite(token);
        if (self)
            Q_EMIT self->chatOpened(chatId);
    } catch (const std::exception &error) {
        if (self)
            Q_EMIT self->snack(TavoSession::friendlyError(error));
    }
}

QCoro::Task<void> ContactsScreenController::_lookupScanned(QString username)
{
    QPointer<ContactsScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session)
        co_return;
    try {
        const v1::Account account = co_await session->lookupProfile(username);
        // The scanned account need not be a contact, so its map is made from the account just
        // fetched and not from the model.
        if (self)
            Q_EMIT self->profileRequested(profileAccountToMap(account));
    } catch (const std::exception &error) {
        // Names the profile in front of the error, because the user typed no username that would
        // show which lookup failed.
        if (self)
            Q_EMIT self->snack(QStringLiteral("Профиль @") + username + QStringLiteral(": ")
                               + TavoSession::friendlyError(error));
    }
}

} // namespace tavo
