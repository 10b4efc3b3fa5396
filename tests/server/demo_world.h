#pragma once
// The demo world of `tavo-test-server --demo`: a stateful server filled for a person who tries
// the client. The demo account has a few hundred chats with last messages spread over three
// months (some unread), its favourites, a contact who writes every 30 s (their chat opens with
// formatted text, replies, reactions, a file and custom emoji of an installed set), a group of
// 10,000 messages to scroll through, a missed call, and the
// ways in that the home screens offer: a group's invite link, a channel that takes join
// requests, another user to find by "@username" and a web sign-in waiting for a QR confirmation.
//
//     TestServer server;
//     enableState(server);
//     const DemoWorld world = fillDemo(server);
//     DemoWriter writer(server, world);
//     writer.start();
//
// The fill makes the same accounts, chats, texts and tokens every time; only the times are
// counted back from `nowMs`.

#include "test_server.h"

#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>

namespace tavo::testserver {

// An account a person signs in with: by its user name or its e-mail, and the password.
struct DemoSignIn {
    QString username;
    QString email;
    QString password;
};

// The demo account and the second account (the contact who writes).
const DemoSignIn &demoAccountSignIn();
const DemoSignIn &secondAccountSignIn();

// What the fill made.
struct DemoWorld {
    int64_t demo = 0;     // the account a person signs in with
    int64_t contact = 0;  // its contact, the second account; writes every 30 s
    int64_t stranger = 0; // not a contact; has a user name to look up and a profile link
    int64_t contactChat = 0;     // the private chat of demo and contact
    int64_t favorites = 0;       // demo's favourites
    int64_t inviteGroup = 0;     // a group demo is not in, with an invite link
    int64_t approvalChannel = 0; // a public channel that takes join requests; demo is not in it
    int64_t ownChannel = 0;      // demo's own public channel: subscribers, waiting posts, a request, a ban
    QString ownChannelUsername;
    QString inviteToken;
    QString approvalChannelUsername;
    QString strangerUsername;
    QString qrLoginToken; // a web sign-in waiting for demo's confirmation
    int fillerChats = 0;  // the chats made so that the list scrolls
    int64_t longChat = 0; // a group of demo's with 10,000 messages
    int64_t emojiSet = 0; // a published custom-emoji set that demo and the contact installed
    QString emojiSetToken;
};

// Fills the stateful world of `server` (enableState) with the demo; `nowMs` 0 means the current
// time. Nothing is pushed: no client is connected yet.
DemoWorld fillDemo(TestServer &server, int64_t nowMs = 0);

// The links to open with the client: the invite ("tavo://join/<token>"), the stranger's profile
// ("tavo://u/<username>") and the QR sign-in on the public web host ("https://<host>/login/<token>").
QString demoInviteLink(const DemoWorld &world);
QString demoProfileLink(const DemoWorld &world);
QString demoQrLoginLink(const DemoWorld &world);

// What `tavo-test-server --demo` prints after its two addresses, one "name: value" a line.
QStringList demoBanner(const DemoWorld &world, std::chrono::milliseconds writerInterval);

// The contact's messages to the demo account, one every `interval`, through the server's normal
// delivery: stored, recorded in both update streams and pushed to every connected peer of both.
class DemoWriter {
public:
    static constexpr std::chrono::milliseconds defaultInterval = std::chrono::seconds(30);

    DemoWriter(TestServer &server, const DemoWorld &world, std::chrono::milliseconds interval = defaultInterval);

    void start() { _timer.start(); }
    void stop() { _timer.stop(); }
    // Writes the next message now.
    void writeNext();
    int written() const { return _written; }

private:
    TestServer &_server;
    int64_t _chatId = 0;
    int64_t _senderId = 0;
    QTimer _timer;
    int _written = 0;
};

} // namespace tavo::testserver
