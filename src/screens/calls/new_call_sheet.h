#pragma once

// The new-call sheet's controller: the contacts, loaded when the sheet opens, filtered by the
// search text, and the call placed with the one chosen (its private chat is made when missing).
// The rows' names are cut to a name's length (shownText).

#include "screens/session_bound.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace tavo {

namespace v1 {
class Account;
}

class NewCallContactsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the new-call sheet's controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { AccountIdRole = Qt::UserRole + 1, UsernameRole, TitleRole, SubtitleRole, AvatarNameRole, AvatarFileIdRole };
    Q_ENUM(Role)

    struct Row {
        qint64 accountId = 0;
        QString username;
        QString title;    // the display name, or "(имя не задано)"
        QString subtitle; // "@" + username
        QString avatarName;
        QString avatarFileId;
        bool operator==(const Row &) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    // The contacts that the query (trimmed, lower-cased, compared as typed) lets through.
    static std::vector<Row> rowsFor(const QList<tavo::v1::Account> &contacts, const QString &query);
    void setRows(std::vector<Row> rows);
    int count() const { return int(_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    friend struct RowDiff;
    std::vector<Row> _rows;
};

class NewCallSheetController : public SessionBoundController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavo::NewCallContactsModel *model READ model CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The contacts have not answered yet.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit NewCallSheetController(QObject *parent = nullptr);

    NewCallContactsModel *model() { return &_model; }
    QString query() const { return _query; }
    void setQuery(const QString &query);
    bool loading() const { return _loading; }

    // Loads the contacts (the sheet opened); a failure leaves the list empty.
    Q_INVOKABLE void load();
    QCoro::Task<void> loadTask();
    // Calls the contact: its private chat, then the call; `closeSheet` once the chat is known.
    Q_INVOKABLE void call(const QString &username, bool video);
    QCoro::Task<void> callTask(QString username, bool video);

Q_SIGNALS:
    void queryChanged();
    void loadingChanged();
    // The chat is known: the sheet closes before the call starts.
    void closeSheet();
    // A text for the snack bar (4 s).
    void snack(const QString &text);

private:
    void _update();

    NewCallContactsModel _model;
    QList<tavo::v1::Account> _contacts;
    QString _query;
    bool _loading = true;
};

} // namespace tavo
