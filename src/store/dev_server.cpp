/*
 * Validates, reads and writes the user's own server address. isAcceptable() is the single test for
 * both directions: save() applies it before touching the store, and load() applies it again to
 * whatever text the store returns.
 */
#include "store/dev_server.h"

#include "store/prefs_store.h"
#include "protocol/wire_rules.h"

#include <QUrl>

namespace tavo {

DevServerError::DevServerError()
    : TavoError(QStringLiteral("Адрес сервера должен начинаться с wss:// (ws:// — только для сервера на этом "
                               "компьютере)"))
{
}

bool DevServerOverride::isAcceptable(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("wss") || (scheme == QLatin1String("ws") && isLoopbackHost(url.host()));
}

std::optional<QString> DevServerOverride::load()
{
    if (!PrefsStore::hasShared())
        return std::nullopt;
    const std::optional<QString> stored = PrefsStore::shared().getString(storageKey);
    if (!stored || stored->isEmpty() || !isAcceptable(*stored))
        return std::nullopt;
    return stored;
}

void DevServerOverride::save(const std::optional<QString> &value)
{
    const QString trimmed = value ? value->trimmed() : QString();
    // Checked before the store is looked for, so a bad address gives DevServerError even when
    // there is no store.
    if (!trimmed.isEmpty() && !isAcceptable(trimmed))
        throw DevServerError();
    if (!PrefsStore::hasShared())
        throw PrefsStoreError(QStringLiteral("не удалось сохранить настройки"));
    if (trimmed.isEmpty())
        PrefsStore::shared().remove(storageKey);
    else
        PrefsStore::shared().setString(storageKey, trimmed);
}

} // namespace tavo
