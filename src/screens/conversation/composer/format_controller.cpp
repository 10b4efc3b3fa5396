#include "screens/conversation/composer/format_controller.h"

#include "text/formatting.h"

namespace tavo {

FormattedTextController::FormattedTextController(QObject *parent)
    : QObject(parent), _entities(new QList<v1::Entity>)
{
}

FormattedTextController::~FormattedTextController()
{
    delete _entities;
}

void FormattedTextController::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
}

void FormattedTextController::setSelection(int start, int end)
{
    if (start == _selectionStart && end == _selectionEnd)
        return;
    _selectionStart = start;
    _selectionEnd = end;
    Q_EMIT selectionChanged();
}

QList<v1::Entity> FormattedTextController::entities() const
{
    return *_entities;
}

void FormattedTextController::setEntities(const QList<v1::Entity> &entities)
{
    *_entities = entities;
    Q_EMIT entitiesChanged();
}

int FormattedTextController::entityCount() const
{
    return int(_entities->size());
}

void FormattedTextController::setContent(const QString &text, const QList<v1::Entity> &entities)
{
    setText(text);
    setEntities(entities);
    setSelection(int(text.size()), int(text.size()));
}

void FormattedTextController::clear()
{
    setContent(QString(), {});
}

void FormattedTextController::shiftAfter(int, int)
{
}

} // namespace tavo
