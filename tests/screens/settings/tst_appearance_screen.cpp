// The appearance page's controller over its own theme and appearance controllers: slider steps
// and their labels, an accent equal to a preset, the dark schedule's times and subtitle, the own
// bubble colour, and the reset (per-chat backgrounds and the theme included).

#include "l10n/l10n.h"
#include "screens/settings/settings_appearance_screen.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "theme/appearance.h"
#include "theme/theme_controller.h"

#include <QtTest>

using namespace tavo;

// Drives the settings page through its setters and reads the results back from the two controllers
// behind it, so a value that only the page remembered would fail. init builds a new theme, look
// and page for each test function and cleanup tears them down. The preference store is a plain
// member that init does not empty, so what one function writes is still stored when the next one
// starts.
class TstAppearanceScreen : public QObject {
    Q_OBJECT

    MemoryPrefsStore prefs;
    std::unique_ptr<ThemeController> theme;
    std::unique_ptr<AppearanceController> look;
    std::unique_ptr<SettingsAppearanceScreenController> page;

private Q_SLOTS:
    void init()
    {
        PrefsStore::setShared(&prefs);
        // The clock is fixed at noon, outside both 22:00–07:00 and the 01:00–02:00 schedule used
        // below, so no result depends on when the tests run.
        theme = std::make_unique<ThemeController>([] { return QTime(12, 0); });
        look = std::make_unique<AppearanceController>();
        page = std::make_unique<SettingsAppearanceScreenController>();
        page->setControllers(theme.get(), look.get());
    }
    void cleanup()
    {
        // The page was handed raw pointers to the other two, so it goes first; the shared store is
        // withdrawn last, once no controller is left that could use it.
        page.reset();
        look.reset();
        theme.reset();
        PrefsStore::setShared(nullptr);
    }

    void radiusLandsOnEvenSteps_data()
    {
        // The rows describe a range of 6 to 26 in steps of 2. 7.0 is halfway between 6 and 8 and
        // goes up, 12.9 is nearer to 12 than to 14, and 3.0 and 40.0 are pulled to the ends.
        QTest::addColumn<double>("dragged");
        QTest::addColumn<double>("stored");
        QTest::newRow("below") << 3.0 << 6.0;
        QTest::newRow("odd rounds up") << 7.0 << 8.0;
        QTest::newRow("between") << 12.9 << 12.0;
        QTest::newRow("top") << 26.0 << 26.0;
        QTest::newRow("above") << 40.0 << 26.0;
    }
    void radiusLandsOnEvenSteps()
    {
        QFETCH(double, dragged);
        QFETCH(double, stored);
        page->setBubbleRadius(dragged);
        QCOMPARE(look->bubbleRadius, stored);
        QCOMPARE(page->radiusText(), QString::number(int(stored)));
    }

    void textScaleLandsOnHundredths_data()
    {
        // The rows fit steps of 0.05 between 0.85 and 1.3: 1.12 is nearer to 1.10 than to 1.15.
        // 0.8999999 must be rounded, since cutting it off would show 89 %.
        QTest::addColumn<double>("dragged");
        QTest::addColumn<QString>("label");
        QTest::newRow("lowest") << 0.85 << "85 %";
        QTest::newRow("below lowest") << 0.5 << "85 %";
        QTest::newRow("float noise") << 0.8999999 << "90 %";
        QTest::newRow("between") << 1.12 << "110 %";
        QTest::newRow("highest") << 1.3 << "130 %";
        QTest::newRow("above") << 2.0 << "130 %";
    }
    void textScaleLandsOnHundredths()
    {
        QFETCH(double, dragged);
        QFETCH(QString, label);
        page->setTextScale(dragged);
        QCOMPARE(page->textScaleText(), label);
        // Exactly a whole number of hundredths, so stored values compare equal.
        QCOMPARE(look->chatTextScale, qRound(look->chatTextScale * 100) / 100.0);
    }

    void accentEqualToAPresetSelectsIt()
    {
        page->setAccent(QColor::fromRgba(0xFF8B6CE7));
        QVERIFY(!page->customAccent());
        QVariantList selected;
        for (const QVariant &p : page->presets())
            if (p.toMap().value("selected").toBool())
                selected << p;
        // Exactly one preset may be marked, so two presets with the same colour would fail here.
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().toMap().value("name").toString(), QStringLiteral("Фиолетовый"));
        page->setAccent(QColor::fromRgba(0x80123456)); // opacity dropped
        QVERIFY(page->customAccent());
        QCOMPARE(look->accent, 0xFF123456u);
    }

    void scheduleTimes()
    {
        QVERIFY(!page->scheduleEnabled());
        QCOMPARE(page->scheduleSubtitle(), L::darkScheduleSubOff());
        page->setScheduleEnabled(true);
        QCOMPARE(page->scheduleSubtitle(), QStringLiteral("22:00–07:00: тёмная тема включается автоматически"));
        // Times are minutes from midnight: 5 is 00:05, and the untouched end stays at 420, which
        // is 7 × 60 or 07:00.
        page->setFromMinutes(5);
        QCOMPARE(theme->fromMinutes(), 5);
        QCOMPARE(theme->toMinutes(), 420);
        QCOMPARE(page->hm(5), QStringLiteral("00:05"));
        // The stored text begins with the enabled flag and the start minute, separated by
        // semicolons. A missing key reads as an empty string and fails the check.
        QVERIFY(prefs.getString(ThemeController::scheduleKey).value_or(QString()).startsWith(QStringLiteral("true;5;")));
        page->setScheduleEnabled(false);
        QCOMPARE(theme->fromMinutes(), 5); // both times kept
    }

    void ownBubbleColour()
    {
        QVERIFY(!page->ownBubbleSet());
        QCOMPARE(page->ownBubbleStart(), QColor::fromRgba(0xFFEFFDDE));
        // Choosing the suggested colour unchanged still counts as setting one: the optional tells
        // "set to this value" from "not set", which the colour alone could not.
        page->setOwnBubble(page->ownBubbleStart());
        QCOMPARE(look->ownBubble, std::optional<quint32>(0xFFEFFDDE));
        page->clearOwnBubble();
        QVERIFY(!look->ownBubble.has_value());
    }

    void resetClearsEverything()
    {
        page->setAccent(QColor::fromRgba(0xFFE05B5B));
        page->setTextScale(1.2);
        look->setChatBackground(42, ChatBackground{});
        // The mode and schedule are set on the theme controller directly, so the reset has to
        // reach state the page did not change itself.
        theme->set(ThemeController::Mode::dark);
        theme->setSchedule(true, 60, 120);
        page->resetAll();
        QCOMPARE(look->accent, 0xFF3390ECu);
        QCOMPARE(look->chatTextScale, 1.0);
        QVERIFY(look->chatBgs.empty());
        QCOMPARE(theme->mode(), ThemeController::Mode::system);
        QVERIFY(!theme->scheduleEnabled());
        QCOMPARE(theme->fromMinutes(), 1320);
        QCOMPARE(theme->toMinutes(), 420);
    }
};

TAVO_TEST_GUILESS_MAIN(TstAppearanceScreen)
#include "tst_appearance_screen.moc"
