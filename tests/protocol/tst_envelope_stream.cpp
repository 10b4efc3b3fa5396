// The envelope read as its bytes arrive: whatever the pieces, the same envelope protobuf's own
// parser makes of the whole; a page's elements handed out one at a time, in order; what is over
// the cap passed over with its small fields kept and said so; bytes that are no envelope refused.

#include "protocol/envelope.h"
#include "protocol/envelope_stream.h"
#include "protocol/errors.h"

#include "support/test_main.h"

#include <google/protobuf/util/message_differencer.h>

#include <QTest>

using namespace tavo;
using tavo::v1::Envelope;

namespace {

constexpr qint64 kCap = 256 * 1024;

tavo::v1::Update textUpdate(int64_t id, int64_t seq, qsizetype textBytes, char letter)
{
    tavo::v1::Update update;
    update.set_update_id(id);
    update.set_kind(tavo::v1::UPDATE_KIND_MESSAGE_NEW);
    update.set_chat_id(7);
    auto *message = update.mutable_message();
    message->set_chat_id(7);
    message->set_seq(seq);
    message->set_sender_id(42);
    message->set_text(std::string(size_t(textBytes), letter));
    auto *entity = message->add_entities();
    entity->set_type("bold");
    entity->set_offset(0);
    entity->set_length(1);
    message->mutable_created_at()->set_seconds(1700000000 + seq);
    return update;
}

// A catch-up reply: updates of the given text sizes, then the cursor and presence.
Envelope batchOf(const QList<qsizetype> &sizes)
{
    Envelope e;
    e.set_request_id(3);
    auto *batch = e.mutable_update_batch();
    for (int i = 0; i < sizes.size(); ++i)
        *batch->add_updates() = textUpdate(100 + i, 10 + i, sizes[i], char('a' + i % 26));
    batch->set_next_cursor(100 + sizes.size());
    batch->set_has_more(true);
    auto *presence = batch->add_presence();
    presence->set_account_id(42);
    presence->set_online(true);
    return e;
}

Envelope pageOf(const QList<qsizetype> &sizes)
{
    Envelope e;
    e.set_request_id(9);
    auto *page = e.mutable_message_page();
    for (int i = 0; i < sizes.size(); ++i)
        *page->add_messages() = textUpdate(1, 10 + i, sizes[i], char('a' + i % 26)).message();
    page->set_last_seq(99);
    return e;
}

bool same(const google::protobuf::Message &a, const google::protobuf::Message &b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

struct Read {
    Envelope envelope;
    std::vector<EnvelopeStream::Item> items;
    uint64_t requestIdWhenAsked = 0;
    bool passedOver = false;
};

// Feeds `bytes` in pieces of `piece` bytes (0: whole).
Read readIn(const std::string &bytes, qsizetype piece, bool emit, qint64 cap = kCap)
{
    EnvelopeStream stream(cap);
    Read out;
    if (emit) {
        stream.emitItems([&] {
            out.requestIdWhenAsked = stream.requestId();
            return true;
        },
                         [&](EnvelopeStream::Item item) { out.items.push_back(std::move(item)); });
    }
    const qsizetype step = piece > 0 ? piece : qsizetype(bytes.size());
    for (qsizetype at = 0; at < qsizetype(bytes.size()); at += step)
        stream.feed(bytes.data() + at, std::min<qsizetype>(step, qsizetype(bytes.size()) - at));
    out.envelope = stream.finish();
    out.passedOver = stream.passedOver();
    return out;
}

} // namespace

class TestEnvelopeStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAsTheWholeDoes_data();
    void readsAsTheWholeDoes();
    void pageElementsHandedOutInOrder_data();
    void pageElementsHandedOutInOrder();
    void overTheCapKeepsThePlace_data();
    void overTheCapKeepsThePlace();
    void notAnEnvelope_data();
    void notAnEnvelope();
};

void TestEnvelopeStream::readsAsTheWholeDoes_data()
{
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<int>("piece");
    auto add = [](const char *name, const Envelope &e) {
        const std::string bytes = e.SerializeAsString();
        for (const int piece : {1, 3, 4096, 70000, 0})
            QTest::addRow("%s, pieces of %d", name, piece) << QByteArray::fromStdString(bytes) << piece;
    };
    add("small page", batchOf({10, 20, 30}));
    add("page of large texts", batchOf({100 * 1024, 10, 200 * 1024}));
    add("older page", pageOf({5, 90 * 1024}));
    Envelope push;
    *push.mutable_new_message()->mutable_message() = textUpdate(1, 5, 200 * 1024, 'z').message();
    add("large push", push);
    Envelope empty;
    add("empty envelope", empty);
    // A field the schema lacks survives, as protobuf's own parser keeps it.
    Envelope unknown = batchOf({10});
    unknown.mutable_update_batch()->mutable_updates(0)->GetReflection()->MutableUnknownFields(
        unknown.mutable_update_batch()->mutable_updates(0))->AddLengthDelimited(900, "kept");
    add("unknown field", unknown);
}

// Without a handler of elements and under the cap, the envelope is exactly protobuf's parse of
// the whole.
void TestEnvelopeStream::readsAsTheWholeDoes()
{
    QFETCH(QByteArray, encoded);
    QFETCH(int, piece);
    const std::string bytes = encoded.toStdString();
    const Read read = readIn(bytes, piece, false, qint64(4) << 20);
    const Envelope whole = fromBuffer(encoded);
    QVERIFY(same(read.envelope, whole));
    QVERIFY(!read.passedOver);
    QCOMPARE(read.envelope.SerializeAsString().size(), bytes.size());
}

void TestEnvelopeStream::pageElementsHandedOutInOrder_data()
{
    QTest::addColumn<bool>("catchUp");
    QTest::addColumn<int>("piece");
    for (const bool catchUp : {true, false}) {
        for (const int piece : {1, 1000, 65536, 0})
            QTest::addRow("%s, pieces of %d", catchUp ? "catch-up" : "older page", piece) << catchUp << piece;
    }
}

// Each element leaves as it completes, in order, whole; the reply keeps the rest of the page.
void TestEnvelopeStream::pageElementsHandedOutInOrder()
{
    QFETCH(bool, catchUp);
    QFETCH(int, piece);
    const QList<qsizetype> sizes{3, 100 * 1024, 0, 250 * 1024, 12};
    const Envelope sent = catchUp ? batchOf(sizes) : pageOf(sizes);
    const Read read = readIn(sent.SerializeAsString(), piece, true);
    QCOMPARE(read.requestIdWhenAsked, sent.request_id());
    QCOMPARE(read.items.size(), size_t(sizes.size()));
    for (int i = 0; i < sizes.size(); ++i) {
        const EnvelopeStream::Item &item = read.items[size_t(i)];
        QVERIFY(!item.tooLarge);
        const google::protobuf::Message &expected = catchUp ? static_cast<const google::protobuf::Message &>(
                                                                  sent.update_batch().updates(i))
                                                            : sent.message_page().messages(i);
        QVERIFY2(same(*item.message, expected), qPrintable(QString::number(i)));
        QCOMPARE(item.bytes, qint64(expected.ByteSizeLong()));
    }
    Envelope rest = sent;
    if (catchUp)
        rest.mutable_update_batch()->clear_updates();
    else
        rest.mutable_message_page()->clear_messages();
    QVERIFY(same(read.envelope, rest));
}

void TestEnvelopeStream::overTheCapKeepsThePlace_data()
{
    QTest::addColumn<QString>("where"); // catch-up, older page, push, reply kept whole
    QTest::addColumn<int>("piece");
    for (const char *where : {"catch-up", "older page", "push", "page kept whole"}) {
        for (const int piece : {1, 65536, 0})
            QTest::addRow("%s, pieces of %d", where, piece) << QString::fromLatin1(where) << piece;
    }
}

// An element over the cap: its chat, sequence number, sender and times are kept, its text and
// what else is long is passed over, and the elements after it arrive whole.
void TestEnvelopeStream::overTheCapKeepsThePlace()
{
    QFETCH(QString, where);
    QFETCH(int, piece);
    const QList<qsizetype> sizes{10, 600 * 1024, 20};
    const tavo::v1::Message big = textUpdate(101, 11, 600 * 1024, 'b').message();
    auto checkPlace = [&](const tavo::v1::Message &kept) {
        QCOMPARE(kept.chat_id(), big.chat_id());
        QCOMPARE(kept.seq(), big.seq());
        QCOMPARE(kept.sender_id(), big.sender_id());
        QCOMPARE(kept.created_at().seconds(), big.created_at().seconds());
        QVERIFY(kept.text().empty());
    };
    if (where == QLatin1String("push")) {
        Envelope push;
        *push.mutable_new_message()->mutable_message() = big;
        const Read read = readIn(push.SerializeAsString(), piece, true);
        QVERIFY(read.passedOver);
        QVERIFY(read.items.empty());
        checkPlace(read.envelope.new_message().message());
        return;
    }
    if (where == QLatin1String("page kept whole")) {
        // Nobody takes the elements: the page is the reply's, and over the cap it is passed over.
        const Read read = readIn(batchOf(sizes).SerializeAsString(), piece, false);
        QVERIFY(read.passedOver);
        QVERIFY(read.envelope.ByteSizeLong() <= size_t(kCap + EnvelopeStream::kSkimKeptBytes));
        return;
    }
    const bool catchUp = where == QLatin1String("catch-up");
    const Envelope sent = catchUp ? batchOf(sizes) : pageOf(sizes);
    const Read read = readIn(sent.SerializeAsString(), piece, true);
    QVERIFY(!read.passedOver);
    QCOMPARE(read.items.size(), size_t(3));
    QVERIFY(!read.items[0].tooLarge);
    QVERIFY(read.items[1].tooLarge);
    QVERIFY(!read.items[2].tooLarge);
    if (catchUp) {
        const auto &update = static_cast<const tavo::v1::Update &>(*read.items[1].message);
        QCOMPARE(update.update_id(), int64_t(101));
        QCOMPARE(update.kind(), tavo::v1::UPDATE_KIND_MESSAGE_NEW);
        checkPlace(update.message());
        QVERIFY(same(*read.items[2].message, sent.update_batch().updates(2)));
    } else {
        checkPlace(static_cast<const tavo::v1::Message &>(*read.items[1].message));
        QVERIFY(same(*read.items[2].message, sent.message_page().messages(2)));
    }
}

void TestEnvelopeStream::notAnEnvelope_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("atFinish"); // refused only when the bytes end
    const std::string page = batchOf({10, 100 * 1024}).SerializeAsString();
    QTest::newRow("cut inside a long text") << QByteArray::fromStdString(page.substr(0, page.size() - 10)) << true;
    QTest::newRow("cut inside a tag") << QByteArray("\x08", 1) << true;
    // Inside a page gathered whole: protobuf's own parser refuses it when the bytes end.
    QTest::newRow("a length past the end of its message")
        << QByteArray::fromStdString(std::string("\xfa\x01\x03\x0a\x7f", 5) + std::string(200, 'x')) << true;
    // Inside a long field read as it comes: refused at once.
    auto varint = [](uint64_t value) {
        std::string out;
        do {
            out.push_back(char((value & 0x7F) | (value > 0x7F ? 0x80 : 0)));
            value >>= 7;
        } while (value);
        return out;
    };
    QTest::newRow("an element longer than its page")
        << QByteArray::fromStdString("\xfa\x01" + varint(70000) + "\x0a" + varint(80000) + std::string(100, 'x'))
        << false;
    QTest::newRow("field number 0") << QByteArray("\x00\x01", 2) << false;
    QTest::newRow("a group") << QByteArray("\x0b\x0c", 2) << false;
    QTest::newRow("a varint of 11 bytes") << QByteArray("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12) << false;
}

void TestEnvelopeStream::notAnEnvelope()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, atFinish);
    EnvelopeStream stream(kCap);
    bool fedOk = true;
    try {
        stream.feed(bytes.constData(), bytes.size());
    } catch (const WireDecodeError &) {
        fedOk = false;
    }
    QCOMPARE(fedOk, atFinish);
    if (fedOk)
        QVERIFY_THROWS_EXCEPTION(WireDecodeError, stream.finish());
}

TAVO_TEST_GUILESS_MAIN(TestEnvelopeStream)
#include "tst_envelope_stream.moc"
