// QML tests of the app's own module (URI Tavo), linked in statically. Every QML warning fails
// the test function it arrives in (support/qml_warnings.h).

#include "support/qml_warnings.h"
#include "ui/group_avatar.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QCoro/QCoroSignal>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <stdexcept>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// Stands in for the session's avatar downloads: records each request and answers only when the
// test says so (with a picture of one colour, or a failure).
class AvatarFetchFake : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList requests READ requests NOTIFY requestsChanged)

public:
    QStringList requests() const { return _requests; }
    void request(const QString &fileId)
    {
        _requests.append(fileId);
        Q_EMIT requestsChanged();
    }
    Q_INVOKABLE void reset()
    {
        _requests.clear();
        Q_EMIT requestsChanged();
    }
    Q_INVOKABLE void answer(const QString &fileId, const QColor &color) { Q_EMIT settled(fileId, picture(color), true); }
    Q_INVOKABLE void fail(const QString &fileId) { Q_EMIT settled(fileId, {}, false); }
    // Whether the bytes are a picture of the given colour.
    Q_INVOKABLE bool isPicture(const QByteArray &bytes, const QColor &color) const
    {
        const QImage image = QImage::fromData(bytes);
        return !image.isNull() && image.pixelColor(0, 0) == color;
    }

    static QByteArray picture(const QColor &color)
    {
        QImage image(8, 4, QImage::Format_RGB32);
        image.fill(color);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

Q_SIGNALS:
    void requestsChanged();
    void settled(QString fileId, QByteArray bytes, bool ok);

private:
    QStringList _requests;
};

namespace {

QCoro::Task<QByteArray> fakeFetch(AvatarFetchFake *fake, QString fileId)
{
    fake->request(fileId);
    for (;;) {
        auto [id, bytes, ok] = co_await qCoro(fake, &AvatarFetchFake::settled);
        if (id != fileId)
            continue;
        if (!ok)
            throw std::runtime_error("HTTP 404");
        co_return bytes;
    }
}

} // namespace

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *fake = new AvatarFetchFake;
        fake->setParent(engine);
        tavo::GroupAvatarState::setFetcher(
            [fake](QObject *, QString fileId) { return fakeFetch(fake, std::move(fileId)); });
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "AvatarFetchFake", fake);
    }
    // Warnings that came between the test functions (loading or tearing down a test file).
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_ui, Setup)
#include "tst_ui.moc"
