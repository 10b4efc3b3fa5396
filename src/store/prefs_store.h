#pragma once

#include "protocol/errors.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace tavo {

// A write the preferences store could not make.
class PrefsStoreError : public TavoError {
public:
    using TavoError::TavoError;
};

// The key-value preferences store: strings (U+0000 included), integers, booleans and string
// lists, each kept exactly. Reads of a missing key, or of a key holding another type, give none.
// Writes take effect at once; a write that cannot be made throws PrefsStoreError.
class PrefsStore {
public:
    virtual ~PrefsStore() = default;

    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual std::optional<qint64> getInt(const QString &key) const = 0;
    virtual std::optional<bool> getBool(const QString &key) const = 0;
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual bool contains(const QString &key) const = 0;

    virtual void setString(const QString &key, const QString &value) = 0;
    virtual void setInt(const QString &key, qint64 value) = 0;
    virtual void setBool(const QString &key, bool value) = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual void remove(const QString &key) = 0;

    // The process-wide store. The process entry sets the real one; tests set their own.
    // Asking before one is set is a programming error.
    static PrefsStore &shared();
    static void setShared(PrefsStore *store);
    static bool hasShared();
};

// Keeps everything in memory: for tests, and the base of stores that persist elsewhere.
class MemoryPrefsStore : public PrefsStore {
public:
    std::optional<QString> getString(const QString &key) const override;
    std::optional<qint64> getInt(const QString &key) const override;
    std::optional<bool> getBool(const QString &key) const override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    bool contains(const QString &key) const override;

    void setString(const QString &key, const QString &value) override;
    void setInt(const QString &key, qint64 value) override;
    void setBool(const QString &key, bool value) override;
    void setStringList(const QString &key, const QStringList &value) override;
    void remove(const QString &key) override;

    // Fails every later write with PrefsStoreError (for tests of failing stores).
    void setFailWrites(bool fail) { _failWrites = fail; }

protected:
    // Called after each change; a store that persists writes here and throws on failure.
    virtual void changed() {}
    const QHash<QString, QVariant> &values() const { return _values; }
    QHash<QString, QVariant> &values() { return _values; }

private:
    template <typename T>
    std::optional<T> get(const QString &key) const;
    void set(const QString &key, QVariant value);

    QHash<QString, QVariant> _values;
    bool _failWrites = false;
};

} // namespace tavo
