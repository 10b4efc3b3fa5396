// The profile page's controller: the account and its flags, and the page's actions as coroutines
// that check the page is still there after every await.

#include "screens/profile/user_profile_screen.h"

#include "screens/profile/profile_account.h"
#include "session/session.h"
#include "text/file_names.h"
#include "text/shown_text.h"

namespace tavo {

// The account starts as an empty message and the pointer is not null from here on, which lets the
// getters dereference it without a check.
UserProfileScreenController::UserProfileScreenController(QObject *parent)
    : SessionBoundController(parent), _account(std::make_unique<v1::Account>())
{
}

// Defined here because the header just forward-declares v1::Account, and unique_ptr needs the
// complete type to delete it.
UserProfileScreenController::~UserProfileScreenController() = default;

// Both flags depend on the session. The contact flag is cached and has to be read again; the block
// state is not cached, so announcing it is enough for the view to ask the new session.
void UserProfileScreenController::sessionReplaced()
{
    _readContactFlag();
    _announceBlocked();
}

QVariantMap UserProfileScreenController::account() const
{
    return profileAccountToMap(*_account);
}

void UserProfileScreenController::setAccount(const QVariantMap &account)
{
    setAccount(profileAccountFromMap(account));
}

void UserProfileScreenController::setAccount(const v1::Account &account)
{
    // Generated protobuf messages have no operator==, so the serialized bytes are compared. An
    // equal account returns before any signal, and writing the same map again causes no updates.
    if (account.SerializeAsString() == _account->SerializeAsString())
        return;
    *_account = account;
    Q_EMIT accountChanged();
    // Contact and block state belong to the account's id, so a new account needs both looked up
    // again, after `_account` has been replaced.
    _readContactFlag();
    _announceBlocked();
}

qint64 UserProfileScreenController::accountId() const
{
    return _account->id();
}

QString UserProfileScreenController::name() const
{
    return _account->display_name().empty() ? QStringLiteral("(имя не задано)")
                                            : shownCleanNameUtf8(_account->display_name());
}

// The shown texts are cut to their places (shownText); the actions go by the whole username.
QString UserProfileScreenController::username() const
{
    return shownCleanNameUtf8(_account->username());
}

QString UserProfileScreenController::bio() const
{
    return shownUtf8(_account->bio(), kShownParagraphChars);
}

QString UserProfileScreenController::avatarFileId() const
{
    return QString::fromStdString(_account->avatar_file_id());
}

bool UserProfileScreenController::blocked() const
{
    // Without a session the user counts as not blocked.
    return _session && _session->isBlocked(_account->id());
}

void UserProfileScreenController::setContactRemovedAction(const QJSValue &action)
{
    // This is JavaScript's ===: the same function object is no change, while another function with
    // the same body is.
    if (action.strictlyEquals(_contactRemovedAction))
        return;
    _contactRemovedAction = action;
    Q_EMIT contactRemovedActionChanged();
}

void UserProfileScreenController::_readContactFlag()
{
    // After a toggle on this page its own outcome stands, and a later session or account change no
    // longer overwrites it. Without a session the flag reads false.
    if (!_contactToggled)
        _setContact(_session && _session->isContact(_account->id()));
}

void UserProfileScreenController::_setContact(bool on)
{
    if (on == _isContact)
        return;
    _isContact = on;
    Q_EMIT isContactChanged();
}

void UserProfileScreenController::_announceBlocked()
{
    Q_EMIT blockedChanged();
}

void UserProfileScreenController::openChat()
{
    // The username is copied into the coroutine, so an account set while the request runs does not
    // change whom it is about.
    if (_session)
        _runOpenChat(this, _session, QString::fromStdString(_account->username()));
}

void UserProfileScreenController::call(bool video)
{
    if (_session)
        _runCall(this, _session, QString::fromStdString(_account->username()), video);
}

// Removal goes by the account id, adding by the username. The opener's action is handed over by
// value at the moment of the tap, because the page that holds it may be gone when the removal
// ends.
void UserProfileScreenController::toggleContact()
{
    if (!_session)
        return;
    if (_isContact)
        _runRemoveContact(this, _session, _account->id(), _contactRemovedAction);
    else
        _runAddContact(this, _session, QString::fromStdString(_account->username()));
}

void UserProfileScreenController::toggleBlock()
{
    if (!_session)
        return;
    // The session is asked at the tap, so the choice between unblocking and asking does not depend
    // on what the view last showed.
    if (_session->isBlocked(_account->id())) {
        _runBlock(this, _session, QString::fromStdString(_account->username()), false);
        return;
    }
    // The name the question is about: a name line without bidirectional controls.
    Q_EMIT askBlock(QStringLiteral("Заблокировать?"),
                    QStringLiteral("@%1 не сможет писать вам и звонить. История переписки сохранится.")
                        .arg(shownCleanName(QString::fromStdString(_account->username()))),
                    QStringLiteral("Заблокировать"));
}

void UserProfileScreenController::answerBlock(bool yes)
{
    // The session is tested again, since it may have gone while the question was open. A "no"
    // changes nothing.
    if (yes && _session)
        _runBlock(this, _session, QString::fromStdString(_account->username()), true);
}

// ---- The actions ------------------------------------------------------------------------------
// Each runs on its own; taps during a running request start another one. After every await the
// page may be gone: `self` is then null and nothing is shown.

namespace {

QString blockedText(const QString &username) { return QStringLiteral("@%1 заблокирован").arg(username); }
QString unblockedText(const QString &username) { return QStringLiteral("@%1 разблокирован").arg(username); }

} // namespace

// A static coroutine has no `this` to outlive: what it needs lies in its frame, and the page is
// reached through `self`. The failure is kept aside so that one check of `self` covers both
// outcomes.
QCoro::Task<void> UserProfileScreenController::_runOpenChat(Self self, Session session, QString username)
{
    std::exception_ptr failure;
    qint64 chatId = 0;
    try {
        chatId = co_await session->openChatByUsername(username);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        Q_EMIT self->notice(TavoSession::friendlyError(failure));
    else
        Q_EMIT self->chatReady(chatId);
}

QCoro::Task<void> UserProfileScreenController::_runCall(Self self, Session session, QString username, bool video)
{
    std::exception_ptr failure;
    try {
        const qint64 chatId = co_await session->openChatByUsername(username);
        // Two requests run in a row, so both pointers are checked between them. A page closed
        // during the first one means that no call is started; closing it later just drops the
        // error notice.
        if (!self || !session)
            co_return;
        co_await session->calls().startCall(chatId, video ? v1::CALL_TYPE_VIDEO : v1::CALL_TYPE_AUDIO);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && failure)
        Q_EMIT self->notice(TavoSession::friendlyError(failure));
}

QCoro::Task<void> UserProfileScreenController::_runRemoveContact(Self self, Session session, qint64 accountId,
                                                                 QJSValue action)
{
    try {
        co_await session->removeContact(accountId);
    } catch (...) {
        if (self)
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        // After a failed removal the flag stays as it was, and neither `contactRemoved` nor the
        // opener's action follows.
        co_return;
    }
    if (self) {
        // Set first, so a later session or account change keeps the false written on the next
        // line.
        self->_contactToggled = true;
        self->_setContact(false);
        Q_EMIT self->contactRemoved();
    }
    // The opener's follow-up runs even when this page was closed meanwhile. (A function whose
    // engine is gone reads as undefined and is not called.)
    if (action.isCallable())
        action.call();
}

QCoro::Task<void> UserProfileScreenController::_runAddContact(Self self, Session session, QString username)
{
    v1::Account added;
    try {
        added = co_await session->addContact(username);
    } catch (...) {
        if (self)
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // This has to come before `setAccount`, which calls `_readContactFlag`: with the toggle
    // already noted, that call leaves the flag alone, and `_setContact(true)` then announces a
    // single change.
    self->_contactToggled = true;
    // The account that the server call returned replaces the one shown, so fields the opener's map
    // left out are filled in.
    self->setAccount(added);
    self->_setContact(true);
}

QCoro::Task<void> UserProfileScreenController::_runBlock(Self self, Session session, QString username, bool block)
{
    try {
        if (block)
            co_await session->block(username);
        else
            co_await session->unblock(username);
    } catch (...) {
        if (self)
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The text names the user the request was made for, even if the page has been given another
    // account since. `blockedChanged` then makes the view read the new state from the session.
    Q_EMIT self->notice(block ? blockedText(username) : unblockedText(username));
    Q_EMIT self->blockedChanged();
}

} // namespace tavo
