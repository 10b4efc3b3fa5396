#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

#include "protocol/errors.h"

namespace tavo {

// A stored JSON value that does not decode: not JSON, a required key missing, a value of another
// type. Its text names the key and what was expected.
class JsonDecodeError : public TavoError {
public:
    using TavoError::TavoError;
};

// Writes compact JSON (no spaces) with the keys in the order they are written. QJsonObject sorts
// its keys, so every stored form whose key order is fixed is written through this class.
//
// Strings are written as UTF-8; '"', '\\' and control characters below U+0020 are escaped
// (\b \t \n \f \r, else \u00xx in lower case), and so are a lone surrogate (\udxxx) and U+FEFF
// (\ufeff: QJsonDocument drops it unescaped at the start of a string), so that every QString reads
// back exactly through QJsonDocument.
class OrderedJsonWriter {
public:
    OrderedJsonWriter &beginObject();
    OrderedJsonWriter &endObject();
    OrderedJsonWriter &beginArray();
    OrderedJsonWriter &endArray();
    // The next object member's name; follow it with exactly one value.
    OrderedJsonWriter &key(QStringView name);

    OrderedJsonWriter &value(QStringView text);
    OrderedJsonWriter &value(const char *latin1) { return value(QString::fromLatin1(latin1)); }
    // Without this a u"..." literal would convert to bool.
    OrderedJsonWriter &value(const char16_t *text) { return value(QStringView(text)); }
    OrderedJsonWriter &value(qint64 number);
    OrderedJsonWriter &value(int number) { return value(qint64(number)); }
    OrderedJsonWriter &value(bool flag);
    OrderedJsonWriter &null();
    // Inserts JSON text made elsewhere (must be one complete value).
    OrderedJsonWriter &raw(const QByteArray &json);

    const QByteArray &bytes() const { return _out; }
    QByteArray take() { return std::move(_out); }

    static void appendString(QByteArray &out, QStringView text);

private:
    void beforeValue();

    QByteArray _out;
    // One entry per open container: whether it already holds an element.
    QByteArray _hasElement;
    bool _afterKey = false;
};

// Helpers for reading JSON objects with precise types. `what` names the record in error texts.
namespace json {

// The object of a JSON text; throws JsonDecodeError when the text is not a JSON object.
QJsonObject parseObject(const QByteArray &text, const char *what);

// A present value that is neither absent nor null.
bool present(const QJsonObject &o, const QString &key);

// Required string / integer / boolean: absent, null or another type throws.
QString requiredString(const QJsonObject &o, const QString &key, const char *what);
qint64 requiredInt(const QJsonObject &o, const QString &key, const char *what);

// Optional values: absent or null give none; another type throws.
std::optional<QString> optString(const QJsonObject &o, const QString &key, const char *what);
std::optional<qint64> optInt(const QJsonObject &o, const QString &key, const char *what);
std::optional<bool> optBool(const QJsonObject &o, const QString &key, const char *what);

// Whether the value is a JSON number holding an integer (QJsonDocument keeps integers exactly).
bool isInteger(const QJsonValue &v);

} // namespace json

} // namespace tavo
