#pragma once

// The video page's controller: the file (a local one given, else the attachment downloaded),
// a player for it, initialised and started once with sound, shown from its first picture on; one
// error text for every failure (no player on this platform, a codec missing, a broken file, a
// failed download). It makes the page's VideoOutput (the page's component) once GStreamer has
// read the file, and puts it in the page's box once its sink has the window's RHI, given on a
// worker thread (giveSinkRhi); the VideoOutput shows the player's pictures. Disposal releases the
// player.

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlParserStatus>
#include <QQuickItem>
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
    // What makes the page's VideoOutput (its videoSink gets the pictures), and the item it is put
    // in, filling it.
    Q_PROPERTY(QQmlComponent *outputComponent MEMBER _outputComponent NOTIFY inputChanged)
    Q_PROPERTY(QQuickItem *outputBox MEMBER _outputBox NOTIFY inputChanged)
    // The VideoOutput, once it is in the box.
    Q_PROPERTY(QObject *videoOutput READ videoOutput NOTIFY stateChanged)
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
    // Makes the VideoOutput and puts it in the box (once).
    QCoro::Task<void> _makeOutput();

    QPointer<QObject> _session;
    QVariantMap _attachment;
    QUrl _source;
    QPointer<QQmlComponent> _outputComponent;
    QPointer<QQuickItem> _outputBox;
    QPointer<QObject> _videoOutput;
    bool _outputMade = false;
    // The VideoOutput while a worker gives its sink the RHI, outside any window and owned here.
    struct OutputPrep {
        QFuture<void> future;
        QQuickItem *output = nullptr;
    };
    std::shared_ptr<OutputPrep> _preparing;
    std::unique_ptr<VideoController> _player;
    // The loading player, once its first picture came: the page shows it from that picture on,
    // in the same pass, while its load ends on the next one.
    QPointer<VideoController> _shownEarly;
    QString _error;
};

} // namespace tavo
