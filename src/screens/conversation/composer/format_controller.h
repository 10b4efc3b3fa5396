#pragma once

// The composer's text with its formatting entities beside it. Offsets and lengths count UTF-16
// code units of the text.
//
// The entities follow the user's edits: text typed or pasted in front of a span moves it, text
// typed strictly inside it widens it, a deletion shrinks it and a span left empty goes. Text
// set from code (setText, setContent, clear) moves nothing. The field is single-line in
// behaviour: line breaks that reach it (a paste) are dropped.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tavo {

namespace v1 {
class Entity;
}

// One change of a text: `removed` units at `position` replaced by `inserted` new ones.
struct TextEdit {
    int position = 0;
    int removed = 0;
    int inserted = 0;
    bool operator==(const TextEdit &) const = default;
};

// How a formatted piece of the composer's text is drawn: the sum of the changes of the entities
// covering it. Where two entities set the same attribute, the later one in the list wins.
struct PieceStyle {
    enum Decoration { NoDecoration, Underline, LineThrough };
    enum Fill { NoFill, CodeFill, SpoilerFill };
    int weight = 0; // 0: the base weight
    bool italic = false;
    Decoration decoration = NoDecoration;
    bool monospace = false;
    Fill fill = NoFill;
    bool primary = false; // drawn in the primary colour
    bool operator==(const PieceStyle &) const = default;
};

struct StyledPiece {
    int start = 0;
    int end = 0;
    PieceStyle style;
    bool operator==(const StyledPiece &) const = default;
};

class FormattedTextController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the chat screen")
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int selectionStart READ selectionStart NOTIFY selectionChanged)
    Q_PROPERTY(int selectionEnd READ selectionEnd NOTIFY selectionChanged)
    Q_PROPERTY(int cursorPosition READ cursorPosition NOTIFY selectionChanged)
    Q_PROPERTY(int entityCount READ entityCount NOTIFY entitiesChanged)
    // The entities as {type, offset, length, value} objects.
    Q_PROPERTY(QVariantList entityList READ entityList NOTIFY entitiesChanged)

public:
    explicit FormattedTextController(QObject *parent = nullptr);
    ~FormattedTextController() override;

    QString text() const { return _text; }
    // Text set from code: the entities are left as they are.
    void setText(const QString &text);
    int selectionStart() const { return _selectionStart; }
    int selectionEnd() const { return _selectionEnd; }
    // The caret: the end of the selection the user moves.
    int cursorPosition() const { return _cursor; }
    // The selection's fixed end (where it began); the caret when collapsed.
    int selectionBase() const;
    // A selection set from code; the view follows it.
    Q_INVOKABLE void setSelection(int start, int end);
    // The selection the user made in the view.
    Q_INVOKABLE void userSelected(int start, int end, int cursor);

    QList<v1::Entity> entities() const;
    void setEntities(const QList<v1::Entity> &entities);
    int entityCount() const;
    QVariantList entityList() const;

    // Text and entities at once (an edit starts), the caret at the end.
    void setContent(const QString &text, const QList<v1::Entity> &entities);
    // The composer reset: empty text, no entities.
    Q_INVOKABLE void clear();

    // Moves the entities for an insertion of `delta` units at `position`.
    void shiftAfter(int position, int delta);
    static v1::Entity _clipped(const v1::Entity &entity, int position);
    static v1::Entity _moved(const v1::Entity &entity, int delta);

    // The text as the user left it after a change of theirs, with the caret there: the entities
    // follow the change. Line breaks are dropped (the view is then told to follow). Returns the
    // change as it was mapped (nothing removed or inserted when the text is the same).
    TextEdit userEdited(const QString &text, int cursor);
    // Code that acts as the user would: replaces `removed` units at `position` by `insert`,
    // the entities following as for a typed change, the caret collapsed at `caret`.
    void replaceRange(int position, int removed, const QString &insert, int caret);

    // Counts every change of the text or the entities.
    quint64 revision() const { return _revision; }

    // The change that turned `before` into `after`, the caret left at `caretAfter` (the end of
    // what was typed or pasted, or where a deletion happened): when the changed text is a run of
    // like characters, the caret decides where the change was.
    static TextEdit diffEdit(const QString &before, const QString &after, int caretAfter);
    // The entities after `edit`: the removed range first shrinks them (empty ones go), then the
    // inserted units move those that start at or after the position and widen those that hold
    // it strictly inside.
    static QList<v1::Entity> mapEntities(const QList<v1::Entity> &entities, const TextEdit &edit);
    // The pieces of a text of `length` units drawn with the entities' styles, in text order;
    // empty when there is no text or no entity.
    static QList<StyledPiece> styledPieces(int length, const QList<v1::Entity> &entities);
    // The change one entity type makes to a piece's style.
    static void _styleFor(const QString &type, PieceStyle &style);

Q_SIGNALS:
    void textChanged();
    void selectionChanged();
    void entitiesChanged();
    // Text or selection changed by code: the view takes them over.
    void syncRequested();
    // Text and entities were replaced as a whole from code (an edit started, a reset).
    void contentReplaced();

private:
    void setSelectionState(int start, int end, int cursor);

    QString _text;
    int _selectionStart = 0;
    int _selectionEnd = 0;
    int _cursor = 0;
    quint64 _revision = 0;
    QList<v1::Entity> *_entities;
};

} // namespace tavo
