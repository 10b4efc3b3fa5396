// The conversation page (ChatScreen.qml) in a window over a session set up directly, 200
// messages in a private chat: it opens at the newest message; a new message from the other side
// brings the list down only within 240 px of the bottom, an own one always; the scroll-to-bottom
// button shows only beyond 240 px and brings the list down; rows inserted above (an older page)
// leave the rows in view where they were; the newest row growing or shrinking at the bottom
// keeps the bottom, a row growing further up moves nothing above it; a hidden or minimised
// window holds no chat open.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"

#include "frame_session_access.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;

namespace {

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    width: 480
    height: 640
    visible: true
    ChatScreen {
        objectName: "page"
        anchors.fill: parent
        theme: ({ surface: "white", onSurface: "black", transitions: true })
        session: testSession
        chatId: 7
    }
}
)";

constexpr qint64 kMe = 1;
constexpr qint64 kPeer = 2;
constexpr qint64 kChat = 7;

} // namespace

class TestChatScreenView : public QObject {
    Q_OBJECT

    std::unique_ptr<FrameSession> fs;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    QQuickItem *page = nullptr;
    QQuickItem *list = nullptr;
    qint64 nextSeq = 0;

    ChatScreenController *controller() const
    {
        return qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
    }
    qreal contentY() const { return list->property("contentY").toReal(); }
    qreal maxY() const
    {
        return list->property("originY").toReal() + list->property("contentHeight").toReal()
               + list->property("bottomMargin").toReal() - list->height();
    }
    qreal distance() const { return maxY() - contentY(); }
    void setContentY(qreal y) { list->setProperty("contentY", y); }

    // Lets the window show a few frames (and the work after them run).
    void frames(int ms = 120)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            window->update();
            QTest::qWait(16);
        }
    }

    void add(qint64 sender, const QString &text)
    {
        fs->access().addMessage(kChat, ++nextSeq, sender, text);
        fs->access().notify();
    }

    // The delegate showing `row`, if it is made.
    QQuickItem *itemAt(int row) const
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QmlWarnings::install();
        QQuickStyle::setStyle(QStringLiteral("Material"));
    }

    void init()
    {
        fs = std::make_unique<FrameSession>(kMe);
        SessionTestAccess a = fs->access();
        a.addChat(kChat, v1::CHAT_TYPE_PRIVATE);
        a.peer(kChat, kPeer, QStringLiteral("Boris"));
        nextSeq = 100;
        for (int i = 0; i < 200; ++i) {
            const QString text = i % 5 == 0 ? QStringLiteral("строка раз\nстрока два\nстрока три %1").arg(i)
                                            : QStringLiteral("сообщение номер %1").arg(i);
            a.addMessage(kChat, ++nextSeq, i % 3 ? kPeer : kMe, text);
        }
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->rootContext()->setContextProperty(QStringLiteral("testSession"), fs->session.get());
        engine->loadData(kDocument);
        QVERIFY(!engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        page = window->findChild<QQuickItem *>(QStringLiteral("page"));
        list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QVERIFY(page && list);
        frames(300);
    }

    void cleanup()
    {
        engine.reset();
        window = nullptr;
        fs.reset();
    }

    void opensAtTheNewestMessage()
    {
        QTRY_VERIFY(controller()->initialJumpDone());
        QTRY_VERIFY(qAbs(distance()) < 1);
        QVERIFY(itemAt(199));
        QCOMPARE(fs->session->openChatId(), std::optional<qint64>(kChat));
    }

    // A new message from the other side: followed within 240 px of the bottom, not beyond; an
    // own message always.
    void followsNewMessages()
    {
        QTRY_VERIFY(qAbs(distance()) < 1);
        setContentY(maxY() - 200);
        frames();
        add(kPeer, QStringLiteral("близко к низу"));
        frames();
        QTRY_VERIFY(qAbs(distance()) < 1);

        setContentY(maxY() - 600);
        frames();
        const qreal y = contentY();
        add(kPeer, QStringLiteral("далеко от низа"));
        frames(300);
        QCOMPARE(contentY(), y);
        QVERIFY(distance() > 600);

        add(kMe, QStringLiteral("моё"));
        QTRY_VERIFY(qAbs(distance()) < 1);
    }

    void scrollDownButton()
    {
        // Made the first time it shows (an earlier case here may have shown it already).
        const auto button = [this] { return window->findChild<QQuickItem *>(QStringLiteral("scrollDownButton")); };
        QTRY_VERIFY(qAbs(distance()) < 1);
        QVERIFY(!button() || button()->opacity() == 0);
        setContentY(maxY() - 240);
        frames(250);
        QVERIFY(!button() || button()->opacity() == 0);
        setContentY(maxY() - 241);
        QVERIFY(button());
        QVERIFY(button()->opacity() < 1); // it fades in
        frames(250);
        QCOMPARE(button()->opacity(), 1.0);
        QVERIFY(button()->isEnabled());
        // Back within 240 px it fades, and is kept.
        setContentY(maxY() - 240);
        frames(250);
        QCOMPARE(button()->opacity(), 0.0);
        QVERIFY(!button()->isEnabled());
        QVERIFY(!button()->isVisible());
        setContentY(maxY() - 241);
        frames(250);
        QCOMPARE(button()->opacity(), 1.0);
        // A tap brings the list to the bottom, and the button fades.
        setContentY(maxY() - 3000);
        frames();
        QTest::mouseClick(window, Qt::LeftButton, {},
                          button()->mapToScene(QPointF(button()->width() / 2, button()->height() / 2)).toPoint());
        QTRY_VERIFY(qAbs(distance()) < 1);
        QTRY_COMPARE(button()->opacity(), 0.0);
    }

    // Older rows inserted above: the rows in view keep their place on the screen.
    void olderRowsKeepTheView()
    {
        // At the very top (where an older page is asked for), and a little below it.
        for (const qreal below : {0.0, 150.0}) {
            const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
            setContentY(top + below);
            frames();
            int shownRow = -1;
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, shownRow), Q_ARG(qreal, list->width() / 2),
                                      Q_ARG(qreal, contentY() + 20));
            QVERIFY(shownRow >= 0);
            const QString key = controller()->messages()->keyAt(shownRow);
            const qreal before = itemAt(shownRow)->mapToItem(list, QPointF()).y();

            SessionTestAccess a = fs->access();
            const qint64 lowest = controller()->messages()->entryAt(0)->seq.value_or(0);
            for (qint64 seq = lowest - 50; seq < lowest; ++seq)
                a.addMessage(kChat, seq, kPeer, QStringLiteral("старое %1").arg(seq));
            a.notify();
            frames();
            const int now = controller()->messages()->rowOfKey(key);
            QCOMPARE(now, shownRow + 50);
            QVERIFY(itemAt(now));
            QCOMPARE(itemAt(now)->mapToItem(list, QPointF()).y(), before);
        }
    }

    // The bottom stays the bottom: at the end, the newest row growing or shrinking keeps the
    // list at its end. Scrolled up, a row in view that grows moves neither itself nor the rows
    // above it.
    void growingRowsKeepTheBottom_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("reaction on the newest, at the end") << "reaction" << true;
        QTest::newRow("edit made longer, at the end") << "longer" << true;
        QTest::newRow("edit made shorter, at the end") << "shorter" << true;
        QTest::newRow("reaction on a row in view, 500 px up") << "reaction" << false;
        QTest::newRow("edit made longer in view, 500 px up") << "longer" << false;
    }

    void growingRowsKeepTheBottom()
    {
        QFETCH(QString, change);
        QFETCH(bool, atEnd);
        QTRY_VERIFY(qAbs(distance()) < 1);
        frames();
        int row = 199;
        if (!atEnd) {
            setContentY(contentY() - 500);
            frames();
            QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, list->width() / 2),
                                      Q_ARG(qreal, contentY() + list->height() / 2));
            QVERIFY(row > 0 && row < 199);
        }
        QQuickItem *item = itemAt(row);
        QVERIFY(item);
        const qreal height = item->height();
        const qreal top = item->mapToItem(list, QPointF()).y();
        const qreal y = contentY();
        int above = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, above), Q_ARG(qreal, list->width() / 2),
                                  Q_ARG(qreal, contentY() + 20));
        QVERIFY(above >= 0 && above < row);
        const qreal aboveTop = itemAt(above)->mapToItem(list, QPointF()).y();

        SessionTestAccess a = fs->access();
        const qint64 seq = controller()->messages()->entryAt(row)->seq.value_or(0);
        const qint64 sender = controller()->messages()->entryAt(row)->senderId;
        if (change == QLatin1String("reaction"))
            a.react(kChat, seq, QStringLiteral("👍"), {kPeer});
        else if (change == QLatin1String("longer"))
            a.addMessage(kChat, seq, sender, QStringLiteral("исправлено\nи стало\nкуда длиннее, чем было"));
        else
            a.addMessage(kChat, seq, sender, QStringLiteral("коротко"));
        a.notify();
        frames(300);
        QVERIFY(itemAt(row));
        QCOMPARE(itemAt(row)->height() > height, change != QLatin1String("shorter"));
        if (atEnd) {
            QVERIFY2(qAbs(distance()) < 1, qPrintable(QString::number(distance())));
            const qreal bottom = itemAt(row)->mapToItem(list, QPointF(0, itemAt(row)->height())).y();
            QVERIFY2(bottom <= list->height(), qPrintable(QString::number(bottom)));
        } else {
            QCOMPARE(contentY(), y);
            QCOMPARE(itemAt(row)->mapToItem(list, QPointF()).y(), top);
            QCOMPARE(itemAt(above)->mapToItem(list, QPointF()).y(), aboveTop);
        }
    }

    // Only a shown window holds the chat open; minimised, it gives it up and takes it again.
    void hiddenWindowHoldsNothing()
    {
        QTRY_COMPARE(fs->session->openChatId(), std::optional<qint64>(kChat));
        window->showMinimized();
        QTRY_VERIFY(!fs->session->openChatId().has_value());
        window->showNormal();
        QTRY_COMPARE(fs->session->openChatId(), std::optional<qint64>(kChat));
        window->hide();
        QTRY_VERIFY(!fs->session->openChatId().has_value());
    }
};

TAVO_TEST_MAIN(TestChatScreenView)
#include "tst_chat_screen_view.moc"
