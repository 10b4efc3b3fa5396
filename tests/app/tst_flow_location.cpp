// Locations in the program's real window (support/flow_harness.h) against the stateful test
// server, which also plays the tile server and the geocoder; the device's position comes from a
// fake positioning. Ann opens the attach sheet's "Транслировать геопозицию", picks 15 minutes and
// starts the share; the page closes, the share's body shows its map, caption and address, and Bob
// sees it on his own device. The share moves within one four-decimal cell (no new address request)
// and to another (one more); a tap on the map opens the viewer, whose stop button ends the share
// for Bob too. A custom duration of 90 minutes goes through the minutes dialog (its field keeps
// its label) to the custom chip with its edit icon and a share of 5400 s. A static point goes out
// from "Моя геопозиция" the same way. A peer's point that is
// not on the globe, or an accuracy no one could read, arrives as the server pushes it into the
// open chat: the body shows the grey map without tiles or marker and no accuracy, the viewer
// waits, and the window keeps answering.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows, light and dark, for a person to look at.

#include "app/launch.h"
#include "geo_services.h"
#include "session/geo_address_resolver.h"
#include "session/geo_locator.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/session_test_access.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <limits>
#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

const QString kLocationPassword = QStringLiteral("Right-pass-123");

// The device stands on Tverskaya street.
class StillLocator : public GeoLocator {
public:
    bool serviceEnabled() override { return true; }
    GeoPermission permission() override { return GeoPermission::granted; }
    QCoro::Task<GeoPermission> requestPermission() override { co_return GeoPermission::granted; }
    QCoro::Task<GeoFix> currentPosition(std::chrono::milliseconds) override
    {
        co_return GeoFix{55.75583, 37.6173, 14, QDateTime::currentDateTime()};
    }
};

v1::GeoPoint point(double latitude, double longitude, double accuracy = 14)
{
    v1::GeoPoint p;
    p.set_latitude(latitude);
    p.set_longitude(longitude);
    p.set_accuracy_m(accuracy);
    return p;
}

} // namespace

class TestFlowLocation : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    std::unique_ptr<ts::GeoServices> geo;
    StillLocator locator;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 club = 0;
    std::unique_ptr<FlowHarness::OtherClient> other;

    TavoSession *session() const { return flow->app()->session(); }

    bool openClub()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kLocationPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kLocationPassword);
        club = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {bob});
        other = flow->otherClient(bob, QStringLiteral("bob"));
        return other && flow->launch() && flow->signInTo(QStringLiteral("ann"), kLocationPassword, QStringLiteral("chatListScreen"))
            && flow->openChat(club);
    }

    bool openFromAttachSheet(const QString &entry)
    {
        return flow->click(QStringLiteral("attachButton"))
            && flow->waitFor([&] { return flow->click(QStringLiteral("attach_") + entry); })
            && flow->waitFind(QStringLiteral("locationSendScreen")) && flow->waitIdle();
    }

    // The newest location message of the club.
    qint64 newestLocation() const
    {
        qint64 seq = 0;
        for (auto it = session()->locations().value(club).cbegin(); it != session()->locations().value(club).cend(); ++it)
            seq = std::max(seq, it.key());
        return seq;
    }

    QString textIn(const QString &parent, const QString &name)
    {
        QQuickItem *root = flow->find(parent);
        QQuickItem *item = root ? FlowHarness::descendant(root, name, true) : nullptr;
        return item ? item->property("text").toString() : QString();
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        geo = std::make_unique<ts::GeoServices>(flow->server());
        qputenv("TAVO_MAP_TILES", geo->tileTemplate().toUtf8());
        qputenv("TAVO_GEOCODER", flow->server().httpUrl().toUtf8());
        qputenv("TAVO_WEB_MAP", geo->webMapBase().toUtf8());
        GeoAddressResolver::clearCache();
        GeoLocator::setShared(&locator);
    }
    void cleanup()
    {
        other.reset();
        geo.reset();
        flow.reset();
        GeoLocator::setShared(nullptr);
        qunsetenv("TAVO_MAP_TILES");
        qunsetenv("TAVO_GEOCODER");
        qunsetenv("TAVO_WEB_MAP");
    }

    void liveShareBubbleAndViewer()
    {
        QVERIFY(openClub());
        QVERIFY(openFromAttachSheet(QStringLiteral("liveLocation")));
        QCOMPARE(flow->text(QStringLiteral("locationSendTitle")), QStringLiteral("Трансляция геопозиции"));
        QVERIFY(flow->waitFind(QStringLiteral("locationSendMap")));
        QVERIFY(flow->click(QStringLiteral("locationPreset:900")));
        QVERIFY(flow->text(QStringLiteral("locationSendInfo")).contains(QStringLiteral("через 15 мин")));
        flow->shot(QStringLiteral("location-send-live"), 800);
        QVERIFY(flow->click(QStringLiteral("locationSendButton")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("locationSendScreen")); }));
        QCOMPARE(flow->requestsOf(E::kStartLiveLocation), 1);

        // The share's body in the conversation, and on Bob's device.
        QVERIFY(flow->waitFor([&] { return newestLocation() != 0; }));
        const qint64 seq = newestLocation();
        QVERIFY(flow->waitFind(QStringLiteral("locationBubble")));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("locationBubble"), QStringLiteral("locationCaption"))
                == QStringLiteral("Транслируется · осталось 15 мин");
        }));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("locationBubble"), QStringLiteral("locationAddress"))
                == GeoAddressResolver::shortLabel(geo->address());
        }));
        QVERIFY(flow->find(QStringLiteral("locationStop")));
        QVERIFY(waitTask(other->session->loadLocation(club, seq)));
        QVERIFY(flow->waitFor([&] { return geo->tileRequests().size() >= 2; }));
        for (const auto &request : geo->tileRequests())
            QCOMPARE(request.header("User-Agent"), QByteArray("TavoMap (dev.kelto.tavo_client)"));
        flow->shot(QStringLiteral("location-bubble"), 800);

        // Moves: within the cell no new address request, to another cell one.
        const int asked = geo->reverseRequests().size();
        QCOMPARE(asked, 1);
        waitTask(session()->updateLiveLocation(club, seq, point(55.755834, 37.617302)));
        QVERIFY(flow->waitFor([&] { return other->session->locationOf(club, seq)->point().latitude() == 55.755834; }));
        waitTask(session()->updateLiveLocation(club, seq, point(55.7601, 37.6201)));
        QVERIFY(flow->waitFor([&] { return other->session->locationOf(club, seq)->point().latitude() == 55.7601; }));
        QVERIFY(flow->waitFor([&] { return geo->reverseRequests().size() == asked + 1; }));
        QTest::qWait(100);
        QCOMPARE(geo->reverseRequests().size(), asked + 1);

        // The viewer: a tap on the map opens it; its stop ends the share on both sides.
        QVERIFY(flow->click(QStringLiteral("locationBubbleTap")));
        QVERIFY(flow->waitFind(QStringLiteral("mapViewerScreen")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFind(QStringLiteral("mapViewerMap")));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("mapViewerAddress")) == geo->address();
        }));
        QVERIFY(flow->text(QStringLiteral("mapViewerRecipients")).contains(QStringLiteral("Bob")));
        flow->shot(QStringLiteral("location-viewer"), 800);
        QVERIFY(flow->click(QStringLiteral("mapZoomIn")));
        QVERIFY(flow->click(QStringLiteral("mapViewerStop")));
        QVERIFY(flow->waitFor([&] { return other->session->locationOf(club, seq)->stopped(); }));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("mapViewerCaption")) == QStringLiteral("Трансляция завершена");
        }));
        QVERIFY(flow->click(QStringLiteral("mapViewerClose")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("mapViewerScreen")); }));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("locationBubble"), QStringLiteral("locationCaption"))
                == QStringLiteral("Трансляция завершена");
        }));
    }

    // The custom duration: the chip carries its edit icon (the presets none); the dialog's field
    // keeps its "Минуты" label while it holds the current minutes and after a new number; 90
    // minutes select the custom chip, which reads "1 ч 30 мин", and a live share of 5400 s.
    void customDuration()
    {
        QVERIFY(openClub());
        QVERIFY(openFromAttachSheet(QStringLiteral("liveLocation")));
        QVERIFY(flow->waitFind(QStringLiteral("locationSendMap")));
        QQuickItem *custom = flow->find(QStringLiteral("locationCustomDuration"));
        QVERIFY(custom);
        QCOMPARE(custom->property("text").toString(), QStringLiteral("Другое"));
        QQuickItem *edit = FlowHarness::descendant(custom, QStringLiteral("chipTrailingIcon"), true);
        QVERIFY(edit);
        QCOMPARE(edit->property("name").toString(), QStringLiteral("edit"));
        QQuickItem *preset = flow->find(QStringLiteral("locationPreset:3600"));
        QVERIFY(preset);
        QVERIFY(!FlowHarness::descendant(preset, QStringLiteral("chipTrailingIcon"), true));

        QVERIFY(flow->click(QStringLiteral("locationCustomDuration")));
        QVERIFY(flow->waitFind(QStringLiteral("locationMinutesField")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("locationMinutesField")), QStringLiteral("60"));
        QCOMPARE(flow->text(QStringLiteral("locationMinutesLabel")), QStringLiteral("Минуты"));
        flow->shot(QStringLiteral("location-minutes-dialog"), 400);
        // Out of range: the dialog stays with its error; then 90 with blanks round it.
        flow->key(Qt::Key_A, Qt::ControlModifier);
        flow->typeKeys(QStringLiteral("0"));
        QVERIFY(flow->click(QStringLiteral("locationMinutesDone")));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("locationMinutesError")) == QStringLiteral("Введите число минут от 1 до 1440 (24 часа)");
        }));
        QVERIFY(flow->find(QStringLiteral("locationMinutesField")));
        QCOMPARE(flow->text(QStringLiteral("locationMinutesLabel")), QStringLiteral("Минуты"));
        QVERIFY(flow->click(QStringLiteral("locationMinutesField")));
        flow->key(Qt::Key_A, Qt::ControlModifier);
        flow->typeKeys(QStringLiteral(" 90 "));
        QCOMPARE(flow->text(QStringLiteral("locationMinutesField")), QStringLiteral(" 90 "));
        QCOMPARE(flow->text(QStringLiteral("locationMinutesLabel")), QStringLiteral("Минуты"));
        QVERIFY(flow->click(QStringLiteral("locationMinutesDone")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("locationMinutesField")); }));
        QVERIFY(flow->waitFor([&] { return custom->property("text").toString() == QStringLiteral("1 ч 30 мин"); }));
        QVERIFY(custom->property("selected").toBool());
        QVERIFY(FlowHarness::descendant(custom, QStringLiteral("chipTrailingIcon"), true));
        // The presets are drawn anew from the new choice.
        preset = flow->find(QStringLiteral("locationPreset:3600"));
        QVERIFY(preset);
        QVERIFY(!preset->property("selected").toBool());
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("location-custom-chip"), 800);
        QVERIFY(flow->click(QStringLiteral("locationSendButton")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("locationSendScreen")); }));
        QCOMPARE(flow->requestsOf(E::kStartLiveLocation), 1);
        int seconds = 0;
        for (const ts::Received &received : flow->server().received())
            if (received.envelope.body_case() == E::kStartLiveLocation)
                seconds = received.envelope.start_live_location().duration_seconds();
        QCOMPARE(seconds, 5400);
    }

    void staticPoint()
    {
        QVERIFY(openClub());
        QVERIFY(openFromAttachSheet(QStringLiteral("location")));
        QCOMPARE(flow->text(QStringLiteral("locationSendTitle")), QStringLiteral("Моя геопозиция"));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("locationSendCoordinates")) == QStringLiteral("55.75583, 37.61730 · точность 14 м");
        }));
        flow->shot(QStringLiteral("location-send-static"), 800);
        QVERIFY(flow->click(QStringLiteral("locationSendButton")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("locationSendScreen")); }));
        QCOMPARE(flow->requestsOf(E::kSendLocation), 1);
        QVERIFY(flow->waitFind(QStringLiteral("locationBubble")));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("locationBubble"), QStringLiteral("locationCaption")) == QStringLiteral("Геопозиция");
        }));
        QVERIFY(!flow->find(QStringLiteral("locationStop")));
    }

    void hostileSnapshot_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<bool>("isPoint");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("latitude NaN") << nan << 37.6173 << 14.0 << false;
        QTest::newRow("longitude +Infinity") << 55.75583 << inf << 14.0 << false;
        QTest::newRow("latitude -Infinity") << -inf << 37.6173 << 14.0 << false;
        QTest::newRow("out of range 1e308, -1e308") << 1e308 << -1e308 << 14.0 << false;
        QTest::newRow("accuracy 1e308") << 55.75583 << 37.6173 << 1e308 << true;
        QTest::newRow("accuracy NaN") << 55.75583 << 37.6173 << nan << true;
    }
    void hostileSnapshot()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(double, accuracy);
        QFETCH(bool, isPoint);
        const v1::LocationSnapshot sent = [&] {
            ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kLocationPassword);
            bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kLocationPassword);
            club = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {bob});
            other = flow->otherClient(bob, QStringLiteral("bob"));
            return other ? waitTask(other->session->sendLocation(club, point(55.75583, 37.6173)))
                         : v1::LocationSnapshot();
        }();
        QVERIFY(sent.seq() > 0);
        QVERIFY(flow->launch() && flow->signInTo(QStringLiteral("ann"), kLocationPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChat(club));
        QVERIFY(flow->waitFind(QStringLiteral("locationBubbleMap")));

        // The server pushes the snapshot again with the peer's numbers.
        v1::LocationSnapshot hostile = sent;
        *hostile.mutable_point() = point(latitude, longitude, accuracy);
        v1::Envelope push;
        v1::Update *update = push.mutable_update_batch()->add_updates();
        update->set_kind(v1::UPDATE_KIND_LOCATION);
        update->set_chat_id(club);
        *update->mutable_location() = hostile;
        SessionTestAccess{*session()}.push(push);
        QVERIFY(flow->waitFor([&] {
            return !textIn(QStringLiteral("locationBubble"), QStringLiteral("locationMeta")).contains(u"точность");
        }));
        QVERIFY(flow->waitFor([&] { return bool(flow->find(QStringLiteral("locationBubbleMap"))) == isPoint; }));
        const QString meta = textIn(QStringLiteral("locationBubble"), QStringLiteral("locationMeta"));
        QVERIFY2(meta.startsWith(QStringLiteral("отправлено ")), qPrintable(meta));
        if (!isPoint)
            QCOMPARE(textIn(QStringLiteral("locationBubble"), QStringLiteral("locationAddress")), QString());
        flow->shot(QStringLiteral("location-hostile"), 400);

        // The viewer: the map for a point, else it waits; the window still answers.
        QVERIFY(flow->click(QStringLiteral("locationBubbleTap")));
        QVERIFY(flow->waitFind(QStringLiteral("mapViewerScreen")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFind(isPoint ? QStringLiteral("mapViewerMap") : QStringLiteral("mapViewerWaiting")));
        QCOMPARE(bool(flow->find(QStringLiteral("mapViewerMap"))), isPoint);
        QVERIFY(flow->click(QStringLiteral("mapViewerClose")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("mapViewerScreen")); }));
        QVERIFY(flow->waitIdle());
    }
};

TAVO_TEST_MAIN(TestFlowLocation)
#include "tst_flow_location.moc"
