// The channel post editor's controller against the stateful test server and its media storage:
// the MIME table, the media actions of an edit and what saving sends, the caption draft (its
// timer run by hand, a blank one removed, a pending change written at closing), publishing and
// suggesting, scheduling with its one-minute check at the press and at the pickers' close, a
// picked file over the attachment limit, and the edit of a post no longer in the conversation.

#include "screens/channels/post_editor_screen.h"

#include "contracts/chat.pb.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "support/test_main.h"
#include "ui/file_picker.h"

#include "session/world_test_harness.h"
#include "state_util.h"
#include "support/wait_task.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace world_test;

namespace {

// Hands out the path it was given.
struct PostPicker : FilePicker {
    // Left empty, it makes choose() return no file, as when the user cancels.
    QString path;
    // Answers without suspending and ignores both arguments, so a test must give the path a
    // fitting ending itself; nothing here filters by type.
    QCoro::Task<std::optional<QString>> choose(QString, QStringList) override
    {
        if (path.isEmpty())
            co_return std::nullopt;
        co_return path;
    }
};

// An editor opened the way the screen opens one, but with time, timers and the file picker in the
// test's hands. The hooks capture this, so an Editor has to stay at the address where it was
// built; tests that close it early keep it in a unique_ptr.
struct Editor {
    PostEditorScreenController c;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    // Half a minute past 08:04, so that the next whole minute, 08:05, lies in the future yet less
    // than a minute away. The scheduling cases depend on these seconds.
    QDateTime clock = QDateTime(QDate(2027, 3, 5), QTime(8, 4, 30), Qt::LocalTime);
    // Has no value until the editor finishes. An empty string inside means that it finished
    // without a message to show, which is different from not having finished.
    std::optional<QString> finished;
    PostPicker picker;

    Editor(TavoSession *session, qint64 chatId, qint64 editSeq = 0, bool suggest = false)
    {
        // Records the timer and never runs it by itself, so no test waits for a real delay and an
        // untouched list proves that nothing was scheduled.
        c.startTimer = [this](std::chrono::milliseconds delay, QObject *, std::function<void()> fire) {
            timers.append({delay, std::move(fire)});
        };
        c.now = [this] { return clock; };
        c.pickerOverride = &picker;
        QObject::connect(&c, &PostEditorScreenController::finished, [this](const QString &snack) { finished = snack; });
        // The hooks above and the four properties must be in place before start(), which already
        // uses them: it loads the edited post or starts the timer that brings the draft.
        c.setSession(session);
        c.setChatId(chatId);
        c.setEditSeq(editSeq);
        c.setSuggest(suggest);
        c.start();
    }
    // Runs the timers started so far of this delay.
    void fire(std::chrono::milliseconds delay)
    {
        // The list is taken out before any callback runs, because a callback may start another
        // timer and append to it during the loop. Such a timer waits for the next fire(), and
        // timers of another delay are put back.
        const auto due = std::exchange(timers, {});
        for (const auto &[d, f] : due) {
            if (d == delay)
                f();
            else
                timers.append({d, f});
        }
    }
    void pick(const QString &path, bool video)
    {
        picker.path = path;
        c.pickMedia(video);
        // Runs the events that the pick has queued, so that the tests can read the picked state as
        // soon as this returns.
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestPostEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<MemoryPrefsStore> prefs;
    std::unique_ptr<World> world;
    QTemporaryDir files;
    // Points into world, so it is valid only until cleanup() destroys that; init() sets it again
    // for each data row.
    Client *anna = nullptr;
    qint64 channel = 0;

    QString file(const QString &name, qint64 size)
    {
        // The size is set by resize() and no content is written, which keeps even a file at the
        // attachment limit cheap to make. Opening for writing empties an older file, so the data
        // rows can reuse one name.
        QFile f(files.filePath(name));
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size))
            qFatal("no test file");
        return f.fileName();
    }

    // A post of anna's channel with this attachment (none: text only); its seq once anna has it.
    qint64 post(const QString &text, std::optional<v1::Attachment> attachment)
    {
        // The post is stored in the server's state directly instead of being sent by a client, so
        // making it adds no send request to those the tests count.
        v1::Message message;
        message.set_sender_id(anna->id);
        message.set_text(text.toStdString());
        message.set_kind(attachment ? v1::MESSAGE_KIND_PHOTO : v1::MESSAGE_KIND_TEXT);
        if (attachment)
            *message.mutable_attachment() = *attachment;
        ts::ChatRecord &chat = world->server.state().chats.at(channel);
        const v1::Message stored = ts::detail::storeMessage(world->server.state(), chat, message);
        // Storing alone tells no client about the post; this passes it on to the channel's
        // members, and the wait below ends once anna's session has received it.
        ts::detail::fanOut(world->server, chat, stored, true);
        const qint64 seq = stored.seq();
        // An edit reads its post from the session's conversation, so an editor opened before the
        // post arrives would find nothing, just as in editOfAMissingPost.
        if (!tavo::test::waitUntil([&] {
                for (const ChatEntry &e : anna->session->messagesOf(channel))
                    if (e.seq == seq)
                        return true;
                return false;
            }, 5000))
            qFatal("the post did not arrive");
        return seq;
    }

    // The media a post has before its edit. Its name differs from the picked new.png, but its MIME
    // type is the same image/png.
    static v1::Attachment photo()
    {
        v1::Attachment a;
        a.set_file_id("file-1");
        a.set_mime("image/png");
        a.set_name("old.png");
        a.set_size(10);
        return a;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(files.isValid()); }
    void init()
    {
        // Each data row gets its own store and world, so neither a draft nor a request count
        // carries over from the row before. The store becomes the shared one before the client
        // signs in and before any editor reads a draft.
        prefs = std::make_unique<MemoryPrefsStore>();
        PrefsStore::setShared(prefs.get());
        world = std::make_unique<World>();
        anna = &world->signIn(QStringLiteral("anna"));
        channel = waitTask(anna->session->createChannel(QStringLiteral("Новости"), {}, QStringLiteral("news"), true,
                                                         false));
    }
    // Ends the session and the server before the next init() replaces the preference store.
    void cleanup() { world.reset(); }

    void mimeOf_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("video");
        QTest::addColumn<QString>("mime");
        // The ending is compared without regard to case, and the way the file was picked decides
        // first. As a video it is either webm or, for any other ending, mp4.
        QTest::newRow("webm video") << "CLIP.WEBM" << true << "video/webm";
        QTest::newRow("other video") << "clip.mov" << true << "video/mp4";
        // A gif picked as a video is still sent as mp4, because the image endings are looked at
        // only for pictures.
        QTest::newRow("gif picked as video") << "a.gif" << true << "video/mp4";
        QTest::newRow("gif") << "photo.GIF" << false << "image/gif";
        QTest::newRow("png") << "a.png" << false << "image/png";
        QTest::newRow("webp") << "a.WebP" << false << "image/webp";
        // For a picture, webm is an unknown ending like any other and falls back to jpeg, as does
        // a name with no ending.
        QTest::newRow("webm picked as image") << "a.webm" << false << "image/jpeg";
        QTest::newRow("no ending") << "picture" << false << "image/jpeg";
    }
    void mimeOf()
    {
        QFETCH(QString, name);
        QFETCH(bool, video);
        QFETCH(QString, mime);
        QCOMPARE(PostEditorScreenController::_mimeOf(name, video), mime);
    }

    void mediaActions_data()
    {
        // Steps: "pick" (a picture), "removeNew", "removeExisting"; then the state and what
        // "Сохранить" sends: "kept" (no attachment, no removal), "replaced" or "removed".
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("previewShown");
        QTest::addColumn<bool>("note");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sent");
        using A = PostEditorScreenController::_MediaAction;
        QTest::newRow("start") << true << QStringList{} << int(A::none) << true << false << "Заменить медиа" << "kept";
        QTest::newRow("picked") << true << QStringList{"pick"} << int(A::replace) << false << false << "Заменить медиа"
                                << "replaced";
        // Dropping the new pick returns to the untouched state: the old preview shows again and
        // saving says nothing about media.
        QTest::newRow("picked, then removed: the media stays")
            << true << QStringList{"pick", "removeNew"} << int(A::none) << true << false << "Заменить медиа" << "kept";
        // Only this state shows the removal note, and the button changes from replacing to adding
        // because no media is left.
        QTest::newRow("existing removed") << true << QStringList{"removeExisting"} << int(A::remove) << false << true
                                          << "Добавить медиа" << "removed";
        // A later pick overrides the removal. The request then carries just the attachment and not
        // the removal flag as well.
        QTest::newRow("existing removed, then picked")
            << true << QStringList{"removeExisting", "pick"} << int(A::replace) << false << false << "Заменить медиа"
            << "replaced";
        QTest::newRow("no media, picked") << false << QStringList{"pick"} << int(A::replace) << false << false
                                          << "Заменить медиа" << "replaced";
        // The action stays at replace here, as there is no old media to fall back on, yet saving
        // sends neither an attachment nor a removal. What is sent therefore depends on whether a
        // file is picked and not on the action alone.
        QTest::newRow("no media, picked and removed")
            << false << QStringList{"pick", "removeNew"} << int(A::replace) << false << false << "Добавить медиа" << "kept";
    }
    void mediaActions()
    {
        QFETCH(bool, existing);
        QFETCH(QStringList, steps);
        QFETCH(int, action);
        QFETCH(bool, previewShown);
        QFETCH(bool, note);
        QFETCH(QString, button);
        QFETCH(QString, sent);
        const qint64 seq = post(QStringLiteral("Пост"), existing ? std::optional(photo()) : std::nullopt);
        // An edit fills its caption while it starts, so the checks below need no timer or event
        // loop. A new post gets its draft later, from a timer.
        Editor e(anna->session.get(), channel, seq);
        QCOMPARE(e.c.appBarTitle(), QStringLiteral("Редактирование публикации"));
        QCOMPARE(e.c.actionText(), QStringLiteral("Сохранить"));
        QCOMPARE(e.c.caption(), QStringLiteral("Пост"));
        // The file holds no real picture; the type comes from its name, so ".png" is what makes
        // the sent MIME image/png.
        const QString picture = file(QStringLiteral("new.png"), 64);
        for (const QString &step : steps) {
            if (step == "pick")
                e.pick(picture, false);
            else if (step == "removeNew")
                e.c.removeNewMedia();
            else
                e.c.removeExistingMedia();
        }
        QCOMPARE(e.c.mediaAction(), action);
        QCOMPARE(!e.c.existingShown().isEmpty(), previewShown);
        QCOMPARE(e.c.removalNoteShown(), note);
        QCOMPARE(e.c.mediaButtonText(), button);
        QVERIFY(e.timers.isEmpty()); // an edit keeps no draft

        e.c.setCaption(QStringLiteral("Пост, исправленный"));
        e.c.publish();
        // The editor is busy from the press on, while the result arrives later through the event
        // loop. This is checked before waiting, since a second press in between must find it busy.
        QVERIFY(e.c.busy());
        QVERIFY(tavo::test::waitUntil([&] { return e.finished.has_value(); }, 5000));
        // Saving an edit closes the editor without a message.
        QCOMPARE(*e.finished, QString());
        const auto request = world->lastRequest(E::kEditMessage);
        QVERIFY(request);
        const v1::EditMessageRequest &edit = request->edit_message();
        QCOMPARE(edit.seq(), seq);
        QCOMPARE(QString::fromStdString(edit.text()), QStringLiteral("Пост, исправленный"));
        // At most one of the two may be set. With "kept" both are false, which is how the server
        // learns that the media stays as it is.
        QCOMPARE(edit.has_attachment(), sent == "replaced");
        QCOMPARE(edit.remove_attachment(), sent == "removed");
        if (sent == "replaced")
            QCOMPARE(edit.attachment().mime(), "image/png");
    }

    void editOfAMissingPost()
    {
        // A fresh channel has no post with this number, so the edit opens with nothing to show and
        // its action switched off.
        Editor e(anna->session.get(), channel, 999);
        QCOMPARE(e.c.caption(), QString());
        QVERIFY(e.c.existingShown().isEmpty());
        QVERIFY(!e.c.actionEnabled());
        const int before = world->requestsOf(E::kEditMessage);
        // Calls publish() although the action is disabled, because the controller itself must
        // refuse and not rely on the button.
        e.c.publish();
        QVERIFY(!e.c.busy());
        // A request that must not happen cannot be waited for, so this leaves a wrongly sent one
        // some time to reach the server before the counts are compared.
        QTest::qWait(50);
        QCOMPARE(world->requestsOf(E::kEditMessage), before);
    }

    void captionDraft_data()
    {
        // Steps: "type:<text>", "fire" (the 600 ms timer), "publish", "close"; then the draft.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("draft"); // "<none>": no key
        QTest::newRow("written after the pause") << QString() << QStringList{"type:Черновик", "fire", "close"}
                                                 << "Черновик";
        // The draft keeps the spaces at both ends, so the user finds the text as it was left;
        // trimming happens only when the post is sent.
        QTest::newRow("kept untrimmed") << QString() << QStringList{"type: Черновик ", "fire"} << " Черновик ";
        // A caption of blanks counts as no draft. The old key is removed, not overwritten with
        // spaces that would come back at the next opening.
        QTest::newRow("blanks remove the key") << "старый" << QStringList{"type:   ", "fire"} << "<none>";
        // Both changes may have left a timer, and the fire step runs every recorded one of that
        // delay. Whichever of them writes, the draft has to end as "ab".
        QTest::newRow("only the last change is written")
            << QString() << QStringList{"type:a", "type:ab", "fire"} << "ab";
        // The delay never runs out here, so closing has to write the pending change itself or the
        // last words typed would be lost.
        QTest::newRow("a change just before closing is kept") << QString() << QStringList{"type:Поздно", "close"}
                                                              << "Поздно";
        // Publishing removes the draft and also drops the pending change. Otherwise closing would
        // write the published text back, and the next new post would open with it.
        QTest::newRow("published: cleared, nothing written at closing")
            << "старый" << QStringList{"type:Пост", "publish", "close"} << "<none>";
    }
    void captionDraft()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, steps);
        QFETCH(QString, draft);
        // The same key that the controller builds from the chat id, so each channel has a draft of
        // its own. The two have to change together.
        const QString key = QStringLiteral("tavo.draft.channel.%1").arg(channel);
        if (!stored.isEmpty())
            prefs->setString(key, stored);
        // Held by pointer so that the "close" step can destroy the editor in the middle of the
        // test.
        auto e = std::make_unique<Editor>(anna->session.get(), channel);
        for (const QString &step : steps) {
            if (step.startsWith("type:")) {
                // Cuts off the five characters of "type:" and keeps any spaces after them, which
                // the untrimmed and blank cases need.
                e->c.setCaption(step.mid(5));
            } else if (step == "fire") {
                e->fire(PostEditorScreenController::draftDelay);
            } else if (step == "publish") {
                e->c.publish();
                // A new post finishes within publish() itself, with no waiting, unlike an edit.
                // The sending goes on after the editor has closed.
                QVERIFY(e->finished.has_value());
            } else if (step == "close") {
                // Has to be the last step of a row, as later steps would use a destroyed editor.
                e.reset();
            }
        }
        // The marker keeps a missing key apart from a key that holds an empty text, which would
        // also be a failure.
        QCOMPARE(prefs->getString(key).value_or(QStringLiteral("<none>")), draft);
    }

    void draftFillsAnEmptyCaption_data()
    {
        QTest::addColumn<bool>("typedFirst");
        QTest::addColumn<bool>("suggest");
        QTest::newRow("new post") << false << false;
        // A suggestion reads the key of the same channel, so a text begun as a post continues in a
        // suggestion.
        QTest::newRow("suggestion shares it") << false << true;
        QTest::newRow("typed before it arrived") << true << false;
    }
    void draftFillsAnEmptyCaption()
    {
        QFETCH(bool, typedFirst);
        QFETCH(bool, suggest);
        prefs->setString(QStringLiteral("tavo.draft.channel.%1").arg(channel), QStringLiteral("Из черновика"));
        Editor e(anna->session.get(), channel, 0, suggest);
        QCOMPARE(e.c.caption(), QString());
        if (typedFirst)
            e.c.setCaption(QStringLiteral("своё"));
        // The stored draft arrives through a timer with no delay, so the caption is still empty
        // right after the start. Text typed before that timer runs wins, and the draft must not
        // replace it.
        e.fire(std::chrono::milliseconds(0));
        QCOMPARE(e.c.caption(), typedFirst ? QStringLiteral("своё") : QStringLiteral("Из черновика"));
    }

    void publishing_data()
    {
        QTest::addColumn<bool>("suggest");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("withPicture");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("snack");
        QTest::newRow("new text post") << false << " Привет " << false << "" << "";
        QTest::newRow("new post with a picture only") << false << "" << true << "" << "";
        QTest::newRow("suggestion") << true << "Идея" << false << "" << "Предложение отправлено администрации канала";
        // Blanks alone are not content, as the caption is trimmed before the check. A picture
        // without a caption is enough, as the row above shows.
        QTest::newRow("nothing to publish") << false << "  " << false << "Добавьте текст или медиа" << "";
        QTest::newRow("nothing to suggest") << true << "" << false << "Добавьте текст или медиа" << "";
    }
    void publishing()
    {
        QFETCH(bool, suggest);
        QFETCH(QString, caption);
        QFETCH(bool, withPicture);
        QFETCH(QString, error);
        QFETCH(QString, snack);
        Editor e(anna->session.get(), channel, 0, suggest);
        QCOMPARE(e.c.appBarTitle(), suggest ? QStringLiteral("Предложить публикацию") : QStringLiteral("Новая публикация"));
        // Only a post of one's own can be given a time; a suggestion offers no scheduling.
        QCOMPARE(e.c.canSchedule(), !suggest);
        e.c.setCaption(caption);
        if (withPicture)
            e.pick(file(QStringLiteral("pic.webp"), 128), false);
        // Both request kinds are added up, so that a refused publish is caught whichever of the
        // two it would have sent.
        const int sentBefore = world->requestsOf(E::kSendMessage) + world->requestsOf(E::kSuggestPost);
        e.c.publish();
        if (!error.isEmpty()) {
            QCOMPARE(e.c.errorText(), error);
            QVERIFY(!e.c.busy());
            QTest::qWait(50);
            QCOMPARE(world->requestsOf(E::kSendMessage) + world->requestsOf(E::kSuggestPost), sentBefore);
            return;
        }
        QVERIFY(tavo::test::waitUntil([&] { return e.finished.has_value(); }, 5000));
        // Only a suggestion closes with a message.
        QCOMPARE(*e.finished, snack);
        if (suggest) {
            // Asks for the channel's suggestions, so this checks what was really stored there and
            // not merely what was sent.
            const auto list = waitTask(anna->session->listSuggestedPosts(channel));
            QCOMPARE(list.size(), 1);
            QCOMPARE(QString::fromStdString(list.at(0).text()), caption.trimmed());
            return;
        }
        // The editor has finished before the message reaches the server, so the request needs a
        // wait of its own; reading lastRequest at once could find nothing.
        QVERIFY(tavo::test::waitUntil([&] { return world->requestsOf(E::kSendMessage) > sentBefore; }, 5000));
        const v1::SendMessageRequest sent = world->lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(QString::fromStdString(sent.text()), caption.trimmed());
        // The kind follows the attachment: a picture makes it a photo message even when the
        // caption is empty.
        QCOMPARE(sent.kind(), withPicture ? v1::MESSAGE_KIND_PHOTO : v1::MESSAGE_KIND_TEXT);
        QCOMPARE(sent.has_attachment(), withPicture);
        if (withPicture)
            QCOMPARE(sent.attachment().mime(), "image/webp");
    }

    void oversizeFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("taken");
        // The limit itself is still allowed; the first refused size is one byte more.
        QTest::newRow("at the limit") << kAttachmentLimitBytes << true;
        QTest::newRow("one byte over") << kAttachmentLimitBytes + 1 << false;
    }
    void oversizeFile()
    {
        QFETCH(qint64, size);
        QFETCH(bool, taken);
        Editor e(anna->session.get(), channel);
        e.pick(file(QStringLiteral("big.mp4"), size), true);
        QCOMPARE(e.c.hasPicked(), taken);
        // A refused file leaves no trace of the pick, so the video flag stays false too.
        QCOMPARE(e.c.pickedIsVideo(), taken);
        // The expected text is made from the same error type and size, so a change of its wording
        // does not break this test.
        QCOMPARE(e.c.errorText(), taken ? QString() : TavoSession::friendlyError(AttachmentTooLargeError(size)));
        // Picking uploads nothing, not even a file that is taken.
        QCOMPARE(world->requestsOf(E::kUploadFile), 0);
    }

    void scheduling_data()
    {
        // The press at 08:04:30 on 5 March 2027 (local time); the pickers close `closedAfter`
        // seconds later with the chosen hour and minute.
        QTest::addColumn<int>("closedAfter");
        QTest::addColumn<QTime>("chosen");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("error");
        // 09:05 is 60 minutes and 30 seconds after the press, and still more than an hour ahead
        // when the pickers close 5 seconds later, so both checks pass.
        QTest::newRow("in half an hour") << 5 << QTime(9, 5) << "Пост" << "";
        // Ahead of the clock but by too little: 08:05:00 is 30 seconds after the press and 25
        // after the pickers close.
        QTest::newRow("30 s after the press") << 5 << QTime(8, 5) << "Пост"
                                               << "Выберите время в будущем (минимум через минуту)";
        QTest::newRow("before the press") << 5 << QTime(7, 0) << "Пост"
                                           << "Выберите время в будущем (минимум через минуту)";
        // The pickers close at 09:04:30, which leaves 30 seconds until 09:05. The choice was fine
        // at the press, so only a fresh look at the clock can refuse it.
        QTest::newRow("pickers open for an hour") << 3600 << QTime(9, 5) << "Пост"
                                                   << "Выберите время в будущем (минимум через минуту)";
        // The pickers close at 08:24:30 and 09:05 is still 40 minutes and 30 seconds away. A long
        // wait alone is no reason to refuse.
        QTest::newRow("pickers open long, still ahead") << 1200 << QTime(9, 5) << "Пост" << "";
        // The time is valid here, so the error can only come from the empty caption. The pickers
        // are requested all the same.
        QTest::newRow("nothing to schedule") << 5 << QTime(9, 5) << "" << "Добавьте текст или медиа";
    }
    void scheduling()
    {
        QFETCH(int, closedAfter);
        QFETCH(QTime, chosen);
        QFETCH(QString, caption);
        QFETCH(QString, error);
        Editor e(anna->session.get(), channel);
        e.c.setCaption(caption);
        // Has to listen before schedule() is called, since the request for the pickers is emitted
        // during that call.
        QSignalSpy asked(&e.c, &PostEditorScreenController::pickersRequested);
        e.c.schedule();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).at(0).toDate(), QDate(2027, 3, 5));
        // The last day offered is 365 days after today. 29 February 2028 lies in between, so that
        // is 4 March and not 5 March.
        QCOMPARE(asked.at(0).at(1).toDate(), QDate(2028, 3, 4));
        QCOMPARE(asked.at(0).at(2).toDate(), QDate(2027, 3, 5));
        // The proposed time is an hour after the press, as minutes of the day with the seconds
        // dropped: 08:04:30 gives 9 * 60 + 4 = 544.
        QCOMPARE(asked.at(0).at(3).toInt(), 9 * 60 + 4);
        // Moves the clock while the pickers are open, between the press and the choice, so that
        // the two checks see different times.
        e.clock = e.clock.addSecs(closedAfter);
        e.c.scheduleChosen(QDate(2027, 3, 5), chosen.hour(), chosen.minute());
        if (!error.isEmpty()) {
            QCOMPARE(e.c.errorText(), error);
            QVERIFY(!e.c.busy());
            QTest::qWait(50);
            // A plain zero is enough, as the world is new for each row and nothing else schedules
            // a post.
            QCOMPARE(world->requestsOf(E::kSchedulePost), 0);
            return;
        }
        QVERIFY(tavo::test::waitUntil([&] { return e.finished.has_value(); }, 5000));
        // The time is written out because both accepted rows choose 09:05; an accepted row with
        // another time needs its own expected text.
        QCOMPARE(*e.finished, QStringLiteral("Публикация отложена: 5.3.2027 09:05"));
        const v1::SchedulePostRequest sent = world->lastRequest(E::kSchedulePost)->schedule_post();
        // The chosen hour and minute are local time and go out as seconds since the epoch, with
        // the seconds of the minute at zero and not at the clock's 30.
        QCOMPARE(sent.publish_at().seconds(), QDateTime(QDate(2027, 3, 5), chosen, Qt::LocalTime).toSecsSinceEpoch());
        QCOMPARE(QString::fromStdString(sent.text()), caption);
    }
};

TAVO_TEST_GUILESS_MAIN(TestPostEditor)
#include "tst_post_editor.moc"
