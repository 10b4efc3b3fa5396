// The composer in the program's real window (support/flow_harness.h) against the stateful test
// server, with a second client (a plain session of its own) in the same group: a message written
// with a bold word (Ctrl+B), a mention completed from the suggestions and a custom emoji from the
// panel reaches the other side with its entities; the record button says recording is not
// there; an edit whose save fails comes back into the composer.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows at a few steps, light and dark, for a
// person to look at; nothing is checked on them.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "session/session.h"
#include "state_handlers.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "store/store.h"
#include "app/launch.h"
#include "app/tavo_app.h"
#include "theme/theme_controller.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"

#include "contracts/chat.pb.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kPassword = QStringLiteral("Right-pass-123");
const QChar kPlaceholder(0xFFFC);

// A second account's own client: its stores and a session signed in on the same server.
struct OtherClient {
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    std::unique_ptr<TavoSession> session;

    ~OtherClient()
    {
        if (session)
            session->dispose();
    }
};

QString entitiesText(const QList<v1::Entity> &entities)
{
    QStringList parts;
    for (const v1::Entity &e : entities) {
        QString part = QString::fromStdString(e.type()) + QLatin1Char(':') + QString::number(e.offset())
            + QLatin1Char('-') + QString::number(qint64(e.offset()) + qint64(e.length()));
        if (!e.value().empty())
            part += QLatin1Char('=') + QString::fromStdString(e.value());
        parts.append(part);
    }
    return parts.join(QLatin1Char(','));
}

} // namespace

class TestFlowConversationComposer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    TavoSession *session() const { return flow->app()->session(); }
    QQuickItem *shell() const { return flow->find(QStringLiteral("homePlace")); }

    void makeAccounts()
    {
        ann = *ts::createAccount(flow->server(), QStringLiteral("ann@example.org"), QStringLiteral("ann"),
                                 QStringLiteral("Ann"), kPassword);
        bob = *ts::createAccount(flow->server(), QStringLiteral("bob@example.org"), QStringLiteral("bob"),
                                 QStringLiteral("Bob"), kPassword);
    }

    bool signInAsAnn()
    {
        return flow->signIn(QStringLiteral("ann"), kPassword) && flow->waitFind(QStringLiteral("homePlace"))
            && flow->waitIdle();
    }

    std::unique_ptr<OtherClient> signInOther(qint64 accountId, const QString &username)
    {
        auto client = std::make_unique<OtherClient>();
        const ts::DeviceSession &device = ts::openDeviceSession(flow->server(), accountId);
        SavedAuth record;
        record.urls = {flow->server().wsUrl()};
        record.access = device.accessToken;
        record.refresh = device.refreshToken;
        record.accountId = accountId;
        record.username = username;
        record.sessionId = device.sessionId;
        PrefsTavoStore store(&client->prefs, &client->secure);
        waitTask(store.saveAuth(record));
        client->session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&client->prefs, &client->secure));
        waitTask(client->session->restore());
        if (!QTest::qWaitFor([&] { return client->session->state() == SessionState::online; }, 10000))
            return nullptr;
        return client;
    }

    // Opens a chat the way every screen does: the root navigator's openChat.
    QQuickItem *openChat(qint64 chatId)
    {
        QObject *nav = shell() ? shell()->property("nav").value<QObject *>() : nullptr;
        QVariant page;
        if (!nav || !QMetaObject::invokeMethod(nav, "openChat", Q_RETURN_ARG(QVariant, page), Q_ARG(QVariant, chatId)))
            return nullptr;
        if (!flow->waitFind(QStringLiteral("chatScreen")) || !flow->waitIdle())
            return nullptr;
        return qobject_cast<QQuickItem *>(page.value<QObject *>());
    }

    static ChatScreenController *controllerOf(QQuickItem *page)
    {
        return qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
    }

    QQuickItem *input() const { return flow->find(QStringLiteral("composerInput")); }

    // The composer's popup (menu or sheet) of this name is fully open: its opening animation
    // moves what it holds.
    bool popupOpened(const QString &name)
    {
        return flow->waitFor([&] {
            QQuickItem *composer = flow->find(QStringLiteral("composer"));
            QObject *popup = composer ? composer->findChild<QObject *>(name) : nullptr;
            return popup && popup->property("opened").toBool();
        });
    }

    // The visible item stays in one place (the composer grows upward as rows appear).
    bool settled(const QString &name)
    {
        qreal last = -1;
        return flow->waitFor([&] {
            QQuickItem *item = flow->find(name);
            if (!item)
                return false;
            const qreal y = item->mapToScene(QPointF()).y();
            const bool still = y == last;
            last = y;
            QTest::qWait(30);
            return still;
        });
    }

    void typeKeys(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(flow->window(), c.toLatin1());
    }

    void shot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("TAVO_FLOW_SHOTS");
        if (folder.isEmpty())
            return;
        QDir().mkpath(folder);
        for (const ThemeController::Mode mode : {ThemeController::Mode::light, ThemeController::Mode::dark}) {
            AppContext::I().theme->set(mode);
            QTest::qWait(400);
            flow->window()->grabWindow().save(QDir(folder).filePath(
                QStringLiteral("%1-%2.png").arg(name, mode == ThemeController::Mode::dark ? QStringLiteral("dark")
                                                                                            : QStringLiteral("light"))));
        }
        AppContext::I().theme->set(ThemeController::Mode::light);
        QTest::qWait(100);
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void boldMentionAndEmojiReachTheOtherSide()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        auto other = signInOther(bob, QStringLiteral("bob"));
        QVERIFY(other);
        // A set of Ann's own emoji for the panel.
        const v1::EmojiSet set = waitTask(session()->createEmojiSet(QStringLiteral("Мои")));
        waitTask(session()->addEmoji(set.id(), QStringLiteral("emo-file-1"), QStringLiteral("smile")));

        QQuickItem *page = openChat(group);
        QVERIFY(page);
        QVERIFY(flow->waitFor([&] { return session()->cachedMembers(group).has_value(); }));

        QVERIFY(flow->type(QStringLiteral("composerInput"), QStringLiteral("hello world")));
        QVERIFY(QMetaObject::invokeMethod(input(), "select", Q_ARG(int, 6), Q_ARG(int, 11)));
        flow->key(Qt::Key_B, Qt::ControlModifier);
        input()->setProperty("cursorPosition", 11);
        typeKeys(QStringLiteral(" @bo"));
        QVERIFY(flow->waitFind(QStringLiteral("mention_bob")));
        QVERIFY(settled(QStringLiteral("mention_bob")));
        shot(QStringLiteral("composer-mention"));
        QVERIFY(flow->click(QStringLiteral("mention_bob")));
        QCOMPARE(input()->property("text").toString(), QStringLiteral("hello world @bob "));

        QVERIFY(flow->click(QStringLiteral("emojiButton")));
        QVERIFY(flow->waitFind(QStringLiteral("emojiTile_emo-file-1")));
        QVERIFY(popupOpened(QStringLiteral("emojiPanel")));
        shot(QStringLiteral("composer-emoji-panel"));
        QVERIFY(flow->click(QStringLiteral("emojiTile_emo-file-1")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("emojiPanelSets")); }));
        QVERIFY(flow->waitFor([&] { return input()->hasActiveFocus(); }));
        const QString written = QStringLiteral("hello world @bob ") + kPlaceholder;
        QCOMPARE(controllerOf(page)->composer()->text(), written);
        shot(QStringLiteral("composer-emoji-inserted"));

        // The right-click menu over a selection, for the record.
        QVERIFY(QMetaObject::invokeMethod(input(), "select", Q_ARG(int, 0), Q_ARG(int, 5)));
        QVERIFY(flow->click(QStringLiteral("composerInput"), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("format_bold")));
        QVERIFY(popupOpened(QStringLiteral("formatMenu")));
        shot(QStringLiteral("composer-menu"));
        QVERIFY(flow->click(QStringLiteral("format_italic")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("format_bold")); }));
        input()->setProperty("cursorPosition", int(written.size()));
        QVERIFY(flow->waitFor([&] { return input()->hasActiveFocus(); }));

        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] { return input()->property("text").toString().isEmpty(); }));
        const bool arrived = flow->waitFor([&] {
            const QList<ChatEntry> entries = other->session->messagesOf(group);
            return !entries.isEmpty() && entries.last().text == written && entries.last().seq;
        });
        if (!arrived) {
            for (const ChatEntry &e : session()->messagesOf(group))
                qInfo() << "sent" << e.text << entitiesText(e.entities) << e.seq.value_or(0);
            for (const ChatEntry &e : other->session->messagesOf(group))
                qInfo() << "received" << e.text << entitiesText(e.entities) << e.seq.value_or(0);
        }
        QVERIFY(arrived);
        const ChatEntry received = other->session->messagesOf(group).last();
        QCOMPARE(entitiesText(received.entities),
                 QStringLiteral("italic:0-5,bold:6-11,mention:12-16=@bob,custom_emoji:17-18=emo-file-1"));
        shot(QStringLiteral("composer-sent"));

        // Recording is not there yet: the record button says so on the error line.
        QVERIFY(flow->click(QStringLiteral("recordButton")));
        QVERIFY(flow->waitFor([&] {
            return flow->text(QStringLiteral("chatError")) == QStringLiteral("на этой платформе функция пока недоступна");
        }));
    }

    void failedEditComesBack()
    {
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача"), {bob});
        const v1::Message message = ts::postMessage(flow->server(), group, ann, QStringLiteral("old text"));
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QQuickItem *page = openChat(group);
        QVERIFY(page);
        ChatScreenController *screen = controllerOf(page);
        QVERIFY(screen);
        QVERIFY(flow->waitFor([&] { return !session()->messagesOf(group).isEmpty(); }));

        // An edit starts as the message menu starts it.
        screen->composer()->setContent(QStringLiteral("new text"), {});
        screen->setEditingSeq(message.seq());
        QVERIFY(flow->waitFind(QStringLiteral("editBar")));
        QVERIFY(flow->waitFor([&] { return input()->property("text").toString() == QStringLiteral("new text"); }));
        shot(QStringLiteral("composer-edit"));
        flow->server().handleOnce(E::kEditMessage, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
        QVERIFY(flow->type(QStringLiteral("composerInput"), QString()));
        flow->key(Qt::Key_Return);
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("chatError")) == QStringLiteral("нельзя"); }));
        QCOMPARE(input()->property("text").toString(), QStringLiteral("new text"));
        QCOMPARE(screen->editingSeq(), message.seq());
        QVERIFY(flow->find(QStringLiteral("editBar")));
    }
};

QTEST_MAIN(TestFlowConversationComposer)
#include "tst_flow_conversation_composer.moc"
