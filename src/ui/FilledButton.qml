import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A filled (highlighted) button of a dialog, a sheet or a page: the theme's primary colour, or
// its error colour for a destructive action, with its label in the theme's content colour for
// that fill. Material's own highlighted button writes white whatever the fill (even when told a
// foreground), which the dark theme's light primary (2.1 : 1) and error (1.7 : 1) do not hold.
// A view that draws its own content binds its colours to `contentColor`.
Button {
    id: button
    property var theme: ({})
    property bool destructive: false
    readonly property color fillColor: destructive ? (theme.error || "#BA1A1A") : (theme.primary || "#3390EC")
    readonly property color contentColor: !enabled ? Material.hintTextColor
                                        : destructive ? (theme.onError || "white") : (theme.onPrimary || "white")
    highlighted: true
    font.capitalization: Font.MixedCase
    Material.accent: fillColor
    contentItem: Text {
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: button.contentColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
