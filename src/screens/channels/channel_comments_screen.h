#pragma once

// The post comments screen's controller: one channel post and its comment thread, which lives in
// the channel's discussion chat (`threadChatId`, its root at `threadSeq`). A comment is an
// ordinary message of that chat sent through the outbox as a reply (to the chosen comment, else
// to the root). The rows are plain texts per comment over RowDiff, each peer's text cut to what
// its place shows (shownText), as are the post's text and the channel's title; a comment the
// server refused (in the session's failed list) carries the failed status icon, as nothing else
// would tell it from a sent one.
//
// The screen holds the thread chat open (its messages count as read) only while it is the active
// page of a shown window, and on closing clears only its own mark, so the conversation below takes
// its chat back when it becomes active again.

#include "screens/session_bound.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace tavo {

struct ChatEntry;

class CommentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the comments screen")

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        SeqRole,
        MineRole,
        SenderRole,
        TextRole,
        EntitiesRole,
        QuoteRole,
        TimeRole,
        HasReactionsRole,
        StatusIconRole,
    };

    struct Row {
        QString key;      // the seq, or the client message id while unsent
        qint64 seq = 0;   // 0 while unsent
        bool mine = false;
        QString sender;   // others' comments: the member's name
        QString text;
        QVariantList entities;
        QString quote;    // the replied-to message's text, "(медиа)" when empty; empty without one
        bool hasQuote = false;
        QString time;     // "HH:mm", local
        bool hasReactions = false;
        QString statusIcon; // the failed icon of a refused comment, else empty
        bool operator==(const Row &) const = default;
    };

    explicit CommentListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return _rows; }

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

class ChannelCommentsScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY inputChanged)
    Q_PROPERTY(qint64 postSeq READ postSeq WRITE setPostSeq NOTIFY inputChanged)
    Q_PROPERTY(qint64 threadChatId READ threadChatId WRITE setThreadChatId NOTIFY inputChanged)
    Q_PROPERTY(qint64 threadSeq READ threadSeq WRITE setThreadSeq NOTIFY inputChanged)
    Q_PROPERTY(QObject *window READ window WRITE setWindow NOTIFY inputChanged)
    // Only the page on top holds the thread chat open.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY inputChanged)
    Q_PROPERTY(CommentListModel *comments READ comments CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    // The post card: shown while the post is in the channel's conversation.
    Q_PROPERTY(bool postShown READ postShown NOTIFY changed)
    Q_PROPERTY(QString postText READ postText NOTIFY changed)
    Q_PROPERTY(QVariantList postEntities READ postEntities NOTIFY changed)
    Q_PROPERTY(QVariantMap postAttachment READ postAttachment NOTIFY changed)
    Q_PROPERTY(int postKind READ postKind NOTIFY changed)
    Q_PROPERTY(bool postHasSeq READ postHasSeq NOTIFY changed)
    Q_PROPERTY(QString channelTitle READ channelTitle NOTIFY changed)
    Q_PROPERTY(QString channelAvatarFileId READ channelAvatarFileId NOTIFY changed)
    Q_PROPERTY(QString composerText READ composerText WRITE setComposerText NOTIFY composerTextChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool replying READ replying NOTIFY changed)
    Q_PROPERTY(QString replyPreview READ replyPreview NOTIFY changed)

public:
    // One horizontal drag step of a bubble: the new offset and whether the reply fired.
    struct DragStep {
        double offset = 0;
        bool fired = false;
    };
    static constexpr double dragLimit = 88;
    static constexpr double dragFire = 64;

    explicit ChannelCommentsScreenController(QObject *parent = nullptr);
    ~ChannelCommentsScreenController() override;

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 id);
    qint64 postSeq() const { return _postSeq; }
    void setPostSeq(qint64 seq);
    qint64 threadChatId() const { return _threadChatId; }
    void setThreadChatId(qint64 id);
    qint64 threadSeq() const { return _threadSeq; }
    void setThreadSeq(qint64 seq);
    QObject *window() const { return _window.data(); }
    void setWindow(QObject *window);
    bool active() const { return _active; }
    void setActive(bool active);

    CommentListModel *comments() const { return _comments; }
    bool empty() const { return _comments->rowCount() == 0; }
    bool postShown() const { return !_post.empty(); }
    QString postText() const;
    QVariantList postEntities() const;
    QVariantMap postAttachment() const;
    int postKind() const;
    bool postHasSeq() const;
    QString channelTitle() const;
    QString channelAvatarFileId() const;
    QString composerText() const { return _composerText; }
    void setComposerText(const QString &text);
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    bool replying() const { return _replyTarget.has_value() || _replyPreview.has_value(); }
    std::optional<qint64> replyTarget() const { return _replyTarget; }
    QString replyPreview() const { return _replyPreview.value_or(QString()); }
    // Whether the thread is held open as the chat on screen now.
    bool holdsChatOpen() const;
    // The account is an administrator of the thread chat (read from its cached members).
    bool _amAdmin() const;

    static DragStep _onDragUpdate(double offset, double delta);

    // Opens: the open-chat mark, the members, the thread's history once. The view calls it when
    // complete (tests call it by hand).
    Q_INVOKABLE void start();
    Q_INVOKABLE void send();
    Q_INVOKABLE void startReply(int row);
    Q_INVOKABLE void cancelReply();
    // A drag step of the bubble at `row`: {offset, fired}; a fired step starts the reply.
    Q_INVOKABLE QVariantMap dragUpdate(int row, double offset, double delta);
    // The menu of the comment at `row`: {reactions, items: [{action, label}]} ("reply",
    // "report", "delete", "ban"), deciding the administrator's rows now.
    Q_INVOKABLE QVariantMap menuFor(int row) const;
    Q_INVOKABLE void react(int row, const QString &emoji);
    // After their dialogs.
    Q_INVOKABLE void deleteComment(int row);
    Q_INVOKABLE void reportComment(int row, const QString &reason);
    Q_INVOKABLE void banAuthor(int row);
    // Whether the comment's author may be banned from here (an administrator, not the user).
    Q_INVOKABLE bool mayBan(int row) const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void changed();
    void composerTextChanged();
    // A success to show in the snack bar.
    void snack(const QString &text);

private:
    using Self = QPointer<ChannelCommentsScreenController>;

    void _refresh();
    void _holdOpen();
    void _releaseOpenChat();
    void _loadThreadHistory();
    const ChatEntry *_entryAt(int row) const;
    void _failWith(const QString &text);
    static QCoro::Task<void> _run(Self self, QCoro::Task<void> task, QString success);

    qint64 _chatId = 0;
    qint64 _postSeq = 0;
    qint64 _threadChatId = 0;
    qint64 _threadSeq = 0;
    QPointer<QObject> _window;
    QMetaObject::Connection _visibility;
    bool _active = true;
    bool _complete = false;
    bool _started = false;
    CommentListModel *_comments;
    std::vector<ChatEntry> _post;    // the post's entry, when the conversation has it (0 or 1)
    std::vector<ChatEntry> _entries; // the comments as listed, row by row
    QString _composerText;
    bool _busy = false;
    QString _error;
    std::optional<qint64> _replyTarget;
    std::optional<QString> _replyPreview;
};

} // namespace tavo
