// The demo world of `tavo-test-server --demo`, seen as a client sees it: the printed accounts sign
// in, the list holds a few hundred chats with some unread, the invite joins its group, the channel
// queues a join request for its owner, the missed call and the contact are there, the web sign-in
// waits for a confirmation and the contact's messages arrive live. The last case runs the
// stand-alone executable and follows what it prints.

#include "protocol/connection.h"
#include "protocol/errors.h"

#include "demo_world.h"
#include "server_test_client.h"
#include "state_handlers.h"
#include "support/test_main.h"
#include "test_server.h"

#include "support/wait_task.h"
#include "text/links.h"

#include "contracts/calls.pb.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <set>
#include <memory>

using namespace tavo;
using namespace tavo::testserver;
namespace v1 = tavo::v1;
using namespace std::chrono_literals;

namespace {

// The fill's "now": 5 March 2026, 12:00 UTC.
const int64_t kNow = QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
// One day in milliseconds, the unit of kNow: 86,400,000. It is 64 bits wide because multiples of
// it, such as 60 days, do not fit into 32.
constexpr int64_t kDay = 24 * 3600 * 1000;

using ConnectionPtr = std::unique_ptr<TavoConnection, void (*)(TavoConnection *)>;

// A client connection with the pushes it received.
struct Client {
    // The deleter is a plain function pointer, so it has to be given here; connectTo() later calls
    // reset(), which replaces the connection and keeps this deleter. deleteLater() leaves the
    // destruction to the event loop instead of doing it on the spot.
    ConnectionPtr connection{nullptr, [](TavoConnection *c) { c->deleteLater(); }};
    // Everything pushed since the connection was made, never cleared. The executable's test counts
    // on it holding nothing but new messages.
    QList<v1::Envelope> pushes;
    // 0 until a sign-in sets it. syncAll() compares read states with it, so the client must be
    // signed in before it syncs.
    int64_t accountId = 0;

    TavoConnection *operator->() { return connection.get(); }

    // The messages pushed live in one chat.
    QList<v1::Message> newMessagesIn(int64_t chatId) const
    {
        QList<v1::Message> out;
        // The body is checked first: protobuf hands out an empty default message for a body that
        // is not set, and its chat id would read as 0.
        for (const v1::Envelope &push : pushes)
            if (push.has_new_message() && push.new_message().message().chat_id() == chatId)
                out.append(push.new_message().message());
        return out;
    }
};

// Connects without signing in. The refused sign-ins use it directly, and both sign-in helpers
// build on it.
std::unique_ptr<Client> connectTo(const QString &wsUrl)
{
    auto client = std::make_unique<Client>();
    client->connection.reset(new TavoConnection(wsUrl, false, fast()));
    // The lambda keeps this address. The client lives on the heap, so handing the unique_ptr to
    // the caller does not move it.
    Client *raw = client.get();
    // Hooked up before connecting, so the earliest pushes are recorded as well.
    QObject::connect(raw->connection.get(), &TavoConnection::push,
                     [raw](const v1::Envelope &envelope) { raw->pushes.append(envelope); });
    waitTask(raw->connection->connect());
    return client;
}

// Signs in as a person does: an identifier with "@" inside is an e-mail, else a user name.
std::unique_ptr<Client> signInWith(const QString &wsUrl, const QString &identifier, const QString &password)
{
    auto client = connectTo(wsUrl);
    // The "@" must come after the first character: "a@b" has it at index 1 and is an e-mail, while
    // "@boris" has it at index 0 and counts as a user name.
    const bool email = identifier.indexOf(QLatin1Char('@')) > 0;
    // Exactly one of the two optionals is set; the other stays empty, so the server is told which
    // kind of identifier it got.
    const v1::AuthResult result = waitTask(client->connection->login(
        v1::DeviceInfo(), email ? std::optional(identifier) : std::nullopt,
        email ? std::nullopt : std::optional(identifier), password));
    client->accountId = result.account().id();
    return client;
}

// The demo world on an in-process server.
struct Demo {
    // Declared first, as the fill and the clients depend on it. A test declares its clients after
    // the Demo, so they are destroyed before the server.
    TestServer server;
    DemoWorld world;

    // Handlers first, then the fill, then listening: a client can connect only to a world that is
    // complete. The fixed kNow makes message times the same in every run, so tests can compare
    // with it instead of the clock.
    Demo()
    {
        enableState(server);
        world = fillDemo(server, kNow);
        server.listen();
    }

    // Goes through the password login, like a person at the sign-in form. Use signInAs() for an
    // account whose password is not known.
    std::unique_ptr<Client> signInDemo()
    {
        return signInWith(server.wsUrl(), demoAccountSignIn().username, demoAccountSignIn().password);
    }

    // A connection of another account, through a device session of its own.
    std::unique_ptr<Client> signInAs(int64_t accountId)
    {
        // The session is opened on the server object and its token presented over the wire, so
        // this works for generated accounts too.
        auto client = connectTo(server.wsUrl());
        waitTask(client->connection->tokenAuth(openDeviceSession(server, accountId).accessToken));
        client->accountId = accountId;
        return client;
    }
};

// What a client learns from its whole update stream: chats, their messages and its own read
// positions.
struct SyncedView {
    // Each chat as its CHAT_ADDED update described it. Other kinds of update to a chat are not
    // applied, so a later change has to be read from the server's state.
    std::map<int64_t, v1::Chat> chats;
    // In the order of the update stream. The tests take front() as the oldest synced message and
    // back() as the newest.
    std::map<int64_t, std::vector<v1::Message>> messages;
    // Holds only the signed-in account's positions; a chat without an entry counts as read up to
    // 0.
    std::map<int64_t, int64_t> readSeq;
    std::map<std::pair<int64_t, int64_t>, v1::MessageReactions> reactions; // (chat, seq) -> the latest
    int pages = 0;

    // Messages of others after the own read position, as the chat list counts them.
    int unread(int64_t chatId, int64_t me) const
    {
        // Counts by sender and position. With the read position at 3 and messages 4 (own) and 5
        // (someone else's), the result is 1. A chat without synced messages gives 0.
        int count = 0;
        const auto read = readSeq.find(chatId);
        const auto it = messages.find(chatId);
        if (it == messages.end())
            return 0;
        for (const v1::Message &message : it->second)
            if (message.sender_id() != me && message.seq() > (read == readSeq.end() ? 0 : read->second))
                ++count;
        return count;
    }
};

// Pulls the stream from cursor 0 to its end and folds it into a SyncedView. Each call starts anew,
// so a second call also sees what happened since the first.
SyncedView syncAll(Client &client)
{
    SyncedView view;
    int64_t cursor = 0;
    // Ends when a batch says nothing follows. The limit of 100 batches keeps a server that went on
    // announcing more from hanging the test. pages counts the batches read, so a stream that fits
    // into one gives 1.
    for (bool more = true; more && view.pages < 100; ++view.pages) {
        const v1::UpdateBatch batch = waitTask(client->sync(cursor));
        for (const v1::Update &update : batch.updates()) {
            switch (update.kind()) {
            case v1::UPDATE_KIND_CHAT_ADDED:
                // Assigned, not inserted, so a chat announced twice keeps its latest description.
                view.chats[update.chat_id()] = update.chat();
                break;
            case v1::UPDATE_KIND_MESSAGE_NEW:
                view.messages[update.chat_id()].push_back(update.message());
                break;
            case v1::UPDATE_KIND_REACTIONS:
                // Each update carries the message's whole set of reactions, so the newest one
                // simply replaces what was stored for that chat and seq.
                view.reactions[{update.chat_id(), update.reactions().seq()}] = update.reactions();
                break;
            case v1::UPDATE_KIND_READ_STATE:
                // Read states of other people come through the same stream. Taking them in would
                // move the own position and make unread() too low.
                if (update.read_state().account_id() == client.accountId)
                    view.readSeq[update.chat_id()] = update.read_state().read_seq();
                break;
            default:
                break;
            }
        }
        // The next request continues where this batch ended; without this step the loop would
        // fetch the first batch again and again.
        cursor = batch.next_cursor();
        more = batch.has_more();
    }
    return view;
}

// Drops what is below a millisecond: 2 s and 345,678,901 ns become 2345.
int64_t timeMs(const google::protobuf::Timestamp &time) { return time.seconds() * 1000 + time.nanos() / 1000000; }

} // namespace

// Every case that needs the world fills a fresh one, so joining a group or confirming a sign-in in
// one case does not show in another. The .moc at the end belongs to this class, which is declared
// in a .cpp file.
class TestDemoWorld : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillIsQuickAndRepeatable();
    void signIn_data();
    void signIn();
    void chatTypes_data();
    void chatTypes();
    void listScrollsWithSomeUnread();
    void conversationShowsFormattingRepliesReactionsFileAndEmoji();
    void longChatPagesBack();
    void links_data();
    void links();
    void inviteJoinsTheGroup();
    void channelTakesJoinRequests();
    void ownChannelFillsEveryCard();
    void newsChannelsHaveCommentThreads();
    void missedCall();
    void contactAndStranger_data();
    void contactAndStranger();
    void qrSignInWaitsForConfirmation();
    void writerDeliversLive();
    void executable_data();
    void executable();
};

void TestDemoWorld::fillIsQuickAndRepeatable()
{
    // Neither server listens or has its stateful handlers on: the fill works on the server's state
    // alone, without clients.
    TestServer first;
    TestServer second;
    QElapsedTimer clock;
    clock.start();
    // Only the first fill is timed. The limit is one second, and the failure message tells how
    // long it really took.
    const DemoWorld a = fillDemo(first, kNow);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("fill took %1 ms").arg(clock.elapsed())));
    const DemoWorld b = fillDemo(second, kNow);

    // The invite and sign-in tokens must repeat, because links_data() and executable() compare
    // links from separate fills with each other.
    QCOMPARE(a.inviteToken, b.inviteToken);
    QCOMPARE(a.qrLoginToken, b.qrLoginToken);
    QCOMPARE(first.state().accounts.size(), second.state().accounts.size());
    QCOMPARE(first.state().chats.size(), second.state().chats.size());
    // The number of chats was compared above, so finding every id of the first world in the second
    // means both have the same ids. at() throws if one is missing.
    for (const auto &[id, chat] : first.state().chats) {
        const ChatRecord &other = second.state().chats.at(id);
        // Comparing the serialized bytes covers all the fields at once, including ones added
        // later.
        QCOMPARE(chat.chat.SerializeAsString(), other.chat.SerializeAsString());
        QCOMPARE(chat.members, other.members);
        QCOMPARE(chat.messages.size(), other.messages.size());
        for (const auto &[seq, message] : chat.messages)
            QCOMPARE(message.SerializeAsString(), other.messages.at(seq).SerializeAsString());
    }
    // The update stream of the demo account is compared element by element, so its order has to
    // repeat as well, not just its contents.
    const auto &streamA = first.state().streams.at(a.demo);
    const auto &streamB = second.state().streams.at(b.demo);
    QCOMPARE(streamA.size(), streamB.size());
    for (size_t i = 0; i < streamA.size(); ++i)
        QCOMPARE(streamA[i].SerializeAsString(), streamB[i].SerializeAsString());
}

void TestDemoWorld::signIn_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("password");
    // Besides marking refusals when empty, this is the spelling the account is stored with: the
    // row that signs in with capitals still expects the normal name back.
    QTest::addColumn<QString>("username"); // of the account signed in; empty: refused

    const DemoSignIn &demo = demoAccountSignIn();
    const DemoSignIn &second = secondAccountSignIn();
    QTest::newRow("demo by user name") << demo.username << demo.password << demo.username;
    QTest::newRow("demo by e-mail") << demo.email << demo.password << demo.username;
    QTest::newRow("demo by user name in capitals") << demo.username.toUpper() << demo.password << demo.username;
    QTest::newRow("second account") << second.username << second.password << second.username;
    // A real user name with a real password that belongs to another account, so the row fails only
    // if the two are not checked together.
    QTest::newRow("second account's password for demo") << demo.username << second.password << QString();
    QTest::newRow("a generated person has no known password") << "ivan_petrov" << demo.password << QString();
}

void TestDemoWorld::signIn()
{
    QFETCH(QString, identifier);
    QFETCH(QString, password);
    QFETCH(QString, username);

    Demo demo;
    // Refused rows connect first and then look at the error of the login itself. The identifier
    // goes in as a user name, which is what both of these rows hold.
    if (username.isEmpty()) {
        auto client = connectTo(demo.server.wsUrl());
        QCOMPARE(errorOf(client->connection->login(v1::DeviceInfo(), std::nullopt, identifier, password)),
                 v1::ERROR_CODE_UNAUTHORIZED);
        return;
    }
    auto client = signInWith(demo.server.wsUrl(), identifier, password);
    QCOMPARE(QString::fromStdString(waitTask(client->connection->lookupProfile(username)).username()), username);
    // The id from the login reply is checked against the server's own lookup, so a sign-in to the
    // wrong account is noticed.
    QCOMPARE(client->accountId, *accountByUsername(demo.server, username));
}

void TestDemoWorld::chatTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("count");

    // The contact's chat is one of the private chats, the long chat one of the groups; three
    // channels' discussions are groups too.
    QTest::newRow("private") << int(v1::CHAT_TYPE_PRIVATE) << 91;
    QTest::newRow("groups") << int(v1::CHAT_TYPE_GROUP) << 194;
    QTest::newRow("channels, demo's own one too") << int(v1::CHAT_TYPE_CHANNEL) << 21;
    // With the three rows above this makes 91 + 194 + 21 + 1 = 307 chats.
    QTest::newRow("favourites") << int(v1::CHAT_TYPE_FAVORITES) << 1;
}

void TestDemoWorld::chatTypes()
{
    QFETCH(int, type);
    QFETCH(int, count);

    Demo demo;
    auto client = demo.signInDemo();
    // Counts by the chat list's answer, not by the update stream that listScrollsWithSomeUnread()
    // reads.
    const v1::ChatList list = waitTask(client->connection->listChats());
    int found = 0;
    for (const v1::ChatListItem &item : list.items())
        found += item.chat().type() == type ? 1 : 0;
    QCOMPARE(found, count);
}

void TestDemoWorld::listScrollsWithSomeUnread()
{
    Demo demo;
    auto client = demo.signInDemo();
    const SyncedView view = syncAll(*client);

    // A few hundred chats over several sync pages; not the ones to join yet.
    QVERIFY(view.pages > 1);
    // The fill reports how many filler chats it made; seven more belong to the demo account. A
    // chat added to the fill for this account changes this number and the counts in
    // chatTypes_data().
    QCOMPARE(int(view.chats.size()), demo.world.fillerChats + 7);
    QVERIFY(view.chats.size() >= 300);
    QVERIFY(!view.chats.count(demo.world.inviteGroup));
    QVERIFY(!view.chats.count(demo.world.approvalChannel));
    QCOMPARE(int(view.messages.at(demo.world.favorites).size()), 2);

    // Every chat has a last message, at times from the last minutes to weeks back.
    int today = 0;
    // Starts at the fill's now and can only go down, as each last message was just checked not to
    // lie after it.
    int64_t oldest = kNow;
    int unreadChats = 0;
    int unread = 0;
    for (const auto &[id, chat] : view.chats) {
        // Checked before the at() in the next statement, which would throw for a chat without
        // messages; this way the failure names the chat.
        QVERIFY2(view.messages.count(id), qPrintable(QStringLiteral("chat %1 without messages").arg(id)));
        const int64_t last = timeMs(view.messages.at(id).back().created_at());
        QVERIFY(last <= kNow);
        // The last six hours, not the calendar day: with now at 12:00 UTC, a message after 06:00
        // counts.
        today += last > kNow - 6 * 3600 * 1000 ? 1 : 0;
        oldest = std::min(oldest, last);
        // The chat as announced carries what the home screens show of it.
        if (chat.type() == v1::CHAT_TYPE_CHANNEL)
            QVERIFY(!chat.username().empty() && chat.is_public());
        if (chat.type() == v1::CHAT_TYPE_GROUP || chat.type() == v1::CHAT_TYPE_CHANNEL)
            QVERIFY(!chat.title().empty() && chat.member_count() > 2);
        // Unread from the demo account's point of view, so its own messages do not count.
        const int count = view.unread(id, demo.world.demo);
        unreadChats += count > 0 ? 1 : 0;
        unread += count;
    }
    QVERIFY(today >= 10);
    // Together with the next line this puts the oldest chat between 60 and 100 days back, that is
    // between 25 November 2025 and 4 January 2026.
    QVERIFY(oldest < kNow - 60 * kDay);
    QVERIFY(oldest > kNow - 100 * kDay);
    // Some unread, few enough that the tab's badge shows a number that can still rise.
    QVERIFY(unreadChats >= 10);
    // The sum over all chats, not the number of chats with something unread; the actual figure is
    // printed on failure.
    QVERIFY2(unread < 60, qPrintable(QString::number(unread)));
    // writerDeliversLive() depends on this: it expects the unread count there to equal the number
    // of messages the writer sent.
    QCOMPARE(view.unread(demo.world.contactChat, demo.world.demo), 0);
}

void TestDemoWorld::conversationShowsFormattingRepliesReactionsFileAndEmoji()
{
    Demo demo;
    auto client = demo.signInDemo();
    const SyncedView view = syncAll(*client);
    // A reference into view. The two pointers below point into the same vector, which is not
    // changed again, so they stay valid to the end of the test.
    const std::vector<v1::Message> &messages = view.messages.at(demo.world.contactChat);

    std::set<std::string> types;
    int replies = 0;
    const v1::Message *document = nullptr;
    const v1::Message *withEmoji = nullptr;
    for (const v1::Message &message : messages) {
        // Converted before entities are looked at, because offsets and lengths count UTF-16 units,
        // which is how QString indexes. In the UTF-8 std::string a Cyrillic letter takes two bytes
        // and the positions would be off.
        const QString text = QString::fromStdString(message.text());
        for (const v1::Entity &entity : message.entities()) {
            types.insert(entity.type());
            // Every entity lies inside its text (UTF-16 units).
            QVERIFY(entity.length() > 0 && qsizetype(entity.offset()) + entity.length() <= text.size());
            if (entity.type() == "custom_emoji") {
                // A custom emoji covers a single U+FFFC, the object replacement character, which
                // holds its place in the text. Which picture it is stands in the entity's value,
                // checked at the end of the test.
                QCOMPARE(text.at(entity.offset()), QChar(0xFFFC));
                QCOMPARE(entity.length(), 1u);
                withEmoji = &message;
            }
            // Only bold outside a reply is compared with this word; a reply may have other text in
            // bold.
            if (entity.type() == "bold" && message.reply_to_seq() == 0)
                QCOMPARE(text.mid(entity.offset(), entity.length()), QStringLiteral("жирный"));
            if (entity.type() == "text_link")
                QCOMPARE(QString::fromStdString(entity.value()), QStringLiteral("https://tavo.example/help"));
        }
        if (message.reply_to_seq() > 0) {
            ++replies;
            // A reply can refer only to a message before it.
            QVERIFY(message.reply_to_seq() < message.seq());
        }
        if (message.kind() == v1::MESSAGE_KIND_DOCUMENT)
            document = &message;
    }
    // Types found anywhere in the chat count, so the formatting may be spread over several
    // messages. The missing type's name is printed on failure.
    for (const char *type : {"bold", "italic", "strikethrough", "code", "spoiler", "text_link", "custom_emoji"})
        QVERIFY2(types.count(type), type);
    QCOMPARE(replies, 2);

    // The file is there to download, in the clear.
    QVERIFY(document);
    QCOMPARE(QString::fromStdString(document->attachment().name()), QStringLiteral("Программа встречи.txt"));
    // Storage keeps files under their path, "/media/" followed by the file id. A missing file
    // would come back empty and fail the checks below.
    const QByteArray body = demo.server.state().blobs.value(QStringLiteral("/media/") +
                                                            QString::fromStdString(document->attachment().file_id()));
    // The size is in bytes of the stored UTF-8, not in characters; the two differ for Cyrillic
    // text.
    QCOMPARE(qint64(body.size()), document->attachment().size());
    QVERIFY(QString::fromUtf8(body).startsWith(u"Программа встречи"));
    QVERIFY(document->attachment().key().empty());

    // Reactions: two people on one message, and a custom one.
    int shared = 0;
    bool custom = false;
    for (const auto &[key, reactions] : view.reactions) {
        // The view holds reactions of the whole world, keyed by chat and seq, so other chats are
        // skipped.
        if (key.first != demo.world.contactChat)
            continue;
        for (const v1::ReactionGroup &group : reactions.groups()) {
            // Counts emoji groups with exactly two people; the contact's chat is expected to have
            // one.
            shared += group.account_ids_size() == 2 ? 1 : 0;
            // A custom reaction is told from an ordinary one by the "custom:" prefix before the
            // emoji's id.
            custom = custom || QString::fromStdString(group.emoji()).startsWith(u"custom:demo-emoji-");
        }
    }
    QCOMPARE(shared, 1);
    QVERIFY(custom);

    // The emoji set is installed, and each picture is a PNG the storage serves.
    const v1::EmojiSetList installed = waitTask(client->connection->listEmojiSets(QStringLiteral("installed")));
    QCOMPARE(installed.sets_size(), 1);
    const v1::EmojiSet &set = installed.sets(0);
    QCOMPARE(set.id(), demo.world.emojiSet);
    QVERIFY(set.installed());
    QCOMPARE(QString::fromStdString(set.install_token()), demo.world.emojiSetToken);
    QCOMPARE(set.items_size(), 6);
    for (const v1::EmojiItem &item : set.items()) {
        const QByteArray picture = demo.server.state().blobs.value(QStringLiteral("/media/") +
                                                                   QString::fromStdString(item.file_id()));
        // The first four bytes of the PNG signature. The hex escape ends by itself at the "P",
        // which is not a hex digit.
        QVERIFY(picture.startsWith("\x89PNG"));
    }
    QVERIFY(withEmoji);
    // Every entity of this message has to name a picture of the set by its file id. That only
    // works while the message has no other formatting, so a bold word added to it would fail here.
    for (const v1::Entity &entity : withEmoji->entities()) {
        bool known = false;
        for (const v1::EmojiItem &item : set.items())
            known = known || item.file_id() == entity.value();
        QVERIFY(known);
    }
}

void TestDemoWorld::longChatPagesBack()
{
    Demo demo;
    auto client = demo.signInDemo();
    const SyncedView view = syncAll(*client);
    // The sign-in brings the newest messages and the chat read; older ones come page by page.
    QVERIFY(view.chats.count(demo.world.longChat));
    const std::vector<v1::Message> &synced = view.messages.at(demo.world.longChat);
    // Of 10,000 messages the sync brings just the newest 200; the rest is left to history().
    QCOMPARE(int(synced.size()), 200);
    QCOMPARE(synced.back().seq(), 10000);
    QCOMPARE(view.unread(demo.world.longChat, demo.world.demo), 0);
    // Bounds the whole stream, so the long chat cannot blow up the first sync.
    QVERIFY(view.pages < 20);

    // The position to page back from, itself not included in the page. It starts at the oldest
    // synced message.
    int64_t before = synced.front().seq();
    // The largest value, so the first message compared passes whatever its time is.
    int64_t previousTime = INT64_MAX;
    int pages = 0;
    int replies = 0;
    int formatted = 0;
    int multiline = 0;
    // Ends once the page containing seq 1 has been read. The check for a non-empty page inside
    // keeps an empty answer from looping.
    while (before > 1) {
        const v1::MessagePage page = waitTask(client->connection->history(demo.world.longChat, before));
        QCOMPARE(page.last_seq(), 10000);
        QVERIFY(page.messages_size() > 0);
        // A page is in rising order and ends right before the position asked for, so pages neither
        // overlap nor leave gaps. Asked with 9801, the last message has to be 9800; a page of 50
        // then begins at 9751, the next position.
        QCOMPARE(page.messages(page.messages_size() - 1).seq(), before - 1);
        // Walks each page backwards, so that across all pages the messages are seen from newest to
        // oldest.
        for (int i = page.messages_size() - 1; i >= 0; --i) {
            const v1::Message &m = page.messages(i);
            const int64_t at = timeMs(m.created_at());
            // Strictly older: two neighbours with the same millisecond fail. previousTime carries
            // over from page to page, so the borders are covered as well.
            QVERIFY(at < previousTime);
            previousTime = at;
            replies += m.reply_to_seq() > 0 ? 1 : 0;
            formatted += m.entities_size() > 0 ? 1 : 0;
            multiline += m.text().find('\n') != std::string::npos ? 1 : 0;
        }
        before = page.messages(0).seq();
        ++pages;
    }
    // (10000 - 200) / 50 = 196 pages. It changes if the sync's share of the chat or the size of a
    // history page does.
    QCOMPARE(pages, (10000 - 200) / 50);
    // Lower bounds, not exact counts, taken over the 9,800 older messages only; the 200 synced
    // ones are not looked at.
    QVERIFY(replies > 500);
    QVERIFY(formatted > 1000);
    QVERIFY(multiline > 500);
}

void TestDemoWorld::links_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("payload");

    // Used only to produce the links and the values expected in them. The table keeps its own
    // copies of the strings, so the world may go away when this function returns.
    Demo demo;
    QTest::newRow("invite") << demoInviteLink(demo.world) << int(LaunchLinkKind::invite) << demo.world.inviteToken;
    QTest::newRow("profile") << demoProfileLink(demo.world) << int(LaunchLinkKind::profile)
                             << demo.world.strangerUsername;
    QTest::newRow("QR sign-in") << demoQrLoginLink(demo.world) << int(LaunchLinkKind::login)
                                << demo.world.qrLoginToken;
}

void TestDemoWorld::links()
{
    QFETCH(QString, link);
    QFETCH(int, kind);
    QFETCH(QString, payload);

    // Empty for a link that is not recognised; the check right after it prints the link and keeps
    // the optional from being read in that case.
    const std::optional<LaunchLink> classified = classifyLaunchLink(link);
    QVERIFY2(classified, qPrintable(link));
    QCOMPARE(int(classified->kind), kind);
    QCOMPARE(classified->payload, payload);
}

void TestDemoWorld::inviteJoinsTheGroup()
{
    Demo demo;
    auto client = demo.signInDemo();
    // The contact's chat carries the invite as a link in a message, as a person would share it.
    const v1::MessagePage page = waitTask(client->connection->history(demo.world.contactChat, 0));
    // One matching message is enough. Only the first join link of each text is considered, so the
    // invite has to come first in its message.
    bool shared = false;
    for (const v1::Message &message : page.messages())
        if (const auto link = JoinLink::firstFromText(QString::fromStdString(message.text())))
            shared = shared || link->token == demo.world.inviteToken;
    QVERIFY(shared);

    const v1::GroupInfo joined = waitTask(client->connection->joinByInvite(demo.world.inviteToken));
    QCOMPARE(joined.chat().id(), demo.world.inviteGroup);
    QCOMPARE(QString::fromStdString(joined.chat().title()), QStringLiteral("Клуб любителей Qt"));
    // The join's answer already lists the members, the new one included, without another request.
    bool member = false;
    for (const v1::MemberInfo &info : joined.members())
        member = member || info.account().id() == demo.world.demo;
    QVERIFY(member);
    // Synced after joining: listScrollsWithSomeUnread() shows that the same group is absent
    // before.
    const SyncedView view = syncAll(*client);
    QVERIFY(view.chats.count(demo.world.inviteGroup));
    QCOMPARE(errorOf(client->connection->joinByInvite(QStringLiteral("not-a-demo-invite"))), v1::ERROR_CODE_NOT_FOUND);
}

void TestDemoWorld::channelTakesJoinRequests()
{
    Demo demo;
    auto client = demo.signInDemo();
    const QString username = demo.world.approvalChannelUsername;

    const v1::SearchChannelsResult found = waitTask(client->connection->searchChannels(QStringLiteral("insiders")));
    // The word has to match this channel and no other, so a further channel with it in its name
    // would break the index below.
    QCOMPARE(found.chats_size(), 1);
    QCOMPARE(found.chats(0).id(), demo.world.approvalChannel);

    // Asked with a leading "@" here and without it further down; both forms lead to the same
    // channel.
    const v1::ChannelPreview before = waitTask(client->connection->previewChannel(QLatin1Char('@') + username));
    QVERIFY(before.chat().join_requests_required());
    QVERIFY(!before.joined());
    QVERIFY(!before.requested());
    QVERIFY(before.chat().member_count() > 1);

    // For a channel that requires approval, joining only files a request. The preview then reports
    // it as pending, and membership comes with the owner's decision.
    const v1::JoinChannelResult asked = waitTask(client->connection->joinChannel(username));
    QVERIFY(asked.requested());
    QVERIFY(!asked.joined());
    QVERIFY(waitTask(client->connection->previewChannel(username)).requested());

    // The owner sees the request and lets the demo account in.
    auto owner = demo.signInAs(demo.world.stranger);
    const v1::JoinRequestList requests = waitTask(owner->connection->listJoinRequests(demo.world.approvalChannel));
    // The demo account's request is the only one waiting, so the fill must not add others to this
    // channel.
    QCOMPARE(requests.requests_size(), 1);
    QCOMPARE(requests.requests(0).account().id(), demo.world.demo);
    // The last argument is the decision: true lets the account in.
    waitTask(owner->connection->decideJoinRequest(demo.world.approvalChannel, demo.world.demo, true));
    QVERIFY(waitTask(client->connection->previewChannel(username)).joined());
}

void TestDemoWorld::ownChannelFillsEveryCard()
{
    Demo demo;
    auto client = demo.signInDemo();
    const int64_t chat = demo.world.ownChannel;
    auto &connection = *client->connection;

    // The empty catalog query lists it with the other public channels.
    const v1::SearchChannelsResult all = waitTask(connection.searchChannels(QString()));
    // The 21 channels of the demo account's own list, counted in chatTypes_data(), and the
    // approval channel it has not joined.
    QCOMPARE(all.chats_size(), 22);
    QVERIFY(std::any_of(all.chats().begin(), all.chats().end(), [chat](const v1::Chat &c) { return c.id() == chat; }));

    const v1::MemberList members = waitTask(connection.chatMembers(chat));
    QCOMPARE(members.members_size(), 25);
    // The distinct rights found among the members. The checks below look for whole masks, not
    // single bits: an editor here is someone whose rights are exactly polls.
    std::set<uint64_t> masks;
    for (const v1::MemberInfo &info : members.members())
        masks.insert(info.member().rights());
    QVERIFY(masks.count(0));                         // subscribers
    QVERIFY(masks.count(tavo::Rights::polls));       // an editor
    QVERIFY(masks.count(tavo::Rights::removeMembers)); // a moderator
    for (const v1::MemberInfo &info : members.members())
        if (info.account().id() == demo.world.demo)
            QVERIFY(info.member().rights() & tavo::Rights::owner);

    // Posts before position 9, which gives all eight: 1 to 8.
    QCOMPARE(waitTask(connection.history(chat, 9)).messages_size(), 8);
    QCOMPARE(waitTask(connection.listSuggestedPosts(chat)).posts_size(), 2);
    const v1::ScheduledPostList scheduled = waitTask(connection.listScheduledPosts(chat));
    QCOMPARE(scheduled.posts_size(), 2);
    // Compared with the fill's fixed now, not with the clock, so the check does not depend on the
    // day the test runs.
    for (const v1::ScheduledPostInfo &post : scheduled.posts())
        QVERIFY(post.publish_at().seconds() * 1000 > kNow);
    QCOMPARE(waitTask(connection.listJoinRequests(chat)).requests_size(), 1);
    const v1::ChannelBanList bans = waitTask(connection.listChannelBans(chat));
    QCOMPARE(bans.items_size(), 1);
    QCOMPARE(bans.items(0).banned_by().id(), demo.world.demo);
    QCOMPARE(waitTask(connection.getAdminLog(chat)).entries_size(), 4);
    const v1::ChannelStats stats = waitTask(connection.channelStats(chat));
    // The same 25 as in the member list above, and the pending request below matches the one
    // listed; the statistics have to follow when the fill changes either.
    QCOMPARE(stats.subscribers(), 25);
    QCOMPARE(stats.pending_requests(), 1);
}

void TestDemoWorld::newsChannelsHaveCommentThreads()
{
    Demo demo;
    auto client = demo.signInDemo();
    const SyncedView view = syncAll(*client);
    int threaded = 0;
    for (const auto &[id, chat] : view.chats) {
        // The link came after the channel, in an update of the chat.
        const int64_t discussion = demo.server.state().chats.at(id).chat.discussion_chat_id();
        // Only channels with a discussion group are looked at; groups and the channels without one
        // are skipped.
        if (chat.type() != v1::CHAT_TYPE_CHANNEL || discussion <= 0)
            continue;
        ++threaded;
        // The demo account is a member of the discussion too, otherwise the at() on its messages
        // below would throw.
        QVERIFY(view.chats.count(discussion));
        QCOMPARE(view.unread(discussion, demo.world.demo), 0);
        // Every post names its thread; its comment count is the replies to the root there.
        for (const v1::Message &post : view.messages.at(id)) {
            QCOMPARE(post.post_meta().thread_chat_id(), discussion);
            // Counts the direct replies to the post's root message. With the root at seq 7, each
            // message replying to 7 counts, and a reply to one of those does not.
            int comments = 0;
            for (const v1::Message &message : view.messages.at(discussion))
                comments += message.reply_to_seq() == post.post_meta().thread_seq() ? 1 : 0;
            QVERIFY(comments > 0);
            // Compared with the post as the server stores it, not with the copy from the update
            // stream, which shows the post as it was announced.
            QCOMPARE(demo.server.state().chats.at(id).messages.at(post.seq()).post_meta().comments_count(), comments);
        }
    }
    // Also keeps the test honest: if no channel had a discussion, the loop would check nothing and
    // still pass.
    QCOMPARE(threaded, 3);
}

void TestDemoWorld::missedCall()
{
    Demo demo;
    auto client = demo.signInDemo();
    const v1::CallHistory history = waitTask(client->connection->listCalls());
    // At least one call besides the missed one, so that the order checked at the end means
    // something.
    QVERIFY(history.entries_size() >= 2);
    int missed = 0;
    for (const v1::CallHistoryEntry &entry : history.entries()) {
        QVERIFY(entry.created_at_ms() <= kNow);
        // Only a call that came in can be missed by this account; the caller's side of an
        // unanswered call has another reason.
        if (!entry.outgoing() && entry.reason() == v1::CALL_END_REASON_MISSED) {
            ++missed;
            QCOMPARE(entry.peer_id(), demo.world.contact);
            QCOMPARE(entry.chat_id(), demo.world.contactChat);
        }
    }
    QCOMPARE(missed, 1);
    // Newest first: the missed call is the latest.
    QCOMPARE(history.entries(0).reason(), v1::CALL_END_REASON_MISSED);
}

void TestDemoWorld::contactAndStranger_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<bool>("contact");

    QTest::newRow("the second account") << secondAccountSignIn().username << true;
    // Looked up with the "@" in front, which must not matter. He has a profile, but is not among
    // the contacts.
    QTest::newRow("the stranger, with @") << "@boris" << false;
}

void TestDemoWorld::contactAndStranger()
{
    QFETCH(QString, username);
    QFETCH(bool, contact);

    Demo demo;
    auto client = demo.signInDemo();
    const v1::Account account = waitTask(client->connection->lookupProfile(username));
    QVERIFY(!account.display_name().empty());
    QVERIFY(!account.bio().empty());
    const QList<v1::Account> contacts = waitTask(client->connection->listContacts());
    QVERIFY(contacts.size() > 5); // enough for the contacts screen's recent section
    bool listed = false;
    for (const v1::Account &other : contacts)
        listed = listed || other.id() == account.id();
    // Works in both directions: the contact has to be listed and the stranger must not be.
    QCOMPARE(listed, contact);
    // The last contact added is the second account.
    QCOMPARE(contacts.back().id(), demo.world.contact);
}

void TestDemoWorld::qrSignInWaitsForConfirmation()
{
    Demo demo;
    auto client = demo.signInDemo();
    // Looking at the request does not use it up; the confirmation below still finds it.
    const v1::QrLoginPreview preview = waitTask(client->connection->qrLoginPreview(demo.world.qrLoginToken));
    QCOMPARE(QString::fromStdString(preview.device_model()), QStringLiteral("Firefox 115"));
    QCOMPARE(QString::fromStdString(preview.os_version()), QStringLiteral("Linux"));
    // Measured against the real clock, unlike the rest of the world: the request has to be less
    // than a minute old however long ago kNow was.
    QVERIFY(timeMs(preview.requested_at()) > QDateTime::currentMSecsSinceEpoch() - 60 * 1000);

    // Taken after the demo account has signed in, so its own session is already counted and the
    // one added below is the confirmed device's.
    const int sessions = demo.server.state().deviceSessions.size();
    waitTask(client->connection->qrLoginConfirm(demo.world.qrLoginToken));
    QCOMPARE(demo.server.state().deviceSessions.size(), sessions + 1);
    // A confirmed token is used up; trying again finds nothing.
    QCOMPARE(errorOf(client->connection->qrLoginConfirm(demo.world.qrLoginToken)), v1::ERROR_CODE_NOT_FOUND);
}

void TestDemoWorld::writerDeliversLive()
{
    Demo demo;
    auto client = demo.signInDemo();
    // Another device of the writing account, connected before the writer starts so that it sees
    // the messages live.
    auto contact = demo.signInAs(demo.world.contact);
    // Read before the writer starts; the live messages have to continue from here without a gap.
    const int64_t lastSeq = demo.server.state().chats.at(demo.world.contactChat).chat.last_seq();

    // A message every 20 ms, so the two that are needed come well within the limit of five
    // seconds.
    DemoWriter writer(demo.server, demo.world, 20ms);
    writer.start();
    QTRY_VERIFY_WITH_TIMEOUT(client->newMessagesIn(demo.world.contactChat).size() >= 2, 5000);
    // Stopped before anything is compared, so that written() no longer changes between the sync
    // and the final check.
    writer.stop();

    const QList<v1::Message> live = client->newMessagesIn(demo.world.contactChat);
    QCOMPARE(live.at(0).sender_id(), demo.world.contact);
    QCOMPARE(live.at(0).seq(), lastSeq + 1);
    QCOMPARE(live.at(1).seq(), lastSeq + 2);
    QVERIFY(live.at(0).text() != live.at(1).text());
    // The writer's own other devices get them too, and the demo account's unread count rises.
    QTRY_VERIFY(contact->newMessagesIn(demo.world.contactChat).size() >= 2);
    const SyncedView view = syncAll(*client);
    // Holds because the chat starts with nothing unread; more than two messages may have been
    // written by now, so the writer is asked for the number.
    QCOMPARE(view.unread(demo.world.contactChat, demo.world.demo), writer.written());
}

void TestDemoWorld::executable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment"); // TAVO_DEMO_WRITER_INTERVAL_MS

    // All three rows must end up with 50 ms, as executable() looks for "every 50 ms" in the
    // output. They also cover both ways to write an option, with a space and with "=".
    QTest::newRow("interval by option") << QStringList{"--demo", "--writer-interval-ms", "50"} << QString();
    QTest::newRow("interval by environment") << QStringList{"--demo", "--port=0"} << "50";
    // The environment asks for ten minutes. If it won, the printed interval would differ and the
    // two messages awaited at the end would not come in time.
    QTest::newRow("option wins") << QStringList{"--writer-interval-ms=50", "--demo"} << "600000";
}

void TestDemoWorld::executable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A value set in the shell that runs the tests would otherwise leak into the rows that leave
    // it out.
    env.remove(QStringLiteral("TAVO_DEMO_WRITER_INTERVAL_MS"));
    if (!environment.isEmpty())
        env.insert(QStringLiteral("TAVO_DEMO_WRITER_INTERVAL_MS"), environment);
    server.setProcessEnvironment(env);
    // The server's error output goes to the test's own, where it helps to explain a failure;
    // standard output stays readable for the checks.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(TAVO_TEST_SERVER_EXE), arguments);
    QVERIFY(server.waitForStarted());
    // Runs on every way out, including the early returns of failed checks. It is declared after
    // the process, so it fires before the QProcess is destroyed, and it waits until the program
    // has really ended.
    auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished();
    });

    // Collects the output across tries. The waiting macro evaluates its expression repeatedly, and
    // each time only what is new gets appended, so text arriving in pieces still adds up.
    QString printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += QString::fromUtf8(server.readAllStandardOutput())).contains(u"QR sign-in link: "),
                             10000);
    // Output may be cut anywhere, even inside the last link. Waiting for the line break makes sure
    // that line is complete.
    QTRY_VERIFY((printed += QString::fromUtf8(server.readAllStandardOutput())).endsWith(QLatin1Char('\n')));
    const QStringList lines = printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The first line printed has to be the bare WebSocket address, as it is used below to connect;
    // the HTTP address follows on the second.
    QVERIFY(lines.at(0).startsWith(u"ws://127.0.0.1:"));
    QVERIFY(lines.at(1).startsWith(u"http://127.0.0.1:"));
    QVERIFY2(printed.contains(u"every 50 ms"), qPrintable(printed));

    // The printed links are the fill's.
    Demo expected;
    // The link is matched up to its line break, so a longer one that merely begins the same does
    // not pass. It relies on the fill giving the same tokens in another process.
    for (const QString &link : {demoInviteLink(expected.world), demoProfileLink(expected.world),
                                demoQrLoginLink(expected.world)})
        QVERIFY2(printed.contains(QStringLiteral(" link: ") + link + QLatin1Char('\n')), qPrintable(link));

    // The printed sign-in works, and the contact's messages come in.
    static const QRegularExpression demoLine(QStringLiteral("^demo account: (\\S+) / (\\S+)"),
                                             QRegularExpression::MultilineOption);
    // The first capture is the sign-in name, the second the password; both end at white space.
    const QRegularExpressionMatch match = demoLine.match(printed);
    QVERIFY2(match.hasMatch(), qPrintable(printed));
    auto client = signInWith(lines.at(0), match.captured(1), match.captured(2));
    // Shows that the interval is not just printed: two messages arrive while the client only
    // waits.
    QTRY_VERIFY_WITH_TIMEOUT(client->pushes.size() >= 2, 5000);
    for (const v1::Envelope &push : client->pushes)
        QVERIFY(push.has_new_message());
}

TAVO_TEST_GUILESS_MAIN(TestDemoWorld)
#include "tst_demo_world.moc"
