import QtQuick
import QtQuick.Controls

// The root page: the lock page over everything while locked, else the place for `placeKey`.
// A new place cross-fades in over 200 ms, only when the key changes.
Item {
    id: root
    property string placeKey
    property bool locked: false
    property Component placeComponent
    property Component lockComponent
    property alias stack: stack
    // Counts the cross-fades, for tests.
    property int fadeCount: 0
    readonly property int fadeDuration: 200

    StackView {
        id: stack
        anchors.fill: parent
        visible: !root.locked
        replaceEnter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: root.fadeDuration } }
        replaceExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: root.fadeDuration } }
        Component.onCompleted: stack.push(root.placeComponent, { placeKey: root.placeKey }, StackView.Immediate)
    }

    onPlaceKeyChanged: {
        if (stack.depth === 0)
            return
        fadeCount += 1
        // Pages pushed above the old place go with it.
        stack.replace(null, root.placeComponent, { placeKey: root.placeKey })
    }

    Loader {
        anchors.fill: parent
        active: root.locked
        sourceComponent: root.lockComponent
        z: 10
    }
}
