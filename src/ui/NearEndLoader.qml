import QtQuick
import Tavo

// A list's footer made once the end of the list's rows comes within two screens of the view, and
// kept: a list of thousands of rows opens without it. The rows are all one height, so their count
// places that end before the list has laid them out (its own count and extent follow a frame
// later). A list brought to its end at once (its scroll bar dragged to the bottom) stays at the
// end, below the footer.
//
// The keyboard reaches the footer too: until it is made, the loader holds the footer's place in
// the tab chain, so Tab from the last control above it (or Shift+Tab round from the first control
// of the window) makes it and passes the focus on to its first (or last) control. A control of the
// list that the keyboard focuses, in the header or the footer, is scrolled into view.
Loader {
    id: footer
    required property ListView view
    // Whether the rows are in; none of them counts before.
    property bool ready: true
    // The rows' count: a notified property (a model's `count`), so that a change of the rows
    // alone, with the list still, is enough to bring the footer near.
    property int rows: 0
    property int rowHeight: 1
    width: view.width
    // Read while not made only: once made, scrolling no longer evaluates it.
    readonly property bool near: !active && ready
        && rows * rowHeight < view.contentY + 3 * view.height
    // Made with the list at its end: the list goes on to its new end once it has taken the
    // footer's height into its extent.
    property bool _toEnd: false
    function make() {
        if (active)
            return
        _toEnd = view.count > 0 && view.atYEnd
        active = true
        _leaveTabChain()
    }
    Connections {
        target: footer.view
        enabled: footer._toEnd || footer._revealAgain !== null
        function onContentHeightChanged() {
            if (footer.implicitHeight <= 0)
                return
            if (footer._toEnd) {
                footer._toEnd = false
                footer.view.positionViewAtEnd()
            }
            if (footer._revealAgain) {
                const control = footer._revealAgain
                footer._revealAgain = null
                footer._reveal(control)
            }
        }
    }
    // After the change that brought it near, not inside it.
    onNearChanged: if (near) Qt.callLater(make)
    Component.onCompleted: {
        _afterHeader()
        if (near)
            make()
    }
    active: false

    // The list makes its footer before its header, and the tab chain goes through the list's
    // content in the order of its items: the footer moves after the header, so that Tab reaches
    // it after the header's controls.
    function _afterHeader() { FocusOrder.placeAfter(footer, view.headerItem) }
    Connections {
        target: footer.view
        function onHeaderItemChanged() { footer._afterHeader() }
    }

    // ---- The keyboard ----------------------------------------------------------------------------

    // Two stand-ins in the tab chain while the footer is not made: Tab lands on the first,
    // Shift+Tab coming round from the start of the chain on the second. The focus moves on once
    // the focus change that brought it here is over; they leave the chain once the footer is made
    // and neither holds the focus (an item that does cannot leave it).
    Item {
        id: tabStop
        objectName: "footerTabStop"
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) Qt.callLater(footer._enter, true)
    }
    Item {
        id: backtabStop
        objectName: "footerBacktabStop"
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus) Qt.callLater(footer._enter, false)
    }
    function _leaveTabChain() {
        if (tabStop.activeFocus || backtabStop.activeFocus)
            return
        tabStop.activeFocusOnTab = false
        backtabStop.activeFocusOnTab = false
    }
    function _within(control, ancestor) {
        for (let at = control; at; at = at.parent)
            if (at === ancestor)
                return true
        return false
    }
    // Makes the footer and focuses its first control, or its last. The made footer's controls are
    // the items after it in the tab chain, up to the first one outside it: one pass over them.
    function _enter(forward) {
        const fresh = !active
        make()
        if (!item)
            return
        let first = null
        let last = null
        for (let at = item.nextItemInFocusChain(true); at && at !== first && _within(at, item); at = at.nextItemInFocusChain(true)) {
            if (!first)
                first = at
            last = at
            if (forward)
                break
        }
        const target = forward ? first : last
        if (!target)
            return
        // The new footer laid out now, and the list's extent with it, so that the control is
        // scrolled to where it stands; once more when the list takes in the footer's height.
        if (fresh) {
            item.ensurePolished()
            view.forceLayout()
        }
        target.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        _leaveTabChain()
        if (fresh)
            _revealAgain = target
    }
    property Item _revealAgain: null

    // Scrolls the list so that the control stands in its view, 8 px clear of its edges.
    function _reveal(control) {
        const top = control.mapToItem(view.contentItem, 0, 0).y
        const bottom = top + control.height
        const first = view.originY
        const last = Math.max(first, view.originY + view.contentHeight - view.height)
        if (top - 8 < view.contentY)
            view.contentY = Math.max(first, top - 8)
        else if (bottom + 8 > view.contentY + view.height)
            view.contentY = Math.min(last, Math.max(first, bottom + 8 - view.height))
    }
    // The control the keyboard has focused, brought into view when it is one of the list's (the
    // header's or this footer's controls).
    readonly property Item _focused: Window.activeFocusItem
    on_FocusedChanged: {
        const control = _focused
        if (control !== _revealAgain)
            _revealAgain = null
        if (!control || !view.contentItem || !_within(control, view.contentItem))
            return
        if (control.focusReason !== Qt.TabFocusReason && control.focusReason !== Qt.BacktabFocusReason)
            return
        _reveal(control)
    }
}
