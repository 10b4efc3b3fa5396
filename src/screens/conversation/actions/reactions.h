#pragma once

// Reactions of a message: the ten quick emoji every menu and picker offers, the chip rows read
// from a reactions record (the conversation's in the record's order, the stand-alone strip by
// count), the picker's list of custom emoji, and whether chips may play their tap animation.
//
// A reaction key is a plain emoji text, or "custom:" followed by the file id of a custom emoji
// picture. Nothing here changes reactions locally: every tap goes to
// `TavoSession::toggleReaction`, and the chips change when the server's update reaches the model.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class TavoSession;

namespace v1 {
class MessageReactions;
}

// The ten quick reaction emoji in their fixed order: the message menu shows the first four, the
// post menu the first six, the pickers all ten.
const QStringList &quickReactions();

// One chip: the key, how many chose it, whether the user is among them.
struct ReactionChip {
    QString key;
    int count = 0;
    bool mine = false;
    bool operator==(const ReactionChip &) const = default;
};

// The groups of a record as chips, in the record's order (`myAccountId` 0: none is the user's).
QList<ReactionChip> reactionChipsOf(const std::optional<v1::MessageReactions> &reactions, qint64 myAccountId);
// The same, largest count first; equal counts keep the record's order.
QList<ReactionChip> reactionStripOrder(const std::optional<v1::MessageReactions> &reactions, qint64 myAccountId);
// A chip as QML reads it: {emoji, count, mine, custom, fileId}.
QVariantMap reactionChipToMap(const ReactionChip &chip);

// The chips of one message for a stand-alone strip (under channel posts and comments): the
// session's reactions of (chatId, seq), largest count first, and the toggle. Failures of a
// toggle are not reported. It reads the session again whenever the session announces a change.
class ReactionStripController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY chatIdChanged)
    Q_PROPERTY(qint64 seq READ seq WRITE setSeq NOTIFY seqChanged)
    // [{emoji, count, mine, custom, fileId}]
    Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)

public:
    explicit ReactionStripController(QObject *parent = nullptr);

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    qint64 seq() const { return _seq; }
    void setSeq(qint64 seq);
    QVariantList chips() const { return _chips; }

    Q_INVOKABLE void toggle(const QString &key);

Q_SIGNALS:
    void chatIdChanged();
    void seqChanged();
    void chipsChanged();

private:
    void connectSession(TavoSession *session) override;
    void sessionReplaced() override;

    void _rebuild();

    qint64 _chatId = 0;
    qint64 _seq = 0;
    QVariantList _chips;
};

// What a reaction picker offers: the ten quick emoji, then the custom emoji of the user's own
// and installed sets (each set's items in order). While the sets are on their way, and when they
// could not be had (offline), only the quick emoji.
class ReactionPickerController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList quick READ quick CONSTANT)
    // File ids of the custom emoji offered.
    Q_PROPERTY(QStringList customIds READ customIds NOTIFY customIdsChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit ReactionPickerController(QObject *parent = nullptr);

    QStringList quick() const { return quickReactions(); }
    QStringList customIds() const { return _customIds; }
    bool loading() const { return _loading; }
    // Every key offered, quick first then "custom:" + file id.
    Q_INVOKABLE QStringList keys() const;

    // Asks the session for the sets again (each time a picker opens).
    Q_INVOKABLE void load();

Q_SIGNALS:
    void customIdsChanged();
    void loadingChanged();

private:
    QStringList _customIds;
    bool _loading = false;
    int _generation = 0;
};

// Whether reaction chips play their tap animation: the power saver's reaction-effects switch.
class ReactionEffects : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animate READ animate NOTIFY animateChanged)

public:
    explicit ReactionEffects(QObject *parent = nullptr);
    bool animate() const;

Q_SIGNALS:
    void animateChanged();
};

} // namespace tavo
