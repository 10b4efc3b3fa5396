// The local search's controller: one search of the session per change of the field, its hits
// turned into the rows of the two sections.

#include "screens/home/search_screen.h"

#include "session/session.h"
#include "text/shown_text.h"

namespace tavo {

SearchScreenController::SearchScreenController(QObject *parent) : SessionBoundController(parent) {}

void SearchScreenController::sessionReplaced()
{
    _search(_query);
}

void SearchScreenController::setQuery(const QString &text)
{
    if (text == _query)
        return;
    _query = text;
    _search(text);
}

QString SearchScreenController::dateText(const QDateTime &created)
{
    const QDate day = created.toLocalTime().date();
    return QStringLiteral("%1.%2.%3").arg(day.day()).arg(day.month()).arg(day.year());
}

void SearchScreenController::_search(const QString &text)
{
    // The session trims the text and finds nothing for a blank one or without a database.
    LocalSearchResult found;
    if (_session)
        found = _session->searchLocal(text);

    std::vector<SearchResultsModel::Row> rows;
    rows.reserve(size_t(found.chats.size() + found.messages.size()));
    for (const ChatHit &hit : std::as_const(found.chats))
        rows.push_back({SearchResultsModel::Kind::chat, hit.chatId, 0, shownCleanName(hit.title), QString()});
    for (const SearchHit &hit : std::as_const(found.messages)) {
        const QString chat =
            shownCleanName(_session->chatTitle(hit.chatId).value_or(QStringLiteral("Чат %1").arg(hit.chatId)));
        rows.push_back({SearchResultsModel::Kind::message, hit.chatId, hit.seq, shownText(hit.text, kShownLineChars),
                        chat + QStringLiteral(" · ") + dateText(hit.createdAt)});
    }
    _chatCount = int(found.chats.size());
    _messageCount = int(found.messages.size());
    _results.setRows(std::move(rows));
    Q_EMIT resultsChanged();
}

} // namespace tavo
