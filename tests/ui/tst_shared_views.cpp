// Shared small views: the avatar colour rule and initials, the QR code's geometry, and the
// avatar compressor of the desktop.

#include "ui/avatar_compress.h"
#include "ui/qr_view.h"
#include "ui/wexo.h"

#include "support/wait_task.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace tavo;

class TestSharedViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gradient_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("index");
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("question mark") << "?" << 0;
        QTest::newRow("A") << "A" << 2;
        QTest::newRow("ab") << "ab" << 4;
        QTest::newRow("long name stays 31-bit") << QString(200, QLatin1Char('z')) + "Ярослава" << -1;
    }
    void gradient()
    {
        QFETCH(QString, name);
        QFETCH(int, index);
        const int got = Wexo::paletteIndex(name);
        if (index >= 0)
            QCOMPARE(got, index);
        QVERIFY(got >= 0 && got < 7);
        const QList<QColor> colours = Wexo::avatarGradient(name);
        QCOMPARE(colours.size(), 2);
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
        QCOMPARE(QString::number(Wexo::avatarGradient(name).at(0).rgba(), 16), QString::number(top, 16));
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("grapheme");
        QTest::newRow("empty") << "" << "?" << "?";
        QTest::newRow("lower case") << "анна" << "А" << "А";
        QTest::newRow("one space") << " " << " " << " ";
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
        QCOMPARE(image.pixel(230, 230), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(20, 229), 0xFF14202Au);
        QCOMPARE(image.pixel(229, 20), 0xFF14202Au);
        QCOMPARE(image.pixel(230, 20), qRgb(255, 255, 255));
        // Each dark module maps to its square.
        for (int r = 0; r < 21; ++r)
            for (int c = 0; c < 21; ++c)
                QCOMPARE(image.pixel(25 + c * 10, 25 + r * 10) == 0xFF14202Au, m->at(r, c));
    }

    void qrSmallestVersion_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("modules");
        QTest::newRow("14 bytes: version 1") << 14 << 21;
        QTest::newRow("15 bytes: version 2") << 15 << 25;
        QTest::newRow("2331 bytes: version 40") << 2331 << 177;
    }
    void qrSmallestVersion()
    {
        QFETCH(int, length);
        QFETCH(int, modules);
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
        QCOMPARE(image.pixel(4, 4), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(8, 8), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(91, 91), qRgb(255, 0, 0));
        QCOMPARE(image.pixel(92, 92), qRgb(255, 255, 255));
    }

    void compressUnavailable()
    {
        QVERIFY_THROWS_EXCEPTION(AvatarCompressUnavailable, waitTask(compressAvatarBytes(QByteArray("png"))));
    }
};

QTEST_GUILESS_MAIN(TestSharedViews)
#include "tst_shared_views.moc"
