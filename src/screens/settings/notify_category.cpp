/*
 * Ties each notification category to its chat types, its preference record and its labels, sends
 * preference changes to the server one at a time, and converts per-chat rules to and from an
 * editable draft. NotifyPrefsQueue is one object per session: push appends a change and starts
 * _drain unless it is already running, and _drain works until the queue is empty. The draft
 * functions keep rules in a normal form in which a muted rule carries no other restriction.
 */
#include "screens/settings/notify_category.h"

#include "contracts/model.pb.h"
#include "contracts/notification.pb.h"
#include "session/session.h"

#include <QDateTime>
#include <QTimeZone>

namespace tavo {

QList<v1::ChatType> NotifyCategoryX::types(NotifyCategory category)
{
    switch (category) {
    case NotifyCategory::private_: return {v1::CHAT_TYPE_PRIVATE, v1::CHAT_TYPE_FAVORITES};
    case NotifyCategory::groups: return {v1::CHAT_TYPE_GROUP};
    case NotifyCategory::channels: return {v1::CHAT_TYPE_CHANNEL};
    }
    return {};
}

// The reference points into `prefs` and lives no longer than it does. A record that is not set
// reads as protobuf's default instance, with every flag false, and reading does not create it.
const v1::NotificationCategoryPrefs &NotifyCategoryX::read(const v1::NotificationPrefs &prefs, NotifyCategory category)
{
    switch (category) {
    case NotifyCategory::private_: return prefs.private_();
    case NotifyCategory::groups: return prefs.groups();
    case NotifyCategory::channels: return prefs.channels();
    }
    return prefs.private_();
}

const v1::NotificationCategoryPrefs &NotifyCategoryX::write(v1::NotificationPrefs &prefs, NotifyCategory category,
                                                            const v1::NotificationCategoryPrefs &value)
{
    // The mutable_ accessor creates the record when it is absent, and the assignment then replaces
    // it whole, so `value` must carry the flags that are to stay unchanged.
    switch (category) {
    case NotifyCategory::private_: *prefs.mutable_private_() = value; break;
    case NotifyCategory::groups: *prefs.mutable_groups() = value; break;
    case NotifyCategory::channels: *prefs.mutable_channels() = value; break;
    }
    return read(prefs, category);
}

const v1::NotificationCategoryPrefs &NotifyCategoryX::ensureWritable(v1::NotificationPrefs &prefs,
                                                                     NotifyCategory category)
{
    // The accessors are called for their side effect: asking for a mutable record marks it as
    // present.
    switch (category) {
    case NotifyCategory::private_: prefs.mutable_private_(); break;
    case NotifyCategory::groups: prefs.mutable_groups(); break;
    case NotifyCategory::channels: prefs.mutable_channels(); break;
    }
    return read(prefs, category);
}

QString NotifyCategoryX::title(NotifyCategory category)
{
    switch (category) {
    case NotifyCategory::private_: return QStringLiteral("Личные чаты");
    case NotifyCategory::groups: return QStringLiteral("Группы");
    case NotifyCategory::channels: return QStringLiteral("Каналы");
    }
    return {};
}

QString NotifyCategoryX::subtitle(NotifyCategory category)
{
    switch (category) {
    case NotifyCategory::private_: return QStringLiteral("Личные переписки и «Избранное»");
    case NotifyCategory::groups: return QStringLiteral("Группы и обсуждения каналов");
    case NotifyCategory::channels: return QStringLiteral("Публикации каналов");
    }
    return {};
}

QString NotifyCategoryX::icon(NotifyCategory category)
{
    switch (category) {
    case NotifyCategory::private_: return QStringLiteral("person_outline");
    case NotifyCategory::groups: return QStringLiteral("people_outline");
    case NotifyCategory::channels: return QStringLiteral("campaign");
    }
    return {};
}

// Any type other than group and channel falls under private, favorites included.
NotifyCategory NotifyCategoryX::of(v1::ChatType type)
{
    if (type == v1::CHAT_TYPE_GROUP)
        return NotifyCategory::groups;
    if (type == v1::CHAT_TYPE_CHANNEL)
        return NotifyCategory::channels;
    return NotifyCategory::private_;
}

// The session is the parent, so the queue is destroyed with it, along with changes still waiting.
// The object name is what of() searches for.
NotifyPrefsQueue::NotifyPrefsQueue(TavoSession &session) : QObject(&session), _session(&session)
{
    setObjectName(QStringLiteral("notifyPrefsQueue"));
}

// The first call for a session creates the queue and later calls find it among the session's
// direct children. A second queue would let two changes overlap.
NotifyPrefsQueue &NotifyPrefsQueue::of(TavoSession &session)
{
    if (auto *queue = session.findChild<NotifyPrefsQueue *>(QStringLiteral("notifyPrefsQueue"), Qt::FindDirectChildrenOnly))
        return *queue;
    return *new NotifyPrefsQueue(session);
}

bool NotifyPrefsQueue::push(Change change, Failure failed)
{
    // On false the change is dropped and neither callback is ever called.
    if (!_session || !_session->notifyPrefs())
        return false;
    _pending.emplace_back(std::move(change), std::move(failed));
    // A QCoro task starts running at once, so the change may already be applied to its copy before
    // push returns. While a drain is under way, its loop picks the new entry up.
    if (!_running)
        _drain();
    return true;
}

QCoro::Task<void> NotifyPrefsQueue::_drain()
{
    _running = true;
    QPointer<NotifyPrefsQueue> self = this;
    // `self` has to be tested first: the queue may have been destroyed during the wait, and
    // _pending with it.
    while (self && !_pending.empty()) {
        // The entry is moved into the coroutine frame and removed before it runs, so a callback
        // that calls push only appends behind the remaining entries.
        auto [change, failed] = std::move(_pending.front());
        _pending.pop_front();
        if (!_session || !_session->notifyPrefs())
            continue;
        // Applied to what the session holds now, after every earlier change was answered.
        v1::NotificationPrefs copy = *_session->notifyPrefs();
        // The change edits a copy, so a change the server refuses leaves the session's own record
        // as it was.
        change(copy);
        try {
            co_await _session->setNotificationPrefs(copy);
        } catch (...) {
            // A failure is reported to its own change only, and the loop goes on with the next
            // one.
            const QString text = TavoSession::friendlyError(std::current_exception());
            if (failed)
                failed(text);
        }
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot that answers idle with a push starts a new drain.
    _running = false;
    Q_EMIT idle();
}

QString _ruleTime(const QDateTime &local)
{
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// Only departures from the defaults are named: a rule with sound off and text hidden gives "без
// звука, скрывать текст на локскрине".
QString _ruleSubtitle(const v1::ChatNotifyRule &rule)
{
    QStringList parts;
    if (rule.muted()) {
        QString part = QStringLiteral("полностью отключить");
        if (rule.has_until()) {
            // Seconds and nanoseconds become milliseconds, with any finer part cut off: 1 s and
            // 500000000 ns give 1500.
            const qint64 ms = rule.until().seconds() * 1000 + rule.until().nanos() / 1000000;
            part += QStringLiteral(" до ") + _ruleTime(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
        }
        parts << part;
    }
    if (!rule.sound())
        parts << QStringLiteral("без звука");
    if (!rule.vibration())
        parts << QStringLiteral("без вибрации");
    if (!rule.show_text())
        parts << QStringLiteral("без текста");
    if (rule.hide_text())
        parts << QStringLiteral("скрывать текст на локскрине");
    return parts.isEmpty() ? QStringLiteral("стандартные") : parts.join(QStringLiteral(", "));
}

RuleDraft draftOf(const v1::ChatNotifyRule *rule)
{
    RuleDraft draft;
    if (!rule)
        return draft;
    draft.muted = rule->muted();
    draft.sound = rule->sound();
    draft.vibration = rule->vibration();
    draft.showText = rule->show_text();
    draft.hideText = rule->hide_text();
    if (rule->has_until())
        draft.until = QDateTime::fromMSecsSinceEpoch(rule->until().seconds() * 1000 + rule->until().nanos() / 1000000)
                          .toLocalTime();
    return draft;
}

// Muting overrides the other switches: sound, vibration and text are stored as on and hiding as
// off, so _ruleSubtitle shows just the mute for such a rule. The chat id is not set here; saveRule
// passes it separately.
v1::ChatNotifyRule ruleFromDraft(const RuleDraft &draft)
{
    v1::ChatNotifyRule rule;
    rule.set_muted(draft.muted);
    rule.set_sound(draft.muted || draft.sound);
    rule.set_vibration(draft.muted || draft.vibration);
    rule.set_show_text(draft.muted || draft.showText);
    rule.set_hide_text(!draft.muted && draft.hideText);
    // An end time is kept only for a muted rule. 1500 ms is stored as 1 s and 500000000 ns, the
    // reverse of what draftOf does.
    if (draft.muted && draft.until.isValid()) {
        const qint64 ms = draft.until.toMSecsSinceEpoch();
        rule.mutable_until()->set_seconds(ms / 1000);
        rule.mutable_until()->set_nanos(int(ms % 1000) * 1000000);
    }
    return rule;
}

} // namespace tavo
