#pragma once
// The stateful mode of the protocol test server: accounts with passwords and tokens, device
// sessions, private chats, groups and favourites, messages with per-chat sequence numbers, and
// every account's update stream that `sync` pages through. New messages and updates are pushed
// to every connected peer of each member.
//
//     TestServer server;
//     enableState(server);          // the scripted handlers stay available on top of it
//     server.listen();
//
// The functions below are what the handlers do, callable directly by tests and benchmarks to
// prepare a world without a client (accounts, chats, messages sent while a client is away).

#include "test_server.h"

#include <QString>

#include <optional>

namespace tavo::testserver {

// Installs one handler per body case of the stateful mode on `server`: hello (resume),
// register, login, tokenAuth, tokenRefresh, listSessions, sendMessage, sync, getMessages,
// listChats, getOrCreatePrivateChat, createGroup, getOrCreateFavorites, updateReadState,
// getChatMembers, qrLoginPreview, qrLoginConfirm, and the QR sign-in routes POST "/qr/login"
// and GET "/qr/login/<token>" (statuses "pending", "confirmed" with the new device session's
// tokens once, then "consumed"; "expired"); heartbeat keeps its default handler. Requests other than the handshake and
// sign-in need a signed-in connection (else ERROR_CODE_UNAUTHORIZED).
void enableState(TestServer &server);

// ---- The world, directly ------------------------------------------------------------------

// A new account; its id. Fails (nullopt) when the e-mail or the user name is taken.
std::optional<int64_t> createAccount(TestServer &server, const QString &email, const QString &username,
                                     const QString &displayName, const QString &password);
// The account with this user name (matched without regard to case, an "@" in front ignored).
std::optional<int64_t> accountByUsername(TestServer &server, const QString &username);
// A new device session of the account with fresh tokens.
DeviceSession &openDeviceSession(TestServer &server, int64_t accountId, const tavo::v1::DeviceInfo &device = {});
// Makes every access token of the account unusable (the refresh tokens still work).
void expireAccessTokens(TestServer &server, int64_t accountId);
// A QR sign-in waiting for a signed-in device to confirm it, as POST "/qr/login" opens one for
// `device`; its token. `lifetimeSeconds` 0 means `qrLifetimeSeconds`; an empty `token` a new random
// one (a token already waiting is replaced).
QString openQrLogin(TestServer &server, const tavo::v1::DeviceInfo &device, int lifetimeSeconds = 0,
                    const QString &token = {});

// The private chat of two accounts, made (and announced to both) when there is none yet.
int64_t privateChat(TestServer &server, int64_t a, int64_t b, bool *created = nullptr);
// A new group of `owner` and `members`, announced to all of them.
int64_t createGroupChat(TestServer &server, int64_t owner, const QString &title, const QList<int64_t> &members);
// The account's favourites chat, made when there is none yet.
int64_t favoritesChat(TestServer &server, int64_t accountId);

// Stores a message from `senderId` in `chatId` (a member): gives it the next seq and the time,
// records a MESSAGE_NEW update in every member's stream and pushes `newMessage` to every
// connected peer of every member. With `push` false nothing is pushed (a member's stream still
// gets the update).
tavo::v1::Message postMessage(TestServer &server, int64_t chatId, int64_t senderId, const QString &text,
                              const QString &clientMsgId = {}, bool push = true);

// The page of the account's update stream after `lastUpdateId`: at most `syncPageSize`
// updates, `nextCursor` the id of the last one (the stream's head when none), `hasMore` when
// more follow. What the sync handler answers.
tavo::v1::UpdateBatch syncPage(TestServer &server, int64_t accountId, int64_t lastUpdateId);

// The texts of the messages the server was asked to send, by anyone, in the order they came.
QStringList sentTexts(const TestServer &server);

// From now on the first block list asked through `peer` is kept in `held` unanswered, for the test
// to answer when it chooses; every other is answered as before.
void holdBlockList(TestServer &server, const Peer *peer, std::optional<Exchange> &held);

// The peers (open connections) signed in as this account.
QList<Peer *> peersOf(TestServer &server, int64_t accountId);
// The account a peer signed in as (nullopt when it has not).
std::optional<int64_t> accountOf(TestServer &server, const Peer *peer);

} // namespace tavo::testserver
