#pragma once

// Unread counts of the stored history, read ahead on a thread of Qt's shared pool (the one that
// set up TLS a moment before, as a rule: no thread of its own to start) over a read-only
// connection of the local database. Until a chat's older history is loaded, its unread count
// adds what the database holds below the loaded messages; at a start over many chats those
// counts are a query per chat, asked for as the chat list is first built. Started as restore
// has read the newest messages, the worker has them ready by then, and the UI thread takes each
// one instead of running its query; a count it has not got (not read yet, or for another range)
// is the UI thread's query as before.

#include "store/local_db.h"

#include <QList>

#include <memory>
#include <optional>

namespace tavo {

class LocalDbCounts {
public:
    // One chat's stored messages to count: from others than `me`, not deleted, with a seq
    // strictly between the two (as LocalDb::countUnread counts them).
    struct Range {
        qint64 chatId = 0;
        qint64 afterSeq = 0;
        qint64 beforeSeq = 0;
    };

    // Hands the counting to the pool at once.
    LocalDbCounts(LocalDb::ReaderSource source, QList<Range> ranges, qint64 me);
    // The worker stops after the chat it is counting; it is not waited for.
    ~LocalDbCounts();
    LocalDbCounts(const LocalDbCounts &) = delete;
    LocalDbCounts &operator=(const LocalDbCounts &) = delete;

    // The chat's count over exactly this range for `me`, once the worker has read it; each count
    // is handed out once (the caller keeps it while it holds).
    std::optional<int> take(qint64 chatId, qint64 afterSeq, qint64 beforeSeq, qint64 me);
    // The chat's stored messages may have changed: a count read before is not handed out.
    void forget(qint64 chatId);
    // The worker has ended: every range counted, or its connection could not be opened.
    bool done() const;

private:
    struct Shared;
    static void _run(std::shared_ptr<Shared> shared, LocalDb::ReaderSource source);

    std::shared_ptr<Shared> _shared;
};

} // namespace tavo
