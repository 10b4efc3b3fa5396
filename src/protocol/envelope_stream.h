#pragma once

// Decoding one Envelope from its bytes as they arrive, without holding the encoded whole.
//
// A server's reply may be far larger than anything the client can hold at once: a catch-up page
// (UpdateBatch) or an older-history page (MessagePage) carries whatever the chat's peers wrote,
// and the protocol gives no way to ask for less. EnvelopeStream decodes fields as their bytes
// come: small fields are gathered and merged by protobuf's own parser, a long string is written
// straight into its field (reserved once at its announced length), and a nested message is
// entered field by field. The elements of a page's list may be handed out one at a time as each
// completes (`emitItems`), so that the caller applies and drops each before the next is read.
//
// One cap bounds what a peer can make the client hold: an element larger than `itemCap`, and
// anything beyond `itemCap` kept outside the elements, is passed over: only its small fields
// (numbers, short strings: a message's chat, sequence number, sender and times) are kept, its
// long ones are read and dropped. What was passed over is said (`Item::tooLarge`,
// `passedOver()`), never silently lost. Work stays linear in the bytes fed.

#include "contracts/envelope.pb.h"

#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace google::protobuf {
class FieldDescriptor;
class Message;
} // namespace google::protobuf

namespace tavo {

class EnvelopeStream {
public:
    // One element of a page's list, handed out as it completes: an Update of an UpdateBatch or a
    // Message of a MessagePage.
    struct Item {
        std::unique_ptr<google::protobuf::Message> message;
        // Larger than the cap: only its small fields were kept.
        bool tooLarge = false;
        // Its encoded size.
        qint64 bytes = 0;
    };
    using ItemHandler = std::function<void(Item item)>;
    // Asked once the stream reaches a page's list (its envelope's request id has been read by
    // then): whether its elements go to the handler instead of into the envelope.
    using EmitWanted = std::function<bool()>;

    explicit EnvelopeStream(qint64 itemCap);
    ~EnvelopeStream();
    EnvelopeStream(const EnvelopeStream &) = delete;
    EnvelopeStream &operator=(const EnvelopeStream &) = delete;

    // Hands the elements of `update_batch.updates` and `message_page.messages` to `handler` as
    // each completes, when `wanted` says so; without this they stay in the envelope.
    void emitItems(EmitWanted wanted, ItemHandler handler);

    // The next bytes of the envelope. Throws WireDecodeError when they are not a valid envelope;
    // the stream is unusable afterwards.
    void feed(const char *data, qsizetype size);
    // The envelope without the elements handed out. Throws WireDecodeError when the bytes ended
    // inside a field.
    tavo::v1::Envelope finish();

    // The request id, once its field has been read (0 until then, and for a push).
    uint64_t requestId() const { return _requestId; }
    // Whether something outside the handed-out elements was over the cap and passed over.
    bool passedOver() const { return _passedOver; }
    qint64 bytesRead() const { return qint64(_pos); }

    // A field this small (or smaller) is gathered and merged whole.
    static constexpr qint64 kGatheredBytes = 64 * 1024;
    // What is kept of an element or body over the cap: its fields of at most kSkimFieldBytes,
    // kSkimKeptBytes in all.
    static constexpr qint64 kSkimFieldBytes = 4 * 1024;
    static constexpr qint64 kSkimKeptBytes = 64 * 1024;

private:
    struct Level;
    enum class State { tag, varint, fixed, length, gather, gatherItem, text, skip };

    Level &top() { return *_levels.back(); }
    void fail(const char *why);
    void onTag();
    void onLength(uint64_t length);
    void endScalar();
    void enter(google::protobuf::Message *message, uint64_t length, bool skim, bool itemLevel);
    void enterItem(uint64_t length);
    void flush(Level &level);
    void closeLevel();
    // Whether `bytes` more may be kept at the current level (charges it when so).
    bool mayKeep(uint64_t bytes);

    const qint64 _itemCap;
    tavo::v1::Envelope _envelope;
    std::vector<std::unique_ptr<Level>> _levels;
    EmitWanted _emitWanted;
    ItemHandler _handler;

    uint64_t _pos = 0;
    State _state = State::tag;
    // The field being read: its number and wire type, the bytes of its tag (and length), and
    // what is still to come of its value.
    uint32_t _field = 0;
    uint32_t _wireType = 0;
    std::string _head;
    uint64_t _varint = 0;
    int _varintShift = 0;
    uint64_t _need = 0;
    // A long string being read into its field.
    std::string _text;
    const google::protobuf::FieldDescriptor *_textField = nullptr;
    // A small element being gathered before it is parsed and handed out.
    std::string _itemBytes;

    uint64_t _requestId = 0;
    qint64 _keptOutside = 0; // kept outside the handed-out elements
    bool _passedOver = false;
    bool _broken = false;
};

} // namespace tavo
