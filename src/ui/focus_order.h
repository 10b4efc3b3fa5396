#pragma once

// The order of an item among its siblings, for QML: the tab chain goes through an item's
// children in that order (so does painting among siblings of one z), and QML cannot change it.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace tavo {

class FocusOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Moves `item` to stand right after `sibling` among their parent's children; does nothing
    // when either is missing or they have different parents.
    Q_INVOKABLE void placeAfter(QQuickItem *item, QQuickItem *sibling) const;
};

} // namespace tavo
