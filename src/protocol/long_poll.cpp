#include "protocol/long_poll.h"

#include "protocol/hooks.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtEndian>

namespace tavo {

namespace {
constexpr char kOverCap[] = "tavo.lpOverCap";
} // namespace

void limitLpReply(QNetworkReply *reply, qint64 cap)
{
    // The reply buffers its body until it is read; every arrival is checked, so no more than one
    // network read past the cap is ever held.
    const auto check = [reply, cap] {
        if (reply->property(kOverCap).toBool())
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!(announced.isValid() && announced.toLongLong() > cap) && reply->bytesAvailable() <= cap)
            return;
        reply->setProperty(kOverCap, true);
        recordFault(lpTooLargeText(cap),
                    QStringLiteral("long-poll: the answer to %1 was over the cap and was aborted").arg(reply->url().path()));
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool lpReplyOverCap(const QNetworkReply *reply)
{
    return reply && reply->property(kOverCap).toBool();
}

QString lpTooLargeText(qint64 cap)
{
    return QStringLiteral("lp: ответ сервера больше %1 байт").arg(cap);
}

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
