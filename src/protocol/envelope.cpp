/*
 * Converts envelopes to and from their encoded bytes, and names body cases through protobuf's
 * descriptors rather than a hand-kept table.
 */
#include "protocol/envelope.h"

#include "protocol/errors.h"

#include <google/protobuf/descriptor.h>

namespace tavo {

QString bodyCaseName(EnvelopeBody body)
{
    if (body == Envelope::BODY_NOT_SET)
        return QStringLiteral("notSet");
    // A body case's value is its field number, so the descriptor can look it up directly.
    const auto *field = Envelope::descriptor()->FindFieldByNumber(int(body));
    return field ? QString::fromStdString(field->json_name()) : QStringLiteral("notSet");
}

QString bodyText(EnvelopeBody body)
{
    return QStringLiteral("Envelope_Body.") + bodyCaseName(body);
}

Envelope fromBuffer(std::string_view bytes)
{
    Envelope envelope;
    if (!envelope.ParseFromArray(bytes.data(), int(bytes.size())))
        throw WireDecodeError(QStringLiteral("не удалось разобрать кадр"));
    return envelope;
}

Envelope fromBuffer(const QByteArray &bytes)
{
    return fromBuffer(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QByteArray toBuffer(const google::protobuf::MessageLite &message)
{
    // ByteSizeLong() has to run first: it caches the sizes that the serializer below relies on.
    QByteArray out(qsizetype(message.ByteSizeLong()), Qt::Uninitialized);
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

} // namespace tavo
