#pragma once

// Shared by the fuzz targets of the message bodies that read the session's snapshot cache (polls,
// task lists, locations): one signed-in session for the whole run, in memory and offline, whose
// chat has a few members, and the way a snapshot reaches it: a pushed update, as the server's
// frames deliver one. Protocol Buffers' console lines are off.

#include "fuzz/fuzz_support.h"

#include "contracts/envelope.pb.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "tests/support/session_test_access.h"

#include <QDateTime>
#include <google/protobuf/stubs/logging.h>

#include <memory>

namespace tavo::fuzz {

// The chat, the message and the signed-in account every body target uses.
inline constexpr qint64 kChatId = 7;
inline constexpr qint64 kSeq = 5;
inline constexpr qint64 kMe = 1;

// The clock the bodies read: a fixed moment, so that a run repeats.
inline QDateTime fixedNow() { return QDateTime::fromMSecsSinceEpoch(1'750'000'000'000); }

inline TavoSession &session()
{
    static TavoSession *made = [] {
        setUp();
        // A peer's text that is not UTF-8 is kept (the schema is proto2) with a console line
        // each time: the run would spend itself printing.
        google::protobuf::SetLogHandler(nullptr);
        static MemoryPrefsStore prefs;
        static MemorySecureStore secure;
        SessionEnvironment env = SessionEnvironment::standard();
        env.now = &fixedNow;
        // Lives as long as the process.
        auto *s = new TavoSession(std::make_unique<PrefsTavoStore>(&prefs, &secure), env);
        SessionTestAccess access{*s};
        access.signIn(kMe);
        access.addChat(kChatId, v1::CHAT_TYPE_GROUP, QStringLiteral("Клуб"));
        access.member(kChatId, kMe, QStringLiteral("Анна"));
        access.member(kChatId, 2, QStringLiteral("Борис"));
        access.member(kChatId, 3, QString()); // no display name: "@" and the username
        return s;
    }();
    return *made;
}

// The update pushed to the session, in a batch of one.
inline void push(const v1::Update &update)
{
    v1::Envelope envelope;
    *envelope.mutable_update_batch()->add_updates() = update;
    SessionTestAccess{session()}.push(envelope);
}

// A message body (poll, task list, location) on the message kSeq of kChatId, at the fixed clock.
template <typename Body>
void showOnMessage(Body &body)
{
    body.setClock(&fixedNow);
    body.setSession(&session());
    body.setChatId(kChatId);
    body.setSeq(kSeq);
}

} // namespace tavo::fuzz
