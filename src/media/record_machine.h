#pragma once

// The recording state machine of one conversation screen: it orders a voice message, a round
// video and a camera photo from the press of the record button to sending, refuses every move
// outside its fixed table and every move asked for on behalf of an older press, and keeps a line
// for each move and each refusal (also printed with the "REC: " prefix). It does no input or
// output of its own; the composer calls it and acts on its answers.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavo {

enum class RecordStage {
    idle,
    pressPending,
    preparingAudio,
    preparingVideo,
    recordingAudio,
    recordingVideo,
    lockedRecording,
    paused,
    finalizing,
    review,
    uploading,
    sent,
    cancelled,
    failed,
};

inline constexpr int recordStageCount = 14;

// "paused"; `stageText` is "RecordStage.paused".
QString stageName(RecordStage stage);
QString stageText(RecordStage stage);

bool isRecording(RecordStage stage);
bool occupiesComposer(RecordStage stage);
bool isBusy(RecordStage stage);

// The stages `from` may move to (never itself).
QList<RecordStage> allowedTargets(RecordStage from);
bool isAllowedMove(RecordStage from, RecordStage to);

class RecordStateMachine {
public:
    RecordStage stage() const { return _stage; }
    int generation() const { return _generation; }
    const QStringList &history() const { return _history; }

    bool isRecording() const { return tavo::isRecording(_stage); }
    // Recording and not yet locked.
    bool isCapturing() const { return _stage == RecordStage::recordingAudio || _stage == RecordStage::recordingVideo; }

    // Only from idle: opens a new generation, moves to pressPending and answers the generation.
    std::optional<int> press();
    // Moves to `to` when the table allows it and, when given, `generation` is the current one.
    bool advance(RecordStage to, std::optional<int> generation = std::nullopt);
    // Through failed to idle, outside the table; the generation stays.
    void fail();
    // To idle outside the table with a new generation.
    void reset();

private:
    void _move(RecordStage to);
    void _log(const QString &line);

    RecordStage _stage = RecordStage::idle;
    int _generation = 0;
    QStringList _history;
};

// The slide-to-cancel distance for a screen `width` logical pixels wide.
double recordCancelDistance(double width);

} // namespace tavo
