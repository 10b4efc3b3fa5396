// Pages in the program's real window (support/flow_harness.h) against the stateful test server
// follow the theme while they are open: each page is opened the way a person opens it (the chat
// menu's group and channel settings and its suggested post, a profile link, a photo's and a
// location's bubbles, the chats tab's search, channel catalog and two creation wizards), then the
// theme turns dark and light again under it, and a colour of the page itself (its background, a
// card on it, or the part that draws in the theme's colours on a black page) follows each time.
//
// What is drawn on a filled theme colour (the chat list's pencil, the member rows' letters, the
// wizard's camera badge, the filled buttons) reads on it in both themes.
//
// TAVO_FLOW_SHOTS=<folder> saves each open page, light and dark, for a person to look at.

#include "app/launch.h"
#include "app/tavo_app.h"
#include "geo_services.h"
#include "media_storage.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/sent_media.h"
#include "support/test_main.h"
#include "support/wait_task.h"
#include "text/links.h"
#include "theme/theme_controller.h"
#include "theme/tonal_palette.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kThemesPassword = QStringLiteral("Theme-pass-123");

QByteArray smallPng()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x90, 0xEC));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

v1::GeoPoint tverskaya()
{
    v1::GeoPoint p;
    p.set_latitude(55.75583);
    p.set_longitude(37.6173);
    p.set_accuracy_m(14);
    return p;
}

} // namespace

class TestFlowPageThemes : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    std::unique_ptr<ts::MediaStorage> storage;
    std::unique_ptr<ts::GeoServices> geo;
    std::unique_ptr<FlowHarness::OtherClient> bobClient;
    qint64 ann = 0;
    qint64 bob = 0;

    // The theme the person chose (the program's theme controller is there while it runs).
    static void useTheme(ThemeController::Mode mode)
    {
        if (AppContext::I().theme)
            AppContext::I().theme->set(mode);
    }

    // The colour the window's theme gives `role` now.
    QColor themeColour(const QString &role) const
    {
        QObject *app = flow->window() ? flow->window()->property("controller").value<QObject *>() : nullptr;
        return app ? app->property("theme").toMap().value(role).value<QColor>() : QColor();
    }

    // The colour the page draws: its background's, or `property` of its part named `part`.
    static QColor pageColour(QQuickItem *page, const QString &part, const QString &property)
    {
        QObject *item = part.isEmpty() ? page->property("background").value<QObject *>()
                                       : FlowHarness::descendant(page, part);
        return item ? item->property(qPrintable(property)).value<QColor>() : QColor();
    }

    // The colour drawn by the item `path` names in the window (a page or a dialog over it):
    // "name" (its `color`) or "name/background", "name/contentItem" (the `color` of that piece of
    // a control).
    QColor drawnColour(const QString &path) const
    {
        const QStringList steps = path.split(QLatin1Char('/'));
        QObject *item = flow->find(steps.first());
        if (item && steps.size() > 1)
            item = item->property(qPrintable(steps.at(1))).value<QObject *>();
        return item ? item->property("color").value<QColor>() : QColor();
    }

    // The chat menu's entry, once the menu has slid in.
    bool chooseInChatMenu(const QString &entry)
    {
        if (!flow->click(QStringLiteral("chatMenuMore")) || !flow->waitFind(entry))
            return false;
        QTest::qWait(300);
        return flow->click(entry);
    }

    // The world the way in needs, made before the program starts: a group of ann's with bob and
    // bob's photo or location in it; ann's own channel, or bob's channel that ann reads.
    qint64 prepare(const QString &way)
    {
        if (way == QLatin1String("channel menu") || way == QLatin1String("suggest")) {
            const bool own = way == QLatin1String("channel menu");
            auto annElsewhere = flow->otherClient(ann, QStringLiteral("ann"));
            bobClient = flow->otherClient(bob, QStringLiteral("bob"));
            if (!annElsewhere || !bobClient)
                return 0;
            TavoSession &owner = own ? *annElsewhere->session : *bobClient->session;
            const qint64 channel = waitTask(owner.createChannel(QStringLiteral("Новости"), QString(),
                                                                QStringLiteral("news_themes"), true, false));
            TavoSession &reader = own ? *bobClient->session : *annElsewhere->session;
            return waitTask(reader.joinChannel(QStringLiteral("news_themes"))).joined ? channel : 0;
        }
        if (way != QLatin1String("group menu") && way != QLatin1String("photo") && way != QLatin1String("location"))
            return 0;
        bobClient = flow->otherClient(bob, QStringLiteral("bob"));
        if (!bobClient)
            return 0;
        const qint64 club = ts::createGroupChat(flow->server(), ann, QStringLiteral("Клуб"), {bob});
        if (way == QLatin1String("photo")) {
            storage = std::make_unique<ts::MediaStorage>(flow->server());
            if (!sendMediaMessage(*bobClient->session, club, smallPng(), QStringLiteral("image/png"),
                                  QStringLiteral("sea.png"), v1::MESSAGE_KIND_PHOTO, QString()))
                return 0;
        }
        if (way == QLatin1String("location")
            && waitTask(bobClient->session->sendLocation(club, tverskaya())).seq() <= 0)
            return 0;
        return club;
    }

    // Opens the page the way a person does, from the chats tab (or the chat `chatId`).
    bool open(const QString &way, qint64 chatId)
    {
        if (chatId && !flow->openChatRow(chatId))
            return false;
        if (way == QLatin1String("group menu") || way == QLatin1String("channel menu"))
            return chooseInChatMenu(QStringLiteral("chatMenu_settings"));
        if (way == QLatin1String("suggest"))
            return chooseInChatMenu(QStringLiteral("chatMenu_suggest"));
        if (way == QLatin1String("photo")) {
            QQuickItem *picture = flow->waitFind(QStringLiteral("photoPicture"));
            return picture && flow->waitFor([&] { return picture->width() > 0; })
                   && flow->click(QStringLiteral("photoTap"));
        }
        if (way == QLatin1String("location"))
            return flow->waitFind(QStringLiteral("locationBubbleTap")) && flow->click(QStringLiteral("locationBubbleTap"));
        if (way == QLatin1String("profile link")) {
            flow->app()->openLinks({profileUrl(QStringLiteral("bob"))});
            return true;
        }
        if (way == QLatin1String("chats"))
            return true;
        if (way == QLatin1String("search"))
            return flow->click(QStringLiteral("searchButton"));
        if (way == QLatin1String("catalog"))
            return flow->click(QStringLiteral("moreButton")) && flow->waitFind(QStringLiteral("joinChannelItem"))
                   && flow->click(QStringLiteral("joinChannelItem"));
        if (way == QLatin1String("new group") || way == QLatin1String("new channel")) {
            const QString item = way == QLatin1String("new group") ? QStringLiteral("createGroupItem")
                                                                    : QStringLiteral("createChannelItem");
            if (!flow->click(QStringLiteral("createButton")) || !flow->waitFind(item))
                return false;
            QTest::qWait(300);
            return flow->click(item);
        }
        return false;
    }

    // The world `way` needs, the program started and signed in as ann in the light theme, and the
    // page `page` opened the way a person opens it; none when a step failed.
    QQuickItem *launchAndOpen(const QString &way, const QString &page)
    {
        const bool needsChat = way == QLatin1String("group menu") || way == QLatin1String("channel menu")
                               || way == QLatin1String("suggest") || way == QLatin1String("photo")
                               || way == QLatin1String("location");
        const qint64 chatId = prepare(way);
        if (needsChat && !chatId)
            return nullptr;
        if (!flow->launch())
            return nullptr;
        useTheme(ThemeController::Mode::light);
        if (!flow->signInTo(QStringLiteral("ann"), kThemesPassword, QStringLiteral("chatListScreen"))
            || !open(way, chatId))
            return nullptr;
        return flow->waitFind(page);
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kThemesPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kThemesPassword);
        // The location's map and address come from the test server.
        geo = std::make_unique<ts::GeoServices>(flow->server());
        qputenv("TAVO_MAP_TILES", geo->tileTemplate().toUtf8());
        qputenv("TAVO_GEOCODER", flow->server().httpUrl().toUtf8());
        qputenv("TAVO_WEB_MAP", geo->webMapBase().toUtf8());
    }
    void cleanup()
    {
        useTheme(ThemeController::Mode::light);
        bobClient.reset();
        flow.reset();
        storage.reset();
        geo.reset();
        qunsetenv("TAVO_MAP_TILES");
        qunsetenv("TAVO_GEOCODER");
        qunsetenv("TAVO_WEB_MAP");
    }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void pageFollowsTheTheme_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("page");
        // The page's part whose colour is read (none: the page's background), its colour
        // property and the theme's role it draws in.
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("role");
        const QString color = QStringLiteral("color");
        const QString surface = QStringLiteral("surface");
        QTest::newRow("group settings") << QStringLiteral("group menu") << QStringLiteral("groupSettingsScreen")
                                        << QString() << color << surface;
        QTest::newRow("channel settings") << QStringLiteral("channel menu") << QStringLiteral("channelSettingsScreen")
                                          << QString() << color << surface;
        // Its cards, a shade off the page (the owner's statistics): the theme's surface container.
        QTest::newRow("channel settings card") << QStringLiteral("channel menu")
                                               << QStringLiteral("channelSettingsScreen") << QStringLiteral("statsCard")
                                               << color << QStringLiteral("surfaceContainer");
        QTest::newRow("post editor") << QStringLiteral("suggest") << QStringLiteral("postEditorScreen") << QString()
                                     << color << surface;
        QTest::newRow("user profile") << QStringLiteral("profile link") << QStringLiteral("userProfileScreen")
                                      << QString() << color << surface;
        // A black page: the box a picture that does not decode shows in.
        QTest::newRow("media viewer") << QStringLiteral("photo") << QStringLiteral("mediaViewer")
                                      << QStringLiteral("brokenMedia") << color
                                      << QStringLiteral("surfaceContainerHighest");
        // A black page too: its buttons over the map.
        QTest::newRow("map viewer") << QStringLiteral("location") << QStringLiteral("mapViewerScreen")
                                    << QStringLiteral("mapViewerClose") << QStringLiteral("background") << surface;
        QTest::newRow("search") << QStringLiteral("search") << QStringLiteral("searchScreen") << QString() << color
                                << surface;
        QTest::newRow("channel catalog") << QStringLiteral("catalog") << QStringLiteral("channelCatalogScreen")
                                         << QString() << color << surface;
        QTest::newRow("group wizard") << QStringLiteral("new group") << QStringLiteral("groupCreateWizard")
                                      << QString() << color << surface;
        QTest::newRow("channel wizard") << QStringLiteral("new channel") << QStringLiteral("channelCreateWizard")
                                        << QString() << color << surface;
        // A tonal part: the avatar circle before a picture is chosen.
        QTest::newRow("channel wizard avatar") << QStringLiteral("new channel") << QStringLiteral("channelCreateWizard")
                                               << QStringLiteral("wizardAvatarCircle") << color
                                               << QStringLiteral("primaryContainer");
    }
    void pageFollowsTheTheme()
    {
        QFETCH(QString, way);
        QFETCH(QString, page);
        QFETCH(QString, part);
        QFETCH(QString, property);
        QFETCH(QString, role);
        QQuickItem *shown = launchAndOpen(way, page);
        QVERIFY(shown);
        QVERIFY(flow->waitIdle());
        if (!part.isEmpty())
            QVERIFY(flow->waitFor([&] { return FlowHarness::descendant(shown, part) != nullptr; }));

        const QColor light = themeColour(role);
        QVERIFY(light.isValid());
        QCOMPARE(pageColour(shown, part, property), light);

        // The theme changes under the open page (the dark schedule, the system's mode) and back.
        useTheme(ThemeController::Mode::dark);
        QVERIFY(flow->waitFor([&] { return themeColour(role) != light; }));
        const QColor dark = themeColour(role);
        QVERIFY(flow->waitFor([&] { return pageColour(shown, part, property) == dark; }));
        QCOMPARE(flow->find(page), shown);
        useTheme(ThemeController::Mode::light);
        QVERIFY(flow->waitFor([&] { return pageColour(shown, part, property) == light; }));

        flow->shot(QStringLiteral("theme-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    }

    void contentReadsOnItsFill_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("page");
        // The parts drawing the fill and what stands on it (see drawnColour).
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("content");
        // What is pressed on the page first (a question's button), if anything.
        QTest::addColumn<QString>("press");
        const auto row = [](const char *tag, const char *way, const char *page, const char *fill, const char *content,
                            const char *press = "") {
            QTest::newRow(tag) << QString::fromLatin1(way) << QString::fromLatin1(page) << QString::fromLatin1(fill)
                               << QString::fromLatin1(content) << QString::fromLatin1(press);
        };
        row("chat list pencil", "chats", "chatListScreen", "createButtonFill", "createButtonIcon");
        row("group member letter", "group menu", "groupSettingsScreen", "memberLetterCircle", "memberLetter");
        row("group dissolve button", "group menu", "groupSettingsScreen", "dissolveGroupFill", "dissolveGroupIcon");
        // A question's filled button, in the error colour for a destructive answer.
        row("group dissolve question", "group menu", "groupSettingsScreen", "confirmYes/background",
            "confirmYes/contentItem", "dissolveGroupButton");
        row("channel subscriber letter", "channel menu", "channelSettingsScreen", "memberLetterCircle", "memberLetter");
        row("channel wizard camera", "new channel", "channelCreateWizard", "wizardCameraBadge", "wizardCameraIcon");
        row("channel wizard next", "new channel", "channelCreateWizard", "wizardNext/background",
            "wizardNext/contentItem");
    }
    // Light and dark: at least 3 : 1 (icons, letters and bold labels), and the colours follow the
    // theme.
    void contentReadsOnItsFill()
    {
        QFETCH(QString, way);
        QFETCH(QString, page);
        QFETCH(QString, fill);
        QFETCH(QString, content);
        QFETCH(QString, press);
        QVERIFY(launchAndOpen(way, page));
        // The wizard's button is enabled once the channel has a name.
        if (way == QLatin1String("new channel"))
            QVERIFY(flow->type(QStringLiteral("channelTitleField"), QStringLiteral("Новости")));
        if (!press.isEmpty())
            QVERIFY(flow->waitFind(press) && flow->waitIdle() && flow->click(press));
        QVERIFY(flow->waitFor([&] { return drawnColour(fill).isValid() && drawnColour(content).isValid(); }));
        QVERIFY(flow->waitIdle());
        flow->shot(QStringLiteral("fill-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QColor lightFill;
        for (const bool dark : {false, true}) {
            useTheme(dark ? ThemeController::Mode::dark : ThemeController::Mode::light);
            // The dark fill differs from the light one for every part here.
            QVERIFY(flow->waitFor([&] { return !dark || drawnColour(fill) != lightFill; }));
            QVERIFY(flow->waitIdle());
            const QColor back = drawnColour(fill);
            const QColor front = drawnColour(content);
            if (!dark)
                lightFill = back;
            const qreal ratio = contrastRatio(back, front);
            QVERIFY2(ratio >= 3, qPrintable(QStringLiteral("%1 on %2: %3 : 1").arg(front.name(), back.name()).arg(ratio, 0, 'f', 2)));
        }
    }
};

TAVO_TEST_MAIN(TestFlowPageThemes)
#include "tst_flow_page_themes.moc"
