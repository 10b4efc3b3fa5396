/*
 * Tracks one recording at a time as a stage plus a generation number that tells one press from the
 * next. A press from idle opens a generation, and later steps go through `advance`, which checks
 * the generation if one is given, then the transition table, before the stage changes. `fail` and
 * `reset` skip the table so that they can return to idle from any other stage. Moves and refusals
 * alike end up in the history and the log.
 */
#include "record_machine.h"

#include <QDebug>

#include <algorithm>

namespace tavo {

QString stageName(RecordStage stage)
{
    switch (stage) {
    case RecordStage::idle: return QStringLiteral("idle");
    case RecordStage::pressPending: return QStringLiteral("pressPending");
    case RecordStage::preparingAudio: return QStringLiteral("preparingAudio");
    case RecordStage::preparingVideo: return QStringLiteral("preparingVideo");
    case RecordStage::recordingAudio: return QStringLiteral("recordingAudio");
    case RecordStage::recordingVideo: return QStringLiteral("recordingVideo");
    case RecordStage::lockedRecording: return QStringLiteral("lockedRecording");
    case RecordStage::paused: return QStringLiteral("paused");
    case RecordStage::finalizing: return QStringLiteral("finalizing");
    case RecordStage::review: return QStringLiteral("review");
    case RecordStage::uploading: return QStringLiteral("uploading");
    case RecordStage::sent: return QStringLiteral("sent");
    case RecordStage::cancelled: return QStringLiteral("cancelled");
    case RecordStage::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enumerators; the answer is then a null string.
    return QString();
}

QString stageText(RecordStage stage)
{
    return QStringLiteral("RecordStage.") + stageName(stage);
}

bool isRecording(RecordStage stage)
{
    return stage == RecordStage::recordingAudio || stage == RecordStage::recordingVideo
        || stage == RecordStage::lockedRecording || stage == RecordStage::paused;
}

bool occupiesComposer(RecordStage stage)
{
    return stage == RecordStage::preparingAudio || stage == RecordStage::preparingVideo || isRecording(stage)
        || stage == RecordStage::finalizing || stage == RecordStage::review;
}

bool isBusy(RecordStage stage)
{
    // Uploading counts as busy but leaves the composer free; pressPending is in neither group.
    return occupiesComposer(stage) || stage == RecordStage::uploading;
}

QList<RecordStage> allowedTargets(RecordStage from)
{
    using S = RecordStage;
    switch (from) {
    case S::idle: return {S::pressPending, S::review};
    case S::pressPending: return {S::preparingAudio, S::preparingVideo, S::idle, S::cancelled};
    case S::preparingAudio: return {S::recordingAudio, S::cancelled, S::failed};
    case S::preparingVideo: return {S::recordingVideo, S::cancelled, S::failed};
    // An unlocked recording has no direct way to paused: it must be locked first, and a pause
    // resumes into lockedRecording.
    case S::recordingAudio:
    case S::recordingVideo: return {S::lockedRecording, S::finalizing, S::cancelled, S::failed};
    case S::lockedRecording: return {S::paused, S::finalizing, S::cancelled, S::failed};
    case S::paused: return {S::lockedRecording, S::finalizing, S::cancelled, S::failed};
    case S::finalizing: return {S::uploading, S::review, S::cancelled, S::failed};
    case S::review: return {S::uploading, S::cancelled};
    // An upload cannot be cancelled through the table; it ends as sent or failed.
    case S::uploading: return {S::sent, S::failed};
    case S::sent:
    case S::cancelled: return {S::idle};
    case S::failed: return {S::idle, S::pressPending};
    }
    return {};
}

bool isAllowedMove(RecordStage from, RecordStage to)
{
    return allowedTargets(from).contains(to);
}

std::optional<int> RecordStateMachine::press()
{
    if (_stage != RecordStage::idle)
        return std::nullopt;
    // Raised before the move, so answers still due for an earlier press no longer match.
    ++_generation;
    _move(RecordStage::pressPending);
    return _generation;
}

bool RecordStateMachine::advance(RecordStage to, std::optional<int> generation)
{
    // Checked before the table, so a late answer is refused even where its move would be legal
    // now: after press gives 1 and a reset and new press give 3, a step carrying 1 stops here.
    // Without a generation only the table decides.
    if (generation && *generation != _generation) {
        _log(QStringLiteral("отклонён устаревший переход %1 → %2 (поколение %3)")
                 .arg(stageText(_stage), stageText(to))
                 .arg(*generation));
        return false;
    }
    if (!isAllowedMove(_stage, to)) {
        _log(QStringLiteral("отклонён недопустимый переход %1 → %2").arg(stageText(_stage), stageText(to)));
        return false;
    }
    _move(to);
    return true;
}

void RecordStateMachine::fail()
{
    if (_stage == RecordStage::idle)
        return;
    // Two moves, so the history shows the failure although the stage ends at idle. The table could
    // not be used, as pressPending, for one, has no move to failed.
    _move(RecordStage::failed);
    _move(RecordStage::idle);
}

void RecordStateMachine::reset()
{
    if (_stage == RecordStage::idle)
        return;
    // Makes steps still carrying the abandoned generation stale.
    ++_generation;
    _move(RecordStage::idle);
}

void RecordStateMachine::_move(RecordStage to)
{
    const RecordStage from = _stage;
    _stage = to;
    _log(stageName(from) + QStringLiteral(" → ") + stageName(to));
}

void RecordStateMachine::_log(const QString &line)
{
    _history.append(line);
    qInfo().noquote() << QStringLiteral("REC: ") + line;
}

double recordCancelDistance(double width)
{
    // The clamp comes before the scaling: width 360 gives 126, then 69.3; from width 400 up the
    // result stays at 77, and a negative width gives 0.
    return std::clamp(0.35 * width, 0.0, 140.0) * 0.55;
}

} // namespace tavo
