/*
 * Feeds a settings page's header from the session's account and runs the page's actions. Session
 * changes arrive through connectSession and sessionReplaced and leave as accountChanged, on which
 * the header texts are read again. The favourites lookup and sign-out run as coroutines nobody
 * awaits, so the lookup answers by signal. The server address goes through DevServerOverride,
 * apart from the session.
 */
#include "screens/settings/settings_home_screen.h"

#include "l10n/l10n.h"
#include "session/session.h"
#include "store/dev_server.h"

namespace tavo {

namespace {

// The guarded pointers are taken by value and so live in the coroutine's frame. The screen may be
// destroyed during the wait, which is why it is tested again before each signal.
QCoro::Task<void> lookUpFavorites(QPointer<TavoSession> session, QPointer<SettingsHomeScreenController> screen)
{
    try {
        const qint64 chatId = co_await session->favoritesChatId();
        if (screen)
            Q_EMIT screen->favoritesReady(chatId);
    } catch (...) {
        if (screen)
            Q_EMIT screen->notice(TavoSession::friendlyError(std::current_exception()));
    }
}

QCoro::Task<void> signOut(QPointer<TavoSession> session)
{
    try {
        co_await session->logout();
    } catch (...) {
        // What the program shows next follows the session's state; nothing to report here.
    }
}

} // namespace

SettingsHomeScreenController::SettingsHomeScreenController(QObject *parent) : SessionBoundController(parent)
{
    // The placeholder for a missing name is localized, so name() has to be read again after a
    // language change.
    connect(&localeNotifier(), &LocaleNotifier::valueChanged, this, &SettingsHomeScreenController::accountChanged);
}

SettingsHomeScreenController::~SettingsHomeScreenController()
{
    *_alive = false;
}

void SettingsHomeScreenController::connectSession(TavoSession *session)
{
    if (session)
        connect(session, &TavoSession::changed, this, &SettingsHomeScreenController::accountChanged);
}

void SettingsHomeScreenController::sessionReplaced()
{
    Q_EMIT accountChanged();
}

bool SettingsHomeScreenController::hasAccount() const
{
    // The header getters call this before they dereference the session and its account.
    return _session && _session->me().has_value();
}

QString SettingsHomeScreenController::name() const
{
    if (hasAccount()) {
        const QString display = QString::fromStdString(_session->me()->display_name());
        // An account with an empty display name shows the same placeholder as no account.
        if (!display.isEmpty())
            return display;
    }
    return L::noNameSet();
}

QString SettingsHomeScreenController::usernameText() const
{
    return hasAccount() ? QStringLiteral("@") + QString::fromStdString(_session->me()->username()) : QString();
}

QString SettingsHomeScreenController::avatarFileId() const
{
    return hasAccount() ? QString::fromStdString(_session->me()->avatar_file_id()) : QString();
}

void SettingsHomeScreenController::openFavorites()
{
    if (!_session)
        return;
    lookUpFavorites(_session, this);
}

void SettingsHomeScreenController::logout()
{
    if (_session)
        signOut(_session);
}

void SettingsHomeScreenController::aboutTapped()
{
    ++_taps;
    if (_taps >= 7) {
        // Reset before the signals, so listeners already read 0 and the next dialog takes seven
        // more taps. Taps one to six only report the new count.
        _taps = 0;
        Q_EMIT aboutTapsChanged();
        Q_EMIT serverDialogRequested(storedServer());
        return;
    }
    Q_EMIT aboutTapsChanged();
}

QString SettingsHomeScreenController::storedServer() const
{
    try {
        return DevServerOverride::load().value_or(QString());
    } catch (...) {
        // An address that can't be read counts as none, so the dialog still opens, with an empty
        // field.
        return {};
    }
}

void SettingsHomeScreenController::saveServer(const QString &text)
{
    try {
        DevServerOverride::save(text);
    } catch (const std::exception &error) {
        Q_EMIT notice(TavoSession::friendlyError(error));
    }
}

void SettingsHomeScreenController::resetServer()
{
    try {
        DevServerOverride::save(std::nullopt);
    } catch (const std::exception &error) {
        Q_EMIT notice(TavoSession::friendlyError(error));
    }
}

} // namespace tavo
