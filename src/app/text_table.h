#pragma once

// The text table for QML: `L.loginTitle` and so on. Every value is refreshed when the language
// changes, so bindings re-evaluate.

#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tavo {

class TextTable : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(L)
    QML_SINGLETON

public:
    explicit TextTable(QObject *parent = nullptr);
    static TextTable *create(QQmlEngine *, QJSEngine *);

private:
    void _fill();
};

} // namespace tavo
