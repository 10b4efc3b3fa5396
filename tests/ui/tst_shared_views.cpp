// Shared small views: the avatar colour rule and initials, the QR code's geometry, and the
// avatar compressor over pictures drawn and encoded in memory (formats, EXIF orientation,
// scaling, transparency, and input refused before it is decoded).

#include "support/test_main.h"
#include "ui/avatar_compress.h"
#include "ui/qr_view.h"
#include "ui/wexo.h"

#include "support/wait_task.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTest>

using namespace tavo;

// A picture for the compressor: transparent around an opaque red block, so a flattened copy is
// white at its corners.
static QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so the transparent surround has to be written
    // explicitly.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // For 200 × 100 the block covers x 50 to 149 and y 25 to 74, well away from the corner pixel
    // that compress() samples.
    p.fillRect(width / 4, height / 4, width / 2, height / 2, Qt::red);
    return image;
}

static QByteArray encoded(const QImage &image, const char *format)
{
    // A format this Qt cannot write leaves the array empty without an error; a table row that
    // depends on such a format names it in its "needs" column.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Puts an EXIF APP1 segment whose only entry is Orientation = 6 (turn 90 degrees clockwise)
// right after the JPEG's start-of-image marker.
static QByteArray withExifOrientation6(const QByteArray &jpeg)
{
    // The length 0x22 is 34 bytes and counts itself: 2 + 6 for the Exif tag + 8 for the TIFF
    // header + 2 + 12 + 4 for the directory. Any change to the entries must change it too. The
    // literal is split before "Exif" because the E would otherwise be read as another hex digit of
    // \x22.
    static const char app1[] = "\xFF\xE1\x00\x22" "Exif\0\0"
                               "MM\x00\x2A\x00\x00\x00\x08"                // big-endian TIFF, IFD at 8
                               "\x00\x01"                                    // one entry
                               "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00" // Orientation, SHORT, 1, 6
                               "\x00\x00\x00\x00";                          // no next IFD
    // The length is passed explicitly because the segment contains zero bytes, at which a plain C
    // string would end; the - 1 drops the literal's own terminator.
    return jpeg.left(2) + QByteArray(app1, sizeof app1 - 1) + jpeg.mid(2);
}

static quint32 crc32Of(const QByteArray &bytes)
{
    // The CRC-32 that PNG uses: start from all ones, take bits lowest first, invert at the end. A
    // wrong value would make a reader reject the chunk for its checksum instead of its size.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        // The quint8 cast keeps bytes from 0x80 up from being sign-extended into the upper bits of
        // the CRC.
        crc ^= quint8(c);
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const auto bigEndian = [](quint32 v) {
        const char b[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    // The length counts the data alone, while the checksum covers type and data. An IHDR of 13
    // data bytes therefore takes 4 + 4 + 13 + 4 = 25 bytes.
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32Of(type + data));
}

// A PNG that only claims its size (8-bit RGBA): signature, IHDR, an empty IDAT and IEND, so a
// reader learns the size without reading past the end.
static QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray ihdr;
    // Width and height go in highest byte first: 5000 is 0x1388 and becomes 00 00 13 88.
    for (const quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char(v >> shift));
    ihdr.append("\x08\x06\x00\x00\x00", 5); // depth 8, RGBA, deflate, no filter, no interlace
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", {}) + pngChunk("IEND", {});
}

// Qt Test runs each slot with a _data partner once per row of that partner's table, so a new case
// usually needs only a new row.
class TestSharedViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gradient_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("question mark") << "?" << 0;
        // The fixed rows agree with a hash of h * 31 + code, modulo 7: "A" is 65 and gives 2, "ab"
        // is 97 * 31 + 98 = 3105 and gives 4.
        QTest::newRow("A") << "A" << 2;
        QTest::newRow("ab") << "ab" << 4;
        // Index -1 means no fixed expectation: this row only checks that a hash over 208
        // characters still lands inside the palette.
        QTest::newRow("long name stays 31-bit") << QString(200, QLatin1Char('z')) + "Ярослава" << -1;
    }
    void gradient()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        const int got = Wexo::paletteIndex(name);
        if (index >= 0)
            QCOMPARE(got, index);
        // Must come before the palette lookup below, which would read out of bounds for a negative
        // or too large index.
        QVERIFY(got >= 0 && got < 7);
        const QList<QColor> colours = Wexo::avatarGradient(name);
        QCOMPARE(colours.size(), 2);
        // The second colour is the palette entry itself; the first is its lightened form, checked
        // in lightened().
        QCOMPARE(colours.at(1).rgba(), Wexo::palette[got]);
    }

    void lightened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("top");
        // 0xE1 -> 0.8824 + 0.1176 * 0.18 = 0.9035 -> 230 (0xE6); 0x70 -> 0.4392 + 0.5608 * 0.18 -> 138 (0x8A);
        // 0x76 -> 0.4627 + 0.5373 * 0.18 -> 143 (0x8F)
        QTest::newRow("entry 0") << "" << 0xFFE68A8Fu;
        // 0xA6 -> 182 (0xB6), 0x95 -> 168 (0xA8), 0xE7 -> 235 (0xEB)
        QTest::newRow("entry 2") << "A" << 0xFFB6A8EBu;
    }
    void lightened()
    {
        QFETCH(QString, name);
        QFETCH(quint32, top);
        // Compared as hexadecimal text, so a failure prints readable colour channels instead of
        // large decimal numbers.
        QCOMPARE(QString::number(Wexo::avatarGradient(name).at(0).rgba(), 16), QString::number(top, 16));
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("grapheme");
        QTest::newRow("empty") << "" << "?" << "?";
        QTest::newRow("lower case") << "анна" << "А" << "А";
        // A space is neither trimmed nor treated as an empty name, so it does not turn into "?".
        QTest::newRow("one space") << " " << " " << " ";
        // The letter and its accent are two code points: initial() keeps only the letter,
        // graphemeInitial() keeps both.
        QTest::newRow("combining mark") << QString::fromUtf8("e\u0301va") << "E" << QString::fromUtf8("E\u0301");
    }
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QFETCH(QString, grapheme);
        QCOMPARE(Wexo::initial(name), initial);
        QCOMPARE(Wexo::graphemeInitial(name), grapheme);
    }

    void qrVersion1Geometry()
    {
        const std::optional<QrMatrix> m = encodeQr(QStringLiteral("tavo"));
        QVERIFY(m.has_value());
        QCOMPARE(m->size, 21);
        // A side of 250 makes the modules whole: 21 modules plus 2 of quiet zone on each side are
        // 25, at 10 px each.
        QImage image(250, 250, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            paintQr(p, 250, QStringLiteral("tavo"));
        }
        // Quiet zone of 20 on each side, modules of side 10: the finder pattern's corner module
        // is dark from (20, 20) to (29, 29).
        QCOMPARE(image.pixel(19, 19), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(20, 20), 0xFF14202Au);
        QCOMPARE(image.pixel(29, 29), 0xFF14202Au);
        // The code ends at 20 + 21 * 10 = 230, so this is the first quiet pixel past it on both
        // axes.
        QCOMPARE(image.pixel(230, 230), qRgb(255, 255, 255));
        // The outer corners of the bottom-left and, on the next line, the top-right finder
        // patterns, each at the last pixel of the code.
        QCOMPARE(image.pixel(20, 229), 0xFF14202Au);
        QCOMPARE(image.pixel(229, 20), 0xFF14202Au);
        QCOMPARE(image.pixel(230, 20), qRgb(255, 255, 255));
        // Each dark module maps to its square.
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c)
                QCOMPARE(image.pixel(25 + c * 10, 25 + r * 10) == 0xFF14202Au, m->at(r, c));
    }

    void qrInk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("modules");
        QTest::addColumn<QColor>("ink");
        QTest::newRow("the card's ink, 21 modules on 250 px") << "tavo" << 250 << 21 << QColor::fromRgba(kQrCardInk);
        // An invite link of 20 bytes: version 2, modules of 220 / 29 px, the code from 2 × 220 / 29.
        QTest::newRow("black, 25 modules on 220 px") << "tavo://join/abcdefgh" << 220 << 25 << QColor(Qt::black);
    }
    void qrInk()
    {
        QFETCH(QString, text);
        QFETCH(int, side);
        QFETCH(int, modules);
        QFETCH(QColor, ink);
        const std::optional<QrMatrix> m = encodeQr(text);
        QVERIFY(m.has_value());
        QCOMPARE(m->size, modules);
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            paintQr(p, side, text, ink);
        }
        // The quiet zone adds 4 modules to the side, so a module need not be whole: 220 / 29 is
        // about 7.59 px.
        const qreal module = qreal(side) / (modules + 4);
        // The top-left finder's corner module starts at 2 modules on both axes (pixel centres).
        const int first = int(std::ceil(2 * module - 0.5));
        // For 220 px the code starts at 15.17; pixel 14 has its centre at 14.5, outside, and pixel
        // 15 at 15.5, inside, so first is 15. Exact colours on both sides also rule out a blended
        // edge.
        QCOMPARE(image.pixel(first - 1, first - 1), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(first, first), ink.rgba());
        QCOMPARE(image.pixel(first - 1, first), qRgb(255, 255, 255));
        // Samples the middle of each module, 2 quiet modules plus half a module in, where
        // fractional edges cannot disturb the colour.
        for (int r = 0; r < modules; ++r)
            for (int c = 0; c < modules; ++c)
                QCOMPARE(image.pixel(int((c + 2.5) * module), int((r + 2.5) * module)) == ink.rgba(), m->at(r, c));
    }

    void qrPainterTellsAnOverlongText()
    {
        TavoQrPainter painter;
        painter.setText(QStringLiteral("tavo://join/abc"));
        QVERIFY(painter.encodable());
        // A short text comes first, so this shows that the flag follows each setText() and needs
        // no painting.
        painter.setText(QString(3000, QLatin1Char('x')));
        QVERIFY(!painter.encodable());
    }

    void qrSmallestVersion_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("modules");
        // The lengths sit on capacity limits: 14 bytes just fit version 1 and one more needs
        // version 2. Each version adds 4 modules, so version 40 has 21 + 39 * 4 = 177.
        QTest::newRow("14 bytes: version 1") << 14 << 21;
        QTest::newRow("15 bytes: version 2") << 15 << 25;
        QTest::newRow("2331 bytes: version 40") << 2331 << 177;
    }
    void qrSmallestVersion()
    {
        QFETCH(int, length);
        QFETCH(int, modules);
        // A lower-case x is one byte in UTF-8 and is not in QR's denser alphanumeric set, so the
        // length equals the number of bytes to store.
        const std::optional<QrMatrix> m = encodeQr(QString(length, QLatin1Char('x')));
        QVERIFY(m.has_value());
        QCOMPARE(m->size, modules);
    }

    void qrTooLong()
    {
        const QString text(3000, QLatin1Char('x'));
        QVERIFY(!encodeQr(text).has_value());
        QImage image(100, 100, QImage::Format_ARGB32);
        {
            QPainter p(&image);
            paintQr(p, 100, text);
        }
        // A text that cannot be encoded paints a red square inside a white border, here 8 px wide
        // on a side of 100, so the failure is visible rather than blank.
        QCOMPARE(image.pixel(4, 4), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(8, 8), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(91, 91), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(92, 92), qRgb(255, 255, 255));
    }

    void compress_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("needs"); // an image format the row depends on, or empty
        QTest::addColumn<QSize>("size");       // of the resulting JPEG
        QTest::addColumn<QString>("refusal");  // the error's text when the picture is refused
        QTest::addColumn<bool>("whiteCorner");

        const QString unreadable = QStringLiteral("не удалось прочитать изображение");
        const QString tooLarge = QStringLiteral("изображение слишком большое");
        const QByteArray png = encoded(picture(200, 100), "png");
        QTest::newRow("png with alpha") << png << QByteArray() << QSize(200, 100) << QString() << true;
        // The swapped size shows that the turn was applied to the pixels. JPEG rows skip the
        // corner check, because their transparency was already lost in encoding, before the
        // compressor saw them.
        QTest::newRow("jpeg, exif orientation 6")
            << withExifOrientation6(encoded(picture(400, 200), "jpeg")) << QByteArray() << QSize(200, 400) << QString() << false;
        QTest::newRow("webp") << encoded(picture(300, 200), "webp") << QByteArray("webp") << QSize(300, 200) << QString() << true;
        // The longer side is brought to 1280 and the shorter follows: 1500 * 1280 / 3000 = 640.
        QTest::newRow("large: scaled down") << encoded(picture(3000, 1500), "jpeg") << QByteArray() << QSize(1280, 640) << QString() << false;
        QTest::newRow("small: not scaled up") << encoded(picture(100, 50), "png") << QByteArray() << QSize(100, 50) << QString() << true;
        // The header survives in the first half, so the size is readable and acceptable; the
        // refusal has to come from decoding the pixels.
        QTest::newRow("truncated") << png.left(png.size() / 2) << QByteArray() << QSize() << unreadable << false;
        QTest::newRow("garbage") << QByteArray("this is not a picture at all; ").repeated(20) << QByteArray() << QSize() << unreadable << false;
        // At four bytes a pixel this is only 8,000,000 bytes, so the refusal comes from the width
        // and not from the decoded size.
        QTest::newRow("header: 20000 px wide") << pngHeader(20000, 100) << QByteArray() << QSize() << tooLarge << false;
        // 5000 * 4000 * 4 is 80,000,000 bytes, over the 67,108,864 of 64 MiB. With no pixel data
        // in the file, a compressor that decoded first would report it as unreadable instead.
        QTest::newRow("header: over 64 MiB decoded") << pngHeader(5000, 4000) << QByteArray() << QSize() << tooLarge << false;
    }
    void compress()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, needs);
        QFETCH(QSize, size);
        QFETCH(QString, refusal);
        QFETCH(bool, whiteCorner);
        if (!needs.isEmpty() && !QImageReader::supportedImageFormats().contains(needs))
            QSKIP("this Qt has no plugin for the format");
        if (!refusal.isEmpty()) {
            try {
                waitTask(compressAvatarBytes(input));
                // Reached only when no exception came. An exception of another type is not caught
                // here and fails the test too.
                QFAIL("the picture was taken");
            } catch (const AvatarCompressUnavailable &e) {
                QCOMPARE(e.text(), refusal);
            }
            // Without this return a refused input would be compressed again below, outside the
            // try.
            return;
        }
        const QByteArray out = waitTask(compressAvatarBytes(input));
        QBuffer buffer;
        buffer.setData(out);
        buffer.open(QIODevice::ReadOnly);
        // No format is passed, so the reader detects it from the bytes and the next check sees
        // what was really written.
        QImageReader reader(&buffer);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        // Read from the header before decoding. The reader does not apply an orientation tag
        // unless asked, so the stored pixels themselves must have the expected size.
        QCOMPARE(reader.size(), size);
        const QImage image = reader.read();
        QCOMPARE(image.size(), size);
        QVERIFY(!image.hasAlphaChannel());
        if (whiteCorner) {
            const QColor corner = image.pixelColor(2, 2);
            // JPEG is lossy, so the corner has to be near white rather than exactly 255;
            // transparency flattened onto black would fail clearly.
            QVERIFY2(corner.red() > 240 && corner.green() > 240 && corner.blue() > 240, qPrintable(corner.name()));
        }
    }
};

TAVO_TEST_GUILESS_MAIN(TestSharedViews)
#include "tst_shared_views.moc"
