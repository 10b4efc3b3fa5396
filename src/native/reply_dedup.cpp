#include "native/reply_dedup.h"

namespace tavo {

ReplyDedup::ReplyDedup(Clock clock) : _clock(std::move(clock))
{
    if (!_clock)
        _clock = [] { return std::chrono::steady_clock::now(); };
}

bool ReplyDedup::_inWindow(const Seen &entry, TimePoint now)
{
    return now >= entry.at && now - entry.at < window;
}

bool ReplyDedup::firstSeen(qint64 chatId, const QString &text)
{
    const TimePoint now = _clock();
    const auto it = _seen.constFind(chatId);
    // A refused repeat leaves the entry's time alone: the window counts from the first acceptance.
    if (it != _seen.constEnd() && it->text == text && _inWindow(*it, now))
        return false;
    _seen.insert(chatId, Seen{text, now});
    if (_seen.size() > pruneAbove)
        _seen.removeIf([now](const QHash<qint64, Seen>::iterator &entry) { return !_inWindow(entry.value(), now); });
    return true;
}

} // namespace tavo
