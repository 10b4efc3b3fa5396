#pragma once

// The sheet that adds people by username, shared by the group and channel settings. It knows
// nothing of groups or channels: the opener hands it a lookup (username to account) and an add
// (username to "added") and gets back the usernames added while the sheet was open, also when
// the sheet was dismissed after a commit that added some people before failing on someone else.
//
// `begin` starts one opening; the view binds the rest and calls `_search`, `pick`, `unselect`,
// `_commit` and `dismiss`. The sheet's view closes on `closeRequested`. Names and usernames it
// shows are cut to a name's length (shownText); the usernames it adds stay whole.

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavo {

class TavoSession;

namespace v1 {
class Account;
}

class AddMembersSheetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The search field's text; the view writes it as the person types.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY stateChanged)
    Q_PROPERTY(bool committing READ committing NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool hasFound READ hasFound NOTIFY stateChanged)
    // The found account: the letter of its circle, its title and "@username".
    Q_PROPERTY(QString foundLetter READ foundLetter NOTIFY stateChanged)
    Q_PROPERTY(QString foundTitle READ foundTitle NOTIFY stateChanged)
    Q_PROPERTY(QString foundSubtitle READ foundSubtitle NOTIFY stateChanged)
    // "@username" of each selected account, in selection order.
    Q_PROPERTY(QStringList chips READ chips NOTIFY stateChanged)
    Q_PROPERTY(QString commitLabel READ commitLabel NOTIFY stateChanged)
    Q_PROPERTY(bool commitEnabled READ commitEnabled NOTIFY stateChanged)

public:
    using Lookup = std::function<QCoro::Task<tavo::v1::Account>(QString username)>;
    using Add = std::function<QCoro::Task<bool>(QString username)>;
    using Done = std::function<void(QStringList added)>;

    explicit AddMembersSheetController(QObject *parent = nullptr);
    ~AddMembersSheetController() override;

    // A new opening: an empty field, nothing found or selected. `done` runs once, when the sheet
    // closes, with the usernames added during this opening.
    void begin(Lookup lookup, Add add, Done done);
    // The same over the session's current connection, past the session's online test (no
    // connection fails the step): the profile lookup, and adding the username to the chat with
    // the connection's `addMember` or `addChannelSubscriber`.
    enum class AddAs { member, channelSubscriber };
    void beginOnConnection(QPointer<TavoSession> session, qint64 chatId, AddAs addAs, Done done);

    QString query() const { return _query; }
    void setQuery(const QString &text);
    bool searching() const { return _searching; }
    bool committing() const { return _committing; }
    QString errorText() const { return _error; }
    bool hasFound() const { return _found.has_value(); }
    QString foundLetter() const;
    QString foundTitle() const;
    QString foundSubtitle() const;
    QStringList chips() const;
    QString commitLabel() const;
    bool commitEnabled() const { return !_selection.isEmpty() && !_committing; }
    // The usernames of the selection, in order.
    QStringList selectedUsernames() const;

    // Looks the field's text up (trimmed, its first "@" removed).
    Q_INVOKABLE void _search();
    // Appends the found account to the selection and empties the field.
    Q_INVOKABLE void pick();
    Q_INVOKABLE void unselect(int index);
    // Adds the selected people one after another; closes the sheet when nobody failed.
    Q_INVOKABLE void _commit();
    // The sheet closed any other way.
    Q_INVOKABLE void dismiss();

    // The short text of an add failure's text.
    static QString _errorText(const QString &failure);

Q_SIGNALS:
    void queryChanged();
    void stateChanged();
    void closeRequested();

private:
    using Self = QPointer<AddMembersSheetController>;
    // What the sheet keeps of an account.
    struct Person {
        qint64 id = 0;
        QString username;
        QString displayName;
    };
    static QCoro::Task<void> _runSearch(Self self, Lookup lookup, QString name, int opening);
    static QCoro::Task<void> _runCommit(Self self, Add add, QList<Person> selection, int opening);
    void _finish();

    Lookup _lookup;
    Add _add;
    Done _done;
    int _opening = 0; // answers of an earlier opening are dropped
    QString _query;
    QList<Person> _selection;
    std::optional<Person> _found;
    bool _searching = false;
    bool _committing = false;
    QString _error;
    QStringList _added; // during this opening
};

} // namespace tavo
