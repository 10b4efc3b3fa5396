// The chat background's logic without a window: the drift's positions over time, stopping and
// resuming it, the blur, decoding pictures (whatever their name says), importing a picked
// picture, the editor's stored changes and texts, and the power saver's limits on what a chat
// shows.

#include "l10n/l10n.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "theme/appearance.h"
#include "theme/background_editor.h"
#include "theme/background_painter.h"
#include "theme/power_saver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QImage>
#include <QImageReader>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavo;

namespace {

// Checks the chat background's drift, pictures, editor and power limits on the real classes:
// pictures are built in code, and time is passed in as numbers or through a clock the test sets.
// The appearance and power settings are process-wide, so init() puts them back to known values on
// a fresh in-memory store before each test and cleanup() detaches that store. Tests that replace
// the painter's clock or the editor's folder undo it with a scope guard. The editor's setters work
// through the shared AppearanceController, where the tests read the result.
QImage flat(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The format is given outright, so the file holds a PNG whatever the name ends in; some tests rely
// on a PNG called .jpg. Being lossless, it gives the exact colour back.
QString writePng(const QString &path, int w, int h, QColor colour)
{
    flat(w, h, colour).save(path, "PNG");
    return path;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TestChatBackground : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row. The fresh store has to be shared before
    // the singletons are reset, so that what the reset writes lands in it. The Russian locale is
    // set again each time because editorTexts() leaves English behind.
    void init()
    {
        _prefs = MemoryPrefsStore();
        PrefsStore::setShared(&_prefs);
        AppearanceController::I().resetToDefaults();
        PowerSaver::I().update([](PowerSaver &p) {
            p.mode = PowerMode::off;
            for (bool &s : p.switches)
                s = true;
        });
        setLocale(QStringLiteral("ru"));
    }
    void cleanup() { PrefsStore::setShared(nullptr); }

    void driftFollowsTheClock_data();
    void driftFollowsTheClock();
    void driftStopsWhereItStandsAndGoesOn();
    void driftPausesWhileTheWindowIsHidden();
    void blurKeepsFlatColourAndSpreadsAPoint();
    void decodeByContentAndBlurWidth_data();
    void decodeByContentAndBlurWidth();
    void keyFollowsTheFile();
    void importPicture_data();
    void importPicture();
    void importFailsSilently_data();
    void importFailsSilently();
    void editorStoresEachChange();
    void editorImportsAPickedPicture();
    void editorDimSteps_data();
    void editorDimSteps();
    void editorTexts();
    void previewTextColour_data();
    void previewTextColour();
    void sourceRespectsThePowerSaver();
    void mapRoundTrip();

private:
    MemoryPrefsStore _prefs;
};

void TestChatBackground::driftFollowsTheClock_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<double>("offset");

    // The value goes from 0 to 1 in a leg of 12000 ms and back in the next, and the offset is -8 +
    // 16 * value. At 6000 ms the value is 0.5, which gives 0.
    QTest::newRow("start: 8 above") << qint64(0) << -8.0;
    QTest::newRow("a quarter: half way") << qint64(6000) << 0.0;
    QTest::newRow("one leg: 8 below") << qint64(12000) << 8.0;
    QTest::newRow("back half way") << qint64(18000) << 0.0;
    QTest::newRow("full cycle") << qint64(24000) << -8.0;
    QTest::newRow("two cycles and a leg") << qint64(60000) << 8.0;
}

void TestChatBackground::driftFollowsTheClock()
{
    QFETCH(qint64, ms);
    QFETCH(double, offset);
    BackgroundDrift drift;
    // A start other than 0 shows that time is counted from the start and not from the clock's own
    // zero.
    drift.start(1000);
    QVERIFY2(qAbs(drift.offsetAt(1000 + ms) - offset) < 1e-3, qPrintable(QString::number(drift.offsetAt(1000 + ms))));
    // Eased: slow at the ends, a quarter of the way in time is less than a quarter in distance.
    QVERIFY(drift.offsetAt(1000 + 3000) < -8 + 16 * 0.25);
}

void TestChatBackground::driftStopsWhereItStandsAndGoesOn()
{
    BackgroundDrift drift;
    drift.start(0);
    // 12000 ms forward and 6000 back leave the value at 0.5. The second reading, 72000 ms later,
    // shows that it no longer moves.
    drift.stop(18000); // half way back
    QVERIFY(!drift.running());
    QCOMPARE(drift.valueAt(18000), 0.5);
    QCOMPARE(drift.valueAt(90000), 0.5);
    // Resumed: forward from there, to the end in the rest of a leg.
    drift.start(90000);
    // From 0.5 the rest of the leg takes 6000 ms, not 12000, so 1 is reached at 96000; the way
    // back passes 0.5 at 102000. The earlier backward direction is not kept.
    QCOMPARE(drift.valueAt(96000), 1.0);
    QCOMPARE(drift.valueAt(102000), 0.5);
    // Starting twice keeps the first anchor.
    drift.start(100000);
    // The call at 100000 came while the drift was on its way back. Had it set a new anchor, the
    // drift would have turned forward there and be past 0.5 now.
    QCOMPARE(drift.valueAt(102000), 0.5);
}

void TestChatBackground::driftPausesWhileTheWindowIsHidden()
{
    qint64 clock = 0;
    // The painter reads this local variable through the reference, so advancing time is a plain
    // assignment. The guard takes the clock out again before the variable goes, even when a check
    // returns early.
    ChatBackgroundPainter::setClock([&clock] { return clock; });
    auto restore = qScopeGuard([] { ChatBackgroundPainter::setClock({}); });
    QQuickWindow window;
    window.resize(200, 120);
    ChatBackgroundPainter painter(window.contentItem());
    painter.setSize(QSizeF(200, 120));
    painter.setValue(ChatBackground{ChatBackgroundType::solid, 0xFF202B38, 0xFFCBD8DF, {}, 0, false, true});
    // Not shown yet: nothing runs.
    QVERIFY(!painter.driftRunning());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(painter.driftRunning());
    clock = 6000;
    window.hide();
    QVERIFY(!painter.driftRunning());
    clock = 60000;
    // Hidden at 6000, half way through the first leg, so the offset is 0. The 54000 ms passed
    // since then must not count.
    QVERIFY(qAbs(painter.driftOffset()) < 1e-3); // stood still half way
    window.showMinimized();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(painter.driftRunning());
    // The clock stood at 60000 from before the window came back, so the drift resumes from half
    // way at that moment; 6000 ms more complete the leg and give 8.
    clock = 66000;
    QVERIFY(qAbs(painter.driftOffset() - 8) < 1e-3);
    // Motion off stops it as well; the offset is then none at all.
    painter.setValue(ChatBackground{ChatBackgroundType::solid, 0xFF202B38, 0xFFCBD8DF, {}, 0, false, false});
    QVERIFY(!painter.driftRunning());
    QCOMPARE(painter.driftOffset(), 0.0);
}

void TestChatBackground::blurKeepsFlatColourAndSpreadsAPoint()
{
    const QImage plain = gaussianBlur(flat(80, 60, QColor(0x20, 0x80, 0xC0)), 8);
    QCOMPARE(plain.size(), QSize(80, 60));
    // The corners matter here: a blur that counted the area outside the picture as black or
    // transparent would change them, while the middle would look right.
    for (const QPoint p : {QPoint(0, 0), QPoint(40, 30), QPoint(79, 59)})
        QCOMPARE(plain.pixelColor(p), QColor(0x20, 0x80, 0xC0));

    // An odd side gives an exact middle pixel, 50, with 50 pixels on each side, so the spread ends
    // well before the border and the border rule plays no part in the numbers below.
    QImage dot = flat(101, 101, Qt::black);
    dot.setPixelColor(50, 50, Qt::white);
    // A 5 x 5 white square, so that the spread stays above rounding.
    for (int y = 48; y <= 52; ++y)
        for (int x = 48; x <= 52; ++x)
            dot.setPixelColor(x, y, Qt::white);
    const QImage spread = gaussianBlur(dot, 8);
    const int centre = spread.pixelColor(50, 50).red();
    const int eight = spread.pixelColor(58, 50).red();    // one sigma off
    // Three sigmas are 24 pixels and the square reaches 2 from the middle, so the blur ends by 26;
    // at 30 the black must be untouched.
    const int far = spread.pixelColor(50 + 30, 50).red(); // beyond three sigmas and the square
    QVERIFY(centre > 0 && centre < 255);
    QVERIFY(eight < centre && eight > 0);
    QCOMPARE(far, 0);
    // Symmetric in both directions.
    QCOMPARE(spread.pixelColor(42, 50), spread.pixelColor(58, 50));
    QCOMPARE(spread.pixelColor(50, 42), spread.pixelColor(50, 58));
    // About 1/e^(1/2) of the centre one sigma off (a 5-pixel square is nearly a point at sigma 8).
    QVERIFY(qAbs(double(eight) / centre - 0.61) < 0.06);
}

void TestChatBackground::decodeByContentAndBlurWidth_data()
{
    QTest::addColumn<bool>("blur");
    QTest::addColumn<QSize>("size");

    QTest::newRow("own size") << false << QSize(300, 200);
    // Blurred pictures are brought to 1024 wide even when they are smaller: 200 * 1024 / 300 =
    // 682.7, rounded to 683.
    QTest::newRow("blurred: 1024 wide") << true << QSize(1024, 683);
}

void TestChatBackground::decodeByContentAndBlurWidth()
{
    QFETCH(bool, blur);
    QFETCH(QSize, size);
    QTemporaryDir dir;
    // A PNG under the ".jpg" name every stored copy has.
    const QString path = writePng(dir.filePath(QStringLiteral("bg_1.jpg")), 300, 200, QColor(10, 200, 30));
    const QImage image = BackgroundPictures::decode(path, blur);
    QCOMPARE(image.size(), size);
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(10, 200, 30));
}

void TestChatBackground::keyFollowsTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bg_2.jpg"));
    QVERIFY(BackgroundPictures::keyFor(path, false).isEmpty());
    QVERIFY(BackgroundPictures::keyFor(QString(), false).isEmpty());
    writePng(path, 10, 10, Qt::red);
    const QString plain = BackgroundPictures::keyFor(path, false);
    QVERIFY(!plain.isEmpty());
    QVERIFY(plain != BackgroundPictures::keyFor(path, true));
    // Another picture under the same name is another key.
    writePng(path, 20, 10, Qt::red);
    // The path and the blur flag are the same as before, so the difference has to come from the
    // file itself. Without it a replaced picture would keep its old key.
    QVERIFY(plain != BackgroundPictures::keyFor(path, false));
    // Bytes that are no picture decode to nothing.
    QFile junk(dir.filePath(QStringLiteral("junk.jpg")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    QVERIFY(BackgroundPictures::decode(junk.fileName(), false).isNull());
}

void TestChatBackground::importPicture_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("scaled");

    QTest::newRow("wide: 1600 JPEG") << QSize(2400, 1200) << true;
    // 1600 is the widest that is kept as it is; scaling starts above it. 2400 x 1200 shrinks to
    // two thirds, 1600 x 800.
    QTest::newRow("exactly 1600: copied") << QSize(1600, 900) << false;
    QTest::newRow("narrow PNG: copied") << QSize(800, 600) << false;
}

void TestChatBackground::importPicture()
{
    QFETCH(QSize, size);
    QFETCH(bool, scaled);
    QTemporaryDir dir;
    const QString source = writePng(dir.filePath(QStringLiteral("picked.png")), size.width(), size.height(), Qt::blue);
    // The folder and its parents are made on the way.
    const QString folder = dir.filePath(QStringLiteral("documents/chat_backgrounds"));
    // The number goes straight into the file name, and passing it in makes the name predictable.
    // The copy ends in .jpg even when its bytes are a PNG.
    const std::optional<QString> copy = importBackgroundPicture(source, folder, 1700000000123);
    QVERIFY(copy);
    QCOMPARE(*copy, QDir(folder).absoluteFilePath(QStringLiteral("bg_1700000000123.jpg")));
    QImageReader reader(*copy);
    // The suffix says nothing about what is inside, so the reader is told to go by the bytes.
    reader.setDecideFormatFromContent(true);
    if (scaled) {
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QCOMPARE(reader.size(), QSize(1600, 800));
    } else {
        QCOMPARE(bytesOf(*copy), bytesOf(source));
    }
}

void TestChatBackground::importFailsSilently_data()
{
    QTest::addColumn<QString>("case_");
    QTest::newRow("no such file") << "missing";
    QTest::newRow("not a picture") << "junk";
    QTest::newRow("folder cannot be made") << "blocked";
    QTest::newRow("name taken in the same millisecond") << "taken";
}

void TestChatBackground::importFailsSilently()
{
    QFETCH(QString, case_);
    QTemporaryDir dir;
    QString source = writePng(dir.filePath(QStringLiteral("picked.png")), 100, 100, Qt::green);
    QString folder = dir.filePath(QStringLiteral("chat_backgrounds"));
    if (case_ == u"missing") {
        source = dir.filePath(QStringLiteral("gone.png"));
    } else if (case_ == u"junk") {
        // Truncate drops the PNG written above. The text may sit in the file's buffer until the
        // file is closed, which happens at the end of this block, before the import below reads
        // it.
        QFile junk(source);
        QVERIFY(junk.open(QIODevice::WriteOnly | QIODevice::Truncate));
        junk.write("plain text");
    } else if (case_ == u"blocked") {
        QFile file(folder); // a file where the folder should be
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        // The first import has to succeed, since it takes the name bg_42.jpg that the second, with
        // the same number, then finds in use.
        QVERIFY(importBackgroundPicture(source, folder, 42));
    }
    QVERIFY(!importBackgroundPicture(source, folder, 42));
    if (case_ == u"taken")
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1); // the first copy stays
}

void TestChatBackground::editorStoresEachChange()
{
    AppearanceController &appearance = AppearanceController::I();
    // Without setChatId() an editor works on the default background, so its changes land in
    // appearance.bg and no chat gets an entry.
    ChatBackgroundEditor defaults;
    QSignalSpy changed(&defaults, &ChatBackgroundEditor::changed);
    defaults.setType(int(ChatBackgroundType::gradient));
    defaults.setColor2(QColor::fromRgba(0xFF16241B));
    QCOMPARE(appearance.bg.type, ChatBackgroundType::gradient);
    QCOMPARE(appearance.bg.color2, 0xFF16241Bu);
    QVERIFY(appearance.chatBgs.empty());
    QVERIFY(changed.size() >= 2);

    // A chat's editor starts from the default and stores the chat's own; the default stays.
    ChatBackgroundEditor chat;
    chat.setChatId(7);
    QCOMPARE(chat.type(), int(ChatBackgroundType::gradient));
    // One change is enough to give the chat a whole background of its own: the gradient is copied
    // from the default along with the new motion value.
    chat.setMotion(true);
    QCOMPARE(appearance.chatBgs.size(), size_t(1));
    QCOMPARE(appearance.backgroundFor(7).motion, true);
    QCOMPARE(appearance.backgroundFor(7).type, ChatBackgroundType::gradient);
    QCOMPARE(appearance.bg.motion, false);
    QVERIFY(chat.motion());
    QVERIFY(!defaults.motion());
    // Stored in the preferences at once.
    QVERIFY(_prefs.getString(AppearanceController::storageKey)->contains(u"\"chatBgs\":{\"7\":"));
    // A type out of range changes nothing.
    chat.setType(9);
    QCOMPARE(appearance.backgroundFor(7).type, ChatBackgroundType::gradient);
}

void TestChatBackground::editorImportsAPickedPicture()
{
    QTemporaryDir dir;
    ChatBackgroundEditor::setPicturesFolder(dir.filePath(QStringLiteral("docs/chat_backgrounds")));
    auto restore = qScopeGuard([] { ChatBackgroundEditor::setPicturesFolder({}); });
    ChatBackgroundEditor editor;
    editor.setChatId(3);
    editor.setType(int(ChatBackgroundType::image));
    QSignalSpy finished(&editor, &ChatBackgroundEditor::importFinished);

    // A file that is no picture: nothing stored, nothing said.
    QFile junk(dir.filePath(QStringLiteral("notes.png")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("text");
    junk.close();
    editor.importPicture(QUrl::fromLocalFile(junk.fileName()));
    // The call returns before the work is done; finished.wait() then runs the event loop until the
    // result comes.
    QVERIFY(editor.importing());
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), false);
    QVERIFY(editor.imagePath().isEmpty());

    // A picture: copied on the worker thread, then the chat's background names the copy.
    const QString png = writePng(dir.filePath(QStringLiteral("sea.png")), 300, 200, Qt::cyan);
    editor.importPicture(QUrl::fromLocalFile(png));
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.takeFirst().at(0).toBool(), true);
    QVERIFY(!editor.importing());
    const QString stored = AppearanceController::I().backgroundFor(3).imagePath;
    QVERIFY2(QFileInfo(stored).fileName().startsWith(u"bg_") && stored.endsWith(u".jpg"), qPrintable(stored));
    QCOMPARE(QFileInfo(stored).absolutePath(), QDir(dir.filePath(QStringLiteral("docs/chat_backgrounds"))).absolutePath());
    QCOMPARE(bytesOf(stored), bytesOf(png));
    QCOMPARE(AppearanceController::I().backgroundFor(3).type, ChatBackgroundType::image);
    QVERIFY(AppearanceController::I().bg.imagePath.isEmpty());
    // Not a local file: ignored.
    editor.importPicture(QUrl(QStringLiteral("https://example.com/a.png")));
    QVERIFY(!editor.importing());
}

void TestChatBackground::editorDimSteps_data()
{
    QTest::addColumn<double>("set");
    QTest::addColumn<double>("stored");
    QTest::addColumn<int>("percent");

    QTest::newRow("0.35") << 0.35 << 0.35 << 35;
    // Dim moves in steps of 0.05: 0.33 / 0.05 = 6.6, rounded to 7 steps, is 0.35.
    QTest::newRow("between steps: nearest") << 0.33 << 0.35 << 35;
    QTest::newRow("above the top: 0.7") << 0.9 << 0.7 << 70;
    QTest::newRow("below zero: 0") << -0.2 << 0.0 << 0;
    QTest::newRow("one step") << 0.05 << 0.05 << 5;
}

void TestChatBackground::editorDimSteps()
{
    QFETCH(double, set);
    QFETCH(double, stored);
    QFETCH(int, percent);
    ChatBackgroundEditor editor;
    editor.setDim(set);
    QVERIFY(qAbs(AppearanceController::I().bg.dim - stored) < 1e-9);
    QCOMPARE(editor.dimPercent(), percent);
    QCOMPARE(editor.dimText(), QStringLiteral("Затемнение: %1 %").arg(percent));
}

void TestChatBackground::editorTexts()
{
    ChatBackgroundEditor editor;
    QCOMPARE(editor.pictureText(), QStringLiteral("Картинка не выбрана"));
    // The setting is changed without going through the editor, so its texts must follow the
    // controller and not a copy kept from construction.
    AppearanceController::I().update([](AppearanceController &a) {
        a.bg.type = ChatBackgroundType::image;
        a.bg.imagePath = QStringLiteral("/home/u/Documents/chat_backgrounds/bg_17.jpg");
    });
    QCOMPARE(editor.pictureText(), QStringLiteral("Выбрано: bg_17.jpg"));
    setLocale(QStringLiteral("en"));
    QCOMPARE(editor.pictureText(), QStringLiteral("Selected: bg_17.jpg"));
    QCOMPARE(editor.swatches().size(), 8);
    QCOMPARE(editor.swatches().at(5).value<QColor>(), QColor::fromRgba(0xFF202B38));
    QVERIFY(!editor.ownBubble().isValid());
    AppearanceController::I().update([](AppearanceController &a) { a.ownBubble = 0xFF112233; });
    QCOMPARE(editor.ownBubble(), QColor::fromRgba(0xFF112233));
}

void TestChatBackground::previewTextColour_data()
{
    QTest::addColumn<QColor>("bubble");
    QTest::addColumn<QColor>("text");

    const QColor black87 = QColor::fromRgbF(0, 0, 0, 0.87f);
    QTest::newRow("white") << QColor(Qt::white) << black87;
    QTest::newRow("light green own") << QColor::fromRgba(0xFFEFFDDE) << black87;
    QTest::newRow("dark blue own") << QColor::fromRgba(0xFF2B5278) << QColor(Qt::white);
    // Mid grey #BCBCBC has a luminance just above 0.5, #BABABA just below.
    QTest::newRow("just above 0.5") << QColor(0xBC, 0xBC, 0xBC) << black87;
    // 186 / 255 is 0.73, yet the linear luminance of this grey is about 0.491; 188 gives 0.503. A
    // plain average of the channels would pick dark text for both.
    QTest::newRow("just below 0.5") << QColor(0xBA, 0xBA, 0xBA) << QColor(Qt::white);
}

void TestChatBackground::previewTextColour()
{
    QFETCH(QColor, bubble);
    QFETCH(QColor, text);
    QCOMPARE(ChatBackgroundEditor::previewTextColor(bubble), text);
}

void TestChatBackground::sourceRespectsThePowerSaver()
{
    AppearanceController::I().setChatBackground(
        5, ChatBackground{ChatBackgroundType::image, 0xFFE6EBEE, 0xFFCBD8DF, QStringLiteral("/x.jpg"), 0.2, true, true});
    ChatBackgroundSource chat;
    chat.setChatId(5);
    // Made after setChatId(), so that the signal seen below can come from the power mode alone.
    QSignalSpy changed(&chat, &ChatBackgroundSource::changed);
    QVERIFY(chat.value().blur && chat.value().motion);
    PowerSaver::I().update([](PowerSaver &p) { p.mode = PowerMode::always; });
    QVERIFY(!changed.isEmpty());
    QVERIFY(!chat.value().blur && !chat.value().motion);
    QCOMPARE(chat.background().value(QStringLiteral("blur")).toBool(), false);
    // The stored background keeps both; the editor's preview is not limited.
    QVERIFY(AppearanceController::I().backgroundFor(5).blur);
    // The power mode is still always, so the two values return because the limit is lifted and not
    // because saving ended.
    chat.setLimitByPower(false);
    QVERIFY(chat.value().blur && chat.value().motion);
    // Another chat without its own shows the default.
    chat.setChatId(6);
    QCOMPARE(chat.value().type, ChatBackgroundType::standard);
}

void TestChatBackground::mapRoundTrip()
{
    // The second colour has an alpha of 0x80, so a conversion that dropped the alpha would show up
    // here.
    const ChatBackground background{ChatBackgroundType::gradient, 0xFF202B38, 0x80FDF2E3, QStringLiteral("/p/bg_1.jpg"),
                                    0.35, true, true};
    QCOMPARE(chatBackgroundFromMap(chatBackgroundToMap(background)), background);
    // Unknown or missing members keep the defaults.
    QCOMPARE(chatBackgroundFromMap({{QStringLiteral("type"), QStringLiteral("tiles")}}), ChatBackground{});
    // A value of the wrong type falls back to 0 for that member instead of failing the whole map.
    QCOMPARE(chatBackgroundFromMap({{QStringLiteral("dim"), QStringLiteral("x")}}).dim, 0.0);
}

TAVO_TEST_MAIN(TestChatBackground)
#include "tst_chat_background.moc"
