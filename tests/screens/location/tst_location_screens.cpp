// The location screens' controllers against the stateful test server and its geocoder: the
// bubble (one fetch of a snapshot the session lacks, the fallback text, the caption of each kind
// of share, the stop button only for the own running share, one address request per four-decimal
// cell, the coordinates when the lookup fails, a snapshot without a point or time, numbers that
// are no point or accuracy), the send page
// (each outcome of the positioning with its text, denied then granted, the minutes dialog's
// table, the duration sent, a failed send keeping the page) and the viewer (following, a gesture
// ending it, the return, zoom steps and limits, the ruler, recipients, the "geo:" URI and its
// fallbacks), and a megabyte address or name cut in the lines that show them.

#include "screens/location/address_lookup.h"
#include "screens/location/location_bubble.h"
#include "screens/location/location_send_screen.h"
#include "screens/location/map_viewer_screen.h"
#include "screens/location/tavo_map.h"
#include "screens/location/tile_loader.h"

#include "session/geo_address_resolver.h"
#include "session/geo_locator.h"
#include "session/session.h"

#include "geo_services.h"
#include "session/world_test_harness.h"
#include "support/session_test_access.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>
#include <limits>
#include <memory>

using namespace world_test;

namespace {

// The values go in unchecked, so the hostile cases can pass NaN, infinities and degrees off the
// globe through it. The default accuracy of 0 counts as "not known": a share sent with 0 has a
// meta line without an accuracy part.
v1::GeoPoint point(double latitude, double longitude, double accuracy = 0)
{
    v1::GeoPoint p;
    p.set_latitude(latitude);
    p.set_longitude(longitude);
    p.set_accuracy_m(accuracy);
    return p;
}

// A missing key and an empty value both come back as an empty string, so a comparison with
// QString() also holds when the view has no such key.
QString viewText(const QVariantMap &view, const char *key) { return view.value(QLatin1String(key)).toString(); }

// Anna and Boris in a group, the geocoder on the same server.
struct Room {
    // The order of the members matters. The geocoder attaches to the world's server, both clients
    // are references into the world, and the group needs both of their ids. Destruction runs the
    // other way round, so the world goes last.
    World w;
    ts::GeoServices geo{w.server};
    Client &anna = w.signIn(QStringLiteral("anna"));
    Client &boris = w.signIn(QStringLiteral("boris"));
    qint64 chat = ts::createGroupChat(w.server, anna.id, QStringLiteral("Клуб"), {boris.id});
    Room()
    {
        // The address has to be in the environment before a controller makes its first lookup, so
        // it is set here rather than in the tests.
        qputenv("TAVO_GEOCODER", w.server.httpUrl().toUtf8());
        // The resolver's cache belongs to the process and not to a Room. Several tests use the
        // same point, and an answer kept from an earlier one would leave their request counts at 0
        // instead of 1.
        GeoAddressResolver::clearCache();
        // The group is made directly on the server, so each session learns of it a little later.
        // Without these two waits a test could send into a chat its session does not yet have.
        QTRY_VERIFY(anna.session->chats().contains(chat));
        QTRY_VERIFY(boris.session->chats().contains(chat));
    }
    // Runs before the members are destroyed, so the variable is gone before the server it points
    // to.
    ~Room() { qunsetenv("TAVO_GEOCODER"); }
};

// Puts a bubble together the way a message row would: the fallback text first, then session, chat
// and seq. Callers may read the view straight after the call. The session stays the client's own
// and has to outlive the bubble, which holds in the tests because the Room is declared first.
std::unique_ptr<LocationBubbleController> bubbleOn(TavoSession *session, qint64 chatId, qint64 seq)
{
    auto bubble = std::make_unique<LocationBubbleController>();
    bubble->setFallbackText(QStringLiteral("Геопозиция: 55.75583, 37.61730"));
    bubble->setSession(session);
    bubble->setChatId(chatId);
    bubble->setSeq(seq);
    return bubble;
}

// A positioning of the test's choosing: each step answers what the test set.
class FakeLocator : public GeoLocator {
public:
    // What the test sets here is read at each call and not copied at the start, so a test can
    // change the outcome between two locate() calls on the same page.
    bool enabled = true;
    GeoPermission state = GeoPermission::granted;
    // Empty means that asking changes nothing and the present permission is returned again, as
    // when a user refuses a second time.
    std::optional<GeoPermission> onRequest;
    // A function rather than a value, so that a test can put a throwing one in its place. The
    // default accuracy of 12.4 is what the pages show as "12 м".
    std::function<GeoFix()> fix = [] { return GeoFix{55.75583, 37.6173, 12.4, QDateTime::currentDateTime()}; };
    int requests = 0;
    int fixes = 0;

    bool serviceEnabled() override { return enabled; }
    GeoPermission permission() override { return state; }
    // There is no co_await in the body, so the task is already finished when the call returns. The
    // new state is kept as well as returned, and a later permission() agrees with it.
    QCoro::Task<GeoPermission> requestPermission() override
    {
        ++requests;
        if (onRequest)
            state = *onRequest;
        co_return state;
    }
    // An exception from fix() is stored in the task and thrown again where the caller awaits it.
    // That is how the time limit and the platform error reach the page.
    QCoro::Task<GeoFix> currentPosition(std::chrono::milliseconds limit) override
    {
        ++fixes;
        // Noted before fix() runs, so the limit is known even for a positioning that fails.
        lastLimit = limit;
        co_return fix();
    }
    std::chrono::milliseconds lastLimit{0};
};

// Anna's send page for the room's chat, its position found: false when it was not.
bool located(LocationSendScreenController &page, FakeLocator &locator, Room &r, bool live)
{
    // The locator has to be in place before locate() asks it. The page is handed a plain pointer,
    // so callers declare the locator before the page and it is destroyed after it.
    page.setLocator(&locator);
    page.setSession(r.anna.session.get());
    page.setChatId(r.chat);
    page.setLive(live);
    page.locate();
    // locate() returns before the outcome is in the view, so the wait runs the event loop until
    // the page offers to send, or gives up after 5 seconds and returns false.
    return tavo::test::waitUntil([&page] { return page.view().value("canSend").toBool(); }, 5000);
}

} // namespace

// Each test builds its own Room, fakes and controllers. What they share is the process: the time
// zone, the environment variables and the resolver's cache of addresses, which is why Room sets
// and clears the last two.
class TestLocationScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Set once for the whole run, before any session exists. tzset() makes the C library take
        // up the new zone, since not every conversion function reads TZ again by itself.
        qputenv("TZ", "Europe/Moscow");
        tzset();
    }

    // ---- The bubble ----
    void bubbleFetchesStaticPoint()
    {
        Room r;
        const v1::LocationSnapshot sent = waitTask(r.anna.session->sendLocation(r.chat, point(55.75583, 37.6173, 12.4)));
        // Boris has no snapshot of it: the start of a share is not pushed.
        QVERIFY(!r.boris.session->locationOf(r.chat, sent.seq()));
        auto bubble = bubbleOn(r.boris.session.get(), r.chat, sent.seq());
        // The setters have already started the fetch, but its answer needs the event loop. Read
        // before any wait, the view therefore has to say "loading".
        QCOMPARE(viewText(bubble->view(), "state"), QStringLiteral("loading"));
        QTRY_COMPARE(viewText(bubble->view(), "state"), QStringLiteral("card"));
        QCOMPARE(viewText(bubble->view(), "caption"), QStringLiteral("Геопозиция"));
        QCOMPARE(bubble->view().value("canStop").toBool(), false);
        QCOMPARE(bubble->view().value("mine").toBool(), false);
        // The accuracy is shown in whole metres, 12.4 as 12. The time of day is left out of the
        // comparison because it depends on when the test runs.
        QVERIFY(viewText(bubble->view(), "metaLine").startsWith(QStringLiteral("точность 12 м · отправлено в ")));
        // One address request; its short form in the line.
        QTRY_COMPARE(viewText(bubble->view(), "addressLine"), GeoAddressResolver::shortLabel(r.geo.address()));
        QCOMPARE(r.geo.reverseRequests().size(), 1);
        // The request carries the cell and not the exact point: 55.75583 at four decimals is
        // 55.7558.
        QCOMPARE(r.geo.reverseRequests().first().query.queryItemValue("lat"), QStringLiteral("55.7558"));
    }

    void bubbleFallsBack()
    {
        Room r;
        // Not a location the server knows: the fetch gives nothing, the message's text shows.
        auto bubble = bubbleOn(r.boris.session.get(), r.chat, 999);
        // The fetch fails after a trip to the server, so the state goes from loading to fallback
        // and has to be waited for.
        QTRY_COMPARE(viewText(bubble->view(), "state"), QStringLiteral("fallback"));
        QCOMPARE(viewText(bubble->view(), "fallbackText"), QStringLiteral("Геопозиция: 55.75583, 37.61730"));
        // The fallback text contains coordinates, but it is shown as it stands and not read as a
        // point, so no address is asked for.
        QCOMPARE(r.geo.reverseRequests().size(), 0);
    }

    void bubbleLiveShare()
    {
        Room r;
        // The share lasts 600 seconds, which is the 10 minutes in the captions below. A moment of
        // it is gone by the time the caption is read, and the line still has to say 10, not 9.
        const v1::LocationSnapshot live = waitTask(r.anna.session->startLiveLocation(r.chat, point(55.75583, 37.6173, 0), 600));
        auto mine = bubbleOn(r.anna.session.get(), r.chat, live.seq());
        QTRY_COMPARE(viewText(mine->view(), "state"), QStringLiteral("card"));
        QCOMPARE(viewText(mine->view(), "caption"), QStringLiteral("Транслируется · осталось 10 мин"));
        QCOMPARE(mine->view().value("canStop").toBool(), true);
        // Accuracy 0: only the time part.
        QVERIFY(viewText(mine->view(), "metaLine").startsWith(QStringLiteral("обновлено ")));
        // The first lookup has to be over before the counting further down starts, or its late
        // request would be taken for one caused by a move.
        QTRY_COMPARE(r.geo.reverseRequests().size(), 1);
        QTRY_VERIFY(!viewText(mine->view(), "addressLine").isEmpty());

        // Boris sees it running, without a stop button.
        {
            // The block ends this bubble before the moves below. The geocoder is common to both
            // clients, and a second bubble following the same share could blur the count of
            // requests that Anna's causes.
            auto theirs = bubbleOn(r.boris.session.get(), r.chat, live.seq());
            QTRY_COMPARE(viewText(theirs->view(), "state"), QStringLiteral("card"));
            QCOMPARE(viewText(theirs->view(), "caption"), QStringLiteral("Транслируется · осталось 10 мин"));
            QCOMPARE(theirs->view().value("canStop").toBool(), false);
        }

        // A move inside the same four-decimal cell asks nothing; another cell asks once, and the old
        // address stays until the answer.
        const int asked = r.geo.reverseRequests().size();
        // 55.755834, 37.617302 rounds to 55.7558, 37.6173, the same cell as the starting point
        // 55.75583, 37.6173.
        waitTask(r.anna.session->updateLiveLocation(r.chat, live.seq(), point(55.755834, 37.617302)));
        QTRY_COMPARE(mine->view().value("latitude").toDouble(), 55.755834);
        // Gives an unwanted request time to arrive. Without the pause the count would be compared
        // before such a request could reach the server, and the check would pass for nothing.
        QTest::qWait(50);
        QCOMPARE(r.geo.reverseRequests().size(), asked);
        // Holds the next answer back for 300 ms, so that there is a stretch of time in which the
        // point is new and the address still old.
        r.geo.scriptReverse(ts::ReverseScript::late(300ms));
        const QString before = viewText(mine->view(), "addressLine");
        // 55.7601, 37.6201 differs from the old cell already in the third decimal, so this move
        // calls for one new request.
        waitTask(r.anna.session->updateLiveLocation(r.chat, live.seq(), point(55.7601, 37.6201)));
        QTRY_COMPARE(mine->view().value("latitude").toDouble(), 55.7601);
        QCOMPARE(viewText(mine->view(), "addressLine"), before);
        QTRY_COMPARE(r.geo.reverseRequests().size(), asked + 1);

        // Stop: once, however often it is pressed.
        QSignalSpy stopping(mine.get(), &LocationBubbleController::stoppingChanged);
        // The first call sets stopping at once, before the server answers, and the second call
        // finds it set and sends nothing.
        mine->stop();
        mine->stop();
        QVERIFY(mine->stopping());
        QTRY_VERIFY(!mine->stopping());
        QTRY_COMPARE(viewText(mine->view(), "caption"), QStringLiteral("Трансляция завершена"));
        QCOMPARE(mine->view().value("canStop").toBool(), false);
        // One change to true at the press and one back to false at the answer. A second press that
        // got through would add to the count.
        QCOMPARE(stopping.size(), 2);
        int stops = 0;
        // The comparison gives a bool, added as 0 or 1. Counting at the server shows what was
        // really sent, which the bubble's own state could not.
        for (const auto &received : r.w.server.received())
            stops += received.envelope.body_case() == E::kStopLiveLocation;
        QCOMPARE(stops, 1);
    }

    void bubbleStopFailureInSnackBar()
    {
        Room r;
        const v1::LocationSnapshot live = waitTask(r.anna.session->startLiveLocation(r.chat, point(55.75, 37.61), 600));
        auto mine = bubbleOn(r.anna.session.get(), r.chat, live.seq());
        QSignalSpy notices(mine.get(), &LocationBubbleController::notice);
        // The error answers one stop request and has to be set before stop() sends it.
        r.w.server.handleOnce(E::kStopLiveLocation, ts::reply::error(v1::ERROR_CODE_INTERNAL, "boom"));
        mine->stop();
        QTRY_COMPARE(notices.size(), 1);
        // A failed stop leaves the share running, so the bubble has to give up its waiting state
        // and offer the button again. Otherwise the user could not try a second time.
        QVERIFY(!mine->stopping());
        QVERIFY(mine->view().value("canStop").toBool());
    }

    void bubbleAddressFails()
    {
        Room r;
        // Set before the bubble exists, because a bubble whose session already holds the snapshot
        // starts its lookup straight away.
        r.geo.scriptReverse(ts::ReverseScript::withStatus(500));
        const v1::LocationSnapshot sent = waitTask(r.anna.session->sendLocation(r.chat, point(55.75583, 37.6173)));
        auto bubble = bubbleOn(r.anna.session.get(), r.chat, sent.seq());
        // The lookup's failure is not shown as an error. The line falls back to the point itself
        // with five decimals, so 37.6173 becomes 37.61730.
        QTRY_COMPARE(viewText(bubble->view(), "addressLine"), QStringLiteral("55.75583, 37.61730"));
        // Asked once; the same cell is not asked again on the timer.
        bubble->tick();
        QTest::qWait(50);
        // Still 1 after the tick: a failure is remembered for its cell just as an answer is, so a
        // broken geocoder is not asked again at each tick.
        QCOMPARE(r.geo.reverseRequests().size(), 1);
    }

    void bubbleWithoutPoint()
    {
        Room r;
        // Neither point nor times are set. In protobuf an unset message field reads as its
        // defaults, here 0, 0, so the bubble has to ask whether the point is present rather than
        // look at its numbers.
        v1::LocationSnapshot bare;
        bare.set_chat_id(r.chat);
        bare.set_seq(77);
        bare.set_sender_id(r.boris.id);
        // Puts the snapshot straight into the session without the server. The bubble then finds it
        // at once, and the state below is "card" without a wait.
        SessionTestAccess{*r.anna.session}.setLocation(bare);
        auto bubble = bubbleOn(r.anna.session.get(), r.chat, 77);
        QCOMPARE(viewText(bubble->view(), "state"), QStringLiteral("card"));
        QCOMPARE(bubble->view().value("hasPoint").toBool(), false);
        QCOMPARE(viewText(bubble->view(), "caption"), QStringLiteral("Геопозиция"));
        // No time, no accuracy, no address, no geocoder request.
        QCOMPARE(viewText(bubble->view(), "metaLine"), QString());
        QTest::qWait(50);
        QCOMPARE(viewText(bubble->view(), "addressLine"), QString());
        QCOMPARE(r.geo.reverseRequests().size(), 0);
        // The lookup's own count is checked beside the server's: it would also show a lookup that
        // was begun but had not reached the geocoder.
        QCOMPARE(bubble->addressLookup().requests(), 0);
    }

    void bubbleExpiredShare()
    {
        Room r;
        v1::LocationSnapshot over;
        over.set_chat_id(r.chat);
        over.set_seq(78);
        over.set_sender_id(r.anna.id);
        *over.mutable_point() = point(55.75, 37.61);
        // The snapshot still says it is live, and the sender is Anna herself. What ends the share
        // here is the expiry 60 seconds ago, so the caption and the missing stop button depend on
        // the clock and not on this flag.
        over.set_live(true);
        over.mutable_expires_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 60);
        over.mutable_updated_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 600);
        SessionTestAccess{*r.anna.session}.setLocation(over);
        auto bubble = bubbleOn(r.anna.session.get(), r.chat, 78);
        QCOMPARE(viewText(bubble->view(), "caption"), QStringLiteral("Трансляция завершена"));
        QCOMPARE(bubble->view().value("canStop").toBool(), false);
        // An ended share is worded like a single point, "отправлено", where a running one says
        // "обновлено".
        QVERIFY(viewText(bubble->view(), "metaLine").startsWith(QStringLiteral("отправлено в ")));
    }

    // Numbers a peer may send that are no point on the globe, or no accuracy anyone could read,
    // and an address from the geocoder past every cut: the bubble draws the grey map without a marker
    // and asks no geocoder, the viewer waits, and the meta line has no accuracy part; a point's
    // address is cut in both lines and in the label handed to the maps application.
    void hostilePoint_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<bool>("isPoint");
        QTest::addColumn<QString>("accuracyPart");
        QTest::addColumn<bool>("longAddress");
        // NaN compares false with everything, so a check written as "outside the range" would let
        // it through. The rows with NaN catch this for each coordinate and for the accuracy.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("latitude NaN") << nan << 37.6 << 12.0 << false << "" << false;
        QTest::newRow("longitude NaN") << 55.7 << nan << 12.0 << false << "" << false;
        QTest::newRow("latitude +Infinity") << inf << 37.6 << 12.0 << false << "" << false;
        QTest::newRow("longitude -Infinity") << 55.7 << -inf << 12.0 << false << "" << false;
        // Just past the limit. Together with the corner rows at exactly 90 and 180 it fixes that
        // the limits themselves still belong to the globe.
        QTest::newRow("latitude above 90") << 90.0001 << 37.6 << 12.0 << false << "" << false;
        QTest::newRow("latitude -91") << -91.0 << 37.6 << 12.0 << false << "" << false;
        QTest::newRow("latitude 1e308") << 1e308 << 37.6 << 12.0 << false << "" << false;
        QTest::newRow("longitude 180.5") << 55.7 << 180.5 << 12.0 << false << "" << false;
        QTest::newRow("longitude -1e308") << 55.7 << -1e308 << 12.0 << false << "" << false;
        QTest::newRow("the globe's corner 90, 180") << 90.0 << 180.0 << 12.0 << true << "точность 12 м" << false;
        QTest::newRow("the globe's corner -90, -180") << -90.0 << -180.0 << 12.0 << true << "точность 12 м" << false;
        // A bad accuracy costs the accuracy part alone. The point stays valid, with its marker and
        // address.
        QTest::newRow("accuracy NaN") << 55.7 << 37.6 << nan << true << "" << false;
        QTest::newRow("accuracy +Infinity") << 55.7 << 37.6 << inf << true << "" << false;
        QTest::newRow("accuracy negative") << 55.7 << 37.6 << -3.0 << true << "" << false;
        QTest::newRow("accuracy 1e308") << 55.7 << 37.6 << 1e308 << true << "" << false;
        // This row and the next hold the limit from both sides: 20,000,001 m is left out,
        // 20,000,000 m is still shown, written in full without digit groups.
        QTest::newRow("accuracy 20,000 km + 1 m") << 55.7 << 37.6 << 20'000'001.0 << true << "" << false;
        QTest::newRow("accuracy 20,000 km") << 55.7 << 37.6 << 20'000'000.0 << true << "точность 20000000 м" << false;
        QTest::newRow("address past every cut, accuracy 1e308") << 55.7 << 37.6 << 1e308 << true << "" << true;
        // The long address is ready at the geocoder, but without a point nobody may ask for it, so
        // the address line stays empty.
        QTest::newRow("address past every cut, latitude NaN") << nan << 37.6 << 12.0 << false << "" << true;
    }
    void hostilePoint()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, accuracy);
        QFETCH(bool, isPoint);
        QFETCH(QString, accuracyPart);
        QFETCH(bool, longAddress);
        Room r;
        // Four times the largest cut (as the other cases of cut texts): percent-encoded, still
        // past the system's cap of one command-line argument.
        const QString address(4 * kMaxShownChars, u'а');
        // Has to come before the bubble, whose lookup starts as soon as it knows the snapshot.
        if (longAddress)
            r.geo.setAddress(address);
        v1::LocationSnapshot snapshot;
        snapshot.set_chat_id(r.chat);
        snapshot.set_seq(79);
        snapshot.set_sender_id(r.boris.id);
        *snapshot.mutable_point() = point(latitude, longitude, accuracy);
        snapshot.mutable_updated_at()->set_seconds(QDateTime::currentSecsSinceEpoch() - 60);
        // Going round the server puts exactly these numbers in front of the client, whatever a
        // server would make of them on the way.
        SessionTestAccess{*r.anna.session}.setLocation(snapshot);

        auto bubble = bubbleOn(r.anna.session.get(), r.chat, 79);
        const QVariantMap view = bubble->view();
        QCOMPARE(viewText(view, "state"), QStringLiteral("card"));
        QCOMPARE(view.value("hasPoint").toBool(), isPoint);
        // The view goes on to drawing code, so even a rejected point has to come out as finite
        // numbers. The bubble gives 0, 0 in its place, and hasPoint tells this from a real point
        // at 0, 0.
        QVERIFY(std::isfinite(view.value("latitude").toDouble()) && std::isfinite(view.value("longitude").toDouble()));
        if (!isPoint) {
            QCOMPARE(view.value("latitude").toDouble(), 0.0);
            QCOMPARE(view.value("longitude").toDouble(), 0.0);
        }
        const QString meta = viewText(view, "metaLine");
        // For 12 m the line has to begin "точность 12 м · отправлено ". With an accuracy that is
        // left out it has to begin at "отправлено ", so a leftover number or separator in front
        // fails the test.
        const QString metaStart =
            accuracyPart.isEmpty() ? QStringLiteral("отправлено ") : accuracyPart + QStringLiteral(" · отправлено ");
        QVERIFY2(meta.startsWith(metaStart), qPrintable(meta));
        // The geocoder only for a point.
        if (isPoint) {
            QTRY_COMPARE(r.geo.reverseRequests().size(), 1);
            if (longAddress)
                QTRY_COMPARE(viewText(bubble->view(), "addressLine"), shownText(address, kShownLineChars));
        } else {
            // The timer is a second way into the lookup, so it is tried as well: it must not ask
            // for a point that was rejected at the start.
            bubble->tick();
            QTest::qWait(50);
            QCOMPARE(r.geo.reverseRequests().size(), 0);
            QCOMPARE(bubble->addressLookup().requests(), 0);
            QCOMPARE(viewText(bubble->view(), "addressLine"), QString());
        }

        // The viewer: the map only for a point; nothing to open or return to without one, and
        // zoom numbers that are no zoom change nothing.
        MapViewerController viewer;
        QStringList opened;
        // A handler's name that is not empty makes the viewer choose the "geo:" link.
        viewer.setGeoHandler([] { return QStringLiteral("maps.desktop"); });
        // Stands in for the system's opener: it keeps the link and reports success, so no
        // application is started and no web fallback follows.
        viewer.setOpener([&opened](const QUrl &url) {
            opened << url.toString();
            return true;
        });
        viewer.setSession(r.anna.session.get());
        viewer.setChatId(r.chat);
        viewer.setSeq(79);
        // The snapshot is already in the session, so no wait is needed. "waiting" is the viewer's
        // lasting answer to a point it cannot draw.
        QCOMPARE(viewText(viewer.view(), "state"), isPoint ? QStringLiteral("map") : QStringLiteral("waiting"));
        if (isPoint) {
            QVERIFY(viewText(viewer.view(), "metaLine").startsWith(metaStart));
            if (longAddress)
                QTRY_COMPARE(viewText(viewer.view(), "addressLine"), shownText(address, kShownLineChars));
        }
        viewer.openExternal();
        // The call is made for every row. Without a point it has to end before the opener is
        // reached, since a link to 0, 0 would lead to a real place.
        QCOMPARE(opened.size(), isPoint ? 1 : 0);
        // The bound of 8 characters for each shown one leaves room for the coordinates on top of
        // the encoded label. An uncut address would be far beyond it.
        if (isPoint && longAddress) {
            // Each letter of the label percent-encoded is six characters.
            QVERIFY2(opened.first().size() < 8 * kShownLineChars, qPrintable(QString::number(opened.first().size())));
            QVERIFY(opened.first().startsWith(QStringLiteral("geo:")));
        }
        // No map object was given to this viewer, so these calls also show that it can do without
        // one. Even the ordinary step has nothing to move, and the shown zoom stays at its
        // starting 15.
        viewer.returnToPoint();
        viewer.zoomStep(1);
        viewer.setZoom(std::numeric_limits<double>::quiet_NaN());
        viewer.rulerAt(std::numeric_limits<double>::quiet_NaN(), 160);
        QCOMPARE(viewer.shownZoom(), 15.0);
    }

    // ---- The send page ----
    void locateOutcomes_data()
    {
        QTest::addColumn<bool>("enabled");
        // Permissions travel as int and are cast back in the test, which leaves -1 free to mean
        // "no change" in the next column.
        QTest::addColumn<int>("permission");
        QTest::addColumn<int>("onRequest"); // -1: the request changes nothing
        QTest::addColumn<int>("fix");       // 0: a fix, 1: time limit, 2: a platform error
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("requests");
        const int denied = int(GeoPermission::denied), forever = int(GeoPermission::deniedForever),
                  granted = int(GeoPermission::granted);
        QTest::newRow("found") << true << granted << -1 << 0 << QString() << 0;
        // The permission is granted here, so the message can come from the service check alone.
        QTest::newRow("service off") << false << granted << -1 << 0
                                     << "Службы геолокации выключены — включите их в настройках устройства" << 0;
        // The one row in which the request changes the outcome: denied, one request, granted, and
        // the positioning goes on without a second locate().
        QTest::newRow("denied, then granted") << true << denied << granted << 0 << QString() << 1;
        QTest::newRow("denied on request too") << true << denied << -1 << 0
                                               << "Без разрешения на геопозицию точку не отправить" << 1;
        // Such a refusal is not asked about again, hence 0 requests, and the text sends the user
        // to the application's settings instead.
        QTest::newRow("denied forever: no request") << true << forever << -1 << 0
                                                    << "Разрешение отклонено навсегда — включите его в настройках приложения" << 0;
        QTest::newRow("time limit") << true << granted << -1 << 1
                                    << "Не удалось определить позицию: позиция не определена за 20 с" << 0;
        QTest::newRow("platform error") << true << granted << -1 << 2
                                        << "Не удалось определить позицию: источник закрыт" << 0;
    }
    void locateOutcomes()
    {
        QFETCH(bool, enabled);
        QFETCH(int, permission);
        QFETCH(int, onRequest);
        QFETCH(int, fix);
        QFETCH(QString, error);
        QFETCH(int, requests);
        FakeLocator locator;
        locator.enabled = enabled;
        locator.state = GeoPermission(permission);
        if (onRequest >= 0)
            locator.onRequest = GeoPermission(onRequest);
        // The return type is written out because a lambda that does nothing but throw would have
        // the type void and would not fit a function returning GeoFix. Both kinds of exception end
        // in the same sentence with their own text after the colon.
        if (fix == 1)
            locator.fix = []() -> GeoFix { throw TavoError(QStringLiteral("позиция не определена за 20 с")); };
        if (fix == 2)
            locator.fix = []() -> GeoFix {
                throw GeoLocationError(GeoLocationError::Kind::failed, QStringLiteral("источник закрыт"));
            };
        LocationSendScreenController page;
        page.setLocator(&locator);
        // Already true before locate() is called: the page opens as searching and not as empty or
        // failed.
        QVERIFY(page.view().value("locating").toBool());
        page.locate();
        QTRY_VERIFY(!page.view().value("locating").toBool());
        QCOMPARE(viewText(page.view(), "errorText"), error);
        QCOMPARE(page.view().value("hasPosition").toBool(), error.isEmpty());
        // No session or chat is set in this test, so canSend here follows from the position alone.
        QCOMPARE(page.view().value("canSend").toBool(), error.isEmpty());
        QCOMPARE(locator.requests, requests);
        if (error.isEmpty()) {
            // Checked in the successful rows, since with the service off or the permission refused
            // the locator is never asked for a position and the limit stays 0.
            QCOMPARE(locator.lastLimit, std::chrono::milliseconds(20000));
            QCOMPARE(viewText(page.view(), "coordinatesLine"), QStringLiteral("55.75583, 37.61730 · точность 12 м"));
        }
    }

    void relocateKeepsPosition()
    {
        FakeLocator locator;
        LocationSendScreenController page;
        page.setLocator(&locator);
        page.locate();
        QTRY_VERIFY(page.view().value("hasPosition").toBool());
        // The second positioning fails where the first succeeded, which is why the fake reads its
        // function at each call.
        locator.fix = []() -> GeoFix { throw TavoError(QStringLiteral("нет")); };
        page.locate();
        QTRY_VERIFY(!page.view().value("locating").toBool());
        // The old point stays, and can still be sent.
        QVERIFY(page.view().value("hasPosition").toBool());
        QVERIFY(page.view().value("canSend").toBool());
        // The error and the old point are shown together: a failed search adds its message but
        // does not take the position away.
        QCOMPARE(viewText(page.view(), "errorText"), QStringLiteral("Не удалось определить позицию: нет"));
    }

    void minutes_data()
    {
        QTest::addColumn<QString>("text");
        // 0 stands for "not a duration", so a typed "0" and a typed "abc" give the same answer.
        // Valid results run from 1 to 1440, the minutes of one day.
        QTest::addColumn<int>("minutes");
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("1440") << "1440" << 1440;
        QTest::newRow("1441") << "1441" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
        // Blanks at the ends are dropped before the number is read. A sign or a fraction is
        // refused rather than rounded.
        QTest::newRow("blanks round 90") << "  90 " << 90;
        QTest::newRow("negative") << "-5" << 0;
        QTest::newRow("fraction") << "1.5" << 0;
    }
    void minutes()
    {
        QFETCH(QString, text);
        QFETCH(int, minutes);
        QCOMPARE(LocationSendScreenController::parseMinutes(text), minutes);
    }

    void durationChips()
    {
        LocationSendScreenController page;
        page.setLive(true);
        QCOMPARE(viewText(page.view(), "customLabel"), QStringLiteral("Другое"));
        // Gathers the labels of all selected chips and not just the first, so two chips selected
        // at once would show up as a longer list.
        const auto selected = [&page] {
            QStringList chips;
            for (const QVariant &chip : page.view().value("presets").toList()) {
                if (chip.toMap().value("selected").toBool())
                    chips << chip.toMap().value("label").toString();
            }
            return chips;
        };
        // A new page starts at one hour, and the minutes offered to the dialog follow it: 3600 s
        // are 60.
        QCOMPARE(selected(), QStringList{"1 ч"});
        QCOMPARE(page.customMinutes(), 60);
        // 90 minutes are 5400 s, which no preset has. No chip is selected then, and the custom one
        // takes the duration as its label.
        page.setCustomMinutes(90);
        QCOMPARE(selected(), QStringList{});
        QCOMPARE(viewText(page.view(), "customLabel"), QStringLiteral("1 ч 30 мин"));
        QVERIFY(page.view().value("customSelected").toBool());
        QVERIFY(viewText(page.view(), "infoText").contains(QStringLiteral("через 1 ч 30 мин или по кнопке")));
        // A custom 60 minutes is the one-hour preset again.
        page.setCustomMinutes(60);
        QCOMPARE(selected(), QStringList{"1 ч"});
        QCOMPARE(viewText(page.view(), "customLabel"), QStringLiteral("Другое"));
        page.setDurationSeconds(900);
        QCOMPARE(selected(), QStringList{"15 мин"});
        // The dialog's number follows a preset too: 900 s are 15 minutes.
        QCOMPARE(page.customMinutes(), 15);
    }

    void sendsLiveShare()
    {
        Room r;
        FakeLocator locator;
        LocationSendScreenController page;
        QVERIFY(located(page, locator, r, true));
        QCOMPARE(viewText(page.view(), "title"), QStringLiteral("Трансляция геопозиции"));
        page.setCustomMinutes(90);
        // Listening has to begin before send(), or a signal given early would be missed and the
        // wait below would run out.
        QSignalSpy sent(&page, &LocationSendScreenController::sent);
        page.send();
        page.send(); // a double click sends once
        // Sending takes canSend away at once, which is also what makes the second call above do
        // nothing.
        QVERIFY(!page.view().value("canSend").toBool());
        QVERIFY(sent.wait(5000));
        int starts = 0;
        for (const auto &received : r.w.server.received()) {
            if (received.envelope.body_case() != E::kStartLiveLocation)
                continue;
            ++starts;
            const auto &request = received.envelope.start_live_location();
            // The 90 minutes of the dialog reach the server as 90 × 60 = 5400 seconds.
            QCOMPARE(request.duration_seconds(), 5400);
            QCOMPARE(request.chat_id(), r.chat);
            QCOMPARE(request.point().latitude(), 55.75583);
            // The measured accuracy is sent, not the whole 12 metres shown on the page.
            QCOMPARE(request.point().accuracy_m(), 12.4);
        }
        QCOMPARE(starts, 1);
    }

    void failedSendKeepsPage()
    {
        Room r;
        FakeLocator locator;
        LocationSendScreenController page;
        QVERIFY(located(page, locator, r, false));
        QCOMPARE(viewText(page.view(), "title"), QStringLiteral("Моя геопозиция"));
        // One request is refused. The second send() below meets the server's usual handling, so
        // the same page can succeed without being opened again.
        r.w.server.handleOnce(E::kSendLocation, ts::reply::error(v1::ERROR_CODE_INTERNAL, "boom"));
        QSignalSpy sent(&page, &LocationSendScreenController::sent);
        page.send();
        QTRY_VERIFY(!viewText(page.view(), "errorText").isEmpty());
        QVERIFY(page.view().value("canSend").toBool());
        QCOMPARE(sent.size(), 0);
        // Again: it goes.
        page.send();
        QVERIFY(sent.wait(5000));
    }

    // ---- The viewer ----
    void viewerFollowsAndReturns()
    {
        Room r;
        // Declared before the loader that uses it, so the directory is removed after the loader
        // has gone.
        QTemporaryDir cache;
        qputenv("TAVO_MAP_TILES", r.geo.tileTemplate().toUtf8());
        // The tiles' address goes with the test, after the map and its loader.
        const auto unset = qScopeGuard([] { qunsetenv("TAVO_MAP_TILES"); });
        TileLoader tiles(cache.path(), 1 << 20);
        const v1::LocationSnapshot live = waitTask(r.anna.session->startLiveLocation(r.chat, point(55.75583, 37.6173), 600));
        TavoMapController map(tiles);
        // The limits come before the camera, so that 15 is set within 13..17 from the start.
        map.setMinZoom(13);
        map.setMaxZoom(17);
        map.setCamera(55.75583, 37.6173, 15);
        MapViewerController viewer;
        viewer.setMapObject(&map);
        viewer.setSession(r.anna.session.get());
        viewer.setChatId(r.chat);
        viewer.setSeq(live.seq());
        QCOMPARE(viewText(viewer.view(), "state"), QStringLiteral("map"));
        // Joined by hand here. This is how the viewer hears of the drag and the pinch below: the
        // first ends the following, the second changes the shown zoom.
        connect(&map, &TavoMapController::cameraChanged, &viewer, &MapViewerController::cameraChanged);
        // The map gets its size and is completed as the QML engine would do it, and the viewer
        // hears of the ready map last. With 800 by 600 the centre lies at 400, 300, the place of
        // the pinch below.
        map.setViewWidth(800);
        map.setViewHeight(600);
        map.componentComplete();
        viewer.mapReady();

        // The point moves: the camera follows at the present zoom.
        waitTask(r.anna.session->updateLiveLocation(r.chat, live.seq(), point(55.7601, 37.6201)));
        // The tolerance of a billionth of a degree allows for rounding between degrees and the
        // map's own coordinates.
        QTRY_VERIFY(std::abs(map.latitude() - 55.7601) < 1e-9);
        QCOMPARE(map.zoom(), 15.0);
        // A drag ends following: the next move leaves the camera.
        map.panBy(40, 0);
        QVERIFY(!viewer.following());
        const double longitude = map.longitude();
        waitTask(r.anna.session->updateLiveLocation(r.chat, live.seq(), point(55.7701, 37.6301)));
        // Waits until the session holds the new point. Compared earlier, the camera would be
        // unmoved simply because the update had not come yet.
        QTRY_COMPARE(r.anna.session->locationOf(r.chat, live.seq())->point().latitude(), 55.7701);
        QCOMPARE(map.longitude(), longitude);
        // Back to the point, following again.
        viewer.returnToPoint();
        QVERIFY(viewer.following());
        // Checked without a wait: the return moves the camera within the call, and to the newest
        // point, not to the one at which the following ended.
        QVERIFY(std::abs(map.latitude() - 55.7701) < 1e-9);
        QVERIFY(std::abs(map.longitude() - 37.6301) < 1e-9);

        // Zoom: steps within 13..17, a pinch to 15.7 then in gives 16, the ruler any level.
        map.zoomAround(15.7, 400, 300);
        QCOMPARE(viewer.shownZoom(), 15.7);
        // From 15.7 a step goes to the next whole level, 16, and not to 16.7.
        viewer.zoomStep(1);
        QCOMPARE(map.zoom(), 16.0);
        // Two steps from 16, of which the first reaches 17 and the second is held there by the
        // upper limit.
        viewer.zoomStep(1);
        viewer.zoomStep(1);
        QCOMPARE(map.zoom(), 17.0);
        QCOMPARE(viewer.shownZoom(), 17.0);
        // The ruler runs from the highest level at 0 to the lowest at its full length. At 160 of
        // 160 this gives 17 − 4 = 13, and at 80, further down, 17 − 2 = 15.
        viewer.rulerAt(160, 160);
        QCOMPARE(map.zoom(), 13.0);
        viewer.zoomStep(-1);
        QCOMPARE(map.zoom(), 13.0);
        viewer.rulerAt(80, 160);
        QCOMPARE(map.zoom(), 15.0);
        // The way back from zoom to place: 15 is two of the four levels below 17, so half of 160.
        // If it did not match rulerAt(), the thumb would jump away from the finger.
        QCOMPARE(viewer.rulerThumbCentre(viewer.shownZoom(), 160), 80.0);
    }

    void viewerRecipientsAndCard()
    {
        Room r;
        // A third member gives the line two names to list, which the Room's own group of two
        // cannot do.
        Client &vera = r.w.signIn(QStringLiteral("vera"));
        const qint64 three = ts::createGroupChat(r.w.server, r.anna.id, QStringLiteral("Трое"), {r.boris.id, vera.id});
        QTRY_VERIFY(r.anna.session->chats().contains(three));
        const v1::LocationSnapshot live = waitTask(r.anna.session->startLiveLocation(three, point(55.75583, 37.6173), 600));
        MapViewerController viewer;
        viewer.setSession(r.anna.session.get());
        viewer.setChatId(three);
        viewer.setSeq(live.seq());
        QTRY_VERIFY(viewText(viewer.view(), "recipientsLine").startsWith(QStringLiteral("Адресаты: ")));
        const QString line = viewText(viewer.view(), "recipientsLine");
        // The names are looked for one by one, so their order in the line is left open.
        QVERIFY(line.contains(QStringLiteral("BORIS")) && line.contains(QStringLiteral("VERA")));
        QVERIFY(!line.contains(QStringLiteral("ANNA")));
        QVERIFY(viewer.view().value("canStop").toBool());
        // The full address, not shortened.
        QTRY_COMPARE(viewText(viewer.view(), "addressLine"), r.geo.address());

        // Boris's viewer: no stop, no recipients.
        QVERIFY(waitTask(r.boris.session->loadLocation(three, live.seq())));
        MapViewerController theirs;
        theirs.setSession(r.boris.session.get());
        theirs.setChatId(three);
        theirs.setSeq(live.seq());
        QVERIFY(!theirs.view().value("canStop").toBool());
        QCOMPARE(viewText(theirs.view(), "recipientsLine"), QString());

        // Stop from the viewer.
        viewer.stop();
        QTRY_COMPARE(viewText(viewer.view(), "caption"), QStringLiteral("Трансляция завершена"));
        // Once the share is over nobody receives it any longer, so the line goes together with the
        // stop button.
        QCOMPARE(viewText(viewer.view(), "recipientsLine"), QString());
    }

    // A megabyte address from the geocoder and a recipient named with a megabyte: the bubble's
    // and the viewer's lines show their cuts.
    void addressesAndNamesAreCut_data()
    {
        QTest::addColumn<bool>("inViewer");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("before"); // what the line shows before the cut text
        QTest::addColumn<bool>("name"); // the cut text is the name, else the address
        // The limit is a column because names have a different cut from addresses. The expected
        // text is made with the same shownText() that the limit belongs to.
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("bubble's address") << false << "addressLine" << QString() << false << kShownLineChars;
        QTest::newRow("viewer's address") << true << "addressLine" << QString() << false << kShownLineChars;
        QTest::newRow("viewer's recipients") << true << "recipientsLine" << "Адресаты: " << true << kShownNameChars;
    }
    void addressesAndNamesAreCut()
    {
        QFETCH(bool, inViewer);
        QFETCH(QString, key);
        QFETCH(QString, before);
        QFETCH(bool, name);
        QFETCH(qsizetype, limit);
        Room r;
        // Four times the largest cut: past every place's, yet light enough that the world's sessions
        // and server pass it on well within a request's time on a busy machine.
        const QString address(4 * kMaxShownChars, u'а');
        const QString borisName(4 * kMaxShownChars, u'и');
        r.geo.setAddress(address);
        // The new name is set by Boris and has to travel through the server to Anna's session, so
        // the final comparison waits for it.
        waitTask(r.boris.session->updateProfileEx(borisName));
        const v1::LocationSnapshot live = waitTask(r.anna.session->startLiveLocation(r.chat, point(55.75583, 37.6173), 600));
        // Holds whichever controller the row asks for until the test ends, while the function
        // beside it reads the view. Below the branches the test need not know which of the two it
        // has.
        std::unique_ptr<QObject> screen;
        std::function<QVariantMap()> view;
        if (inViewer) {
            auto viewer = std::make_unique<MapViewerController>();
            viewer->setSession(r.anna.session.get());
            viewer->setChatId(r.chat);
            viewer->setSeq(live.seq());
            // Takes the plain pointer before the controller is moved into the holder. The move
            // passes on the ownership and leaves the object where it is, so the pointer stays
            // good.
            view = [v = viewer.get()] { return v->view(); };
            screen = std::move(viewer);
        } else {
            auto bubble = bubbleOn(r.anna.session.get(), r.chat, live.seq());
            view = [b = bubble.get()] { return b->view(); };
            screen = std::move(bubble);
        }
        // In this group Boris is the one recipient, so the whole line is the heading and his cut
        // name. A line with anything after the cut fails.
        QTRY_COMPARE(viewText(view(), qPrintable(key)), before + shownText(name ? borisName : address, limit));
    }

    void viewerAddressFails()
    {
        Room r;
        r.geo.scriptReverse(ts::ReverseScript::withStatus(503));
        const v1::LocationSnapshot sent = waitTask(r.anna.session->sendLocation(r.chat, point(55.75583, 37.6173)));
        MapViewerController viewer;
        viewer.setSession(r.anna.session.get());
        viewer.setChatId(r.chat);
        viewer.setSeq(sent.seq());
        // While the lookup runs: the coordinates alone.
        QCOMPARE(viewText(viewer.view(), "addressLine"), QStringLiteral("55.75583, 37.61730"));
        // The viewer says that the address is missing and keeps the coordinates, whereas the
        // bubble in the same case shows the coordinates alone.
        QTRY_COMPARE(viewText(viewer.view(), "addressLine"), QStringLiteral("Адрес недоступен · 55.75583, 37.61730"));
    }

    void openExternal_data()
    {
        QTest::addColumn<QString>("handler");
        QTest::addColumn<bool>("geoOpens");
        QTest::addColumn<bool>("webOpens");
        QTest::addColumn<bool>("withAddress");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QString>("notice");
        const QString geoPlain = QStringLiteral(
            "geo:55.755830,37.617300?q=55.755830,37.617300(Tavo%20%C2%B7%20%D0%B3%D0%B5%D0%BE%D0%BF%D0%BE%D0%B7%D0%B8%D1%86%D0%B8%D1%8F)");
        // The two links write numbers differently: "geo:" with six decimals, 37.617300, the web
        // page without trailing zeros, 37.6173. WEB stands for the test server's address, put in
        // by the opener below.
        const QString web = QStringLiteral("WEB?mlat=55.75583&mlon=37.6173#map=15/55.75583/37.6173");
        QTest::newRow("a handler opens geo") << "maps.desktop" << true << true << false << QStringList{geoPlain} << "";
        QTest::newRow("the short address as label")
            << "maps.desktop" << true << true << true
            << QStringList{"geo:55.755830,37.617300?q=55.755830,37.617300("
                           "12%2C%20%D0%A2%D0%B2%D0%B5%D1%80%D1%81%D0%BA%D0%B0%D1%8F%20%D1%83%D0%BB%D0%B8%D1%86%D0%B0%2C%20"
                           "%D0%A2%D0%B2%D0%B5%D1%80%D1%81%D0%BA%D0%BE%D0%B9%20%D1%80%D0%B0%D0%B9%D0%BE%D0%BD)"}
            << "";
        QTest::newRow("no handler: the web page") << "" << true << true << false << QStringList{web} << "";
        // Both links are expected in this order: the web page is tried after the "geo:" link was
        // refused, and no notice follows because it opens.
        QTest::newRow("geo fails: the web page") << "maps.desktop" << false << true << false << QStringList{geoPlain, web}
                                                 << "";
        // With no handler the "geo:" link is not tried at all, so the list holds the web page
        // alone, and its failure brings the notice.
        QTest::newRow("neither opens") << "" << false << false << false << QStringList{web}
                                       << "Не удалось открыть приложение карт";
    }
    void openExternal()
    {
        QFETCH(QString, handler);
        QFETCH(bool, geoOpens);
        QFETCH(bool, webOpens);
        QFETCH(bool, withAddress);
        QFETCH(QStringList, opened);
        QFETCH(QString, notice);
        Room r;
        r.geo.setAddress(QStringLiteral("12, Тверская улица, Тверской район, Москва, Россия"));
        qputenv("TAVO_WEB_MAP", r.geo.webMapBase().toUtf8());
        // A failed lookup leaves the viewer without an address, and the link then carries its
        // general label.
        if (!withAddress)
            r.geo.scriptReverse(ts::ReverseScript::withStatus(404));
        const v1::LocationSnapshot sent = waitTask(r.anna.session->sendLocation(r.chat, point(55.75583, 37.6173)));
        MapViewerController viewer;
        QStringList urls;
        viewer.setGeoHandler([handler] { return handler; });
        viewer.setOpener([&](const QUrl &url) {
            // The link is kept fully encoded, as the table writes it, and the server's address is
            // replaced so that the table does not depend on where the server listens.
            urls << url.toString(QUrl::FullyEncoded).replace(r.geo.webMapBase(), QStringLiteral("WEB"));
            // The answer depends on the scheme, so a row can refuse one kind of link and accept
            // the other.
            return url.scheme() == QLatin1String("geo") ? geoOpens : webOpens;
        });
        QSignalSpy notices(&viewer, &MapViewerController::notice);
        viewer.setSession(r.anna.session.get());
        viewer.setChatId(r.chat);
        viewer.setSeq(sent.seq());
        // Either end of the lookup will do, but it has to have ended: opened earlier, the link
        // would carry the general label even in the row that expects the address.
        QTRY_VERIFY(viewer.addressLookup().address() || viewer.addressLookup().failed());
        viewer.openExternal();
        QCOMPARE(urls, opened);
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.first().at(0).toString(), notice);
        qunsetenv("TAVO_WEB_MAP");
    }
};

TAVO_TEST_GUILESS_MAIN(TestLocationScreens)
#include "tst_location_screens.moc"
