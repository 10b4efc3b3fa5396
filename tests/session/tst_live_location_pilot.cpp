// The ticking live-location pilot on a manual scheduler and clock, with a scripted position and
// send: the first delay, the stop at the end time, stale fixes, the send rule, the interval's
// rhythm, quiet failures, stop while a send is under way; and the geodesic distance, which
// refuses a point off the globe.

#include "session/geodesy.h"
#include "session/live_location_pilot.h"
#include "support/manual_scheduler.h"
#include "support/test_main.h"

#include <QCoro/QCoroSignal>

#include <QtTest>

#include <limits>

#include <cmath>
#include <numbers>

using namespace tavo;
using namespace std::chrono_literals;

namespace {

class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

constexpr double kEquatorRadius = 6378137.0;

// A device on the equator, a pilot over it, and what the pilot asked and sent (times in ms since
// the rig's start).
struct Rig {
    ManualScheduler scheduler;
    const QDateTime base = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());
    double latitude = 0.0;
    double longitude = 37.0;
    qint64 fixOffsetMs = 0;     // the fix's time relative to now
    bool noFix = false;
    bool failPosition = false;
    bool failSend = false;
    Gate *sendGate = nullptr;   // set: sends wait for it to open
    QList<qint64> requests;
    QList<qint64> sends;
    QList<double> sentLongitudes;
    std::unique_ptr<TickingLocationPilot> pilot;

    QDateTime now() const { return base.addMSecs(scheduler.now); }
    // Along the equator the geodesic is the equator's own arc.
    void moveEast(double metres) { longitude += metres / kEquatorRadius * 180.0 / std::numbers::pi; }

    void make(PilotTuning tuning = {}, qint64 untilMs = 24 * 3600 * 1000)
    {
        LiveLocationPilot::GetPosition position = [this]() -> QCoro::Task<std::optional<GeoFix>> {
            requests.append(scheduler.now);
            if (failPosition)
                throw TavoTimeoutError(15s);
            if (noFix)
                co_return std::nullopt;
            co_return GeoFix{latitude, longitude, 7.0, now().addMSecs(fixOffsetMs)};
        };
        LiveLocationPilot::Send send = [this](const tavo::v1::GeoPoint &point) -> QCoro::Task<void> {
            if (sendGate)
                co_await qCoro(sendGate, &Gate::opened);
            if (failSend)
                throw TavoStateError(stateText::noConnection());
            sends.append(scheduler.now);
            sentLongitudes.append(point.longitude());
        };
        pilot = std::make_unique<TickingLocationPilot>(base.addMSecs(untilMs), send, position, [this] { return now(); },
                                                       &scheduler, tuning);
    }
};

} // namespace

class TestLiveLocationPilot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void installedFactoryMakesTickingPilots();
    void startAndStop();
    void expiredShareStopsAtFirstTick();
    void staleness_data();
    void staleness();
    void sendRule_data();
    void sendRule();
    void rhythm();
    void quietFailures_data();
    void quietFailures();
    void failedSendDecidesAgainstTheOlderFix();
    void stopDuringSend_data();
    void stopDuringSend();
    void vincenty_data();
    void vincenty();
    void vincentyWithoutConvergence();
    void vincentyOffTheGlobe_data();
    void vincentyOffTheGlobe();
};

void TestLiveLocationPilot::installedFactoryMakesTickingPilots()
{
    const auto send = [](const tavo::v1::GeoPoint &) -> QCoro::Task<void> { co_return; };
    const QDateTime until = QDateTime::currentDateTime().addSecs(600);
    QVERIFY(!dynamic_cast<TickingLocationPilot *>(LiveLocationPilot::create(until, send).get()));
    LiveLocationPilot::installTicking();
    const std::unique_ptr<LiveLocationPilot> pilot = LiveLocationPilot::create(until, send);
    LiveLocationPilot::setFactory({});
    auto *ticking = dynamic_cast<TickingLocationPilot *>(pilot.get());
    QVERIFY(ticking);
    QVERIFY(!ticking->started() && !ticking->stopped());
}

void TestLiveLocationPilot::startAndStop()
{
    Rig rig;
    rig.make();
    QVERIFY(rig.scheduler.pending.empty());
    rig.pilot->start();
    rig.pilot->start();
    QCOMPARE(rig.scheduler.pending.size(), size_t(1));
    rig.scheduler.advance(1999);
    QVERIFY(rig.requests.isEmpty());
    rig.scheduler.advance(1);
    QCOMPARE(rig.requests, QList<qint64>{2000});
    QCOMPARE(rig.sends, QList<qint64>{2000});

    // Stopped before its first tick: never a position request; a later start does nothing.
    Rig early;
    early.make();
    early.pilot->start();
    early.pilot->stop();
    early.pilot->stop();
    early.pilot->start();
    early.scheduler.advance(600000);
    QVERIFY(early.requests.isEmpty());
    QVERIFY(early.scheduler.pending.empty());
}

void TestLiveLocationPilot::expiredShareStopsAtFirstTick()
{
    Rig rig;
    rig.make({}, 2000); // the first tick comes exactly at the end time
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QVERIFY(rig.requests.isEmpty());
    QVERIFY(rig.pilot->stopped());
    QVERIFY(rig.scheduler.pending.empty());
}

void TestLiveLocationPilot::staleness_data()
{
    QTest::addColumn<qint64>("offsetMs");
    QTest::addColumn<bool>("sent");
    QTest::newRow("30 s old") << qint64(-30000) << true;
    QTest::newRow("31 s old") << qint64(-31000) << false;
    QTest::newRow("30 s ahead") << qint64(30000) << true;
    QTest::newRow("31 s ahead") << qint64(31000) << false;
    QTest::newRow("now") << qint64(0) << true;
}

void TestLiveLocationPilot::staleness()
{
    QFETCH(qint64, offsetMs);
    QFETCH(bool, sent);
    Rig rig;
    rig.fixOffsetMs = offsetMs;
    rig.make();
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QCOMPARE(rig.sends.size(), sent ? 1 : 0);
    // Sent or dropped, the next tick comes after the moving interval.
    rig.scheduler.advance(15000);
    QCOMPARE(rig.requests, (QList<qint64>{2000, 17000}));
}

void TestLiveLocationPilot::sendRule_data()
{
    // The moving interval puts the second tick this long after the first send.
    QTest::addColumn<int>("afterS");
    QTest::addColumn<double>("moveM");
    QTest::addColumn<bool>("sent");
    QTest::newRow("24 m at 59 s") << 59 << 24.0 << false;
    QTest::newRow("24 m at 60 s") << 60 << 24.0 << true;
    QTest::newRow("no move at 60 s") << 60 << 0.0 << true;
    QTest::newRow("25 m at once") << 15 << 25.0 << true;
    QTest::newRow("24.4 m rounds to 24") << 15 << 24.4 << false;
    QTest::newRow("24.6 m rounds to 25") << 15 << 24.6 << true;
}

void TestLiveLocationPilot::sendRule()
{
    QFETCH(int, afterS);
    QFETCH(double, moveM);
    QFETCH(bool, sent);
    PilotTuning tuning;
    tuning.movingInterval = std::chrono::seconds(afterS);
    Rig rig;
    rig.make(tuning);
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QCOMPARE(rig.sends.size(), 1); // the first fresh fix always goes
    QCOMPARE(rig.pilot->currentInterval(), std::chrono::milliseconds(tuning.movingInterval));
    rig.moveEast(moveM);
    rig.scheduler.advance(afterS * 1000);
    QCOMPARE(rig.requests.size(), 2);
    QCOMPARE(rig.sends.size(), sent ? 2 : 1);
}

void TestLiveLocationPilot::rhythm()
{
    Rig rig;
    rig.make();
    rig.pilot->start();
    rig.scheduler.advance(1000000);
    // Still: 15 s ticks until 60 s passed since the first send, then 60 s, and 120 s once the
    // still period has lasted 600 s (from 62 s on).
    QList<qint64> expected{2, 17, 32, 47, 62};
    for (qint64 t = 122; t <= 662; t += 60)
        expected.append(t);
    expected << 782 << 902;
    for (qint64 &t : expected)
        t *= 1000;
    QCOMPARE(rig.requests, expected);
    QCOMPARE(rig.pilot->currentInterval(), 120000ms);

    // A move goes out at the next tick and brings back 15 s; standing still again, the next send
    // comes 60 s later and starts a new still period.
    rig.moveEast(30);
    rig.scheduler.advance(1100000 - 1000000);
    QCOMPARE(rig.requests.mid(expected.size()), (QList<qint64>{1022000, 1037000, 1052000, 1067000, 1082000}));
    QCOMPARE(rig.sends.mid(rig.sends.size() - 2), (QList<qint64>{1022000, 1082000}));
    QCOMPARE(rig.pilot->currentInterval(), 60000ms);
}

void TestLiveLocationPilot::quietFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("position fails") << QStringLiteral("position");
    QTest::newRow("no fix") << QStringLiteral("none");
    QTest::newRow("send fails") << QStringLiteral("send");
}

void TestLiveLocationPilot::quietFailures()
{
    QFETCH(QString, failure);
    Rig rig;
    rig.failPosition = failure == QLatin1String("position");
    rig.noFix = failure == QLatin1String("none");
    rig.failSend = failure == QLatin1String("send");
    rig.make();
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QVERIFY(rig.sends.isEmpty());
    QVERIFY(!rig.pilot->stopped());
    QCOMPARE(rig.pilot->currentInterval(), 15000ms);
    // Nothing was sent, so the next fresh fix is a first one.
    rig.failPosition = rig.noFix = rig.failSend = false;
    rig.scheduler.advance(15000);
    QCOMPARE(rig.sends, QList<qint64>{17000});
}

void TestLiveLocationPilot::failedSendDecidesAgainstTheOlderFix()
{
    Rig rig;
    rig.make();
    rig.pilot->start();
    rig.scheduler.advance(2000);
    const double first = rig.longitude;
    rig.moveEast(30);
    rig.failSend = true;
    rig.scheduler.advance(15000);
    rig.failSend = false;
    // Not moved since the failure, but 30 m from the fix that reached the server.
    rig.scheduler.advance(15000);
    QCOMPARE(rig.sends, (QList<qint64>{2000, 32000}));
    QCOMPARE(rig.sentLongitudes.first(), first);
    QCOMPARE(rig.sentLongitudes.last(), rig.longitude);
}

void TestLiveLocationPilot::stopDuringSend_data()
{
    QTest::addColumn<bool>("dropped");
    QTest::newRow("stopped") << false;
    QTest::newRow("dropped") << true; // the session let go of the pilot
}

void TestLiveLocationPilot::stopDuringSend()
{
    QFETCH(bool, dropped);
    Gate gate;
    Rig rig;
    rig.sendGate = &gate;
    rig.make();
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QCOMPARE(rig.requests.size(), 1);
    QVERIFY(rig.sends.isEmpty());
    if (dropped)
        rig.pilot.reset();
    else
        rig.pilot->stop();
    Q_EMIT gate.opened();
    // The send under way completes; nothing follows it.
    QTRY_COMPARE(rig.sends, QList<qint64>{2000});
    QVERIFY(rig.scheduler.pending.empty());
    rig.scheduler.advance(600000);
    QCOMPARE(rig.requests.size(), 1);
}

void TestLiveLocationPilot::vincenty_data()
{
    QTest::addColumn<double>("lat1");
    QTest::addColumn<double>("lon1");
    QTest::addColumn<double>("lat2");
    QTest::addColumn<double>("lon2");
    QTest::addColumn<double>("metres");
    QTest::addColumn<double>("tolerance");
    // Vincenty's own example (Flinders Peak to Buninyong), 54972.271 m.
    QTest::newRow("Flinders Peak - Buninyong") << -(37 + 57 / 60.0 + 3.72030 / 3600) << 144 + 25 / 60.0 + 29.52440 / 3600
                                               << -(37 + 39 / 60.0 + 10.15610 / 3600) << 143 + 55 / 60.0 + 35.38390 / 3600
                                               << 54972.271 << 0.001;
    QTest::newRow("one degree of the equator") << 0.0 << 0.0 << 0.0 << 1.0 << 111319.491 << 0.001;
    QTest::newRow("pole to pole") << 90.0 << 0.0 << -90.0 << 0.0 << 20003931.4586 << 0.001;
    QTest::newRow("coincident") << 55.75583 << 37.6173 << 55.75583 << 37.6173 << 0.0 << 0.0;
}

void TestLiveLocationPilot::vincenty()
{
    QFETCH(double, lat1);
    QFETCH(double, lon1);
    QFETCH(double, lat2);
    QFETCH(double, lon2);
    QFETCH(double, metres);
    QFETCH(double, tolerance);
    const double d = vincentyDistanceM(lat1, lon1, lat2, lon2);
    QVERIFY2(std::abs(d - metres) <= tolerance, qPrintable(QString::number(d, 'f', 4)));
    QCOMPARE(vincentyDistanceM(lat2, lon2, lat1, lon1), d);
    // The pilot's distance is the same, in whole metres.
    QCOMPARE(TickingLocationPilot::_distanceM(GeoFix{lat1, lon1, 0, {}}, GeoFix{lat2, lon2, 0, {}}), std::round(d));
}

void TestLiveLocationPilot::vincentyWithoutConvergence()
{
    // Nearly antipodal points: the iteration never settles.
    QVERIFY_THROWS_EXCEPTION(GeodesicNotConvergedError, vincentyDistanceM(0.0, 0.0, 0.5, 179.7));
    // In a tick the error is quiet: nothing sent, the next tick armed.
    Rig rig;
    rig.make();
    rig.longitude = 0;
    rig.pilot->start();
    rig.scheduler.advance(2000);
    QCOMPARE(rig.sends.size(), 1);
    rig.latitude = 0.5;
    rig.longitude = 179.7;
    rig.scheduler.advance(15000);
    QCOMPARE(rig.requests.size(), 2);
    QCOMPARE(rig.sends.size(), 1);
    QCOMPARE(rig.scheduler.pending.size(), size_t(1));
}

void TestLiveLocationPilot::vincentyOffTheGlobe_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("latitude NaN") << nan << 37.6;
    QTest::newRow("longitude NaN") << 55.7 << nan;
    QTest::newRow("latitude +Infinity") << inf << 37.6;
    QTest::newRow("longitude -Infinity") << 55.7 << -inf;
    QTest::newRow("latitude 90.5") << 90.5 << 37.6;
    QTest::newRow("longitude -180.5") << 55.7 << -180.5;
    QTest::newRow("latitude 1e308") << 1e308 << 0.0;
}

void TestLiveLocationPilot::vincentyOffTheGlobe()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    // Refused at once, whichever end it is.
    QVERIFY_THROWS_EXCEPTION(GeodesicPointError, vincentyDistanceM(latitude, longitude, 55.75583, 37.6173));
    QVERIFY_THROWS_EXCEPTION(GeodesicPointError, vincentyDistanceM(55.75583, 37.6173, latitude, longitude));
    QVERIFY_THROWS_EXCEPTION(GeodesicPointError, vincentyDistanceM(latitude, longitude, latitude, longitude));
}

TAVO_TEST_GUILESS_MAIN(TestLiveLocationPilot)
#include "tst_live_location_pilot.moc"
