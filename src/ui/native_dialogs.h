#pragma once

// The desktop's own dialogs (the file dialogs of the pickers, the save-as dialog, any
// QtQuick.Dialogs dialog a view declares) and the PIN lock. Such a dialog stands in a window of its
// own, outside the window's overlay where the lock page seals every popup: it would stay above the
// lock page, and a file picked in it while locked would go on to its upload. And it may answer
// after it was told to close (a portal dialog runs in another process).
//
// So every such dialog is told here when it opens. When the lock shuts, each dialog still open is
// rejected; one that opens while the lock is shut is rejected as it comes. An answer counts only
// when the lock is open and has neither shut nor opened since the dialog opened: a choice made
// while locked, or in a dialog opened before the lock shut, is dropped, also after unlocking.
//
// The pickers' interfaces (ui/file_picker.h, ui/image_picker.h) apply this to every picker; a view
// declares its dialogs as GuardedFileDialog (ui/GuardedFileDialog.qml), which uses
// NativeDialogTerm. The root view's controller reports the lock (app/tavo_app.h).

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class NativeDialogs {
public:
    static NativeDialogs &I();

    // `dialog` opens now: the lock rejects it (its "reject" method, else "close") when it shuts
    // while the dialog's `visible` is true (or the dialog has no such property), and at once, from
    // the event loop, when it is shut already. Answers the term its answer has to come in.
    quint64 opened(QObject *dialog);
    // Whether an answer of a dialog opened in `term` counts now.
    bool counts(quint64 term) const { return !_locked && term == _term; }
    quint64 term() const { return _term; }
    bool locked() const { return _locked; }
    // The lock page came or went. Each change starts a new term; shutting rejects every dialog
    // open.
    void setLocked(bool locked);

    // `answer` (a picker's dialog, started in `term`), or none when it does not count as it
    // comes. The term is taken before the dialog starts: a dialog may answer at once.
    template <class T>
    static QCoro::Task<std::optional<T>> answerIn(quint64 term, QCoro::Task<std::optional<T>> answer)
    {
        std::optional<T> value = co_await std::move(answer);
        if (!I().counts(term))
            co_return std::nullopt;
        co_return value;
    }

private:
    static void _reject(QObject *dialog);

    bool _locked = false;
    quint64 _term = 0;
    QList<QPointer<QObject>> _open;
};

// A dialog's term for QML: GuardedFileDialog calls `open(dialog)` as the dialog shows (which also
// shows its filters plainly, ui/file_filters.h) and asks `counts()` when it is accepted.
class NativeDialogTerm : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit NativeDialogTerm(QObject *parent = nullptr);

    Q_INVOKABLE void open(QObject *dialog);
    Q_INVOKABLE bool counts() const;

private:
    std::optional<quint64> _term;
};

} // namespace tavo
