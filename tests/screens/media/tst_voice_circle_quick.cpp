// QML tests of the voice and round-video bubbles (voice_circle_quick/*.qml) in the app's own
// module, linked in statically: the rate cycle, the drawn bars, a tap on the waveform before any
// start, the countdown while a voice message plays, and one player at a time between two voice
// messages and a round video. The files are real (an AAC m4a and an H.264/AAC mp4 made by
// GStreamer's test sources), sent to the stateful test server's media storage and fetched by the
// bubbles through a real session; they play on the real Qt Multimedia backend, to a private
// PulseAudio's null sink. Every QML warning
// fails the test function it arrives in (support/qml_warnings.h).

#include "contracts/model.pb.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "support/private_pulse.h"
#include "support/qml_warnings.h"
#include "support/test_media.h"

#include "session/world_test_harness.h"

#include <QFile>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// What the QML side reaches of the test's world: a signed-in session and three sent files.
class VoiceWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session CONSTANT)
    Q_PROPERTY(QVariantMap voiceA MEMBER voiceA CONSTANT)
    Q_PROPERTY(QVariantMap voiceB MEMBER voiceB CONSTANT)
    Q_PROPERTY(QVariantMap circle MEMBER circle CONSTANT)

public:
    std::unique_ptr<world_test::World> world;
    tavo::TavoSession *anna = nullptr;
    QVariantMap voiceA;
    QVariantMap voiceB;
    QVariantMap circle;

    QObject *session() const { return anna; }

    // Sends the file at `path` to the storage; its attachment as the history hands it over.
    QVariantMap send(qint64 chatId, const QString &path, const QString &mime, const QString &name, int durationMs)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            qFatal("no test file");
        const tavo::v1::Attachment a =
            waitTask(anna->uploadMedia(chatId, file.readAll(), mime, name, 0, 0, durationMs));
        return tavo::attachmentToVariant(a);
    }
};

class Setup : public QObject {
    Q_OBJECT
    QTemporaryDir _files;
    PrivatePulse _pulse;

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // The players play to a sound server of the test's own (a machine without one, as CI,
        // would stop them at once and keep their position at 0).
        if (!_pulse.start())
            qFatal("pulseaudio could not start: %s", qPrintable(_pulse.output()));
        qputenv("PULSE_SERVER", _pulse.server().toUtf8());
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *w = new VoiceWorld;
        w->setParent(engine);
        w->world = std::make_unique<world_test::World>();
        world_test::Client &anna = w->world->signIn(QStringLiteral("anna"));
        const qint64 boris = *world_test::ts::createAccount(w->world->server, QStringLiteral("boris@example.org"),
                                                            QStringLiteral("boris"), QStringLiteral("Boris"),
                                                            QStringLiteral("pw"));
        const qint64 chat = world_test::ts::privateChat(w->world->server, anna.id, boris);
        w->anna = anna.session.get();
        const QString voice = _files.filePath(QStringLiteral("voice.m4a"));
        const QString round = _files.filePath(QStringLiteral("circle.mp4"));
        if (!makeTestVoice(voice, 4000) || !makeTestVideo(round, 90, QSize(240, 240)))
            qFatal("gst-launch-1.0 could not make the test files");
        w->voiceA = w->send(chat, voice, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 4000);
        w->voiceB = w->send(chat, voice, QStringLiteral("audio/mp4"), QStringLiteral("voice.m4a"), 4000);
        w->circle = w->send(chat, round, QStringLiteral("video/mp4"), QStringLiteral("circle.mp4"), 3000);
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "VoiceWorld", w);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_voice_circle_quick, Setup)
#include "tst_voice_circle_quick.moc"
