// The group settings screen's controller against the stateful test server: what the owner, an
// administrator and a member see on the first load, the action wrapper (dropped while busy, a
// refusal's snack bar and reload), leaving offline, leaving answered before and after the 600 ms
// look, a refused leave, overlapping reloads (the later-started wins), adding people through the
// sheet, the rights dialog's save, invite links created, copied and revoked, and a peer's
// megabyte titles, descriptions and names cut in every place that shows them.

#include "screens/groups/add_members_sheet.h"
#include "screens/groups/group_member_list_model.h"
#include "screens/groups/group_settings_screen.h"

#include "session/session.h"

#include "group_state.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace world_test;

namespace {

// The group of anna (owner), boris and vera, each signed in on a session of their own.
struct GroupWorld {
    World world;
    Client *anna = nullptr;
    Client *boris = nullptr;
    Client *vera = nullptr;
    qint64 chat = 0;

    GroupWorld()
    {
        anna = &world.signIn(QStringLiteral("anna"));
        boris = &world.signIn(QStringLiteral("boris"));
        vera = &world.signIn(QStringLiteral("vera"));
        chat = ts::createGroupChat(world.server, anna->id, QStringLiteral("Клуб"), {boris->id, vera->id});
        for (Client *c : {anna, boris, vera})
            if (!tavo::test::waitUntil([&] { return c->session->chatOf(chat).has_value(); }, 5000))
                qFatal("the group did not arrive");
    }
    Client *byName(const QString &name) { return name == "anna" ? anna : name == "boris" ? boris : vera; }
};

// A controller over one client's session, its timers held for the test to fire.
struct Screen {
    GroupSettingsScreenController c;
    QList<std::function<void()>> timers;
    QStringList notices;
    QList<int> tickets;
    int leftGroup = 0;

    Screen(TavoSession *session, qint64 chatId)
    {
        c.startTimer = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> fire) {
            QCOMPARE(delay, std::chrono::milliseconds(600));
            timers.append(std::move(fire));
        };
        QObject::connect(&c, &GroupSettingsScreenController::notice, [this](const QString &t) { notices.append(t); });
        QObject::connect(&c, &GroupSettingsScreenController::confirmRequested,
                         [this](int ticket, const QString &, const QString &, const QString &, bool) { tickets.append(ticket); });
        QObject::connect(&c, &GroupSettingsScreenController::leftGroup, [this] { ++leftGroup; });
        c.setSession(session);
        c.setChatId(chatId);
    }
    bool start()
    {
        c.start();
        return tavo::test::waitUntil([this] { return c.loaded() && !c.busy(); }, 5000);
    }
    void fireTimers()
    {
        const auto fire = std::exchange(timers, {});
        for (const auto &f : fire)
            f();
    }
};

bool settle(World &w, E::BodyCase body, int count)
{
    return tavo::test::waitUntil([&] { return w.requestsOf(body) >= count; }, 5000);
}

} // namespace

class TestGroupSettingsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstLoad_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("bobAdmin"); // boris made an administrator on the server first
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("isOwner");
        QTest::addColumn<QString>("subtitles");

        QTest::newRow("owner") << "anna" << false << true << true << "@anna · владелец|@boris · участник|@vera · участник";
        QTest::newRow("administrator") << "boris" << true << true << false << "@anna · владелец|@boris · админ|@vera · участник";
        QTest::newRow("member") << "vera" << false << false << false << "@anna · владелец|@boris · участник|@vera · участник";
    }
    void firstLoad()
    {
        QFETCH(QString, who);
        QFETCH(bool, bobAdmin);
        QFETCH(bool, isAdmin);
        QFETCH(bool, isOwner);
        QFETCH(QString, subtitles);

        GroupWorld g;
        if (bobAdmin)
            g.world.server.state().groups.chats[g.chat].rights[g.boris->id] = ts::kAdminRights;
        Client *me = g.byName(who);
        Screen s(me->session.get(), g.chat);
        QAbstractItemModelTester tester(s.c.members(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!s.c.loaded());
        QVERIFY(s.start());

        QCOMPARE(s.c.isAdmin(), isAdmin);
        QCOMPARE(s.c.isOwner(), isOwner);
        QCOMPARE(s.c.title(), QStringLiteral("Клуб"));
        QCOMPARE(s.c.descriptionText(), QStringLiteral("Описание не задано"));
        QCOMPARE(s.c.avatarButtonText(), QStringLiteral("Установить аватар"));
        QCOMPARE(s.c.membersHeading(), QStringLiteral("Участники (3)"));
        // An administrator's first load fetches the invites and the log; a member's neither.
        QCOMPARE(s.c.hasInvites(), isAdmin);
        QCOMPARE(s.c.hasLog(), isAdmin);
        QCOMPARE(g.world.requestsOf(E::kListInvites), isAdmin ? 1 : 0);
        QVERIFY(!s.c.offerShown());

        const auto &rows = s.c.members()->rows();
        QStringList shown;
        for (const auto &row : rows) {
            shown.append(GroupMemberListModel::subtitleOf(row));
            // Menus for an administrator only, never on the own row.
            QCOMPARE(row.hasMenu, isAdmin && row.accountId != me->id);
        }
        QCOMPARE(shown.join('|'), subtitles);
        QCOMPARE(GroupMemberListModel::titleOf(rows.front()), QStringLiteral("ANNA"));
        QCOMPARE(GroupMemberListModel::letterOf(rows.front()), QStringLiteral("A"));
    }

    // A member named with a megabyte and a group titled and described with megabytes, through
    // ordinary requests: each place shows its cut (the editors' fields keep fewer characters).
    void peerTextsAreCut_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("whole"); // "title", "description" or "name"
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("before"); // what the place shows before the cut text
        QTest::newRow("title") << "title" << "title" << kShownNameChars << QString();
        QTest::newRow("description") << "description" << "description" << kShownParagraphChars << QString();
        QTest::newRow("editor's title") << "profileTitle" << "title" << kShownNameChars << QString();
        QTest::newRow("editor's description") << "profileDescription" << "description" << kShownLineChars << QString();
        QTest::newRow("member row") << "memberRow" << "name" << kShownNameChars << QString();
        QTest::newRow("member sheet") << "memberSheet" << "name" << kShownNameChars << QString();
        QTest::newRow("rights dialog") << "rightsTitle" << "name" << kShownNameChars << "Права: ";
    }
    void peerTextsAreCut()
    {
        QFETCH(QString, place);
        QFETCH(QString, whole);
        QFETCH(qsizetype, limit);
        QFETCH(QString, before);
        // Four times the largest cut: past every place's, yet light enough that the world's sessions
        // and server pass it on well within a request's time on a busy machine.
        const QHash<QString, QString> wholes{{QStringLiteral("title"), QString(4 * kMaxShownChars, u'т')},
                                             {QStringLiteral("description"), QString(4 * kMaxShownChars, u'о')},
                                             {QStringLiteral("name"), QString(4 * kMaxShownChars, u'и')}};
        GroupWorld g;
        waitTask(g.boris->session->updateProfileEx(wholes[QStringLiteral("name")]));
        GroupProfileChanges changes;
        changes.title = wholes[QStringLiteral("title")];
        changes.description = wholes[QStringLiteral("description")];
        waitTask(g.anna->session->updateGroup(g.chat, changes));
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());

        const auto boris = std::find_if(s.c.members()->rows().cbegin(), s.c.members()->rows().cend(),
                                        [&](const auto &row) { return row.accountId == g.boris->id; });
        QVERIFY(boris != s.c.members()->rows().cend());
        const QHash<QString, std::function<QString()>> shown{
            {QStringLiteral("title"), [&] { return s.c.title(); }},
            {QStringLiteral("description"), [&] { return s.c.descriptionText(); }},
            {QStringLiteral("profileTitle"), [&] { return s.c.profileTitle(); }},
            {QStringLiteral("profileDescription"), [&] { return s.c.profileDescription(); }},
            {QStringLiteral("memberRow"), [&] { return GroupMemberListModel::titleOf(*boris); }},
            {QStringLiteral("memberSheet"), [&] { return s.c.memberSheet(g.boris->id).value(QStringLiteral("name")).toString(); }},
            {QStringLiteral("rightsTitle"), [&] { return s.c.rightsTitle(g.boris->id); }},
        };
        QCOMPARE(shown[place](), before + shownText(wholes[whole], limit));
        // Only the view's texts are cut: the session keeps the whole title.
        QCOMPARE(QString::fromStdString(g.anna->session->chatOf(g.chat)->title()), wholes[QStringLiteral("title")]);
    }

    void wrapperDropsWhileBusyAndReloadsAfterRefusal()
    {
        GroupWorld g;
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());

        // Held: the first promotion waits, a second one asked meanwhile is dropped.
        std::optional<ts::Exchange> held;
        g.world.server.handleOnce(E::kSetMemberRights, [&held](ts::Exchange &e) { held = e; });
        s.c.promote(g.vera->id);
        QVERIFY(s.c.busy());
        QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
        s.c.promote(g.boris->id);
        QTest::qWait(50);
        QCOMPARE(g.world.requestsOf(E::kSetMemberRights), 1);
        const int loadsBefore = g.world.requestsOf(E::kGetChatMembers);
        held->replyError(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("not allowed"));
        QVERIFY(tavo::test::waitUntil([&] { return !s.c.busy(); }, 5000));
        QCOMPARE(s.notices, QStringList{TavoSession::friendlyError(TavoApiError(v1::ERROR_CODE_FORBIDDEN, "not allowed"))});
        QVERIFY(settle(g.world, E::kGetChatMembers, loadsBefore + 1));

        // The server's own refusal (a member promoting) goes the same way.
        Screen member(g.vera->session.get(), g.chat);
        QVERIFY(member.start());
        const int memberLoads = g.world.requestsOf(E::kGetChatMembers);
        member.c.promote(g.boris->id);
        QVERIFY(tavo::test::waitUntil([&] { return !member.notices.isEmpty(); }, 5000));
        QVERIFY(settle(g.world, E::kGetChatMembers, memberLoads + 1));
    }

    void leaveOffline()
    {
        World w;
        Client &offline = w.signIn(QStringLiteral("olga"), false);
        Screen s(offline.session.get(), 42);
        s.c.start();
        s.c.leave();
        s.c.dissolve();
        const QString note = QStringLiteral("Не завершено: нет связи с сервером — повторите, когда подключение восстановится");
        QCOMPARE(s.notices, (QStringList{note, note}));
        QVERIFY(s.tickets.isEmpty());
        QVERIFY(!s.c.loaded()); // offline without a cached list: the progress indicator stays
    }

    void leave_data()
    {
        QTest::addColumn<bool>("lateAnswer"); // answered after the 600 ms look
        QTest::newRow("answered within 600 ms") << false;
        QTest::newRow("answered after 600 ms") << true;
    }
    void leave()
    {
        QFETCH(bool, lateAnswer);
        GroupWorld g;
        Screen s(g.vera->session.get(), g.chat);
        QVERIFY(s.start());
        std::optional<ts::Exchange> held;
        if (lateAnswer)
            g.world.server.handleOnce(E::kLeaveGroup, [&held](ts::Exchange &e) { held = e; });

        s.c.leave();
        QCOMPARE(s.tickets.size(), 1);
        s.c.answerConfirm(s.tickets.front(), true);
        QCOMPARE(s.timers.size(), 1);
        const int loads = g.world.requestsOf(E::kGetChatMembers);
        if (lateAnswer) {
            QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
            s.fireTimers(); // the chat is still known: the screen stays
            QCOMPARE(s.leftGroup, 0);
            E ok;
            ok.mutable_ok();
            held->reply(ok);
            QVERIFY(tavo::test::waitUntil([&] { return s.leftGroup == 1; }, 5000));
        } else {
            QVERIFY(tavo::test::waitUntil([&] { return !g.vera->session->chatOf(g.chat); }, 5000));
            s.fireTimers();
            QCOMPARE(s.leftGroup, 1);
        }
        QVERIFY(tavo::test::waitUntil([&] { return !s.c.busy(); }, 5000));
        QTest::qWait(50);
        QCOMPARE(s.leftGroup, 1);
        QCOMPARE(g.world.requestsOf(E::kGetChatMembers), loads); // no reload of a forgotten chat
        QVERIFY(s.notices.isEmpty());
    }

    void refusedLeaveKeepsTheScreen()
    {
        GroupWorld g;
        Screen s(g.anna->session.get(), g.chat); // the owner may not leave while others remain
        QVERIFY(s.start());
        s.c.leave();
        s.c.answerConfirm(s.tickets.front(), true);
        QVERIFY(tavo::test::waitUntil([&] { return !s.notices.isEmpty() && !s.c.busy(); }, 5000));
        s.fireTimers();
        QCOMPARE(s.leftGroup, 0);
        // "Отмена" sends nothing.
        const int leaves = g.world.requestsOf(E::kLeaveGroup);
        s.c.dissolve();
        s.c.answerConfirm(s.tickets.last(), false);
        QTest::qWait(50);
        QCOMPARE(g.world.requestsOf(E::kLeaveGroup) + g.world.requestsOf(E::kDeleteGroup), leaves);
    }

    void laterStartedReloadWins()
    {
        GroupWorld g;
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());
        const int invitesBefore = g.world.requestsOf(E::kListInvites);

        std::optional<ts::Exchange> first;
        g.world.server.handleOnce(E::kGetChatMembers, [&first](ts::Exchange &e) { first = e; });
        s.c._reload();
        QVERIFY(tavo::test::waitUntil([&] { return first.has_value(); }, 5000));
        s.c._reload(); // answered by the server at once
        QVERIFY(tavo::test::waitUntil([&] { return g.world.requestsOf(E::kGetAdminLog) >= 2; }, 5000));
        QVERIFY(tavo::test::waitUntil([&] { return s.c.hasLog(); }, 5000));
        QCOMPARE(s.c.members()->rowCount(), 3);

        // The first one's answer, late and empty, changes nothing.
        E empty;
        empty.mutable_member_list();
        first->reply(empty);
        QTest::qWait(100);
        QCOMPARE(s.c.members()->rowCount(), 3);
        QVERIFY(s.c.hasInvites());
        QCOMPARE(g.world.requestsOf(E::kListInvites), invitesBefore + 1);
    }

    void addMembersThroughTheSheet()
    {
        GroupWorld g;
        Client &dan = g.world.signIn(QStringLiteral("dan"));
        Q_UNUSED(dan);
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());
        const int invites = g.world.requestsOf(E::kListInvites);
        const int logs = g.world.requestsOf(E::kGetAdminLog);

        AddMembersSheetController sheet;
        s.c.openAddMembers(&sheet);
        sheet.setQuery(QStringLiteral("@dan"));
        sheet._search();
        QVERIFY(tavo::test::waitUntil([&] { return sheet.hasFound(); }, 5000));
        sheet.pick();
        sheet._commit();
        QVERIFY(tavo::test::waitUntil([&] { return s.c.members()->rowCount() == 4; }, 5000));
        QCOMPARE(s.c.membersHeading(), QStringLiteral("Участники (4)"));
        QCOMPARE(g.world.requestsOf(E::kListInvites), invites);
        QCOMPARE(g.world.requestsOf(E::kGetAdminLog), logs);
    }

    void memberActions()
    {
        GroupWorld g;
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());
        const auto waitIdle = [&] { return tavo::test::waitUntil([&] { return !s.c.busy(); }, 5000); };
        // The rows' count, which the screen's footer binds to, is told once per change that
        // adds or removes rows, and not for a row that only changes.
        QSignalSpy counted(s.c.members(), &GroupMemberListModel::countChanged);
        QCOMPARE(s.c.members()->count(), 3);

        // Rights: 8 + 64 ticked, with bits outside the seven passed along, saves 72.
        QCOMPARE(s.c.rightsTitle(g.boris->id), QStringLiteral("Права: BORIS"));
        const QVariantList rows = s.c.rightsRows(g.boris->id);
        QCOMPARE(rows.size(), 7);
        QCOMPARE(rows.first().toMap().value("label").toString(), QStringLiteral("Приглашать участников"));
        s.c.saveRights(g.boris->id, {quint64(8), quint64(64), quint64(1), quint64(2048)});
        QVERIFY(waitIdle());
        const auto rights = g.world.lastRequest(E::kSetMemberRights)->set_member_rights();
        QCOMPARE(rights.action(), v1::MEMBER_ACTION_SET_MASK);
        QCOMPARE(rights.rights_mask(), quint64(72));

        // Promote: the row's role follows after the reload.
        s.c.promote(g.vera->id);
        QVERIFY(tavo::test::waitUntil([&] { return GroupMemberListModel::subtitleOf(s.c.members()->rows().back()) == QStringLiteral("@vera · админ"); }, 5000));
        QCOMPARE(s.c.memberSheet(g.vera->id).value("isAdmin").toBool(), true);
        QCOMPARE(counted.size(), 0);

        // Removal asks first.
        s.c.removeMember(g.vera->id);
        QCOMPARE(s.tickets.size(), 1);
        s.c.answerConfirm(s.tickets.front(), true);
        QVERIFY(tavo::test::waitUntil([&] { return s.c.members()->rowCount() == 2; }, 5000));
        QVERIFY(s.notices.contains(QStringLiteral("Участник исключён")));
        QCOMPARE(counted.size(), 1);
        QCOMPARE(s.c.members()->count(), 2);
    }

    void inviteLinks()
    {
        GroupWorld g;
        Screen s(g.anna->session.get(), g.chat);
        QVERIFY(s.start());
        QVERIFY(s.c.invites().isEmpty());
        s.c.createInvite(86400, 5);
        QVERIFY(tavo::test::waitUntil([&] { return s.c.invites().size() == 1 && !s.c.busy(); }, 5000));
        const auto request = g.world.lastRequest(E::kCreateInvite)->create_invite();
        QCOMPARE(request.duration_seconds(), 86400);
        QCOMPARE(request.max_uses(), 5);
        const QVariantMap invite = s.c.invites().first().toMap();
        QCOMPARE(QGuiApplication::clipboard()->text(), invite.value("link").toString());
        QVERIFY(s.notices.contains(QStringLiteral("Ссылка создана и скопирована")));
        // A day from now, read at once: a whole day in the same millisecond, 23 h and some after.
        const QString status = invite.value("status").toString();
        QVERIFY2(status.startsWith(QStringLiteral("Действующая · осталось 23 ч."))
                     || status.startsWith(QStringLiteral("Действующая · осталось 1 дн.")),
                 qPrintable(status));

        // Neither option: none sent.
        s.c.createInvite(0, 0);
        QVERIFY(tavo::test::waitUntil([&] { return s.c.invites().size() == 2 && !s.c.busy(); }, 5000));
        const auto plain = g.world.lastRequest(E::kCreateInvite)->create_invite();
        QVERIFY(!plain.has_duration_seconds());
        QVERIFY(!plain.has_max_uses());

        QGuiApplication::clipboard()->clear();
        s.c.copyInvite(invite.value("token").toString());
        QCOMPARE(QGuiApplication::clipboard()->text(), invite.value("link").toString());

        s.c.revokeInvite(invite.value("token").toString());
        s.c.answerConfirm(s.tickets.last(), true);
        QVERIFY(tavo::test::waitUntil([&] {
            for (const QVariant &v : s.c.invites())
                if (v.toMap().value("revoked").toBool())
                    return true;
            return false;
        }, 5000));
    }
};

static int runGroupSettingsScreenTest(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    TestGroupSettingsScreen test;
    return QTest::qExec(&test, argc, argv);
}
TAVO_TEST_CUSTOM_MAIN(runGroupSettingsScreenTest)

#include "tst_group_settings_screen.moc"
