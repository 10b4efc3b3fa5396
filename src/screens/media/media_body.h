#pragma once

// What a photo body, a video body or a channel post's media shows, from the conversation's
// download memory: "running", "failed", "ready" (the file is here, `source`) or "broken" (the
// file did not decode as a picture). A video body in a bubble downloads nothing before its tap
// ("idle"). Bodies are made again on every change of the session; a failed download is asked
// again then, under the memory's retry rule.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tavo {

class ChatScreenController;

class MediaBodyController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("screens/conversation/chat_screen.h")
    Q_PROPERTY(tavo::ChatScreenController *screen READ screen WRITE setScreen NOTIFY inputChanged)
    Q_PROPERTY(QVariantMap attachment READ attachment WRITE setAttachment NOTIFY inputChanged)
    // False for a video body in a bubble: nothing is fetched before the tap.
    Q_PROPERTY(bool fetch MEMBER _fetch NOTIFY inputChanged)
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl source READ source NOTIFY stateChanged)
    Q_PROPERTY(QString fileId READ fileId NOTIFY inputChanged)
    // The attachment's name as shown (text/file_names.h).
    Q_PROPERTY(QString name READ name NOTIFY inputChanged)

public:
    explicit MediaBodyController(QObject *parent = nullptr);

    ChatScreenController *screen() const { return _screen; }
    void setScreen(ChatScreenController *screen);
    QVariantMap attachment() const { return _attachment; }
    void setAttachment(const QVariantMap &attachment);
    QString state() const { return _state; }
    QUrl source() const { return _source; }
    QString fileId() const;
    QString name() const;

    // The picture did not decode: the file id joins the screen's broken pictures.
    Q_INVOKABLE void decodeFailed();
    // A tap on a broken picture: forgets it, so that it is downloaded anew.
    Q_INVOKABLE void retry();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void inputChanged();
    void stateChanged();

private:
    void _update();

    QPointer<ChatScreenController> _screen;
    QVariantMap _attachment;
    bool _fetch = true;
    bool _complete = false;
    QString _state = QStringLiteral("running");
    QUrl _source;
    QMetaObject::Connection _changed;
    QMetaObject::Connection _sessionChanged;
};

} // namespace tavo
