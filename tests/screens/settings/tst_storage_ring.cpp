// Size texts in both languages, and the ring painted into an image: the grey circle for
// nothing, halves in order clockwise from the top, and a repaint when only colours change.

#include "l10n/l10n.h"
#include "screens/settings/storage_ring.h"
#include "support/test_main.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

using namespace tavo;

// The size texts are checked under both locales, the ring by reading single pixels of a painted
// image, and the chart item by its repaint counter. The pixel tests share paint(), which fixes the
// image size that their coordinates rely on.
class TstStorageRing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The locale is global to the process. It is put back here and not in the test because a
    // failing QCOMPARE returns early and would leave English set.
    void cleanup() { LocaleNotifier::I().setValue(QStringLiteral("ru")); }

    void formatBytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("en");
        QTest::newRow("negative") << qint64(-5) << "0 КБ" << "0 KB";
        QTest::newRow("zero") << qint64(0) << "0 КБ" << "0 KB";
        QTest::newRow("511") << qint64(511) << "0 КБ" << "0 KB";
        QTest::newRow("512 rounds up") << qint64(512) << "1 КБ" << "1 KB";
        QTest::newRow("1023") << qint64(1023) << "1 КБ" << "1 KB";
        // The unit is chosen before rounding: 1048575 bytes are still below a megabyte, so they
        // round to 1024 KB and not to 1.0 MB.
        QTest::newRow("just under a megabyte") << qint64(1048575) << "1024 КБ" << "1024 KB";
        QTest::newRow("one megabyte") << qint64(1048576) << "1.0 МБ" << "1.0 MB";
        // 1310720 / 1048576 is exactly 1.25, so this row fixes that a half rounds up.
        QTest::newRow("exactly 1.25 MB") << qint64(1310720) << "1.3 МБ" << "1.3 MB";
        QTest::newRow("1.96 MB") << qint64(2055209) << "2.0 МБ" << "2.0 MB";
        QTest::newRow("99.9 MB") << qint64(104805171) << "99.9 МБ" << "99.9 MB";
        // 99.95 MB is 104805171.2 bytes, so this is the first size that rounds up. The decimal is
        // dropped from 100 MB on by the unrounded size, hence "100.0" here and "100" in the next
        // row.
        QTest::newRow("rounds to 100.0") << qint64(104805172) << "100.0 МБ" << "100.0 MB";
        QTest::newRow("100 MB") << qint64(104857600) << "100 МБ" << "100 MB";
        QTest::newRow("one gigabyte") << qint64(1073741824) << "1.0 ГБ" << "1.0 GB";
        QTest::newRow("ten gigabytes") << qint64(10737418240) << "10 ГБ" << "10 GB";
    }

    void formatBytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, ru);
        QFETCH(QString, en);
        LocaleNotifier::I().setValue(QStringLiteral("ru"));
        // The qualifier is needed: inside the class the plain name means this test slot.
        QCOMPARE(tavo::formatBytes(bytes), ru);
        LocaleNotifier::I().setValue(QStringLiteral("en"));
        QCOMPARE(tavo::formatBytes(bytes), en);
    }

    // Both rows have a total of zero, for which no shares can be worked out.
    void emptyRingIsGrey_data()
    {
        QTest::addColumn<QList<RingEntry>>("entries");
        QTest::newRow("no entries") << QList<RingEntry>{};
        QTest::newRow("all zero") << QList<RingEntry>{{0, Qt::red, QStringLiteral("a")}, {0, Qt::blue, QStringLiteral("b")}};
    }

    void emptyRingIsGrey()
    {
        QFETCH(QList<RingEntry>, entries);
        const QImage image = paint(entries);
        // The stroke's centre line runs 8 px inside the edge.
        QCOMPARE(image.pixelColor(66, 8), QColor::fromRgba(0xFFE0E0E0));
        QCOMPARE(image.pixelColor(124, 66), QColor::fromRgba(0xFFE0E0E0));
        QCOMPARE(image.pixelColor(66, 66), QColor(Qt::white));
    }

    // Each part is 100 of 200 and takes 180 degrees. The samples lie midway along each half, away
    // from the joins at top and bottom.
    void equalHalvesRunClockwiseFromTheTop()
    {
        const QImage image = paint({{100, Qt::red, QStringLiteral("a")}, {100, Qt::blue, QStringLiteral("b")}});
        QCOMPARE(image.pixelColor(124, 66), QColor(Qt::red));  // right side: the first part
        QCOMPARE(image.pixelColor(8, 66), QColor(Qt::blue));  // left side: the second
    }

    void colourChangeRepaints()
    {
        RingChart ring;
        ring.setEntries({{100, Qt::red, QStringLiteral("a")}});
        const int before = ring.repaintCount();
        ring.setEntries({{100, Qt::green, QStringLiteral("a")}});
        QCOMPARE(ring.repaintCount(), before + 1);
        // A new label is stored, as the last check shows, but costs no repaint because the ring
        // does not draw it.
        ring.setEntries({{100, Qt::green, QStringLiteral("label only")}});
        QCOMPARE(ring.repaintCount(), before + 1);
        QCOMPARE(ring.entries().first().label, QStringLiteral("label only"));
    }

private:
    // The image starts out white, so a pixel that the ring leaves alone reads as white.
    static QImage paint(const QList<RingEntry> &entries)
    {
        QImage image(132, 132, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        paintRing(painter, image.size(), entries);
        return image;
    }
};

TAVO_TEST_MAIN(TstStorageRing)
#include "tst_storage_ring.moc"
