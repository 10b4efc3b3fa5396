import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavo

// The frame every settings screen shares: an app bar with back and the title, and a scrolling
// column (at most 720 px wide) for the screen's sections. Children go into the column.
Page {
    id: page
    property var theme: ({})
    // The navigator it opens its pages on, and the program's session: set by whoever makes it.
    property StackView nav
    property QtObject session
    default property alias content: column.data
    // The snack bar of this page.
    property alias snack: snackBar
    // Buttons at the end of the app bar.
    property Component headerActions: null
    // False hides the app bar (a page still loading shows only its indicator).
    property bool showHeader: true
    background: Rectangle { color: page.theme.surface || "white" }

    header: ToolBar {
        visible: page.showHeader
        Material.background: page.theme.surface || "white"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "backButton"
                focusPolicy: Qt.NoFocus
                onClicked: {
                    if (page.nav && page.nav.currentItem === page && !page.nav.busy)
                        page.nav.pop()
                }
                contentItem: Icon { name: "arrow_back"; size: 24; color: page.theme.onSurface || "black" }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: page.theme.titleSize || 18
                font.weight: page.theme.titleWeight || 600
                color: page.theme.onSurface || "black"
            }
            Loader { sourceComponent: page.headerActions }
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ColumnLayout {
            id: column
            width: Math.min(scroll.availableWidth, 720)
            x: (scroll.availableWidth - width) / 2
            spacing: 0
        }
    }

    SnackBar { id: snackBar; theme: page.theme }
}
