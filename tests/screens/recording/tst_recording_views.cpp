// Qt Quick tests of the recording views (recording_quick/tst_recording_views.qml) in the app's
// own module, linked in statically: the full-screen round-video recorder over a real recorder
// with generated sources and a manual clock, the record pill, the review bar and the review
// player over a real file. Every QML warning fails the test function it arrives in.

#include "media/capture_source.h"
#include "media/circle_recorder.h"
#include "support/qml_warnings.h"
#include "support/test_media.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// A round-video recorder over generated cameras whose clock the test moves, and a short file.
class RecordingWorld : public QObject {
    Q_OBJECT
    // Where screenshots go (TAVO_FLOW_SHOTS); empty: none are taken.
    Q_PROPERTY(QString shotsFolder READ shotsFolder CONSTANT)

public:
    explicit RecordingWorld(QObject *parent = nullptr)
        : QObject(parent),
          _sources(std::make_shared<tavo::GeneratedCaptureSources>(QStringList{QStringLiteral("front"), QStringLiteral("back")}))
    {
        tavo::setCaptureSources(_sources);
    }

    QString shotsFolder() const { return qEnvironmentVariable("TAVO_FLOW_SHOTS"); }

    // A recorder that records from now on (its clock at 0).
    Q_INVOKABLE QObject *startedRecorder()
    {
        _now = 0;
        _recorder = std::make_unique<tavo::CircleRecorder>(_sources.get(), [this] { return _now; });
        QCoro::waitFor(_recorder->start(true));
        // The world keeps it: QML would take an object without a parent for its own and collect it.
        QQmlEngine::setObjectOwnership(_recorder.get(), QQmlEngine::CppOwnership);
        return _recorder.get();
    }
    Q_INVOKABLE void advance(int ms) { _now += ms; }
    Q_INVOKABLE int framesRecorded() const { return _recorder ? int(_recorder->framesRecorded()) : 0; }
    Q_INVOKABLE void dropRecorder() { _recorder.reset(); }
    // A one-second clip with sound (the review player plays any file the platform plays).
    Q_INVOKABLE QString clip()
    {
        const QString path = _dir.filePath(QStringLiteral("clip.mp4"));
        if (!QFileInfo::exists(path) && !makeTestVideo(path, 30))
            return QString();
        return path;
    }
    Q_INVOKABLE void expectWarning(const QString &text)
    {
        QmlWarnings::expect(QRegularExpression(QRegularExpression::escape(text)));
    }

private:
    std::shared_ptr<tavo::GeneratedCaptureSources> _sources;
    std::unique_ptr<tavo::CircleRecorder> _recorder;
    qint64 _now = 0;
    QTemporaryDir _dir;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "RecordingWorld", new RecordingWorld(engine));
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_recording_views, Setup)
#include "tst_recording_views.moc"
