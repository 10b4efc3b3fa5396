/*
 * Keeps the composer's text, the entities over it and the selection in step with each other and
 * with the input. The user's typing comes in through userEdited, which finds the edit with
 * diffEdit and carries the entities through it with mapEntities; replaceRange maps them the same
 * way for an edit whose place is known. Text and selection changes made from code ask the view to
 * take them over with syncRequested, while what the view reported goes back only if it had to be
 * corrected. styledPieces cuts overlapping entities into flat runs for painting.
 */
#include "screens/conversation/composer/format_controller.h"

#include "text/formatting.h"
#include "widgets/custom_emoji.h"

#include <algorithm>

namespace tavo {

namespace fmtctl {

// Adds in 64 bits, so that a large offset plus length does not wrap before callers clamp or
// compare it.
qint64 endOf(const v1::Entity &e) { return qint64(e.offset()) + qint64(e.length()); }

QString typeOf(const v1::Entity &e) { return QString::fromStdString(e.type()); }

QString valueOf(const v1::Entity &e) { return QString::fromStdString(e.value()); }

// Order counts: the same entities listed differently are not equal.
bool sameEntities(const QList<v1::Entity> &a, const QList<v1::Entity> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].type() != b[i].type() || a[i].offset() != b[i].offset() || a[i].length() != b[i].length()
            || a[i].value() != b[i].value())
            return false;
    }
    return true;
}

// userEdited drops these characters; setText and replaceRange take them as given.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

} // namespace fmtctl

// The list is owned here until the destructor; changes replace its contents, not the pointer.
FormattedTextController::FormattedTextController(QObject *parent)
    : QObject(parent), _entities(new QList<v1::Entity>)
{
}

FormattedTextController::~FormattedTextController()
{
    delete _entities;
}

// Leaves the entities as they are, so a caller whose new text needs others has to set them too, as
// setContent does. The selection is cut to the new length: a caret at 9 goes to 4 in a text of 4
// units.
void FormattedTextController::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    ++_revision;
    Q_EMIT textChanged();
    const int length = int(_text.size());
    setSelectionState(std::min(_selectionStart, length), std::min(_selectionEnd, length), std::min(_cursor, length));
    Q_EMIT syncRequested();
}

// The end of the selection opposite the caret: for 2 to 6 with the caret at 2 it is 6.
int FormattedTextController::selectionBase() const
{
    return _cursor == _selectionStart ? _selectionEnd : _selectionStart;
}

// Orders start and end but takes the caret as given. It asks for no sync, so a selection the view
// reported is not sent back to it.
void FormattedTextController::setSelectionState(int start, int end, int cursor)
{
    if (start > end)
        std::swap(start, end);
    if (start == _selectionStart && end == _selectionEnd && cursor == _cursor)
        return;
    _selectionStart = start;
    _selectionEnd = end;
    _cursor = cursor;
    Q_EMIT selectionChanged();
}

void FormattedTextController::setSelection(int start, int end)
{
    const int length = int(_text.size());
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    // The caret goes to the second argument even when that is the smaller: setSelection(6, 2)
    // selects 2 to 6 with the caret at 2.
    setSelectionState(start, end, end);
    Q_EMIT syncRequested();
}

void FormattedTextController::userSelected(int start, int end, int cursor)
{
    setSelectionState(start, end, cursor);
}

QList<v1::Entity> FormattedTextController::entities() const
{
    return *_entities;
}

void FormattedTextController::setEntities(const QList<v1::Entity> &entities)
{
    *_entities = entities;
    ++_revision;
    Q_EMIT entitiesChanged();
}

int FormattedTextController::entityCount() const
{
    return int(_entities->size());
}

QVariantList FormattedTextController::entityList() const
{
    return entitiesToVariant(*_entities);
}

void FormattedTextController::setContent(const QString &text, const QList<v1::Entity> &entities)
{
    setText(text);
    setEntities(entities);
    // Asks for a sync even when setText returned early on an equal text; contentReplaced follows
    // once text, entities and caret are all in place.
    setSelection(int(text.size()), int(text.size()));
    Q_EMIT contentReplaced();
}

void FormattedTextController::clear()
{
    setContent(QString(), {});
}

v1::Entity FormattedTextController::_clipped(const v1::Entity &entity, int position)
{
    const qint64 length = qint64(position) - qint64(entity.offset());
    return _entity(fmtctl::typeOf(entity), entity.offset(), length < 1 ? 0 : length, fmtctl::valueOf(entity));
}

v1::Entity FormattedTextController::_moved(const v1::Entity &entity, int delta)
{
    return _entity(fmtctl::typeOf(entity), std::max<qint64>(0, qint64(entity.offset()) + delta), entity.length(),
                   fmtctl::valueOf(entity));
}

// Moves the entities behind a position without touching the text. With position 5 and delta 2, an
// entity over 1 to 4 stays, 6 to 9 becomes 8 to 11, and one across the position, 3 to 8, is cut to
// 3 to 5 instead of stretched as in mapEntities.
void FormattedTextController::shiftAfter(int position, int delta)
{
    if (delta == 0 || _entities->isEmpty())
        return;
    QList<v1::Entity> out;
    out.reserve(_entities->size());
    for (const v1::Entity &e : std::as_const(*_entities)) {
        if (fmtctl::endOf(e) <= position)
            out.append(e);
        else if (qint64(e.offset()) < position)
            out.append(_clipped(e, position));
        else
            out.append(_moved(e, delta));
    }
    *_entities = out;
    ++_revision;
    Q_EMIT entitiesChanged();
}

TextEdit FormattedTextController::diffEdit(const QString &before, const QString &after, int caretAfter)
{
    const int bl = int(before.size());
    const int al = int(after.size());
    const int shorter = std::min(bl, al);
    int prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    int fullSuffix = 0;
    while (fullSuffix < shorter && before[bl - 1 - fullSuffix] == after[al - 1 - fullSuffix])
        ++fullSuffix;

    // The smallest change; where it touches a run of like characters it could sit anywhere in
    // the run, and the caret (the end of what was typed) says where.
    const int suffix = std::min(fullSuffix, shorter - prefix);
    // The suffix is limited so that it cannot overlap the prefix: "aa" to "aaa" matches 2 units
    // from either side, so the suffix drops to 0 and this is one unit inserted at 2.
    const TextEdit smallest{prefix, bl - prefix - suffix, al - prefix - suffix};
    if (caretAfter >= 0 && caretAfter <= al) {
        const int tail = al - caretAfter;
        if (tail <= bl && tail <= fullSuffix) {
            const int p = std::min({prefix, caretAfter, bl - tail});
            const TextEdit placed{p, bl - tail - p, caretAfter - p};
            // The caret may move the change but not widen it. With the caret at 1, "aa" to "aaa"
            // becomes an insertion at 0; "abc" to "abXc" with the caret at 4 would replace one
            // unit by two, so the smallest change is kept.
            if (placed.removed == smallest.removed && placed.inserted == smallest.inserted)
                return placed;
        }
    }
    return smallest;
}

// Applies the deletion first, then the insertion. For 3 units inserted, an entity over 2 to 6
// grows to 2 to 9 when they land at 4, moves to 5 to 9 when they land at 2, and stays when they
// land at 6, so typing right after an entity does not extend it.
QList<v1::Entity> FormattedTextController::mapEntities(const QList<v1::Entity> &entities, const TextEdit &edit)
{
    const qint64 p = edit.position;
    const qint64 r = edit.removed;
    const qint64 k = edit.inserted;
    const auto afterDeletion = [&](qint64 x) { return x <= p ? x : (x >= p + r ? x - r : p); };
    QList<v1::Entity> out;
    out.reserve(entities.size());
    for (const v1::Entity &e : entities) {
        qint64 s = afterDeletion(e.offset());
        qint64 t = afterDeletion(fmtctl::endOf(e));
        // Everything the entity covered was deleted, so it goes, even if new text takes its place.
        if (t <= s)
            continue;
        if (k > 0) {
            if (s >= p) {
                s += k;
                t += k;
            } else if (t > p) {
                t += k;
            }
        }
        if (s == qint64(e.offset()) && t == fmtctl::endOf(e))
            out.append(e);
        else
            out.append(_entity(fmtctl::typeOf(e), s, t - s, fmtctl::valueOf(e)));
    }
    return out;
}

// Stores the input's text without line breaks and returns the edit in terms of that stored text.
// "ab", a break and "cd" with the caret at 4 become "abcd" with the caret at 3.
TextEdit FormattedTextController::userEdited(const QString &text, int cursor)
{
    int caret = std::clamp(cursor, 0, int(text.size()));
    QString clean;
    clean.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (fmtctl::isLineBreak(text[i])) {
            if (i < cursor)
                --caret;
            continue;
        }
        clean.append(text[i]);
    }
    const bool corrected = clean.size() != text.size();
    if (clean == _text) {
        // The stored text is the same, but the input still holds the breaks and has to be told to
        // drop them.
        if (corrected) {
            setSelectionState(caret, caret, caret);
            Q_EMIT syncRequested();
        }
        return {caret, 0, 0};
    }
    const TextEdit edit = diffEdit(_text, clean, caret);
    const QList<v1::Entity> mapped = mapEntities(*_entities, edit);
    const bool entitiesMoved = !fmtctl::sameEntities(mapped, *_entities);
    _text = clean;
    *_entities = mapped;
    // Text and entities are both replaced before the first signal, so listeners find a matching
    // pair.
    ++_revision;
    Q_EMIT textChanged();
    if (entitiesMoved)
        Q_EMIT entitiesChanged();
    setSelectionState(caret, caret, caret);
    if (corrected)
        Q_EMIT syncRequested();
    return edit;
}

void FormattedTextController::replaceRange(int position, int removed, const QString &insert, int caret)
{
    position = std::clamp(position, 0, int(_text.size()));
    // Limited to what is left after the position: in a text of 10 units, removing 5 at 8 removes
    // 2.
    removed = std::clamp(removed, 0, int(_text.size()) - position);
    const TextEdit edit{position, removed, int(insert.size())};
    _text = _text.left(position) + insert + _text.mid(position + removed);
    *_entities = mapEntities(*_entities, edit);
    ++_revision;
    // The caret counts in the new text, not the old one.
    caret = std::clamp(caret, 0, int(_text.size()));
    setSelectionState(caret, caret, caret);
    Q_EMIT textChanged();
    // The view takes the text over before it redraws the formatting.
    Q_EMIT syncRequested();
    Q_EMIT entitiesChanged();
}

// Adds one entity's look to what earlier ones set. Weight, decoration and fill hold one value
// each, so on a clash the later entity in the list wins.
void FormattedTextController::_styleFor(const QString &type, PieceStyle &style)
{
    if (type == QLatin1String("bold")) {
        style.weight = 700;
    } else if (type == QLatin1String("italic")) {
        style.italic = true;
    } else if (type == QLatin1String("underline")) {
        style.decoration = PieceStyle::Underline;
    } else if (type == QLatin1String("strikethrough")) {
        style.decoration = PieceStyle::LineThrough;
    } else if (type == QLatin1String("code")) {
        style.monospace = true;
        style.fill = PieceStyle::CodeFill;
    } else if (type == QLatin1String("spoiler")) {
        style.fill = PieceStyle::SpoilerFill;
    } else if (type == QLatin1String("text_link")) {
        style.primary = true;
        style.decoration = PieceStyle::Underline;
    } else {
        // Any type not named above lands here, "custom_emoji" included.
        style.primary = true;
        style.weight = 600;
    }
}

// Cuts at each entity start and end, so within a piece the styles do not change. Bold over 2 to 6
// and italic over 4 to 8 in 10 units give five pieces, with both styles on 4 to 6. Uncovered
// pieces come back with a default style, but without entities the result is empty.
QList<StyledPiece> FormattedTextController::styledPieces(int length, const QList<v1::Entity> &entities)
{
    if (length <= 0 || entities.isEmpty())
        return {};
    const qint64 total = length;
    QList<qint64> bounds{0, total};
    for (const v1::Entity &e : entities) {
        bounds.append(std::clamp<qint64>(e.offset(), 0, total));
        bounds.append(std::clamp<qint64>(fmtctl::endOf(e), 0, total));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    QList<StyledPiece> pieces;
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const qint64 c = bounds[i];
        const qint64 d = bounds[i + 1];
        StyledPiece piece{int(c), int(d), {}};
        for (const v1::Entity &e : entities) {
            if (qint64(e.offset()) <= c && fmtctl::endOf(e) >= d)
                _styleFor(fmtctl::typeOf(e), piece.style);
        }
        pieces.append(piece);
    }
    return pieces;
}

} // namespace tavo
