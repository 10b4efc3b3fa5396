// The message and post menus: which entries they show for each kind of chat and entry, the pin
// label, the names the save-as dialog proposes and how they are made safe; then the actions
// against the stateful test server: reply and edit into the screen's state, copying to the
// clipboard, forwarding, pinning, deleting and reacting (also offline, where the error line
// says why), and saving an attachment to a file (also into a folder that is missing).

#include "screens/conversation/actions/message_actions.h"
#include "screens/conversation/actions/pinned_banner.h"
#include "screens/conversation/actions/reactions.h"
#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "media/cache.h"
#include "session/session.h"
#include "support/test_main.h"
#include "text/shown_text.h"

#include "session/world_test_harness.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

using namespace world_test;

// Stands in for the app's snack-bar host.
class SnackHostFake : public QObject {
    Q_OBJECT
public:
    QStringList shown;
    // A wrong duration fails the test and returns before the text is recorded, so the text is then
    // missing from the list as well.
    Q_INVOKABLE void show(const QVariant &text, const QVariant &ms)
    {
        QCOMPARE(ms.toInt(), 4000);
        shown.append(text.toString());
    }
};

namespace {

// Joins the actions in menu order, so one string comparison catches a missing, an extra and a
// misplaced entry; a menu without items gives an empty string.
QString actionsOf(const MessageMenu &menu)
{
    QStringList actions;
    for (const MessageMenuItem &item : menu.items)
        actions.append(item.action);
    return actions.join(QLatin1Char(','));
}

// Offsets and lengths count characters of the QString, not UTF-8 bytes: a five-letter Cyrillic
// word has length 5.
v1::Entity actionsEntity(const char *type, int offset, int length)
{
    v1::Entity e;
    e.set_type(type);
    e.set_offset(offset);
    e.set_length(length);
    return e;
}

} // namespace

// Qt Test runs a slot once for each row its _data slot adds. The slots up to pinnedPreview call
// static functions on plain values and need no server; the later ones each build a World of their
// own, so no chat or message passes from one to the next.
class TestActionsMenus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menuContents_data();
    void menuContents();
    void pinLabel_data();
    void pinLabel();
    void saveNames_data();
    void saveNames();
    void safeNames_data();
    void safeNames();
    void pinnedPreview();

    void replyEditCopy();
    void forwardPinDeleteReact();
    void offlineFailuresReachTheErrorLine();
    void saveAs();
    void saveIntoMissingFolder_data();
    void saveIntoMissingFolder();
};

void TestActionsMenus::menuContents_data()
{
    QTest::addColumn<bool>("channel");
    QTest::addColumn<bool>("hasSeq");
    QTest::addColumn<bool>("mine");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("withText");
    QTest::addColumn<bool>("attachment");
    // The text selected when the menu opens. It adds copySelection if something other than
    // whitespace is in it.
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("mayPublish");
    // An empty form stands for no menu at all, as opposed to a menu with few entries.
    QTest::addColumn<QString>("form");
    // How many reactions the menu offers, counted from the front of quickReactions().
    QTest::addColumn<int>("reactions");
    QTest::addColumn<QString>("actions");

    // Private chats, groups and the favourites share the message menu.
    QTest::newRow("own text") << false << true << true << false << true << false << "" << false << "message" << 4
                              << "picker,reply,copyText,forward,pin,edit,delete";
    // Someone else's message loses edit and delete but can still be pinned.
    QTest::newRow("other's text in a group") << false << true << false << false << true << false << "" << false
                                             << "message" << 4 << "picker,reply,copyText,forward,pin";
    // The attachment adds save and takes away edit, even though the message is the user's own and
    // has text.
    QTest::newRow("own photo with caption") << false << true << true << false << true << true << "" << false
                                            << "message" << 4 << "picker,reply,copyText,forward,save,pin,delete";
    QTest::newRow("other's file without text") << false << true << false << false << false << true << "" << false
                                               << "message" << 4 << "picker,reply,forward,save,pin";
    // Deletion removes the entries that need content, and edit and delete too, although the
    // message is the user's own. Reply and pin remain.
    QTest::newRow("own deleted") << false << true << true << true << false << false << "" << false << "message" << 4
                                 << "picker,reply,pin";
    // The attachment flag is set here, yet save stays away because the message is deleted. The
    // selection can still be copied, since it is text the menu already holds.
    QTest::newRow("deleted with a selection") << false << true << true << true << false << true << "привет" << false
                                              << "message" << 4 << "picker,reply,copySelection,pin";
    QTest::newRow("selection") << false << true << false << false << true << false << " выделено " << false
                               << "message" << 4 << "picker,reply,copyText,copySelection,forward,pin";
    QTest::newRow("selection of blanks only") << false << true << false << false << true << false << " \n\t " << false
                                              << "message" << 4 << "picker,reply,copyText,forward,pin";
    QTest::newRow("sending: no menu") << false << false << true << false << true << false << "" << false << "" << 0
                                      << "";
    // Channels: the post menu.
    QTest::newRow("post, may publish") << true << true << false << false << true << false << "" << true << "post" << 6
                                       << "copyText,forward,editPost,delete,pin";
    // Without the right to publish, a post offers no editPost, delete or pin; copying and
    // forwarding do not depend on that right.
    QTest::newRow("post, subscriber") << true << true << false << false << true << false << "" << false << "post" << 6
                                      << "copyText,forward";
    // Unlike a message that is still being sent, a post without a seq does get its menu, reduced
    // to the copy entries that need no seq. The right to publish adds nothing here.
    QTest::newRow("post without seq") << true << false << true << false << true << false << "sel" << true << "post"
                                      << 6 << "copyText,copySelection";
    // A deleted post keeps editPost and delete but loses pin, the reverse of a deleted message in
    // the message menu, which keeps pin.
    QTest::newRow("deleted post, may publish") << true << true << false << true << false << false << "" << true
                                               << "post" << 6 << "editPost,delete";
    // The post menu has no save entry, so the attachment adds nothing and forward is left alone.
    QTest::newRow("post without text, subscriber") << true << true << false << false << false << true << "" << false
                                                   << "post" << 6 << "forward";
}

void TestActionsMenus::menuContents()
{
    QFETCH(bool, channel);
    QFETCH(bool, hasSeq);
    QFETCH(bool, mine);
    QFETCH(bool, deleted);
    QFETCH(bool, withText);
    QFETCH(bool, attachment);
    QFETCH(QString, selection);
    QFETCH(bool, mayPublish);
    QFETCH(QString, form);
    QFETCH(int, reactions);
    QFETCH(QString, actions);

    MessageMenuFacts f;
    f.channel = channel;
    f.hasSeq = hasSeq;
    // The seq is 7 or, without one, 0, so the facts do not carry a usable number next to hasSeq
    // being false.
    f.seq = hasSeq ? 7 : 0;
    f.mine = mine;
    f.deleted = deleted;
    f.textEmpty = !withText;
    f.hasAttachment = attachment;
    f.selectedText = selection;
    f.mayPublish = mayPublish;
    const MessageMenu menu = MessageActionsController::menuFor(f);
    // A form that is neither message nor post maps to the empty string, which is what the rows
    // without a menu expect.
    const QString formName = menu.form == MessageMenu::message ? "message" : menu.form == MessageMenu::post ? "post" : "";
    QCOMPARE(formName, form);
    // Compares content and order, not just the count: with 4 in the row, the menu must hold the
    // first four quick reactions. With 0 the list must be empty.
    QCOMPARE(menu.reactions, quickReactions().mid(0, reactions));
    QCOMPARE(actionsOf(menu), actions);
}

void TestActionsMenus::pinLabel_data()
{
    QTest::addColumn<bool>("channel");
    QTest::addColumn<qint64>("pinned"); // 0: none
    QTest::addColumn<QString>("label");
    // Whether the pin icon is drawn filled. In the message menu it is filled while the entry
    // offers to pin; in the post menu it is not filled in either state.
    QTest::addColumn<bool>("filled");
    QTest::newRow("nothing pinned") << false << qint64(0) << "Закрепить" << true;
    // Another message being pinned counts as this one not being pinned, so the label still offers
    // to pin.
    QTest::newRow("another pinned") << false << qint64(3) << "Закрепить" << true;
    QTest::newRow("this pinned") << false << qint64(7) << "Открепить" << false;
    QTest::newRow("post pinned") << true << qint64(7) << "Открепить" << false;
    QTest::newRow("post not pinned") << true << qint64(0) << "Закрепить" << false;
}

void TestActionsMenus::pinLabel()
{
    QFETCH(bool, channel);
    QFETCH(qint64, pinned);
    QFETCH(QString, label);
    QFETCH(bool, filled);
    MessageMenuFacts f;
    f.channel = channel;
    f.hasSeq = true;
    // The rows with 7 in the pinned column mean this very message; 3 means a different one.
    f.seq = 7;
    f.textEmpty = false;
    // The channel rows need this, because the post menu shows pin just to those who may publish.
    f.mayPublish = true;
    // For 0 the field stays unset, so the row tests the absence of a pin and not a pin on seq 0.
    if (pinned)
        f.pinned = pinned;
    const MessageMenu menu = MessageActionsController::menuFor(f);
    const auto pin = std::find_if(menu.items.begin(), menu.items.end(),
                                  [](const MessageMenuItem &i) { return i.action == QLatin1String("pin"); });
    // Has to come before the comparisons below, which dereference the iterator; on failure it
    // leaves the function.
    QVERIFY(pin != menu.items.end());
    QCOMPARE(pin->label, label);
    QCOMPARE(pin->icon, QStringLiteral("push_pin"));
    QCOMPARE(pin->filled, filled);
}

void TestActionsMenus::saveNames_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("voice") << int(v1::MESSAGE_KIND_AUDIO) << "voice.m4a" << "tavo-voice-1765700000123.m4a";
    // The attachment's own name and extension are ignored for audio: song.mp3 is proposed as .m4a,
    // with the time in the name.
    QTest::newRow("audio file") << int(v1::MESSAGE_KIND_AUDIO) << "song.mp3" << "tavo-voice-1765700000123.m4a";
    QTest::newRow("round video") << int(v1::MESSAGE_KIND_VIDEO_NOTE) << "c.mp4" << "tavo-circle-1765700000123.mp4";
    QTest::newRow("document") << int(v1::MESSAGE_KIND_DOCUMENT) << "отчёт 2026.pdf" << "отчёт 2026.pdf";
    QTest::newRow("photo") << int(v1::MESSAGE_KIND_PHOTO) << "p.jpg" << "p.jpg";
}

void TestActionsMenus::saveNames()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, proposed);
    // The last argument is the time that goes into generated names, passed in so that the result
    // is predictable. Documents and photos keep their own name and do not use it.
    QCOMPARE(MessageActionsController::proposedSaveName(kind, name, 1765700000123), proposed);
}

void TestActionsMenus::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "отчёт 2026.pdf" << "отчёт 2026.pdf";
    // Separators are removed rather than the last part being picked: the name first becomes
    // "....configautostartx.desktop", then the leading dots go. The two adjacent literals of the
    // expected value form one string.
    QTest::newRow("path upwards") << "../../.config/autostart/x.desktop" << "config" "autostartx.desktop";
    QTest::newRow("windows path") << "..\\..\\boot.ini" << "boot.ini";
    QTest::newRow("hidden file") << ".bashrc" << "bashrc";
    // QStringLiteral keeps the text after the embedded NUL, where a plain char literal converted
    // to QString would end. The U+202E in the middle would make "gpj.exe" display as "exe.jpg", so
    // it has to go along with the NUL and the newline.
    QTest::newRow("control characters") << QStringLiteral("a\u0000b\nc\u202Egpj.exe") << "abcgpj.exe";
    QTest::newRow("empty") << "" << "file";
    // Cleaning can use up the whole name; the fallback "file" then applies just as it does to an
    // empty one.
    QTest::newRow("dots only") << "..." << "file";
    QTest::newRow("separator only") << "/" << "file";
    // Blanks and dots are stripped from the front in whatever mix they come, so removing one kind
    // must not leave the other leading. Blanks inside a name stay, as the first row shows.
    QTest::newRow("leading blanks and dots") << " . .x" << "x";
    QTest::newRow("bidirectional controls") << QStringLiteral("report\u202Ehs.\u2067fdp\u200E\u061C") << "reporths.fdp";
}

void TestActionsMenus::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(MessageActionsController::safeSaveName(name), safe);
}

void TestActionsMenus::pinnedPreview()
{
    ChatEntry entry;
    entry.seq = 12;
    entry.text = QStringLiteral("важное");
    QCOMPARE(PinnedBannerController::previewFor(12, &entry), QStringLiteral("важное"));
    // A loaded message without text gets the media placeholder, which differs from the null entry
    // below, where nothing but the number is known.
    entry.text.clear();
    QCOMPARE(PinnedBannerController::previewFor(12, &entry), QStringLiteral("(медиа)"));
    // Older than the loaded history.
    QCOMPARE(PinnedBannerController::previewFor(12, nullptr), QStringLiteral("сообщение #12"));
    // A peer's megabyte shows as the banner's one line.
    entry.text = QString(1 << 20, u'ж');
    // The expected value comes from the same helper and limit as the display, so the test holds
    // when the limit changes and fails if the banner shows the full text.
    QCOMPARE(PinnedBannerController::previewFor(12, &entry), shownText(entry.text, kShownLineChars));
}

// One controller serves the whole test. Each openMenuFor() replaces the entry that the following
// action works on, so the menu has to be opened again after an entry is changed.
void TestActionsMenus::replyEditCopy()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 chat = ts::privateChat(world.server, anna.id, boris);
    ts::postMessage(world.server, chat, boris, QStringLiteral("привет"));
    // The message reaches the session through the event loop, so the test has to wait before it
    // can take the first entry.
    QTRY_COMPARE(s.messagesOf(chat).size(), 1);

    ChatScreenController screen;
    screen.setSession(&s);
    screen.setChatId(chat);
    SnackHostFake snacks;
    MessageActionsController actions;
    actions.setScreen(&screen);
    actions.setSnackHost(&snacks);

    // Reply to a message with text, then to one without (a photo without caption, say).
    ChatEntry entry = s.messagesOf(chat).first();
    QCOMPARE(actions.openMenuFor(entry).value("form").toString(), QStringLiteral("message"));
    actions.reply();
    QCOMPARE(screen.replyToSeq(), *entry.seq);
    QCOMPARE(screen.replyPreview(), QStringLiteral("привет"));
    ChatEntry photo = entry;
    // No message 42 was posted: it exists in this copy alone, so the reply has to take its seq and
    // preview from the entry the menu was opened for.
    photo.seq = 42;
    photo.text.clear();
    actions.openMenuFor(photo);
    actions.reply();
    QCOMPARE(screen.replyToSeq(), qint64(42));
    QCOMPARE(screen.replyPreview(), QStringLiteral("(медиа)"));
    // A peer's megabyte shows as the composer's one line; the reply still names its message.
    ChatEntry huge = entry;
    huge.seq = 43;
    huge.text = QString(1 << 20, u'ж');
    actions.openMenuFor(huge);
    actions.reply();
    QCOMPARE(screen.replyToSeq(), qint64(43));
    QCOMPARE(screen.replyPreview(), shownText(huge.text, kShownLineChars));

    // Editing keeps bold and link spans, drops mentions and bot commands.
    ChatEntry own = entry;
    // Boris sent the original; the copy is marked as Anna's own so that the menu offers to edit
    // it. Nothing is sent to the server, the test just looks at the composer.
    own.mine = true;
    own.seq = 9;
    own.text = QStringLiteral("жирно @boris /start ссылка");
    own.entities = {actionsEntity("bold", 0, 5), actionsEntity("mention", 6, 6), actionsEntity("bot_command", 13, 6),
                    actionsEntity("text_link", 20, 6)};
    own.entities[3].set_value("https://example.org");
    actions.openMenuFor(own);
    actions.edit();
    QCOMPARE(screen.editingSeq(), qint64(9));
    QCOMPARE(screen.composer()->text(), own.text);
    const QList<v1::Entity> kept = screen.composer()->entities();
    // Checked before indexing. The two survivors keep their order, bold before text_link, and the
    // link keeps its address.
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept[0].type(), std::string("bold"));
    QCOMPARE(kept[1].type(), std::string("text_link"));
    QCOMPARE(kept[1].value(), std::string("https://example.org"));

    // Copying: the text exactly as stored (a custom emoji stays its placeholder), then the
    // selection captured when the menu opened, not what is selected later.
    own.text = QStringLiteral("смотри \uFFFC");
    actions.openMenuFor(own);
    actions.copyText();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("смотри \uFFFC"));
    // The selection changes between opening the menu and copying, so the clipboard shows which of
    // the two was used.
    screen.setSelectedText(QStringLiteral("часть"));
    actions.openMenuFor(own);
    screen.setSelectedText(QStringLiteral("другое"));
    actions.copySelection();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("часть"));
    // One line for each of the two copies, in order; nothing before them in this test went to the
    // snack bar.
    QCOMPARE(snacks.shown, QStringList({QStringLiteral("Текст скопирован"), QStringLiteral("Выделенное скопировано")}));

    // No menu for an entry still being sent in a private chat.
    ChatEntry sending = entry;
    // Without a seq the entry counts as still being sent, and openMenuFor() gives an empty form.
    sending.seq.reset();
    QCOMPARE(actions.openMenuFor(sending).value("form").toString(), QString());
}

void TestActionsMenus::forwardPinDeleteReact()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    Client &boris = world.signIn(QStringLiteral("boris"));
    TavoSession &s = *anna.session;
    const qint64 chat = ts::privateChat(world.server, anna.id, boris.id);
    ts::postMessage(world.server, chat, anna.id, QStringLiteral("моё"));
    QTRY_COMPARE(s.messagesOf(chat).size(), 1);
    QTRY_COMPARE(boris.session->messagesOf(chat).size(), 1);

    // Held by pointer so that the screen can be destroyed in the middle of the test, while the
    // actions object lives on.
    auto screen = std::make_unique<ChatScreenController>();
    screen->setSession(&s);
    screen->setChatId(chat);
    SnackHostFake snacks;
    MessageActionsController actions;
    actions.setScreen(screen.get());
    actions.setSnackHost(&snacks);
    const ChatEntry entry = s.messagesOf(chat).first();
    const qint64 seq = *entry.seq;

    // A quick reaction from the menu: boris sees it.
    actions.openMenuFor(entry);
    actions.react(quickReactions().at(0));
    // The reactions may be absent at first; the && keeps the optional from being dereferenced
    // until it has a value.
    QTRY_VERIFY(boris.session->reactionsOf(chat, seq).has_value()
                && boris.session->reactionsOf(chat, seq)->groups_size() == 1);
    QCOMPARE(boris.session->reactionsOf(chat, seq)->groups(0).emoji(), quickReactions().at(0).toStdString());

    // Pin, then unpin from a menu that sees it pinned.
    PinnedBannerController banner;
    // The controller is not created by QML here, so the test calls this itself before attaching
    // the banner.
    screen->componentComplete();
    banner.setScreen(screen.get());
    QVERIFY(!banner.shown());
    actions.openMenuFor(entry);
    actions.togglePin();
    QTRY_COMPARE(boris.session->pinnedOf(chat), std::optional<qint64>(seq));
    // Anna's own session has to know of the pin too, not just Boris's: the menu opened below and
    // the banner depend on her side.
    QTRY_COMPARE(s.pinnedOf(chat), std::optional<qint64>(seq));
    QTRY_VERIFY(banner.shown());
    QCOMPARE(banner.pinnedSeq(), seq);
    QCOMPARE(banner.preview(), QStringLiteral("моё"));
    // The pinned message is the sole one in the chat, hence row 0.
    QCOMPARE(banner.row(), 0);
    const QVariantList items = actions.openMenuFor(entry).value("items").toList();
    QVERIFY(std::any_of(items.begin(), items.end(),
                        [](const QVariant &i) { return i.toMap().value("label") == QStringLiteral("Открепить"); }));
    // The same call as above now unpins, because the menu was reopened after the pin arrived.
    actions.togglePin();
    QTRY_VERIFY(!boris.session->pinnedOf(chat).has_value());
    QTRY_VERIFY(!banner.shown());

    // Forward: the snack bar shows, also when the screen has closed meanwhile.
    actions.openMenuFor(entry);
    actions.forward();
    // Nothing has waited for the forward to finish yet, so its result arrives with no screen left.
    // The snack host still gets the line, and actions.screen() then reads as null.
    screen.reset();
    QTRY_COMPARE(snacks.shown, QStringList({QStringLiteral("Сохранено в «Избранное»")}));
    QVERIFY(!actions.screen());

    // Delete: boris sees the message deleted.
    ChatScreenController again;
    again.setSession(&s);
    again.setChatId(chat);
    actions.setScreen(&again);
    actions.openMenuFor(entry);
    actions.deleteMessage(actions.menuSeq());
    // A deleted message stays in the list with its flag set, so first() still finds it.
    QTRY_VERIFY(boris.session->messagesOf(chat).first().deleted);
    QCOMPARE(again.error(), QString());
}

void TestActionsMenus::offlineFailuresReachTheErrorLine()
{
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    const qint64 boris = *ts::createAccount(world.server, QStringLiteral("boris@example.org"), QStringLiteral("boris"),
                                            QStringLiteral("Boris"), QStringLiteral("pw"));
    const qint64 chat = ts::privateChat(world.server, anna.id, boris);
    ts::postMessage(world.server, chat, anna.id, QStringLiteral("моё"));
    QTRY_COMPARE(s.messagesOf(chat).size(), 1);
    const ChatEntry entry = s.messagesOf(chat).first();

    ChatScreenController screen;
    screen.setSession(&s);
    screen.setChatId(chat);
    SnackHostFake snacks;
    MessageActionsController actions;
    actions.setScreen(&screen);
    actions.setSnackHost(&snacks);

    // Refusing comes before the drop, so that a quick reconnect cannot bring the session back
    // online in between.
    world.refuse = true;
    for (ts::Peer *peer : ts::peersOf(world.server, anna.id))
        peer->dropTcp();
    QTRY_VERIFY(s.state() != SessionState::online);

    const QString unavailable = QStringLiteral("Сервис временно недоступен, попробуйте позже");
    actions.openMenuFor(entry);
    actions.react(quickReactions().at(2));
    QTRY_COMPARE(screen.error(), unavailable);
    // Clears the line between the steps; otherwise the next wait would pass at once on the text
    // left by the previous failure.
    screen.clearError();
    // Works on the menu opened before the reaction, which stays the current one.
    actions.togglePin();
    QTRY_COMPARE(screen.error(), unavailable);
    screen.clearError();
    actions.deleteMessage(*entry.seq);
    QTRY_VERIFY(!screen.error().isEmpty());
    // A failed forward reports to the snack bar rather than the error line, so the snack list is
    // what gets checked and the line need not be cleared first.
    actions.forward();
    QTRY_COMPARE(snacks.shown.size(), 1);
    QVERIFY(!snacks.shown.first().isEmpty());
}

// Anna's favourites with one attachment of hers uploaded, and a screen with its actions over it.
struct SaveRoom {
    // The order of the members matters: anna and s refer into the world, and the spy needs the
    // actions to exist. Destruction runs backwards, so the spy, actions and screen go before the
    // session they use.
    World world;
    Client &anna = world.signIn(QStringLiteral("anna"));
    TavoSession &s = *anna.session;
    // Five Cyrillic letters of two UTF-8 bytes each make 10; the explicit size leaves out the
    // terminating NUL.
    const QByteArray bytes{"голос", 10};
    ChatScreenController screen;
    MessageActionsController actions;
    ChatEntry entry;
    QSignalSpy ready{&actions, &MessageActionsController::saveReady};

    explicit SaveRoom(const QString &name)
    {
        // A media cache in this world's home (the process-wide one would outlive it).
        MediaCache::setInstance(
            std::make_unique<MediaCache>(std::make_unique<IoMediaCache>(world.home.filePath(QStringLiteral("cache")))));
        const qint64 chat = ts::favoritesChat(world.server, anna.id);
        // QVERIFY would merely return from the constructor and let the test run on with a
        // half-built room, so a timeout ends the program instead.
        if (!tavo::test::waitUntil([&] { return s.chatOf(chat).has_value(); }, 5000))
            qFatal("no favourites chat");
        entry.chatId = chat;
        // The entry is put together by hand and not posted as a message; the upload below is the
        // part that reaches the server.
        entry.seq = 3;
        entry.mine = true;
        entry.kind = v1::MESSAGE_KIND_AUDIO;
        entry.attachment = waitTask(s.uploadMedia(chat, bytes, QStringLiteral("audio/mp4"), name));
        screen.setSession(&s);
        screen.setChatId(chat);
        actions.setScreen(&screen);
        // Fixes the time, so that the generated name in saveAs() can be compared exactly.
        actions.setClock([] { return qint64(1765700000123); });
    }
    // The body runs before the members are destroyed, so the cache is released while the world's
    // home still exists, also when a check ends the test early.
    ~SaveRoom() { MediaCache::setInstance(nullptr); }
};

// Saving takes two steps: save() gets the bytes and emits saveReady with the proposed name, then
// saveTo() writes them to the chosen place or cancelSave() drops the matter.
void TestActionsMenus::saveAs()
{
    // The path in the name shows both naming rules: as audio it is ignored in favour of a
    // generated name, as a document it is cleaned to "voice.m4a".
    SaveRoom room(QStringLiteral("../voice.m4a"));
    ChatScreenController &screen = room.screen;
    MessageActionsController &actions = room.actions;
    QSignalSpy &ready = room.ready;
    ChatEntry voice = room.entry;
    const v1::Attachment attachment = *voice.attachment;
    const QVariantList items = actions.openMenuFor(voice).value("items").toList();
    QVERIFY(std::any_of(items.begin(), items.end(),
                        [](const QVariant &i) { return i.toMap().value("action") == QStringLiteral("save"); }));
    actions.save();
    QTRY_COMPARE(ready.size(), 1);
    QCOMPARE(ready.first().first().toString(), QStringLiteral("tavo-voice-1765700000123.m4a"));

    // The user picks another name: the bytes land there, the line names the proposed one.
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("мой голос.m4a"));
    actions.saveTo(QUrl::fromLocalFile(chosen));
    // Read without waiting, because saveTo() has written the file by the time it returns.
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), room.bytes);
    // The error line also carries the news of success.
    QCOMPARE(screen.error(), QStringLiteral("Файл сохранён: tavo-voice-1765700000123.m4a"));
    QVERIFY(MessageActionsController::fileExists(QUrl::fromLocalFile(chosen)));

    // A document keeps its own (cleaned) name in the dialog, its proposed name on the line.
    voice.kind = v1::MESSAGE_KIND_DOCUMENT;
    actions.openMenuFor(voice);
    // (The bytes come from the cache now, before save() returns.)
    actions.save();
    QTRY_COMPARE(ready.size(), 2);
    QCOMPARE(ready.last().first().toString(), QStringLiteral("voice.m4a"));
    // A cancelled dialog shows nothing.
    screen.clearError();
    actions.cancelSave();
    QCOMPARE(screen.error(), QString());

    // A file that cannot be had puts the friendly text on the line.
    v1::Attachment missing = attachment;
    missing.set_file_id("no-such-file");
    voice.attachment = missing;
    actions.openMenuFor(voice);
    actions.save();
    QTRY_VERIFY(!screen.error().isEmpty());
    // Still two: the failed download must not emit saveReady, which would propose a name for bytes
    // that are not there.
    QCOMPARE(ready.size(), 2);
}

void TestActionsMenus::saveIntoMissingFolder_data()
{
    // The dialog proposes the downloads folder, which may not exist yet: it is made (0700, the
    // folders above it too). Where it cannot be made, the line says so. A peer's name with
    // bidirectional controls is proposed and confirmed without them.
    QTest::addColumn<QString>("folder"); // below a fresh home
    QTest::addColumn<bool>("blocked");   // a file stands where a folder should be
    QTest::addColumn<QString>("line");   // "%1": the folder's path
    const QString saved = QStringLiteral("Файл сохранён: reporthsfdp.sh");
    QTest::newRow("missing downloads folder") << "Downloads" << false << saved;
    QTest::newRow("missing two levels") << "home/Загрузки" << false << saved;
    // The folder lies in a temporary directory whose path is known just at run time, so the row
    // leaves %1 for the test to fill in.
    QTest::newRow("a file in the way") << "Downloads" << true
                                       << "Файл не сохранён: не удалось создать папку %1";
}

void TestActionsMenus::saveIntoMissingFolder()
{
    QFETCH(QString, folder);
    QFETCH(bool, blocked);
    QFETCH(QString, line);
    SaveRoom room(QStringLiteral("report\u202Ehs\u2066fdp\u200F.sh"));
    // As audio the attachment would get a generated name, and the controls in its own name would
    // not be tested.
    room.entry.kind = v1::MESSAGE_KIND_DOCUMENT;
    room.actions.openMenuFor(room.entry);
    room.actions.save();
    QTRY_COMPARE(room.ready.size(), 1);
    QCOMPARE(room.ready.first().first().toString(), QStringLiteral("reporthsfdp.sh"));

    QTemporaryDir home;
    const QString path = home.filePath(folder);
    // An empty file takes the folder's path, so the folder cannot be created there. It is closed
    // at the end of this block, before saveTo() runs.
    if (blocked) {
        QFile in(path);
        QVERIFY(in.open(QIODevice::WriteOnly));
    }
    const QString file = path + QStringLiteral("/reporthsfdp.sh");
    room.actions.saveTo(QUrl::fromLocalFile(file));
    // arg() is applied just to lines with a marker, since Qt warns when there is none to replace.
    QCOMPARE(room.screen.error(), line.contains(QLatin1String("%1")) ? line.arg(path) : line);
    if (blocked) {
        QVERIFY(!QFileInfo::exists(file));
        return;
    }
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), room.bytes);
    // Climbs from the target folder up to the temporary home, which is left out because saveTo()
    // did not make it. For "home/Загрузки" this checks two folders, for "Downloads" one.
    for (QString made = path; made != home.path(); made = QFileInfo(made).path()) {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(made).constData(), &st), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode
        // has to be exactly 0700.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
}

TAVO_TEST_MAIN(TestActionsMenus)
#include "tst_actions_menus.moc"
