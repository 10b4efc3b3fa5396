/*
 * Records errors and crashes, keeps them across restarts and hands them to a sender. Fatal paths
 * append to a journal file, because the preferences store cannot be relied on while the process is
 * dying; ordinary errors go to a capped list in that store, or to the journal while there is no
 * shared store. foldJournal moves journal records into the list, and flush folds, sends the
 * entries in order and removes each one once it is sent. install has to run first, since it opens
 * the journal and sets the signal, Qt message and terminate handlers. These parts share the
 * journal descriptor and the flags below.
 */
#include "diag/crash_reporting.h"

#include "protocol/errors.h"
#include "protocol/hooks.h"
#include "diag/diag_events.h"
#include "store/prefs_store.h"
#include "store/private_files.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace tavo {

namespace {

// Separates the five fields of a stored entry: entryOf joins with it and flush splits on it.
const QChar kSep(0);
// Starts each journal record, whose form is magic, time in ms and payload length in bytes, then a
// newline, the payload and another newline. Two writers produce this form, onFatalSignal and
// writeJournalRecord, and foldJournal reads it; the three must agree.
constexpr char kJournalMagic[] = "TAVOCRASH";
constexpr qint64 kMaxJournalRead = 4 * 1024 * 1024;

// ---- State of the fatal path (set up by install, read by the handlers) ----------------------

int g_journalFd = -1;
QString g_journalPath;
// Set once a fatal record is written and not cleared again. An abort that follows recordFatal
// raises SIGABRT, and this flag keeps the signal handler from adding a second record for the same
// crash.
volatile sig_atomic_t g_fatalWritten = 0;
bool g_installed = false;
bool g_flushing = false;
QtMessageHandler g_previousHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxSignal = 32;
// Text made in advance by install, because snprintf is not async-signal-safe and the handler may
// only copy. The table is indexed by signal number, hence the kMaxSignal bound.
struct SignalText {
    char text[64];
    size_t length;
};
SignalText g_signalTexts[kMaxSignal];
// A separate stack for the handler: after a stack overflow the normal one has no room left to run
// it.
alignas(16) char g_altStack[64 * 1024];

// ---- Async-signal-safe helpers --------------------------------------------------------------

size_t appendText(char *buf, size_t at, size_t cap, const char *text, size_t length)
{
    // Text beyond `cap` is dropped silently, so the returned position never passes the end of the
    // buffer.
    for (size_t i = 0; i < length && at < cap; ++i)
        buf[at++] = text[i];
    return at;
}

size_t appendNumber(char *buf, size_t at, size_t cap, long long value)
{
    char digits[24];
    size_t n = 0;
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest long long, whose positive
    // counterpart does not fit in the signed type.
    unsigned long long v = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    // Produces the digits from the last to the first, so 305 is stored as 5, 0, 3 and copied out
    // backwards below. Testing at the end lets 0 give one digit.
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof digits);
    if (negative && at < cap)
        buf[at++] = '-';
    while (n > 0 && at < cap)
        buf[at++] = digits[--n];
    return at;
}

// write() may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error drops the rest, as there is nowhere to report it.
void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

extern "C" void onFatalSignal(int signo)
{
    const int savedErrno = errno;
    if (!g_fatalWritten && g_journalFd >= 0 && signo > 0 && signo < kMaxSignal) {
        // Set before writing, so that a further fatal signal during the write does not start
        // another record.
        g_fatalWritten = 1;
        const SignalText &text = g_signalTexts[signo];
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const long long ms = (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
        // Large enough for the whole record: a header with two numbers plus a text of less than 64
        // bytes. For SIGSEGV as signal 11 the text is 26 bytes long, its own newline included, so
        // the header ends in " 26".
        char buf[256];
        size_t n = 0;
        n = appendText(buf, n, sizeof buf, kJournalMagic, sizeof kJournalMagic - 1);
        n = appendText(buf, n, sizeof buf, " ", 1);
        n = appendNumber(buf, n, sizeof buf, ms);
        n = appendText(buf, n, sizeof buf, " ", 1);
        n = appendNumber(buf, n, sizeof buf, (long long)text.length);
        n = appendText(buf, n, sizeof buf, "\n", 1);
        n = appendText(buf, n, sizeof buf, text.text, text.length);
        n = appendText(buf, n, sizeof buf, "\n", 1);
        writeAll(g_journalFd, buf, n);
    }
    errno = savedErrno;
    // SA_RESETHAND put the default action back: raise again so the process ends as it would.
    raise(signo);
}

const char *signalName(int signo)
{
    switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// ---- Ordinary helpers -----------------------------------------------------------------------

void writeJournalRecord(const QString &text, qint64 ms)
{
    // The length in the header counts UTF-8 bytes, not characters, because foldJournal cuts the
    // file by bytes: six Cyrillic letters count as 12.
    const QByteArray payload = text.toUtf8();
    QByteArray record = QByteArray(kJournalMagic) + ' ' + QByteArray::number(ms) + ' '
        + QByteArray::number(payload.size()) + '\n' + payload + '\n';
    // The record goes out from one buffer, normally in a single append. The descriptor is not
    // checked here; callers do that first.
    writeAll(g_journalFd, record.constData(), size_t(record.size()));
}

QString entryOf(const QString &errorField, const QDateTime &time)
{
    // The order is fixed, since flush reads the fields by position: client, version, platform,
    // error text, time.
    QStringList parts;
    parts << CrashReporter::clientKind << QStringLiteral("1.0.43") << CrashReporter::platformName()
          << diag::cutUtf16(diag::fieldText(errorField), CrashReporter::maxError) << diag::localTimeText(time);
    return parts.join(kSep);
}

// Appends entries to the stored list and keeps the last 20. Throws on store failures.
void appendEntries(const QStringList &entries)
{
    PrefsStore &store = PrefsStore::shared();
    QStringList list = store.getStringList(CrashReporter::storageKey).value_or(QStringList());
    list.append(entries);
    // The oldest entries go first: with the limit of 20, adding 3 to a list of 19 removes the
    // first two.
    while (list.size() > CrashReporter::maxEntries)
        list.removeFirst();
    store.setStringList(CrashReporter::storageKey, list);
}

// Reads the list afresh instead of writing back flush's copy, which would lose entries recorded
// during a send. Only one equal entry is removed, and none if the cap has already pushed it out.
void removeStored(const QString &entry)
{
    try {
        if (!PrefsStore::hasShared())
            return;
        PrefsStore &store = PrefsStore::shared();
        QStringList list = store.getStringList(CrashReporter::storageKey).value_or(QStringList());
        if (list.removeOne(entry))
            store.setStringList(CrashReporter::storageKey, list);
    } catch (...) {
    }
}

// Holds the flag for the length of a scope, so every way out of flush clears it, early returns and
// exceptions included.
struct FlushFlag {
    bool &flag;
    explicit FlushFlag(bool &f) : flag(f) { flag = true; }
    ~FlushFlag() { flag = false; }
};

// ---- Hooks ----------------------------------------------------------------------------------

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Qt aborts the process after a fatal message has been handled, so the record has to be
    // written before the message is passed on.
    if (type == QtFatalMsg) {
        try {
            CrashReporter::recordFatal(message, CrashReporter::stackTrace());
        } catch (...) {
        }
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

[[noreturn]] void onTerminate()
{
    QString error = QStringLiteral("std::terminate");
    try {
        // Rethrowing is the way to reach the text of an exception of unknown type. Without a
        // current exception, as when std::terminate is called directly, the default text stays.
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const TavoError &e) {
        error = e.text();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown exception");
    }
    try {
        CrashReporter::recordFatal(error, CrashReporter::stackTrace());
    } catch (...) {
    }
    // The earlier handler normally ends the process itself. The comparison prevents endless
    // recursion, and the abort below covers a handler that returns.
    if (g_previousTerminate && g_previousTerminate != &onTerminate)
        g_previousTerminate();
    std::abort();
}

// The journal lives in the application's own data folder, made private (0700) here since this is
// the first thing a start writes; without one, in the private temporary folder.
QString defaultJournalPath()
{
    QString dir;
    // Without an application name the standard location would not be a folder of this
    // application's own, so the temporary folder is used. If that is missing too, the empty result
    // leaves the journal closed.
    if (!QCoreApplication::applicationName().isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty() || !ensurePrivateDir(dir))
        dir = privateTempDir();
    if (dir.isEmpty())
        return QString();
    return dir + QStringLiteral("/crash-journal");
}

} // namespace

QString CrashReporter::platformName()
{
    static const QString name = [] {
        const QString os = QSysInfo::kernelType().toLower();
        return os.isEmpty() ? QStringLiteral("unknown") : os;
    }();
    return name;
}

// Takes up to 64 frames, one per line. backtrace_symbols allocates a single block for the array
// and its strings, so one free is enough; if it fails, each frame becomes "?". Because it
// allocates, it does not belong in the signal handler.
QString CrashReporter::stackTrace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, count);
    QStringList lines;
    for (int i = 1; i < count; ++i) // frame 0 is this function
        lines << (symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("?"));
    std::free(symbols);
    return lines.join(u'\n');
}

void CrashReporter::install(const QString &journalPath)
{
    if (g_installed)
        return;
    g_installed = true;

    g_journalPath = journalPath.isEmpty() ? defaultJournalPath() : journalPath;
    // O_APPEND matters beyond appending: foldJournal empties the file while this descriptor stays
    // open, and the next write then lands at the new end instead of at the old offset.
    if (!g_journalPath.isEmpty())
        g_journalFd = openPrivateFd(g_journalPath, O_WRONLY | O_APPEND | O_NOFOLLOW);
    // Takes in what an earlier run left behind. Without a shared store this does nothing, and the
    // file waits for the fold in flush.
    foldJournal();

    // The texts have to be ready before the handlers below are set, as the handler copies them
    // without any check.
    for (int signo : kFatalSignals) {
        SignalText &text = g_signalTexts[signo];
        text.length = size_t(std::snprintf(text.text, sizeof text.text, "Fatal signal %d (%s)\n", signo,
                                           signalName(signo)));
    }
    // Load the unwinder now, outside any fatal path.
    stackTrace();

    stack_t alt{};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    sigaltstack(&alt, nullptr);
    for (int signo : kFatalSignals) {
        struct sigaction action {};
        action.sa_handler = &onFatalSignal;
        sigemptyset(&action.sa_mask);
        // SA_ONSTACK makes the handler run on the alternate stack registered above; without it
        // that stack would stay unused.
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        sigaction(signo, &action, nullptr);
    }

    g_previousHandler = qInstallMessageHandler(&onQtMessage);
    g_previousTerminate = std::set_terminate(&onTerminate);
    setFaultRecorder([](const QString &error, const QString &stack) { CrashReporter::record(error, stack); });
}

// Prefers the journal even when the store is available, and falls back to record only when no
// journal is open.
void CrashReporter::recordFatal(const QString &error, const QString &stack)
{
    const QString text = error + u'\n' + stack;
    if (g_journalFd >= 0) {
        g_fatalWritten = 1;
        writeJournalRecord(text, diag::now().toMSecsSinceEpoch());
        return;
    }
    record(error, stack);
}

void CrashReporter::record(const QString &error, const QString &stack)
{
    try {
        // Early in a start there may be no shared store yet. The error then waits in the journal
        // for a later fold, or goes to stderr if there is no journal.
        if (!PrefsStore::hasShared()) {
            if (g_journalFd >= 0)
                writeJournalRecord(error + u'\n' + stack, diag::now().toMSecsSinceEpoch());
            else
                std::fprintf(stderr, "%s\n%s\n", qPrintable(error), qPrintable(stack));
            return;
        }
        appendEntries({entryOf(error + u'\n' + stack, diag::now())});
    } catch (...) {
        // Recording never reports a failure.
    }
}

// Returns the number of records moved into the store, and 0 when there is nothing to move or
// something fails. An empty argument means the journal opened by install.
int CrashReporter::foldJournal(const QString &journalPath)
{
    const QString path = journalPath.isEmpty() ? g_journalPath : journalPath;
    if (path.isEmpty() || !PrefsStore::hasShared())
        return 0;
    try {
        QFile file(path);
        if (!file.exists() || !openPrivateFile(file, QIODevice::ReadWrite))
            return 0;
        const QByteArray data = file.read(kMaxJournalRead);
        if (data.isEmpty())
            return 0;

        QStringList entries;
        qsizetype pos = 0;
        while (pos < data.size()) {
            const qsizetype eol = data.indexOf('\n', pos);
            if (eol < 0)
                break;
            const QList<QByteArray> header = data.mid(pos, eol - pos).split(' ');
            // Parsing stops at the first record that does not fit the form, since the start of the
            // next one cannot be known; the entries read before it are still stored.
            if (header.size() != 3 || header[0] != kJournalMagic)
                break;
            bool okMs = false;
            bool okLength = false;
            const qint64 ms = header[1].toLongLong(&okMs);
            const qint64 length = header[2].toLongLong(&okLength);
            // The closing newline must lie inside the data, which rejects a record cut off in
            // mid-write. For "TAVOCRASH 1700000000000 5" the header's newline is at 25, the
            // payload at 26 to 30 and the closing newline at 31, so the next record starts at 32.
            if (!okMs || !okLength || length < 0 || eol + 1 + length >= data.size()
                || data.at(eol + 1 + length) != '\n')
                break;
            const QString text = QString::fromUtf8(data.mid(eol + 1, length));
            entries << entryOf(text, QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
            pos = eol + 1 + length + 1;
        }
        if (!entries.isEmpty())
            appendEntries(entries);
        // Emptied only once its records are stored; a failed store write leaves it for next time.
        file.resize(0);
        return int(entries.size());
    } catch (...) {
        return 0;
    }
}

QCoro::Task<void> CrashReporter::flush(CrashReportSender send)
{
    // A second call during a running flush returns at once; otherwise both would send the same
    // entries.
    if (g_flushing || !send)
        co_return;
    FlushFlag running(g_flushing);
    foldJournal();

    QStringList list;
    try {
        if (!PrefsStore::hasShared())
            co_return;
        // A copy, so the loop is not disturbed by errors recorded while a send is awaited; those
        // wait for the next flush.
        list = PrefsStore::shared().getStringList(storageKey).value_or(QStringList());
    } catch (...) {
        co_return;
    }

    for (const QString &entry : list) {
        const QStringList parts = entry.split(kSep);
        // An entry with fewer than five fields cannot be turned into a request and would come up
        // again at every flush, so it is dropped.
        if (parts.size() < 5) {
            removeStored(entry);
            continue;
        }
        tavo::v1::CrashReportRequest request;
        request.set_client_name(parts[0].toStdString());
        request.set_client_version(parts[1].toStdString());
        request.set_platform(parts[2].toStdString());
        request.set_stack(parts[3].toStdString());
        diag::setTimestamp(request.mutable_occurred_at(), diag::parseLocalTime(parts[4]));

        bool sent = true;
        try {
            co_await send(std::move(request));
        } catch (...) {
            sent = false;
        }
        // The first failed send ends the round; this entry and those after it stay stored, in
        // order, for the next flush.
        if (!sent)
            break;
        // Removed only after the send succeeded. If the process ends in between, the entry is sent
        // again rather than lost.
        removeStored(entry);
    }
}

} // namespace tavo
