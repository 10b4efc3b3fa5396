#pragma once

// Picking one file from the user's files for an attachment. Screens ask a `FilePicker` for a
// file that matches name filters and get its local path, or nothing when the user closed the
// dialog.
//
// On the desktop the picker is `DesktopFilePicker`, a QML element that opens the system's file
// dialog (QtQuick.Dialogs `FileDialog`: the GTK chooser where Qt loads its GTK platform theme,
// else Qt Quick's own) over the window it lives in. A view declares it and hands it to its
// controller, which reaches the interface with `asFilePicker`; tests hand in a fake.
//
// Whatever the picker, its dialog is one of the desktop's own under the PIN lock
// (ui/native_dialogs.h): `pickFile` answers none for a choice made while locked or in a dialog
// opened before the lock shut, so no upload ever starts from one.

#include "ui/native_dialogs.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class FilePicker {
public:
    virtual ~FilePicker() = default;
    // One local file matching one of `nameFilters` (dialog filters, "Фото (*.[pP][nN][gG])");
    // none when nothing was picked, or when the choice does not count under the PIN lock. Fails
    // with PlatformUnsupportedError without a dialog.
    QCoro::Task<std::optional<QString>> pickFile(QString title, QStringList nameFilters)
    {
        const quint64 term = NativeDialogs::I().term();
        return NativeDialogs::answerIn(term, choose(std::move(title), std::move(nameFilters)));
    }

protected:
    // The picker's own dialog: the chosen file, none when nothing was chosen. The picker tells
    // NativeDialogs of its dialog as it opens, so that the lock rejects it as it shuts.
    virtual QCoro::Task<std::optional<QString>> choose(QString title, QStringList nameFilters) = 0;
};

// The picker behind a QObject that QML handed over; null for anything else.
inline FilePicker *asFilePicker(QObject *object)
{
    return dynamic_cast<FilePicker *>(object);
}

class DesktopFilePicker : public QObject, public FilePicker {
    Q_OBJECT
    QML_ELEMENT
    // The file dialog while it is open, else null.
    Q_PROPERTY(QObject *dialog READ dialog NOTIFY dialogChanged)

public:
    explicit DesktopFilePicker(QObject *parent = nullptr);
    ~DesktopFilePicker() override;

    QObject *dialog() const { return _dialog.data(); }

Q_SIGNALS:
    void dialogChanged();
    // The dialog closed: the chosen file, or an empty URL when the user cancelled.
    void dialogClosed(const QUrl &file);

protected:
    // Opens the file dialog; a second call while it is open gets none at once.
    QCoro::Task<std::optional<QString>> choose(QString title, QStringList nameFilters) override;
    // Opens the dialog and waits for it: the chosen file's URL, none when cancelled (the PIN lock
    // rejects it as it shuts) or when a dialog is open already. `folder` is where it starts when
    // that folder exists.
    QCoro::Task<std::optional<QUrl>> _chooseFile(QString objectName, QString title, QStringList nameFilters,
                                                 QString folder);

private Q_SLOTS:
    void _onAccepted();
    void _onRejected();

private:
    QObject *_openDialog(const QString &objectName, const QString &title, const QStringList &nameFilters,
                         const QString &folder);
    void _close(const QUrl &file);

    QPointer<QObject> _dialog;
};

} // namespace tavo
