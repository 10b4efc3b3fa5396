#pragma once

// The selection across the bubbles of the history: one anchor and one focus, each a row of the
// history model and a position in that row's text (UTF-16 units). The bubbles draw their share
// (`startIn`/`endIn`); the selected text is read from the model, not from the views, so it
// stays whole while bubbles scroll out of sight and back; rows inserted or removed above move
// the ends with them. Each change writes the plain text to the screen's selectedText (empty
// when nothing is selected). While something is selected, the copy key (Ctrl+C) copies it to
// the clipboard, unless the focused field has a selection of its own.

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class ChatScreenController;

class TextSelectionController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    QML_ELEMENT
    // The screen whose history is selected and whose selectedText this keeps.
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    // The rows: the screen's history unless set (roles "text" and "deleted").
    Q_PROPERTY(QAbstractItemModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool selecting READ selecting NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY selectionChanged)
    // Goes up at every change, for bindings over startIn/endIn.
    Q_PROPERTY(int revision READ revision NOTIFY selectionChanged)

public:
    explicit TextSelectionController(QObject *parent = nullptr);
    ~TextSelectionController() override;

    ChatScreenController *screen() const;
    void setScreen(ChatScreenController *screen);
    QAbstractItemModel *model() const;
    void setModel(QAbstractItemModel *model);

    bool selecting() const { return _anchorRow >= 0; }
    bool hasSelection() const { return !_text.isEmpty(); }
    QString selectedText() const { return _text; }
    int revision() const { return _revision; }

    // A drag starts at this row and position: nothing is selected yet.
    Q_INVOKABLE void begin(int row, int position);
    // The drag reached this row and position.
    Q_INVOKABLE void extend(int row, int position);
    Q_INVOKABLE void clear();
    // The selected part of a row's text: its start and end (end excluded), -1 when the row has
    // none selected.
    Q_INVOKABLE int startIn(int row) const;
    Q_INVOKABLE int endIn(int row) const;
    // Copies the selection to the clipboard; false when nothing is selected.
    Q_INVOKABLE bool copy();

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    void screenChanged();
    void modelChanged();
    void selectionChanged();

private:
    QAbstractItemModel *_rows() const;
    QString _textOf(int row) const;
    void _watch();
    void _update();
    void _rowsInserted(const QModelIndex &parent, int first, int last);
    void _rowsRemoved(const QModelIndex &parent, int first, int last);
    // The ends in order: (row, position) of the first and the last.
    void _ordered(int &firstRow, int &firstPos, int &lastRow, int &lastPos) const;

    QPointer<ChatScreenController> _screen;
    QPointer<QAbstractItemModel> _model;
    QList<QMetaObject::Connection> _modelWatch;
    int _anchorRow = -1;
    int _anchorPos = 0;
    int _focusRow = -1;
    int _focusPos = 0;
    QString _text;
    int _revision = 0;
    bool _filtering = false;
};

} // namespace tavo
