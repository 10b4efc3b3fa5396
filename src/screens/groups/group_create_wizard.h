#pragma once

// The group creation wizard's controller: three steps on one page (settings, participants,
// confirmation) over the process-wide GroupDraft, which it restores on opening and saves on every
// title, description and selection change and on returning to step 0. People come from the
// private chats (read once) and from a username lookup debounced by 300 ms; an answer for a query
// that is no longer the field's is dropped. The creation sends the draft's create key, then the
// description and the avatar, clears the draft and asks the view to open the new group
// (`created`). A draft that cannot be cleared afterwards is logged: the group exists, so it opens.
// People's names and usernames are shown cut to a name's length (shownText).

#include "screens/session_bound.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavo {

class GroupCreateWizardController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QObject *imagePicker READ imagePicker WRITE setImagePicker NOTIFY imagePickerChanged)
    Q_PROPERTY(int step READ step NOTIFY changed)
    Q_PROPERTY(QString appBarTitle READ appBarTitle NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)
    // The avatar preview's name: the trimmed title, or "?".
    Q_PROPERTY(QString avatarName READ avatarName NOTIFY changed)
    // The picked avatar's compressed bytes; empty without one.
    Q_PROPERTY(QByteArray avatarBytes READ avatarBytes NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString lookupError READ lookupError NOTIFY changed)
    // The lookup tile: shown, its title and subtitle, whether it is ticked.
    Q_PROPERTY(bool lookupTileShown READ lookupTileShown NOTIFY changed)
    Q_PROPERTY(QString lookupTitle READ lookupTitle NOTIFY changed)
    Q_PROPERTY(QString lookupSubtitle READ lookupSubtitle NOTIFY changed)
    Q_PROPERTY(QString lookupUsername READ lookupUsername NOTIFY changed)
    Q_PROPERTY(bool lookupChecked READ lookupChecked NOTIFY changed)
    // The hint under the list, or empty.
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    // Each: username, title, subtitle, checked (filtered and sorted).
    Q_PROPERTY(QVariantList candidates READ candidates NOTIFY changed)
    // The selection: each username with its label (display name or "@" + username).
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QString participantsLine READ participantsLine NOTIFY changed)

public:
    explicit GroupCreateWizardController(QObject *parent = nullptr);
    ~GroupCreateWizardController() override;

    // Starts a delay that calls back once (tests run it by hand).
    std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)> startTimer;

    QObject *imagePicker() const { return _imagePicker.data(); }
    void setImagePicker(QObject *picker);
    int step() const { return _step; }
    QString appBarTitle() const;
    bool busy() const { return _busy; }
    QString errorText() const { return _error; }
    QString title() const { return _title; }
    void setTitle(const QString &title);
    QString description() const { return _description; }
    void setDescription(const QString &description);
    bool nextEnabled() const;
    QString avatarName() const;
    QByteArray avatarBytes() const;
    QString query() const { return _query; }
    void setQuery(const QString &query);
    bool searching() const { return _searching; }
    QString lookupError() const { return _lookupError; }
    bool lookupTileShown() const;
    QString lookupTitle() const;
    QString lookupSubtitle() const;
    QString lookupUsername() const;
    bool lookupChecked() const;
    QString hint() const;
    QVariantList candidates() const;
    QVariantList chips() const;
    QString participantsLine() const;
    // The usernames of the people chosen, in order (the draft's list).
    QStringList selected() const;

    // The draft and the candidates; the view calls it when complete (tests call it by hand).
    Q_INVOKABLE void start();
    Q_INVOKABLE void goTo(int step);
    // The system back: one step back on steps 1 and 2 (true), nothing on step 0 (false: leave).
    Q_INVOKABLE bool handleBack();
    Q_INVOKABLE void toggle(const QString &username);
    Q_INVOKABLE void pickAvatar();
    Q_INVOKABLE void create();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void imagePickerChanged();
    void changed();
    void titleChanged();
    void descriptionChanged();
    void queryChanged();
    // The group exists: open its conversation in place of the wizard, with the note (or empty).
    void created(qint64 chatId, const QString &note);

private:
    struct Candidate {
        QString username;
        QString displayName;
    };
    using Self = QPointer<GroupCreateWizardController>;

    void _saveDraft();
    void _lookup(const QString &username, int generation);
    QString _nameOf(const QString &username) const;
    static QCoro::Task<void> _runLookup(Self self, QPointer<TavoSession> session, QString username, int generation);
    static QCoro::Task<void> _runCreate(Self self, QPointer<TavoSession> session, QString title, QString description,
                                        QStringList members, QString createKey, std::optional<QByteArray> avatar);
    static QCoro::Task<void> _runPick(Self self, QPointer<QObject> picker);

    QPointer<QObject> _imagePicker;
    bool _started = false;
    bool _complete = false;
    int _step = 0;
    bool _busy = false;
    QString _error;
    QString _title;
    QString _description;
    QList<Candidate> _candidates;
    std::optional<Candidate> _found;
    QString _lookupError;
    bool _searching = false;
    QString _query;
    int _queryGeneration = 0; // a pending debounce or lookup of an older query is dropped
};

} // namespace tavo
