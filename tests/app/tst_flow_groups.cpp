// Groups in the program's real window (support/flow_harness.h) against the stateful test server:
// the create sheet's wizard through its three steps (back on step 1 going to step 0) to the
// new group's conversation, which back closes; every back action (Escape, Alt+Left, the Back
// key, the mouse's back button) stepping the wizard back from step 1 and closing it from step 0;
// a picture picked in the file dialog becoming the new group's avatar; the description fields'
// limits with their counters (the wizard's and the profile editor's); the chat menu's
// "Настройки группы" and leaving, which ends on the home shell; an ownership offer from another
// client's session showing on the open settings screen without reopening it (its card in the
// theme's tonal colour with texts that read on it, light and dark), accepted (the owner mark
// moves), and a lapsed one declined (the card goes without a word); the owner promoting,
// changing a member's rights, offering ownership and removing a member; the add-members sheet
// opened from the settings screen, adding a contact found by username (the server has the new
// member, and the list a row of them); the profile editor's title named above its field; the
// member rows' one pointer area (the shade on a row with a menu, none on the own row, none once
// the row under a still pointer is gone, a click opening the member's sheet); the screen's sheets
// and dialogs made while the click that asks for them is handled, not before, and kept; a long
// group's footer (invite links, the log, dissolving) made as the end of the rows nears, when the
// rows shrink with the list still, and when Tab or Shift+Tab reaches its place; the profile
// editor's description named above its field and shown in three lines.
//
// TAVO_FLOW_SHOTS=<folder> saves the wizard's step 1, its picked avatar, an administrator's
// settings screen and the member sheet, rights dialog, ownership sheet, ownership offer card,
// profile editor and the add-members sheet, light and dark, for a person to look at.

#include "app/tavo_app.h"
#include "session/session.h"
#include "group_state.h"
#include "media_storage.h"
#include "state_handlers.h"
#include "state_util.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {
const QString kGroupsPassword = QStringLiteral("Group-pass-123");
} // namespace

class TestFlowGroups : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    std::unique_ptr<ts::MediaStorage> storage;
    qint64 ann = 0;
    qint64 bob = 0;

    bool signIn() { return flow->signInTo(QStringLiteral("ann"), kGroupsPassword, QStringLiteral("chatListScreen")); }

    // Whether some visible item of that name shows exactly this text.
    // The colour the window's theme gives `role` now.
    QColor themeColour(const QString &role) const
    {
        QObject *app = flow->window() ? flow->window()->property("controller").value<QObject *>() : nullptr;
        return app ? app->property("theme").toMap().value(role).value<QColor>() : QColor();
    }

    bool shows(const QString &name, const QString &text) const
    {
        for (QQuickItem *item : flow->findAll(name))
            if (item->property("text").toString() == text)
                return true;
        return false;
    }

    bool titleIs(const QString &title)
    {
        return flow->waitFor([this, title] { return flow->text(QStringLiteral("wizardTitle")) == title; });
    }

    // The chat list's create sheet opens the wizard; true once it stands alone on its step 0.
    bool openWizard()
    {
        if (!signIn())
            return false;
        nav = flow->navigator();
        if (!flow->click(QStringLiteral("createButton")) || !flow->waitFind(QStringLiteral("createGroupItem")))
            return false;
        QTest::qWait(300);
        if (!flow->click(QStringLiteral("createGroupItem")) || !flow->waitFind(QStringLiteral("groupCreateWizard")))
            return false;
        if (!flow->waitFor([this] { return !flow->find(QStringLiteral("createGroupItem")); })) // the sheet has gone
            return false;
        if (!flow->waitIdle())
            return false;
        QTest::qWait(300);
        return true;
    }

    // The root navigator, kept from when the shell was shown (a page above hides the shell).
    QPointer<QObject> nav;
    int depth() const { return nav ? nav->property("depth").toInt() : -1; }

    // The settings screen has no wrapped action running.
    bool screenIdle()
    {
        return flow->waitFor([this] {
            QQuickItem *page = flow->find(QStringLiteral("groupSettingsScreen"));
            QObject *ctl = page ? page->property("controller").value<QObject *>() : nullptr;
            return ctl && !ctl->property("busy").toBool();
        }) && flow->waitIdle();
    }

    // Clicks the member row titled `title` and waits for its sheet to have slid in.
    bool openMemberSheet(const QString &title)
    {
        if (!screenIdle())
            return false;
        QTest::qWait(350); // a sheet closing before
        for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow"))) {
            QQuickItem *rowTitle = FlowHarness::descendant(row, QStringLiteral("memberTitle"));
            if (rowTitle && rowTitle->property("text").toString() == title) {
                if (!flow->clickItem(row) || !flow->waitFind(QStringLiteral("rightsEntry")))
                    return false;
                QTest::qWait(350);
                return true;
            }
        }
        return false;
    }

    // Opens the group's conversation and its settings through the chat menu.
    bool openSettings(qint64 group)
    {
        if (!signIn() || !flow->openChatRow(group))
            return false;
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(QStringLiteral("chatMenu_settings")))
            return false;
        QTest::qWait(300);
        return flow->click(QStringLiteral("chatMenu_settings")) && flow->waitFind(QStringLiteral("groupSettingsScreen"))
            && flow->waitFor([this] { return flow->find(QStringLiteral("membersHeading")) != nullptr; }) && flow->waitIdle();
    }

    // A group of Ann's with Bob and `others` more members.
    qint64 bigGroup(int others)
    {
        QList<int64_t> members{bob};
        for (int i = 0; i < others; ++i)
            members.append(flow->account(QStringLiteral("member%1").arg(i), QStringLiteral("Участник %1").arg(i),
                                         kGroupsPassword));
        return ts::createGroupChat(flow->server(), ann, QStringLiteral("Большая группа"), members);
    }

    bool made(const char *name) const { return flow->window()->findChild<QObject *>(QLatin1String(name)) != nullptr; }

    // Whether the field's name (`label`) stands above its box, and the box shows exactly three
    // lines of a longer text in its area.
    bool threeLinesShown(const QString &label, const QString &box, const QString &area) const
    {
        QQuickItem *name = flow->find(label);
        QQuickItem *frame = flow->find(box);
        QQuickItem *field = flow->find(area);
        if (!name || !frame || !field)
            return false;
        const int lines = field->property("lineCount").toInt();
        const qreal line = field->property("contentHeight").toReal() / std::max(1, lines);
        const qreal shown = frame->height() - field->property("topPadding").toReal() - field->property("bottomPadding").toReal();
        const bool above = name->mapToScene(QPointF(0, name->height())).y() <= frame->mapToScene(QPointF()).y();
        if (!above || lines <= 3 || qAbs(shown - 3 * line) >= 1)
            qWarning() << "name above:" << above << "lines:" << lines << "line:" << line << "shown:" << shown;
        return above && lines > 3 && qAbs(shown - 3 * line) < 1;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kGroupsPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kGroupsPassword);
    }
    void cleanup()
    {
        // The program may still fetch pictures while it ends: the storage goes after it.
        flow.reset();
        storage.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void wizardCreatesGroup()
    {
        ts::privateChat(flow->server(), ann, bob);
        QVERIFY(flow->launch());
        QVERIFY(openWizard());
        QVERIFY(flow->type(QStringLiteral("groupTitleField"), QStringLiteral("Дача")));
        // The description stops at 255 characters, and its counter says so.
        QVERIFY(flow->type(QStringLiteral("groupDescriptionField"), QString(254, QLatin1Char('x'))));
        QCOMPARE(flow->text(QStringLiteral("descriptionCounter")), QStringLiteral("254/255"));
        flow->typeKeys(QStringLiteral("yz"));
        QCOMPARE(flow->text(QStringLiteral("groupDescriptionField")), QString(254, QLatin1Char('x')) + QLatin1Char('y'));
        QCOMPARE(flow->text(QStringLiteral("descriptionCounter")), QStringLiteral("255/255"));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(titleIs(QStringLiteral("Добавить участников")));
        QVERIFY(flow->waitFind(QStringLiteral("candidateTile")));
        QVERIFY(flow->click(QStringLiteral("candidateTile")));
        QVERIFY(flow->waitFind(QStringLiteral("wizardChip")));
        QTest::qWait(200);
        flow->shot(QStringLiteral("group-wizard-step1"));

        // Back on step 1 goes to step 0; the wizard stays.
        flow->key(Qt::Key_Escape);
        QVERIFY(titleIs(QStringLiteral("Новая группа")));
        QVERIFY(flow->find(QStringLiteral("groupCreateWizard")));

        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFind(QStringLiteral("candidateTile")));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("participantsLine")) == QStringLiteral("Участники: 1"); }));
        // "Создать группу" stands where "Далее" was: a pause, so the press is no double click.
        QTest::qWait(500);
        QVERIFY(flow->click(QStringLiteral("wizardCreate")));

        qint64 group = 0;
        QVERIFY(flow->waitFor([&] {
            for (const auto &[id, chat] : flow->server().state().chats)
                if (chat.chat.type() == v1::CHAT_TYPE_GROUP && chat.chat.title() == "Дача")
                    group = id;
            return group != 0;
        }));
        QCOMPARE(flow->shownChatId(), group);
        QVERIFY(flow->waitFor([&] {
            return QString::fromStdString(flow->server().state().chats[group].chat.description()).size() == 255;
        }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("groupCreateWizard")); }));
        // The wizard's place was taken by the conversation, and back leads to the chat list.
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("groupCreateWizard")));
        QCOMPARE(depth(), 2);
        flow->key(Qt::Key_Escape);
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->find(QStringLiteral("chatListScreen")));
    }

    // A picture picked in the file dialog becomes the preview and, once the group is made, its
    // avatar on the server.
    void wizardAvatarFromFileDialog()
    {
        storage = std::make_unique<ts::MediaStorage>(flow->server());
        QTemporaryDir pictures;
        const QString file = pictures.filePath(QStringLiteral("dacha.png"));
        QImage photo(1600, 1200, QImage::Format_RGB32);
        photo.fill(QColor(0x2E, 0x7D, 0x32));
        QVERIFY(photo.save(file, "png"));

        QVERIFY(flow->launch());
        QVERIFY(openWizard());
        QVERIFY(flow->type(QStringLiteral("groupTitleField"), QStringLiteral("Дача")));
        QObject *wizard = flow->find(QStringLiteral("groupCreateWizard"))->property("controller").value<QObject *>();
        QVERIFY(wizard);
        QObject *picker = wizard->property("imagePicker").value<QObject *>();
        QVERIFY(picker);
        QVERIFY(flow->click(QStringLiteral("wizardAvatarButton")));
        QObject *dialog = flow->selectInFileDialog(picker, file);
        QVERIFY(dialog);
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));

        QVERIFY(flow->waitFor([this] {
            QQuickItem *preview = flow->find(QStringLiteral("wizardAvatarImage"));
            return preview && preview->property("decoded").toBool();
        }));
        QVERIFY(flow->waitIdle());
        QTest::qWait(200);
        flow->shot(QStringLiteral("group-wizard-avatar"));

        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(titleIs(QStringLiteral("Добавить участников")));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(flow->waitFind(QStringLiteral("wizardCreate")));
        QVERIFY(flow->click(QStringLiteral("wizardCreate")));
        qint64 group = 0;
        QVERIFY(flow->waitFor([&] {
            for (const auto &[id, chat] : flow->server().state().chats)
                if (chat.chat.type() == v1::CHAT_TYPE_GROUP && !chat.chat.avatar_file_id().empty())
                    group = id;
            return group != 0;
        }));
        const QString fileId = QString::fromStdString(flow->server().state().chats[group].chat.avatar_file_id());
        QVERIFY(!storage->body(fileId).isEmpty());
        QCOMPARE(flow->shownChatId(), group);
        QVERIFY(!flow->find(QStringLiteral("snackText"))); // nothing went wrong
    }

    // Every back action, the header's button too, steps the wizard back from step 1 and leaves it
    // from step 0.
    void wizardBack_data()
    {
        QTest::addColumn<QString>("way");
        for (const char *way : {"Escape", "Alt+Left", "Back key", "mouse back button", "header back button"})
            QTest::newRow(way) << QString::fromLatin1(way);
    }
    void wizardBack()
    {
        QFETCH(QString, way);
        const auto back = [&] {
            return way == QLatin1String("header back button") ? flow->click(QStringLiteral("backButton")) : flow->goBack(way);
        };
        ts::privateChat(flow->server(), ann, bob);
        QVERIFY(flow->launch());
        QVERIFY(openWizard());
        QVERIFY(flow->type(QStringLiteral("groupTitleField"), QStringLiteral("Дача")));
        QVERIFY(flow->click(QStringLiteral("wizardNext")));
        QVERIFY(titleIs(QStringLiteral("Добавить участников")));
        QVERIFY(flow->waitFind(QStringLiteral("candidateTile")));
        QVERIFY(flow->type(QStringLiteral("groupSearchField"), QStringLiteral("bo")));

        QVERIFY(back());
        QVERIFY(titleIs(QStringLiteral("Новая группа")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->find(QStringLiteral("groupCreateWizard")));
        QCOMPARE(depth(), 2);

        QVERIFY(back());
        QVERIFY(flow->waitFor([this] { return depth() == 1; }));
        QVERIFY(flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("groupCreateWizard")));
        QVERIFY(flow->find(QStringLiteral("chatListScreen")));
    }

    // The owner's work on members in the real window: the member sheet promotes, the rights
    // dialog changes a mask, ownership is offered, and removing asks first.
    void ownerManagesMembers()
    {
        const qint64 carol = flow->account(QStringLiteral("carol"), QStringLiteral("Carol"), kGroupsPassword);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob, carol});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));

        QVERIFY(openMemberSheet(QStringLiteral("Bob")));
        flow->shot(QStringLiteral("group-member-sheet"));
        QVERIFY(flow->click(QStringLiteral("promoteEntry")));
        QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · админ")); }));

        // The fourth right in bit order is pinning (64).
        const uint64_t before = flow->server().state().groups.rightsOf(group, carol);
        QVERIFY(openMemberSheet(QStringLiteral("Carol")));
        QVERIFY(flow->click(QStringLiteral("rightsEntry")));
        QVERIFY(flow->waitFind(QStringLiteral("rightRow")));
        QTest::qWait(350);
        const QList<QQuickItem *> rights = flow->findAll(QStringLiteral("rightRow"));
        QCOMPARE(rights.size(), 7);
        QVERIFY(flow->clickItem(rights[3]));
        flow->shot(QStringLiteral("group-rights-dialog"));
        QVERIFY(flow->click(QStringLiteral("rightsSave")));
        QVERIFY(flow->waitFor([&] {
            return (flow->server().state().groups.rightsOf(group, carol) & 64) != (before & 64);
        }));

        QVERIFY(openMemberSheet(QStringLiteral("Bob")));
        QVERIFY(flow->click(QStringLiteral("offerEntry")));
        QVERIFY(flow->waitFind(QStringLiteral("offerStayAdmin")));
        QTest::qWait(350);
        flow->shot(QStringLiteral("group-ownership-sheet"));
        QVERIFY(flow->click(QStringLiteral("offerStayAdmin")));
        QVERIFY(flow->waitFor([&] {
            const auto &offer = flow->server().state().groups.chats[group].offer;
            return offer && offer->to_account() == bob && offer->stay_admin();
        }));

        QVERIFY(openMemberSheet(QStringLiteral("Carol")));
        QVERIFY(flow->click(QStringLiteral("removeEntry")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QTest::qWait(250);
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("snackText"), QStringLiteral("Участник исключён")); }));
        QVERIFY(flow->waitFor([this] { return !shows(QStringLiteral("memberTitle"), QStringLiteral("Carol")); }));
        QVERIFY(screenIdle());
        flow->shot(QStringLiteral("group-settings-after"));
    }

    // The member rows share one pointer area: the shade follows the pointer onto a row with a
    // menu, stays off the user's own row, and a click on a row opens that member's sheet.
    void memberRowsShareThePointer()
    {
        const qint64 carol = flow->account(QStringLiteral("carol"), QStringLiteral("Carol"), kGroupsPassword);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob, carol});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        const auto rowTitled = [this](const QString &title) -> QQuickItem * {
            for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow"))) {
                QQuickItem *rowTitle = FlowHarness::descendant(row, QStringLiteral("memberTitle"));
                if (rowTitle && rowTitle->property("text").toString() == title)
                    return row;
            }
            return nullptr;
        };
        QQuickItem *own = rowTitled(QStringLiteral("Ann"));
        QQuickItem *carolRow = rowTitled(QStringLiteral("Carol"));
        QVERIFY(own);
        QVERIFY(carolRow);
        const auto centreOf = [](QQuickItem *item) {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        };
        QTest::mouseMove(flow->window(), centreOf(own));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("memberRowShade")); }));

        QTest::mouseMove(flow->window(), centreOf(carolRow));
        QVERIFY(flow->waitFor([&] {
            QQuickItem *shade = flow->find(QStringLiteral("memberRowShade"));
            return shade && qFuzzyCompare(shade->mapToScene(QPointF()).y() + 1, carolRow->mapToScene(QPointF()).y() + 1)
                && qFuzzyCompare(shade->height(), carolRow->height());
        }));
        QTest::mouseMove(flow->window(), centreOf(own));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("memberRowShade")); }));
        // The own row opens nothing.
        QVERIFY(flow->clickItem(own));
        QTest::qWait(350);
        QVERIFY(!flow->find(QStringLiteral("rightsEntry")));

        // A row that goes from under a still pointer takes the shade with it.
        QTest::mouseMove(flow->window(), centreOf(carolRow));
        QVERIFY(flow->waitFind(QStringLiteral("memberRowShade")));
        auto ownDevice = flow->otherClient(ann, QStringLiteral("ann"));
        QVERIFY(ownDevice);
        waitTask(ownDevice->session->removeGroupMember(group, carol));
        QObject *ctl = flow->find(QStringLiteral("groupSettingsScreen"))->property("controller").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(ctl, "_reload"));
        QVERIFY(flow->waitFor([this] { return !shows(QStringLiteral("memberTitle"), QStringLiteral("Carol")); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("memberRowShade")); }));

        QVERIFY(openMemberSheet(QStringLiteral("Bob")));
        QObject *sheet = flow->window()->findChild<QObject *>(QStringLiteral("memberSheet"));
        QVERIFY(sheet);
        QCOMPARE(sheet->property("title").toString(), QStringLiteral("Bob"));
    }

    void settingsLeave()
    {
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Дача"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · владелец")));
        QVERIFY(!flow->find(QStringLiteral("memberMenuIcon")));
        QVERIFY(!flow->find(QStringLiteral("addMembersButton")));
        QVERIFY(flow->click(QStringLiteral("leaveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        QTest::qWait(250);
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("groupSettingsScreen")); }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->waitFind(QStringLiteral("chatListScreen")));
        QCOMPARE(flow->navigator()->property("depth").toInt(), 1);
    }

    void ownershipOfferBetweenTwoClients()
    {
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Дача"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(!FlowHarness::descendant(flow->find(QStringLiteral("groupSettingsScreen")), QStringLiteral("ownershipOfferCard")));

        // The offer reaches the open screen without reopening it.
        waitTask(other->session->offerOwnership(group, ann, false));
        QVERIFY(flow->waitFind(QStringLiteral("ownershipOfferCard")));
        QCOMPARE(flow->text(QStringLiteral("offerTitle")), QStringLiteral("Bob предлагает вам права создателя группы"));
        QCOMPARE(flow->text(QStringLiteral("offerText")),
                 QStringLiteral("До вашего решения владелец прежний. После принятия Bob останется участником."));
        // The card in the theme's secondary container, dark in the dark theme, its texts reading
        // on it in both.
        QQuickItem *card = flow->find(QStringLiteral("ownershipOfferCard"));
        for (const ThemeController::Mode mode : {ThemeController::Mode::dark, ThemeController::Mode::light}) {
            AppContext::I().theme->set(mode);
            const auto fill = [&] { return card->property("color").value<QColor>(); };
            QVERIFY(flow->waitFor([&] {
                const QColor role = themeColour(QStringLiteral("secondaryContainer"));
                return role.isValid() && fill() == role;
            }));
            QCOMPARE(relativeLuminance(fill()) < 0.1, mode == ThemeController::Mode::dark);
            for (const QString &text : {QStringLiteral("offerTitle"), QStringLiteral("offerText")})
                QVERIFY(contrastRatio(flow->find(text)->property("color").value<QColor>(), fill()) >= 4.5);
        }
        flow->shot(QStringLiteral("group-ownership-offer"));
        QVERIFY(flow->click(QStringLiteral("offerAccept")));
        QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("memberSubtitle"), QStringLiteral("@ann · владелец")); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("ownershipOfferCard")); }));
        // Gone, not hidden: the card is made only while an offer stands.
        QVERIFY(flow->waitFor([this] {
            return !FlowHarness::descendant(flow->find(QStringLiteral("groupSettingsScreen")), QStringLiteral("ownershipOfferCard"));
        }));
        QVERIFY(shows(QStringLiteral("memberSubtitle"), QStringLiteral("@bob · участник")));

        // An offer to ann that has lapsed on the server by the time she declines it: the server
        // answers NOT_FOUND, which counts as answered.
        v1::OwnerTransferOffer lapsed;
        lapsed.set_chat_id(group);
        lapsed.set_from_account(bob);
        lapsed.set_to_account(ann);
        lapsed.set_stay_admin(true);
        lapsed.mutable_expires_at()->set_seconds(1);
        flow->server().state().groups.chats[group].offer = lapsed;
        v1::Update update;
        update.set_kind(v1::UPDATE_KIND_OWNERSHIP_OFFER);
        update.set_chat_id(group);
        *update.mutable_offer() = lapsed;
        ts::detail::record(flow->server(), ann, update, true);
        QVERIFY(flow->waitFind(QStringLiteral("ownershipOfferCard")));
        QVERIFY(flow->click(QStringLiteral("offerDecline")));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("ownershipOfferCard")); }));
        QTest::qWait(200);
        QVERIFY(!flow->find(QStringLiteral("snackText")));
    }

    void administratorScreen()
    {
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(flow->find(QStringLiteral("addMembersButton")));
        QVERIFY(flow->find(QStringLiteral("dissolveGroupButton")));
        QQuickItem *dissolveIcon = flow->find(QStringLiteral("dissolveGroupIcon"));
        QVERIFY(dissolveIcon);
        QCOMPARE(dissolveIcon->property("name").toString(), QStringLiteral("delete"));
        QVERIFY(!flow->find(QStringLiteral("leaveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("inviteSection")));
        QVERIFY(flow->waitFind(QStringLiteral("logSection")));
        QVERIFY(flow->click(QStringLiteral("createInviteButton")));
        QVERIFY(flow->waitFind(QStringLiteral("durationChip_86400")));
        QTest::qWait(350);
        QVERIFY(flow->click(QStringLiteral("durationChip_86400")));
        QVERIFY(flow->click(QStringLiteral("createInviteConfirm")));
        QVERIFY(flow->waitFind(QStringLiteral("inviteRow")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(400);
        flow->shot(QStringLiteral("group-settings-admin"));

        // The profile editor's description stops at 512 characters, and its counter says so.
        QVERIFY(flow->click(QStringLiteral("editProfileButton")));
        QVERIFY(flow->waitFind(QStringLiteral("profileTitleField")));
        QTest::qWait(350);
        // The title's name stays above the filled field.
        QCOMPARE(flow->text(QStringLiteral("profileTitleField")), QStringLiteral("Дача у озера"));
        QCOMPARE(flow->text(QStringLiteral("profileTitleLabel")), QStringLiteral("Название"));
        QVERIFY(flow->find(QStringLiteral("profileTitleLabel"))->mapToScene(QPointF(0, 0)).y()
                < flow->find(QStringLiteral("profileTitleField"))->mapToScene(QPointF(0, 0)).y());
        flow->shot(QStringLiteral("group-profile-editor"));
        QVERIFY(flow->type(QStringLiteral("profileDescriptionField"), QString(510, QLatin1Char('x'))));
        QCOMPARE(flow->text(QStringLiteral("profileDescriptionCounter")), QStringLiteral("510/512"));
        flow->typeKeys(QStringLiteral("yzw"));
        QCOMPARE(flow->text(QStringLiteral("profileDescriptionCounter")), QStringLiteral("512/512"));
        // The description's name stays above it while it holds text, and the field shows three
        // lines of the long text, which scrolls in them.
        QCOMPARE(flow->text(QStringLiteral("profileDescriptionLabel")), QStringLiteral("Описание (необязательно)"));
        QVERIFY(flow->waitIdle());
        QVERIFY(threeLinesShown(QStringLiteral("profileDescriptionLabel"), QStringLiteral("profileDescriptionBox"),
                                QStringLiteral("profileDescriptionField")));
        flow->shot(QStringLiteral("group-profile-editor-long-description"));
        QVERIFY(flow->click(QStringLiteral("profileSaveButton")));
        QVERIFY(flow->waitFor([&] {
            return flow->server().state().chats[group].chat.description()
                == (QString(510, QLatin1Char('x')) + QStringLiteral("yz")).toStdString();
        }));
    }

    // The administrator opens the add-members sheet from the settings screen, finds a contact by
    // username, picks and adds them: the server has the new member and the sheet closes onto the
    // list with their row.
    void addMembersSheet()
    {
        const qint64 carol = flow->account(QStringLiteral("carol"), QStringLiteral("Carol"), kGroupsPassword);
        flow->server().state().extra.contacts[ann].push_back(carol);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(screenIdle());
        QVERIFY(flow->click(QStringLiteral("addMembersButton")));
        QVERIFY(flow->waitFind(QStringLiteral("addMemberInput")));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350); // the sheet sliding in
        QCOMPARE(flow->text(QStringLiteral("addMemberCommit")), QStringLiteral("Добавить"));
        QVERIFY(!flow->find(QStringLiteral("addMemberCommit"))->isEnabled());

        QVERIFY(flow->type(QStringLiteral("addMemberInput"), QStringLiteral("@carol")));
        QVERIFY(flow->click(QStringLiteral("addMemberSearch")));
        QVERIFY(flow->waitFind(QStringLiteral("addMemberFound")));
        QVERIFY(flow->click(QStringLiteral("addMemberPick")));
        QVERIFY(flow->waitFind(QStringLiteral("addMemberChip")));
        QCOMPARE(flow->text(QStringLiteral("addMemberInput")), QString());
        QCOMPARE(flow->text(QStringLiteral("addMemberCommit")), QStringLiteral("Добавить (1)"));
        flow->shot(QStringLiteral("group-add-members"));

        QVERIFY(flow->click(QStringLiteral("addMemberCommit")));
        QVERIFY(flow->waitFor([&] { return flow->server().state().chats.at(group).hasMember(carol); }));
        QVERIFY(flow->waitFor([this] { return !flow->find(QStringLiteral("addMemberInput")); }));
        QVERIFY(flow->waitFor([this] { return shows(QStringLiteral("memberTitle"), QStringLiteral("Carol")); }));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("membersHeading")).contains(QStringLiteral("(3)")); }));
        QVERIFY(!flow->find(QStringLiteral("addMemberError")));
    }

    // A long group's footer (invite links, the log, dissolving) is not made while the list opens
    // at its top; it comes as the end of the rows nears, and works.
    void footerMadeNearTheEnd()
    {
        const qint64 group = bigGroup(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(screenIdle());
        QVERIFY(!made("dissolveGroupButton"));
        QVERIFY(!made("inviteSection"));

        QQuickItem *list = flow->find(QStringLiteral("groupSettingsList"));
        QVERIFY(list);
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QVERIFY(flow->waitFind(QStringLiteral("inviteSection")));
        QVERIFY(flow->waitFor([this] {
            QQuickItem *dissolve = flow->find(QStringLiteral("dissolveGroupButton"));
            return dissolve && dissolve->isVisible();
        }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("group-footer-made-near-the-end"));
        QVERIFY(flow->click(QStringLiteral("dissolveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
        // Kept once made: back at the top, it is still there.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
        QVERIFY(flow->waitIdle());
        QVERIFY(made("dissolveGroupButton"));
    }

    // A long group's rows shrink at the top while the list stands still (members removed on the
    // server, then the screen's reload): the rows left end within reach, so the footer is made,
    // below the last row, and works.
    void footerMadeWhenRowsShrink()
    {
        const qint64 group = bigGroup(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(screenIdle());
        QVERIFY(!made("dissolveGroupButton"));
        QQuickItem *list = flow->find(QStringLiteral("groupSettingsList"));
        QVERIFY(list);
        const qreal still = list->property("contentY").toReal();

        // Bob and the first 70 others leave; the owner and the last ten stay.
        std::vector<int64_t> &members = flow->server().state().chats[group].members;
        members.erase(members.begin() + 1, members.begin() + 72);
        QCOMPARE(members.size(), size_t(11));
        QObject *ctl = flow->find(QStringLiteral("groupSettingsScreen"))->property("controller").value<QObject *>();
        QVERIFY(QMetaObject::invokeMethod(ctl, "_reload"));
        QVERIFY(flow->waitFor([this] { return flow->text(QStringLiteral("membersHeading")) == QStringLiteral("Участники (11)"); }));
        QVERIFY(flow->waitFor([this] { return made("dissolveGroupButton"); }));
        QVERIFY(screenIdle());
        QCOMPARE(list->property("contentY").toReal(), still);

        // Scrolled to the end, the footer's first part stands right below the last row.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QVERIFY(flow->waitIdle());
        qreal rowsEnd = 0;
        for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow")))
            rowsEnd = std::max(rowsEnd, row->mapToScene(QPointF(0, row->height())).y());
        QQuickItem *invites = flow->waitFind(QStringLiteral("inviteSection"));
        QVERIFY(invites);
        const qreal invitesTop = invites->mapToScene(QPointF()).y();
        QVERIFY2(invitesTop >= rowsEnd && invitesTop <= rowsEnd + 16,
                 qPrintable(QStringLiteral("rows end at %1, invite links at %2").arg(rowsEnd).arg(invitesTop)));
        QVERIFY(flow->click(QStringLiteral("dissolveGroupButton")));
        QVERIFY(flow->waitFind(QStringLiteral("confirmYes")));
    }

    // The footer of a long group is reached from the keyboard and is not made before: Tab from
    // the controls above it goes on to its first control (the invite links' "create" button),
    // Shift+Tab round from the start of the window to its last (the dissolve button). The
    // control is scrolled into the list's view, and Space acts on it.
    void footerReachedByKeyboard_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("control"); // the footer's control the keys reach
        QTest::addColumn<QString>("opens");   // what Space on it opens
        QTest::newRow("Tab") << true << QStringLiteral("createInviteButton") << QStringLiteral("durationChip_86400");
        QTest::newRow("Shift+Tab") << false << QStringLiteral("dissolveGroupButton") << QStringLiteral("confirmYes");
    }
    void footerReachedByKeyboard()
    {
        QFETCH(bool, forward);
        QFETCH(QString, control);
        QFETCH(QString, opens);
        const qint64 group = bigGroup(80);
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(screenIdle());
        QQuickItem *list = flow->find(QStringLiteral("groupSettingsList"));
        QVERIFY(list);
        QVERIFY(flow->tabTo(control, forward, [&] { return made(qPrintable(control)); }, QStringLiteral("footer"), 40));
        QQuickItem *reached = flow->window()->activeFocusItem();
        QVERIFY(flow->waitIdle());
        QVERIFY(FlowHarness::standsWithin(list, reached));
        flow->shot(forward ? QStringLiteral("group-footer-tab") : QStringLiteral("group-footer-backtab"));
        flow->key(Qt::Key_Space);
        QVERIFY(flow->waitFind(opens));
    }

    // The screen's sheets and dialogs are made as they are first asked for, while the click is
    // handled: none exists before, the one asked for is open as soon as the click has been
    // handled (so it shows in the next frame), a click outside it closes it, and asking again
    // opens the same one.
    void sheetsMadeOnUse_data()
    {
        QTest::addColumn<QString>("button"); // what the person clicks; empty: Bob's row
        QTest::addColumn<QString>("made");   // the sheet or dialog it opens
        QTest::newRow("profile editor") << QStringLiteral("editProfileButton") << QStringLiteral("profileEditorSheet");
        QTest::newRow("invite sheet") << QStringLiteral("createInviteButton") << QStringLiteral("inviteSheet");
        QTest::newRow("add members") << QStringLiteral("addMembersButton") << QStringLiteral("addMembersSheet");
        QTest::newRow("member sheet") << QString() << QStringLiteral("memberSheet");
        QTest::newRow("rights dialog") << QStringLiteral("rightsEntry") << QStringLiteral("rightsDialog");
        QTest::newRow("ownership sheet") << QStringLiteral("offerEntry") << QStringLiteral("ownershipSheet");
        QTest::newRow("dissolve question") << QStringLiteral("dissolveGroupButton") << QStringLiteral("confirmDialog");
    }
    void sheetsMadeOnUse()
    {
        QFETCH(QString, button);
        QFETCH(QString, made);
        const qint64 group = ts::createGroupChat(flow->server(), ann, QStringLiteral("Дача у озера"), {bob});
        QVERIFY(flow->launch());
        QVERIFY(openSettings(group));
        QVERIFY(flow->waitFind(QStringLiteral("inviteSection")));
        QVERIFY(screenIdle());
        QQuickItem *page = flow->find(QStringLiteral("groupSettingsScreen"));
        QVERIFY(page);
        // The rights and the ownership offer are asked for from the member's sheet.
        if (button == QLatin1String("rightsEntry") || button == QLatin1String("offerEntry"))
            QVERIFY(openMemberSheet(QStringLiteral("Bob")));
        QVERIFY(!page->findChild<QObject *>(made));

        const auto ask = [&] {
            if (!button.isEmpty())
                return flow->click(button);
            for (QQuickItem *row : flow->findAll(QStringLiteral("memberRow")))
                if (FlowHarness::descendant(row, QStringLiteral("memberTitle"))->property("text").toString() == QLatin1String("Bob"))
                    return flow->clickItem(row);
            return false;
        };
        QVERIFY(ask());
        QPointer<QObject> popup = page->findChild<QObject *>(made);
        QVERIFY2(popup, "not made while the click was handled");
        QVERIFY(popup->property("visible").toBool());
        QVERIFY(flow->waitIdle());
        QTest::qWait(350); // sliding in
        QVERIFY(popup->property("opened").toBool());

        QTest::mouseClick(flow->window(), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
        QVERIFY(flow->waitFor([&] { return !popup->property("visible").toBool(); }));
        QVERIFY(flow->waitIdle());
        QTest::qWait(350);
        if (button == QLatin1String("rightsEntry") || button == QLatin1String("offerEntry"))
            QVERIFY(openMemberSheet(QStringLiteral("Bob")));
        QVERIFY(ask());
        QCOMPARE(page->findChild<QObject *>(made), popup.data());
        QVERIFY(popup->property("visible").toBool());
        QCOMPARE(page->findChildren<QObject *>(made).size(), 1);
    }
};

TAVO_TEST_MAIN(TestFlowGroups)
#include "tst_flow_groups.moc"
