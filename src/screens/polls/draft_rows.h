#pragma once

// The rows of a create page's draft (a poll's options, a task list's tasks): each row's text as
// the person typed it and, for a quiz, whether it is marked as a right answer. Rows are added at
// the end and removed anywhere; the rows after a removed one renumber. The views' fields write
// their text here (`setText`), so the model announces no change of a text it was given.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavo {

class DraftRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A create page makes its rows")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, NumberRole, MarkedRole };

    explicit DraftRowsModel(int rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_rows.size()); }
    Q_INVOKABLE QString text(int row) const;
    Q_INVOKABLE void setText(int row, const QString &text);
    Q_INVOKABLE bool marked(int row) const;
    void setMarked(int row, bool marked);
    void clearMarks();
    // Every row's text trimmed, the empty ones left out, in row order.
    QStringList sentTexts() const;
    // The positions, among sentTexts(), of the marked rows that are sent, ascending.
    QList<qint32> sentMarks() const;
    bool anyMarkSent() const { return !sentMarks().isEmpty(); }
    void append();
    // Removes the row; marks below it stay, marks above it move down with their rows.
    void remove(int row);

Q_SIGNALS:
    void countChanged();
    // A text or a mark changed.
    void draftChanged();

private:
    struct Row {
        QString text;
        bool marked = false;
    };
    std::vector<Row> _rows;
};

} // namespace tavo
