// A poll as a peer's server may push it: the input is a PollResults record, pushed to the
// session as an update, and the poll body's view is built from the cache as the conversation
// builds it. The view is a card; it holds at most the row cap of options, and the options it
// leaves out are counted; every option's share lies within 0..1; the verdict is one of its three
// words; the voters line starts with the number of voters; the rows model mirrors the options.

#include "fuzz/fuzz_session.h"

#include "screens/polls/poll_bubble.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::session(); // the one-time set-up
    v1::PollResults poll;
    if (!poll.ParseFromArray(data, int(size)))
        return 0;
    poll.set_seq(fuzz::kSeq);
    v1::Update update;
    update.set_kind(v1::UPDATE_KIND_POLL);
    update.set_chat_id(fuzz::kChatId);
    *update.mutable_poll_results() = poll;
    fuzz::push(update);

    PollBubbleController bubble;
    fuzz::showOnMessage(bubble);
    const QVariantMap view = bubble.view();
    FUZZ_CHECK(view.value(QStringLiteral("state")).toString() == QLatin1String("card"));
    const QVariantList options = view.value(QStringLiteral("options")).toList();
    FUZZ_CHECK(options.size() <= PollBubbleController::kMaxOptions);
    FUZZ_CHECK(options.size() + view.value(QStringLiteral("hiddenRows")).toInt() == poll.options_size());
    FUZZ_CHECK(bubble.rows()->rowCount() == options.size());
    for (const QVariant &option : options) {
        const double share = option.toMap().value(QStringLiteral("share")).toDouble();
        FUZZ_CHECK(share >= 0 && share <= 1);
    }
    const QString verdict = view.value(QStringLiteral("verdict")).toString();
    FUZZ_CHECK(verdict.isEmpty() || verdict == QLatin1String("right") || verdict == QLatin1String("wrong"));
    const QString voters = view.value(QStringLiteral("votersLine")).toString();
    FUZZ_CHECK(voters.startsWith(QString::number(poll.total_voters()) + u' '));
    FUZZ_CHECK(view.value(QStringLiteral("canVote")).toBool() == !poll.closed());

    // The time left reads the expiry against any clock without overflow.
    for (const qint64 ms : {qint64(0), fuzz::fixedNow().toMSecsSinceEpoch(), qint64(-62135596800000)})
        PollBubbleController::expiresLeft(poll, QDateTime::fromMSecsSinceEpoch(ms));
    PollBubbleController::votersLabel(poll.total_voters());
    return 0;
}
