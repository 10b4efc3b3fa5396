/*
 * Runs the program inside the test process and works its window from outside. The constructor
 * points the environment and the process-wide stores at the harness's own, then starts the server,
 * all before launch() builds the program. Items are looked up by walking the visual tree from the
 * window's content item, and the input helpers build on that lookup, mostly after waiting for the
 * window to be at rest. Much of the state is process-wide (environment, shared stores, static
 * drafts), so quit() and the destructor undo it in a fixed order, the program first.
 */
#include "support/flow_harness.h"

#include "app/launch.h"
#include "calls/gst_call_media.h"
#include "app/tavo_app.h"
#include "media/cache.h"
#include "native/single_instance.h"
#include "session/pin_lock.h"
#include "session/session.h"
#include "state_handlers.h"
#include "store/dev_server.h"
#include "store/store.h"
#include "support/qml_warnings.h"
#include "support/wait_task.h"
#include "support/wait_until.h"
#include "text/drafts.h"
#include "theme/theme_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSEngine>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <cmath>

namespace {

// The constructor saves these and the destructor puts them back. A variable the constructor sets
// must also be listed here, or its value stays behind for the next test in the process.
const char *const kProfileVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"};

// Walks depth first and appends a parent before its children, which gives findAll() its order and
// lets find() take the last match.
void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &out)
{
    // An item's isVisible() also takes in its ancestors, so nothing under a hidden item could
    // match and the whole subtree is skipped.
    if (!item || !item->isVisible())
        return;
    if (item->objectName() == objectName)
        out.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, objectName, out);
}

// Goes through hidden items too. The stack view's class is private to Qt Quick Controls, so it is
// recognised by its class name; `busy` is true while its transition runs.
bool anyBusy(QQuickItem *item)
{
    if (!item)
        return false;
    if (item->inherits("QQuickStackView") && item->property("busy").toBool())
        return true;
    for (QQuickItem *child : item->childItems()) {
        if (anyBusy(child))
            return true;
    }
    return false;
}

// A popup (sheet, menu, dialog) still sliding in or out: shown but not yet, or no longer, opened.
// Popups are no items: they hang in the object tree of the item that declares them.
bool anyPopupMoving(QObject *root)
{
    if (!root)
        return false;
    // The search is recursive over QObject children, which is how popups declared deep inside
    // pages are reached from the window.
    const QList<QObject *> all = root->findChildren<QObject *>();
    return std::any_of(all.cbegin(), all.cend(), [](const QObject *o) {
        return o->inherits("QQuickPopup") && o->property("visible").toBool() && !o->property("opened").toBool();
    });
}

void say(const QString &line) { qInfo().noquote() << "flow:" << line; }

} // namespace

// The members `_home`, `_prefs` and `_secure` already exist when this body runs, so their path and
// addresses can be handed out here.
FlowHarness::FlowHarness() : _server(std::make_unique<tavo::testserver::TestServer>())
{
    QmlWarnings::install();
    // A profile of its own: nothing of the person running the tests is read or written.
    for (const char *name : kProfileVariables)
        _savedEnv.append({name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()});
    // The XDG variables are set as well as HOME, because one already set in the environment would
    // win over the default below HOME.
    qputenv("HOME", QFile::encodeName(_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(_home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(_home.filePath(QStringLiteral("cache"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(_home.filePath(QStringLiteral("state"))));
    // QStandardPaths builds the per-application folders from this name, so it is set before
    // anything is launched.
    QCoreApplication::setApplicationName(QStringLiteral("tavo"));
    // The process-wide media cache is made anew, on first use, in this home's data folder.
    tavo::MediaCache::setInstance(nullptr);

    // The shared stores are plain pointers to this harness's members. The destructor has to
    // withdraw them before the members go, and two harnesses must not live at the same time.
    tavo::PrefsStore::setShared(&_prefs);
    tavo::SecureStore::setShared(&_secure);
    tavo::installSessionHooks();
    // The sign-in drafts live for one run of the program.
    tavo::AuthDraft::loginIdentifier.clear();
    tavo::AuthDraft::loginPassword.clear();
    tavo::AuthDraft::registerEmail.clear();
    tavo::AuthDraft::registerNickname.clear();
    tavo::AuthDraft::registerPassword.clear();

    // The handlers are in place before the server listens, so the first connection already meets
    // the stateful server.
    tavo::testserver::enableState(*_server);
    // A constructor cannot return false, so a server that does not start leaves a line in the log
    // and no address is saved.
    if (_server->listen())
        tavo::DevServerOverride::save(_server->wsUrl());
    else
        say(QStringLiteral("the test server did not start"));
}

// Takes things down in the reverse order of their use: the program while its server and stores
// still stand, then the server, then the shared pointers. The temporary home goes last, as a
// member, after this body.
FlowHarness::~FlowHarness()
{
    quit();
    _server.reset();
    // The cache's folder goes with the home.
    tavo::MediaCache::setInstance(nullptr);
    tavo::PrefsStore::setShared(nullptr);
    tavo::SecureStore::setShared(nullptr);
    for (const auto &[name, value] : _savedEnv) {
        // Null means the variable was not set when the harness was made. It is removed again,
        // since setting it to an empty value would be a different state.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

qint64 FlowHarness::account(const QString &username, const QString &displayName, const QString &password)
{
    const std::optional<int64_t> id = tavo::testserver::createAccount(
        *_server, username + QStringLiteral("@example.org"), username, displayName, password);
    if (!id)
        say(QStringLiteral("the server refused the account @%1").arg(username));
    return id.value_or(0);
}

// Everything the program is given (history pause, call media, PIN environment) is set before
// start(). When the start fails `_app` stays set, so another launch() returns false until quit()
// or relaunch() has cleared it.
bool FlowHarness::launch()
{
    if (_app)
        return false;
    _app = std::make_unique<tavo::NormalLaunch>();
    // Passed as a copy: the harness keeps its own for the next launch.
    _app->setHistorySlicePause(_historySlicePause);
    // Calls run on GStreamer's test sources and fake sinks, over the loopback address only.
    _app->setCallMedia([change = _callSources] {
        // Each run begins with fresh test sources, so changes made for one engine do not pile up
        // in the next. `change` was copied at launch, which is why a later setCallSources() waits
        // for the following launch.
        tavo::GstMediaSources sources = tavo::GstMediaSources::testing();
        if (change)
            change(sources);
        return std::make_unique<tavo::GstCallMedia>(sources);
    });
    // Only arming and disarming are replaced; the rest of the standard environment stays. Both
    // functions hold `this`, so the program must end before the harness does.
    tavo::PinLockEnvironment pin = tavo::PinLockEnvironment::standard();
    pin.arm = [this](std::chrono::milliseconds, std::function<void()> fire) {
        // The delay is ignored, as only fireIdleTimer() runs the function. Handles count up from
        // 1, so the highest key in the map is the timer armed last.
        _idleTimers[++_lastIdleTimer] = std::move(fire);
        return _lastIdleTimer;
    };
    pin.disarm = [this](int handle) { _idleTimers.erase(handle); };
    _app->setPinEnvironment(std::move(pin));
    if (!waitTask(_app->start()))
        return false;
    QQuickWindow *shown = window();
    // The start returns before the event loop runs again: nothing has been drawn yet.
    if (shown && _windowWatch)
        _windowWatch(shown);
    // Until the PIN lock has read its state the window is a cover and links wait.
    return shown && QTest::qWaitForWindowExposed(shown)
        && waitFor([] { return tavo::PinLock::instance().ready(); });
}

// Does nothing when no program runs, so relaunch() and the destructor can call it freely. The
// program is destroyed before `_instance`, the object it listens to.
void FlowHarness::quit()
{
    if (!_app)
        return;
    _app.reset();
    _instance.reset();
    // What the program left to be deleted goes now, as it would when its event loop ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Runs what the deletions above have queued, so that it does not reach the next launch.
    QCoreApplication::processEvents();
    tavo::AuthDraft::loginPassword.clear();
    tavo::AuthDraft::registerPassword.clear();
}

// The drafts are static and survive quit() within this process, while a real restart would lose
// them. quit() drops the passwords and this clears the remaining ones.
bool FlowHarness::relaunch()
{
    quit();
    tavo::AuthDraft::loginIdentifier.clear();
    tavo::AuthDraft::registerEmail.clear();
    tavo::AuthDraft::registerNickname.clear();
    return launch();
}

QQuickWindow *FlowHarness::window() const
{
    return _app ? _app->window() : nullptr;
}

QQuickItem *FlowHarness::find(const QString &objectName) const
{
    const QList<QQuickItem *> found = findAll(objectName);
    // In painting order the last one is on top.
    return found.isEmpty() ? nullptr : found.last();
}

QList<QQuickItem *> FlowHarness::findAll(const QString &objectName) const
{
    QList<QQuickItem *> found;
    if (QQuickWindow *shown = window())
        collect(shown->contentItem(), objectName, found);
    return found;
}

void FlowHarness::handOver(const QStringList &links)
{
    // Links handed over while no program runs are dropped, not kept for the next launch.
    if (!_app)
        return;
    if (!_instance) {
        // Nothing is claimed on the bus: the object only takes the calls made here.
        _instance = std::make_unique<tavo::SingleInstance>(QDBusConnection::sessionBus());
        _app->listenTo(*_instance);
    }
    // Called directly, without a trip over the bus. The empty second argument is the interface's
    // platform data.
    _instance->Open(links, {});
}

int FlowHarness::requestsOf(tavo::testserver::Envelope::BodyCase body) const
{
    int n = 0;
    for (const tavo::testserver::Received &r : _server->received())
        n += r.envelope.body_case() == body ? 1 : 0;
    return n;
}

// Counts the visible items named "confirmMessage". An empty `part` is contained in every text and
// so counts them all.
int FlowHarness::questionsShown(const QString &part) const
{
    int n = 0;
    for (const QQuickItem *message : findAll(QStringLiteral("confirmMessage")))
        n += message->property("text").toString().contains(part) ? 1 : 0;
    return n;
}

// Fires only the timer armed last; earlier ones that are still armed stay in the map.
bool FlowHarness::fireIdleTimer()
{
    if (_idleTimers.empty()) {
        say(QStringLiteral("the PIN lock has no idle timer armed"));
        return false;
    }
    const auto last = std::prev(_idleTimers.end());
    // The function is copied out and its entry erased before the call, because it may arm a new
    // timer and so change the map. It also makes each armed timer fire at most once.
    const std::function<void()> fire = last->second;
    _idleTimers.erase(last);
    fire();
    return true;
}

// The pointer is not owned by the caller and is good only until QML destroys the item, so look it
// up again after a page change.
QQuickItem *FlowHarness::waitFind(const QString &objectName, int timeoutMs)
{
    QQuickItem *item = nullptr;
    waitFor([&] { return (item = find(objectName)) != nullptr; }, timeoutMs);
    if (!item)
        say(QStringLiteral("no visible item \"%1\"").arg(objectName));
    return item;
}

bool FlowHarness::waitIdle(int timeoutMs)
{
    // Without a window the condition never holds and the whole timeout passes. After a true result
    // the callers can therefore use window() unchecked.
    const bool idle = waitFor(
        [this] {
            return window() && !anyBusy(window()->contentItem()) && !anyPopupMoving(window())
                && !QQuickTest::qIsPolishScheduled(window());
        },
        timeoutMs);
    if (!idle)
        say(QStringLiteral("a page transition did not end"));
    return idle;
}

// The order matters: an item still sliding has a position that is out of date by the time the
// click lands, so the window comes to rest first, then the item is found, then it has up to 5 s to
// become enabled.
bool FlowHarness::click(const QString &objectName, Qt::MouseButton button)
{
    if (!waitIdle())
        return false;
    QQuickItem *item = waitFind(objectName);
    if (!item)
        return false;
    if (!waitFor([item] { return item->isEnabled(); }, 5000)) {
        say(QStringLiteral("\"%1\" is disabled").arg(objectName));
        return false;
    }
    // Scene coordinates are those of the window's content. An item of 100 x 40 at (20, 300) gives
    // the centre (70, 320).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QQuickWindow *shown = window();
    // A row scrolled out of view still counts as visible, so find() returns it. In a window 300 px
    // high the centre (70, 320) is refused here instead of being clicked where nothing shows.
    if (!QRectF(0, 0, shown->width(), shown->height()).contains(centre)) {
        say(QStringLiteral("\"%1\" lies outside the window").arg(objectName));
        return false;
    }
    QTest::mouseClick(shown, button, Qt::NoModifier, centre.toPoint());
    return true;
}

bool FlowHarness::clickWindow(Qt::MouseButton button)
{
    if (!waitIdle())
        return false;
    QQuickWindow *shown = window();
    // Bottom centre, 8 px above the edge: (200, 592) in a window of 400 x 600. A left click here
    // would act on whatever lies at that spot.
    QTest::mouseClick(shown, button, Qt::NoModifier, QPoint(shown->width() / 2, shown->height() - 8));
    return true;
}

bool FlowHarness::signIn(const QString &identifier, const QString &password)
{
    // Each step runs only when the one before it succeeded, so a missing field never leads to a
    // press of the button.
    return waitFind(QStringLiteral("loginScreen")) && type(QStringLiteral("identifierField"), identifier)
        && type(QStringLiteral("passwordField"), password) && click(QStringLiteral("loginButton"));
}

bool FlowHarness::signInTo(const QString &identifier, const QString &password, const QString &landing)
{
    return signIn(identifier, password) && waitFind(landing) && waitIdle();
}

bool FlowHarness::type(const QString &objectName, const QString &text)
{
    if (!waitIdle())
        return false;
    QQuickItem *item = waitFind(objectName);
    if (!item)
        return false;
    // A composite field exposes its real text input as `input`. That inner item gets the focus, so
    // the check below has to compare against it; without such a property the item itself is used.
    if (auto *input = item->property("input").value<QQuickItem *>())
        item = input;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QQuickWindow *shown = window();
    QTest::mouseClick(shown, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // Keys go to whatever has the focus. Typing before it has moved would put the text into the
    // previous field.
    if (!waitFor([shown, item] { return shown->activeFocusItem() == item; }, 2000)) {
        say(QStringLiteral("\"%1\" did not take the focus").arg(objectName));
        return false;
    }
    // Nothing here empties the field first, so a test that types into a filled field has to clear
    // it itself.
    typeKeys(text);
    return true;
}

void FlowHarness::typeKeys(const QString &text)
{
    QQuickWindow *shown = window();
    if (!shown)
        return;
    for (const QChar c : text) {
        // Printable ASCII, from the space (0x20) to the tilde (0x7e). "a" (0x61) becomes a QTest
        // key, "é" (0xe9) takes the other branch. So does a line break (0x0a), which arrives as an
        // unknown key with text: use key() to press Enter.
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClick(shown, c.toLatin1());
        } else {
            // Beyond ASCII QTest has no key for a window: the text of a key event carries it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(shown, &press);
            QCoreApplication::sendEvent(shown, &release);
        }
    }
}

void FlowHarness::key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (QQuickWindow *shown = window())
        QTest::keyClick(shown, key, modifiers);
}

QObject *FlowHarness::selectInFileDialog(QObject *picker, const QString &file)
{
    // The picker's `dialog` stays null until it has made one, hence the wait before the property
    // is read for use.
    if (!picker || !waitFor([picker] { return picker->property("dialog").value<QObject *>() != nullptr; })) {
        say(QStringLiteral("no file dialog opened"));
        return nullptr;
    }
    QObject *dialog = picker->property("dialog").value<QObject *>();
    const QFileInfo info(file);
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(info.absolutePath()));
    // Only the first row is looked at, so the file must be the first one listed in its folder; a
    // folder of its own is the simplest way. Comparing the URL also tells the new folder's row
    // from the previous folder's, which has the same objectName.
    const bool shown = waitFor([&] {
        QQuickItem *first = find(QStringLiteral("fileDialogDelegate0"));
        return first && first->property("file").toUrl() == QUrl::fromLocalFile(info.absoluteFilePath());
    });
    if (!shown || !waitIdle() || !click(QStringLiteral("fileDialogDelegate0"))) {
        say(QStringLiteral("\"%1\" did not show in the file dialog").arg(info.fileName()));
        return nullptr;
    }
    return dialog;
}

bool FlowHarness::goBack(const QString &way)
{
    if (way == QLatin1String("Escape"))
        key(Qt::Key_Escape);
    else if (way == QLatin1String("Alt+Left"))
        key(Qt::Key_Left, Qt::AltModifier);
    else if (way == QLatin1String("Back key"))
        key(Qt::Key_Back);
    else if (way == QLatin1String("mouse back button"))
        return clickWindow(Qt::BackButton);
    else
        return false;
    // True says that the key was sent, not that anything closed; the test checks the outcome.
    return true;
}

QString FlowHarness::text(const QString &objectName) const
{
    QQuickItem *item = find(objectName);
    // A missing item and an item with an empty text both give an empty string. Use waitFind()
    // first where the difference matters.
    return item ? item->property("text").toString() : QString();
}

bool FlowHarness::waitFor(const std::function<bool()> &predicate, int timeoutMs)
{
    return tavo::test::waitUntil(predicate, timeoutMs);
}

// Clicks at once: unlike click() it does not wait for transitions, for the item to be enabled or
// for its centre to lie within the window. The caller sees to those.
bool FlowHarness::clickItem(QQuickItem *item, Qt::MouseButton button)
{
    QQuickWindow *shown = window();
    if (!shown || !item || !item->isVisible()) {
        say(QStringLiteral("no visible item to click"));
        return false;
    }
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(shown, button, Qt::NoModifier, centre.toPoint());
    return true;
}

bool FlowHarness::standsWithin(QQuickItem *area, QQuickItem *item)
{
    if (!area || !item)
        return false;
    const QRectF inside = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    const QRectF at = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    // Touching edges count as inside, and an item without width or height does not. With an area
    // from 0 to 400 down the scene, a row at 360 that is 40 high passes and one at 380 ends at 420
    // and fails.
    if (inside.contains(at))
        return true;
    say(QStringLiteral("\"%1\" stands at %2,%3 %4x%5, outside %6,%7 %8x%9")
            .arg(item->objectName())
            .arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height())
            .arg(inside.x()).arg(inside.y()).arg(inside.width()).arg(inside.height()));
    return false;
}

// Each round looks at the focus before it presses, so an item that already has it succeeds with no
// key sent and `madeTooEarly` is not asked.
bool FlowHarness::tabTo(const QString &objectName, bool forward, const std::function<bool()> &madeTooEarly,
                        const QString &passing, int presses)
{
    QQuickWindow *shown = window();
    if (!shown)
        return false;
    for (int press = 0; press < presses; ++press) {
        // Kept to compare with after the press: the focus has moved only when it rests on a
        // different item.
        QQuickItem *before = shown->activeFocusItem();
        if (before && before->objectName() == objectName)
            return true;
        if (madeTooEarly && madeTooEarly()) {
            say(QStringLiteral("\"%1\" was made before the keys reached it").arg(objectName));
            return false;
        }
        // Shift+Tab reaches a window as Key_Backtab with the Shift modifier, not as Key_Tab.
        key(forward ? Qt::Key_Tab : Qt::Key_Backtab, forward ? Qt::NoModifier : Qt::ShiftModifier);
        // The focus may land on a `passing` item for a moment, so that does not count as arrived;
        // it has 2 s to move on by itself. If it stays there, or never leaves `before`, the walk
        // fails.
        const bool moved = waitFor([&] {
            QQuickItem *now = shown->activeFocusItem();
            return now && now != before && (passing.isEmpty() || !now->objectName().startsWith(passing));
        }, 2000);
        if (!moved) {
            say(QStringLiteral("the focus did not move on from \"%1\"").arg(before ? before->objectName() : QString()));
            return false;
        }
    }
    // The loop ends right after its last press without looking at the result. With `presses` 1, an
    // item reached by that one key is recognised only here.
    QQuickItem *last = shown->activeFocusItem();
    if (last && last->objectName() == objectName)
        return true;
    say(QStringLiteral("\"%1\" not reached in %2 presses").arg(objectName).arg(presses));
    return false;
}

// Searches depth first, never matches `root` itself, and descends into hidden items even with
// `visibleOnly`, which filters only the match. That is how navigator() finds a shell hidden by
// other pages.
QQuickItem *FlowHarness::descendant(QQuickItem *root, const QString &objectName, bool visibleOnly)
{
    if (!root)
        return nullptr;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == objectName && (!visibleOnly || child->isVisible()))
            return child;
        if (QQuickItem *found = descendant(child, objectName, visibleOnly))
            return found;
    }
    return nullptr;
}

bool FlowHarness::standsAtBottom(QQuickItem *item, QQuickItem *page, QSizeF most, qreal gap)
{
    if (!item || !page) {
        say(QStringLiteral("no item or no page to measure"));
        return false;
    }
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
    // Half a pixel of tolerance, since centring an odd width in an even one ends on a fraction:
    // 301 in 400 starts at 49.5.
    const auto near = [](qreal a, qreal b) { return std::abs(a - b) <= 0.5; };
    // Every deviation is gathered before reporting, so one log line tells all that is wrong with
    // the placement.
    QStringList wrong;
    if (box.isEmpty())
        wrong << QStringLiteral("it is empty");
    if (box.width() > most.width() + 0.5 || box.height() > most.height() + 0.5)
        wrong << QStringLiteral("it is larger than %1 x %2").arg(most.width()).arg(most.height());
    if (!near(box.center().x(), area.center().x()))
        wrong << QStringLiteral("it is not centred across the page");
    // Scene y grows downwards, so the distance is the page's bottom minus the item's. A page
    // ending at 600 and a bar ending at 588 give 12.
    if (!near(area.bottom() - box.bottom(), gap))
        wrong << QStringLiteral("it stands %1 px above the page's bottom, not %2")
                     .arg(area.bottom() - box.bottom())
                     .arg(gap);
    if (wrong.isEmpty())
        return true;
    say(QStringLiteral("\"%1\" at %2,%3 %4 x %5 in a page at %6,%7 %8 x %9: %10")
            .arg(item->objectName())
            .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
            .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())
            .arg(wrong.join(QStringLiteral("; "))));
    return false;
}

bool FlowHarness::holdSnackBar(QQuickItem *bar)
{
    // A QML Timer is no visual item, so it is found among the QObject children and not among
    // childItems(). Only direct children are searched.
    const QList<QObject *> children = bar ? bar->children() : QList<QObject *>();
    for (QObject *child : children) {
        // The timer is recognised by having both properties; the first such child is stopped.
        if (child->property("interval").isValid() && child->property("running").isValid()) {
            child->setProperty("running", false);
            return true;
        }
    }
    say(QStringLiteral("no snack bar's timer to hold"));
    return false;
}

// Defined here because the header only declares TavoSession, and the unique_ptr member needs the
// complete type to be destroyed.
FlowHarness::OtherClient::OtherClient() = default;

FlowHarness::OtherClient::~OtherClient()
{
    // Runs before any member is destroyed, so the session is disposed of while its stores still
    // exist. `session` is declared last in the struct and therefore also goes before them.
    if (session)
        session->dispose();
}

// The client is made on the heap because its session's store holds pointers to `prefs` and
// `secure`; handing the unique_ptr on does not move them.
std::unique_ptr<FlowHarness::OtherClient> FlowHarness::otherClient(qint64 accountId, const QString &username)
{
    auto client = std::make_unique<OtherClient>();
    const tavo::testserver::DeviceSession &device = tavo::testserver::openDeviceSession(*_server, accountId);
    tavo::SavedAuth record;
    record.urls = {_server->wsUrl()};
    record.access = device.accessToken;
    record.refresh = device.refreshToken;
    record.accountId = accountId;
    record.username = username;
    record.sessionId = device.sessionId;
    // This store only writes the record. The session below gets a store of its own over the same
    // memory and finds the record there, so it comes up by restoring a saved sign-in and not by a
    // login.
    tavo::PrefsTavoStore store(&client->prefs, &client->secure);
    waitTask(store.saveAuth(record));
    client->session = std::make_unique<tavo::TavoSession>(
        std::make_unique<tavo::PrefsTavoStore>(&client->prefs, &client->secure));
    waitTask(client->session->restore());
    if (!waitFor([&] { return client->session->state() == tavo::SessionState::online; }, 10000)) {
        say(QStringLiteral("the other client of @%1 did not get online").arg(username));
        return nullptr;
    }
    return client;
}

QQuickItem *FlowHarness::shell() const
{
    // Finds the shell only while it is visible. With pages above it use navigator(), which looks
    // through hidden items as well.
    return find(QStringLiteral("homePlace"));
}

QObject *FlowHarness::navigator() const
{
    // The shell stays below the pages it opened (hidden there), with its navigator.
    QQuickItem *home = window() ? descendant(window()->contentItem(), QStringLiteral("homePlace")) : nullptr;
    return home ? home->property("nav").value<QObject *>() : nullptr;
}

bool FlowHarness::pushPage(const QString &type, const QString &objectName, const QVariantMap &properties)
{
    QObject *nav = navigator();
    QQmlEngine *engine = nav ? qmlEngine(nav) : nullptr;
    if (!engine || !nav || !_app || !_app->session()) {
        say(QStringLiteral("no navigator to push %1 on").arg(type));
        return false;
    }
    // The window is the component's parent, so it outlives this call, as the page made from it
    // needs, and goes with the window.
    auto *component = new QQmlComponent(engine, window());
    // A type "ExamplePage" gives a document that imports Tavo and holds just "ExamplePage {}". The
    // data is passed in directly, so the URL need not exist; it names the document in error
    // messages.
    component->setData("import Tavo\n" + type.toUtf8() + " {}\n", QUrl(QStringLiteral("qrc:/flow/open.qml")));
    // The program keeps its own objects; the script engine must not take them over.
    QJSEngine::setObjectOwnership(_app->session(), QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(nav, QJSEngine::CppOwnership);
    QJSEngine::setObjectOwnership(component, QJSEngine::CppOwnership);
    QJSValue props = engine->newObject();
    props.setProperty(QStringLiteral("nav"), engine->newQObject(nav));
    props.setProperty(QStringLiteral("session"), engine->newQObject(_app->session()));
    // Set after `nav` and `session`, so an entry of the same name in `properties` replaces them.
    for (auto it = properties.begin(); it != properties.end(); ++it)
        props.setProperty(it.key(), engine->toScriptValue(it.value()));
    QJSValue navJs = engine->newQObject(nav);
    // The method is called with the navigator as its `this`. Only a script error shows in the
    // result; a page that fails to appear is caught by the wait at the end.
    const QJSValue pushed = navJs.property(QStringLiteral("pushPage")).callWithInstance(
        navJs, {engine->newQObject(component), props});
    if (pushed.isError()) {
        say(QStringLiteral("pushing %1 failed: %2 %3").arg(type, pushed.toString(), component->errorString()));
        return false;
    }
    return waitFind(objectName) && waitIdle();
}

QQuickItem *FlowHarness::openChat(qint64 chatId)
{
    QObject *nav = navigator();
    QVariant page;
    // A QML function without type annotations takes and returns QVariant, so both the argument and
    // the result have to be declared as such for the call to match.
    if (!nav || !QMetaObject::invokeMethod(nav, "openChat", Q_RETURN_ARG(QVariant, page), Q_ARG(QVariant, chatId))) {
        say(QStringLiteral("the navigator could not open chat %1").arg(chatId));
        return nullptr;
    }
    if (!waitFind(QStringLiteral("chatScreen")) || !waitIdle())
        return nullptr;
    return qobject_cast<QQuickItem *>(page.value<QObject *>());
}

bool FlowHarness::openChatRow(qint64 chatId)
{
    // shownChatId() waits for a conversation page and reads its chat once, so a page of another
    // chat makes this false.
    return click(QStringLiteral("chatRow_%1").arg(chatId)) && shownChatId() == chatId && waitIdle();
}

qint64 FlowHarness::shownChatId()
{
    QQuickItem *page = waitFind(QStringLiteral("chatScreen"));
    // An item without a `chatId` property also gives 0.
    return page ? page->property("chatId").toLongLong() : 0;
}

void FlowHarness::shot(const QString &name, int settleMs)
{
    const QString folder = qEnvironmentVariable("TAVO_FLOW_SHOTS");
    if (folder.isEmpty() || !window())
        return;
    QDir().mkpath(folder);
    using Mode = tavo::ThemeController::Mode;
    for (const Mode mode : {Mode::light, Mode::dark}) {
        tavo::AppContext::I().theme->set(mode);
        // The wait runs the event loop, which lets the new theme's bindings and animations take
        // effect before the picture is taken.
        QTest::qWait(settleMs);
        const QString theme = mode == Mode::dark ? QStringLiteral("dark") : QStringLiteral("light");
        window()->grabWindow().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(name, theme)));
    }
    // Light is set whatever the theme was before, so a test that needs the dark theme has to set
    // it again after a shot.
    tavo::AppContext::I().theme->set(Mode::light);
    QTest::qWait(300);
}
