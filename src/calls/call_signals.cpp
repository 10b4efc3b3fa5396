// The signalling texts the call engine reads and writes itself (call_signals.h).

#include "calls/call_signals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tavo::callSignals {

namespace {

// A text as a JSON string literal, quotes included.
QString jsonLiteral(const QString &text)
{
    // A JSON document holds an array or object at its top, so the text travels in a one-element
    // array and Qt does the escaping.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Compact output has no spaces around the brackets, so cutting one byte at each end leaves the
    // literal: ["a"] is 5 bytes, and the 3 from offset 1 are "a" with its quotes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString sdpIceUfrag(const QString &sdp)
{
    static const QString key = QStringLiteral("a=ice-ufrag:");
    const qsizetype at = sdp.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    qsizetype end = start;
    // Either line ending stops the scan, and a last line without one runs to the end of the text.
    while (end < sdp.size() && sdp[end] != u'\r' && sdp[end] != u'\n')
        ++end;
    return sdp.mid(start, end - start).trimmed();
}

QString candidateJson(const QString &candidate, const QString &mid, int index)
{
    // Written by hand because QJsonObject sorts its keys, which would put sdpMLineIndex before
    // sdpMid. The three values go into one arg call, so a "%2" inside the candidate text is not
    // replaced in turn.
    return QStringLiteral("{\"candidate\":%1,\"sdpMid\":%2,\"sdpMLineIndex\":%3}")
        .arg(jsonLiteral(candidate), mid.isNull() ? QStringLiteral("null") : jsonLiteral(mid),
             index < 0 ? QStringLiteral("null") : QString::number(index));
}

std::optional<RemoteCandidate> parseCandidateJson(const QString &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Malformed JSON gives a null document, which fails here just as a top-level array does.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue candidate = object.value(QStringLiteral("candidate"));
    const QJsonValue mid = object.value(QStringLiteral("sdpMid"));
    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    if (!candidate.isString() || !(mid.isString() || mid.isNull() || mid.isUndefined())
        || !(index.isDouble() || index.isNull() || index.isUndefined()))
        return std::nullopt;
    RemoteCandidate read{candidate.toString(), mid.isString() ? mid.toString() : QString(), -1};
    if (index.isDouble()) {
        // A peer's number: checked whole and in range before it becomes an int.
        const double number = index.toDouble();
        // 65536 fails the range and 1.5 differs from its floor of 1; both drop the whole
        // candidate, not just its index.
        if (!(number >= 0 && number <= kMaxMLineIndex) || number != std::floor(number))
            return std::nullopt;
        read.mLineIndex = int(number);
    }
    return read;
}

} // namespace tavo::callSignals
