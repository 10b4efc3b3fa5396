/*
 * Decodes one envelope as a state machine fed with chunks of any size, so a chunk may end inside a
 * number or a payload. feed() reads a tag and then its value; onLength() decides whether a payload
 * is gathered, entered as a nested level, read as long text or dropped. Open messages form a stack
 * with the envelope at the bottom, and gathered bytes are merged before a message is changed
 * directly. Call emitItems() before the page arrives, feed() in byte order, then finish() once.
 */
#include "protocol/envelope_stream.h"

#include "protocol/errors.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <limits>

namespace tavo {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// Deeper than any message of the schema: a peer's nesting stops here.
constexpr size_t kMaxDepth = 64;
// What gathered small fields may take before they are merged into their message.
constexpr size_t kMergeAt = 256 * 1024;
// What entering a nested message costs the kept budget of an element over the cap: a peer's
// thousands of empty nested messages are bounded like its bytes.
constexpr int64_t kSkimLevelCost = 64;

// The body cases whose list is handed out element by element.
bool isPageField(uint32_t field)
{
    return field == uint32_t(tavo::v1::Envelope::kUpdateBatch) || field == uint32_t(tavo::v1::Envelope::kMessagePage);
}

} // namespace

// One open message on the stack. Levels are held by pointer, so `budget` can point into an outer
// level's `ownBudget` while the vector grows.
struct EnvelopeStream::Level {
    Message *message = nullptr;
    // An element being built; handed out when its level ends.
    std::unique_ptr<Message> owned;
    qint64 ownedBytes = 0;
    // Stream position just past the message. The root keeps the maximum, as the envelope's length
    // is not announced.
    uint64_t end = std::numeric_limits<uint64_t>::max();
    // Over the cap: only small fields are kept, from `budget`.
    bool skim = false;
    // Inside a handed-out element, whose length bounds what it holds.
    bool inItem = false;
    // The list of its field 1 is handed out.
    bool emitsItems = false;
    int64_t ownBudget = 0;
    int64_t *budget = nullptr;
    // Encoded small fields not merged yet.
    std::string pending;
};

EnvelopeStream::EnvelopeStream(qint64 itemCap) : _itemCap(std::max<qint64>(itemCap, 1))
{
    auto root = std::make_unique<Level>();
    root->message = &_envelope;
    _levels.push_back(std::move(root));
}

EnvelopeStream::~EnvelopeStream() = default;

void EnvelopeStream::emitItems(EmitWanted wanted, ItemHandler handler)
{
    _emitWanted = std::move(wanted);
    _handler = std::move(handler);
}

void EnvelopeStream::fail(const char *why)
{
    _broken = true;
    throw WireDecodeError(QStringLiteral("не удалось разобрать кадр: %1").arg(QString::fromUtf8(why)));
}

// A skimmed level pays from its budget, other levels inside an element are bounded by the
// element's length, and the rest counts towards one total. A refusal charges nothing: with a cap
// of 1000 and 990 kept, 20 bytes are refused but 10 still fit.
bool EnvelopeStream::mayKeep(uint64_t bytes)
{
    Level &level = top();
    if (level.skim) {
        if (*level.budget < int64_t(bytes))
            return false;
        *level.budget -= int64_t(bytes);
        return true;
    }
    if (level.inItem)
        return true;
    if (uint64_t(_keptOutside) + bytes > uint64_t(_itemCap)) {
        _passedOver = true;
        return false;
    }
    _keptOutside += qint64(bytes);
    return true;
}

// May run only when `pending` ends on a field boundary, since a half-gathered field would not
// parse.
void EnvelopeStream::flush(Level &level)
{
    if (level.pending.empty())
        return;
    if (!level.message->MergeFromString(level.pending))
        fail("поле не разбирается");
    level.pending.clear();
}

void EnvelopeStream::enter(Message *message, uint64_t length, bool skim, bool itemLevel)
{
    if (_levels.size() >= kMaxDepth)
        fail("слишком глубокая вложенность");
    Level &parent = top();
    auto level = std::make_unique<Level>();
    level->message = message;
    level->end = _pos + length;
    level->skim = skim;
    level->inItem = itemLevel || parent.inItem;
    // Nested skimmed levels share the outermost one's budget, so deeper nesting gains no further
    // allowance.
    if (skim && parent.skim) {
        level->budget = parent.budget;
    } else if (skim) {
        level->ownBudget = kSkimKeptBytes;
        level->budget = &level->ownBudget;
    }
    _levels.push_back(std::move(level));
}

void EnvelopeStream::enterItem(uint64_t length)
{
    Level &page = top();
    const FieldDescriptor *list = page.message->GetDescriptor()->FindFieldByNumber(1);
    if (!list || list->type() != FieldDescriptor::TYPE_MESSAGE)
        fail("нет списка страницы");
    const Message *prototype = page.message->GetReflection()->GetMessageFactory()->GetPrototype(list->message_type());
    const bool tooLarge = length > uint64_t(_itemCap);
    // An empty element is handed out here because gatherItem would act only once a further byte
    // arrived.
    if (length == 0) {
        _state = State::tag;
        if (_handler)
            _handler(Item{std::unique_ptr<Message>(prototype->New()), false, 0});
        return;
    }
    if (!tooLarge && length <= uint64_t(kGatheredBytes)) {
        _itemBytes.clear();
        _itemBytes.reserve(size_t(length));
        _need = length;
        _state = State::gatherItem;
        return;
    }
    std::unique_ptr<Message> item(prototype->New());
    Message *target = item.get();
    enter(target, length, tooLarge, true);
    top().owned = std::move(item);
    top().ownedBytes = qint64(length);
    _state = State::tag;
}

// What the handler needs is taken out before pop_back() destroys the level, and the handler runs
// once the stack is consistent again.
void EnvelopeStream::closeLevel()
{
    Level &level = top();
    flush(level);
    std::unique_ptr<Message> owned = std::move(level.owned);
    const bool tooLarge = level.skim;
    const qint64 bytes = level.ownedBytes;
    _levels.pop_back();
    if (owned && _handler)
        _handler(Item{std::move(owned), tooLarge, bytes});
}

void EnvelopeStream::onTag()
{
    const uint64_t tag = _varint;
    if ((tag >> 3) == 0 || tag > std::numeric_limits<uint32_t>::max())
        fail("неверный номер поля");
    // Tag 0x12 is 18: field 18 >> 3 = 2, wire type 18 & 7 = 2, a value with a length.
    _field = uint32_t(tag >> 3);
    _wireType = uint32_t(tag & 7);
    switch (_wireType) {
    case 0:
        _state = State::varint;
        return;
    case 1:
        _state = State::fixed;
        _need = 8;
        return;
    case 5:
        _state = State::fixed;
        _need = 4;
        return;
    case 2:
        _state = State::length;
        return;
    default:
        fail("неподдерживаемый тип поля");
    }
}

void EnvelopeStream::endScalar()
{
    // Recorded apart from mayKeep(), so the id is known even when the cap leaves no room for the
    // field.
    if (_levels.size() == 1 && _field == 1 && _wireType == 0)
        _requestId = _varint;
    if (mayKeep(_head.size()))
        top().pending += _head;
    _head.clear();
    _state = State::tag;
    if (top().pending.size() >= kMergeAt)
        flush(top());
}

void EnvelopeStream::onLength(uint64_t length)
{
    Level &level = top();
    // `_pos` never passes `end`, so the subtraction cannot wrap, and enter() can later add the
    // length to `_pos` without overflow.
    if (length > level.end - _pos)
        fail("длина поля больше сообщения");
    _need = length;
    if (level.emitsItems && _field == 1) {
        _head.clear();
        enterItem(length);
        return;
    }
    const FieldDescriptor *field = level.message->GetDescriptor()->FindFieldByNumber(int(_field));
    // The page itself is entered without a length limit, since its elements are capped one by one.
    if (_levels.size() == 1 && field && isPageField(_field) && _handler && _emitWanted && _emitWanted()) {
        flush(level);
        Message *page = level.message->GetReflection()->MutableMessage(level.message, field);
        enter(page, length, false, false);
        top().emitsItems = true;
        _head.clear();
        _state = State::tag;
        return;
    }
    const bool isMessage = field && field->type() == FieldDescriptor::TYPE_MESSAGE;
    const bool isText =
        field && (field->type() == FieldDescriptor::TYPE_STRING || field->type() == FieldDescriptor::TYPE_BYTES);
    const bool small = length <= uint64_t(level.skim ? kSkimFieldBytes : kGatheredBytes);
    const uint64_t whole = _head.size() + length;

    // mayKeep() comes last because it charges on success: a field too big to gather must not use
    // up allowance. The header counts too, so 3 bytes of tag and length with a 1000-byte payload
    // cost 1003.
    if ((small || (!level.skim && field && field->is_repeated() && field->is_packable())) && mayKeep(whole)) {
        // Gathered whole and merged by protobuf's own parser (a packed list is bounded by the
        // element that holds it, or by the cap outside one).
        level.pending += _head;
        _head.clear();
        _state = length == 0 ? State::tag : State::gather;
        return;
    }
    if (isMessage) {
        // Entered field by field; past the cap, only its small fields are kept.
        bool skim = level.skim;
        // The length is tested but not charged; the fields inside are charged as they are kept.
        // With a cap of 1000 and 700 kept, a 400-byte message would make 1100 and is skimmed.
        if (!skim && !level.inItem && uint64_t(_keptOutside) + length > uint64_t(_itemCap)) {
            skim = true;
            _passedOver = true;
        }
        // At 64 a level, a full budget of 64 KiB allows at most 1024 such entries; after that the
        // message is skipped whole.
        if (!level.skim || *level.budget >= kSkimLevelCost) {
            if (level.skim)
                *level.budget -= kSkimLevelCost;
            // Earlier small fields go in first, or a repeated field would change order: a small
            // element still pending would land after this child.
            flush(level);
            const auto *reflection = level.message->GetReflection();
            Message *child = field->is_repeated() ? reflection->AddMessage(level.message, field)
                                                  : reflection->MutableMessage(level.message, field);
            enter(child, length, skim, false);
            _head.clear();
            _state = State::tag;
            return;
        }
    } else if (isText && !level.skim) {
        // Room is checked before reserve(), so an announced length cannot make it ask for more
        // than the cap.
        if (level.inItem || uint64_t(_keptOutside) + length <= uint64_t(_itemCap)) {
            if (!level.inItem)
                _keptOutside += qint64(length);
            flush(level);
            _text = std::string();
            _text.reserve(size_t(length));
            _textField = field;
            _head.clear();
            _state = State::text;
            return;
        }
        _passedOver = true;
    }
    // Passed over: read and dropped.
    _head.clear();
    _state = length == 0 ? State::tag : State::skip;
}

void EnvelopeStream::feed(const char *data, qsizetype size)
{
    if (_broken)
        fail("поток уже прерван");
    const char *p = data;
    uint64_t n = size > 0 ? uint64_t(size) : 0;
    while (true) {
        // Runs before the check for an empty chunk, so that an element ending with the chunk is
        // handed out at once. It loops because several levels can end at the same byte.
        while (_levels.size() > 1 && _state == State::tag && _pos == top().end)
            closeLevel();
        if (n == 0)
            return;
        Level &level = top();
        const uint64_t room = level.end - _pos;
        // A level that ended on a field boundary is closed by now, so no room means its end cut a
        // field short.
        if (room == 0)
            fail("поле выходит за пределы вложенного сообщения");
        switch (_state) {
        case State::tag:
        case State::varint:
        case State::length: {
            const auto byte = uint8_t(*p);
            ++p;
            --n;
            ++_pos;
            _head.push_back(char(byte));
            // Nine groups of 7 give 63 bits, so the tenth byte may add only its lowest bit, and an
            // eleventh is refused.
            if (_varintShift > 63 || (_varintShift == 63 && (byte & 0x7E) != 0))
                fail("слишком длинное число");
            _varint |= uint64_t(byte & 0x7F) << _varintShift;
            _varintShift += 7;
            if (byte & 0x80)
                break;
            // The calls below choose the next state, so the current one is saved first. `_varint`
            // is cleared after them because onTag() and endScalar() read it.
            const State state = _state;
            _varintShift = 0;
            if (state == State::tag) {
                onTag();
            } else if (state == State::varint) {
                endScalar();
            } else {
                onLength(_varint);
            }
            _varint = 0;
            break;
        }
        case State::fixed:
        case State::gather:
        case State::gatherItem:
        case State::text:
        case State::skip: {
            // With 100 bytes fed, 500 of room and 300 needed, 100 are taken and 200 remain for
            // later chunks.
            const uint64_t take = std::min({n, room, _need});
            if (_state == State::fixed)
                _head.append(p, size_t(take));
            else if (_state == State::gather)
                level.pending.append(p, size_t(take));
            else if (_state == State::gatherItem)
                _itemBytes.append(p, size_t(take));
            else if (_state == State::text)
                _text.append(p, size_t(take));
            p += take;
            n -= take;
            _pos += take;
            _need -= take;
            if (_need > 0)
                break;
            const State state = _state;
            _state = State::tag;
            if (state == State::fixed) {
                endScalar();
            } else if (state == State::gather) {
                if (level.pending.size() >= kMergeAt)
                    flush(level);
            } else if (state == State::gatherItem) {
                const FieldDescriptor *list = level.message->GetDescriptor()->FindFieldByNumber(1);
                const Message *prototype =
                    level.message->GetReflection()->GetMessageFactory()->GetPrototype(list->message_type());
                std::unique_ptr<Message> item(prototype->New());
                if (!item->ParsePartialFromString(_itemBytes))
                    fail("элемент страницы не разбирается");
                const qint64 bytes = qint64(_itemBytes.size());
                _itemBytes.clear();
                if (_handler)
                    _handler(Item{std::move(item), false, bytes});
            } else if (state == State::text) {
                const auto *reflection = level.message->GetReflection();
                if (_textField->is_repeated())
                    reflection->AddString(level.message, _textField, std::move(_text));
                else
                    reflection->SetString(level.message, _textField, std::move(_text));
                _text = std::string();
                _textField = nullptr;
            }
            break;
        }
        }
    }
}

tavo::v1::Envelope EnvelopeStream::finish()
{
    if (_broken)
        fail("поток уже прерван");
    while (_levels.size() > 1 && _state == State::tag && _pos == top().end)
        closeLevel();
    // A tag cut off midway leaves the state at tag, and only `_head` shows it: a lone 0x88 still
    // waits for its next byte.
    if (_state != State::tag || _levels.size() > 1 || !_head.empty())
        fail("кадр оборвался посреди поля");
    // The root is never closed by closeLevel(), so its last gathered fields are merged here.
    flush(top());
    _broken = true; // used up
    return std::move(_envelope);
}

} // namespace tavo
