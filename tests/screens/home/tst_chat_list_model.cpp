// The chats tab's list model, checked by QAbstractItemModelTester from before its first fill:
// over a session model set up directly (row order, previews with a peer's megabyte cut, times
// in a zone ten hours east of UTC, badges, status icons, the lines of chats without messages,
// updates as moves and data changes, hiding, random churn against a fresh read, one pushed
// message among 10,000 chats read as one row), and against the stateful test server (a message from another client moves one
// row; a hidden group's row goes; each kind of change the session names re-reads that chat's
// row alone and leaves the rows of a fresh read).

#include "screens/home/chat_list_model.h"

#include "session/session.h"
#include "store/secure_store.h"
#include "support/test_main.h"
#include "text/shown_text.h"

#include "support/session_test_access.h"
#include "text/shown_text.h"

#include "session/world_test_harness.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <ctime>
#include <functional>
#include <memory>

using namespace tavo;
using namespace std::chrono_literals;
namespace v1 = tavo::v1;


namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kOther = 2;

// 14 March 2026, 15:00 local time.
const QDateTime kNow(QDate(2026, 3, 14), QTime(15, 0), Qt::LocalTime);

// The model under test with the tester and a spy on every structural signal.
struct Watched {
    // Declared first because the tester and the spies take its address in their initialisers.
    // Members are destroyed in reverse order, so the model also outlives everything attached to
    // it.
    ChatListModel model;
    // In QtTest mode a broken model contract is reported as a failure of the running test. The
    // model has no session yet, so the step from empty to filled is checked too.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QSignalSpy resets{&model, &QAbstractItemModel::modelReset};
    QSignalSpy layouts{&model, &QAbstractItemModel::layoutChanged};
    QSignalSpy moved{&model, &QAbstractItemModel::rowsMoved};
    QSignalSpy inserted{&model, &QAbstractItemModel::rowsInserted};
    QSignalSpy removed{&model, &QAbstractItemModel::rowsRemoved};
    QSignalSpy changed{&model, &QAbstractItemModel::dataChanged};

    // By default time stands still at kNow, so the expected time texts are constants. Tests that
    // move the day or talk to the server pass a clock of their own.
    explicit Watched(std::function<QDateTime()> clock = [] { return kNow; })
    {
        model.setClock(std::move(clock));
        // A zero delay still defers the update to a later turn of the event loop. After a
        // notification a test must wait for updatePending to turn false, or call refreshNow,
        // before it looks at the rows.
        model.setUpdateDelay(0ms);
    }

    // Called after the fill and between steps, so that the counts checked next belong to one step
    // alone.
    void clearSpies()
    {
        for (QSignalSpy *spy : {&resets, &layouts, &moved, &inserted, &removed, &changed})
            spy->clear();
    }

    QVariant at(int row, ChatListModel::Role role) const { return model.data(model.index(row), role); }

    // Reads the ids through data() as a view would, so the order compared is the one the model
    // publishes.
    QList<qint64> ids() const
    {
        QList<qint64> result;
        for (int r = 0; r < model.rowCount(); ++r)
            result.append(at(r, ChatListModel::ChatIdRole).toLongLong());
        return result;
    }
};

// The model's rows equal those of a model filled afresh from the same session, in every role.
void compareWithFreshRead(const Watched &w, TavoSession &s, const QDateTime &now)
{
    // The second model has no history: it is filled in setSession and read at once. Any difference
    // from the watched model is therefore something an incremental update missed or left stale.
    ChatListModel fresh;
    // The clock holds one fixed copy of now, so a time that passes during the loop can't change
    // the texts of this model between rows.
    fresh.setClock([now] { return now; });
    fresh.setSession(&s);
    QCOMPARE(w.model.rowCount(), fresh.rowCount());
    for (int r = 0; r < fresh.rowCount(); ++r) {
        // The loop relies on the role values being consecutive, with ChatIdRole the lowest and
        // CanHideRole the highest. A role added outside that span would not be compared until the
        // bounds are changed.
        for (int role = ChatListModel::ChatIdRole; role <= ChatListModel::CanHideRole; ++role)
            QCOMPARE(w.at(r, ChatListModel::Role(role)), fresh.data(fresh.index(r), role));
    }
}

// The order the list must show: the favourites chat first, then the session's order.
QList<qint64> expectedOrder(const TavoSession &session)
{
    // Splitting into two lists and joining them keeps the session's relative order inside both
    // parts, which one sort on the chat type would keep only if it were stable. Hidden chats are
    // not filtered here: the tests that hide a chat expect chatsList to leave it out.
    QList<qint64> favourites;
    QList<qint64> others;
    for (const ChatListRow &row : session.chatsList())
        (row.chat.type() == v1::CHAT_TYPE_FAVORITES ? favourites : others).append(row.chatId);
    return favourites + others;
}

} // namespace

class TestChatListModel : public QObject {
    Q_OBJECT

    MemoryPrefsStore prefs;
    // The stores are members because the sessions made from them get plain pointers. A session
    // lives inside one test function, so the stores outlive it.
    MemorySecureStore secure;

    std::unique_ptr<TavoSession> make()
    {
        // The session gets the same fixed time as the default model clock, so the two agree on
        // what today is. Its chats and messages are then put in through SessionTestAccess.
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = [] { return kNow; };
        return std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
    }

private Q_SLOTS:
    void favouritesFirst();
    void preview_data();
    void preview();
    void time_data();
    void time();
    void dayChangeRewritesTimes();
    void unread_data();
    void unread();
    void statusIcon_data();
    void statusIcon();
    void chatLine_data();
    void chatLine();
    void newMessageMovesOneRow();
    void notificationsCoalesce();
    void hideChat();
    void churnMatchesFreshRead_data();
    void churnMatchesFreshRead();
    void oneOfTenThousandReadsOneRow();
    void serverMessageMovesOneRow();
    void sessionChangeReadsOneRow_data();
    void sessionChangeReadsOneRow();
};

void TestChatListModel::favouritesFirst()
{
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    // 40 chats; the favourites chat (7) has the oldest message; pairs of chats share a time.
    for (qint64 id = 1; id <= 40; ++id) {
        // Chat 7 is the favourites chat, the remaining multiples of 3 are groups and the rest are
        // private chats, so the order is checked across mixed types.
        a.addChat(id, id == 7 ? v1::CHAT_TYPE_FAVORITES : id % 3 ? v1::CHAT_TYPE_PRIVATE : v1::CHAT_TYPE_GROUP,
                  QStringLiteral("Чат %1").arg(id));
        // 17 and 40 have no common factor, so id * 17 % 40 takes every value from 0 to 39 once, in
        // a scattered order. Halving joins neighbours: chat 1 gives 17 and chat 8 gives 16, and
        // both land on minute 108. Chat 7 gets minute 0, before all others.
        const int minutes = id == 7 ? 0 : 100 + int((id * 17) % 40) / 2;
        a.addMessage(id, 1, kOther, kNow.addSecs(-3600 * 5).addSecs(minutes * 60), QStringLiteral("x"));
    }
    Watched w;
    w.model.setSession(s.get());

    // The session itself sorts by activity and gives the favourites chat no special place. Seeing
    // chat 7 last here proves that its first row below is the model's doing.
    const QList<ChatListRow> session = s->chatsList();
    QCOMPARE(session.size(), 40);
    QCOMPARE(session.last().chatId, 7); // last by activity
    QList<qint64> others;
    for (const ChatListRow &row : session)
        if (row.chatId != 7)
            others.append(row.chatId);
    QCOMPARE(w.ids(), QList<qint64>{7} + others);
    QCOMPARE(w.at(0, ChatListModel::TitleRole).toString(), QStringLiteral("Избранное"));
    QCOMPARE(w.at(0, ChatListModel::AvatarIconRole).toString(), QStringLiteral("bookmark"));
    QCOMPARE(w.model.count(), 40);
    QCOMPARE(w.resets.size(), 0);
    QCOMPARE(w.inserted.size(), 1); // the first fill: one insert of every row
}

void TestChatListModel::preview_data()
{
    QTest::addColumn<bool>("mine");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<QString>("preview");

    const QString caption = QStringLiteral("подпись");
    // Deletion is decided before the text: the stored text is still there but must not appear. The
    // prefix for one's own messages stays.
    QTest::newRow("own deleted") << true << int(v1::MESSAGE_KIND_TEXT) << QStringLiteral("было") << true
                                 << QStringLiteral("Вы: сообщение удалено");
    // A deleted photo shows the deletion line, not the photo label.
    QTest::newRow("other's deleted photo") << false << int(v1::MESSAGE_KIND_PHOTO) << QString() << true
                                           << QStringLiteral("сообщение удалено");
    // A video note keeps its label even with a caption, unlike the photo, video, audio and
    // document rows below, where the text replaces the label.
    QTest::newRow("other's video note with caption")
        << false << int(v1::MESSAGE_KIND_VIDEO_NOTE) << caption << false << QStringLiteral("📹 Видеосообщение");
    QTest::newRow("own video note") << true << int(v1::MESSAGE_KIND_VIDEO_NOTE) << QString() << false
                                    << QStringLiteral("Вы: 📹 Видеосообщение");
    QTest::newRow("photo") << false << int(v1::MESSAGE_KIND_PHOTO) << QString() << false << QStringLiteral("🖼 Фото");
    QTest::newRow("own photo") << true << int(v1::MESSAGE_KIND_PHOTO) << QString() << false
                               << QStringLiteral("Вы: 🖼 Фото");
    QTest::newRow("video") << false << int(v1::MESSAGE_KIND_VIDEO) << QString() << false << QStringLiteral("📹 Видео");
    QTest::newRow("audio") << false << int(v1::MESSAGE_KIND_AUDIO) << QString() << false
                           << QStringLiteral("🎤 Голосовое сообщение");
    QTest::newRow("document") << false << int(v1::MESSAGE_KIND_DOCUMENT) << QString() << false
                              << QStringLiteral("📎 Документ");
    QTest::newRow("photo with text") << false << int(v1::MESSAGE_KIND_PHOTO) << caption << false << caption;
    QTest::newRow("video with text") << false << int(v1::MESSAGE_KIND_VIDEO) << caption << false << caption;
    QTest::newRow("audio with text") << false << int(v1::MESSAGE_KIND_AUDIO) << caption << false << caption;
    QTest::newRow("own document with text") << true << int(v1::MESSAGE_KIND_DOCUMENT) << caption << false
                                            << QStringLiteral("Вы: подпись");
    // The prefix stands alone, with its trailing space, when one's own message has no text.
    QTest::newRow("own empty text") << true << int(v1::MESSAGE_KIND_TEXT) << QString() << false
                                    << QStringLiteral("Вы: ");
    // A peer's megabyte: the one line shows its cut.
    QTest::newRow("other's megabyte") << false << int(v1::MESSAGE_KIND_TEXT) << QString(1 << 20, u'п') << false
                                      << shownText(QString(1 << 20, u'п'), kShownLineChars);
    QTest::newRow("other's text") << false << int(v1::MESSAGE_KIND_TEXT) << QStringLiteral("привет") << false
                                  << QStringLiteral("привет");
    QTest::newRow("poll") << false << int(v1::MESSAGE_KIND_POLL) << QStringLiteral("Куда едем?") << false
                          << QStringLiteral("Куда едем?");
    // A location without text has no label to fall back on, so the line is empty although the chat
    // does have a last message.
    QTest::newRow("location without text") << false << int(v1::MESSAGE_KIND_LOCATION) << QString() << false
                                           << QString();
    // The same cut before the "Вы: " of one's own, and for a poll's question.
    const QString megabyte = QStringLiteral("длинный текст ").repeated(75000);
    // 14 characters repeated 75000 times make 1050000. The cut is applied to the message before
    // the prefix is added, so the prefix does not use up any of the shown length.
    QTest::newRow("own megabyte") << true << int(v1::MESSAGE_KIND_TEXT) << megabyte << false
                                  << QStringLiteral("Вы: ") + shownText(megabyte, kShownLineChars);
    QTest::newRow("a poll of a megabyte") << false << int(v1::MESSAGE_KIND_POLL) << megabyte << false
                                          << shownText(megabyte, kShownLineChars);
}

void TestChatListModel::preview()
{
    QFETCH(bool, mine);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, deleted);
    QFETCH(QString, preview);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("Группа"));
    // The sender alone decides whether the prefix appears. The message is the chat's only one, so
    // it is also the one previewed.
    a.addMessage(5, 1, mine ? kMe : kOther, kNow.addSecs(-60), text, v1::MessageKind(kind), deleted);
    Watched w;
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::SubtitleRole).toString(), preview);
    // The flag tells that a last message exists, not that it has something to show. It must be
    // true for the empty location line too.
    QVERIFY(w.at(0, ChatListModel::HasLastRole).toBool());
}

void TestChatListModel::time_data()
{
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("time");
    const QDate today = kNow.date();
    QTest::newRow("today 00:01") << QDateTime(today, QTime(0, 1), Qt::LocalTime) << QStringLiteral("00:01");
    QTest::newRow("today 09:05") << QDateTime(today, QTime(9, 5), Qt::LocalTime) << QStringLiteral("09:05");
    // The choice between time and date goes by the calendar day, so a message nine hours ahead of
    // the clock still shows its time.
    QTest::newRow("today 23:59, later than now") << QDateTime(today, QTime(23, 59), Qt::LocalTime)
                                                 << QStringLiteral("23:59");
    // Only 15 hours and 1 minute before kNow, but on another day, so the date is shown. A rule of
    // less than 24 hours would fail here.
    QTest::newRow("yesterday 23:59") << QDateTime(today.addDays(-1), QTime(23, 59), Qt::LocalTime)
                                     << QStringLiteral("13.03.26");
    // Day, month and hour all match kNow, so a comparison that ignored the year would wrongly show
    // 15:00.
    QTest::newRow("this day a year ago") << QDateTime(today.addYears(-1), QTime(15, 0), Qt::LocalTime)
                                         << QStringLiteral("14.03.25");
    // The year is its last two digits without padding: 2009 gives 9 and the next row's 2000 gives
    // 0, while 2026 gives 26.
    QTest::newRow("2009") << QDateTime(QDate(2009, 7, 4), QTime(12, 0), Qt::LocalTime) << QStringLiteral("04.07.9");
    QTest::newRow("2000") << QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime) << QStringLiteral("01.01.0");
}

void TestChatListModel::time()
{
    QFETCH(QDateTime, created);
    QFETCH(QString, time);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::CHAT_TYPE_PRIVATE);
    // The moment is stored as milliseconds since the epoch, so the zone in which the row was
    // written is lost. The model has to turn it back into local time itself.
    a.addMessage(5, 1, kOther, created, QStringLiteral("x"));
    Watched w;
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::TimeRole).toString(), time);
}

void TestChatListModel::dayChangeRewritesTimes()
{
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::CHAT_TYPE_PRIVATE);
    a.addMessage(5, 1, kOther, kNow.addSecs(-3600), QStringLiteral("x"));
    QDateTime now = kNow;
    // The clock reads the variable by reference, so assigning to it moves the model's time without
    // touching the session or the message.
    Watched w([&now] { return now; });
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::TimeRole).toString(), QStringLiteral("14:00"));

    // The next notification after midnight shows the date, though the row itself is the same.
    now = kNow.addDays(1);
    w.clearSpies();
    // Moving the clock sends no signal, so a notification is needed to make the model look again.
    // The message was sent at 14:00 on the 14th, and the clock now stands at the 15th.
    a.notify();
    QTRY_VERIFY(!w.model.updatePending());
    QCOMPARE(w.at(0, ChatListModel::TimeRole).toString(), QStringLiteral("14.03.26"));
    QCOMPARE(w.changed.size(), 1);
    // The third argument of dataChanged lists the changed roles. TimeRole alone means that the row
    // was compared role by role and the rest found equal.
    QCOMPARE(w.changed[0][2].value<QList<int>>(), QList<int>{ChatListModel::TimeRole});
}

void TestChatListModel::unread_data()
{
    QTest::addColumn<int>("fromOthers");
    QTest::addColumn<bool>("ownLast");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("status");
    QTest::newRow("0, other's last") << 0 << false << QString() << QString();
    QTest::newRow("0, own last: single tick") << 0 << true << QString() << QStringLiteral("sent");
    QTest::newRow("1") << 1 << false << QStringLiteral("1") << QString();
    QTest::newRow("99") << 99 << false << QStringLiteral("99") << QString();
    // The badge shows the exact number up to 99. From 100 on it stays at 99+, while
    // UnreadCountRole goes on giving the real count.
    QTest::newRow("100") << 100 << false << QStringLiteral("99+") << QString();
    QTest::newRow("250") << 250 << false << QStringLiteral("99+") << QString();
    // The badge and the tick exclude each other: with unread messages left, the badge wins even
    // when the last message is one's own.
    QTest::newRow("100 unread, own last: badge, no tick") << 100 << true << QStringLiteral("99+") << QString();
}

void TestChatListModel::unread()
{
    QFETCH(int, fromOthers);
    QFETCH(bool, ownLast);
    QFETCH(QString, badge);
    QFETCH(QString, status);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::CHAT_TYPE_GROUP, QStringLiteral("Группа"));
    // Five read messages of others first, then the unread ones.
    const int read = 5;
    qint64 seq = 0;
    // The times rise by one second with i and stay far below the time of the own message, so that
    // one is last both by number and by time.
    for (int i = 0; i < read + fromOthers; ++i)
        a.addMessage(5, ++seq, kOther, kNow.addSecs(-10000 + i), QStringLiteral("m"));
    if (ownLast)
        a.addMessage(5, ++seq, kMe, kNow.addSecs(-10), QStringLiteral("моё"));
    // The mark at 5 covers the first five messages. With 100 more and an own one, the numbers run
    // to 106, yet the count must be 100: one's own message is not unread.
    a.readState(5, kMe, read, read);
    Watched w;
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::UnreadCountRole).toInt(), fromOthers);
    QCOMPARE(w.at(0, ChatListModel::BadgeTextRole).toString(), badge);
    QCOMPARE(w.at(0, ChatListModel::StatusIconRole).toString(), status);
}

void TestChatListModel::statusIcon_data()
{
    QTest::addColumn<bool>("mine");
    QTest::addColumn<int>("peerDelivered");
    QTest::addColumn<int>("peerRead");
    QTest::addColumn<QString>("icon");
    // The list's own last message always carries the single tick, however far the peer got.
    QTest::newRow("own, not delivered") << true << 0 << 0 << QStringLiteral("sent");
    QTest::newRow("own, delivered") << true << 1 << 0 << QStringLiteral("sent");
    QTest::newRow("own, read") << true << 1 << 1 << QStringLiteral("sent");
    QTest::newRow("other's") << false << 1 << 1 << QString();
}

void TestChatListModel::statusIcon()
{
    QFETCH(bool, mine);
    QFETCH(int, peerDelivered);
    QFETCH(int, peerRead);
    QFETCH(QString, icon);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::CHAT_TYPE_PRIVATE);
    a.addMessage(5, 1, mine ? kMe : kOther, kNow.addSecs(-10), QStringLiteral("m"));
    // Anna's side is not involved here; the signed-in account has read message 1, so the other's
    // message leaves no badge and an empty icon can't be explained by one.
    a.readState(5, kMe, 1, 1);
    // The peer's marks vary from nothing to read, and the expected icon does not follow them.
    a.readState(5, kOther, peerDelivered, peerRead);
    Watched w;
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::StatusIconRole).toString(), icon);
}

void TestChatListModel::chatLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("avatarFileId");
    QTest::addColumn<QString>("avatarIcon");
    QTest::addColumn<bool>("canHide");
    // Every chat has the title "Заголовок", the username given and the avatar "pic"; the private
    // chat's peer is "Борис".
    const QString t = QStringLiteral("Заголовок");
    // Only a channel adds its username to the type word. The group row also has a username, and
    // its line must not show it.
    QTest::newRow("channel with username") << int(v1::CHAT_TYPE_CHANNEL) << QStringLiteral("news")
                                           << QStringLiteral("канал · @news") << t << QStringLiteral("pic")
                                           << QStringLiteral("megaphone") << true;
    QTest::newRow("channel without username") << int(v1::CHAT_TYPE_CHANNEL) << QString() << QStringLiteral("канал")
                                              << t << QStringLiteral("pic") << QStringLiteral("megaphone") << true;
    QTest::newRow("group") << int(v1::CHAT_TYPE_GROUP) << QStringLiteral("team") << QStringLiteral("группа") << t
                           << QStringLiteral("pic") << QStringLiteral("group") << true;
    // The name comes from the peer, not from the chat's own title. The chat's avatar is not used
    // either, and as the peer has none set, the avatar id is empty.
    QTest::newRow("private") << int(v1::CHAT_TYPE_PRIVATE) << QStringLiteral("boris") << QString()
                             << QStringLiteral("Борис") << QString() << QString() << false;
    // The favourites chat replaces both the stored title and the stored avatar with fixed ones,
    // and like the private chat it can't be hidden.
    QTest::newRow("favourites") << int(v1::CHAT_TYPE_FAVORITES) << QString() << QString()
                                << QStringLiteral("Избранное") << QString() << QStringLiteral("bookmark") << false;
}

void TestChatListModel::chatLine()
{
    QFETCH(int, type);
    QFETCH(QString, username);
    QFETCH(QString, subtitle);
    QFETCH(QString, title);
    QFETCH(QString, avatarFileId);
    QFETCH(QString, avatarIcon);
    QFETCH(bool, canHide);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(5, v1::ChatType(type), QStringLiteral("Заголовок"), username, QStringLiteral("pic"));
    // Only a private chat gets a peer record, since its title is taken from there. The other types
    // have to manage with the chat alone.
    if (type == v1::CHAT_TYPE_PRIVATE)
        a.peer(5, kOther, QStringLiteral("Борис"), QStringLiteral("boris"));
    Watched w;
    w.model.setSession(s.get());
    QCOMPARE(w.at(0, ChatListModel::SubtitleRole).toString(), subtitle);
    QCOMPARE(w.at(0, ChatListModel::TitleRole).toString(), title);
    QCOMPARE(w.at(0, ChatListModel::ChatTypeRole).toInt(), type);
    QCOMPARE(w.at(0, ChatListModel::AvatarFileIdRole).toString(), avatarFileId);
    QCOMPARE(w.at(0, ChatListModel::AvatarIconRole).toString(), avatarIcon);
    QCOMPARE(w.at(0, ChatListModel::CanHideRole).toBool(), canHide);
    // No message: no time column.
    QVERIFY(!w.at(0, ChatListModel::HasLastRole).toBool());
    QCOMPARE(w.at(0, ChatListModel::TimeRole).toString(), QString());
    QCOMPARE(w.at(0, ChatListModel::BadgeTextRole).toString(), QString());
    QCOMPARE(w.at(0, ChatListModel::StatusIconRole).toString(), QString());
}

void TestChatListModel::newMessageMovesOneRow()
{
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    // The times rise by a minute with the id, so chat 30 is the newest and chat id stands in row
    // 31 - id below the favourites chat.
    for (qint64 id = 1; id <= 30; ++id) {
        a.addChat(id, v1::CHAT_TYPE_GROUP, QStringLiteral("Группа %1").arg(id));
        a.addMessage(id, 1, kOther, kNow.addSecs(-100000 + id * 60), QStringLiteral("старое"));
    }
    a.addChat(100, v1::CHAT_TYPE_FAVORITES);
    Watched w;
    w.model.setSession(s.get());
    const int from = w.model.rowOf(4);
    QCOMPARE(from, 27); // favourites, then 30 down to 5, then 4

    w.clearSpies();
    // Five seconds before kNow is later than all other messages, which makes this chat the most
    // recent one. The favourites chat still keeps row 0, so the target is row 1.
    a.addMessage(4, 2, kOther, kNow.addSecs(-5), QStringLiteral("новое"));
    a.notify();
    QVERIFY(w.model.updatePending()); // applied on the next turn, not inside the notification
    QCOMPARE(w.model.rowOf(4), from);
    QTRY_VERIFY(!w.model.updatePending());

    QCOMPARE(w.ids(), expectedOrder(*s));
    QCOMPARE(w.model.rowOf(4), 1);
    QCOMPARE(w.resets.size(), 0);
    QCOMPARE(w.layouts.size(), 0);
    QCOMPARE(w.inserted.size(), 0);
    QCOMPARE(w.removed.size(), 0);
    QCOMPARE(w.moved.size(), 1);
    // The arguments of rowsMoved are the parent, the first and last row moved, the destination
    // parent and the destination row. First and last are equal, so exactly one row travels.
    QCOMPARE(w.moved[0][1].toInt(), from);
    QCOMPARE(w.moved[0][2].toInt(), from);
    QCOMPARE(w.moved[0][4].toInt(), 1);
    QCOMPARE(w.changed.size(), 1);
    // The data change names row 1, the place after the move. A view that handles the signals in
    // order would otherwise repaint the wrong row.
    QCOMPARE(w.changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(w.changed[0][1].toModelIndex().row(), 1);
    QCOMPARE(w.at(1, ChatListModel::SubtitleRole).toString(), QStringLiteral("новое"));
    // No read mark was set for this chat, so its old message counts as well as the new one.
    QCOMPARE(w.at(1, ChatListModel::BadgeTextRole).toString(), QStringLiteral("2"));

    // A notification that changes nothing the list shows moves and changes nothing.
    w.clearSpies();
    a.notify();
    QTRY_VERIFY(!w.model.updatePending());
    QCOMPARE(w.moved.size() + w.changed.size() + w.inserted.size() + w.removed.size() + w.resets.size(), 0);

    // A read mark changes the badge of that row alone.
    a.readState(4, kMe, 2, 2);
    a.notify();
    QTRY_VERIFY(!w.model.updatePending());
    // The spy needed no clearing here, because the step before has just proved that it was empty.
    QCOMPARE(w.changed.size(), 1);
    QCOMPARE(w.changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(w.at(1, ChatListModel::BadgeTextRole).toString(), QString());
    QCOMPARE(w.moved.size(), 0);

    // Its newest message gone again, the row moves back down in one move.
    w.clearSpies();
    // The read mark stays at 2 although message 1 is now the last, so the row returns without a
    // badge. The data changes are not counted in this step; its concern is the single move.
    a.removeMessage(4, 2);
    a.notify();
    QTRY_VERIFY(!w.model.updatePending());
    QCOMPARE(w.ids(), expectedOrder(*s));
    QCOMPARE(w.model.rowOf(4), from);
    QCOMPARE(w.moved.size(), 1);
    QCOMPARE(w.moved[0][1].toInt(), 1);
    QCOMPARE(w.moved[0][4].toInt(), from + 1); // Qt counts the destination before the row leaves
    QCOMPARE(w.resets.size() + w.inserted.size() + w.removed.size(), 0);
}

void TestChatListModel::notificationsCoalesce()
{
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    for (qint64 id = 1; id <= 10; ++id) {
        a.addChat(id, v1::CHAT_TYPE_PRIVATE);
        a.addMessage(id, 1, kOther, kNow.addSecs(-10000 + id), QStringLiteral("m"));
    }
    Watched w;
    // Replaces the zero delay set by Watched with about one frame, long enough for the three
    // notifications to fall into one waiting period.
    w.model.setUpdateDelay(16ms);
    w.model.setSession(s.get());
    w.clearSpies();
    // Three notifications within one frame: one update, which sees only the end state.
    a.addMessage(2, 2, kOther, kNow.addSecs(-30), QStringLiteral("первое"));
    a.notify();
    a.addMessage(2, 3, kOther, kNow.addSecs(-20), QStringLiteral("второе"));
    a.notify();
    a.addMessage(2, 4, kOther, kNow.addSecs(-10), QStringLiteral("третье"));
    a.notify();
    // Chat 2 was ninth of ten, in row 10 - 2 = 8. It is still there after three notifications, so
    // none of them was applied directly.
    QCOMPARE(w.model.rowOf(2), 8);
    QTRY_VERIFY(!w.model.updatePending());
    QCOMPARE(w.model.rowOf(2), 0);
    // An update for every notification would also end in row 0, but would report more data
    // changes. The single count is what shows that the intermediate texts were not published.
    QCOMPARE(w.moved.size(), 1);
    QCOMPARE(w.changed.size(), 1);
    QCOMPARE(w.at(0, ChatListModel::SubtitleRole).toString(), QStringLiteral("третье"));
}

void TestChatListModel::hideChat()
{
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(1, v1::CHAT_TYPE_PRIVATE);
    a.addChat(2, v1::CHAT_TYPE_GROUP);
    a.addChat(3, v1::CHAT_TYPE_CHANNEL);
    a.addChat(4, v1::CHAT_TYPE_FAVORITES);
    Watched w;
    w.model.setSession(s.get());
    // Without messages there is no activity to sort by, and the higher id comes first. The
    // favourites chat leads for its type, not for its id.
    QCOMPARE(w.ids(), QList<qint64>({4, 3, 2, 1}));
    QSignalSpy counted(&w.model, &ChatListModel::countChanged);

    // The three refusals are a private chat, the favourites chat and an id that does not exist. A
    // refusal must return false and also leave the hidden set untouched.
    QVERIFY(!w.model.hideChat(1));
    QVERIFY(!w.model.hideChat(4));
    QVERIFY(!w.model.hideChat(99));
    QVERIFY(s->hiddenChats().isEmpty());

    w.clearSpies();
    QVERIFY(w.model.hideChat(2));
    QVERIFY(s->hiddenChats().contains(2));
    QTRY_VERIFY(!w.model.updatePending());
    QCOMPARE(w.ids(), QList<qint64>({4, 3, 1}));
    QCOMPARE(w.removed.size(), 1);
    // The second argument of rowsRemoved is the first row taken out. Chat 2 stood in row 2, after
    // chats 4 and 3.
    QCOMPARE(w.removed[0][1].toInt(), 2);
    QCOMPARE(w.resets.size() + w.moved.size() + w.inserted.size() + w.changed.size(), 0);
    // Reported once for the removal, so whatever is bound to the count is updated along with the
    // rows.
    QCOMPARE(counted.size(), 1);

    QVERIFY(w.model.hideChat(3));
    QTRY_COMPARE(w.ids(), QList<qint64>({4, 1}));
    QCOMPARE(w.resets.size(), 0);
}

void TestChatListModel::churnMatchesFreshRead_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("chats");
    // The seed is fixed for every size, so the generator gives the same number sequence on each
    // run and a failing round can be studied again.
    QTest::newRow("small") << 1u << 12;
    QTest::newRow("medium") << 7u << 120;
    QTest::newRow("large") << 42u << 600;
}

// Rounds of random changes (new messages, edits, read marks, hidden and shown chats, chats that
// come and go, new titles and peer names); after each, the model equals a model filled afresh
// from the same session, and it was never reset.
void TestChatListModel::churnMatchesFreshRead()
{
    QFETCH(quint32, seed);
    QFETCH(int, chats);
    QRandomGenerator random(seed);
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    const v1::ChatType types[] = {v1::CHAT_TYPE_PRIVATE, v1::CHAT_TYPE_GROUP, v1::CHAT_TYPE_CHANNEL};
    qint64 nextId = 1;
    // Seconds past kNow, raised for a message that is to be the newest. As it only grows, a later
    // such message sorts above all earlier ones.
    qint64 clock = 0;
    const auto addChat = [&] {
        const qint64 id = nextId++;
        // Id 3 becomes the one favourites chat. The random types leave that type out, so a second
        // one can't appear.
        a.addChat(id, id == 3 ? v1::CHAT_TYPE_FAVORITES : types[random.bounded(3)], QStringLiteral("Чат %1").arg(id));
        // bounded(4) is zero once in four, so about a quarter of the chats start without a message
        // and exercise that kind of row and its place in the order.
        if (random.bounded(4))
            a.addMessage(id, 1, random.bounded(2) ? kMe : kOther, kNow.addSecs(-100000 + random.bounded(1000)),
                         QStringLiteral("m"));
    };
    for (int i = 0; i < chats; ++i)
        addChat();
    Watched w;
    w.model.setSession(s.get());

    for (int round = 0; round < 40; ++round) {
        // The number of changes grows with the list: 1 to 2 for 12 chats, 1 to 12 for 120 and 1 to
        // 60 for 600. The minimum of 2 keeps small lists varied.
        const int changes = 1 + int(random.bounded(quint32(std::max(2, chats / 10))));
        for (int c = 0; c < changes; ++c) {
            // Read again before each change, because the one before may have removed a chat. The
            // list can't become empty, as chat 3 is not removed.
            const QList<qint64> ids = s->chats().keys();
            const qint64 id = ids[qsizetype(random.bounded(quint32(ids.size())))];
            switch (random.bounded(9)) {
            case 0:
            case 1: // a new message, most often the newest of all
                // Two times in three the message is the newest of all. Otherwise it is at least
                // 50000 s old: it has the highest number in its chat, but does not bring the chat
                // to the top.
                a.addMessage(id, a.lastSeq(id) + 1, random.bounded(2) ? kMe : kOther,
                             kNow.addSecs(random.bounded(3) ? ++clock : -50000 - random.bounded(1000)),
                             QStringLiteral("n%1").arg(round));
                break;
            case 2: // the newest message is edited
                // A sequence number of 0 means that the chat has no messages, and there is nothing
                // to edit. Otherwise the same number is stored again, which replaces the text, the
                // sender and the time, so the row may also move.
                if (const qint64 seq = a.lastSeq(id))
                    a.addMessage(id, seq, kOther, kNow.addSecs(clock), QStringLiteral("правка"));
                break;
            case 3:
                a.readState(id, kMe, a.lastSeq(id), a.lastSeq(id));
                break;
            case 4:
                // The same case hides and shows, depending on the present state, so hidden chats
                // come back in later rounds and are inserted again.
                if (s->hiddenChats().contains(id))
                    s->unhideChatLocally(id);
                else
                    s->hideChatLocally(id);
                break;
            case 5:
                // The favourites chat stays, which keeps the rule of the first row in play
                // throughout and leaves at least one chat to choose from.
                if (id != 3)
                    a.removeChat(id);
                break;
            case 6:
                a.retitle(id, QStringLiteral("Новое имя %1").arg(round));
                break;
            case 7: // the peer's names change (the display name may go empty: the username shows)
                a.peer(id, kOther, random.bounded(2) ? QStringLiteral("Пётр %1").arg(round) : QString(),
                       random.bounded(2) ? QStringLiteral("petr") : QStringLiteral("petr%1").arg(round));
                break;
            default:
                addChat();
                break;
            }
        }
        // One notification for the whole round, so the model meets moves, insertions, removals and
        // edits together in a single update, which is harder to apply than one at a time.
        a.notify();
        QTRY_VERIFY(!w.model.updatePending());
        QCOMPARE(w.ids(), expectedOrder(*s));
        compareWithFreshRead(w, *s, kNow);
        // A failed QCOMPARE inside the helper returns from the helper alone. Without this check
        // the loop would go on and bury the first difference under later ones.
        if (QTest::currentTestFailed())
            return;
    }
    // The spies were not cleared since construction, so this covers the first fill and all 40
    // rounds.
    QCOMPARE(w.resets.size(), 0);
    QCOMPARE(w.layouts.size(), 0);
}

// A message pushed into the chat at the bottom of 10,000: its row alone is read again (no whole
// list, one unread count) and moves to the top in one move with one dataChanged of the roles
// that changed.
void TestChatListModel::oneOfTenThousandReadsOneRow()
{
    constexpr qint64 kChats = 10000;
    auto s = make();
    SessionTestAccess a{*s};
    a.signIn(kMe);
    a.addChat(1, v1::CHAT_TYPE_FAVORITES);
    for (qint64 id = 2; id <= kChats; ++id) {
        a.addChat(id, v1::CHAT_TYPE_GROUP, QStringLiteral("Группа %1").arg(id));
        // Ten seconds per id puts chat 2 at the bottom and chat 10000 at the top, all at least a
        // day before kNow.
        a.addMessage(id, 1, kOther, kNow.addSecs(-200000 + id * 10), QStringLiteral("старое"));
    }
    a.notify(); // the sign-in and the filled model announced
    Watched w;
    w.model.setSession(s.get());
    // The favourites chat is row 0 and the groups fill rows 1 to 9999, with chat 2 in the last
    // one.
    QCOMPARE(w.model.rowOf(2), int(kChats) - 1);

    w.clearSpies();
    // Marked after the fill, which itself has to read the list and the unread counts. What is
    // recorded from here on belongs to the pushed message.
    a.markReads();
    v1::Envelope envelope;
    v1::Message &message = *envelope.mutable_new_message()->mutable_message();
    message.set_chat_id(2);
    // Follows directly on the message 1 that the chat already has, so the push continues the
    // sequence without a gap.
    message.set_seq(2);
    message.set_sender_id(kOther);
    message.set_text("новое");
    setTimestampFromMs(message.mutable_created_at(), kNow.addSecs(-5).toMSecsSinceEpoch());
    a.push(envelope);
    // Applies the waiting update at once, so the checks need no turn of the event loop in between.
    w.model.refreshNow();

    // Checked before expectedOrder at the end of the test, since that function asks for the whole
    // list and would spoil the result.
    QVERIFY(!a.listRead());
    QCOMPARE(a.unreadAsked(), QList<qint64>{2});
    QCOMPARE(w.moved.size(), 1);
    QCOMPARE(w.moved[0][1].toInt(), int(kChats) - 1);
    QCOMPARE(w.moved[0][4].toInt(), 1);
    QCOMPARE(w.resets.size() + w.layouts.size() + w.inserted.size() + w.removed.size(), 0);
    QCOMPARE(w.changed.size(), 1);
    QCOMPARE(w.changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(w.changed[0][1].toModelIndex().row(), 1);
    QList<int> roles = w.changed[0][2].value<QList<int>>();
    // The roles are sorted so that the comparison does not depend on the order in which the model
    // lists them.
    std::sort(roles.begin(), roles.end());
    // The time changes from the date 12.03.26 to 14:59 and the unread count from 1 to 2. The
    // status icon is missing because it was empty before and stays so for another's message.
    QCOMPARE(roles, QList<int>({ChatListModel::SubtitleRole, ChatListModel::TimeRole, ChatListModel::UnreadCountRole,
                                ChatListModel::BadgeTextRole}));
    QCOMPARE(w.at(1, ChatListModel::SubtitleRole).toString(), QStringLiteral("новое"));
    QCOMPARE(w.ids(), expectedOrder(*s));
}

void TestChatListModel::serverMessageMovesOneRow()
{
    using namespace world_test;
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    Client &boris = world.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;

    // The session calls return tasks, and waitTask gives their results, so every chat exists
    // before the next step uses its id.
    const qint64 favourites = waitTask(s.favoritesChatId());
    const qint64 direct = waitTask(s.openChatByUsername(QStringLiteral("boris")));
    QList<qint64> groups;
    for (int i = 1; i <= 4; ++i)
        groups.append(waitTask(s.createGroup(QStringLiteral("Группа %1").arg(i), {QStringLiteral("boris")})));
    for (const qint64 chat : QList<qint64>{direct} + groups) {
        s.enqueueMessage(chat, QStringLiteral("от Анны"));
        // Waiting until the outbox is empty makes the messages arrive one after another. The
        // private chat is written to first and group 4 last, which fixes the order checked below.
        waitTask(s.waitOutboxDrained());
        QTest::qWait(5); // each message a later time
    }

    // The messages here are sent at the real time, so the model needs the real clock rather than
    // kNow to treat them as today's.
    Watched w([] { return QDateTime::currentDateTime(); });
    w.model.setSession(&s);
    QCOMPARE(w.ids(), expectedOrder(s));
    QCOMPARE(w.ids().first(), favourites);
    QCOMPARE(w.at(1, ChatListModel::ChatIdRole).toLongLong(), groups.last());
    const int from = w.model.rowOf(direct);
    QCOMPARE(from, 5); // favourites, groups 4 to 1, then the private chat
    QCOMPARE(w.at(from, ChatListModel::SubtitleRole).toString(), QStringLiteral("Вы: от Анны"));
    QCOMPARE(w.at(from, ChatListModel::StatusIconRole).toString(), QStringLiteral("sent"));

    w.clearSpies();
    boris.session->enqueueMessage(direct, QStringLiteral("от Бориса"));
    // The message travels from one client through the server to the other, so the checks have to
    // keep the event loop running until it arrives.
    QTRY_COMPARE(w.model.rowOf(direct), 1);
    QTRY_COMPARE(w.at(1, ChatListModel::SubtitleRole).toString(), QStringLiteral("от Бориса"));
    QCOMPARE(w.at(1, ChatListModel::BadgeTextRole).toString(), QStringLiteral("1"));
    QCOMPARE(w.at(1, ChatListModel::StatusIconRole).toString(), QString());
    QCOMPARE(w.ids(), expectedOrder(s));
    QCOMPARE(w.moved.size(), 1);
    QCOMPARE(w.moved[0][1].toInt(), from);
    QCOMPARE(w.moved[0][4].toInt(), 1);
    QCOMPARE(w.resets.size() + w.inserted.size() + w.removed.size() + w.layouts.size(), 0);

    // A group hidden on this device: its row goes, nothing else moves.
    const int hiddenRow = w.model.rowOf(groups.first());
    // The private chat now holds row 1, which pushed the groups 4 to 1 into rows 2 to 5. The first
    // group is the oldest and stands last.
    QCOMPARE(hiddenRow, 5);
    w.clearSpies();
    QVERIFY(w.model.hideChat(groups.first()));
    // rowOf gives -1 for a chat that is not in the list, so this waits until the row is really
    // gone.
    QTRY_COMPARE(w.model.rowOf(groups.first()), -1);
    QCOMPARE(w.removed.size(), 1);
    QCOMPARE(w.removed[0][1].toInt(), hiddenRow);
    QCOMPARE(w.ids(), expectedOrder(s));
    QCOMPARE(w.resets.size() + w.moved.size() + w.inserted.size(), 0);
    QVERIFY(!w.model.hideChat(direct)); // private chats stay
}

namespace {

// The changes a session names by chat, each made the way the program makes it.
enum class Change { newMessage, read, mute, hide, favourite, deleteMessage, rename, newChat, chatLeft };

} // namespace

// Lets the enum travel in a QVariant, as the data columns need. The macro specialises a Qt
// template and therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(Change)

void TestChatListModel::sessionChangeReadsOneRow_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("new message") << Change::newMessage;
    QTest::newRow("read") << Change::read;
    QTest::newRow("mute") << Change::mute;
    QTest::newRow("hide") << Change::hide;
    QTest::newRow("favourite") << Change::favourite;
    QTest::newRow("delete") << Change::deleteMessage;
    QTest::newRow("rename") << Change::rename;
    QTest::newRow("new chat") << Change::newChat;
    QTest::newRow("chat left") << Change::chatLeft;
}

// Against the stateful test server: Anna's favourites, a private chat with Boris, two groups of
// hers with him and one of his with her, each with a message of hers, then one of Boris in the
// first group. After each change
// only the changed chat was read again (no whole list, no other unread count), with at most one
// move, insert or removal and never a reset; the rows are then those of a fresh read.
void TestChatListModel::sessionChangeReadsOneRow()
{
    QFETCH(Change, change);
    using namespace world_test;
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    Client &boris = world.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;
    SessionTestAccess a{s};

    const qint64 favourites = waitTask(s.favoritesChatId());
    const qint64 direct = waitTask(s.openChatByUsername(QStringLiteral("boris")));
    QList<qint64> groups;
    for (int i = 1; i <= 2; ++i)
        groups.append(waitTask(s.createGroup(QStringLiteral("Группа %1").arg(i), {QStringLiteral("boris")})));
    // Boris creates this group, so Anna's session learns of it by a push some time later. The next
    // line waits for it before her messages are sent there.
    groups.append(waitTask(boris.session->createGroup(QStringLiteral("Группа 3"), {QStringLiteral("anna")})));
    QTRY_VERIFY(s.chats().contains(groups[2]));
    for (const qint64 chat : QList<qint64>{direct} + groups) {
        s.enqueueMessage(chat, QStringLiteral("от Анны"));
        waitTask(s.waitOutboxDrained());
        QTest::qWait(5); // each message a later time
    }
    boris.session->enqueueMessage(groups[0], QStringLiteral("от Бориса"));
    // His message must have arrived before the model is filled. Otherwise its late arrival would
    // count as a second change during the step under test.
    QTRY_COMPARE(s.unreadCount(groups[0]), 1);

    Watched w([] { return QDateTime::currentDateTime(); });
    w.model.setSession(&s);
    QCOMPARE(w.ids(), expectedOrder(s));
    // By activity the order is the first group, with his message, then the third, the second and
    // the private chat, giving rows 1 to 4.
    QCOMPARE(w.model.rowOf(direct), 4); // favourites, the groups newest first, then the private chat
    // Looks the row up on each call, since the chat may move while a check is being retried.
    const auto row = [&w](qint64 chat, ChatListModel::Role role) { return w.at(w.model.rowOf(chat), role); };

    w.clearSpies();
    // From here on the reads are recorded. The fill above has already made its own, and the
    // setup's messages are no longer in transit.
    a.markReads();
    qint64 changed = 0;
    switch (change) {
    case Change::newMessage: // Boris writes again: the private chat goes to the top
        changed = direct;
        boris.session->enqueueMessage(direct, QStringLiteral("снова от Бориса"));
        // The private chat comes from row 4, so reaching row 1 takes exactly one move.
        QTRY_COMPARE(w.model.rowOf(direct), 1);
        QCOMPARE(w.moved.size(), 1);
        break;
    case Change::read: // opening the chat reads Boris's message: its badge goes
        changed = groups[0];
        s.markChatOpen(groups[0]);
        QTRY_COMPARE(row(groups[0], ChatListModel::BadgeTextRole).toString(), QString());
        break;
    case Change::mute: // the row shows nothing of it: nothing changes
        changed = groups[1];
        waitTask(s.setChatMute(groups[1], true));
        // No signal of the model can be waited for, so the session is asked directly whether the
        // change took effect. The loop over the data changes below may then run zero times.
        QVERIFY(s.isChatMuted(groups[1]));
        break;
    case Change::hide:
        changed = groups[1];
        s.hideChatLocally(groups[1]);
        QTRY_COMPARE(w.model.rowOf(groups[1]), -1);
        QCOMPARE(w.removed.size(), 1);
        break;
    case Change::favourite: // Boris's message kept in the favourites chat, which stays first
        changed = favourites;
        // The last message of the first group is the one from Boris. Forwarding makes Anna the
        // sender of the copy, hence the prefix before his text.
        waitTask(s.forwardToFavorites(groups[0], s.messages().value(groups[0]).lastKey()));
        QTRY_COMPARE(w.at(0, ChatListModel::SubtitleRole).toString(), QStringLiteral("Вы: от Бориса"));
        QCOMPARE(w.model.rowOf(favourites), 0);
        break;
    case Change::deleteMessage: // her newest message in the third group
        changed = groups[2];
        // Deleting leaves the message in place as the chat's last one, so the row stays and its
        // line changes to the deletion text.
        waitTask(s.deleteMessage(groups[2], s.messages().value(groups[2]).lastKey()));
        QTRY_COMPARE(row(groups[2], ChatListModel::SubtitleRole).toString(),
                     QStringLiteral("Вы: сообщение удалено"));
        break;
    case Change::rename: {
        changed = groups[1];
        GroupProfileChanges profile;
        profile.title = QStringLiteral("Новое имя");
        waitTask(s.updateGroup(groups[1], profile));
        QTRY_COMPARE(row(groups[1], ChatListModel::TitleRole).toString(), QStringLiteral("Новое имя"));
        break;
    }
    case Change::newChat: // Boris adds her to a new group: it comes without messages, last
        changed = waitTask(boris.session->createGroup(QStringLiteral("Новая группа"), {QStringLiteral("anna")}));
        // The id is known from Boris's side before Anna's list has the chat. Until then rowOf
        // gives -1, which can't equal the last row of a filled list, so the wait does not end
        // early.
        QTRY_COMPARE(w.model.rowOf(changed), w.model.rowCount() - 1);
        QCOMPARE(w.inserted.size(), 1);
        break;
    case Change::chatLeft: // she leaves Boris's group
        changed = groups[2];
        waitTask(s.leaveGroup(groups[2]));
        QTRY_COMPARE(w.model.rowOf(groups[2]), -1);
        QCOMPARE(w.removed.size(), 1);
        break;
    }
    QTRY_VERIFY(!w.model.updatePending());

    // This and the next check have to precede expectedOrder and the fresh read, both of which read
    // the session's whole list themselves.
    QVERIFY(!a.listRead());
    // An empty list passes: a change that needs no count, such as a removed row, may ask for none.
    // What is ruled out is a count for another chat.
    for (const qint64 chat : a.unreadAsked())
        QCOMPARE(chat, changed);
    QVERIFY(w.moved.size() + w.inserted.size() + w.removed.size() <= 1);
    QCOMPARE(w.resets.size() + w.layouts.size(), 0);
    for (const QVariantList &signal : std::as_const(w.changed)) {
        // The spy keeps the row numbers as they were when the signal was sent. They must match the
        // chat's final row, so a data change has to follow the move, not precede it.
        QCOMPARE(signal[0].toModelIndex().row(), w.model.rowOf(changed));
        QCOMPARE(signal[1].toModelIndex().row(), w.model.rowOf(changed));
    }
    QCOMPARE(w.ids(), expectedOrder(s));
    compareWithFreshRead(w, s, QDateTime::currentDateTime());
}

static int runChatListModelTest(int argc, char **argv)
{
    // Local time ten hours east of UTC: a local day is not the UTC day.
    qputenv("TZ", "<+10>-10");
    // Makes the C library take up the zone just set. POSIX gives the offset as what must be added
    // to reach UTC, so -10 lies east. There 00:01 on 14 March is 14:01 UTC on the 13th, which a
    // comparison of UTC days would show as a date.
    tzset();
    QCoreApplication app(argc, argv);
    TestChatListModel test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
// The test has its own runner because the zone has to be set before the application object and the
// tests start.
TAVO_TEST_CUSTOM_MAIN(runChatListModelTest)

#include "tst_chat_list_model.moc"
