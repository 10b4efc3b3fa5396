#pragma once

// The controller of the profile QR card page: the user's profile link, the card rendered to a
// PNG (saved to the documents folder, or shared), and what a scanned code opens.
//
// The card is the one item of the whole window whose objectName is `qrKey`; the page sets the
// controller's `view` (any item in the window) so that the card can be looked up and grabbed at
// three pixels per logical pixel.
//
// Sharing: the desktop has no share sheet, so "Поделиться" writes the PNG into a private
// folder of its own (mode 0700, an unpredictable name) in the temporary folder and puts the
// two-line text, the file (text/uri-list) and the picture (image/png) on the clipboard together.
//
// A scanned code arrives from the scanner page as its opaque result (screens/profile/
// qr_scanner_screen.h): a profile's username is looked up and `openProfile` hands the account
// map to the view (screens/profile/profile_account.h); an invite or nothing does nothing.

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class TavoSession;

class ProfileQrScreenController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountChanged)
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    // The profile link the code holds.
    Q_PROPERTY(QString link READ link NOTIFY accountChanged)
    Q_PROPERTY(QString qrKey READ qrKey CONSTANT)

public:
    explicit ProfileQrScreenController(QObject *parent = nullptr);
    ~ProfileQrScreenController() override;

    QQuickItem *view() const;
    void setView(QQuickItem *view);

    bool hasAccount() const;
    QString username() const;
    QString link() const;
    static QString qrKey() { return QStringLiteral("_qrKey"); }

    // "tavo-qr-" + the username + ".png", the username cleaned of path separators, control
    // characters and leading dots first.
    static QString qrFileName(const QString &username);
    // The text put beside the picture: "Мой профиль в Tavo: @" + username, a line break, the link.
    static QString shareText(const QString &username);

    // The card grabbed at three pixels per logical pixel and encoded as PNG; none when the card
    // is not shown or cannot be grabbed.
    QCoro::Task<std::optional<QByteArray>> renderPng();

    // Writes the card to the documents folder (made when missing); "Сохранено: " + the path.
    Q_INVOKABLE void savePng();
    // Writes the card into a fresh private temporary folder and puts it on the clipboard.
    Q_INVOKABLE void share();
    // The scanner's result (an opaque value from the scanner page).
    Q_INVOKABLE void handleScanResult(const QVariant &result);

Q_SIGNALS:
    void viewChanged();
    void accountChanged();
    void notice(const QString &text);
    // The scanned profile was found: the view opens it ({ id, username, displayName, bio,
    // avatarFileId }).
    void openProfile(const QVariantMap &account);
    // The file was written (tests and the view learn where).
    void written(const QString &path);

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    using Self = QPointer<ProfileQrScreenController>;
    static QCoro::Task<void> _runSave(Self self, QString username);
    static QCoro::Task<void> _runShare(Self self, QString username);
    static QCoro::Task<void> _runLookup(Self self, QPointer<TavoSession> session, QString username);

    QQuickItem *_findCard() const;
    void _onSessionChanged();

    QPointer<QQuickItem> _view;
    QString _shownUsername;
};

} // namespace tavo
