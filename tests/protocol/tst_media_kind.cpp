/*
 * Pins how a MIME type and a voice flag map to a MediaKind, how that kind maps to a
 * TrafficCategory, and which text keys both enums use. The two _data() slots feed rows to kindOf()
 * and fromKey(), which run once for each row, while keysRoundTrip() walks the enum values by
 * number. A MIME type without a usable prefix ends up as document, whereas an unknown key ends up
 * as other.
 */
#include "protocol/media_kind.h"
#include "support/test_main.h"

#include <QTest>

using namespace tavo;

Q_DECLARE_METATYPE(tavo::MediaKind)
Q_DECLARE_METATYPE(tavo::TrafficCategory)

class TestMediaKind : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kindOf_data();
    void kindOf();
    void keysRoundTrip();
    void fromKey_data();
    void fromKey();
};

void TestMediaKind::kindOf_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("voice");
    QTest::addColumn<MediaKind>("kind");
    QTest::addColumn<TrafficCategory>("category");
    QTest::newRow("gif in capitals") << "IMAGE/GIF" << false << MediaKind::stickerEmoji << TrafficCategory::stickers;
    QTest::newRow("png") << "image/png" << false << MediaKind::photo << TrafficCategory::photo;
    // Same MIME type as the png row, so only the flag can turn photo into voice.
    QTest::newRow("voice flag wins") << "image/png" << true << MediaKind::voice << TrafficCategory::voice;
    QTest::newRow("video") << "video/mp4" << false << MediaKind::video << TrafficCategory::video;
    QTest::newRow("audio counts as files") << "audio/mp4" << false << MediaKind::audio << TrafficCategory::files;
    QTest::newRow("pdf") << "application/pdf" << false << MediaKind::document << TrafficCategory::files;
    QTest::newRow("empty") << "" << false << MediaKind::document << TrafficCategory::files;
    // Without a slash even the word image does not count as a picture.
    QTest::newRow("no slash") << "image" << false << MediaKind::document << TrafficCategory::files;
}

void TestMediaKind::kindOf()
{
    QFETCH(QString, mime);
    QFETCH(bool, voice);
    QFETCH(MediaKind, kind);
    QFETCH(TrafficCategory, category);
    QCOMPARE(mediaKindOf(mime, voice), kind);
    QCOMPARE(trafficCategoryOf(kind), category);
}

void TestMediaKind::keysRoundTrip()
{
    const QStringList kindKeys{"photo", "video", "sticker", "document", "audio", "voice", "other"};
    // The loop index is cast to the enum, so the list order also pins the numeric values:
    // MediaKind(2) must have the key sticker. Reordering the enum breaks this test.
    for (int i = 0; i < kindKeys.size(); ++i) {
        QCOMPARE(MediaKindLabelX::key(MediaKind(i)), kindKeys[i]);
        QCOMPARE(MediaKindLabelX::fromKey(kindKeys[i]), MediaKind(i));
    }
    const QStringList categoryKeys{"messages", "photo", "video", "files", "stickers", "voice", "calls", "other"};
    for (int i = 0; i < categoryKeys.size(); ++i) {
        QCOMPARE(TrafficCategoryLabelX::key(TrafficCategory(i)), categoryKeys[i]);
        QCOMPARE(TrafficCategoryLabelX::fromKey(categoryKeys[i]), TrafficCategory(i));
    }
    QCOMPARE(trafficCategoryOf(MediaKind::other), TrafficCategory::other);
}

void TestMediaKind::fromKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<MediaKind>("kind");
    QTest::addColumn<TrafficCategory>("category");
    // Keys are the strings listed in keysRoundTrip(), so a C++ enumerator name is treated like any
    // unknown text.
    QTest::newRow("enum name is not a key") << "stickerEmoji" << MediaKind::other << TrafficCategory::other;
    QTest::newRow("empty") << "" << MediaKind::other << TrafficCategory::other;
    QTest::newRow("capital letter") << "Photo" << MediaKind::other << TrafficCategory::other;
}

void TestMediaKind::fromKey()
{
    QFETCH(QString, key);
    QFETCH(MediaKind, kind);
    QFETCH(TrafficCategory, category);
    QCOMPARE(MediaKindLabelX::fromKey(key), kind);
    QCOMPARE(TrafficCategoryLabelX::fromKey(key), category);
}

TAVO_TEST_GUILESS_MAIN(TestMediaKind)
#include "tst_media_kind.moc"
