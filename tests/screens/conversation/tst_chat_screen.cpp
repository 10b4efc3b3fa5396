// The conversation screen's controller against the stateful test server: its title for each
// kind of chat (and for one the session does not know), and the session's open chat, which the
// screen holds while it is the page on top and gives up when it closes.

#include "screens/conversation/chat_screen.h"

#include "session/session.h"

#include "session/world_test_harness.h"

#include <QTest>

#include <memory>

using namespace world_test;

class TestChatScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void title_data();
    void title();
    void holdsTheOpenChatWhileOnTop();
};

void TestChatScreen::title_data()
{
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("title");
    QTest::newRow("favourites") << "favourites" << "Избранное";
    QTest::newRow("private") << "private" << "Boris Petrov";
    QTest::newRow("private, no display name") << "private unnamed" << "vera";
    QTest::newRow("group") << "group" << "Дача <b>2026</b>";
    QTest::newRow("group without title") << "untitled group" << "Чат %1";
    QTest::newRow("unknown") << "unknown" << "Чат %1";
}

void TestChatScreen::title()
{
    QFETCH(QString, chat);
    QFETCH(QString, title);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris Petrov"), QStringLiteral("pw"));
    const qint64 vera = *ts::createAccount(world.server, QStringLiteral("vera@example.org"), QStringLiteral("vera"), {},
                                           QStringLiteral("pw"));
    qint64 chatId = 777777;
    if (chat == QLatin1String("favourites"))
        chatId = ts::favoritesChat(world.server, anna.id);
    else if (chat == QLatin1String("private"))
        chatId = ts::privateChat(world.server, anna.id, boris);
    else if (chat == QLatin1String("private unnamed"))
        chatId = ts::privateChat(world.server, anna.id, vera);
    else if (chat == QLatin1String("group"))
        chatId = ts::createGroupChat(world.server, boris, QStringLiteral("Дача <b>2026</b>"), {anna.id});
    else if (chat == QLatin1String("untitled group"))
        chatId = ts::createGroupChat(world.server, boris, {}, {anna.id});
    if (chat != QLatin1String("unknown"))
        QTRY_VERIFY(anna.session->chatOf(chatId).has_value());
    if (title.contains(QLatin1String("%1")))
        title = title.arg(chatId);

    ChatScreenController controller;
    controller.setChatId(chatId);
    controller.setSession(anna.session.get());
    controller.componentComplete();
    QTRY_COMPARE(controller.title(), title);
    QCOMPARE(ChatScreenController::titleFor(anna.session.get(), chatId), title);
}

void TestChatScreen::holdsTheOpenChatWhileOnTop()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    const qint64 favourites = ts::favoritesChat(world.server, anna.id);

    auto lower = std::make_unique<ChatScreenController>();
    lower->setSession(&s);
    lower->setChatId(direct);
    QVERIFY(!s.openChatId());
    lower->componentComplete();
    QCOMPARE(s.openChatId(), std::optional<qint64>(direct));

    // A message while it is open is marked read.
    ts::postMessage(world.server, direct, boris, QStringLiteral("привет"));
    QTRY_COMPARE(s.messagesOf(direct).size(), 1);
    QTRY_COMPARE(s.unreadCount(direct), 0);

    // Another conversation above it takes over; the lower one stays out of the way until it is
    // on top again.
    lower->setActive(false);
    auto upper = std::make_unique<ChatScreenController>();
    upper->setSession(&s);
    upper->setChatId(favourites);
    upper->componentComplete();
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
    ts::postMessage(world.server, direct, boris, QStringLiteral("ещё"));
    QTRY_COMPARE(s.messagesOf(direct).size(), 2);
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
    upper.reset();
    QVERIFY(!s.openChatId());
    lower->setActive(true);
    QCOMPARE(s.openChatId(), std::optional<qint64>(direct));

    // A screen that closes after another took the open chat leaves it alone.
    s.markChatOpen(favourites);
    lower.reset();
    QCOMPARE(s.openChatId(), std::optional<qint64>(favourites));
}

QTEST_GUILESS_MAIN(TestChatScreen)
#include "tst_chat_screen.moc"
