// The recording state machine: its table over every pair of stages, the generation rule, the
// exact lines of its history, the stage groups and the slide-to-cancel distance.

#include "media/record_machine.h"
#include "media/recording_errors.h"
#include "support/test_main.h"

#include <QHash>
#include <QQueue>
#include <QTest>

using namespace tavo;

// Tests RecordStateMachine from outside, through its stage, generation and history. The tests for
// pairs and groups compare it with lists of stage names written out here, while driveTo brings a
// machine to the wanted stage first. After that come single stories: a press, a reset, a failure,
// a step from an outdated press and a whole voice recording. The two metatype declarations let the
// enums serve as Qt Test column types and have to stand outside any namespace.
Q_DECLARE_METATYPE(tavo::RecordStage)
Q_DECLARE_METATYPE(tavo::RecordPermission)

namespace {

// The table written out independently of the code under test: from → allowed targets.
const QHash<QString, QStringList> &expectedTable()
{
    // Keys and targets are spelled as stageName gives them. A stage without a row here yields an
    // empty list, so all its moves would be expected to fail; a new stage needs its row.
    static const QHash<QString, QStringList> table{
        {"idle", {"pressPending", "review"}},
        {"pressPending", {"preparingAudio", "preparingVideo", "idle", "cancelled"}},
        {"preparingAudio", {"recordingAudio", "cancelled", "failed"}},
        {"preparingVideo", {"recordingVideo", "cancelled", "failed"}},
        {"recordingAudio", {"lockedRecording", "finalizing", "cancelled", "failed"}},
        {"recordingVideo", {"lockedRecording", "finalizing", "cancelled", "failed"}},
        {"lockedRecording", {"paused", "finalizing", "cancelled", "failed"}},
        {"paused", {"lockedRecording", "finalizing", "cancelled", "failed"}},
        {"finalizing", {"uploading", "review", "cancelled", "failed"}},
        {"review", {"uploading", "cancelled"}},
        {"uploading", {"sent", "failed"}},
        {"sent", {"idle"}},
        {"cancelled", {"idle"}},
        {"failed", {"idle", "pressPending"}},
    };
    return table;
}

// Relies on the enumerators being numbered from 0 without gaps; driveTo also takes 0 to be idle.
RecordStage stageAt(int i) { return static_cast<RecordStage>(i); }

// Moves a fresh machine from idle to `target` along the shortest road the table allows.
void driveTo(RecordStateMachine &machine, RecordStage target)
{
    // For each stage reached, the stage it was first reached from; -1 marks the start. The search
    // goes breadth first, so the first way found is a shortest one.
    QHash<int, int> previous;
    QQueue<int> queue;
    queue.enqueue(0);
    previous.insert(0, -1);
    while (!queue.isEmpty()) {
        const int at = queue.dequeue();
        // Reads the table of the code under test, not expectedTable, so the road consists of moves
        // the machine itself should accept.
        for (const RecordStage next : allowedTargets(stageAt(at))) {
            if (!previous.contains(int(next))) {
                previous.insert(int(next), at);
                queue.enqueue(int(next));
            }
        }
    }
    QList<RecordStage> road;
    // Walks back from the target to idle and puts each stage in front. For paused this gives
    // pressPending, preparingAudio, recordingAudio, lockedRecording, paused; for review it is the
    // single step from idle. For idle the road is empty. A stage that cannot be reached yields 0
    // from value, so the road is the target alone and the advance below fails.
    for (int at = int(target); at != 0; at = previous.value(at))
        road.prepend(stageAt(at));
    // The machine must stand at idle here. It need not be new: an earlier history or a higher
    // generation does no harm, as no generation is passed.
    for (const RecordStage step : road)
        QVERIFY(machine.advance(step));
    QCOMPARE(machine.stage(), target);
}

} // namespace

// Each test builds its own machine, so the order of the slots does not matter.
class TstRecordMachine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyPair_data();
    void everyPair();
    void stageTexts();
    void groups_data();
    void groups();
    void pressOnlyFromIdle();
    void resetAndFail();
    void staleGeneration();
    void voiceRoadHistory();
    void cancelDistance_data();
    void cancelDistance();
    void permissionTexts_data();
    void permissionTexts();
};

void TstRecordMachine::everyPair_data()
{
    QTest::addColumn<RecordStage>("from");
    QTest::addColumn<RecordStage>("to");
    QTest::addColumn<bool>("allowed");
    // Pairs of a stage with itself are included and expected to be refused, since no row of
    // expectedTable names its own key. Fourteen stages make 196 rows.
    for (int f = 0; f < recordStageCount; ++f) {
        for (int t = 0; t < recordStageCount; ++t) {
            const QString from = stageName(stageAt(f));
            const QString to = stageName(stageAt(t));
            QTest::addRow("%s->%s", qPrintable(from), qPrintable(to))
                << stageAt(f) << stageAt(t) << expectedTable().value(from).contains(to);
        }
    }
}

void TstRecordMachine::everyPair()
{
    QFETCH(RecordStage, from);
    QFETCH(RecordStage, to);
    QFETCH(bool, allowed);

    RecordStateMachine machine;
    driveTo(machine, from);
    const int generation = machine.generation();
    // driveTo has already written its steps into the history, so only the growth from here on is
    // checked.
    const qsizetype lines = machine.history().size();
    QCOMPARE(machine.advance(to), allowed);
    QCOMPARE(machine.stage(), allowed ? to : from);
    // advance leaves the generation alone, whether it accepts or refuses the move.
    QCOMPARE(machine.generation(), generation);
    // A refused move is logged too, unlike a refused press, which leaves no line.
    QCOMPARE(machine.history().size(), lines + 1);
    // Accepted moves are logged with short names, as in "idle → review", while refused ones carry
    // the text with the prefix, as in "RecordStage.idle → RecordStage.sent".
    const QString expected = allowed ? stageName(from) + " → " + stageName(to)
                                     : "отклонён недопустимый переход " + stageText(from) + " → " + stageText(to);
    QCOMPARE(machine.history().last(), expected);
}

void TstRecordMachine::stageTexts()
{
    QCOMPARE(stageText(RecordStage::paused), QStringLiteral("RecordStage.paused"));
    QCOMPARE(stageName(RecordStage::lockedRecording), QStringLiteral("lockedRecording"));
    // Ties the count to the last enumerator, so the loops over recordStageCount miss no stage; one
    // added after failed breaks this line.
    QCOMPARE(int(RecordStage::failed), recordStageCount - 1);
}

void TstRecordMachine::groups_data()
{
    QTest::addColumn<RecordStage>("stage");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("occupies");
    QTest::addColumn<bool>("busy");
    // The three groups are nested: each list is the one before it plus more stages. pressPending
    // is in none of them, and uploading is busy without occupying the composer.
    const QStringList recording{"recordingAudio", "recordingVideo", "lockedRecording", "paused"};
    const QStringList occupies = recording + QStringList{"preparingAudio", "preparingVideo", "finalizing", "review"};
    const QStringList busy = occupies + QStringList{"uploading"};
    for (int i = 0; i < recordStageCount; ++i) {
        const QString name = stageName(stageAt(i));
        QTest::addRow("%s", qPrintable(name))
            << stageAt(i) << recording.contains(name) << occupies.contains(name) << busy.contains(name);
    }
}

void TstRecordMachine::groups()
{
    QFETCH(RecordStage, stage);
    QFETCH(bool, recording);
    QFETCH(bool, occupies);
    QFETCH(bool, busy);
    QCOMPARE(isRecording(stage), recording);
    QCOMPARE(occupiesComposer(stage), occupies);
    QCOMPARE(isBusy(stage), busy);

    RecordStateMachine machine;
    driveTo(machine, stage);
    QCOMPARE(machine.isRecording(), recording);
    // Narrower than isRecording: lockedRecording and paused count as recording but not as
    // capturing.
    QCOMPARE(machine.isCapturing(), stage == RecordStage::recordingAudio || stage == RecordStage::recordingVideo);
}

void TstRecordMachine::pressOnlyFromIdle()
{
    RecordStateMachine machine;
    // press answers the new generation, which the caller hands to later steps; the first one on a
    // new machine is 1.
    QCOMPARE(machine.press(), std::optional<int>(1));
    QCOMPARE(machine.stage(), RecordStage::pressPending);
    QCOMPARE(machine.history(), QStringList{"idle → pressPending"});

    // Anywhere else a press changes nothing and logs nothing.
    for (const RecordStage stage : {RecordStage::pressPending, RecordStage::review, RecordStage::failed}) {
        RecordStateMachine other;
        driveTo(other, stage);
        // Taken after driveTo, which goes through advance and so fills the history without raising
        // the generation.
        const int generation = other.generation();
        const QStringList history = other.history();
        QCOMPARE(other.press(), std::nullopt);
        QCOMPARE(other.stage(), stage);
        QCOMPARE(other.generation(), generation);
        QCOMPARE(other.history(), history);
    }

    // failed → pressPending is in the table, though a press needs idle.
    RecordStateMachine failed;
    driveTo(failed, RecordStage::failed);
    QVERIFY(failed.advance(RecordStage::pressPending));
}

void TstRecordMachine::resetAndFail()
{
    RecordStateMachine machine;
    // At idle both reset and fail do nothing: no new generation and no history line.
    machine.reset();
    machine.fail();
    QCOMPARE(machine.generation(), 0);
    QVERIFY(machine.history().isEmpty());

    driveTo(machine, RecordStage::review);
    const qsizetype lines = machine.history().size();
    machine.reset();
    QCOMPARE(machine.stage(), RecordStage::idle);
    // reset raises the generation even though no press came before, which makes steps still on
    // their way from earlier outdated.
    QCOMPARE(machine.generation(), 1);
    // The table has no move from review to idle, so reset goes past it and still logs the change.
    QCOMPARE(machine.history().mid(lines), QStringList{"review → idle"});

    RecordStateMachine failing;
    // Reading the optional directly is fine on a new machine, which is idle and so accepts the
    // press.
    const int generation = *failing.press();
    QVERIFY(failing.advance(RecordStage::preparingAudio, generation));
    QVERIFY(failing.advance(RecordStage::recordingAudio, generation));
    failing.fail();
    QCOMPARE(failing.stage(), RecordStage::idle);
    // Unlike reset, fail keeps the generation.
    QCOMPARE(failing.generation(), generation);
    // Skips the three lines of the press and its two steps. fail passes through failed and ends at
    // idle, leaving one line for each move.
    QCOMPARE(failing.history().mid(3), (QStringList{"recordingAudio → failed", "failed → idle"}));
    // The press's own later step is refused by the table, the generation being still its own.
    QVERIFY(!failing.advance(RecordStage::recordingAudio, generation));
    QCOMPARE(failing.history().last(),
             QStringLiteral("отклонён недопустимый переход RecordStage.idle → RecordStage.recordingAudio"));
}

void TstRecordMachine::staleGeneration()
{
    RecordStateMachine machine;
    const int g = *machine.press();
    machine.reset();
    QCOMPARE(machine.stage(), RecordStage::idle);
    // g is 1, the reset makes it 2 and the second press 3, hence g + 2.
    QCOMPARE(machine.press(), std::optional<int>(g + 2));
    // The table allows pressPending → idle, so only the outdated generation can be the reason for
    // refusing it.
    QVERIFY(!machine.advance(RecordStage::idle, g));
    QCOMPARE(machine.stage(), RecordStage::pressPending);
    // This refusal has its own wording and names the generation that was offered, 1, not the
    // current 3.
    QCOMPARE(machine.history().last(),
             QStringLiteral("отклонён устаревший переход RecordStage.pressPending → RecordStage.idle (поколение %1)").arg(g));
    // The same move with the current generation goes through, which shows that the stage was not
    // the obstacle.
    QVERIFY(machine.advance(RecordStage::idle, g + 2));
    QCOMPARE(machine.stage(), RecordStage::idle);

    // A stage may never move to itself.
    driveTo(machine, RecordStage::paused);
    QVERIFY(!machine.advance(RecordStage::paused));
    QCOMPARE(machine.history().last(),
             QStringLiteral("отклонён недопустимый переход RecordStage.paused → RecordStage.paused"));
}

void TstRecordMachine::voiceRoadHistory()
{
    RecordStateMachine machine;
    const int g = *machine.press();
    // The early steps carry the generation of their press; those in the next loop leave it out,
    // and then the table alone decides.
    for (const RecordStage step : {RecordStage::preparingAudio, RecordStage::recordingAudio})
        QVERIFY(machine.advance(step, g));
    for (const RecordStage step : {RecordStage::lockedRecording, RecordStage::paused, RecordStage::lockedRecording,
                                   RecordStage::finalizing, RecordStage::review, RecordStage::uploading,
                                   RecordStage::sent, RecordStage::idle})
        QVERIFY(machine.advance(step));
    // Refused on purpose, to show that the refusal joins the same history after the accepted
    // moves.
    QVERIFY(!machine.advance(RecordStage::finalizing));
    // Compares the whole list, so an extra, missing or reordered line fails too: one for the
    // press, two steps with g, eight without and one refusal make twelve.
    QCOMPARE(machine.history(), (QStringList{
                                    "idle → pressPending",
                                    "pressPending → preparingAudio",
                                    "preparingAudio → recordingAudio",
                                    "recordingAudio → lockedRecording",
                                    "lockedRecording → paused",
                                    "paused → lockedRecording",
                                    "lockedRecording → finalizing",
                                    "finalizing → review",
                                    "review → uploading",
                                    "uploading → sent",
                                    "sent → idle",
                                    "отклонён недопустимый переход RecordStage.idle → RecordStage.finalizing",
                                }));
}

void TstRecordMachine::cancelDistance_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("distance");
    QTest::newRow("0") << 0.0 << 0.0;
    // The rows fit a share of 0.1925 of the width with a ceiling of 77: 200 gives 38.5, and 400
    // just reaches the ceiling. 1000 would give 192.5 and is held at 77.
    QTest::newRow("200") << 200.0 << 38.5;
    QTest::newRow("400") << 400.0 << 77.0;
    QTest::newRow("1000") << 1000.0 << 77.0;
    // A negative width gives 0, not a negative distance.
    QTest::newRow("negative") << -50.0 << 0.0;
}

void TstRecordMachine::cancelDistance()
{
    QFETCH(double, width);
    QFETCH(double, distance);
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in the last digits
    // does not fail a row.
    QCOMPARE(recordCancelDistance(width), distance);
}

void TstRecordMachine::permissionTexts_data()
{
    QTest::addColumn<RecordPermission>("permission");
    QTest::addColumn<QString>("text");
    QTest::newRow("microphone") << RecordPermission::microphone << "нет доступа к микрофону";
    QTest::newRow("camera") << RecordPermission::camera << "нет доступа к камере";
    QTest::newRow("both") << RecordPermission::cameraAndMicrophone << "нет доступа к камере и микрофону";
}

void TstRecordMachine::permissionTexts()
{
    QFETCH(RecordPermission, permission);
    QFETCH(QString, text);
    // The one value given decides both what permission() answers and the text shown to the user.
    const RecordingPermissionDenied error(permission);
    QCOMPARE(error.permission(), permission);
    QCOMPARE(error.text(), text);
    // Does not depend on the row; it has one fixed text and takes no argument.
    QCOMPARE(RecordingUnsupported().text(), QStringLiteral("запись не поддерживается на этой платформе"));
}

TAVO_TEST_GUILESS_MAIN(TstRecordMachine)
#include "tst_record_machine.moc"
