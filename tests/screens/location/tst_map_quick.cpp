// QML tests of the tile map (map_quick/tst_*.qml) in the app's own module, linked in statically,
// over the test server's tiles: a drag moves the camera with the pointer and reports a gesture,
// the wheel and a double click zoom at the pointer within the limits, a map that is not
// interactive takes no input, and the tiles show as images. Every QML warning fails the test
// function it arrives in (support/qml_warnings.h).

#include "support/qml_warnings.h"

#include "geo_services.h"
#include "test_server.h"

#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable()
    {
        _cache = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CACHE_HOME", _cache->path().toUtf8());
        _server = std::make_unique<tavo::testserver::TestServer>();
        _server->listen();
        _geo = std::make_unique<tavo::testserver::GeoServices>(*_server);
        qputenv("TAVO_MAP_TILES", _geo->tileTemplate().toUtf8());
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

private:
    std::unique_ptr<QTemporaryDir> _cache;
    std::unique_ptr<tavo::testserver::TestServer> _server;
    std::unique_ptr<tavo::testserver::GeoServices> _geo;
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_map_quick, Setup)
#include "tst_map_quick.moc"
