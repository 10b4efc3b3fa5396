/*
 * Keeps a selection as two ends, each a row and a position, and derives everything else from them.
 * Pointer calls and model signals change the ends and then go through one update step, which reads
 * the text again from the model, switches the application-wide key filter, hands the text to the
 * screen and notifies the views. Stored positions are not corrected when a text changes; they are
 * clamped whenever they are read.
 */
#include "screens/conversation/bubbles/text_selection.h"

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "widgets/custom_emoji.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVariant>

#include <algorithm>

namespace tavo {

TextSelectionController::TextSelectionController(QObject *parent) : QObject(parent) {}

TextSelectionController::~TextSelectionController()
{
    // The application object may already be gone when this is destroyed at exit.
    if (_filtering && qApp)
        qApp->removeEventFilter(this);
}

ChatScreenController *TextSelectionController::screen() const
{
    return _screen.data();
}

void TextSelectionController::setScreen(ChatScreenController *screen)
{
    if (screen == _screen)
        return;
    _screen = screen;
    Q_EMIT screenChanged();
    _watch();
    clear();
}

QAbstractItemModel *TextSelectionController::model() const
{
    return _rows();
}

void TextSelectionController::setModel(QAbstractItemModel *model)
{
    if (model == _model)
        return;
    _model = model;
    Q_EMIT modelChanged();
    _watch();
    clear();
}

// A model set explicitly wins over the screen's history. Both are held weakly, so a destroyed one
// reads as null here.
QAbstractItemModel *TextSelectionController::_rows() const
{
    if (_model)
        return _model.data();
    return _screen ? _screen->messages() : nullptr;
}

void TextSelectionController::_watch()
{
    // The old connections go first, or changes in the former rows would still shift the ends, and
    // watching the same rows twice would shift them double.
    for (const QMetaObject::Connection &c : std::as_const(_modelWatch))
        disconnect(c);
    _modelWatch.clear();
    QAbstractItemModel *rows = _rows();
    if (!rows)
        return;
    _modelWatch.append(connect(rows, &QAbstractItemModel::rowsInserted, this, &TextSelectionController::_rowsInserted));
    _modelWatch.append(connect(rows, &QAbstractItemModel::rowsRemoved, this, &TextSelectionController::_rowsRemoved));
    // Inserted and removed rows can be followed by arithmetic on the row numbers. After a move,
    // reset or new layout the stored numbers may mean other messages, so the selection is dropped.
    _modelWatch.append(connect(rows, &QAbstractItemModel::rowsMoved, this, &TextSelectionController::clear));
    _modelWatch.append(connect(rows, &QAbstractItemModel::modelReset, this, &TextSelectionController::clear));
    _modelWatch.append(connect(rows, &QAbstractItemModel::layoutChanged, this, &TextSelectionController::clear));
    // An edited or deleted message: the ends stay inside its text.
    _modelWatch.append(connect(rows, &QAbstractItemModel::dataChanged, this, [this] {
        if (selecting())
            _update();
    }));
    _modelWatch.append(connect(rows, &QObject::destroyed, this, &TextSelectionController::clear));
}

// Roles are looked up by name. A model without "deleted" has no deleted rows, and one without
// "text" is read through the display role. A deleted or out-of-range row reads as empty and so
// adds nothing to the selection.
QString TextSelectionController::_textOf(int row) const
{
    const QAbstractItemModel *rows = _rows();
    if (!rows || row < 0 || row >= rows->rowCount())
        return {};
    const QHash<int, QByteArray> names = rows->roleNames();
    const QModelIndex index = rows->index(row, 0);
    const int deletedRole = names.key("deleted", -1);
    if (deletedRole >= 0 && rows->data(index, deletedRole).toBool())
        return {};
    return rows->data(index, names.key("text", Qt::DisplayRole)).toString();
}

void TextSelectionController::begin(int row, int position)
{
    // Both ends coincide, so the text is empty until `extend` moves the focus. A negative row
    // leaves nothing being selected.
    _anchorRow = _focusRow = row;
    _anchorPos = _focusPos = position;
    _update();
}

void TextSelectionController::extend(int row, int position)
{
    if (!selecting() || row < 0)
        return;
    // Pointer moves within one character stop here, since an update reads every selected row
    // again.
    if (row == _focusRow && position == _focusPos)
        return;
    _focusRow = row;
    _focusPos = position;
    _update();
}

void TextSelectionController::clear()
{
    // Taken before the ends are reset; with nothing to clear, no signal goes out and the revision
    // stays.
    const bool had = selecting() || !_text.isEmpty();
    _anchorRow = _focusRow = -1;
    _anchorPos = _focusPos = 0;
    if (had)
        _update();
}

void TextSelectionController::_ordered(int &firstRow, int &firstPos, int &lastRow, int &lastPos) const
{
    // A drag may run backwards: anchor (3, 8) and focus (3, 2) give first (3, 2) and last (3, 8).
    const bool anchorFirst = _anchorRow < _focusRow || (_anchorRow == _focusRow && _anchorPos <= _focusPos);
    firstRow = anchorFirst ? _anchorRow : _focusRow;
    firstPos = anchorFirst ? _anchorPos : _focusPos;
    lastRow = anchorFirst ? _focusRow : _anchorRow;
    lastPos = anchorFirst ? _focusPos : _anchorPos;
}

int TextSelectionController::startIn(int row) const
{
    if (!selecting())
        return -1;
    int firstRow, firstPos, lastRow, lastPos;
    _ordered(firstRow, firstPos, lastRow, lastPos);
    if (row < firstRow || row > lastRow)
        return -1;
    const int size = int(_textOf(row).size());
    // The first row is selected from its position on, the last up to its position, rows between
    // whole. From (2, 5) to (4, 3) with 9 characters in row 2: 5 to 9, all of row 3, then 0 to 3.
    // If row 2 is edited down to 4 characters, its start clamps to 4, equals the end, and the row
    // counts as unselected.
    const int start = row == firstRow ? std::clamp(firstPos, 0, size) : 0;
    const int end = row == lastRow ? std::clamp(lastPos, 0, size) : size;
    return end > start ? start : -1;
}

int TextSelectionController::endIn(int row) const
{
    if (startIn(row) < 0)
        return -1;
    int firstRow, firstPos, lastRow, lastPos;
    _ordered(firstRow, firstPos, lastRow, lastPos);
    const int size = int(_textOf(row).size());
    return row == lastRow ? std::clamp(lastPos, 0, size) : size;
}

void TextSelectionController::_update()
{
    QString text;
    if (selecting()) {
        int firstRow, firstPos, lastRow, lastPos;
        _ordered(firstRow, firstPos, lastRow, lastPos);
        QStringList parts;
        for (int row = firstRow; row <= lastRow; ++row) {
            const int start = startIn(row);
            // Rows with nothing selected are skipped, so an empty or deleted message leaves no
            // blank line in the text.
            if (start < 0)
                continue;
            QString part = _textOf(row).mid(start, endIn(row) - start);
            // An emoji picture has no text of its own.
            part.remove(QChar(kCustomEmojiPlaceholder));
            parts.append(part);
        }
        text = parts.join(u'\n');
    }
    _text = text;
    ++_revision;
    // The filter sees the events of the whole application, so it is installed only while there is
    // text to copy. The flag keeps installing and removing paired.
    if (!_text.isEmpty() && !_filtering && qApp) {
        qApp->installEventFilter(this);
        _filtering = true;
    } else if (_text.isEmpty() && _filtering && qApp) {
        qApp->removeEventFilter(this);
        _filtering = false;
    }
    if (_screen)
        _screen->setSelectedText(_text);
    Q_EMIT selectionChanged();
}

void TextSelectionController::_rowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || !selecting())
        return;
    const int count = last - first + 1;
    // An insertion at an end's own row pushes that end down too: two rows inserted at 5 move an
    // end from 5 to 7. Rows inserted between the ends become part of the selection.
    if (_anchorRow >= first)
        _anchorRow += count;
    if (_focusRow >= first)
        _focusRow += count;
    _update();
}

void TextSelectionController::_rowsRemoved(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || !selecting())
        return;
    // Losing the row of either end drops the selection. Rows lost between the ends just shrink it:
    // removing rows 3 and 4 turns ends 2 and 6 into 2 and 4.
    if ((_anchorRow >= first && _anchorRow <= last) || (_focusRow >= first && _focusRow <= last)) {
        clear();
        return;
    }
    const int count = last - first + 1;
    if (_anchorRow > last)
        _anchorRow -= count;
    if (_focusRow > last)
        _focusRow -= count;
    _update();
}

bool TextSelectionController::copy()
{
    if (_text.isEmpty())
        return false;
    QGuiApplication::clipboard()->setText(_text);
    return true;
}

bool TextSelectionController::eventFilter(QObject *watched, QEvent *event)
{
    // An application filter meets the same key press again at each object it is delivered to;
    // taking it only at the window handles it once, before the focused item gets it.
    if (event->type() != QEvent::KeyPress || _text.isEmpty() || !watched || !watched->isWindowType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (!key->matches(QKeySequence::Copy))
        return false;
    // Another screen above this one, or a field with a selection of its own: not ours.
    if (_screen && !_screen->active())
        return false;
    if (QObject *focus = QGuiApplication::focusObject()) {
        const QVariant own = focus->property("selectedText");
        // An object without such a property gives an invalid value and does not hold the key back.
        if (own.isValid() && !own.toString().isEmpty())
            return false;
    }
    // True consumes the key press, so the focused item does not receive it as well.
    return copy();
}

} // namespace tavo
