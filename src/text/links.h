#pragma once

// Invite and profile links: "tavo://join/<token>", "tavo://u/<username>" and their https forms on
// the service's two public web hosts.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavo {

// The service's public web hosts; the first is the one profile links are made with.
const QStringList &publicWebHosts();

// An invite link found in a text.
struct JoinLink {
    QString token; // trailing ".", ",", ";", "!", "?" removed
    QString link;  // the whole matched text, as found

    // The first invite link in `text` (scheme and host in any case), or none.
    static std::optional<JoinLink> firstFromText(const QString &text);

    bool operator==(const JoinLink &) const = default;
};

// A profile link that ends the text; group 1 is the username (3 to 32 of A-Z, a-z, 0-9, "_").
const QRegularExpression &profileLinkPattern();

// The profile link to show and share.
QString profileUrl(const QString &username);

// The QR sign-in link a device that is not signed in shows for `token`. Characters other than
// letters, digits and "-", ".", "_", "~" are percent-encoded, so an odd token cannot change the
// link's path, query or fragment.
QString qrLoginUrl(const QString &token);

// A link the program was started with, as the launch accepts it.
enum class LaunchLinkKind { invite, profile, login };
struct LaunchLink {
    LaunchLinkKind kind = LaunchLinkKind::invite;
    QString payload; // the invite token, the username or the QR sign-in token

    bool operator==(const LaunchLink &) const = default;
};

// A command-line argument that is, as a whole, one of:
//   invite   "tavo://join/<token>" or "https://<public host>/join/<token>" (the rules of JoinLink,
//            trailing punctuation dropped from the token; no "/" in the token);
//   profile  "tavo://u/<username>" or "https://<public host>/u/<username>" (profileLinkPattern);
//   login    "https://<public host>/login/<token>", the token of letters, digits and "-", "_",
//            ".", "~" (trailing "." dropped).
// Scheme and host compare without regard to case. Anything else is none: other schemes, other
// hosts, a port or user info, a query or fragment ("?" or "#" anywhere), text before or after the
// link, control characters and direction marks, or more than 2048 characters.
std::optional<LaunchLink> classifyLaunchLink(const QString &argument);

// The links a normal launch takes from its command line (`arguments` with the program's name
// first): each later argument that classifyLaunchLink accepts, as it was given, in order. Every
// other argument is ignored.
QStringList launchLinks(const QStringList &arguments);

} // namespace tavo
