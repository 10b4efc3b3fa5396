import QtQuick

// A part of a page that is made the first time it shows and kept, hidden, after: opening the page
// does not pay for parts that most visits never show, and a part shown again costs nothing. The
// item is made at once when `shown` turns true, so it is drawn in the same frame.
Loader {
    // Whether the part shows now.
    property bool shown: false
    property bool _made: false
    onShownChanged: if (shown) _made = true
    active: _made || shown
    visible: shown
}
