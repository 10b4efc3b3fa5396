// The chat menu: its items for each kind of chat, the auto-delete labels, presets and the custom
// period's rules (computed in 64 bits), and the actions against the stateful test server: mute
// and auto-delete with their snack bars, the block question and the block itself, the invite
// link, and what each shows offline.

#include "screens/conversation/actions/chat_menu.h"
#include "screens/conversation/chat_screen.h"
#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace world_test;

// Records the snack bars the menu asks for. The controller knows nothing of this class beyond
// QObject, so show has to stay invokable by name with two QVariant parameters; only the text is
// kept, the second argument is dropped.
class ChatMenuSnackFake : public QObject {
    Q_OBJECT
public:
    // Texts in the order they came. Nothing clears the list, so the tests wait for its size to
    // grow by one per action and then read the last entry.
    QStringList shown;
    Q_INVOKABLE void show(const QVariant &text, const QVariant &) { shown.append(text.toString()); }
};

namespace {

// Returns the labels, not the items' values, joined with '|' so that one comparison covers the
// wording, the number and the order of the items. An empty menu gives an empty string.
QString chatMenuValues(const QList<ChatMenuItem> &items)
{
    QStringList labels;
    for (const ChatMenuItem &item : items)
        labels.append(item.label);
    return labels.join(QLatin1Char('|'));
}

} // namespace

// Qt Test runs every private slot as a test; a slot with the _data suffix fills the table for the
// slot of the same name. The class has no fields, so no test depends on what another left behind
// or on their order.
class TestChatMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void items_data();
    void items();
    void labels_data();
    void labels();
    void presets();
    void customPeriod_data();
    void customPeriod();

    void muteAndAutoDelete();
    void blockAndInvite();
    void offline();
};

// Each row gives the facts about a chat and then the full expected menu. Rows for the same type
// differ in as few facts as possible, so a failing row points to the item that a fact adds,
// removes or renames.
void TestChatMenu::items_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("hasPeer");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("mayPublish");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QString>("labels");
    QTest::newRow("favourites") << "favourites" << false << false << false << false
                                << "Оформление чата|Отключить уведомления|Автоудаление сообщений";
    QTest::newRow("private") << "private" << true << false << false << false
                             << "Оформление чата|Отключить уведомления|Автоудаление сообщений|Заблокировать";
    // Both flags only swap a label for its opposite; the items keep their places, as the row above
    // shows.
    QTest::newRow("private, muted, blocked")
        << "private" << true << true << false << true
        << "Оформление чата|Включить уведомления|Автоудаление сообщений|Разблокировать";
    // Without a known peer there is nobody to block, so the last item is missing and the menu
    // equals that of the favourites.
    QTest::newRow("private, peer unknown") << "private" << false << false << false << false
                                           << "Оформление чата|Отключить уведомления|Автоудаление сообщений";
    QTest::newRow("group") << "group" << false << false << false << false
                           << "Оформление чата|Пригласить по ссылке|Настройки группы|Отключить уведомления|"
                              "Автоудаление сообщений";
    // A subscriber may not publish, so an item for suggesting a post stands between the invite and
    // the settings. The admin row below loses it.
    QTest::newRow("channel, subscriber") << "channel" << false << false << false << false
                                         << "Оформление чата|Пригласить по ссылке|Предложить публикацию|"
                                            "Настройки канала|Отключить уведомления|Автоудаление сообщений";
    QTest::newRow("channel, admin") << "channel" << false << true << true << false
                                    << "Оформление чата|Пригласить по ссылке|Настройки канала|"
                                       "Включить уведомления|Автоудаление сообщений";
}

// Favourites and private chats set neither the group nor the channel flag, so itemsFor tells them
// apart by hasPeer alone.
void TestChatMenu::items()
{
    QFETCH(QString, type);
    QFETCH(bool, hasPeer);
    QFETCH(bool, muted);
    QFETCH(bool, mayPublish);
    QFETCH(bool, blocked);
    QFETCH(QString, labels);
    ChatMenuFacts f;
    f.group = type == QLatin1String("group");
    f.channel = type == QLatin1String("channel");
    f.hasPeer = hasPeer;
    f.muted = muted;
    f.mayPublish = mayPublish;
    f.blocked = blocked;
    const QList<ChatMenuItem> items = ChatMenuController::itemsFor(f);
    QCOMPARE(chatMenuValues(items), labels);
    // The group and channel settings share one value.
    for (const ChatMenuItem &item : items)
        if (item.label.startsWith(QStringLiteral("Настройки")))
            QCOMPARE(item.value, QStringLiteral("settings"));
}

// The rows sit on both sides of each change of unit. A label counts whole units and drops the
// rest: 86399 s is 23 full hours, while one second more makes it one day.
void TestChatMenu::labels_data()
{
    QTest::addColumn<qint64>("seconds"); // -1: absent
    QTest::addColumn<QString>("label");
    QTest::newRow("absent") << qint64(-1) << "Выключено";
    QTest::newRow("off") << qint64(0) << "Выключено";
    // 1800 / 3600 is 0 in whole hours, yet the period is on, so the label is "0 ч" and not the one
    // for off, which belongs to 0 and to an absent value.
    QTest::newRow("half an hour") << qint64(1800) << "0 ч";
    QTest::newRow("an hour") << qint64(3600) << "1 ч";
    QTest::newRow("a day less a second") << qint64(86399) << "23 ч";
    QTest::newRow("a day") << qint64(86400) << "1 дн";
    QTest::newRow("two days") << qint64(172800) << "2 дн";
    QTest::newRow("a week less a second") << qint64(604799) << "6 дн";
    QTest::newRow("a week") << qint64(604800) << "1 нед";
    // 2591999 / 604800 is 4 with a remainder, so this is still counted in weeks.
    QTest::newRow("a month less a second") << qint64(2591999) << "4 нед";
    QTest::newRow("a month") << qint64(2592000) << "1 месяц";
    // From 2592000 s upwards the label stays at one month; months are not counted, so twelve of
    // them read the same as one.
    QTest::newRow("a year") << qint64(31536000) << "1 месяц";
}

void TestChatMenu::labels()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, label);
    // The table holds plain numbers, so -1 is turned into an empty optional here. 0 is passed on
    // as a real value, which keeps "absent" and "off" as separate inputs although both read the
    // same.
    QCOMPARE(ChatMenuController::_autoDeleteLabel(seconds < 0 ? std::nullopt : std::optional<qint64>(seconds)), label);
}

void TestChatMenu::presets()
{
    // Usable without a screen: the settings use the same nine.
    ChatMenuController alone;
    QStringList labels;
    for (const QVariant &p : alone.autoDeletePresetList())
        labels.append(p.toMap().value("label").toString());
    // The labels and the seconds below go in step by index: the sixth entry, 259200 s, is 3 times
    // 86400 and reads "3 дн". A preset added to one list needs its partner here.
    QCOMPARE(labels, QStringList({"Выключено", "1 ч", "6 ч", "12 ч", "1 дн", "3 дн", "1 нед", "2 нед", "1 месяц"}));
    QCOMPARE(ChatMenuController::autoDeletePresets(),
             QList<qint64>({0, 3600, 21600, 43200, 86400, 259200, 604800, 1209600, 2592000}));
    // 172800 is not a preset, which shows that the label is worked out from the seconds (172800 /
    // 86400 = 2) and not looked up in the list.
    QCOMPARE(alone.autoDeleteLabel(172800), QStringLiteral("2 дн"));
    // Without a screen there is no chat to describe, so the menu is empty instead of being built
    // from default facts.
    QCOMPARE(alone.items(), QVariantList());
}

// There are three outcomes. A number from 1 to 10000 closes the dialog, with the seconds if the
// period fits and with a refusal if it is longer than a month. Other text leaves the dialog open
// and also gives no seconds.
void TestChatMenu::customPeriod_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<qint64>("seconds"); // -1: refused
    QTest::newRow("2 weeks") << "2" << int(ChatMenuController::Weeks) << true << qint64(1209600);
    QTest::newRow("1 hour") << "1" << int(ChatMenuController::Hours) << true << qint64(3600);
    // The spaces around the number are ignored, and 30 * 86400 = 2592000 s is exactly the longest
    // period, which still counts as inside.
    QTest::newRow("30 days") << " 30 " << int(ChatMenuController::Days) << true << qint64(2592000);
    QTest::newRow("31 days") << "31" << int(ChatMenuController::Days) << true << qint64(-1);
    // 721 * 3600 = 2595600 s, one hour over the limit of 2592000.
    QTest::newRow("721 hours") << "721" << int(ChatMenuController::Hours) << true << qint64(-1);
    QTest::newRow("0") << "0" << int(ChatMenuController::Hours) << false << qint64(-1);
    // The first number too large to be taken at all. The last row has 10000, which is accepted as
    // a number and refused only for the period it makes.
    QTest::newRow("10001") << "10001" << int(ChatMenuController::Hours) << false << qint64(-1);
    QTest::newRow("letters") << "две" << int(ChatMenuController::Days) << false << qint64(-1);
    QTest::newRow("empty") << "" << int(ChatMenuController::Days) << false << qint64(-1);
    QTest::newRow("negative") << "-3" << int(ChatMenuController::Days) << false << qint64(-1);
    // Twenty digits do not fit even an unsigned 64-bit integer, so this counts as text that is not
    // a number, and the dialog stays open.
    QTest::newRow("huge") << "99999999999999999999" << int(ChatMenuController::Hours) << false << qint64(-1);
    // 7102 weeks are 4295289600 s: a 32-bit sum would wrap to 322304 s, inside the range.
    QTest::newRow("7102 weeks") << "7102" << int(ChatMenuController::Weeks) << true << qint64(-1);
    // The largest number accepted with the largest unit in the table: 10000 * 604800 = 6048000000
    // s, also more than 32 bits hold.
    QTest::newRow("10000 weeks") << "10000" << int(ChatMenuController::Weeks) << true << qint64(-1);
}

// Runs each row twice, through the static rule and through the call the view makes, so the two
// cannot drift apart.
void TestChatMenu::customPeriod()
{
    QFETCH(QString, text);
    QFETCH(int, unit);
    QFETCH(bool, closes);
    QFETCH(qint64, seconds);
    const CustomTtlOutcome outcome = ChatMenuController::customTtl(text, ChatMenuController::Unit(unit));
    QCOMPARE(outcome.closes, closes);
    QCOMPARE(outcome.seconds, seconds < 0 ? std::nullopt : std::optional<qint64>(seconds));

    // Through the view's call: a refusal shows its snack bar while the screen is there.
    ChatScreenController screen;
    // The screen and the snack host are declared before the controller that points to them, so
    // they are destroyed after it.
    ChatMenuSnackFake snacks;
    ChatMenuController controller;
    controller.setScreen(&screen);
    controller.setSnackHost(&snacks);
    const QVariantMap answer = controller.finishCustomTtl(text, unit);
    QCOMPARE(answer.value("closes").toBool(), closes);
    // The view gets the seconds as a double, with -1 for no period; whole numbers of this size are
    // exact in a double.
    QCOMPARE(qint64(answer.value("seconds").toDouble()), seconds);
    // Only a period out of range is explained in a snack bar. "721" hours shows the text; "0" or
    // letters show nothing, because the dialog stays open for another try.
    QCOMPARE(snacks.shown, closes && seconds < 0 ? QStringList({QStringLiteral("Срок — от 1 часа до 1 месяца")})
                                                 : QStringList());
}

void TestChatMenu::muteAndAutoDelete()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 chat = ts::privateChat(world.server, anna.id, boris);
    // The chat is made on the server and reaches Anna's session later, so the screen is set up
    // only once the session knows it.
    QTRY_VERIFY(s.chatOf(chat).has_value());

    ChatScreenController screen;
    screen.setSession(&s);
    screen.setChatId(chat);
    ChatMenuSnackFake snacks;
    ChatMenuController menu;
    menu.setScreen(&screen);
    menu.setSnackHost(&snacks);

    // Asks the menu for its items on every call, so each check sees the labels for the state at
    // that moment.
    auto labels = [&] {
        QStringList l;
        for (const QVariant &i : menu.items())
            l.append(i.toMap().value("label").toString());
        return l;
    };
    QVERIFY(labels().contains(QStringLiteral("Отключить уведомления")));
    menu.toggleMute();
    QTRY_COMPARE(snacks.shown, QStringList({QStringLiteral("Уведомления чата отключены")}));
    // The snack bar and the session's mute state are awaited separately, since the label below is
    // read from the state and not from the snack bar.
    QTRY_VERIFY(s.isChatMuted(chat));
    QVERIFY(labels().contains(QStringLiteral("Включить уведомления")));
    menu.toggleMute();
    QTRY_COMPARE(snacks.shown.size(), 2);
    QCOMPARE(snacks.shown.last(), QStringLiteral("Уведомления чата включены"));

    menu.setAutoDelete(1209600);
    QTRY_COMPARE(snacks.shown.size(), 3);
    QCOMPARE(snacks.shown.last(), QStringLiteral("Сообщения будут удаляться через 2 нед"));
    // The snack bar alone does not prove that the period was stored, so the menu's current value
    // is awaited as well. It is a double, hence the literal.
    QTRY_COMPARE(menu.currentAutoDelete(), 1209600.0);
    // 0 switches the deletion off and has its own text instead of a period's label.
    menu.setAutoDelete(0);
    QTRY_COMPARE(snacks.shown.size(), 4);
    QCOMPARE(snacks.shown.last(), QStringLiteral("Автоудаление выключено"));
    QTRY_COMPARE(menu.currentAutoDelete(), 0.0);
}

void TestChatMenu::blockAndInvite()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Борис"), QStringLiteral("pw"));
    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    const qint64 group = ts::createGroupChat(world.server, anna.id, QStringLiteral("Дача"), {boris});
    QTRY_VERIFY(s.chatOf(direct).has_value() && s.chatOf(group).has_value());
    // The question names the peer and the block needs the peer's id, so having the chat is not
    // enough; the peer is awaited too.
    QTRY_VERIFY(s.peerOf(direct).has_value());

    ChatScreenController screen;
    screen.setSession(&s);
    screen.setChatId(direct);
    ChatMenuController menu;
    menu.setScreen(&screen);

    QVariantMap q = menu.blockQuestion();
    QCOMPARE(q.value("title").toString(), QStringLiteral("Заблокировать Борис?"));
    QCOMPARE(q.value("text").toString(), QStringLiteral("Он не сможет писать вам в личные чаты и добавлять вас в группы."));
    QCOMPARE(q.value("confirm").toString(), QStringLiteral("Заблокировать"));
    menu.answerBlock(false);
    // A declined question sends nothing, and there is no event to wait for. The pause gives a
    // wrongly sent block time to take effect before the check.
    QTest::qWait(100);
    QVERIFY(!s.isBlocked(boris));
    menu.answerBlock(true);
    QTRY_VERIFY(s.isBlocked(boris));
    // The question is a map built at the time of the call, so it has to be asked for again after
    // the state has changed.
    q = menu.blockQuestion();
    QCOMPARE(q.value("title").toString(), QStringLiteral("Разблокировать Борис?"));
    QCOMPARE(q.value("text").toString(), QStringLiteral("Переписка снова станет доступна."));
    QVERIFY(menu.items().last().toMap().value("label") == QStringLiteral("Разблокировать"));
    // The same call with true confirms whatever the question currently offers: it blocked above
    // and now unblocks.
    menu.answerBlock(true);
    QTRY_VERIFY(!s.isBlocked(boris));

    // The group's invite link.
    ChatScreenController groupScreen;
    groupScreen.setSession(&s);
    groupScreen.setChatId(group);
    ChatMenuController groupMenu;
    groupMenu.setScreen(&groupScreen);
    // A group has no single peer to block, so the question is an empty map.
    QVERIFY(groupMenu.blockQuestion().isEmpty());
    QSignalSpy invite(&groupMenu, &ChatMenuController::inviteReady);
    groupMenu.createInvite();
    // The link comes with the server's answer. Waiting first also makes sure that the spy holds an
    // entry before first() reads it.
    QVERIFY(invite.wait(5000));
    QVERIFY(invite.first().first().toString().startsWith(QStringLiteral("tavo://join/")));
}

void TestChatMenu::offline()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 chat = ts::privateChat(world.server, anna.id, boris);
    // All that the menu needs from the server must be here before the connection goes, the peer's
    // id for the block included.
    QTRY_VERIFY(s.peerOf(chat).has_value());
    // Set before the connections are dropped, so that a reconnecting client already finds the
    // server refusing.
    world.refuse = true;
    for (ts::Peer *peer : ts::peersOf(world.server, anna.id))
        peer->dropTcp();
    QTRY_VERIFY(s.state() != SessionState::online);

    ChatScreenController screen;
    screen.setSession(&s);
    screen.setChatId(chat);
    ChatMenuSnackFake snacks;
    ChatMenuController menu;
    menu.setScreen(&screen);
    menu.setSnackHost(&snacks);
    QSignalSpy invite(&menu, &ChatMenuController::inviteReady);

    const QString friendly = QStringLiteral("Сервис временно недоступен, попробуйте позже");
    menu.toggleMute();
    // Failures take two ways: mute and auto-delete report in a snack bar, while block and invite
    // set the screen's error.
    QTRY_COMPARE(snacks.shown, QStringList({friendly}));
    menu.setAutoDelete(3600);
    QTRY_COMPARE(snacks.shown.size(), 2);
    menu.answerBlock(true);
    QTRY_COMPARE(screen.error(), friendly);
    // The invite fails with the same text, so without clearing the error the next wait would pass
    // on the one left by the block.
    screen.clearError();
    menu.createInvite();
    QTRY_COMPARE(screen.error(), friendly);
    QCOMPARE(invite.size(), 0);
}

// The moc output is included below because the classes with Q_OBJECT are declared in this source
// and not in a header.
TAVO_TEST_GUILESS_MAIN(TestChatMenu)
#include "tst_chat_menu.moc"
