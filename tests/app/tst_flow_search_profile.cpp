// The local search and the user profile page in the program's real window
// (support/flow_harness.h) against the stateful test server: the chat list's search button opens
// the search, typing finds chats and messages, a hit of either kind opens its conversation over
// the search; a profile link opens the profile page, blocking asks first and can be declined,
// "Написать" opens the private chat, a call shows why it cannot start.

#include "l10n/l10n.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "text/links.h"

#include "app/launch.h"

#include <QQuickItem>
#include <QtTest>

using namespace tavo;
namespace ts = tavo::testserver;

class TestFlowSearchProfile : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 bob = 0;
    qint64 ann = 0;
    qint64 group = 0;

    static inline const QString kPassword = QStringLiteral("Right-pass-123");

    bool signInAsBob()
    {
        return flow->signInTo(QStringLiteral("bob"), kPassword, QStringLiteral("homePlace"))
            && (nav = flow->navigator()) != nullptr;
    }
    TavoSession *session() const { return flow->app()->session(); }
    // The root navigator, read from the shell once it shows (the shell is hidden under pages).
    QPointer<QObject> nav;
    int depth() const { return nav ? nav->property("depth").toInt() : -1; }
    // The conversation of `chatId` is the top page.
    bool chatShown(qint64 chatId)
    {
        return flow->waitFor([this, chatId] {
            QQuickItem *chat = flow->find(QStringLiteral("chatScreen"));
            return chat && chat->property("chatId").toLongLong() == chatId;
        }) && flow->waitIdle();
    }
    int requestsOf(ts::Envelope::BodyCase body) const
    {
        int n = 0;
        for (const ts::Received &r : flow->server().received())
            n += r.envelope.body_case() == body ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPassword);
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann Lee"), kPassword);
        group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Проект Альфа"), {bob});
        ts::postMessage(flow->server(), group, ann, QStringLiteral("Смета проекта готова"), {}, false);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    // Both kinds of hit open their chat over the search, which stays below it.
    void searchHitOpensChat_data()
    {
        QTest::addColumn<QString>("hit");
        QTest::newRow("chat") << QStringLiteral("chatHit_%1");
        QTest::newRow("message") << QStringLiteral("messageHit_%1_1");
    }
    void searchHitOpensChat()
    {
        QFETCH(QString, hit);
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        QVERIFY(flow->waitFor([this] { return session()->messagesOf(group).size() == 1; }));

        QVERIFY(flow->click(QStringLiteral("searchButton")));
        QVERIFY(flow->waitFind(QStringLiteral("searchScreen")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("searchHint")), QStringLiteral("Ищем по локальной копии — работает и офлайн"));
        QVERIFY(flow->type(QStringLiteral("searchField"), QStringLiteral("проект")));
        QVERIFY(flow->waitFind(hit.arg(group)));
        QCOMPARE(flow->text(QStringLiteral("sectionChats")), QStringLiteral("Чаты"));
        QCOMPARE(flow->text(QStringLiteral("sectionMessages")), QStringLiteral("Сообщения"));
        QVERIFY(!flow->find(QStringLiteral("searchHint")));

        QVERIFY(flow->click(hit.arg(group)));
        QVERIFY(chatShown(group));
        QCOMPARE(depth(), 3);
        // Back: the search is there with its results.
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return depth() == 2 && !flow->find(QStringLiteral("chatScreen")); }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->find(hit.arg(group)));

        // More letters that match nothing.
        QVERIFY(flow->type(QStringLiteral("searchField"), QStringLiteral("zz")));
        QVERIFY(flow->waitFind(QStringLiteral("searchNothing")));
        QCOMPARE(flow->text(QStringLiteral("searchNothing")), QStringLiteral("Ничего не найдено"));
        QVERIFY(!flow->find(hit.arg(group)));
    }

    void profileBlockWriteCall()
    {
        QVERIFY(flow->launch());
        QVERIFY(signInAsBob());
        flow->app()->openLinks({QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/u/ann")});
        QVERIFY(flow->waitFind(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->waitIdle());
        QCOMPARE(flow->text(QStringLiteral("profileName")), QStringLiteral("Ann Lee"));
        QCOMPARE(flow->text(QStringLiteral("profileUsername")), QStringLiteral("@ann"));
        QCOMPARE(flow->text(QStringLiteral("contactRow")), QStringLiteral("Добавить в контакты"));
        QCOMPARE(flow->text(QStringLiteral("blockRow")), QStringLiteral("Заблокировать пользователя"));

        // Declined: nothing is sent.
        QVERIFY(flow->click(QStringLiteral("blockRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmNo")));
        QCOMPARE(flow->text(QStringLiteral("confirmMessage")),
                 QStringLiteral("@ann не сможет писать вам и звонить. История переписки сохранится."));
        QVERIFY(flow->click(QStringLiteral("confirmNo")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("confirmNo")); }));
        QTest::qWait(100);
        QCOMPARE(requestsOf(ts::Envelope::kBlockUser), 0);
        QCOMPARE(flow->text(QStringLiteral("blockRow")), QStringLiteral("Заблокировать пользователя"));

        // Confirmed: blocked, said so, and the row offers the way back.
        QVERIFY(flow->click(QStringLiteral("blockRow")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QCOMPARE(flow->text(QStringLiteral("confirmYes")), QStringLiteral("Заблокировать"));
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("@ann заблокирован"); }));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("blockRow")) == QStringLiteral("Разблокировать"); }));
        QVERIFY(session()->isBlocked(ann));

        // Write: the private chat opens over the profile.
        QVERIFY(flow->click(QStringLiteral("writeButton")));
        QVERIFY(flow->waitFor([this] { return flow->find(QStringLiteral("chatScreen")) != nullptr; }));
        const qint64 direct = flow->find(QStringLiteral("chatScreen"))->property("chatId").toLongLong();
        QCOMPARE(direct, ts::privateChat(flow->server(), bob, ann));
        QVERIFY(chatShown(direct));
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("chatScreen")); }));
        QVERIFY(flow->waitFind(QStringLiteral("userProfileScreen")));
        QVERIFY(flow->waitIdle());

        // A call: the call page comes up over the profile; hanging up returns to it.
        QVERIFY(flow->click(QStringLiteral("videoCallButton")));
        QVERIFY(flow->waitFind(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("callEndButton")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("callScreen")); }, 10000));
        QVERIFY(flow->waitFind(QStringLiteral("userProfileScreen")));
    }
};

TAVO_TEST_MAIN(TestFlowSearchProfile)
#include "tst_flow_search_profile.moc"
