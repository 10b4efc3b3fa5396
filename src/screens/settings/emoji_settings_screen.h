#pragma once

// Custom emoji sets: the user's own, the published and the installed ones, as the server lists
// them; create a set, add pictures, delete emoji, publish, install and uninstall. The list is
// asked for when the page opens, when the scope changes, after each successful action and
// when the error line changes; only the newest request's answer is shown.

#include "screens/session_bound.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavo {

class TavoSession;

class EmojiSettingsScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_MOC_INCLUDE("session/session.h")
    // "mine", "published" or "installed".
    Q_PROPERTY(QString scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // The list: "loading", "failed" (listError says why) or "ready".
    Q_PROPERTY(QString listState READ listState NOTIFY listChanged)
    Q_PROPERTY(QString listError READ listError NOTIFY listChanged)
    // {id, name, own, installed, published, author, items: [{id, fileId, name}]}
    Q_PROPERTY(QVariantList sets READ sets NOTIFY listChanged)
    // How many list requests were sent (tests check that unrelated redraws send none).
    Q_PROPERTY(int requests READ requests NOTIFY listChanged)

public:
    explicit EmojiSettingsScreenController(QObject *parent = nullptr);
    ~EmojiSettingsScreenController() override;

    QString scope() const { return _scope; }
    void setScope(const QString &scope);
    QString error() const { return _error; }
    QString listState() const { return _listState; }
    QString listError() const { return _listError; }
    QVariantList sets() const { return _sets; }
    int requests() const { return _requests; }

    Q_INVOKABLE void createSet(const QString &name);
    // Uploads the picked picture (a local file) in the clear and adds it to the set as `name`.
    Q_INVOKABLE void addEmoji(qint64 setId, const QUrl &file, const QString &name);
    Q_INVOKABLE void deleteItem(qint64 setId, qint64 itemId);
    Q_INVOKABLE void publish(qint64 setId);
    Q_INVOKABLE void install(qint64 setId);
    Q_INVOKABLE void uninstall(qint64 setId);
    // The token as typed (trimmed); an empty one does nothing.
    Q_INVOKABLE void installByToken(const QString &token);
    // The name a picked file suggests: its name without the last extension.
    static QString suggestedName(const QString &fileName);
    Q_INVOKABLE QString suggestedNameOf(const QUrl &file) const { return suggestedName(file.fileName()); }
    // "image/gif" for ".gif", "image/png" for ".png", else "image/jpeg" (by the lower-cased name).
    static QString mimeFor(const QString &fileName);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void scopeChanged();
    void errorChanged();
    void listChanged();
    // A success to show in a snack bar.
    void notice(const QString &text);

private:
    void sessionReplaced() override;

    QCoro::Task<void> _reload();
    // Runs one action; a failure goes to the error line, a success reloads the list.
    QCoro::Task<void> _act(std::function<QCoro::Task<void>(TavoSession &)> action);
    void _setError(const QString &text);

    QString _scope = QStringLiteral("mine");
    QString _error;
    QString _listState = QStringLiteral("loading");
    QString _listError;
    QVariantList _sets;
    int _requests = 0;
    quint64 _generation = 0;
    bool _complete = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavo
