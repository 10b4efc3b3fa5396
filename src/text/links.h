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

} // namespace tavo
