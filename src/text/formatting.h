#pragma once

// Formatting spans of a message text. Offsets and lengths count UTF-16 code units (QString
// indices). The functions keep no state and never fail; the input lists are never changed.

#include "contracts/model.pb.h"

#include <QList>
#include <QString>

namespace tavo {

// An entity; `value` is set only when it is not empty.
v1::Entity _entity(const QString &type, qint64 offset, qint64 length, const QString &value = {});

// `entities` with the span of `type` over [start, end) toggled: applying a style to exactly a
// styled range removes it, a "text_link" without a value removes every link from the range.
QList<v1::Entity> applyFormat(const QList<v1::Entity> &entities, const QString &type, qint64 start, qint64 end,
                              const QString &value = {});

// The `base` entities with the `added` ones cut around them (added entities are fitted against
// the base only, never against each other).
QList<v1::Entity> mergeEntities(const QList<v1::Entity> &added, const QList<v1::Entity> &base);

// Canonical form: duplicates (same type, offset, length and value) dropped, sorted by offset
// ascending and, for equal offsets, the longer span first.
QList<v1::Entity> _normalize(const QList<v1::Entity> &entities);

} // namespace tavo
