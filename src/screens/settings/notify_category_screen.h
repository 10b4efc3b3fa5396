#pragma once

// One notification category: its five flags (sent through the session's preference queue) and
// the per-chat exceptions of its chats, with the sheet's draft and the chat picker's list.

#include "screens/session_bound.h"
#include "screens/settings/notify_category.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

class NotifyCategoryScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("session/session.h")
    // 0 private chats, 1 groups, 2 channels.
    Q_PROPERTY(int category READ category WRITE setCategory NOTIFY prefsChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY prefsChanged)
    Q_PROPERTY(QString title READ title NOTIFY prefsChanged)
    // {enabled, sound, vibration, showText, hideTextLock}
    Q_PROPERTY(QVariantMap flags READ flags NOTIFY prefsChanged)
    // The category's exceptions in the server's order: {chatId, title, subtitle, muted}.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY rulesChanged)

public:
    explicit NotifyCategoryScreenController(QObject *parent = nullptr);
    ~NotifyCategoryScreenController() override;

    int category() const { return int(_category); }
    void setCategory(int category);
    bool loaded() const;
    QString title() const { return NotifyCategoryX::title(_category); }
    QVariantMap flags() const;
    QVariantList rules() const;

    // One flag: "enabled", "sound", "vibration", "showText" or "hideTextLock".
    Q_INVOKABLE void setFlag(const QString &flag, bool value);
    // The sheet's starting draft for an exception of the list (chatId), or the new-exception
    // defaults (0): {muted, sound, vibration, showText, hideText, until (ms, 0 = none)}.
    Q_INVOKABLE QVariantMap draftFor(qint64 chatId) const;
    // "До " + the end time, or "Навсегда (пока не вернёте вручную)".
    Q_INVOKABLE QString untilText(qint64 untilMs) const;
    // Midnight local time of a picked day, in ms.
    Q_INVOKABLE qint64 startOfDay(const QDate &day) const;
    // Saves the exception of `chatId` from a sheet draft, then reloads the list.
    Q_INVOKABLE void saveRule(qint64 chatId, const QVariantMap &draft);
    // Removes the exception of `chatId` without asking, then reloads the list.
    Q_INVOKABLE void removeRule(qint64 chatId);
    // The chats the picker offers: {chatId, title}, most recent first.
    Q_INVOKABLE QVariantList candidates() const;

    // The rules of the list that fall under `category` (unknown chats count as private).
    static QList<v1::ChatNotifyRule> _rulesOfCategory(const TavoSession &session, NotifyCategory category,
                                                      const QList<v1::ChatNotifyRule> &rules);
    static RuleDraft draftFromMap(const QVariantMap &map);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void prefsChanged();
    void rulesChanged();
    void notice(const QString &text);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    QCoro::Task<void> _reloadRules();
    QCoro::Task<void> _setRule(qint64 chatId, std::optional<v1::ChatNotifyRule> rule, QString success);
    QString _chatTitle(qint64 chatId) const;

    NotifyCategory _category = NotifyCategory::private_;
    QList<v1::ChatNotifyRule> *_rules;
    quint64 _reloadGeneration = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
