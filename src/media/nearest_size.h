#pragma once

// Choosing a camera mode: the offered size nearest the one a screen wants.

#include <QList>
#include <QSize>

namespace tavo {

// The index of the size nearest `target` (the smallest difference in area, then in width and
// height); -1 for an empty list.
int nearestSizeIndex(const QList<QSize> &sizes, QSize target);

} // namespace tavo
