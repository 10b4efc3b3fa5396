/*
 * Converts the session's values between the forms they take: outbox items and pending media to and
 * from stored JSON, and protobuf messages, members and timestamps into the structs the screens
 * use. Writers append to an OrderedJsonWriter passed in, so a nested object lands inside its
 * parent, and the toJson methods wrap them with a writer of their own. The readers mirror the
 * writers and throw JsonDecodeError on a bad shape. A queued message and a server message both end
 * as a ChatEntry, one through fromOutbox and the other through fromServer. The functions keep no
 * changing shared state, so they need no set order of calls.
 */
#include "store/model.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace tavo {

namespace {

// The width is a minimum: 7 at width 2 gives "07", while a longer number is kept whole. Callers
// pass values that are not negative and write the sign themselves, because zero filling is meant
// for bare digits.
QString pad(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// Qt counts years without a year 0 (-1 is 1 BC); ISO 8601 has year 0 = 1 BC.
int isoYearOf(int qtYear) { return qtYear < 0 ? qtYear + 1 : qtYear; }
// Inverse of isoYearOf, needed because QDate treats year 0 as invalid: ISO 0 becomes -1, ISO -1
// becomes -2, and positive years stay as they are.
int qtYearOf(int isoYear) { return isoYear <= 0 ? isoYear - 1 : isoYear; }

const char kOutbox[] = "OutboxItem";
const char kPending[] = "PendingMedia";

} // namespace

QString isoLocalDateTimeText(const QDateTime &local, int micros)
{
    // The text carries no zone designator and parseIsoDateTime reads such text as local time, so a
    // UTC value has to be converted first or it would come back shifted by the zone's offset.
    const QDateTime dt = local.timeSpec() == Qt::LocalTime ? local : local.toLocalTime();
    const QDate d = dt.date();
    const QTime t = dt.time();
    const int year = isoYearOf(d.year());
    QString out;
    // Year 2024 gives "2024", 10000 gives "+010000" and -5 gives "-000005". The sign is required
    // with six digits, as the parser refuses a bare six-digit year.
    if (year >= 0 && year <= 9999)
        out = pad(year, 4);
    else
        out = (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(qAbs(qint64(year)), 6);
    out += QLatin1Char('-') + pad(d.month(), 2) + QLatin1Char('-') + pad(d.day(), 2) + QLatin1Char('T')
        + pad(t.hour(), 2) + QLatin1Char(':') + pad(t.minute(), 2) + QLatin1Char(':') + pad(t.second(), 2)
        + QLatin1Char('.') + pad(t.msec(), 3);
    // With 10 ms and 7 microseconds the fraction becomes ".010007". At 0 it stays ".010", which
    // parses back to 0 microseconds.
    if (micros != 0)
        out += pad(micros, 3);
    return out;
}

std::optional<IsoDateTime> parseIsoDateTime(QStringView text)
{
    // The grammar of Dart's DateTime.parse, which wrote the stored form first.
    static const QRegularExpression re(QStringLiteral(
        R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?\z)"));
    // Capture groups: 1 to 3 are year, month and day, 4 to 6 the time, 7 the fraction digits, 8
    // the whole zone part, 9 to 11 the offset's sign, hours and minutes. The zone sits inside the
    // optional time group, so a date followed directly by a zone does not match. The closing \z
    // also refuses a trailing newline, which $ would let through.
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QString yearText = m.captured(1);
    // A six-digit year needs its sign; "-0000"-like negative zero years are rejected as Dart does.
    if (yearText.size() == 6 && yearText[0].isDigit())
        return std::nullopt;
    bool ok = false;
    const int isoYear = yearText.toInt(&ok);
    if (!ok)
        return std::nullopt;
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    // Time parts left out count as 0, so "2024-03-05T07" is 07:00:00 and a bare date is midnight.
    const int hour = m.capturedView(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.capturedView(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.capturedView(6).isEmpty() ? 0 : m.captured(6).toInt();
    qint64 micro = 0;
    // The fraction is brought to exactly six digits, making it a count of microseconds: "5"
    // becomes 500000. A seventh digit of 5 or more rounds up, so "9999996" gives 1000000, a full
    // second that is carried when the milliseconds are added below.
    if (!m.capturedView(7).isEmpty()) {
        QString frac = m.captured(7);
        const bool roundUp = frac.size() > 6 && frac[6].digitValue() >= 5;
        frac = frac.left(6);
        while (frac.size() < 6)
            frac += QLatin1Char('0');
        micro = frac.toLongLong() + (roundUp ? 1 : 0);
    }
    const QDate date(qtYearOf(isoYear), month, day);
    if (!date.isValid())
        return std::nullopt;
    bool nextDay = false;
    // ISO 8601 allows 24:00:00 for the midnight that ends a day. QTime cannot hold hour 24, so it
    // is built as 00:00 and a day is added later. 24:00:00.5 fails this test and is then refused
    // for its hour.
    if (hour == 24 && minute == 0 && second == 0 && micro == 0)
        nextDay = true;
    else if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time = nextDay ? QTime(0, 0) : QTime(hour, minute, second);

    QDateTime result;
    const bool hasZone = !m.capturedView(8).isEmpty();
    if (!hasZone) {
        result = QDateTime(date, time, Qt::LocalTime);
    } else {
        qint64 offsetSecs = 0;
        if (!m.capturedView(9).isEmpty()) {
            const int oh = m.captured(10).toInt();
            const int om = m.capturedView(11).isEmpty() ? 0 : m.captured(11).toInt();
            if (om > 59)
                return std::nullopt;
            // Local time is ahead of UTC by a positive offset, so the offset is subtracted:
            // 07:00+03:30 has 12600 seconds and becomes 03:30 UTC. For "Z" group 9 is empty and
            // the offset stays 0.
            offsetSecs = (oh * 60 + om) * 60;
            if (m.capturedView(9) == u"-")
                offsetSecs = -offsetSecs;
        }
        result = QDateTime(date, time, Qt::UTC).addSecs(-offsetSecs);
    }
    if (nextDay)
        result = result.addDays(1);
    // Whole milliseconds go into the QDateTime, which holds nothing finer, and the rest is
    // returned apart: 10007 microseconds add 10 ms and leave 7.
    result = result.addMSecs(micro / 1000);
    if (!result.isValid())
        return std::nullopt;
    if (hasZone)
        result = result.toLocalTime();
    return IsoDateTime{result, int(micro % 1000)};
}

// ---------------------------------------------------------------- PendingMedia

void PendingMedia::writeJson(OrderedJsonWriter &w) const
{
    w.beginObject();
    w.key(u"localPath").value(localPath);
    w.key(u"name").value(name);
    w.key(u"mime").value(mime);
    w.key(u"width").value(width);
    w.key(u"height").value(height);
    w.key(u"durationMs").value(durationMs);
    w.key(u"waveform").beginArray();
    for (qint64 v : waveform)
        w.value(v);
    w.endArray();
    w.endObject();
}

// Stands alone as a document, whereas OutboxItem::writeJson calls writeJson directly to nest the
// same object.
QByteArray PendingMedia::toJson() const
{
    OrderedJsonWriter w;
    writeJson(w);
    return w.take();
}

PendingMedia PendingMedia::fromJson(const QJsonObject &o)
{
    PendingMedia p;
    p.localPath = json::requiredString(o, QStringLiteral("localPath"), kPending);
    p.name = json::requiredString(o, QStringLiteral("name"), kPending);
    p.mime = json::requiredString(o, QStringLiteral("mime"), kPending);
    p.width = json::optInt(o, QStringLiteral("width"), kPending).value_or(0);
    p.height = json::optInt(o, QStringLiteral("height"), kPending).value_or(0);
    p.durationMs = json::optInt(o, QStringLiteral("durationMs"), kPending).value_or(0);
    const QJsonValue wf = o.value(QStringLiteral("waveform"));
    // An absent or null waveform leaves the list empty. Any other value must be an array, and one
    // element that is not an integer fails the whole record instead of being dropped, which would
    // shift the samples after it.
    if (!wf.isUndefined() && !wf.isNull()) {
        if (!wf.isArray())
            throw JsonDecodeError(QStringLiteral("PendingMedia: \"waveform\" должен быть массивом"));
        for (const QJsonValue v : wf.toArray()) {
            if (!json::isInteger(v))
                throw JsonDecodeError(QStringLiteral("PendingMedia: \"waveform\" должен содержать целые числа"));
            p.waveform.append(v.toInteger());
        }
    }
    return p;
}

// ---------------------------------------------------------------- OutboxItem

void writeEntityJson(OrderedJsonWriter &w, const v1::Entity &e)
{
    w.beginObject();
    w.key(u"type").value(QString::fromStdString(e.type()));
    w.key(u"offset").value(qint64(e.offset()));
    w.key(u"length").value(qint64(e.length()));
    w.key(u"value").value(QString::fromStdString(e.value()));
    w.endObject();
}

void writeAttachmentJson(OrderedJsonWriter &w, const v1::Attachment &a, bool withWaveform)
{
    w.beginObject();
    w.key(u"fileId").value(QString::fromStdString(a.file_id()));
    w.key(u"name").value(QString::fromStdString(a.name()));
    w.key(u"mime").value(QString::fromStdString(a.mime()));
    w.key(u"size").value(qint64(a.size()));
    w.key(u"width").value(qint64(a.width()));
    w.key(u"height").value(qint64(a.height()));
    w.key(u"durationMs").value(qint64(a.duration_ms()));
    w.key(u"key").value(QString::fromStdString(a.key()));
    // The key is left out altogether when there are no samples, unlike PendingMedia, which writes
    // an empty array.
    if (withWaveform && a.waveform_size() > 0) {
        w.key(u"waveform").beginArray();
        for (uint32_t v : a.waveform())
            w.value(qint64(v));
        w.endArray();
    }
    w.endObject();
}

void OutboxItem::writeJson(OrderedJsonWriter &w) const
{
    w.beginObject();
    w.key(u"clientMsgId").value(clientMsgId);
    w.key(u"chatId").value(chatId);
    w.key(u"text").value(text);
    w.key(u"createdAt").value(isoLocalDateTimeText(createdAt, createdAtMicros));
    w.key(u"kind").value(qint64(kind));
    if (replyToSeq)
        w.key(u"replyToSeq").value(*replyToSeq);
    if (!entities.isEmpty()) {
        w.key(u"entities").beginArray();
        for (const v1::Entity &e : entities)
            writeEntityJson(w, e);
        w.endArray();
    }
    if (attachment) {
        // The key has to be written before the nested call, which supplies the object that becomes
        // its value.
        w.key(u"attachment");
        writeAttachmentJson(w, *attachment, false);
    }
    if (pendingMedia) {
        w.key(u"pendingMedia");
        pendingMedia->writeJson(w);
    }
    w.endObject();
}

QByteArray OutboxItem::toJson() const
{
    OrderedJsonWriter w;
    writeJson(w);
    return w.take();
}

// Parses the bytes to an object and leaves all field checks to the other overload.
OutboxItem OutboxItem::fromJson(const QByteArray &text)
{
    return fromJson(json::parseObject(text, kOutbox));
}

OutboxItem OutboxItem::fromJson(const QJsonObject &o)
{
    OutboxItem item;
    item.clientMsgId = json::requiredString(o, QStringLiteral("clientMsgId"), kOutbox);
    item.chatId = json::requiredInt(o, QStringLiteral("chatId"), kOutbox);
    item.text = json::requiredString(o, QStringLiteral("text"), kOutbox);
    const QString created = json::requiredString(o, QStringLiteral("createdAt"), kOutbox);
    const auto parsed = parseIsoDateTime(created);
    if (!parsed)
        throw JsonDecodeError(QStringLiteral("OutboxItem: \"createdAt\" не дата ISO 8601: ") + created);
    item.createdAt = parsed->local;
    item.createdAtMicros = parsed->micros;
    const qint64 kind = json::requiredInt(o, QStringLiteral("kind"), kOutbox);
    // The range is tested before the narrowing to int, because a stored 4294967297 would otherwise
    // turn into 1 and could pass as a real kind. A number outside the enum falls back to text, so
    // the item still loads, while a missing "kind" throws.
    item.kind = kind >= INT32_MIN && kind <= INT32_MAX && v1::MessageKind_IsValid(int(kind))
                    && kind != v1::MESSAGE_KIND_UNSPECIFIED
                    ? v1::MessageKind(kind)
                    : v1::MESSAGE_KIND_TEXT;
    item.replyToSeq = json::optInt(o, QStringLiteral("replyToSeq"), kOutbox);

    const QJsonValue ents = o.value(QStringLiteral("entities"));
    // Absent and null both mean no entities, matching the writer, which omits an empty list. One
    // malformed element makes the whole item fail.
    if (!ents.isUndefined() && !ents.isNull()) {
        if (!ents.isArray())
            throw JsonDecodeError(QStringLiteral("OutboxItem: \"entities\" должен быть массивом"));
        for (const QJsonValue ev : ents.toArray()) {
            if (!ev.isObject())
                throw JsonDecodeError(QStringLiteral("OutboxItem: элемент \"entities\" должен быть объектом"));
            const QJsonObject eo = ev.toObject();
            v1::Entity e;
            e.set_type(json::requiredString(eo, QStringLiteral("type"), "Entity").toStdString());
            e.set_offset(quint32(json::optInt(eo, QStringLiteral("offset"), "Entity").value_or(0)));
            e.set_length(quint32(json::optInt(eo, QStringLiteral("length"), "Entity").value_or(0)));
            e.set_value(json::optString(eo, QStringLiteral("value"), "Entity").value_or(QString()).toStdString());
            item.entities.append(std::move(e));
        }
    }

    const QJsonValue att = o.value(QStringLiteral("attachment"));
    if (!att.isUndefined() && !att.isNull()) {
        if (!att.isObject())
            throw JsonDecodeError(QStringLiteral("OutboxItem: \"attachment\" должен быть объектом"));
        const QJsonObject ao = att.toObject();
        const char *what = "Attachment";
        v1::Attachment a;
        a.set_file_id(json::requiredString(ao, QStringLiteral("fileId"), what).toStdString());
        a.set_name(json::requiredString(ao, QStringLiteral("name"), what).toStdString());
        a.set_mime(json::requiredString(ao, QStringLiteral("mime"), what).toStdString());
        // The size is required, while the dimensions and duration default to 0. No waveform is
        // read here, since the outbox writer never stores an attachment's waveform.
        a.set_size(json::requiredInt(ao, QStringLiteral("size"), what));
        a.set_width(qint32(json::optInt(ao, QStringLiteral("width"), what).value_or(0)));
        a.set_height(qint32(json::optInt(ao, QStringLiteral("height"), what).value_or(0)));
        a.set_duration_ms(qint32(json::optInt(ao, QStringLiteral("durationMs"), what).value_or(0)));
        a.set_key(json::requiredString(ao, QStringLiteral("key"), what).toStdString());
        item.attachment = std::move(a);
    }

    const QJsonValue pm = o.value(QStringLiteral("pendingMedia"));
    if (!pm.isUndefined() && !pm.isNull()) {
        if (!pm.isObject())
            throw JsonDecodeError(QStringLiteral("OutboxItem: \"pendingMedia\" должен быть объектом"));
        item.pendingMedia = PendingMedia::fromJson(pm.toObject());
    }
    return item;
}

// The attachment takes the place of the local file, so the copy no longer names anything to
// upload. The original item is untouched.
OutboxItem OutboxItem::withAttachment(const v1::Attachment &a) const
{
    OutboxItem copy = *this;
    copy.attachment = a;
    copy.pendingMedia.reset();
    return copy;
}

// ---------------------------------------------------------------- ChatEntry

OthersReadMarks OthersReadMarks::of(const ChatReadStates &states, qint64 me)
{
    OthersReadMarks marks;
    for (const v1::ReadState &state : states) {
        // An id of 0 means nobody is signed in, and then no state is skipped.
        if (me != 0 && state.account_id() == me)
            continue;
        // The two maxima are taken separately and may come from different accounts. States with
        // read 5, delivered 9 and read 7, delivered 7 give read 7 and delivered 9, so one reader
        // is enough to mark a group message as read.
        marks.read = std::max<qint64>(marks.read, state.read_seq());
        marks.delivered = std::max<qint64>(marks.delivered, state.delivered_seq());
    }
    return marks;
}

// Read is tested first, so it wins even where the delivered mark lags behind. With read 7 and
// delivered 9, seq 6 is read, 8 is delivered and 10 is sent.
SendStatus OthersReadMarks::statusOf(qint64 seq) const
{
    return read >= seq ? SendStatus::read : delivered >= seq ? SendStatus::delivered : SendStatus::sent;
}

// Anything finer than a millisecond is dropped on the way.
QDateTime utcFromTimestamp(const google::protobuf::Timestamp &ts)
{
    return QDateTime::fromMSecsSinceEpoch(timestampToMs(ts), Qt::UTC);
}

qint64 timestampToMs(const google::protobuf::Timestamp &ts)
{
    // A timestamp's own range is the years 1 to 9999; a peer's seconds beyond it are held at its
    // ends, so that the milliseconds and every sum of them with a clock stay far within 64 bits.
    constexpr qint64 firstSecond = -62135596800; // 0001-01-01T00:00:00Z
    constexpr qint64 lastSecond = 253402300799;  // 9999-12-31T23:59:59Z
    qint64 nanos = ts.nanos();
    qint64 secs = std::clamp<qint64>(ts.seconds(), firstSecond, lastSecond);
    // Floor division keeps negative instants right.
    qint64 ms = nanos / 1000000;
    // C++ division truncates toward zero, so -1 ns would give 0 ms; stepping down by one gives -1,
    // the floor.
    if (nanos < 0 && nanos % 1000000 != 0)
        ms -= 1;
    return secs * 1000 + ms;
}

void setTimestampFromMs(google::protobuf::Timestamp *ts, qint64 ms)
{
    qint64 secs = ms / 1000;
    qint64 rem = ms % 1000;
    // A protobuf Timestamp needs nanos of 0 or more even before 1970, so a negative remainder
    // borrows a second: -1 ms becomes -1 s plus 999000000 ns.
    if (rem < 0) {
        rem += 1000;
        secs -= 1;
    }
    ts->set_seconds(secs);
    ts->set_nanos(int32_t(rem * 1000000));
}

std::string heldText(std::string_view text)
{
    if (qsizetype(text.size()) <= kHeldTextBytes)
        return std::string(text);
    // text[end] is the first byte left out, and it exists because the text is longer than the
    // limit. If it is a continuation byte, its character began before the cut, so the loop moves
    // back to the lead byte and drops that too: a three-byte character starting at 65535 leaves
    // 65535 bytes. Valid UTF-8 loses at most three bytes this way, the margin mayBeCutText relies
    // on. The test for 0 stops the loop on text made of continuation bytes alone.
    size_t end = size_t(kHeldTextBytes);
    // Back to the first byte of the character the cut falls in (continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

// Adds the text to what fromServerWithoutText builds, so a new field belongs there to reach both.
ChatEntry ChatEntry::fromServer(const v1::Message &m, qint64 myAccountId)
{
    ChatEntry e = fromServerWithoutText(m, myAccountId);
    e.text = QString::fromStdString(m.text());
    return e;
}

ChatEntry ChatEntry::fromServerWithoutText(const v1::Message &m, qint64 myAccountId)
{
    ChatEntry e;
    e.chatId = m.chat_id();
    e.seq = m.seq();
    e.clientMsgId = QString::fromStdString(m.client_msg_id());
    e.senderId = m.sender_id();
    e.createdAt = utcFromTimestamp(m.created_at());
    e.mine = m.sender_id() == myAccountId;
    if (m.has_reply_to_seq())
        e.replyToSeq = m.reply_to_seq();
    e.kind = m.kind();
    if (m.has_attachment())
        e.attachment = m.attachment();
    e.deleted = m.deleted();
    // The count is capped before the copy, so entities beyond the limit are never copied. Both
    // iterators come from the same message, and the end stays within its list.
    const int taken = int(std::min<qsizetype>(m.entities_size(), kMaxEntryEntities));
    e.entities = QList<v1::Entity>(m.entities().begin(), m.entities().begin() + taken);
    // Own messages start as sent, as the server already holds them. Messages from others keep an
    // empty status.
    if (e.mine)
        e.status = SendStatus::sent;
    return e;
}

// The entry has no seq, since the server has not accepted the message yet; clientMsgId is what
// identifies it until then.
ChatEntry ChatEntry::fromOutbox(const OutboxItem &item, qint64 myAccountId)
{
    ChatEntry e;
    e.chatId = item.chatId;
    e.clientMsgId = item.clientMsgId;
    e.senderId = myAccountId;
    e.text = item.text;
    e.createdAt = item.createdAt;
    e.mine = true;
    e.replyToSeq = item.replyToSeq;
    e.kind = item.kind;
    e.attachment = item.attachment;
    e.pendingMedia = item.pendingMedia;
    e.deleted = false;
    e.entities = item.entities.size() > kMaxEntryEntities ? item.entities.mid(0, kMaxEntryEntities) : item.entities;
    e.status = SendStatus::sending;
    return e;
}

// An empty argument means "keep", so this method cannot clear a status or reactions already set.
ChatEntry ChatEntry::copyWith(std::optional<SendStatus> newStatus,
                              std::optional<v1::MessageReactions> newReactions) const
{
    ChatEntry copy = *this;
    if (newStatus)
        copy.status = newStatus;
    if (newReactions)
        copy.reactions = std::move(newReactions);
    return copy;
}

// ---------------------------------------------------------------- members and candidates

ChatMemberInfo ChatMemberInfo::fromProto(const v1::MemberInfo &info)
{
    ChatMemberInfo m;
    m.accountId = info.member().account_id();
    m.username = QString::fromStdString(info.account().username());
    m.displayName = QString::fromStdString(info.account().display_name());
    m.rights = info.member().rights();
    // Either of the two low bits is enough: rights of 130 (128 + 2) make an admin, 128 alone does
    // not.
    m.isAdmin = (m.rights & 3) != 0;
    return m;
}

QString GroupCandidate::title() const
{
    return displayName.isEmpty() ? QStringLiteral("@") + username : displayName;
}

// ---------------------------------------------------------------- AttachmentTooLargeError

AttachmentTooLargeError::AttachmentTooLargeError(qint64 size, qint64 limit, bool empty)
    : TavoError(textFor(size, limit, empty)), _size(size), _limit(limit), _empty(empty)
{
}

// Static because the constructor calls it to build the base class message, before the members are
// set. The empty case comes first, as its size of 0 would make no sense in the limit message. A
// size of 22020096 with the default limit reads as 21.0 against 20.0.
QString AttachmentTooLargeError::textFor(qint64 size, qint64 limit, bool empty)
{
    if (empty)
        return QStringLiteral("файл пуст");
    const auto mib = [](qint64 bytes) { return QString::number(double(bytes) / 1048576.0, 'f', 1); };
    return QStringLiteral("файл ") + mib(size) + QStringLiteral(" МиБ больше лимита ") + mib(limit)
        + QStringLiteral(" МиБ");
}

} // namespace tavo
