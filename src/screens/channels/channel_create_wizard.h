#pragma once

// The channel creation wizard's controller: the profile step (avatar, title, description) and the
// type step (public with an address, or private; join approval), then the creation. Nothing is
// kept between openings. A private channel is created without an address, whatever the hidden
// address field still holds. The avatar picked goes up after the channel exists; a failure
// there is swallowed and the channel opens without one (`created`).

#include "screens/session_bound.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace tavo {

// The inline text under the address field: none for an empty or a valid address, else why it
// is not one. The text is trimmed and its first "@" removed; nothing is lower-cased.
std::optional<QString> _addressError(const QString &text);

// What a failed creation shows, read from the error's text.
QString friendlyChannelError(const QString &errorText);
QString friendlyChannelError(std::exception_ptr error);

class ChannelCreateWizardController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *imagePicker READ imagePicker WRITE setImagePicker NOTIFY imagePickerChanged)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString appBarTitle READ appBarTitle NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(bool isPublic READ isPublic WRITE setPublic NOTIFY changed)
    Q_PROPERTY(bool joinApproval READ joinApproval WRITE setJoinApproval NOTIFY changed)
    // The avatar circle's letter: the trimmed title's first character upper-cased, or "К".
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY changed)
    // The picked avatar's compressed bytes; empty without one.
    Q_PROPERTY(QByteArray avatarBytes READ avatarBytes NOTIFY changed)
    Q_PROPERTY(QString addressError READ addressErrorText NOTIFY changed)
    Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)

public:
    explicit ChannelCreateWizardController(QObject *parent = nullptr);

    QObject *imagePicker() const { return _imagePicker.data(); }
    void setImagePicker(QObject *picker);
    int step() const { return _step; }
    QString appBarTitle() const;
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    QString title() const { return _title; }
    void setTitle(const QString &title);
    QString description() const { return _description; }
    void setDescription(const QString &description);
    QString address() const { return _address; }
    void setAddress(const QString &address);
    bool isPublic() const { return _public; }
    void setPublic(bool isPublic);
    bool joinApproval() const { return _joinApproval; }
    void setJoinApproval(bool on);
    QString avatarLetter() const;
    QByteArray avatarBytes() const { return _avatar.value_or(QByteArray()); }
    QString addressErrorText() const { return _addressError(_address).value_or(QString()); }

    // The trimmed title is not empty.
    bool _titleValid() const;
    // A public channel has a non-empty trimmed address (its inline error does not count).
    bool _step2Valid() const;
    bool mainEnabled() const;

    // "Далее" on step 0, "Создать канал" on step 1.
    Q_INVOKABLE void next();
    // "Назад": step 1 to step 0, with every input kept.
    Q_INVOKABLE void back();
    Q_INVOKABLE void pickAvatar();

Q_SIGNALS:
    void imagePickerChanged();
    void changed();
    // The channel exists: open its conversation in place of the wizard.
    void created(qint64 chatId);

private:
    using Self = QPointer<ChannelCreateWizardController>;

    void _create();
    static QCoro::Task<void> _runCreate(Self self, QPointer<TavoSession> session, QString title, QString description,
                                        QString username, bool isPublic, bool joinApproval,
                                        std::optional<QByteArray> avatar);
    static QCoro::Task<void> _runPick(Self self, QPointer<QObject> picker);

    QPointer<QObject> _imagePicker;
    int _step = 0;
    bool _busy = false;
    QString _error;
    QString _title;
    QString _description;
    QString _address;
    bool _public = true;
    bool _joinApproval = false;
    std::optional<QByteArray> _avatar;
};

} // namespace tavo
