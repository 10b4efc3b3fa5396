#pragma once

// The icon font of the views (Material Icons, from the system's fonts), loaded into the
// application's font database the first time a view asks for its family.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    explicit IconFont(QObject *parent = nullptr);
    // The family to set on a Text that shows icon names; the font is loaded on the first call.
    static QString family();
};

} // namespace tavo
