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
    for (const QString &name : L::fixedNames())
        insert(name, L::text(name));
}

} // namespace tavo
