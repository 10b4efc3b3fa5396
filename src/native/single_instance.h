#pragma once

// One program per desktop session. The first normal launch owns the bus name of the desktop file
// (dev.kelto.tavo) on the session bus and answers org.freedesktop.Application there, the way the
// desktop starts applications; a later start hands its links to that one (Open) or just brings
// it to the front (Activate), then ends. Without a session bus each start runs on its own.
//
// A later start passes its activation token along (platform data "activation-token",
// "desktop-startup-id"), so that the window it asks for may take the focus; each request carries
// the token it came with, for one raise.
//
// Nothing else is exported: ActivateAction (there are no desktop actions) answers and does
// nothing. What arrives through Open is untrusted text; whoever takes `openRequested` filters it.

#include "native/activation_token.h"

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace tavo {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static inline const QString service = QStringLiteral("dev.kelto.tavo");
    static inline const QString path = QStringLiteral("/dev/kelto/tavo");
    static inline const QString interface = QStringLiteral("org.freedesktop.Application");

    enum class Outcome {
        standalone, // no session bus: run on its own
        primary,    // the bus name is ours: run, and take what later starts hand over
        handedOver, // another start owns the name and took the links (or the activation)
        failed,     // another start owns the name but did not answer
    };

    explicit SingleInstance(QDBusConnection bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the bus name, or hands `links` to the program that owns it: Open(links) when there
    // are any, else Activate, with this start's activation token in the platform data.
    // `timeoutMs` bounds the wait for the owner's answer.
    Outcome claimOrHandOver(const QStringList &links, const ActivationToken &token = {}, int timeoutMs = 10000);
    // Whether this process owns the name (after a `primary` outcome).
    bool isPrimary() const { return _primary; }

public Q_SLOTS:
    // org.freedesktop.Application
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter, const QVariantMap &platformData);

Q_SIGNALS:
    // A later start asked to be shown (Activate) or to open links (Open; the window comes to
    // the front as well); `token` is the one it came with, empty when none or not a valid one.
    void activateRequested(const tavo::ActivationToken &token);
    void openRequested(const QStringList &links, const tavo::ActivationToken &token);

private:
    bool _claim();
    // The owner's answer: true when it took the call, false when there is no owner (it ended
    // between our try and the call). Throws nothing; a call that failed otherwise sets `failed`.
    bool _handOver(const QStringList &links, const ActivationToken &token, int timeoutMs, bool &failed);

    QDBusConnection _bus;
    bool _registered = false;
    bool _primary = false;
};

} // namespace tavo
