#pragma once

// The public channel catalog's controller: the query field, searched 300 ms after its last change
// (and once with the empty query on opening), the same query again skipped while its results are
// shown, and the list's state. Only the answer to the latest search started is applied, whatever
// order the answers come in; failures too. The view closes with the tapped channel's username.

#include "screens/channels/channel_catalog_model.h"
#include "screens/session_bound.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tavo {

class ChannelCatalogScreenController : public SessionBoundController, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // "error", "loading", "empty" or "list", in this order of precedence.
    Q_PROPERTY(QString listState READ listState NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // The text of the empty state.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(tavo::ChannelCatalogModel *results READ results CONSTANT)

public:
    explicit ChannelCatalogScreenController(QObject *parent = nullptr);
    ~ChannelCatalogScreenController() override;

    // Starts a delay that calls back once unless its context is gone (tests run it by hand).
    std::function<void(std::chrono::milliseconds, QObject *context, std::function<void()>)> startTimer;

    QString query() const { return _query; }
    void setQuery(const QString &query);
    QString listState() const;
    QString errorText() const { return _error.value_or(QString()); }
    QString emptyText() const;
    ChannelCatalogModel *results() const { return _model; }
    // The query of the latest search started.
    QString lastQuery() const { return _lastQuery; }

    // The first search, with the empty query; the view calls it when complete (tests by hand).
    Q_INVOKABLE void start();

    void classBegin() override {}
    void componentComplete() override { start(); }

Q_SIGNALS:
    void queryChanged();
    void changed();

private:
    using Self = QPointer<ChannelCatalogScreenController>;

    void _scheduleSearch();
    void _search();
    static QCoro::Task<void> _runSearch(Self self, QPointer<TavoSession> session, QString query);

    ChannelCatalogModel *_model = nullptr;
    bool _started = false;
    QString _query;
    int _timerGeneration = 0; // a pending delay of an older change does nothing
    QString _lastQuery;
    bool _hasResults = false;
    std::optional<QString> _error;
};

} // namespace tavo
