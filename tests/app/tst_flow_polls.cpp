// Polls and task lists in the program's real window (support/flow_harness.h) against the
// stateful test server. Ann writes a quiz on its create page (pushed for the open group, as the
// attach sheet pushes it) and sends it; the page closes and the poll's body shows in the
// conversation; Bob votes on his own device and Ann's body shows his vote by push; her own tap
// votes. A task list is written and sent the same way; a tap marks a task done, the list's menu
// adds a task through the task dialog, a right click opens the task's menu, whose history sheet
// lists the events; a mark on a version Bob already changed is refused, and the list is fetched
// again so Ann sees Bob's state; deleting asks first. Bob's poll of huge texts shows its cut texts.
// The boxes a poll's body draws (card, frames, bars) come with it, follow a vote and go with it.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows, light and dark, for a person to look at.

#include "app/launch.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/shown_text.h"

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tavo;
namespace ts = tavo::testserver;
using E = v1::Envelope;

namespace {

const QString kPollsPassword = QStringLiteral("Right-pass-123");

} // namespace

class TestFlowPolls : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    qint64 club = 0;
    std::unique_ptr<FlowHarness::OtherClient> other;

    TavoSession *session() const { return flow->app()->session(); }

    // Ann signed in with the group open; Bob online on his own device.
    bool openClub()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kPollsPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPollsPassword);
        club = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {bob});
        other = flow->otherClient(bob, QStringLiteral("bob"));
        return other && flow->launch() && flow->signInTo(QStringLiteral("ann"), kPollsPassword, QStringLiteral("chatListScreen"))
            && flow->openChat(club);
    }

    // Pushes a create page of the app's module for the open chat.
    bool pushPage(const QString &type, const QString &objectName)
    {
        return flow->pushPage(type, objectName, {{QStringLiteral("chatId"), double(club)}});
    }

    // Opens a create page from the composer's attach sheet.
    bool openFromAttachSheet(const QString &entry, const QString &page)
    {
        return flow->click(QStringLiteral("attachButton")) && clickSliding(entry) && flow->waitFind(page) && flow->waitIdle();
    }

    // Clicks an item of a sheet once it has slid into the window.
    bool clickSliding(const QString &objectName)
    {
        return flow->waitFor([&] { return flow->click(objectName); });
    }

    // The create page scrolled to its end, where the send button is.
    bool scrollToEnd()
    {
        QQuickItem *flick = flow->waitFind(QStringLiteral("draftFlick"));
        if (!flick)
            return false;
        flick->setProperty("contentY", std::max(0.0, flick->property("contentHeight").toDouble() - flick->height()));
        return flow->waitIdle();
    }

    // The field of a create page or dialog, typed into.
    bool typeInto(const QString &objectName, const QString &text)
    {
        QQuickItem *field = flow->waitFind(objectName);
        QQuickItem *input = field ? field->property("input").value<QQuickItem *>() : nullptr;
        if (!input)
            return flow->type(objectName, text);
        return flow->clickItem(input) && (flow->typeKeys(text), true);
    }

    QQuickItem *inside(const QString &parent, const QString &name)
    {
        QQuickItem *root = flow->waitFind(parent);
        return root ? FlowHarness::descendant(root, name, true) : nullptr;
    }

    QString textIn(const QString &parent, const QString &name)
    {
        QQuickItem *item = inside(parent, name);
        return item ? item->property("text").toString() : QString();
    }

    // The boxes the first body of that name draws (the card's, then its rows').
    QVariantList boxesIn(const QString &body)
    {
        QQuickItem *drawn = inside(body, QStringLiteral("bubbleCardBoxes"));
        return drawn ? drawn->property("boxes").toList() : QVariantList();
    }

    QObject *bubbleController(const QString &objectName)
    {
        QQuickItem *body = flow->waitFind(objectName);
        return body ? body->property("controller").value<QObject *>() : nullptr;
    }

private Q_SLOTS:
    void init() { flow = std::make_unique<FlowHarness>(); }
    void cleanup()
    {
        other.reset();
        flow.reset();
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void quizWrittenSentAndVotedLive()
    {
        QVERIFY(openClub());
        QVERIFY(openFromAttachSheet(QStringLiteral("attach_poll"), QStringLiteral("pollCreateScreen")));
        QQuickItem *send = flow->find(QStringLiteral("pollSend"));
        QVERIFY(send && !send->isEnabled());
        QVERIFY(typeInto(QStringLiteral("pollQuestion"), QStringLiteral("Сколько будет 2 + 2?")));
        QVERIFY(typeInto(QStringLiteral("pollOption:0"), QStringLiteral("4")));
        QVERIFY(flow->click(QStringLiteral("pollAddOption")));
        QVERIFY(typeInto(QStringLiteral("pollOption:2"), QStringLiteral("5")));
        QVERIFY(send->isEnabled());
        // A quiz needs its right answer on a row that is sent: the empty middle row's mark is not.
        QVERIFY(flow->click(QStringLiteral("pollQuiz")));
        QVERIFY(flow->click(QStringLiteral("pollMark:1")));
        QVERIFY(!send->isEnabled());
        // Away from the button, so that its tooltip does not cover the row above.
        QTest::mouseMove(flow->window(), QPoint(5, 5));
        QVERIFY(flow->waitFor([&] { return flow->click(QStringLiteral("pollMark:0")) && send->isEnabled(); }));
        QVERIFY(send->isEnabled());
        QVERIFY(scrollToEnd());
        QVERIFY(flow->click(QStringLiteral("pollDuration:3600")));
        flow->shot(QStringLiteral("poll-create"));
        QVERIFY(flow->click(QStringLiteral("pollSend")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("pollCreateScreen")); }));
        QCOMPARE(flow->requestsOf(E::kCreatePoll), 1);

        QVERIFY(flow->waitFind(QStringLiteral("pollBubble")));
        QCOMPARE(textIn(QStringLiteral("pollBubble"), QStringLiteral("pollQuestion")), QStringLiteral("Сколько будет 2 + 2?"));
        QVERIFY(textIn(QStringLiteral("pollBubble"), QStringLiteral("pollTime")).startsWith(QStringLiteral("осталось ")));

        // Bob answers on his device: Ann's body shows it by push.
        const qint64 seq = session()->polls().value(club).keys().value(0);
        QVERIFY(seq > 0);
        waitTask(other->session->loadPoll(club, seq));
        waitTask(other->session->pollVote(club, seq, 1));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("pollBubble"), QStringLiteral("pollVoters")) == QStringLiteral("1 голос");
        }));
        // Ann's own tap.
        QVERIFY(flow->clickItem(inside(QStringLiteral("pollBubble"), QStringLiteral("pollOption:0"))));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("pollBubble"), QStringLiteral("pollVoters")) == QStringLiteral("2 голоса");
        }));
        QCOMPARE(flow->requestsOf(E::kPollVote), 2);
        flow->shot(QStringLiteral("poll-bubble"));
    }

    // Bob's poll of a question four times the largest cut and 200 options of twice a line
    // reaches Ann's open conversation: the body shows the cut texts, and the window goes on
    // answering. (Megabytes are the benchmark's: through two sessions and the server on a busy
    // machine they outlast a request's time.)
    void peersHugePollShowsItsCut()
    {
        QVERIFY(openClub());
        const QString question(4 * kMaxShownChars, u'в');
        QStringList options;
        for (int i = 0; i < 200; ++i)
            options.append(QString::number(i) + QString(2 * kShownLineChars, u'ж'));
        waitTask(other->session->createPoll(club, question, options));
        QVERIFY(flow->waitFind(QStringLiteral("pollBubble")));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("pollBubble"), QStringLiteral("pollQuestion")) == shownText(question, kShownNameChars);
        }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("poll-hostile"));
    }

    void taskListWorkedThrough()
    {
        QVERIFY(openClub());
        QVERIFY(pushPage(QStringLiteral("TaskListCreateScreen"), QStringLiteral("taskListCreateScreen")));
        QVERIFY(typeInto(QStringLiteral("taskListTitle"), QStringLiteral("Сборы")));
        QVERIFY(typeInto(QStringLiteral("taskListTask:0"), QStringLiteral("Палатка")));
        QVERIFY(typeInto(QStringLiteral("taskListTask:1"), QStringLiteral("Котелок")));
        QVERIFY(scrollToEnd());
        flow->shot(QStringLiteral("tasklist-create"));
        QVERIFY(flow->click(QStringLiteral("taskListSend")));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("taskListCreateScreen")); }));
        QVERIFY(flow->waitFind(QStringLiteral("taskListBubble")));
        QCOMPARE(textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")), QStringLiteral("0 из 2 выполнено"));

        // A tap marks the first task done.
        QVERIFY(flow->clickItem(inside(QStringLiteral("taskListBubble"), QStringLiteral("taskRow:0"))));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")) == QStringLiteral("1 из 2 выполнено");
        }));

        // The list's menu adds a task through the dialog, once the tick's answer is in (while a
        // request is under way the bubble takes no other).
        QVERIFY(flow->waitFor([&] {
            QObject *ctl = bubbleController(QStringLiteral("taskListBubble"));
            return ctl && !ctl->property("busy").toBool() && ctl->property("taskInFlight").toLongLong() == 0;
        }));
        // The menu grows in as it opens: a press before it has opened can land on the item below
        // ("close the list"), so the press waits for the menu to be open.
        QVERIFY(flow->click(QStringLiteral("taskListMenu")));
        QQuickItem *add = flow->waitFind(QStringLiteral("taskListMenuAdd"));
        QVERIFY(add);
        QPointer<QObject> listMenu = add->property("menu").value<QObject *>();
        QVERIFY(flow->waitFor([&] { return listMenu && listMenu->property("opened").toBool(); }));
        QVERIFY(flow->waitIdle() && flow->click(QStringLiteral("taskListMenuAdd")));
        QVERIFY(flow->waitFind(QStringLiteral("taskDialogText")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->type(QStringLiteral("taskDialogText"), QStringLiteral("Спички")));
        QVERIFY(flow->click(QStringLiteral("taskDialogPriority:1")));
        flow->shot(QStringLiteral("task-dialog"));
        QVERIFY(flow->click(QStringLiteral("taskDialogSave")));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")) == QStringLiteral("1 из 3 выполнено");
        }));
        QCOMPARE(textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskMarks:2")), QStringLiteral("важная"));

        // A right click opens the task's menu; its history lists what happened.
        QObject *ctl = bubbleController(QStringLiteral("taskListBubble"));
        QVERIFY(ctl);
        QVERIFY(flow->waitFor([&] { return !ctl->property("busy").toBool() && !flow->find(QStringLiteral("taskDialogText")); }));
        QTest::qWait(400); // the dialog's scrim fades out
        QVERIFY(flow->clickItem(inside(QStringLiteral("taskListBubble"), QStringLiteral("taskRow:0")), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("taskMenuHistory")) && flow->waitIdle());
        QVERIFY(!flow->find(QStringLiteral("taskMenuReset")));
        QVERIFY(clickSliding(QStringLiteral("taskMenuHistory")));
        QVERIFY(flow->waitFind(QStringLiteral("taskHistoryRow")) && flow->waitIdle());
        QVERIFY(flow->findAll(QStringLiteral("taskHistoryRow")).size() >= 2);
        flow->shot(QStringLiteral("task-history"));
        QQuickItem *historyLoader = FlowHarness::descendant(flow->find(QStringLiteral("taskListBubble")),
                                                            QStringLiteral("taskHistoryLoader"));
        QVERIFY(historyLoader);
        QVERIFY(QMetaObject::invokeMethod(historyLoader->property("item").value<QObject *>(), "close"));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("taskHistoryRow")); }));

        // Bob marks the pot done; a mark on the version Ann saw is refused, and the list is
        // fetched again.
        const QVariantMap stale = ctl->property("view").toMap().value(QStringLiteral("tasks")).toList().value(1).toMap();
        const qint64 seq = session()->taskLists().value(club).keys().value(0);
        waitTask(other->session->loadTaskList(club, seq));
        waitTask(other->session->setTaskDone(club, seq, stale.value(QStringLiteral("taskId")).toLongLong(), true,
                                             stale.value(QStringLiteral("version")).toInt()));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")) == QStringLiteral("2 из 3 выполнено");
        }));
        const int fetches = flow->requestsOf(E::kGetTaskList);
        QVERIFY(QMetaObject::invokeMethod(ctl, "toggle", Q_ARG(QVariantMap, stale)));
        QVERIFY(flow->waitFor([&] { return !flow->text(QStringLiteral("snackText")).isEmpty(); }));
        QVERIFY(flow->waitFor([&] { return flow->requestsOf(E::kGetTaskList) == fetches + 1; }));
        QCOMPARE(textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")), QStringLiteral("2 из 3 выполнено"));

        // Deleting asks first.
        QVERIFY(flow->clickItem(inside(QStringLiteral("taskListBubble"), QStringLiteral("taskRow:2")), Qt::RightButton));
        QVERIFY(flow->waitFind(QStringLiteral("taskMenuDelete")) && flow->waitIdle());
        QVERIFY(clickSliding(QStringLiteral("taskMenuDelete")));
        QVERIFY(flow->waitFor([&] { return flow->questionsShown(QStringLiteral("Спички")) == 1; }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->click(QStringLiteral("confirmYes")));
        QVERIFY(flow->waitFor([&] {
            return textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")) == QStringLiteral("2 из 2 выполнено");
        }));
        flow->shot(QStringLiteral("tasklist-bubble"));
    }

    // The spinner of a body whose first fetch runs is made for that fetch: it shows while the
    // answer is held back and goes when the answer (a refusal here) comes, leaving the
    // message's own text.
    void cardSpinnerWhileFirstFetchRuns()
    {
        QVERIFY(openClub());
        std::optional<ts::Exchange> held;
        flow->server().handleOnce(E::kGetPoll, [&held](ts::Exchange &exchange) { held = exchange; });
        waitTask(other->session->createPoll(club, QStringLiteral("Куда идём?"), {QStringLiteral("в лес"), QStringLiteral("на реку")}));
        QVERIFY(flow->waitFor([&] { return held.has_value(); }));
        QVERIFY(flow->waitFind(QStringLiteral("bubbleCardLoading")));
        QVERIFY(flow->find(QStringLiteral("bubbleCardLoading"))->property("running").toBool());
        QVERIFY(!flow->find(QStringLiteral("bubbleCardFallback")));
        // The card's box stands around the spinner, alone.
        QCOMPARE(boxesIn(QStringLiteral("pollBubble")).size(), 1);
        held->replyError(v1::ERROR_CODE_INTERNAL, QStringLiteral("internal"));
        QVERIFY(flow->waitFor([&] { return !flow->find(QStringLiteral("bubbleCardLoading")); }));
        QVERIFY(flow->waitFind(QStringLiteral("bubbleCardFallback")));
        // The message's own text stands on no box.
        QVERIFY(flow->waitFor([&] { return boxesIn(QStringLiteral("pollBubble")).isEmpty(); }));
    }

    // The boxes a poll's body draws (its card, each option's frame, the bar's track and the bar)
    // follow what the body shows: they come with the poll, a vote moves them, and they go with
    // the body when the conversation closes.
    void pollBoxesFollowTheVotes()
    {
        QVERIFY(openClub());
        waitTask(other->session->createPoll(club, QStringLiteral("Куда?"), {QStringLiteral("в лес"), QStringLiteral("на реку")}));
        QVERIFY(flow->waitFor([&] { return !textIn(QStringLiteral("pollBubble"), QStringLiteral("pollVoters")).isEmpty(); }));
        QVERIFY(flow->waitIdle());
        QVariantList boxes = boxesIn(QStringLiteral("pollBubble"));
        QCOMPARE(boxes.size(), 7);
        QQuickItem *body = flow->find(QStringLiteral("pollBubble"));
        const QVariantMap card = boxes[0].toMap();
        QCOMPARE(card.value(QStringLiteral("radius")).toDouble(), 14.0);
        QCOMPARE(card.value(QStringLiteral("width")).toDouble(), body->implicitWidth());
        QCOMPARE(card.value(QStringLiteral("height")).toDouble(), body->implicitHeight());
        for (int option = 0; option < 2; ++option) {
            const QVariantMap frame = boxes[1 + 3 * option].toMap();
            QQuickItem *row = inside(QStringLiteral("pollBubble"), QStringLiteral("pollOption:%1").arg(option));
            QVERIFY(row);
            QCOMPARE(frame.value(QStringLiteral("borderWidth")).toDouble(), 1.0);
            QCOMPARE(frame.value(QStringLiteral("height")).toDouble(), row->height());
            QCOMPARE(QPointF(frame.value(QStringLiteral("x")).toDouble(), frame.value(QStringLiteral("y")).toDouble()),
                     row->mapToItem(body, QPointF(0, 0)));
            QVERIFY(boxes[2 + 3 * option].toMap().value(QStringLiteral("width")).toDouble() > 0);
            QCOMPARE(boxes[3 + 3 * option].toMap().value(QStringLiteral("width")).toDouble(), 0.0);
        }
        flow->shot(QStringLiteral("poll-boxes"));

        // Ann's vote: her row's frame turns to the accent at 2 pixels and its bar fills its track.
        QVERIFY(flow->clickItem(inside(QStringLiteral("pollBubble"), QStringLiteral("pollOption:0"))));
        const auto width = [&boxes](int i) { return boxes[i].toMap().value(QStringLiteral("width")).toDouble(); };
        QVERIFY(flow->waitFor([&] {
            boxes = boxesIn(QStringLiteral("pollBubble"));
            return boxes.size() == 7 && boxes[1].toMap().value(QStringLiteral("borderWidth")).toDouble() == 2.0
                && width(3) > 0 && width(3) == width(2);
        }));
        QCOMPARE(boxes[4].toMap().value(QStringLiteral("borderWidth")).toDouble(), 1.0);
        QCOMPARE(width(6), 0.0);
        flow->shot(QStringLiteral("poll-boxes-voted"));

        // Back to the chat list: the body and its boxes go.
        QPointer<QQuickItem> drawn = FlowHarness::descendant(body, QStringLiteral("bubbleCardBoxes"), true);
        QVERIFY(drawn);
        QVERIFY(flow->goBack(QStringLiteral("Escape")));
        QVERIFY(flow->waitFor([&] { return drawn.isNull() || !drawn->isVisible(); }));
    }

    // A task's spinner is made while its done mark runs: it stands in the mark's place, and
    // goes with the answer (a refusal here), when the mark comes back.
    void taskSpinnerWhileItsMarkRuns()
    {
        QVERIFY(openClub());
        waitTask(other->session->createTaskList(club, QStringLiteral("Сборы"), {QStringLiteral("Палатка")}));
        QVERIFY(flow->waitFor([&] { return !textIn(QStringLiteral("taskListBubble"), QStringLiteral("taskListFooter")).isEmpty(); }));
        QVERIFY(flow->waitIdle());
        QVERIFY(!inside(QStringLiteral("taskListBubble"), QStringLiteral("taskBusy:0")));
        std::optional<ts::Exchange> held;
        flow->server().handleOnce(E::kSetTaskDone, [&held](ts::Exchange &exchange) { held = exchange; });
        QVERIFY(flow->clickItem(inside(QStringLiteral("taskListBubble"), QStringLiteral("taskRow:0"))));
        QVERIFY(flow->waitFor([&] { return held.has_value(); }));
        QQuickItem *spinner = inside(QStringLiteral("taskListBubble"), QStringLiteral("taskBusy:0"));
        QVERIFY(spinner);
        QVERIFY(spinner->property("running").toBool());
        QVERIFY(!inside(QStringLiteral("taskListBubble"), QStringLiteral("taskCheck:0")));
        held->replyError(v1::ERROR_CODE_CONFLICT, QStringLiteral("устарело"));
        QVERIFY(flow->waitFor([&] { return !inside(QStringLiteral("taskListBubble"), QStringLiteral("taskBusy:0")); }));
        QVERIFY(inside(QStringLiteral("taskListBubble"), QStringLiteral("taskCheck:0")));
        QVERIFY(flow->waitFor([&] { return flow->text(QStringLiteral("snackText")) == QStringLiteral("устарело"); }));
    }

    // "Добавить вариант" is made only for a poll that takes suggestions: a poll without them
    // has none; the button opens the dialog, and the suggestion becomes the poll's third row.
    void suggestButtonOnlyWhereSuggestionsAreTaken()
    {
        QVERIFY(openClub());
        waitTask(other->session->createPoll(club, QStringLiteral("Без предложений"), {QStringLiteral("да"), QStringLiteral("нет")}));
        QVERIFY(flow->waitFor([&] { return !textIn(QStringLiteral("pollBubble"), QStringLiteral("pollVoters")).isEmpty(); }));
        QVERIFY(!inside(QStringLiteral("pollBubble"), QStringLiteral("pollSuggest")));
        QVERIFY(!FlowHarness::descendant(flow->find(QStringLiteral("pollBubble")), QStringLiteral("pollSuggest")));

        PollSettings open;
        open.suggestOptions = true;
        waitTask(other->session->createPoll(club, QStringLiteral("Что взять?"), {QStringLiteral("чай"), QStringLiteral("кофе")}, open));
        QQuickItem *suggest = nullptr;
        QVERIFY(flow->waitFor([&] {
            const auto bodies = flow->findAll(QStringLiteral("pollBubble"));
            for (QQuickItem *body : bodies) {
                if (FlowHarness::descendant(body, QStringLiteral("pollQuestion"))->property("text") == QStringLiteral("Что взять?"))
                    suggest = FlowHarness::descendant(body, QStringLiteral("pollSuggest"), true);
            }
            return suggest != nullptr;
        }));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->clickItem(suggest));
        QVERIFY(flow->waitFind(QStringLiteral("pollAddOptionField")));
        QVERIFY(flow->waitIdle());
        QVERIFY(flow->type(QStringLiteral("pollAddOptionField"), QStringLiteral("какао")));
        QVERIFY(flow->click(QStringLiteral("pollAddOptionOk")));
        QVERIFY(flow->waitFor([&] { return flow->requestsOf(E::kPollAddOption) == 1; }));
        QVERIFY(flow->waitFor([&] {
            QQuickItem *body = suggest->parentItem();
            while (body && body->objectName() != QStringLiteral("pollBubble"))
                body = body->parentItem();
            return body && FlowHarness::descendant(body, QStringLiteral("pollOption:2"), true);
        }));
    }
};

TAVO_TEST_MAIN(TestFlowPolls)
#include "tst_flow_polls.moc"
