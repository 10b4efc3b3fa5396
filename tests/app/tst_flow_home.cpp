// The home shell in the program's real window (support/flow_harness.h) against the stateful test
// server: signing in lands on the chats tab; a signed-in start's first frame draws every tab's
// icon in the bottom bar; the other tabs' views come as each is first selected,
// in the frame that shows it, with the state their loads brought from the start; tabs keep their
// screens; back on another tab selects
// chats, and with a page above the shell closes only that page (a tab's popup closes first); the
// badges of missed calls and unread messages, the calls tab clearing its own; the conversation
// page opened by the root navigator and by a notification, with its title and its way back; and
// the links the desktop hands over: a QR sign-in confirmed in the dialog (a device name that
// would turn the warning around or push the answers out of the window shown clean, the answers in
// view), a profile link opening
// the profile page, and a flood of links that asks one question of a kind at a time.

#include "extra_world.h"
#include "native/background_bridge.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "text/file_names.h"
#include "text/links.h"

#include "app/launch.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tavo;
namespace ts = tavo::testserver;
using E = ts::Envelope;

class TestFlowHome : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 bob = 0;
    qint64 ann = 0;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    bool signInAsBob()
    {
        return flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"));
    }
    int tab() const { return flow->shell() ? flow->shell()->property("currentTab").toInt() : -1; }
    TavoSession *session() const { return flow->app()->session(); }
    // Opens a chat the way every screen does: the root navigator's openChat.
    bool openChat(qint64 chatId)
    {
        QObject *nav = flow->navigator();
        QVariant page;
        return nav && QMetaObject::invokeMethod(nav, "openChat", Q_RETURN_ARG(QVariant, page), Q_ARG(QVariant, chatId))
            && page.value<QObject *>() != nullptr;
    }
    int depth() const
    {
        QObject *nav = flow->navigator();
        return nav ? nav->property("depth").toInt() : -1;
    }
    void back(const QString &way) { QVERIFY(flow->goBack(way)); }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void signInShowsChats()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        QCOMPARE(tab(), 2);
        QVERIFY(flow->find(QStringLiteral("chatListScreen")));
        QVERIFY(!flow->find(QStringLiteral("contactsScreen")));
        QVERIFY(!flow->find(QStringLiteral("callsScreen")));
        QVERIFY(!flow->find(QStringLiteral("settingsHomeScreen")));
        QCOMPARE(flow->find(QStringLiteral("bottomBar"))->height(), 64.0);
        QVERIFY(!flow->find(QStringLiteral("tabChatsBadge")));
        QVERIFY(!flow->find(QStringLiteral("tabCallsBadge")));
    }

    // The chats tab alone is made with the shell. Another tab's view comes as the tab is first
    // selected: the first frame after the click draws it, with what the tab's state loaded from
    // the shell's start (the contacts here: no progress indicator, the row at once).
    void tabsAreMadeWhenFirstSelected()
    {
        flow->server().state().extra.contacts[bob] = {ann};
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        // The tabs' loads, started with the shell, have ended before their views are there.
        QVERIFY(flow->waitFor([this] { return session()->contactList().has_value() && session()->callHistoryList().has_value(); }));
        QQuickWindow *window = flow->window();
        const QStringList tabs{QStringLiteral("tabContacts"), QStringLiteral("tabCalls"), QStringLiteral("tabSettings")};
        const QStringList screens{QStringLiteral("contactsScreen"), QStringLiteral("callsScreen"),
                                  QStringLiteral("settingsHomeScreen")};
        const QList<int> indices{0, 1, 3};
        for (const QString &screen : screens)
            QVERIFY2(!window->findChild<QQuickItem *>(screen), qPrintable(screen));
        for (int i = 0; i < tabs.size(); ++i) {
            QVERIFY(flow->waitIdle());
            // What the first frame after the tab's change holds, read as the scene graph takes it.
            auto seen = std::make_shared<std::optional<bool>>();
            const QString screen = screens[i];
            const QString row = QStringLiteral("contactRow_%1").arg(ann);
            const bool contacts = i == 0;
            const int index = indices[i];
            const QMetaObject::Connection frame = connect(window, &QQuickWindow::beforeSynchronizing, this, [=, this] {
                if (tab() == index && !seen->has_value())
                    *seen = flow->find(screen) && (!contacts || (flow->find(row) && !flow->find(QStringLiteral("contactsLoading"))));
            }, Qt::DirectConnection);
            QVERIFY(flow->click(tabs[i]));
            QVERIFY(flow->waitFor([seen] { return seen->has_value(); }));
            disconnect(frame);
            QVERIFY2(seen->value(), qPrintable(screen));
            // Each stays made, the others not yet.
            for (int k = i + 1; k < screens.size(); ++k)
                QVERIFY2(!window->findChild<QQuickItem *>(screens[k]), qPrintable(screens[k]));
        }
        // It works: a tap on the contact opens the profile; back goes to the tab.
        QVERIFY(flow->click(QStringLiteral("tabContacts")));
        QVERIFY(flow->click(QStringLiteral("contactRow_%1").arg(ann)));
        QVERIFY(flow->waitFind(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->waitIdle());
        back(QStringLiteral("Escape"));
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
        QVERIFY(flow->waitFind(QStringLiteral("contactsScreen")));
    }

    // Each tab's screen is made once and kept; only the selected one is drawn.
    void tabsKeepTheirScreens()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        QQuickItem *chats = flow->find(QStringLiteral("chatListScreen"));
        QVERIFY(chats);
        const QStringList tabs{QStringLiteral("tabContacts"), QStringLiteral("tabCalls"), QStringLiteral("tabSettings")};
        const QStringList screens{QStringLiteral("contactsScreen"), QStringLiteral("callsScreen"),
                                  QStringLiteral("settingsHomeScreen")};
        QList<QQuickItem *> seen;
        for (int i = 0; i < tabs.size(); ++i) {
            QVERIFY(flow->click(tabs[i]));
            QQuickItem *screen = flow->waitFind(screens[i]);
            QVERIFY(screen);
            seen.append(screen);
            QVERIFY(!chats->isVisible());
            QVERIFY(!flow->find(QStringLiteral("chatListScreen")));
        }
        QVERIFY(flow->click(QStringLiteral("tabChats")));
        QCOMPARE(flow->waitFind(QStringLiteral("chatListScreen")), chats);
        for (int i = 0; i < tabs.size(); ++i) {
            QVERIFY(!seen[i]->isVisible());
            QVERIFY(flow->click(tabs[i]));
            QCOMPARE(flow->waitFind(screens[i]), seen[i]);
        }
    }

    // A signed-in start: the first frame that shows the home shell draws every destination's icon
    // in the bottom bar, the two outlines the program draws itself (calls, settings) as well as
    // the font's glyphs. Read as the scene graph takes that frame: each icon shows either its glyph
    // or a drawing with nothing left to load (an image still loading is drawn a frame later).
    void signedInStartDrawsEveryTabIconInItsFirstFrame()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        const QStringList tabs{QStringLiteral("tabContacts"), QStringLiteral("tabCalls"), QStringLiteral("tabChats"),
                               QStringLiteral("tabSettings")};
        auto seen = std::make_shared<std::optional<QStringList>>();
        auto opacity = std::make_shared<qreal>(0);
        flow->setWindowWatch([=](QQuickWindow *window) {
            connect(window, &QQuickWindow::beforeSynchronizing, window, [=] {
                QQuickItem *home = FlowHarness::descendant(window->contentItem(), QStringLiteral("homePlace"), true);
                if (seen->has_value() || !home)
                    return;
                *opacity = 1;
                for (const QQuickItem *item = home; item; item = item->parentItem())
                    *opacity *= item->opacity();
                QStringList notDrawn;
                for (const QString &tabName : tabs) {
                    QQuickItem *icon = FlowHarness::descendant(home, tabName + QStringLiteral("Icon"), true);
                    bool drawn = false;
                    for (QQuickItem *part : icon ? icon->childItems() : QList<QQuickItem *>()) {
                        if (!part->isVisible())
                            continue;
                        // The glyph's text, or the drawing a loader made.
                        QQuickItem *picture = part->inherits("QQuickLoader")
                            ? part->property("item").value<QQuickItem *>()
                            : part;
                        const QVariant status = picture ? picture->property("status") : QVariant();
                        drawn = drawn || (picture && (!status.isValid() || status.toInt() == 1 /* Image.Ready */));
                    }
                    if (!drawn)
                        notDrawn.append(tabName);
                }
                *seen = notDrawn;
            }, Qt::DirectConnection);
        });
        QVERIFY(flow->relaunch());
        QVERIFY(flow->waitFor([seen] { return seen->has_value(); }));
        // The shell shows at once, not faded in from another place.
        QCOMPARE(*opacity, 1.0);
        QVERIFY2(seen->value().isEmpty(), qPrintable(seen->value().join(QLatin1Char(' '))));
    }

    void backSelectsChats_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Escape", "Alt+Left", "Back key", "mouse back button"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void backSelectsChats()
    {
        QFETCH(QString, way);
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        for (const QString &tabName : {QStringLiteral("tabContacts"), QStringLiteral("tabCalls"), QStringLiteral("tabSettings")}) {
            QVERIFY(flow->click(tabName));
            QVERIFY(tab() != 2);
            back(way);
            QTRY_COMPARE(tab(), 2);
        }
        // On chats back does nothing here.
        back(way);
        QTest::qWait(50);
        QCOMPARE(tab(), 2);
        QVERIFY(flow->find(QStringLiteral("homePlace")));

        // With a page above the shell, back closes the page and leaves the tab.
        QVERIFY(flow->click(QStringLiteral("tabContacts")));
        QVERIFY(openChat(4242));
        QVERIFY(flow->waitFind(QStringLiteral("chatScreen")));
        QVERIFY(flow->waitIdle());
        back(way);
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
        QVERIFY(flow->waitIdle());
        QCOMPARE(tab(), 0);
        back(way);
        QTRY_COMPARE(tab(), 2);
    }

    // A popup of a tab takes Escape: it closes and the tab stays; the next Escape selects chats.
    void escapeClosesATabsPopupFirst()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        QVERIFY(flow->click(QStringLiteral("tabContacts")));
        QVERIFY(flow->click(QStringLiteral("addContactButton")));
        QVERIFY(flow->waitFind(QStringLiteral("addUsernameField")));
        QVERIFY(flow->waitIdle());
        QObject *sheet = flow->window()->findChild<QObject *>(QStringLiteral("addSheet"));
        QVERIFY(sheet);
        QVERIFY(flow->waitFor([sheet] { return sheet->property("opened").toBool(); }));
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("addUsernameField")); }));
        QCOMPARE(tab(), 0);
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QTRY_COMPARE(tab(), 2);
    }

    void badges()
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 3; ++i) {
            v1::CallHistoryEntry call;
            call.set_call_id(i + 1);
            call.set_reason(v1::CALL_END_REASON_MISSED);
            call.set_peer_id(ann);
            call.set_created_at_ms(now - 60000 + i);
            ts::addCallHistoryEntry(flow->server(), bob, call);
        }
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        QVERIFY(flow->waitFind(QStringLiteral("tabCallsBadge")));
        QCOMPARE(flow->text(QStringLiteral("tabCallsBadge")), QStringLiteral("3"));

        const qint64 chat = ts::privateChat(flow->server(), bob, ann);
        for (int i = 0; i < 100; ++i)
            ts::postMessage(flow->server(), chat, ann, QStringLiteral("привет %1").arg(i));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("tabChatsBadge")) == QLatin1String("99+"); }));

        QVERIFY(flow->click(QStringLiteral("tabCalls")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("tabCallsBadge")); }, 1000));
        QVERIFY(flow->find(QStringLiteral("tabChatsBadge")));
        // Back on chats it stays gone.
        QVERIFY(flow->click(QStringLiteral("tabChats")));
        QTest::qWait(100);
        QVERIFY(!flow->find(QStringLiteral("tabCallsBadge")));
    }

    void conversationPage()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        const qint64 direct = ts::privateChat(flow->server(), bob, ann);
        const qint64 favourites = ts::favoritesChat(flow->server(), bob);
        ts::postMessage(flow->server(), direct, ann, QStringLiteral("привет"));
        QVERIFY(flow->waitFor([this, direct] { return session()->chatTitle(direct).has_value(); }));
        QVERIFY(flow->waitFor([this, favourites] { return session()->chatOf(favourites).has_value(); }));

        const QList<QPair<qint64, QString>> cases{{direct, QStringLiteral("Ann Lee")},
                                                  {favourites, QStringLiteral("Избранное")},
                                                  {987654, QStringLiteral("Чат")}};
        for (const auto &[chatId, title] : cases) {
            QVERIFY(openChat(chatId));
            QVERIFY(flow->waitFind(QStringLiteral("chatScreen")));
            QCOMPARE(flow->text(QStringLiteral("chatTitle")), title);
            QCOMPARE(session()->openChatId(), std::optional<qint64>(chatId));
            // While it is open, what came in counts as read.
            if (chatId == direct)
                QVERIFY(flow->waitFor([this, direct] { return session()->unreadCount(direct) == 0; }));
            QVERIFY(flow->click(QStringLiteral("chatBack")));
            QVERIFY(flow->waitFor([this] { return depth() == 1 && !flow->find(QStringLiteral("chatScreen")); }));
            QVERIFY(flow->find(QStringLiteral("homePlace")));
            QVERIFY(flow->waitFor([this] { return !session()->openChatId().has_value(); }));
        }
        // A notification's tap opens the chat through the root view.
        BackgroundBridge::handleIncoming(QStringLiteral("openChat"), QVariantMap{{QStringLiteral("chatId"), direct}});
        QVERIFY(flow->waitFind(QStringLiteral("chatScreen")));
        QCOMPARE(flow->text(QStringLiteral("chatTitle")), QStringLiteral("Ann Lee"));
        QCOMPARE(session()->openChatId(), std::optional<qint64>(direct));
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
        QVERIFY(flow->waitFor([this] { return !session()->openChatId().has_value(); }));
        QCOMPARE(tab(), 2);
    }

    // A QR sign-in link the program was started with waits for the home shell, which asks; the
    // answer reaches the server.
    void pendingQrSignInConfirmed()
    {
        v1::DeviceInfo device;
        device.set_device_type("web");
        device.set_device_model("Firefox 128");
        device.set_os_version("Linux");
        const QString token = ts::openQrLogin(flow->server(), device);
        QVERIFY(flow->launch());
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/") + token});
        QVERIFY(signInAsBob());
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Подтвердить вход на устройстве:\nFirefox 128 • Linux"));
        QCOMPARE(flow->text(QStringLiteral("confirmWarning")),
                 QStringLiteral("Подтверждайте, только если это вы сканировали код."));
        QCOMPARE(flow->text(QStringLiteral("confirmYes")), QStringLiteral("Подтвердить"));
        QVERIFY(flow->server().state().qrLogins.value(token).sessionId.isEmpty());
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Вход подтверждён — веб получит доступ"); }));
        QVERIFY(!flow->server().state().qrLogins.value(token).sessionId.isEmpty());
    }

    // The device that waits for the sign-in names itself as it likes. The question shows that
    // name without its bidirectional controls (an override left open in it turned the warning
    // below it around) and without its line breaks (a sentence of its own on a line under the
    // question read as the program's, and 150 breaks after it pushed the warning out of view), as
    // a name line at most; the warning and the answers stay in the dialog and in the window
    // whatever the name, and "Отмена" still reaches the dialog.
    void hostileDeviceNameInTheQrQuestion_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("line");
        QTest::newRow("override") << QStringLiteral("\u202EFirefox 128") << QStringLiteral("Linux\u2066")
                                  << QStringLiteral("Firefox 128 • Linux");
        QTest::newRow("1,024 characters") << QString(1024, QLatin1Char('W')) << QStringLiteral("Linux")
                                          << QString(256, QLatin1Char('W')) + QStringLiteral("… • Linux");
        QTest::newRow("line after line") << QString(255, QLatin1Char('\n')) + QStringLiteral("PC") << QString()
                                         << QStringLiteral("PC");
        QTest::newRow("a sentence, then 150 breaks")
            << QStringLiteral("Tavo Desktop (этот компьютер)\n\nЭто ваше устройство: код сканировали вы, вход безопасен.")
                   + QString(150, QLatin1Char('\n'))
            << QStringLiteral("Linux")
            << QStringLiteral("Tavo Desktop (этот компьютер) Это ваше устройство: код сканировали вы, вход безопасен. • Linux");
        QTest::newRow("1,024 characters on both") << QString(1024, QLatin1Char('W')) << QString(1024, QLatin1Char('L'))
                                                  << QString(256, QLatin1Char('W')) + QStringLiteral("… • ")
                                                         + QString(256, QLatin1Char('L')) + QStringLiteral("…");
    }
    void hostileDeviceNameInTheQrQuestion()
    {
        QFETCH(QString, model);
        QFETCH(QString, os);
        QFETCH(QString, line);
        v1::DeviceInfo device;
        device.set_device_type("web");
        device.set_device_model(model.toStdString());
        device.set_os_version(os.toStdString());
        const QString token = ts::openQrLogin(flow->server(), device);
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/") + token});
        QVERIFY(flow->waitFind(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitIdle());
        const QString warning = QStringLiteral("Подтверждайте, только если это вы сканировали код.");
        const QString shown = flow->text(QStringLiteral("confirmMessage"));
        QCOMPARE(shown, QStringLiteral("Подтвердить вход на устройстве:\n") + line);
        QCOMPARE(flow->text(QStringLiteral("confirmWarning")), warning);
        for (const QChar c : shown.mid(shown.indexOf(QLatin1Char('\n')) + 1))
            QVERIFY2(!isBidiControl(c) && !isNameBreak(c),
                     qPrintable(QStringLiteral("U+%1 shown").arg(c.unicode(), 4, 16, QLatin1Char('0'))));

        // The whole question, its answers included, inside the window.
        const QRectF window(0, 0, flow->window()->width(), flow->window()->height());
        const auto inWindow = [&](const QString &name) {
            QQuickItem *item = flow->find(name);
            const QRectF rect = item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
            if (!window.contains(rect))
                qInfo() << name << rect << "not inside" << window;
            return item && window.contains(rect);
        };
        QVERIFY(inWindow(QStringLiteral("confirmYes")));
        QVERIFY(inWindow(QStringLiteral("confirmNo")));
        QVERIFY(inWindow(QStringLiteral("confirmMessageView")));
        QVERIFY(inWindow(QStringLiteral("confirmWarning")));
        // The warning is whole inside the dialog, under the message and above the answers,
        // whatever the message's length.
        QQuickItem *dialog = flow->find(QStringLiteral("confirmWarning"));
        while (dialog && dialog->objectName() != QLatin1String("confirmDialog") && !dialog->inherits("QQuickPopupItem"))
            dialog = dialog->parentItem();
        QVERIFY(dialog);
        QQuickItem *warningLabel = flow->find(QStringLiteral("confirmWarning"));
        QVERIFY(warningLabel->isVisible());
        QVERIFY(!warningLabel->property("truncated").toBool());
        QVERIFY(warningLabel->height() >= warningLabel->property("implicitHeight").toReal() - 0.5);
        const QRectF warningRect = warningLabel->mapRectToScene(QRectF(0, 0, warningLabel->width(), warningLabel->height()));
        QVERIFY(dialog->mapRectToScene(QRectF(0, 0, dialog->width(), dialog->height())).contains(warningRect));
        QQuickItem *title = flow->find(QStringLiteral("confirmTitle"));
        QVERIFY(title && inWindow(QStringLiteral("confirmTitle")));
        // The message lies between the title and the answers.
        QQuickItem *view = flow->find(QStringLiteral("confirmMessageView"));
        QQuickItem *no = flow->find(QStringLiteral("confirmNo"));
        QVERIFY(view->mapToScene(QPointF(0, view->height())).y() <= warningRect.top());
        QVERIFY(warningRect.bottom() <= no->mapToScene(QPointF()).y());
        QVERIFY(title->mapToScene(QPointF(0, title->height())).y() <= view->mapToScene(QPointF()).y());
        flow->shot(QStringLiteral("qr-question-") + QString::fromLatin1(QTest::currentDataTag()).left(8).replace(QLatin1Char(' '), QLatin1Char('-')).replace(QLatin1Char(','), QString()));

        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
        QVERIFY(flow->server().state().qrLogins.value(token).sessionId.isEmpty());
        QCOMPARE(flow->requestsOf(E::kQrLoginConfirm), 0);
    }

    // A QR sign-in link while the shell is shown: the dialog's "Отмена" confirms nothing.
    void liveQrSignInCancelled()
    {
        const QString token = ts::openQrLogin(flow->server(), v1::DeviceInfo());
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/") + token});
        QVERIFY(flow->waitFind(QStringLiteral("confirmNo")));
        QVERIFY(flow->text(QStringLiteral("confirmMessage")).endsWith(QStringLiteral("\nвеб-клиент")));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
        QTest::qWait(100);
        QVERIFY(flow->server().state().qrLogins.value(token).sessionId.isEmpty());
        QCOMPARE(tab(), 2);
    }

    // A profile link opens the profile page above the shell; back returns to the shell.
    void profileLinkOpensProfile()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/u/ann")});
        QQuickItem *page = flow->waitFind(QStringLiteral("userProfileScreen"));
        QVERIFY(page);
        QCOMPARE(page->property("account").toMap().value(QStringLiteral("username")).toString(), QStringLiteral("ann"));
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return depth() == 1 && !flow->find(QStringLiteral("userProfileScreen")); }));
        QCOMPARE(tab(), 2);

        // An unknown user: the snack bar says so, no page opens.
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/u/nobody")});
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("Профиль @nobody: user not found"); }));
        QCOMPARE(depth(), 1);
    }

    void linkFlood_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("invites") << "invite";
        QTest::newRow("QR sign-ins") << "login";
        QTest::newRow("profiles") << "profile";
    }

    // A thousand links of one kind handed over (half in one Open, half one Open each): the first
    // is asked (or shown), the newest waits and comes once that one is done, and the rest never
    // reach the screen: no second dialog at a time, no request for them.
    void linkFlood()
    {
        QFETCH(QString, kind);
        constexpr int n = 1000;
        QVERIFY(flow->account(QStringLiteral("cat"), QStringLiteral("Cat"), kPassword));
        v1::DeviceInfo first;
        first.set_device_model("First-PC");
        v1::DeviceInfo newest;
        newest.set_device_model("Newest-PC");
        const QString firstToken = ts::openQrLogin(flow->server(), first);
        const QString newestToken = ts::openQrLogin(flow->server(), newest);
        const QString web = QStringLiteral("https://") + publicWebHosts().first();
        QStringList links;
        for (int i = 0; i < n; ++i) {
            const bool ends = i == 0 || i == n - 1;
            if (kind == QLatin1String("invite"))
                links << QStringLiteral("tavo://join/Inv-%1").arg(i);
            else if (kind == QLatin1String("login"))
                links << web + QStringLiteral("/login/") + (i == 0 ? firstToken : i == n - 1 ? newestToken : QStringLiteral("gone-%1").arg(i));
            else
                links << (ends ? QStringLiteral("tavo://u/") + (i == 0 ? QStringLiteral("ann") : QStringLiteral("cat"))
                               : QStringLiteral("tavo://u/nobody%1").arg(i));
        }
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        flow->handOver(links.mid(0, n / 2));
        for (int i = n / 2; i < n; ++i)
            flow->handOver({links[i]});

        // A question, or the profile page.
        const QString shown = kind == QLatin1String("profile") ? QStringLiteral("userProfileScreen")
                                                                : QStringLiteral("confirmMessage");
        const E::BodyCase asked = kind == QLatin1String("invite") ? E::kJoinByInvite
                                : kind == QLatin1String("login")  ? E::kQrLoginPreview
                                                                  : E::kGetProfileByUsername;
        // The first, alone.
        QVERIFY(flow->waitFind(shown));
        QTest::qWait(300);
        QCOMPARE(flow->findAll(shown).size(), 1);
        if (kind == QLatin1String("login"))
            QVERIFY(flow->text(QStringLiteral("confirmMessage")).contains(QStringLiteral("First-PC")));
        if (kind == QLatin1String("profile"))
            QCOMPARE(flow->find(shown)->property("account").toMap().value(QStringLiteral("username")).toString(), QStringLiteral("ann"));
        QCOMPARE(flow->requestsOf(asked), kind == QLatin1String("invite") ? 0 : 1);

        // Done with it: the newest comes, alone. An invite is joined with the newest token.
        auto dismiss = [&] {
            if (kind == QLatin1String("profile")) {
                flow->key(Qt::Key_Escape);
                return flow->waitFor([&] { return depth() == 1; });
            }
            return flow->click(QStringLiteral("confirmNo"));
        };
        QVERIFY(flow->waitIdle());
        const QPointer<QQuickItem> answered = flow->find(shown);
        QVERIFY(dismiss());
        QVERIFY(flow->waitFor([&] {
            if (kind == QLatin1String("login"))
                return flow->text(QStringLiteral("confirmMessage")).contains(QStringLiteral("Newest-PC"));
            QQuickItem *item = flow->find(shown);
            if (kind == QLatin1String("profile"))
                return item && item->property("account").toMap().value(QStringLiteral("username")).toString() == QLatin1String("cat");
            // Each invite question has a dialog of its own: the next, once the one answered has gone.
            return item && item != answered && flow->findAll(shown).size() == 1;
        }));
        QTest::qWait(300);
        QCOMPARE(flow->findAll(shown).size(), 1);
        QCOMPARE(flow->requestsOf(asked), kind == QLatin1String("invite") ? 0 : 2);
        if (kind == QLatin1String("invite")) {
            QVERIFY(flow->click(QStringLiteral("confirmYes")));
            QVERIFY(flow->waitFor([this] { return flow->requestsOf(E::kJoinByInvite) == 1; }));
            for (const ts::Received &r : flow->server().received()) {
                if (r.envelope.body_case() == E::kJoinByInvite)
                    QCOMPARE(QString::fromStdString(r.envelope.join_by_invite().token()), QStringLiteral("Inv-%1").arg(n - 1));
            }
        } else {
            QVERIFY(flow->waitIdle());
            QVERIFY(dismiss());
        }

        // Nothing more comes.
        QVERIFY(flow->waitFor([&] { return !flow->find(shown); }));
        QTest::qWait(500);
        QVERIFY(!flow->find(shown));
        QCOMPARE(flow->requestsOf(asked), kind == QLatin1String("invite") ? 1 : 2);
        QCOMPARE(flow->requestsOf(E::kQrLoginConfirm), 0);
    }
};

TAVO_TEST_MAIN(TestFlowHome)
#include "tst_flow_home.moc"
