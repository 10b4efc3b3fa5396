#pragma once

// Media files made at test time: a PNG of one colour, and with GStreamer's command line an mp4 of
// H.264 (openh264enc) and AAC (voaacenc) test signals, as a camera or a phone would send it, and
// an m4a of an AAC tone, as a voice message is recorded.

#include <QBuffer>
#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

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
