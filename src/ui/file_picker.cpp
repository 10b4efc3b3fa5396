// The desktop's file dialog behind the file and picture pickers.

#include "ui/file_picker.h"

#include "media/recording_errors.h"
#include "ui/file_filters.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

namespace tavo {

namespace {

const char kDialogSource[] = R"qml(import QtQuick
import QtQuick.Dialogs
FileDialog {
    fileMode: FileDialog.OpenFile
}
)qml";

// Climbs the QObject parents, not the visual ones, and stops at the first item or window. An item
// that is in no scene gives null.
QWindow *windowOfPicker(QObject *object)
{
    for (QObject *up = object; up; up = up->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(up))
            return item->window();
        if (auto *window = qobject_cast<QWindow *>(up))
            return window;
    }
    return nullptr;
}

} // namespace

DesktopFilePicker::DesktopFilePicker(QObject *parent) : QObject(parent) {}

DesktopFilePicker::~DesktopFilePicker()
{
    // A pick still waiting ends with nothing.
    if (_dialog) {
        // Cleared before the signal so that whatever it wakes sees no open dialog. The dialog
        // object is a child of the picker and is deleted with it.
        _dialog = nullptr;
        Q_EMIT dialogClosed(QUrl());
    }
}

QObject *DesktopFilePicker::_openDialog(const QString &objectName, const QString &title,
                                        const QStringList &nameFilters, const QString &folder)
{
    // Only an object that QML created has an engine here; without one the null result becomes
    // PlatformUnsupportedError in _chooseFile.
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return nullptr;
    QQmlComponent component(engine);
    component.setData(kDialogSource, QUrl(QStringLiteral("qrc:/tavo/file_picker_dialog.qml")));
    QObject *dialog = component.create(qmlContext(this));
    if (!dialog)
        return nullptr;
    // The created object belongs to the caller, so the picker takes it as a child until _close
    // deletes it.
    dialog->setParent(this);
    dialog->setObjectName(objectName);
    dialog->setProperty("title", title);
    dialog->setProperty("nameFilters", nameFilters);
    if (QWindow *window = windowOfPicker(parent()))
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    if (!folder.isEmpty() && QDir(folder).exists())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
    return dialog;
}

void DesktopFilePicker::_onAccepted()
{
    _close(_dialog ? _dialog->property("selectedFile").toUrl() : QUrl());
}

void DesktopFilePicker::_onRejected()
{
    _close(QUrl());
}

// The order matters. Clearing _dialog first turns a nested or second call into a no-op, and
// disconnecting stops later answers from this dialog. Deletion is deferred because the call
// usually comes from the dialog's own signal. dialogClosed goes last, since the waiting pick
// resumes on it and the picker may not outlive that.
void DesktopFilePicker::_close(const QUrl &file)
{
    if (!_dialog)
        return;
    QObject *dialog = _dialog;
    _dialog = nullptr;
    dialog->disconnect(this);
    dialog->deleteLater();
    Q_EMIT dialogChanged();
    Q_EMIT dialogClosed(file);
}

QCoro::Task<std::optional<QUrl>> DesktopFilePicker::_chooseFile(QString objectName, QString title,
                                                                QStringList nameFilters, QString folder)
{
    // One dialog at a time: a second pick ends at once with nothing and leaves the first one
    // waiting.
    if (_dialog)
        co_return std::nullopt;
    QObject *dialog = _openDialog(objectName, title, nameFilters, folder);
    if (!dialog)
        throw PlatformUnsupportedError();
    // Set before the dialog opens, because both slots and _close work through it. The connections
    // go by signal name, as the dialog's type is known only to QML.
    _dialog = dialog;
    QObject::connect(dialog, SIGNAL(accepted()), this, SLOT(_onAccepted()));
    QObject::connect(dialog, SIGNAL(rejected()), this, SLOT(_onRejected()));
    Q_EMIT dialogChanged();
    QMetaObject::invokeMethod(dialog, "open");
    NativeDialogs::I().opened(dialog);
    // A dialog whose implementation could not be loaded (neither the desktop's own nor Qt's)
    // does not show and would never answer.
    if (!dialog->property("visible").toBool()) {
        // Closing before the throw empties _dialog; otherwise the next pick would be turned away
        // as if a dialog were still open.
        _close(QUrl());
        throw PlatformUnsupportedError();
    }
    showFiltersPlainly(dialog);
    const QUrl file = co_await qCoro(this, &DesktopFilePicker::dialogClosed);
    // The picker may be gone now; only the file is used from here on.
    if (file.isEmpty())
        co_return std::nullopt;
    co_return file;
}

QCoro::Task<std::optional<QString>> DesktopFilePicker::choose(QString title, QStringList nameFilters)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const std::optional<QUrl> file = co_await _chooseFile(QString::fromLatin1("filePickerDialog"), title, nameFilters, folder);
    if (!file)
        co_return std::nullopt;
    // A dialog can answer with a URL that is no local file; it has no path to give, so it counts
    // as nothing picked.
    if (!file->isLocalFile())
        co_return std::nullopt;
    co_return file->toLocalFile();
}

} // namespace tavo
