#pragma once

// How the start of the normal launch went, for the root view. The window never waits for the
// stored sign-in: it shows a plain cover while the first restore runs, then the sign-in screen or
// the home place. A restore that fails (the secure store locked or gone) leaves the stored sign-in
// as it is, and its reason stays on screen with a new try; any other start-up step that fails is
// shown the same way. Every failure is also one console line ("tavo: ...").

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>

namespace tavo {

class TavoSession;

class StartupStatus : public QObject {
    Q_OBJECT

public:
    explicit StartupStatus(TavoSession *session, QObject *parent = nullptr);

    // Restores the session's stored sign-in. A failure is logged and kept as `restoreError`;
    // nothing is thrown. True when the restore went through.
    QCoro::Task<bool> restore();
    // Another restore after a failed one; nothing while one runs or when none failed.
    void retry();
    // A start-up step that failed: logged at once and shown beside the others.
    void report(const QString &step, const QString &reason);

    // The first restore has ended, whichever way.
    bool firstRestoreDone() const { return _firstDone; }
    bool restoring() const { return _restoring; }
    bool restoreFailed() const { return !_restoreError.isEmpty(); }
    // The lines the window shows: the failed restore first, then the other failed steps.
    QStringList lines() const;

    // The text of an error for a person: a TavoError's own text, else what() of the exception.
    static QString reasonOf(std::exception_ptr error);

Q_SIGNALS:
    void changed();

private:
    void _onSessionChanged();

    QPointer<TavoSession> _session;
    bool _firstDone = false;
    bool _restoring = false;
    QString _restoreError;
    QStringList _problems;
};

} // namespace tavo
