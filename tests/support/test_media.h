#pragma once

// Media files made at test time: a PNG of one colour, and with GStreamer's command line an mp4 of
// H.264 (openh264enc) and AAC (voaacenc) test signals, as a camera or a phone would send it, and
// an m4a of an AAC tone, as a voice message is recorded; and, box by box, small mp4 files whose
// boxes lie about their sizes and counts, as a hostile peer would send them, and a true container
// whose samples are noise.

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

// A PNG picture of one colour.
inline QByteArray testPng(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Runs gst-launch-1.0 with `args`; false when it or an element is missing or `path` came out empty.
inline bool runGstLaunch(const QStringList &args, const QString &path)
{
    QProcess gst;
    // The encoder reports harmless parameter notes on stderr.
    gst.setStandardErrorFile(QProcess::nullDevice());
    gst.setStandardOutputFile(QProcess::nullDevice());
    gst.start(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + args);
    if (!gst.waitForFinished(60000) || gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0)
        return false;
    return QFileInfo(path).size() > 0;
}

// Writes `path`; false when gst-launch-1.0 or an element is missing or the file came out empty.
inline bool makeTestVideo(const QString &path, int frames = 30, QSize size = QSize(160, 160), int fps = 30)
{
    const QString caps = QStringLiteral("video/x-raw,width=%1,height=%2,framerate=%3/1")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(fps);
    // About as much sound as picture: 1024 samples a buffer at 44100 Hz.
    const int audioBuffers = int(qint64(frames) * 44100 / (qint64(fps) * 1024)) + 1;
    const QStringList args = {QStringLiteral("videotestsrc"),
                              QStringLiteral("num-buffers=%1").arg(frames),
                              QStringLiteral("!"),
                              caps,
                              QStringLiteral("!"),
                              QStringLiteral("openh264enc"),
                              QStringLiteral("!"),
                              QStringLiteral("h264parse"),
                              QStringLiteral("!"),
                              QStringLiteral("mp4mux"),
                              QStringLiteral("name=mux"),
                              QStringLiteral("!"),
                              QStringLiteral("filesink"),
                              QStringLiteral("location=%1").arg(path),
                              QStringLiteral("audiotestsrc"),
                              QStringLiteral("num-buffers=%1").arg(audioBuffers),
                              QStringLiteral("!"),
                              QStringLiteral("audioconvert"),
                              QStringLiteral("!"),
                              QStringLiteral("voaacenc"),
                              QStringLiteral("!"),
                              QStringLiteral("aacparse"),
                              QStringLiteral("!"),
                              QStringLiteral("mux.")};
    return runGstLaunch(args, path);
}

// An m4a of `ms` milliseconds of a tone: AAC-LC, 44100 Hz, one channel, as a voice recording.
inline bool makeTestVoice(const QString &path, int ms)
{
    const int buffers = int(qint64(ms) * 44100 / (1000 * 1024)) + 1;
    const QStringList args = {QStringLiteral("audiotestsrc"),
                              QStringLiteral("num-buffers=%1").arg(buffers),
                              QStringLiteral("!"),
                              QStringLiteral("audio/x-raw,rate=44100,channels=1"),
                              QStringLiteral("!"),
                              QStringLiteral("audioconvert"),
                              QStringLiteral("!"),
                              QStringLiteral("voaacenc"),
                              QStringLiteral("bitrate=64000"),
                              QStringLiteral("!"),
                              QStringLiteral("aacparse"),
                              QStringLiteral("!"),
                              QStringLiteral("mp4mux"),
                              QStringLiteral("!"),
                              QStringLiteral("filesink"),
                              QStringLiteral("location=%1").arg(path)};
    return runGstLaunch(args, path);
}

// ---- Malformed mp4 files, box by box ----------------------------------------------------------

namespace test_mp4 {

inline QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

inline QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// A box: its size (header included), its four-letter type, its payload.
inline QByteArray box(const char *type, const QByteArray &payload)
{
    return be32(quint32(8 + payload.size())) + QByteArray(type, 4) + payload;
}

// A full box: a box whose payload starts with a version byte and 24 bits of flags.
inline QByteArray fullBox(const char *type, quint8 version, quint32 flags, const QByteArray &payload)
{
    return box(type, be32((quint32(version) << 24) | (flags & 0xFFFFFF)) + payload);
}

inline QByteArray fileType()
{
    return box("ftyp", QByteArray("isom") + be32(512) + QByteArray("isomiso2avc1mp41"));
}

// The identity matrix of a movie or track header.
inline QByteArray unityMatrix()
{
    return be32(0x10000) + be32(0) + be32(0) + be32(0) + be32(0x10000) + be32(0) + be32(0) + be32(0)
        + be32(0x40000000);
}

inline QByteArray movieHeader()
{
    return fullBox("mvhd", 0, 0,
                   be32(0) + be32(0) + be32(1000) + be32(1000) + be32(0x10000) + be16(0x100)
                       + QByteArray(10, '\0') + unityMatrix() + QByteArray(24, '\0') + be32(2));
}

} // namespace test_mp4

// An mp4 whose movie box claims 4 GB: the file ends a hundred bytes later.
inline QByteArray mp4WithHugeMovieBox()
{
    using namespace test_mp4;
    return fileType() + be32(0xFFFFFFF0) + QByteArray("moov") + movieHeader();
}

// An mp4 of one 160 x 160 H.264 track whose sample tables claim 2^30 samples: stsz announces
// 2^30 sizes (and holds four), stts and stsc as many.
inline QByteArray mp4WithBillionSamples()
{
    using namespace test_mp4;
    const quint32 samples = 1U << 30;
    const QByteArray trackHeader =
        fullBox("tkhd", 0, 3,
                be32(0) + be32(0) + be32(1) + be32(0) + be32(1000) + QByteArray(8, '\0') + QByteArray(8, '\0')
                    + unityMatrix() + be32(160U << 16) + be32(160U << 16));
    const QByteArray mediaHeader = fullBox("mdhd", 0, 0, be32(0) + be32(0) + be32(1000) + be32(1000) + be16(0x55C4) + be16(0));
    const QByteArray handler = fullBox("hdlr", 0, 0, be32(0) + QByteArray("vide") + QByteArray(12, '\0') + QByteArray("v", 2));
    const QByteArray videoHeader = fullBox("vmhd", 0, 1, QByteArray(8, '\0'));
    const QByteArray dataInfo = box("dinf", fullBox("dref", 0, 0, be32(1) + fullBox("url ", 0, 1, {})));
    // Baseline profile, level 1.2: one sequence and one picture parameter set, each cut short.
    const QByteArray avcConfig = box("avcC", QByteArray::fromHex("0142c00cffe1") + be16(4) + QByteArray::fromHex("6742c00c")
                                                 + QByteArray::fromHex("01") + be16(2) + QByteArray::fromHex("68ce"));
    const QByteArray sampleEntry =
        box("avc1", QByteArray(6, '\0') + be16(1) + QByteArray(16, '\0') + be16(160) + be16(160) + be32(0x480000)
                        + be32(0x480000) + be32(0) + be16(1) + QByteArray(32, '\0') + be16(0x18) + be16(0xFFFF)
                        + avcConfig);
    const QByteArray sampleTable =
        box("stbl", fullBox("stsd", 0, 0, be32(1) + sampleEntry) + fullBox("stts", 0, 0, be32(1) + be32(samples) + be32(1))
                        + fullBox("stsc", 0, 0, be32(1) + be32(1) + be32(samples) + be32(1))
                        + fullBox("stsz", 0, 0, be32(0) + be32(samples) + be32(1).repeated(4))
                        + fullBox("stco", 0, 0, be32(1) + be32(0)));
    const QByteArray track =
        box("trak", trackHeader + box("mdia", mediaHeader + handler + box("minf", videoHeader + dataInfo + sampleTable)));
    return fileType() + box("moov", movieHeader() + track) + box("mdat", QByteArray(64, '\0'));
}

// `mp4` (a true file, its media data box first) with the payload of its media data box, the
// samples, overwritten by noise: every box and table is right, no sample decodes. Empty when
// `mp4` holds no media data box.
inline QByteArray mp4WithNoiseSamples(QByteArray mp4)
{
    const qsizetype at = mp4.indexOf("mdat");
    if (at < 4)
        return {};
    // The box's size: 32 bits, or 1 and 64 bits after the type, or 0 for "to the end of the file".
    const quint32 size = qFromBigEndian<quint32>(mp4.constData() + at - 4);
    qsizetype begin = at + 4;
    qsizetype end = mp4.size();
    if (size == 1 && mp4.size() >= at + 12) {
        end = at - 4 + qsizetype(qFromBigEndian<quint64>(mp4.constData() + at + 4));
        begin += 8;
    } else if (size >= 8) {
        end = at - 4 + qsizetype(size);
    }
    end = std::min(end, mp4.size());
    quint32 state = 0x2545F491U; // xorshift: the same noise every run
    for (qsizetype i = begin; i < end; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        mp4[i] = char(state & 0xFF);
    }
    return mp4;
}
