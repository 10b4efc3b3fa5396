#pragma once

// The actions the conversation offers on one message: which entries its menu shows (the message
// menu of private chats, groups and the favourites, the post menu of channels), and what each
// does: react, reply, edit, copy, forward to the favourites, save the attachment, pin or unpin,
// delete. It acts on the screen's state (`ChatScreenController`) and the session.
//
// What a menu shows is decided when it opens: the selected text, the pinned seq, the
// may-publish flag and the entry itself are captured then (`openMenu`), and the entries act on
// that capture. Results that arrive after the screen closed change no screen state; the
// forward's snack bar still shows on the snack-bar host the view gives (`snackHost`, an item
// with `show(text, ms)` that outlives the screen).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class ChatScreenController;
class TavoSession;
struct ChatEntry;

// The facts a menu is built from, as captured when it opens.
struct MessageMenuFacts {
    bool channel = false;       // the chat is a channel: the post menu
    bool hasSeq = false;        // the entry has left the outbox
    qint64 seq = 0;
    bool deleted = false;
    bool textEmpty = true;
    bool mine = false;
    bool hasAttachment = false;
    QString selectedText;        // the history's selection at that moment
    std::optional<qint64> pinned; // the chat's pinned seq at that moment
    bool mayPublish = false;     // channels: the user may publish
};

struct MessageMenuItem {
    QString action; // "picker", "reply", "copyText", "copySelection", "forward", "save", "pin", "edit",
                    // "editPost", "delete"
    QString label;
    QString icon;
    bool filled = false; // the filled form of the icon
    bool danger = false; // drawn in the error colour
    bool operator==(const MessageMenuItem &) const = default;
};

struct MessageMenu {
    enum Form { none, message, post };
    Form form = none;
    QStringList reactions; // the quick reactions of its top row
    QList<MessageMenuItem> items;
};

class MessageActionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    // Where snack bars go: an item with show(text, ms).
    Q_PROPERTY(QObject *snackHost READ snackHost WRITE setSnackHost NOTIFY snackHostChanged)
    // The captured entry's seq while a menu is open (0 when none).
    Q_PROPERTY(qint64 menuSeq READ menuSeq NOTIFY menuChanged)

public:
    explicit MessageActionsController(QObject *parent = nullptr);
    ~MessageActionsController() override;

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    QObject *snackHost() const { return _snackHost; }
    void setSnackHost(QObject *host);
    qint64 menuSeq() const;

    // The menu for these facts; form none when no menu opens (a message menu for an entry
    // without seq).
    static MessageMenu menuFor(const MessageMenuFacts &facts);
    static MessageMenuFacts factsOf(const TavoSession &session, qint64 chatId, const ChatEntry &entry,
                                    const QString &selectedText);

    // The name the save-as dialog proposes: "tavo-voice-" + ms + ".m4a" for audio,
    // "tavo-circle-" + ms + ".mp4" for round videos, else the attachment's own name.
    static QString proposedSaveName(int kind, const QString &attachmentName, qint64 nowMs);
    // That name made safe as a file name: no separators, control or bidirectional control
    // characters (text/file_names.h) or leading dots; an empty result becomes "file".
    static QString safeSaveName(const QString &name);

    // Captures the entry at `row` of the screen's history with the selection, the pinned seq
    // and the may-publish flag, and answers the menu to show:
    // {form: "message" | "post" | "", reactions: [emoji], items: [{action, label, icon, filled, danger}]}.
    Q_INVOKABLE QVariantMap openMenu(int row);
    // The same for an entry given directly (tests, and views that hold their own entries).
    QVariantMap openMenuFor(const ChatEntry &entry);

    // The captured entry's actions.
    Q_INVOKABLE void react(const QString &key);
    Q_INVOKABLE void reply();
    Q_INVOKABLE void edit();
    Q_INVOKABLE void copyText();
    Q_INVOKABLE void copySelection();
    Q_INVOKABLE void forward();
    Q_INVOKABLE void togglePin();
    // Deleting asks first: the view shows the question and calls this with the captured seq.
    Q_INVOKABLE void deleteMessage(qint64 seq);
    // Fetches the attachment's bytes; then `saveReady(proposed, safeName)` asks the view for a
    // file, which answers `saveTo(url)` or `cancelSave()`.
    Q_INVOKABLE void save();
    Q_INVOKABLE void saveTo(const QUrl &file);
    Q_INVOKABLE void cancelSave();
    // A reaction of the picker or a chip of the conversation, for any seq of this chat.
    Q_INVOKABLE void toggleReaction(qint64 seq, const QString &key);

    // Whether a QtQuick.Dialogs FileDialog runs Qt's own dialog (which writes over an existing
    // file without asking) rather than the platform's.
    Q_INVOKABLE static bool usesOwnFileDialog(QObject *dialog);
    Q_INVOKABLE static bool fileExists(const QUrl &file);

    // Tests set the clock of the save-as names.
    void setClock(std::function<qint64()> nowMs) { _nowMs = std::move(nowMs); }

Q_SIGNALS:
    void screenChanged();
    void snackHostChanged();
    void menuChanged();
    // The attachment is here: the view opens the save dialog proposing `fileName`.
    void saveReady(const QString &fileName);

private:
    void _snack(const QString &text) const;
    TavoSession *_session() const;
    qint64 _chatId() const;

    QPointer<ChatScreenController> _screen;
    QPointer<QObject> _snackHost;
    std::unique_ptr<ChatEntry> _entry; // the captured entry while a menu is open
    QString _selected;
    std::optional<qint64> _pinned;
    bool _mayPublish = false;
    // The save in progress: the bytes fetched and the name proposed for them.
    QByteArray _saveBytes;
    QString _saveProposed;
    bool _saving = false;
    std::function<qint64()> _nowMs;
};

} // namespace tavo
