import QtQuick
import Tavo

// The QR card: a white card, radius 16, margin 12, around a square code of `size`.
Rectangle {
    id: card
    property string text
    property real size: 220
    color: "white"
    radius: 16
    implicitWidth: size + 24
    implicitHeight: size + 24
    width: implicitWidth
    height: implicitHeight

    TavoQrPainter {
        objectName: "qrPainter"
        x: 12
        y: 12
        width: card.size
        height: card.size
        text: card.text
    }
}
