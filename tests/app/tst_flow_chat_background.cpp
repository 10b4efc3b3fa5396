// A chat's background in the program's real window (support/flow_harness.h) against the stateful
// test server: the conversation paints the standard colour under its messages; the chat menu's
// appearance sheet holds the background editor, and a colour picked there is stored as the
// chat's own and painted at once, while other chats keep the default.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows (the sheet open, the painted chat), light
// and dark, for a person to look at; nothing is checked on them.

#include "state_handlers.h"
#include "support/test_main.h"
#include "theme/appearance.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kBackgroundPassword = QStringLiteral("Right-pass-123");

} // namespace

class TestFlowChatBackground : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    bool openChat(qint64 chatId)
    {
        return flow->signInTo(QStringLiteral("ann"), kBackgroundPassword, QStringLiteral("chatListScreen"))
            && flow->openChatRow(chatId);
    }

    // The colour the window shows at the left edge of the message area, half way down: between
    // the edge and the list's margin, where no bubble reaches.
    QColor areaColour()
    {
        QQuickItem *area = flow->find(QStringLiteral("messageArea"));
        if (!area)
            return {};
        const QPointF at = area->mapToScene(QPointF(4, area->height() / 2));
        const QImage image = flow->window()->grabWindow();
        const qreal ratio = flow->window()->effectiveDevicePixelRatio();
        return image.pixelColor(int(at.x() * ratio), int(at.y() * ratio));
    }

    // The visible item of that name under `root`, through the visual tree.
    static QQuickItem *below(QQuickItem *root, const QString &name)
    {
        return FlowHarness::descendant(root, name, true);
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        AppearanceController::I().resetToDefaults();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kBackgroundPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kBackgroundPassword);
    }
    void cleanup()
    {
        flow.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void pickedColourPaintsTheChat()
    {
        const qint64 chat = ts::privateChat(flow->server(), ann, bob);
        ts::postMessage(flow->server(), chat, bob, QStringLiteral("Привет!"));
        ts::postMessage(flow->server(), chat, ann, QStringLiteral("Сейчас поменяю фон"));
        QVERIFY(flow->launch());
        QVERIFY(openChat(chat));

        QQuickItem *painter = flow->waitFind(QStringLiteral("chatBackgroundPainter"));
        QVERIFY(painter);
        QCOMPARE(painter->property("showing").toString(), QStringLiteral("colour"));
        QVERIFY(flow->waitFor([&] { return areaColour() == QColor::fromRgba(0xFFE6EBEE); }));

        QVERIFY(flow->click(QStringLiteral("chatMenuMore")));
        QVERIFY(flow->waitFind(QStringLiteral("chatMenu_chat_appearance")));
        QTest::qWait(350); // the menu's slide
        QVERIFY(flow->click(QStringLiteral("chatMenu_chat_appearance")));
        QQuickItem *editor = flow->waitFind(QStringLiteral("chatBackgroundEditor"));
        QVERIFY(editor);
        QTest::qWait(400); // the sheet's slide
        QVERIFY(flow->clickItem(below(editor, QStringLiteral("bgType1"))));
        QQuickItem *row = nullptr;
        QVERIFY(flow->waitFor([&] { return (row = below(editor, QStringLiteral("color1Row"))) != nullptr; }));
        QTest::qWait(100);
        QVERIFY(flow->clickItem(below(row, QStringLiteral("swatch5"))));
        QVERIFY(flow->waitFor([&] {
            return AppearanceController::I().backgroundFor(chat).color1 == 0xFF202B38u;
        }));
        QCOMPARE(AppearanceController::I().backgroundFor(chat).type, ChatBackgroundType::solid);
        // Only this chat's own: the default stays.
        QCOMPARE(AppearanceController::I().bg.type, ChatBackgroundType::standard);
        flow->shot(QStringLiteral("appearance-sheet"));

        QTest::keyClick(flow->window(), Qt::Key_Escape);
        QVERIFY(flow->waitFor([&] { return areaColour() == QColor::fromRgba(0xFF202B38); }));
        flow->shot(QStringLiteral("chat-background"));
    }
};

TAVO_TEST_MAIN(TestFlowChatBackground)
#include "tst_flow_chat_background.moc"
