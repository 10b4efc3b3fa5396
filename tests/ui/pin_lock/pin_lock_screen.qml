import QtQuick
import QtQuick.Controls
import QtTest
import Tavo
import TavoPinTest

// The PIN lock screen over a real PinLock: what the keys do, the lock-out countdown, one check at
// a time, the keyboard, the keys that do nothing, the biometric attempt and its prompt.
Item {
    id: testRoot
    width: 480
    height: 760

    readonly property var theme: ({ primary: "#3390ec", surface: "#ffffff", onSurface: "#1a1c1e",
                                     onSurfaceVariant: "#5f6b76", error: "#ba1a1a", fieldFill: "#f1f3f5" })

    Component {
        id: screenComponent
        PinLockScreen { anchors.fill: parent; theme: testRoot.theme; lock: PinWorld.lock }
    }
    Component {
        id: page
        Rectangle { property string label; objectName: "page-" + label }
    }
    Component {
        id: switcherComponent
        RootSwitcher {
            anchors.fill: parent
            placeKey: "42"
            placeComponent: Component { Rectangle { property string placeKey; objectName: "place" } }
            lockComponent: screenComponent
        }
    }

    TestCase {
        name: "PinLockScreen"
        when: windowShown

        function makeScreen(pin, biometry) {
            PinWorld.fresh(pin || "1234", biometry || false)
            const s = createTemporaryObject(screenComponent, testRoot)
            verify(s !== null)
            tryVerify(function() { return s.controller !== null })
            return s
        }
        function key(s, label) {
            const name = label === "⌫" ? "erase" : label === "✓" ? "enter" : label
            const k = findChild(s, "pinKey_" + name)
            verify(k !== null, "key " + label)
            return k
        }
        function tap(s, labels) {
            for (let i = 0; i < labels.length; ++i)
                mouseClick(key(s, labels[i]))
        }
        function message(s) { return findChild(s, "pinMessage").text }

        function test_title() {
            const s = makeScreen()
            compare(findChild(s, "pinTitle").text, "Tavo заблокирован")
            compare(message(s), "Введите код-пароль")
            compare(s.controller.typedCount, 0)
            verify(!findChild(s, "pinBiometryButton").visible)
        }

        function test_threeDigitsThenEnterDoNothing() {
            const s = makeScreen()
            tap(s, ["1", "2", "3", "✓"])
            compare(s.controller.typedCount, 3)
            verify(!s.controller.busy)
            wait(50)
            compare(message(s), "Введите код-пароль")
            compare(PinWorld.attempts(), "0")
        }

        function test_ninthDigitIgnored() {
            const s = makeScreen()
            tap(s, ["1", "2", "3", "4", "5", "6", "7", "8"])
            compare(s.controller.typedCount, 8)
            compare(findChild(s, "pinDots").children.length - 1, 8)   // the dots and their Repeater
            tap(s, ["9"])
            compare(s.controller.typedCount, 8)
            // The eighth digit alone checks nothing.
            compare(PinWorld.attempts(), "0")
        }

        function test_eraseClearsError() {
            const s = makeScreen()
            tap(s, ["⌫"])
            compare(s.controller.typedCount, 0)
            tap(s, ["9", "9", "9", "9", "✓"])
            tryCompare(s.controller, "errorText", "Неверный код")
            compare(s.controller.typedCount, 0)
            compare(PinWorld.attempts(), "1")
            tap(s, ["⌫"])
            compare(s.controller.errorText, "")
            compare(message(s), "Введите код-пароль")
        }

        function test_lockOutTextStaysWhileKeysAreDisabled() {
            const s = makeScreen()
            for (let i = 0; i < 3; ++i) {
                tap(s, ["0", "0", "0", "0", "✓"])
                tryVerify(function() { return !s.controller.busy && s.controller.errorText !== "" })
            }
            const text = "Слишком много попыток — подождите 30 с"
            compare(message(s), text)
            compare(s.controller.lockoutSeconds, 30)
            verify(!key(s, "1").enabled)
            verify(!key(s, "✓").enabled)
            // Typing from the keyboard does nothing either.
            keyClick(Qt.Key_5)
            compare(s.controller.typedCount, 0)

            PinWorld.advance(10000)
            tryCompare(s.controller, "lockoutSeconds", 20, 2500)
            compare(message(s), text)
            verify(!key(s, "1").enabled)

            PinWorld.advance(20000)
            tryCompare(s.controller, "lockoutSeconds", 0, 2500)
            verify(key(s, "1").enabled)
            compare(message(s), text)
            tap(s, ["1"])
            compare(message(s), "Введите код-пароль")
            compare(PinWorld.attempts(), "3")
        }

        function test_openedDuringLockOut() {
            PinWorld.fresh("1234", false)
            PinWorld.lockOutFor(45)
            const s = createTemporaryObject(screenComponent, testRoot)
            tryCompare(s.controller, "lockoutSeconds", 45)
            compare(message(s), "Введите код-пароль")
            verify(!key(s, "0").enabled)
            verify(!key(s, "⌫").enabled)
        }

        function test_twoQuickEntersCountOneAttempt() {
            const s = makeScreen()
            tap(s, ["5", "5", "5", "5"])
            const enter = key(s, "✓")
            mouseClick(enter)
            verify(s.controller.busy)
            mouseClick(enter)
            keyClick(Qt.Key_Return)
            tryVerify(function() { return !s.controller.busy })
            compare(s.controller.errorText, "Неверный код")
            compare(PinWorld.attempts(), "1")
        }

        function test_keyboardDigitsAndEnter() {
            const s = makeScreen("2580")
            keyClick(Qt.Key_2); keyClick(Qt.Key_5); keyClick(Qt.Key_9)
            compare(s.controller.typedCount, 3)
            keyClick(Qt.Key_Backspace)
            compare(s.controller.typedCount, 2)
            keyClick(Qt.Key_8); keyClick(Qt.Key_0)
            keyClick(Qt.Key_Escape)          // nothing
            compare(s.controller.typedCount, 4)
            verify(PinWorld.lock.locked)
            keyClick(Qt.Key_Enter)
            tryVerify(function() { return !PinWorld.lock.locked })
            compare(s.controller.typedCount, 0)
            compare(PinWorld.attempts(), "0")
        }

        // In the root page: Escape and the mouse's back button leave the lock and the pages
        // beneath it alone; the lock page takes the keyboard.
        function test_escapeAndBackDoNothing() {
            PinWorld.fresh("1234", false)
            const sw = createTemporaryObject(switcherComponent, testRoot)
            tryCompare(sw.stack, "busy", false)
            sw.stack.push(page, { label: "chat" }, StackView.Immediate)
            sw.locked = true
            const s = findChild(sw, "pinLockScreen")
            verify(s !== null)
            tryVerify(function() { return s.controller !== null })
            keyClick(Qt.Key_7)
            compare(s.controller.typedCount, 1)
            keyClick(Qt.Key_Escape)
            mouseClick(s, 10, 10, Qt.BackButton)
            keyClick(Qt.Key_Back)
            compare(sw.stack.depth, 2)
            compare(s.controller.typedCount, 1)
            verify(findChild(sw, "pinLockScreen") !== null)
        }

        function test_coverShowsNoKeypad() {
            PinWorld.fresh("1234", false)
            const s = createTemporaryObject(screenComponent, testRoot, { cover: true })
            wait(50)
            compare(findChild(s, "pinKeypad"), null)
            compare(s.controller, null)
            s.cover = false
            tryVerify(function() { return findChild(s, "pinKeypad") !== null })
        }

        function test_biometryOnFirstFrameAndItsPrompt() {
            const s = makeScreen("1234", true)
            verify(findChild(s, "pinBiometryButton").visible)
            // Once, by itself, after the first frame; its prompt shows with a way out.
            tryCompare(PinWorld, "biometryAsked", 1)
            const prompt = findChild(s, "pinBiometryPrompt")
            tryVerify(function() { return prompt.visible })
            mouseClick(findChild(s, "pinBiometryCancel"))
            tryVerify(function() { return !prompt.visible })
            verify(PinWorld.lock.locked)
            wait(100)
            compare(PinWorld.biometryAsked, 1)

            // The button asks again; a success opens the lock.
            mouseClick(findChild(s, "pinBiometryButton"))
            tryCompare(PinWorld, "biometryAsked", 2)
            PinWorld.answerBiometry(true)
            tryVerify(function() { return !PinWorld.lock.locked })
        }

        function test_noBiometryNoPrompt() {
            const s = makeScreen("1234", false)
            wait(100)
            compare(PinWorld.biometryAsked, 0)
            verify(!findChild(s, "pinBiometryPrompt").visible)
        }
    }
}
