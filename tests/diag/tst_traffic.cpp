/*
 * Checks TrafficMeter, which adds up traffic by category in the slices total, wifi and mobile and
 * keeps the counts as JSON text in the preferences store. Frame counts come in through countFrame
 * or recordSync, take their slice from the last reported connectivity and are written after a
 * delay. Media counts come in through record, which asks a probe for the slice and writes at once.
 * Each test runs against its own CountingStore, installed as the shared store, whose tallies show
 * when the meter touches storage. Loading merges earlier stored counts into those already made in
 * memory.
 */
#include "diag/traffic.h"

#include "store/prefs_store.h"
#include "support/test_main.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <limits>
#include <stdexcept>

using namespace tavo;
using namespace std::chrono_literals;

// Lets Qt Test carry the enum in a data column. The macro has to stand outside any namespace,
// hence the full type name.
Q_DECLARE_METATYPE(tavo::TrafficCategory)

namespace {

// A memory store that counts reads and writes of the traffic key.
class CountingStore : public MemoryPrefsStore {
public:
    std::optional<QString> getString(const QString &key) const override
    {
        if (key == TrafficMeter::storageKey)
            ++reads;
        return MemoryPrefsStore::getString(key);
    }
    void setString(const QString &key, const QString &value) override
    {
        // Counted before the base class is called, so a write that fails there is counted too.
        if (key == TrafficMeter::storageKey)
            ++writes;
        MemoryPrefsStore::setString(key, value);
    }
    // Mutable because getString is const. A test's own reads and writes of the key through the
    // store are counted as well.
    mutable int reads = 0;
    int writes = 0;
};

tavo::v1::Message textMessage()
{
    tavo::v1::Message m;
    m.set_text("hi");
    return m;
}

// With voice set, the attachment also gets one waveform value; the rows that expect the voice
// category are built this way.
tavo::v1::Message mediaMessage(const char *mime, bool voice = false)
{
    tavo::v1::Message m;
    m.mutable_attachment()->set_mime(mime);
    if (voice)
        m.mutable_attachment()->add_waveform(3);
    return m;
}

// Rows carry serialized bytes, so each keeps its own snapshot while the table goes on refilling a
// single envelope.
QByteArray bytesOf(const tavo::v1::Envelope &e)
{
    std::string out;
    e.SerializeToString(&out);
    return QByteArray::fromStdString(out);
}

tavo::v1::Envelope batchOf(const QList<tavo::v1::Message> &messages)
{
    tavo::v1::Envelope e;
    // Called even when there are no messages, so an empty list still gives an envelope whose body
    // is a batch, which differs from an envelope with no body.
    auto *batch = e.mutable_update_batch();
    for (const auto &m : messages)
        *batch->add_updates()->mutable_message() = m;
    return e;
}

ConnectivityProbe fixedProbe(ConnectivityKinds kinds)
{
    return [kinds]() -> QCoro::Task<ConnectivityKinds> { co_return kinds; };
}

} // namespace

class TestTraffic : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void classifyEnvelope_data();
    void classifyEnvelope();
    void countFrameCountsByCategory();
    void installsAsFrameCounter();

    void recordSyncSlices();
    void recordResolvesSliceByProbe_data();
    void recordResolvesSliceByProbe();
    void recordOfNothingTouchesNothing();
    void recordSurvivesFailingStore();

    void toJsonOfFreshAndReset();
    void toJsonKeepsFirstCountOrder();
    void applyRaw_data();
    void applyRaw();

    void frameCountsPersistAfterQuietTime();
    void frameCountsPersistAtQuit();
    void steadyFramesStillPersist();
    void firstLoadAddsEarlierCounts();
    void resetBeforeLoadWins();

private:
    CountingStore *_store = nullptr;
};

void TestTraffic::init()
{
    _store = new CountingStore;
    PrefsStore::setShared(_store);
}

// Meters made inside a test are locals and are gone by now. The shared pointer is cleared before
// the delete so that nothing reaches the store through it afterwards.
void TestTraffic::cleanup()
{
    PrefsStore::setShared(nullptr);
    delete _store;
    _store = nullptr;
}

void TestTraffic::classifyEnvelope_data()
{
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<TrafficCategory>("category");
    using C = TrafficCategory;
    tavo::v1::Envelope e;

    e.Clear();
    e.mutable_send_message()->mutable_attachment()->set_mime("video/mp4");
    QTest::newRow("sendMessage with video") << bytesOf(e) << C::video;
    e.Clear();
    e.mutable_send_message()->set_text("plain");
    QTest::newRow("sendMessage plain") << bytesOf(e) << C::messages;
    e.Clear();
    // Calling the mutable accessor is enough to make the attachment present, though its MIME type
    // is empty. Presence alone moves the message from messages to files.
    e.mutable_send_message()->mutable_attachment();
    QTest::newRow("sendMessage empty attachment is a file") << bytesOf(e) << C::files;
    e.Clear();
    *e.mutable_new_message()->mutable_message() = mediaMessage("image/jpeg");
    QTest::newRow("newMessage photo") << bytesOf(e) << C::photo;
    e.Clear();
    *e.mutable_new_message()->mutable_message() = textMessage();
    QTest::newRow("newMessage text") << bytesOf(e) << C::messages;
    e.Clear();
    *e.mutable_message_updated()->mutable_message() = mediaMessage("audio/ogg", true);
    QTest::newRow("messageUpdated voice") << bytesOf(e) << C::voice;

    e.Clear();
    *e.mutable_message_page()->add_messages() = textMessage();
    *e.mutable_message_page()->add_messages() = mediaMessage("audio/ogg", true);
    *e.mutable_message_page()->add_messages() = mediaMessage("image/png");
    // A page takes the category of its first message that is not plain text: the text is passed
    // over, and the voice message wins over the image behind it.
    QTest::newRow("messagePage: first non-plain") << bytesOf(e) << C::voice;
    e.Clear();
    e.mutable_message_page();
    QTest::newRow("messagePage empty") << bytesOf(e) << C::messages;
    e.Clear();
    *e.mutable_message_page()->add_messages() = textMessage();
    QTest::newRow("messagePage plain") << bytesOf(e) << C::messages;

    // A batch goes by the most frequent category, not by the first non-plain message as a page
    // does. Here photo and video have one each, so the earlier one wins.
    QTest::newRow("batch photo, video: first wins a tie")
        << bytesOf(batchOf({mediaMessage("image/png"), mediaMessage("video/mp4")})) << C::photo;
    QTest::newRow("batch video x2, photo")
        << bytesOf(batchOf({mediaMessage("video/mp4"), mediaMessage("image/png"), mediaMessage("video/webm")})) << C::video;
    // Both categories reach two, and video gets there first, yet photo wins because it appeared
    // first in the batch.
    QTest::newRow("batch photo, video, video, photo: tie to the first")
        << bytesOf(batchOf({mediaMessage("image/png"), mediaMessage("video/mp4"), mediaMessage("video/mp4"),
                            mediaMessage("image/png")}))
        << C::photo;
    // Plain texts do not outvote media: one photo among ten texts makes the whole batch photo.
    // Only a batch whose messages are all plain counts as messages.
    QList<tavo::v1::Message> tenAndOne(10, textMessage());
    tenAndOne.append(mediaMessage("image/png"));
    QTest::newRow("batch ten texts and one photo") << bytesOf(batchOf(tenAndOne)) << C::photo;
    QTest::newRow("batch one text") << bytesOf(batchOf({textMessage()})) << C::messages;
    QTest::newRow("batch empty") << bytesOf(batchOf({})) << C::other;
    e.Clear();
    // Both calls return the same batch, so it ends up with two updates. Neither carries a message,
    // which leaves the category at other.
    e.mutable_update_batch()->add_updates()->mutable_read_state()->set_chat_id(1);
    e.mutable_update_batch()->add_updates()->mutable_read_state()->set_chat_id(2);
    QTest::newRow("batch read states only") << bytesOf(e) << C::other;

    e.Clear();
    e.mutable_call_history();
    QTest::newRow("callHistory") << bytesOf(e) << C::calls;
    e.Clear();
    // Asking for the call list counts as other, while the call history in the row above counts as
    // calls.
    e.mutable_list_calls();
    QTest::newRow("listCalls") << bytesOf(e) << C::other;
    e.Clear();
    e.mutable_call_ice_event();
    QTest::newRow("callIceEvent") << bytesOf(e) << C::calls;
    e.Clear();
    e.mutable_call_start();
    QTest::newRow("callStart") << bytesOf(e) << C::calls;
    e.Clear();
    e.mutable_call_left();
    QTest::newRow("callLeft") << bytesOf(e) << C::calls;
    e.Clear();
    e.mutable_heartbeat();
    QTest::newRow("heartbeat") << bytesOf(e) << C::other;
    e.Clear();
    e.mutable_message_accepted();
    QTest::newRow("messageAccepted") << bytesOf(e) << C::other;
    e.Clear();
    // An attachment matters in a sent message but not in an edit, which stays in other even with
    // an image.
    e.mutable_edit_message()->mutable_attachment()->set_mime("image/png");
    QTest::newRow("editMessage") << bytesOf(e) << C::other;
    e.Clear();
    e.set_request_id(7);
    QTest::newRow("no body") << bytesOf(e) << C::other;
}

void TestTraffic::classifyEnvelope()
{
    QFETCH(QByteArray, envelope);
    QFETCH(TrafficCategory, category);
    tavo::v1::Envelope e;
    QVERIFY(e.ParseFromArray(envelope.constData(), int(envelope.size())));
    QCOMPARE(TrafficMeter::classifyEnvelope(e), category);
}

void TestTraffic::countFrameCountsByCategory()
{
    TrafficMeter meter;
    tavo::v1::Envelope e;
    e.mutable_call_end();
    // Called through the base class, the way code that only knows frameCounter() reaches the
    // meter. No connectivity was reported, but the total slice still counts.
    static_cast<FrameCounter &>(meter).countFrame(e, 40);
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::calls), 40);
}

void TestTraffic::installsAsFrameCounter()
{
    // Installs the one shared meter, which outlives this test together with its counts. The exact
    // 12 below relies on no earlier test having counted other traffic on it.
    TrafficMeter::installFrameCounter();
    QCOMPARE(frameCounter(), static_cast<FrameCounter *>(&TrafficMeter::I()));
    tavo::v1::Envelope e;
    e.mutable_heartbeat();
    frameCounter()->countFrame(e, 12);
    QCOMPARE(TrafficMeter::I().count(TrafficSlice::total, TrafficCategory::other), 12);
    TrafficMeter::I().persistPending(); // into this test's store, not a later one
    QVERIFY(_store->getString(TrafficMeter::storageKey)->contains(QLatin1String("\"other\":12")));
    // Uninstalls the shared meter, so that later tests start without a frame counter.
    setFrameCounter(nullptr);
}

void TestTraffic::recordSyncSlices()
{
    TrafficMeter meter;
    meter.setClock([] { return qint64(1000); });
    QSignalSpy changed(&meter, &TrafficMeter::changed);

    // Before any connectivity is reported, an amount goes to total only. The first count also sets
    // the start time from the clock.
    meter.recordSync(TrafficCategory::messages, 10);
    QCOMPARE(meter.totalOf(TrafficSlice::total), 10);
    QCOMPARE(meter.totalOf(TrafficSlice::wifi), 0);
    QCOMPARE(meter.totalOf(TrafficSlice::mobile), 0);
    QCOMPARE(meter.sinceMs(), std::optional<qint64>(1000));
    QCOMPARE(changed.count(), 1);

    meter.updateConnectivity({ConnectivityKind::ethernet});
    meter.recordSync(TrafficCategory::messages, 5);
    QCOMPARE(meter.count(TrafficSlice::wifi, TrafficCategory::messages), 5);

    meter.updateConnectivity({ConnectivityKind::bluetooth}); // keeps Wi-Fi
    // An empty set says nothing about the network, just like Bluetooth alone, so the earlier Wi-Fi
    // answer stays and the 3 go to the wifi slice.
    meter.updateConnectivity({});
    meter.recordSync(TrafficCategory::photo, 3);
    QCOMPARE(meter.count(TrafficSlice::wifi, TrafficCategory::photo), 3);

    // VPN alone is taken as mobile. When Wi-Fi is in the set, as in the next update, it wins over
    // mobile.
    meter.updateConnectivity({ConnectivityKind::vpn});
    meter.recordSync(TrafficCategory::photo, 2);
    QCOMPARE(meter.count(TrafficSlice::mobile, TrafficCategory::photo), 2);
    meter.updateConnectivity({ConnectivityKind::mobile, ConnectivityKind::wifi});
    QCOMPARE(meter.onWifi(), std::optional<bool>(true));

    meter.recordSync(TrafficCategory::photo, 0);
    meter.recordSync(TrafficCategory::photo, -4);
    // 10 + 5 + 3 + 2 = 20. The amounts 0 and -4 are ignored and emit no signal, so changed fired
    // four times.
    QCOMPARE(meter.totalOf(TrafficSlice::total), 20);
    QCOMPARE(changed.count(), 4);
    // Frame counts are not written at once.
    QCOMPARE(_store->writes, 0);
}

// The wifi and mobile columns hold the expected count in each slice after recording 7. Ethernet
// counts as wifi even beside a VPN; Bluetooth alone or an empty set fills neither slice.
void TestTraffic::recordResolvesSliceByProbe_data()
{
    QTest::addColumn<ConnectivityKinds>("kinds");
    QTest::addColumn<qint64>("wifi");
    QTest::addColumn<qint64>("mobile");
    QTest::newRow("wifi") << ConnectivityKinds{ConnectivityKind::wifi} << qint64(7) << qint64(0);
    QTest::newRow("ethernet and vpn") << ConnectivityKinds{ConnectivityKind::vpn, ConnectivityKind::ethernet} << qint64(7) << qint64(0);
    QTest::newRow("mobile") << ConnectivityKinds{ConnectivityKind::mobile} << qint64(0) << qint64(7);
    QTest::newRow("vpn") << ConnectivityKinds{ConnectivityKind::vpn} << qint64(0) << qint64(7);
    QTest::newRow("bluetooth") << ConnectivityKinds{ConnectivityKind::bluetooth} << qint64(0) << qint64(0);
    QTest::newRow("none") << ConnectivityKinds{} << qint64(0) << qint64(0);
}

void TestTraffic::recordResolvesSliceByProbe()
{
    QFETCH(ConnectivityKinds, kinds);
    QFETCH(qint64, wifi);
    QFETCH(qint64, mobile);
    TrafficMeter meter;
    meter.setClock([] { return qint64(42); });
    meter.updateConnectivity({ConnectivityKind::mobile}); // not used by media counts
    meter.setProbe(fixedProbe(kinds));
    QCoro::waitFor(meter.record(TrafficCategory::video, 7));
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::video), 7);
    QCOMPARE(meter.count(TrafficSlice::wifi, TrafficCategory::video), wifi);
    QCOMPARE(meter.count(TrafficSlice::mobile, TrafficCategory::video), mobile);
    // Unlike frame counts, a media count is already stored when record finishes, with exactly one
    // write.
    QCOMPARE(_store->writes, 1);
    QCOMPARE(_store->getString(TrafficMeter::storageKey), std::optional(meter.toJson()));
}

// Amounts of 0 or less end record before it loads anything, so the store is neither read nor
// written and the meter stays unloaded.
void TestTraffic::recordOfNothingTouchesNothing()
{
    TrafficMeter meter;
    meter.setProbe(fixedProbe({ConnectivityKind::wifi}));
    QCoro::waitFor(meter.record(TrafficCategory::photo, 0));
    QCoro::waitFor(meter.record(TrafficCategory::photo, -1));
    QCOMPARE(_store->reads, 0);
    QCOMPARE(_store->writes, 0);
    QVERIFY(!meter.isLoaded());
    QCOMPARE(meter.toJson(), QStringLiteral("{\"since\":null,\"slices\":{}}"));
}

void TestTraffic::recordSurvivesFailingStore()
{
    TrafficMeter meter;
    meter.setProbe([]() -> QCoro::Task<ConnectivityKinds> {
        throw std::runtime_error("probe failed");
        // Not reached, but the co_return makes the lambda a coroutine. The exception therefore
        // travels in the task and not straight out of the probe call.
        co_return ConnectivityKinds{};
    });
    _store->setFailWrites(true);
    // Neither the failing probe nor the failing write may come out of record. The amount stays in
    // memory, in total only because the slice is unknown.
    QCoro::waitFor(meter.record(TrafficCategory::files, 9));
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::files), 9);
    QCOMPARE(meter.totalOf(TrafficSlice::wifi), 0);
    QVERIFY(!_store->contains(TrafficMeter::storageKey));
}

void TestTraffic::toJsonOfFreshAndReset()
{
    TrafficMeter meter;
    QCOMPARE(meter.toJson(), QStringLiteral("{\"since\":null,\"slices\":{}}"));
    meter.setClock([] { return qint64(1700000000123); });
    meter.recordSync(TrafficCategory::photo, 5);
    // Reset clears the counts, starts again at the clock's time and writes at once. That also
    // settles the delayed write left by recordSync, so none is pending below.
    QCoro::waitFor(meter.reset());
    QCOMPARE(meter.toJson(), QStringLiteral("{\"since\":1700000000123,\"slices\":{}}"));
    QCOMPARE(_store->getString(TrafficMeter::storageKey), std::optional(meter.toJson()));
    QVERIFY(!meter.hasPendingWrite());
}

void TestTraffic::toJsonKeepsFirstCountOrder()
{
    TrafficMeter meter;
    // A start time of -1 is an ordinary value and must not be mistaken for "not set", which is
    // written as null.
    meter.setClock([] { return qint64(-1); });
    meter.recordSync(TrafficCategory::video, 5);
    meter.updateConnectivity({ConnectivityKind::mobile});
    meter.recordSync(TrafficCategory::messages, 3);
    meter.recordSync(TrafficCategory::video, 1);
    meter.updateConnectivity({ConnectivityKind::wifi});
    meter.recordSync(TrafficCategory::calls, 2);
    // Slices come in the fixed order total, wifi, mobile. Categories follow their first count
    // within each slice: video leads in total, but messages lead in mobile because the first video
    // count came before mobile was reported.
    QCOMPARE(meter.toJson(),
             QStringLiteral("{\"since\":-1,\"slices\":{\"total\":{\"video\":6,\"messages\":3,\"calls\":2},"
                            "\"wifi\":{\"calls\":2},\"mobile\":{\"messages\":3,\"video\":1}}}"));
    // The text reads back to the same text.
    TrafficMeter other;
    other._applyRaw(meter.toJson());
    QCOMPARE(other.toJson(), meter.toJson());
}

// Each row gives the meter's state as JSON, the text applied on top of it and the JSON expected
// afterwards. Applying merges: values named in the text replace old ones, and counts it does not
// name stay.
void TestTraffic::applyRaw_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    const QString start = QStringLiteral("{\"since\":5,\"slices\":{\"wifi\":{\"photo\":1,\"video\":9}}}");

    QTest::newRow("empty text") << start << QString() << start;
    QTest::newRow("not JSON") << start << "{oops" << start;
    QTest::newRow("array") << start << "[1,2]" << start;
    // Photo goes from 1 to 5, the unknown name is counted under other, and the zero is skipped, so
    // video keeps its 9.
    QTest::newRow("unknown name, zero value")
        << start << R"({"since":5,"slices":{"wifi":{"photo":5,"mystery":7,"video":0}}})"
        << R"({"since":5,"slices":{"wifi":{"photo":5,"video":9,"other":7}}})";
    QTest::newRow("since -1") << start << R"({"since":-1})" << R"({"since":-1,"slices":{"wifi":{"photo":1,"video":9}}})";
    QTest::newRow("since null, counts stay") << start << R"({"since":null,"slices":null})"
                                             << R"({"since":null,"slices":{"wifi":{"photo":1,"video":9}}})";
    QTest::newRow("since absent") << start << R"({})" << R"({"since":null,"slices":{"wifi":{"photo":1,"video":9}}})";
    // The start time is handled before the slices. One of the wrong type ends the work there, so
    // photo stays 1 instead of becoming 3.
    QTest::newRow("since text stops") << start << R"({"since":"x","slices":{"wifi":{"photo":3}}})" << start;
    QTest::newRow("since fraction stops") << start << R"({"since":1.5,"slices":{"wifi":{"photo":3}}})" << start;
    QTest::newRow("since beyond 64 bits stops") << start << R"({"since":9223372036854775808})" << start;
    // This value fits 64 bits, so it is accepted but limited to 8640000000000000. The row above is
    // one past the 64-bit maximum and is refused.
    QTest::newRow("since out of range clamped") << start << R"({"since":9000000000000000000,"slices":{}})"
                                                << R"({"since":8640000000000000,"slices":{"wifi":{"photo":1,"video":9}}})";
    QTest::newRow("slices not an object") << start << R"({"since":6,"slices":[]})"
                                          << R"({"since":6,"slices":{"wifi":{"photo":1,"video":9}}})";
    // Names are case-sensitive. An unknown slice is skipped whatever its value is, so the number
    // under "x" does not stop the reading.
    QTest::newRow("slice names are exact") << start << R"({"since":5,"slices":{"Total":{"photo":3},"x":1}})" << start;
    // Nothing is rolled back: total was applied before the bad wifi value, and mobile after it is
    // not read.
    QTest::newRow("slice not an object stops, earlier stays")
        << start << R"({"since":5,"slices":{"total":{"files":4},"wifi":7,"mobile":{"files":1}}})"
        << R"({"since":5,"slices":{"total":{"files":4},"wifi":{"photo":1,"video":9}}})";
    // Video is already 2 when the text "3" stops the reading, so photo keeps 1 and calls is not
    // added.
    QTest::newRow("count of another type stops mid-slice")
        << start << R"({"since":5,"slices":{"wifi":{"video":2,"photo":"3","calls":4}}})"
        << R"({"since":5,"slices":{"wifi":{"photo":1,"video":2}}})";
    QTest::newRow("unknown names add up") << start << R"({"since":5,"slices":{"total":{"foo":3,"bar":4}}})"
                                          << R"({"since":5,"slices":{"total":{"other":7},"wifi":{"photo":1,"video":9}}})";
    // The sum is built from the text alone: 2 + 3 = 5 replaces the old 100. It also shows that the
    // order of since and slices in the text does not matter.
    QTest::newRow("other and an unknown name add up")
        << R"({"since":5,"slices":{"total":{"other":100}}})" << R"({"slices":{"total":{"other":2,"Photo":3}},"since":5})"
        << R"({"since":5,"slices":{"total":{"other":5}}})";
    QTest::newRow("huge numbers clamp") << QString()
                                        << R"({"since":1,"slices":{"total":{"photo":1e300,"video":99999999999999999999}}})"
                                        << R"({"since":1,"slices":{"total":{"photo":9223372036854775807,"video":9223372036854775807}}})";
    // 12.9 becomes 12. 0.5 truncates to 0 and is skipped like the negative value, so neither
    // category appears.
    QTest::newRow("fractions truncate, below 1 skipped")
        << QString() << R"({"since":1,"slices":{"total":{"photo":12.9,"video":0.5,"calls":-3}}})"
        << R"({"since":1,"slices":{"total":{"photo":12}}})";
    // Categories keep the order of the text, but slices do not: total is written before mobile
    // although it was read second.
    QTest::newRow("text order kept") << QString() << R"({"since":1,"slices":{"mobile":{"video":1,"photo":2},"total":{"voice":3}}})"
                                     << R"({"since":1,"slices":{"total":{"voice":3},"mobile":{"video":1,"photo":2}}})";
    QTest::newRow("key given twice: last value") << QString() << R"({"since":1,"slices":{"total":{"photo":1,"photo":3}}})"
                                                 << R"({"since":1,"slices":{"total":{"photo":3}}})";
    QTest::newRow("escaped names and spaces") << QString()
                                              << " { \"since\" : 2 , \"slices\" : { \"tot\\u0061l\" : { \"ph\\u006fto\" : 4 } } } "
                                              << R"({"since":2,"slices":{"total":{"photo":4}}})";
    QTest::newRow("trailing garbage") << start << R"({"since":1} x)" << start;
}

void TestTraffic::applyRaw()
{
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, after);
    TrafficMeter meter;
    // The starting state goes in through the same method, so an empty "before" leaves a fresh
    // meter.
    meter._applyRaw(before);
    meter._applyRaw(text);
    QCOMPARE(meter.toJson(), after);
}

void TestTraffic::frameCountsPersistAfterQuietTime()
{
    {
        TrafficMeter meter;
        meter.setClock([] { return qint64(77); });
        meter.setSyncPersistDelay(200ms);
        meter.recordSync(TrafficCategory::messages, 10);
        // Well inside the 200 ms delay, so the second count joins the first and a single write
        // covers both.
        QTest::qWait(30);
        meter.recordSync(TrafficCategory::messages, 5);
        QCOMPARE(_store->writes, 0);
        QTRY_COMPARE_WITH_TIMEOUT(_store->writes, 1, 2000);
        QTest::qWait(100);
        QCOMPARE(_store->writes, 1); // one write for both counts
    }
    // A new meter on the same store stands in for a restart. Loading must give 10 + 5 = 15 and the
    // original start time.
    TrafficMeter restarted;
    QCoro::waitFor(restarted._ensureLoaded());
    QCOMPARE(restarted.count(TrafficSlice::total, TrafficCategory::messages), 15);
    QCOMPARE(restarted.sinceMs(), std::optional<qint64>(77));
}

void TestTraffic::frameCountsPersistAtQuit()
{
    TrafficMeter meter;
    // Far longer than the test runs, so the write seen below can only come from the quit signal
    // and not from the timer.
    meter.setSyncPersistDelay(10s);
    meter.recordSync(TrafficCategory::messages, 10);
    QVERIFY(meter.hasPendingWrite());
    // What QCoreApplication emits when the program ends.
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    QCOMPARE(_store->writes, 1);
    QVERIFY(!meter.hasPendingWrite());
    QVERIFY(_store->getString(TrafficMeter::storageKey)->contains(QLatin1String("\"messages\":10")));
}

// Counts arrive about every 20 ms, so the 40 ms of quiet may never come and the upper limit has to
// force the write. Fifty rounds last about a second, well past 400 ms, and the loop ends as soon
// as a write is seen.
void TestTraffic::steadyFramesStillPersist()
{
    TrafficMeter meter;
    meter.setSyncPersistDelay(40ms); // so at the latest 400 ms after the first count
    for (int i = 0; i < 50 && _store->writes == 0; ++i) {
        meter.recordSync(TrafficCategory::messages, 1);
        QTest::qWait(20);
    }
    QCOMPARE(_store->writes, 1);
}

void TestTraffic::firstLoadAddsEarlierCounts()
{
    _store->setString(TrafficMeter::storageKey,
                      R"({"since":1000,"slices":{"total":{"photo":100,"video":2},"wifi":{"photo":100}}})");
    TrafficMeter meter;
    meter.setClock([] { return qint64(5000); });
    // Counted in memory before the stored text is read. The load then adds to it: 100 + 5 = 105
    // photos, while wifi stays at 100 as no connectivity is known. The stored start time 1000
    // replaces the 5000 from the clock.
    meter.recordSync(TrafficCategory::photo, 5);
    meter.recordSync(TrafficCategory::calls, 1);
    QCoro::waitFor(meter._ensureLoaded());
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::photo), 105);
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::calls), 1);
    QCOMPARE(meter.count(TrafficSlice::wifi, TrafficCategory::photo), 100);
    QCOMPARE(meter.sinceMs(), std::optional<qint64>(1000));
    // A second read does nothing.
    const int reads = _store->reads;
    QCoro::waitFor(meter._ensureLoaded());
    // Loading happens once. Repeating it would add the stored counts a second time and turn 105
    // into a larger number.
    QCOMPARE(_store->reads, reads);
    QCOMPARE(meter.count(TrafficSlice::total, TrafficCategory::photo), 105);
    // The delayed write of the frame counts keeps the stored counts.
    meter.persistPending();
    QCOMPARE(*_store->getString(TrafficMeter::storageKey),
             QStringLiteral(R"({"since":1000,"slices":{"total":{"photo":105,"video":2,"calls":1},"wifi":{"photo":100}}})"));
}

void TestTraffic::resetBeforeLoadWins()
{
    _store->setString(TrafficMeter::storageKey, R"({"since":1000,"slices":{"total":{"photo":100}}})");
    TrafficMeter meter;
    meter.setClock([] { return qint64(9000); });
    // Reset comes before anything was loaded. The load that follows must not bring the stored 100
    // back, and the stored text must keep the new start time 9000 with no counts.
    QCoro::waitFor(meter.reset());
    QCoro::waitFor(meter._ensureLoaded());
    QCOMPARE(meter.totalOf(TrafficSlice::total), 0);
    QCOMPARE(*_store->getString(TrafficMeter::storageKey), QStringLiteral(R"({"since":9000,"slices":{}})"));
}

TAVO_TEST_GUILESS_MAIN(TestTraffic)
#include "tst_traffic.moc"
