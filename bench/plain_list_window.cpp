// The baseline for the cold-start benchmark (cold_start_bench.cpp): a window of the program's size
// holding a plain ListView of 1,000 two-line Text rows of the chat rows' height. It prints
// "first-rows-ms N" (from the start of main) on the first swapped frame in which the list has
// rows (and "rows-settled-ms N", the same moment: nothing fades in), the same way the benchmark's
// client side does, and runs on until it is stopped.
//
// With --material it is the start-up benchmark's baseline (startup_bench.cpp) instead: the same
// list as a bare Qt Quick Controls window in the Material style, each row an ItemDelegate with
// two Labels.

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace {

const char kView[] = R"(import QtQuick
Window {
    visible: true
    width: 1000
    height: 720
    color: "white"
    ListView {
        objectName: "plainList"
        anchors.fill: parent
        clip: true
        model: 1000
        delegate: Item {
            width: ListView.view.width
            height: 72
            Column {
                x: 16
                width: parent.width - 32
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Text {
                    width: parent.width
                    text: "Чат номер " + (index + 1)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.weight: Font.Medium
                    color: "#1A1C1E"
                }
                Text {
                    width: parent.width
                    text: "Сообщение " + (index + 1) + ": встречаемся завтра в 10:00 у входа"
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    color: "#73777F"
                }
            }
        }
    }
}
)";

const char kMaterialView[] = R"(import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: true
    width: 1000
    height: 720
    ListView {
        objectName: "plainList"
        anchors.fill: parent
        model: 1000
        delegate: ItemDelegate {
            width: ListView.view.width
            height: 72
            contentItem: Column {
                spacing: 4
                Label {
                    width: parent.width
                    text: "Чат номер " + (index + 1)
                    elide: Text.ElideRight
                    font.pixelSize: 16
                    font.weight: Font.Medium
                }
                Label {
                    width: parent.width
                    text: "Сообщение " + (index + 1) + ": встречаемся завтра в 10:00 у входа"
                    elide: Text.ElideRight
                    font.pixelSize: 14
                    opacity: 0.7
                }
            }
        }
    }
}
)";

bool hasRows(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == QLatin1String("plainList")) {
        const auto *content = item->property("contentItem").value<QQuickItem *>();
        return item->property("count").toInt() > 0 && content && !content->childItems().isEmpty();
    }
    for (QQuickItem *child : item->childItems()) {
        if (hasRows(child))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer started;
    started.start();
    QGuiApplication app(argc, argv);
    const bool material = app.arguments().contains(QStringLiteral("--material"));
    if (material)
        QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(material ? kMaterialView : kView));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window)
        return 1;
    // Whether a frame has rows is read as it is synchronised (the items are still then, also in
    // the threaded render loop), and the mark is printed as that frame is swapped, on the thread
    // that renders: as the program marks its own frames.
    struct Frames {
        QMetaObject::Connection synced, swapped;
        bool syncedRows = false;
    };
    auto frames = std::make_shared<Frames>();
    frames->synced = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [frames, window] { frames->syncedRows = hasRows(window->contentItem()); }, Qt::DirectConnection);
    frames->swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [frames, started] {
            if (!frames->syncedRows)
                return;
            QObject::disconnect(frames->synced);
            QObject::disconnect(frames->swapped);
            const long long ms = static_cast<long long>(started.elapsed());
            // Nothing fades in here: the first frame with rows has them at full opacity.
            std::printf("first-rows-ms %lld\nrows-settled-ms %lld\n", ms, ms);
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    return app.exec();
}
