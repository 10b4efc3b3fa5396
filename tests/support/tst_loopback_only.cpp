// The guard linked into every test: loopback connections go through, any other host ends the
// process (checked in a child process of this same binary).

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cstdio>

// The binary has two roles. Run normally, main hands the class to QtTest; started with --reach and
// a host, it only attempts one connection. otherHostEndsTheTest launches that second role once per
// data row and judges the child by its exit, so the test process itself survives.
class TestLoopbackOnly : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void loopbackGoesThrough();
    void otherHostEndsTheTest_data();
    void otherHostEndsTheTest();
};

void TestLoopbackOnly::loopbackGoesThrough()
{
    QTcpServer server;
    // With no port given the system picks a free one, which serverPort() then reports.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        QTcpSocket socket;
        socket.connectToHost(host, server.serverPort());
        QVERIFY(socket.waitForConnected(5000));
    }
}

void TestLoopbackOnly::otherHostEndsTheTest_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("address") << QStringLiteral("192.0.2.1");
    QTest::newRow("name") << QStringLiteral("tile.openstreetmap.org");
}

void TestLoopbackOnly::otherHostEndsTheTest()
{
    QFETCH(QString, host);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--reach"), host});
    QVERIFY(child.waitForFinished(30000));
    // A child that gets past the attempt returns 0 from main, which is a NormalExit and fails
    // here.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(child.readAllStandardError().contains("a host other than loopback"));
}

int main(int argc, char **argv)
{
    // Checked before QtTest sees the arguments, since --reach is not one of its options.
    if (argc == 3 && qstrcmp(argv[1], "--reach") == 0) {
        QCoreApplication app(argc, argv);
        QTcpSocket socket;
        socket.connectToHost(QString::fromUtf8(argv[2]), 80);
        // No event loop runs here, so this wait drives the attempt.
        socket.waitForConnected(5000);
        std::puts("not stopped");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLoopbackOnly test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loopback_only.moc"
