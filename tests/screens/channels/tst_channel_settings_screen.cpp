// The channel settings screen's controller against the stateful test server: what a subscriber,
// a member with the statistics bit and an administrator load; a refused list kept while the rest
// load; the error line across a reload and the next guarded action; overlapping reloads (the
// later started wins); a screen gone mid-reload; the profile's address and the discussion id as
// sent; roles, the member sheet, adding, bans and a long moderation log; leaving and deleting; a
// peer's megabyte title, description, welcome message and name cut in every place that shows them;
// the ownership offer card's texts for the person addressed and no one else; the new avatar shown
// at the guard's end without a reload.

#include "screens/channels/channel_settings_screen.h"
#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_member_list_model.h"

#include "session/session.h"

#include "group_state.h"
#include "session/world_test_harness.h"
#include "state_util.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"
#include "ui/image_picker.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace world_test;

namespace {

// The channel "Новости" of anna (owner) with boris and vera subscribed.
struct ChannelWorld {
    // Declared before the pointers that its signIn calls fill in, and owned by value, so a test's
    // world lasts as long as the ChannelWorld in its scope.
    World world;
    Client *anna = nullptr;
    Client *boris = nullptr;
    Client *vera = nullptr;
    qint64 chat = 0;

    // Creates the channel in the server's state and announces it, with anna first in the list as
    // the owner. Returns after all three sessions know the chat, because a screen opened earlier
    // would have no chat record to show. No request of the kinds counted in kLoads is made here by
    // the tests' own calls.
    ChannelWorld()
    {
        anna = &world.signIn(QStringLiteral("anna"));
        boris = &world.signIn(QStringLiteral("boris"));
        vera = &world.signIn(QStringLiteral("vera"));
        ts::ChatRecord &record = ts::detail::newChat(world.server.state(), v1::CHAT_TYPE_CHANNEL,
                                                     QStringLiteral("Новости"), {anna->id, boris->id, vera->id});
        chat = record.chat.id();
        ts::detail::announceChat(world.server, record);
        for (Client *c : {anna, boris, vera})
            if (!tavo::test::waitUntil([&] { return c->session->chatOf(chat).has_value(); }, 5000))
                qFatal("the channel did not arrive");
    }
    // Anything other than "anna" or "boris" gives vera, a misspelt name in a data row included.
    Client *byName(const QString &name) { return name == "anna" ? anna : name == "boris" ? boris : vera; }
    // Replaces the rights in the server's state without telling the sessions, so it has to be
    // called before the screen loads its members.
    void setRights(Client *who, quint64 rights) { world.server.state().groups.chats[chat].rights[who->id] = rights; }
    ts::GroupChatState &group() { return world.server.state().groups.chats[chat]; }
    // A scheduled or suggested post: text, or a photo when `media`.
    static ts::PendingPost post(int64_t id, qint64 author, const char *text, bool media)
    {
        // The caller sets the time, publishAtMs for a scheduled post or createdAtMs for a
        // suggested one. An attachment with no fields set is enough to make the post count as
        // media.
        ts::PendingPost post;
        post.id = id;
        post.authorId = author;
        post.kind = media ? v1::MESSAGE_KIND_PHOTO : v1::MESSAGE_KIND_TEXT;
        post.text = text;
        if (media)
            post.attachment = v1::Attachment();
        return post;
    }
};

// A controller over one client's session.
struct Screen {
    // Held by pointer so that screenGoneMidReload can destroy the controller in the middle of a
    // reload while the lists below stay.
    std::unique_ptr<ChannelSettingsScreenController> c = std::make_unique<ChannelSettingsScreenController>();
    QStringList notices;
    int closed = 0;

    // Connects before handing over the session, so no notice is missed. It does not start the
    // controller: tests first set the zone, the picker or their spies. The lambdas capture this,
    // so a Screen must not be moved.
    Screen(TavoSession *session, qint64 chatId)
    {
        QObject::connect(c.get(), &ChannelSettingsScreenController::notice, [this](const QString &t) { notices.append(t); });
        QObject::connect(c.get(), &ChannelSettingsScreenController::closed, [this] { ++closed; });
        c->setSession(session);
        c->setChatId(chatId);
    }
    // Waits for the end of a guarded action. A reload called on its own does not touch busy, as
    // addSubscribersReloadsOutsideTheGuard shows, so such reloads are awaited through the request
    // counts instead.
    bool idle() { return tavo::test::waitUntil([this] { return !c->busy(); }, 5000); }
};

// Every request a reload may send, in its order.
const QList<E::BodyCase> kLoads{E::kGetChatMembers,  E::kListInvites,       E::kListJoinRequests,   E::kChannelStats,
                                E::kListChannelBans, E::kGetAdminLog,       E::kListScheduledPosts, E::kListSuggestedPosts};

// Keeps the order of kLoads, so the first number is the member list's and the other seven belong
// to the administration lists.
QList<int> countsOf(World &w)
{
    QList<int> counts;
    for (const E::BodyCase body : kLoads)
        counts.append(w.requestsOf(body));
    return counts;
}

// Waits for exact equality, so a surplus request makes it fail as well as a missing one. It counts
// requests received, not answers handled. Since a reload sends its requests one after the other,
// reaching the last count means the earlier lists have been answered, while the last answer may
// still be on its way.
bool waitCounts(World &w, const QList<int> &expected)
{
    return tavo::test::waitUntil([&] { return countsOf(w) == expected; }, 5000);
}

// Hands over one picture.
class OnePicturePicker : public QObject, public ImagePicker {
public:
    // Hands over a freshly encoded 64 by 64 PNG each time, whatever size is asked for, and never
    // reports that nothing was chosen.
    QCoro::Task<std::optional<QByteArray>> chooseImage(QSize) override
    {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        co_return bytes;
    }
};

} // namespace

// Has no init: each test builds a ChannelWorld and then a Screen on one client's session, in this
// order, so the screen goes first at the end. start runs the first reload, which asks for the
// members and, for those with the rights, for seven more lists. Most guarded actions finish with
// another reload, so the tests use the request counts as their clock: eight ones after the
// opening, eight twos after an action. handleOnce replaces one answer of the server to bring about
// refusals and delays.
class TestChannelSettingsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reload_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<quint64>("rights"); // set on the server before the screen opens
        QTest::addColumn<int>("loads");      // requests after the member list
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("isOwner");
        QTest::addColumn<QString>("subtitles");

        QTest::newRow("subscriber") << "vera" << quint64(0) << 0 << false << false
                                    << "@anna · владелец|@boris · подписчик|@vera · подписчик";
        // The statistics bit lets all seven requests go out but does not make an administrator,
        // and the member's subtitle stays that of a subscriber.
        QTest::newRow("statistics bit") << "boris" << quint64(1024) << 7 << false << false
                                        << "@anna · владелец|@boris · подписчик|@vera · подписчик";
        QTest::newRow("administrator") << "boris" << quint64(ts::kAdminRights) << 7 << true << false
                                       << "@anna · владелец|@boris · администратор|@vera · подписчик";
        QTest::newRow("owner") << "anna" << quint64(ts::kOwnerRights) << 7 << true << true
                               << "@anna · владелец|@boris · подписчик|@vera · подписчик";
    }
    void reload()
    {
        QFETCH(QString, who);
        QFETCH(quint64, rights);
        QFETCH(int, loads);
        QFETCH(bool, isAdmin);
        QFETCH(bool, isOwner);
        QFETCH(QString, subtitles);

        ChannelWorld w;
        Client *me = w.byName(who);
        // Set before the screen exists, so the first member list already carries these rights.
        w.setRights(me, rights);
        // Something in every admin list, so that what shows is the screen's choice.
        w.group().bans[w.vera->id] = ts::ChannelBan{"спам", w.anna->id, ts::detail::nowMs()};
        v1::AdminLogEntry entry;
        entry.set_action("banned");
        entry.set_actor_name("anna");
        w.group().adminLog.push_back(entry);

        Screen s(me->session.get(), w.chat);
        // In this mode a broken model rule is reported as an ordinary test failure, with the
        // test's name.
        QAbstractItemModelTester tester(s.c->members(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!s.c->loaded());
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->loaded(); }, 5000));
        // A viewer gets all seven further lists or none, so one number, 0 or 1, stands for the
        // whole tail of the counts.
        const int tail = loads == 0 ? 0 : 1;
        QVERIFY(waitCounts(w.world, {1, tail, tail, tail, tail, tail, tail, tail}));
        // Leaves time for a second member request, which the check below would catch: opening the
        // screen must load once.
        QTest::qWait(50);
        QCOMPARE(countsOf(w.world).first(), 1);

        QCOMPARE(s.c->isAdmin(), isAdmin);
        QCOMPARE(s.c->isOwner(), isOwner);
        QCOMPARE(s.c->title(), QStringLiteral("Новости"));
        QCOMPARE(s.c->subtitle(), QStringLiteral("приватный"));
        // vera is still counted although she is on the ban list, because the setup wrote just the
        // list and left the members alone.
        QCOMPARE(s.c->membersHeading(), QStringLiteral("Подписчики (3)"));
        QStringList shown;
        for (const auto &row : s.c->members()->rows()) {
            shown.append(GroupMemberListModel::subtitleOf(row));
            // An administrator gets a menu on everyone's row but their own, the owner's row
            // included.
            QCOMPARE(row.hasMenu, isAdmin && row.accountId != me->id);
        }
        QCOMPARE(shown.join('|'), subtitles);
        // Bans and the log show to an administrator only, also when the statistics bit loaded them.
        QCOMPARE(s.c->bans().size(), isAdmin ? 1 : 0);
        QCOMPARE(s.c->logEntries().size(), isAdmin ? 1 : 0);
        QVERIFY(!s.c->busy());
        QCOMPARE(s.c->error(), QString());
    }

    // What the owner set through ordinary requests, and a subscriber's name, each of a megabyte:
    // each place shows its cut (the editors' fields keep fewer characters).
    void peerTextsAreCut_data()
    {
        // The same text can have a different limit by place: the welcome message is cut to a line
        // in its row and to a paragraph in its editor.
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("whole"); // "title", "description", "welcome" or "name"
        QTest::addColumn<qsizetype>("limit");
        QTest::newRow("title") << "title" << "title" << kShownNameChars;
        QTest::newRow("welcome row") << "welcomeSubtitle" << "welcome" << kShownLineChars;
        QTest::newRow("editor's title") << "profileTitle" << "title" << kShownNameChars;
        QTest::newRow("editor's description") << "profileDescription" << "description" << kShownLineChars;
        QTest::newRow("welcome editor") << "welcomeText" << "welcome" << kShownParagraphChars;
        QTest::newRow("subscriber row") << "memberRow" << "name" << kShownNameChars;
        QTest::newRow("member sheet") << "memberSheetTitle" << "name" << kShownNameChars;
    }
    void peerTextsAreCut()
    {
        QFETCH(QString, place);
        QFETCH(QString, whole);
        QFETCH(qsizetype, limit);
        // Four times the largest cut: past every place's, yet light enough that the world's sessions
        // and server pass it on well within a request's time on a busy machine.
        const QHash<QString, QString> wholes{{QStringLiteral("title"), QString(4 * kMaxShownChars, u'т')},
                                             {QStringLiteral("description"), QString(4 * kMaxShownChars, u'о')},
                                             {QStringLiteral("welcome"), QString(4 * kMaxShownChars, u'п')},
                                             {QStringLiteral("name"), QString(4 * kMaxShownChars, u'и')}};
        ChannelWorld w;
        w.setRights(w.anna, ts::kOwnerRights);
        // The name is changed through boris's own session and the rest through the owner's, all
        // before the screen opens, so a single load brings everything.
        waitTask(w.boris->session->updateProfileEx(wholes[QStringLiteral("name")]));
        GroupProfileChanges changes;
        changes.title = wholes[QStringLiteral("title")];
        changes.description = wholes[QStringLiteral("description")];
        changes.welcomeMessage = wholes[QStringLiteral("welcome")];
        waitTask(w.anna->session->updateGroup(w.chat, changes));
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QTRY_VERIFY(s.c->loaded());

        const auto &rows = s.c->members()->rows();
        // The iterator points into the model's rows and is used by a getter below, so it holds
        // only as long as no other reload replaces them; this test starts none.
        const auto boris = std::find_if(rows.cbegin(), rows.cend(), [&](const auto &row) { return row.accountId == w.boris->id; });
        QVERIFY(boris != rows.cend());
        // Getters instead of values, so just the place under test is read.
        const QHash<QString, std::function<QString()>> shown{
            {QStringLiteral("title"), [&] { return s.c->title(); }},
            {QStringLiteral("welcomeSubtitle"), [&] { return s.c->welcomeSubtitle(); }},
            {QStringLiteral("profileTitle"), [&] { return s.c->profileTitle(); }},
            {QStringLiteral("profileDescription"), [&] { return s.c->profileDescription(); }},
            {QStringLiteral("welcomeText"), [&] { return s.c->welcomeText(); }},
            {QStringLiteral("memberRow"), [&] { return GroupMemberListModel::titleOf(*boris); }},
            {QStringLiteral("memberSheetTitle"), [&] { return s.c->memberSheetTitle(w.boris->id); }},
        };
        QCOMPARE(shown[place](), shownText(wholes[whole], limit));
        // Only the view's texts are cut: the session keeps the whole welcome message.
        QCOMPARE(QString::fromStdString(w.anna->session->chatOf(w.chat)->welcome_message()),
                 wholes[QStringLiteral("welcome")]);
        QVERIFY(s.idle());
    }

    void refusedListKeepsItsValue()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));
        QVERIFY(s.c->bans().isEmpty());
        QVERIFY(s.c->logEntries().isEmpty());

        // Goes through the session and not the screen, so no reload follows. On the server it adds
        // both a ban and a log entry, and the next reload should see the second but not the first.
        waitTask(w.anna->session->setChannelBan(w.chat, w.vera->id, true));
        w.world.server.handleOnce(E::kListChannelBans, ts::reply::error(v1::ERROR_CODE_INTERNAL, QStringLiteral("down")));
        s.c->_reload();
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
        // The log is requested after the ban list, so once its entry shows, the refused answer has
        // been dealt with and the empty list below is the final state.
        QVERIFY(tavo::test::waitUntil([&] { return s.c->logEntries().size() == 1; }, 5000));
        QVERIFY(s.c->bans().isEmpty()); // refused: as it was
        QCOMPARE(s.c->error(), QString()); // and nothing shown

        // The refusal was set up for one request, so this reload gets the real list and shows the
        // ban that was missed.
        s.c->_reload();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->bans().size() == 1; }, 5000));
        const QVariantMap ban = s.c->bans().first().toMap();
        QCOMPARE(ban.value("title").toString(), QStringLiteral("VERA"));
        QCOMPARE(ban.value("subtitle").toString(), QStringLiteral("заблокировал: @anna"));
    }

    void errorLineSurvivesReloadUntilNextAction()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));

        // A refused removal: the failure ends the action before its reload.
        w.world.server.handleOnce(E::kRemoveMember, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
        s.c->memberAction(w.boris->id, QStringLiteral("remove"));
        // Set during the call, before the server has answered.
        QVERIFY(s.c->busy());
        QVERIFY(s.idle());
        QCOMPARE(s.c->error(), QStringLiteral("нельзя"));
        // Still the one member request from the opening: a failed action skips its reload, so the
        // counts stay where they were.
        QCOMPARE(countsOf(w.world).first(), 1);

        s.c->_reload();
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
        // A reload must leave the line alone, or an error would vanish before it could be read.
        QCOMPARE(s.c->error(), QStringLiteral("нельзя"));

        // The next guarded action clears it at its start, and ends in a reload.
        s.c->saveWelcome(QStringLiteral("  Привет!  "));
        // Read directly after the call with no wait between, so this is the clearing at the start
        // and not the result of the save.
        QCOMPARE(s.c->error(), QString());
        QVERIFY(s.c->busy());
        // The third round belongs to the action itself. busy lasts until it is over, which is why
        // the next line can wait for the guard.
        QVERIFY(waitCounts(w.world, {3, 3, 3, 3, 3, 3, 3, 3}));
        QVERIFY(s.idle());
        // The blanks around the text are cut before sending.
        QCOMPARE(w.world.lastRequest(E::kUpdateGroup)->update_group().welcome_message(), std::string("Привет!"));
        QCOMPARE(s.c->welcomeSubtitle(), QStringLiteral("Привет!"));
        QVERIFY(s.notices.isEmpty());
    }

    void laterStartedReloadWins()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));

        // The first reload's member list comes late and holds only the owner.
        E late;
        ts::ServerState &state = w.world.server.state();
        *late.mutable_member_list()->add_members() = ts::detail::memberInfo(state, state.chats.at(w.chat), w.anna->id);
        // The delayed answer is for the next member request only. Everything after it gets the
        // server's normal answer at once.
        w.world.server.handleOnce(E::kGetChatMembers, ts::reply::later(300ms, late));
        s.c->_reload();
        // The first reload's request has to be at the server before the second reload starts,
        // otherwise the second could be the one to receive the delayed answer.
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kGetChatMembers) == 2; }, 5000));
        s.c->_reload(); // answered at once
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kListSuggestedPosts) >= 3; }, 5000));
        QCOMPARE(s.c->members()->rowCount(), 3);
        // The late answer arrives, and its reload goes on sending without writing.
        QVERIFY(waitCounts(w.world, {3, 3, 3, 3, 3, 3, 3, 3}));
        QTest::qWait(50);
        // The outdated answer holds one member, so a count of 1 here would mean that it overwrote
        // the newer list.
        QCOMPARE(s.c->members()->rowCount(), 3);
        QCOMPARE(s.c->membersHeading(), QStringLiteral("Подписчики (3)"));
    }

    void screenGoneMidReload()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));

        std::optional<ts::Exchange> held;
        // Keeps the exchange instead of answering, which stops the reload at its fourth request
        // for as long as the test likes.
        w.world.server.handleOnce(E::kChannelStats, [&held](ts::Exchange &e) { held = e; });
        s.c->_reload();
        QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
        // Destroys the controller while its reload is waiting for the statistics. The answer given
        // next resumes that reload with its screen gone.
        s.c.reset();
        held->reply(ts::bodyOf(E::kChannelStatsEvent));
        // The remaining requests still go, one after the other, and touch nothing.
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
    }

    void profileAddress_data()
    {
        QTest::addColumn<QString>("stored"); // the channel's address before
        QTest::addColumn<QString>("typed");
        // Title and description go in one update; a second one is sent only when the address, once
        // tidied, differs from the stored one.
        QTest::addColumn<int>("updates");
        QTest::addColumn<QString>("sent"); // the second update's username

        // The at-sign and blanks are removed and the letters lowered before sending. The creation
        // wizard, in contrast, leaves capitals as typed.
        QTest::newRow("at-sign and capitals") << "" << "@News " << 2 << "news";
        QTest::newRow("unchanged") << "news" << "news" << 1 << "";
        // Tidied first and compared afterwards: " @NEWS" becomes "news", which is what is stored,
        // so no second update goes out.
        QTest::newRow("unchanged with at-sign") << "news" << " @NEWS" << 1 << "";
        // An emptied field is a change too. It is sent as an empty username, which makes the
        // channel private.
        QTest::newRow("cleared: private") << "news" << "  " << 2 << "";
    }
    void profileAddress()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(int, updates);
        QFETCH(QString, sent);

        ChannelWorld w;
        if (!stored.isEmpty()) {
            GroupProfileChanges address;
            address.username = stored;
            waitTask(w.anna->session->updateGroup(w.chat, address));
        }
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kListSuggestedPosts) == 1; }, 5000));
        QCOMPARE(s.c->profileAddress(), stored);
        // Storing the address above already used one update request, so the count is taken as a
        // difference from here.
        const int before = w.world.requestsOf(E::kUpdateGroup);

        s.c->saveProfile(QStringLiteral(" Новости дня "), QStringLiteral(" о главном "), typed);
        // The second request for the last list marks the end of the reload that follows the save.
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kListSuggestedPosts) == 2; }, 5000));
        QVERIFY(s.idle());
        QCOMPARE(w.world.requestsOf(E::kUpdateGroup) - before, updates);
        QCOMPARE(s.c->error(), QString());
        QCOMPARE(s.c->title(), QStringLiteral("Новости дня"));
        if (updates == 2) {
            const auto update = w.world.lastRequest(E::kUpdateGroup)->update_group();
            // Presence has to be checked apart from the value: for the cleared address the field
            // is sent and empty, which would otherwise look the same as not sent.
            QVERIFY(update.has_username());
            QVERIFY(!update.has_title());
            QCOMPARE(QString::fromStdString(update.username()), sent);
            QCOMPARE(s.c->subtitle(), sent.isEmpty() ? QStringLiteral("приватный") : QStringLiteral("@") + sent);
        } else {
            QVERIFY(!w.world.lastRequest(E::kUpdateGroup)->update_group().has_username());
        }
    }

    void discussionId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("sent"); // 0: nothing sent

        QTest::newRow("digits") << "12" << qint64(12);
        QTest::newRow("spaces around") << " 12 " << qint64(12);
        QTest::newRow("letters") << "abc" << qint64(0);
        // Parses as a number but is no chat id, so zero is treated like letters: nothing is sent.
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("negative") << "-5" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void discussionId()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, sent);

        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));
        QCOMPARE(s.c->discussionSubtitle(), QStringLiteral("комментарии отключены"));
        s.c->linkDiscussion(typed);
        if (sent == 0) {
            // A rejected input never enters the guard. The short wait then gives a wrongly sent
            // request time to show up in the count.
            QVERIFY(!s.c->busy());
            QTest::qWait(50);
            QCOMPARE(w.world.requestsOf(E::kLinkDiscussion), 0);
            return;
        }
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kLinkDiscussion) == 1; }, 5000));
        QCOMPARE(w.world.lastRequest(E::kLinkDiscussion)->link_discussion().discussion_chat_id(), sent);
        // Checks just that the guard is released; what the server answers for this id is left
        // open.
        QVERIFY(s.idle());
    }

    void memberSheet_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<QString>("answers");
        // The transfer row appears for the owner alone, between the roles and the removal; the
        // order of the answers is compared too.
        QTest::newRow("owner") << true << "admin|editor|moderator|subscriber|transfer|remove";
        QTest::newRow("administrator") << false << "admin|editor|moderator|subscriber|remove";
    }
    void memberSheet()
    {
        QFETCH(bool, owner);
        QFETCH(QString, answers);

        ChannelWorld w;
        // Done in both rows, so the owner's sheet and the administrator's are read from the same
        // channel.
        w.setRights(w.boris, ts::kAdminRights);
        Screen s((owner ? w.anna : w.boris)->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return w.world.requestsOf(E::kListSuggestedPosts) == 1; }, 5000));
        QStringList shown;
        for (const QVariant &row : s.c->memberSheetRows())
            shown.append(row.toMap().value("answer").toString());
        QCOMPARE(shown.join('|'), answers);
        QCOMPARE(s.c->memberSheetRows().first().toMap().value("label").toString(), QStringLiteral("Назначить администратором"));
        QCOMPARE(s.c->memberSheetTitle(w.vera->id), QStringLiteral("VERA"));
    }

    void memberActions_data()
    {
        QTest::addColumn<QString>("answer");
        // A request's body case, kept as an int for the table and cast back when it is counted.
        QTest::addColumn<int>("body");
        QTest::addColumn<QString>("veraAfter"); // vera's subtitle after the reload; empty: gone

        QTest::newRow("admin") << "admin" << int(E::kSetChannelMemberRole) << "@vera · администратор";
        QTest::newRow("editor") << "editor" << int(E::kSetChannelMemberRole) << "@vera · редактор";
        QTest::newRow("moderator") << "moderator" << int(E::kSetChannelMemberRole) << "@vera · модератор";
        QTest::newRow("subscriber") << "subscriber" << int(E::kSetChannelMemberRole) << "@vera · подписчик";
        // Offering the ownership changes no role yet, so vera is still a subscriber after the
        // reload; ownershipOffer follows an offer to its answer.
        QTest::newRow("transfer") << "transfer" << int(E::kOwnerTransferOffer) << "@vera · подписчик";
        QTest::newRow("remove") << "remove" << int(E::kRemoveMember) << "";
    }
    void memberActions()
    {
        QFETCH(QString, answer);
        QFETCH(int, body);
        QFETCH(QString, veraAfter);

        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));
        s.c->memberAction(w.vera->id, answer);
        QVERIFY(s.c->busy()); // held until the reload inside the action has finished
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
        QVERIFY(s.idle());
        QCOMPARE(w.world.requestsOf(E::BodyCase(body)), 1);
        QCOMPARE(s.c->error(), QString());
        const auto &rows = s.c->members()->rows();
        if (veraAfter.isEmpty()) {
            QCOMPARE(int(rows.size()), 2);
        } else {
            // vera is expected at the end of the list under each of the roles tried here.
            QCOMPARE(GroupMemberListModel::subtitleOf(rows.back()), veraAfter);
        }
        // An offer made from the member sheet asks for the old owner to remain an administrator.
        if (answer == "transfer")
            QVERIFY(w.world.lastRequest(E::kOwnerTransferOffer)->owner_transfer_offer().stay_admin());
    }

    void addSubscribersReloadsOutsideTheGuard()
    {
        ChannelWorld w;
        // dan has an account but no subscription, so the search can find him and the member count
        // can grow from 3 to 4.
        w.world.signIn(QStringLiteral("dan"));
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));

        AddMembersSheetController sheet;
        s.c->openAddSubscribers(&sheet);
        sheet.setQuery(QStringLiteral("@dan"));
        // Runs the search directly. Together with setQuery it must come to a single lookup, which
        // is counted below.
        sheet._search();
        QVERIFY(tavo::test::waitUntil([&] { return sheet.hasFound(); }, 5000));
        QCOMPARE(w.world.requestsOf(E::kGetProfileByUsername), 1);
        sheet.pick();
        // Created after the opening and just before the commit, so any change of busy it records
        // belongs to the adding or to the reload after it.
        QSignalSpy busy(s.c.get(), &ChannelSettingsScreenController::busyChanged);
        sheet._commit();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->members()->rowCount() == 4; }, 5000));
        QCOMPARE(w.world.requestsOf(E::kAddChannelSubscriber), 1);
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
        // The reload has run, as the counts show, without busy changing even for a moment. This is
        // the one list change here that does not lock the screen.
        QCOMPARE(busy.count(), 0);
        QCOMPARE(s.c->membersHeading(), QStringLiteral("Подписчики (4)"));
    }

    void unban()
    {
        ChannelWorld w;
        waitTask(w.anna->session->setChannelBan(w.chat, w.vera->id, true));
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->bans().size() == 1; }, 5000));
        s.c->unban(w.vera->id);
        QVERIFY(s.c->busy());
        QVERIFY(waitCounts(w.world, {2, 2, 2, 2, 2, 2, 2, 2}));
        QVERIFY(s.idle());
        // Lifting a ban uses the same request as setting one, with the flag turned off.
        QVERIFY(!w.world.lastRequest(E::kSetChannelBan)->set_channel_ban().banned());
        QVERIFY(s.c->bans().isEmpty()); // an empty list hides the card
    }

    void logShowsTheFirstTwenty()
    {
        ChannelWorld w;
        for (int i = 0; i < 35; ++i) {
            v1::AdminLogEntry entry;
            // Every fifth entry is a report and every second has no target, so the first twenty
            // contain each combination of the two.
            entry.set_action(i % 5 == 0 ? "Жалоба на пост" : "banned");
            entry.set_target(i % 2 ? "" : "@vera");
            entry.set_actor_name("anna");
            w.group().adminLog.push_back(entry);
        }
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return !s.c->logEntries().isEmpty(); }, 5000));
        const QVariantList entries = s.c->logEntries();
        QCOMPARE(entries.size(), 20);
        // The server's order, newest first or not, is kept: compare with what it sent.
        const auto sent = waitTask(w.anna->session->adminLog(w.chat));
        for (int i = 0; i < 20; ++i) {
            const QVariantMap e = entries.at(i).toMap();
            QCOMPARE(e.value("title").toString(), QString::fromStdString(sent.entries(i).action()));
            // The report flag follows from how the action's text begins, not from a field of its
            // own.
            QCOMPARE(e.value("report").toBool(), QString::fromStdString(sent.entries(i).action()).startsWith("Жалоба"));
            const QString target = QString::fromStdString(sent.entries(i).target());
            // With a target the subtitle reads "@vera · @anna"; without one the separator goes as
            // well and "@anna" is left. The at-sign before the actor is added by the screen, as
            // the entry holds the bare name.
            QCOMPARE(e.value("subtitle").toString(), (target.isEmpty() ? QString() : target + " · ") + "@anna");
        }
    }

    void inviteLinks()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));
        // Without invites: the card with the count 0 and the create button.
        QVERIFY(s.c->invitesShown());
        QVERIFY(s.c->invites().isEmpty());

        s.c->createInvite();
        QVERIFY(s.c->busy());
        // Waits for the list and the guard together, since the new invite can show while the
        // action is still finishing.
        QVERIFY(tavo::test::waitUntil([&] { return s.c->invites().size() == 1 && !s.c->busy(); }, 5000));
        const auto create = w.world.lastRequest(E::kCreateInvite)->create_invite();
        // Both limits are left out of the request altogether, not sent as zero.
        QVERIFY(!create.has_duration_seconds());
        QVERIFY(!create.has_max_uses());
        QVariantMap invite = s.c->invites().first().toMap();
        const QString token = invite.value("token").toString();
        QCOMPARE(invite.value("link").toString(), "tavo://join/" + token);
        QCOMPARE(invite.value("usage").toString(), QStringLiteral("использований: 0"));
        QVERIFY(!invite.value("revoked").toBool());

        s.c->copyInvite(token);
        QCOMPARE(QGuiApplication::clipboard()->text(), "tavo://join/" + token);
        QCOMPARE(s.notices, QStringList{QStringLiteral("Ссылка скопирована")});

        s.c->revokeInvite(token);
        // A revoked invite stays in the list with a flag, so the first row is still there to be
        // read.
        QVERIFY(tavo::test::waitUntil([&] { return s.c->invites().first().toMap().value("revoked").toBool() && !s.c->busy(); }, 5000));
        QCOMPARE(s.c->invites().first().toMap().value("usage").toString(), QStringLiteral("отозвана"));
        QCOMPARE(s.c->error(), QString());
    }

    void joinRequests_data()
    {
        QTest::addColumn<bool>("approve");
        QTest::newRow("approved") << true;
        QTest::newRow("declined") << false;
    }
    void joinRequests()
    {
        QFETCH(bool, approve);
        ChannelWorld w;
        Client &dan = w.world.signIn(QStringLiteral("dan"));
        // Written straight into the server's state, so dan need not find a private channel to ask
        // for admission.
        w.group().joinRequests[dan.id] = ts::detail::nowMs();
        Screen s(w.anna->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->requests().size() == 1; }, 5000));
        const QVariantMap request = s.c->requests().first().toMap();
        QCOMPARE(request.value("title").toString(), QStringLiteral("DAN"));
        QCOMPARE(request.value("subtitle").toString(), QStringLiteral("@dan"));
        QCOMPARE(request.value("accountId").toLongLong(), dan.id);

        s.c->decideRequest(dan.id, approve);
        QVERIFY(tavo::test::waitUntil([&] { return s.c->requests().isEmpty() && !s.c->busy(); }, 5000));
        QCOMPARE(w.world.lastRequest(E::kDecideJoinRequest)->decide_join_request().approve(), approve);
        // Three members plus dan when approved. The guard has ended by now, so its reload has
        // already brought the new list.
        QCOMPARE(s.c->members()->rowCount(), approve ? 4 : 3);
    }

    void statistics_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<quint64>("rights");
        QTest::addColumn<bool>("shown");
        QTest::newRow("administrator") << "boris" << quint64(ts::kAdminRights) << true;
        QTest::newRow("statistics bit") << "boris" << quint64(1024) << true;
        QTest::newRow("subscriber") << "vera" << quint64(0) << false;
    }
    void statistics()
    {
        QFETCH(QString, who);
        QFETCH(quint64, rights);
        QFETCH(bool, shown);
        ChannelWorld w;
        w.setRights(w.byName(who), rights);
        ts::postMessage(w.world.server, w.chat, w.anna->id, QStringLiteral("пост"), {}, false);
        Screen s(w.byName(who)->session.get(), w.chat);
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->loaded(); }, 5000));
        if (!shown) {
            // Nothing is expected to arrive, so there is nothing to wait for: the pause gives an
            // unwanted answer time to show.
            QTest::qWait(100);
            QVERIFY(!s.c->statsShown());
            QVERIFY(s.c->statsCounters().isEmpty());
            return;
        }
        QVERIFY(tavo::test::waitUntil([&] { return s.c->statsShown(); }, 5000));
        QStringList counters;
        for (const QVariant &cell : s.c->statsCounters())
            counters.append(cell.toMap().value("value").toString() + " " + cell.toMap().value("label").toString());
        // The channel has three members and the one post made above. The number of administrators
        // is the owner alone in the statistics row, and the owner and boris when he has
        // administrator rights.
        QCOMPARE(counters.join('|'), QStringLiteral("3 подписчиков|%1 админов|0 новых за 7 дней|0 отписок|1 публикаций|"
                                                    "1 сегодня|0 реакций|0 комментариев|0 заявок")
                                         .arg(rights == 1024 ? 1 : 2));
        QCOMPARE(s.c->dailyRows().size(), 14);
        // The days run from oldest to newest, so today's post is counted in the last row.
        QCOMPARE(s.c->dailyRows().last().toMap().value("posts").toLongLong(), 1);

        s.c->exportStats();
        const QString text = QGuiApplication::clipboard()->text();
        QVERIFY(text.startsWith(QStringLiteral("Статистика канала: Новости\nПодписчики: 3 (новых за 7 дней: 0, отписок: 0)\n")));
        // Five line breaks belong to the summary above the days, and each of the 14 days adds one.
        QCOMPARE(text.count('\n'), 5 + 14);
        QCOMPARE(s.notices, QStringList{QStringLiteral("Статистика скопирована в буфер обмена")});
        // Only the statistics card among the administration sections for the statistics bit.
        QCOMPARE(s.c->invitesShown(), rights != 1024);
    }

    // The daily rows notify only when an answer brings other rows: a reload with the same rows
    // leaves the chart's bindings still, while the screen's other fields change as before.
    void dailyRowsNotifyWhenTheyDiffer()
    {
        ChannelWorld w;
        ts::postMessage(w.world.server, w.chat, w.anna->id, QStringLiteral("пост"), {}, false);
        Screen s(w.anna->session.get(), w.chat);
        // Both spies are attached before start, so the first answer's notification is counted as
        // well.
        QSignalSpy rows(s.c.get(), &ChannelSettingsScreenController::dailyRowsChanged);
        QSignalSpy changed(s.c.get(), &ChannelSettingsScreenController::changed);
        // Waits for the given number of requests for the last list of a reload. By then the
        // statistics, requested earlier in the same reload, have been answered.
        const auto reloaded = [&](int suggestedAsked) {
            return tavo::test::waitUntil(
                [&] { return w.world.requestsOf(E::kListSuggestedPosts) == suggestedAsked && !s.c->busy(); }, 5000);
        };
        s.c->start();
        QVERIFY(reloaded(1));
        QVERIFY(s.c->hasDailyRows());
        // The first answer replaces an empty list with 14 rows, which is one change.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(s.c->dailyRows().last().toMap().value("posts").toLongLong(), 1);

        changed.clear();
        s.c->_reload();
        QVERIFY(reloaded(2));
        // Proves that the reload did reach the view, so the unchanged count below means equal rows
        // and not a missing update.
        QVERIFY(changed.size() > 0);
        QCOMPARE(rows.size(), 1);

        // A second post today: the last row differs.
        ts::postMessage(w.world.server, w.chat, w.anna->id, QStringLiteral("ещё пост"), {}, false);
        s.c->_reload();
        QVERIFY(reloaded(3));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(s.c->dailyRows().last().toMap().value("posts").toLongLong(), 2);
        QVERIFY(s.c->hasDailyRows());
    }

    void scheduledPosts()
    {
        ChannelWorld w;
        const QTimeZone moscow("Europe/Moscow");
        const auto schedule = [&](int64_t id, const char *text, bool media) {
            ts::PendingPost post = ChannelWorld::post(id, w.anna->id, text, media);
            // A date far ahead, so the post stays pending whenever the test runs, and built in the
            // same zone the screen is given below.
            post.publishAtMs = QDateTime(QDate(2030, 3, 5), QTime(9, 5), moscow).toMSecsSinceEpoch();
            w.group().scheduled[id] = post;
        };
        schedule(501, "Анонс", false);
        schedule(502, "", true);
        Screen s(w.anna->session.get(), w.chat);
        // Replaces the zone before the lists load, so the times shown do not depend on the
        // machine's setting.
        s.c->zone = moscow;
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->scheduled().size() == 2; }, 5000));
        const QVariantMap first = s.c->scheduled().first().toMap();
        QCOMPARE(first.value("title").toString(), QStringLiteral("Анонс"));
        QCOMPARE(first.value("subtitle").toString(), QStringLiteral("Выйдет 5.3.2030 в 09:05"));
        QVERIFY(first.value("text").toBool());
        // A post without text shows the media mark and the blank after it, with nothing following.
        QCOMPARE(s.c->scheduled().last().toMap().value("title").toString(), QStringLiteral("📷 "));
        QCOMPARE(s.c->cancelQuestion(501), QStringLiteral("«Анонс» не выйдет в запланированное время."));
        // The question quotes the post's text, or a general word when the post has none.
        QCOMPARE(s.c->cancelQuestion(502), QStringLiteral("«медиа-пост» не выйдет в запланированное время."));

        // An earlier error line stays through a successful cancel.
        w.world.server.handleOnce(E::kRemoveMember, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
        s.c->memberAction(w.vera->id, QStringLiteral("remove"));
        QVERIFY(s.idle());
        QCOMPARE(s.c->error(), QStringLiteral("нельзя"));
        s.c->cancelScheduled(501);
        QVERIFY(s.c->busy());
        QVERIFY(tavo::test::waitUntil([&] { return s.c->scheduled().size() == 1 && !s.c->busy(); }, 5000));
        QCOMPARE(w.world.lastRequest(E::kCancelScheduledPost)->cancel_scheduled_post().post_id(), 501);
        // Unlike the guarded actions that go through memberAction, a cancel takes the guard
        // without clearing the line first.
        QCOMPARE(s.c->error(), QStringLiteral("нельзя"));

        // A refused cancel puts its own text on the line.
        w.world.server.handleOnce(E::kCancelScheduledPost, ts::reply::error(v1::ERROR_CODE_NOT_FOUND, QStringLiteral("нет такой")));
        s.c->cancelScheduled(502);
        QVERIFY(s.idle());
        QCOMPARE(s.c->error(), QStringLiteral("нет такой"));
        // The refused post is still pending, so it keeps its row.
        QCOMPARE(s.c->scheduled().size(), 1);
    }

    void suggestedPosts_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<bool>("media");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<bool>("approve");
        QTest::addColumn<QString>("text");   // the new text sent
        QTest::addColumn<QString>("notice");

        QTest::newRow("publish") << "publish" << "" << false << true << true << "" << "Публикация вышла в канал";
        // An edited text is passed along with the rejection to show that it is not sent.
        QTest::newRow("reject") << "reject" << "ignored" << false << true << false << "" << "Предложение отклонено";
        QTest::newRow("edit") << "edit" << "  Новый текст  " << false << true << true << "Новый текст"
                              << "Публикация вышла в канал";
        // An edit that leaves neither text nor media is turned down on the spot with a notice.
        // With media, as in the next row, the empty text is acceptable and the post goes out.
        QTest::newRow("edit to empty without media") << "edit" << "   " << false << false << false << ""
                                                     << "Пустой текст: добавьте текст или медиа";
        QTest::newRow("edit to empty with media") << "edit" << "   " << true << true << true << ""
                                                  << "Публикация вышла в канал";
    }
    void suggestedPosts()
    {
        QFETCH(QString, answer);
        QFETCH(QString, edited);
        QFETCH(bool, media);
        QFETCH(bool, sent);
        QFETCH(bool, approve);
        QFETCH(QString, text);
        QFETCH(QString, notice);

        ChannelWorld w;
        const QTimeZone berlin("Europe/Berlin");
        ts::PendingPost post = ChannelWorld::post(601, w.vera->id, "Предлагаю", media);
        // The creation time is set in the zone given to the screen below, so 18:30 comes back as
        // 18:30.
        post.createdAtMs = QDateTime(QDate(2026, 11, 14), QTime(18, 30), berlin).toMSecsSinceEpoch();
        w.group().suggested[post.id] = post;
        Screen s(w.anna->session.get(), w.chat);
        s.c->zone = berlin;
        s.c->start();
        QVERIFY(tavo::test::waitUntil([&] { return s.c->suggested().size() == 1; }, 5000));
        const QVariantMap row = s.c->suggested().first().toMap();
        QCOMPARE(row.value("title").toString(), QString(media ? "📷 Предлагаю" : "Предлагаю"));
        // A suggestion's time is shown without a year, where a scheduled post's has one.
        QCOMPARE(row.value("subtitle").toString(), QStringLiteral("@vera · 14.11 в 18:30"));
        QCOMPARE(s.c->suggestedText(601), QStringLiteral("Предлагаю"));

        s.c->decideSuggested(601, answer, edited);
        if (!sent) {
            QVERIFY(!s.c->busy());
            QTest::qWait(50);
            QCOMPARE(w.world.requestsOf(E::kDecideSuggestedPost), 0);
            QCOMPARE(s.notices, QStringList{notice});
            return;
        }
        QVERIFY(s.c->busy());
        QVERIFY(tavo::test::waitUntil([&] { return !s.notices.isEmpty(); }, 5000));
        // The notice comes after the guard is released, so the screen is usable again by the time
        // it shows.
        QVERIFY(!s.c->busy());
        QCOMPARE(s.notices, QStringList{notice});
        const auto decided = w.world.lastRequest(E::kDecideSuggestedPost)->decide_suggested_post();
        QCOMPARE(decided.post_id(), 601);
        QCOMPARE(decided.approve(), approve);
        // For a plain publish the new text is empty, as it is for an edit to nothing; the request
        // differs in neither.
        QCOMPARE(QString::fromStdString(decided.new_text()), text);
        QVERIFY(s.c->suggested().isEmpty());
        QCOMPARE(s.c->error(), QString());
    }

    // The card names the offering owner and what becomes of them, only to the person addressed;
    // an answer goes under the guard, the card goes and the member list shows the new owner.
    void ownershipOffer_data()
    {
        QTest::addColumn<bool>("stayAdmin");
        QTest::addColumn<bool>("accept");
        QTest::newRow("stays administrator, accepted") << true << true;
        QTest::newRow("stays subscriber, declined") << false << false;
    }
    void ownershipOffer()
    {
        QFETCH(bool, stayAdmin);
        QFETCH(bool, accept);
        ChannelWorld w;
        // Three screens on one channel: the one who offers, the one addressed and a bystander. All
        // are open before the offer is made, so none of them can have got it from its first load.
        Screen owner(w.anna->session.get(), w.chat);
        Screen boris(w.boris->session.get(), w.chat);
        Screen vera(w.vera->session.get(), w.chat);
        for (Screen *s : {&owner, &boris, &vera})
            s->c->start();
        QVERIFY(tavo::test::waitUntil([&] { return owner.c->loaded() && boris.c->loaded() && vera.c->loaded(); }, 5000));
        QVERIFY(!boris.c->offerShown());

        QSignalSpy offerChanged(boris.c.get(), &ChannelSettingsScreenController::offerChanged);
        waitTask(w.anna->session->offerOwnership(w.chat, w.boris->id, stayAdmin));
        // The open screen learns of it without a reload.
        QVERIFY(tavo::test::waitUntil([&] { return boris.c->offerShown(); }, 5000));
        // The card has a signal of its own, which must have fired by the time the card shows.
        QVERIFY(!offerChanged.isEmpty());
        QCOMPARE(boris.c->offerTitle(), QStringLiteral("ANNA предлагает вам права создателя канала"));
        QCOMPARE(boris.c->offerText(), QStringLiteral("До вашего решения владелец прежний. После принятия ANNA останется ")
                                           + (stayAdmin ? QStringLiteral("администратором.") : QStringLiteral("участником.")));
        // Nobody else sees it, the owner who made it neither.
        QTest::qWait(50);
        // The pause before this gives the offer time to reach the other two sessions, so an
        // unwanted card would be visible by now.
        QVERIFY(!owner.c->offerShown());
        QVERIFY(!vera.c->offerShown());

        boris.c->respondOffer(accept);
        QVERIFY(tavo::test::waitUntil([&] { return !boris.c->offerShown(); }, 5000));
        QVERIFY(boris.idle());
        QCOMPARE(boris.c->error(), QString());
        QCOMPARE(boris.c->isOwner(), accept);
        QCOMPARE(bool(w.group().rights[w.boris->id] & 1), accept); // the owner bit
        // Exactly one of the two holds the owner bit: accepting moves it from anna to boris,
        // declining leaves it where it was.
        QCOMPARE(bool(w.group().rights[w.anna->id] & 1), !accept);
        // The server drops the offer after either answer.
        QVERIFY(!w.group().offer);
    }

    // The avatar change has no reload: the guard's end redraws the card from the chat record,
    // which already holds the new picture.
    void avatarShowsAtTheGuardsEnd()
    {
        ChannelWorld w;
        Screen s(w.anna->session.get(), w.chat);
        OnePicturePicker picker;
        s.c->setImagePicker(&picker);
        s.c->start();
        QVERIFY(waitCounts(w.world, {1, 1, 1, 1, 1, 1, 1, 1}));
        QCOMPARE(s.c->avatarFileId(), QString());
        // What the card reads each time the controller says it changed.
        QStringList shown;
        // Records what a binding would read at each notification. Checking the property alone at
        // the end would pass even if no signal had told the view to read it again.
        QObject::connect(s.c.get(), &ChannelSettingsScreenController::changed, [&] { shown.append(s.c->avatarFileId()); });

        s.c->changeAvatar();
        // Waits for the server's record first, because the file id expected below is taken from
        // it.
        QVERIFY(tavo::test::waitUntil([&] { return !w.world.server.state().chats[w.chat].chat.avatar_file_id().empty(); }, 5000));
        QVERIFY(s.idle());
        const QString fileId = QString::fromStdString(w.world.server.state().chats[w.chat].chat.avatar_file_id());
        // The last notification has to come when the id is already there; an earlier one showing
        // the empty id does no harm.
        QVERIFY(tavo::test::waitUntil([&] { return !shown.isEmpty() && shown.last() == fileId; }, 5000));
        QCOMPARE(s.c->avatarFileId(), fileId);
        QCOMPARE(countsOf(w.world), (QList<int>{1, 1, 1, 1, 1, 1, 1, 1})); // no reload
        QCOMPARE(s.c->error(), QString());
    }

    void leaving_data()
    {
        QTest::addColumn<QString>("who");
        QTest::newRow("subscriber unsubscribes") << "vera";
        QTest::newRow("owner deletes for everyone") << "anna";
    }
    void leaving()
    {
        QFETCH(QString, who);
        ChannelWorld w;
        Client *me = w.byName(who);
        Screen s(me->session.get(), w.chat);
        s.c->start();
        // The subscriber's screen loads just the members, the owner's all eight lists.
        const int tail = who == "anna" ? 1 : 0;
        QVERIFY(waitCounts(w.world, {1, tail, tail, tail, tail, tail, tail, tail}));
        const QList<int> before = countsOf(w.world);
        if (who == "anna")
            s.c->deleteChannel();
        else
            s.c->unsubscribe();
        // Compared with exactly 1, so a screen asked to close twice would fail here unless the
        // second signal came after the check.
        QVERIFY(tavo::test::waitUntil([&] { return s.closed == 1; }, 5000));
        QVERIFY(s.idle());
        QVERIFY(!me->session->chatOf(w.chat));
        // Same outcome on this device for both, but different requests: the owner's removes the
        // channel, the subscriber's takes away one membership.
        QCOMPARE(w.world.requestsOf(who == "anna" ? E::kDeleteGroup : E::kLeaveGroup), 1);
        QTest::qWait(50);
        QCOMPARE(countsOf(w.world), before); // no reload of a chat that is gone
        QCOMPARE(s.c->error(), QString());
    }
};

// The tests read QGuiApplication::clipboard(), which needs a QGuiApplication, so the guiless main
// of the other two tests would not do here.
TAVO_TEST_MAIN(TestChannelSettingsScreen)
#include "tst_channel_settings_screen.moc"
