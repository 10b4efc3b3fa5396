#pragma once

// The controller of the user's own profile editor: the account as the server last returned it
// (read from the session at each of its change notifications), the three field edits and the
// avatar change and removal. Every change ends in one `updateProfileEx`, whose answer replaces
// the session's own account.
//
// Saves run one after another, in the order asked, and each reads the display name it sends
// along at the moment it is sent: a bio saved while a name change is still on its way carries
// the new name, not the one shown when the bio was typed. The rows stay usable meanwhile; only
// the avatar buttons wait (`busy`). Saves already asked for are still sent when the page closes;
// their outcomes are then not shown.
//
// The view asks for an edit (`editName`, ...), shows the dialog the controller describes
// (`editField`) and hands the text back with `submitField`. The picture for the avatar comes
// from the `imagePicker` the view sets (ui/image_picker.h).

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

class TavoSession;

class ProfileScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *imagePicker READ imagePicker WRITE setImagePicker NOTIFY imagePickerChanged)
    // False when no account is signed in: the page then shows only "Нет аккаунта".
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    // The display name, or "(имя не задано)" when it is empty; the avatar takes the same text.
    Q_PROPERTY(QString name READ name NOTIFY accountChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    Q_PROPERTY(QString bio READ bio NOTIFY accountChanged)
    // The bio, or "Не задано" when it is empty.
    Q_PROPERTY(QString bioText READ bioText NOTIFY accountChanged)
    Q_PROPERTY(QString avatarFileId READ avatarFileId NOTIFY accountChanged)
    // A save or an avatar change is waiting or running.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit ProfileScreenController(QObject *parent = nullptr);
    ~ProfileScreenController() override;

    QObject *imagePicker() const { return _imagePicker.data(); }
    void setImagePicker(QObject *picker);

    bool hasAccount() const;
    QString name() const;
    QString displayName() const;
    QString username() const;
    QString bio() const;
    QString bioText() const;
    QString avatarFileId() const;
    bool busy() const;

    // Each asks the view for its edit dialog (`editField`).
    Q_INVOKABLE void editName();
    Q_INVOKABLE void editUsername();
    Q_INVOKABLE void editBio();
    // The dialog of `field` closed with "Сохранить" and `text`, exactly as typed; nothing is
    // saved when it equals the `initial` the dialog opened with.
    Q_INVOKABLE void submitField(const QString &field, const QString &initial, const QString &text);
    // Asks the picker for a picture within 1024 × 1024, uploads it and makes it the avatar.
    Q_INVOKABLE void changeAvatar();
    // Removes the avatar (an empty file id).
    Q_INVOKABLE void clearAvatar();

Q_SIGNALS:
    void imagePickerChanged();
    void accountChanged();
    void busyChanged();
    // The edit dialog to show: `field` ("name", "username" or "bio") goes back with the text.
    void editField(const QString &field, const QString &title, const QString &label, const QString &initial,
                   const QString &helper, int maxLength, bool multiline, const QString &prefix);
    // A snack bar text: an outcome or the friendly text of a failure.
    void notice(const QString &text);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    struct Save;
    struct SaveQueue;
    using Self = QPointer<ProfileScreenController>;

    void _enqueue(Save save);
    static QCoro::Task<void> _drain(Self self, QPointer<TavoSession> session, std::shared_ptr<SaveQueue> queue);
    static QCoro::Task<void> _pickAvatar(Self self, QPointer<QObject> picker);
    void _onSessionChanged();

    QPointer<QObject> _imagePicker;
    std::shared_ptr<SaveQueue> _queue;
    bool _picking = false;
    QByteArray _shownAccount; // the account last announced, serialised
};

} // namespace tavo
