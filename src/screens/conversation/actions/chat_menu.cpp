/*
 * Builds the chat menu from facts read off the session and runs the chosen action on the current
 * chat. The session and the chat id are taken from the screen at each call, so without a screen
 * the menu is empty and the actions do nothing. The menu rules and the period texts are static
 * functions that use no controller state. Mute, auto-delete, block and invite each start a
 * coroutine that holds guarded pointers, awaits the session and then reports to the snack-bar
 * host, the screen or a signal.
 */
#include "screens/conversation/actions/chat_menu.h"

#include "screens/conversation/chat_screen.h"
#include "session/session.h"
#include "text/file_names.h"
#include "theme/appearance.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>

namespace tavo {

namespace {

constexpr qint64 kAutoDeleteHour = 3600;
constexpr qint64 kAutoDeleteDay = 86400;
constexpr qint64 kAutoDeleteWeek = 604800;
// Thirty days (30 * 86400). It is also the upper limit in customTtl and setAutoDelete.
constexpr qint64 kAutoDeleteMonth = 2592000;

ChatMenuItem chatMenuItem(const char *value, const QString &label, const char *icon)
{
    return {QString::fromLatin1(value), label, QString::fromLatin1(icon)};
}

// The username stands in when the display name is empty.
QString chatMenuPeerName(const v1::Account &peer)
{
    // As the block question shows it: a name line without bidirectional controls (shownCleanName).
    return shownCleanName(QString::fromStdString(peer.display_name().empty() ? peer.username() : peer.display_name()));
}

} // namespace

ChatMenuController::ChatMenuController(QObject *parent) : QObject(parent) {}

void ChatMenuController::setScreen(ChatScreenController *screen)
{
    if (screen == _screen)
        return;
    _screen = screen;
    Q_EMIT screenChanged();
}

void ChatMenuController::setSnackHost(QObject *host)
{
    if (host == _snackHost)
        return;
    _snackHost = host;
    Q_EMIT snackHostChanged();
}

// The guarded _screen turns null when the screen is destroyed, so callers have to test the result
// before use.
TavoSession *ChatMenuController::_session() const
{
    return _screen ? _screen->session() : nullptr;
}

// 0 stands for no chat; resetChatBackground and _loadMembers test for it.
qint64 ChatMenuController::_chatId() const
{
    return _screen ? _screen->chatId() : 0;
}

void ChatMenuController::_snack(const QString &text) const
{
    // The host is called by method name. An untyped QML function takes QVariant arguments, so both
    // are passed as that type.
    if (_snackHost)
        QMetaObject::invokeMethod(_snackHost, "show", Q_ARG(QVariant, text), Q_ARG(QVariant, 4000));
}

// ---- The menu --------------------------------------------------------------------------------

QList<ChatMenuItem> ChatMenuController::itemsFor(const ChatMenuFacts &f)
{
    // The list keeps the order of these appends. A channel where the user may not publish gives
    // chat_appearance, invite, suggest, settings, mute, auto_delete; a private chat with a peer
    // gives chat_appearance, mute, auto_delete, block.
    QList<ChatMenuItem> items;
    items.append(chatMenuItem("chat_appearance", QStringLiteral("Оформление чата"), "wallpaper"));
    if (f.group || f.channel)
        items.append(chatMenuItem("invite", QStringLiteral("Пригласить по ссылке"), "link"));
    if (f.channel && !f.mayPublish)
        items.append(chatMenuItem("suggest", QStringLiteral("Предложить публикацию"), "rate_review"));
    if (f.channel)
        items.append(chatMenuItem("settings", QStringLiteral("Настройки канала"), "settings_outline"));
    if (f.group)
        items.append(chatMenuItem("settings", QStringLiteral("Настройки группы"), "settings_outline"));
    // The value stays "mute" in both states, and only the label and icon follow the state.
    // toggleMute reads the state itself; the block item works the same way with answerBlock.
    items.append(f.muted ? chatMenuItem("mute", QStringLiteral("Включить уведомления"), "notifications_active")
                         : chatMenuItem("mute", QStringLiteral("Отключить уведомления"), "notifications_off"));
    items.append(chatMenuItem("auto_delete", QStringLiteral("Автоудаление сообщений"), "auto_delete"));
    if (f.hasPeer)
        items.append(f.blocked ? chatMenuItem("block", QStringLiteral("Разблокировать"), "lock_open")
                               : chatMenuItem("block", QStringLiteral("Заблокировать"), "block"));
    return items;
}

QVariantList ChatMenuController::items() const
{
    TavoSession *session = _session();
    if (!session)
        return {};
    const qint64 chatId = _chatId();
    ChatMenuFacts facts;
    const v1::ChatType type = session->chatTypeOf(chatId);
    facts.group = type == v1::CHAT_TYPE_GROUP;
    facts.channel = type == v1::CHAT_TYPE_CHANNEL;
    const std::optional<v1::Account> peer = session->peerOf(chatId);
    facts.hasPeer = peer.has_value();
    facts.muted = session->isChatMuted(chatId);
    facts.mayPublish = session->canPublishIn(chatId);
    // Without a peer there is no account id to look up, and the fact stays false.
    facts.blocked = peer && session->isBlocked(peer->id());
    QVariantList list;
    for (const ChatMenuItem &item : itemsFor(facts))
        list.append(QVariantMap{{QStringLiteral("value"), item.value},
                                {QStringLiteral("label"), item.label},
                                {QStringLiteral("icon"), item.icon}});
    return list;
}

// ---- Auto-delete periods ------------------------------------------------------------------------

QString ChatMenuController::_autoDeleteLabel(std::optional<qint64> seconds)
{
    // No value and 0 both read as off. Otherwise the size picks the unit: 21600 gives "6 ч",
    // 259200 gives "3 дн" and 1209600 gives "2 нед".
    if (!seconds || *seconds == 0)
        return QStringLiteral("Выключено");
    const qint64 s = *seconds;
    if (s < kAutoDeleteDay)
        return QString::number(s / kAutoDeleteHour) + QStringLiteral(" ч");
    if (s < kAutoDeleteWeek)
        return QString::number(s / kAutoDeleteDay) + QStringLiteral(" дн");
    // This test has to come before the division by weeks, which would turn 2592000 into "4 нед".
    if (s >= kAutoDeleteMonth)
        return QStringLiteral("1 месяц");
    return QString::number(s / kAutoDeleteWeek) + QStringLiteral(" нед");
}

const QList<qint64> &ChatMenuController::autoDeletePresets()
{
    // Built once on the first call; as a static it outlives the call, so the returned reference
    // stays valid.
    static const QList<qint64> presets = {0, kAutoDeleteHour, 6 * kAutoDeleteHour, 12 * kAutoDeleteHour, kAutoDeleteDay, 3 * kAutoDeleteDay, kAutoDeleteWeek, 2 * kAutoDeleteWeek, kAutoDeleteMonth};
    return presets;
}

QVariantList ChatMenuController::autoDeletePresetList() const
{
    QVariantList list;
    // QML numbers are doubles, which hold whole seconds of this size exactly.
    for (const qint64 seconds : autoDeletePresets())
        list.append(QVariantMap{{QStringLiteral("seconds"), double(seconds)},
                                {QStringLiteral("label"), _autoDeleteLabel(seconds)}});
    return list;
}

CustomTtlOutcome ChatMenuController::customTtl(const QString &text, Unit unit)
{
    bool ok = false;
    qint64 number = text.trimmed().toLongLong(&ok);
    // Text that is no whole number, or too big for 64 bits, counts as 0 and is refused by the
    // range check below.
    if (!ok)
        number = 0;
    // The default outcome has closes false and no seconds, so the dialog stays open for another
    // try.
    if (number < 1 || number > 10000)
        return {};
    // 64 bits: 10000 weeks do not fit 32.
    const qint64 factor = unit == Hours ? kAutoDeleteHour : unit == Days ? kAutoDeleteDay : kAutoDeleteWeek;
    const qint64 period = number * factor;
    CustomTtlOutcome outcome;
    outcome.closes = true;
    // A valid number can still give a period out of range, and then the dialog closes without one.
    // 4 weeks are 2419200 seconds and pass; 5 weeks are 3024000, above 2592000, so seconds stays
    // empty.
    if (period >= kAutoDeleteHour && period <= kAutoDeleteMonth)
        outcome.seconds = period;
    return outcome;
}

QVariantMap ChatMenuController::finishCustomTtl(const QString &text, int unit)
{
    // The unit comes from QML as a plain int and is clamped to the enum: 5 becomes Weeks, -1
    // becomes Hours.
    const CustomTtlOutcome outcome = customTtl(text, Unit(qBound(0, unit, 2)));
    // The snack bar is for a period out of range only. A bad number leaves the dialog open and
    // shows nothing here.
    if (outcome.closes && !outcome.seconds && _screen)
        _snack(QStringLiteral("Срок — от 1 часа до 1 месяца"));
    // A refusal is -1 because 0 already means that auto-delete is off.
    return {{QStringLiteral("closes"), outcome.closes},
            {QStringLiteral("seconds"), outcome.seconds ? double(*outcome.seconds) : -1.0}};
}

double ChatMenuController::currentAutoDelete() const
{
    TavoSession *session = _session();
    return session ? double(session->chatAutoDeleteAfter(_chatId())) : 0;
}

// ---- The actions ------------------------------------------------------------------------------
// Each writes to the screen or shows a snack bar only while the screen is still there.

namespace {

using ChatMenuScreen = QPointer<ChatScreenController>;

void chatMenuSnack(const ChatMenuScreen &screen, const QPointer<QObject> &host, const QString &text)
{
    if (screen && host)
        QMetaObject::invokeMethod(host, "show", Q_ARG(QVariant, text), Q_ARG(QVariant, 4000));
}

// The parameters are copies, since a coroutine outlives the statement that starts it and
// references could dangle after the await. muted is the state before the tap, so its opposite is
// sent, and a true value leads to the text that notifications are on.
QCoro::Task<void> chatMenuMute(ChatMenuScreen screen, QPointer<QObject> host, QPointer<TavoSession> session,
                               qint64 chatId, bool muted)
{
    try {
        co_await session->setChatMute(chatId, !muted);
    } catch (...) {
        // std::current_exception gives the failure only inside the handler, so the text is made
        // here.
        chatMenuSnack(screen, host, TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    chatMenuSnack(screen, host,
                  muted ? QStringLiteral("Уведомления чата включены") : QStringLiteral("Уведомления чата отключены"));
}

QCoro::Task<void> chatMenuAutoDelete(ChatMenuScreen screen, QPointer<QObject> host, QPointer<TavoSession> session,
                                     qint64 chatId, qint64 seconds)
{
    try {
        // setAutoDelete lets through 0 to 2592000 only, so the value fits 32 bits.
        co_await session->setChatAutoDelete(chatId, quint32(seconds));
    } catch (...) {
        chatMenuSnack(screen, host, TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    chatMenuSnack(screen, host,
                  seconds == 0 ? QStringLiteral("Автоудаление выключено")
                               : QStringLiteral("Сообщения будут удаляться через ")
                                     + ChatMenuController::_autoDeleteLabel(seconds));
}

// Success shows no message from here; a failure goes to the screen's error line. The username is a
// copy, as the account it came from is a local of answerBlock.
QCoro::Task<void> chatMenuBlock(ChatMenuScreen screen, QPointer<TavoSession> session, QString username, bool block)
{
    try {
        if (block)
            co_await session->block(username);
        else
            co_await session->unblock(username);
    } catch (...) {
        if (screen)
            screen->setError(TavoSession::friendlyError(std::current_exception()));
    }
}

QCoro::Task<void> chatMenuInvite(QPointer<ChatMenuController> self, ChatMenuScreen screen,
                                 QPointer<TavoSession> session, qint64 chatId)
{
    QString link;
    try {
        link = co_await session->createInvite(chatId);
    } catch (...) {
        if (screen)
            screen->setError(TavoSession::friendlyError(std::current_exception()));
        co_return;
    }
    // The signal belongs to the controller, so the controller has to exist as well as the screen;
    // if either is gone, the link is dropped.
    if (self && screen)
        Q_EMIT self->inviteReady(link);
}

QCoro::Task<void> chatMenuMembers(QPointer<TavoSession> session, qint64 chatId)
{
    // Never fails; the session keeps the list for the mention suggestions.
    co_await session->loadMembers(chatId);
}

} // namespace

void ChatMenuController::toggleMute()
{
    if (TavoSession *session = _session())
        chatMenuMute(_screen, _snackHost, session, _chatId(), session->isChatMuted(_chatId()));
}

// The -1 that finishCustomTtl returns for a refused period stops at the check below, while 0
// passes and switches auto-delete off.
void ChatMenuController::setAutoDelete(double seconds)
{
    // Only the presets and checked custom periods come here; anything else is no period.
    if (seconds < 0 || seconds > double(kAutoDeleteMonth))
        return;
    if (TavoSession *session = _session())
        chatMenuAutoDelete(_screen, _snackHost, session, _chatId(), qint64(seconds));
}

QVariantMap ChatMenuController::blockQuestion() const
{
    TavoSession *session = _session();
    if (!session)
        return {};
    const std::optional<v1::Account> peer = session->peerOf(_chatId());
    if (!peer)
        return {};
    const QString name = chatMenuPeerName(*peer);
    // What a yes would do, the opposite of the present state: a blocked peer gives false and the
    // texts for unblocking.
    const bool blocking = !session->isBlocked(peer->id());
    return {{QStringLiteral("title"),
             (blocking ? QStringLiteral("Заблокировать ") : QStringLiteral("Разблокировать ")) + name
                 + QLatin1Char('?')},
            {QStringLiteral("text"), blocking ? QStringLiteral("Он не сможет писать вам в личные чаты и добавлять вас в группы.")
                                              : QStringLiteral("Переписка снова станет доступна.")},
            {QStringLiteral("confirm"), blocking ? QStringLiteral("Заблокировать") : QStringLiteral("Разблокировать")}};
}

void ChatMenuController::answerBlock(bool yes)
{
    TavoSession *session = _session();
    if (!yes || !session)
        return;
    // The peer and the direction are read from the session again, by the same test as in
    // blockQuestion, so the view passes back nothing but yes or no.
    const std::optional<v1::Account> peer = session->peerOf(_chatId());
    if (!peer)
        return;
    chatMenuBlock(_screen, session, QString::fromStdString(peer->username()), !session->isBlocked(peer->id()));
}

void ChatMenuController::createInvite()
{
    if (TavoSession *session = _session())
        chatMenuInvite(this, _screen, session, _chatId());
}

void ChatMenuController::resetChatBackground()
{
    // Id 0 is no chat, so no setting may be touched under it.
    if (_chatId() != 0)
        AppearanceController::I().setChatBackground(_chatId(), std::nullopt);
}

void ChatMenuController::_loadMembers()
{
    TavoSession *session = _session();
    if (_membersLoaded || !session || _chatId() == 0)
        return;
    // Set before the request starts, so a second call during loading does not start another. A
    // call made before the session or chat id is there returns above without setting it and can be
    // repeated.
    _membersLoaded = true;
    chatMenuMembers(session, _chatId());
}

} // namespace tavo
