// The channel settings screen's controller: the reload with generations, the guard and the error
// line, the profile card with its editors, the avatar, the lifecycle, subscribers with their
// roles, bans and the moderation log.

#include "screens/channels/channel_settings_screen.h"

#include "screens/channels/channel_texts.h"
#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_inputs.h"
#include "screens/groups/group_member_list_model.h"
#include "screens/groups/invite_labels.h"
#include "screens/groups/ownership_offer_card.h"

#include "protocol/wire_rules.h"
#include "session/session.h"
#include "text/shown_text.h"
#include "ui/avatar_compress.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

namespace tavo {

namespace {

// Loads a channel's members and administration lists into State, exposes them as rows for the
// view, and runs the user's changes. _reload fetches the members first and the other lists one by
// one, writing only while its generation is the latest. Most changes go through _guardThenReload,
// which wraps the call in the busy flag and the error line and then reloads; decisions on posts
// use _postAction, which can also show a notice. Titles, descriptions and similar chat fields are
// read from the session's chat record each time, not from State. Once State::gone is set, no
// reload writes any more.
constexpr int kLogShown = 20;

// Whether two answers hold the same daily rows, field by field.
bool sameDailyRows(const google::protobuf::RepeatedPtrField<v1::DailyGrowth> &a,
                   const google::protobuf::RepeatedPtrField<v1::DailyGrowth> &b)
{
    // The form of std::equal with both ends also returns false for lists of different length, so
    // an added day counts as a change without a separate size check.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const v1::DailyGrowth &x, const v1::DailyGrowth &y) {
        return x.day() == y.day() && x.joined() == y.joined() && x.posts() == y.posts()
            && x.reactions() == y.reactions() && x.comments() == y.comments();
    });
}

// Names, titles, descriptions and posts are peers' texts: each is cut to what its place shows
// (shownText; names and titles as every name is shown, shownCleanName); the editors' fields keep
// fewer characters than their cut, so what is saved is what the whole would have given.
QString nameOrUsername(const QString &displayName, const QString &username)
{
    return shownPersonName(displayName, username);
}

// The display name, or "@" + username when it is empty.
QString titleOf(const QString &displayName, const QString &username)
{
    return shownPersonName(displayName, username, QStringLiteral("@"));
}

QString atUsername(const std::string &username)
{
    return QStringLiteral("@") + shownCleanNameUtf8(username);
}

QString inviteLink(const QString &token) { return QStringLiteral("tavo://join/") + token; }

// A post's row title: "📷 " before the text of a post with media.
QString postTitle(const std::string &text, bool hasMedia)
{
    return (hasMedia ? QStringLiteral("📷 ") : QString()) + shownUtf8(text, kShownLineChars);
}

QDateTime timeOf(const google::protobuf::Timestamp &timestamp)
{
    // A timestamp that yields no value becomes an invalid QDateTime, which is what the date labels
    // then receive.
    return _inviteTimestampOf(timestamp).value_or(QDateTime());
}

} // namespace

// Holds what the reload has fetched. An empty optional means that the list has not arrived, which
// differs from a list that arrived with no entries. The pointer returned by member() points into
// the stored list and must not be kept past a replacement of members.
struct ChannelSettingsScreenController::State {
    std::optional<QList<ChatMemberInfo>> members;
    std::optional<v1::InviteList> invites;
    std::optional<QList<v1::JoinRequestInfo>> requests;
    std::optional<v1::ChannelStats> stats;
    std::optional<QList<v1::ChannelBanInfo>> bans;
    std::optional<v1::AdminLog> log;
    std::optional<QList<v1::ScheduledPostInfo>> scheduled;
    std::optional<QList<v1::SuggestedPostInfo>> suggested;
    // Incremented for each reload that starts. If reload 1 is still waiting when reload 2 starts,
    // the value is 2 and the late answers of reload 1 are dropped.
    int generation = 0;
    bool gone = false; // the view was asked to go home

    const ChatMemberInfo *member(qint64 accountId) const
    {
        // Zero is what _myId() returns when nobody is known to be signed in, so it must not match
        // any member.
        if (!members || accountId == 0)
            return nullptr;
        for (const ChatMemberInfo &m : *members)
            if (m.accountId == accountId)
                return &m;
        return nullptr;
    }
};

ChannelSettingsScreenController::ChannelSettingsScreenController(QObject *parent)
    : SessionBoundController(parent), _model(new GroupMemberListModel(this)), _state(std::make_unique<State>())
{
}

ChannelSettingsScreenController::~ChannelSettingsScreenController() = default;

void ChannelSettingsScreenController::connectSession(TavoSession *session)
{
    // Only the offer card follows the session.
    if (session)
        connect(session, &TavoSession::changed, this, &ChannelSettingsScreenController::_sessionChanged);
}

// The session's changed signal is not specific to this chat's offer. Comparing the key of the
// current offer with the stored one keeps unrelated changes from redrawing the card.
void ChannelSettingsScreenController::_sessionChanged()
{
    if (ownershipOfferKey(_session ? _session->ownershipOfferFor(_chatId) : std::nullopt, _myId()) != _offerKey)
        _updateOffer();
}

void ChannelSettingsScreenController::_updateOffer()
{
    // The key is stored before the signal, so the next _sessionChanged compares with the offer the
    // card is now showing.
    _offerKey = ownershipOfferKey(_session ? _session->ownershipOfferFor(_chatId) : std::nullopt, _myId());
    Q_EMIT offerChanged();
}

void ChannelSettingsScreenController::sessionReplaced()
{
    // The offer belongs to the session, so its key is taken again at once, even if the component
    // is not complete yet and start() has to wait.
    _updateOffer();
    if (_complete)
        start();
}

void ChannelSettingsScreenController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
    if (_complete)
        start();
}

void ChannelSettingsScreenController::setImagePicker(QObject *picker)
{
    if (picker == _imagePicker)
        return;
    _imagePicker = picker;
    Q_EMIT imagePickerChanged();
}

void ChannelSettingsScreenController::componentComplete()
{
    // Session and chat id can be set in either order while the component is being built. Until
    // this flag is set their setters do not start a load, and the call below catches up.
    _complete = true;
    start();
}

void ChannelSettingsScreenController::start()
{
    // The first load needs both a session and a chat id, and whichever arrives last gets through
    // here. _started lets this happen once; later refreshes go through _reload or _reloadTask.
    if (_started || !_session || _chatId == 0)
        return;
    _started = true;
    _reload();
}

qint64 ChannelSettingsScreenController::_myId() const
{
    // Gives 0 without a session or while the session has no account. The callers pass it on to
    // lookups that treat 0 as nobody.
    return _session && _session->me() ? _session->me()->id() : 0;
}

void ChannelSettingsScreenController::_setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    Q_EMIT busyChanged();
}

void ChannelSettingsScreenController::_setError(const QString &error)
{
    if (error == _error)
        return;
    _error = error;
    Q_EMIT errorChanged();
}

// ---- What the page shows ------------------------------------------------------------------------

bool ChannelSettingsScreenController::loaded() const { return _state->members.has_value(); }

bool ChannelSettingsScreenController::isAdmin() const
{
    // Rights come from the fetched member list, not from the chat record. Until that list arrives,
    // or if the viewer is not in it, the answer is false and the sections that depend on it stay
    // empty.
    const ChatMemberInfo *me = _state->member(_myId());
    return me && isAdminRights(me->rights);
}

bool ChannelSettingsScreenController::isOwner() const
{
    const ChatMemberInfo *me = _state->member(_myId());
    return me && (me->rights & Rights::owner);
}

bool ChannelSettingsScreenController::offerShown() const { return !offerTitle().isEmpty(); }

// Named from the member list, so the card waits for it.
QString ChannelSettingsScreenController::offerTitle() const
{
    // The offer texts need the member list, so an empty title is returned until it is there.
    // offerShown() is defined by this title, which is why _runReload emits offerChanged after
    // writing the members.
    if (!_session || !_state->members)
        return QString();
    const auto texts = ownershipOfferTexts(_session->ownershipOfferFor(_chatId), _myId(), _state->members, QStringLiteral("канала"));
    return texts ? texts->title : QString();
}

QString ChannelSettingsScreenController::offerText() const
{
    if (!_session || !_state->members)
        return QString();
    const auto texts = ownershipOfferTexts(_session->ownershipOfferFor(_chatId), _myId(), _state->members, QStringLiteral("канала"));
    return texts ? texts->text : QString();
}

QString ChannelSettingsScreenController::title() const
{
    // An unknown title falls back to the general word. The editor must not start from that word,
    // so profileTitle() returns an empty text in the same case.
    const std::optional<QString> known = _session ? _session->chatTitle(_chatId) : std::nullopt;
    return known ? shownCleanName(*known) : QStringLiteral("Канал");
}

QString ChannelSettingsScreenController::subtitle() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    const bool byRequest = chat && chat->join_requests_required();
    // A channel with an address shows it, followed by the request mark if joining needs approval.
    // Without an address the line is the request mark alone, or "приватный" when there is no
    // approval either.
    if (chat && !chat->username().empty())
        return atUsername(chat->username()) + (byRequest ? QStringLiteral(" · по заявкам") : QString());
    return byRequest ? QStringLiteral("по заявкам") : QStringLiteral("приватный");
}

QString ChannelSettingsScreenController::avatarFileId() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? QString::fromStdString(chat->avatar_file_id()) : QString();
}

bool ChannelSettingsScreenController::discussionLinked() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // Zero means that no discussion is linked, the same value unlinkDiscussion() sends.
    return chat && chat->discussion_chat_id() > 0;
}

QString ChannelSettingsScreenController::discussionSubtitle() const
{
    return discussionLinked() ? QStringLiteral("привязана (комментарии включены)") : QStringLiteral("комментарии отключены");
}

QString ChannelSettingsScreenController::welcomeSubtitle() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // Emptiness is judged on the shown text, after the cut to one line, so a message that leaves
    // nothing to show also reads as switched off.
    const QString welcome = chat ? shownUtf8(chat->welcome_message(), kShownLineChars) : QString();
    return welcome.isEmpty() ? QStringLiteral("выключено — не отправляется новым подписчикам") : welcome;
}

QString ChannelSettingsScreenController::membersHeading() const
{
    return QStringLiteral("Подписчики (%1)").arg(_state->members ? _state->members->size() : 0);
}

QVariantList ChannelSettingsScreenController::bans() const
{
    QVariantList out;
    // Rights are checked on reading as well as on loading. After a demotion the reload stops
    // before the lists and State keeps the old ones; this test is what hides them. The log,
    // invites, requests, suggested and scheduled posts follow the same rule.
    if (!isAdmin() || !_state->bans)
        return out;
    for (const v1::ChannelBanInfo &ban : *_state->bans) {
        const QString username = QString::fromStdString(ban.account().username());
        const QString displayName = QString::fromStdString(ban.account().display_name());
        const QString by = QStringLiteral("заблокировал: ") + atUsername(ban.banned_by().username());
        const QString reason = shownUtf8(ban.reason(), kShownLineChars);
        out.append(QVariantMap{{QStringLiteral("accountId"), qint64(ban.account().id())},
                               {QStringLiteral("letter"), shownLetter(nameOrUsername(displayName, username))},
                               {QStringLiteral("title"), titleOf(displayName, username)},
                               {QStringLiteral("subtitle"), reason.isEmpty() ? by : reason + QStringLiteral(" · ") + by}});
    }
    return out;
}

QVariantList ChannelSettingsScreenController::logEntries() const
{
    QVariantList out;
    if (!isAdmin() || !_state->log)
        return out;
    // Takes the entries from the front in the order the answer gives: 35 entries show the first
    // 20, and 7 entries show all 7.
    const int shown = std::min(kLogShown, _state->log->entries_size());
    for (int i = 0; i < shown; ++i) {
        const v1::AdminLogEntry &entry = _state->log->entries(i);
        const QString target = shownUtf8(entry.target(), kShownLineChars);
        out.append(QVariantMap{
            {QStringLiteral("report"), isReportEntry(entry)},
            {QStringLiteral("title"), shownCleanNameUtf8(entry.action())},
            {QStringLiteral("subtitle"), (target.isEmpty() ? QString() : target + QStringLiteral(" · "))
                                             + atUsername(entry.actor_name())}});
    }
    return out;
}

bool ChannelSettingsScreenController::invitesShown() const { return isAdmin() && _state->invites.has_value(); }

QVariantList ChannelSettingsScreenController::invites() const
{
    QVariantList out;
    // Also guards the access below, because invitesShown() is true only when the invite list is
    // present.
    if (!invitesShown())
        return out;
    for (const v1::InviteInfo &invite : _state->invites->invites()) {
        const QString token = QString::fromStdString(invite.token());
        out.append(QVariantMap{{QStringLiteral("token"), token},
                               {QStringLiteral("link"), inviteLink(token)},
                               {QStringLiteral("usage"), invite.revoked() ? QStringLiteral("отозвана") : inviteUsageLabel(invite)},
                               {QStringLiteral("revoked"), invite.revoked()}});
    }
    return out;
}

QVariantList ChannelSettingsScreenController::requests() const
{
    QVariantList out;
    if (!isAdmin() || !_state->requests)
        return out;
    for (const v1::JoinRequestInfo &request : *_state->requests) {
        const QString username = QString::fromStdString(request.account().username());
        const QString displayName = QString::fromStdString(request.account().display_name());
        out.append(QVariantMap{{QStringLiteral("accountId"), qint64(request.account().id())},
                               {QStringLiteral("name"), nameOrUsername(displayName, username)},
                               {QStringLiteral("title"), titleOf(displayName, username)},
                               {QStringLiteral("subtitle"), atUsername(request.account().username())}});
    }
    return out;
}

// Not tied to isAdmin(), unlike the other lists: the reload fetches statistics for a member who
// has only the adminLists right too, and such a member sees the card.
bool ChannelSettingsScreenController::statsShown() const { return _state->stats.has_value(); }

QVariantList ChannelSettingsScreenController::statsCounters() const
{
    QVariantList out;
    if (!_state->stats)
        return out;
    const v1::ChannelStats &s = *_state->stats;
    // Each value stands next to its label, so the order here is the order on the card. The labels
    // are UTF-8 char literals and have to pass through fromUtf8 to keep their Cyrillic letters.
    const std::pair<qint64, const char *> counters[] = {
        {s.subscribers(), "подписчиков"}, {s.admins(), "админов"},   {s.new7d(), "новых за 7 дней"},
        {s.unsubscribed_total(), "отписок"}, {s.posts(), "публикаций"}, {s.posts_today(), "сегодня"},
        {s.reactions_total(), "реакций"}, {s.comments_total(), "комментариев"}, {s.pending_requests(), "заявок"}};
    for (const auto &[value, label] : counters)
        out.append(QVariantMap{{QStringLiteral("value"), QString::number(value)},
                               {QStringLiteral("label"), QString::fromUtf8(label)}});
    return out;
}

QVariantList ChannelSettingsScreenController::dailyRows() const
{
    QVariantList out;
    if (!_state->stats)
        return out;
    // The growth chart looks up "joined" and "posts" by these exact keys, and a missing key would
    // read as 0 there. A field added here should also be added to sameDailyRows, or a change in it
    // alone would not emit dailyRowsChanged.
    for (const v1::DailyGrowth &day : _state->stats->daily())
        out.append(QVariantMap{{QStringLiteral("day"), QString::fromStdString(day.day())},
                               {QStringLiteral("joined"), qint64(day.joined())},
                               {QStringLiteral("posts"), qint64(day.posts())},
                               {QStringLiteral("reactions"), qint64(day.reactions())},
                               {QStringLiteral("comments"), qint64(day.comments())}});
    return out;
}

bool ChannelSettingsScreenController::hasDailyRows() const
{
    return _state->stats && _state->stats->daily_size() > 0;
}

QVariantList ChannelSettingsScreenController::suggested() const
{
    QVariantList out;
    if (!isAdmin() || !_state->suggested)
        return out;
    for (const v1::SuggestedPostInfo &post : *_state->suggested)
        out.append(QVariantMap{
            {QStringLiteral("id"), qint64(post.id())},
            {QStringLiteral("text"), post.kind() == v1::MESSAGE_KIND_TEXT},
            {QStringLiteral("title"), postTitle(post.text(), post.has_media())},
            {QStringLiteral("subtitle"), atUsername(post.author().username()) + QStringLiteral(" · ") + suggestedDateLabel(timeOf(post.created_at()), zone)}});
    return out;
}

QVariantList ChannelSettingsScreenController::scheduled() const
{
    QVariantList out;
    if (!isAdmin() || !_state->scheduled)
        return out;
    for (const v1::ScheduledPostInfo &post : *_state->scheduled)
        out.append(QVariantMap{{QStringLiteral("id"), qint64(post.id())},
                               {QStringLiteral("text"), post.kind() == v1::MESSAGE_KIND_TEXT},
                               {QStringLiteral("title"), postTitle(post.text(), post.has_media())},
                               {QStringLiteral("subtitle"), scheduleTimeLabel(timeOf(post.publish_at()), zone)}});
    return out;
}

void ChannelSettingsScreenController::_rebuildRows()
{
    std::vector<GroupMemberListModel::Row> rows;
    if (_state->members) {
        const qint64 me = _myId();
        const bool admin = isAdmin();
        rows.reserve(size_t(_state->members->size()));
        // Read only: the list stays shared with the session's, and the rows point into it. A
        // subscriber without a display name is titled "@username".
        for (const ChatMemberInfo &member : std::as_const(*_state->members))
            rows.push_back({member.accountId, &member, GroupMemberListModel::roleIndex(channelRoleLabel(member.rights)),
                            true, admin && member.accountId != me});
        // The list is handed over together with the rows because the rows hold pointers into it.
        // Passing rows built from another copy of the list would leave those pointers without an
        // owner.
        _model->setRows(*_state->members, std::move(rows));
        return;
    }
    // With no member list the model is emptied, so rows that point into an earlier list do not
    // remain.
    _model->setRows({}, std::move(rows));
}

// ---- The reload ---------------------------------------------------------------------------------

void ChannelSettingsScreenController::_reload() { _reloadTask(this); }

QCoro::Task<void> ChannelSettingsScreenController::_reloadTask(Self self)
{
    // Callers await this after their own request, when the screen may have been destroyed or
    // closed, so the test is here and not at each caller.
    if (!self || !self->_session || self->_state->gone)
        co_return;
    // The chat id and the account id are read now and passed by value. The whole reload then works
    // for the same chat and viewer, whatever changes while it waits.
    co_await _runReload(self, self->_session, self->_chatId, self->_myId(), ++self->_state->generation);
}

QCoro::Task<void> ChannelSettingsScreenController::_runReload(Self self, QPointer<TavoSession> session, qint64 chatId,
                                                              qint64 myId, int generation)
{
    // The result is optional. A fetch without a result is written too, which makes loaded() false
    // and empties the rows, and the reload then ends before the administration lists.
    const std::optional<QList<ChatMemberInfo>> members = co_await session->loadMembers(chatId, true);
    if (!self || !session)
        co_return;
    // Only the latest started reload writes, and nothing after the screen has gone.
    const auto current = [&self, generation] {
        return self && !self->_state->gone && self->_state->generation == generation;
    };
    if (current()) {
        self->_state->members = members;
        self->_rebuildRows();
        Q_EMIT self->changed();
        Q_EMIT self->offerChanged();
    }
    if (!members)
        co_return;
    // Judged on the list just fetched.
    const auto me = std::find_if(members->cbegin(), members->cend(), [myId](const ChatMemberInfo &m) {
        return myId != 0 && m.accountId == myId;
    });
    const quint64 rights = me == members->cend() ? 0 : me->rights;
    if (!isAdminRights(rights) && !(rights & Rights::adminLists))
        co_return;

    // One after the other, each in its own failure scope; a refusal keeps the field as it was.
    const auto step = [&](auto load, auto write) -> QCoro::Task<void> {
        if (!session)
            co_return;
        try {
            // A refused request throws here, before write is called. The old value stays, and the
            // exception ends inside this step so that the next list is still requested.
            auto value = co_await load();
            if (current()) {
                write(*self->_state, std::move(value));
                Q_EMIT self->changed();
            }
        } catch (...) {
        }
    };
    co_await step([&] { return session->listInvites(chatId); },
                  [](State &s, v1::InviteList v) { s.invites = std::move(v); });
    co_await step([&] { return session->listJoinRequests(chatId); },
                  [](State &s, QList<v1::JoinRequestInfo> v) { s.requests = std::move(v); });
    co_await step([&] { return session->channelStats(chatId); },
                  [&self](State &s, v1::ChannelStats v) {
                      // The comparison has to come before the move, which replaces the old days. A
                      // first answer always counts as different, since there is nothing to compare
                      // with. With equal days dailyRowsChanged is held back, so a change in the
                      // counters alone does not announce new chart rows.
                      const bool sameDays = s.stats && sameDailyRows(s.stats->daily(), v.daily());
                      s.stats = std::move(v);
                      if (!sameDays)
                          Q_EMIT self->dailyRowsChanged();
                  });
    co_await step([&] { return session->listChannelBans(chatId); },
                  [](State &s, QList<v1::ChannelBanInfo> v) { s.bans = std::move(v); });
    co_await step([&] { return session->adminLog(chatId); }, [](State &s, v1::AdminLog v) { s.log = std::move(v); });
    co_await step([&] { return session->listScheduledPosts(chatId); },
                  [](State &s, QList<v1::ScheduledPostInfo> v) { s.scheduled = std::move(v); });
    co_await step([&] { return session->listSuggestedPosts(chatId); },
                  [](State &s, QList<v1::SuggestedPostInfo> v) { s.suggested = std::move(v); });
}

// ---- The guard ----------------------------------------------------------------------------------

void ChannelSettingsScreenController::_guard(Action action)
{
    if (!_session)
        return;
    // The task is not awaited, so no caller could receive an exception from it. _runGuarded
    // therefore catches what the action throws and shows it in the error line.
    _runGuarded(this, std::move(action));
}

QCoro::Task<void> ChannelSettingsScreenController::_runGuarded(Self self, Action action)
{
    // A QCoro task runs at once up to its first wait, so self is still the calling controller here
    // and needs no test. Any use after the wait does.
    self->_setBusy(true);
    self->_setError(QString());
    // The exception is kept until self has been tested, because the controller that would show it
    // may have been destroyed during the action.
    std::exception_ptr failure;
    try {
        co_await action(self);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        self->_setError(TavoSession::friendlyError(failure));
    self->_setBusy(false);
    // The guard's end redraws the screen from the chat record as it stands now: after the avatar
    // change, which has no reload, the card shows the new picture.
    Q_EMIT self->changed();
}

void ChannelSettingsScreenController::_guardThenReload(std::function<QCoro::Task<void>(TavoSession *, qint64)> call)
{
    _guard([call = std::move(call)](Self self) -> QCoro::Task<void> {
        // The inner lambda captures nothing and takes its data as parameters, which are copied
        // into the coroutine's own frame. Captures would live in the closure object instead, and a
        // coroutine must not depend on that object surviving its waits. The other nested lambdas
        // that return tasks follow the same pattern.
        return [](Self s, std::function<QCoro::Task<void>(TavoSession *, qint64)> c) -> QCoro::Task<void> {
            QPointer<TavoSession> session = s->_session;
            // If the call throws, the reload below is skipped and the exception goes on to the
            // guard. The lists then stay as they were and the error line tells why.
            co_await c(session.data(), s->_chatId);
            co_await _reloadTask(s);
        }(self, call);
    });
}

// ---- The ownership offer -----------------------------------------------------------------------

// The session forgets the answered offer (a lapsed one too) and notifies: the card goes; the
// reload's member list shows the new owner.
void ChannelSettingsScreenController::respondOffer(bool accept)
{
    _guardThenReload([accept](TavoSession *session, qint64 chatId) { return session->respondOwnershipOffer(chatId, accept); });
}

// ---- Profile, welcome, discussion and avatar ----------------------------------------------------

QString ChannelSettingsScreenController::profileTitle() const
{
    return _session ? shownCleanName(_session->chatTitle(_chatId).value_or(QString())) : QString();
}

QString ChannelSettingsScreenController::profileDescription() const
{
    // The description is read from the stored record and cut to a line's length, so the editor may
    // start with less than the server holds.
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? shownUtf8(chat->description(), kShownLineChars) : QString();
}

QString ChannelSettingsScreenController::profileAddress() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    return chat ? shownCleanNameUtf8(chat->username()) : QString();
}

QString ChannelSettingsScreenController::welcomeText() const
{
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // The editor gets the longer paragraph cut, while welcomeSubtitle() cuts the same message to a
    // single line.
    return chat ? shownUtf8(chat->welcome_message(), kShownParagraphChars) : QString();
}

void ChannelSettingsScreenController::saveProfile(const QString &title, const QString &description, const QString &address)
{
    GroupProfileChanges profile;
    profile.title = title.trimmed();
    profile.description = description.trimmed();
    const QString username = bareChannelAddress(address);
    // Against the whole address as stored, not the field's cut.
    const auto chat = _session ? _session->chatOf(_chatId) : std::nullopt;
    // Compares bare names. If "news" is stored and the field gives "news" again, the result is
    // false and no address is sent; an emptied field differs from "news" and is sent as an empty
    // address.
    const bool addressChanged = username != (chat ? QString::fromStdString(chat->username()) : QString());
    _guardThenReload([profile, username, addressChanged](TavoSession *session, qint64 chatId) -> QCoro::Task<void> {
        return [](QPointer<TavoSession> s, qint64 id, GroupProfileChanges p, QString name, bool changed) -> QCoro::Task<void> {
            // Title and description go first, in a request of their own. A refused address
            // therefore does not undo them, while a refusal here throws and the address is not
            // sent at all.
            co_await s->updateGroup(id, p);
            // The session may have gone during the first request, so the pointer is tested again
            // before it is used for the second.
            if (changed && s) {
                GroupProfileChanges address;
                address.username = name;
                co_await s->updateGroup(id, address);
            }
        }(session, chatId, profile, username, addressChanged);
    });
}

void ChannelSettingsScreenController::saveWelcome(const QString &text)
{
    GroupProfileChanges welcome;
    // The text may be empty after trimming; welcomeSubtitle() shows an empty message as switched
    // off, so clearing the field is the way to disable it.
    welcome.welcomeMessage = text.trimmed();
    _guardThenReload([welcome](TavoSession *session, qint64 chatId) { return session->updateGroup(chatId, welcome); });
}

void ChannelSettingsScreenController::linkDiscussion(const QString &typedId)
{
    const qint64 discussionId = discussionIdOf(typedId);
    // Zero must not get through: as a discussion id it is the unlink request, and unusable input
    // would then cut the existing link. Such input is ignored without a message.
    if (discussionId <= 0)
        return;
    _guardThenReload([discussionId](TavoSession *session, qint64 chatId) {
        return session->linkDiscussion(chatId, discussionId);
    });
}

void ChannelSettingsScreenController::unlinkDiscussion()
{
    _guardThenReload([](TavoSession *session, qint64 chatId) { return session->linkDiscussion(chatId, 0); });
}

void ChannelSettingsScreenController::changeAvatar() { _pickAvatar(this, _imagePicker); }

QCoro::Task<void> ChannelSettingsScreenController::_pickAvatar(Self self, QPointer<QObject> pickerObject)
{
    // Picking happens before the guard starts, so the page is not busy while the picker is open,
    // and a cancelled pick leaves the error line as it was.
    const std::optional<QByteArray> picked = co_await pickGroupPicture(pickerObject);
    if (!self || !picked)
        co_return;
    const QByteArray bytes = *picked;
    // No reload: the session has replaced its chat record, and the guard's end redraws the card.
    self->_guard([bytes](Self s) -> QCoro::Task<void> {
        return [](QPointer<TavoSession> session, qint64 id, QByteArray b) -> QCoro::Task<void> {
            const QByteArray compressed = co_await compressAvatarBytes(b);
            // Compression and upload both wait, and the session can vanish during either.
            // Throwing, rather than returning, makes the guard show a connection error; a plain
            // return would look like success.
            if (!session)
                throw TavoStateError(stateText::noConnection());
            const QString fileId = co_await session->uploadAvatar(id, compressed);
            if (!session)
                throw TavoStateError(stateText::noConnection());
            GroupProfileChanges changes;
            // The upload only yields a file id. The channel gets the new picture with the update
            // below, so a failure between the two leaves the old one in place.
            changes.avatarFileId = fileId;
            co_await session->updateGroup(id, changes);
        }(s->_session, s->_chatId, bytes);
    });
}

// ---- Lifecycle ----------------------------------------------------------------------------------

void ChannelSettingsScreenController::deleteChannel() { _leave(true); }

void ChannelSettingsScreenController::unsubscribe() { _leave(false); }

void ChannelSettingsScreenController::_leave(bool deleteForAll)
{
    _guard([deleteForAll](Self self) -> QCoro::Task<void> {
        return [](Self s, bool all) -> QCoro::Task<void> {
            QPointer<TavoSession> session = s->_session;
            const qint64 chatId = s->_chatId;
            // A failed request throws out of this branch, so the screen stays open and the guard
            // shows the error.
            if (all)
                co_await session->deleteGroup(chatId);
            else
                co_await session->leaveGroup(chatId);
            // The conversation below is of a chat that is gone: back to the home shell.
            if (s && !s->_state->gone) {
                // Set before closed is emitted, so a reload that is still waiting finds it and
                // writes nothing. It also keeps a second leave from emitting closed again. No
                // reload follows, unlike after the other changes.
                s->_state->gone = true;
                Q_EMIT s->closed();
            }
        }(self, deleteForAll);
    });
}

// ---- Subscribers, roles and bans ----------------------------------------------------------------

QVariantList ChannelSettingsScreenController::sheetRowsFor(bool viewerIsOwner)
{
    // The answer is the key that memberAction() compares with, and the label is only shown.
    // Renaming an answer in one place alone would turn that row into one that does nothing.
    const auto row = [](const char *answer, const char *label) {
        return QVariantMap{{QStringLiteral("answer"), QString::fromUtf8(answer)},
                           {QStringLiteral("label"), QString::fromUtf8(label)}};
    };
    QVariantList rows{row("admin", "Назначить администратором"), row("editor", "Назначить редактором"),
                      row("moderator", "Назначить модератором"), row("subscriber", "Сделать подписчиком")};
    // Only an owner is offered the transfer, so the sheet has 6 rows for an owner and 5 for
    // others. It stands before the removal, which stays last.
    if (viewerIsOwner)
        rows.append(row("transfer", "Передать владение (двухступенчато)"));
    rows.append(row("remove", "Удалить из канала"));
    return rows;
}

QVariantList ChannelSettingsScreenController::memberSheetRows() const { return sheetRowsFor(isOwner()); }

QString ChannelSettingsScreenController::memberSheetTitle(qint64 accountId) const
{
    const ChatMemberInfo *member = _state->member(accountId);
    // An id that is not in the current list, for example after a reload has removed the member,
    // gives an empty title.
    return member ? titleOf(member->displayName, member->username) : QString();
}

void ChannelSettingsScreenController::memberAction(qint64 accountId, const QString &answer)
{
    static const QHash<QString, v1::ChannelRole> roles{{QStringLiteral("admin"), v1::CHANNEL_ROLE_ADMIN},
                                                       {QStringLiteral("editor"), v1::CHANNEL_ROLE_EDITOR},
                                                       {QStringLiteral("moderator"), v1::CHANNEL_ROLE_MODERATOR},
                                                       {QStringLiteral("subscriber"), v1::CHANNEL_ROLE_SUBSCRIBER}};
    // The four role answers share one request and differ only in the role sent. An answer that
    // matches neither a role nor the two cases below starts nothing.
    if (roles.contains(answer)) {
        const v1::ChannelRole role = roles.value(answer);
        _guardThenReload([accountId, role](TavoSession *session, qint64 chatId) {
            return session->setChannelMemberRole(chatId, accountId, role);
        });
    } else if (answer == QStringLiteral("transfer")) {
        _guardThenReload([accountId](TavoSession *session, qint64 chatId) {
            return session->offerOwnership(chatId, accountId, true);
        });
    } else if (answer == QStringLiteral("remove")) {
        _guardThenReload([accountId](TavoSession *session, qint64 chatId) {
            return session->removeGroupMember(chatId, accountId);
        });
    }
}

void ChannelSettingsScreenController::openAddSubscribers(AddMembersSheetController *sheet)
{
    if (!sheet || !_session)
        return;
    // The sheet keeps the callback and may finish after this screen has gone, so the callback
    // holds a QPointer and not a bare this.
    Self self(this);
    sheet->beginOnConnection(_session, _chatId, AddMembersSheetController::AddAs::channelSubscriber,
                             [self](QStringList added) {
                                 // Closing the sheet without adding anyone costs no reload. The
                                 // reload runs outside the guard, so it does not make the page
                                 // busy.
                                 if (self && !added.isEmpty())
                                     self->_reload();
                             });
}

void ChannelSettingsScreenController::unban(qint64 accountId)
{
    _guardThenReload([accountId](TavoSession *session, qint64 chatId) {
        return session->setChannelBan(chatId, accountId, false);
    });
}

// ---- Invite links and join requests -------------------------------------------------------------

void ChannelSettingsScreenController::createInvite()
{
    _guardThenReload([](TavoSession *session, qint64 chatId) -> QCoro::Task<void> {
        // The wrapper awaits the creation and drops its result, since _guardThenReload takes calls
        // that return Task<void>. The new link reaches the page through the reload.
        return [](QPointer<TavoSession> s, qint64 id) -> QCoro::Task<void> { co_await s->createInvite(id); }(session, chatId);
    });
}

void ChannelSettingsScreenController::revokeInvite(const QString &token)
{
    _guardThenReload([token](TavoSession *session, qint64 chatId) { return session->revokeInvite(chatId, token); });
}

void ChannelSettingsScreenController::copyInvite(const QString &token)
{
    // Builds the link with the same helper as invites(), so the copied text equals the one in the
    // list.
    QGuiApplication::clipboard()->setText(inviteLink(token));
    Q_EMIT notice(QStringLiteral("Ссылка скопирована"));
}

void ChannelSettingsScreenController::decideRequest(qint64 accountId, bool approve)
{
    _guardThenReload([accountId, approve](TavoSession *session, qint64 chatId) {
        return session->decideJoinRequest(chatId, accountId, approve);
    });
}

// ---- Statistics ---------------------------------------------------------------------------------

void ChannelSettingsScreenController::exportStats()
{
    if (!_state->stats)
        return;
    // The title is passed as an optional together with the chat id, so the export text can be made
    // without a known title. The figures are those of the last reload; nothing is fetched here.
    const std::optional<QString> known = _session ? _session->chatTitle(_chatId) : std::nullopt;
    QGuiApplication::clipboard()->setText(statsExportText(*_state->stats, known, _chatId));
    Q_EMIT notice(QStringLiteral("Статистика скопирована в буфер обмена"));
}

// ---- Suggested and scheduled posts --------------------------------------------------------------

QString ChannelSettingsScreenController::cancelQuestion(qint64 postId) const
{
    QString name;
    if (_state->scheduled)
        for (const v1::ScheduledPostInfo &post : *_state->scheduled)
            if (post.id() == postId)
                name = post.text().empty() && post.has_media() ? QStringLiteral("медиа-пост")
                                                                : shownUtf8(post.text(), kShownLineChars);
    return QStringLiteral("«") + name + QStringLiteral("» не выйдет в запланированное время.");
}

void ChannelSettingsScreenController::cancelScheduled(qint64 postId)
{
    _postAction([postId](TavoSession *session, qint64 chatId) { return session->cancelScheduledPost(chatId, postId); },
                QString());
}

QString ChannelSettingsScreenController::suggestedText(qint64 postId) const
{
    if (_state->suggested)
        for (const v1::SuggestedPostInfo &post : *_state->suggested)
            if (post.id() == postId)
                return shownUtf8(post.text()); // past the 4,096 the edit field keeps
    return QString();
}

void ChannelSettingsScreenController::decideSuggested(qint64 postId, const QString &answer, const QString &editedText)
{
    const bool reject = answer == QStringLiteral("reject");
    const bool edit = answer == QStringLiteral("edit");
    // Answers other than the three known ones stop here. Without this test an unknown answer would
    // count as not rejected and publish the post.
    if (!reject && !edit && answer != QStringLiteral("publish"))
        return;
    const QString text = edit ? editedText.trimmed() : QString();
    if (edit && text.isEmpty()) {
        bool hasMedia = false;
        // An edit that leaves no text is acceptable only if the post still has media to show. A
        // post that is no longer in the list counts as having none, so the notice appears and
        // nothing is sent.
        if (_state->suggested)
            for (const v1::SuggestedPostInfo &post : *_state->suggested)
                hasMedia = hasMedia || (post.id() == postId && post.has_media());
        if (!hasMedia) {
            Q_EMIT notice(QStringLiteral("Пустой текст: добавьте текст или медиа"));
            return;
        }
    }
    // Only an edit carries text; for a rejection or a plain publication the text argument is
    // empty. The request takes approval, which is why the reject flag is inverted.
    _postAction([postId, reject, text](TavoSession *session, qint64 chatId) {
        return session->decideSuggestedPost(chatId, postId, !reject, text);
    }, reject ? QStringLiteral("Предложение отклонено") : QStringLiteral("Публикация вышла в канал"));
}

void ChannelSettingsScreenController::_postAction(std::function<QCoro::Task<void>(TavoSession *, qint64)> call,
                                                  QString success)
{
    if (!_session)
        return;
    _runPostAction(this, std::move(call), std::move(success));
}

QCoro::Task<void> ChannelSettingsScreenController::_runPostAction(
    Self self, std::function<QCoro::Task<void>(TavoSession *, qint64)> call, QString success)
{
    self->_setBusy(true);
    try {
        co_await call(self->_session.data(), self->_chatId);
        // The reload comes before the notice, so the decided post has had its chance to leave the
        // list when the message appears. If the request throws, both are skipped and only the
        // error line changes.
        co_await _reloadTask(self);
        // cancelScheduled() passes an empty text, so a cancelled post disappears from the list
        // without a notice.
        if (self && !success.isEmpty())
            Q_EMIT self->notice(success);
    } catch (...) {
        if (self)
            self->_setError(TavoSession::friendlyError(std::current_exception()));
    }
    if (self)
        self->_setBusy(false);
}

} // namespace tavo
