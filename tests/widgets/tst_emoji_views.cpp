// QML tests of the custom-emoji views (tst_emoji_*.qml beside this file) in the app's own
// module, linked in statically. The thumbnails' file requests go to a fake that answers only
// when the test says so, with files of a media cache in a temporary folder. Every QML warning
// fails the test function it arrives in (support/qml_warnings.h).

#include "media/cache.h"
#include "support/qml_warnings.h"
#include "widgets/custom_emoji_text.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QCoro/QCoroSignal>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <optional>
#include <stdexcept>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// The answer to one request: given once.
class FakeAnswer : public QObject {
    Q_OBJECT

public:
    QString fileId;
    std::optional<QString> path; // none: failed

Q_SIGNALS:
    void given();
};

// Stands in for the session's attachmentFile: records each request and answers only when the
// test says so (with a file's path, or a failure). Also makes the cache files the answers name.
class EmojiFileFake : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList requests READ requests NOTIFY requestsChanged)

public:
    explicit EmojiFileFake(QObject *parent = nullptr) : QObject(parent)
    {
        tavo::MediaCache::setInstance(std::make_unique<tavo::MediaCache>(
            std::make_unique<tavo::IoMediaCache>(_folder.filePath(QStringLiteral("media_cache")))));
    }
    ~EmojiFileFake() override { tavo::MediaCache::setInstance(nullptr); }

    QStringList requests() const { return _requests; }
    // A new request; its answer comes when the test gives one for its file id.
    FakeAnswer *request(const QString &fileId)
    {
        _requests.append(fileId);
        auto *answer = new FakeAnswer;
        answer->setParent(this);
        answer->fileId = fileId;
        _open.append(answer);
        Q_EMIT requestsChanged();
        return answer;
    }
    Q_INVOKABLE void reset()
    {
        _requests.clear();
        Q_EMIT requestsChanged();
    }
    Q_INVOKABLE void answer(const QString &fileId, const QString &path) { settle(fileId, path); }
    Q_INVOKABLE void fail(const QString &fileId) { settle(fileId, std::nullopt); }

    // A cache file holding a PNG picture of width x height in one colour; its path.
    Q_INVOKABLE QString cachePicture(const QString &fileId, int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return tavo::MediaCache::instance().put(fileId, bytes, tavo::MediaKind::stickerEmoji).path;
    }
    // A cache file that is no picture: a PNG cut short after its header.
    Q_INVOKABLE QString cacheCorrupt(const QString &fileId)
    {
        const QString path = cachePicture(fileId, 40, 40);
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QByteArray head = file.read(40);
        file.close();
        return tavo::MediaCache::instance().put(fileId, head, tavo::MediaKind::stickerEmoji).path;
    }
    Q_INVOKABLE bool exists(const QString &path) const { return QFile::exists(path); }
    // The next QML warning that contains `text` is expected.
    Q_INVOKABLE void expectWarning(const QString &text)
    {
        QmlWarnings::expect(QRegularExpression(QRegularExpression::escape(text)));
    }

Q_SIGNALS:
    void requestsChanged();

private:
    void settle(const QString &fileId, const std::optional<QString> &path)
    {
        for (qsizetype i = _open.size() - 1; i >= 0; --i) {
            QPointer<FakeAnswer> answer = _open.at(i);
            if (answer && answer->fileId != fileId)
                continue;
            _open.removeAt(i);
            if (!answer)
                continue;
            answer->path = path;
            Q_EMIT answer->given();
        }
    }

    QTemporaryDir _folder;
    QStringList _requests;
    QList<QPointer<FakeAnswer>> _open;
};

namespace {

QCoro::Task<tavo::MediaRef> fakeFetch(QPointer<EmojiFileFake> fake, QString fileId)
{
    if (!fake)
        throw std::runtime_error("no fake");
    QPointer<FakeAnswer> answer = fake->request(fileId);
    co_await qCoro(answer.data(), &FakeAnswer::given);
    if (!answer)
        throw std::runtime_error("gone");
    const std::optional<QString> path = answer->path;
    answer->deleteLater();
    if (!path)
        throw std::runtime_error("HTTP 404");
    co_return tavo::MediaRef{*path};
}

} // namespace

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *fake = new EmojiFileFake(engine);
        tavo::EmojiThumbFile::setFetcher(
            [fake = QPointer<EmojiFileFake>(fake)](QObject *, QString fileId) { return fakeFetch(fake, std::move(fileId)); });
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "EmojiFileFake", fake);
    }
    // Warnings that came between the test functions (loading or tearing down a test file).
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_emoji_views, Setup)
#include "tst_emoji_views.moc"
