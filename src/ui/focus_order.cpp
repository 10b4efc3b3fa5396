// Moving an item among its siblings for QML (focus_order.h).

#include "focus_order.h"

#include <QQuickItem>

namespace tavo {

void FocusOrder::placeAfter(QQuickItem *item, QQuickItem *sibling) const
{
    if (!item || !sibling || item == sibling || !item->parentItem() || item->parentItem() != sibling->parentItem())
        return;
    item->stackAfter(sibling);
}

} // namespace tavo
