#pragma once

// What the recording views need beside the composer's controls: the round live preview of the
// round-video recorder's camera, the full-screen round-video recorder's controller, and the
// player of the voice file under review. Each holds its recorder or file behind a guard, so a
// view that outlives the conversation screen (whose recorder goes with it) does nothing.

#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

namespace tavo {

class CameraCapture;
class CircleRecorder;
class MessagePlayer;

// The camera's newest picture, scaled to cover a circle the size of the item; nothing while no
// camera is open (`ready` false: the view shows its icon instead).
class RoundPreview : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The CircleRecorder whose camera is shown.
    Q_PROPERTY(QObject *recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit RoundPreview(QQuickItem *parent = nullptr);

    QObject *recorder() const;
    void setRecorder(QObject *recorder);
    bool ready() const { return _ready; }

    void paint(QPainter *painter) override;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

Q_SIGNALS:
    void recorderChanged();
    void readyChanged();

private:
    void _follow();

    QPointer<CircleRecorder> _recorder;
    QPointer<CameraCapture> _camera;
    QMetaObject::Connection _frames;
    bool _ready = false;
};

// The full-screen round-video recorder: pause and continue, a lens switch while paused, cancel,
// and send, which stops the recorder and answers {"path", "durationMs"} (nothing when the file
// came out unusable). It acts on the recorder only; the conversation's stage stays as it is.
class CircleRecordController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *recorder READ recorder WRITE setRecorder NOTIFY recorderChanged)
    Q_PROPERTY(QString timerText READ timerText NOTIFY changed)
    Q_PROPERTY(bool paused READ paused NOTIFY changed)
    Q_PROPERTY(bool canFlip READ canFlip NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    // The 100 ms refresh runs while this is true (the page is shown).
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)

public:
    static constexpr int refreshMs = 100;

    explicit CircleRecordController(QObject *parent = nullptr);

    QObject *recorder() const;
    void setRecorder(QObject *recorder);
    QString timerText() const;
    bool paused() const;
    bool canFlip() const { return paused(); }
    bool sending() const { return _sending; }
    bool running() const { return _refresh.isActive(); }
    void setRunning(bool running);

    // mm:ss,t of `ms` recorded.
    static QString timerTextOf(qint64 ms);

    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void flip();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void send();

Q_SIGNALS:
    void recorderChanged();
    void runningChanged();
    void changed();
    // The screen closes with this result: a {"path", "durationMs"} map, or null for none.
    void finished(const QVariant &result);
    // The stop failed: "Не удалось завершить запись: " + the error's text, then finished(null).
    void failedToFinish(const QString &text);

private:
    QCoro::Task<void> _togglePause();
    QCoro::Task<void> _flip();
    QCoro::Task<void> _cancel();
    QCoro::Task<void> _send();

    QPointer<CircleRecorder> _recorder;
    QTimer _refresh;
    bool _sending = false;
};

// The voice file under review: play and pause, a completed state after which a tap plays again
// from the start, seeking, the total ("Голосовое · mm:ss") and the position. It takes no part in
// the one-player-at-a-time rule.
class VoiceReviewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY inputChanged)
    Q_PROPERTY(qint64 durationMs READ durationMs WRITE setDurationMs NOTIFY inputChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    explicit VoiceReviewController(QObject *parent = nullptr);
    ~VoiceReviewController() override;

    QString path() const { return _path; }
    void setPath(const QString &path);
    qint64 durationMs() const { return _durationMs; }
    void setDurationMs(qint64 ms);
    bool playing() const;
    bool starting() const;
    double fraction() const;
    qint64 total() const;
    QString title() const;
    QString positionText() const;
    QString error() const;

    // Minutes and seconds, each mod 60, two digits each.
    static QString clockText(qint64 ms);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void seek(double fraction);

Q_SIGNALS:
    void inputChanged();
    void changed();

private:
    MessagePlayer *_player();

    QString _path;
    qint64 _durationMs = 0;
    std::unique_ptr<MessagePlayer> _messagePlayer;
};

} // namespace tavo
