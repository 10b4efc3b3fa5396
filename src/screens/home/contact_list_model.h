#pragma once

// The rows of the contacts tab below its filter field: for a list of more than five contacts and
// no filter, the section "Недавно добавленные" with the last three contacts (the newest first)
// and the section "Все контакты" with the rest; with a filter, every contact whose display name
// or username holds it. Each row's texts are ready for the view to bind. A new list or query is
// applied as removals, moves, inserts and dataChanged; the model is never reset.

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace tavo {

namespace v1 {
class Account;
}

class ContactListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the contacts screen's controller")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The filter is in use and lets no contact through.
    Q_PROPERTY(bool noMatch READ noMatch NOTIFY noMatchChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "section" or "contact"
        KeyRole,                     // unique per row: "section:recent", "recent:<id>", "contact:<id>"...
        TitleRole,                   // a section's title; a contact's display name or "(имя не задано)"
        SubtitleRole,                // "@" + username, and " · " + the "recent" text on a recent row
        AccountIdRole,
        UsernameRole,
        AvatarNameRole, // the display name, else the username
        AvatarFileIdRole,
        RecentRole,
    };
    Q_ENUM(Role)

    // One row. Rows with equal keys stand for the same thing; equal rows look the same.
    struct Row {
        QString key;
        bool section = false;
        QString title;
        QString subtitle;
        qint64 accountId = 0;
        QString username;
        QString avatarName;
        QString avatarFileId;
        bool recent = false;
        bool operator==(const Row &) const = default;
    };

    // What a row reads of an account.
    struct Contact {
        qint64 id = 0;
        QString username;
        QString displayName;
        QString avatarFileId;
        QString bio; // not shown here; handed on to the profile page
        static Contact of(const tavo::v1::Account &account);
    };

    // How many of the newest contacts the recent section shows, and how long the list must be
    // for the section to appear (more than this many contacts).
    static constexpr int kRecentCount = 3;
    static constexpr int kRecentAbove = 5;

    explicit ContactListModel(QObject *parent = nullptr);
    ~ContactListModel() override;

    // The loaded contacts in the server's order (a contact added later at the end).
    void setContacts(const QList<tavo::v1::Account> &contacts);
    void setContacts(const QList<Contact> &contacts);
    void setQuery(const QString &query);
    // The loaded contact with this id, if any.
    std::optional<Contact> contact(qint64 id) const;

    // The query as the filter uses it: trimmed and lower-cased; empty: the filter is not in use.
    static QString normalizedQuery(const QString &query);
    static bool matches(const Contact &contact, const QString &normalized);
    // The rows for a list and a query.
    static std::vector<Row> rowsFor(const QList<Contact> &contacts, const QString &query);

    int count() const { return int(_rows.size()); }
    bool noMatch() const { return _noMatch; }
    const std::vector<Row> &rows() const { return _rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    void noMatchChanged();

private:
    friend struct RowDiff;
    void _update();

    QList<Contact> _contacts;
    QString _query;
    std::vector<Row> _rows;
    bool _noMatch = false;
};

} // namespace tavo
