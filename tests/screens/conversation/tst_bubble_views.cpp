// QML tests of the message bubbles (bubble_views/*.qml) in the app's own module, linked in
// statically: a list of bubbles over a stand-in history model with the real model's roles, a
// drag that selects across three bubbles and the copy key, a spoiler revealed by a tap, a link
// tapped (the system's opener caught with QDesktopServices::setUrlHandler), the menu asked by a
// right click, and the width limit; and each kind of entry drawn as plain text and as rich text,
// compared pixel by pixel and position by position. Every QML warning fails the test function it
// arrives in (support/qml_warnings.h).

#include "support/qml_warnings.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

// Rows with the history model's role names, each a map of them.
class FakeHistory : public QAbstractListModel {
    Q_OBJECT

public:
    static inline const QList<QByteArray> names{"key", "seq", "clientMsgId", "senderId", "senderName", "text",
                                                "entities", "createdAt", "mine", "replyToSeq", "kind",
                                                "attachmentName", "hasPendingMedia", "deleted", "status",
                                                "reactions", "unsaved"};

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size())
            return {};
        const int at = role - Qt::UserRole - 1;
        if (at < 0 || at >= names.size())
            return {};
        return _rows.at(index.row()).value(QString::fromLatin1(names.at(at)));
    }
    QHash<int, QByteArray> roleNames() const override
    {
        QHash<int, QByteArray> roles;
        for (qsizetype i = 0; i < names.size(); ++i)
            roles.insert(Qt::UserRole + 1 + int(i), names.at(i));
        return roles;
    }

    // Rows from partial maps: the roles not given take the values of a plain text message.
    void setRows(const QVariantList &rows)
    {
        beginResetModel();
        _rows.clear();
        int n = 0;
        for (const QVariant &row : rows) {
            QVariantMap full{{"key", QString::number(++n)}, {"seq", n},  {"clientMsgId", QString()},
                             {"senderId", 2},                 {"senderName", QString()},
                             {"text", QString()},            {"entities", QVariantList()},
                             {"createdAt", QDateTime(QDate(2026, 1, 10), QTime(7, 3))},
                             {"mine", false},                {"replyToSeq", 0},
                             {"kind", 1},                    {"attachmentName", QString()},
                             {"hasPendingMedia", false},     {"deleted", false},
                             {"status", -1},                 {"reactions", QVariantList()},
                             {"unsaved", false}};
            const QVariantMap given = row.toMap();
            for (auto it = given.cbegin(); it != given.cend(); ++it)
                full.insert(it.key(), it.value());
            _rows.append(full);
        }
        endResetModel();
    }

private:
    QList<QVariantMap> _rows;
};

class BubbleFake : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel *model READ model CONSTANT)
    Q_PROPERTY(QStringList opened READ opened NOTIFY openedChanged)

public:
    explicit BubbleFake(QObject *parent = nullptr) : QObject(parent)
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~BubbleFake() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    QAbstractListModel *model() { return &_history; }
    QStringList opened() const { return _opened; }

    Q_INVOKABLE void setRows(const QVariantList &rows) { _history.setRows(rows); }
    Q_INVOKABLE QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    Q_INVOKABLE void clearClipboard() { QGuiApplication::clipboard()->clear(); }
    Q_INVOKABLE void reset()
    {
        _opened.clear();
        Q_EMIT openedChanged();
    }

public Q_SLOTS:
    void open(const QUrl &url)
    {
        _opened.append(url.toString());
        Q_EMIT openedChanged();
    }

Q_SIGNALS:
    void openedChanged();

private:
    FakeHistory _history;
    QStringList _opened;
};

class Setup : public QObject {
    Q_OBJECT

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::watchQuickTest(engine);
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        qmlRegisterSingletonInstance("TavoTest", 1, 0, "BubbleFake", new BubbleFake(engine));
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }
};

QUICK_TEST_MAIN_WITH_SETUP(tavo_bubble_views, Setup)
#include "tst_bubble_views.moc"
