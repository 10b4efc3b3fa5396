#pragma once

// The call history's entries hidden on this device: call ids in the meta row "hidden_calls" of the
// account's database, in the order they were hidden. The history screen hides the entries the user
// asks it to; the call engine hides the calls it refused from blocked accounts, which never rang.

#include <QList>
#include <QString>

namespace tavo {

class LocalDb;

namespace hiddenCalls {

inline const QString key = QStringLiteral("hidden_calls");

// The stored ids in their order (junk pieces and repeats dropped); empty without a database or
// when it cannot be read.
QList<qint64> read(LocalDb *db);
// Stores `ids` in place of the list (nothing without a database); throws what the database throws.
void write(LocalDb *db, const QList<qint64> &ids);
// Appends `id` unless it is there, keeping at most the newest `limit` ids; a database that
// cannot be read or written is passed over.
void add(LocalDb *db, qint64 id, qsizetype limit);

} // namespace hiddenCalls
} // namespace tavo
