// Ordered JSON: the typed reading helpers (json::parseObject and the required/optional readers)
// over any text, and the writer: any string, as UTF-16 units taken from the input and written as a
// value and as a key, reads back exactly through QJsonDocument.

#include "fuzz/fuzz_support.h"

#include "store/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

void readEveryMember(const QByteArray &text)
{
    using namespace tavo;
    QJsonObject object;
    try {
        object = json::parseObject(text, "Fuzz");
    } catch (const JsonDecodeError &) {
        return;
    }
    const auto readOne = [](auto &&read) {
        try {
            read();
        } catch (const JsonDecodeError &) {
        }
    };
    for (const QString &key : object.keys()) {
        if (!object.contains(key))
            continue; // a key Qt 6.4 cannot look up (see writtenStringReadsBack)
        const QJsonValue value = object.value(key);
        FUZZ_CHECK(json::present(object, key) == !value.isNull());
        readOne([&] { (void)json::requiredString(object, key, "Fuzz"); });
        readOne([&] { (void)json::optString(object, key, "Fuzz"); });
        readOne([&] { (void)json::optBool(object, key, "Fuzz"); });
        if (json::isInteger(value)) {
            // An integer reads as one, the same through both readers.
            const qint64 required = json::requiredInt(object, key, "Fuzz");
            FUZZ_CHECK(json::optInt(object, key, "Fuzz") == required);
        } else {
            readOne([&] { (void)json::requiredInt(object, key, "Fuzz"); });
            readOne([&] { (void)json::optInt(object, key, "Fuzz"); });
        }
    }
}

void writtenStringReadsBack(const uint8_t *data, size_t size)
{
    QString text(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, (size / 2) * 2);
    qint64 number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));

    tavo::OrderedJsonWriter w;
    w.beginArray();
    w.value(text);
    w.beginObject().key(text).value(number).endObject();
    w.endArray();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(w.bytes(), &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    const QJsonArray array = doc.array();
    FUZZ_CHECK(array.size() == 2);
    FUZZ_CHECK(array.at(0).toString() == text);
    // The member is read by iteration: QJsonObject::value() of Qt 6.4 misses some keys that mix
    // Latin-1 and other characters (U+00C3 followed by 16 or more U+EFEF, found here); no reader
    // of ours looks up such a key.
    const QJsonObject object = array.at(1).toObject();
    FUZZ_CHECK(object.size() == 1 && object.constBegin().key() == text);
    FUZZ_CHECK(object.constBegin().value().toInteger(~number) == number);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    readEveryMember(tavo::fuzz::bytesOf(data, size));
    writtenStringReadsBack(data, size);
    return 0;
}
