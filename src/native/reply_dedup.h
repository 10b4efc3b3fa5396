#pragma once

// Quick replies arrive from notifications, and a desktop notification server or a double tap may
// deliver the same reply twice. ReplyDedup remembers the last reply accepted for each chat and
// refuses the same text again within two seconds of its acceptance.
//
// Time is read from a monotonic clock: with the wall clock, setting it back would leave every
// remembered reply "younger than two seconds" and refuse the user's replies until the clock caught
// up. Tests inject a clock of their own.

#include <QHash>
#include <QString>

#include <chrono>
#include <functional>

namespace tavo {

class ReplyDedup {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // A repeat of the same text within this time after its acceptance is refused.
    static constexpr std::chrono::milliseconds window{2000};
    // Above this many chats, entries older than the window are dropped.
    static constexpr int pruneAbove = 64;

    // An empty clock reads std::chrono::steady_clock.
    explicit ReplyDedup(Clock clock = {});

    // True when the reply is to be sent; it then becomes the chat's remembered reply.
    bool firstSeen(qint64 chatId, const QString &text);

    // The remembered replies: chat id -> (text, time accepted).
    struct Seen {
        QString text;
        TimePoint at;
    };
    const QHash<qint64, Seen> &seen() const { return _seen; }

private:
    // Whether an entry still holds its chat's repeats back at `now`. A time ahead of `now` (a clock
    // that went back) holds nothing back.
    static bool _inWindow(const Seen &entry, TimePoint now);

    Clock _clock;
    QHash<qint64, Seen> _seen;
};

} // namespace tavo
