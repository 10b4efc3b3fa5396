#pragma once

// The body of a poll message. Its view (SnapshotBubbleController::view) holds, for a cached
// poll: question, quiz, anonymous, multiple, closed; options, one map per option with text,
// count, share (0 to 1), chosen (one of the own votes) and correct (a right answer the server
// revealed); verdict ("right", "wrong" or "" when none is shown); votersLine ("3 голоса", with
// " · можно несколько" for a multiple-choice poll); timeLine ("осталось 2 дн.", "Завершён" or
// ""); canVote (the poll is not closed; an expiry alone does not stop votes) and canSuggest.
//
// One vote runs at a time; further taps are ignored until it ends. Suggestions have no such
// limit. Every answer reaches the view through the session's cache.
//
// The view reads the held poll in place and only as far as its rows go: the question and the
// options are cut to what a few lines show (shownText), and one pass over the results gives the
// shown options' votes and the own ones, whatever the size of what a peer made.

#include "screens/polls/snapshot_bubble.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

namespace v1 {
class PollResults;
}

class PollBubbleController : public SnapshotBubbleController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool voting READ voting NOTIFY votingChanged)

public:
    explicit PollBubbleController(QObject *parent = nullptr);

    // The most options a poll body draws: twice the ten a poll is written with here. Each row is
    // a small layout of its own, and a peer's poll of hundreds made them all at arrival.
    static constexpr int kMaxOptions = 20;

    bool voting() const { return _voteInFlight.has_value(); }

    Q_INVOKABLE void vote(int option);
    // Suggests the text, trimmed; nothing when that is empty.
    Q_INVOKABLE void addOption(const QString &text);

    // "голос", "голоса" or "голосов" after the number.
    static QString votersLabel(qint64 count);
    // The time left until the poll expires ("2 дн.", "5 ч.", "1 мин."); empty without an expiry
    // or once it passed.
    static QString expiresLeft(const v1::PollResults &poll, const QDateTime &now);
    // The options the account chose: the server's own list when it sent one, else the options
    // whose voters hold the account (0: nobody is signed in).
    static QSet<int> myVotes(const v1::PollResults &poll, qint64 accountId);

Q_SIGNALS:
    void votingChanged();

protected:
    bool _hasSnapshot() const override;
    QCoro::Task<void> _fetch(TavoSession &session, bool force) const override;
    QVariantMap _cardView() const override;
    QString _rowsField() const override { return QStringLiteral("options"); }

private:
    static QCoro::Task<void> _runVote(QPointer<PollBubbleController> self, QCoro::Task<void> request);
    static QCoro::Task<void> _runAddOption(QPointer<PollBubbleController> self, QCoro::Task<void> request);

    std::optional<int> _voteInFlight;
};

} // namespace tavo
