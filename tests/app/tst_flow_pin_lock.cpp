// The PIN lock in the program's real window (support/flow_harness.h): with a PIN set, a restart
// meets the lock page and never the account, which shows once the right PIN is typed; a wrong
// one says so; a resume with the interval 0 locks; key presses in the window restart the idle
// time. Nothing acts above the lock: links handed over while it is closed wait for it to open,
// the popups open when it closes (a message's sheet, a question) close with it, and so does a
// file dialog of the attach sheet, whose choice is never sent.
//
// TAVO_FLOW_SHOTS=<folder> saves the locked window with links waiting, the questions they ask
// once it opens, and the lock over a sheet, a question and a file dialog, light and dark.

#include "app/launch.h"
#include "media_storage.h"
#include "screens/conversation/chat_screen.h"
#include "screens/media/attachments.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/links.h"
#include "ui/file_picker.h"
#include "ui/native_dialogs.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using namespace tavo;
namespace ts = tavo::testserver;
using E = ts::Envelope;

// A file dialog that stays open until the test answers it. Like a dialog in another process, it
// may still answer after the lock told it to close (`reject`), which it only counts.
class HeldPicker : public QObject, public FilePicker {
    Q_OBJECT

public:
    bool open = false;
    int rejected = 0;

    Q_INVOKABLE void reject() { ++rejected; }
    // The user's choice: a file, or an empty path for none.
    void answer(const QString &path) { Q_EMIT answered(path); }

Q_SIGNALS:
    void answered(const QString &path);

protected:
    QCoro::Task<std::optional<QString>> choose(QString, QStringList) override
    {
        open = true;
        NativeDialogs::I().opened(this);
        const QString path = co_await qCoro(this, &HeldPicker::answered);
        open = false;
        if (path.isEmpty())
            co_return std::nullopt;
        co_return path;
    }
};

class TestFlowPinLock : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");
    static inline const QString kInviteQuestion = QStringLiteral("Войти по этому приглашению?");

    bool signedInHome()
    {
        return testserver::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                         QStringLiteral("Bob"), kPassword)
                   .has_value()
            && flow->launch() && flow->signIn(QStringLiteral("bob"), kPassword)
            && flow->waitFind(QStringLiteral("homePlace"));
    }
    void typeDigits(const QString &digits)
    {
        for (QChar c : digits)
            flow->key(static_cast<Qt::Key>(Qt::Key_0 + c.digitValue()));
    }
    QString place() const
    {
        return flow->window()->property("controller").value<QObject *>()->property("placeKey").toString();
    }
    // Types the PIN into the lock page (after erasing what a click on its keypad typed) and
    // waits until the page has gone.
    bool unlockWith(const QString &pin)
    {
        if (!flow->waitFind(QStringLiteral("pinKeypadPage")))
            return false;
        for (int i = 0; i < 8; ++i)
            flow->key(Qt::Key_Backspace);
        typeDigits(pin);
        flow->key(Qt::Key_Return);
        return flow->waitFor([this] { return !flow->find(QStringLiteral("pinLockScreen")); });
    }
    // The desktop file pickers the views under `item` hold.
    static QList<DesktopFilePicker *> picksOf(QQuickItem *item)
    {
        QList<DesktopFilePicker *> found = item->findChildren<DesktopFilePicker *>(Qt::FindDirectChildrenOnly);
        for (QQuickItem *child : item->childItems())
            found += picksOf(child);
        return found;
    }
    static QString webLink(const QString &path)
    {
        return QStringLiteral("https://") + publicWebHosts().first() + path;
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup()
    {
        AttachmentsController::setPickerOverride(nullptr);
        flow.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void restartMeetsTheLock()
    {
        QVERIFY(signedInHome());
        QVERIFY(!flow->find(QStringLiteral("pinLockScreen")));
        waitTask(PinLock::instance().setPin(QStringLiteral("2580")));
        QVERIFY(!flow->find(QStringLiteral("pinLockScreen")));
        QVERIFY(flow->secure().values().contains(PinLock::hashKey));

        QVERIFY(flow->relaunch());
        // From the first frame on: the lock page, never the account.
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        QVERIFY(flow->waitFor([this] { return place() != QLatin1String("start"); }));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QCOMPARE(flow->text(QStringLiteral("pinTitle")), QStringLiteral("Tavo заблокирован"));

        typeDigits(QStringLiteral("1111"));
        flow->key(Qt::Key_Return);

        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("pinMessage")) == QStringLiteral("Неверный код"); }));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        QCOMPARE(flow->secure().values().value(PinLock::attemptsKey), QStringLiteral("1"));

        typeDigits(QStringLiteral("2580"));
        flow->key(Qt::Key_Enter);
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("pinLockScreen")); }));
        QCOMPARE(flow->secure().values().value(PinLock::attemptsKey), QStringLiteral("0"));
    }

    void resumeLocksAndKeysTouch()
    {
        QVERIFY(signedInHome());
        PinLock &lock = PinLock::instance();
        waitTask(lock.setPin(QStringLiteral("2580")));
        waitTask(lock.setIntervalMinutes(5));

        // Key presses in the window restart the idle time, at most once a second.
        const qint64 before = lock.lastActivityMs();
        QTest::qWait(1100);
        flow->key(Qt::Key_Shift);
        QVERIFY(lock.lastActivityMs() > before);
        QVERIFY(lock.idleTimerArmed());

        // Interval 0: hidden and shown again, the window comes back locked.
        waitTask(lock.setIntervalMinutes(0));
        flow->window()->hide();
        QVERIFY(flow->waitFor([this] { return !flow->window()->isVisible(); }));
        flow->window()->show();
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        QVERIFY(!flow->find(QStringLiteral("homePlace")));
        typeDigits(QStringLiteral("2580"));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
    }

    void linksWaitForTheLock_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("locked while running") << false;
        QTest::newRow("a restart with a PIN") << true;
    }

    // A QR sign-in, an invite and a profile link handed over while the lock is closed: no
    // request, no dialog, no page. Once the PIN opens it, each is asked or shown once; the QR
    // sign-in is confirmed only by its own "Подтвердить".
    void linksWaitForTheLock()
    {
        QFETCH(bool, restart);
        QVERIFY(flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword));
        v1::DeviceInfo device;
        device.set_device_model("Attacker-PC");
        const QString token = ts::openQrLogin(flow->server(), device);
        QVERIFY(signedInHome());
        waitTask(PinLock::instance().setPin(QStringLiteral("2580")));
        if (restart)
            QVERIFY(flow->relaunch());
        else
            PinLock::instance().lockNow();
        QVERIFY(flow->waitFind(QStringLiteral("pinLockScreen")));

        flow->handOver({webLink(QStringLiteral("/login/")) + token, QStringLiteral("tavo://join/Inv-42"),
                        QStringLiteral("tavo://u/ann")});
        QTest::qWait(500);
        QCOMPARE(flow->requestsOf(E::kQrLoginPreview), 0);
        QCOMPARE(flow->requestsOf(E::kGetProfileByUsername), 0);
        QCOMPARE(flow->requestsOf(E::kJoinByInvite), 0);
        QVERIFY(!flow->find(QStringLiteral("confirmMessage")));
        QVERIFY(!flow->find(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->find(QStringLiteral("pinKeypadPage")));
        flow->shot(QStringLiteral("locked-links-waiting"));

        QVERIFY(unlockWith(QStringLiteral("2580")));
        QVERIFY(flow->waitFind(QStringLiteral("homePlace")));
        QQuickItem *profile = flow->waitFind(QStringLiteral("userProfileScreen"));
        QVERIFY(profile);
        QCOMPARE(profile->property("account").toMap().value(QStringLiteral("username")).toString(), QStringLiteral("ann"));
        QVERIFY(flow->waitFor([this] {
            return flow->questionsShown(kInviteQuestion) == 1 && flow->questionsShown(QStringLiteral("Attacker-PC")) == 1;
        }));
        QTest::qWait(300);
        QCOMPARE(flow->questionsShown(kInviteQuestion), 1);
        QCOMPARE(flow->questionsShown(QStringLiteral("Attacker-PC")), 1);
        QCOMPARE(flow->findAll(QStringLiteral("confirmMessage")).size(), 2);
        QCOMPARE(flow->findAll(QStringLiteral("userProfileScreen")).size(), 1);
        flow->shot(QStringLiteral("unlocked-links-asked"));
        QCOMPARE(flow->requestsOf(E::kQrLoginPreview), 1);
        QCOMPARE(flow->requestsOf(E::kGetProfileByUsername), 1);

        // Both questions answered no: nothing joined, nothing confirmed, nothing asked again.
        for (int i = 0; i < 2; ++i) {
            QVERIFY(flow->click(QStringLiteral("confirmNo")));
            QTest::qWait(300);
        }
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
        QTest::qWait(200);
        QCOMPARE(flow->requestsOf(E::kJoinByInvite), 0);
        QCOMPARE(flow->requestsOf(E::kQrLoginConfirm), 0);
        QVERIFY(flow->server().state().qrLogins.value(token).sessionId.isEmpty());
        QCOMPARE(flow->requestsOf(E::kQrLoginPreview), 1);
    }

    void lockClosesPopups_data()
    {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("request");
        QTest::newRow("message sheet") << "sheet" << "menu_pin" << int(E::kPinMessage);
        QTest::newRow("delete question") << "question" << "confirmYes" << int(E::kDeleteMessage);
    }

    // The idle lock closes over a message's sheet or a question: it goes, clicks where its
    // button was reach nothing, the PIN typed goes to the lock page, and after unlocking the
    // conversation shows again with nothing open and nothing sent.
    void lockClosesPopups()
    {
        QFETCH(QString, open);
        QFETCH(QString, button);
        QFETCH(int, request);
        const auto body = static_cast<E::BodyCase>(request);
        const qint64 ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
        QVERIFY(ann);
        QVERIFY(signedInHome());
        const qint64 bob = ts::accountByUsername(flow->server(), QStringLiteral("bob")).value_or(0);
        const qint64 chat = ts::privateChat(flow->server(), bob, ann);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("Код от двери: 4711"));
        QVERIFY(flow->openChat(chat));
        PinLock &lock = PinLock::instance();
        waitTask(lock.setPin(QStringLiteral("2580")));
        waitTask(lock.setIntervalMinutes(5));

        QQuickItem *bubble = flow->waitFind(QStringLiteral("bubble:0"));
        QVERIFY(bubble);
        const auto shapes = bubble->findChildren<QQuickItem *>(QStringLiteral("bubbleShape"));
        QVERIFY(flow->clickItem(shapes.isEmpty() ? bubble : shapes.first(), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("menu_pin")));
        QTest::qWait(350); // the sheet's slide
        if (open == QLatin1String("question")) {
            QVERIFY(flow->click(QStringLiteral("menu_delete")));
            QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
            QTest::qWait(300);
        }
        QQuickItem *target = flow->waitFind(button);
        QVERIFY(target);
        const QPoint where = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();

        QVERIFY(flow->fireIdleTimer());
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        QVERIFY(flow->waitFor([&] { return !flow->find(button); }));
        QVERIFY(!flow->find(QStringLiteral("menuReactions")));
        QTest::mouseClick(flow->window(), Qt::LeftButton, Qt::NoModifier, where);
        QTest::qWait(300);
        QCOMPARE(flow->requestsOf(body), 0);
        flow->shot(QStringLiteral("locked-over-") + open);

        QVERIFY(unlockWith(QStringLiteral("2580")));
        QCOMPARE(flow->shownChatId(), chat);
        QTest::qWait(300);
        QVERIFY(!flow->find(button));
        QVERIFY(!flow->find(QStringLiteral("menuReactions")));
        QCOMPARE(flow->requestsOf(E::kPinMessage), 0);
        QCOMPARE(flow->requestsOf(E::kDeleteMessage), 0);
    }

    void lockClosesFileDialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("answered");
        QTest::newRow("a choice while locked") << "held" << "locked";
        QTest::newRow("a choice after unlocking") << "held" << "unlocked";
        QTest::newRow("the desktop's dialog") << "desktop" << "";
    }

    // The idle lock shuts while the attach sheet's file dialog is open: the dialog is told to
    // close and the lock page stands. A file chosen in it anyway, while locked or after the PIN
    // opened the lock again, is neither uploaded nor sent, and the composer keeps its text; the
    // next pick goes out as usual.
    void lockClosesFileDialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, answered);
        ts::MediaStorage storage(flow->server());
        const qint64 ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
        QVERIFY(ann);
        QVERIFY(signedInHome());
        const qint64 bob = ts::accountByUsername(flow->server(), QStringLiteral("bob")).value_or(0);
        const qint64 chat = ts::privateChat(flow->server(), bob, ann);
        QVERIFY(flow->openChat(chat));
        PinLock &lock = PinLock::instance();
        waitTask(lock.setPin(QStringLiteral("2580")));
        waitTask(lock.setIntervalMinutes(5));
        QTemporaryDir dir;
        const QString secret = dir.filePath(QStringLiteral("passwords.txt"));
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("root: hunter2\n");
        }

        HeldPicker held;
        if (dialog == QLatin1String("held"))
            AttachmentsController::setPickerOverride(&held);
        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("Вот он")));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QTest::qWait(400); // the sheet's slide
        QVERIFY(flow->click(QStringLiteral("attach_document")));
        QObject *desktop = nullptr;
        if (dialog == QLatin1String("held")) {
            QVERIFY(flow->waitFor([&] { return held.open; }));
        } else {
            const QList<DesktopFilePicker *> pickers = picksOf(flow->window()->contentItem());
            QCOMPARE(pickers.size(), 1);
            desktop = pickers.first();
            QVERIFY(flow->waitFor([&] {
                QObject *open = desktop->property("dialog").value<QObject *>();
                return open && open->property("visible").toBool();
            }));
            QVERIFY(flow->waitIdle());
        }

        QVERIFY(flow->fireIdleTimer());
        QVERIFY(flow->waitFind(QStringLiteral("pinKeypadPage")));
        if (dialog == QLatin1String("held")) {
            QCOMPARE(held.rejected, 1);
            QVERIFY(held.open);
        } else {
            QVERIFY(flow->waitFor([&] { return desktop->property("dialog").value<QObject *>() == nullptr; }));
        }
        flow->shot(QStringLiteral("locked-over-") + dialog + QStringLiteral("-file-dialog"));

        if (answered == QLatin1String("locked")) {
            held.answer(secret);
            QTest::qWait(300);
        }
        QVERIFY(unlockWith(QStringLiteral("2580")));
        QCOMPARE(flow->shownChatId(), chat);
        if (answered == QLatin1String("unlocked"))
            held.answer(secret);
        QTest::qWait(500);
        QVERIFY(!held.open);
        QCOMPARE(flow->requestsOf(E::kUploadFile), 0);
        QCOMPARE(flow->requestsOf(E::kSendMessage), 0);
        QCOMPARE(storage.puts(), 0);
        QVERIFY(!flow->find(QStringLiteral("documentTile")));
        QCOMPARE(flow->text(QStringLiteral("composerInput")), QStringLiteral("Вот он"));

        // With the lock open, the next pick goes out.
        HeldPicker next;
        AttachmentsController::setPickerOverride(&next);
        QVERIFY(flow->waitFor([this] {
            QQuickItem *attach = flow->find(QStringLiteral("attachButton"));
            return attach && attach->isEnabled();
        }));
        QVERIFY(flow->click(QStringLiteral("attachButton")));
        QVERIFY(flow->waitFind(QStringLiteral("attach_document")));
        QTest::qWait(400);
        QVERIFY(flow->click(QStringLiteral("attach_document")));
        QVERIFY(flow->waitFor([&] { return next.open; }));
        next.answer(secret);
        QVERIFY(flow->waitFor([this] { return flow->requestsOf(E::kSendMessage) == 1; }));
        QVERIFY(flow->waitFind(QStringLiteral("documentTile")));
        QCOMPARE(flow->text(QStringLiteral("documentName")), QStringLiteral("passwords.txt"));
        // Accepted before the program ends.
        QVERIFY(flow->waitFor([this] { return flow->app()->session()->outbox().isEmpty(); }));
    }
};

TAVO_TEST_MAIN(TestFlowPinLock)
#include "tst_flow_pin_lock.moc"
