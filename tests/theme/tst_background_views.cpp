// QML tests of the chat background's views (tst_background_views.qml beside this file) in the
// app's own module, linked in statically: the painter's layers and drift, and the editor. The
// drift runs on a clock the tests set; the appearance and power settings live in an in-memory
// preferences store; pictures are made in a temporary folder. Every QML warning fails the test
// function it arrives in (support/qml_warnings.h).

#include "store/prefs_store.h"
#include "support/qml_warnings.h"
#include "theme/appearance.h"
#include "theme/background_editor.h"
#include "theme/background_painter.h"
#include "theme/power_saver.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// The tests' hands on the process-wide pieces: the clock, the stored appearance, the power
// saver and picture files.
class BackgroundFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(double clock READ clock WRITE setClock NOTIFY clockChanged)

public:
    explicit BackgroundFixture(QObject *parent = nullptr) : QObject(parent)
    {
        tavo::PrefsStore::setShared(&_prefs);
        tavo::ChatBackgroundPainter::setClock([this] { return qint64(_clock); });
        tavo::ChatBackgroundEditor::setPicturesFolder(_folder.filePath(QStringLiteral("chat_backgrounds")));
    }
    ~BackgroundFixture() override
    {
        tavo::ChatBackgroundPainter::setClock({});
        tavo::PrefsStore::setShared(nullptr);
    }

    double clock() const { return _clock; }
    void setClock(double ms)
    {
        _clock = ms;
        Q_EMIT clockChanged();
    }

    // Back to the defaults: no stored backgrounds, saving off.
    Q_INVOKABLE void reset()
    {
        tavo::AppearanceController::I().resetToDefaults();
        tavo::PowerSaver::I().update([](tavo::PowerSaver &p) { p.mode = tavo::PowerMode::off; });
        tavo::BackgroundPictures::I().clear();
        _clock = 0;
    }
    Q_INVOKABLE void setDefaultBackground(const QVariantMap &map)
    {
        tavo::AppearanceController::I().update(
            [&map](tavo::AppearanceController &a) { a.bg = tavo::chatBackgroundFromMap(map); });
    }
    Q_INVOKABLE void setChatBackground(double chatId, const QVariantMap &map)
    {
        tavo::AppearanceController::I().setChatBackground(qint64(chatId), tavo::chatBackgroundFromMap(map));
    }
    Q_INVOKABLE QVariantMap storedBackground(double chatId) const
    {
        const auto &a = tavo::AppearanceController::I();
        return tavo::chatBackgroundToMap(chatId == 0 ? a.bg : a.backgroundFor(qint64(chatId)));
    }
    Q_INVOKABLE void powerSaving(bool on)
    {
        tavo::PowerSaver::I().update([on](tavo::PowerSaver &p) { p.mode = on ? tavo::PowerMode::always : tavo::PowerMode::off; });
    }
    // A PNG of one colour under a name of our choosing (".jpg", as stored copies are named).
    Q_INVOKABLE QString picture(const QString &name, int width, int height, const QColor &colour)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = _folder.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    // Blue above the middle, red below it.
    Q_INVOKABLE QString halves(const QString &name, int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelColor(x, y, Qt::blue);
        const QString path = _folder.filePath(name);
        image.save(path, "PNG");
        return path;
    }
    Q_INVOKABLE void setOwnBubble(const QColor &colour)
    {
        tavo::AppearanceController::I().update([&colour](tavo::AppearanceController &a) {
            if (colour.isValid())
                a.ownBubble = colour.rgba();
            else
                a.ownBubble.reset();
        });
    }
    Q_INVOKABLE QString missing() const { return _folder.filePath(QStringLiteral("deleted.jpg")); }
    Q_INVOKABLE void remove(const QString &path) { QFile::remove(path); }

Q_SIGNALS:
    void clockChanged();

private:
    tavo::MemoryPrefsStore _prefs;
    QTemporaryDir _folder;
    double _clock = 0;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "BackgroundFixture", new BackgroundFixture(engine));
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_background_views, Setup)
#include "tst_background_views.moc"
