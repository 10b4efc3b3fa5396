// Text table, theme schedule, power saver and appearance storage, launch modes and lifecycle;
// the themes' colour roles built from the accent.

#include "app/lifecycle.h"
#include "app/tavo_app.h"
#include "l10n/l10n.h"
#include "session/pin_lock.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "support/manual_scheduler.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "theme/appearance.h"
#include "theme/power_saver.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <map>

using namespace tavo;

namespace {
// Every colour role a view may read from the theme, with the role drawn on it where there is one.
struct RolePair {
    const char *role;
    const char *on;
};
// themeRoles looks these names up as plain strings in the theme's map, so a misspelt role fails
// there as an invalid colour. onSurface stands against six surfaces and the field fill, because
// one text colour has to stay readable on all of them.
constexpr RolePair kRolePairs[] = {
    {"primary", "onPrimary"},
    {"primaryContainer", "onPrimaryContainer"},
    {"secondary", "onSecondary"},
    {"secondaryContainer", "onSecondaryContainer"},
    {"tertiary", "onTertiary"},
    {"tertiaryContainer", "onTertiaryContainer"},
    {"error", "onError"},
    {"errorContainer", "onErrorContainer"},
    {"background", "onBackground"},
    {"surface", "onSurface"},
    {"surfaceContainerLowest", "onSurface"},
    {"surfaceContainerLow", "onSurface"},
    {"surfaceContainer", "onSurface"},
    {"surfaceContainerHigh", "onSurface"},
    {"surfaceContainerHighest", "onSurface"},
    {"fieldFill", "onSurface"},
};

// The largest difference of one colour channel, 0..255.
int channelDistance(const QColor &a, const QColor &b)
{
    // Takes the worst channel, not a sum, and leaves alpha out. #D6E3F7 against #DCE3F5 differs by
    // 6 in red, 0 in green and 2 in blue, which gives 6.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// A call engine whose phase and screen sharing a test sets directly, while the id, the video flag
// and the peer name are fixed. Those fixed values are what the lifecycle rows expect as "call 7 1
// Ann", the 1 being isVideo() printed as an int.
class FakeCall : public CallEngine {
public:
    CallPhase p = CallPhase::idle;
    bool share = false;
    void setSession(TavoSession *) override {}
    void handlePush(const tavo::v1::Envelope &) override {}
    void onSignalingRestored(TavoConnection *) override {}
    // An empty body would return no task at all; the co_return makes this a coroutine that
    // finishes without doing anything.
    QCoro::Task<void> hangUp() override { co_return; }
    CallPhase phase() const override { return p; }
    std::optional<qint64> callId() const override { return 7; }
    bool isVideo() const override { return true; }
    QString peerName() const override { return QStringLiteral("Ann"); }
    bool screenShareActive() const override { return share; }
};
} // namespace

// Mostly table tests: Qt Test runs a slot once for every row that the slot of the same name with
// _data has added, and calls init() before each of those runs. The rows share process-wide state
// (the shared preferences, the locale, AppContext), so whatever a test changes there has to be
// reset by init() or by the test itself.
class TestFrameTables : public QObject {
    Q_OBJECT

private:
    // A member, because setShared() is given its address and the store has to outlive the test
    // that uses it. init() empties it by assignment, which keeps that address.
    MemoryPrefsStore prefs;

private Q_SLOTS:
    void init()
    {
        prefs = MemoryPrefsStore();
        PrefsStore::setShared(&prefs);
        // The locale sits in a process-wide object and would otherwise carry over from the
        // previous test. Tests may rely on starting in Russian.
        LocaleNotifier::I().setValue(QStringLiteral("ru"));
    }

    void pickByCode_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en") << "en" << "b";
        QTest::newRow("ru") << "ru" << "a";
        QTest::newRow("empty") << "" << "a";
        QTest::newRow("de") << "de" << "a";
    }
    // Only the exact code "en" picks the second text; an empty or unknown code falls back to the
    // first. The code has to be in the preferences before loadLocale(), which takes it from there.
    void pickByCode()
    {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        prefs.setString(kLocaleKey, code);
        loadLocale();
        QCOMPARE(pick(QStringLiteral("a"), QStringLiteral("b")), expected);
    }

    void everyEntryHasBothTexts()
    {
        const QStringList names = L::fixedNames();
        // An exact count, so adding or removing a fixed entry means changing this number as well.
        QCOMPARE(names.size(), 148); // plus the seven entries with arguments
        for (const QString &name : names) {
            const L::Pair p = L::fixedPair(name);
            QVERIFY2(!p.ru.isEmpty() && !p.en.isEmpty(), qPrintable(name));
            // Both fragments are looked for as plain substrings, so a Russian text that ends a
            // sentence with 17. would fail as well.
            QVERIFY2(!p.ru.contains(QStringLiteral("ТЗ")) && !p.ru.contains(QStringLiteral("7.")), qPrintable(name));
        }
        // Two keys have to keep the same Russian wording; the English texts may differ.
        QCOMPARE(L::fixedPair(QStringLiteral("customColor")).ru, L::fixedPair(QStringLiteral("ownBubbleCustom")).ru);
    }

    void setLocaleNotifiesAndStores()
    {
        QSignalSpy spy(&LocaleNotifier::I(), &LocaleNotifier::valueChanged);
        // Neither call may signal or store anything: "fr" is not a locale the program has, and
        // "ru" is already the current one after init().
        setLocale(QStringLiteral("fr"));
        setLocale(QStringLiteral("ru"));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!prefs.contains(kLocaleKey));
        setLocale(QStringLiteral("en"));
        // The text functions answer in the locale current at the moment of the call, so a text
        // fetched earlier does not change by itself.
        QCOMPARE(L::navChats(), QStringLiteral("Chats"));
        QCOMPARE(L::bgDim(35), QStringLiteral("Dimming: 35 %"));
        setLocale(QStringLiteral("ru"));
        // One signal for ru to en and one for en back to ru; the two ignored calls at the start
        // add none.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(prefs.getString(kLocaleKey), QStringLiteral("ru"));
        QCOMPARE(L::darkScheduleSubOn(QStringLiteral("22:00–07:00")),
                 QStringLiteral("22:00–07:00: тёмная тема включается автоматически"));
    }

    // Times are minutes since midnight: 22:00 is 22 * 60 = 1320 and 07:00 is 420. A window whose
    // start is later than its end runs over midnight, so 1439 is inside as it is past 1320, and 0
    // is inside as it is before 420.
    void scheduleWindow_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("now");
        QTest::addColumn<bool>("active");
        QTest::newRow("22-07 at 23:59") << 1320 << 420 << 1439 << true;
        QTest::newRow("22-07 at 00:00") << 1320 << 420 << 0 << true;
        QTest::newRow("22-07 at 06:59") << 1320 << 420 << 419 << true;
        // The end minute is already outside: at 420 the window that ends at 420 is over, while 419
        // still counts.
        QTest::newRow("22-07 at 07:00") << 1320 << 420 << 420 << false;
        QTest::newRow("22-07 at 21:59") << 1320 << 420 << 1319 << false;
        QTest::newRow("08-20 at 19:59") << 480 << 1200 << 1199 << true;
        QTest::newRow("08-20 at 20:00") << 480 << 1200 << 1200 << false;
        // Equal start and end make an empty window, not one of a whole day.
        QTest::newRow("10-10 never") << 600 << 600 << 600 << false;
    }
    void scheduleWindow()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, now);
        QFETCH(bool, active);
        QCOMPARE(ThemeController::windowActive(from, to, now), active);
    }

    // The schedule is stored as "enabled;from;to" and the mode as a word, which the rows expect as
    // 0 for system, 1 for light and 2 for dark. A bad time is replaced by its default alone,
    // leaving the other fields as they were read.
    void themeLoad_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<int>("expMode");
        QTest::addColumn<bool>("expOn");
        QTest::addColumn<int>("expFrom");
        QTest::addColumn<int>("expTo");
        QTest::newRow("bad from") << "dark" << "true;abc;420" << 2 << true << 1320 << 420;
        // With a field missing the whole schedule is dropped, so the "true" in front does not
        // count and the schedule stays off.
        QTest::newRow("two fields") << "light" << "true;1320" << 1 << false << 1320 << 420;
        // 1440 would be the midnight after the day's last minute, 1439, so the default 1320 takes
        // its place. The mode word is case sensitive: "Dark" is not known and gives system.
        QTest::newRow("out of range") << "Dark" << "true;1440;420" << 0 << true << 1320 << 420;
        QTest::newRow("good") << "system" << "false;60;120" << 0 << false << 60 << 120;
    }
    void themeLoad()
    {
        QFETCH(QString, mode);
        QFETCH(QString, schedule);
        prefs.setString(ThemeController::modeKey, mode);
        prefs.setString(ThemeController::scheduleKey, schedule);
        // The clock is passed in and stands at noon, so the result does not depend on when the
        // tests run.
        auto theme = ThemeController::load([] { return QTime(12, 0); });
        QTEST(int(theme->mode()), "expMode");
        QTEST(theme->scheduleEnabled(), "expOn");
        QTEST(theme->fromMinutes(), "expFrom");
        QTEST(theme->toMinutes(), "expTo");
        // The ticker has to run exactly while a schedule is enabled, also when that schedule came
        // from the store.
        QCOMPARE(theme->tickerRunning(), theme->scheduleEnabled());
        // Switching off without times keeps the loaded ones and writes them back in repaired form:
        // the row with "abc" ends up stored as "false;1320;420".
        theme->setSchedule(false);
        QCOMPARE(prefs.getString(ThemeController::scheduleKey),
                 QStringLiteral("false;%1;%2").arg(theme->fromMinutes()).arg(theme->toMinutes()));
        QVERIFY(!theme->tickerRunning());
    }

    void scheduleForcesDarkAcrossMidnight()
    {
        QTime clock(23, 30);
        // The lambda captures the clock by reference, so assigning to it later moves the
        // controller's time. effectiveMode() has to follow without a tick in between: 23:30 is
        // minute 1410, inside 22:00 to 07:00, and 07:00 is the first minute outside, where the
        // untouched system mode shows again.
        ThemeController theme([&] { return clock; });
        theme.setSchedule(true, 1320, 420);
        QCOMPARE(theme.effectiveMode(), ThemeController::Mode::dark);
        clock = QTime(7, 0);
        QCOMPARE(theme.effectiveMode(), ThemeController::Mode::system);
    }

    // The stored text is "mode;threshold;five switches", and each part is checked by itself, so
    // one bad part does not cost the others. Thresholds 5 and 50 are taken, while 4 and 60 fall
    // back to 20.
    void powerParse_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("always") << "always;20;1,1,0,1,1" << "always;20;1,1,0,1,1";
        QTest::newRow("threshold 4 ignored") << "off;4;1,1,1,1,1" << "off;20;1,1,1,1,1";
        QTest::newRow("threshold 60 ignored") << "off;60;1,1,1,1,1" << "off;20;1,1,1,1,1";
        QTest::newRow("threshold 5 taken") << "off;5;1,1,1,1,1" << "off;5;1,1,1,1,1";
        // The switches are taken as a group: four of them are too few, so all five keep their
        // default of 1 even though the text says 0.
        QTest::newRow("four switches kept") << "autoByBattery;50;0,0,0,0" << "autoByBattery;50;1,1,1,1,1";
        // An unknown mode becomes off, yet the threshold 30 still applies. Inside a full group of
        // five, a switch that is not a number reads as off.
        QTest::newRow("unknown mode") << "turbo;30;1,x,1,1,1" << "off;30;1,0,1,1,1";
    }
    void powerParse()
    {
        QFETCH(QString, stored);
        PowerSaver saver;
        saver.applyStored(stored);
        // Writing the parsed state out again shows both what was accepted and that a valid text,
        // such as the first row, comes back unchanged.
        QTEST(saver.storedText(), "expected");
    }

    void powerSaving_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("charging");
        QTest::addColumn<bool>("active");
        QTest::newRow("off") << 0 << 5 << false << false;
        // Always ignores the battery, here full and charging. The automatic mode looks at both: it
        // saves at or below the threshold, 20 by default, and not while charging, even at 5 %.
        QTest::newRow("always") << 1 << 100 << true << true;
        QTest::newRow("auto at threshold") << 2 << 20 << false << true;
        QTest::newRow("auto above") << 2 << 21 << false << false;
        QTest::newRow("auto charging") << 2 << 5 << true << false;
    }
    void powerSaving()
    {
        QFETCH(int, mode);
        QFETCH(int, level);
        QFETCH(bool, charging);
        PowerSaver saver;
        saver.mode = PowerMode(mode);
        saver.batteryLevel = level;
        saver.charging = charging;
        QTEST(saver.savingActive(), "active");
        // A fresh PowerSaver has its switches at their defaults, and with those transitions are
        // allowed exactly when saving is inactive.
        QCOMPARE(saver.allowsTransitions(), !saver.savingActive());
    }

    void appearanceJson()
    {
        AppearanceController c;
        // Compares bytes, so the order of the members and the form of the numbers (16.0, not 16)
        // belong to the stored format. Colours are ARGB written in decimal: 4281569516 is
        // 0xFF3390EC.
        QCOMPARE(c.toJson(), QByteArray(R"({"accent":4281569516,"bg":{"type":"standard","color1":4293323758,)"
                                        R"("color2":4291549407,"dim":0.0,"blur":false,"motion":false},)"
                                        R"("bubbleRadius":16.0,"chatTextScale":1.0,"uiAnimations":true,"chatBgs":{}})"));
        // Set by hand to a value that is neither the default 16 nor the 3 in the text, so the
        // check below can tell "left alone" from both "reset" and "applied".
        c.bubbleRadius = 10;
        c.applyJson(R"({"accent":4281569516.0,"bg":{"type":"solid"},"bubbleRadius":3})");
        QCOMPARE(c.bg.type, ChatBackgroundType::standard);
        QCOMPARE(c.bubbleRadius, 10.0);
        // Here the text applies: a fractional background colour is cut to 12, an empty object is
        // enough for a chat's background, and the key "abc", which is no chat id, is skipped.
        c.applyJson(R"({"accent":1,"bg":{"type":"gradient","color1":12.7},"chatBgs":{"42":{},"abc":{}}})");
        QCOMPARE(c.accent, 1u);
        QCOMPARE(c.bg.color1, 12u);
        QCOMPARE(c.chatBgs.size(), size_t(1));
        QCOMPARE(c.chatBgs.front().first, qint64(42));
        // A colour beyond the 64-bit range is a bad member: the text applies up to it.
        c.applyJson(R"({"accent":2,"bg":{"type":"solid","color1":1e300},"bubbleRadius":4})");
        QCOMPARE(c.accent, 2u);
        // The background is replaced as a whole or not at all: "solid" stands before the bad
        // colour in the text, yet the earlier gradient stays.
        QCOMPARE(c.bg.type, ChatBackgroundType::gradient);
        QCOMPARE(c.bg.color1, 12u);
        QCOMPARE(c.bubbleRadius, 10.0);
        // Keys that read as the same chat id give one background, the last in key order.
        c.applyJson(R"({"chatBgs":{"5":{"type":"gradient"}," 5":{"type":"solid"},"05":{"type":"image"}}})");
        // The chats from the text replace the old list, so chat 42 is gone. The three keys sort as
        // " 5", "05", "5" (space before 0 before 5), which makes the gradient of "5" the one that
        // remains.
        QCOMPARE(c.chatBgs.size(), size_t(1));
        QCOMPARE(c.chatBgs.front().first, qint64(5));
        QCOMPARE(c.chatBgs.front().second.type, ChatBackgroundType::gradient);
    }

    void launchMode_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("mode");
        // With both flags present push wins, although the quick reply flag comes first; a flag the
        // program does not know leaves the launch normal.
        QTest::newRow("both") << QStringList{"tavo", "--quick-reply-bg", "--unifiedpush-bg"} << int(LaunchMode::push);
        QTest::newRow("reply") << QStringList{"tavo", "--quick-reply-bg"} << int(LaunchMode::quickReply);
        QTest::newRow("plain") << QStringList{"tavo", "--other"} << int(LaunchMode::normal);
    }
    void launchMode()
    {
        QFETCH(QStringList, args);
        QTEST(int(chooseLaunch(args)), "mode");
    }

    // A step is "pause", "resume" or "+N" for N milliseconds on the manual clock, and the expected
    // list is the exact order of the hook calls. The rows bracket the delay of the service start
    // after a pause: 200 ms is too short for it, 300 ms is enough.
    void lifecycle_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pause signed in") << QStringList{"pause", "+400"} << true << int(CallPhase::idle)
                                         << QStringList{"fg0", "start"};
        // Signed out, the delayed step after a pause stops the service in place of starting it.
        QTest::newRow("pause signed out") << QStringList{"pause", "+400"} << false << int(CallPhase::idle)
                                          << QStringList{"fg0", "stop"};
        QTest::newRow("ringing") << QStringList{"pause", "+300"} << true << int(CallPhase::incoming)
                                 << QStringList{"fg0", "start", "call 7 1 Ann incoming"};
        // Of the call phases used here, only incoming is reported under its own name; an outgoing
        // call that still rings counts as active. The call is reported after the service start.
        QTest::newRow("outgoing is active") << QStringList{"pause", "+300"} << true << int(CallPhase::outgoing)
                                            << QStringList{"fg0", "start", "call 7 1 Ann active"};
        // The resume arrives before the delayed start, which must then be dropped: even after
        // another 1000 ms no "start" appears.
        QTest::newRow("pause then quick resume") << QStringList{"pause", "+200", "resume", "+1000"} << true
                                                 << int(CallPhase::idle)
                                                 << QStringList{"fg0", "fg1", "net", "stop"};
        // A pause within 500 ms of a resume: the resume's stop must not follow the pause's start.
        QTest::newRow("resume then pause") << QStringList{"resume", "+500", "pause", "+2000"} << true
                                           << int(CallPhase::idle)
                                           << QStringList{"fg1", "net", "fg0", "start"};
    }
    void lifecycle()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, signedIn);
        QFETCH(int, phase);
        // The hooks write into one list through references, so it shows the order across different
        // hooks and not just how often each ran.
        QStringList log;
        ManualScheduler scheduler;
        FakeCall call;
        call.p = CallPhase(phase);
        LifecycleHooks hooks;
        hooks.signedIn = [&] { return signedIn; };
        hooks.authRequired = [] { return false; };
        hooks.networkCameBack = [&] { log << "net"; };
        // The engine is handed out even while idle, so it is the phase and not the pointer that
        // decides whether a call is reported.
        hooks.call = [&]() -> const CallEngine * { return &call; };
        hooks.startService = [&] { log << "start"; };
        hooks.stopService = [&] { log << "stop"; };
        hooks.updateCall = [&](qint64 id, bool video, QString peer, QString ph) {
            log << QStringLiteral("call %1 %2 %3 %4").arg(id).arg(int(video)).arg(peer, ph);
        };
        hooks.setForeground = [&](bool on) { log << (on ? "fg1" : "fg0"); };
        AppLifecycle lifecycle(hooks, scheduler);
        // "+400" loses its first character and advances the scheduler by 400. A misspelt word ends
        // up in the same branch and advances by 0, so check the spelling when adding rows.
        for (const QString &step : steps) {
            if (step == "pause")
                lifecycle.onPause();
            else if (step == "resume")
                lifecycle.onResume();
            else
                scheduler.advance(step.mid(1).toInt());
        }
        QTEST(log, "expected");
    }

    void quickReplyEndsWithDoneWhenRestoreFails()
    {
        QStringList log;
        QuickReplyDeps deps;
        deps.makeSession = []() -> QCoro::Task<std::shared_ptr<TavoSession>> {
            // The two lines after the throw are not reached, but the co_return makes the lambda a
            // coroutine. Without it the exception would leave the call itself and not come out
            // where the returned task is awaited.
            throw std::runtime_error("restore failed");
            std::shared_ptr<TavoSession> none;
            co_return none;
        };
        deps.signedIn = [](TavoSession &) { return true; };
        deps.ready = [&]() -> QCoro::Task<void> {
            log << "ready";
            co_return;
        };
        deps.replyEngineDone = [&]() -> QCoro::Task<void> {
            log << "done";
            co_return;
        };
        auto task = runQuickReplyBoot(deps);
        // Waits in the event loop until the log matches. The exact match also shows that "ready"
        // did not run: after a failed restore the boot goes straight to telling the engine it is
        // done.
        QTRY_COMPARE(log, QStringList{"done"});
    }

    void placeKeyAndGate()
    {
        // The sign-in screen shows when the first argument is false, and also when the session
        // needs a new sign-in, even with a known id. Being offline is no reason for it: the
        // account's own place, keyed "5", stays.
        QCOMPARE(TavoAppController::placeKeyFor(false, SessionState::idle, 0), QStringLiteral("login"));
        QCOMPARE(TavoAppController::placeKeyFor(true, SessionState::authRequired, 5), QStringLiteral("login"));
        QCOMPARE(TavoAppController::placeKeyFor(true, SessionState::offline, 5), QStringLiteral("5"));
        // The gate closes only for true and false; a false first argument or a true second one
        // leaves it open.
        QVERIFY(TavoAppController::lockedFor(true, false));
        QVERIFY(!TavoAppController::lockedFor(false, false));
        QVERIFY(!TavoAppController::lockedFor(true, true));
    }

    void buildTheme_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("primary");
        QTest::addColumn<QString>("surface");
        QTest::addColumn<QString>("fill");
        QTest::newRow("light") << false << "#3390ec" << "#ffffff" << "#f1f3f5";
        QTest::newRow("dark") << true << "#7ab7f3" << "#17212b" << "#232e3c";
    }
    void buildTheme()
    {
        QFETCH(bool, dark);
        const AppTheme t = TavoAppController::buildTheme(
            dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light,
            QColor::fromRgba(0xFF3390EC), false);
        QTEST(t.primary.name(), "primary");
        QTEST(t.surface.name(), "surface");
        QTEST(t.fieldFill.name(), "fill");
        QCOMPARE(t.buttonHeight, 48.0);
        QCOMPARE(t.fieldRadius, 14.0);
        QVERIFY(!t.transitions);
    }

    // Both themes over every accent the settings offer and colours at the edges of what a user
    // may pick.
    void themeRoles_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("accent");
        QList<QPair<QByteArray, quint32>> accents;
        for (const AccentPreset &preset : accentPresets())
            accents.append({preset.name.toUtf8(), preset.argb});
        // Hues are undefined for grey, white and black, yellow and blue are extremes of
        // brightness, and the last has alpha 0, which fromRgba() keeps, so the theme has to come
        // out opaque from a transparent accent.
        const QList<QPair<QByteArray, quint32>> edges = {
            {"grey", 0xFF808080},      {"yellow", 0xFFFFFF00}, {"pure blue", 0xFF0000FF},
            {"white", 0xFFFFFFFF},     {"black", 0xFF000000},  {"transparent cyan", 0x0000FFFF},
        };
        accents += edges;
        for (const auto &[name, argb] : accents) {
            QTest::addRow("light %s", name.constData()) << false << QColor::fromRgba(argb);
            QTest::addRow("dark %s", name.constData()) << true << QColor::fromRgba(argb);
        }
    }
    void themeRoles()
    {
        QFETCH(bool, dark);
        QFETCH(QColor, accent);
        const QVariantMap map = TavoAppController::buildTheme(
            dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light, accent, true).toMap();
        // A missing role, or a value stored as text, gives an invalid colour here. Without the
        // type test a string such as "#ffffff" would be converted to a colour and pass unnoticed.
        const auto colour = [&](const char *role) {
            const QVariant v = map.value(QLatin1String(role));
            return v.typeId() == QMetaType::QColor ? v.value<QColor>() : QColor();
        };
        for (const RolePair &pair : kRolePairs) {
            for (const char *role : {pair.role, pair.on}) {
                const QColor c = colour(role);
                QVERIFY2(c.isValid() && c.alpha() == 255, role);
            }
            const QColor back = colour(pair.role);
            const QColor front = colour(pair.on);
            // White on the default #3390EC comes to about 1.05 / 0.317 = 3.3 by the WCAG formula,
            // which is why the primary could not meet the bound of the text roles.
            const qreal ratio = contrastRatio(back, front);
            // On the primary, the accent itself, sit icons and bold button labels: 3 : 1, which
            // the default blue keeps with its white; on every other role text: 4.5 : 1.
            const qreal needed = qstrcmp(pair.role, "primary") == 0 ? 3.0 : 4.5;
            QVERIFY2(ratio >= needed, qPrintable(QStringLiteral("%1 %2 on %3 %4: %5 : 1")
                                                     .arg(QLatin1String(pair.on), front.name(),
                                                          QLatin1String(pair.role), back.name())
                                                     .arg(ratio, 0, 'f', 2)));
            // Containers and surfaces: dark with light content in the dark theme, the other way
            // round in light (the accent colours themselves are mid tones in either).
            const bool accentColour = QByteArrayList{"primary", "secondary", "tertiary", "error"}.contains(pair.role);
            if (accentColour)
                continue;
            // The ratio test above is still needed next to these bounds: in the dark theme
            // luminances just at 0.1 and 0.4 would give no more than 0.45 / 0.15 = 3 : 1.
            const qreal backLight = relativeLuminance(back);
            const qreal frontLight = relativeLuminance(front);
            if (dark)
                QVERIFY2(backLight < 0.1 && frontLight > 0.4, pair.role);
            else
                QVERIFY2(backLight > 0.6 && frontLight < 0.05, pair.role);
        }
        // The surface containers step away from the surface, lowest to highest.
        const char *steps[] = {"surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer",
                               "surfaceContainerHigh", "surfaceContainerHighest"};
        // Compares neighbours strictly, so two equal steps fail as well. Away from the surface
        // means lighter with every step in the dark theme and darker in the light one.
        for (int i = 1; i < int(std::size(steps)); ++i) {
            const qreal lower = relativeLuminance(colour(steps[i - 1]));
            const qreal higher = relativeLuminance(colour(steps[i]));
            QVERIFY2(dark ? higher > lower : higher < lower, steps[i]);
        }
        // The tonal containers take the accent's hue: a coloured accent gives coloured containers.
        if (accent.hsvSaturationF() > 0.3 && accent.valueF() > 0.3) {
            const qreal hue = accent.hsvHueF() * 360;
            const qreal containerHue = colour("primaryContainer").hsvHueF() * 360;
            // Hues lie on a circle, so the plain difference misleads: 350 and 10 differ by 340,
            // which remainder() turns into -20, hence 20 degrees apart.
            const qreal apart = std::abs(std::remainder(hue - containerHue, 360.0));
            QVERIFY2(apart < 40, qPrintable(colour("primaryContainer").name()));
        }
    }

    // With the default accent the light theme looks as the views looked before the theme named
    // these roles (each view's own light colour), and the colours it named before stay as they were.
    void themeRolesKeepLightLook_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QColor>("before");
        QTest::addColumn<int>("tolerance");
        // The old colour is part of the row's name because a role can appear twice in one theme
        // with different colours, and the names should stay distinct.
        const auto row = [](bool dark, const char *role, const char *before, int tolerance) {
            QTest::addRow("%s %s %s", dark ? "dark" : "light", role, before)
                << dark << QString::fromLatin1(role) << QColor(QLatin1String(before)) << tolerance;
        };
        // Each view's own light colour where the theme named no such role.
        row(false, "secondaryContainer", "#D6E3F7", 8);
        // Two views used different blues for what is now one role, and the colour has to lie
        // within 8 of both. For red, 214 and 220, that leaves 212 to 222.
        row(false, "secondaryContainer", "#DCE3F5", 8);
        row(false, "onSecondaryContainer", "#0F1D2E", 8);
        row(false, "primaryContainer", "#D6E3FF", 8);
        row(false, "onPrimaryContainer", "#001B3E", 8);
        row(false, "surfaceContainerHigh", "#E8EAEE", 8);
        row(false, "surfaceContainerHigh", "#EEF0F2", 8);
        row(false, "surfaceContainerLow", "#F4F5F7", 0);
        row(false, "onPrimary", "#FFFFFF", 0);
        // The colours the theme gave already.
        const QList<std::tuple<const char *, const char *, const char *>> fixed = {
            {"primary", "#3390EC", "#7AB7F3"},
            {"surface", "#FFFFFF", "#17212B"},
            {"onSurface", "#1A1C1E", "#E6E9ED"},
            {"onSurfaceVariant", "#5F6B76", "#9AA6B2"},
            {"fieldFill", "#F1F3F5", "#232E3C"},
            {"error", "#BA1A1A", "#FFB4AB"},
            {"outline", "#73777F", "#8D9199"},
            {"outlineVariant", "#C3C7CF", "#43474E"},
            {"secondary", "#545F71", "#BCC7DB"},
            {"tertiary", "#6E5676", "#DBBCE1"},
            {"surfaceContainerHighest", "#E2E5EA", "#2B3644"},
            {"errorContainer", "#FFDAD6", "#93000A"},
            {"onErrorContainer", "#410002", "#FFDAD6"},
        };
        // Inside this loop dark is the role's dark colour as text, not a flag. Tolerance 0 means
        // these colours may not move at all.
        for (const auto &[role, light, dark] : fixed) {
            row(false, role, light, 0);
            row(true, role, dark, 0);
        }
    }
    void themeRolesKeepLightLook()
    {
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(QColor, before);
        QFETCH(int, tolerance);
        const QVariantMap map = TavoAppController::buildTheme(
            dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light,
            QColor::fromRgba(0xFF3390EC), true).toMap();
        // A role absent from the map gives an invalid colour whose channels read 0. No colour in
        // the table is that close to black, so a missing name fails too.
        const QColor now = map.value(role).value<QColor>();
        QVERIFY2(channelDistance(now, before) <= tolerance, qPrintable(now.name()));
    }

    // Tones run from 0 for black to 100 for white, and values beyond are clamped. NaN and infinity
    // are not clamped but give black, so positive infinity does not become white.
    void tonalPalette_data()
    {
        QTest::addColumn<qreal>("tone");
        QTest::addColumn<QString>("grey");
        QTest::newRow("black") << 0.0 << "#000000";
        QTest::newRow("middle") << 50.0 << "#777777";
        QTest::newRow("white") << 100.0 << "#ffffff";
        QTest::newRow("below") << -20.0 << "#000000";
        QTest::newRow("above") << 150.0 << "#ffffff";
        QTest::newRow("nan") << qQNaN() << "#000000";
        QTest::newRow("infinite") << qInf() << "#000000";
    }
    void tonalPalette()
    {
        QFETCH(qreal, tone);
        // A grey seed has no hue to colour the tone with, so the result stays grey although a
        // chroma of 40 is asked for.
        QTEST(TonalPalette::of(QColor(0x80, 0x80, 0x80), 40).tone(tone).name(), "grey");
        // A tone keeps its lightness whatever the hue and chroma: the gamut takes the chroma.
        const qreal luminance = relativeLuminance(TonalPalette::of(QColor(0x80, 0x80, 0x80), 40).tone(tone));
        // A chroma of 200 is far more than these colours can show at any tone, so it has to be
        // reduced. The luminance must still match the grey's within 0.01, which lets contrast be
        // planned from tones alone.
        for (const QColor seed : {QColor(Qt::blue), QColor(Qt::yellow), QColor(Qt::red), QColor(Qt::cyan)})
            QVERIFY(std::abs(relativeLuminance(TonalPalette::of(seed, 200).tone(tone)) - luminance) < 0.01);
        // Black and white give the largest ratio there is, (1 + 0.05) / (0 + 0.05) = 21; rounding
        // takes care of the floating point error.
        QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white)), 21);
        QCOMPARE(contrastRatio(Qt::white, Qt::black), contrastRatio(Qt::black, Qt::white));
    }

    // The mark on a colour that is no theme role (a swatch) reads on it, whatever the colour.
    void readableOn_data()
    {
        QTest::addColumn<QColor>("fill");
        for (const AccentPreset &preset : accentPresets())
            QTest::newRow(preset.name.toUtf8().constData()) << QColor::fromRgba(preset.argb);
        // #777777 is close to the hardest case, since neither white (about 4.5 : 1) nor black
        // (about 4.7 : 1) stands out from it much.
        for (const char *name : {"white", "black", "yellow", "#777777", "#EFFDDE", "#7AB7F3", "#FFB4AB"})
            QTest::newRow(name) << QColor(QLatin1String(name));
    }
    void readableOn()
    {
        QFETCH(QColor, fill);
        // The tavo:: is needed: inside the class the plain name means this slot, which hides the
        // free function. The better of pure black and white gives any fill at least the square
        // root of 21, about 4.58, so a bound of 4 can be met for every colour.
        QVERIFY(contrastRatio(fill, tavo::readableOn(fill)) > 4);
    }

    // A lock that cannot read its state covers an account, never the sign-in screen (which has
    // nothing to hide and offers the start's new try).
    void unreadableLockLeavesSignInReachable()
    {
        MemorySecureStore secure;
        MemoryPrefsStore prefs;
        // Has to come before the lock is made, so that its first read of the store already fails.
        secure.setUnavailable(true);
        PinLock lock(secure, prefs);
        // The controller takes the lock from the context while it is constructed, so the pointer
        // is set just for that line and then cleared; otherwise later tests would find a pointer
        // to a destroyed local. The lock is declared first and therefore outlives the controller.
        AppContext::I().pin = &lock;
        TavoAppController app;
        AppContext::I().pin = nullptr;
        QTRY_VERIFY(lock.ready());
        // The lock itself stays closed and reports ready, while the controller, whose place is the
        // sign-in screen, does not count as locked.
        QVERIFY(lock.locked());
        QCOMPARE(app.placeKey(), QStringLiteral("login"));
        QVERIFY(app.lockReady());
        QVERIFY(!app.locked());
    }

    void lockedTapOpensAfterUnlock()
    {
        MemorySecureStore secure;
        MemoryPrefsStore prefs;
        PinLockEnvironment env = PinLockEnvironment::standard();
        env.iterations = 1000;
        PinLock lock(secure, prefs, env);
        // Until the lock has read its state the gate stays closed.
        QVERIFY(lock.locked());
        AppContext::I().pin = &lock;
        TavoAppController app;
        AppContext::I().pin = nullptr;
        QTRY_VERIFY(app.lockReady());
        // The lock has now read an empty store, and with no PIN set there is nothing to hold the
        // gate closed.
        QVERIFY(!app.locked());
        // Waits until the PIN is set, because lockNow() below relies on it. The spy is made after
        // this, so it does not count signals from setting the PIN.
        waitTask(lock.setPin(QStringLiteral("1234")));
        QSignalSpy locks(&app, &TavoAppController::lockChanged);
        lock.lockNow();
        QVERIFY(app.locked());
        QVERIFY(locks.count() >= 1);

        QSignalSpy spy(&app, &TavoAppController::chatRequested);
        // A chat asked for while locked, as from a tapped notification, is held back without a
        // signal. The unlock then releases it once, with its id 9 intact.
        app.openChat(9);
        QCOMPARE(spy.count(), 0);
        lock.unlock();
        QVERIFY(!app.locked());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toLongLong(), 9);
    }
};

// The .moc include has to follow the class: Q_OBJECT is used in a .cpp here, so the generated code
// needs the full definition above it.
TAVO_TEST_GUILESS_MAIN(TestFrameTables)
#include "tst_frame_tables.moc"
