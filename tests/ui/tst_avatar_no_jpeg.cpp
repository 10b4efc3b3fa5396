// The avatar compressor in a Qt without its JPEG writer: this process loads no image-formats
// plugins at all (an empty plugin path, set before the application starts), so PNG still reads
// (built in) but nothing writes JPEG.

#include "l10n/l10n.h"
#include "session/call_engine.h"
#include "session/session.h"
#include "support/test_main.h"
#include "ui/avatar_compress.h"

#include "support/wait_task.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <exception>

using namespace tavo;

class TestAvatarNoJpeg : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusal_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("platform"); // else the picture's own error

        QImage image(40, 20, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "png");
        QTest::newRow("a picture that reads") << png << true;
        QTest::newRow("a picture that does not decode") << QByteArray("not a picture; ").repeated(20) << false;
    }
    void refusal()
    {
        QFETCH(QByteArray, input);
        QFETCH(bool, platform);
        QVERIFY(!QImageWriter::supportedImageFormats().contains("jpeg"));
        try {
            waitTask(compressAvatarBytes(input));
            QFAIL("the picture was taken");
        } catch (const PlatformUnsupportedError &) {
            QVERIFY(platform);
            QCOMPARE(TavoSession::friendlyError(std::current_exception()), L::errPlatformUnsupported());
        } catch (const AvatarCompressUnavailable &e) {
            QVERIFY(!platform);
            QCOMPARE(e.text(), QStringLiteral("не удалось прочитать изображение"));
        }
    }
};

static int runAvatarNoJpegTest(int argc, char **argv)
{
    QTemporaryDir noPlugins;
    QCoreApplication::setLibraryPaths({noPlugins.path()});
    QCoreApplication app(argc, argv);
    TestAvatarNoJpeg test;
    return QTest::qExec(&test, argc, argv);
}
TAVO_TEST_CUSTOM_MAIN(runAvatarNoJpegTest)

#include "tst_avatar_no_jpeg.moc"
