#pragma once

// The picture avatar: the state that downloads one avatar picture through the session, and the
// item that shows the downloaded bytes in a circle.

#include "widgets/fetch_once.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tavo {

// Holds the picture of one file id: loads when the view is complete and again when the file id
// changes; an answer for an older file id, or after the state is gone, is dropped. No retries.
class GroupAvatarState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString fileId READ fileId WRITE setFileId NOTIFY fileIdChanged)
    Q_PROPERTY(QByteArray bytes READ bytes NOTIFY changed)
    Q_PROPERTY(bool hasBytes READ hasBytes NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QString requested READ requested NOTIFY changed)

public:
    // How a picture is fetched: the session's fetchAvatarBytes unless a test puts in its own.
    using Fetcher = FetchOnce<QByteArray>::Fetcher;
    static void setFetcher(Fetcher fetcher);

    explicit GroupAvatarState(QObject *parent = nullptr);

    QObject *session() const { return _request.session(); }
    void setSession(QObject *session);
    QString fileId() const { return _request.fileId(); }
    void setFileId(const QString &fileId);
    QByteArray bytes() const { return _bytes.value_or(QByteArray()); }
    bool hasBytes() const { return _bytes.has_value(); }
    bool failed() const { return _failed; }
    QString requested() const { return _request.requested().value_or(QString()); }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void sessionChanged();
    void fileIdChanged();
    void changed();

private:
    void _load();
    void _answered(std::optional<QByteArray> bytes);

    FetchOnce<QByteArray> _request;
    std::optional<QByteArray> _bytes;
    bool _failed = false;
};

// The picture decoded from the bytes, scaled to fill the item and clipped to a circle.
class AvatarPicture : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(bool decoded READ decoded NOTIFY bytesChanged)

public:
    explicit AvatarPicture(QQuickItem *parent = nullptr);
    QByteArray bytes() const { return _bytes; }
    void setBytes(const QByteArray &bytes);
    bool decoded() const { return !_image.isNull(); }
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void bytesChanged();

private:
    QByteArray _bytes;
    QImage _image;
};

} // namespace tavo
