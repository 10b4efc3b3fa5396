// The settings tab's first paint: from creating the settings home page to the first swapped frame
// that shows it, beside the same 18 rows as plain rectangles with text, in the same run. Run it
// under Xvfb with QSG_RENDER_LOOP=basic (every frame is made and shown on this thread). Goal: at
// most 1.5 × the plain page and under 100 ms. Nobody is signed in: the header shows the no-name
// text.
//
//   bench_settings_first_paint [--rounds N]

#include "app/tavo_app.h"
#include "bench_stats.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;

namespace {

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    // "": nothing; "screen": the settings home page; "plain": 18 rows of rectangles with text.
    property string variant: ""
    Loader {
        anchors.fill: parent
        sourceComponent: window.variant === "screen" ? screen : window.variant === "plain" ? plain : null
    }
    Component {
        id: screen
        SettingsHomeScreen { theme: benchTheme }
    }
    Component {
        id: plain
        Column {
            Repeater {
                model: 18
                Rectangle {
                    width: window.width
                    height: 56
                    color: index % 2 ? "#FFFFFF" : "#F7F7F7"
                    Text {
                        x: 56
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Пункт настроек " + index
                        font.pixelSize: 16
                    }
                }
            }
        }
    }
}
)";

// Sets the variant and waits for the frame that shows it; the milliseconds it took.
double firstPaint(QQuickWindow *window, const char *variant)
{
    window->setProperty("variant", QString());
    bool idle = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&idle] { idle = true; }, Qt::SingleShotConnection);
    window->update();
    while (!idle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    bool swapped = false;
    const auto connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&swapped] { swapped = true; });
    QElapsedTimer timer;
    timer.start();
    window->setProperty("variant", QString::fromLatin1(variant));
    while (!swapped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int rounds = 15;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = QByteArray(argv[++i]).toInt();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QVariantMap theme =
        TavoAppController::buildTheme(TavoAppController::Brightness::light, QColor::fromRgba(0xFF3390EC), true).toMap();
    engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
    engine.loadData(kDocument);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // The first creation of each also compiles and loads its types: measured apart.
    const double coldScreen = firstPaint(window, "screen");
    const double coldPlain = firstPaint(window, "plain");
    std::vector<double> screen, plain;
    for (int i = 0; i < rounds; ++i) {
        screen.push_back(firstPaint(window, "screen"));
        plain.push_back(firstPaint(window, "plain"));
    }
    const double s = bench::median(screen);
    const double p = bench::median(plain);
    std::printf("first creation: settings home %.1f ms, plain rows %.1f ms\n", coldScreen, coldPlain);
    std::printf("settings home to its first frame: median %.1f ms; plain rows: median %.1f ms; ratio %.2f "
                "(goal <= 1.5, and under 100 ms)\n",
                s, p, s / p);
    return (s / p <= 1.5 && s < 100) ? 0 : 1;
}
