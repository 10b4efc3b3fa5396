#pragma once

// The token a desktop hands a program it starts so that the program's window may take the focus
// although a window of another program has it (focus-stealing prevention): on Wayland the
// activation token (XDG_ACTIVATION_TOKEN), on X11 the startup id (DESKTOP_STARTUP_ID), whose
// "_TIME<n>" tail is the time of the click that started it.
//
// A later start of the program that hands itself over to the running one passes its token along
// in the platform data of org.freedesktop.Application ("activation-token", "desktop-startup-id");
// the running program spends it once, on the raise that the hand-over asks for. What comes over
// the bus is another program's text: a value that is no text, too long, or holds control
// characters counts as none.

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

class QWindow;

namespace tavo {

struct ActivationToken {
    static inline const QString waylandKey = QStringLiteral("activation-token");
    static inline const QString x11Key = QStringLiteral("desktop-startup-id");
    // Longer values are no token of a desktop's.
    static constexpr int maxLength = 512;

    QString wayland; // XDG_ACTIVATION_TOKEN
    QString x11;     // DESKTOP_STARTUP_ID

    bool isEmpty() const { return wayland.isEmpty() && x11.isEmpty(); }
    bool operator==(const ActivationToken &other) const = default;

    // This process's own, from its environment. Read it before the application object exists:
    // Qt's X11 layer takes DESKTOP_STARTUP_ID out of the environment as it connects.
    static ActivationToken fromEnvironment();
    // What a later start sent; keys that are missing or not a valid token give none.
    static ActivationToken fromPlatformData(const QVariantMap &platformData);
    // The platform data that carries it (the keys of the parts that are set).
    QVariantMap platformData() const;
};

// The time of the user's action in a startup id ("..._TIME<n>"); none without one.
std::optional<quint32> startupIdTime(const QString &startupId);

// The window systems that take a token, each its own way.
enum class WindowSystem { wayland, x11, other };
// The one this process's windows live on.
WindowSystem currentWindowSystem();

// Shows the window (from hidden or minimised), raises it and asks for the focus, with the token
// when there is one: on Wayland through XDG_ACTIVATION_TOKEN, which Qt reads as it activates the
// window; on X11 with the startup id on the window, its time on the activation request, and the
// end of the start's busy feedback. The token is spent: it is left nowhere for a later raise.
void bringToFront(QWindow &window, const ActivationToken &token, WindowSystem system = currentWindowSystem());

} // namespace tavo

Q_DECLARE_METATYPE(tavo::ActivationToken)
