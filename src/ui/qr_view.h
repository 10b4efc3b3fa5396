#pragma once

// The QR card's code: libqrencode at error correction level M in the smallest version that holds
// the text, painted with a quiet zone of two modules on every side.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

struct QrMatrix {
    int size = 0;           // modules per side (17 + 4 × version)
    QByteArray dark;        // size × size, row by row, 1 for a dark module
    bool at(int row, int col) const { return dark.at(row * size + col) != 0; }
};

// Nothing when the text does not fit in a QR code.
std::optional<QrMatrix> encodeQr(const QString &text);
// The QR card's ink; the invite QR dialog draws its modules in black.
inline constexpr QRgb kQrCardInk = 0xFF14202A;

// The code drawn into a square of `side` pixels (white, modules in `ink`; a red rectangle inset 8
// when the text does not fit).
void paintQr(QPainter &painter, qreal side, const QString &text, QColor ink = QColor::fromRgba(kQrCardInk));

class TavoQrPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY inkChanged)
    // False when the text does not fit in a QR code.
    Q_PROPERTY(bool encodable READ encodable NOTIFY textChanged)
    Q_PROPERTY(int paintCount READ paintCount NOTIFY painted)

public:
    explicit TavoQrPainter(QQuickItem *parent = nullptr);
    QString text() const { return _text; }
    void setText(const QString &text);
    QColor ink() const { return _ink; }
    void setInk(const QColor &ink);
    bool encodable() const { return _encodable; }
    int paintCount() const { return _paints; }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void inkChanged();
    void painted();

private:
    QString _text;
    QColor _ink = QColor::fromRgba(kQrCardInk);
    bool _encodable = true;
    int _paints = 0;
};

} // namespace tavo
