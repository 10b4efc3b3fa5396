// QML tests of the message menu and the reaction chips (actions_quick/tst_*.qml) in the app's
// own module, linked in statically: a chip under the power saver neither scales nor holds an
// animation, and does with the saver off; the menu's "Копировать выделенное" copies the
// selection captured when it opened; every quick reaction draws in colour in a chip and in the
// menu's row, while letters keep their font. The menu works on a real session signed in to the
// stateful test server (one private chat holding one message). The fonts are set up as the
// program sets them up. Every QML warning fails the test function it arrives in
// (support/qml_warnings.h).

#include "session/session.h"
#include "support/qml_warnings.h"
#include "support/wait_until.h"
#include "theme/power_saver.h"
#include "ui/icon_font.h"

#include "session/world_test_harness.h"

#include <QClipboard>
#include <QColor>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QTextLayout>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// What the QML side reaches of the test's world.
class ActionsWorld : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *session READ session CONSTANT)
    Q_PROPERTY(double chatId READ chatId CONSTANT)

public:
    std::unique_ptr<world_test::World> world;
    tavo::TavoSession *anna = nullptr;
    qint64 chat = 0;

    QObject *session() const { return anna; }
    double chatId() const { return double(chat); }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void setClipboard(const QString &text) { QGuiApplication::clipboard()->setText(text); }
    // Power saving always on (reaction effects off), or off.
    Q_INVOKABLE void setSaving(bool on)
    {
        tavo::PowerSaver::I().mode = on ? tavo::PowerMode::always : tavo::PowerMode::off;
        Q_EMIT tavo::PowerSaver::I().changed();
    }
};

// What the QML side cannot see of drawn text: which fonts draw it, and how colourful a grab is.
class FontProbe : public QObject {
    Q_OBJECT

public:
    // The families that draw `text` in `font`, each once, in the order of their glyph runs.
    Q_INVOKABLE QStringList families(const QString &text, const QFont &font) const
    {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList out;
        for (const QGlyphRun &run : layout.glyphRuns()) {
            if (!out.contains(run.rawFont().familyName()))
                out.append(run.rawFont().familyName());
        }
        return out;
    }
    // The same in the platform's own font at the same pixel size: what drew text before the
    // program set its fonts up.
    Q_INVOKABLE QStringList platformFamilies(const QString &text, int pixelSize) const
    {
        QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setPixelSize(pixelSize);
        return families(text, font);
    }
    // Pixels of the item, as its window draws it now, with a clear colour: saturation above one
    // half at a brightness above a third. Text in the views' greys, black and white and the
    // chips' own backgrounds stay below. (The window's grab: an item's own grabToImage never
    // completes under the offscreen platform's software renderer.)
    Q_INVOKABLE int colourfulPixels(QQuickItem *item) const
    {
        const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
        const QImage image = item->window()->grabWindow().copy(area).convertToFormat(QImage::Format_ARGB32);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                if (c.alpha() > 128 && c.hsvSaturationF() > 0.5 && c.valueF() > 0.35)
                    ++count;
            }
        }
        return count;
    }
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void applicationAvailable() { tavo::installAppFonts(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *w = new ActionsWorld;
        w->setParent(engine);
        w->world = std::make_unique<world_test::World>();
        world_test::Client &anna = w->world->signIn(QStringLiteral("anna"));
        const qint64 boris = *world_test::ts::createAccount(w->world->server, QStringLiteral("boris@example.org"),
                                                            QStringLiteral("boris"), QStringLiteral("Boris"),
                                                            QStringLiteral("pw"));
        w->chat = world_test::ts::privateChat(w->world->server, anna.id, boris);
        world_test::ts::postMessage(w->world->server, w->chat, boris, QStringLiteral("Текст сообщения"));
        tavo::test::waitUntil([&] { return anna.session->messagesOf(w->chat).size() == 1; }, 5000);
        w->anna = anna.session.get();
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "ActionsWorld", w);
        auto *probe = new FontProbe;
        probe->setParent(engine);
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "FontProbe", probe);
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_actions_quick, Setup)
#include "tst_actions_quick.moc"
