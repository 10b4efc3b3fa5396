// The voice recorder over the voice pipeline (capture.h); see voice_recorder.h.

#include "voice_recorder.h"

#include "capture.h"
#include "recording_errors.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <future>
#include <mutex>
#include <random>

namespace tavo {

// Counts from its own first call, which returns about 0, so only the difference of two values
// means anything. The function static is started once even when two threads call together.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

void removeQuietly(const QString &path)
{
    if (!path.isEmpty() && QFileInfo::exists(path))
        QFile::remove(path);
}

VoiceRecorder::VoiceRecorder(CaptureSources *sources, Clock clock, QObject *parent)
    : QObject(parent), _sources(sources), _clock(clock ? std::move(clock) : Clock(monotonicMs))
{
}

VoiceRecorder::~VoiceRecorder() = default;

namespace {

std::shared_future<bool> supportAnswer()
{
    static std::mutex mutex;
    static std::shared_future<bool> answer;
    // The lock covers only making and copying the shared future. isSupported() waits on its copy
    // after the lock is released, so checkSupportAhead() is never held up by a lookup under way.
    const std::lock_guard lock(mutex);
    // The worker holds its own copies of the lists: it may still run while the process exits.
    if (!answer.valid())
        answer = std::async(std::launch::async, [voice = voiceElements(), circle = circleElements()] {
                     return elementsExist(voice) && elementsExist(circle);
                 }).share();
    return answer;
}

} // namespace

bool VoiceRecorder::isSupported()
{
    return supportAnswer().get();
}

void VoiceRecorder::checkSupportAhead()
{
    supportAnswer();
}

void VoiceRecorder::_ensureRecorder()
{
    if (!_recorder)
        _recorder = std::make_unique<VoiceCapture>(_sources ? *_sources : captureSources());
}

QCoro::Task<void> VoiceRecorder::start()
{
    // A start while recording or paused does nothing: _startedAt stays set through a pause.
    if (_startedAt)
        co_return;
    try {
        _ensureRecorder();
        const QString path = capturePath(QStringLiteral("voice-"), QStringLiteral(".m4a"));
        // stop() and cancel() leave the levels in place, so the last recording's stay readable
        // until this line.
        _levels.clear();
        _pausedMs = 0;
        _pausedAt.reset();
        _recorder->start(path);
    } catch (const CameraError &error) {
        _startedAt.reset();
        // An error code that begins with "Audio" is reported as a refused microphone; other camera
        // errors go to the caller unchanged.
        if (error.code().startsWith(QLatin1String("Audio")))
            throw RecordingPermissionDenied(RecordPermission::microphone);
        throw;
    }
    // Set only once the capture has started, so a throw leaves recording() false and the start-up
    // time is not counted.
    _startedAt = _now();
    // Kept so that stop() and cancel() can cut it: the recorder object is reused, and a connection
    // left over would append each level twice in the next recording.
    _amplitudeSub = connect(_recorder.get(), &VoiceCapture::level, this, &VoiceRecorder::_onLevel);
}

void VoiceRecorder::_onLevel(double dB)
{
    _levels.append(_levelOf(dB));
    Q_EMIT levelChanged();
}

qint64 VoiceRecorder::elapsedMs() const
{
    if (!_startedAt)
        return 0;
    // While paused, the clock stands at _pausedAt. Started at 1000, paused from 3000 to 5000, read
    // at 6000: 6000 - 1000 - 2000 = 3000 ms.
    return _pausedAt.value_or(_now()) - *_startedAt - _pausedMs;
}

QCoro::Task<void> VoiceRecorder::pause()
{
    if (!_startedAt || _pausedAt)
        co_return;
    try {
        _recorder->pause();
    } catch (const std::exception &) {
        // A pause that failed leaves _pausedAt empty, so the time goes on counting as the capture
        // does.
        co_return;
    }
    _pausedAt = _now();
}

QCoro::Task<void> VoiceRecorder::resume()
{
    if (!_pausedAt)
        co_return;
    try {
        _recorder->resume();
    } catch (const std::exception &) {
        co_return;
    }
    _pausedMs += _now() - *_pausedAt;
    _pausedAt.reset();
}

QCoro::Task<std::optional<VoiceRecording>> VoiceRecorder::stop()
{
    if (!_startedAt)
        co_return std::nullopt;
    // Read before the resets below, after which elapsedMs() would return 0.
    const qint64 d = elapsedMs();
    _startedAt.reset();
    _pausedAt.reset();
    _pausedMs = 0;
    disconnect(_amplitudeSub);
    // Taken beforehand because a failed stop gives no path, and the partial file still has to be
    // removed.
    const QString named = _recorder->path();
    QString path;
    try {
        path = co_await _recorder->stop();
    } catch (const std::exception &) {
        path.clear();
    }
    if (path.isEmpty()) {
        removeQuietly(named);
        co_return std::nullopt;
    }
    const QFileInfo file(path);
    if (d >= minimumMs && file.exists() && file.size() > 0)
        co_return VoiceRecording{path, d, _resample(_levels)};
    removeQuietly(path);
    co_return std::nullopt;
}

QCoro::Task<void> VoiceRecorder::cancel()
{
    _startedAt.reset();
    _pausedAt.reset();
    _pausedMs = 0;
    disconnect(_amplitudeSub);
    if (!_recorder)
        co_return;
    const QString path = _recorder->path();
    const bool running = _recorder->running();
    _recorder->cancel();
    // Only a running capture's file is deleted; one that stop() has already handed to the caller
    // must survive a later cancel() or dispose().
    if (running)
        removeQuietly(path);
}

QCoro::Task<void> VoiceRecorder::dispose()
{
    co_await cancel();
    _recorder.reset();
}

double VoiceRecorder::_levelOf(double dB)
{
    // -45 dB and quieter give 0, 0 dB and louder give 30; -15 dB gives 30 / 45 * 30 = 20.
    return std::clamp((dB + 45.0) / 45.0 * 30.0, 0.0, 30.0);
}

QList<int> VoiceRecorder::_resample(const QList<double> &levels)
{
    // At least 1, so that silence still draws a bar.
    const auto bar = [](double level) { return std::clamp(int(std::round(level)), 1, 30); };
    QList<int> bars;
    const qsizetype n = levels.size();
    if (n <= maxBars) {
        for (const double level : levels)
            bars.append(bar(level));
        return bars;
    }
    const double step = double(n) / maxBars;
    for (int i = 0; i < maxBars; ++i) {
        // Windows are rounded outwards, so no level is skipped and neighbours may share one. With
        // 100 levels the step is 2.083: bar 0 takes levels 0 to 2, bar 1 takes 2 to 4. The bound
        // by n stops rounding from reading past the end.
        const qsizetype from = qsizetype(std::floor(i * step));
        const qsizetype to = std::min<qsizetype>(qsizetype(std::ceil((i + 1) * step)), n);
        double largest = 0;
        for (qsizetype k = from; k < to; ++k)
            largest = std::max(largest, levels.at(k));
        bars.append(bar(largest));
    }
    return bars;
}

QList<int> pseudoWaveform(const QString &seed)
{
    quint32 hash = 0;
    for (const QChar c : seed)
        hash = (hash * 31 + c.unicode()) & 0x7FFFFFFF;
    std::mt19937 generator(hash);
    QList<int> bars;
    for (int j = 0; j < 30; ++j) {
        // The generator's raw output is scaled to [0, 1) by hand, since the results of the
        // standard distributions may differ between libraries.
        const double u = double(generator()) / 4294967296.0;
        // The sine factor runs from 0.1 to 1, so the rounded product is 0 to 22 and the bar 4 to
        // 26.
        bars.append(int(std::round(u * 22 * (0.55 + 0.45 * std::sin(j / 3.0)))) + 4);
    }
    return bars;
}

} // namespace tavo
