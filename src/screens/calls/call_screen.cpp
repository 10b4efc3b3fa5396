// The call screen's controller: the rules of what the page shows, read afresh from the engine on
// every notification, and the engine operations behind its buttons. The invite flow's steps after
// each await first check that the controller (and with it the page) is still there.

#include "screens/calls/call_screen.h"

#include "calls/call_service.h"
#include "contracts/calls.pb.h"
#include "contracts/model.pb.h"
#include "session/session.h"
#include "store/model.h"
#include "text/file_names.h"
#include "text/shown_text.h"

#include <QVideoFrame>
#include <QVideoSink>

namespace tavo {

namespace v1 = tavo::v1;

namespace {

// Pads with a leading zero: 5 gives "05", 12 stays "12".
QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// Decides who counts as being in the call: present() drops a participant in any state but these
// two.
bool presentState(int state) { return state == 1 || state == 2; }

// A member as the call's page names it: the display name, else the username, cut to a name's
// length (shownText).
QString shownMemberName(const ChatMemberInfo &member)
{
    // memberName and the invite list both take names from here, so a person reads the same in
    // either place.
    return shownPersonName(member.displayName, member.username);
}

} // namespace

CallScreenController::CallScreenController(QObject *parent) : SessionBoundController(parent)
{
    _ticker.setInterval(1000);
    connect(&_ticker, &QTimer::timeout, this, &CallScreenController::changed);
}

CallScreenController::~CallScreenController() = default;

// ---- Texts ----------------------------------------------------------------------------------------

QString CallScreenController::talkTime(qint64 ms)
{
    // A negative time counts as zero, and the fraction of a second is dropped, not rounded: 65 999
    // ms is 65 s and reads "01:05".
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    const QString minutesSeconds = twoDigits(seconds / 60 % 60) + QLatin1Char(':') + twoDigits(seconds % 60);
    // Hours appear once there are any: 3 665 000 ms gives "1:01:05". The minutes are taken modulo
    // 60 above, so they do not run past 59.
    if (seconds < 3600)
        return minutesSeconds;
    return QString::number(seconds / 3600) + QLatin1Char(':') + minutesSeconds;
}

// Unlike talkTime, keeps the hours at zero as well: 65 000 ms gives "0:01:05". The pill and the
// conversation's banner use this form.
QString CallScreenController::clockTime(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QString::number(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':')
        + twoDigits(seconds % 60);
}

QString CallScreenController::statusOf(const QString &base, bool mediaBusy, const QString &connState,
                                       bool screenSharing)
{
    // The order is the priority: a running media operation hides a lost connection, and either one
    // replaces `base` whole, while screen sharing just adds to it.
    if (mediaBusy)
        return QStringLiteral("Настраиваем видео…");
    if (connState == QLatin1String("Disconnected") || connState == QLatin1String("Failed"))
        return QStringLiteral("Переподключение…");
    // With a base of "01:05" this gives "01:05 · Идёт демонстрация экрана".
    if (screenSharing)
        return base + QStringLiteral(" · Идёт демонстрация экрана");
    return base;
}

QString CallScreenController::kindLineOf(bool video, bool group)
{
    // The word for an incoming call appears in the one-to-one texts; a group call is named as such
    // instead.
    if (video)
        return group ? QStringLiteral("Групповой видеозвонок…") : QStringLiteral("Входящий видеозвонок…");
    return group ? QStringLiteral("Групповой звонок…") : QStringLiteral("Входящий звонок…");
}

QString CallScreenController::endTextOf(const std::optional<QString> &error, std::optional<CallDevice> device)
{
    // A call that ended without an error gets the neutral text. A failed device puts its name in
    // front of whichever text was chosen.
    const QString text = error.value_or(QStringLiteral("Звонок завершён"));
    if (!device)
        return text;
    return (*device == CallDevice::microphone ? QStringLiteral("Микрофон недоступен: ")
                                              : QStringLiteral("Камера недоступна: "))
        + text;
}

// A linear search in which the first match wins. An unknown account gives no value instead of a
// text, because the callers differ in what they put there: "…" in a line or a tile, an empty
// string among the avatars.
std::optional<QString> CallScreenController::memberName(const QList<ChatMemberInfo> &members, qint64 accountId)
{
    for (const ChatMemberInfo &member : members)
        if (member.accountId == accountId)
            return shownMemberName(member);
    return std::nullopt;
}

QString CallScreenController::participantsLineOf(const QList<qint64> &present, const QList<ChatMemberInfo> &members,
                                                 std::optional<qint64> me)
{
    if (present.isEmpty())
        return QStringLiteral("0 участников");
    QStringList names;
    // At most three names are listed while the number in front counts everyone: five present may
    // read "5 · Анна, Вы, …".
    for (qsizetype i = 0; i < present.size() && i < 3; ++i) {
        const std::optional<QString> name = memberName(members, present[i]);
        // The member list is asked first, so one's own account is "Вы" when the list does not hold
        // it. An empty `me` equals no id, and an unknown person becomes "…".
        names.append(name ? *name : (me == present[i] ? QStringLiteral("Вы") : QStringLiteral("…")));
    }
    return QString::number(present.size()) + QStringLiteral(" · ") + names.join(QStringLiteral(", "));
}

// These are the endings of the sentence that inviteOutcome begins, hence the small letters. A code
// without a case, 0 included, asks to try again.
QString CallScreenController::inviteFailure(int code)
{
    switch (code) {
    case 5:
        return QStringLiteral("занят другим звонком");
    case 4:
        return QStringLiteral("нет такого пользователя");
    case 3:
        return QStringLiteral("звонить ему нельзя");
    default:
        return QStringLiteral("попробуйте ещё раз");
    }
}

// ---- The engine -----------------------------------------------------------------------------------

void CallScreenController::connectSession(TavoSession *session)
{
    SessionBoundController::connectSession(session);
    // Cut before the new engine is taken, so that this controller listens to one engine at a time.
    disconnect(_callsConnection);
    _calls = session ? dynamic_cast<CallService *>(&session->calls()) : nullptr;
    // The list was loaded through the previous session and may not name the new call's people.
    // Clearing the loading flag with it lets _loadMembers start again for the new session.
    _members.reset();
    _membersLoading = false;
    if (_calls)
        _callsConnection = connect(_calls, &CallService::changed, this, &CallScreenController::_onEngineChanged);
}

void CallScreenController::sessionReplaced()
{
    // _onEngineChanged asks for the members as well; that second request returns at once when the
    // list is there or on its way.
    _loadMembers();
    _onEngineChanged();
}

CallService *CallScreenController::_engine() const { return _calls.data(); }

// The ticker runs exactly while the call is active; every notification redraws.
void CallScreenController::_onEngineChanged()
{
    // No engine counts as not active, so losing the session also stops the ticker.
    const bool active = _calls && _calls->phase() == CallPhase::active;
    if (active && !_ticker.isActive())
        _ticker.start();
    else if (!active && _ticker.isActive())
        _ticker.stop();
    // Another call's chat: its own members.
    if (_calls && _members && _membersChat != _calls->chatId())
        _members.reset();
    // Runs after the reset above, so a call in another chat loads its list within the same
    // notification. One-to-one calls load none, as their name comes from the engine.
    if (_calls && _calls->isGroup() && !_members)
        _loadMembers();
    Q_EMIT changed();
}

// A group call's members name the avatars, the participants and the grid's tiles: the cached
// list at once, else loaded once.
void CallScreenController::_loadMembers()
{
    // Reached on many notifications, so the guards carry the weight: a list at hand or a load
    // under way ends it here, and the chat id is known to exist before it is dereferenced below.
    // After a failed load both are clear again, and the next notification makes a new attempt.
    if (!_session || !_calls || !_calls->isGroup() || !_calls->chatId() || _members || _membersLoading)
        return;
    // Noted before the load starts: the task compares it with its own chat id when the answer
    // arrives, and _onEngineChanged uses it to notice a change of chat.
    _membersChat = _calls->chatId();
    if (auto cached = _session->cachedMembers(*_calls->chatId())) {
        // No signal from this branch: both callers reach the changed() at the end of
        // _onEngineChanged afterwards.
        _members = std::make_unique<QList<ChatMemberInfo>>(std::move(*cached));
        return;
    }
    _membersLoading = true;
    _loadMembersTask();
}

QCoro::Task<void> CallScreenController::_loadMembersTask()
{
    // The coroutine may outlive the controller. After the await, members are reached through this
    // pointer and not through `this`, which may be gone by then.
    QPointer<CallScreenController> self(this);
    QPointer<TavoSession> session(_session);
    // Copied before the await, because the engine may hold another call, or none, when the answer
    // comes.
    const qint64 chatId = *_calls->chatId();
    std::optional<QList<ChatMemberInfo>> members;
    try {
        // A failure is swallowed and leaves `members` empty: the page works without the list and
        // shows placeholders for the names.
        members = co_await session->loadMembers(chatId);
    } catch (...) {
    }
    if (!self)
        co_return;
    // Cleared ahead of the checks below; otherwise a failed or discarded answer would leave the
    // flag set and block later loads.
    self->_membersLoading = false;
    // The answer is kept if no list has been set meanwhile and _membersChat is still the chat it
    // was asked for.
    if (!members || self->_members || self->_membersChat != chatId)
        co_return;
    self->_members = std::make_unique<QList<ChatMemberInfo>>(std::move(*members));
    // Here the signal is needed: the answer comes outside any engine notification, and the names
    // would stay placeholders until the next one.
    Q_EMIT self->changed();
}

// Returns a copy, and an empty list while nothing is loaded, so callers need no test of their own.
QList<ChatMemberInfo> CallScreenController::_knownMembers() const { return _members ? *_members : QList<ChatMemberInfo>(); }

// The engine's order list gives the sequence, its state map decides who is in. An id without a
// state, in another state or already taken is skipped, so the count in participantsLine holds each
// person once.
QList<qint64> CallScreenController::present() const
{
    QList<qint64> out;
    if (!_calls)
        return out;
    const auto &states = _calls->participants();
    for (const QString &key : _calls->participantOrder()) {
        // The order list holds ids as text and the state map holds numbers. A key that is no
        // number turns into 0 and is then looked up like any other.
        const qint64 id = key.toLongLong();
        const auto it = states.find(id);
        if (it != states.end() && presentState(it->second) && !out.contains(id))
            out.append(id);
    }
    return out;
}

// ---- What the page shows --------------------------------------------------------------------------

QString CallScreenController::phase() const
{
    // Without an engine the phase reads as idle, so a page with no session behaves like one with
    // no call.
    switch (_calls ? _calls->phase() : CallPhase::idle) {
    case CallPhase::outgoing:
        return QStringLiteral("outgoing");
    case CallPhase::incoming:
        return QStringLiteral("incoming");
    case CallPhase::active:
        return QStringLiteral("active");
    case CallPhase::ended:
        return QStringLiteral("ended");
    case CallPhase::idle:
        break;
    }
    return QStringLiteral("idle");
}

bool CallScreenController::isGroup() const { return _calls && _calls->isGroup(); }

QString CallScreenController::peerName() const
{
    // The caller beside the answer buttons: a name line without bidirectional controls.
    return _calls ? shownCleanName(_calls->peerName()) : QString();
}

QString CallScreenController::statusText() const
{
    if (!_calls)
        return {};
    // Incoming and idle calls have no status here; a ringing call is described by kindLine
    // instead.
    switch (_calls->phase()) {
    case CallPhase::outgoing:
        return statusOf(QStringLiteral("Вызов…"), _calls->mediaBusy(), _calls->connState(), _calls->screenSharing());
    case CallPhase::active:
        // The talk time is the base, so it disappears while statusOf reports a media operation or
        // a lost connection and returns afterwards.
        return statusOf(talkTime(_calls->talkTimeMs()), _calls->mediaBusy(), _calls->connState(),
                        _calls->screenSharing());
    case CallPhase::ended:
        return endTextOf(_calls->error(), _calls->failedDevice());
    default:
        return {};
    }
}

// What the peer is known to send outweighs the kind of call: a video call whose peer turned the
// camera off shows the avatar, and an audio call whose peer turned it on shows video. Until that
// is known, the kind of call decides. The caller must have checked _calls.
bool CallScreenController::_oneToOneVideo() const
{
    if (_calls->remoteMediaKnown())
        return _calls->remoteVideoOn();
    return _calls->isVideo();
}

// Asks the tiles themselves instead of repeating their conditions, so the body is not "grid" while
// gridTiles() has nothing to put in it.
bool CallScreenController::_qualifiesForGrid() const { return !gridTiles().isEmpty(); }

QString CallScreenController::body() const
{
    if (!_calls)
        return QStringLiteral("avatar");
    const CallPhase phase = _calls->phase();
    if (phase == CallPhase::incoming)
        return QStringLiteral("incoming");
    // An ended call is not connected, so it falls through to the avatar even if video was on to
    // the last moment.
    const bool connected = phase == CallPhase::outgoing || phase == CallPhase::active;
    if (connected && _calls->isGroup() && _qualifiesForGrid())
        return QStringLiteral("grid");
    if (connected && !_calls->isGroup() && _oneToOneVideo())
        return QStringLiteral("video");
    // Also the fallback for a group without a single tile and for a one-to-one call without video.
    return QStringLiteral("avatar");
}

QString CallScreenController::kindLine() const
{
    return _calls ? kindLineOf(_calls->isVideo(), _calls->isGroup()) : QString();
}

QStringList CallScreenController::avatarNames() const
{
    if (!_calls)
        return {};
    // A one-to-one call, and a group where nobody is present yet, leave this list empty and show
    // one avatar under the peer's or the group's name.
    const QList<qint64> people = _calls->isGroup() ? present() : QList<qint64>();
    if (people.isEmpty())
        return {peerName()};
    const QList<ChatMemberInfo> members = _knownMembers();
    QStringList names;
    // At most five avatars. An unknown member keeps its place with an empty name, so the number of
    // avatars does not depend on the member list having arrived.
    for (qsizetype i = 0; i < people.size() && i < 5; ++i)
        names.append(memberName(members, people[i]).value_or(QString()));
    return names;
}

QString CallScreenController::participantsLine() const
{
    if (!_calls || !_calls->isGroup())
        return {};
    // Stays empty without a session or an own account, and then nobody in the line is called "Вы".
    std::optional<qint64> me;
    if (_session && _session->me())
        me = _session->me()->id();
    return participantsLineOf(present(), _knownMembers(), me);
}

bool CallScreenController::shareChipShown() const
{
    if (!_calls)
        return false;
    // The group grid shows only the own share; the other bodies the peer's as well.
    if (body() == QLatin1String("grid"))
        return _calls->screenSharing();
    return _calls->screenSharing() || _calls->remoteScreenOn();
}

QString CallScreenController::mediaError() const { return _calls ? _calls->mediaError().value_or(QString()) : QString(); }

// Video being on is not enough: the camera may be off within it, and there would be no picture to
// preview.
bool CallScreenController::localPreviewOn() const { return _calls && _calls->videoOn() && !_calls->camOff(); }

// One's own camera is mirrored as people expect of a mirror; a shared screen is not, since its
// text would read backwards.
bool CallScreenController::localMirrored() const { return !(_calls && _calls->screenSharing()); }

bool CallScreenController::remoteVideoStale() const { return _calls && _calls->remoteVideoStale(); }

QVideoSink *CallScreenController::localSink() const
{
    // The engine may have no media object yet, so both steps are tested before the preview is
    // asked for.
    return _calls && _calls->media() ? _calls->media()->localPreview() : nullptr;
}

QVideoSink *CallScreenController::remoteSink() const
{
    if (!_calls)
        return nullptr;
    // Takes the first peer that has a connection, which suits a one-to-one call; a group's sinks
    // come through gridTiles.
    for (const CallPeer *peer : _calls->peers())
        if (peer->pc)
            return peer->pc->videoSink();
    return nullptr;
}

QVariantList CallScreenController::gridTiles() const
{
    QVariantList tiles;
    if (!_calls || !_calls->isGroup())
        return tiles;
    const QList<ChatMemberInfo> members = _knownMembers();
    for (const CallPeer *peer : _calls->peers()) {
        QVideoSink *sink = peer->pc ? peer->pc->videoSink() : nullptr;
        // A tile needs a stream, a sink and something to show. A peer whose media state is not
        // known yet gets the benefit of the doubt; one known to have both video and screen off
        // gets no tile.
        if (!peer->remoteStream || !sink || !(!peer->mediaKnown || peer->videoOn || peer->screenOn))
            continue;
        // The sink travels as a QObject pointer inside the map. It stays owned by the peer's
        // connection, so a tile list must not be kept beyond the next changed().
        tiles.append(QVariantMap{{QStringLiteral("accountId"), peer->accountId},
                                 {QStringLiteral("name"), memberName(members, peer->accountId).value_or(QStringLiteral("…"))},
                                 {QStringLiteral("stale"), peer->freshness.stale},
                                 {QStringLiteral("sink"), QVariant::fromValue(static_cast<QObject *>(sink))}});
    }
    return tiles;
}

QVariantList CallScreenController::controls() const
{
    QVariantList out;
    if (!_calls)
        return out;
    // The key is what trigger() takes back when the button is pressed, so a new control needs a
    // branch there. busyAware marks the buttons whose press trigger() drops during a media
    // operation, so the flag and that guard have to agree.
    const auto control = [&out](const QString &key, const QString &icon, const QString &label, bool highlighted,
                                bool busyAware) {
        out.append(QVariantMap{{QStringLiteral("key"), key},
                               {QStringLiteral("icon"), icon},
                               {QStringLiteral("label"), label},
                               {QStringLiteral("highlighted"), highlighted},
                               {QStringLiteral("busyAware"), busyAware}});
    };
    // Adding people makes sense in a group call already running, so an outgoing one does not offer
    // it.
    if (_calls->isGroup() && _calls->phase() == CallPhase::active)
        control(QStringLiteral("invite"), QStringLiteral("person_add"), QStringLiteral("Участник"), true, false);
    const bool muted = _calls->micMuted();
    // While muted, the icon shows the state and the label names the action, turning the sound on;
    // the highlight marks the muted state.
    control(QStringLiteral("mic"), muted ? QStringLiteral("mic_off") : QStringLiteral("mic"),
            muted ? QStringLiteral("Вкл. звук") : QStringLiteral("Микрофон"), muted, false);
    QString routeIcon, routeLabel;
    switch (_calls->audioRoute()) {
    case AudioRoute::earpiece:
        routeIcon = QStringLiteral("hearing");
        routeLabel = QStringLiteral("Слушать");
        break;
    case AudioRoute::speaker:
        routeIcon = QStringLiteral("volume_up");
        routeLabel = QStringLiteral("Громкая");
        break;
    case AudioRoute::bluetooth:
        routeIcon = QStringLiteral("bluetooth_audio");
        routeLabel = QStringLiteral("Bluetooth");
        break;
    case AudioRoute::headset:
        routeIcon = QStringLiteral("headset");
        routeLabel = QStringLiteral("Гарнитура");
        break;
    }
    // Just the loudspeaker is highlighted; the other routes differ by icon and label.
    control(QStringLiteral("route"), routeIcon, routeLabel, _calls->audioRoute() == AudioRoute::speaker, false);
    const bool video = _calls->videoOn();
    control(QStringLiteral("camera"), video ? QStringLiteral("videocam") : QStringLiteral("videocam_off"),
            video ? QStringLiteral("Камера") : QStringLiteral("Вкл. камеру"), !video, true);
    // Switching between cameras needs a running picture, so the button comes and goes with the
    // video.
    if (video)
        control(QStringLiteral("flip"), QStringLiteral("flip_camera_android"), QStringLiteral("Сменить"), true, true);
    const bool sharing = _calls->screenSharing();
    control(QStringLiteral("screen"), sharing ? QStringLiteral("stop_screen_share") : QStringLiteral("screen_share"),
            sharing ? QStringLiteral("Остановить") : QStringLiteral("Экран"), !sharing, true);
    return out;
}

QString CallScreenController::controlBar() const
{
    const CallPhase phase = _calls ? _calls->phase() : CallPhase::idle;
    // A ringing call has its answer buttons in the page's own "incoming" body, so the bar stays
    // away.
    if (phase == CallPhase::idle || phase == CallPhase::incoming)
        return QStringLiteral("none");
    return phase == CallPhase::ended ? QStringLiteral("end") : QStringLiteral("full");
}

QString CallScreenController::endLabel() const
{
    // The label follows endPressed: in the ended phase the button dismisses the page, before that
    // it leaves the call.
    if (_calls && _calls->phase() == CallPhase::ended)
        return QStringLiteral("Закрыть");
    return isGroup() ? QStringLiteral("Выйти") : QStringLiteral("Завершить");
}

bool CallScreenController::mediaBusy() const { return _calls && _calls->mediaBusy(); }

QString CallScreenController::pathRowOf(bool relayed)
{
    return relayed ? QStringLiteral("Соединение идёт через ретранслятор (TURN): он пересылает зашифрованные пакеты, "
                                    "но не видит содержимого.")
                   : QStringLiteral("Разговор идёт напрямую между устройствами (P2P): медиа не проходит через сервер.");
}

QString CallScreenController::pathRow() const { return pathRowOf(_calls && _calls->relayed()); }

QString CallScreenController::connectionLine() const
{
    const QString state = _calls ? _calls->connState() : QString();
    // Until the engine reports a state, the line says the connection is being set up; after that,
    // the engine's own word is shown as it is.
    return QStringLiteral("Соединение: ") + (state.isEmpty() ? QStringLiteral("устанавливается…") : state);
}

// ---- Operations -----------------------------------------------------------------------------------

bool CallScreenController::handleBack()
{
    // An ended call is not minimised: there is no call left for a pill to stand for, and the page
    // closes through its end button.
    if (_calls && _calls->phase() != CallPhase::ended)
        _calls->minimize();
    // True on both paths tells the view that the back action has been dealt with here.
    return true;
}

void CallScreenController::minimize()
{
    if (_calls)
        _calls->minimize();
}

void CallScreenController::accept()
{
    if (_calls)
        _calls->accept();
}

void CallScreenController::decline()
{
    if (_calls)
        _calls->decline();
}

void CallScreenController::endPressed()
{
    if (!_calls)
        return;
    // One button, three operations: an ended call is dismissed, one still calling out is declined,
    // and the rest are hung up.
    switch (_calls->phase()) {
    case CallPhase::ended:
        _calls->dismiss();
        break;
    case CallPhase::outgoing:
        _calls->decline();
        break;
    default:
        _calls->hangUp(std::nullopt);
    }
}

void CallScreenController::trigger(const QString &key)
{
    if (!_calls)
        return;
    // Invite, microphone and route come before the busy guard, since they do not touch the camera
    // or the screen and must answer during a media operation.
    if (key == QLatin1String("invite")) {
        invite();
        return;
    }
    if (key == QLatin1String("mic")) {
        _calls->toggleMic();
        return;
    }
    if (key == QLatin1String("route")) {
        _calls->toggleSpeaker();
        return;
    }
    // The guarded ones: dropped while a media operation runs.
    if (_calls->mediaBusy())
        return;
    // A key that matches none of the three is ignored.
    if (key == QLatin1String("camera"))
        _calls->toggleCam();
    else if (key == QLatin1String("flip"))
        _switchCamera();
    else if (key == QLatin1String("screen"))
        _toggleScreenShare();
}

// Reads _calls without a test, as _toggleScreenShare does: trigger() has made sure of the engine
// before calling either.
void CallScreenController::_switchCamera() { _calls->switchCamera(); }

// X11's capture sends the whole screen with every window on it, and the desktop asks nobody
// first (the Wayland portal lets the user pick): then this page asks.
void CallScreenController::_toggleScreenShare()
{
    // The question is put when a share would begin; stopping one needs no consent. Nothing starts
    // here: the page's reply comes back through answerScreenShare.
    if (!_calls->screenSharing() && _calls->media() && _calls->media()->sharesWholeScreen()) {
        Q_EMIT askScreenShare(QStringLiteral("Показать весь экран собеседникам?"),
                              QStringLiteral("Собеседники увидят все окна на экране, пока идёт демонстрация."),
                              QStringLiteral("Показать"));
        return;
    }
    _calls->toggleScreenShare();
}

// The answer comes later: meanwhile the call may have ended or a share begun; and as every
// guarded action it is dropped while a media operation runs. A no leaves the camera as it was.
void CallScreenController::answerScreenShare(bool yes)
{
    // The test for a running share matters because the call below is a toggle: a late yes would
    // otherwise stop the share that began in the meantime.
    if (!yes || !_calls || _calls->screenSharing() || _calls->mediaBusy())
        return;
    // While the question stood open, the call may have ended or another may be ringing; neither
    // may start sending the screen.
    if (_calls->phase() != CallPhase::outgoing && _calls->phase() != CallPhase::active)
        return;
    _calls->toggleScreenShare();
}

// ---- Inviting -------------------------------------------------------------------------------------

void CallScreenController::invite() { inviteTask(); }

QCoro::Task<void> CallScreenController::inviteTask()
{
    // Both the page and the session can go while the list loads, so each is held by a pointer that
    // turns null.
    QPointer<CallScreenController> self(this);
    QPointer<TavoSession> session(_session);
    if (!session || !_calls || !_calls->chatId())
        co_return;
    std::optional<QList<ChatMemberInfo>> loaded;
    try {
        // The list is loaded afresh and not taken from _members, so people who joined the chat
        // lately can be invited too.
        loaded = co_await session->loadMembers(*_calls->chatId());
    } catch (...) {
    }
    // The session is tested along with the controller, because one's own account is read from it
    // below.
    if (!self || !session)
        co_return;
    const QList<ChatMemberInfo> members = loaded.value_or(QList<ChatMemberInfo>());
    // A failed load and an empty answer look alike here and give the same message.
    if (members.isEmpty()) {
        Q_EMIT self->snack(QStringLiteral("Не удалось загрузить участников чата"));
        co_return;
    }
    const std::optional<qint64> me = session->me() ? std::optional<qint64>(session->me()->id()) : std::nullopt;
    // Read after the await, so someone who joined the call while the list loaded is not offered
    // any more.
    const QList<qint64> inCall = self->present();
    QVariantList rows;
    for (const ChatMemberInfo &member : members) {
        // Leaves out oneself and those already in the call. Without a known own account the first
        // test matches nobody.
        if (member.accountId == me || inCall.contains(member.accountId))
            continue;
        rows.append(QVariantMap{{QStringLiteral("accountId"), member.accountId},
                                {QStringLiteral("name"), shownMemberName(member)},
                                {QStringLiteral("username"), shownCleanName(member.username)}});
    }
    // The list had members but none remained after the filter, so the message differs from the one
    // for a failed load.
    if (rows.isEmpty()) {
        Q_EMIT self->snack(QStringLiteral("Все участники уже в звонке"));
        co_return;
    }
    Q_EMIT self->inviteCandidates(rows);
}

void CallScreenController::inviteAccount(qint64 accountId, const QString &name) { inviteAccountTask(accountId, name); }

// The name is taken by value: the coroutine's frame keeps its own copy, where a reference could
// dangle after the first suspension.
QCoro::Task<void> CallScreenController::inviteAccountTask(qint64 accountId, QString name)
{
    QPointer<CallScreenController> self(this);
    QPointer<CallService> calls(_calls);
    if (!calls)
        co_return;
    const QList<qint64> accounts{accountId};
    // Stays empty if the server answers without a status, which inviteOutcome tells apart from a
    // refusal.
    std::optional<bool> ok;
    int code = 0;
    QString error;
    try {
        const QList<v1::CallInviteStatus> statuses = co_await calls->inviteParticipants(accounts);
        if (!statuses.isEmpty()) {
            // One account was asked for, so the first status is the one that concerns it.
            ok = statuses.first().ok();
            code = statuses.first().code();
        }
    } catch (const TavoError &failure) {
        error = failure.text();
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    // The invitation itself does not depend on the page; if the page is gone, just the message
    // about it is dropped.
    if (self)
        Q_EMIT self->snack(inviteOutcome(name, ok, code, error));
}

QString CallScreenController::inviteOutcome(const QString &name, std::optional<bool> ok, int code,
                                            const QString &error)
{
    const QString failed = QStringLiteral("Не удалось пригласить: ");
    // The cases go from the least known to the most: an error text first, then no status at all,
    // then success, then the refusal's code. An invitation refused with code 5 reads "Не удалось
    // пригласить: занят другим звонком".
    if (!error.isEmpty())
        return failed + error;
    if (!ok)
        return failed + QStringLiteral("сервер не сообщил, дозвонились ли");
    if (*ok)
        return QStringLiteral("Звоним ") + name + QStringLiteral("…");
    return failed + inviteFailure(code);
}

// ---- The video feed -------------------------------------------------------------------------------

QVideoSink *CallVideoFeed::source() const { return _source; }

QVideoSink *CallVideoFeed::target() const { return _target; }

void CallVideoFeed::setSource(QVideoSink *source)
{
    // Setting the same sink again would cut and remake the connection for nothing.
    if (source == _source)
        return;
    _source = source;
    // Wired before the signal, so a listener finds the frames already flowing from the new source.
    _wire();
    Q_EMIT sourceChanged();
}

void CallVideoFeed::setTarget(QVideoSink *target)
{
    if (target == _target)
        return;
    _target = target;
    _wire();
    Q_EMIT targetChanged();
}

void CallVideoFeed::_wire()
{
    // Without this, a changed source would leave the old one still feeding frames, and the two
    // pictures would alternate in the target.
    disconnect(_frames);
    // With one end missing there is nothing to connect; the setter that brings the other end calls
    // this again.
    if (!_source || !_target)
        return;
    // The lambda holds its own guarded pointer, because the target can be destroyed while the
    // source still delivers frames. With `this` as context, the connection also ends together with
    // the feed.
    QPointer<QVideoSink> target = _target;
    _frames = connect(_source, &QVideoSink::videoFrameChanged, this, [target](const QVideoFrame &frame) {
        if (target)
            target->setVideoFrame(frame);
    });
    // The signal comes with the next frame at the earliest, so the current one is handed over at
    // once; a still or paused picture would otherwise leave the target empty.
    _target->setVideoFrame(_source->videoFrame());
}

} // namespace tavo
