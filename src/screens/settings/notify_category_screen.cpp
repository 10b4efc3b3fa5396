/*
 * Backs the settings page of one notification category: its five flags and its per-chat
 * exceptions. The flags are not cached; they are read from the session's preferences on each call
 * and changed through NotifyPrefsQueue. The exceptions of all categories are kept in _rules, which
 * _reloadRules fills when the page completes and again after each successful change made by
 * _setRule. Filtering by category happens on reading, so a category switch needs signals but no
 * request. Coroutines check the shared _alive flag after every wait before they touch the
 * controller.
 */
#include "screens/settings/notify_category_screen.h"

#include "contracts/notification.pb.h"
#include "session/session.h"
#include "text/shown_text.h"

#include <QDate>
#include <QDateTime>

namespace tavo {

// The controller owns this list for its whole life; a reload replaces the contents, not the
// pointer.
NotifyCategoryScreenController::NotifyCategoryScreenController(QObject *parent)
    : SessionBoundController(parent), _rules(new QList<v1::ChatNotifyRule>)
{
}

NotifyCategoryScreenController::~NotifyCategoryScreenController()
{
    *_alive = false;
    delete _rules;
}

void NotifyCategoryScreenController::connectSession(TavoSession *session)
{
    // Both signals hang on the one session signal because the flags as well as the exceptions'
    // titles and chat types are read from the session. setSession cuts these connections when the
    // session is replaced.
    if (session) {
        connect(session, &TavoSession::changed, this, &NotifyCategoryScreenController::prefsChanged);
        connect(session, &TavoSession::changed, this, &NotifyCategoryScreenController::rulesChanged);
    }
}

void NotifyCategoryScreenController::sessionReplaced()
{
    Q_EMIT prefsChanged();
}

void NotifyCategoryScreenController::setCategory(int category)
{
    // The values 0 to 2 are the three enumerators, so the cast below cannot produce a category
    // that the switches do not handle.
    if (category < 0 || category > 2 || category == int(_category))
        return;
    _category = NotifyCategory(category);
    Q_EMIT prefsChanged();
    Q_EMIT rulesChanged();
}

void NotifyCategoryScreenController::componentComplete()
{
    _reloadRules();
}

// This is the check to make before dereferencing notifyPrefs(), which is empty until the session
// holds preferences.
bool NotifyCategoryScreenController::loaded() const
{
    return _session && _session->notifyPrefs().has_value();
}

QVariantMap NotifyCategoryScreenController::flags() const
{
    // Until the preferences are loaded, this default record answers false for every flag.
    v1::NotificationCategoryPrefs prefs;
    if (loaded())
        prefs = NotifyCategoryX::read(*_session->notifyPrefs(), _category);
    return {{QStringLiteral("enabled"), prefs.enabled()},
            {QStringLiteral("sound"), prefs.sound()},
            {QStringLiteral("vibration"), prefs.vibration()},
            {QStringLiteral("showText"), prefs.show_text()},
            {QStringLiteral("hideTextLock"), prefs.hide_text_lock()}};
}

void NotifyCategoryScreenController::setFlag(const QString &flag, bool value)
{
    if (!loaded())
        return;
    using Setter = void (v1::NotificationCategoryPrefs::*)(bool);
    // A pointer to the setter lets one queued change serve all five flags. An unknown name gives
    // null and is ignored.
    Setter setter = flag == QLatin1String("enabled")        ? &v1::NotificationCategoryPrefs::set_enabled
        : flag == QLatin1String("sound")                    ? &v1::NotificationCategoryPrefs::set_sound
        : flag == QLatin1String("vibration")                ? &v1::NotificationCategoryPrefs::set_vibration
        : flag == QLatin1String("showText")                 ? &v1::NotificationCategoryPrefs::set_show_text
        : flag == QLatin1String("hideTextLock")             ? &v1::NotificationCategoryPrefs::set_hide_text_lock
                                                            : nullptr;
    if (!setter)
        return;
    // Captured by value, since the change may run after the page has moved to another category and
    // must still reach the one it was made for.
    const NotifyCategory category = _category;
    // The queue belongs to the session and can outlast this page, so the failure callback must
    // check that the controller still exists.
    QPointer<NotifyCategoryScreenController> self = this;
    NotifyPrefsQueue::of(*_session).push(
        [category, setter, value](v1::NotificationPrefs &prefs) {
            // Starting from the category's current record keeps its other four flags, since write
            // replaces the record whole.
            v1::NotificationCategoryPrefs record = NotifyCategoryX::ensureWritable(prefs, category);
            (record.*setter)(value);
            NotifyCategoryX::write(prefs, category, record);
        },
        [self](const QString &text) {
            if (self) {
                Q_EMIT self->notice(text);
                // The stored value has not changed, but the view's switch may already have moved;
                // this signal makes it read the value again.
                Q_EMIT self->prefsChanged();
            }
        });
}

QList<v1::ChatNotifyRule> NotifyCategoryScreenController::_rulesOfCategory(const TavoSession &session,
                                                                           NotifyCategory category,
                                                                           const QList<v1::ChatNotifyRule> &rules)
{
    const QList<v1::ChatType> types = NotifyCategoryX::types(category);
    QList<v1::ChatNotifyRule> out;
    for (const v1::ChatNotifyRule &rule : rules) {
        const std::optional<v1::Chat> chat = session.chatOf(rule.chat_id());
        // A chat the session does not know counts as private, so its exception is still listed
        // somewhere and can be removed.
        const v1::ChatType type = chat ? chat->type() : v1::CHAT_TYPE_PRIVATE;
        if (types.contains(type))
            out.append(rule);
    }
    return out;
}

QString NotifyCategoryScreenController::_chatTitle(qint64 chatId) const
{
    if (_session)
        if (const std::optional<QString> title = _session->chatTitle(chatId))
            return shownCleanName(*title);
    // Without a known title the id stands in for it: chat 42 is shown as "Чат 42".
    return QStringLiteral("Чат ") + QString::number(chatId);
}

QVariantList NotifyCategoryScreenController::rules() const
{
    QVariantList list;
    if (!_session)
        return list;
    for (const v1::ChatNotifyRule &rule : _rulesOfCategory(*_session, _category, *_rules))
        list.append(QVariantMap{{QStringLiteral("chatId"), qint64(rule.chat_id())},
                                {QStringLiteral("title"), _chatTitle(rule.chat_id())},
                                {QStringLiteral("subtitle"), _ruleSubtitle(rule)},
                                {QStringLiteral("muted"), rule.muted()}});
    return list;
}

QVariantMap NotifyCategoryScreenController::draftFor(qint64 chatId) const
{
    const v1::ChatNotifyRule *found = nullptr;
    // Id 0 means no chat is chosen yet, so the draft starts from the defaults, as it does for a
    // chat without an exception. In the returned map an `until` of 0 means no end time.
    if (chatId != 0)
        for (const v1::ChatNotifyRule &rule : *_rules)
            if (rule.chat_id() == chatId)
                found = &rule;
    const RuleDraft draft = draftOf(found);
    return {{QStringLiteral("muted"), draft.muted},
            {QStringLiteral("sound"), draft.sound},
            {QStringLiteral("vibration"), draft.vibration},
            {QStringLiteral("showText"), draft.showText},
            {QStringLiteral("hideText"), draft.hideText},
            {QStringLiteral("until"), draft.until.isValid() ? draft.until.toMSecsSinceEpoch() : qint64(0)}};
}

RuleDraft NotifyCategoryScreenController::draftFromMap(const QVariantMap &map)
{
    RuleDraft draft;
    draft.muted = map.value(QStringLiteral("muted")).toBool();
    // The fallbacks match RuleDraft's own defaults, so an empty map gives the same draft as a new
    // exception.
    draft.sound = map.value(QStringLiteral("sound"), true).toBool();
    draft.vibration = map.value(QStringLiteral("vibration"), true).toBool();
    draft.showText = map.value(QStringLiteral("showText"), true).toBool();
    draft.hideText = map.value(QStringLiteral("hideText")).toBool();
    // A missing key converts to 0, which leaves the end time invalid, that is, none.
    const qint64 until = map.value(QStringLiteral("until")).toLongLong();
    if (until > 0)
        draft.until = QDateTime::fromMSecsSinceEpoch(until).toLocalTime();
    return draft;
}

QString NotifyCategoryScreenController::untilText(qint64 untilMs) const
{
    if (untilMs <= 0)
        return QStringLiteral("Навсегда (пока не вернёте вручную)");
    return QStringLiteral("До ") + _ruleTime(QDateTime::fromMSecsSinceEpoch(untilMs).toLocalTime());
}

qint64 NotifyCategoryScreenController::startOfDay(const QDate &day) const
{
    // The day begins in the system's local time zone, matching the local times untilText shows.
    return day.startOfDay().toMSecsSinceEpoch();
}

void NotifyCategoryScreenController::saveRule(qint64 chatId, const QVariantMap &draft)
{
    // No chat has been chosen, so there is nothing to save the rule for.
    if (chatId == 0)
        return;
    _setRule(chatId, ruleFromDraft(draftFromMap(draft)), QString());
}

void NotifyCategoryScreenController::removeRule(qint64 chatId)
{
    // A missing rule stands for removal. Unlike saving, which passes no success text, removal is
    // confirmed with a notice.
    _setRule(chatId, std::nullopt, QStringLiteral("Возвращены стандартные настройки"));
}

QCoro::Task<void> NotifyCategoryScreenController::_setRule(qint64 chatId, std::optional<v1::ChatNotifyRule> rule,
                                                           QString success)
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    try {
        co_await session->setChatNotifyRule(chatId, std::move(rule));
    } catch (...) {
        // On failure the exceptions are not fetched again, and the list stays as it was.
        if (*alive)
            Q_EMIT notice(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    if (!*alive)
        co_return;
    // Waiting for the reload means the list is normally up to date when the notice appears.
    // _reloadRules swallows its own errors, so a failed reload does not hold the notice back. The
    // controller may go away during this second wait, hence the second check.
    co_await _reloadRules();
    if (*alive && !success.isEmpty())
        Q_EMIT notice(success);
}

QCoro::Task<void> NotifyCategoryScreenController::_reloadRules()
{
    const std::shared_ptr<bool> alive = _alive;
    QPointer<TavoSession> session = _session;
    if (!session)
        co_return;
    // Overlapping reloads: only the newest request's answer is shown.
    const quint64 generation = ++_reloadGeneration;
    QList<v1::ChatNotifyRule> answer;
    try {
        answer = co_await session->listChatNotifyRules();
    } catch (...) {
        // A failed request is not reported and leaves the previous list on show.
        co_return;
    }
    // The flag has to be tested first, because _reloadGeneration is a member and is gone with the
    // controller.
    if (!*alive || generation != _reloadGeneration)
        co_return;
    *_rules = answer;
    Q_EMIT rulesChanged();
}

QVariantList NotifyCategoryScreenController::candidates() const
{
    QVariantList list;
    if (!_session)
        return list;
    const QList<v1::ChatType> types = NotifyCategoryX::types(_category);
    for (const ChatListRow &row : _session->chatsList()) {
        // Only chats of this category are offered, by the same type list that sorts the
        // exceptions. Chats that already have an exception are not left out.
        if (!types.contains(_session->chatTypeOf(row.chatId)))
            continue;
        // The title stored in the row is used only when the session has none for the chat.
        const QString title =
            shownCleanName(_session->chatTitle(row.chatId).value_or(QString::fromStdString(row.chat.title())));
        list.append(QVariantMap{{QStringLiteral("chatId"), row.chatId}, {QStringLiteral("title"), title}});
    }
    return list;
}

} // namespace tavo
