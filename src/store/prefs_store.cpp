/*
 * Holds the pointer to the process-wide preferences store and implements the in-memory one. Typed
 * setters wrap their value in a QVariant and pass it to set(), which stores it and calls
 * changed(); typed getters go through get(), which returns a value only if its stored type matches
 * exactly.
 */
#include "store/prefs_store.h"

#include <QtGlobal>

namespace tavo {

namespace {
// Not owned: whoever sets the store must keep it alive until another one or null is set.
PrefsStore *g_shared = nullptr;
}

PrefsStore &PrefsStore::shared()
{
    // Builds without assertions skip this check, so code that may run before a store is set must
    // ask hasShared() first.
    Q_ASSERT_X(g_shared, "PrefsStore::shared", "no preferences store set");
    return *g_shared;
}

void PrefsStore::setShared(PrefsStore *store) { g_shared = store; }

bool PrefsStore::hasShared() { return g_shared != nullptr; }

template <typename T>
std::optional<T> MemoryPrefsStore::get(const QString &key) const
{
    const auto it = _values.constFind(key);
    // Comparing types keeps QVariant from converting: a stored integer 5 read as a string gives
    // none, not "5".
    if (it == _values.cend() || it->metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return it->value<T>();
}

void MemoryPrefsStore::set(const QString &key, QVariant value)
{
    // Tested before the map is touched, so a refused write leaves the old value in place.
    if (_failWrites)
        throw PrefsStoreError(QStringLiteral("не удалось сохранить настройки"));
    _values.insert(key, std::move(value));
    changed();
}

std::optional<QString> MemoryPrefsStore::getString(const QString &key) const { return get<QString>(key); }
std::optional<qint64> MemoryPrefsStore::getInt(const QString &key) const { return get<qint64>(key); }
std::optional<bool> MemoryPrefsStore::getBool(const QString &key) const { return get<bool>(key); }
std::optional<QStringList> MemoryPrefsStore::getStringList(const QString &key) const { return get<QStringList>(key); }
// Ignores the type, so this can be true while a getter gives none.
bool MemoryPrefsStore::contains(const QString &key) const { return _values.contains(key); }

void MemoryPrefsStore::setString(const QString &key, const QString &value) { set(key, value); }
// The type is spelled out because getInt() finds only values stored as exactly qint64.
void MemoryPrefsStore::setInt(const QString &key, qint64 value) { set(key, QVariant::fromValue<qint64>(value)); }
void MemoryPrefsStore::setBool(const QString &key, bool value) { set(key, value); }
void MemoryPrefsStore::setStringList(const QString &key, const QStringList &value) { set(key, value); }

void MemoryPrefsStore::remove(const QString &key)
{
    if (_failWrites)
        throw PrefsStoreError(QStringLiteral("не удалось сохранить настройки"));
    // Removing a missing key changes nothing, so changed() is not called.
    if (_values.remove(key) > 0)
        changed();
}

} // namespace tavo
