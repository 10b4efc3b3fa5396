// The group creation wizard's controller: the draft, the steps, the people and the creation.

#include "screens/groups/group_inputs.h"
#include "screens/groups/group_create_wizard.h"

#include "session/session.h"
#include "text/drafts.h"
#include "text/shown_text.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tavo {

using namespace std::chrono_literals;

namespace {

// Drives a three-step form whose title, description, selection and avatar live in the static
// GroupDraft, while the step, the search and the busy flag belong to the controller. start fills
// the form and the candidate list, and needs a session. Typing in the search field goes through
// setQuery, a timer and _lookup, which answers from memory or starts a request; _queryGeneration
// ties each answer to the text it was asked for. create copies the draft into a coroutine that can
// outlive the controller. While _busy is set, steps, selection, avatar picking and a second
// creation are refused.
constexpr auto kDebounce = 300ms;

// People's names as the wizard shows them, cut to a name's length (shownText); the usernames it
// keeps and sends stay whole.
QString titleOf(const QString &username, const QString &displayName)
{
    // Borrows the title rule of GroupCandidate, so looked-up people and private chats are named
    // alike.
    return shownCleanName(GroupCandidate{username, displayName}.title());
}

QString atUsername(const QString &username)
{
    return QStringLiteral("@") + shownCleanName(username);
}

// A failed write is only logged and the values in GroupDraft's memory stay, so the wizard goes on
// working. The argument completes the message: "saved" gives "the group draft was not saved".
void saveQuietly(const char *what)
{
    try {
        GroupDraft::persistNonSecrets();
    } catch (const TavoError &e) {
        std::fprintf(stderr, "tavo.groups: the group draft was not %s: %s\n", what, qUtf8Printable(e.text()));
    }
}

} // namespace

GroupCreateWizardController::GroupCreateWizardController(QObject *parent) : SessionBoundController(parent)
{
    // A public, replaceable function, so the delay can be run without waiting. The context object
    // matters: QTimer drops the call if that object is destroyed first.
    startTimer = [](std::chrono::milliseconds delay, QObject *context, std::function<void()> fire) {
        QTimer::singleShot(delay, context, std::move(fire));
    };
}

GroupCreateWizardController::~GroupCreateWizardController() = default;

void GroupCreateWizardController::setImagePicker(QObject *picker)
{
    if (picker == _imagePicker)
        return;
    _imagePicker = picker;
    Q_EMIT imagePickerChanged();
}

void GroupCreateWizardController::componentComplete()
{
    _complete = true;
    start();
}

// Without a session it returns before _started is set, so a later call can still do the work;
// after one full run further calls do nothing, which keeps the candidates from being appended
// twice.
void GroupCreateWizardController::start()
{
    if (_started || !_session)
        return;
    _started = true;
    // A draft of this run shows at once; the stored one fills only what is still empty.
    _title = GroupDraft::title;
    // Copied before load, because what is already in memory takes precedence: a title "Trip" here
    // survives whatever load brings, while an empty description is filled from the loaded one.
    _description = GroupDraft::description;
    try {
        GroupDraft::load();
    } catch (const TavoError &e) {
        std::fprintf(stderr, "tavo.groups: the group draft was not read: %s\n", qUtf8Printable(e.text()));
    }
    if (_title.isEmpty() && !GroupDraft::title.isEmpty())
        _title = GroupDraft::title;
    if (_description.isEmpty() && !GroupDraft::description.isEmpty())
        _description = GroupDraft::description;
    // Read once: the list does not follow later changes of the chat list.
    for (const GroupCandidate &candidate : _session->groupCandidates())
        _candidates.append({candidate.username, candidate.displayName});
    Q_EMIT titleChanged();
    Q_EMIT descriptionChanged();
    Q_EMIT changed();
}

// ---- The draft and the frame -------------------------------------------------------------------

void GroupCreateWizardController::_saveDraft()
{
    GroupDraft::title = _title;
    // Only the stored copy is trimmed. The field keeps its spaces, so a person can type a space
    // before the next word.
    GroupDraft::description = _description.trimmed();
    saveQuietly("saved");
}

void GroupCreateWizardController::setTitle(const QString &title)
{
    if (title == _title)
        return;
    _title = title;
    _saveDraft();
    Q_EMIT titleChanged();
    // Needed besides titleChanged because nextEnabled and avatarName depend on the title but
    // notify through changed. setDescription has no such dependants and leaves it out.
    Q_EMIT changed();
}

void GroupCreateWizardController::setDescription(const QString &description)
{
    if (description == _description)
        return;
    _description = description;
    _saveDraft();
    Q_EMIT descriptionChanged();
}

QString GroupCreateWizardController::appBarTitle() const
{
    switch (_step) {
    case 1: return QStringLiteral("Добавить участников");
    case 2: return QStringLiteral("Подтвердите создание");
    default: return QStringLiteral("Новая группа");
    }
}

// A title of spaces blocks only step 0. Later steps do not test it here; create checks the trimmed
// title again.
bool GroupCreateWizardController::nextEnabled() const
{
    return !_busy && (_step != 0 || !_title.trimmed().isEmpty());
}

QString GroupCreateWizardController::avatarName() const
{
    const QString trimmed = _title.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed;
}

QByteArray GroupCreateWizardController::avatarBytes() const
{
    return GroupDraft::avatarBytes.value_or(QByteArray());
}

// A step outside 0 to 2 is ignored, and so is any move during a creation.
void GroupCreateWizardController::goTo(int step)
{
    if (step < 0 || step > 2 || _busy)
        return;
    if (step == 0)
        _saveDraft();
    _step = step;
    _error.clear();
    if (step != 1) {
        // Makes a waiting timer or a running request stale, so that neither can bring back a
        // result after the search is cleared here.
        ++_queryGeneration;
        _found.reset();
        _lookupError.clear();
        _searching = false;
        if (!_query.isEmpty()) {
            _query.clear();
            Q_EMIT queryChanged();
        }
    }
    Q_EMIT changed();
}

// Returns true even when goTo refuses because a creation is running: the back press is then used
// up and the page stays where it is.
bool GroupCreateWizardController::handleBack()
{
    if (_step == 0)
        return false;
    goTo(_step - 1);
    return true;
}

// ---- People -------------------------------------------------------------------------------------

QStringList GroupCreateWizardController::selected() const { return GroupDraft::selected; }

// Only private chats are known by display name here. Someone chosen through the username lookup is
// not in _candidates, so their chip shows "@username".
QString GroupCreateWizardController::_nameOf(const QString &username) const
{
    for (const Candidate &candidate : _candidates)
        if (candidate.username == username && !candidate.displayName.isEmpty())
            return shownCleanName(candidate.displayName);
    return atUsername(username);
}

void GroupCreateWizardController::toggle(const QString &username)
{
    if (_busy || username.isEmpty())
        return;
    // The comparison is exact, case included. Appending keeps the order of choice, and someone
    // removed and chosen again goes to the end.
    if (GroupDraft::selected.contains(username))
        GroupDraft::selected.removeAll(username);
    else
        GroupDraft::selected.append(username);
    _saveDraft();
    Q_EMIT changed();
}

QVariantList GroupCreateWizardController::chips() const
{
    QVariantList out;
    for (const QString &username : GroupDraft::selected)
        out.append(QVariantMap{{QStringLiteral("username"), username},
                               {QStringLiteral("label"), _nameOf(username)},
                               {QStringLiteral("subtitle"), atUsername(username)}});
    return out;
}

QString GroupCreateWizardController::participantsLine() const
{
    if (GroupDraft::selected.isEmpty())
        return QStringLiteral("Без участников — пригласите позже в настройках группы");
    return QStringLiteral("Участники: %1").arg(GroupDraft::selected.size());
}

// Built anew on each read. With "An" in the field the query is "an", which matches "joanna" as
// well as "Anna", in the username or the display name.
QVariantList GroupCreateWizardController::candidates() const
{
    const QString query = bareGroupUsername(_query).toLower();
    QList<const Candidate *> kept;
    for (const Candidate &candidate : _candidates)
        if (query.isEmpty() || candidate.username.toLower().contains(query)
            || candidate.displayName.toLower().contains(query))
            kept.append(&candidate);
    // Sorts pointers, which stay valid because _candidates does not change here. Equal titles keep
    // the order in which the candidates were read.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate *a, const Candidate *b) {
        return titleOf(a->username, a->displayName).toLower() < titleOf(b->username, b->displayName).toLower();
    });
    QVariantList out;
    for (const Candidate *candidate : kept)
        out.append(QVariantMap{{QStringLiteral("username"), candidate->username},
                               {QStringLiteral("title"), titleOf(candidate->username, candidate->displayName)},
                               {QStringLiteral("subtitle"), atUsername(candidate->username)},
                               {QStringLiteral("checked"), GroupDraft::selected.contains(candidate->username)}});
    return out;
}

bool GroupCreateWizardController::lookupTileShown() const
{
    if (!_found)
        return false;
    // Someone from the private chats already has a row in the list, so the tile would show them
    // twice.
    return std::none_of(_candidates.cbegin(), _candidates.cend(),
                        [this](const Candidate &c) { return c.username == _found->username; });
}

QString GroupCreateWizardController::lookupTitle() const
{
    return _found ? titleOf(_found->username, _found->displayName) : QString();
}

QString GroupCreateWizardController::lookupSubtitle() const
{
    return _found ? atUsername(_found->username) + QStringLiteral(" · по @username") : QString();
}

QString GroupCreateWizardController::lookupUsername() const { return _found ? _found->username : QString(); }

bool GroupCreateWizardController::lookupChecked() const
{
    return _found && GroupDraft::selected.contains(_found->username);
}

QString GroupCreateWizardController::hint() const
{
    // Any row, found account or lookup error replaces the hint. The text then depends on whether
    // something was typed.
    if (!candidates().isEmpty() || _found || !_lookupError.isEmpty())
        return QString();
    return bareGroupUsername(_query).isEmpty() ? QStringLiteral("Пока нет личных чатов. Введите @username, чтобы найти человека.")
                                      : QStringLiteral("В личных чатах такого нет. Введите @username целиком, чтобы найти.");
}

void GroupCreateWizardController::setQuery(const QString &query)
{
    if (query == _query)
        return;
    _query = query;
    // Timers are not cancelled; they just find their number outdated. If "an" gets 5 and "ann"
    // gets 6, the timer of "an" fires, sees 6 and does nothing.
    const int generation = ++_queryGeneration;
    _found.reset();
    _lookupError.clear();
    const QString name = bareGroupUsername(query);
    // A single character is not looked up, though it still filters the candidates.
    if (name.size() >= 2) {
        Self self(this);
        startTimer(kDebounce, this, [self, name, generation] {
            if (self && generation == self->_queryGeneration)
                self->_lookup(name, generation);
        });
    } else {
        _searching = false;
    }
    Q_EMIT queryChanged();
    Q_EMIT changed();
}

void GroupCreateWizardController::_lookup(const QString &username, int generation)
{
    // Someone already selected has a chip, so no tile and no request are needed.
    if (GroupDraft::selected.contains(username)) {
        _searching = false;
        Q_EMIT changed();
        return;
    }
    for (const Candidate &candidate : _candidates) {
        // A private chat with this username, in any letter case, answers without a request. It is
        // stored with its own spelling, the one lookupTileShown compares.
        if (candidate.username.compare(username, Qt::CaseInsensitive) == 0) {
            _found = candidate;
            _searching = false;
            Q_EMIT changed();
            return;
        }
    }
    if (!_session)
        return;
    _searching = true;
    Q_EMIT changed();
    _runLookup(this, _session, username, generation);
}

// Static, with copies of its arguments, so it can finish after the controller is gone. Only
// success sets found and only a failure sets error, and both are written back so that neither
// keeps a value from an earlier query.
QCoro::Task<void> GroupCreateWizardController::_runLookup(Self self, QPointer<TavoSession> session, QString username,
                                                          int generation)
{
    std::optional<Candidate> found;
    QString error;
    try {
        const v1::Account account = co_await session->lookupProfile(username);
        found = Candidate{QString::fromStdString(account.username()), QString::fromStdString(account.display_name())};
    } catch (...) {
        error = TavoSession::friendlyError(std::current_exception());
    }
    // An answer for a query that is no longer the field's is dropped.
    if (!self || generation != self->_queryGeneration)
        co_return;
    self->_found = found;
    self->_lookupError = error;
    self->_searching = false;
    Q_EMIT self->changed();
}

// ---- The avatar ---------------------------------------------------------------------------------

void GroupCreateWizardController::pickAvatar()
{
    if (_busy)
        return;
    _runPick(this, _imagePicker);
}

QCoro::Task<void> GroupCreateWizardController::_runPick(Self self, QPointer<QObject> pickerObject)
{
    // The controller may be destroyed while the picker is open; the picked image is then dropped
    // and the draft keeps its former avatar.
    const std::optional<QByteArray> avatar = co_await pickGroupAvatar(pickerObject);
    if (!self || !avatar)
        co_return; // the avatar stays as it was
    GroupDraft::avatarBytes = *avatar;
    Q_EMIT self->changed();
}

// ---- The creation -------------------------------------------------------------------------------

void GroupCreateWizardController::create()
{
    const QString title = _title.trimmed();
    if (_busy || title.isEmpty() || !_session)
        return;
    // Set before the coroutine starts, so a second tap cannot create a second group. The draft's
    // values are passed as copies and later edits do not reach this creation.
    _busy = true;
    _error.clear();
    Q_EMIT changed();
    _runCreate(this, _session, title, _description.trimmed(), GroupDraft::selected, GroupDraft::createKey,
               GroupDraft::avatarBytes);
}

// Only a failed createGroup stops the work: it shows the error, frees the wizard and leaves the
// draft in place for another try. From then on the group exists, so a failed description or avatar
// only becomes the note sent with created.
QCoro::Task<void> GroupCreateWizardController::_runCreate(Self self, QPointer<TavoSession> session, QString title,
                                                          QString description, QStringList members, QString createKey,
                                                          std::optional<QByteArray> avatar)
{
    qint64 chatId = 0;
    // Made before the co_await: GCC 12 destroys a conditional's temporary twice inside one.
    std::optional<QString> key;
    if (!createKey.isEmpty())
        key = createKey;
    try {
        chatId = co_await session->createGroup(title, members, key);
    } catch (...) {
        if (self) {
            self->_error = TavoSession::friendlyError(std::current_exception());
            self->_busy = false;
            Q_EMIT self->changed();
        }
        // Returned also without a controller, since the steps below need a chat id.
        co_return;
    }
    QString note;
    if (!description.isEmpty()) {
        try {
            // Checked again because the session may have gone during the previous co_await.
            if (!session)
                throw TavoStateError(stateText::noConnection());
            GroupProfileChanges changes;
            changes.description = description;
            co_await session->updateGroup(chatId, changes);
        } catch (...) {
            note = QStringLiteral("Группа создана, но описание не сохранилось: ")
                 + TavoSession::friendlyError(std::current_exception());
        }
    }
    if (avatar) {
        try {
            co_await setGroupAvatar(session, chatId, *avatar);
        } catch (...) {
            note = QStringLiteral("Группа создана, но аватар не загрузился: ")
                 + TavoSession::friendlyError(std::current_exception())
                 + QStringLiteral(". Добавить можно в настройках группы.");
        }
    }
    // The group exists whatever the draft store does now: a failed clear is logged, and the
    // wizard still opens the group.
    try {
        // Runs before the check of self, so the draft of a group that now exists is cleared even
        // if the wizard was closed meanwhile.
        GroupDraft::clear();
    } catch (const TavoError &e) {
        std::fprintf(stderr, "tavo.groups: the group draft was not cleared: %s\n", qUtf8Printable(e.text()));
    }
    if (!self)
        co_return;
    self->_busy = false;
    Q_EMIT self->changed();
    Q_EMIT self->created(chatId, note);
}

} // namespace tavo
