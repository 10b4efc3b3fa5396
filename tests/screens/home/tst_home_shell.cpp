// The home shell's controller against the stateful test server: the unread badge over the
// visible chats with its "99+" cap (a new message reads that chat's count alone), the missed-calls badge without a cap and cleared at once by
// the calls tab, the pending links after the first frame (the profile before the QR sign-in),
// the QR question's device line, and the texts of failing profile links and QR sign-ins; the
// link slots belong to the shell while it exists, and a shell that goes stays quiet.

#include "screens/home/home_shell.h"

#include "native/background_bridge.h"
#include "session/session.h"

#include "extra_world.h"
#include "support/session_test_access.h"
#include "session/world_test_harness.h"
#include "support/test_main.h"
#include "support/wait_task.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace world_test;

namespace {

// The desktop's side of the bridge with a pending profile link and QR sign-in token; records the
// calls it was asked.
class PendingShell : public NativeShell {
public:
    // Both values are handed out once: invoke() leaves an empty string behind, and an empty one is
    // answered like an unknown method, with an invalid QVariant.
    QString profile;
    QString token;
    QStringList asked;

    // The parameters are taken by value because this is a coroutine: its frame keeps its own
    // copies, while references could outlive what the caller passed.
    QCoro::Task<QVariant> invoke(QString method, QVariantMap) override
    {
        // Recorded before anything is answered, so calls that get an empty answer are listed too.
        // The tests rely on this to show that nothing was asked too early or twice.
        asked.append(method);
        if (method == QLatin1String("takePendingProfileUsername") && !profile.isEmpty())
            co_return std::exchange(profile, QString());
        if (method == QLatin1String("takePendingLoginToken") && !token.isEmpty())
            co_return std::exchange(token, QString());
        co_return QVariant();
    }
};

// Model and system may both be empty, which is how a waiting device that says nothing about itself
// looks to the server.
v1::DeviceInfo device(const QString &model, const QString &os)
{
    v1::DeviceInfo info;
    info.set_device_type("web");
    info.set_device_model(model.toStdString());
    info.set_os_version(os.toStdString());
    return info;
}

// What a controller asked of its view, in order.
struct Watch {
    // Holds the kinds of the signals in their common order, which the separate lists below cannot
    // show; those keep what each signal carried.
    QStringList events;
    QList<QVariantMap> profiles;
    QStringList questions;
    QStringList snacks;

    // The lambdas hold this object's address and are connected without a context object, so a
    // Watch must not be moved, and has to live as long as its controller may emit.
    explicit Watch(HomeShellController &c)
    {
        QObject::connect(&c, &HomeShellController::profileRequested, [this](const QVariantMap &account) {
            events.append(QStringLiteral("profile"));
            profiles.append(account);
        });
        QObject::connect(&c, &HomeShellController::qrConfirmRequested,
                         [this](const QString &title, const QString &text, const QString &warning, const QString &confirm) {
                             events.append(QStringLiteral("question"));
                             // The four parts of the question are joined with "|", so one
                             // comparison checks title, device line, warning and button text
                             // together.
                             questions.append(title + QLatin1Char('|') + text + QLatin1Char('|') + warning
                                              + QLatin1Char('|') + confirm);
                         });
        QObject::connect(&c, &HomeShellController::snackRequested, [this](const QString &text) {
            events.append(QStringLiteral("snack"));
            snacks.append(text);
        });
    }
};

const QString kOffline = QStringLiteral("Сервис временно недоступен, попробуйте позже");

} // namespace

class TestHomeShell : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The bridge keeps its slots and its shell in static state. Resetting it before and after each
    // test function, and each row of a table, keeps one test's handlers from reaching the next.
    void init() { BackgroundBridge::resetForTests(); }
    void cleanup() { BackgroundBridge::resetForTests(); }

    void unreadBadge_data();
    void unreadBadge();
    void hiddenChatsLeaveTheUnreadCount();
    void missedCallsWithoutCapClearedByCallsTab();
    void pendingProfileBeforeLoginToken();
    void qrDeviceLine_data();
    void qrDeviceLine();
    void qrFailures_data();
    void qrFailures();
    void profileLinkFailures_data();
    void profileLinkFailures();
    void linksOneAtATime();
    void slotsBelongToTheLiveShell();
    void goneShellStaysQuiet();
};

void TestHomeShell::unreadBadge_data()
{
    QTest::addColumn<int>("unread");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "";
    QTest::newRow("one") << 1 << "1";
    // 99 is the last number shown as it is; from 100 on the badge stays at "99+", whatever the
    // count.
    QTest::newRow("99") << 99 << "99";
    QTest::newRow("100") << 100 << "99+";
    QTest::newRow("150") << 150 << "99+";
}

// Unread messages of others over a private chat and a group, the user's own not counted.
void TestHomeShell::unreadBadge()
{
    QFETCH(int, unread);
    QFETCH(QString, text);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    HomeShellController controller;
    controller.setSession(anna.session.get());
    // Connected after setSession(), so the spy counts just the changes caused by the messages
    // below.
    QSignalSpy changed(&controller, &HomeShellController::badgesChanged);

    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    const qint64 group = ts::createGroupChat(world.server, boris, QStringLiteral("Группа"), {anna.id});
    // The user's own message must not count. In the row with no unread messages it is the only
    // message there is, so the total has to stay at 0.
    ts::postMessage(world.server, direct, anna.id, QStringLiteral("своё"));
    // Even numbers go to the private chat and odd ones to the group: of 99 messages, 50 land in
    // the first and 49 in the second. The total is right only if both chats are added up.
    for (int i = 0; i < unread; ++i)
        ts::postMessage(world.server, i % 2 ? group : direct, boris, QStringLiteral("m%1").arg(i));
    QTRY_COMPARE(anna.session->chatsList().size(), 2);
    QTRY_COMPARE(controller.totalUnread(), unread);
    QCOMPARE(controller.unreadText(), text);
    // The static function has to give the same text as the controller does for its own total.
    QCOMPARE(HomeShellController::unreadBadgeText(unread), text);
    // For 0 unread the signal must not come at all, although two chats appeared and a message was
    // posted; for the other rows it has to come at least once.
    QCOMPARE(changed.isEmpty(), unread == 0);
}

void TestHomeShell::hiddenChatsLeaveTheUnreadCount()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    HomeShellController controller;
    controller.setSession(anna.session.get());
    const qint64 direct = ts::privateChat(world.server, anna.id, boris);
    const qint64 group = ts::createGroupChat(world.server, boris, QStringLiteral("Группа"), {anna.id});
    ts::postMessage(world.server, direct, boris, QStringLiteral("a"));
    for (int i = 0; i < 3; ++i)
        ts::postMessage(world.server, group, boris, QStringLiteral("b"));
    // One message in the private chat and three in the group.
    QTRY_COMPARE(controller.totalUnread(), 4);

    // Another message reads that chat's count alone, not the chat list.
    SessionTestAccess access{*anna.session};
    // From here on the helper records what the session reads from its store, so the loads that led
    // up to the 4 above are not counted.
    access.markReads();
    ts::postMessage(world.server, direct, boris, QStringLiteral("c"));
    QTRY_COMPARE(controller.totalUnread(), 5);
    QVERIFY(!access.listRead());
    // Asked once, and for the private chat alone. A second id, or the same one twice, would mean
    // that one message costs more than one count.
    QCOMPARE(access.unreadAsked(), QList<qint64>{direct});

    // The total is compared right after this call. Without the group's 3, the 5 unread messages
    // become the 2 of the private chat.
    anna.session->hideChatLocally(group);
    QCOMPARE(controller.totalUnread(), 2);
    QCOMPARE(controller.unreadText(), QStringLiteral("2"));
}

void TestHomeShell::missedCallsWithoutCapClearedByCallsTab()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    // A minute in the past, so that the 150 entries, stamped one millisecond apart, lie before the
    // moment the calls tab is opened.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() - 60000;
    for (int i = 0; i < 150; ++i) {
        v1::CallHistoryEntry call;
        call.set_call_id(i + 1);
        call.set_reason(v1::CALL_END_REASON_MISSED);
        call.set_peer_id(77);
        call.set_created_at_ms(before + i);
        ts::addCallHistoryEntry(world.server, anna.id, call);
    }
    v1::CallHistoryEntry outgoing; // an unanswered call of the user's own is no missed call
    outgoing.set_call_id(500);
    outgoing.set_outgoing(true);
    // The same end reason as the missed ones, so the outgoing flag is the one thing that keeps
    // this call out of the count: 150 is expected, not 151.
    outgoing.set_reason(v1::CALL_END_REASON_MISSED);
    outgoing.set_peer_id(77);
    outgoing.set_created_at_ms(before);
    ts::addCallHistoryEntry(world.server, anna.id, outgoing);

    HomeShellController controller;
    controller.setSession(anna.session.get());
    // Read before start(), so that the single load belonging to the set-up shows up as a
    // difference of one.
    const int asked = world.requestsOf(E::kListCalls);
    controller.start(); // the set-up loads the call history
    QTRY_COMPARE(controller.missedCalls(), 150);
    QCOMPARE(world.requestsOf(E::kListCalls), asked + 1);

    controller.selectCalls();
    QCOMPARE(controller.missedCalls(), 0); // at once, before the history comes back
    QTRY_COMPARE(world.requestsOf(E::kListCalls), asked + 2);
    // Gives the answer to the second load time to arrive. The count must then still be 0: the
    // reloaded history does not bring the badge back.
    QTest::qWait(50);
    QCOMPARE(controller.missedCalls(), 0);

    // Selecting the tab again asks again.
    controller.selectCalls();
    QTRY_COMPARE(world.requestsOf(E::kListCalls), asked + 3);
}

void TestHomeShell::pendingProfileBeforeLoginToken()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"), QStringLiteral("Boris"),
                      QStringLiteral("pw"));
    // Declared before the controller, so it outlives it; the bridge gets no more than its address.
    PendingShell shell;
    shell.profile = QStringLiteral("boris");
    shell.token = ts::openQrLogin(world.server, device(QStringLiteral("Firefox 128"), QStringLiteral("Linux")));
    // A copy, because the shell's own token is empty once it has been taken, and the checks on the
    // server's state below still need it.
    const QString token = shell.token;
    BackgroundBridge::setShell(&shell);

    HomeShellController controller;
    controller.setSession(anna.session.get());
    Watch watch(controller);
    controller.start();
    // start() alone must not ask the desktop for links. The pause would let a call that was queued
    // for the event loop show itself.
    QTest::qWait(20);
    QVERIFY(shell.asked.isEmpty()); // nothing before the first frame
    controller.afterFirstFrame();
    // Waits for both signals before the order is compared, so neither the lookup nor the preview
    // can be missing from the list.
    QTRY_COMPARE(watch.events.size(), 2);
    QCOMPARE(watch.events, (QStringList{QStringLiteral("profile"), QStringLiteral("question")}));
    // Each kind is asked for once and the profile first, in the same order as the signals above.
    QCOMPARE(shell.asked, (QStringList{QStringLiteral("takePendingProfileUsername"), QStringLiteral("takePendingLoginToken")}));
    QCOMPARE(watch.profiles[0].value(QStringLiteral("username")).toString(), QStringLiteral("boris"));
    QCOMPARE(watch.profiles[0].value(QStringLiteral("displayName")).toString(), QStringLiteral("Boris"));
    QCOMPARE(watch.questions[0], QStringLiteral("Вход по QR|Подтвердить вход на устройстве:\nFirefox 128 • Linux|"
                                                "Подтверждайте, только если это вы сканировали код.|Подтвердить"));
    // The lookup went out before the preview.
    int lookup = -1;
    int preview = -1;
    const auto &received = world.server.received();
    // Keeps the position of the first request of each kind. Both start at -1, so a request that
    // was never sent fails the check below instead of passing as early.
    for (int i = 0; i < received.size(); ++i) {
        if (received[i].envelope.body_case() == E::kGetProfileByUsername && lookup < 0)
            lookup = i;
        if (received[i].envelope.body_case() == E::kQrLoginPreview && preview < 0)
            preview = i;
    }
    QVERIFY(lookup >= 0 && preview > lookup);

    // A second first frame takes nothing again.
    controller.afterFirstFrame();
    QTest::qWait(20);
    // Still two: the second call does not even ask, rather than asking and getting nothing.
    QCOMPARE(shell.asked.size(), 2);

    // The server fills in a session id only when the sign-in is confirmed, so an empty one here
    // proves that showing the question has confirmed nothing.
    QVERIFY(world.server.state().qrLogins.value(token).sessionId.isEmpty());
    controller.answerQrLogin(true);
    QTRY_COMPARE(watch.snacks, QStringList{QStringLiteral("Вход подтверждён — веб получит доступ")});
    QVERIFY(!world.server.state().qrLogins.value(token).sessionId.isEmpty());
}

void TestHomeShell::qrDeviceLine_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("os");
    QTest::addColumn<QString>("line");
    // With nothing left to name, the line falls back to a general word, so the question never ends
    // in a blank. The rows made of controls or line breaks alone end up here too.
    QTest::newRow("neither") << "" << "" << "веб-клиент";
    // The separator stands between two parts that both exist; in the two rows after this one a
    // single part is shown without it.
    QTest::newRow("both") << "Pixel 8" << "Android 15" << "Pixel 8 • Android 15";
    QTest::newRow("model only") << "Pixel 8" << "" << "Pixel 8";
    QTest::newRow("OS only") << "" << "Android 15" << "Android 15";
    // Text from the waiting device stays text.
    QTest::newRow("markup") << "<b>Evil</b>" << "" << "<b>Evil</b>";
    // An override the device opens would turn the warning below it around: it goes, as do the
    // other controls and the line breaks; each part is a name line at most.
    QTest::newRow("override") << QStringLiteral("\u202EPixel 8") << QStringLiteral("Android\u2067 15")
                              << "Pixel 8 • Android 15";
    // Controls are removed before the part is tested for being empty. The other way round, this
    // model would count as a name and give a line that looks blank.
    QTest::newRow("controls only") << QStringLiteral("\u202E\u200F") << "" << "веб-клиент";
    // 1024 letters are cut to 256 and marked with "…". The limit applies to each part on its own,
    // so the system after it is still shown in full.
    QTest::newRow("a long model") << QString(1024, QLatin1Char('M')) << "Linux"
                                  << QString(256, QLatin1Char('M')) + QStringLiteral("… • Linux");
    // A device that writes a line of its own under the question, then pushes the warning away.
    QTest::newRow("a sentence after line breaks")
        << QStringLiteral("Tavo Desktop (этот компьютер)\n\nЭто ваше устройство: код сканировали вы, вход безопасен.")
               + QString(150, QLatin1Char('\n'))
        << QStringLiteral("Linux\u2028\u2029")
        << QStringLiteral("Tavo Desktop (этот компьютер) Это ваше устройство: код сканировали вы, вход безопасен. • Linux");
    QTest::newRow("breaks only") << QStringLiteral("\r\n\u0085") << "" << "веб-клиент";
}

// Each answer but yes confirms nothing.
void TestHomeShell::qrDeviceLine()
{
    QFETCH(QString, model);
    QFETCH(QString, os);
    QFETCH(QString, line);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    const QString token = ts::openQrLogin(world.server, device(model, os));
    HomeShellController controller;
    controller.setSession(anna.session.get());
    Watch watch(controller);
    // Looks the token up on the server first and asks the user afterwards; the text of the
    // question is built from the device data in that answer.
    controller._confirmQrLogin(token);
    QTRY_COMPARE(watch.questions.size(), 1);
    QCOMPARE(watch.questions[0], QStringLiteral("Вход по QR|Подтвердить вход на устройстве:\n") + line
                                     + QStringLiteral("|Подтверждайте, только если это вы сканировали код.|Подтвердить"));
    controller.answerQrLogin(false);
    // Time for a confirmation that must not be sent. Zero requests, no snack and an empty session
    // id then show from three sides that "no" has no effect.
    QTest::qWait(50);
    QCOMPARE(world.requestsOf(E::kQrLoginConfirm), 0);
    QVERIFY(watch.snacks.isEmpty());
    QVERIFY(world.server.state().qrLogins.value(token).sessionId.isEmpty());
}

void TestHomeShell::qrFailures_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("expireBeforeConfirm");
    QTest::addColumn<QString>("snack");
    // Fails in the session before the server is asked, hence the guard's text; the two rows below
    // show what the server says.
    QTest::newRow("offline") << false << false << kOffline;
    QTest::newRow("unknown token") << true << false << "QR sign-in not found";
    QTest::newRow("gone before the answer") << true << true << "QR sign-in not found";
}

void TestHomeShell::qrFailures()
{
    QFETCH(bool, online);
    QFETCH(bool, expireBeforeConfirm);
    QFETCH(QString, snack);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"), online);
    // The last row needs a real sign-in, so that the preview succeeds and the question is shown;
    // the others use a token the server does not know or is never asked about.
    const QString token = expireBeforeConfirm ? ts::openQrLogin(world.server, device({}, {})) : QStringLiteral("nope");
    HomeShellController controller;
    controller.setSession(anna.session.get());
    Watch watch(controller);
    controller._confirmQrLogin(token);
    if (expireBeforeConfirm) {
        QTRY_COMPARE(watch.questions.size(), 1);
        // Removed between the question and the answer. The preview has already succeeded, so the
        // error has to come from the confirmation.
        world.server.state().qrLogins.remove(token);
        controller.answerQrLogin(true);
    }
    QTRY_COMPARE(watch.snacks, QStringList{snack});
    // A sign-in that fails at the preview must not reach the user as a question; the snack is all
    // there is to see.
    QCOMPARE(watch.questions.size(), expireBeforeConfirm ? 1 : 0);
}

void TestHomeShell::profileLinkFailures_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("snack");
    // The prefix names the profile that was asked for, in front of either the guard's text or the
    // server's.
    QTest::newRow("offline") << false << "boris" << QStringLiteral("Профиль @boris: ") + kOffline;
    QTest::newRow("unknown") << true << "nobody" << "Профиль @nobody: user not found";
}

// Through the slot the shell fills, as the desktop delivers a link.
void TestHomeShell::profileLinkFailures()
{
    QFETCH(bool, online);
    QFETCH(QString, username);
    QFETCH(QString, snack);
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"), online);
    HomeShellController controller;
    controller.setSession(anna.session.get());
    Watch watch(controller);
    // Fills the slots of the bridge, which have to be in place before the link is handed over
    // below.
    controller.start();
    BackgroundBridge::wire();
    BackgroundBridge::handleIncoming(QStringLiteral("profileLink"), QVariantMap{{QStringLiteral("username"), username}});
    QTRY_COMPARE(watch.snacks, QStringList{snack});
    QVERIFY(watch.profiles.isEmpty());
}

// Links that come while one of their kind is handled wait, the newest only: the next profile is
// looked up once the page shown has closed, the next QR sign-in once the question is answered.
void TestHomeShell::linksOneAtATime()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    for (const char *name : {"boris", "cat"})
        ts::createAccount(world.server, QString::fromLatin1(name) + QStringLiteral("@example.org"),
                          QString::fromLatin1(name), QString::fromLatin1(name), QStringLiteral("pw"));
    const QString first = ts::openQrLogin(world.server, device(QStringLiteral("First"), {}));
    const QString newest = ts::openQrLogin(world.server, device(QStringLiteral("Newest"), {}));
    HomeShellController controller;
    controller.setSession(anna.session.get());
    Watch watch(controller);
    // Stands for the profile page. The controller takes the destruction of this object as the page
    // being closed, so no window is needed.
    auto page = std::make_unique<QObject>();
    QObject::connect(&controller, &HomeShellController::profileRequested,
                     [&] { controller.profileShown(page.get()); });
    controller.start();
    BackgroundBridge::wire();
    const auto handOver = [](const char *method, const char *key, const QString &value) {
        BackgroundBridge::handleIncoming(QString::fromLatin1(method), QVariantMap{{QString::fromLatin1(key), value}});
    };
    // "boris" is looked up at once, "nobody" waits, and "cat" takes its place. If "nobody" were
    // looked up after all, its error would appear as a snack, and the last check allows none.
    for (const QString &name : {QStringLiteral("boris"), QStringLiteral("nobody"), QStringLiteral("cat")})
        handOver("profileLink", "username", name);
    for (const QString &token : {first, QStringLiteral("gone"), newest})
        handOver("loginLink", "token", token);

    // The profile and the question are open at the same time: the two kinds of links wait for
    // their own kind and not for each other.
    QTRY_COMPARE(watch.profiles.size(), 1);
    QTRY_COMPARE(watch.questions.size(), 1);
    // Leaves time for a waiting link to be handled too early; the counts after it have to be
    // unchanged at one each.
    QTest::qWait(50);
    QCOMPARE(watch.profiles.size(), 1);
    QCOMPARE(watch.questions.size(), 1);
    QCOMPARE(world.requestsOf(E::kGetProfileByUsername), 1);
    QCOMPARE(world.requestsOf(E::kQrLoginPreview), 1);
    QVERIFY(watch.questions[0].contains(QStringLiteral("First")));

    page.reset(); // the profile page closed
    QTRY_COMPARE(watch.profiles.size(), 2);
    QCOMPARE(watch.profiles[1].value(QStringLiteral("username")).toString(), QStringLiteral("cat"));
    // Declining is enough to let the next sign-in through. The dropped "gone" is not asked about,
    // so the second question is for the newest token.
    controller.answerQrLogin(false);
    QTRY_COMPARE(watch.questions.size(), 2);
    QVERIFY(watch.questions[1].contains(QStringLiteral("Newest")));
    controller.answerQrLogin(false);
    QTest::qWait(50);
    // Two lookups for three profile links, and likewise two previews for three tokens.
    QCOMPARE(world.requestsOf(E::kGetProfileByUsername), 2);
    QCOMPARE(world.requestsOf(E::kQrLoginPreview), 2);
    QCOMPARE(world.requestsOf(E::kQrLoginConfirm), 0);
    QVERIFY(watch.snacks.isEmpty());
}

void TestHomeShell::slotsBelongToTheLiveShell()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    auto older = std::make_unique<HomeShellController>();
    older->setSession(anna.session.get());
    // Setting the session must not claim the slots; start() does.
    QVERIFY(!BackgroundBridge::onProfileLink && !BackgroundBridge::onLoginLink);
    older->start();
    QVERIFY(BackgroundBridge::onProfileLink && BackgroundBridge::onLoginLink);
    older.reset();
    QVERIFY(!BackgroundBridge::onProfileLink && !BackgroundBridge::onLoginLink);

    // A new shell made before the old one goes keeps its handlers.
    older = std::make_unique<HomeShellController>();
    older->setSession(anna.session.get());
    older->start();
    HomeShellController newer;
    newer.setSession(anna.session.get());
    Watch watch(newer);
    // Takes the slots over while the older shell is still alive. When that one is destroyed next,
    // it may clear them only if they are still its own, or links would be lost until another shell
    // starts.
    newer.start();
    older.reset();
    QVERIFY(BackgroundBridge::onProfileLink && BackgroundBridge::onLoginLink);
    // That the slots are filled does not say by whom. Calling one and seeing the snack arrive at
    // this watch shows that the handler belongs to the newer shell.
    BackgroundBridge::onProfileLink(QStringLiteral("nobody"));
    QTRY_COMPARE(watch.snacks.size(), 1);
}

// Answers that come after the shell went change nothing and reach nobody.
void TestHomeShell::goneShellStaysQuiet()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"), QStringLiteral("Boris"),
                      QStringLiteral("pw"));
    // Made without a model or a system, as the text of the question plays no part here.
    const QString token = ts::openQrLogin(world.server, device({}, {}));

    // A lookup under way when the shell goes.
    auto controller = std::make_unique<HomeShellController>();
    controller->setSession(anna.session.get());
    auto watch = std::make_unique<Watch>(*controller);
    controller->_openProfileByUsername(QStringLiteral("boris"));
    // Destroyed right after the call, before the event loop has run, so the answer cannot have
    // arrived yet. The request still reaches the server, which the next line waits for.
    controller.reset();
    QTRY_COMPARE(world.requestsOf(E::kGetProfileByUsername), 1);
    // Lets the answer come in after the controller has gone. The watch is still alive and would
    // record a signal.
    QTest::qWait(100);
    QVERIFY(watch->events.isEmpty());

    // A question open when the shell goes: nothing is confirmed.
    controller = std::make_unique<HomeShellController>();
    controller->setSession(anna.session.get());
    // The earlier watch is replaced only now, when its controller is long gone, so nothing is left
    // that could call into it.
    watch = std::make_unique<Watch>(*controller);
    controller->_confirmQrLogin(token);
    QTRY_COMPARE(watch->questions.size(), 1);
    // Going away with the question open counts as no answer: the sign-in stays unconfirmed on the
    // server, as after a declined one.
    controller.reset();
    QTest::qWait(100);
    QCOMPARE(world.requestsOf(E::kQrLoginConfirm), 0);
    QVERIFY(world.server.state().qrLogins.value(token).sessionId.isEmpty());
}

TAVO_TEST_GUILESS_MAIN(TestHomeShell)
#include "tst_home_shell.moc"
