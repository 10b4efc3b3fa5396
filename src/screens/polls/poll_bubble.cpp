#include "screens/polls/poll_bubble.h"

#include "session/session.h"
#include "text/shown_text.h"

#include <QVariantList>

#include <algorithm>
#include <vector>

namespace tavo {

namespace {

// The poll the session holds for the message, read in place: a peer's poll may carry a hundred
// thousand options, and a copy of it per refresh would cost the window more than all it draws.
const v1::PollResults *heldPoll(const TavoSession &session, qint64 chatId, qint64 seq)
{
    const auto chat = session.polls().constFind(chatId);
    if (chat == session.polls().cend())
        return nullptr;
    const auto poll = chat->constFind(seq);
    return poll == chat->cend() ? nullptr : &*poll;
}

// What the results tell in one pass: the votes of the first `shown` options (the last entry for
// an option wins) and the options the account chose.
struct PollTally {
    std::vector<int> counts;
    QSet<int> mine;
};

PollTally tallyOf(const v1::PollResults &poll, qint64 accountId, int shown)
{
    PollTally tally;
    tally.counts.assign(size_t(std::max(shown, 0)), 0);
    for (int idx : poll.my_idx())
        tally.mine.insert(idx);
    // Without the server's own list, the options whose voters hold the account.
    const bool byVoters = poll.my_idx_size() == 0 && accountId != 0;
    if (!byVoters && shown <= 0)
        return tally;
    for (const v1::PollOptionResult &result : poll.results()) {
        const int idx = result.idx();
        if (idx >= 0 && idx < shown)
            tally.counts[size_t(idx)] = result.count();
        if (byVoters
            && std::find(result.voter_ids().begin(), result.voter_ids().end(), accountId) != result.voter_ids().end())
            tally.mine.insert(idx);
    }
    return tally;
}

} // namespace

PollBubbleController::PollBubbleController(QObject *parent) : SnapshotBubbleController(parent) {}

bool PollBubbleController::_hasSnapshot() const
{
    return _session && heldPoll(*_session, chatId(), seq());
}

QCoro::Task<void> PollBubbleController::_fetch(TavoSession &session, bool) const
{
    return discard(session.holdPoll(chatId(), seq()));
}

QString PollBubbleController::votersLabel(qint64 count)
{
    const qint64 last = ((count % 10) + 10) % 10;
    const qint64 lastTwo = ((count % 100) + 100) % 100;
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("голос");
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return QStringLiteral("голоса");
    return QStringLiteral("голосов");
}

QString PollBubbleController::expiresLeft(const v1::PollResults &poll, const QDateTime &now)
{
    if (!poll.has_expires_at())
        return {};
    const qint64 expiresMs = timestampToMs(poll.expires_at());
    const qint64 remainingMs = expiresMs - now.toMSecsSinceEpoch();
    if (remainingMs < 0)
        return {};
    const qint64 seconds = remainingMs / 1000;
    if (seconds / 86400 >= 1)
        return QStringLiteral("%1 дн.").arg(seconds / 86400);
    if (seconds / 3600 >= 1)
        return QStringLiteral("%1 ч.").arg(seconds / 3600);
    return QStringLiteral("%1 мин.").arg(std::clamp<qint64>(seconds / 60, 1, 59));
}

QSet<int> PollBubbleController::myVotes(const v1::PollResults &poll, qint64 accountId)
{
    return tallyOf(poll, accountId, 0).mine;
}

QVariantMap PollBubbleController::_cardView() const
{
    const v1::PollResults &poll = *heldPoll(*_session, chatId(), seq());
    const int shown = std::min(poll.options_size(), kMaxOptions);
    const PollTally tally = tallyOf(poll, _session->me() ? _session->me()->id() : 0, shown);
    const QSet<int> &mine = tally.mine;
    const bool revealed = poll.quiz() && poll.correct_idx_size() > 0;
    QSet<int> correct;
    if (revealed)
        correct = QSet<int>(poll.correct_idx().begin(), poll.correct_idx().end());

    // A question has at most 256 characters and an option 100 where polls are written: a name's
    // cut shows every honest one whole and keeps a peer's 200 long options cheap to lay out.
    QVariantList options;
    options.reserve(shown);
    for (int i = 0; i < shown; ++i) {
        // Counts show only once somebody voted.
        const int count = poll.total_voters() >= 1 ? tally.counts[size_t(i)] : 0;
        options.append(QVariantMap{
            {QStringLiteral("text"), shownUtf8(poll.options(i), kShownNameChars)},
            {QStringLiteral("count"), count},
            // A peer's count may be below 0 or above the voters: the bar stays within its row.
            {QStringLiteral("share"),
             poll.total_voters() >= 1 ? std::clamp(double(count) / poll.total_voters(), 0.0, 1.0) : 0.0},
            {QStringLiteral("chosen"), mine.contains(i)},
            {QStringLiteral("correct"), correct.contains(i)},
        });
    }

    QString verdict;
    if (revealed && !mine.isEmpty())
        verdict = correct.contains(mine) ? QStringLiteral("right") : QStringLiteral("wrong");
    QString timeLine;
    if (poll.closed())
        timeLine = QStringLiteral("Завершён");
    else if (const QString left = expiresLeft(poll, now()); !left.isEmpty())
        timeLine = QStringLiteral("осталось ") + left;
    QString votersLine = QString::number(poll.total_voters()) + u' ' + votersLabel(poll.total_voters());
    if (poll.multiple())
        votersLine += QStringLiteral(" · можно несколько");

    return {
        {QStringLiteral("question"), shownUtf8(poll.question(), kShownNameChars)},
        {QStringLiteral("quiz"), poll.quiz()},
        {QStringLiteral("anonymous"), poll.anonymous()},
        {QStringLiteral("multiple"), poll.multiple()},
        {QStringLiteral("closed"), poll.closed()},
        {QStringLiteral("options"), options},
        {QStringLiteral("hiddenRows"), poll.options_size() - shown},
        {QStringLiteral("verdict"), verdict},
        {QStringLiteral("votersLine"), votersLine},
        {QStringLiteral("timeLine"), timeLine},
        {QStringLiteral("canVote"), !poll.closed()},
        {QStringLiteral("canSuggest"), poll.suggest_options() && !poll.closed()},
    };
}

void PollBubbleController::vote(int option)
{
    if (_voteInFlight || !_session)
        return;
    const v1::PollResults *poll = heldPoll(*_session, chatId(), seq());
    if (!poll || poll->closed())
        return;
    _voteInFlight = option;
    Q_EMIT votingChanged();
    _runVote(this, discard(_session->pollVote(chatId(), seq(), option)));
}

QCoro::Task<void> PollBubbleController::_runVote(QPointer<PollBubbleController> self, QCoro::Task<void> request)
{
    const Failure failure = co_await attempt(std::move(request));
    if (!self)
        co_return;
    if (failure)
        self->_toast(failure.error);
    self->_voteInFlight.reset();
    Q_EMIT self->votingChanged();
}

void PollBubbleController::addOption(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !_session)
        return;
    _runAddOption(this, discard(_session->pollAddOption(chatId(), seq(), trimmed)));
}

QCoro::Task<void> PollBubbleController::_runAddOption(QPointer<PollBubbleController> self, QCoro::Task<void> request)
{
    const Failure failure = co_await attempt(std::move(request));
    if (self && failure)
        self->_toast(failure.error);
}

} // namespace tavo
