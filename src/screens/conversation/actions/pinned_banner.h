#pragma once

// The pinned-message banner above the history: whether the chat has a pinned message, its
// preview (the shown entry's text, "(медиа)" for an entry without text, "сообщение #" + seq when
// the entry is not among the loaded ones) and the row a tap brings into view (-1: a tap does
// nothing). It follows the session and the history as they change.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavo {

class ChatScreenController;
struct ChatEntry;

class PinnedBannerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(qint64 pinnedSeq READ pinnedSeq NOTIFY changed)
    Q_PROPERTY(QString preview READ preview NOTIFY changed)
    Q_PROPERTY(int row READ row NOTIFY changed)

public:
    explicit PinnedBannerController(QObject *parent = nullptr);

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    bool shown() const { return _pinned.has_value(); }
    qint64 pinnedSeq() const { return _pinned.value_or(0); }
    QString preview() const { return _preview; }
    int row() const { return _row; }

    // The preview for a pinned seq and the shown entry that has it (none when not loaded).
    static QString previewFor(qint64 pinnedSeq, const ChatEntry *entry);

    // Reads the pinned seq and the history again.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void screenChanged();
    void changed();

private:
    QPointer<ChatScreenController> _screen;
    std::optional<qint64> _pinned;
    QString _preview;
    int _row = -1;
};

} // namespace tavo
