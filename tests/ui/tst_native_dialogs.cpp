// The desktop's own dialogs under the PIN lock (ui/native_dialogs.h): which open dialogs the
// lock rejects as it shuts, and which answers count; and GuardedFileDialog, the file dialog the
// views declare, in a window of the app's module (Qt Quick's own dialog here, offscreen). Both it
// and the pickers' dialog show their filters' plain endings and list files in any letter case
// (ui/file_filters.h). Every QML warning fails the test (support/qml_warnings.h).
//
// TAVO_FLOW_SHOTS=<folder> saves the file dialog with its filters (run it on xcb to see Material's
// backgrounds).

#include "support/qml_warnings.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "ui/file_filters.h"
#include "ui/file_picker.h"
#include "ui/native_dialogs.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>
#include <optional>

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

// A shown window and an engine of the app's module that makes the test's dialogs.
struct DialogWindow {
    QQuickWindow window;
    QQmlEngine engine;

    DialogWindow()
    {
        window.resize(800, 600);
        window.show();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    // The object `qml` describes; none (with a failure reported) when it does not load.
    std::unique_ptr<QObject> make(const QByteArray &qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/tst_native_dialogs.qml")));
        std::unique_ptr<QObject> made(component.create());
        if (!made)
            qWarning().noquote() << component.errorString();
        return made;
    }
};

// Qt Quick's own file dialog shown in `window`, and a part its attached object names
// ("nameFiltersComboBox", "fileDialogListView").
QObject *quickDialogPart(QWindow *window, const char *part)
{
    for (QObject *child : window->children()) {
        if (!child->inherits("QQuickFileDialogImpl") || !child->property("visible").toBool())
            continue;
        for (QObject *attached : child->children()) {
            if (attached->inherits("QQuickFileDialogImplAttached"))
                return attached->property(part).value<QObject *>();
        }
    }
    return nullptr;
}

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
        DialogWindow shown;
        std::unique_ptr<QObject> dialog = shown.make("import QtQuick\nimport Tavo\nGuardedFileDialog { title: \"Выберите файл\" }\n");
        QVERIFY(dialog);
        dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(&shown.window));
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

    void filtersShownPlainly_data()
    {
        QTest::addColumn<bool>("picker");
        QTest::newRow("a view's dialog") << false;
        QTest::newRow("a picker's dialog") << true;
    }
    // The photo filter reads "Фото (*.png *.jpg)" and lists "IMG.Jpg" and "C.PNG" beside "a.png",
    // also once the person picks it again after every file.
    void filtersShownPlainly()
    {
        QFETCH(bool, picker);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        for (const char *name : {"a.png", "IMG.Jpg", "C.PNG", "notes.txt"}) {
            QFile file(folder.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QStringList filters{anyCaseFilter(QStringLiteral("Фото"), {QStringLiteral("png"), QStringLiteral("jpg")}),
                                  QStringLiteral("Все файлы (*)")};
        DialogWindow shown;
        QQuickWindow &window = shown.window;
        std::unique_ptr<QObject> root
            = shown.make(picker ? "import QtQuick\nimport Tavo\nItem { DesktopFilePicker { objectName: \"picker\" } }\n"
                                : "import QtQuick\nimport Tavo\nGuardedFileDialog { title: \"Выберите файл\" }\n");
        QVERIFY(root);
        QObject *dialog = root.get();
        std::optional<QCoro::Task<std::optional<QString>>> pick;
        if (picker) {
            qobject_cast<QQuickItem *>(root.get())->setParentItem(window.contentItem());
            auto *desktop = root->findChild<DesktopFilePicker *>(QStringLiteral("picker"));
            QVERIFY(desktop);
            pick.emplace(desktop->pickFile(QStringLiteral("Выберите файл"), filters));
            dialog = desktop->dialog();
            QVERIFY(dialog);
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
        } else {
            dialog->setProperty("parentWindow", QVariant::fromValue<QWindow *>(&window));
            dialog->setProperty("nameFilters", filters);
            dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
            QVERIFY(QMetaObject::invokeMethod(dialog, "open"));
        }
        QObject *combo = quickDialogPart(&window, "nameFiltersComboBox");
        QObject *list = quickDialogPart(&window, "fileDialogListView");
        QVERIFY(combo && list);
        QCOMPARE(combo->property("currentText").toString(), QStringLiteral("Фото (*.png *.jpg)"));
        QCOMPARE(combo->property("model").toStringList(),
                 (QStringList{QStringLiteral("Фото (*.png *.jpg)"), QStringLiteral("Все файлы (*)")}));
        // The dialog's filter keeps its patterns: a desktop's dialog matches with them.
        QCOMPARE(dialog->property("nameFilters").toStringList(), filters);
        QTRY_COMPARE(list->property("count").toInt(), 3);
        if (const QString shots = qEnvironmentVariable("TAVO_FLOW_SHOTS"); !shots.isEmpty()) {
            QTest::qWait(300);
            window.grabWindow().save(QDir(shots).filePath(picker ? QStringLiteral("file-dialog-picker.png")
                                                                 : QStringLiteral("file-dialog-view.png")));
        }
        // Every file, then the photos again: what the list hands the dialog matches in any case.
        QVERIFY(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 1)));
        QTRY_COMPARE(list->property("count").toInt(), 4);
        QVERIFY(QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, 0)));
        QTRY_COMPARE(list->property("count").toInt(), 3);
        QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
        if (pick)
            QVERIFY(!waitTask(std::move(*pick)));
    }
};

TAVO_TEST_MAIN(TestNativeDialogs)
#include "tst_native_dialogs.moc"
