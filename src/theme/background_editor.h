#pragma once

// The chat background editor's C++ side, and the source of the background a chat shows.
//
// The editor keeps nothing of its own: it reads the background it edits from the appearance
// controller (a chat's own, else the default; the default itself for chat 0) and stores every
// change there at once (`setChatBackground`, or `update` of `bg`), so its view is rebuilt from
// the stored value. A picked picture is copied into documents/"chat_backgrounds" on a worker
// thread first: one wider than 1600 pixels as a JPEG 1600 wide, any other as it is.

#include "theme/appearance.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace tavo {

// The background a chat shows: `backgroundFor(chatId)`, passed through `respectPower` when
// `limitByPower` (the conversation does; the editor's preview does not).
class ChatBackgroundSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(bool limitByPower READ limitByPower WRITE setLimitByPower NOTIFY changed)
    Q_PROPERTY(QVariantMap background READ background NOTIFY changed)

public:
    explicit ChatBackgroundSource(QObject *parent = nullptr);
    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    bool limitByPower() const { return _limitByPower; }
    void setLimitByPower(bool limit);
    QVariantMap background() const;
    ChatBackground value() const;

Q_SIGNALS:
    void changed();

private:
    qint64 _chatId = 0;
    bool _limitByPower = true;
};

// Copies a picked picture into `folder` (made when missing) as "bg_" + `nowMs` + ".jpg": a
// picture wider than `maxWidth` is scaled to that width and written as JPEG, any other file is
// copied byte for byte. The copy's absolute path, or none on any failure (a file already
// written stays).
std::optional<QString> importBackgroundPicture(const QString &source, const QString &folder, qint64 nowMs,
                                               int maxWidth = 1600);

class ChatBackgroundEditor : public QObject {
    Q_OBJECT
    // 0: the default background of all chats; else that chat's own.
    Q_PROPERTY(qint64 chatId READ chatId WRITE setChatId NOTIFY changed)
    Q_PROPERTY(QVariantMap background READ background NOTIFY changed)
    // 0 standard, 1 solid, 2 gradient, 3 image.
    Q_PROPERTY(int type READ type NOTIFY changed)
    Q_PROPERTY(QColor color1 READ color1 NOTIFY changed)
    Q_PROPERTY(QColor color2 READ color2 NOTIFY changed)
    Q_PROPERTY(QString imagePath READ imagePath NOTIFY changed)
    Q_PROPERTY(double dim READ dim NOTIFY changed)
    Q_PROPERTY(bool blur READ blur NOTIFY changed)
    Q_PROPERTY(bool motion READ motion NOTIFY changed)
    // The dim line ("Затемнение: 35 %") and the picked picture's line.
    Q_PROPERTY(int dimPercent READ dimPercent NOTIFY changed)
    Q_PROPERTY(QString dimText READ dimText NOTIFY changed)
    Q_PROPERTY(QString pictureText READ pictureText NOTIFY changed)
    // The preview's bubbles: the own colour (invalid when none) and the corner radius.
    Q_PROPERTY(QColor ownBubble READ ownBubble NOTIFY changed)
    Q_PROPERTY(double bubbleRadius READ bubbleRadius NOTIFY changed)
    Q_PROPERTY(QVariantList swatches READ swatches CONSTANT)
    Q_PROPERTY(bool importing READ importing NOTIFY importingChanged)

public:
    explicit ChatBackgroundEditor(QObject *parent = nullptr);

    // Where picked pictures go: documents/"chat_backgrounds" unless set (tests).
    static void setPicturesFolder(const QString &folder);
    static QString picturesFolder();
    // The swatch colours, in order.
    static const QList<quint32> &swatchColors();
    // Black at 87 % on a bubble colour whose relative luminance is above 0.5, else white.
    Q_INVOKABLE static QColor previewTextColor(const QColor &bubble);
    static double relativeLuminance(const QColor &colour);

    qint64 chatId() const { return _chatId; }
    void setChatId(qint64 chatId);
    ChatBackground value() const;
    QVariantMap background() const;
    int type() const { return int(value().type); }
    QColor color1() const { return QColor::fromRgba(value().color1); }
    QColor color2() const { return QColor::fromRgba(value().color2); }
    QString imagePath() const { return value().imagePath; }
    double dim() const { return value().dim; }
    bool blur() const { return value().blur; }
    bool motion() const { return value().motion; }
    int dimPercent() const;
    QString dimText() const;
    QString pictureText() const;
    QColor ownBubble() const;
    double bubbleRadius() const;
    QVariantList swatches() const;
    bool importing() const { return _importing; }

    Q_INVOKABLE void setType(int type);
    Q_INVOKABLE void setColor1(const QColor &colour);
    Q_INVOKABLE void setColor2(const QColor &colour);
    // Kept within 0 to 0.7, on the slider's steps of 0.05.
    Q_INVOKABLE void setDim(double dim);
    Q_INVOKABLE void setBlur(bool blur);
    Q_INVOKABLE void setMotion(bool motion);
    // Copies the picked file (a local file URL) on a worker thread, then sets `imagePath` to the
    // copy. Failures change nothing and say nothing.
    Q_INVOKABLE void importPicture(const QUrl &file);

Q_SIGNALS:
    void changed();
    void importingChanged();
    // After each import attempt (tests wait for it).
    void importFinished(bool ok);

private:
    void _store(const ChatBackground &background);

    qint64 _chatId = 0;
    bool _importing = false;
};

} // namespace tavo
