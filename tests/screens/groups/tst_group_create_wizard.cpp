// The group creation wizard's controller against the stateful test server: the steps and back,
// the 300 ms debounced lookup (one lookup for the last text, none for a private-chat peer typed in
// other case or an already selected name, a late answer for an old query dropped), the draft
// restored over the same preferences in a new run, the creation with its create key, a failed
// avatar upload that still opens the group with its note, and a draft that cannot be cleared.

#include "screens/groups/group_create_wizard.h"

#include "session/session.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "text/drafts.h"

#include "session/world_test_harness.h"
#include "support/wait_task.h"

#include <QSignalSpy>
#include <QTest>

using namespace world_test;

namespace {

// Runs the creation wizard on a signed-in session and checks its state together with the requests
// that reach the test server. This wrapper collects the debounce callbacks instead of waiting, so
// the 300 ms pass when a test calls fireTimers(), and it keeps the outcome of the created signal.
// The draft lives in static GroupDraft fields and in the shared preferences, both outliving a
// controller, so the fixture resets them between tests and one test clears the memory alone to
// imitate a restart.
struct Wizard {
    GroupCreateWizardController c;
    // A callback stays here even if the controller has since moved on to newer text, so firing
    // also runs outdated ones, which must do nothing.
    QList<std::function<void()>> timers;
    // Empty until the group is created; then the chat's id and the note for the user.
    std::optional<std::pair<qint64, QString>> created;

    explicit Wizard(TavoSession *session)
    {
        // Installed before setSession() and start(), so that neither can start a real timer.
        c.startTimer = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> fire) {
            // On another delay QCOMPARE returns from the lambda, so the test fails and the
            // callback is not collected.
            QCOMPARE(delay, std::chrono::milliseconds(300));
            timers.append(std::move(fire));
        };
        QObject::connect(&c, &GroupCreateWizardController::created,
                         [this](qint64 chatId, const QString &note) { created = {chatId, note}; });
        c.setSession(session);
        c.start();
    }
    void fireTimers()
    {
        // The list is emptied before the callbacks run, so a timer started by one of them lands in
        // a fresh list instead of changing the one being walked.
        const auto fire = std::exchange(timers, {});
        for (const auto &f : fire)
            f();
    }
};

} // namespace

class TestGroupCreateWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<MemoryPrefsStore> prefs;
    std::unique_ptr<World> world;
    // Set anew by each init(), as cleanup() destroys the world it came from.
    Client *anna = nullptr;

    // Static fields survive from one test to the next within the process. The preferences are left
    // alone, which is what lets a draft be restored from them.
    void forgetDraftInMemory()
    {
        GroupDraft::title.clear();
        GroupDraft::description.clear();
        GroupDraft::selected.clear();
        GroupDraft::createKey.clear();
        GroupDraft::avatarBytes.reset();
    }

private Q_SLOTS:
    void init()
    {
        prefs = std::make_unique<MemoryPrefsStore>();
        // The store is shared as a raw pointer; ownership stays with the fixture's prefs.
        PrefsStore::setShared(prefs.get());
        forgetDraftInMemory();
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
        // Private chats: boris ("Борис") and cid (no display name).
        Client &boris = world->signIn(QStringLiteral("boris"));
        // Written straight into the server's state, before the chat with anna exists.
        world->server.state().accounts.at(boris.id).account.set_display_name("Борис");
        ts::privateChat(world->server, anna->id, boris.id);
        Client &cid = world->signIn(QStringLiteral("cid"));
        world->server.state().accounts.at(cid.id).account.set_display_name("");
        ts::privateChat(world->server, anna->id, cid.id);
        // Bob has no chat with anna, so he is no candidate and can be found just by a lookup.
        world->signIn(QStringLiteral("bob"));
        // The chats arrive asynchronously, and a test started earlier could see an incomplete
        // candidate list.
        QVERIFY(tavo::test::waitUntil([this] { return anna->session->groupCandidates().size() == 2; }, 5000));
    }
    void cleanup()
    {
        world.reset();
        forgetDraftInMemory();
    }

    void stepsAndBack()
    {
        Wizard w(anna->session.get());
        QCOMPARE(w.c.appBarTitle(), QStringLiteral("Новая группа"));
        // A title of spaces counts as empty, both for the button and for the avatar's letter.
        w.c.setTitle(QStringLiteral("   "));
        QVERIFY(!w.c.nextEnabled());
        QCOMPARE(w.c.avatarName(), QStringLiteral("?"));
        QVERIFY(!w.c.handleBack()); // step 0: the page leaves
        w.c.setTitle(QStringLiteral(" Клуб "));
        QVERIFY(w.c.nextEnabled());
        w.c.goTo(1);
        QCOMPARE(w.c.appBarTitle(), QStringLiteral("Добавить участников"));
        // Candidates sorted by their lower-cased title; a filter on names and usernames.
        QCOMPARE(w.c.candidates().size(), 2);
        // Cid has no display name, so the title is "@cid"; the at-sign sorts before Cyrillic
        // letters.
        QCOMPARE(w.c.candidates().at(0).toMap().value("title").toString(), QStringLiteral("@cid"));
        QCOMPARE(w.c.candidates().at(1).toMap().value("title").toString(), QStringLiteral("Борис"));
        // The at-sign is ignored and case does not matter: "бор" matches "Борис".
        w.c.setQuery(QStringLiteral("@бор"));
        QCOMPARE(w.c.candidates().size(), 1);
        w.c.setQuery(QStringLiteral("zz"));
        QCOMPARE(w.c.hint(), QStringLiteral("В личных чатах такого нет. Введите @username целиком, чтобы найти."));
        QVERIFY(w.c.handleBack()); // step 1 goes to step 0, the search emptied and the draft saved
        QCOMPARE(w.c.step(), 0);
        QCOMPARE(w.c.query(), QString());
        // The draft keeps the title as typed, spaces included; the creation request carries it
        // trimmed.
        QCOMPARE(prefs->getString(QStringLiteral("group_draft_title")), QStringLiteral(" Клуб "));
        w.c.goTo(2);
        QCOMPARE(w.c.participantsLine(), QStringLiteral("Без участников — пригласите позже в настройках группы"));
        QVERIFY(w.c.handleBack());
        QCOMPARE(w.c.step(), 1);
    }

    void debouncedLookup_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("lookedUp");
        QTest::addColumn<bool>("tile");

        // Both callbacks are fired, yet the one belonging to "@bo" must not send a request.
        QTest::newRow("@bo then bob: one lookup") << QStringList{"@bo", "bob"} << QStringList{"bob"} << true;
        // A private-chat peer is already among the candidates, so asking the server would add
        // nothing.
        QTest::newRow("a peer in other case: none") << QStringList{"BORIS"} << QStringList() << false;
        QTest::newRow("one letter: none") << QStringList{"@b"} << QStringList() << false;
        QTest::newRow("the at-sign between letters goes") << QStringList{"b@ob"} << QStringList{"bob"} << true;
    }
    void debouncedLookup()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, lookedUp);
        QFETCH(bool, tile);
        Wizard w(anna->session.get());
        w.c.goTo(1);
        // Counted as a difference, so requests made before the typing do not matter.
        const int before = world->requestsOf(E::kGetProfileByUsername);
        for (const QString &text : typed)
            w.c.setQuery(text);
        w.fireTimers();
        QTRY_COMPARE(world->requestsOf(E::kGetProfileByUsername) - before, lookedUp.size());
        if (!lookedUp.isEmpty())
            QCOMPARE(QString::fromStdString(world->lastRequest(E::kGetProfileByUsername)->get_profile_by_username().username()),
                     lookedUp.last());
        // The server counts a request before its answer has come back, so the tile is read after
        // the search ends.
        QTRY_VERIFY(!w.c.searching());
        QCOMPARE(w.c.lookupTileShown(), tile);
        if (tile) {
            QCOMPARE(w.c.lookupSubtitle(), QStringLiteral("@bob · по @username"));
            w.c.toggle(w.c.lookupUsername());
            QVERIFY(w.c.lookupChecked());
            QCOMPARE(w.c.chips().first().toMap().value("label").toString(), QStringLiteral("@bob"));
            // Typing it again: already selected, no lookup and no tile.
            const int now = world->requestsOf(E::kGetProfileByUsername);
            w.c.setQuery(QString());
            w.c.setQuery(QStringLiteral("bob"));
            w.fireTimers();
            // An absent request gives nothing to wait for; the pause gives a wrongly sent one time
            // to show up.
            QTest::qWait(50);
            QCOMPARE(world->requestsOf(E::kGetProfileByUsername), now);
            QVERIFY(!w.c.lookupTileShown());
        }
    }

    void lateLookupAnswerDropped()
    {
        Wizard w(anna->session.get());
        w.c.goTo(1);
        std::optional<ts::Exchange> held;
        // The exchange is kept unanswered, so the test decides when the reply goes out.
        world->server.handleOnce(E::kGetProfileByUsername, [&held](ts::Exchange &e) { held = e; });
        w.c.setQuery(QStringLiteral("bob"));
        w.fireTimers();
        QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
        // This makes the pending answer outdated. The new callback is collected but not fired, so
        // no second lookup interferes.
        w.c.setQuery(QStringLiteral("bo"));
        // An error is the telling reply here: if it were accepted, it would appear in
        // lookupError().
        held->replyError(v1::ERROR_CODE_NOT_FOUND, QStringLiteral("no such user"));
        QTest::qWait(100);
        QCOMPARE(w.c.lookupError(), QString());
    }

    void draftRestoredInANewRun()
    {
        {
            // The inner scope destroys the first controller before the memory is cleared, as the
            // end of a run would.
            Wizard w(anna->session.get());
            w.c.setTitle(QStringLiteral("Клуб"));
            w.c.setDescription(QStringLiteral("  о книгах  "));
            w.c.goTo(1);
            w.c.toggle(QStringLiteral("boris"));
            w.c.toggle(QStringLiteral("cid"));
        }
        forgetDraftInMemory(); // a new run over the same preferences
        Wizard again(anna->session.get());
        // The step is not restored: the first wizard was left on step 1.
        QCOMPARE(again.c.step(), 0);
        QCOMPARE(again.c.title(), QStringLiteral("Клуб"));
        // The description comes back without its outer spaces.
        QCOMPARE(again.c.description(), QStringLiteral("о книгах"));
        QCOMPARE(again.c.selected(), (QStringList{"boris", "cid"}));
        // Chips show a display name though the selection holds usernames, so the name is found
        // again through anna's candidates.
        QCOMPARE(again.c.chips().first().toMap().value("label").toString(), QStringLiteral("Борис"));
    }

    void creation_data()
    {
        QTest::addColumn<bool>("avatarFails");
        QTest::addColumn<bool>("clearFails");
        QTest::addColumn<QString>("note");
        QTest::newRow("plain") << false << false << "";
        QTest::newRow("the avatar upload fails")
            << true << false << "Группа создана, но аватар не загрузился: boom. Добавить можно в настройках группы.";
        // A failure to clear is not reported: the group exists, so the note stays empty.
        QTest::newRow("the draft cannot be cleared") << false << true << "";
    }
    void creation()
    {
        QFETCH(bool, avatarFails);
        QFETCH(bool, clearFails);
        QFETCH(QString, note);

        Wizard w(anna->session.get());
        w.c.setTitle(QStringLiteral("  Клуб  "));
        w.c.setDescription(QStringLiteral("о книгах"));
        w.c.toggle(QStringLiteral("boris"));
        // The key exists as soon as the draft is edited, before create() is called, and is
        // compared with the one in the request.
        const QString key = GroupDraft::createKey;
        QVERIFY(!key.isEmpty());
        if (avatarFails) {
            // Put into the draft directly, without choosing a picture; the other rows have no
            // avatar to upload.
            GroupDraft::avatarBytes = QByteArray("jpeg bytes");
            world->server.handleOnce(E::kUploadFile, ts::reply::error(v1::ERROR_CODE_BAD_REQUEST, QStringLiteral("boom")));
        }
        // Writes start failing after the draft has been saved, so the stored title remains and the
        // last check expects it to be there.
        if (clearFails)
            prefs->setFailWrites(true);
        w.c.goTo(2);
        w.c.create();
        QVERIFY(w.c.busy());
        QVERIFY(tavo::test::waitUntil([&] { return w.created.has_value(); }, 5000));
        QVERIFY(!w.c.busy());
        QCOMPARE(w.created->second, note);
        const auto request = world->lastRequest(E::kCreateGroup)->create_group();
        QCOMPARE(QString::fromStdString(request.title()), QStringLiteral("Клуб"));
        QCOMPARE(QString::fromStdString(request.client_msg_id()), key);
        QCOMPARE(request.member_usernames_size(), 1);
        // The description does not travel with the creation; it follows in an UpdateGroup request.
        QCOMPARE(QString::fromStdString(world->lastRequest(E::kUpdateGroup)->update_group().description()),
                 QStringLiteral("о книгах"));
        QVERIFY(world->server.state().chats.count(w.created->first));
        // The draft is gone from memory, and from the preferences unless they refused.
        QVERIFY(GroupDraft::title.isEmpty());
        QVERIFY(GroupDraft::selected.isEmpty());
        QCOMPARE(prefs->contains(QStringLiteral("group_draft_title")), clearFails);
    }

    void failedCreationKeepsTheDraft()
    {
        Wizard w(anna->session.get());
        w.c.setTitle(QStringLiteral("Клуб"));
        const QString key = GroupDraft::createKey;
        // Refuses a single request, so the second press reaches the server's normal handling.
        world->server.handleOnce(E::kCreateGroup, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
        w.c.goTo(2);
        w.c.create();
        QVERIFY(tavo::test::waitUntil([&] { return !w.c.busy(); }, 5000));
        QCOMPARE(w.c.errorText(), QStringLiteral("нельзя"));
        QVERIFY(!w.created);
        // The user stays on the last step and can press again without re-entering anything.
        QCOMPARE(w.c.step(), 2);
        QCOMPARE(GroupDraft::title, QStringLiteral("Клуб"));
        // The second press carries the same key.
        w.c.create();
        QVERIFY(tavo::test::waitUntil([&] { return w.created.has_value(); }, 5000));
        QCOMPARE(QString::fromStdString(world->lastRequest(E::kCreateGroup)->create_group().client_msg_id()), key);
    }
};

TAVO_TEST_GUILESS_MAIN(TestGroupCreateWizard)
#include "tst_group_create_wizard.moc"
