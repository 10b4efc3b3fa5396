import QtQuick
import QtQuick.Controls
import QtTest
import Tavo
import TavoCallTest

// The call overlay around a place of the root switcher, as the program has it, over a real call
// engine (the peer is a second session): the page comes with a call and goes to the pill when
// minimised (by its button or Escape) and back from it; the pill hides while the call's chat is on
// screen and while locked; a page popped while wanted comes back; an ended call keeps its page
// until idle and shows no pill. The page's incoming body, its busy controls and its protection
// sheet; the conversation's banner; the handset glyph's shift.
Item {
    id: top
    width: 800
    height: 600

    Component {
        id: place
        CallOverlayHost {
            property string placeKey
            objectName: "host"
            session: CallWorld.session
            nav: switcher.stack
            locked: switcher.locked
            Rectangle { anchors.fill: parent; objectName: "home"; color: "white" }
        }
    }
    RootSwitcher {
        id: switcher
        anchors.fill: parent
        placeKey: "home"
        placeComponent: place
        lockComponent: Component { Rectangle { objectName: "lockPage"; color: "black" } }
    }

    Component {
        id: bannerComponent
        ActiveCallBanner { width: 400; session: CallWorld.session }
    }
    Component {
        id: handsetComponent
        CallHandsetIcon {}
    }

    TestCase {
        name: "CallPages"
        when: windowShown

        function init() {
            top.Window.window.requestActivate()
            tryCompare(switcher.stack, "depth", 1)
        }
        function cleanup() {
            switcher.locked = false
            CallWorld.reset()
            tryCompare(switcher.stack, "depth", 1)
            tryCompare(switcher.stack, "busy", false)
        }

        // The call page once it is the top page and its push has ended.
        function page() {
            tryVerify(function() {
                const item = switcher.stack.currentItem
                return item && item.objectName === "callScreen" && !switcher.stack.busy
            }, 5000)
            return switcher.stack.currentItem
        }
        // The first visible item of that name under `root`, searching the visual tree.
        function visibleNamed(root, name) {
            if (!root)
                return null
            const kids = root.children || []
            for (let i = 0; i < kids.length; ++i) {
                const kid = kids[i]
                if (kid.objectName === name && kid.visible)
                    return kid
                const found = visibleNamed(kid, name)
                if (found)
                    return found
            }
            return null
        }
        function pill() { return visibleNamed(top.Overlay.overlay, "callPill") }
        function pillLabel() {
            const p = pill()
            const label = p ? visibleNamed(p, "callPillLabel") : null
            return label ? label.text : ""
        }
        function named(name) {
            let found = null
            tryVerify(function() { found = visibleNamed(page(), name); return found !== null }, 5000, name)
            return found
        }

        function test_minimiseAndRestore() {
            CallWorld.call(false)
            const p = page()
            compare(p.controller.phase, "outgoing")
            compare(named("callStatus").text, "Вызов…")
            compare(named("callEndButton").label, "Завершить")
            verify(pill() === null)

            mouseClick(named("callMinimizeButton"))
            verify(CallWorld.minimized())
            tryCompare(switcher.stack, "depth", 1)
            tryVerify(function() { return pill() !== null })
            compare(pillLabel(), "BORIS")

            mouseClick(visibleNamed(pill(), "callPillCard"))
            verify(!CallWorld.minimized())
            page()
            tryVerify(function() { return pill() === null })
        }

        function test_escapeMinimises() {
            CallWorld.call(true)
            page()
            keyClick(Qt.Key_Escape)
            verify(CallWorld.minimized())
            tryCompare(switcher.stack, "depth", 1)
            tryVerify(function() { return pill() !== null })
            compare(CallWorld.phase(), "outgoing")
        }

        function test_pillShowsTheRunningTime() {
            CallWorld.call(false)
            page()
            CallWorld.peerAccepts()
            page().controller.minimize()
            tryVerify(function() { return pill() !== null })
            compare(pillLabel(), "BORIS · 0:00:00")
            CallWorld.advance(65000)
            // The pill's one-second ticker repaints it.
            tryVerify(function() { return pillLabel() === "BORIS · 0:01:05" }, 3000)
        }

        function test_callsChatOnScreenHidesThePill() {
            CallWorld.call(false)
            page().controller.minimize()
            tryVerify(function() { return pill() !== null })
            CallWorld.openChat(true)
            tryVerify(function() { return pill() === null })
            CallWorld.openChat(false)
            tryVerify(function() { return pill() !== null })
        }

        function test_poppedPageComesBack() {
            CallWorld.call(false)
            const first = page()
            switcher.stack.pop()
            tryVerify(function() {
                const item = switcher.stack.currentItem
                return item && item.objectName === "callScreen" && item !== first
            })
            compare(switcher.stack.depth, 2)
        }

        function test_endedWhileMinimised() {
            CallWorld.call(false)
            CallWorld.peerAccepts()
            page().controller.minimize()
            tryVerify(function() { return pill() !== null })
            CallWorld.peerHangsUp()
            compare(CallWorld.phase(), "ended")
            tryVerify(function() { return pill() === null })
            compare(switcher.stack.depth, 1)
        }

        function test_endedPageStaysUntilIdle() {
            CallWorld.call(false)
            page()
            CallWorld.peerAccepts()
            CallWorld.peerHangsUp()
            compare(named("callStatus").text, "Звонок завершён")
            compare(named("callEndButton").label, "Закрыть")
            // Once the active body has faded out: no top bar, no controls.
            tryVerify(function() { return visibleNamed(page(), "callMinimizeButton") === null })
            verify(visibleNamed(page(), "callControl_mic") === null)
            // Back does nothing now.
            keyClick(Qt.Key_Escape)
            verify(!CallWorld.minimized())
            compare(switcher.stack.depth, 2)
            CallWorld.advance(1500)
            tryCompare(switcher.stack, "depth", 1)
        }

        function test_lockedCallRunsBeneath() {
            switcher.locked = true
            CallWorld.ring(false)
            // The page is pushed beneath the lock; nothing ends or mutes the call.
            tryCompare(switcher.stack, "depth", 2)
            compare(CallWorld.phase(), "incoming")
            switcher.locked = false
            compare(page().controller.phase, "incoming")
            page().controller.minimize()
            tryVerify(function() { return pill() !== null })
            switcher.locked = true
            tryVerify(function() { return pill() === null })
            compare(CallWorld.phase(), "incoming")
            verify(!CallWorld.micMuted())
            switcher.locked = false
            tryVerify(function() { return pill() !== null })
        }

        function test_incomingAnswered() {
            CallWorld.ring(true)
            page()
            compare(named("callKindLine").text, "Входящий видеозвонок…")
            compare(named("callAvatarLetter").text, "B")
            verify(visibleNamed(page(), "callEndButton") === null)
            mouseClick(named("callAcceptButton"))
            tryCompare(page().controller, "phase", "active")
            tryCompare(named("callStatus"), "text", "00:00")
        }

        function test_busyControls() {
            CallWorld.call(true)
            page()
            CallWorld.peerAccepts()
            CallWorld.holdCamera(true)
            mouseClick(named("callControl_camera"))
            tryVerify(function() { return CallWorld.mediaBusy() })
            compare(named("callStatus").text, "Настраиваем видео…")
            for (const key of ["camera", "flip", "screen"])
                verify(visibleNamed(named("callControl_" + key), "callControlBusy") !== null, key)
            verify(visibleNamed(named("callControl_mic"), "callControlBusy") === null)
            // The microphone works meanwhile; the camera's second press is dropped.
            mouseClick(named("callControl_mic"))
            verify(CallWorld.micMuted())
            mouseClick(named("callControl_camera"))
            CallWorld.holdCamera(false)
            tryVerify(function() { return !CallWorld.mediaBusy() })
            verify(!CallWorld.cameraOn())
            tryCompare(named("callControl_camera"), "label", "Вкл. камеру")
        }

        function test_securitySheet() {
            CallWorld.call(false)
            page()
            mouseClick(named("callSecurityButton"))
            const sheet = visibleNamed(top.Overlay.overlay, "callSecuritySheet") || findChild(page(), "callSecuritySheet")
            verify(sheet !== null)
            tryCompare(sheet, "opened", true)
            compare(sheet.connection, "Соединение: устанавливается…")
            compare(findChild(sheet.contentItem, "callSecurityRow0").text,
                    "Разговор идёт напрямую между устройствами (P2P): медиа не проходит через сервер.")
            sheet.close()
            tryCompare(sheet, "visible", false)
            // Connected through a relay, the first row says so; the other rows stay.
            CallWorld.peerAccepts()
            CallWorld.connectsThroughRelay()
            mouseClick(named("callSecurityButton"))
            tryCompare(sheet, "opened", true)
            compare(findChild(sheet.contentItem, "callSecurityRow0").text,
                    "Соединение идёт через ретранслятор (TURN): он пересылает зашифрованные пакеты, но не видит содержимого.")
            compare(findChild(sheet.contentItem, "callSecurityRow1").text, "Медиа шифруется транспортно — DTLS-SRTP, стандарт WebRTC.")
            compare(sheet.connection, "Соединение: Connected")
            sheet.close()
            tryCompare(sheet, "visible", false)
        }

        function test_banner() {
            const banner = createTemporaryObject(bannerComponent, top, { chatId: CallWorld.chatId })
            const other = createTemporaryObject(bannerComponent, top, { chatId: CallWorld.chatId + 1000 })
            verify(!banner.visible)
            CallWorld.call(true)
            tryCompare(banner, "visible", true)
            verify(!other.visible)
            compare(banner.controller.statusText, "Вызов…")
            compare(banner.controller.peerName, "BORIS")
            CallWorld.peerAccepts()
            compare(banner.controller.statusText, "Разговор · 0:00:00")
            page().controller.minimize()
            banner.controller.restore()
            verify(!CallWorld.minimized())
            mouseClick(visibleNamed(banner, "activeCallHangUp"))
            compare(CallWorld.phase(), "ended")
            tryCompare(banner, "visible", false)
        }

        function test_handsetShift_data() {
            return [{ tag: "round buttons", size: 32, shift: -4.8 },
                    { tag: "pill", size: 20, shift: -3 },
                    { tag: "banner", size: 22, shift: -3.3 }]
        }
        function test_handsetShift(data) {
            const handset = createTemporaryObject(handsetComponent, top, { size: data.size })
            compare(handset.width, data.size)
            const glyph = findChild(handset, "handsetGlyph")
            fuzzyCompare(glyph.x, data.shift, 1e-9)
            compare(glyph.y, 0)
        }
    }
}
