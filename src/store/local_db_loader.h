#pragma once

// The older history of chats, read on a worker thread of its own over a read-only connection of
// the local database, and handed to the thread that made the loader a slice at a time. Restore
// reads each chat's newest message itself, before the window's first frame; this reads what lies
// below afterwards (a chat opened meanwhile reads its newest page on the UI thread). It only ever reads, so a process that ends halfway through loses
// nothing; the file is in write-ahead-log mode, so the UI thread's writes never wait for it.

#include "store/local_db.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSet>

#include <functional>
#include <memory>

namespace tavo {

class LocalDbLoader : public QObject {
    Q_OBJECT

public:
    // One chat's stored messages below `beforeSeq`, by seq.
    struct ChatHistory {
        qint64 chatId = 0;
        qint64 beforeSeq = 0;
        QMap<qint64, v1::Message> messages;
    };
    // A chat to read: its id and the seq to read below.
    using Plan = QList<QPair<qint64, qint64>>;
    // Runs on the worker before each slice it reads; tests slow the loader down with it.
    using Pause = std::function<void()>;

    // About this many messages make one slice (a larger chat is a slice of its own).
    static constexpr int sliceMessages = 2000;

    LocalDbLoader(LocalDb::ReaderSource source, Plan plan, Pause pause = {}, QObject *parent = nullptr);
    // Stops the worker: it reads no further chat and hands nothing over. The worker is not
    // waited for (it may be in the middle of one chat, or in a pause); it ends by itself.
    ~LocalDbLoader() override;
    LocalDbLoader(const LocalDbLoader &) = delete;
    LocalDbLoader &operator=(const LocalDbLoader &) = delete;

    // Starts the worker; once only.
    void start();
    bool started() const { return _started; }
    // Reads this chat before the others still to read (nothing when it has been read or skipped).
    void prioritize(qint64 chatId);
    // This chat is no longer wanted: the worker passes it by if it has not read it yet.
    void skip(qint64 chatId);
    // The chats read since the last call, in the order they were read.
    QList<ChatHistory> take();
    // The worker has ended: every chat read, or its connection could not be opened (`failed`).
    bool done() const;
    bool failed() const;

Q_SIGNALS:
    // There is something to take(), or the worker has ended. Delivered on the loader's thread.
    void ready();

private:
    // What the worker and the loader share; the worker keeps it after the loader is gone.
    struct Shared;
    static void _run(std::shared_ptr<Shared> shared, LocalDb::ReaderSource source, Pause pause);

    const LocalDb::ReaderSource _source;
    const Pause _pause;
    std::shared_ptr<Shared> _shared;
    bool _started = false;
};

} // namespace tavo
