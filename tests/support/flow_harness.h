#pragma once

// The program's real window in a test. `launch()` runs the normal launch exactly as the process
// entry does (tavo::NormalLaunch: the same engine set-up, TavoApp.qml, the real controllers and
// TavoSession) against the stateful protocol test server on 127.0.0.1, in a profile of its own:
// temporary HOME and XDG folders, in-memory preferences and secure stores, and the server's
// address as the user's own server. Run it offscreen (QT_QPA_PLATFORM=offscreen).
//
// Items are found by objectName among the visible ones; clicks and keys go through QTest to the
// window, at the item's centre, as a person's would. Every QML warning fails the test
// (support/qml_warnings.h). One harness per test function:
//
//   FlowHarness flow;
//   QVERIFY(flow.launch());
//   QVERIFY(flow.type("identifierField", "@ann"));
//   QVERIFY(flow.click("loginButton"));
//   QVERIFY(flow.waitFind("homePlace"));
//
// The helpers return false (after a QINFO line saying why) instead of failing, so a test wraps
// them in QVERIFY.

#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "test_server.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QQuickItem;
class QQuickWindow;

namespace tavo {
class NormalLaunch;
}

class FlowHarness {
public:
    FlowHarness();
    ~FlowHarness();
    FlowHarness(const FlowHarness &) = delete;
    FlowHarness &operator=(const FlowHarness &) = delete;

    tavo::testserver::TestServer &server() { return *_server; }
    tavo::MemoryPrefsStore &prefs() { return _prefs; }
    tavo::MemorySecureStore &secure() { return _secure; }
    QString home() const { return _home.path(); }

    // Starts the program and waits for its window; false when the root view did not load.
    bool launch();
    // Ends the program (the stores and the server stay).
    void quit();
    // A restart: the program ends and starts again over the same profile and server.
    bool relaunch();

    tavo::NormalLaunch *app() const { return _app.get(); }
    QQuickWindow *window() const;

    // The visible item with this objectName (the top-most when several are); none when there is
    // no such visible item.
    QQuickItem *find(const QString &objectName) const;
    // Waits until find() gives one.
    QQuickItem *waitFind(const QString &objectName, int timeoutMs = 10000);
    // Waits until no page transition runs anywhere in the window.
    bool waitIdle(int timeoutMs = 5000);
    // Clicks the visible, enabled item at its centre (after any page transition has ended).
    bool click(const QString &objectName, Qt::MouseButton button = Qt::LeftButton);
    // A click of the mouse's button anywhere in the window (the mouse's back button, say).
    bool clickWindow(Qt::MouseButton button);
    // Clicks into the field (a text input, or an item whose `input` is one) and types the text.
    bool type(const QString &objectName, const QString &text);
    // A key press and release on the window, delivered to whatever has the focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Types the identifier and password into the sign-in screen and presses its button; false
    // when any step could not be done. Whether the sign-in worked is for the test to wait for.
    bool signIn(const QString &identifier, const QString &password);
    // The `text` of the visible item.
    QString text(const QString &objectName) const;
    bool waitFor(const std::function<bool()> &predicate, int timeoutMs = 10000);

private:
    QTemporaryDir _home;
    QList<QPair<QByteArray, QByteArray>> _savedEnv;
    tavo::MemoryPrefsStore _prefs;
    tavo::MemorySecureStore _secure;
    std::unique_ptr<tavo::testserver::TestServer> _server;
    std::unique_ptr<tavo::NormalLaunch> _app;
};
