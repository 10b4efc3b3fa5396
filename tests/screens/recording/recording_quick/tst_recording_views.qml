import QtQuick
import QtQuick.Controls
import QtTest
import Tavo
import TavoTest

// The recording views: the full-screen round-video recorder (tenths on the timer, the lens switch
// only while paused, send disabling cancel and answering the file, Escape answering nothing), the
// record pill's buttons by width and state, the review bar's texts, the review player.
Item {
    id: top
    width: 640
    height: 480

    Component {
        id: rootComponent
        RootSwitcher {
            anchors.fill: parent
            placeComponent: Component { Item { objectName: "place"; property string placeKey } }
        }
    }
    Component {
        id: circleComponent
        CircleRecordScreen {}
    }
    Component {
        id: pillComponent
        RecordPill {
            preview: Component { Rectangle { objectName: "fakePreview"; width: 36; height: 36; radius: 18 } }
            levelIndicator: Component { Rectangle { objectName: "fakeLevel"; width: 4; height: 10 } }
        }
    }
    Component {
        id: reviewComponent
        ReviewBar {
            width: 400
            recording: QtObject {
                property string reviewKind: "circle"
                property string reviewPath: ""
                property int reviewDurationMs: 0
                function retakeReview() {}
                function discardReview() {}
                function sendReview() {}
            }
        }
    }
    Component {
        id: playerComponent
        VoiceReviewPlayer { width: 360 }
    }
    Component {
        id: answerSpy
        SignalSpy { signalName: "answered" }
    }

    TestCase {
        id: tc
        name: "RecordingViews"
        when: windowShown

        function openCircle() {
            const root = createTemporaryObject(rootComponent, top)
            const recorder = RecordingWorld.startedRecorder()
            const page = root.stack.push(circleComponent, { recorder: recorder, nav: root.stack })
            verify(page)
            const spy = createTemporaryObject(answerSpy, top, { target: page })
            tryCompare(root.stack, "busy", false)
            return { root: root, page: page, spy: spy }
        }

        function test_circleTimer() {
            const c = openCircle()
            RecordingWorld.advance(65432)
            tryCompare(findChild(c.page, "circleTimer"), "text", "01:05,4")
            RecordingWorld.advance(3000)
            tryCompare(findChild(c.page, "circleTimer"), "text", "01:08,4")
            if (RecordingWorld.shotsFolder !== "")
                c.page.grabToImage(function(r) { r.saveToFile(RecordingWorld.shotsFolder + "/circle-record-screen.png") })
            mouseClick(findChild(c.page, "circleCancel"))
            tryCompare(c.spy, "count", 1)
            verify(c.spy.signalArguments[0][0] === null || c.spy.signalArguments[0][0] === undefined, "no result")
        }

        function test_flipOnlyWhilePaused() {
            const c = openCircle()
            const flip = findChild(c.page, "circleFlip")
            const pause = findChild(c.page, "circlePause")
            compare(flip.visible, false)
            compare(pause.ToolTip.text, "Пауза")
            mouseClick(pause)
            tryCompare(flip, "visible", true)
            verify(flip.enabled)
            compare(pause.ToolTip.text, "Продолжить")
            compare(flip.ToolTip.text, "Сменить камеру")
            // Paused, the timer stands still.
            const shown = findChild(c.page, "circleTimer").text
            RecordingWorld.advance(5000)
            wait(250)
            compare(findChild(c.page, "circleTimer").text, shown)
            mouseClick(pause)
            tryCompare(flip, "visible", false)
        }

        function test_sendDisablesCancel() {
            const c = openCircle()
            tryVerify(function() { return RecordingWorld.framesRecorded() > 20 }, 10000)
            RecordingWorld.advance(12300)
            const send = findChild(c.page, "circleSend")
            compare(send.Accessible.name, "Отправить видеокружок")
            mouseClick(send)
            compare(findChild(c.page, "circleCancel").enabled, false)
            compare(send.enabled, false)
            tryCompare(c.spy, "count", 1, 10000)
            const result = c.spy.signalArguments[0][0]
            verify(result !== null)
            compare(result.durationMs, 12300)
            verify(result.path.endsWith(".mp4"))
            tryCompare(c.root.stack, "depth", 1)
        }

        function test_escapeGivesNoResult() {
            const c = openCircle()
            keyClick(Qt.Key_Escape)
            tryCompare(c.spy, "count", 1)
            verify(c.spy.signalArguments[0][0] === null || c.spy.signalArguments[0][0] === undefined, "no result")
            tryCompare(c.root.stack, "depth", 1)
        }

        // The conversation went first, taking its recorder: the controls do nothing.
        function test_recorderGone() {
            const c = openCircle()
            RecordingWorld.dropRecorder()
            mouseClick(findChild(c.page, "circlePause"))
            tryCompare(findChild(c.page, "circleTimer"), "text", "00:00,0")
            mouseClick(findChild(c.page, "circleCancel"))
            tryCompare(c.spy, "count", 1)
            verify(c.spy.signalArguments[0][0] === null || c.spy.signalArguments[0][0] === undefined, "no result")
        }

        function test_pillButtons_data() {
            return [
                { tag: "held", width: 400, circle: false, locked: false, paused: false, limit: false, flip: false, pause: false, del: false, held: true },
                { tag: "locked voice", width: 400, circle: false, locked: true, paused: false, limit: false, flip: false, pause: true, del: true, held: false },
                { tag: "paused round video, wide", width: 400, circle: true, locked: true, paused: true, limit: false, flip: true, pause: true, del: true, held: false },
                { tag: "paused round video, narrow", width: 300, circle: true, locked: true, paused: true, limit: false, flip: false, pause: true, del: true, held: false },
                { tag: "limit, voice", width: 400, circle: false, locked: true, paused: true, limit: true, flip: false, pause: false, del: true, held: false },
                { tag: "limit, round video, wide", width: 400, circle: true, locked: true, paused: true, limit: true, flip: true, pause: false, del: true, held: false },
                { tag: "limit, round video, narrow", width: 319, circle: true, locked: true, paused: true, limit: true, flip: false, pause: false, del: true, held: false },
            ]
        }

        function test_pillButtons(data) {
            const pill = createTemporaryObject(pillComponent, top, {
                width: data.width, isCircle: data.circle, locked: data.locked, paused: data.paused,
                limitReached: data.limit, seconds: 75, hint: "x" })
            compare(findChild(pill, "pillFlip").visible, data.flip)
            compare(findChild(pill, "pillPause").visible, data.pause)
            compare(findChild(pill, "pillDelete").visible, data.del)
            compare(findChild(pill, "pillHeldIcon").visible, data.held)
            compare(findChild(pill, "pillTimer").text, "01:15")
            if (data.flip)
                compare(findChild(pill, "pillFlip").enabled, data.paused)
            // A running round video shows its preview; a voice message its level while it runs.
            compare(!!findChild(pill, "fakePreview"), data.circle)
            compare(!!findChild(pill, "fakeLevel"), !data.circle && !data.paused)
        }

        function test_pillCancelArmed() {
            const pill = createTemporaryObject(pillComponent, top, { width: 400, seconds: 3, hint: "Отпустите — отмена", cancelArmed: true })
            compare(findChild(pill, "pillHeldIcon").name, "close")
            compare(findChild(pill, "pillHint").text, "Отпустите — отмена")
            pill.cancelArmed = false
            compare(findChild(pill, "pillHeldIcon").name, "arrow_upward")
        }

        function test_reviewBar_data() {
            return [
                { tag: "round video 61 s", kind: "circle", ms: 61000, label: "01:01", retake: "Перезаписать" },
                { tag: "round video 5.4 s", kind: "circle", ms: 5400, label: "00:05", retake: "Перезаписать" },
                { tag: "photo", kind: "photo", ms: 0, label: "Фото", retake: "Переснять" },
            ]
        }

        function test_reviewBar(data) {
            const bar = createTemporaryObject(reviewComponent, top)
            bar.recording.reviewKind = data.kind
            bar.recording.reviewDurationMs = data.ms
            compare(findChild(bar, "reviewLabel").text, data.label)
            compare(findChild(bar, "reviewRetake").ToolTip.text, data.retake)
            compare(findChild(bar, "reviewDiscard").ToolTip.text, "Отмена")
            compare(findChild(bar, "reviewPlayCircle").visible, data.kind === "circle")
        }

        function test_reviewPlayerTotal() {
            const player = createTemporaryObject(playerComponent, top, { path: "/nonexistent.m4a", durationMs: 3725000 })
            compare(findChild(player, "voiceReviewTitle").text, "Голосовое · 02:05")
            compare(findChild(player, "voiceReviewPosition").text, "00:00")
            compare(findChild(player, "voiceReviewSlider").value, 0)
        }

        function test_reviewPlayerPlaysToTheEnd() {
            const clip = RecordingWorld.clip()
            verify(clip !== "")
            const player = createTemporaryObject(playerComponent, top, { path: clip, durationMs: 1000 })
            const slider = findChild(player, "voiceReviewSlider")
            mouseClick(findChild(player, "voiceReviewPlay"))
            tryCompare(player.controller, "playing", true, 10000)
            tryVerify(function() { return slider.value > 0 }, 10000)
            // The end: back at the start, not playing, and the next tap plays again.
            tryCompare(player.controller, "playing", false, 10000)
            tryCompare(slider, "value", 0)
            mouseClick(findChild(player, "voiceReviewPlay"))
            tryCompare(player.controller, "playing", true, 10000)
            compare(findChild(player, "voiceReviewError").visible, false)
        }
    }
}
