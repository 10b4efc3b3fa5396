// The contacts tab in the program's real window (support/flow_harness.h) against the stateful test
// server: adding a contact through the sheet, the filter, removing and blocking from a row's
// menu (neither asks), writing to a contact (the conversation page opens) and opening the
// profile, loading again by F5 and by pulling the list down, and the QR scanner page: back closes
// it with nothing, a scanned invite asks first and then opens the group.

#include "screens/profile/qr_scanner_screen.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"

#include "app/launch.h"
#include "app/tavo_app.h"
#include "support/test_main.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;

class TestFlowContacts : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 bob = 0;
    qint64 ann = 0;
    qint64 cleo = 0;
    qint64 dan = 0;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    static QString row(qint64 id) { return QStringLiteral("contactRow_%1").arg(id); }
    static QString menu(qint64 id) { return QStringLiteral("contactMenu_%1").arg(id); }
    TavoSession *session() const { return flow->app()->session(); }

    // Signs in as bob and opens the contacts tab; true once its list shows `firstRow`.
    bool openContacts(const QString &firstRow)
    {
        if (!flow->launch())
            return false;
        // Under a display server the window must hold the focus for the keyboard shortcuts.
        flow->window()->requestActivate();
        return QTest::qWaitForWindowActive(flow->window())
            && flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"))
            && flow->click(QStringLiteral("tabContacts")) && flow->waitFind(QStringLiteral("contactsScreen"))
            && settled(firstRow);
    }
    // Waits until the item stands still inside the window: a row that has just come is laid out on
    // the next frame, the add sheet slides in.
    bool settled(const QString &objectName)
    {
        QPointF last(-1, -1);
        return flow->waitFor([&] {
            QQuickItem *item = flow->find(objectName);
            if (!item)
                return false;
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            const bool still = box.topLeft() == last;
            last = box.topLeft();
            if (!still)
                QTest::qWait(40);
            return still && QRectF(0, 0, flow->window()->width(), flow->window()->height()).contains(box);
        });
    }
    // Opens a row's menu and chooses an entry (after the menu's opening animation).
    bool choose(qint64 id, const QString &entry)
    {
        if (!settled(menu(id)))
            return false;
        if (!flow->click(menu(id)))
            return false;
        if (!flow->waitFind(entry))
            return false;
        QTest::qWait(300);
        return flow->click(entry);
    }
    // With TAVO_FLOW_SHOTS set to a folder: the window in the light and the dark theme, for a look.
    void shot(const QString &name) { flow->shot(QStringLiteral("contacts-") + name); }
    // Puts this text into the filter field in place of what it held.
    bool filter(const QString &text)
    {
        if (!settled(QStringLiteral("contactsFilter")) || !flow->type(QStringLiteral("contactsFilter"), QString()))
            return false;
        flow->key(Qt::Key_A, Qt::ControlModifier);
        flow->key(Qt::Key_Backspace);
        return flow->type(QStringLiteral("contactsFilter"), text)
            && flow->text(QStringLiteral("contactsFilter")) == text;
    }
    bool gone(const QString &objectName)
    {
        return flow->waitFor([&] { return !flow->find(objectName); });
    }
    void serverContacts(std::vector<int64_t> ids) { flow->server().state().extra.contacts[bob] = std::move(ids); }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
        cleo = flow->account(QStringLiteral("cleo"), QStringLiteral("Клео Смит"), kPassword);
        dan = flow->account(QStringLiteral("dan"), QStringLiteral("Dan"), kPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void addFilterRemoveBlock()
    {
        serverContacts({ann, cleo});
        QVERIFY(openContacts(row(ann)));
        QVERIFY(flow->find(row(cleo)));
        QCOMPARE(flow->text(QStringLiteral("contactsTitle")), QStringLiteral("Контакты"));

        // Add: "@@dan" in the sheet sends "@dan"; the sheet closes and the new row shows.
        QVERIFY(flow->click(QStringLiteral("addContactButton")));
        QVERIFY(settled(QStringLiteral("addSubmitButton")));
        QVERIFY(flow->type(QStringLiteral("addUsernameField"), QStringLiteral("@@dan")));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFind(row(dan)));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("@dan добавлен в контакты"); }));
        QVERIFY(gone(QStringLiteral("addUsernameField")));
        QCOMPARE(flow->server().state().extra.contacts[bob], (std::vector<int64_t>{ann, cleo, dan}));

        // A failed add keeps the sheet open with the typed text.
        QVERIFY(flow->click(QStringLiteral("addContactButton")));
        QVERIFY(settled(QStringLiteral("addSubmitButton")));
        QVERIFY(flow->type(QStringLiteral("addUsernameField"), QStringLiteral("nobody")));
        QVERIFY(flow->click(QStringLiteral("addSubmitButton")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("user not found"); }));
        QVERIFY(flow->find(QStringLiteral("addUsernameField")));
        QCOMPARE(flow->find(QStringLiteral("addUsernameField"))->property("text").toString(), QStringLiteral("nobody"));
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("addUsernameField")));

        // Filter: part of a name in capitals, then nothing found, then all again.
        QVERIFY(filter(QStringLiteral("КЛЕ")));
        QVERIFY(gone(row(ann)));
        QVERIFY(flow->find(row(cleo)));
        QVERIFY(!flow->find(row(dan)));
        QVERIFY(filter(QStringLiteral("zzz")));
        QVERIFY(gone(row(cleo)));
        QCOMPARE(flow->text(QStringLiteral("contactsNotFound")),
                 QStringLiteral("В контактах не найдено. Добавьте по @username — кнопка «Добавить»."));
        QVERIFY(filter(QString()));
        QVERIFY(flow->waitFind(row(ann)));
        QVERIFY(flow->find(row(cleo)) && flow->find(row(dan)));
        QVERIFY(!flow->find(QStringLiteral("contactsNotFound")));

        // Remove: no question, the row goes.
        QVERIFY(choose(cleo, QStringLiteral("menuRemove")));
        QVERIFY(gone(row(cleo)));
        QVERIFY(!flow->find(QStringLiteral("confirmYes")));
        QCOMPARE(flow->server().state().extra.contacts[bob], (std::vector<int64_t>{ann, dan}));

        // Block: no question, the snack bar says so, the row stays.
        QVERIFY(choose(ann, QStringLiteral("menuBlock")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("@ann заблокирован"); }));
        QVERIFY(!flow->find(QStringLiteral("confirmYes")));
        QVERIFY(session()->isBlocked(ann));
        QVERIFY(flow->find(row(ann)));
    }

    // More than five contacts: the three newest on top under "Недавно добавленные", marked as
    // recent, then "Все контакты"; a filter shows no sections.
    void recentSection()
    {
        const auto make = [this](const QString &user, const QString &display) {
            const qint64 id = flow->account(user, display, kPassword);
            flow->server().state().accounts[id].account.set_display_name(display.toStdString());
            return id;
        };
        const qint64 long1 = make(QStringLiteral("konstantin_konstantinopolsky_1"),
                                  QStringLiteral("Константин Константинопольский-Преображенский <b>младший</b>"));
        const qint64 noName = make(QStringLiteral("no_name"), QString());
        serverContacts({ann, cleo, dan, long1, noName});
        QVERIFY(openContacts(row(ann)));
        QVERIFY(!flow->find(QStringLiteral("section_recent")));
        shot(QStringLiteral("five"));

        const qint64 eve = make(QStringLiteral("eve"), QStringLiteral("Eve"));
        serverContacts({ann, cleo, dan, long1, noName, eve});
        flow->key(Qt::Key_F5);
        QVERIFY(flow->waitFind(QStringLiteral("section_recent")));
        QVERIFY(settled(row(eve)));
        QCOMPARE(flow->text(QStringLiteral("section_recent")), QStringLiteral("Недавно добавленные"));
        QCOMPARE(flow->text(QStringLiteral("section_all")), QStringLiteral("Все контакты"));
        const auto top = [this](qint64 id) {
            QQuickItem *item = flow->find(row(id));
            return item ? item->mapToScene(QPointF(0, 0)).y() : -1.0;
        };
        const qreal recentTitle = flow->find(QStringLiteral("section_recent"))->mapToScene(QPointF(0, 0)).y();
        const qreal allTitle = flow->find(QStringLiteral("section_all"))->mapToScene(QPointF(0, 0)).y();
        QVERIFY(recentTitle < top(eve) && top(eve) < top(noName) && top(noName) < top(long1) && top(long1) < allTitle);
        QVERIFY(allTitle < top(ann) && top(ann) < top(cleo) && top(cleo) < top(dan));
        shot(QStringLiteral("recent"));

        QVERIFY(flow->click(menu(long1)));
        QVERIFY(flow->waitFind(QStringLiteral("menuBlock")));
        QTest::qWait(300);
        shot(QStringLiteral("menu"));
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("menuBlock")));

        QVERIFY(filter(QStringLiteral("e")));
        QVERIFY(gone(QStringLiteral("section_recent")));
        QVERIFY(flow->find(row(eve)) && flow->find(row(ann)) && flow->find(row(noName)));
        QVERIFY(!flow->find(row(dan)));
        shot(QStringLiteral("filtered"));
        QVERIFY(filter(QStringLiteral("zzz")));
        QVERIFY(flow->waitFind(QStringLiteral("contactsNotFound")));
        shot(QStringLiteral("not-found"));
        QVERIFY(filter(QString()));

        QVERIFY(flow->click(QStringLiteral("addContactButton")));
        QVERIFY(settled(QStringLiteral("addSubmitButton")));
        QVERIFY(flow->type(QStringLiteral("addUsernameField"), QStringLiteral("nobody")));
        shot(QStringLiteral("sheet"));
        QVERIFY(flow->click(QStringLiteral("addSubmitButton")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("user not found"); }));
        shot(QStringLiteral("sheet-error"));
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("addUsernameField")));

        // Offline: the load error line, above the rows it had.
        flow->server().handleOnce(ts::Envelope::kListContacts,
                                  ts::reply::error(v1::ERROR_CODE_INTERNAL, QStringLiteral("internal")));
        flow->key(Qt::Key_F5);
        QVERIFY(flow->waitFind(QStringLiteral("contactsLoadError")));
        QCOMPARE(flow->text(QStringLiteral("contactsLoadError")),
                 QStringLiteral("Не удалось загрузить контакты: Сервис временно недоступен, попробуйте позже\n"
                                "Проверьте соединение и потяните список вниз."));
        QVERIFY(flow->find(row(ann)));
        shot(QStringLiteral("error"));

        QVERIFY(flow->click(QStringLiteral("scanQrButton")));
        QVERIFY(flow->waitFind(QStringLiteral("qrScannerScreen")));
        QVERIFY(flow->waitIdle());
        shot(QStringLiteral("scanner"));
    }

    // "Написать" opens the conversation of the private chat; a tap on the row opens the profile.
    void writeAndProfile()
    {
        serverContacts({ann});
        QVERIFY(openContacts(row(ann)));
        QVERIFY(choose(ann, QStringLiteral("menuChat")));
        QQuickItem *chat = flow->waitFind(QStringLiteral("chatScreen"));
        QVERIFY(chat);
        const qint64 chatId = chat->property("chatId").toLongLong();
        QVERIFY(session()->peerOf(chatId).has_value());
        QCOMPARE(session()->peerOf(chatId)->id(), ann);
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("chatScreen")));

        QVERIFY(settled(row(ann)));
        QVERIFY(flow->click(row(ann)));
        QQuickItem *profile = flow->waitFind(QStringLiteral("userProfileScreen"));
        QVERIFY(profile);
        QCOMPARE(profile->property("account").toMap().value("id").toLongLong(), ann);
        QCOMPARE(profile->property("account").toMap().value("displayName").toString(), QStringLiteral("Ann Lee"));
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->waitFind(row(ann)));
    }

    // F5, and a pull past the top, load the list again: contacts added elsewhere show.
    void f5AndPullReload()
    {
        serverContacts({ann});
        QVERIFY(openContacts(row(ann)));
        serverContacts({ann, cleo});
        QTest::qWait(50);
        QVERIFY(!flow->find(row(cleo)));
        flow->key(Qt::Key_F5);
        QVERIFY(flow->waitFind(row(cleo)));

        serverContacts({ann, cleo, dan});
        QQuickItem *list = flow->find(QStringLiteral("contactsList"));
        QVERIFY(list);
        QQuickWindow *window = flow->window();
        const QPoint start = list->mapToScene(QPointF(list->width() / 2, 140)).toPoint();
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        for (int dy = 10; dy <= 260; dy += 10) {
            QTest::mouseMove(window, start + QPoint(0, dy));
            QTest::qWait(8);
        }
        QVERIFY(flow->find(QStringLiteral("pullIndicator")));
        shot(QStringLiteral("pull"));
        QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(0, 260));
        QVERIFY(flow->waitFind(row(dan)));
        QVERIFY(gone(QStringLiteral("pullIndicator")));

        // F5 belongs to the tab that is shown: on the chats tab it loads no contacts.
        serverContacts({ann});
        QVERIFY(flow->click(QStringLiteral("tabChats")));
        flow->key(Qt::Key_F5);
        QVERIFY(flow->click(QStringLiteral("tabContacts")));
        QTest::qWait(100);
        QVERIFY(flow->find(row(dan)));
    }

    // The scanner page closes with nothing by its back button. What it hands over when it reads
    // a code: an invite asks first ("Отмена" joins nothing, "Присоединиться" opens the group), a
    // profile opens that user's profile page.
    void scanner()
    {
        serverContacts({ann});
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {});
        v1::InviteInfo invite;
        invite.set_token("club-token");
        flow->server().state().groups.chats[group].invites["club-token"] = invite;
        QVERIFY(openContacts(row(ann)));

        QVERIFY(flow->click(QStringLiteral("scanQrButton")));
        QVERIFY(flow->waitFind(QStringLiteral("qrScannerScreen")));
        QVERIFY(flow->click(QStringLiteral("backButton")));
        QVERIFY(gone(QStringLiteral("qrScannerScreen")));
        QVERIFY(flow->waitFind(row(ann)));
        QVERIFY(!flow->find(QStringLiteral("confirmYes")));

        const auto scan = [this](const QrScanResult &result) {
            if (!flow->click(QStringLiteral("scanQrButton")))
                return false;
            QQuickItem *page = flow->waitFind(QStringLiteral("qrScannerScreen"));
            return page && flow->waitIdle()
                && QMetaObject::invokeMethod(page, "finish", Q_ARG(QVariant, toVariant(result)));
        };
        QVERIFY(scan(QrInviteResult{QStringLiteral("club-token")}));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("Присоединиться к сообществу по отсканированной ссылке?"));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(gone(QStringLiteral("confirmYes")));
        QVERIFY(!session()->chatOf(group));

        QVERIFY(scan(QrInviteResult{QStringLiteral("club-token")}));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QQuickItem *chat = flow->waitFind(QStringLiteral("chatScreen"));
        QVERIFY(chat);
        QCOMPARE(chat->property("chatId").toLongLong(), group);
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("chatScreen")));

        QVERIFY(scan(QrProfileResult{QStringLiteral("dan")}));
        QQuickItem *profile = flow->waitFind(QStringLiteral("userProfileScreen"));
        QVERIFY(profile);
        QCOMPARE(profile->property("account").toMap().value("id").toLongLong(), dan);
        QVERIFY(flow->waitIdle());
        flow->key(Qt::Key_Escape);
        QVERIFY(gone(QStringLiteral("userProfileScreen")));

        QVERIFY(scan(QrProfileResult{QStringLiteral("nobody")}));
        QVERIFY(flow->waitFor([this] {
            return flow->text(QStringLiteral("snackText")) == QStringLiteral("Профиль @nobody: user not found");
        }));
    }
};

TAVO_TEST_MAIN(TestFlowContacts)
#include "tst_flow_contacts.moc"
