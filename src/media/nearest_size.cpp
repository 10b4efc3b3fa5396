/*
 * Picks the size whose pixel area is closest to the target's; equal areas are decided by the
 * smaller summed side difference, and a full tie keeps the earlier entry. An empty list gives -1.
 */
#include "nearest_size.h"

#include <cstdlib>

namespace tavo {

int nearestSizeIndex(const QList<QSize> &sizes, QSize target)
{
    int best = -1;
    qint64 bestArea = 0;
    int bestSides = 0;
    const qint64 targetArea = qint64(target.width()) * target.height();
    for (int i = 0; i < sizes.size(); ++i) {
        const QSize s = sizes.at(i);
        // For target 640×480, 800×600 is 172800 pixels off and 320×240 is 230400 off, so 800×600
        // wins.
        const qint64 area = std::llabs(qint64(s.width()) * s.height() - targetArea);
        const int sides = std::abs(s.width() - target.width()) + std::abs(s.height() - target.height());
        if (best < 0 || area < bestArea || (area == bestArea && sides < bestSides)) {
            best = i;
            bestArea = area;
            bestSides = sides;
        }
    }
    return best;
}

} // namespace tavo
