#include "app/text_table.h"

#include "l10n/l10n.h"

namespace tavo {

TextTable::TextTable(QObject *parent) : QQmlPropertyMap(this, parent)
{
    _fill();
    connect(&LocaleNotifier::I(), &LocaleNotifier::valueChanged, this, &TextTable::_fill);
}

TextTable *TextTable::create(QQmlEngine *, QJSEngine *)
{
    return new TextTable;
}

void TextTable::_fill()
{
    // The whole table in one insert: inserting the names one by one rebuilds the map's
    // meta-object at each new name, some 60 ms at every start.
    const QStringList names = L::fixedNames();
    QVariantHash values;
    values.reserve(names.size());
    for (const QString &name : names)
        values.insert(name, L::text(name));
    insert(values);
}

} // namespace tavo
