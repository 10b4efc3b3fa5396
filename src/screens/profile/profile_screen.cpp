// The own profile editor's controller: the account read from the session, the edit dialogs'
// descriptions, and the saves, which run one after another through one queue.

#include "screens/profile/profile_screen.h"

#include "session/call_engine.h"
#include "session/session.h"
#include "ui/image_picker.h"

#include <deque>

namespace tavo {

namespace {

// These keys make a round trip: editField hands one to the view, and submitField gets it back and
// compares it as plain text. A key that matches none of the three saves nothing and raises no
// notice.
const QString kFieldName = QStringLiteral("name");
const QString kFieldUsername = QStringLiteral("username");
const QString kFieldBio = QStringLiteral("bio");

// The picked avatar is fitted into this square.
constexpr QSize kAvatarBox{1024, 1024};

// The display name sent along with every change: the one the session holds now.
QString currentDisplayName(const TavoSession &session)
{
    return session.me() ? QString::fromStdString(session.me()->display_name()) : QString();
}

} // namespace

// One queued change, holding only the value that differs. The display name sent with it is left
// out on purpose: _drain reads it from the session at sending time, so an earlier name change in
// the queue is not undone by a later bio.
struct ProfileScreenController::Save {
    enum class Kind { name, username, bio, avatar, clearAvatar };
    Kind kind;
    QString text;     // the new name, username or bio
    QByteArray image; // the avatar's PNG
};

// Shared with the running drain, which outlives a closed page.
struct ProfileScreenController::SaveQueue {
    // Saves still waiting, the next one in front; the one being sent has already been taken out.
    std::deque<Save> saves;
    // True from the start of _drain to its end, which keeps a second drain from starting on the
    // same queue.
    bool running = false;
};

ProfileScreenController::ProfileScreenController(QObject *parent)
    : SessionBoundController(parent), _queue(std::make_shared<SaveQueue>())
{
}

ProfileScreenController::~ProfileScreenController() = default;

void ProfileScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &ProfileScreenController::_onSessionChanged);
}

// Unlike _onSessionChanged, this announces without comparing, and it records the new account so
// that later change notifications are measured against it.
void ProfileScreenController::sessionReplaced()
{
    _shownAccount = _session && _session->me() ? QByteArray::fromStdString(_session->me()->SerializeAsString())
                                               : QByteArray();
    Q_EMIT accountChanged();
}

void ProfileScreenController::setImagePicker(QObject *picker)
{
    if (picker == _imagePicker)
        return;
    _imagePicker = picker;
    Q_EMIT imagePickerChanged();
}

void ProfileScreenController::_onSessionChanged()
{
    // The session announces every change of its model; the page rebuilds only when its own
    // account changed.
    const QByteArray now = _session && _session->me() ? QByteArray::fromStdString(_session->me()->SerializeAsString())
                                                      : QByteArray();
    // Serialised bytes stand in for a field-by-field comparison, so a change to any field of the
    // account counts. Equal accounts that happened to serialise differently would cost only one
    // extra signal.
    if (now == _shownAccount)
        return;
    _shownAccount = now;
    Q_EMIT accountChanged();
}

bool ProfileScreenController::hasAccount() const
{
    return _session && _session->me().has_value();
}

QString ProfileScreenController::displayName() const
{
    return _session ? currentDisplayName(*_session) : QString();
}

QString ProfileScreenController::name() const
{
    const QString shown = displayName();
    // The placeholder is for display only; editName takes displayName(), so an unset name opens an
    // empty dialog instead of one filled with this text.
    return shown.isEmpty() ? QStringLiteral("(имя не задано)") : shown;
}

QString ProfileScreenController::username() const
{
    return hasAccount() ? QString::fromStdString(_session->me()->username()) : QString();
}

QString ProfileScreenController::bio() const
{
    return hasAccount() ? QString::fromStdString(_session->me()->bio()) : QString();
}

QString ProfileScreenController::bioText() const
{
    const QString text = bio();
    return text.isEmpty() ? QStringLiteral("Не задано") : text;
}

QString ProfileScreenController::avatarFileId() const
{
    return hasAccount() ? QString::fromStdString(_session->me()->avatar_file_id()) : QString();
}

bool ProfileScreenController::busy() const
{
    // Both halves are needed: the list covers a save queued before its drain starts, and the flag
    // covers the last save, which has left the list but is still being sent.
    return _queue->running || !_queue->saves.empty();
}

// ---- The edit dialogs -------------------------------------------------------------------------

void ProfileScreenController::editName()
{
    Q_EMIT editField(kFieldName, QStringLiteral("Отображаемое имя"), QStringLiteral("Имя"), displayName(), QString(), 64,
                     false, QString());
}

void ProfileScreenController::editUsername()
{
    Q_EMIT editField(kFieldUsername, QStringLiteral("Смена @username"), QStringLiteral("Новый адрес"), username(),
                     QStringLiteral("3–32 символа: латиница, цифры, «_». Ссылки и контакты по id не пострадают."),
                     32, false, QStringLiteral("@"));
}

void ProfileScreenController::editBio()
{
    Q_EMIT editField(kFieldBio, QStringLiteral("О себе"), QStringLiteral("Описание"), bio(), QString(), 280, true,
                     QString());
}

void ProfileScreenController::submitField(const QString &field, const QString &initial, const QString &text)
{
    // The comparison is with the text the dialog opened with, not with the account as it is now,
    // and nothing is trimmed: "Anna" to "Anna " is saved.
    if (text == initial)
        return;
    if (field == kFieldName)
        _enqueue({Save::Kind::name, text, {}});
    else if (field == kFieldUsername)
        _enqueue({Save::Kind::username, text, {}});
    else if (field == kFieldBio)
        _enqueue({Save::Kind::bio, text, {}});
}

// ---- The avatar -------------------------------------------------------------------------------

void ProfileScreenController::changeAvatar()
{
    if (_picking || busy())
        return;
    _pickAvatar(this, _imagePicker);
}

void ProfileScreenController::clearAvatar()
{
    if (busy())
        return;
    _enqueue({Save::Kind::clearAvatar, {}, {}});
}

QCoro::Task<void> ProfileScreenController::_pickAvatar(Self self, QPointer<QObject> pickerObject)
{
    ImagePicker *picker = asImagePicker(pickerObject.data());
    std::optional<QByteArray> picked;
    // Set before the first suspension, so a second changeAvatar is turned away while the picker is
    // open. busy() does not include this flag, and field edits can still be queued meanwhile.
    self->_picking = true;
    try {
        // Thrown inside the try so that a missing picker ends like a failed pick, with the flag
        // reset and a notice shown.
        if (!picker)
            throw PlatformUnsupportedError();
        picked = co_await picker->pickImage(kAvatarBox);
    } catch (...) {
        if (self) {
            self->_picking = false;
            Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        }
        co_return;
    }
    // The page may have closed while the picker was open; the picture is then dropped, since
    // nothing was queued yet.
    if (!self)
        co_return;
    self->_picking = false;
    if (!picked || picked->isEmpty())
        co_return;
    // Field saves queued during the pick go first; the avatar joins behind them.
    self->_enqueue({Save::Kind::avatar, {}, *picked});
}

// ---- The saves --------------------------------------------------------------------------------

void ProfileScreenController::_enqueue(Save save)
{
    if (!_session)
        return;
    // Taken before the push, so busyChanged fires only on going from idle to busy. A name and a
    // bio submitted in quick succession give one signal at the start and one when the queue is
    // empty.
    const bool wasBusy = busy();
    _queue->saves.push_back(std::move(save));
    if (!wasBusy)
        Q_EMIT busyChanged();
    if (!_queue->running)
        _drain(this, _session, _queue);
}

// Static, with the queue held by shared_ptr and the page and session by QPointer: after each
// co_await either object may be gone, while the queue stays valid for the remaining saves.
QCoro::Task<void> ProfileScreenController::_drain(Self self, QPointer<TavoSession> session,
                                                  std::shared_ptr<SaveQueue> queue)
{
    queue->running = true;
    while (!queue->saves.empty()) {
        // Copied out before the pop, because the values must last across the suspensions below
        // while _enqueue may add to the list.
        const Save save = queue->saves.front();
        queue->saves.pop_front();
        if (!session)
            break;
        QString success;
        // The try sits inside the loop, so a failed save gives its notice and the next one is
        // still sent.
        try {
            switch (save.kind) {
            case Save::Kind::name:
                co_await session->updateProfileEx(save.text);
                break;
            case Save::Kind::username:
                co_await session->updateProfileEx(currentDisplayName(*session), std::nullopt, std::nullopt, save.text);
                success = QStringLiteral("@username обновлён");
                break;
            case Save::Kind::bio:
                co_await session->updateProfileEx(currentDisplayName(*session), std::nullopt, save.text);
                break;
            case Save::Kind::avatar: {
                const v1::Attachment uploaded = co_await session->uploadMedia(
                    0, save.image, QStringLiteral("image/png"), QStringLiteral("avatar.png"), 0, 0, 0, {}, false);
                // The session can disappear during the upload, and the next call dereferences it.
                // Throwing takes the common failure path below.
                if (!session)
                    throw TavoStateError(stateText::noConnection());
                co_await session->updateProfileEx(currentDisplayName(*session),
                                                  QString::fromStdString(uploaded.file_id()));
                success = QStringLiteral("Аватар обновлён");
                break;
            }
            case Save::Kind::clearAvatar:
                // An empty file id is passed explicitly here; the name save leaves that argument
                // out altogether.
                co_await session->updateProfileEx(currentDisplayName(*session), QString());
                break;
            }
        } catch (...) {
            success.clear();
            if (self)
                Q_EMIT self->notice(TavoSession::friendlyError(std::current_exception()));
        }
        if (self && !success.isEmpty())
            Q_EMIT self->notice(success);
    }
    // Matters after the break for a lost session: saves left over would otherwise keep busy()
    // true.
    queue->saves.clear();
    // Reset before the signal, so that a view reading busy in response sees false.
    queue->running = false;
    if (self)
        Q_EMIT self->busyChanged();
}

} // namespace tavo
