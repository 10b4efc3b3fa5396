// The desktop's own dialogs under the PIN lock (ui/native_dialogs.h): which open dialogs the
// lock rejects as it shuts, and which answers count; and GuardedFileDialog, the file dialog the
// views declare, in a window of the app's module (Qt Quick's own dialog here, offscreen). Every
// QML warning fails the test (support/qml_warnings.h).

#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "ui/native_dialogs.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

using namespace tavo;

namespace {

// A dialog as the lock sees one: shown or not, and rejected.
class FakeDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible MEMBER visible)

public:
    bool visible = true;
    int rejects = 0;
    Q_INVOKABLE void reject()
    {
        ++rejects;
        visible = false;
    }
};

// A dialog that can only be closed.
class CloseOnlyDialog : public QObject {
    Q_OBJECT

public:
    int closes = 0;
    Q_INVOKABLE void close() { ++closes; }
};

// The lock's steps: "shut" or "open".
void lockSteps(const QStringList &steps)
{
    for (const QString &step : steps)
        NativeDialogs::I().setLocked(step == QLatin1String("shut"));
}

} // namespace

class TestNativeDialogs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QmlWarnings::install(); }
    void cleanup() { NativeDialogs::I().setLocked(false); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void lockRejects_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("whileOpen");
        QTest::addColumn<int>("rejects");
        QTest::addColumn<bool>("counts");
        QTest::newRow("the lock stays open") << QStringList{} << true << QStringList{} << 0 << true;
        QTest::newRow("the lock shuts") << QStringList{} << true << QStringList{"shut"} << 1 << false;
        QTest::newRow("the lock shuts and opens again") << QStringList{} << true << QStringList{"shut", "open"} << 1
                                                        << false;
        QTest::newRow("opened while locked") << QStringList{"shut"} << true << QStringList{} << 1 << false;
        // Opened before the event loop came round: unlocked by then, it stays; its answer
        // still does not count.
        QTest::newRow("opened while locked, unlocked at once") << QStringList{"shut"} << true << QStringList{"open"}
                                                               << 0 << false;
        QTest::newRow("opened after a lock had come and gone") << QStringList{"shut", "open"} << true << QStringList{}
                                                               << 0 << true;
        QTest::newRow("closed before the lock shut") << QStringList{} << false << QStringList{"shut"} << 0 << false;
    }
    void lockRejects()
    {
        QFETCH(QStringList, before);
        QFETCH(bool, shown);
        QFETCH(QStringList, whileOpen);
        QFETCH(int, rejects);
        QFETCH(bool, counts);
        lockSteps(before);
        FakeDialog dialog;
        const quint64 term = NativeDialogs::I().opened(&dialog);
        dialog.visible = shown;
        lockSteps(whileOpen);
        QCoreApplication::processEvents();
        QCOMPARE(dialog.rejects, rejects);
        QCOMPARE(NativeDialogs::I().counts(term), counts);
    }

    // A dialog without `reject` is closed; a dialog gone is passed over.
    void closeAndGone()
    {
        CloseOnlyDialog closeOnly;
        NativeDialogs::I().opened(&closeOnly);
        auto gone = std::make_unique<FakeDialog>();
        NativeDialogs::I().opened(gone.get());
        gone.reset();
        NativeDialogs::I().setLocked(true);
        QCOMPARE(closeOnly.closes, 1);
    }

    void guardedFileDialog_data()
    {
        QTest::addColumn<QStringList>("whileOpen");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("the lock stays open") << QStringList{} << true;
        QTest::newRow("chosen while locked") << QStringList{"shut"} << false;
        QTest::newRow("chosen after unlocking") << QStringList{"shut", "open"} << false;
    }
    // The lock rejects the open dialog; an answer that comes all the same (the dialog's accepted
    // signal) is dropped.
    void guardedFileDialog()
    {
        QFETCH(QStringList, whileOpen);
        QFETCH(bool, chosen);
        QQuickWindow window;
        window.resize(640, 480);
        window.show();
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tavo\nGuardedFileDialog { title: \"Выберите файл\" }\n",
                          QUrl(QStringLiteral("qrc:/tst_native_dialogs.qml")));
        std::unique_ptr<QObject> dialog(component.create());
        QVERIFY2(dialog, qPrintable(component.errorString()));
        dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(&window));
        QSignalSpy chosenSpy(dialog.get(), SIGNAL(chosen(QUrl)));
        QSignalSpy dismissedSpy(dialog.get(), SIGNAL(dismissed()));
        QVERIFY(QMetaObject::invokeMethod(dialog.get(), "open"));
        QVERIFY(dialog->property("visible").toBool());

        lockSteps(whileOpen);
        if (whileOpen.isEmpty()) {
            QVERIFY(QMetaObject::invokeMethod(dialog.get(), "accept"));
        } else {
            QTRY_VERIFY(!dialog->property("visible").toBool());
            QCOMPARE(dismissedSpy.count(), 1);
            QVERIFY(QMetaObject::invokeMethod(dialog.get(), "accepted"));
        }
        QCOMPARE(chosenSpy.count(), chosen ? 1 : 0);
        QCOMPARE(dismissedSpy.count(), chosen ? 0 : 2);
    }
};

TAVO_TEST_MAIN(TestNativeDialogs)
#include "tst_native_dialogs.moc"
