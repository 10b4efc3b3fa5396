/*
 * Checks which media AutoDownloadPolicy lets through for a given kind, size and set of
 * connections, and how its rules are read from and written to the preferences store. Each test
 * works on policies of its own, while load() and save() reach the in-memory store that init()
 * installs as the shared one. Stored JSON is therefore planted or inspected directly in that
 * store, and a signal spy counts the change notifications. The shared policy instance is only
 * read, so it keeps its defaults for the last test.
 */
#include "store/prefs_store.h"
#include "store/auto_download.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavo;

// QTest::addColumn and QFETCH carry these types through QVariant, which needs them declared as
// metatypes before the templates are used.
Q_DECLARE_METATYPE(MediaKind)
Q_DECLARE_METATYPE(ConnectivityKinds)

class TestAutoDownload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs init() and cleanup() around every test function, and around each data row of
    // allowsByDefault() too.
    void init();
    void cleanup();
    void allowsByDefault_data();
    void allowsByDefault();
    void limitAndDisabledSlices();
    void loadPartialRules();
    void loadDamagedValue();
    void loadNothingStored();
    void saveAndLoadBack();
    void sharedInstance();

private:
    MemoryPrefsStore _prefs;
};

// Raw string literals confuse moc; it needs only the class above.
#ifndef Q_MOC_RUN

void TestAutoDownload::init()
{
    // Assigning in place drops what an earlier test stored while the object keeps its address.
    _prefs = MemoryPrefsStore();
    PrefsStore::setShared(&_prefs);
}

// The shared pointer refers to a member of this object, so it is cleared before the object can go
// away.
void TestAutoDownload::cleanup() { PrefsStore::setShared(nullptr); }

void TestAutoDownload::allowsByDefault_data()
{
    using K = ConnectivityKind;
    QTest::addColumn<MediaKind>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<ConnectivityKinds>("net");
    QTest::addColumn<bool>("allowed");
    const qint64 mib = 1048576;
    QTest::newRow("wifi photo") << MediaKind::photo << 3 * mib << ConnectivityKinds{K::wifi} << true;
    // Same network as the row above and a smaller size, so only the kind can cause the refusal.
    QTest::newRow("wifi video") << MediaKind::video << mib << ConnectivityKinds{K::wifi} << false;
    QTest::newRow("wifi document") << MediaKind::document << mib << ConnectivityKinds{K::wifi} << false;
    QTest::newRow("mobile photo") << MediaKind::photo << mib << ConnectivityKinds{K::mobile} << false;
    QTest::newRow("no network") << MediaKind::photo << mib << ConnectivityKinds{} << false;
    QTest::newRow("none kind") << MediaKind::photo << mib << ConnectivityKinds{K::none} << false;
    QTest::newRow("bluetooth only") << MediaKind::photo << mib << ConnectivityKinds{K::bluetooth} << false;
    QTest::newRow("ethernet counts as wifi") << MediaKind::photo << mib << ConnectivityKinds{K::ethernet} << true;
    // Photos are off for mobile by default, so this row alone cannot tell the mobile rules from no
    // network; limitAndDisabledSlices() settles it by switching mobile videos on.
    QTest::newRow("vpn alone counts as mobile") << MediaKind::photo << mib << ConnectivityKinds{K::vpn} << false;
    QTest::newRow("vpn over wifi") << MediaKind::photo << mib << ConnectivityKinds{K::vpn, K::wifi} << true;
    QTest::newRow("mobile and wifi") << MediaKind::photo << mib << ConnectivityKinds{K::mobile, K::wifi} << true;
    // The limit is inclusive: 10 * 1048576 = 10485760 bytes pass, and one more byte does not.
    QTest::newRow("exactly the limit") << MediaKind::photo << 10485760LL << ConnectivityKinds{K::wifi} << true;
    QTest::newRow("one byte over") << MediaKind::photo << 10485761LL << ConnectivityKinds{K::wifi} << false;
    // Ten bytes is far below the limit, so the refusals from here on come from the kind.
    QTest::newRow("voice never") << MediaKind::voice << 10LL << ConnectivityKinds{K::wifi} << false;
    QTest::newRow("audio never") << MediaKind::audio << 10LL << ConnectivityKinds{K::wifi} << false;
    QTest::newRow("sticker never") << MediaKind::stickerEmoji << 10LL << ConnectivityKinds{K::wifi} << false;
    QTest::newRow("other never") << MediaKind::other << 10LL << ConnectivityKinds{K::wifi} << false;
}

void TestAutoDownload::allowsByDefault()
{
    QFETCH(MediaKind, kind);
    QFETCH(qint64, size);
    QFETCH(ConnectivityKinds, net);
    QFETCH(bool, allowed);
    AutoDownloadPolicy p;
    QCOMPARE(p.allows(kind, size, net), allowed);
}

void TestAutoDownload::limitAndDisabledSlices()
{
    using K = ConnectivityKind;
    AutoDownloadPolicy p;
    p.setMaxBytes(0);
    // A limit of 0 means no limit: 2^40 bytes pass. The cast comes before the shift because a
    // 32-bit int cannot hold the result.
    QVERIFY(p.allows(MediaKind::photo, qint64(1) << 40, {K::wifi}));
    p.rules(NetworkSlice::mobile).videos = true;
    QVERIFY(p.allows(MediaKind::video, 5, {K::vpn}));
    // The slice's enabled flag overrides its kinds: videos is still true here, yet the same
    // request is now refused.
    p.rules(NetworkSlice::mobile).enabled = false;
    QVERIFY(!p.allows(MediaKind::video, 5, {K::vpn}));
    p.rules(NetworkSlice::wifi).documents = true;
    QVERIFY(p.allows(MediaKind::document, 5, {K::ethernet}));
}

void TestAutoDownload::loadPartialRules()
{
    // Only wifi videos is given, so the other fields and the limit keep their defaults, and the
    // unknown slice name is skipped.
    _prefs.setString("tavo.autodl.v1", R"({"slices":{"wifi":{"videos":true},"satellite":{"enabled":false}}})");
    AutoDownloadPolicy p;
    QSignalSpy spy(&p, &AutoDownloadPolicy::changed);
    p.load();
    QCOMPARE(spy.count(), 1);
    // The values stand for enabled, photos, videos and documents. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    QCOMPARE(p.rules(NetworkSlice::wifi), (SliceRules{true, true, true, false}));
    QCOMPARE(p.rules(NetworkSlice::mobile), (SliceRules{true, false, false, false}));
    QCOMPARE(p.maxBytes(), AutoDownloadPolicy::kDefaultMaxBytes);
}

void TestAutoDownload::loadDamagedValue()
{
    AutoDownloadPolicy p;
    QSignalSpy spy(&p, &AutoDownloadPolicy::changed);
    _prefs.setString("tavo.autodl.v1", "not json");
    p.load();
    // Unreadable text still notifies once, unlike a missing value, and leaves the defaults in
    // force.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(p.rules(NetworkSlice::wifi), (SliceRules{true, true, false, false}));

    // What was read before the damage stays.
    _prefs.setString("tavo.autodl.v1", R"({"maxBytes":5,"slices":{"mobile":{"photos":true},"wifi":{"videos":"yes"}}})");
    // The string "yes" is not a boolean, so wifi videos stays false, while the limit of 5 and
    // mobile photos are taken over.
    p.load();
    QCOMPARE(p.maxBytes(), 5);
    QCOMPARE(p.rules(NetworkSlice::mobile), (SliceRules{true, true, false, false}));
    QCOMPARE(p.rules(NetworkSlice::wifi), (SliceRules{true, true, false, false}));
}

void TestAutoDownload::loadNothingStored()
{
    AutoDownloadPolicy p;
    QSignalSpy spy(&p, &AutoDownloadPolicy::changed);
    p.load();
    QCOMPARE(spy.count(), 0);
}

void TestAutoDownload::saveAndLoadBack()
{
    AutoDownloadPolicy p;
    QSignalSpy spy(&p, &AutoDownloadPolicy::changed);
    p.rules(NetworkSlice::mobile).photos = true;
    p.setMaxBytes(0);
    p.save();
    QCOMPARE(spy.count(), 0); // saving does not notify
    // The text is compared exactly, so a change in key order or spacing fails here even if the
    // JSON means the same.
    QCOMPARE(_prefs.getString("tavo.autodl.v1"),
             std::optional(QStringLiteral(R"({"maxBytes":0,"slices":{"wifi":{"enabled":true,"photos":true,)"
                                          R"("videos":false,"documents":false},"mobile":{"enabled":true,)"
                                          R"("photos":true,"videos":false,"documents":false}}})")));
    AutoDownloadPolicy q;
    q.load();
    QCOMPARE(q.rules(NetworkSlice::mobile), p.rules(NetworkSlice::mobile));
    // A stored 0 has to come back as 0 and not be taken for a missing limit, which would bring
    // back the default.
    QCOMPARE(q.maxBytes(), 0);

    // A store that refuses the write is ignored.
    _prefs.setFailWrites(true);
    p.save();
}

void TestAutoDownload::sharedInstance()
{
    QCOMPARE(&AutoDownloadPolicy::I(), &AutoDownloadPolicy::I());
    QCOMPARE(AutoDownloadPolicy::I().maxBytes(), AutoDownloadPolicy::kDefaultMaxBytes);
}

#endif // Q_MOC_RUN

// The class with Q_OBJECT is declared in a .cpp file, so its generated moc code has to be included
// at the end.
TAVO_TEST_GUILESS_MAIN(TestAutoDownload)
#include "tst_auto_download.moc"
