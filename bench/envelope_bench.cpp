// Cost of framing: encode and decode of a pushed new message and of a 50-message history page,
// through the client's helpers (QByteArray in and out) and with bare libprotobuf calls, so that
// whatever later wraps the schema shows its cost as a ratio.

#include "protocol/envelope.h"

#include "contracts/chat.pb.h"
#include "contracts/sync.pb.h"

#include <benchmark/benchmark.h>

namespace {

// Every message gets the same text, entities and ids; only the sequence number and the creation
// time depend on seq, so encoded sizes stay nearly equal.
void fillMessage(tavo::v1::Message *m, int64_t seq)
{
    m->set_chat_id(4242);
    m->set_seq(seq);
    m->set_sender_id(1001);
    m->set_client_msg_id("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    m->set_kind(tavo::v1::MESSAGE_KIND_TEXT);
    m->set_text("Привет! Встречаемся завтра в 10:00 у входа, не забудь документы и ноутбук.");
    auto *bold = m->add_entities();
    bold->set_type("bold");
    bold->set_offset(0);
    // Counted in characters, not bytes: "Привет!" is 7 characters but 13 bytes in UTF-8.
    bold->set_length(7);
    auto *mention = m->add_entities();
    mention->set_type("mention");
    mention->set_offset(20);
    mention->set_length(6);
    mention->set_value("@alice");
    m->mutable_created_at()->set_seconds(1765700000 + seq);
}

// The request id stays 0, which marks a push rather than a reply.
tavo::v1::Envelope newMessagePush()
{
    tavo::v1::Envelope e;
    fillMessage(e.mutable_new_message()->mutable_message(), 77);
    return e;
}

// A reply to request 12 whose messages run from seq 1000 to 1049.
tavo::v1::Envelope historyPage()
{
    tavo::v1::Envelope e;
    e.set_request_id(12);
    auto *page = e.mutable_message_page();
    for (int i = 0; i < 50; ++i)
        fillMessage(page->add_messages(), 1000 + i);
    return e;
}

void encodeClient(benchmark::State &state, const tavo::v1::Envelope &e)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tavo::toBuffer(e));
}

void encodeBare(benchmark::State &state, const tavo::v1::Envelope &e)
{
    // Each pass returns a new string, so its allocation and release are part of the measured time.
    for (auto _ : state)
        benchmark::DoNotOptimize(e.SerializeAsString());
}

void decodeClient(benchmark::State &state, const tavo::v1::Envelope &e)
{
    // Encoded once, ahead of the loop, so that only decoding is timed.
    const QByteArray bytes = tavo::toBuffer(e);
    for (auto _ : state)
        benchmark::DoNotOptimize(tavo::fromBuffer(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void decodeBare(benchmark::State &state, const tavo::v1::Envelope &e)
{
    const std::string bytes = e.SerializeAsString();
    for (auto _ : state) {
        // Declared inside the loop so that each parse starts from an empty envelope and can't
        // reuse memory from the previous pass; its construction and destruction are timed too.
        tavo::v1::Envelope out;
        benchmark::DoNotOptimize(out.ParseFromString(bytes));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

} // namespace

// The captured expression runs inside the benchmark function's call, before its timed loop, so
// building the envelope isn't measured. Results are named like encodeClient/newMessage; compare
// each with its bare counterpart.
BENCHMARK_CAPTURE(encodeClient, newMessage, newMessagePush());
BENCHMARK_CAPTURE(encodeBare, newMessage, newMessagePush());
BENCHMARK_CAPTURE(decodeClient, newMessage, newMessagePush());
BENCHMARK_CAPTURE(decodeBare, newMessage, newMessagePush());
BENCHMARK_CAPTURE(encodeClient, historyPage50, historyPage());
BENCHMARK_CAPTURE(encodeBare, historyPage50, historyPage());
BENCHMARK_CAPTURE(decodeClient, historyPage50, historyPage());
BENCHMARK_CAPTURE(decodeBare, historyPage50, historyPage());

BENCHMARK_MAIN();
