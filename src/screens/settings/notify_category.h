#pragma once

// The three notification categories, what each covers, and the one queue through which every
// change of the account's notification preferences reaches the server: changes run one after
// another, each applied to the record the session holds when its turn comes, so a quick second
// switch never sends the first one's stale value back.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>

namespace tavo {

namespace v1 {
class NotificationPrefs;
class NotificationCategoryPrefs;
class ChatNotifyRule;
enum ChatType : int;
} // namespace v1

class TavoSession;

enum class NotifyCategory { private_, groups, channels };

struct NotifyCategoryX {
    static QList<v1::ChatType> types(NotifyCategory category);
    static const v1::NotificationCategoryPrefs &read(const v1::NotificationPrefs &prefs, NotifyCategory category);
    static const v1::NotificationCategoryPrefs &write(v1::NotificationPrefs &prefs, NotifyCategory category,
                                                      const v1::NotificationCategoryPrefs &value);
    // Makes the category's record present (every flag false) when it is not; answers it.
    static const v1::NotificationCategoryPrefs &ensureWritable(v1::NotificationPrefs &prefs, NotifyCategory category);
    static QString title(NotifyCategory category);
    static QString subtitle(NotifyCategory category);
    static QString icon(NotifyCategory category);
    // The category a chat falls under by its type (a discussion group under groups).
    static NotifyCategory of(v1::ChatType type);
};

// The serial queue of one session's preference changes (a child of the session).
class NotifyPrefsQueue : public QObject {
    Q_OBJECT

public:
    using Change = std::function<void(v1::NotificationPrefs &)>;
    using Failure = std::function<void(const QString &text)>;

    static NotifyPrefsQueue &of(TavoSession &session);

    // Queues a change; `failed` gets the error's text when the server or the session refuses it.
    // Nothing is queued while the session holds no preferences yet.
    bool push(Change change, Failure failed);
    bool busy() const { return _running; }

Q_SIGNALS:
    void idle();

private:
    explicit NotifyPrefsQueue(TavoSession &session);
    QCoro::Task<void> _drain();

    QPointer<TavoSession> _session;
    std::deque<std::pair<Change, Failure>> _pending;
    bool _running = false;
};

// A per-chat exception as the category screen edits it; `until` in local time, invalid = none.
struct RuleDraft {
    bool muted = false;
    bool sound = true;
    bool vibration = true;
    bool showText = true;
    bool hideText = false;
    QDateTime until;
};

// The subtitle of an exception: its parts joined with ", ", or "стандартные".
QString _ruleSubtitle(const v1::ChatNotifyRule &rule);
// The draft an exception starts from; none gives the new-exception defaults.
RuleDraft draftOf(const v1::ChatNotifyRule *rule);
// The rule "Сохранить" builds from a draft.
v1::ChatNotifyRule ruleFromDraft(const RuleDraft &draft);
// YYYY-MM-DD HH:MM:SS.mmm of a local time.
QString _ruleTime(const QDateTime &local);

} // namespace tavo
