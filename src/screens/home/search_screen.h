#pragma once

// The local search screen's controller: every change of the field searches the session's local
// copy at once (the database and the in-memory model, so it works offline) and fills the rows
// of its two sections, chats and messages. What the screen shows below the field follows from
// `blank` (the offline hint), `nothingFound` ("Ничего не найдено") and the rows.

#include "screens/home/search_results_model.h"
#include "screens/session_bound.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class TavoSession;

class SearchScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    // The field's whole text; each change runs the search.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY resultsChanged)
    Q_PROPERTY(QAbstractItemModel *results READ results CONSTANT)
    // The field is empty after trimming: the screen shows the hint instead of results.
    Q_PROPERTY(bool blank READ blank NOTIFY resultsChanged)
    // Something was asked and neither section holds a hit.
    Q_PROPERTY(bool nothingFound READ nothingFound NOTIFY resultsChanged)
    Q_PROPERTY(int chatCount READ chatCount NOTIFY resultsChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY resultsChanged)

public:
    explicit SearchScreenController(QObject *parent = nullptr);

    QString query() const { return _query; }
    void setQuery(const QString &text);
    QAbstractItemModel *results() { return &_results; }
    const SearchResultsModel &rows() const { return _results; }
    bool blank() const { return _query.trimmed().isEmpty(); }
    bool nothingFound() const { return !blank() && _chatCount == 0 && _messageCount == 0; }
    int chatCount() const { return _chatCount; }
    int messageCount() const { return _messageCount; }

    // A message's date in local time: day, month and year as plain numbers ("5.3.2026").
    static QString dateText(const QDateTime &created);

Q_SIGNALS:
    void resultsChanged();

private:
    void sessionReplaced() override;

    // Asks the session with `text` and replaces both sections.
    void _search(const QString &text);

    QString _query;
    SearchResultsModel _results;
    int _chatCount = 0;
    int _messageCount = 0;
};

} // namespace tavo
