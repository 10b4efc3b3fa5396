// Reactions: the chips of a record (the conversation's in its order, the strip's by count with
// equal counts in the record's order), the user's own group, custom keys; the stand-alone strip
// against the stateful test server (another client's reaction arrives, a tap toggles it); and
// what the pickers offer online (quick emoji, then the sets' custom emoji) and offline (exactly
// the ten quick emoji).

#include "screens/conversation/actions/reactions.h"
#include "session/session.h"

#include "session/world_test_harness.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace world_test;

using ReactionGroups = QList<QPair<QString, QList<qint64>>>;

namespace {

// Builds reaction records by hand, turns them into chips and compares the chips as one line of
// text; two further tests run a strip controller and a picker controller against a test server. In
// those, a change reaches the controller asynchronously, so the checks poll for the expected
// state. Groups are appended in the order given, and that order matters, because the strip falls
// back on it when counts are equal.
v1::MessageReactions reactionRecord(const QList<QPair<QString, QList<qint64>>> &groups)
{
    v1::MessageReactions r;
    for (const auto &[key, ids] : groups) {
        v1::ReactionGroup *g = r.add_groups();
        g->set_emoji(key.toStdString());
        for (const qint64 id : ids)
            g->add_account_ids(id);
    }
    return r;
}

// A chip of key b, count 3 and mine becomes "b 3*", and chips are joined by "|". One comparison
// thus covers order, counts and ownership, and an empty list gives an empty string.
QString reactionRow(const QList<ReactionChip> &chips)
{
    QStringList out;
    for (const ReactionChip &c : chips)
        out.append(c.key + QLatin1Char(' ') + QString::number(c.count) + (c.mine ? QStringLiteral("*") : QString()));
    return out.join(QLatin1Char('|'));
}

} // namespace

// QTest runs the private slots as tests and feeds order() with the rows of order_data() by the
// matching name.
class TestReactions : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quickList();
    void order_data();
    void order();
    void chipMap();
    void stripFollowsTheServer();
    void pickers();
};

void TestReactions::quickList()
{
    const QStringList &q = quickReactions();
    // Other tests lean on this size: pickers() skips ten keys to reach the custom ones, and the
    // strip test takes the key at index 7.
    QCOMPARE(q.size(), 10);
    QCOMPARE(q.at(0), QStringLiteral("\U0001F44D"));
    // Spelled in bytes because the variation selector is invisible in source text; a key without
    // it is a different string.
    QCOMPARE(q.at(2), QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F")); // U+2764 U+FE0F
    QCOMPARE(q.at(9), QStringLiteral("\U0001F389"));
}

void TestReactions::order_data()
{
    QTest::addColumn<ReactionGroups>("groups");
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QString>("strip");
    using G = ReactionGroups;
    // Account 1 is the user throughout, so b gets the star. In the strip b and c tie at 3 and b
    // stands first in the record, hence b, c, a.
    QTest::newRow("1, 3, 3") << G{{"a", {5}}, {"b", {1, 2, 3}}, {"c", {7, 8, 9}}} << "a 1|b 3*|c 3"
                             << "b 3*|c 3|a 1";
    // Here c stands before b in the record, so breaking the tie by key would put b first and fail.
    QTest::newRow("3, 1, 3") << G{{"c", {7, 8, 9}}, {"a", {1}}, {"b", {4, 5, 6}}} << "c 3|a 1*|b 3"
                             << "c 3|b 3|a 1*";
    QTest::newRow("custom key") << G{{"custom:f1", {2}}, {"x", {3, 4}}} << "custom:f1 1|x 2" << "x 2|custom:f1 1";
    QTest::newRow("none") << G{} << "" << "";
}

void TestReactions::order()
{
    // The alias is needed: QFETCH is a macro, and the commas inside the spelled-out type would
    // split its arguments.
    QFETCH(ReactionGroups, groups);
    QFETCH(QString, conversation);
    QFETCH(QString, strip);
    const v1::MessageReactions record = reactionRecord(groups);
    QCOMPARE(reactionRow(reactionChipsOf(record, 1)), conversation);
    QCOMPARE(reactionRow(reactionStripOrder(record, 1)), strip);
    // No record at all gives the same empty strip as a record without groups.
    QCOMPARE(reactionStripOrder(std::nullopt, 1), QList<ReactionChip>());
    // Signed out: no group is the user's.
    for (const ReactionChip &c : reactionChipsOf(record, 0))
        QVERIFY(!c.mine);
}

void TestReactions::chipMap()
{
    const QVariantMap custom = reactionChipToMap({QStringLiteral("custom:file-9"), 2, true});
    QCOMPARE(custom.value("custom").toBool(), true);
    // The file id is the key without its "custom:" prefix.
    QCOMPARE(custom.value("fileId").toString(), QStringLiteral("file-9"));
    QCOMPARE(custom.value("count").toInt(), 2);
    const QVariantMap plain = reactionChipToMap({QStringLiteral("\U0001F525"), 1, false});
    QCOMPARE(plain.value("custom").toBool(), false);
    QCOMPARE(plain.value("fileId").toString(), QString());
}

void TestReactions::stripFollowsTheServer()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    Client &boris = world.signIn(QStringLiteral("boris"));
    const qint64 chat = ts::privateChat(world.server, anna.id, boris.id);
    const v1::Message posted = ts::postMessage(world.server, chat, anna.id, QStringLiteral("пост"));
    // Both sessions must hold the message before a reaction refers to it by its seq.
    QTRY_COMPARE(anna.session->messagesOf(chat).size(), 1);
    QTRY_COMPARE(boris.session->messagesOf(chat).size(), 1);

    ReactionStripController strip;
    strip.setSession(anna.session.get());
    strip.setChatId(chat);
    strip.setSeq(posted.seq());
    QCOMPARE(strip.chips(), QVariantList());

    // Boris reacts: anna's strip counts it, not as hers.
    waitTask(boris.session->toggleReaction(chat, posted.seq(), quickReactions().at(7)));
    // waitTask covers boris's own request; anna's session learns of the reaction separately, so
    // her strip is polled.
    QTRY_COMPARE(strip.chips().size(), 1);
    QVariantMap chip = strip.chips().first().toMap();
    QCOMPARE(chip.value("emoji").toString(), quickReactions().at(7));
    QCOMPARE(chip.value("count").toInt(), 1);
    QCOMPARE(chip.value("mine").toBool(), false);

    // Anna's tap adds hers; a second tap takes it back.
    strip.toggle(quickReactions().at(7));
    // first() needs a non-empty list. Boris's reaction stays throughout, so the count goes 1, 2, 1
    // and the chip does not vanish.
    QTRY_COMPARE(strip.chips().first().toMap().value("count").toInt(), 2);
    QVERIFY(strip.chips().first().toMap().value("mine").toBool());
    strip.toggle(quickReactions().at(7));
    QTRY_COMPARE(strip.chips().first().toMap().value("count").toInt(), 1);
}

void TestReactions::pickers()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const v1::EmojiSet set = waitTask(s.createEmojiSet(QStringLiteral("мои")));
    waitTask(s.addEmoji(set.id(), QStringLiteral("file-a"), QStringLiteral("a")));
    waitTask(s.addEmoji(set.id(), QStringLiteral("file-b"), QStringLiteral("b")));

    ReactionPickerController online;
    online.setSession(&s);
    // The quick emoji are there before load() is called.
    QCOMPARE(online.keys(), quickReactions());
    online.load();
    QTRY_VERIFY(!online.loading());
    QCOMPARE(online.customIds(), QStringList({QStringLiteral("file-a"), QStringLiteral("file-b")}));
    QCOMPARE(online.keys().mid(10), QStringList({QStringLiteral("custom:file-a"), QStringLiteral("custom:file-b")}));

    // Offline the sets cannot be had: exactly the ten quick emoji.
    world.refuse = true;
    for (ts::Peer *peer : ts::peersOf(world.server, anna.id))
        peer->dropTcp();
    // Loading before the session has left the online state could still reach the server.
    QTRY_VERIFY(s.state() != SessionState::online);
    ReactionPickerController offline;
    offline.setSession(&s);
    offline.load();
    QTRY_VERIFY(!offline.loading());
    QCOMPARE(offline.keys(), quickReactions());
    // This controller already holds both custom emoji, so a failed load has to drop them as well.
    online.load();
    QTRY_VERIFY(!online.loading());
    QCOMPARE(online.keys(), quickReactions());
}

TAVO_TEST_GUILESS_MAIN(TestReactions)
#include "tst_reactions.moc"
