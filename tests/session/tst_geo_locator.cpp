// The device's position over QtPositioning: each outcome of a scripted source (service off,
// closed, denied then granted, no accuracy, no timestamp, silence), and the real path once,
// Qt's NMEA plugin reading the test server's stream.

#include "session/geo_locator.h"
#include "session/live_location_pilot.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include "geo_services.h"
#include "test_server.h"

#include <QGeoPositionInfoSource>
#include <QtTest>

#include <cmath>

using namespace tavo;
using namespace tavo::testserver;
using namespace std::chrono_literals;

namespace {

// Answers each request as scripted, from the event loop as a real source does.
class FakeSource : public QGeoPositionInfoSource {
public:
    // The first three deliver a position, the next three signal an error, and the last stays
    // silent, so that only the locator's own time limit can end the request.
    enum class Answer { fix, fixWithoutAccuracy, fixWithoutTime, access, closed, timeout, nothing };
    // Read when the answer is delivered, not when it is requested, so a test must not change it
    // while a request is pending.
    Answer answer = Answer::fix;
    PositioningMethods methods = AllPositioningMethods;
    int requests = 0;

    FakeSource() : QGeoPositionInfoSource(nullptr) {}
    // An invalid position: there is no earlier fix to fall back on, so a position can come only
    // from an answered request.
    QGeoPositionInfo lastKnownPosition(bool = false) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return methods; }
    int minimumUpdateInterval() const override { return 0; }
    // Stays NoError even after an error was signalled, so the signal is the only way an outcome
    // reaches the locator.
    Error error() const override { return NoError; }
    void startUpdates() override {}
    void stopUpdates() override {}
    void requestUpdate(int) override
    {
        ++requests;
        // The answer comes after requestUpdate() has returned. With the source as context, the
        // timer does not fire once the source is gone.
        QTimer::singleShot(0, this, [this] {
            // A default QDateTime is invalid, which makes a position with good coordinates but no
            // timestamp.
            QGeoPositionInfo info(QGeoCoordinate(55.75, 37.62), answer == Answer::fixWithoutTime
                                                                     ? QDateTime()
                                                                     : QDateTime::fromSecsSinceEpoch(1'800'000'000));
            // Both other kinds of fix carry no accuracy, the one without a time included.
            if (answer == Answer::fix)
                info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 12.5);
            switch (answer) {
            case Answer::fix:
            case Answer::fixWithoutAccuracy:
            case Answer::fixWithoutTime:
                Q_EMIT positionUpdated(info);
                break;
            case Answer::access:
                Q_EMIT errorOccurred(AccessError);
                break;
            case Answer::closed:
                Q_EMIT errorOccurred(ClosedError);
                break;
            case Answer::timeout:
                Q_EMIT errorOccurred(UpdateTimeoutError);
                break;
            case Answer::nothing:
                break;
            }
        });
    }
};

} // namespace

// Most tests give the locator a function that returns a scripted source; the two NMEA tests build
// it without one, so that it makes its own source from the environment.
class TestGeoLocator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void serviceOff();
    void deniedThenGranted();
    void fixWithoutTimestamp();
    void defaultGetPositionAsksTheSharedLocator();
    void nmeaStream();
    void silentNmeaStream();
};

// Runs once before the first test function, and so before any source is created.
void TestGeoLocator::initTestCase()
{
    // QtPositioning hides its plugins marked "Testable": false (NMEA among them) from a process
    // that QtTest runs, telling it by this variable; the real path needs them.
    qunsetenv("QT_QTESTLIB_RUNNING");
}

void TestGeoLocator::outcomes_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("error"); // "": a fix
    QTest::addColumn<double>("accuracy");
    QTest::addColumn<bool>("enabledAfter");
    QTest::newRow("fix") << int(FakeSource::Answer::fix) << QString() << 12.5 << true;
    // An accuracy the source does not report is expected as 0.0, not as an error.
    QTest::newRow("fix without accuracy") << int(FakeSource::Answer::fixWithoutAccuracy) << QString() << 0.0 << true;
    QTest::newRow("denied") << int(FakeSource::Answer::access) << QStringLiteral("нет доступа к геопозиции") << 0.0 << true;
    // Only this outcome switches the service off afterwards; a denial leaves it enabled and shows
    // in the permission instead.
    QTest::newRow("closed") << int(FakeSource::Answer::closed) << QStringLiteral("служба геолокации выключена") << 0.0 << false;
    // The source's own timeout and plain silence must read the same to the user; the 300 ms in the
    // text is the limit passed in by the test.
    QTest::newRow("source's time limit") << int(FakeSource::Answer::timeout)
                                         << QStringLiteral("время ожидания ответа истекло (300 мс)") << 0.0 << true;
    QTest::newRow("silence") << int(FakeSource::Answer::nothing) << QStringLiteral("время ожидания ответа истекло (300 мс)")
                             << 0.0 << true;
}

void TestGeoLocator::outcomes()
{
    QFETCH(int, answer);
    QFETCH(QString, error);
    QFETCH(double, accuracy);
    QFETCH(bool, enabledAfter);
    auto *source = new FakeSource;
    source->answer = FakeSource::Answer(answer);
    QtGeoLocator locator([source] { return source; });
    // Checked before any request: a source that has positioning methods is enough to count as
    // enabled.
    QVERIFY(locator.serviceEnabled());
    QString text;
    std::optional<GeoFix> fix;
    try {
        fix = waitTask(locator.currentPosition(300ms));
    } catch (const TavoError &e) {
        // Kept and compared after the try block, so an unexpected error in a row that wants a fix
        // fails with its text shown.
        text = e.text();
    }
    QCOMPARE(text, error);
    if (error.isEmpty()) {
        QVERIFY(fix);
        QCOMPARE(fix->latitude, 55.75);
        QCOMPARE(fix->longitude, 37.62);
        QCOMPARE(fix->accuracy, accuracy);
        QCOMPARE(fix->time, QDateTime::fromSecsSinceEpoch(1'800'000'000));
    }
    QCOMPARE(locator.serviceEnabled(), enabledAfter);
    // Only the access error means a denial; after the closed error and both timeouts the
    // permission still reads as granted.
    QCOMPARE(locator.permission(), answer == int(FakeSource::Answer::access) ? GeoPermission::denied : GeoPermission::granted);
}

void TestGeoLocator::serviceOff()
{
    // No source at all, or one without any positioning method: off, and a request fails at once.
    QtGeoLocator none([] { return nullptr; });
    QVERIFY(!none.serviceEnabled());
    auto *source = new FakeSource;
    source->methods = QGeoPositionInfoSource::NoPositioningMethods;
    QtGeoLocator methodless([source] { return source; });
    QVERIFY(!methodless.serviceEnabled());
    // Both kinds of missing service go through the same check, since callers should not have to
    // tell them apart.
    for (QtGeoLocator *locator : {&none, &methodless}) {
        try {
            waitTask(locator->currentPosition(15s));
            QFAIL("a fix without a service");
        } catch (const GeoLocationError &e) {
            QCOMPARE(e.kind(), GeoLocationError::Kind::serviceOff);
        }
    }
    // The refusal is decided before the source is involved: no request ever reached it.
    QCOMPARE(source->requests, 0);
}

void TestGeoLocator::deniedThenGranted()
{
    auto *source = new FakeSource;
    source->answer = FakeSource::Answer::access;
    QtGeoLocator locator([source] { return source; });
    // A denial is an ordinary result here, while currentPosition() reports the same answer by
    // throwing.
    QCOMPARE(waitTask(locator.requestPermission()), GeoPermission::denied);
    QCOMPARE(locator.permission(), GeoPermission::denied);
    // The user allowed it in the desktop's dialog: the request is one more fix request.
    source->answer = FakeSource::Answer::fix;
    // The earlier denial is not final: asking again sends a new request, and its fix turns the
    // permission to granted.
    QCOMPARE(waitTask(locator.requestPermission()), GeoPermission::granted);
    QCOMPARE(locator.permission(), GeoPermission::granted);
    QCOMPARE(source->requests, 2);
}

void TestGeoLocator::fixWithoutTimestamp()
{
    auto *source = new FakeSource;
    source->answer = FakeSource::Answer::fixWithoutTime;
    QtGeoLocator locator([source] { return source; });
    // Taken before the request, so the fix's time must lie between this moment and the check: the
    // current time stands in for the missing timestamp.
    const QDateTime before = QDateTime::currentDateTime();
    const GeoFix fix = waitTask(locator.currentPosition(1s));
    QVERIFY(fix.time.isValid());
    QVERIFY(fix.time >= before && fix.time <= QDateTime::currentDateTime());
}

void TestGeoLocator::defaultGetPositionAsksTheSharedLocator()
{
    auto *source = new FakeSource;
    QtGeoLocator locator([source] { return source; });
    GeoLocator::setShared(&locator);
    const std::optional<GeoFix> fix = waitTask(LiveLocationPilot::defaultGetPosition());
    // The shared pointer refers to a local object, so it is cleared before the first check that
    // could leave the function early.
    GeoLocator::setShared(nullptr);
    QVERIFY(fix);
    QCOMPARE(fix->accuracy, 12.5);
    QCOMPARE(source->requests, 1);
}

void TestGeoLocator::nmeaStream()
{
    TestServer server;
    QVERIFY(server.listen());
    GeoServices geo(server);
    geo.setNmeaPoint(-33.86785, 151.20732);
    geo.setNmeaPeriod(200ms);
    qputenv("TAVO_NMEA_SOURCE", geo.nmeaSource().toUtf8());
    QtGeoLocator locator;
    QVERIFY(locator.serviceEnabled()); // the source is made here, from the variable
    // Can be removed already, as the source exists by now; other tests then do not pick it up.
    qunsetenv("TAVO_NMEA_SOURCE");
    const GeoFix fix = waitTask(locator.currentPosition(10s));
    // NMEA sentences carry degrees and minutes, 33.86785 degrees being 33 degrees 52.071 minutes,
    // so the value returns through a conversion and is compared with a tolerance of about one
    // metre.
    QVERIFY2(std::abs(fix.latitude - -33.86785) < 1e-5, qPrintable(QString::number(fix.latitude, 'f', 6)));
    QVERIFY2(std::abs(fix.longitude - 151.20732) < 1e-5, qPrintable(QString::number(fix.longitude, 'f', 6)));
    // The stream gives no accuracy of its own.
    QCOMPARE(fix.accuracy, 0.0);
    // Dated by the sentence: the stream's current time.
    QVERIFY2(std::abs(fix.time.secsTo(QDateTime::currentDateTime())) <= 5, qPrintable(fix.time.toString(Qt::ISODateWithMs)));
}

void TestGeoLocator::silentNmeaStream()
{
    TestServer server;
    QVERIFY(server.listen());
    GeoServices geo(server);
    geo.setNmeaSilent(true);
    qputenv("TAVO_NMEA_SOURCE", geo.nmeaSource().toUtf8());
    QtGeoLocator locator;
    // A stream that sends nothing still counts as an enabled service; the silence shows only when
    // a position is requested.
    QVERIFY(locator.serviceEnabled());
    qunsetenv("TAVO_NMEA_SOURCE");
    try {
        waitTask(locator.currentPosition(500ms));
        QFAIL("a fix from a silent stream");
    } catch (const TavoTimeoutError &e) {
        QCOMPARE(e.text(), QStringLiteral("время ожидания ответа истекло (500 мс)"));
    }
}

TAVO_TEST_GUILESS_MAIN(TestGeoLocator)
#include "tst_geo_locator.moc"
