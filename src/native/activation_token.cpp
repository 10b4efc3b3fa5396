#include "native/activation_token.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tavo {

namespace {

const char *const waylandVariable = "XDG_ACTIVATION_TOKEN";
const char *const x11Variable = "DESKTOP_STARTUP_ID";

// Some text, not too long, without control characters or line breaks: it goes into this
// process's environment and into messages to the window manager.
bool plausible(const QString &token)
{
    if (token.isEmpty() || token.size() > ActivationToken::maxLength)
        return false;
    return std::none_of(token.cbegin(), token.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

QString plausibleOrNone(const QString &token)
{
    return plausible(token) ? token : QString();
}

// ---- X11: the startup-notification protocol and _NET_ACTIVE_WINDOW (freedesktop.org) ----------

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

xcb_window_t rootOf(xcb_connection_t *c, xcb_window_t window)
{
    xcb_query_tree_reply_t *reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return root;
}

xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window names the start it belongs to; a window manager takes the start's time from it
// when it maps the window.
void setStartupId(xcb_connection_t *c, xcb_window_t window, const QByteArray &id)
{
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_STARTUP_ID"), atom(c, "UTF8_STRING"), 8,
                        uint32_t(id.size()), id.constData());
}

// "remove: ID=..." ends the start's busy feedback: the start that handed itself over has no
// window of its own that would end it. Sent in pieces of 20 bytes, the closing NUL included.
void sendStartupRemove(xcb_connection_t *c, xcb_window_t root, xcb_window_t from, const QByteArray &id)
{
    QByteArray message = "remove: ID=\"";
    for (const char ch : id) {
        if (ch == '"' || ch == '\\')
            message += '\\';
        message += ch;
    }
    message += '"';
    message += '\0';
    const xcb_atom_t begin = atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(c, "_NET_STARTUP_INFO");
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = from;
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        event.type = sent == 0 ? begin : more;
        std::memset(event.data.data8, 0, sizeof event.data.data8);
        std::memcpy(event.data.data8, message.constData() + sent, size_t(std::min<qsizetype>(20, message.size() - sent)));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
}

// Asks the window manager for the focus with the time of the click that started the later
// start, which is what focus-stealing prevention weighs.
void requestActiveWindow(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, quint32 time)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // the request comes from an application
    event.data.data32[1] = time;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&event));
}

} // namespace

ActivationToken ActivationToken::fromEnvironment()
{
    ActivationToken token;
    token.wayland = plausibleOrNone(qEnvironmentVariable(waylandVariable));
    token.x11 = plausibleOrNone(qEnvironmentVariable(x11Variable));
    return token;
}

ActivationToken ActivationToken::fromPlatformData(const QVariantMap &platformData)
{
    const auto text = [&platformData](const QString &key) {
        const QVariant value = platformData.value(key);
        return value.typeId() == QMetaType::QString ? plausibleOrNone(value.toString()) : QString();
    };
    ActivationToken token;
    token.wayland = text(waylandKey);
    token.x11 = text(x11Key);
    return token;
}

QVariantMap ActivationToken::platformData() const
{
    QVariantMap data;
    if (!wayland.isEmpty())
        data.insert(waylandKey, wayland);
    if (!x11.isEmpty())
        data.insert(x11Key, x11);
    return data;
}

std::optional<quint32> startupIdTime(const QString &startupId)
{
    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    if (at < 0)
        return std::nullopt;
    const QStringView digits = QStringView(startupId).mid(at + 5);
    if (digits.isEmpty() || digits.size() > 10
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const qulonglong time = digits.toULongLong();
    // 0 is "now" to a window manager, which is no time of a click.
    if (time == 0 || time > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(time);
}

WindowSystem currentWindowSystem()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return WindowSystem::wayland;
    if (platform == QLatin1String("xcb"))
        return WindowSystem::x11;
    return WindowSystem::other;
}

void bringToFront(QWindow &window, const ActivationToken &token, WindowSystem system)
{
    if (system == WindowSystem::wayland && !token.wayland.isEmpty())
        qputenv(waylandVariable, token.wayland.toUtf8());
    xcb_connection_t *x11 = system == WindowSystem::x11 && !token.x11.isEmpty() ? x11Connection() : nullptr;
    const QByteArray startupId = token.x11.toUtf8();
    xcb_window_t handle = XCB_WINDOW_NONE;
    if (x11) {
        handle = xcb_window_t(window.winId());
        setStartupId(x11, handle, startupId);
    }

    if (window.visibility() == QWindow::Minimized || !window.isVisible())
        window.showNormal();
    window.raise();

    const std::optional<quint32> time = x11 ? startupIdTime(token.x11) : std::nullopt;
    const xcb_window_t root = x11 ? rootOf(x11, handle) : xcb_window_t(XCB_WINDOW_NONE);
    if (x11 && root != XCB_WINDOW_NONE) {
        // Qt's own request carries the time of this program's last event, older than the click.
        if (time)
            requestActiveWindow(x11, root, handle, *time);
        else
            window.requestActivate();
        sendStartupRemove(x11, root, handle, startupId);
        xcb_flush(x11);
    } else {
        window.requestActivate();
    }
    // Qt's Wayland layer takes the variable out once it has used it; what is left goes here, so
    // that no later raise spends the token again.
    qunsetenv(waylandVariable);
}

} // namespace tavo
