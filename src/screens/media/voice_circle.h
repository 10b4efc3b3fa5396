#pragma once

// The two players inside the conversation: the voice bubble (the body of an audio message) and
// the round-video bubble. Both fetch their file only when the user starts playback and take part
// in PlayerShare, so that starting one pauses the one that played before. The voice bubble
// plays through a MessagePlayer made anew for every start from the beginning; the round video
// through a looping VideoController whose pictures the disc shows (RoundVideoView). Their views
// are VoiceBubble.qml and CircleBubble.qml; the waveform, the ring and the round picture are
// drawn here (voice_circle_paint.h).

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace tavo {

class MessagePlayer;
class VideoController;

// Minutes within the hour and seconds within the minute, two digits each ("01:35").
QString playerTimeText(qint64 ms);

class VoiceBubbleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY inputChanged)
    // The attachment as the history hands it over (attachmentToVariant).
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY inputChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY changed)
    // "не воспроизводится" after a failed start; empty hides the error row.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool retry READ retry NOTIFY changed)
    Q_PROPERTY(double rate READ rate NOTIFY changed)
    Q_PROPERTY(QString rateText READ rateText NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    // The drawn bars: the attachment's waveform, else the pseudo waveform of its file id; at
    // most the first 34.
    Q_PROPERTY(QVariantList bars READ bars NOTIFY inputChanged)

public:
    static constexpr int kDrawnBars = 34;

    explicit VoiceBubbleController(QObject *parent = nullptr);
    ~VoiceBubbleController() override;

    QObject *session() const { return _session; }
    void setSession(QObject *session);
    QVariantMap attachment() const { return _attachment; }
    void setAttachment(const QVariantMap &attachment);

    bool loading() const { return _loading; }
    bool playing() const;
    bool hasPlayer() const { return bool(_player); }
    QString error() const { return _error; }
    bool retry() const { return _retry; }
    double rate() const { return _rate; }
    QString rateText() const;
    qint64 total() const;
    qint64 position() const;
    QString timeText() const;
    double progress() const;
    QVariantList bars() const { return _bars; }
    MessagePlayer *player() const { return _player.get(); }

    // Play, pause or resume.
    Q_INVOKABLE void toggle();
    // 1.0× → 1.5× → 2.0× → 1.0×, also before the first start.
    Q_INVOKABLE void cycleRate();
    // A tap at `x` on a waveform `width` wide: the player (when there is one) goes there; the
    // shown position goes there in any case.
    Q_INVOKABLE void seekTo(double x, double width);

    QCoro::Task<void> _toggle();

Q_SIGNALS:
    void inputChanged();
    void changed();

private:
    void _forgetPlayer();

    QPointer<QObject> _session;
    QVariantMap _attachment;
    QVariantList _bars;
    std::unique_ptr<MessagePlayer> _player;
    bool _loading = false;
    QString _error;
    bool _retry = false;
    double _rate = 1.0;
    // The position shown without a player (a tap on the waveform before any start).
    qint64 _shownPosition = 0;
};

class CircleBubbleController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY inputChanged)
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY inputChanged)
    // The disc's picture (a RoundVideoView, or any item with a `videoSink`).
    Q_PROPERTY(QObject *videoOutput READ videoOutput WRITE setVideoOutput NOTIFY inputChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // A player is there (it may be paused: another player started since).
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool retry READ retry NOTIFY changed)

public:
    explicit CircleBubbleController(QObject *parent = nullptr);
    ~CircleBubbleController() override;

    QObject *session() const { return _session; }
    void setSession(QObject *session);
    QVariantMap attachment() const { return _attachment; }
    void setAttachment(const QVariantMap &attachment);
    QObject *videoOutput() const { return _videoOutput; }
    void setVideoOutput(QObject *output);
    bool loading() const { return _loading > 0; }
    bool playing() const { return bool(_player); }
    bool paused() const { return _paused; }
    QString error() const { return _error; }
    bool retry() const { return _retry; }
    VideoController *player() const { return _player.get(); }

    // Starts the round video from its beginning (again, while it plays).
    Q_INVOKABLE void toggle();
    // The full-screen button: the same start, also while one is loading.
    Q_INVOKABLE void fullscreen();
    // Handed to PlayerShare: another player started.
    void pause();

    QCoro::Task<void> _toggle();

Q_SIGNALS:
    void inputChanged();
    void changed();

private:
    void _attachOutput();

    QPointer<QObject> _session;
    QVariantMap _attachment;
    QPointer<QObject> _videoOutput;
    std::unique_ptr<VideoController> _player;
    // Starts running now (the full-screen button may start a second beside the first).
    int _loading = 0;
    bool _paused = false;
    QString _error;
    bool _retry = false;
};

} // namespace tavo
