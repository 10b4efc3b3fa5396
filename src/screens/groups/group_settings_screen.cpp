// The group settings screen's controller: loading with generations, the action wrapper, the
// profile and avatar, members and rights, invite links, the ownership offer, leaving and
// dissolving.

#include "screens/groups/group_inputs.h"
#include "screens/groups/group_settings_screen.h"

#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_member_list_model.h"
#include "screens/groups/invite_labels.h"
#include "screens/groups/ownership_offer_card.h"

#include "protocol/wire_rules.h"
#include "session/session.h"
#include "text/shown_text.h"
#include "ui/avatar_compress.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <array>

namespace tavo {

using namespace std::chrono_literals;

namespace {

// Drives the group settings page: it loads members, invites and the admin log into State, derives
// the shown texts from State and the session, and runs the person's actions. Loading starts once
// the component is complete and both a session and a chat id are there. Actions that change the
// group go through _wrap, which runs one at a time, reports the outcome as a notice and reloads.
// Leaving, dissolving, removing a member and revoking a link first ask through _confirm and go on
// from answerConfirm. Generation numbers keep a late answer from replacing a newer one.
constexpr auto kGoneCheck = 600ms;

// Shown by leave and dissolve in place of their question when the session is not online. Nothing
// is queued, so the person has to repeat the action.
const QString kOfflinePendingNote =
    QStringLiteral("Не завершено: нет связи с сервером — повторите, когда подключение восстановится");

// One line of the rights sheet. The texts are UTF-8 literals, which is why rightsRows reads them
// with fromUtf8.
struct RightLine {
    quint64 bit;
    const char *label;
    const char *description;
};

// The sheet shows the lines in this order. A new line needs a larger array size, and its bit has
// to be in Rights::groupEditable: otherwise it would always show unticked and be dropped on
// saving.
const std::array<RightLine, 7> kRightLines{{
    {Rights::invite, "Приглашать участников", "добавлять людей и создавать ссылки"},
    {Rights::changeInfo, "Менять профиль группы", "название и описание"},
    {Rights::deleteMessages, "Удалять чужие сообщения", "своё можно удалять всегда"},
    {Rights::pin, "Закреплять сообщения", "закреп в шапке чата"},
    {Rights::polls, "Создавать опросы и задачи", "списки задач и опросы"},
    {Rights::locations, "Управлять геопозицией", "точка и live-трансляция"},
    {Rights::removeMembers, "Исключать участников", "кроме владельца"},
}};

// Names, titles and descriptions are peers' texts: each is cut to what its place shows
// (shownText); the editors' fields keep fewer characters than their cut, so what is saved is
// what the whole would have given.

// The display name, or "@" + username when it is empty.
QString sheetName(const ChatMemberInfo &member)
{
    return shownPersonName(member.displayName, member.username, QStringLiteral("@"));
}

QString roleOf(const ChatMemberInfo &member)
{
    // The owner bit is tested first, so an owner who is also flagged as an administrator is
    // labelled as owner. The labels go to GroupMemberListModel::roleIndex, which keeps each
    // distinct text in an index of one byte, so they have to stay a few fixed texts.
    if (member.rights & Rights::owner)
        return QStringLiteral("владелец");
    return member.isAdmin ? QStringLiteral("админ") : QStringLiteral("участник");
}

} // namespace

// What has been loaded and what is still pending. An empty optional means there is nothing to show
// yet or no access, which differs from a loaded list with no entries: loaded(), hasInvites() and
// hasLog() rest on that difference.
struct GroupSettingsScreenController::State {
    std::optional<QList<ChatMemberInfo>> members;
    std::optional<v1::InviteList> invites;
    std::optional<v1::AdminLog> log;
    // Raised by each full reload; guards the invites and the log.
    int reloadGeneration = 0;
    // Raised by full reloads and by members-only loads. If a reload starts as 3 here and 5 there,
    // and people are then added, this becomes 6: the reload's member list is dropped as outdated,
    // while its invites and log still count.
    int membersGeneration = 0;
    // Questions waiting for the view's answer, by ticket.
    QHash<int, std::function<void()>> questions;
    // Raised before use, so the first ticket is 1 and no two questions of a controller share one.
    int lastTicket = 0;
    // Leaving or dissolving: the 600 ms look has passed with the chat still known.
    bool goneCheckPassed = false;
    bool gone = false; // the view was asked to go home

    // Returns a pointer into the loaded list, to be used at once: it does not outlive a
    // replacement of the list. Null when nothing is loaded or the account is not a member.
    const ChatMemberInfo *member(qint64 accountId) const
    {
        if (!members)
            return nullptr;
        for (const ChatMemberInfo &m : *members)
            if (m.accountId == accountId)
                return &m;
        return nullptr;
    }
};

GroupSettingsScreenController::GroupSettingsScreenController(QObject *parent)
    : SessionBoundController(parent), _model(new GroupMemberListModel(this)), _state(std::make_unique<State>())
{
    // The timer and the clock are function members, so they can be swapped for others. With the
    // context object given, Qt drops the shot if that object is destroyed first.
    startTimer = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> fire) {
        QTimer::singleShot(delay, context, std::move(fire));
    };
    now = [] { return QDateTime::currentDateTime(); };
}

// Defined here, where State is a complete type, as deleting it through the unique_ptr requires.
GroupSettingsScreenController::~GroupSettingsScreenController() = default;

void GroupSettingsScreenController::connectSession(TavoSession *session)
{
    // Only the offer card follows the session.
    if (session)
        connect(session, &TavoSession::changed, this, &GroupSettingsScreenController::_sessionChanged);
}

void GroupSettingsScreenController::sessionReplaced()
{
    // start() returns early once the page has started, so the offer card is brought up to the new
    // session here.
    _updateOffer();
    if (_complete)
        start();
}

void GroupSettingsScreenController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
    if (_complete)
        start();
}

void GroupSettingsScreenController::setImagePicker(QObject *picker)
{
    if (picker == _imagePicker)
        return;
    _imagePicker = picker;
    Q_EMIT imagePickerChanged();
}

void GroupSettingsScreenController::componentComplete()
{
    _complete = true;
    start();
}

// Called from componentComplete, setChatId and sessionReplaced, because the session and the chat
// id may arrive in either order. The call that finds everything in place does the work; later ones
// return at once.
void GroupSettingsScreenController::start()
{
    if (_started || !_session || _chatId == 0)
        return;
    // Set before the offer is updated: offerShown() answers false until then, and a binding may
    // read it as soon as offerChanged is emitted.
    _started = true;
    _updateOffer();
    _reload();
}

// Gives 0 when there is no session or no account in it; offerShown tests for that value.
qint64 GroupSettingsScreenController::_myId() const
{
    return _session && _session->me() ? _session->me()->id() : 0;
}

void GroupSettingsScreenController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

// ---- What the page shows ------------------------------------------------------------------------

bool GroupSettingsScreenController::loaded() const { return _state->members.has_value(); }

// False until the member list is loaded, since the answer comes from the person's own entry in it.
bool GroupSettingsScreenController::isAdmin() const
{
    const ChatMemberInfo *me = _state->member(_myId());
    return me && me->isAdmin;
}

bool GroupSettingsScreenController::isOwner() const
{
    const ChatMemberInfo *me = _state->member(_myId());
    return me && (me->rights & Rights::owner);
}

QString GroupSettingsScreenController::title() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // The page shows "…" while the chat is unknown; profileTitle gives an empty text instead, as
    // it fills an editor.
    return chat ? shownCleanNameUtf8(chat->title()) : QStringLiteral("…");
}

QString GroupSettingsScreenController::descriptionText() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    const QString description = chat ? shownUtf8(chat->description(), kShownParagraphChars) : QString();
    return description.isEmpty() ? QStringLiteral("Описание не задано") : description;
}

QString GroupSettingsScreenController::avatarFileId() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? QString::fromStdString(chat->avatar_file_id()) : QString();
}

QString GroupSettingsScreenController::avatarButtonText() const
{
    return avatarFileId().isEmpty() ? QStringLiteral("Установить аватар") : QStringLiteral("Сменить аватар");
}

QString GroupSettingsScreenController::membersHeading() const
{
    return QStringLiteral("Участники (%1)").arg(_state->members ? _state->members->size() : 0);
}

bool GroupSettingsScreenController::hasInvites() const { return _state->invites.has_value(); }

QVariantList GroupSettingsScreenController::invites() const
{
    QVariantList out;
    if (!_state->invites)
        return out;
    // Read once, so that all the links are judged against the same moment.
    const QDateTime at = now();
    for (const v1::InviteInfo &invite : _state->invites->invites()) {
        const QString token = QString::fromStdString(invite.token());
        // The view hands this token back to copyInvite and revokeInvite, so it is passed on whole,
        // not cut like the shown texts.
        out.append(QVariantMap{{QStringLiteral("token"), token},
                               {QStringLiteral("link"), QStringLiteral("tavo://join/") + token},
                               {QStringLiteral("status"), inviteStatusLabel(invite, at)},
                               {QStringLiteral("revoked"), invite.revoked()}});
    }
    return out;
}

bool GroupSettingsScreenController::hasLog() const { return _state->log.has_value(); }

QVariantList GroupSettingsScreenController::logEntries() const
{
    QVariantList out;
    if (!_state->log)
        return out;
    for (const v1::AdminLogEntry &entry : _state->log->entries()) {
        QString title = shownCleanNameUtf8(entry.action());
        if (!entry.target().empty())
            title += QStringLiteral(": ") + shownUtf8(entry.target(), kShownLineChars);
        // An actor without a name is shown by id: 42 becomes "#42". The date is added after it
        // only when the entry has one.
        QString subtitle = entry.actor_name().empty() ? QStringLiteral("#%1").arg(entry.actor_id())
                                                      : shownCleanNameUtf8(entry.actor_name());
        if (entry.has_created_at())
            subtitle += QStringLiteral(" · ") + inviteDateLabel(entry.created_at());
        out.append(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("subtitle"), subtitle}});
    }
    return out;
}

// Makes the model's rows from State. It has to run after each change of the member list, and
// before the signals that make the view read again.
void GroupSettingsScreenController::_rebuildRows()
{
    std::vector<GroupMemberListModel::Row> rows;
    if (_state->members) {
        // The own id and the administrator flag are found once, not per row: isAdmin() walks the
        // member list. Only an administrator gets menus, and not on their own row.
        const qint64 me = _myId();
        const bool admin = isAdmin();
        rows.reserve(size_t(_state->members->size()));
        // Read only: the list stays shared with the session's, and the rows point into it.
        for (const ChatMemberInfo &member : std::as_const(*_state->members))
            rows.push_back({member.accountId, &member, GroupMemberListModel::roleIndex(roleOf(member)), false,
                            admin && member.accountId != me});
        // The list passed has to be the very one the row pointers were taken from. The model keeps
        // a share of it, so the pointers hold even after State takes a newer list.
        _model->setRows(*_state->members, std::move(rows));
        return;
    }
    _model->setRows({}, std::move(rows));
}

// ---- The ownership offer card ------------------------------------------------------------------

bool GroupSettingsScreenController::offerShown() const
{
    if (!_session || !_started)
        return false;
    const auto offer = _session->ownershipOfferFor(_chatId);
    // Only the account the offer is made to sees the card. The test against 0 keeps an offer with
    // an unset recipient, which protobuf reads as 0, from matching when nobody is signed in.
    return offer && _myId() != 0 && offer->to_account() == _myId();
}

QString GroupSettingsScreenController::offerTitle() const
{
    if (!offerShown())
        return QString();
    const auto texts = ownershipOfferTexts(_session->ownershipOfferFor(_chatId), _myId(), _state->members, QStringLiteral("группы"));
    return texts ? texts->title : QString();
}

QString GroupSettingsScreenController::offerText() const
{
    if (!offerShown())
        return QString();
    const auto texts = ownershipOfferTexts(_session->ownershipOfferFor(_chatId), _myId(), _state->members, QStringLiteral("группы"));
    return texts ? texts->text : QString();
}

// Remembers the key of the offer now shown, which _sessionChanged compares with the current one.
void GroupSettingsScreenController::_updateOffer()
{
    _offerKey = ownershipOfferKey(_session ? _session->ownershipOfferFor(_chatId) : std::nullopt, _myId());
    Q_EMIT offerChanged();
}

void GroupSettingsScreenController::_sessionChanged()
{
    // The session's signal is not limited to offers, so the card is refreshed only when the key
    // differs.
    if (ownershipOfferKey(_session ? _session->ownershipOfferFor(_chatId) : std::nullopt, _myId()) != _offerKey)
        _updateOffer();
}

// ---- Loading ------------------------------------------------------------------------------------

void GroupSettingsScreenController::_reload()
{
    // Once the view has been asked to go home, nothing is loaded any more.
    if (!_session || _state->gone)
        return;
    // Both generations are raised before the coroutine starts, which makes every load still in
    // flight outdated.
    _runReload(this, _session, _chatId, _myId(), ++_state->reloadGeneration, ++_state->membersGeneration);
}

// Fetches the members, then for an administrator the invites and the log, and applies the results
// together at the end. For anyone else the last two stay empty, so a person who has lost
// administrator rights also loses those sections on the next reload.
QCoro::Task<void> GroupSettingsScreenController::_runReload(Self self, QPointer<TavoSession> session, qint64 chatId,
                                                            qint64 myId, int reloadGeneration, int membersGeneration)
{
    const std::optional<QList<ChatMemberInfo>> members = co_await session->loadMembers(chatId, true);
    // Either object may have gone during the wait. The session is needed for the calls below;
    // after the last of them only the controller is checked.
    if (!self || !session)
        co_return;
    std::optional<v1::InviteList> invites;
    std::optional<v1::AdminLog> log;
    // Judged on the list just fetched, so an administrator's first load fetches both.
    const bool admin = members && std::any_of(members->cbegin(), members->cend(), [myId](const ChatMemberInfo &m) {
                           return m.accountId == myId && m.isAdmin;
                       });
    if (admin) {
        // A failure leaves the invites empty and does not stop the log or the members from being
        // shown. The log is fetched the same way.
        try {
            invites = co_await session->listInvites(chatId);
        } catch (...) {
        }
        if (!self || !session)
            co_return;
        try {
            log = co_await session->adminLog(chatId);
        } catch (...) {
        }
        if (!self)
            co_return;
    }
    State &state = *self->_state;
    if (state.gone)
        co_return;
    // An empty result is stored too, which takes the page back to not loaded; _loadMembersOnly
    // keeps the old list in that case.
    if (membersGeneration == state.membersGeneration)
        state.members = members;
    if (reloadGeneration == state.reloadGeneration) {
        state.invites = std::move(invites);
        state.log = std::move(log);
    }
    // The rows come before the signals, so that whoever reads on a signal finds the model and
    // State in agreement.
    self->_rebuildRows();
    Q_EMIT self->changed();
    Q_EMIT self->offerChanged();
}

// The lighter load after people were added: invites and log stay as they are.
QCoro::Task<void> GroupSettingsScreenController::_loadMembersOnly(Self self, QPointer<TavoSession> session,
                                                                  qint64 chatId, int membersGeneration)
{
    const std::optional<QList<ChatMemberInfo>> members = co_await session->loadMembers(chatId, true);
    if (!self || !members || self->_state->gone || membersGeneration != self->_state->membersGeneration)
        co_return;
    self->_state->members = members;
    self->_rebuildRows();
    Q_EMIT self->changed();
    Q_EMIT self->offerChanged();
}

// ---- The wrapper and questions -----------------------------------------------------------------

void GroupSettingsScreenController::_wrap(Action action, QString success, std::function<void()> onSuccess)
{
    // An action asked for while another runs is dropped without a notice, not queued.
    if (_busy || !_session)
        return;
    _setBusy(true);
    _runWrapped(this, std::move(action), std::move(success), std::move(onSuccess));
}

// Runs the action, then in this order: notice, onSuccess, busy off, reload. A failed action skips
// onSuccess but still reloads, so the page shows what the server holds.
QCoro::Task<void> GroupSettingsScreenController::_runWrapped(Self self, Action action, QString success,
                                                             std::function<void()> onSuccess)
{
    // The error is kept until it is known that the controller is still there to report it.
    std::exception_ptr error;
    try {
        co_await action();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        Q_EMIT self->notice(TavoSession::friendlyError(error));
    } else {
        if (!success.isEmpty())
            Q_EMIT self->notice(success);
        if (onSuccess)
            onSuccess();
    }
    // The notice and onSuccess run outside code, and onSuccess may send the view home, so the
    // controller may be gone by now.
    if (!self)
        co_return;
    // Cleared before the reload: the person can act again while the lists are still being fetched.
    self->_setBusy(false);
    // A chat the session has forgotten (left or dissolved) is not loaded again.
    if (self->_session && self->_session->chatOf(self->_chatId))
        self->_reload();
}

// Asks the view a question and keeps what to do on a yes under a ticket, which the view gives back
// to answerConfirm.
void GroupSettingsScreenController::_confirm(const QString &title, const QString &message, const QString &confirmText,
                                             bool destructive, std::function<void()> onYes)
{
    const int ticket = ++_state->lastTicket;
    // Stored before the signal, so that a view answering from within its handler finds it.
    _state->questions.insert(ticket, std::move(onYes));
    Q_EMIT confirmRequested(ticket, title, message, confirmText, destructive);
}

void GroupSettingsScreenController::answerConfirm(int ticket, bool yes)
{
    // Taken out before it runs, so an answer counts once: a second answer or an unknown ticket
    // yields an empty function and does nothing. A no discards the question as well.
    const std::function<void()> onYes = _state->questions.take(ticket);
    if (yes && onYes)
        onYes();
}

// ---- Profile and avatar ------------------------------------------------------------------------

QString GroupSettingsScreenController::profileTitle() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? shownCleanNameUtf8(chat->title()) : QString();
}

QString GroupSettingsScreenController::profileDescription() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // Empty when there is no description, unlike descriptionText: its placeholder in the editor
    // could be saved as the group's real description.
    return chat ? shownUtf8(chat->description(), kShownLineChars) : QString();
}

void GroupSettingsScreenController::saveProfile(const QString &title, const QString &description)
{
    // The action gets its own weak session pointer and chat id instead of reading members later. A
    // QCoro task starts running at once, so the action is called right after _wrap has checked the
    // session.
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    GroupProfileChanges changes;
    changes.title = title.trimmed();
    changes.description = description.trimmed();
    _wrap([session, chatId, changes] { return session->updateGroup(chatId, changes); },
          QStringLiteral("Профиль группы сохранён"));
}

void GroupSettingsScreenController::changeAvatar()
{
    // Checked before the picker opens, as _wrap would drop the picture anyway. Picking does not
    // itself set busy, so _wrap checks once more afterwards.
    if (_busy)
        return;
    _pickAvatar(this, _imagePicker);
}

// Picking happens outside the wrapper, so a cancelled or failed pick causes neither a notice nor a
// reload. Compressing and uploading happen inside it, and there a failure is shown.
QCoro::Task<void> GroupSettingsScreenController::_pickAvatar(Self self, QPointer<QObject> pickerObject)
{
    const std::optional<QByteArray> picked = co_await pickGroupPicture(pickerObject);
    if (!self || !picked)
        co_return;
    QPointer<TavoSession> session = self->_session;
    const qint64 chatId = self->_chatId;
    const QByteArray bytes = *picked;
    self->_wrap(
        [session, chatId, bytes]() -> QCoro::Task<void> {
            // The inner lambda captures nothing and takes parameters, because a coroutine keeps
            // copies of its parameters in its own frame, while captures belong to the closure
            // object and go with it.
            return [](QPointer<TavoSession> s, qint64 id, QByteArray b) -> QCoro::Task<void> {
                const QByteArray compressed = co_await compressAvatarBytes(b);
                // Thrown, not returned: _runWrapped turns the exception into a notice, whereas a
                // plain return would announce success.
                if (!s)
                    throw TavoStateError(stateText::noConnection());
                const QString fileId = co_await s->uploadAvatar(id, compressed);
                if (!s)
                    throw TavoStateError(stateText::noConnection());
                GroupProfileChanges changes;
                changes.avatarFileId = fileId;
                co_await s->updateGroup(id, changes);
            }(session, chatId, bytes);
        },
        QStringLiteral("Аватар обновлён"));
}

// ---- Leaving and dissolving --------------------------------------------------------------------

void GroupSettingsScreenController::leave()
{
    if (!_session)
        return;
    // Checked before asking, so nobody confirms something that cannot be carried out now.
    if (_session->state() != SessionState::online) {
        Q_EMIT notice(kOfflinePendingNote);
        return;
    }
    _confirm(QStringLiteral("Выйти из группы?"), QString(), QStringLiteral("Да"), false,
             [this] { _leaveOrDissolve(false); });
}

void GroupSettingsScreenController::dissolve()
{
    if (!_session)
        return;
    if (_session->state() != SessionState::online) {
        Q_EMIT notice(kOfflinePendingNote);
        return;
    }
    _confirm(QStringLiteral("Расформировать группу и удалить чат?"),
             QStringLiteral("Группа и переписка будут удалены у всех участников. Восстановить их будет невозможно."),
             QStringLiteral("Расформировать"), true, [this] { _leaveOrDissolve(true); });
}

// Two events can send the view home: the action's answer and the look after 600 ms. With an answer
// at 200 ms the look finds the chat gone. With an answer at 900 ms the look finds it still known
// and sets goneCheckPassed, and onSuccess then checks again.
void GroupSettingsScreenController::_leaveOrDissolve(bool dissolve)
{
    // _wrap makes the same test, but without this one the timer would be started even for a
    // dropped action.
    if (_busy || !_session)
        return;
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    // Clears what an earlier, failed attempt may have left set.
    _state->goneCheckPassed = false;
    Self self(this);
    _wrap([session, chatId, dissolve] { return dissolve ? session->deleteGroup(chatId) : session->leaveGroup(chatId); },
          QString(), [self] {
              // Answered after the 600 ms look: go home now, while the screen is shown.
              if (self && self->_state->goneCheckPassed)
                  self->_checkGone();
          });
    // Started whatever the action's outcome. If it failed, the session still knows the chat and
    // the look changes nothing.
    startTimer(kGoneCheck, this, [self] {
        if (!self)
            return;
        self->_state->goneCheckPassed = true;
        self->_checkGone();
    });
}

void GroupSettingsScreenController::_checkGone()
{
    if (_state->gone || !_session || _session->chatOf(_chatId))
        return;
    // Set before the signal: both paths may get here, and the view is to be asked once. From then
    // on loads are neither started nor applied.
    _state->gone = true;
    Q_EMIT leftGroup();
}

// ---- Members and rights ------------------------------------------------------------------------

QVariantMap GroupSettingsScreenController::memberSheet(qint64 accountId) const
{
    // The member may have left the list since the row was drawn; the view then gets an empty map.
    const ChatMemberInfo *member = _state->member(accountId);
    if (!member)
        return {};
    return {{QStringLiteral("name"), sheetName(*member)}, {QStringLiteral("isAdmin"), member->isAdmin}};
}

void GroupSettingsScreenController::promote(qint64 accountId)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    // No success text is given: the reload after the action shows the new role in the member's
    // row.
    _wrap([session, chatId, accountId] {
        return session->setMemberRights(chatId, accountId, v1::MEMBER_ACTION_PROMOTE);
    });
}

void GroupSettingsScreenController::demote(qint64 accountId)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    _wrap([session, chatId, accountId] {
        return session->setMemberRights(chatId, accountId, v1::MEMBER_ACTION_DEMOTE);
    });
}

void GroupSettingsScreenController::removeMember(qint64 accountId)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    Self self(this);
    // Only the question is put here; the busy test is left to _wrap, at the time of the answer.
    _confirm(QStringLiteral("Исключить участника?"), QString(), QStringLiteral("Да"), false, [=] {
        if (self)
            self->_wrap([session, chatId, accountId] { return session->removeGroupMember(chatId, accountId); },
                        QStringLiteral("Участник исключён"));
    });
}

// Keeps only the bits the sheet may edit. rightsMaskOf applies the same limit, so what is shown
// and what is sent agree.
quint64 GroupSettingsScreenController::rightsWorkingSet(quint64 mask) { return mask & Rights::groupEditable; }

quint64 GroupSettingsScreenController::rightsMaskOf(const QList<quint64> &tickedBits)
{
    quint64 mask = 0;
    // Combined with OR, not added, so a bit given twice does no harm: 1, 4 and 4 give 5 before the
    // limit below.
    for (const quint64 bit : tickedBits)
        mask |= bit;
    return mask & Rights::groupEditable;
}

QString GroupSettingsScreenController::rightsTitle(qint64 accountId) const
{
    const ChatMemberInfo *member = _state->member(accountId);
    return QStringLiteral("Права: ") + (member ? sheetName(*member) : QString());
}

QVariantList GroupSettingsScreenController::rightsRows(qint64 accountId) const
{
    const ChatMemberInfo *member = _state->member(accountId);
    // A member no longer in the list is treated as having no rights, so every line comes out
    // unticked.
    const quint64 working = rightsWorkingSet(member ? member->rights : 0);
    QVariantList rows;
    for (const RightLine &line : kRightLines)
        rows.append(QVariantMap{{QStringLiteral("bit"), line.bit},
                                {QStringLiteral("label"), QString::fromUtf8(line.label)},
                                {QStringLiteral("description"), QString::fromUtf8(line.description)},
                                {QStringLiteral("checked"), (working & line.bit) != 0}});
    return rows;
}

void GroupSettingsScreenController::saveRights(qint64 accountId, const QVariantList &tickedBits)
{
    QList<quint64> bits;
    // A value that is not a number converts to 0 and so adds nothing to the mask.
    for (const QVariant &bit : tickedBits)
        bits.append(bit.toULongLong());
    const quint64 mask = rightsMaskOf(bits);
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    _wrap([session, chatId, accountId, mask] {
        return session->setMemberRights(chatId, accountId, v1::MEMBER_ACTION_SET_MASK, mask);
    });
}

QString GroupSettingsScreenController::ownershipSheetTitle(qint64 accountId) const
{
    const ChatMemberInfo *member = _state->member(accountId);
    return QStringLiteral("Передать владение: ") + (member ? sheetName(*member) : QString());
}

void GroupSettingsScreenController::offerOwnership(qint64 accountId, bool stayAdmin)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    _wrap([session, chatId, accountId, stayAdmin] { return session->offerOwnership(chatId, accountId, stayAdmin); },
          QStringLiteral("Предложение отправлено — владение сменится после принятия"));
}

void GroupSettingsScreenController::respondOffer(bool accept)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    // The reload that follows fetches the members again, and with them the roles after the answer.
    _wrap([session, chatId, accept] { return session->respondOwnershipOffer(chatId, accept); });
}

void GroupSettingsScreenController::openAddMembers(AddMembersSheetController *sheet)
{
    if (!sheet || !_session)
        return;
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    Self self(this);
    sheet->beginOnConnection(session, chatId, AddMembersSheetController::AddAs::member,
                             [self, session, chatId](QStringList added) {
                                 // An empty list means that nobody was added, so there is nothing
                                 // to load.
                                 if (!self || !session || added.isEmpty())
                                     return;
                                 // Goes past _wrap, so the page does not turn busy. Raising the
                                 // generation first makes this list win over a reload still under
                                 // way.
                                 _loadMembersOnly(self, session, chatId, ++self->_state->membersGeneration);
                             });
}

// ---- Invite links ------------------------------------------------------------------------------

void GroupSettingsScreenController::createInvite(int durationSeconds, int maxUses)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    // Zero or a negative number means no limit is sent: 3600 is passed on as 3600, 0 as nothing.
    // The number of uses is treated the same way.
    const std::optional<qint32> duration = durationSeconds > 0 ? std::optional<qint32>(durationSeconds) : std::nullopt;
    const std::optional<qint32> uses = maxUses > 0 ? std::optional<qint32>(maxUses) : std::nullopt;
    _wrap([session, chatId, duration, uses]() -> QCoro::Task<void> {
        return [](QPointer<TavoSession> s, qint64 id, std::optional<qint32> d, std::optional<qint32> u) -> QCoro::Task<void> {
            const QString link = co_await s->createInvite(id, d, u);
            // Reached only when the link was made, so a failure leaves the clipboard as it was and
            // the success text holds when it appears.
            QGuiApplication::clipboard()->setText(link);
        }(session, chatId, duration, uses);
    }, QStringLiteral("Ссылка создана и скопирована"));
}

void GroupSettingsScreenController::copyInvite(const QString &token)
{
    // Builds the link with the same prefix as invites() does; the two have to be changed together.
    QGuiApplication::clipboard()->setText(QStringLiteral("tavo://join/") + token);
    Q_EMIT notice(QStringLiteral("Ссылка скопирована"));
}

void GroupSettingsScreenController::revokeInvite(const QString &token)
{
    QPointer<TavoSession> session = _session;
    const qint64 chatId = _chatId;
    Self self(this);
    // Captured by value: the token is a reference parameter, and the answer comes after this call
    // may have returned.
    _confirm(QStringLiteral("Отозвать ссылку?"), QString(), QStringLiteral("Да"), false, [=] {
        if (self)
            self->_wrap([session, chatId, token] { return session->revokeInvite(chatId, token); });
    });
}

} // namespace tavo
