// The baseline for the cold-start benchmark (cold_start_bench.cpp): a window of the program's size
// holding a plain ListView of 1,000 two-line Text rows of the chat rows' height. It prints
// "first-rows-ms N" (from the start of main) on the first swapped frame in which the list has
// rows (and "rows-settled-ms N", the same moment: nothing fades in), the same way the benchmark's
// client side does, and runs on until it is stopped.
//
// With --material it is the start-up benchmark's baseline (startup_bench.cpp) instead: the same
// list as a bare Qt Quick Controls window in the Material style, each row an ItemDelegate with
// two Labels. With --sign-in-sketch or --home-sketch it draws the program's sign-in screen or its
// home place instead (see below).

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

// With --sign-in-sketch: the program's sign-in screen as it first shows, drawn by plain items that
// do nothing (the logo, the title, the two rounded fields with their marks, the link, the filled
// button and the two links under it), in the system's fonts. It prints "first-rows-ms N" on its
// first frame: the least a window of Qt Quick items costs to show that screen.
const char kSignInSketch[] = R"qml(import QtQuick
Window {
    visible: true
    width: 1000
    height: 720
    color: "white"
    Column {
        objectName: "plainList"
        x: 290
        y: 70
        width: 420
        spacing: 0
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            radius: 36
            color: "#3390EC"
            Text { anchors.centerIn: parent; text: "➤"; font.pixelSize: 32; color: "white" }
        }
        Item { width: 1; height: 16 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tavo"
            font.pixelSize: 32
            font.weight: Font.Bold
            color: "#1A1C1E"
        }
        Item { width: 1; height: 12 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Вход в аккаунт"
            font.pixelSize: 16
            color: "#5F6B76"
        }
        Item { width: 1; height: 20 }
        Repeater {
            model: [["Email или nickname", "@", ""], ["Пароль", "🔒", "👁️"]]
            Column {
                required property var modelData
                width: parent.width
                spacing: 6
                Text { text: parent.modelData[0]; font.pixelSize: 13; color: "#44474E" }
                Rectangle {
                    width: parent.width
                    height: 48
                    radius: 12
                    color: "#F1F3F5"
                    Text {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.parent.modelData[1]
                        font.pixelSize: 16
                        color: "#44474E"
                    }
                    Text {
                        x: parent.width - 34
                        anchors.verticalCenter: parent.verticalCenter
                        text: parent.parent.modelData[2]
                        font.pixelSize: 16
                    }
                }
                Item { width: 1; height: 12 }
            }
        }
        Item { width: 1; height: 14 }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 8
            text: "Забыли пароль?"
            font.pixelSize: 15
            color: "#3390EC"
        }
        Item { width: 1; height: 32 }
        Rectangle {
            width: parent.width
            height: 36
            radius: 18
            color: "#3390EC"
            Text {
                anchors.centerIn: parent
                text: "Войти"
                font.pixelSize: 16
                font.weight: Font.Bold
                color: "white"
            }
        }
        Item { width: 1; height: 34 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Создать аккаунт"
            font.pixelSize: 15
            color: "#3390EC"
        }
        Item { width: 1; height: 44 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "▦  Войти по QR"
            font.pixelSize: 15
            color: "#3390EC"
        }
    }
}
)qml";

// With --home-sketch: the program's home place over 1,000 chats as it first shows, drawn by plain
// items that do nothing (the app bar, the connection banner, rows of a round avatar with its
// letter, the title, the last message, the date and the unread badge or tick, the compose button
// and the bottom bar with its four tabs), in the system's fonts: the least a window of Qt Quick
// items costs to show that place.
const char kHomeSketch[] = R"qml(import QtQuick
Window {
    visible: true
    width: 1000
    height: 720
    color: "white"
    Text { x: 16; y: 14; text: "Tavo"; font.pixelSize: 22; font.weight: Font.Bold; color: "#1A1C1E" }
    Row {
        x: parent.width - width - 16
        y: 14
        spacing: 24
        Repeater {
            model: ["⌕", "+", "⋮"]
            Text { required property string modelData; text: modelData; font.pixelSize: 22; color: "#1A1C1E" }
        }
    }
    Rectangle {
        y: 56
        width: parent.width
        height: 36
        color: "#E2E5EA"
        Text {
            x: 40
            anchors.verticalCenter: parent.verticalCenter
            text: "Подключаемся…"
            font.pixelSize: 13
            color: "#44474E"
        }
    }
    ListView {
        objectName: "plainList"
        y: 92
        width: parent.width
        height: parent.height - y - 64
        clip: true
        model: 1000
        delegate: Item {
            id: chat
            required property int index
            readonly property int unread: index % 3 === 0 ? 0 : index % 3 === 1 ? 50 : 3
            width: ListView.view.width
            height: 72
            Rectangle {
                x: 16
                y: 10
                width: 52
                height: 52
                radius: 26
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.hsla((chat.index * 0.13) % 1, 0.6, 0.72, 1) }
                    GradientStop { position: 1; color: Qt.hsla((chat.index * 0.13) % 1, 0.6, 0.6, 1) }
                }
                Text { anchors.centerIn: parent; text: "П"; font.pixelSize: 20; font.weight: Font.Bold; color: "white" }
            }
            Text {
                x: 80
                y: 14
                width: parent.width - 200
                text: "Пользователь " + (1000 - chat.index)
                elide: Text.ElideRight
                font.pixelSize: 16
                font.weight: Font.Bold
                color: "#1A1C1E"
            }
            Text {
                x: 80
                y: 40
                width: parent.width - 200
                text: "Привет! Встречаемся завтра в 10:00 у входа, не забудь документы и ноутбук."
                elide: Text.ElideRight
                font.pixelSize: 14
                color: "#44474E"
            }
            Text { x: parent.width - 16 - width; y: 16; text: "15.12.25"; font.pixelSize: 12; color: "#44474E" }
            Rectangle {
                visible: chat.unread > 0
                x: parent.width - 16 - width
                y: 40
                width: Math.max(20, count.implicitWidth + 10)
                height: 20
                radius: 10
                color: "#3390EC"
                Text {
                    id: count
                    anchors.centerIn: parent
                    text: chat.unread
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    color: "white"
                }
            }
            Text {
                visible: chat.unread === 0
                x: parent.width - 30
                y: 40
                text: "✓"
                font.pixelSize: 14
                color: "#73777F"
            }
        }
    }
    Rectangle {
        x: parent.width - 72
        y: parent.height - 136
        width: 56
        height: 56
        radius: 16
        color: "#3390EC"
        Text { anchors.centerIn: parent; text: "✎"; font.pixelSize: 24; color: "white" }
    }
    Rectangle {
        y: parent.height - 64
        width: parent.width
        height: 64
        color: "#F7F9FC"
        Row {
            anchors.fill: parent
            Repeater {
                model: [["☺", "Контакты"], ["✆", "Звонки"], ["✉", "Чаты"], ["⚙", "Настройки"]]
                Item {
                    required property var modelData
                    width: parent.width / 4
                    height: 64
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 10
                        text: parent.modelData[0]
                        font.pixelSize: 20
                        color: "#44474E"
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 40
                        text: parent.modelData[1]
                        font.pixelSize: 12
                        color: "#44474E"
                    }
                }
            }
        }
        Rectangle {
            x: parent.width * 5 / 8 + 8
            y: 4
            width: 28
            height: 16
            radius: 8
            color: "#BA1A1A"
            Text { anchors.centerIn: parent; text: "99+"; font.pixelSize: 10; font.weight: Font.Bold; color: "white" }
        }
    }
}
)qml";

bool hasRows(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return false;
    if (item->objectName() == QLatin1String("plainList")) {
        // The sketch's column has its items from the start.
        if (!item->property("contentItem").isValid())
            return true;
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
    const bool signIn = app.arguments().contains(QStringLiteral("--sign-in-sketch"));
    const bool home = app.arguments().contains(QStringLiteral("--home-sketch"));
    if (material)
        QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(home ? kHomeSketch : signIn ? kSignInSketch : material ? kMaterialView : kView));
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
        [frames, started, window] {
            if (!frames->syncedRows)
                return;
            QObject::disconnect(frames->synced);
            QObject::disconnect(frames->swapped);
            const long long ms = static_cast<long long>(started.elapsed());
            // Nothing fades in here: the first frame with rows has them at full opacity.
            std::printf("first-rows-ms %lld\nrows-settled-ms %lld\n", ms, ms);
            std::fflush(stdout);
            // A look at it: TAVO_SCREENSHOT=<png> saves that frame's window.
            if (const QString shot = qEnvironmentVariable("TAVO_SCREENSHOT"); !shot.isEmpty())
                QMetaObject::invokeMethod(window, [window, shot] { window->grabWindow().save(shot); });
        },
        Qt::DirectConnection);
    return app.exec();
}
