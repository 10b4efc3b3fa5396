// Pages of any size in the program's real window (support/flow_harness.h) against the stateful
// test server. An older page of 100 MiB (fifty texts of 2 MiB) that the conversation asks for as
// its list reaches the top arrives on the connection that asked for it, and the oldest of those
// texts shows laid out in the list. A message over the push cap, whether it comes in the catch-up
// after a restart, in an older page or as a push while its chat is open, shows as a line in its
// place; the messages around it show too, and the connection stays.
//
// The window's session runs with the protocol's own limits (ConnectionTimings): the launch takes
// no others, so the message over the cap is as large as the cap itself, 64 MiB.
//
// TAVO_FLOW_SHOTS=<folder> saves the oldest large text and each line in the chat, light and dark,
// for a person to look at (run under Xvfb on xcb for real rendering); nothing is checked on them.

#include "diag/crash_reporting.h"
#include "protocol/connection.h"
#include "protocol/hooks.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/message_list_model.h"
#include "session/session.h"
#include "state_handlers.h"
#include "app/launch.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/test_main.h"

#include <QPointer>
#include <QQuickItem>
#include <QtTest>

#include <memory>
#include <optional>

using namespace tavo;
namespace ts = tavo::testserver;
using E = tavo::v1::Envelope;

namespace {

const QString kPagesPassword = QStringLiteral("Right-pass-123");

// Where a message over the push cap comes from.
enum class Arrival { catchUp, olderPage, push };

// A text of `chars` ASCII characters (as many bytes on the wire): `mark`, then words.
QString wordsText(const QString &mark, qsizetype chars)
{
    static const QString words = QStringLiteral("lorem ipsum dolor sit amet ");
    QString text = mark + words.repeated((chars - mark.size()) / words.size() + 1);
    text.truncate(chars);
    return text;
}

// Where the item stands in the window.
QRectF boxOf(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// From its making on: whether the session, once online, stays online, so that the connection
// that carried a page or a push is the one that goes on.
class StaysOnline {
public:
    explicit StaysOnline(TavoSession &session) : _session(&session), _online(session.state() == SessionState::online)
    {
        _watch = QObject::connect(&session, &TavoSession::changed, &session, [this] {
            if (_session->state() == SessionState::online)
                _online = true;
            else if (_online)
                _left = true;
        });
    }
    ~StaysOnline() { QObject::disconnect(_watch); }
    StaysOnline(const StaysOnline &) = delete;
    StaysOnline &operator=(const StaysOnline &) = delete;

    // Empty while it holds; else what happened.
    QString broken() const
    {
        if (!_session)
            return QStringLiteral("the session has gone");
        if (_left)
            return QStringLiteral("the session went offline");
        if (_session->state() != SessionState::online)
            return QStringLiteral("the session is not online");
        return {};
    }

private:
    QPointer<TavoSession> _session;
    QMetaObject::Connection _watch;
    bool _online = false;
    bool _left = false;
};

} // namespace

class TestFlowPages : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;
    // The faults the program recorded during the test (each is also printed).
    QStringList faults;

    TavoSession *session() const { return flow->app()->session(); }

    void makeAccounts()
    {
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kPagesPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kPagesPassword);
    }

    bool signInAsAnn() { return flow->signInTo(QStringLiteral("ann"), kPagesPassword, QStringLiteral("homePlace")); }

    qint64 post(qint64 chat, const QString &text, bool push)
    {
        return ts::postMessage(flow->server(), chat, bob, text, {}, push).seq();
    }

    bool holds(qint64 chat, qint64 seq) const { return session()->messages().value(chat).contains(seq); }

    static ChatScreenController *controllerOf(QQuickItem *page)
    {
        return qobject_cast<ChatScreenController *>(page->property("controller").value<QObject *>());
    }

    static QQuickItem *itemAt(QQuickItem *list, int row)
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
        return item;
    }

    static bool rowInView(QQuickItem *list, int row)
    {
        QQuickItem *item = row >= 0 ? itemAt(list, row) : nullptr;
        if (!item || !item->isVisible())
            return false;
        const qreal top = item->mapToItem(list, QPointF()).y();
        return top + item->height() > 0 && top < list->height();
    }

    // Takes the list to its top as a drag would, again each time rows laid out on the way or an
    // older page coming in move the top, until the list rests at its top with the row of `seq`
    // in view.
    bool scrollUpTo(QQuickItem *list, MessageListModel *model, qint64 seq, int timeoutMs)
    {
        return flow->waitFor([&] {
            if (list->property("atYBeginning").toBool() && rowInView(list, model->rowOfSeq(seq)))
                return true;
            list->setProperty("contentY", list->property("originY").toReal() - list->property("topMargin").toReal());
            return false;
        }, timeoutMs);
    }

    // Whether the bubble of `row` shows `text` (`whole`: all of it, else its beginning), drawn
    // in its shape, with a size, and the shape inside the list's width with its top in view.
    bool bubbleShows(QQuickItem *list, int row, const QString &text, bool whole)
    {
        QQuickItem *bubble = itemAt(list, row);
        QQuickItem *shape = FlowHarness::descendant(bubble, QStringLiteral("bubbleShape"), true);
        QQuickItem *shown = FlowHarness::descendant(bubble, QStringLiteral("messageText"), true);
        if (!shape || !shown) {
            qInfo().noquote() << "row" << row << "has no shape or no text in view";
            return false;
        }
        const QString drawn = shown->property("text").toString();
        if (whole ? drawn != text : !drawn.startsWith(text)) {
            qInfo().noquote() << "row" << row << "shows" << drawn.left(80);
            return false;
        }
        const QRectF area = boxOf(list);
        const QRectF box = boxOf(shape);
        const QRectF line = boxOf(shown);
        const bool placed = !line.isEmpty() && box.contains(line) && box.left() >= area.left()
            && box.right() <= area.right() && box.top() >= area.top() && box.top() < area.bottom();
        if (!placed)
            qInfo().noquote() << "row" << row << "text at" << line << "in a shape at" << box << "in a list at" << area;
        return placed;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        faults.clear();
        setFaultRecorder([this](const QString &error, const QString &stack) {
            faults.append(error);
            qInfo().noquote() << "fault:" << error << stack;
        });
    }
    void cleanup()
    {
        flow.reset();
        setFaultRecorder({});
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    // A group whose fifty older texts are 2 MiB each, then a page of ordinary ones, none of them
    // pushed (as if sent while the program was away), then thirty newer ones it gets. The chat
    // opens on the newest with the ordinary page above; scrolled to the top it asks for the
    // 100 MiB page, which arrives on the same connection; at the top again, the oldest of the
    // large texts shows.
    void olderPageOfLargeMessages()
    {
        constexpr int kLarge = 50;
        constexpr qsizetype kLargeChars = qsizetype(2) << 20;
        constexpr int kNewer = 30;
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Длинные письма"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFor([&] { return session()->chatOf(group).has_value(); }));

        QList<qint64> large;
        for (int i = 0; i < kLarge; ++i)
            large.append(post(group, wordsText(QStringLiteral("older-%1: ").arg(i), kLargeChars), false));
        for (int i = 0; i < TavoSession::historyPageSize; ++i)
            post(group, QStringLiteral("между %1").arg(i), false);
        QList<qint64> newer;
        for (int i = 0; i < kNewer; ++i)
            newer.append(post(group, QStringLiteral("новое %1").arg(i), true));
        QVERIFY(flow->waitFor([&] { return holds(group, newer.last()); }));
        QCOMPARE(session()->messages().value(group).size(), qsizetype(kNewer));
        const int syncs = flow->requestsOf(E::kSync);

        StaysOnline online(*session());
        QQuickItem *page = flow->openChat(group);
        QVERIFY(page);
        MessageListModel *model = controllerOf(page)->messages();
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QVERIFY(model && list);
        // Opened: the newest and the ordinary page above them.
        QVERIFY(flow->waitFor([&] { return model->count() == kNewer + TavoSession::historyPageSize; }));
        const int pages = flow->requestsOf(E::kGetMessages);

        // The page's messages come into the list as they arrive, the oldest first.
        QVERIFY(scrollUpTo(list, model, large.first(), 60000));
        QVERIFY(flow->waitFor([&] { return model->count() == kLarge + TavoSession::historyPageSize + kNewer; }, 60000));
        QVERIFY(scrollUpTo(list, model, large.first(), 10000));
        // The large texts came in the one page the top asked for, not through a catch-up.
        QCOMPARE(flow->requestsOf(E::kGetMessages), pages + 1);
        QCOMPARE(flow->requestsOf(E::kSync), syncs);
        QVERIFY(flow->waitIdle());
        const int oldest = model->rowOfSeq(large.first());
        QCOMPARE(oldest, 0);
        QVERIFY(rowInView(list, oldest));
        QVERIFY(bubbleShows(list, oldest, QStringLiteral("older-0: lorem ipsum dolor"), false));
        // Each of them in its place, beginning as it was posted.
        for (int i = 0; i < kLarge; ++i) {
            const std::optional<ChatEntry> entry = model->entryAt(model->rowOfSeq(large[i]));
            QVERIFY(entry && entry->text.startsWith(QStringLiteral("older-%1: lorem").arg(i)));
        }

        // The connection that carried the page goes on: nothing failed, nothing was recorded to
        // report, and a message sent now arrives on it.
        QVERIFY2(online.broken().isEmpty(), qPrintable(online.broken()));
        QCOMPARE(flow->requestsOf(E::kCrashReport), 0);
        QVERIFY(flow->prefs().getStringList(CrashReporter::storageKey).value_or(QStringList()).isEmpty());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        QCOMPARE(flow->server().faults(), QStringList());
        const qint64 next = post(group, QStringLiteral("после страницы"), true);
        QVERIFY(flow->waitFor([&] { return model->rowOfSeq(next) >= 0; }));
        QVERIFY2(online.broken().isEmpty(), qPrintable(online.broken()));
        flow->shot(QStringLiteral("older-page"));
    }

    // A message over the push cap, from each way a message comes, between two ordinary ones.
    void tooLargeMessagesShowALine_data()
    {
        QTest::addColumn<int>("arrival");
        QTest::newRow("catch-up") << int(Arrival::catchUp);
        QTest::newRow("older-page") << int(Arrival::olderPage);
        QTest::newRow("push") << int(Arrival::push);
    }

    void tooLargeMessagesShowALine()
    {
        QFETCH(int, arrival);
        const Arrival way = Arrival(arrival);
        makeAccounts();
        const qint64 group = ts::createGroupChat(flow->server(), bob, QStringLiteral("Большие письма"), {ann});
        QVERIFY(flow->launch());
        QVERIFY(signInAsAnn());
        QVERIFY(flow->waitFor([&] { return session()->chatOf(group).has_value(); }));
        const int hellos = flow->requestsOf(E::kHello);
        // The message before it: held by the program, except where the older page brings it.
        const qint64 before = post(group, QStringLiteral("до большого"), way != Arrival::olderPage);
        if (way != Arrival::olderPage)
            QVERIFY(flow->waitFor([&] { return holds(group, before); }));
        // Over the cap by the rest of its message.
        const auto postTooLarge = [&](bool push) {
            return post(group, QString(qsizetype(ConnectionTimings{}.maxMessageBytes), QLatin1Char('x')), push);
        };

        qint64 tooLarge = 0;
        qint64 after = 0;
        QQuickItem *page = nullptr;
        std::optional<StaysOnline> online;
        switch (way) {
        case Arrival::catchUp:
            // Sent while the program is closed: the catch-up after the restart holds it.
            flow->quit();
            tooLarge = postTooLarge(false);
            after = post(group, QStringLiteral("после большого"), false);
            QVERIFY(flow->relaunch());
            online.emplace(*session());
            QVERIFY(flow->waitFor([&] { return holds(group, after); }, 60000));
            page = flow->openChat(group);
            break;
        case Arrival::olderPage: {
            // Behind a page of ordinary ones the program does not get either: the page the list
            // asks for at its top holds it.
            tooLarge = postTooLarge(false);
            after = post(group, QStringLiteral("после большого"), false);
            for (int i = 0; i < TavoSession::historyPageSize; ++i)
                post(group, QStringLiteral("между %1").arg(i), false);
            const qint64 newest = post(group, QStringLiteral("последнее"), true);
            QVERIFY(flow->waitFor([&] { return holds(group, newest); }));
            online.emplace(*session());
            page = flow->openChat(group);
            break;
        }
        case Arrival::push:
            online.emplace(*session());
            page = flow->openChat(group);
            QVERIFY(page);
            tooLarge = postTooLarge(true);
            after = post(group, QStringLiteral("после большого"), true);
            break;
        }
        QVERIFY(page);
        MessageListModel *model = controllerOf(page)->messages();
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("messageList"));
        QVERIFY(model && list);
        if (way == Arrival::olderPage)
            QVERIFY(scrollUpTo(list, model, before, 60000));
        else
            QVERIFY(flow->waitFor([&] { return model->rowOfSeq(after) >= 0; }, 60000));
        QVERIFY(flow->waitFor([&] { return rowInView(list, model->rowOfSeq(after)); }));
        QVERIFY(flow->waitIdle());

        // In its place, between the two, the line; each laid out in the list.
        const int row = model->rowOfSeq(tooLarge);
        QVERIFY(row >= 1);
        QCOMPARE(model->rowOfSeq(before), row - 1);
        QCOMPARE(model->rowOfSeq(after), row + 1);
        QVERIFY(bubbleShows(list, row - 1, QStringLiteral("до большого"), true));
        QVERIFY(bubbleShows(list, row, TavoSession::tooLargeText(), true));
        QVERIFY(bubbleShows(list, row + 1, QStringLiteral("после большого"), true));

        // The connection it came on goes on (the restart's own, after a restart).
        QVERIFY2(online->broken().isEmpty(), qPrintable(online->broken()));
        QCOMPARE(flow->requestsOf(E::kHello), hellos + (way == Arrival::catchUp ? 1 : 0));
        const qint64 next = post(group, QStringLiteral("ещё одно"), true);
        QVERIFY(flow->waitFor([&] { return model->rowOfSeq(next) == model->count() - 1; }));
        QVERIFY2(online->broken().isEmpty(), qPrintable(online->broken()));
        flow->shot(QStringLiteral("too-large-") + QString::fromLatin1(QTest::currentDataTag()));
    }
};

TAVO_TEST_MAIN(TestFlowPages)
#include "tst_flow_pages.moc"
