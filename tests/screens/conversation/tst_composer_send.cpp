// Sending from the composer against the stateful test server: a text of spaces stays, known and
// unknown mentions, two custom emoji, leading spaces moving the formatting, replies, and an edit
// (its formatting kept, stale mention spans dropped, emoji put in during the edit, a failed save
// coming back only into an untouched composer), and a message that cannot be stored keeping its
// text.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/composer_controller.h"
#include "screens/conversation/composer/format_controller.h"

#include "composer_test_text.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace world_test;
using namespace composer_test;

namespace {

// The object replacement character is one UTF-16 unit, so each custom emoji adds exactly one to
// the offsets in the tables below.
const QString P = QString(QChar(0xFFFC));

// Anna's group with Boris, its members cached, and a screen with its composer over it.
struct Room {
    // Declared before `screen` and `composer`, so it is destroyed after them: the screen holds a
    // plain pointer into Anna's session, and the composer one to the screen.
    World world;
    Client *anna = nullptr;
    qint64 boris = 0;
    qint64 chatId = 0;
    ChatScreenController screen;
    ComposerController composer;

    Room()
    {
        anna = &world.signIn(QStringLiteral("anna"));
        // The account exists only on the server; no client is signed in for Boris, so what he says
        // has to be posted there directly.
        boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                   QStringLiteral("Борис"), QStringLiteral("pw"));
        chatId = ts::createGroupChat(world.server, anna->id, QStringLiteral("Дача"), {boris});
        // The group is made on the server and reaches Anna's session later, so the room waits for
        // it. A failed check macro would only return from this constructor and leave the test
        // running on a half-built room, hence `qFatal`.
        if (!tavo::test::waitUntil([&] { return anna->session->chatOf(chatId).has_value(); }, 5000))
            qFatal("no chat");
        // The tests read mentions and suggestions straight after a call, without waiting, so the
        // members have to be cached before the composer is used.
        waitTask(anna->session->loadMembers(chatId));
        screen.setSession(anna->session.get());
        screen.setChatId(chatId);
        // No QML engine creates the screen here, so the completion call that would follow its
        // property assignments is made by hand, after session and chat are set.
        screen.componentComplete();
        composer.setScreen(&screen);
    }

    FormattedTextController *c() { return screen.composer(); }

    // Gives a copy of the newest entry, so a test can keep it as a snapshot and call again for the
    // current state. An empty chat gives no value, as `last()` must not be called on an empty
    // list.
    std::optional<ChatEntry> lastEntry() const
    {
        const QList<ChatEntry> entries = anna->session->messagesOf(chatId);
        if (entries.isEmpty())
            return std::nullopt;
        return entries.last();
    }
};

} // namespace

// Each test, and each data row of `send`, builds its own `Room`, so server, accounts and messages
// never carry over from one to the next.
class TestComposerSend : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void spacesOnlyStay();
    void send_data();
    void send();
    void replyEnds();
    void unsavedMessageKeepsTheText();
    void mentionSuggestions();
    void editKeepsFormattingAndRebuildsMentions();
    void failedEditComesBack();
    void failedEditLeavesATouchedComposer();
};

// The button goes by the raw text and offers "send" for three spaces, yet sending then does
// nothing: the text is neither cleared nor stored.
void TestComposerSend::spacesOnlyStay()
{
    Room room;
    room.c()->setText(QStringLiteral("   "));
    QCOMPARE(room.composer.rightButton(), QStringLiteral("send"));
    room.composer._send();
    QCOMPARE(room.c()->text(), QStringLiteral("   "));
    // Nothing signals that a message was not sent, so the event loop gets 50 ms in which a late
    // one could still appear.
    QTest::qWait(50);
    QVERIFY(!room.lastEntry());
}

// Spans are written `type:start-end=value` with the end exclusive. `ids` holds one id for each
// placeholder, in text order, and `entities` is expected in order of start, whatever order
// `formatting` had.
void TestComposerSend::send_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("formatting");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("entities");
    QTest::newRow("known mention") << "@boris привет" << "" << QStringList{} << "@boris привет"
                                   << "mention:0-6=@boris";
    // The "@" is at 3 and the token has six characters, so the span is 3-9. Its value takes the
    // member's own spelling while the text keeps the typed one.
    QTest::newRow("known mention in any case") << "hi @Boris" << "" << QStringList{} << "hi @Boris"
                                               << "mention:3-9=@boris";
    QTest::newRow("unknown mention: plain text") << "@nobody привет" << "" << QStringList{} << "@nobody привет" << "";
    // The placeholders stand at 2 and 3, directly after "ok", and take e1 and e2 in that order.
    QTest::newRow("two emoji at the end") << QString("ok" + P + P) << "" << QStringList{"e1", "e2"}
                                          << QString("ok" + P + P) << "custom_emoji:2-3=e1,custom_emoji:3-4=e2";
    // The empty id keeps the first placeholder's place in the list. Without it e2 would pair with
    // position 0 instead of 2.
    QTest::newRow("a pasted placeholder makes no emoji") << QString(P + "a" + P) << "" << QStringList{"", "e2"}
                                                         << QString(P + "a" + P) << "custom_emoji:2-3=e2";
    // Two leading spaces go, so bold 8-13 becomes 6-11. Italic 0-3 would become -2 to 1 and is cut
    // to 0-1.
    QTest::newRow("leading spaces move formatting back") << "  hello world  " << "bold:8-13,italic:0-3"
                                                         << QStringList{} << "hello world" << "italic:0-1,bold:6-11";
    // All three sources of entities meet after one leading space is cut: bold 8-12 moves to 7-11,
    // the mention is found at 0-6 and the placeholder at 13 ends up at 12.
    QTest::newRow("bold, mention and emoji") << QString(" @boris look " + P) << "bold:8-12" << QStringList{"e1"}
                                             << QString("@boris look " + P)
                                             << "mention:0-6=@boris,bold:7-11,custom_emoji:12-13=e1";
}

void TestComposerSend::send()
{
    QFETCH(QString, text);
    QFETCH(QString, formatting);
    QFETCH(QStringList, ids);
    QFETCH(QString, sent);
    QFETCH(QString, entities);
    Room room;
    QSignalSpy scroll(&room.screen, &ChatScreenController::scrollDownRequested);
    // The content goes in first, then the ids that pair with its placeholders.
    room.c()->setContent(text, parseEntities(formatting));
    room.screen.setCustomEmojiIds(ids);
    room.composer._send();
    // The composer is reset at once.
    QCOMPARE(room.c()->text(), QString());
    QCOMPARE(room.c()->entityCount(), 0);
    QVERIFY(room.screen.customEmojiIds().isEmpty());
    QCOMPARE(scroll.count(), 1);
    // The entry is read without waiting: sending puts it in the session at once, before the server
    // has answered.
    const std::optional<ChatEntry> entry = room.lastEntry();
    QVERIFY(entry);
    QCOMPARE(entry->text, sent);
    QCOMPARE(formatEntities(entry->entities), entities);
    // And the server got the same.
    QTRY_VERIFY(room.world.lastRequest(E::kSendMessage).has_value());
    // A copy with its own name keeps the request alive while the two iterators below run over its
    // entities.
    const E request = *room.world.lastRequest(E::kSendMessage);
    QList<v1::Entity> onWire(request.send_message().entities().begin(), request.send_message().entities().end());
    QCOMPARE(formatEntities(onWire), entities);
}

// The reply target belongs to one message only: it goes out with the sent entry and is cleared
// from the screen at once, where seq 0 means no reply.
void TestComposerSend::replyEnds()
{
    Room room;
    const v1::Message first = ts::postMessage(room.world.server, room.chatId, room.boris, QStringLiteral("вопрос"));
    // The question is posted on the server, so its arrival in the session has to be awaited before
    // a reply can point at it.
    QTRY_COMPARE(room.anna->session->messagesOf(room.chatId).size(), 1);
    room.screen.setReply(first.seq(), QStringLiteral("вопрос"));
    room.c()->setText(QStringLiteral("ответ"));
    room.composer._send();
    QCOMPARE(room.screen.replyToSeq(), 0);
    QCOMPARE(room.screen.replyPreview(), QString());
    // Had nothing been sent, the last entry would still be the question, which carries no such
    // reply, so this also proves a new entry exists.
    QCOMPARE(room.lastEntry()->replyToSeq, std::optional<qint64>(first.seq()));
}

void TestComposerSend::unsavedMessageKeepsTheText()
{
    // A full disk: the message cannot be stored. It is shown as not saved, and the composer keeps
    // the text; once the server has the message, nothing rests on memory any more.
    Room room;
    Client &anna = *room.anna;
    // Writes have to fail before the send, since storing is part of it.
    anna.prefs.setFailWrites(true);
    room.c()->setText(QStringLiteral("важное"));
    room.composer._send();
    QCOMPARE(room.c()->text(), QStringLiteral("важное"));
    const std::optional<ChatEntry> entry = room.lastEntry();
    QVERIFY(entry);
    QCOMPARE(entry->text, QStringLiteral("важное"));
    QVERIFY(entry->unsaved);
    QCOMPARE(entry->status, std::optional<SendStatus>(SendStatus::failed));
    QVERIFY(anna.session->isUnsaved(entry->clientMsgId));
    // The server's copy: the outbox lets the message go (its next write, failing still, no
    // longer concerns it).
    QTRY_VERIFY(!anna.session->isUnsaved(entry->clientMsgId));
    // `entry` is a snapshot from before the server's answer, good only for its client id. The
    // present state has to be fetched again.
    QVERIFY(room.lastEntry()->seq.has_value());
    QVERIFY(!room.lastEntry()->unsaved);

    // With room on the disk again the composer empties as usual.
    anna.prefs.setFailWrites(false);
    // The kept text is still in the composer, so this sends it a second time, now with a store
    // that works.
    room.composer._send();
    QCOMPARE(room.c()->text(), QString());
}

// Drives the handler the view calls on each change, with text and caret, and reads the suggestions
// back at once from the cached members.
void TestComposerSend::mentionSuggestions()
{
    Room room;
    // A bare "@" offers every member.
    room.composer._onMessageChanged(QStringLiteral("@"), 1);
    QVERIFY(room.screen.mentionActive());
    QCOMPARE(room.screen.mentionQuery(), QString());
    // Two, because Anna herself is offered along with Boris.
    QCOMPARE(room.composer.suggestions().size(), 2);
    // Letters narrow it, in any case.
    room.composer._onMessageChanged(QStringLiteral("@BO"), 3);
    QCOMPARE(room.screen.mentionQuery(), QStringLiteral("BO"));
    QCOMPARE(room.composer.suggestions().size(), 1);
    QCOMPARE(room.composer.suggestions().first().toMap().value("username").toString(), QStringLiteral("boris"));
    // No match: no suggestions.
    room.composer._onMessageChanged(QStringLiteral("@BOx"), 4);
    QVERIFY(!room.screen.mentionActive());
    // "BOx" is still a well-formed token; it is the empty match that switches the mention off.
    QVERIFY(room.composer.suggestions().isEmpty());
    room.composer._onMessageChanged(QStringLiteral("@BO"), 3);
    // The query was typed again just above because the list had been emptied, and `first()` needs
    // an entry. Applying it replaces the three characters of "@BO" with "@boris" and a space.
    room.composer._applyMention(room.composer.suggestions().first().toMap());
    QCOMPARE(room.c()->text(), QStringLiteral("@boris "));
    QVERIFY(!room.screen.mentionActive());
    QVERIFY(room.composer.suggestions().isEmpty());
}

// Formatting and the message's own emoji travel as entities, while mentions are worked out anew
// from the text: vera is no member, so her span goes, and boris gets one at 9-15 though none was
// passed in.
void TestComposerSend::editKeepsFormattingAndRebuildsMentions()
{
    Room room;
    const v1::Message message = ts::postMessage(room.world.server, room.chatId, room.anna->id, QStringLiteral("hi @vera"));
    QTRY_COMPARE(room.anna->session->messagesOf(room.chatId).size(), 1);
    // The edit starts with the message's formatting; a stale mention span is there too.
    room.c()->setContent(QString("hi @vera @boris " + P), parseEntities("bold:0-2,mention:3-8=@vera,custom_emoji:16-17=own"));
    room.screen.setEditingSeq(message.seq());
    // One emoji more during the edit, at the end.
    room.composer._insertCustomEmoji(QStringLiteral("added"));
    // Only the new emoji is listed. The placeholder at 16 is already covered by its own entity and
    // takes no id.
    QCOMPARE(room.screen.customEmojiIds(), QStringList{"added"});
    room.composer._send();
    QCOMPARE(room.screen.editingSeq(), 0);
    QCOMPARE(room.c()->text(), QString());
    QTRY_VERIFY(room.world.lastRequest(E::kEditMessage).has_value());
    // Taken by value, so that the entities read below do not hang on the temporary request.
    const v1::EditMessageRequest edit = room.world.lastRequest(E::kEditMessage)->edit_message();
    QCOMPARE(edit.seq(), message.seq());
    QCOMPARE(QString::fromStdString(edit.text()), QString("hi @vera @boris " + P + P));
    QList<v1::Entity> onWire(edit.entities().begin(), edit.entities().end());
    QCOMPARE(formatEntities(onWire), QStringLiteral("bold:0-2,mention:9-15=@boris,custom_emoji:16-17=own,custom_emoji:17-18=added"));
    // A refused edit would report its error only later, so the check waits a moment before it
    // expects none.
    QTest::qWait(100);
    QCOMPARE(room.screen.error(), QString());
}

void TestComposerSend::failedEditComesBack()
{
    Room room;
    const v1::Message message = ts::postMessage(room.world.server, room.chatId, room.anna->id, QStringLiteral("old"));
    QTRY_COMPARE(room.anna->session->messagesOf(room.chatId).size(), 1);
    // Set before the send and used for one request only: the next edit is refused.
    room.world.server.handleOnce(E::kEditMessage, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("нельзя")));
    room.c()->setContent(QStringLiteral(" new text"), parseEntities(QStringLiteral("bold:1-4")));
    room.screen.setEditingSeq(message.seq());
    room.composer._insertCustomEmoji(QStringLiteral("e1"));
    room.composer._send();
    // The composer empties before the answer is known; the refusal has to bring the content back
    // from a copy.
    QCOMPARE(room.c()->text(), QString());
    QCOMPARE(room.screen.editingSeq(), 0);
    QTRY_COMPARE(room.screen.error(), QStringLiteral("нельзя"));
    // The content returns as it was typed, with its leading space and bold still at 1-4, not in a
    // trimmed form.
    QCOMPARE(room.c()->text(), QString(" new text" + P));
    QCOMPARE(formatEntities(room.c()->entities()), QStringLiteral("bold:1-4"));
    QCOMPARE(room.screen.editingSeq(), message.seq());
    QCOMPARE(room.screen.customEmojiIds(), QStringList{"e1"});
}

void TestComposerSend::failedEditLeavesATouchedComposer()
{
    Room room;
    const v1::Message message = ts::postMessage(room.world.server, room.chatId, room.anna->id, QStringLiteral("old"));
    QTRY_COMPARE(room.anna->session->messagesOf(room.chatId).size(), 1);
    // The lambda is called on the spot to build the refusal; only its delivery waits 200 ms, which
    // leaves time for the typing below.
    room.world.server.handleOnce(E::kEditMessage, ts::reply::later(200ms, [] {
        E reply;
        reply.mutable_error()->set_code(v1::ERROR_CODE_FORBIDDEN);
        reply.mutable_error()->set_message("нельзя");
        return reply;
    }()));
    room.c()->setContent(QStringLiteral("new"), {});
    room.screen.setEditingSeq(message.seq());
    room.composer._send();
    // The user types again and deletes it: the composer is empty but touched.
    room.composer._onMessageChanged(QStringLiteral("x"), 1);
    room.composer._onMessageChanged(QString(), 0);
    QTRY_COMPARE(room.screen.error(), QStringLiteral("нельзя"));
    // An empty text alone cannot tell this case from `failedEditComesBack`. The two changes in
    // between make the difference, and the refused text stays away.
    QCOMPARE(room.c()->text(), QString());
    QCOMPARE(room.screen.editingSeq(), 0);
}

TAVO_TEST_GUILESS_MAIN(TestComposerSend)
#include "tst_composer_send.moc"
