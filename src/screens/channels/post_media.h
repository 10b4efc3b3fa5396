#pragma once

// What the preview of a channel post's media shows, by its attachment (attachmentToVariant): the
// state "none" (no attachment), "loading", "failed" or "ready" with the local file (`source`),
// and whether it is a video. The file comes through the session's attachmentFile, which downloads
// one file id once for the session's life: a preview made again on every change fetches nothing.
// Used by the post editor (the edited post's media) and the comments screen (the post's media).

#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class PostMediaController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    // The entry's kind (MessageKind): a video entry shows the play box.
    Q_PROPERTY(int kind READ kind WRITE setKind NOTIFY attachmentChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY attachmentChanged)

public:
    explicit PostMediaController(QObject *parent = nullptr);

    QVariantMap attachment() const { return _attachment; }
    void setAttachment(const QVariantMap &attachment);
    int kind() const { return _kind; }
    void setKind(int kind);
    QString state() const { return _state; }
    QUrl source() const { return _source; }
    // A video kind, or a MIME type beginning with "video/".
    bool isVideo() const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void attachmentChanged();
    void stateChanged();

protected:
    void sessionReplaced() override;

private:
    using Self = QPointer<PostMediaController>;
    void _fetch();
    void _setState(const QString &state, const QUrl &source);
    static QCoro::Task<void> _run(Self self, int generation);

    QVariantMap _attachment;
    int _kind = 0;
    bool _complete = false;
    QString _state = QStringLiteral("none");
    QUrl _source;
    int _generation = 0; // an answer for an earlier attachment is dropped
};

} // namespace tavo
