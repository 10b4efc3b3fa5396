#pragma once

// The composer's behaviour over the chat screen's state: what a change of the input does
// (typing signal, mention suggestions, custom-emoji ids following their placeholders), mention
// completion, sending and saving an edit, the custom-emoji panel and insertion, formatting from
// the menu, shortcuts and the link dialog, and which controls the composer row shows.
//
// Custom-emoji ids pair in order with the "free" placeholders of the text: the U+FFFC characters
// no "custom_emoji" entity covers (outside an edit, all of them). A placeholder that came into
// the text without an emoji (pasted) holds an empty id, so that the ones after it still pair
// with their own; empty ids make no entity.

#include "store/model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace tavo {

class ChatScreenController;
class FormattedTextController;
struct TextEdit;

namespace v1 {
class Entity;
}

class ComposerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    // The mention suggestions: {accountId, username, displayName} in member-list order.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)
    // What the composer row shows (see `_rightButton`, `_middle`): the right-hand button is
    // "record", "send", "progress", "arrow" (ends a locked recording into review) or "".
    Q_PROPERTY(QString rightButton READ rightButton NOTIFY rowChanged)
    Q_PROPERTY(QString middle READ middle NOTIFY rowChanged)
    Q_PROPERTY(bool modeSwitchShown READ modeSwitchShown NOTIFY rowChanged)
    Q_PROPERTY(bool emojiEnabled READ emojiEnabled NOTIFY rowChanged)
    Q_PROPERTY(bool attachEnabled READ attachEnabled NOTIFY rowChanged)
    Q_PROPERTY(bool postEnabled READ postEnabled NOTIFY rowChanged)
    // The custom-emoji panel: its state and, when ready, its sets as {name, emoji: [file ids]}.
    Q_PROPERTY(PanelState panelState READ panelState NOTIFY panelChanged)
    Q_PROPERTY(QVariantList panelSets READ panelSets NOTIFY panelChanged)

public:
    enum PanelState { PanelLoading, PanelEmpty, PanelReady };
    Q_ENUM(PanelState)

    explicit ComposerController(QObject *parent = nullptr);
    ~ComposerController() override;

    ChatScreenController *screen() const;
    void setScreen(ChatScreenController *screen);

    QVariantList suggestions() const { return _suggestions; }
    QString rightButton() const;
    QString middle() const;
    bool modeSwitchShown() const;
    bool emojiEnabled() const;
    bool attachEnabled() const;
    bool postEnabled() const;
    PanelState panelState() const { return _panelState; }
    QVariantList panelSets() const { return _panelSets; }

    // A change the user made in the input: the text as it is now and the caret.
    Q_INVOKABLE void _onMessageChanged(const QString &text, int cursor);
    // The token typed after "@" right before the caret; null when there is none.
    Q_INVOKABLE QVariant _mentionTokenBeforeCaret() const;
    Q_INVOKABLE QVariantList _mentionSuggestions() const;
    // Completes the mention at the caret with the member's username (a {username} object).
    Q_INVOKABLE void _applyMention(const QVariantMap &member);
    // Sends the composer's text, or saves the edit running.
    Q_INVOKABLE void _send();
    Q_INVOKABLE void _insertCustomEmoji(const QString &fileId);
    // Asks for the custom-emoji panel's sets (panelState, panelSets).
    Q_INVOKABLE void _showEmojiPanel();

    Q_INVOKABLE void _applyFormat(const QString &type, int start, int end);
    Q_INVOKABLE void _applyKeyboardFormat(const QString &type);
    // A formatting entry of the input's menu over the range it was built for.
    Q_INVOKABLE void _menuFormat(const QString &type, int start, int end);
    // The link dialog's result over [start, end); an empty one changes nothing.
    Q_INVOKABLE void _setLink(int start, int end, const QString &value);
    Q_INVOKABLE static QString _formatLabel(const QString &type);
    // The format of a key press in the input: "" when the key and exactly its modifiers are no
    // formatting shortcut.
    Q_INVOKABLE static QString shortcutFormat(int key, int modifiers);
    // Whether the selection is one a format applies to.
    Q_INVOKABLE bool formatSelectionValid(int start, int end) const;

    Q_INVOKABLE void _closeEdit();
    Q_INVOKABLE void _closeReply();
    Q_INVOKABLE void _switchRecordMode();

    // The mention token before `caret` in `text`.
    static std::optional<QString> mentionToken(const QString &text, int caret);
    // The members a lower-cased query offers: username starts with it or display name holds it.
    static QList<ChatMemberInfo> matchingMembers(const QList<ChatMemberInfo> &members, const QString &query);
    // The entities of a text whose first `leading` units were cut off and that keeps `length`
    // units: moved back, clipped to the text, empty ones dropped.
    static QList<v1::Entity> trimmedEntities(const QList<v1::Entity> &entities, int leading, int length);
    // The custom-emoji ids after `edit` turned `before` (with its entities) into `after` (with
    // its entities): the ids of removed free placeholders go, inserted ones get `insertedId` (the
    // first) or an empty id.
    static QStringList mapEmojiIds(const QStringList &ids, const QString &before, const QList<v1::Entity> &entitiesBefore,
                                   const QString &after, const QList<v1::Entity> &entitiesAfter, const TextEdit &edit,
                                   const QString &insertedId = {});
    // One "custom_emoji" entity per free placeholder paired with a non-empty id.
    static QList<v1::Entity> freeEmojiEntities(const QString &text, const QList<v1::Entity> &entities,
                                               const QStringList &ids);

Q_SIGNALS:
    void screenChanged();
    void suggestionsChanged();
    void rowChanged();
    void panelChanged();

private:
    FormattedTextController *composer() const;
    std::optional<QList<ChatMemberInfo>> members() const;
    void _rebuildSuggestions();
    QCoro::Task<void> _saveEdit(qint64 seq, QString text, QList<v1::Entity> entities, QString composerText,
                                QList<v1::Entity> composerEntities, QStringList ids);
    QCoro::Task<void> _loadPanel();

    QPointer<ChatScreenController> _screen;
    QVariantList _suggestions;
    PanelState _panelState = PanelLoading;
    QVariantList _panelSets;
    int _panelRequest = 0;
};

} // namespace tavo
