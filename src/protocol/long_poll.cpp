#include "protocol/long_poll.h"

#include "protocol/hooks.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtEndian>

#include <algorithm>
#include <utility>

namespace tavo {

namespace {

// Qt holds no more than this of an answer before it is read: the body is taken out into the
// reply's LpBody as it comes, so Qt stops reading from the socket as soon as the reader stops,
// and an answer over the cap stops on the wire after abort() (unbounded, Qt would go on reading
// what the server sends).
constexpr qint64 kLpReadBuffer = 256 * 1024;

// What arrived of one answer, kept beside its reply as a child found by its name.
constexpr char kLpBodyName[] = "tavo.lpBody";

class LpBody : public QObject {
public:
    LpBody(QNetworkReply *reply, qint64 cap) : QObject(reply), cap(cap) { setObjectName(QLatin1String(kLpBodyName)); }
    const qint64 cap;
    QByteArray bytes;
    bool overCap = false;
};

LpBody *bodyOf(const QNetworkReply *reply)
{
    // (LpBody has no meta-object of its own: findChild<LpBody *> would take any child.)
    QObject *child =
        reply ? reply->findChild<QObject *>(QLatin1String(kLpBodyName), Qt::FindDirectChildrenOnly) : nullptr;
    return static_cast<LpBody *>(child);
}

// Moves what the reply holds into its LpBody; over the cap, aborts the reply and records a fault.
void takeIn(QNetworkReply *reply, LpBody *body)
{
    if (body->overCap)
        return;
    const qint64 cap = body->cap;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 available = reply->bytesAvailable();
    if (!(announced.isValid() && announced.toLongLong() > cap) && body->bytes.size() + available <= cap) {
        if (available > 0)
            body->bytes.append(reply->read(available));
        return;
    }
    body->overCap = true;
    body->bytes.clear();
    recordFault(lpTooLargeText(cap),
                QStringLiteral("long-poll: the answer to %1 was over the cap and was aborted").arg(reply->url().path()));
    reply->abort();
}

} // namespace

void limitLpReply(QNetworkReply *reply, qint64 cap)
{
    auto *body = new LpBody(reply, cap);
    reply->setReadBufferSize(kLpReadBuffer);
    const auto check = [reply, body] { takeIn(reply, body); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
}

bool lpReplyOverCap(QNetworkReply *reply)
{
    LpBody *body = bodyOf(reply);
    if (!body)
        return false;
    // What arrived with the end and was not announced by readyRead yet counts too.
    takeIn(reply, body);
    return body->overCap;
}

QByteArray takeLpReplyBody(QNetworkReply *reply)
{
    LpBody *body = bodyOf(reply);
    if (!body)
        return reply ? reply->readAll() : QByteArray();
    takeIn(reply, body);
    return std::exchange(body->bytes, {});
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

void LpFrameReader::feed(const char *data, qsizetype size)
{
    while (size > 0) {
        if (_left == 0) {
            _length[_lengthBytes++] = static_cast<unsigned char>(*data);
            ++data;
            --size;
            if (_lengthBytes < 4)
                continue;
            _lengthBytes = 0;
            _left = qint64(qFromLittleEndian<quint32>(_length));
            _events.frameBegins(_left);
            if (_left == 0)
                _events.frameEnds();
            continue;
        }
        const qsizetype take = qsizetype(std::min<qint64>(_left, size));
        _events.frameData(data, take);
        data += take;
        size -= take;
        _left -= take;
        if (_left == 0)
            _events.frameEnds();
    }
}

QByteArray lpFrame(const QByteArray &envelopeBytes)
{
    QByteArray out(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(envelopeBytes.size()), out.data());
    out.append(envelopeBytes);
    return out;
}

} // namespace tavo
