#pragma once

// A look at a media file before a player opens it, on a worker thread. Qt Multimedia's backend
// does its first-time work (starting GStreamer, loading its own plugin and GStreamer's device
// providers and sinks) on the thread that makes the first player, and a file GStreamer cannot
// read leaves its pipeline unable to change state, which Qt then waits on: both held the UI
// thread for about a second. Here GStreamer starts on the worker, the plugins the backend will
// load are loaded there once, and GStreamer reads the file with a time limit as far as the player
// would before decoding: the container taken apart, each stream's caps and first samples parsed,
// and a decoder of this machine found for each sound and picture stream. A file it cannot read
// is refused before any player opens it. Decoding is left to the player: it is what costs, and a
// stream whose samples do not decode fails the player's load as an error, not as a stall.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace tavo {

struct VideoProbe {
    bool readable = false; // GStreamer read the file's streams, each with a decoder
    QString error;         // why not, when not (GStreamer's own text, or the time limit)
};

// Never throws. `limit` bounds the reading of the file (the first call also starts GStreamer,
// which takes what it takes).
QCoro::Task<VideoProbe> probeVideoFile(QString path, std::chrono::milliseconds limit);

// Whether the backend's first-time work is done (a first probe has run it): from then on making a
// player costs the UI thread no loading, and a caller may make one while a probe runs.
bool videoBackendPrepared();

// The same, on the calling thread (the worker's part; tests).
VideoProbe probeVideoFileNow(const QString &path, std::chrono::milliseconds limit);

} // namespace tavo
