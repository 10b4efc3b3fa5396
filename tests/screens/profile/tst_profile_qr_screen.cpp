// The profile QR card's controller: the file name cleaned of separators and leading dots, the
// two-line shared text, the card found by its key in a real window and grabbed at three pixels
// per logical pixel (none when it is not shown), saving into a documents folder that is made
// when missing and replaced on a second save, sharing through the clipboard (text, file and
// picture together, the file in a private folder of its own), and scanned codes against the stateful test server: a profile is looked
// up and opened, an unknown one shows the server's message, an invite does nothing.

#include "screens/profile/profile_qr_screen.h"

#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"
#include "support/test_main.h"
#include "text/links.h"

#include "session/world_test_harness.h"
#include "support/wait_task.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace world_test;

namespace {

// A window with a card of 100 × 60 logical pixels: its left half black, its right half white.
const char kCardScene[] = R"(import QtQuick
Item {
    width: 300; height: 200
    Rectangle {
        objectName: "_qrKey"
        x: 20; y: 20; width: 100; height: 60
        color: "white"
        Rectangle { width: 50; height: 60; color: "black" }
    }
}
)";

QImage pngImage(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read();
}

} // namespace

class TestProfileQrScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    Client *anna = nullptr;
    QTemporaryDir home;
    std::unique_ptr<QQuickView> view;

    void makeWorld()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
    }
    bool showCard()
    {
        view = std::make_unique<QQuickView>();
        QTemporaryFile qml(QDir::tempPath() + QStringLiteral("/cardXXXXXX.qml"));
        if (!qml.open())
            return false;
        qml.write(kCardScene);
        qml.close();
        view->setSource(QUrl::fromLocalFile(qml.fileName()));
        if (!view->rootObject())
            return false;
        view->show();
        return QTest::qWaitForWindowExposed(view.get());
    }
    QQuickItem *card() const { return view->rootObject()->findChild<QQuickItem *>(QStringLiteral("_qrKey")); }
    QString documents() const { return home.filePath(QStringLiteral("Documents")); }

private Q_SLOTS:
    void initTestCase()
    {
        // The documents folder lies in a home of the test's own.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    }
    void cleanup()
    {
        view.reset();
        world.reset();
        QDir(documents()).removeRecursively();
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Anna_K" << "tavo-qr-Anna_K.png";
        QTest::newRow("separators") << "a/b\\c" << "tavo-qr-abc.png";
        QTest::newRow("climbing out") << "../../etc" << "tavo-qr-etc.png";
        QTest::newRow("leading dots") << "..hidden" << "tavo-qr-hidden.png";
        QTest::newRow("control") << QStringLiteral("a\nb") << "tavo-qr-ab.png";
    }
    void fileName()
    {
        QFETCH(QString, username);
        QFETCH(QString, expected);
        QCOMPARE(ProfileQrScreenController::qrFileName(username), expected);
    }

    void sharedTextHasTwoLines()
    {
        const QStringList lines = ProfileQrScreenController::shareText(QStringLiteral("anna")).split(QLatin1Char('\n'));
        QCOMPARE(lines, (QStringList{QStringLiteral("Мой профиль в Tavo: @anna"), profileUrl(QStringLiteral("anna"))}));
    }

    void accountShown()
    {
        makeWorld();
        ProfileQrScreenController c;
        QVERIFY(!c.hasAccount());
        c.setSession(&s());
        QVERIFY(c.hasAccount());
        QCOMPARE(c.username(), QStringLiteral("anna"));
        QCOMPARE(c.link(), profileUrl(QStringLiteral("anna")));
        QCOMPARE(c.qrKey(), QStringLiteral("_qrKey"));
    }

    void renderAtThreeTimes()
    {
        QVERIFY(showCard());
        ProfileQrScreenController c;
        c.setView(view->rootObject());
        const std::optional<QByteArray> png = waitTask(c.renderPng());
        QVERIFY(png);
        const QImage image = pngImage(*png);
        QCOMPARE(image.size(), QSize(300, 180));
        QCOMPARE(QColor(image.pixel(30, 90)), QColor(Qt::black));
        QCOMPARE(QColor(image.pixel(270, 90)), QColor(Qt::white));

        // Not shown: nothing to render.
        card()->setVisible(false);
        QVERIFY(!waitTask(c.renderPng()));
        ProfileQrScreenController noView;
        QVERIFY(!waitTask(noView.renderPng()));
    }

    void saveTwiceReplaces()
    {
        makeWorld();
        QVERIFY(showCard());
        ProfileQrScreenController c;
        c.setSession(&s());
        c.setView(view->rootObject());
        QSignalSpy notices(&c, &ProfileQrScreenController::notice);
        QSignalSpy written(&c, &ProfileQrScreenController::written);
        QVERIFY(!QDir(documents()).exists());
        c.savePng();
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        const QString path = QDir(documents()).absoluteFilePath(QStringLiteral("tavo-qr-anna.png"));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Сохранено: ") + path);
        QCOMPARE(written.first().first().toString(), path);
        const QByteArray first = [&] { QFile f(path); f.open(QIODevice::ReadOnly); return f.readAll(); }();
        QCOMPARE(pngImage(first).size(), QSize(300, 180));

        // The card changes; the second save replaces the file.
        card()->setProperty("color", QColor(Qt::red));
        c.savePng();
        QVERIFY(tavo::test::waitUntil([&] { return notices.size() == 2; }, 5000));
        QCOMPARE(QDir(documents()).entryList(QDir::Files), QStringList{QStringLiteral("tavo-qr-anna.png")});
        QFile second(path);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(QColor(pngImage(second.readAll()).pixel(270, 90)), QColor(Qt::red));
    }

    void renderFailureSaysSo()
    {
        makeWorld();
        QVERIFY(showCard());
        card()->setVisible(false);
        ProfileQrScreenController c;
        c.setSession(&s());
        c.setView(view->rootObject());
        QSignalSpy notices(&c, &ProfileQrScreenController::notice);
        c.savePng();
        c.share();
        QVERIFY(tavo::test::waitUntil([&] { return notices.size() == 2; }, 5000));
        QCOMPARE(notices.at(0).first().toString(), QStringLiteral("Не удалось отрисовать QR-код"));
        QCOMPARE(notices.at(1).first().toString(), QStringLiteral("Не удалось отрисовать QR-код"));
        QVERIFY(!QDir(documents()).exists());
    }

    void shareThroughClipboard()
    {
        makeWorld();
        QVERIFY(showCard());
        ProfileQrScreenController c;
        c.setSession(&s());
        c.setView(view->rootObject());
        QSignalSpy notices(&c, &ProfileQrScreenController::notice);
        QSignalSpy written(&c, &ProfileQrScreenController::written);
        c.share();
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Скопировано в буфер обмена"));
        // Not a predictable name in the shared temporary folder: a folder of its own there,
        // with an unpredictable name, that only this user may enter.
        const QString path = written.first().first().toString();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("tavo-qr-anna.png"));
        const QString folder = QFileInfo(path).path();
        QCOMPARE(QFileInfo(folder).path(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(!QFileInfo::exists(QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("tavo-qr-anna.png"))));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(st.st_uid, ::getuid());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray png = file.readAll();
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        QVERIFY(mime);
        QCOMPARE(mime->text(), ProfileQrScreenController::shareText(QStringLiteral("anna")));
        QCOMPARE(mime->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
        QCOMPARE(mime->data(QStringLiteral("image/png")), png);
        QCOMPARE(pngImage(png).size(), QSize(300, 180));

        // A second share (from another page) takes a fresh folder, and the first one goes; the
        // clipboard may be pasted from after that page has gone, so its file stays.
        auto other = std::make_unique<ProfileQrScreenController>();
        other->setSession(&s());
        other->setView(view->rootObject());
        QSignalSpy otherWritten(other.get(), &ProfileQrScreenController::written);
        other->share();
        QVERIFY(tavo::test::waitUntil([&] { return !otherWritten.isEmpty(); }, 5000));
        const QString second = otherWritten.first().first().toString();
        other.reset();
        QVERIFY(QFileInfo(second).path() != folder);
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(!QFileInfo::exists(folder));
    }

    void scannedCodes()
    {
        makeWorld();
        world->signIn(QStringLiteral("boris"));
        ProfileQrScreenController c;
        c.setSession(&s());
        QSignalSpy opened(&c, &ProfileQrScreenController::openProfile);
        QSignalSpy notices(&c, &ProfileQrScreenController::notice);

        // An invite or nothing: nothing happens.
        c.handleScanResult(toVariant(QrInviteResult{QStringLiteral("invite-token")}));
        c.handleScanResult(QVariant());
        QTest::qWait(100);
        QCOMPARE(world->requestsOf(E::kGetProfileByUsername), 0);
        QCOMPARE(opened.size() + notices.size(), 0);

        c.handleScanResult(toVariant(QrProfileResult{QStringLiteral("boris")}));
        QVERIFY(tavo::test::waitUntil([&] { return !opened.isEmpty(); }, 5000));
        const QVariantMap account = opened.first().first().toMap();
        QCOMPARE(account.value(QStringLiteral("username")).toString(), QStringLiteral("boris"));
        QCOMPARE(account.value(QStringLiteral("displayName")).toString(), QStringLiteral("BORIS"));

        c.handleScanResult(toVariant(QrProfileResult{QStringLiteral("ghost")}));
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Профиль @ghost: user not found"));
        QCOMPARE(opened.size(), 1);
    }

private:
    TavoSession &s() { return *anna->session; }
};

TAVO_TEST_MAIN(TestProfileQrScreen)
#include "tst_profile_qr_screen.moc"
