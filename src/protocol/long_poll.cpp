#include "protocol/long_poll.h"

#include <QtEndian>

namespace tavo {

LpFrames splitLpFrames(const QByteArray &body)
{
    LpFrames out;
    const qint64 size = body.size();
    qint64 offset = 0;
    while (size - offset >= 4) {
        const qint64 length = qFromLittleEndian<quint32>(body.constData() + offset);
        if (length > lpMaxFrameBytes || offset + 4 + length > size) {
            out.broken = true;
            return out;
        }
        out.frames.append(body.mid(offset + 4, length));
        offset += 4 + length;
    }
    return out;
}

QByteArray lpFrame(const QByteArray &envelopeBytes)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(envelopeBytes.size()), out.data());
    out.append(envelopeBytes);
    return out;
}

} // namespace tavo
