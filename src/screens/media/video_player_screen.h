#pragma once

// The video page's controller: the file (a local one given, else the attachment downloaded),
// a player for it, initialised and started once with sound, shown from its first picture on; one
// error text for every failure (no player on this platform, a codec missing, a broken file, a
// failed download). The page's VideoOutput shows the player's pictures. Disposal releases the
// player.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace tavo {

class VideoController;

class VideoPlayerController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY inputChanged)
    // The attachment to download (attachmentToVariant); empty with a local file.
    Q_PROPERTY(QVariantMap attachment MEMBER _attachment NOTIFY inputChanged)
    // A local file to play (a file URL); empty with an attachment.
    Q_PROPERTY(QUrl source MEMBER _source NOTIFY inputChanged)
    // The page's VideoOutput (its videoSink gets the pictures).
    Q_PROPERTY(QObject *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY inputChanged)
    // The attachment's name as shown (text/file_names.h), else "Видео".
    Q_PROPERTY(QString title READ title NOTIFY inputChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    explicit VideoPlayerController(QObject *parent = nullptr);
    ~VideoPlayerController() override;

    QObject *session() const { return _session; }
    void setSession(QObject *session);
    QObject *videoOutput() const { return _videoOutput; }
    void setVideoOutput(QObject *output);
    QString title() const;
    bool ready() const { return player() != nullptr; }
    QString error() const { return _error; }
    // The player while it plays (tests): from its first picture on.
    VideoController *player() const;

    QCoro::Task<void> _load();

    void classBegin() override {}
    void componentComplete() override;

    static QString failureText();

Q_SIGNALS:
    void inputChanged();
    void stateChanged();

private:
    void _attachOutput();

    QPointer<QObject> _session;
    QVariantMap _attachment;
    QUrl _source;
    QPointer<QObject> _videoOutput;
    std::unique_ptr<VideoController> _player;
    // The loading player, once its first picture came: the page shows it from that picture on,
    // in the same pass, while its load ends on the next one.
    QPointer<VideoController> _shownEarly;
    QString _error;
};

} // namespace tavo
