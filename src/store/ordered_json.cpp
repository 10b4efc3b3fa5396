/*
 * Builds compact JSON text in call order and reads typed fields out of parsed JSON objects. On the
 * writing side, each key, value or opening bracket first goes through beforeValue(), which decides
 * from _hasElement and _afterKey whether a comma is due, and then appends to _out. Nothing here
 * checks the nesting, so the caller must pair the begin and end calls and give each key one value.
 * On the reading side, parseObject() yields the object and the other functions look up one key at
 * a time, throwing JsonDecodeError instead of converting a value of the wrong type.
 */
#include "store/ordered_json.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaType>
#include <QVariant>

#include <cmath>

namespace tavo {

namespace {
const char kHex[] = "0123456789abcdef";

void appendEscapedUnit(QByteArray &out, char16_t u)
{
    out.append("\\u");
    out.append(kHex[(u >> 12) & 0xf]);
    out.append(kHex[(u >> 8) & 0xf]);
    out.append(kHex[(u >> 4) & 0xf]);
    out.append(kHex[u & 0xf]);
}

// Encodes one code point in one to four bytes. U+1F600 takes the last branch and gives f0 9f 98
// 80. Surrogates must not come here, since UTF-8 has no form for them; appendString() pairs or
// escapes them first.
void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xc0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.append(char(0xe0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    } else {
        out.append(char(0xf0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3f)));
        out.append(char(0x80 | ((c >> 6) & 0x3f)));
        out.append(char(0x80 | (c & 0x3f)));
    }
}
} // namespace

void OrderedJsonWriter::appendString(QByteArray &out, QStringView text)
{
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        // In these cases `continue` goes on to the next character of the loop, while `break` in
        // the default only leaves the switch, so the tests below see just the characters without a
        // short escape.
        switch (u) {
        case '"': out.append("\\\""); continue;
        case '\\': out.append("\\\\"); continue;
        case '\b': out.append("\\b"); continue;
        case '\t': out.append("\\t"); continue;
        case '\n': out.append("\\n"); continue;
        case '\f': out.append("\\f"); continue;
        case '\r': out.append("\\r"); continue;
        default: break;
        }
        if (u < 0x20 || u == 0xfeff) {
            appendEscapedUnit(out, u);
        } else if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
                appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
                // The low half was written together with the high one; without this step the loop
                // would meet it again and escape it as a lone surrogate.
                ++i;
            } else {
                appendEscapedUnit(out, u);
            }
        } else if (QChar::isLowSurrogate(u)) {
            appendEscapedUnit(out, u);
        } else {
            appendUtf8(out, u);
        }
    }
    out.append('"');
}

// Puts the comma before an element, so none ever has to be taken back at a closing bracket. For
// {"a":1,"b":2}, key a finds the entry 0 and sets it to 1, value 1 only clears _afterKey, and key
// b finds 1 and writes the comma. At the top level there is no entry and nothing is written.
void OrderedJsonWriter::beforeValue()
{
    if (_afterKey) {
        _afterKey = false;
        return;
    }
    if (!_hasElement.isEmpty()) {
        if (_hasElement.back())
            _out.append(',');
        _hasElement.back() = 1;
    }
}

OrderedJsonWriter &OrderedJsonWriter::beginObject()
{
    // This must run before the new entry is appended: it marks the parent container as holding an
    // element, and afterwards back() would be the new object's own entry.
    beforeValue();
    _out.append('{');
    _hasElement.append(char(0));
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::endObject()
{
    _out.append('}');
    // Drops the entry of the container just closed, so that the parent's entry decides about the
    // next comma.
    _hasElement.chop(1);
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::beginArray()
{
    beforeValue();
    _out.append('[');
    _hasElement.append(char(0));
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::endArray()
{
    _out.append(']');
    _hasElement.chop(1);
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::key(QStringView name)
{
    beforeValue();
    appendString(_out, name);
    _out.append(':');
    // Tells the next beforeValue() that the member's comma is already settled, so that none lands
    // between the colon and the value.
    _afterKey = true;
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::value(QStringView text)
{
    beforeValue();
    appendString(_out, text);
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::value(qint64 number)
{
    beforeValue();
    _out.append(QByteArray::number(number));
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::value(bool flag)
{
    beforeValue();
    _out.append(flag ? "true" : "false");
    return *this;
}

OrderedJsonWriter &OrderedJsonWriter::null()
{
    beforeValue();
    _out.append("null");
    return *this;
}

// The text is copied in unchecked and unescaped, but takes part in the comma rules as one element.
OrderedJsonWriter &OrderedJsonWriter::raw(const QByteArray &json)
{
    beforeValue();
    _out.append(json);
    return *this;
}

namespace json {

namespace {
// Never returns, so callers can go straight on to the conversion, which is reached only by a value
// of the right type.
[[noreturn]] void fail(const char *what, const QString &key, const char *expected)
{
    throw JsonDecodeError(QStringLiteral("%1: \"%2\" %3")
                              .arg(QLatin1String(what), key, QLatin1String(expected)));
}
} // namespace

QJsonObject parseObject(const QByteArray &text, const char *what)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError)
        throw JsonDecodeError(QStringLiteral("%1: не JSON (%2)").arg(QLatin1String(what), err.errorString()));
    // An array is valid JSON too, and object() would turn it into an empty object that looks like
    // a record with all its keys missing.
    if (!doc.isObject())
        throw JsonDecodeError(QStringLiteral("%1: не объект JSON").arg(QLatin1String(what)));
    return doc.object();
}

bool present(const QJsonObject &o, const QString &key)
{
    // A missing key reads as undefined, which differs from a stored null; both are ruled out
    // below. Values such as false, 0 or "" count as present.
    const QJsonValue v = o.value(key);
    return !v.isUndefined() && !v.isNull();
}

bool isInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const QVariant var = v.toVariant();
    if (var.typeId() == QMetaType::LongLong)
        return true;
    // A number written with a fraction or exponent that still names an integer in range.
    const double d = v.toDouble();
    // The upper bound is exclusive because 2^63 is one more than the largest qint64, while -2^63
    // itself fits. 1.5 fails since trunc gives 1.
    return std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0;
}

QString requiredString(const QJsonObject &o, const QString &key, const char *what)
{
    const QJsonValue v = o.value(key);
    // An absent key gives an undefined value, which is no string either, so this one test covers
    // absent, null and mistyped. toString() alone would return an empty string for all three.
    if (!v.isString())
        fail(what, key, "должен быть строкой");
    return v.toString();
}

qint64 requiredInt(const QJsonObject &o, const QString &key, const char *what)
{
    const QJsonValue v = o.value(key);
    if (!isInteger(v))
        fail(what, key, "должен быть целым числом");
    return v.toInteger();
}

std::optional<QString> optString(const QJsonObject &o, const QString &key, const char *what)
{
    const QJsonValue v = o.value(key);
    // Absent and null must be sorted out before the type test, which would otherwise throw for
    // them.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        fail(what, key, "должен быть строкой");
    return v.toString();
}

std::optional<qint64> optInt(const QJsonObject &o, const QString &key, const char *what)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!isInteger(v))
        fail(what, key, "должен быть целым числом");
    return v.toInteger();
}

std::optional<bool> optBool(const QJsonObject &o, const QString &key, const char *what)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isBool())
        fail(what, key, "должен быть логическим значением");
    return v.toBool();
}

} // namespace json

} // namespace tavo
