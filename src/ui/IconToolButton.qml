import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// An icon-only tool button drawn as Material's tool button draws one (48 px, the ripple round
// the icon on hover and press), made of the button template, one icon and the ripple: the icon
// label, font and palette parts of the full control are not made for a button with no text.
T.AbstractButton {
    id: control
    property string iconName
    property real iconSize: 24
    property color iconColor: Material.foreground
    // Shown on hover after 600 ms, and the button's accessible name; none when empty.
    property string tip

    implicitWidth: 48
    implicitHeight: 48
    padding: 6
    focusPolicy: Qt.NoFocus
    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 600
    Accessible.name: tip

    contentItem: Icon {
        name: control.iconName
        size: control.iconSize
        color: control.enabled ? control.iconColor : control.Material.hintTextColor
    }

    background: Ripple {
        x: (control.width - width) / 2
        y: (control.height - height) / 2
        width: control.height / 2
        height: control.height / 2
        pressed: control.pressed
        anchor: control
        active: control.enabled && (control.down || control.visualFocus || control.hovered)
        color: control.Material.rippleColor
    }
}
