#pragma once

// A look at a media file before a player opens it, on a worker thread. Qt Multimedia's backend
// does its first-time work (starting GStreamer, loading its own plugin and GStreamer's device
// providers and sinks) on the thread that makes the first player, and a file GStreamer cannot
// read leaves its pipeline unable to change state, which Qt then waits on: both held the UI
// thread for about a second. Here GStreamer starts on the worker, the plugins the backend will
// load are loaded there once, and GStreamer's discoverer reads the file's boxes and streams with
// a time limit: a file it cannot read is refused before any player exists.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace tavo {

struct VideoProbe {
    bool readable = false; // GStreamer found the file's streams
    QString error;         // why not, when not (GStreamer's own text, or the time limit)
};

// Never throws. `limit` bounds the reading of the file (the first call also starts GStreamer,
// which takes what it takes).
QCoro::Task<VideoProbe> probeVideoFile(QString path, std::chrono::milliseconds limit);

// The same, on the calling thread (the worker's part; tests).
VideoProbe probeVideoFileNow(const QString &path, std::chrono::milliseconds limit);

} // namespace tavo
