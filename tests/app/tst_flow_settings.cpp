// The settings tab in the program's real window (support/flow_harness.h) against the stateful test
// server: the account's header; favourites opening the conversation; the storage screen measuring
// and listing traffic; the about row's hidden server dialog (seven taps, trimmed and blank
// addresses); sign-out through its confirmation.

#include "state_handlers.h"
#include "session/pin_lock.h"
#include "store/dev_server.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "theme/appearance.h"
#include "theme/power_saver.h"
#include "theme/theme_controller.h"
#include "store/prefs_store.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;

// Drives the settings pages by object name, through real clicks and typed keys for most steps. The
// harness is rebuilt around every test with an account and a launched but signed-out program, so
// each test calls openSettings first to sign in and reach the tab. Rows further down are brought
// into view with reveal before they are clicked, and waits separate a click from the check of its
// effect. Results are read from the items' properties and, where a choice is stored, also from the
// objects behind the pages, such as PowerSaver, ThemeController and PinLock. Those are reached
// through static accessors rather than the harness, so some tests reset them by hand.
class TestFlowSettings : public QObject {
    Q_OBJECT

private:
    // Made in init and dropped in cleanup, which QtTest runs around every data row too, so no
    // window or server is carried from one row to the next.
    std::unique_ptr<FlowHarness> flow;
    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    // Expects the launched, signed-out program that init leaves. The chain stops at the first step
    // that fails, so the caller's QVERIFY covers sign-in, the click on the tab and the arrival of
    // the page together.
    bool openSettings()
    {
        return flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"))
            && flow->click(QStringLiteral("tabSettings")) && flow->waitFind(QStringLiteral("settingsHomeScreen"));
    }
    // Gives an empty string both for an item that isn't there and for one without a text property,
    // so a comparison with real text fails instead of dereferencing null.
    QString text(const QString &objectName) const
    {
        QQuickItem *item = flow->find(objectName);
        return item ? item->property("text").toString() : QString();
    }
    // Scrolls the page's list so that the item shows, as a user's wheel would.
    bool reveal(const QString &objectName)
    {
        // Waits for the item rather than just looking it up, because the page that holds it may
        // have only just been opened.
        QQuickItem *item = flow->waitFind(objectName);
        if (!item)
            return false;
        // Climbs to the nearest scrolling ancestor. The class is matched by name, which also
        // accepts types derived from it, such as a ListView. With no such ancestor nothing is
        // scrolled and the result depends on waitIdle alone.
        for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (p->inherits("QQuickFlickable")) {
                // Mapping into the content item gives a position that doesn't depend on how far
                // the list is already scrolled.
                const qreal y = item->mapToItem(p->property("contentItem").value<QQuickItem *>(), QPointF()).y();
                // Puts the item's top at half the view's height: for y = 900 in a view 600 high,
                // contentY becomes 600. An item near the start, say y = 100, would give -200 and
                // is held at 0.
                p->setProperty("contentY", qMax<qreal>(0, y - p->height() / 2));
                break;
            }
        }
        return flow->waitIdle();
    }
    // Existence alone isn't enough: the field may be found while its dialog is hidden, so
    // visibility decides.
    bool dialogOpen() const
    {
        QQuickItem *field = flow->find(QStringLiteral("serverField"));
        return field && field->isVisible();
    }

private Q_SLOTS:
    // A QVERIFY that fails here makes QtTest skip the test function, so no test goes on with a
    // program that did not launch.
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        // The account has to exist on the server before openSettings signs in with the same name
        // and password.
        ts::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"), QStringLiteral("Bob"),
                          kPassword);
        QVERIFY(flow->launch());
    }
    void cleanup() { flow.reset(); }
    // Runs once, after the last cleanup, when the final harness is already destroyed; warnings
    // given during its teardown can therefore be counted as well.
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void headerShowsTheAccount()
    {
        QVERIFY(openSettings());
        // Retried because the name may be filled in after the page itself is found.
        QTRY_COMPARE(text(QStringLiteral("settingsName")), QStringLiteral("Bob"));
        QVERIFY(flow->find(QStringLiteral("settingsQrButton"))->isEnabled());
    }

    // Every entry opens its page on the navigator, and back returns to the settings.
    void entriesOpenTheirPages_data()
    {
        // The rows below stream plain literals; QtTest turns them into QString, which the column
        // type must match for QFETCH to work.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("page");
        QTest::newRow("header") << "settingsProfileHeader" << "profileScreen";
        QTest::newRow("QR card") << "settingsQrButton" << "profileQrScreen";
        QTest::newRow("my profile") << "settingsMyProfile" << "profileScreen";
        QTest::newRow("devices") << "settingsDevices" << "devicesScreen";
        QTest::newRow("notifications") << "settingsNotifications" << "settingsNotificationsScreen";
        QTest::newRow("privacy") << "settingsPrivacy" << "settingsPrivacyScreen";
        QTest::newRow("appearance") << "settingsAppearance" << "settingsAppearanceScreen";
        QTest::newRow("storage") << "settingsStorage" << "settingsStorageScreen";
        QTest::newRow("power") << "settingsPower" << "settingsPowerScreen";
        QTest::newRow("language") << "settingsLanguage" << "settingsLanguageScreen";
        QTest::newRow("emoji sets") << "settingsEmoji" << "emojiSettingsScreen";
    }
    void entriesOpenTheirPages()
    {
        QFETCH(QString, entry);
        QFETCH(QString, page);
        QVERIFY(openSettings());
        QVERIFY(reveal(entry));
        QVERIFY(flow->click(entry));
        QQuickItem *opened = flow->waitFind(page);
        QVERIFY(opened);
        // Lets the opening page settle so that the next click meets the back button at its final
        // place.
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("backButton")));
        // Going back is proved by the page no longer being found, which asks for its removal and
        // not just for it being covered.
        QVERIFY(flow->waitFor([this, page] { return !flow->find(page); }));
    }

    void favoritesOpensTheChat()
    {
        QVERIFY(openSettings());
        QVERIFY(flow->click(QStringLiteral("settingsFavorites")));
        QQuickItem *chat = flow->waitFind(QStringLiteral("chatScreen"));
        QVERIFY(chat);
        // A missing chatId property also converts to 0, so this rejects both a chat without an id
        // and a page without the property.
        QVERIFY(chat->property("chatId").toLongLong() != 0);
    }

    void storageScreenMeasures()
    {
        QVERIFY(openSettings());
        QVERIFY(flow->click(QStringLiteral("settingsStorage")));
        QVERIFY(flow->waitFind(QStringLiteral("settingsStorageScreen")));
        // The ring's visibility is the sign that figures are ready; the used amount is read only
        // after it.
        QVERIFY(flow->waitFor([this] {
            QQuickItem *ring = flow->find(QStringLiteral("storageRing"));
            return ring && ring->isVisible();
        }));
        QVERIFY(!text(QStringLiteral("storageUsed")).isEmpty());
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("settingsStorageScreen")); }));
    }

    void sevenTapsOpenTheServerDialog()
    {
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsAbout")));
        // Stops one tap short of the limit, so the check after the loop and the seventh tap pin
        // the threshold from both sides.
        for (int i = 0; i < 6; ++i)
            QVERIFY(flow->click(QStringLiteral("settingsAbout")));
        QVERIFY(!dialogOpen());
        QVERIFY(flow->click(QStringLiteral("settingsAbout")));
        QVERIFY(flow->waitFor([this] { return dialogOpen(); }));
        // Pre-filled with the stored address (the harness points the program at its server).
        QCOMPARE(text(QStringLiteral("serverField")), flow->server().wsUrl());
        // Typing adds to what the field holds, so the pre-filled address must be emptied first.
        flow->find(QStringLiteral("serverField"))->setProperty("text", QString());
        QVERIFY(flow->type(QStringLiteral("serverField"), QStringLiteral("  ws://127.0.0.1:9/ws  ")));
        QVERIFY(flow->click(QStringLiteral("serverSave")));
        QVERIFY(flow->waitFor([this] { return !dialogOpen(); }));
        // Compared as an optional, so a missing override fails as surely as one that kept the
        // spaces around the address.
        QCOMPARE(DevServerOverride::load(), std::optional<QString>(QStringLiteral("ws://127.0.0.1:9/ws")));

        // The count starts again: seven more open it once more, with the trimmed address.
        for (int i = 0; i < 7; ++i)
            QVERIFY(flow->click(QStringLiteral("settingsAbout")));
        QVERIFY(flow->waitFor([this] { return dialogOpen(); }));
        QCOMPARE(text(QStringLiteral("serverField")), QStringLiteral("ws://127.0.0.1:9/ws"));
        QQuickItem *field = flow->find(QStringLiteral("serverField"));
        // Spaces only, set directly: saving them must remove the override, and the last check asks
        // for the key to be absent, not for an empty value under it.
        field->setProperty("text", QStringLiteral("   "));
        QVERIFY(flow->click(QStringLiteral("serverSave")));
        QVERIFY(flow->waitFor([this] { return !dialogOpen(); }));
        QVERIFY(!PrefsStore::shared().contains(DevServerOverride::storageKey));
    }

    void powerThresholdChips()
    {
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsPower")));
        QVERIFY(flow->click(QStringLiteral("settingsPower")));
        QVERIFY(flow->waitFind(QStringLiteral("settingsPowerScreen")));
        // The chips exist only in the automatic mode, so here they must not be found at all;
        // choosing that mode creates them.
        QVERIFY(!flow->find(QStringLiteral("thresholdChip20")));
        QVERIFY(flow->click(QStringLiteral("powerModeAuto")));
        QVERIFY(flow->waitFind(QStringLiteral("thresholdChip20")));
        // Relies on the threshold standing at 20 when the test begins.
        QTRY_VERIFY(flow->find(QStringLiteral("thresholdChip20"))->property("selected").toBool());
        // A stored threshold none of the chips offers selects none of them.
        PowerSaver::I().update([](PowerSaver &saver) { saver.thresholdPercent = 25; });
        // 25 lies between the chips 20 and 30. Chip 20, selected a moment ago, has to let go, and
        // no neighbour may be picked as the nearest value.
        for (int value : {10, 15, 20, 30, 50})
            QTRY_VERIFY(!flow->find(QStringLiteral("thresholdChip%1").arg(value))->property("selected").toBool());
        QVERIFY(flow->click(QStringLiteral("thresholdChip30")));
        QTRY_COMPARE(PowerSaver::I().thresholdPercent, 30);
        // Leaving the automatic mode takes the chips away again, including the one just selected.
        QVERIFY(flow->click(QStringLiteral("powerModeOff")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("thresholdChip30")); }));
    }

    void englishSwitchesTheLanguagePage()
    {
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsLanguage")));
        QVERIFY(flow->click(QStringLiteral("settingsLanguage")));
        // The same item is kept through both switches, so the title has to change on the open
        // page, without reopening it.
        QQuickItem *pageItem = flow->waitFind(QStringLiteral("settingsLanguageScreen"));
        QVERIFY(pageItem);
        QCOMPARE(pageItem->property("title").toString(), QStringLiteral("Язык"));
        QVERIFY(flow->click(QStringLiteral("language_en")));
        QTRY_COMPARE(pageItem->property("title").toString(), QStringLiteral("Language"));
        QVERIFY(text(QStringLiteral("languageNote")).startsWith(QStringLiteral("The interface")));
        QCOMPARE(flow->prefs().getString(QStringLiteral("tavo.locale")), std::optional<QString>(QStringLiteral("en")));
        // Besides checking the way back, this restores Russian, which the later tests' expected
        // texts are written in.
        QVERIFY(flow->click(QStringLiteral("language_ru")));
        QTRY_COMPARE(pageItem->property("title").toString(), QStringLiteral("Язык"));
    }

    // The page's own dialogs: the own-bubble colour applied unchanged is exactly its starting
    // colour; a start of the dark schedule picked as 00:05 is stored as 5 minutes.
    void appearanceDialogs()
    {
        // Clears any chosen colour first, so the picker opens on its default and the value
        // expected below is fixed.
        AppearanceController::I().update([](AppearanceController &c) { c.ownBubble.reset(); });
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsAppearance")));
        QVERIFY(flow->click(QStringLiteral("settingsAppearance")));
        QVERIFY(flow->waitFind(QStringLiteral("settingsAppearanceScreen")));

        QVERIFY(reveal(QStringLiteral("ownBubblePick")));
        QVERIFY(flow->click(QStringLiteral("ownBubblePick")));
        QVERIFY(flow->waitFor([this] {
            QQuickItem *apply = flow->find(QStringLiteral("colorApply"));
            return apply && apply->isVisible();
        }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("colorApply")));
        // Exact equality shows that the colour passes through the picker with no rounding in any
        // channel.
        QTRY_COMPARE(AppearanceController::I().ownBubble, std::optional<quint32>(0xFFEFFDDE));
        QVERIFY(flow->waitFind(QStringLiteral("ownBubbleSwatch")));
        // The dialog's items may be destroyed or merely hidden when it closes; either counts, and
        // the steps below need it out of the way.
        QVERIFY(flow->waitFor([this] {
            QQuickItem *apply = flow->find(QStringLiteral("colorApply"));
            return !apply || !apply->isVisible();
        }));

        QVERIFY(reveal(QStringLiteral("darkSchedule")));
        QVERIFY(flow->click(QStringLiteral("darkSchedule")));
        QVERIFY(flow->waitFind(QStringLiteral("darkTo")));
        // The two time rows have just appeared and moved what follows: bring the start row into
        // view once the layout has settled.
        QVERIFY(flow->waitIdle());
        QVERIFY(reveal(QStringLiteral("darkFrom")));
        // Emits the row's clicked signal directly, so the step doesn't depend on where the row
        // lies; invokeMethod returns false if the item has no such signal.
        QVERIFY(QMetaObject::invokeMethod(flow->find(QStringLiteral("darkFrom")), "clicked"));
        QVERIFY(flow->waitFor([this] {
            QQuickItem *ok = flow->find(QStringLiteral("timeOk"));
            return ok && ok->isVisible();
        }));
        QVERIFY(flow->waitIdle());
        QQuickItem *hours = flow->find(QStringLiteral("timeHours"));
        QQuickItem *minutes = flow->find(QStringLiteral("timeMinutes"));
        // Each index equals the value it stands for, so 0 and 5 mean 00:05.
        hours->setProperty("currentIndex", 0);
        minutes->setProperty("currentIndex", 5);
        // Both wheels must hold their values before Enter, or another time could be accepted.
        QTRY_COMPARE(hours->property("currentIndex").toInt(), 0);
        QTRY_COMPARE(minutes->property("currentIndex").toInt(), 5);
        // Enter accepts (the hours have the focus).
        flow->key(Qt::Key_Return);
        // Minutes since midnight: 0 * 60 + 5 = 5. Swapped wheels would give 5 * 60 + 0 = 300.
        QTRY_COMPARE(ThemeController::current()->fromMinutes(), 5);
        QTRY_COMPARE(flow->find(QStringLiteral("darkFrom"))->property("value").toString(), QStringLiteral("00:05"));
    }

    // The code-password from the privacy page: a first code of three digits is refused, four set
    // it; a change asks for the current code, then the new one (which then opens the lock, the
    // old one not); disabling with a wrong code keeps it.
    void pinFromThePrivacyPage()
    {
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsPrivacy")));
        QVERIFY(flow->click(QStringLiteral("settingsPrivacy")));
        QVERIFY(flow->waitFind(QStringLiteral("settingsPrivacyScreen")));
        // One lock shared by the process, so the test first checks that no code is set and removes
        // its own at the end.
        PinLock &lock = PinLock::instance();
        QVERIFY(!lock.hasPin());
        QVERIFY(!flow->find(QStringLiteral("pinLockNow"))->isEnabled());

        // Waits for focus before typing, since keys go to the focused item. The comma expression
        // makes the Return step count as true, and it is reached only if the typing succeeded.
        auto enterCode = [this](const QString &code) {
            QQuickItem *field = flow->waitFind(QStringLiteral("codeField"));
            return field && flow->waitFor([field] { return field->isVisible() && field->hasActiveFocus(); })
                && flow->waitIdle() && flow->type(QStringLiteral("codeField"), code)
                && (flow->key(Qt::Key_Return), true);
        };
        auto dialogGone = [this] {
            return flow->waitFor([this] {
                QQuickItem *field = flow->find(QStringLiteral("codeField"));
                return !field || !field->isVisible();
            });
        };
        // Reads the message property whether or not the bar is showing, so an earlier message can
        // still be returned.
        auto snack = [this] {
            QQuickItem *bar = flow->find(QStringLiteral("snackBar"));
            return bar ? bar->property("message").toString() : QString();
        };

        QVERIFY(reveal(QStringLiteral("pinSet")));
        QVERIFY(flow->click(QStringLiteral("pinSet")));
        QVERIFY(enterCode(QStringLiteral("123")));
        QTRY_COMPARE(snack(), QStringLiteral("Код должен быть от 4 цифр"));
        QVERIFY(!lock.hasPin());
        QVERIFY(dialogGone());

        QVERIFY(flow->click(QStringLiteral("pinSet")));
        QVERIFY(enterCode(QStringLiteral("1234")));
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Код-пароль установлен"), 10000);
        QVERIFY(lock.hasPin());
        QVERIFY(dialogGone());

        // The change ends with the same message as the first setting; without clearing it, the
        // later comparison would pass at once on the old text.
        flow->find(QStringLiteral("snackBar"))->setProperty("message", QString());
        QVERIFY(flow->click(QStringLiteral("pinSet")));
        QVERIFY(enterCode(QStringLiteral("1234")));
        // The current code checked out: the second dialog takes the new one.
        QVERIFY(flow->waitFor([this] {
            // An empty field tells the second dialog from the first, which still holds 1234 while
            // that code is being checked.
            QQuickItem *field = flow->find(QStringLiteral("codeField"));
            return field && field->isVisible() && field->property("text").toString().isEmpty();
        }, 10000));
        QVERIFY(enterCode(QStringLiteral("5678")));
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Код-пароль установлен"), 10000);
        // Asks the lock itself, beyond the message: the new code must open it and the old one must
        // no longer do so.
        QVERIFY(waitTask(lock.verifyPin(QStringLiteral("5678"))));
        QVERIFY(!waitTask(lock.verifyPin(QStringLiteral("1234"))));
        QVERIFY(dialogGone());

        QVERIFY(reveal(QStringLiteral("pinDisable")));
        QVERIFY(flow->click(QStringLiteral("pinDisable")));
        // A wrong code of valid length, so the refusal comes from the comparison and not from the
        // length rule.
        QVERIFY(enterCode(QStringLiteral("0000")));
        QTRY_COMPARE_WITH_TIMEOUT(snack(), QStringLiteral("Код неверен — PIN остался"), 10000);
        QVERIFY(lock.hasPin());
        // Leaves the shared lock without a code for the test that follows.
        waitTask(lock.removePin());
    }

    void signOutAsksFirst()
    {
        QVERIFY(openSettings());
        QVERIFY(reveal(QStringLiteral("settingsLogout")));
        QVERIFY(flow->click(QStringLiteral("settingsLogout")));
        QQuickItem *yes = flow->waitFind(QStringLiteral("confirmYes"));
        QVERIFY(yes);
        // The button can be found before its dialog is shown, so the click waits for it to be
        // visible.
        QVERIFY(flow->waitFor([yes] { return yes->isVisible(); }));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        // The sign-out is judged by its visible result, the login page taking over.
        QVERIFY(flow->waitFind(QStringLiteral("loginScreen")));
    }
};

TAVO_TEST_MAIN(TestFlowSettings)
#include "tst_flow_settings.moc"
