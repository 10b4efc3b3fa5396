// The selection across bubbles without a view: anchor and focus as (row, position) in the
// rows of a model, the share of each row, the plain text read from the model (so it stays
// whole whatever the views show), rows inserted or removed above, an edited row, the screen's
// selectedText, and the copy key through the application's event filter (not when another
// screen is on top; a field with its own selection keeps the key: tst_bubble_views).

#include "screens/conversation/bubbles/text_selection.h"
#include "screens/conversation/chat_screen.h"
#include "support/test_main.h"
#include "widgets/custom_emoji.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QWindow>
#include <QtTest>

using namespace tavo;

namespace {

// Rows with the history model's "text" and "deleted" roles.
class Rows : public QStandardItemModel {
public:
    enum { TextRole = Qt::UserRole + 1, DeletedRole };
    explicit Rows(const QStringList &texts)
    {
        for (const QString &text : texts)
            appendRow(make(text));
    }
    static QStandardItem *make(const QString &text, bool deleted = false)
    {
        auto *row = new QStandardItem;
        row->setData(text, TextRole);
        row->setData(deleted, DeletedRole);
        return row;
    }
    QHash<int, QByteArray> roleNames() const override { return {{TextRole, "text"}, {DeletedRole, "deleted"}}; }
};

bool pressCopy(QWindow *window)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("c"));
    QCoreApplication::sendEvent(window, &press);
    return press.isAccepted();
}

} // namespace

class TestBubbleSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { QGuiApplication::clipboard()->clear(); }

    void acrossThreeRows()
    {
        Rows rows({QStringLiteral("first message"), QStringLiteral("second"), QStringLiteral("third one")});
        ChatScreenController screen;
        TextSelectionController selection;
        selection.setScreen(&screen);
        selection.setModel(&rows);
        QSignalSpy changed(&selection, &TextSelectionController::selectionChanged);

        selection.begin(0, 6);
        QVERIFY(selection.selecting());
        QVERIFY(!selection.hasSelection());
        QCOMPARE(screen.selectedText(), QString());
        selection.extend(2, 5);
        QCOMPARE(selection.selectedText(), QStringLiteral("message\nsecond\nthird"));
        QCOMPARE(screen.selectedText(), QStringLiteral("message\nsecond\nthird"));
        QCOMPARE(selection.startIn(0), 6);
        QCOMPARE(selection.endIn(0), 13);
        QCOMPARE(selection.startIn(1), 0);
        QCOMPARE(selection.endIn(1), 6);
        QCOMPARE(selection.startIn(2), 0);
        QCOMPARE(selection.endIn(2), 5);
        QCOMPARE(selection.startIn(3), -1);
        QVERIFY(changed.count() >= 2);

        // Dragged back above the anchor: the ends swap.
        selection.extend(0, 2);
        QCOMPARE(selection.selectedText(), QStringLiteral("rst "));
        QCOMPARE(selection.startIn(0), 2);
        QCOMPARE(selection.endIn(0), 6);
        QCOMPARE(selection.startIn(1), -1);

        selection.clear();
        QVERIFY(!selection.selecting());
        QCOMPARE(screen.selectedText(), QString());
        QCOMPARE(selection.startIn(0), -1);
    }

    // An end at the very start of a row selects nothing of it; emoji have no text; a deleted
    // row gives nothing (not even a line).
    void edgesEmojiAndDeleted()
    {
        const QString p = QString(QChar(kCustomEmojiPlaceholder));
        Rows rows({QStringLiteral("a") + p + QStringLiteral("b"), QStringLiteral("gone"), QStringLiteral("next")});
        rows.setItem(1, Rows::make(QStringLiteral("gone"), true));
        TextSelectionController selection;
        selection.setModel(&rows);
        selection.begin(0, 0);
        selection.extend(2, 0);
        QCOMPARE(selection.selectedText(), QStringLiteral("ab"));
        QCOMPARE(selection.startIn(1), -1);
        QCOMPARE(selection.startIn(2), -1);
        // Positions past a row's end are held to it.
        selection.extend(2, 100);
        QCOMPARE(selection.endIn(2), 4);
        QCOMPARE(selection.selectedText(), QStringLiteral("ab\nnext"));
    }

    // Older rows come in above (a page loaded while selecting): the selection keeps its text.
    void rowsAboveMoveTheEnds()
    {
        Rows rows({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        TextSelectionController selection;
        selection.setModel(&rows);
        selection.begin(1, 1);
        selection.extend(2, 3);
        QCOMPARE(selection.selectedText(), QStringLiteral("wo\nthr"));
        rows.insertRow(0, Rows::make(QStringLiteral("older")));
        rows.insertRow(0, Rows::make(QStringLiteral("oldest")));
        QCOMPARE(selection.selectedText(), QStringLiteral("wo\nthr"));
        QCOMPARE(selection.startIn(3), 1);
        // A new row below changes nothing.
        rows.appendRow(Rows::make(QStringLiteral("newest")));
        QCOMPARE(selection.selectedText(), QStringLiteral("wo\nthr"));
        // A row above goes.
        rows.removeRow(0);
        QCOMPARE(selection.selectedText(), QStringLiteral("wo\nthr"));
        QCOMPARE(selection.startIn(2), 1);
        // An edit inside: the text is read again, the ends held inside it.
        rows.item(3)->setData(QStringLiteral("3"), Rows::TextRole);
        QCOMPARE(selection.selectedText(), QStringLiteral("wo\n3"));
        // A selected row goes: the selection with it.
        rows.removeRow(2);
        QVERIFY(!selection.selecting());
        QCOMPARE(selection.selectedText(), QString());
    }

    void copyKey()
    {
        Rows rows({QStringLiteral("alpha"), QStringLiteral("beta")});
        ChatScreenController screen;
        TextSelectionController selection;
        selection.setScreen(&screen);
        selection.setModel(&rows);
        QWindow window;

        // Nothing selected: the key is not ours.
        QVERIFY(!pressCopy(&window));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());

        selection.begin(0, 2);
        selection.extend(1, 2);
        QVERIFY(pressCopy(&window));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pha\nbe"));

        // Another screen above this one: its key.
        QGuiApplication::clipboard()->clear();
        screen.setActive(false);
        QVERIFY(!pressCopy(&window));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        screen.setActive(true);

        QVERIFY(selection.copy());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pha\nbe"));
        selection.clear();
        QVERIFY(!selection.copy());
        QVERIFY(!pressCopy(&window));
    }
};

TAVO_TEST_MAIN(TestBubbleSelection)
#include "tst_bubble_selection.moc"
