// QML tests of the message menu and the reaction chips (actions_quick/tst_*.qml) in the app's
// own module, linked in statically: a chip under the power saver neither scales nor holds an
// animation, and does with the saver off; the menu's "Копировать выделенное" copies the
// selection captured when it opened. The menu works on a real session signed in to the stateful
// test server (one private chat holding one message). Every QML warning fails the test function
// it arrives in (support/qml_warnings.h).

#include "session/session.h"
#include "support/qml_warnings.h"
#include "theme/power_saver.h"

#include "session/world_test_harness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// What the QML side reaches of the test's world.
class ActionsWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session CONSTANT)
    Q_PROPERTY(double chatId READ chatId CONSTANT)

public:
    std::unique_ptr<world_test::World> world;
    tavo::TavoSession *anna = nullptr;
    qint64 chat = 0;

    QObject *session() const { return anna; }
    double chatId() const { return double(chat); }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    // Power saving always on (reaction effects off), or off.
    Q_INVOKABLE void setSaving(bool on)
    {
        tavo::PowerSaver::I().mode = on ? tavo::PowerMode::always : tavo::PowerMode::off;
        Q_EMIT tavo::PowerSaver::I().changed();
    }
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *w = new ActionsWorld;
        w->setParent(engine);
        w->world = std::make_unique<world_test::World>();
        world_test::Client &anna = w->world->signIn(QStringLiteral("anna"));
        const qint64 boris = *world_test::ts::createAccount(w->world->server, QStringLiteral("boris@example.org"),
                                                            QStringLiteral("boris"), QStringLiteral("Boris"),
                                                            QStringLiteral("pw"));
        w->chat = world_test::ts::privateChat(w->world->server, anna.id, boris);
        world_test::ts::postMessage(w->world->server, w->chat, boris, QStringLiteral("Текст сообщения"));
        QTest::qWaitFor([&] { return anna.session->messagesOf(w->chat).size() == 1; }, 5000);
        w->anna = anna.session.get();
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "ActionsWorld", w);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_actions_quick, Setup)
#include "tst_actions_quick.moc"
