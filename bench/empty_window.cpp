// The baseline for the start-up benchmark: an empty Qt Quick window that reports its first
// rendered frame the same way the program does (TAVO_REPORT_FIRST_FRAME).

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArrayLiteral("import QtQuick\nWindow { visible: true; width: 420; height: 720 }\n"));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    // Printed as the frame is swapped, on the thread that renders, as the program marks its own.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [once, started] {
            QObject::disconnect(*once);
            std::printf("first-frame-ms %lld\n", static_cast<long long>(started.elapsed()));
            std::fflush(stdout);
            if (qEnvironmentVariableIsSet("TAVO_EXIT_AFTER_FIRST_FRAME"))
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    return app.exec();
}
