// Qt Quick tests of the composer view (composer_quick/tst_composer_input.qml) in the app's own
// module, linked in statically, over a real session signed in to the stateful test server: Enter
// sends, shortcuts with exactly their modifiers, the right-click menu and the link dialog, entities
// following what is typed, mentions and the record button (over a recorder that lacks an element). Every QML warning fails the test
// function it arrives in (support/qml_warnings.h).

#include "media/capture_source.h"
#include "screens/conversation/composer/format_controller.h"
#include "support/qml_warnings.h"

#include "composer_test_text.h"
#include "session/world_test_harness.h"
#include "support/wait_until.h"

#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// Anna signed in, in a group with Boris whose members are cached; what her session queued there.
class ComposerWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session CONSTANT)
    Q_PROPERTY(qint64 chatId READ chatId CONSTANT)
    // Where screenshots go (TAVO_FLOW_SHOTS); empty: none are taken.
    Q_PROPERTY(QString shotsFolder READ shotsFolder CONSTANT)

public:
    explicit ComposerWorld(QObject *parent = nullptr) : QObject(parent), _world(std::make_unique<world_test::World>())
    {
        using namespace world_test;
        _anna = &_world->signIn(QStringLiteral("anna"));
        const qint64 boris = *ts::createAccount(_world->server, QStringLiteral("boris@example.org"),
                                                QStringLiteral("boris"), QStringLiteral("Борис"), QStringLiteral("pw"));
        _chatId = ts::createGroupChat(_world->server, _anna->id, QStringLiteral("Дача"), {boris});
        if (!tavo::test::waitUntil([&] { return _anna->session->chatOf(_chatId).has_value(); }, 5000))
            qFatal("no chat");
        waitTask(_anna->session->loadMembers(_chatId));
        // A recorder without its microphone element: recording is unsupported here.
        auto sources = std::make_shared<tavo::GeneratedCaptureSources>();
        sources->failMicrophone(QStringLiteral("missing"));
        tavo::setCaptureSources(sources);
    }

    QObject *session() const { return _anna->session.get(); }
    qint64 chatId() const { return _chatId; }
    QString shotsFolder() const { return qEnvironmentVariable("TAVO_FLOW_SHOTS"); }
    Q_INVOKABLE int sentCount() const { return int(_anna->session->messagesOf(_chatId).size()); }
    Q_INVOKABLE QString lastText() const
    {
        const auto entries = _anna->session->messagesOf(_chatId);
        return entries.isEmpty() ? QString() : entries.last().text;
    }
    Q_INVOKABLE QString lastEntities() const
    {
        const auto entries = _anna->session->messagesOf(_chatId);
        return entries.isEmpty() ? QString() : composer_test::formatEntities(entries.last().entities);
    }
    Q_INVOKABLE QString entities(QObject *controller) const
    {
        auto *c = qobject_cast<tavo::FormattedTextController *>(controller);
        return c ? composer_test::formatEntities(c->entities()) : QStringLiteral("?");
    }
    Q_INVOKABLE void expectWarning(const QString &text)
    {
        QmlWarnings::expect(QRegularExpression(QRegularExpression::escape(text)));
    }

private:
    std::unique_ptr<world_test::World> _world;
    world_test::Client *_anna = nullptr;
    qint64 _chatId = 0;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "ComposerWorld", new ComposerWorld(engine));
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_composer_input, Setup)
#include "tst_composer_input.moc"
