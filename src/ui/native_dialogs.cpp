// The desktop's own dialogs under the PIN lock: which are open, and which answers count.

#include "ui/native_dialogs.h"

#include "ui/file_filters.h"

#include <QMetaObject>
#include <QVariant>

namespace tavo {

NativeDialogs &NativeDialogs::I()
{
    static NativeDialogs dialogs;
    return dialogs;
}

quint64 NativeDialogs::opened(QObject *dialog)
{
    _open.removeAll(QPointer<QObject>());
    if (dialog && !_open.contains(dialog))
        _open.append(dialog);
    if (_locked && dialog) {
        // From the event loop, once its opening has run its course.
        QPointer<QObject> guard(dialog);
        QMetaObject::invokeMethod(
            dialog,
            [guard] {
                if (guard && NativeDialogs::I().locked())
                    _reject(guard);
            },
            Qt::QueuedConnection);
    }
    return _term;
}

void NativeDialogs::setLocked(bool locked)
{
    if (_locked == locked)
        return;
    _locked = locked;
    ++_term;
    if (!locked)
        return;
    // A rejected dialog may run code that opens another: work on a copy.
    const QList<QPointer<QObject>> open = _open;
    for (const QPointer<QObject> &dialog : open) {
        if (dialog)
            _reject(dialog);
    }
}

void NativeDialogs::_reject(QObject *dialog)
{
    const QVariant visible = dialog->property("visible");
    if (visible.isValid() && !visible.toBool())
        return;
    const bool rejects = dialog->metaObject()->indexOfMethod("reject()") >= 0;
    QMetaObject::invokeMethod(dialog, rejects ? "reject" : "close");
}

NativeDialogTerm::NativeDialogTerm(QObject *parent) : QObject(parent) {}

void NativeDialogTerm::open(QObject *dialog)
{
    _term = NativeDialogs::I().opened(dialog);
    showFiltersPlainly(dialog);
}

bool NativeDialogTerm::counts() const
{
    return _term && NativeDialogs::I().counts(*_term);
}

} // namespace tavo
