#pragma once

#include "contracts/envelope.pb.h"

#include <google/protobuf/generated_enum_reflection.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace tavo {

using Envelope = tavo::v1::Envelope;
using EnvelopeBody = tavo::v1::Envelope::BodyCase;

// The body case present; BODY_NOT_SET for an envelope without a body.
inline EnvelopeBody whichBody(const Envelope &envelope) { return envelope.body_case(); }

// The case name in the schema's lowerCamel form ("hello", "accountUpdated"), "notSet" for none.
QString bodyCaseName(EnvelopeBody body);

// "Envelope_Body." followed by the case name.
QString bodyText(EnvelopeBody body);

// Decodes exactly one frame. Throws WireDecodeError when the bytes are not a valid envelope.
Envelope fromBuffer(std::string_view bytes);
Envelope fromBuffer(const QByteArray &bytes);

// Encodes one frame.
QByteArray toBuffer(const google::protobuf::MessageLite &message);

// The enum value with the given number; none for a negative number or one the enum lacks.
template <typename E>
std::optional<E> valueOf(long long number)
{
    if (number < 0 || number > INT32_MAX)
        return std::nullopt;
    const auto *value = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(int(number));
    if (!value)
        return std::nullopt;
    return static_cast<E>(value->number());
}

// The wire name of an enum value ("ERROR_CODE_INTERNAL"); empty for a number the enum lacks.
template <typename E>
QString wireName(E value)
{
    const auto *v = google::protobuf::GetEnumDescriptor<E>()->FindValueByNumber(int(value));
    return v ? QString::fromStdString(v->name()) : QString();
}

} // namespace tavo
