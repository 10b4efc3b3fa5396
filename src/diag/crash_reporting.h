#pragma once

// Crash reports: every uncaught error of the program, kept in the preferences store under
// "tavo.crash.reports" (the last 20) and sent to the server after each connect.
//
// Each entry joins five fields with U+0000: client kind ("qt"), client version ("1.0.43"),
// platform ("linux"), error (the error's text, a line feed and the stack trace, at most 8000
// UTF-16 units), local time of the crash.
//
// The fatal path. A process that is going down must not touch the preferences store (it may be
// half-way through a write, and it is not safe in a signal handler at all). So `install` opens a
// journal file once ("crash-journal" in the application's data folder) and every fatal path
// appends one record to it synchronously, with a single write(2) on that pre-opened descriptor:
// - Qt's fatal messages (qFatal and friends): message handler, with a stack trace;
// - std::terminate (an exception nobody caught): terminate handler, with the exception's text
//   and a stack trace;
// - SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT: a signal handler on its own stack that does only
//   async-signal-safe work: clock_gettime, formatting digits into a stack buffer, one write(2)
//   of a record prepared at install ("Fatal signal 11 (SIGSEGV)"), then the default action is
//   restored and the signal raised again, so the process ends as it would have. No stack trace
//   there: backtrace(3) is not async-signal-safe.
// A fatal message or terminate that already wrote its record makes the SIGABRT that follows
// write nothing. The next start (`install`, else the first `flush`) folds the journal into the
// store and empties it; the flush after the next connect sends the records.
//
// Record format in the journal: "TAVOCRASH <epoch ms> <byte length>\n" + UTF-8 text + "\n".

#include "contracts/envelope.pb.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QString>

#include <functional>

namespace tavo {

// Sends one crash record to the server (the connection's `crashReport`); fails by throwing.
using CrashReportSender = std::function<QCoro::Task<void>(tavo::v1::CrashReportRequest)>;

class CrashReporter {
public:
    static inline const QString storageKey = QStringLiteral("tavo.crash.reports");
    // The client kind of every record: the UI toolkit the client is built with.
    static inline const QString clientKind = QStringLiteral("qt");
    static constexpr int maxEntries = 20;
    static constexpr qsizetype maxError = 8000;

    // Installs the hooks (Qt's message handler for fatal messages, std::set_terminate, the fatal
    // signals) and the connection's fault recorder, opens the journal and folds what an earlier
    // run left in it. Called first thing at start, in every launch mode; a second call does
    // nothing. `journalPath` empty: "crash-journal" in the application's data folder (the
    // temporary folder when there is none).
    static void install(const QString &journalPath = QString());

    // Stores one crash record (error text, a line feed, the stack). Never throws; without a
    // preferences store the record goes to the journal.
    static void record(const QString &error, const QString &stack);

    // Sends the stored records one by one, oldest first, dropping each one that was sent;
    // stops at the first failure. Folds the journal first. Never throws.
    static QCoro::Task<void> flush(CrashReportSender send);

    // The lower-case name of the operating system ("linux").
    static QString platformName();

    // Moves the records of a journal into the store and empties the journal; the number of
    // records moved. With no path: the journal that `install` opened.
    static int foldJournal(const QString &journalPath = QString());

    // The fatal path: appends one record to the journal at once (falls back to the store, then
    // to the console, when no journal is open). Used by the hooks.
    static void recordFatal(const QString &error, const QString &stack);

    // The current stack as text, one frame a line.
    static QString stackTrace();
};

} // namespace tavo
