#pragma once

// The composer's text with its formatting entities beside it. Offsets and lengths count UTF-16
// code units of the text.

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

namespace v1 {
class Entity;
}

class FormattedTextController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat screen")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(int entityCount READ entityCount NOTIFY entitiesChanged)

public:
    explicit FormattedTextController(QObject *parent = nullptr);
    ~FormattedTextController() override;

    QString text() const { return _text; }
    // Text set from code: the entities are left as they are.
    void setText(const QString &text);
    int selectionStart() const { return _selectionStart; }
    int selectionEnd() const { return _selectionEnd; }
    Q_INVOKABLE void setSelection(int start, int end);

    QList<v1::Entity> entities() const;
    void setEntities(const QList<v1::Entity> &entities);
    int entityCount() const;

    // Text and entities at once (an edit starts), the caret at the end.
    void setContent(const QString &text, const QList<v1::Entity> &entities);
    // The composer reset: empty text, no entities.
    Q_INVOKABLE void clear();

    // Moves the entities for an insertion of `delta` units at `position`.
    void shiftAfter(int position, int delta);

Q_SIGNALS:
    void textChanged();
    void selectionChanged();
    void entitiesChanged();

private:
    QString _text;
    int _selectionStart = 0;
    int _selectionEnd = 0;
    QList<v1::Entity> *_entities;
};

} // namespace tavo
