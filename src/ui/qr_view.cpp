/*
 * Encodes text as a matrix of QR modules and paints each dark one as a filled square. The item
 * encodes once in setText, to learn whether the text fits, and again at each paint; it keeps no
 * matrix.
 */
#include "qr_view.h"

#include <QPainter>

#include <qrencode.h>

namespace tavo {

std::optional<QrMatrix> encodeQr(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QRcode *code = QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_M);
    if (!code)
        return std::nullopt;
    QrMatrix m;
    m.size = code->width;
    m.dark.resize(qsizetype(m.size) * m.size);
    // libqrencode keeps the colour in the lowest bit; the other bits describe the module's role.
    for (int i = 0; i < m.size * m.size; ++i)
        m.dark[i] = char(code->data[i] & 1);
    QRcode_free(code);
    return m;
}

void paintQr(QPainter &painter, qreal side, const QString &text, QColor ink)
{
    painter.fillRect(QRectF(0, 0, side, side), Qt::white);
    const std::optional<QrMatrix> m = encodeQr(text);
    if (!m) {
        painter.fillRect(QRectF(8, 8, side - 16, side - 16), Qt::red);
        return;
    }
    // Two light modules on each side add four: 21 modules in a side of 250 give 250 / 25 = 10
    // pixels each, starting at 20.
    const qreal module = side / (m->size + 4);
    for (int r = 0; r < m->size; ++r) {
        for (int c = 0; c < m->size; ++c) {
            if (m->at(r, c))
                painter.fillRect(QRectF((c + 2) * module, (r + 2) * module, module, module), ink);
        }
    }
}

TavoQrPainter::TavoQrPainter(QQuickItem *parent) : QQuickPaintedItem(parent) {}

void TavoQrPainter::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    // Updated before textChanged, which also announces `encodable`.
    _encodable = encodeQr(text).has_value();
    Q_EMIT textChanged();
    update();
}

void TavoQrPainter::setInk(const QColor &ink)
{
    if (ink == _ink)
        return;
    _ink = ink;
    Q_EMIT inkChanged();
    update();
}

void TavoQrPainter::paint(QPainter *painter)
{
    ++_paints;
    paintQr(*painter, width(), _text, _ink);
    Q_EMIT painted();
}

} // namespace tavo
