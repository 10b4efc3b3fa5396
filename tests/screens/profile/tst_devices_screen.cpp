// The devices screen's controller: session rows made from the server's records (title and
// subtitle fallbacks, local times with leading zeros), the row model applying a new list as
// changes, and against the stateful test server the reload with its error, overlapping reloads
// (the latest wins), ending one and all other sessions of another device (its token stops
// working), the confirmation's count, and the automatic end (a count sent once, "Выключено"
// only while none is set).

#include "screens/profile/devices_screen.h"

#include "session/session.h"

#include "server_test_client.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace world_test;

namespace {

// Only whole seconds are kept. That is enough for rows that show minutes, and since the count is
// from the epoch, a local time passed in gives the same instant in any zone.
google::protobuf::Timestamp stamp(const QDateTime &at)
{
    google::protobuf::Timestamp ts;
    ts.set_seconds(at.toSecsSinceEpoch());
    return ts;
}

// Reads the ids through data() and the role, as a view would, so a wrong role mapping shows up
// here as well as a wrong order.
QStringList idsOf(const SessionRowModel &model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i)
        ids.append(model.data(model.index(i), SessionRowModel::IdRole).toString());
    return ids;
}

// Rows made with the same id and no title are equal in every field, so a model comparing old and
// new rows has a change to report only where a test passes another title.
SessionRow rowOf(const QString &id, const QString &title = QStringLiteral("t"))
{
    return SessionRow{id, false, title, QStringLiteral("s")};
}

} // namespace

// Tests that need the server build a World first and then a controller as a local variable. The
// controller is therefore destroyed at the end of the test function, before cleanup() takes away
// the session it was given.
class TestDevicesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    // Points into `world` and is not owned. It dangles once cleanup() has reset the world, so a
    // test has to sign in again before using it.
    Client *anna = nullptr;

    // The ordinary online sign-in. Tests that need a missing session id or a refused connection
    // build the world themselves.
    void makeWorld()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
    }
    // The controller over Anna's session, loaded.
    std::unique_ptr<DevicesScreenController> loadedScreen()
    {
        auto c = std::make_unique<DevicesScreenController>();
        // Starts the first load, so one-shot server handlers and server state that the load should
        // meet must be set up before this helper is called.
        c->setSession(anna->session.get());
        // A timeout only warns, because QVERIFY returns without a value and cannot be used in a
        // function that returns a pointer. The caller's own checks then run on a controller that
        // is still loading.
        if (!tavo::test::waitUntil([&] { return !c->loading(); }, 5000))
            qWarning("the devices did not load");
        return c;
    }
    // Whether a connection signed in with `accessToken` is accepted.
    bool tokenWorks(const QString &accessToken)
    {
        // A separate connection, so trying a token does not touch Anna's own session.
        TavoConnection connection(world->server.wsUrl(), false, ts::fast());
        waitTask(connection.connect());
        // The code is kept before closing, so the connection is closed whether the token was
        // accepted or refused. ERROR_CODE_UNSPECIFIED here means that no error came back.
        const auto code = ts::errorOf(connection.tokenAuth(accessToken));
        waitTask(connection.close());
        return code == v1::ERROR_CODE_UNSPECIFIED;
    }

private Q_SLOTS:
    // Qt Test runs this after every test function and data row, also when a failed check has left
    // the function early, so no server state passes to the next test.
    void cleanup() { world.reset(); }

    // The expected subtitle ends at "Активность: " because the two times are the same for every
    // row and rowFromRecord() appends them itself.
    void rowFromRecord_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitleStart");
        QTest::newRow("model first") << "Pixel 8" << "android" << "14" << "1.0.43" << "Pixel 8"
                                     << "Android 14 · Tavo 1.0.43 · Активность: ";
        // An empty OS version drops the whole "Android …" part together with its separator, and
        // the type moves up into the title.
        QTest::newRow("type when no model") << "" << "linux" << "" << "1.0.43" << "linux" << "Tavo 1.0.43 · Активность: ";
        QTest::newRow("neither") << "" << "" << "" << "" << "Устройство" << "Активность: ";
        // A device names itself: no control that would turn the revoke question around, a name
        // line at most, in the versions too.
        QTest::newRow("override in the model") << QStringLiteral("\u202EPixel 8") << "android" << QStringLiteral("14\u2066")
                                               << QStringLiteral("1.0\u200F.43") << "Pixel 8"
                                               << "Android 14 · Tavo 1.0.43 · Активность: ";
        // Cleaning comes before the choice of title: the model is not empty as sent, but nothing
        // is left of it without the controls, so the type is used.
        QTest::newRow("controls only") << QStringLiteral("\u202E\u2067") << "linux" << "" << "" << "linux"
                                       << "Активность: ";
        // The model and the OS version are each cut from 1024 characters to 256 plus an ellipsis.
        // The type is empty here, so the word "Android" comes with the OS version and not from the
        // type.
        QTest::newRow("long names") << QString(1024, QLatin1Char('M')) << "" << QString(1024, QLatin1Char('9')) << ""
                                    << QString(256, QLatin1Char('M')) + QStringLiteral("…")
                                    << QStringLiteral("Android ") + QString(256, QLatin1Char('9')) + QStringLiteral("… · Активность: ");
    }
    void rowFromRecord()
    {
        QFETCH(QString, model);
        QFETCH(QString, type);
        QFETCH(QString, os);
        QFETCH(QString, client);
        QFETCH(QString, title);
        QFETCH(QString, subtitleStart);
        v1::SessionInfo info;
        info.set_session_id("s1");
        info.set_current(true);
        info.set_device_model(model.toStdString());
        info.set_device_type(type.toStdString());
        info.set_os_version(os.toStdString());
        info.set_client_version(client.toStdString());
        // Built in local time and sent as an instant, so the expected text holds in whatever zone
        // the test runs. The single-digit month, day, hour and minute are what exercise the
        // leading zeros.
        const QDateTime used(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime);
        const QDateTime created(QDate(2024, 12, 31), QTime(23, 59), Qt::LocalTime);
        *info.mutable_last_used_at() = stamp(used);
        *info.mutable_created_at() = stamp(created);
        *info.mutable_expires_at() = stamp(created.addYears(1));
        const SessionRow row = SessionRow::fromProto(info);
        QCOMPARE(row.id, QStringLiteral("s1"));
        QVERIFY(row.current);
        QCOMPARE(row.title, title);
        // The expiry, 2025-12-31 here, is in the record but has no place in the subtitle.
        QCOMPARE(row.subtitle, subtitleStart + QStringLiteral("2025-03-07 09:05 · Вход: 2024-12-31 23:59"));
    }

    void timesInLocalTime()
    {
        // Leading zeros after an unpadded year; an unset time is the epoch in local time.
        QCOMPARE(DevicesScreenController::_fmt(QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::LocalTime).toUTC()),
                 QStringLiteral("2025-03-07 09:05"));
        // Computed and not written out, since the text depends on the zone: at UTC+3 the epoch
        // reads 1970-01-01 03:00.
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()).toLocalTime();
        QCOMPARE(DevicesScreenController::_fmt(QDateTime()), epoch.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }

    // A new list reaches the view as removals, moves, inserts and changes, never as a reset.
    void modelAppliesChanges()
    {
        SessionRowModel model;
        // Checks the model's signals and indexes against each other during every change below and
        // reports an inconsistency as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Watches from before the first setRows(), so filling the empty model must not be a reset
        // either.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.setRows({rowOf("a"), rowOf("b"), rowOf("c")});
        QCOMPARE(idsOf(model), (QStringList{"a", "b", "c"}));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // From a, b, c to c, d, a: b goes, c moves ahead of a, d comes in between, and a stays the
        // same row with a new title.
        model.setRows({rowOf("c"), rowOf("d"), rowOf("a", "renamed")});
        QCOMPARE(idsOf(model), (QStringList{"c", "d", "a"}));
        QCOMPARE(model.data(model.index(2), SessionRowModel::TitleRole).toString(), QStringLiteral("renamed"));
        // Only the renamed row counts as changed. c merely moved and d was inserted, and neither
        // may add a dataChanged.
        QCOMPARE(changed.size(), 1);
        model.setRows({});
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(resets.size(), 0);
    }

    void reloadShowsSessions()
    {
        makeWorld();
        v1::DeviceInfo phone;
        phone.set_device_model("Pixel 8");
        phone.set_os_version("14");
        ts::openDeviceSession(world->server, anna->id, phone);
        auto c = loadedScreen();
        QCOMPARE(c->error(), QString());
        QCOMPARE(c->rows()->rowCount(), 2);
        const auto &rows = c->rows()->rows();
        // Found by its flag and not by position, so the test does not depend on the order in which
        // the server lists sessions.
        const auto current = std::find_if(rows.begin(), rows.end(), [](const SessionRow &r) { return r.current; });
        QVERIFY(current != rows.end());
        QCOMPARE(current->id, anna->session->sessionId());
        const auto other = std::find_if(rows.begin(), rows.end(), [](const SessionRow &r) { return !r.current; });
        QCOMPARE(other->title, QStringLiteral("Pixel 8"));
        // No client version was given for the phone, so the "Tavo …" part is missing. The times
        // depend on the run, hence only the start is compared.
        QVERIFY(other->subtitle.startsWith(QStringLiteral("Android 14 · Активность: ")));
        // The server's default for the automatic end.
        QCOMPARE(c->autoDays(), std::optional<quint32>(world->server.state().extra.defaultAutoSessionDays));
    }

    void failedReloadShowsError()
    {
        makeWorld();
        // Answers just one request, so it must be in place before loadedScreen() starts the load,
        // and the later reload gets the real list.
        world->server.handleOnce(E::kListSessions, ts::reply::error(v1::ERROR_CODE_FORBIDDEN, QStringLiteral("nope")));
        auto c = loadedScreen();
        QCOMPARE(c->error(), QStringLiteral("nope"));
        // "Повторить" loads again.
        c->reload();
        // Loading must be on as soon as reload() returns. Otherwise the wait below would end at
        // once and the checks would see the old state.
        QVERIFY(c->loading());
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading(); }, 5000));
        QCOMPARE(c->error(), QString());
        QCOMPARE(c->rows()->rowCount(), 1);
    }

    // A reload that answers after a later one has finished changes nothing.
    void latestReloadWins()
    {
        makeWorld();
        auto c = loadedScreen();
        std::optional<ts::Exchange> held;
        // Keeps the exchange without replying, which leaves the first reload open. The handler is
        // used up by it, so the second reload is answered normally.
        world->server.handleOnce(E::kListSessions, [&held](ts::Exchange &e) { held = e; });
        c->reload();
        // The first request must have reached the server before the second reload starts, so that
        // the held exchange is surely the older one.
        QVERIFY(tavo::test::waitUntil([&] { return held.has_value(); }, 5000));
        c->reload();
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading(); }, 5000));
        QCOMPARE(c->rows()->rowCount(), 1);
        // The stale answer: another list, which must not replace the shown one.
        E stale;
        auto *list = stale.mutable_list_sessions_result();
        list->add_sessions()->set_session_id("stale-1");
        list->add_sessions()->set_session_id("stale-2");
        // Created after the second reload has finished, so it counts only what the stale answer
        // causes.
        QSignalSpy loading(c.get(), &DevicesScreenController::loadingChanged);
        held->reply(stale);
        // A fixed wait, as an ignored answer gives no signal to wait for.
        QTest::qWait(300);
        QCOMPARE(c->rows()->rowCount(), 1);
        QCOMPARE(c->rows()->rows().first().id, anna->session->sessionId());
        QVERIFY(!c->loading());
        QCOMPARE(loading.size(), 0);
    }

    void revokeOneSession()
    {
        makeWorld();
        const ts::DeviceSession second = ts::openDeviceSession(world->server, anna->id);
        // Shows that the token is good beforehand, so its refusal at the end can be put down to
        // the revocation.
        QVERIFY(tokenWorks(second.accessToken));
        auto c = loadedScreen();
        QSignalSpy asks(c.get(), &DevicesScreenController::askRevoke);
        QSignalSpy notices(c.get(), &DevicesScreenController::notice);
        // This device's row asks nothing.
        c->revoke(anna->session->sessionId());
        QCOMPARE(asks.size(), 0);
        // revoke() only raises the question. The request goes out with confirmRevoke(), which
        // takes the same session id.
        c->revoke(second.sessionId);
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks.first().at(1).toString(), QStringLiteral("Завершить сеанс?"));
        // A device that reported neither model nor type.
        QCOMPARE(asks.first().at(2).toString(),
                 QStringLiteral("«Устройство» выйдет из аккаунта: переписки останутся, но для входа понадобится пароль."));
        c->confirmRevoke(second.sessionId);
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Сеанс завершён"));
        // Both conditions are needed: loading may still be off when the notice arrives, with the
        // old two rows in place.
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading() && c->rows()->rowCount() == 1; }, 5000));
        QVERIFY(!tokenWorks(second.accessToken));
    }

    void revokeFailureShowsServerText()
    {
        makeWorld();
        auto c = loadedScreen();
        QSignalSpy notices(c.get(), &DevicesScreenController::notice);
        // Counted after the first load, so any further list request would come from the failed
        // revocation.
        const int lists = world->requestsOf(E::kListSessions);
        c->confirmRevoke(QStringLiteral("no-such-session"));
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("session not found"));
        QCOMPARE(world->requestsOf(E::kListSessions), lists); // not reloaded
    }

    void revokeOthers()
    {
        makeWorld();
        auto c = loadedScreen();
        QSignalSpy asks(c.get(), &DevicesScreenController::askRevokeOthers);
        // Only this device: nothing happens.
        c->revokeOthers();
        QCOMPARE(asks.size(), 0);

        const ts::DeviceSession second = ts::openDeviceSession(world->server, anna->id);
        const ts::DeviceSession third = ts::openDeviceSession(world->server, anna->id);
        // The controller learns of the two new sessions only by loading again; until then it still
        // has one row.
        c->reload();
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading() && c->rows()->rowCount() == 3; }, 5000));
        c->revokeOthers();
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks.first().at(0).toString(), QStringLiteral("Завершить все остальные сеансы?"));
        // The count leaves this device out: three rows give 2.
        QCOMPARE(asks.first().at(1).toString(),
                 QStringLiteral("Все устройства, кроме этого (2 шт.), выйдут из аккаунта. Для входа им понадобится пароль."));
        QSignalSpy notices(c.get(), &DevicesScreenController::notice);
        c->confirmRevokeOthers();
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Остальные сеансы завершены"));
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading() && c->rows()->rowCount() == 1; }, 5000));
        QVERIFY(!tokenWorks(second.accessToken));
        QVERIFY(!tokenWorks(third.accessToken));
        QCOMPARE(anna->session->state(), SessionState::online);
    }

    // Without this device's session id the row does nothing.
    void revokeOthersNeedsSessionId()
    {
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"), true, false);
        ts::openDeviceSession(world->server, anna->id);
        auto c = loadedScreen();
        // Makes sure there are other sessions to end. With a single row the silence below would
        // prove nothing, as revokeOthers() shows.
        QVERIFY(c->rows()->rowCount() >= 2);
        QSignalSpy asks(c.get(), &DevicesScreenController::askRevokeOthers);
        c->revokeOthers();
        QCOMPARE(asks.size(), 0);
    }

    void autoEndChoices()
    {
        makeWorld();
        // Set before the screen loads, because the controller takes the value from the server's
        // answer at that time.
        world->server.state().extra.defaultAutoSessionDays = 90;
        auto c = loadedScreen();
        QCOMPARE(c->autoDaysText(), QStringLiteral("После 90 дней без активности"));
        QVariantList choices = c->autoChoices();
        QCOMPARE(choices.size(), 5);
        // Reads the list taken above, which is a snapshot: it does not follow the choices made
        // later in the test.
        const auto choice = [&choices](int i) { return choices.at(i).toMap(); };
        QCOMPARE(choice(0).value("text").toString(), QStringLiteral("Выключено"));
        // A count is set: "Выключено" cannot be chosen, the count is selected.
        QCOMPARE(choice(0).value("enabled").toBool(), false);
        QCOMPARE(choice(3).value("days").toInt(), 90);
        QCOMPARE(choice(3).value("selected").toBool(), true);
        QCOMPARE(choice(1).value("text").toString(), QStringLiteral("После 7 дней без активности"));

        // 30 chosen twice (the second time while the first is still on its way) is sent once.
        const int before = world->requestsOf(E::kSetAccountSettings);
        c->chooseAutoDays(30);
        c->chooseAutoDays(30);
        QVERIFY(tavo::test::waitUntil([&] { return c->autoDays() == 30u; }, 5000));
        // By now 30 is the confirmed value, so choosing it again has nothing to send. The 0 after
        // it stands for "Выключено" and is refused while a count is set.
        c->chooseAutoDays(30);
        c->chooseAutoDays(0);
        // Gives a request that should not exist time to arrive before the count is compared.
        QTest::qWait(200);
        QCOMPARE(world->requestsOf(E::kSetAccountSettings), before + 1);
        QCOMPARE(world->lastRequest(E::kSetAccountSettings)->set_account_settings().settings().auto_session_days(), 30u);
        QCOMPARE(c->autoDaysText(), QStringLiteral("После 30 дней без активности"));
    }

    void autoEndUnset()
    {
        makeWorld();
        auto c = std::make_unique<DevicesScreenController>();
        // The server leaves the setting out.
        E empty;
        // Creates the settings message but leaves the day count unset, so the load succeeds and
        // the controller sees an absent value, not an error.
        empty.mutable_get_account_settings_result()->mutable_settings();
        world->server.handleOnce(E::kGetAccountSettings, ts::reply::with(empty));
        c->setSession(anna->session.get());
        QVERIFY(tavo::test::waitUntil([&] { return !c->loading(); }, 5000));
        // Unset is an empty optional, not a count of 0.
        QVERIFY(!c->autoDays());
        QCOMPARE(c->autoDaysText(), QStringLiteral("Выключено"));
        const QVariantMap off = c->autoChoices().first().toMap();
        QVERIFY(off.value("selected").toBool());
        QVERIFY(off.value("enabled").toBool());
        // Choosing it sends nothing.
        const int before = world->requestsOf(E::kSetAccountSettings);
        c->chooseAutoDays(0);
        QTest::qWait(100);
        QCOMPARE(world->requestsOf(E::kSetAccountSettings), before);
    }

    void autoEndFailureKeepsValue()
    {
        makeWorld();
        auto c = loadedScreen();
        const auto was = c->autoDays();
        world->server.handleOnce(E::kSetAccountSettings, ts::reply::error(v1::ERROR_CODE_INTERNAL, QStringLiteral("x")));
        QSignalSpy notices(c.get(), &DevicesScreenController::notice);
        c->chooseAutoDays(7);
        QVERIFY(tavo::test::waitUntil([&] { return !notices.isEmpty(); }, 5000));
        // The text "x" sent with an internal error is replaced by a general one, whereas
        // failedReloadShowsError() expects the server's own words for a forbidden request.
        QCOMPARE(notices.first().first().toString(), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
        QCOMPARE(c->autoDays(), was);
    }

    // Offline, the reload fails with the friendly text.
    void offlineReloadFails()
    {
        world = std::make_unique<World>();
        // Set before signing in, so the session has no connection from the start.
        world->refuse = true;
        anna = &world->signIn(QStringLiteral("anna"), false);
        // Returns without the timeout warning only if a failed load also turns loading off.
        auto c = loadedScreen();
        QCOMPARE(c->error(), QStringLiteral("Сервис временно недоступен, попробуйте позже"));
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so its moc file has to be included here,
// after the class.
TAVO_TEST_MAIN(TestDevicesScreen)
#include "tst_devices_screen.moc"
