import QtQuick
import QtTest
import Tavo
import TavoTest

// The voice and round-video bubbles: the rate cycle, the drawn bars, a tap on the waveform before
// any start, the countdown, and one player at a time.
Item {
    id: root
    width: 600
    height: 600

    readonly property var theme: ({
        dark: false, primary: "#3390EC", surface: "#FFFFFF", onSurface: "#1A1C1E", onSurfaceVariant: "#5F6B76",
        error: "#BA1A1A", outline: "#73777F", outlineVariant: "#C3C7CF", secondary: "#5C6BC0",
        surfaceContainerHighest: "#E3E5EA"
    })

    Component { id: voiceComponent; VoiceBubble { theme: root.theme } }
    Component { id: circleComponent; CircleBubble { theme: root.theme } }

    TestCase {
        name: "VoiceAndCircleBubbles"
        when: windowShown

        function voice(props) {
            const b = createTemporaryObject(voiceComponent, root, props)
            verify(b)
            return b
        }
        function values(n) {
            const out = []
            for (let i = 0; i < n; ++i)
                out.push((i * 7) % 31)
            return out
        }

        function test_rateCycle_data() {
            return [
                { tag: "not tapped", taps: 0, text: "1.0×", rate: 1.0 },
                { tag: "once", taps: 1, text: "1.5×", rate: 1.5 },
                { tag: "twice", taps: 2, text: "2.0×", rate: 2.0 },
                { tag: "three times", taps: 3, text: "1.0×", rate: 1.0 },
            ]
        }
        function test_rateCycle(data) {
            const b = voice({ attachment: { fileId: "rate", durationMs: 5000 } })
            const label = findChild(b, "voiceRate")
            for (let i = 0; i < data.taps; ++i)
                mouseClick(label)
            compare(label.text, data.text)
            compare(b.controller.rate, data.rate)
            verify(!b.controller.hasPlayer)
        }

        function test_bars_data() {
            return [
                { tag: "48 values draw their first 34", waveform: values(48), count: 34 },
                { tag: "10 values draw all", waveform: values(10), count: 10 },
                { tag: "none draw the 30 pseudo bars", waveform: [], count: 30 },
            ]
        }
        function test_bars(data) {
            const b = voice({ attachment: { fileId: "bars-file", durationMs: 1000, waveform: data.waveform } })
            const bars = findChild(b, "voiceWave").bars
            compare(bars.length, data.count)
            if (data.waveform.length > 0) {
                compare(bars, data.waveform.slice(0, data.count))
                return
            }
            // The same bars for every showing of the same file id, from 4 to 26.
            const again = voice({ y: 100, attachment: { fileId: "bars-file", durationMs: 1000 } })
            compare(findChild(again, "voiceWave").bars, bars)
            for (let i = 0; i < bars.length; ++i)
                verify(bars[i] >= 4 && bars[i] <= 26, "bar " + i + " is " + bars[i])
        }

        function test_seekWithoutPlayer_data() {
            return [
                { tag: "middle", at: 0.5, time: "00:47", progress: 0.5 },
                { tag: "start", at: 0, time: "01:35", progress: 0 },
                { tag: "near the end", at: 0.9, time: "00:09", progress: 0.9 },
            ]
        }
        function test_seekWithoutPlayer(data) {
            const b = voice({ attachment: { fileId: "seek", durationMs: 95000 } })
            const time = findChild(b, "voiceTime")
            const wave = findChild(b, "voiceWave")
            compare(time.text, "01:35")
            compare(b.controller.progress, 0)
            mouseClick(wave, data.at * wave.width, wave.height / 2)
            compare(time.text, data.time)
            fuzzyCompare(b.controller.progress, data.progress, 0.01)
            compare(wave.progress, b.controller.progress)
            verify(!b.controller.hasPlayer)
            verify(!b.controller.loading)
        }

        function test_countdown() {
            const b = voice({ session: VoiceWorld.session, attachment: VoiceWorld.voiceA })
            const time = findChild(b, "voiceTime")
            compare(time.text, "00:04")
            // A rate chosen before the first start stays with the player.
            mouseClick(findChild(b, "voiceRate"))
            mouseClick(findChild(b, "voicePlay"))
            tryVerify(function() { return b.controller.playing }, 15000)
            compare(findChild(b, "voicePlayIcon").name, "pause")
            compare(b.controller.rate, 1.5)
            tryVerify(function() { return time.text === "00:02" || time.text === "00:01" }, 15000, "counts down")
            mouseClick(findChild(b, "voicePlay"))
            tryVerify(function() { return !b.controller.playing }, 10000)
            // Paused mid-way: still the remaining time.
            verify(b.controller.hasPlayer)
            verify(b.controller.progress > 0)
            verify(time.text !== "00:04", time.text)
            compare(findChild(b, "voicePlayIcon").name, "play_arrow")
            compare(b.controller.error, "")
        }

        function make(kind, attachment, y) {
            const b = createTemporaryObject(kind === "voice" ? voiceComponent : circleComponent, root,
                                            { session: VoiceWorld.session, attachment: attachment, y: y })
            verify(b)
            return b
        }
        function plays(kind, b) {
            return kind === "voice" ? b.controller.playing : b.controller.playing && !b.controller.paused
        }
        function start(kind, b) {
            mouseClick(findChild(b, kind === "voice" ? "voicePlay" : "circleTap"))
            tryVerify(function() { return plays(kind, b) }, 20000, kind + " plays")
            compare(b.controller.error, "")
        }

        function test_onePlayerAtATime_data() {
            return [
                { tag: "voice B pauses voice A", first: "voice", second: "voice" },
                { tag: "a round video pauses a voice message", first: "voice", second: "circle" },
                { tag: "a voice message pauses a round video", first: "circle", second: "voice" },
            ]
        }
        function test_onePlayerAtATime(data) {
            const a = make(data.first, data.first === "voice" ? VoiceWorld.voiceA : VoiceWorld.circle, 0)
            const b = make(data.second, data.second === "voice" ? VoiceWorld.voiceB : VoiceWorld.circle, 260)
            start(data.first, a)
            if (data.first === "circle")
                tryVerify(function() { return findChild(a, "circlePicture").visible }, 10000, "the disc shows the picture")
            else
                tryVerify(function() { return a.controller.progress > 0 }, 10000, "the first moves on")
            start(data.second, b)
            tryVerify(function() { return !plays(data.first, a) }, 10000, "the first pauses")
            verify(plays(data.second, b))
            if (data.first === "voice") {
                // Paused, not stopped: the play sign again, and the position stays.
                verify(a.controller.hasPlayer)
                verify(a.controller.progress > 0)
                compare(findChild(a, "voicePlayIcon").name, "play_arrow")
            }
        }
    }
}
