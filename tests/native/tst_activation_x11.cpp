// The raise with a later start's startup id on X11, in an X server of the test's own (xvfb-run,
// no window manager), watched from the root window as a window manager and a launcher watch it:
// the window names the start (_NET_STARTUP_ID), the activation request carries the time of the
// click that made the start (_NET_ACTIVE_WINDOW, from an application), and the start's busy
// feedback ends ("remove: ID=..."), each once; a raise without a token sends neither.

#include "native/activation_token.h"
#include "support/test_main.h"

#include <QGuiApplication>
#include <QHash>
#include <QTest>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace tavo;

namespace {

// A connection of the test's own that hears the client messages sent to the root window.
class RootWatcher {
public:
    struct Activation {
        xcb_window_t window;
        quint32 source;
        quint32 time;
    };
    QList<Activation> activations;
    // Complete startup-notification messages, by the window that sent them.
    QList<QPair<xcb_window_t, QByteArray>> startupMessages;

    RootWatcher() : _c(xcb_connect(nullptr, nullptr)) {}
    ~RootWatcher() { xcb_disconnect(_c); }

    bool start()
    {
        if (xcb_connection_has_error(_c))
            return false;
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        _active = atom("_NET_ACTIVE_WINDOW");
        _begin = atom("_NET_STARTUP_INFO_BEGIN");
        _more = atom("_NET_STARTUP_INFO");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(_c, _root, XCB_CW_EVENT_MASK, &mask);
        roundTrip(_c);
        return true;
    }

    // Everything the program's connection sent so far has arrived here: the X server answers a
    // request only after what it did before, and it did the program's requests first.
    void sync()
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        roundTrip(x11->connection());
        roundTrip(_c);
        while (xcb_generic_event_t *event = xcb_poll_for_event(_c)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
                take(*reinterpret_cast<xcb_client_message_event_t *>(event));
            std::free(event);
        }
    }

    QByteArray property(xcb_window_t window, const char *name)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

private:
    static void roundTrip(xcb_connection_t *c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    void take(const xcb_client_message_event_t &message)
    {
        if (message.type == _active && message.format == 32) {
            activations.append({message.window, message.data.data32[0], message.data.data32[1]});
        } else if ((message.type == _begin || message.type == _more) && message.format == 8) {
            QByteArray &partial = _partial[message.window];
            if (message.type == _begin)
                partial.clear();
            const char *piece = reinterpret_cast<const char *>(message.data.data8);
            const qsizetype length = qsizetype(strnlen(piece, 20));
            partial.append(piece, length);
            if (length < 20)
                startupMessages.append({message.window, _partial.take(message.window)});
        }
    }

    xcb_connection_t *_c;
    xcb_window_t _root = XCB_WINDOW_NONE;
    xcb_atom_t _active = XCB_ATOM_NONE, _begin = XCB_ATOM_NONE, _more = XCB_ATOM_NONE;
    QHash<xcb_window_t, QByteArray> _partial;
};

} // namespace

class TestActivationX11 : public QObject {
    Q_OBJECT

    RootWatcher _watcher;

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (the test runs under xvfb-run with QT_QPA_PLATFORM=xcb)");
        QVERIFY(currentWindowSystem() == WindowSystem::x11);
        QVERIFY(_watcher.start());
    }

    void raiseWithStartupId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("time"); // -1: the id has none
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("launcher's id") << "launcher/tavo/812-0-host_TIME4711" << qint64(4711)
                                       << QByteArray("remove: ID=\"launcher/tavo/812-0-host_TIME4711\"");
        QTest::newRow("no time") << "kwin-3f2a" << qint64(-1) << QByteArray("remove: ID=\"kwin-3f2a\"");
        QTest::newRow("quote and backslash") << "a\"b\\c_TIME7" << qint64(7)
                                             << QByteArray("remove: ID=\"a\\\"b\\\\c_TIME7\"");
        QTest::newRow("not Latin, several pieces") << "gnome-shell/Сообщения/77-1-desk_TIME99" << qint64(99)
                                                   << QByteArray("remove: ID=\"gnome-shell/Сообщения/77-1-desk_TIME99\"");
    }

    void raiseWithStartupId()
    {
        QFETCH(QString, id);
        QFETCH(qint64, time);
        QFETCH(QByteArray, message);
        QWindow window;
        window.resize(200, 100);
        const xcb_window_t handle = xcb_window_t(window.winId());
        _watcher.sync();
        _watcher.activations.clear();
        _watcher.startupMessages.clear();

        bringToFront(window, ActivationToken{QString(), id}, WindowSystem::x11);
        QVERIFY(window.isVisible());
        _watcher.sync();
        QCOMPARE(_watcher.property(handle, "_NET_STARTUP_ID"), id.toUtf8());
        QCOMPARE(_watcher.startupMessages.size(), 1);
        QCOMPARE(_watcher.startupMessages.first().first, handle);
        QCOMPARE(_watcher.startupMessages.first().second, message);
        QCOMPARE(_watcher.activations.size(), time >= 0 ? 1 : 0);
        if (time >= 0) {
            QCOMPARE(_watcher.activations.first().window, handle);
            QCOMPARE(_watcher.activations.first().source, 1u);
            QCOMPARE(qint64(_watcher.activations.first().time), time);
        }

        // The token is spent: a later raise without one sends neither.
        window.hide();
        bringToFront(window, ActivationToken{}, WindowSystem::x11);
        QVERIFY(window.isVisible());
        _watcher.sync();
        QCOMPARE(_watcher.startupMessages.size(), 1);
        QCOMPARE(_watcher.activations.size(), time >= 0 ? 1 : 0);
    }
};

TAVO_TEST_MAIN(TestActivationX11)
#include "tst_activation_x11.moc"
