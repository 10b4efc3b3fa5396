import QtQuick

// A list's footer made once the end of the list's rows comes within two screens of the view, and
// kept: a list of thousands of rows opens without it. The rows are all one height, so their count
// places that end before the list has laid them out (its own count and extent follow a frame
// later). A list brought to its end at once (its scroll bar dragged to the bottom) stays at the
// end, below the footer.
Loader {
    id: footer
    required property ListView view
    // Whether the rows are in; none of them counts before.
    property bool ready: true
    // The rows' count, read afresh whenever `near` is (a model's count is no property to bind).
    property var rows: function() { return 0 }
    property int rowHeight: 1
    width: view.width
    // Read while not made only: once made, scrolling no longer evaluates it.
    readonly property bool near: !active && ready
        && rows() * rowHeight < view.contentY + 3 * view.height
    // Made with the list at its end: the list goes on to its new end once it has taken the
    // footer's height into its extent.
    property bool _toEnd: false
    function make() {
        if (active)
            return
        _toEnd = view.count > 0 && view.atYEnd
        active = true
    }
    Connections {
        target: footer.view
        enabled: footer._toEnd
        function onContentHeightChanged() {
            if (footer.implicitHeight > 0) {
                footer._toEnd = false
                footer.view.positionViewAtEnd()
            }
        }
    }
    // After the change that brought it near, not inside it.
    onNearChanged: if (near) Qt.callLater(make)
    Component.onCompleted: if (near) make()
    active: false
}
