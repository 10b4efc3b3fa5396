// Catch-up and older pages of any size. A page is read as its bytes arrive and applied one item at
// a time, so a backlog of hundreds of megabytes, a first sign-in to a chat of long texts and an
// older page of large messages all arrive on the connection that asked for them; an item over the
// push cap (a push too) is passed over with a line in its place and the items after it still
// count; pushes that come over long-poll while a page is still arriving are applied after it; a
// request waits as long as its reply's bytes keep coming.

#include "session/session.h"

#include "state_util.h"
#include "support/test_main.h"
#include "world_test_harness.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>

using namespace world_test;

namespace {

constexpr qsizetype kMiB = qsizetype(1) << 20;

// What a chat shows in the place of a message too large to receive.
const QString kTooLargeLine = QStringLiteral("Сообщение слишком большое, чтобы его получить");

// Every connection of the world over long-poll or over WebSocket, whatever the session asks for,
// taking at most `pushCap` bytes of one message (0: the protocol's cap), a request waiting at most
// `requestLimit` of silence. By default that is the protocol's own limit, not the world's short
// one: the server here encodes a reply of hundreds of megabytes on the thread the client's timers
// run on, and on a busy machine that alone was more than three seconds of silence.
void connectOver(World &w, bool longPoll, qint64 pushCap = 0,
                 std::chrono::milliseconds requestLimit = ConnectionTimings().request)
{
    w.env.makeConnection = [longPoll, pushCap, requestLimit](const QString &url, bool) {
        ConnectionTimings timings = shortTimings();
        if (pushCap > 0)
            timings.maxMessageBytes = pushCap;
        timings.request = requestLimit;
        return ConnectionPtr(new TavoConnection(url, longPoll, timings), [](TavoConnection *c) { c->deleteLater(); });
    };
}

// An account that writes from elsewhere: no client of the test signs in to it.
qint64 accountWithoutClient(World &w, const QString &username)
{
    return *ts::createAccount(w.server, username + QStringLiteral("@example.org"), username, username.toUpper(),
                              QStringLiteral("pw"));
}

// A text of `bytes` ASCII characters that tells itself apart at both ends: `mark`, then `fill`.
QString longText(const QString &mark, qsizetype bytes, char fill)
{
    QString text(bytes, QLatin1Char(fill));
    text.replace(0, mark.size(), mark);
    return text;
}

std::string longBytes(const std::string &mark, qsizetype bytes, char fill)
{
    std::string text(size_t(bytes), fill);
    text.replace(0, mark.size(), mark);
    return text;
}

// The server's copy of a message changed by an edit made elsewhere, recorded in every member's
// update stream and, when `push`, pushed to their connections.
void editOnServer(ts::TestServer &server, qint64 chat, qint64 seq, std::string text, bool push)
{
    ts::ChatRecord &record = server.state().chats.at(chat);
    v1::Message &message = record.messages.at(seq);
    message.set_text(std::move(text));
    ts::detail::setTime(message.mutable_edited_at(), ts::detail::nowMs());
    v1::Update update;
    update.set_kind(v1::UPDATE_KIND_MESSAGE_UPDATED);
    update.set_chat_id(chat);
    *update.mutable_message() = message;
    for (const int64_t member : record.members)
        ts::detail::record(server, member, update, push);
}

// A text from `sender` that only `reader`'s update stream holds (a MESSAGE_NEW update, not
// pushed): the server keeps its own copy of the message without the text and gives no other
// member the update, so that a backlog of hundreds of megabytes is held once. Its seq.
qint64 postToOneReader(ts::TestServer &server, qint64 chat, qint64 sender, qint64 reader, std::string text)
{
    v1::Message message;
    message.set_sender_id(sender);
    message.set_kind(v1::MESSAGE_KIND_TEXT);
    message = ts::detail::storeMessage(server.state(), server.state().chats.at(chat), std::move(message));
    message.set_text(std::move(text));
    const qint64 seq = message.seq();
    v1::Update update;
    update.set_kind(v1::UPDATE_KIND_MESSAGE_NEW);
    update.set_chat_id(chat);
    *update.mutable_message() = std::move(message);
    ts::detail::record(server, reader, std::move(update), false);
    return seq;
}

// The head of the account's update stream, and the encoded size of what follows `cursor` in it.
qint64 streamHead(ts::TestServer &server, qint64 account)
{
    return qint64(server.state().streams[account].size());
}

qint64 backlogBytes(ts::TestServer &server, qint64 account, qint64 cursor)
{
    const auto &stream = server.state().streams[account];
    qint64 bytes = 0;
    for (size_t i = size_t(std::max<qint64>(cursor, 0)); i < stream.size(); ++i)
        bytes += qint64(stream[i].ByteSizeLong());
    return bytes;
}

// The text the model holds of a message (what the chat shows).
QString shown(const TavoSession &s, qint64 chat, qint64 seq)
{
    return QString::fromStdString(s.messages().value(chat).value(seq).text());
}

// Empty when the message's whole stored text is `bytes` characters long, begins with `mark` and
// ends with `fill`; else what it is.
QString wholeMismatch(const TavoSession &s, qint64 chat, qint64 seq, const QString &mark, qsizetype bytes, char fill)
{
    const QString whole = s.wholeText(chat, seq);
    if (whole.size() == bytes && whole.startsWith(mark) && whole.back() == QLatin1Char(fill))
        return {};
    return QStringLiteral("seq %1: %2 characters, beginning \"%3\", ending \"%4\"")
        .arg(seq)
        .arg(whole.size())
        .arg(whole.left(16), whole.right(4));
}

// From its making on: whether a session keeps the connection it has, online, and no client makes
// another connection to the server.
class KeepsConnection {
public:
    KeepsConnection(TavoSession &session, ts::TestServer &server)
        : _session(session), _connection(session.connection())
    {
        _watches[0] = QObject::connect(&session, &TavoSession::changed, [this] {
            if (_session.state() != SessionState::online || _session.connection() != _connection.data())
                _left = true;
        });
        _watches[1] = QObject::connect(&server, &ts::TestServer::peerConnected, [this] { _reconnected = true; });
    }
    ~KeepsConnection()
    {
        for (const auto &watch : _watches)
            QObject::disconnect(watch);
    }
    KeepsConnection(const KeepsConnection &) = delete;
    KeepsConnection &operator=(const KeepsConnection &) = delete;

    // Empty while it holds; else what happened.
    QString broken() const
    {
        if (!_connection)
            return QStringLiteral("the session had no connection, or the one it had was closed and deleted");
        if (_left || _session.connection() != _connection.data() || _session.state() != SessionState::online)
            return QStringLiteral("the session left its connection or went offline");
        if (_reconnected)
            return QStringLiteral("a new connection was made to the server");
        return {};
    }

private:
    TavoSession &_session;
    QPointer<TavoConnection> _connection;
    std::array<QMetaObject::Connection, 2> _watches;
    bool _left = false;
    bool _reconnected = false;
};

// Waits, at most a minute, until the session's cursor reaches `head` on the connection it had;
// empty then, else what happened instead (a client that gives the page up says so at once).
QString catchUpTo(const TavoSession &s, const KeepsConnection &keeps, qint64 head, qint64 chat)
{
    tavo::test::waitUntil([&] { return s.cursor() >= head || !keeps.broken().isEmpty(); }, 60000);
    if (s.cursor() >= head && keeps.broken().isEmpty())
        return {};
    return QStringLiteral("%1; cursor %2 of %3, %4 messages in the chat")
        .arg(keeps.broken().isEmpty() ? QStringLiteral("no catch-up within a minute") : keeps.broken())
        .arg(s.cursor())
        .arg(head)
        .arg(s.messages().value(chat).size());
}

// Where a message over the push cap comes from.
enum Path { viaCatchUp, viaOlderPage, viaPush };

} // namespace

class TestSessionPages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aBacklogWithEditsArrives_data();
    void aBacklogWithEditsArrives();
    void aBacklogOf600MiBArrives();
    void aFirstSignInTakesALargeChat_data();
    void aFirstSignInTakesALargeChat();
    void anOlderPageOfLargeMessagesArrives_data();
    void anOlderPageOfLargeMessagesArrives();
    void anItemOverThePushCapLeavesALine_data();
    void anItemOverThePushCapLeavesALine();
    void pushesDuringAPageComeAfterIt_data();
    void pushesDuringAPageComeAfterIt();
    void aSlowPageIsNotCutOff();
};

void TestSessionPages::aBacklogWithEditsArrives_data()
{
    QTest::addColumn<bool>("longPoll");
    QTest::addColumn<qsizetype>("bytes"); // of each text and each edit
    QTest::newRow("64 KiB each, WebSocket") << false << qsizetype(64 * 1024);
    QTest::newRow("64 KiB each, long-poll") << true << qsizetype(64 * 1024);
    QTest::newRow("7 MiB each, WebSocket") << false << 7 * kMiB;
    QTest::newRow("7 MiB each, long-poll") << true << 7 * kMiB;
}

// Ten texts from a peer and ten edits of one message, behind the cursor, in one catch-up page:
// at 7 MiB each, 140 MiB.
void TestSessionPages::aBacklogWithEditsArrives()
{
    QFETCH(bool, longPoll);
    QFETCH(qsizetype, bytes);
    World w;
    connectOver(w, longPoll);
    Client &anna = w.signIn(QStringLiteral("anna"));
    QCOMPARE(anna.session->connection()->longPoll(), longPoll);
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris);
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->chatOf(chat).has_value(); }));
    const qint64 edited = ts::postMessage(w.server, chat, boris, QStringLiteral("исправится")).seq();
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->messages().value(chat).contains(edited); }));
    anna.session->dispose();
    const qint64 cursor = anna.session->cursor();

    constexpr int kEach = 10;
    QList<qint64> seqs;
    for (int i = 0; i < kEach; ++i) {
        const char fill = char('a' + i);
        seqs.append(ts::postMessage(w.server, chat, boris, longText(QStringLiteral("text-%1:").arg(i), bytes, fill),
                                    {}, false)
                        .seq());
        editOnServer(w.server, chat, edited, longBytes("edit-" + std::to_string(i) + ":", bytes, fill), false);
    }
    const qint64 head = streamHead(w.server, anna.id);
    QVERIFY(head - cursor <= w.server.state().syncPageSize); // one page
    QVERIFY(backlogBytes(w.server, anna.id, cursor) > 2 * kEach * bytes);

    Client &again = w.restart(anna);
    TavoSession &s = *again.session;
    KeepsConnection keeps(s, w.server);
    const QString caughtUp = catchUpTo(s, keeps, head, chat);
    QVERIFY2(caughtUp.isEmpty(), qPrintable(caughtUp));
    QCOMPARE(s.cursor(), head);
    for (int i = 0; i < kEach; ++i) {
        QVERIFY(s.messages().value(chat).contains(seqs[i]));
        const QString mismatch = wholeMismatch(s, chat, seqs[i], QStringLiteral("text-%1:").arg(i), bytes, char('a' + i));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    // The last edit, in the database and in what the chat shows.
    const QString mismatch = wholeMismatch(s, chat, edited, QStringLiteral("edit-9:"), bytes, 'j');
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY2(shown(s, chat, edited).startsWith(QStringLiteral("edit-9:")), qPrintable(shown(s, chat, edited).left(16)));

    // The connection goes on: a message sent after the backlog arrives.
    const qint64 next = ts::postMessage(w.server, chat, boris, QStringLiteral("после")).seq();
    QVERIFY(tavo::test::waitUntil([&] { return s.messages().value(chat).contains(next); }, 10000));
    QCOMPARE(s.wholeText(chat, next), QStringLiteral("после"));
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
}

// 86 texts of 7 MiB behind the cursor: a catch-up page of 602 MiB. Only the reader's update
// stream holds them on the server, and the test keeps no copy.
void TestSessionPages::aBacklogOf600MiBArrives()
{
    World w;
    connectOver(w, false);
    Client &anna = w.signIn(QStringLiteral("anna"));
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris);
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->chatOf(chat).has_value(); }));
    anna.session->dispose();
    const qint64 cursor = anna.session->cursor();

    constexpr int kTexts = 86;
    constexpr qsizetype kBytes = 7 * kMiB;
    QList<qint64> seqs;
    for (int i = 0; i < kTexts; ++i)
        seqs.append(postToOneReader(w.server, chat, boris, anna.id,
                                    longBytes("text-" + std::to_string(i) + ":", kBytes, char('a' + i % 26))));
    const qint64 head = streamHead(w.server, anna.id);
    QVERIFY(head - cursor <= w.server.state().syncPageSize); // one page
    QVERIFY(backlogBytes(w.server, anna.id, cursor) > 600 * kMiB);

    Client &again = w.restart(anna);
    TavoSession &s = *again.session;
    KeepsConnection keeps(s, w.server);
    const QString caughtUp = catchUpTo(s, keeps, head, chat);
    QVERIFY2(caughtUp.isEmpty(), qPrintable(caughtUp));
    QCOMPARE(s.messages().value(chat).size(), qsizetype(kTexts));
    for (const int i : {0, 1, 43, 84, 85}) {
        const QString mismatch =
            wholeMismatch(s, chat, seqs[i], QStringLiteral("text-%1:").arg(i), kBytes, char('a' + i % 26));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
}

void TestSessionPages::aFirstSignInTakesALargeChat_data()
{
    QTest::addColumn<qsizetype>("bytes"); // of each text
    QTest::newRow("20 texts of 64 KiB") << qsizetype(64 * 1024);
    QTest::newRow("20 texts of 7 MiB") << 7 * kMiB;
}

// A device that signs in to the account for the first time (no cursor: the catch-up starts at 0)
// while the account's chat holds 20 texts, from the peer and from the account's other device: at
// 7 MiB each, 140 MiB.
void TestSessionPages::aFirstSignInTakesALargeChat()
{
    QFETCH(qsizetype, bytes);
    World w;
    connectOver(w, false);
    const qint64 anna = accountWithoutClient(w, QStringLiteral("anna"));
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna, boris);
    constexpr int kTexts = 20;
    QList<qint64> seqs;
    for (int i = 0; i < kTexts; ++i)
        seqs.append(ts::postMessage(w.server, chat, i % 2 ? anna : boris,
                                    longText(QStringLiteral("text-%1:").arg(i), bytes, char('a' + i)), {}, false)
                        .seq());
    const qint64 head = streamHead(w.server, anna);
    QVERIFY(head <= w.server.state().syncPageSize); // one page
    QVERIFY(backlogBytes(w.server, anna, 0) > kTexts * bytes);

    Client &device = w.clients.emplace_back();
    device.id = anna;
    device.session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&device.prefs, &device.secure), w.env);
    TavoSession &s = *device.session;
    waitTask(s.restore());
    QCOMPARE(s.state(), SessionState::idle);
    waitTask(s.authenticate(QStringLiteral("anna@example.org"), QStringLiteral("pw"), w.server.wsUrl()));
    QVERIFY(tavo::test::waitUntil([&] { return s.state() == SessionState::online; }, 5000));
    KeepsConnection keeps(s, w.server);
    const QString caughtUp = catchUpTo(s, keeps, head, chat);
    QVERIFY2(caughtUp.isEmpty(), qPrintable(caughtUp));
    QVERIFY(s.chats().contains(chat));
    QCOMPARE(s.messages().value(chat).size(), qsizetype(kTexts));
    for (const int i : {0, 1, 10, 19}) {
        const QString mismatch = wholeMismatch(s, chat, seqs[i], QStringLiteral("text-%1:").arg(i), bytes, char('a' + i));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
}

void TestSessionPages::anOlderPageOfLargeMessagesArrives_data()
{
    QTest::addColumn<qsizetype>("bytes"); // of each older message
    QTest::newRow("50 of 64 KiB") << qsizetype(64 * 1024);
    QTest::newRow("50 of 2 MiB") << 2 * kMiB;
}

// A group whose 50 older messages reached no page the client got (they were not pushed), behind 50
// newer ones that were: loadHistory brings the older page (at 2 MiB each, 100 MiB) on the same
// connection, and no crash report reaches the server.
void TestSessionPages::anOlderPageOfLargeMessagesArrives()
{
    QFETCH(qsizetype, bytes);
    World w;
    connectOver(w, false);
    Client &anna = w.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 group = ts::createGroupChat(w.server, boris, QStringLiteral("Длинные письма"), {anna.id});
    QVERIFY(tavo::test::waitUntil([&] { return s.chatOf(group).has_value(); }));

    constexpr int kOlder = 50;
    QList<qint64> older;
    for (int i = 0; i < kOlder; ++i)
        older.append(ts::postMessage(w.server, group, boris,
                                     longText(QStringLiteral("older-%1:").arg(i), bytes, char('a' + i % 26)), {},
                                     false)
                         .seq());
    QList<qint64> newer;
    for (int i = 0; i < TavoSession::historyPageSize; ++i)
        newer.append(ts::postMessage(w.server, group, boris, QStringLiteral("новое %1").arg(i)).seq());
    QVERIFY(tavo::test::waitUntil([&] { return s.messages().value(group).contains(newer.last()); }));
    QCOMPARE(s.messages().value(group).size(), qsizetype(newer.size()));

    KeepsConnection keeps(s, w.server);
    bool loaded = false;
    try {
        loaded = waitTask(s.loadHistory(group, newer.first()));
    } catch (const std::exception &error) {
        QFAIL(qPrintable(QStringLiteral("loadHistory failed: ") + QString::fromUtf8(error.what())));
    }
    QVERIFY(loaded);
    QCOMPARE(s.messages().value(group).size(), qsizetype(kOlder + newer.size()));
    for (int i = 0; i < kOlder; ++i) {
        const QString mismatch =
            wholeMismatch(s, group, older[i], QStringLiteral("older-%1:").arg(i), bytes, char('a' + i % 26));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
    QCOMPARE(w.requestsOf(E::kCrashReport), 0);
    QCOMPARE(w.server.faults(), QStringList());
}

void TestSessionPages::anItemOverThePushCapLeavesALine_data()
{
    QTest::addColumn<int>("path");
    QTest::addColumn<bool>("longPoll");
    QTest::addColumn<qsizetype>("bytes"); // of the large text; the cap is kCap
    const std::pair<Path, const char *> paths[] = {{viaCatchUp, "catch-up"}, {viaOlderPage, "older page"}, {viaPush, "push"}};
    for (const auto &[path, name] : paths) {
        for (const bool longPoll : {false, true}) {
            const char *transport = longPoll ? "long-poll" : "WebSocket";
            QTest::addRow("%s, %s, 1 MiB", name, transport) << int(path) << longPoll << kMiB;
            QTest::addRow("%s, %s, 200 KiB (under the cap)", name, transport) << int(path) << longPoll << qsizetype(200 * 1024);
        }
    }
}

// With a push cap of 256 KiB, a large text between two small ones: over the cap, the chat shows the
// line in its place (same chat, same seq); under it, the text. The message after it arrives
// either way, and the connection stays.
void TestSessionPages::anItemOverThePushCapLeavesALine()
{
    QFETCH(int, path);
    QFETCH(bool, longPoll);
    QFETCH(qsizetype, bytes);
    constexpr qsizetype kCap = 256 * 1024;
    World w;
    connectOver(w, longPoll, kCap);
    Client &anna = w.signIn(QStringLiteral("anna"));
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris);
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->chatOf(chat).has_value(); }));
    if (path == viaCatchUp)
        anna.session->dispose();

    // Pushed only on the push path: otherwise they wait in the update stream (the catch-up) and
    // in the chat (the older page).
    const bool push = path == viaPush;
    const qint64 before = ts::postMessage(w.server, chat, boris, QStringLiteral("до"), {}, push).seq();
    const qint64 large = ts::postMessage(w.server, chat, boris, longText(QStringLiteral("large:"), bytes, 'x'), {}, push).seq();
    const qint64 after = ts::postMessage(w.server, chat, boris, QStringLiteral("после"), {}, push).seq();
    const qint64 head = streamHead(w.server, anna.id);

    TavoSession *s = anna.session.get();
    if (path == viaCatchUp)
        s = w.restart(anna).session.get();
    KeepsConnection keeps(*s, w.server);
    if (path == viaOlderPage) {
        QVERIFY(!s->messages().value(chat).contains(before));
        bool loaded = false;
        try {
            loaded = waitTask(s->loadHistory(chat, after + 1));
        } catch (const std::exception &error) {
            QFAIL(qPrintable(QStringLiteral("loadHistory failed: ") + QString::fromUtf8(error.what())));
        }
        QVERIFY(loaded);
    }
    QVERIFY2(tavo::test::waitUntil([&] { return s->messages().value(chat).contains(after); }, 10000),
             "the message after the large one never arrived");
    if (path == viaCatchUp)
        QVERIFY(tavo::test::waitUntil([&] { return s->cursor() >= head; }));

    QCOMPARE(shown(*s, chat, before), QStringLiteral("до"));
    QCOMPARE(s->messages().value(chat).value(large).chat_id(), chat);
    QCOMPARE(shown(*s, chat, after), QStringLiteral("после"));
    // What the chat shows, and what the views read.
    const QList<ChatEntry> entries = s->messagesOf(chat);
    const auto entry = std::find_if(entries.cbegin(), entries.cend(), [&](const ChatEntry &e) { return e.seq == large; });
    QVERIFY(entry != entries.cend());
    if (bytes > kCap) {
        QCOMPARE(shown(*s, chat, large).left(64), kTooLargeLine);
        QCOMPARE(entry->text.left(64), kTooLargeLine);
    } else {
        QVERIFY2(shown(*s, chat, large).startsWith(QStringLiteral("large:")), qPrintable(shown(*s, chat, large).left(64)));
        const QString mismatch = wholeMismatch(*s, chat, large, QStringLiteral("large:"), bytes, 'x');
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(entry->text.size(), bytes);
    }
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
}

void TestSessionPages::pushesDuringAPageComeAfterIt_data()
{
    QTest::addColumn<bool>("editFirst");    // the older edit of M leads the page, else it ends it
    QTest::addColumn<int>("pausePercent"); // where in the page's body the answer stops (0: its first bytes)
    QTest::newRow("stopped before the first update") << true << 0;
    QTest::newRow("older edit before the stop") << true << 50;
    QTest::newRow("older edit after the stop") << false << 50;
}

// Over long-poll the pushes come on the poll while the catch-up's answer is still arriving: the
// page holds an older edit of M, the pushes a newer edit of M and a new message N. After the
// page, M shows the newer edit and N is there.
void TestSessionPages::pushesDuringAPageComeAfterIt()
{
    QFETCH(bool, editFirst);
    QFETCH(int, pausePercent);
    World w;
    connectOver(w, true);
    Client &anna = w.signIn(QStringLiteral("anna"));
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris);
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->chatOf(chat).has_value(); }));
    const qint64 m = ts::postMessage(w.server, chat, boris, QStringLiteral("M: как было")).seq();
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->messages().value(chat).contains(m); }));
    anna.session->dispose();
    const qint64 cursor = anna.session->cursor();

    // The page: the older edit and six texts of 1 MiB around it.
    const std::string olderEdit = "M: старая правка";
    const std::string newerEdit = "M: новая правка";
    if (editFirst)
        editOnServer(w.server, chat, m, olderEdit, false);
    for (int i = 0; i < 6; ++i)
        ts::postMessage(w.server, chat, boris, longText(QStringLiteral("fill-%1:").arg(i), kMiB, char('a' + i)), {}, false);
    if (!editFirst)
        editOnServer(w.server, chat, m, olderEdit, false);
    const qint64 head = streamHead(w.server, anna.id);
    const qint64 pageBytes = backlogBytes(w.server, anna.id, cursor);
    w.server.holdNextReply(E::kSync, std::max<qint64>(16, pageBytes * pausePercent / 100));

    const int pollsBefore = w.server.pollCount();
    Client &again = w.restart(anna);
    TavoSession &s = *again.session;
    QVERIFY2(tavo::test::waitUntil([&] { return w.server.replyHeld() && w.server.pollCount() > pollsBefore; }, 3000),
             "the catch-up's answer was not held with a poll waiting");

    // The newer edit and N, pushed while the page's answer waits for its rest. The client has
    // both once it polled again after the answer that carried the second.
    const int polls = w.server.pollCount();
    editOnServer(w.server, chat, m, newerEdit, true);
    const qint64 n = ts::postMessage(w.server, chat, boris, QStringLiteral("N: новое")).seq();
    const bool pushedMidPage = tavo::test::waitUntil([&] { return w.server.pollCount() >= polls + 2; }, 1500);
    QVERIFY(w.server.replyHeld());
    w.server.releaseHeldReply();
    QVERIFY2(pushedMidPage, "the pushes did not reach the client while the page was held");

    QVERIFY2(tavo::test::waitUntil([&] { return s.messages().value(chat).contains(n) && s.cursor() >= head; }, 10000),
             qPrintable(QStringLiteral("cursor %1 of %2").arg(s.cursor()).arg(head)));
    QCOMPARE(shown(s, chat, m), QString::fromStdString(newerEdit));
    QCOMPARE(s.wholeText(chat, m), QString::fromStdString(newerEdit));
    QCOMPARE(shown(s, chat, n), QStringLiteral("N: новое"));
}

// Over long-poll, with a request limit of two seconds, a catch-up answer that comes in four parts
// a second apart: the limit counts silence, not the answer's length, so the page arrives on its
// first asking and on the same connection.
void TestSessionPages::aSlowPageIsNotCutOff()
{
    constexpr auto kLimit = 2000ms;
    World w;
    connectOver(w, true, 0, kLimit);
    Client &anna = w.signIn(QStringLiteral("anna"));
    const qint64 boris = accountWithoutClient(w, QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(w.server, anna.id, boris);
    QVERIFY(tavo::test::waitUntil([&] { return anna.session->chatOf(chat).has_value(); }));
    anna.session->dispose();
    const qint64 cursor = anna.session->cursor();

    constexpr int kTexts = 4;
    constexpr qsizetype kBytes = 256 * 1024;
    QList<qint64> seqs;
    for (int i = 0; i < kTexts; ++i)
        seqs.append(ts::postMessage(w.server, chat, boris, longText(QStringLiteral("text-%1:").arg(i), kBytes, char('a' + i)),
                                    {}, false)
                        .seq());
    const qint64 head = streamHead(w.server, anna.id);
    const qint64 part = backlogBytes(w.server, anna.id, cursor) / 4;
    w.server.holdNextReply(E::kSync, part);

    const int syncsBefore = w.requestsOf(E::kSync);
    Client &again = w.restart(anna);
    TavoSession &s = *again.session;
    QVERIFY(tavo::test::waitUntil([&] { return w.server.replyHeld(); }, 3000));
    KeepsConnection keeps(s, w.server);
    QElapsedTimer answering;
    answering.start();
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(1000); // the server is silent
        w.server.releaseHeldReply(i < 2 ? part : -1);
    }
    QVERIFY(!w.server.replyHeld());
    QVERIFY(answering.elapsed() > kLimit.count());

    QVERIFY2(tavo::test::waitUntil([&] { return s.cursor() >= head; }, 10000),
             qPrintable(QStringLiteral("cursor %1 of %2").arg(s.cursor()).arg(head)));
    for (int i = 0; i < kTexts; ++i) {
        const QString mismatch = wholeMismatch(s, chat, seqs[i], QStringLiteral("text-%1:").arg(i), kBytes, char('a' + i));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QCOMPARE(w.requestsOf(E::kSync) - syncsBefore, 1);
    QVERIFY2(keeps.broken().isEmpty(), qPrintable(keeps.broken()));
}

TAVO_TEST_GUILESS_MAIN(TestSessionPages)
#include "tst_session_pages.moc"
