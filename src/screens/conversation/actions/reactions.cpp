/*
 * Turns the session's reaction records into chip lists for QML, sends taps back to the session and
 * gathers the custom emoji a picker offers. A strip rebuilds when its chat, its seq or the session
 * changes: it reads the record, sorts it and publishes the list if it differs from the last one.
 * The picker loads its emoji in a coroutine that may outlast the picker or be overtaken by a newer
 * load, so an answer is checked against a generation count before it is stored.
 */
#include "screens/conversation/actions/reactions.h"

#include "session/session.h"
#include "theme/power_saver.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <functional>

namespace tavo {

const QStringList &quickReactions()
{
    static const QStringList list = {
        QStringLiteral("\U0001F44D"), // thumbs up
        QStringLiteral("\U0001F44E"), // thumbs down
        QStringLiteral("\u2764\uFE0F"), // red heart
        QStringLiteral("\U0001F602"), // tears of joy
        QStringLiteral("\U0001F62E"), // open mouth
        QStringLiteral("\U0001F622"), // crying
        QStringLiteral("\U0001F621"), // pouting
        QStringLiteral("\U0001F525"), // fire
        QStringLiteral("\U0001F44F"), // clapping
        QStringLiteral("\U0001F389"), // party popper
    };
    return list;
}

QList<ReactionChip> reactionChipsOf(const std::optional<v1::MessageReactions> &reactions, qint64 myAccountId)
{
    QList<ReactionChip> chips;
    if (!reactions)
        return chips;
    for (const v1::ReactionGroup &group : reactions->groups()) {
        ReactionChip chip;
        chip.key = QString::fromStdString(group.emoji());
        chip.count = group.account_ids_size();
        // An id of 0 stands for an unknown user, so the search is skipped and no chip is marked as
        // the user's.
        chip.mine = myAccountId != 0
                    && std::find(group.account_ids().begin(), group.account_ids().end(), myAccountId)
                           != group.account_ids().end();
        chips.append(chip);
    }
    return chips;
}

QList<ReactionChip> reactionStripOrder(const std::optional<v1::MessageReactions> &reactions, qint64 myAccountId)
{
    QList<ReactionChip> chips = reactionChipsOf(reactions, myAccountId);
    // The sort has to be stable: counts 2, 5, 2 become 5, 2, 2 with the two equal chips in record
    // order, so they do not swap places between rebuilds.
    std::stable_sort(chips.begin(), chips.end(),
                     [](const ReactionChip &a, const ReactionChip &b) { return a.count > b.count; });
    return chips;
}

QVariantMap reactionChipToMap(const ReactionChip &chip)
{
    static const QString customPrefix = QStringLiteral("custom:");
    const bool custom = chip.key.startsWith(customPrefix);
    // The whole key stays under "emoji", so it can be handed back to toggle unchanged. For
    // "custom:77" the fileId is "77"; for a plain emoji it is empty.
    return {{QStringLiteral("emoji"), chip.key},
            {QStringLiteral("count"), chip.count},
            {QStringLiteral("mine"), chip.mine},
            {QStringLiteral("custom"), custom},
            {QStringLiteral("fileId"), custom ? chip.key.mid(customPrefix.size()) : QString()}};
}

// ---- ReactionStripController --------------------------------------------------------------------

ReactionStripController::ReactionStripController(QObject *parent) : SessionBoundController(parent) {}

void ReactionStripController::connectSession(TavoSession *session)
{
    // The signal does not say which message changed, so each one causes a rebuild; the comparison
    // in _rebuild absorbs those that do not concern this strip.
    if (session)
        connect(session, &TavoSession::changed, this, &ReactionStripController::_rebuild);
}

void ReactionStripController::sessionReplaced()
{
    _rebuild();
}

void ReactionStripController::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT chatIdChanged();
    _rebuild();
}

void ReactionStripController::setSeq(qint64 seq)
{
    if (seq == _seq)
        return;
    _seq = seq;
    Q_EMIT seqChanged();
    _rebuild();
}

void ReactionStripController::_rebuild()
{
    QVariantList chips;
    // Without a session or a positive seq the list stays empty, which also clears the chips of the
    // message shown before.
    if (_session && _seq > 0) {
        const qint64 me = _session->me() ? _session->me()->id() : 0;
        for (const ReactionChip &chip : reactionStripOrder(_session->reactionsOf(_chatId, _seq), me))
            chips.append(reactionChipToMap(chip));
    }
    if (chips == _chips)
        return;
    _chips = chips;
    Q_EMIT chipsChanged();
}

namespace {

// The strip's toggle: a failure is not reported.
QCoro::Task<void> reactionStripToggle(QPointer<TavoSession> session, qint64 chatId, qint64 seq, QString key)
{
    // The arguments are taken by value because the coroutine goes on after toggle has returned.
    // The caller drops the task, so an exception would have no one to receive it.
    try {
        co_await session->toggleReaction(chatId, seq, key);
    } catch (...) {
    }
}

} // namespace

void ReactionStripController::toggle(const QString &key)
{
    if (_session && _seq > 0 && !key.isEmpty())
        reactionStripToggle(_session, _chatId, _seq, key);
}

// ---- ReactionPickerController -------------------------------------------------------------------

ReactionPickerController::ReactionPickerController(QObject *parent) : SessionBoundController(parent) {}

QStringList ReactionPickerController::keys() const
{
    QStringList keys = quickReactions();
    for (const QString &id : _customIds)
        keys.append(QStringLiteral("custom:") + id);
    return keys;
}

namespace {

QCoro::Task<void> reactionPickerLoad(QPointer<ReactionPickerController> self, QPointer<TavoSession> session,
                                     std::function<void(QStringList)> done)
{
    QStringList ids;
    bool ok = true;
    try {
        const v1::EmojiSetList list = co_await session->listEmojiSetsForPanel();
        for (const v1::EmojiSet &set : list.sets())
            for (const v1::EmojiItem &item : set.items())
                if (!item.file_id().empty())
                    ids.append(QString::fromStdString(item.file_id()));
    } catch (...) {
        ok = false;
    }
    // done runs after a failure too, so that loading ends. Ids gathered before an exception are
    // dropped, and an empty list replaces the earlier custom emoji.
    if (self)
        done(ok ? ids : QStringList());
}

} // namespace

void ReactionPickerController::load()
{
    const int generation = ++_generation;
    if (!_session)
        return;
    // Overlapping loads announce the start once. If load runs twice, the answer to generation 1 is
    // ignored and the answer to generation 2 ends the loading, whichever arrives first.
    if (!_loading) {
        _loading = true;
        Q_EMIT loadingChanged();
    }
    QPointer<ReactionPickerController> self(this);
    reactionPickerLoad(self, _session, [self, generation](QStringList ids) {
        // Only the latest request's answer counts.
        if (!self || generation != self->_generation)
            return;
        self->_loading = false;
        Q_EMIT self->loadingChanged();
        if (ids != self->_customIds) {
            self->_customIds = ids;
            Q_EMIT self->customIdsChanged();
        }
    });
}

// ---- ReactionEffects --------------------------------------------------------------------------

ReactionEffects::ReactionEffects(QObject *parent) : QObject(parent)
{
    // Nothing is cached here: the signal makes QML read animate again, and that asks the power
    // saver anew.
    connect(&PowerSaver::I(), &PowerSaver::changed, this, &ReactionEffects::animateChanged);
}

bool ReactionEffects::animate() const
{
    return PowerSaver::I().allows(PowerSaver::reactions);
}

} // namespace tavo
