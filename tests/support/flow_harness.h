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
#include <QSizeF>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>

class QQuickItem;
class QQuickWindow;

namespace tavo {
struct GstMediaSources;
class NormalLaunch;
class SingleInstance;
class TavoSession;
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
    // A new account on the server: the username, the e-mail <username>@example.org, the display
    // name and the password; its id, 0 when the server refused it.
    qint64 account(const QString &username, const QString &displayName, const QString &password);

    // Starts the program and waits for its window and for the PIN lock to have read its state;
    // false when the root view did not load.
    bool launch();
    // For the launches that follow: runs on the session's history loader before each slice of
    // the older history it reads, and must return (a test holds the loader back with it).
    void setHistorySlicePause(std::function<void()> pause) { _historySlicePause = std::move(pause); }
    // For the launches that follow: runs on the window as soon as the root view has loaded,
    // before the window has drawn anything (a test watches its first frames with it).
    void setWindowWatch(std::function<void(QQuickWindow *)> watch) { _windowWatch = std::move(watch); }
    // For the launches that follow: changes the call media's test sources before each call engine
    // is made (a microphone that does not open, say). Every engine made after the launch takes
    // them, the other clients' too.
    void setCallSources(std::function<void(tavo::GstMediaSources &)> change) { _callSources = std::move(change); }
    // Ends the program (the stores and the server stay).
    void quit();
    // A restart: the program ends and starts again over the same profile and server.
    bool relaunch();

    tavo::NormalLaunch *app() const { return _app.get(); }
    // Links a later start of the program hands over: through the Open call of the program's
    // single-instance object (org.freedesktop.Application), as the session bus delivers it.
    void handOver(const QStringList &links);
    // The requests of this kind the server has received so far.
    int requestsOf(tavo::testserver::Envelope::BodyCase body) const;
    // The PIN lock's idle timer runs by hand here: the lock arms it as in the program, and this
    // fires it at once. False when none is armed.
    bool fireIdleTimer();
    QQuickWindow *window() const;

    // The visible item with this objectName (the top-most when several are); none when there is
    // no such visible item.
    QQuickItem *find(const QString &objectName) const;
    // Every visible item with this objectName, in painting order.
    QList<QQuickItem *> findAll(const QString &objectName) const;
    // How many questions (ConfirmDialog) are shown whose text holds `part`.
    int questionsShown(const QString &part) const;
    // Waits until find() gives one.
    QQuickItem *waitFind(const QString &objectName, int timeoutMs = 10000);
    // Waits until no page transition runs anywhere in the window, no popup is sliding in or out and
    // no layout waits to be placed (an item's position is where a click lands).
    bool waitIdle(int timeoutMs = 5000);
    // Clicks the visible, enabled item at its centre (after any page transition has ended).
    bool click(const QString &objectName, Qt::MouseButton button = Qt::LeftButton);
    // A click of the mouse's button anywhere in the window (the mouse's back button, say).
    bool clickWindow(Qt::MouseButton button);
    // Clicks into the field (a text input, or an item whose `input` is one) and types the text.
    bool type(const QString &objectName, const QString &text);
    // Types the text into whatever has the focus, one key a character.
    void typeKeys(const QString &text);
    // A key press and release on the window, delivered to whatever has the focus.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The back action as a person gives it: "Escape", "Alt+Left", "Back key" or "mouse back
    // button"; false for another way or when the mouse's click could not be made.
    bool goBack(const QString &way);
    // Types the identifier and password into the sign-in screen and presses its button; false
    // when any step could not be done. Whether the sign-in worked is for the test to wait for.
    bool signIn(const QString &identifier, const QString &password);
    // signIn, then waits for the screen it lands on (`landing`, by objectName) and the end of the
    // page transitions: true once the person is in.
    bool signInTo(const QString &identifier, const QString &password, const QString &landing);
    // In the file dialog that `picker` (a DesktopFilePicker) opens, goes to the file's folder and
    // clicks the file's row, as a person would; the dialog, for the test to accept it, or none when
    // no dialog opened or the file did not show.
    QObject *selectInFileDialog(QObject *picker, const QString &file);
    // The `text` of the visible item.
    QString text(const QString &objectName) const;
    bool waitFor(const std::function<bool()> &predicate, int timeoutMs = 10000);
    // Clicks the item at its centre with the mouse's button; false when there is no such visible
    // item. For items without a name of their own (a delegate's part, a bubble's shape).
    bool clickItem(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    // The first item named `objectName` among the visual descendants of `root` (the views a
    // Repeater or a list makes are no QObject children of it), with `visibleOnly` the first
    // visible one; none without one.
    static QQuickItem *descendant(QQuickItem *root, const QString &objectName, bool visibleOnly = false);
    // Whether `item` is at most `most` in size (and not empty), centred across `page`, with its
    // bottom edge `gap` px above the page's bottom (within half a pixel): where a part that
    // places itself at a page's foot (a snack bar) stands. A QINFO line says what differs.
    static bool standsAtBottom(QQuickItem *item, QQuickItem *page, QSizeF most, qreal gap);
    // Keeps a shown snack bar (ui/SnackBar.qml) from going by itself: its timer stops, so that a
    // test acts while it shows however slow the machine is. False for an item without the timer.
    static bool holdSnackBar(QQuickItem *bar);
    // Whether `item` stands whole inside `area` (a list's view, say); a QINFO line says where it
    // stands when it does not.
    static bool standsWithin(QQuickItem *area, QQuickItem *item);
    // Presses Tab (Shift+Tab when not `forward`) until the item named `objectName` has the
    // keyboard's focus, at most `presses` times. After each press it waits until the focus has
    // moved on and rests on an item that keeps it (one whose name starts with `passing` hands it
    // on by itself: a lazily made part's stand-in). False when the item never gets the focus, or
    // when `madeTooEarly` answers true before the press that reaches it.
    bool tabTo(const QString &objectName, bool forward, const std::function<bool()> &madeTooEarly = {},
               const QString &passing = {}, int presses = 60);

    // Another account's own client on the same server, as on a second device: in-memory stores of
    // its own and a plain TavoSession over them, disposed of with the client.
    struct OtherClient {
        OtherClient();
        ~OtherClient();
        tavo::MemoryPrefsStore prefs;
        tavo::MemorySecureStore secure;
        std::unique_ptr<tavo::TavoSession> session;
    };
    // Opens a fresh device session for the account on the server, saves it in a new OtherClient's
    // stores and restores its session from there; waits up to 10 s for it to be online, none
    // when it does not get there.
    std::unique_ptr<OtherClient> otherClient(qint64 accountId, const QString &username);

    // The signed-in shell ("homePlace"); none before signing in.
    QQuickItem *shell() const;
    // The shell's root navigator, the one every screen opens its pages with (also while pages
    // above the shell hide it); none without a shell.
    QObject *navigator() const;
    // Opens the chat the way every screen does, by the root navigator's openChat, and waits for
    // the conversation page and the end of its transition: the page, none when it did not open.
    QQuickItem *openChat(qint64 chatId);
    // Pushes a page of the app's module (its QML type name) on the root navigator, as the
    // screens do (by its pushPage, so the page follows the window's theme), with the navigator
    // and the session, and any further properties; waits for the item named `objectName` and the
    // end of the transition: false when it did not come.
    bool pushPage(const QString &type, const QString &objectName, const QVariantMap &properties = {});
    // Clicks the chat's row in the chats tab and waits for the conversation page of that chat and
    // the end of its transition.
    bool openChatRow(qint64 chatId);
    // The chat of the conversation page on top, after waiting for one; 0 when none is shown.
    qint64 shownChatId();

    // With TAVO_FLOW_SHOTS set to a folder, saves what the window shows there as
    // <name>-light.png and <name>-dark.png, for a person to look at, and goes back to the light
    // theme; does nothing otherwise. The theme changes under whatever is open, which follows it;
    // each theme is given `settleMs` to repaint.
    void shot(const QString &name, int settleMs = 400);

private:
    QTemporaryDir _home;
    QList<QPair<QByteArray, QByteArray>> _savedEnv;
    tavo::MemoryPrefsStore _prefs;
    tavo::MemorySecureStore _secure;
    std::unique_ptr<tavo::testserver::TestServer> _server;
    // The idle timers the PIN lock has armed, by handle; they outlive the program.
    std::map<int, std::function<void()>> _idleTimers;
    int _lastIdleTimer = 0;
    std::unique_ptr<tavo::NormalLaunch> _app;
    std::function<void()> _historySlicePause;
    std::function<void(QQuickWindow *)> _windowWatch;
    std::function<void(tavo::GstMediaSources &)> _callSources;
    // What later starts hand over to, once asked for; it goes with the program.
    std::unique_ptr<tavo::SingleInstance> _instance;
};
