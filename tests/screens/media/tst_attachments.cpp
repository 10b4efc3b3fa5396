// Attachments: the MIME table and the dialog filters (every image, video or audio file the system
// knows, in any letter case, and what a file of each kind goes out as), reading a picked file over real files at
// the limit's edges, and the whole pick-and-send path with a fake picker against the stateful
// test server and its media storage: caption and custom emoji on the wire, text typed meanwhile
// kept, the edit bar kept, a closed dialog, refusals with nothing queued, and the sheet's entries.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/format_controller.h"
#include "screens/media/attachments.h"
#include "support/test_main.h"
#include "ui/file_filters.h"
#include "ui/file_picker.h"
#include "ui/native_dialogs.h"

#include "screens/conversation/composer_test_text.h"
#include "media_room.h"
#include "support/session_test_access.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace media_test;
using namespace composer_test;

namespace {

// U+FFFC, the object replacement character, is one UTF-16 unit. In composer text it holds the
// place of a custom emoji, so each one moves later entity offsets by exactly 1.
const QString P = QString(QChar(0xFFFC));

// Answers every pick with `path` (none: the dialog was closed), running `during` first, as if
// the user did it while the dialog was open.
class FakePicker : public FilePicker {
public:
    // Empty by default, so a test that sets no path acts out a closed dialog.
    std::optional<QString> path;
    std::function<void()> during;
    QStringList lastFilters;
    int picks = 0;

    // The body awaits nothing, so the pick is over as soon as `during` returns. `path` is read
    // only after `during` has run, so a change made there would count for the same pick.
    QCoro::Task<std::optional<QString>> choose(QString, QStringList nameFilters) override
    {
        ++picks;
        // Kept so that a test can check which filters the controller handed to the dialog, not
        // just what filterFor returns.
        lastFilters = nameFilters;
        if (during)
            during();
        co_return path;
    }
};

// Whether one of the dialog filters ("Фото (*.[pP][nN][gG] ...)") lists the file name, its patterns
// matched as the desktop's dialogs match them: whole name, letter case counting.
bool listed(const QStringList &filters, const QString &name)
{
    for (const QString &filter : filters) {
        // The last pair of brackets is the pattern list, so brackets in the label do no harm: in
        // "A (b) (*.png)" the search finds "*.png". A filter with no such pair lists nothing and
        // is skipped.
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        for (const QString &pattern : filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // The expression made from a wildcard is anchored at both ends, which gives the
            // whole-name match: "*.png" does not take "a.png.txt". No case-insensitive option is
            // set, so only the pattern's own sets can let "A.PNG" through.
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
            if (re.match(name).hasMatch())
                return true;
        }
    }
    return false;
}

void writeFile(const QString &path, qint64 size)
{
    // Opening with WriteOnly empties an existing file and resize then sets the length, so a second
    // call on the same path leaves exactly the new size, whether larger or smaller. Content
    // doesn't matter to the callers, only length.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        qFatal("cannot write %s", qPrintable(path));
}

// Anna's group with Boris and a screen over it, the fake picker in place of the dialog.
struct Room : GroupRoom {
    // Order matters here: the base class has already signed Anna in and made the chat when these
    // members are built. They go in reverse, so `attachments` is destroyed before the screen it
    // was given, and both before the world and session in the base.
    ChatScreenController screen;
    AttachmentsController attachments;
    FakePicker picker;
    QTemporaryDir files;

    Room()
    {
        // There is no QML engine in these tests to create the screen, so the constructor does its
        // part: it sets the session and the chat, and then calls componentComplete itself.
        screen.setSession(anna->session.get());
        screen.setChatId(chatId);
        screen.componentComplete();
        attachments.setScreen(&screen);
        // The override is static, shared by every AttachmentsController, so two Rooms must not be
        // alive at once: the second would take over the first one's picker.
        AttachmentsController::setPickerOverride(&picker);
    }
    // Runs before the members are destroyed, so the static pointer is cleared while the picker it
    // points to still exists.
    ~Room() { AttachmentsController::setPickerOverride(nullptr); }

    QString file(const QString &name, const QByteArray &bytes)
    {
        // The file lives in this Room's temporary folder and goes away with it. `f` is closed, and
        // its buffer written out, when it leaves scope, so the caller gets the path of a complete
        // file.
        const QString path = files.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write");
        f.write(bytes);
        return path;
    }

    // Runs the path to its end.
    void send(AttachmentsController::_MediaKind kind)
    {
        // Blocks until the task is done, so the fake pick, the reading and the upload are behind
        // us when the checks start. Uploading must be off again however the path ended: sent,
        // refused or closed. A failed check here returns only from this helper; the test itself
        // goes on.
        waitTask(attachments._pickAndSend(kind));
        QVERIFY(!screen.uploading());
    }

    // Counts what Anna's session holds, not what the server holds, so a message queued locally but
    // never sent would show up here.
    int messages() const { return int(anna->session->messagesOf(chatId).size()); }
};

} // namespace

// QTest runs each private slot as a test, once for every row its "_data" partner adds, and calls
// cleanup after each row. The tests that need a chat build their own Room, so requests and
// composer text don't carry over from one row to the next; the NativeDialogs lock is a singleton
// and would.
class TestAttachments : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A test that failed with the lock shut leaves it open for the next.
    void cleanup() { NativeDialogs::I().setLocked(false); }

    void guessMime_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("jpg in capitals") << "IMG_0001.JPG" << "image/jpeg";
        QTest::newRow("jpeg") << "a.jpeg" << "image/jpeg";
        QTest::newRow("png") << "a.b.png" << "image/png";
        QTest::newRow("mp3") << "song.mp3" << "audio/mpeg";
        QTest::newRow("ogg") << "v.ogg" << "audio/ogg";
        QTest::newRow("oga") << "v.OGA" << "audio/ogg";
        QTest::newRow("wav") << "v.wav" << "audio/wav";
        QTest::newRow("mp4") << "clip.mp4" << "video/mp4";
        QTest::newRow("m4v") << "clip.m4v" << "video/mp4";
        QTest::newRow("mov") << "clip.MoV" << "video/quicktime";
        QTest::newRow("pdf") << "doc.pdf" << "application/pdf";
        QTest::newRow("zip") << "a.zip" << "application/zip";
        // Only what follows the last dot counts: "backup.tar.gz" is looked up as "gz", which the
        // table lacks, so it gets the general type.
        QTest::newRow(".tar.gz") << "backup.tar.gz" << "application/octet-stream";
        QTest::newRow("no dot") << "README" << "application/octet-stream";
        // With no dot the name itself is looked up, so a file called just "png" counts as a
        // picture while "README" falls to the general type.
        QTest::newRow("no dot, a known word") << "png" << "image/png";
        QTest::newRow("ends in a dot") << "a." << "application/octet-stream";
    }
    void guessMime()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(AttachmentsController::_guessMime(AttachmentsController::extensionOf(name)), mime);
    }

    // A pattern made to match in any letter case, and names it matches or not as a dialog that
    // counts letter case matches them.
    void anyCaseGlob_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QStringList>("matches");
        QTest::addColumn<QStringList>("misses");
        // Each row pins the exact glob, and then the names it takes and refuses. "jpg" is a miss
        // because the dot in the pattern must be there.
        QTest::newRow("letters") << "*.jpg" << "*.[jJ][pP][gG]" << QStringList{"a.jpg", "IMG.Jpg", "B.JPG", "c.jPg"}
                                 << QStringList{"a.jpeg", "a.jpg.txt", "jpg"};
        QTest::newRow("capitals give the same") << "*.JPG" << "*.[jJ][pP][gG]" << QStringList{"a.jpg"} << QStringList{};
        QTest::newRow("digits stay") << "*.mp3" << "*.[mM][pP]3" << QStringList{"Song.MP3", "song.mP3"}
                                     << QStringList{"song.mp4"};
        // Within a set only letters gain a partner: "1-9" stays and "j" becomes "jJ". The digits
        // keep their bounds, so "x.anim0" still misses.
        QTest::newRow("a set gets the other case") << "*.anim[1-9j]" << "*.[aA][nN][iI][mM][1-9jJ]"
                                                   << QStringList{"x.ANIM7", "x.animJ", "x.Animj"} << QStringList{"x.anim0"};
        // A range is doubled as a range: "a-c" gets "A-C" beside it, and "f.dx" stays outside
        // both.
        QTest::newRow("a range of letters") << "*.[a-c]x" << "*.[a-cA-C][xX]" << QStringList{"f.BX", "f.ax"}
                                            << QStringList{"f.dx"};
        // The "!" negates only as the first character of the set, so the added capital has to go
        // after it. Without that capital "f.A" would slip through the negation.
        QTest::newRow("a negated set") << "*.[!a]" << "*.[!aA]" << QStringList{"f.b"} << QStringList{"f.a", "f.A"};
        // A "]" straight after "[" is a member and does not close the set. "[]a]" is therefore one
        // set of "]" and "a", and its capital goes in before the second "]".
        QTest::newRow("a set's first ]") << "*.[]a]" << "*.[]aA]" << QStringList{"f.]", "f.A"} << QStringList{"f.b"};
        QTest::newRow("every file") << "*" << "*" << QStringList{"README"} << QStringList{};
        QTest::newRow("non-Latin letters") << "*.фото" << "*.[фФ][оО][тТ][оО]" << QStringList{"снимок.ФОТО"}
                                           << QStringList{};
    }
    void anyCaseGlob()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, glob);
        QFETCH(QStringList, matches);
        QFETCH(QStringList, misses);
        QCOMPARE(tavo::anyCaseGlob(pattern), glob);
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(glob));
        // An invalid expression matches nothing, so without this check every name in `misses`
        // would pass for the wrong reason.
        QVERIFY(re.isValid());
        for (const QString &name : matches)
            QVERIFY2(re.match(name).hasMatch(), qPrintable(name));
        for (const QString &name : misses)
            QVERIFY2(!re.match(name).hasMatch(), qPrintable(name));
    }

    // A filter as a person reads it in a dialog that shows it whole: each any-case letter as its
    // small letter, every other set as it stands.
    void plainFilter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("shown");
        // The filter is built by anyCaseFilter itself, which makes this a round trip: "JPG"
        // becomes "[jJ][pP][gG]" and comes back as "jpg", in small letters whatever the case it
        // was given in.
        QTest::newRow("photos") << tavo::anyCaseFilter(QStringLiteral("Фото"), {QStringLiteral("png"), QStringLiteral("JPG")})
                                << "Фото (*.png *.jpg)";
        QTest::newRow("digits stay") << "Аудио (*.[mM][pP]3)" << "Аудио (*.mp3)";
        QTest::newRow("non-Latin letters") << "Снимки (*.[фФ][оО][тТ][оО])" << "Снимки (*.фото)";
        // Only a set of exactly one letter in its two cases folds. "[1-9jJ]" holds more than that
        // and "[ab]" holds two different letters, so both stay; "[Aa]" folds to "a" although the
        // capital comes first.
        QTest::newRow("other sets stay") << "X (*.[aA][nN][iI][mM][1-9jJ] *.[ab] *.[Aa])" << "X (*.anim[1-9jJ] *.[ab] *.a)";
        QTest::newRow("every file") << "Все файлы (*)" << "Все файлы (*)";
        // Square brackets in the label are not patterns, and "[новые]" must come through unchanged
        // while the list after it is folded.
        QTest::newRow("a label's own brackets") << "Фото [новые] (*.[pP][nN][gG])" << "Фото [новые] (*.png)";
    }
    void plainFilter()
    {
        QFETCH(QString, filter);
        QTEST(tavo::plainFilter(filter), "shown");
    }

    void filters_data()
    {
        // The numbers are _MediaKind values, cast back in the test; they also serve as keys to its
        // table of expected patterns.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("label");
        QTest::newRow("photo") << 0 << "Фото";
        QTest::newRow("video") << 1 << "Видео";
        QTest::newRow("audio") << 2 << "Аудио";
        QTest::newRow("document") << 3 << "Документ";
    }
    // One filter per kind, named by its entry; the table's own extensions come first, in any
    // letter case, then the rest of the kind's files; documents take every file.
    void filters()
    {
        QFETCH(int, kind);
        QFETCH(QString, label);
        const auto media = AttachmentsController::_MediaKind(kind);
        const QStringList filters = AttachmentsController::filterFor(media);
        QCOMPARE(filters.size(), 1);
        QVERIFY2(filters[0].startsWith(label + QStringLiteral(" (")) && filters[0].endsWith(QLatin1Char(')')),
                 qPrintable(filters[0]));
        const QStringList patterns = AttachmentsController::patternsOf(media);
        // The filter text must be exactly the patterns joined by spaces, so that a dialog reading
        // the text and a folder model given the list show the same files.
        QCOMPARE(filters[0], QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' '))));
        const QMap<int, QStringList> tableFirst{
            {0, {"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[jJ][pP][eE][gG]"}},
            {1, {"*.[mM][pP]4", "*.[mM]4[vV]", "*.[mM][oO][vV]"}},
            {2, {"*.[mM][pP]3", "*.[oO][gG][gG]", "*.[oO][gG][aA]", "*.[wW][aA][vV]"}},
            {3, {"*"}}};
        // Only the start of each list is pinned, since what follows depends on the types the
        // system knows.
        QCOMPARE(patterns.mid(0, tableFirst[kind].size()), tableFirst[kind]);
        // A set drops repeats, so equal sizes mean no pattern occurs twice, even where the system
        // names an extension the table has already given.
        QCOMPARE(QSet<QString>(patterns.begin(), patterns.end()).size(), patterns.size());
        // Spaces part the patterns inside a filter, so a pattern with a space in it would be read
        // as two. Apart from "*" for documents, each must begin with "*.".
        for (const QString &pattern : patterns)
            QVERIFY2(pattern == QLatin1String("*") || (pattern.startsWith(QLatin1String("*.")) && !pattern.contains(QLatin1Char(' '))),
                     qPrintable(pattern));
    }

    // Files of every kind through the dialogs' filters and the whole send path: the entries that
    // list the file, and what goes out when it is picked through the first of them (the
    // document entry for a file no media entry lists). A type the table does not know goes out
    // as its entry's kind, typed "application/octet-stream".
    void filesOfEachKind_data()
    {
        QTest::addColumn<QString>("name");
        // The document entry is left out of this column because it takes every file; the test adds
        // it for each row. An empty list thus means "documents only".
        QTest::addColumn<QStringList>("listedBy");
        QTest::addColumn<QString>("mime");
        const QString unknown = QStringLiteral("application/octet-stream");
        QTest::newRow("jpg in capitals") << "IMG_0001.JPG" << QStringList{"photo"} << "image/jpeg";
        QTest::newRow("jpg in mixed case") << "IMG.Jpg" << QStringList{"photo"} << "image/jpeg";
        QTest::newRow("png") << "scan.png" << QStringList{"photo"} << "image/png";
        QTest::newRow("png in mixed case") << "Scan.pNg" << QStringList{"photo"} << "image/png";
        QTest::newRow("webp in mixed case") << "Sticker.WebP" << QStringList{"photo"} << unknown;
        QTest::newRow("gif") << "cat.gif" << QStringList{"photo"} << unknown;
        QTest::newRow("webp") << "sticker.webp" << QStringList{"photo"} << unknown;
        QTest::newRow("heic in capitals") << "IMG_2002.HEIC" << QStringList{"photo"} << unknown;
        QTest::newRow("mp4") << "clip.mp4" << QStringList{"video"} << "video/mp4";
        QTest::newRow("mov in capitals") << "CLIP.MOV" << QStringList{"video"} << "video/quicktime";
        QTest::newRow("mp4 in mixed case") << "Clip.Mp4" << QStringList{"video"} << "video/mp4";
        QTest::newRow("mkv in mixed case") << "Film.MkV" << QStringList{"video"} << unknown;
        QTest::newRow("webm") << "screen.webm" << QStringList{"video"} << unknown;
        QTest::newRow("mkv") << "film.mkv" << QStringList{"video"} << unknown;
        QTest::newRow("mp3") << "song.mp3" << QStringList{"audio"} << "audio/mpeg";
        QTest::newRow("wav") << "take.WAV" << QStringList{"audio"} << "audio/wav";
        QTest::newRow("mp3 in mixed case") << "Song.Mp3" << QStringList{"audio"} << "audio/mpeg";
        QTest::newRow("flac in mixed case") << "Album.Flac" << QStringList{"audio"} << unknown;
        QTest::newRow("m4a") << "song.m4a" << QStringList{"audio"} << unknown;
        QTest::newRow("flac") << "album.flac" << QStringList{"audio"} << unknown;
        QTest::newRow("opus") << "note.opus" << QStringList{"audio"} << unknown;
        QTest::newRow("pdf") << "report.pdf" << QStringList{} << "application/pdf";
        QTest::newRow("pdf in mixed case") << "Report.Pdf" << QStringList{} << "application/pdf";
        QTest::newRow("text") << "notes.txt" << QStringList{} << unknown;
        QTest::newRow("no dot") << "README" << QStringList{} << unknown;
    }
    void filesOfEachKind()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, listedBy);
        QFETCH(QString, mime);
        using K = AttachmentsController::_MediaKind;
        Room room;
        // The content is "bytes of ", 9 bytes, and then the name in UTF-8, so the expected size
        // can be worked out from the name at the end of the test.
        room.picker.path = room.file(name, QByteArray("bytes of ") + name.toUtf8());
        const QList<QPair<QString, K>> kinds{
            {"photo", K::photo}, {"video", K::video}, {"audio", K::audio}, {"document", K::document}};
        for (const auto &[key, kind] : kinds) {
            // Checked for all four entries and in both directions: "cat.gif" must be listed by
            // photo and document, and must not be listed by video or audio.
            const bool expected = key == QLatin1String("document") || listedBy.contains(key);
            QVERIFY2(listed(AttachmentsController::filterFor(kind), name) == expected,
                     qPrintable(QStringLiteral("%1 by %2").arg(name, key)));
            // The folder as Qt Quick's own dialog reads it: its folder model counts letter case.
            const QStringList shown = QDir(room.files.path())
                                          .entryList(AttachmentsController::patternsOf(kind), QDir::Files | QDir::CaseSensitive);
            QVERIFY2(shown.contains(name) == expected, qPrintable(QStringLiteral("%1 in the folder by %2").arg(name, key)));
        }

        const K kind = listedBy.isEmpty() ? K::document
                     : listedBy[0] == QLatin1String("photo") ? K::photo
                     : listedBy[0] == QLatin1String("video") ? K::video : K::audio;
        // Indexed by the _MediaKind value, so the order here must follow photo, video, audio,
        // document.
        const v1::MessageKind messageKinds[] = {v1::MESSAGE_KIND_PHOTO, v1::MESSAGE_KIND_VIDEO, v1::MESSAGE_KIND_AUDIO,
                                                v1::MESSAGE_KIND_DOCUMENT};
        room.send(kind);
        QCOMPARE(room.screen.error(), QString());
        QCOMPARE(room.picker.lastFilters, AttachmentsController::filterFor(kind));
        // The server may not have the request yet when the pick task ends, and lastRequest is
        // empty until it does. The next line reads the optional without a check, so this wait has
        // to come first.
        QTRY_VERIFY(room.world.lastRequest(E::kSendMessage).has_value());
        const v1::SendMessageRequest sent = room.world.lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(sent.kind(), messageKinds[int(kind)]);
        QCOMPARE(QString::fromStdString(sent.attachment().mime()), mime);
        QCOMPARE(QString::fromStdString(sent.attachment().name()), name);
        // For "README" that is 9 + 6 = 15 bytes.
        QCOMPARE(qint64(sent.attachment().size()), qint64(9 + name.toUtf8().size()));
    }

    void readPickedFile_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << qint64(0) << "файл пуст";
        QTest::newRow("one byte") << qint64(1) << "";
        // The limit itself is allowed; refusal starts at one byte more. The message rounds to one
        // decimal, so the extra byte is lost and both figures read 20.0.
        QTest::newRow("exactly the limit") << kAttachmentLimitBytes << "";
        QTest::newRow("one byte more") << kAttachmentLimitBytes + 1 << "файл 20.0 МиБ больше лимита 20.0 МиБ";
    }
    void readPickedFile()
    {
        QFETCH(qint64, size);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // The non-Latin name and capital extension check two things at once: the name is kept as
        // it stands, while the type is found whatever the letter case.
        const QString path = dir.filePath(QStringLiteral("Отчёт.PDF"));
        writeFile(path, size);
        try {
            const PickedFile file = AttachmentsController::readPickedFile(path);
            // Reaching this line means the read succeeded, which is right only for rows with no
            // expected error.
            QVERIFY2(error.isEmpty(), "the file was accepted");
            QVERIFY(file.bytes);
            QCOMPARE(file.bytes->size(), size);
            QCOMPARE(file.name, QStringLiteral("Отчёт.PDF"));
            QCOMPARE(file.mime, QStringLiteral("application/pdf"));
        } catch (const AttachmentTooLargeError &e) {
            // A row that should have been accepted also fails here, because its expected text is
            // empty and the error's is not.
            QCOMPARE(e.text(), error);
        }
    }

    // The size check passed; the file changed before it was read.
    void changedBetweenCheckAndRead_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("error");
        QTest::newRow("grown past the limit") << kAttachmentLimitBytes + 4096 << "файл 20.0 МиБ больше лимита 20.0 МиБ";
        QTest::newRow("shrunk to nothing") << qint64(0) << "файл пуст";
    }
    void changedBetweenCheckAndRead()
    {
        QFETCH(qint64, now);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("growing.bin"));
        // This is the file as it was when its size was checked. The second write replaces it, and
        // the reading step is then called directly, so it has to notice the new size by itself.
        writeFile(path, kAttachmentLimitBytes);
        writeFile(path, now);
        try {
            AttachmentsController::readCheckedBytes(path);
            QFAIL("read");
        } catch (const AttachmentTooLargeError &e) {
            QCOMPARE(e.text(), error);
        }
    }

    void sendsWithCaptionAndEmoji()
    {
        Room room;
        // The length is given by hand: 3 marker bytes, 14 characters of text and the literal's
        // closing zero make 18, the size expected on the wire below.
        room.picker.path = room.file(QStringLiteral("photo.JPG"), QByteArray("\xff\xd8\xff picture bytes", 18));
        // The spaces at both ends must be trimmed from the caption, and the emoji's offset must
        // move with the text: it sits at 9 here and at 7 once the two leading spaces are gone.
        room.screen.composer()->setText(QString("  смотри " + P + "  "));
        room.screen.setCustomEmojiIds({QStringLiteral("e1")});
        // A reply is set to show that an attachment neither carries it to the server nor clears it
        // from the screen.
        room.screen.setReply(1, QStringLiteral("ответ"));
        QSignalSpy uploading(&room.screen, &ChatScreenController::uploadingChanged);
        QSignalSpy scroll(&room.screen, &ChatScreenController::scrollDownRequested);
        room.send(AttachmentsController::_MediaKind::photo);
        // Once on and once off.
        QCOMPARE(uploading.count(), 2);
        QCOMPARE(room.screen.error(), QString());
        QCOMPARE(room.picker.lastFilters, AttachmentsController::filterFor(AttachmentsController::_MediaKind::photo));
        // The composer is reset; the reply bar stays.
        QCOMPARE(room.screen.composer()->text(), QString());
        QVERIFY(room.screen.customEmojiIds().isEmpty());
        QCOMPARE(room.screen.replyToSeq(), qint64(1));
        QCOMPARE(scroll.count(), 1);
        // The server got the caption, its emoji, the kind and the file.
        QTRY_VERIFY(room.world.lastRequest(E::kSendMessage).has_value());
        const v1::SendMessageRequest sent = room.world.lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(QString::fromStdString(sent.text()), QString("смотри " + P));
        QList<v1::Entity> onWire(sent.entities().begin(), sent.entities().end());
        // "смотри" and the space take units 0 to 6, so the emoji covers 7 up to, not including, 8.
        QCOMPARE(formatEntities(onWire), QStringLiteral("custom_emoji:7-8=e1"));
        QCOMPARE(sent.kind(), v1::MESSAGE_KIND_PHOTO);
        // An absent field and a zero both mean no reply, so either is accepted.
        QVERIFY(!sent.has_reply_to_seq() || sent.reply_to_seq() == 0);
        QCOMPARE(QString::fromStdString(sent.attachment().mime()), QStringLiteral("image/jpeg"));
        QCOMPARE(QString::fromStdString(sent.attachment().name()), QStringLiteral("photo.JPG"));
        QCOMPARE(qint64(sent.attachment().size()), qint64(18));
        QVERIFY(!sent.attachment().key().empty());
        QCOMPARE(room.world.requestsOf(E::kUploadFile), 1);
    }

    void textTypedMeanwhileStays()
    {
        Room room;
        room.picker.path = room.file(QStringLiteral("a.pdf"), "%PDF-1.4 body");
        room.screen.composer()->setText(QStringLiteral("подпись"));
        // Runs while the dialog is open. The message must still carry the caption as it was before
        // the pick, and the composer, no longer holding that caption, must not be reset.
        room.picker.during = [&] { room.screen.composer()->setText(QStringLiteral("подпись и дальше")); };
        room.send(AttachmentsController::_MediaKind::document);
        QCOMPARE(room.screen.composer()->text(), QStringLiteral("подпись и дальше"));
        QTRY_VERIFY(room.world.lastRequest(E::kSendMessage).has_value());
        const v1::SendMessageRequest sent = room.world.lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(QString::fromStdString(sent.text()), QStringLiteral("подпись"));
        QCOMPARE(sent.kind(), v1::MESSAGE_KIND_DOCUMENT);
    }

    void editBarStays()
    {
        Room room;
        const v1::Message mine = ts::postMessage(room.world.server, room.chatId, room.anna->id, QStringLiteral("старое"));
        // The message is posted on the server's side, so the session has to receive it before the
        // screen can be set to edit it.
        QTRY_VERIFY(room.messages() == 1);
        room.screen.setEditingSeq(mine.seq());
        room.screen.composer()->setText(QStringLiteral("новое"));
        room.picker.path = room.file(QStringLiteral("song.mp3"), "ID3 sound");
        room.send(AttachmentsController::_MediaKind::audio);
        QCOMPARE(room.screen.editingSeq(), qint64(mine.seq()));
        QTRY_VERIFY(room.world.lastRequest(E::kSendMessage).has_value());
        const v1::SendMessageRequest sent = room.world.lastRequest(E::kSendMessage)->send_message();
        QCOMPARE(QString::fromStdString(sent.text()), QStringLiteral("новое"));
        QCOMPARE(sent.kind(), v1::MESSAGE_KIND_AUDIO);
        // The composer's text went out as the caption of a new message; the old message must not
        // be edited along the way.
        QCOMPARE(room.world.requestsOf(E::kEditMessage), 0);
    }

    void closedDialogLeavesNoError()
    {
        Room room;
        // An old error is put there first, so the empty error line below shows that the path
        // clears it, not merely that it adds none.
        room.screen.setError(QStringLiteral("старая ошибка"));
        room.screen.composer()->setText(QStringLiteral("текст"));
        room.picker.path.reset();
        room.send(AttachmentsController::_MediaKind::video);
        // The dialog did open, so the missing upload comes from its being closed and not from the
        // path stopping earlier.
        QCOMPARE(room.picker.picks, 1);
        QCOMPARE(room.screen.error(), QString());
        QCOMPARE(room.screen.composer()->text(), QStringLiteral("текст"));
        QCOMPARE(room.world.requestsOf(E::kUploadFile), 0);
    }

    // The PIN lock and the file dialog (ui/native_dialogs.h): a file chosen while the lock is shut,
    // or in a dialog opened before it shut, is neither uploaded nor sent, and leaves the composer
    // and the error line as they were.
    void lockWhilePicking_data()
    {
        // The lock's steps before the dialog opens and while it is open ("shut", "open").
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("whileOpen");
        QTest::addColumn<bool>("sent");
        QTest::newRow("the lock stays open") << QStringList{} << QStringList{} << true;
        QTest::newRow("chosen while locked") << QStringList{} << QStringList{"shut"} << false;
        // The lock is open again when the file is chosen, yet nothing may go out. Looking at the
        // lock's state after the pick is therefore not enough: a lock at any time while the dialog
        // was open has to count.
        QTest::newRow("chosen after unlocking") << QStringList{} << QStringList{"shut", "open"} << false;
        QTest::newRow("opened while locked, chosen after unlocking") << QStringList{"shut"} << QStringList{"open"} << false;
        // Only the time from the dialog's opening counts; a lock that was over by then must not
        // block the file.
        QTest::newRow("opened after a lock had come and gone") << QStringList{"shut", "open"} << QStringList{} << true;
    }
    void lockWhilePicking()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, whileOpen);
        QFETCH(bool, sent);
        Room room;
        room.picker.path = room.file(QStringLiteral("secret.txt"), "root: hunter2\n");
        room.screen.composer()->setText(QStringLiteral("подпись"));
        for (const QString &step : before)
            NativeDialogs::I().setLocked(step == QLatin1String("shut"));
        room.picker.during = [&] {
            for (const QString &step : whileOpen)
                NativeDialogs::I().setLocked(step == QLatin1String("shut"));
        };
        room.send(AttachmentsController::_MediaKind::document);
        // The picker is asked once in every row, even when the lock is shut beforehand, so what is
        // tested is the fate of the chosen file.
        QCOMPARE(room.picker.picks, 1);
        QCOMPARE(room.screen.error(), QString());
        if (sent) {
            QTRY_COMPARE(room.world.requestsOf(E::kSendMessage), 1);
            QCOMPARE(room.screen.composer()->text(), QString());
        } else {
            // There is no event to wait for when nothing should happen, so a stray request gets
            // 100 ms to reach the server before the counts are read.
            QTest::qWait(100);
            QCOMPARE(room.world.requestsOf(E::kUploadFile), 0);
            QCOMPARE(room.world.requestsOf(E::kSendMessage), 0);
            QCOMPARE(room.screen.composer()->text(), QStringLiteral("подпись"));
        }
    }

    void refusals_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << qint64(0) << false << "файл пуст";
        QTest::newRow("over the limit") << kAttachmentLimitBytes + 1 << false << "файл 20.0 МиБ больше лимита 20.0 МиБ";
        // The size is well within the limits, so being offline is the only ground for refusal.
        QTest::newRow("offline") << qint64(100) << true << "Сервис временно недоступен, попробуйте позже";
    }
    void refusals()
    {
        QFETCH(qint64, size);
        QFETCH(bool, offline);
        QFETCH(QString, error);
        Room room;
        const QString path = room.files.filePath(QStringLiteral("file.zip"));
        writeFile(path, size);
        room.picker.path = path;
        room.screen.composer()->setText(QStringLiteral("подпись"));
        if (offline)
            SessionTestAccess{*room.anna->session}.setState(SessionState::offline);
        // Compared after the send: a refused file must leave no queued message in the session
        // either, which the server's request counts could not show.
        const int before = room.messages();
        room.send(AttachmentsController::_MediaKind::document);
        QCOMPARE(room.screen.error(), error);
        QCOMPARE(room.screen.composer()->text(), QStringLiteral("подпись"));
        QCOMPARE(room.messages(), before);
        QCOMPARE(room.world.requestsOf(E::kUploadFile), 0);
        QCOMPARE(room.world.requestsOf(E::kSendMessage), 0);
        if (offline)
            SessionTestAccess{*room.anna->session}.setState(SessionState::online);
    }

    void sheetEntries_data()
    {
        QTest::addColumn<bool>("discussion");
        QTest::addColumn<QStringList>("keys");
        const QStringList files{"photo", "video", "audio", "document"};
        QTest::newRow("a group") << false << (files + QStringList{"poll", "tasks", "location", "liveLocation"});
        QTest::newRow("a channel's discussion") << true << files;
    }
    void sheetEntries()
    {
        QFETCH(bool, discussion);
        QFETCH(QStringList, keys);
        Room room;
        if (discussion) {
            SessionTestAccess access{*room.anna->session};
            // What makes the group a discussion is a channel pointing at it; the group itself is
            // not changed. The link is set on the chat just added, and notify comes after it so
            // that listeners see the finished state.
            access.addChat(900001, v1::CHAT_TYPE_CHANNEL, QStringLiteral("Канал")).set_discussion_chat_id(room.chatId);
            access.notify();
        }
        QStringList got;
        QStringList labels;
        QStringList icons;
        for (const QVariant &e : room.attachments._showAttachSheet()) {
            got << e.toMap().value(QStringLiteral("key")).toString();
            labels << e.toMap().value(QStringLiteral("label")).toString();
            icons << e.toMap().value(QStringLiteral("icon")).toString();
        }
        // The whole list is compared, order included, so in a discussion a poll, task list or
        // location entry would fail here.
        QCOMPARE(got, keys);
        // The first four entries are common to both rows; the other four are checked only for the
        // plain group.
        QCOMPARE(labels.mid(0, 4), (QStringList{"Фото", "Видео", "Аудио", "Документ"}));
        // A picture, a video camera, a music note, a file; a poll, a checklist, a place, a shared
        // location.
        QCOMPARE(icons.mid(0, 4), (QStringList{"image", "videocam", "music_note", "insert_drive_file"}));
        if (!discussion) {
            QCOMPARE(labels.mid(4), (QStringList{"Опрос", "Список задач", "Моя геопозиция", "Транслировать геопозицию"}));
            QCOMPARE(icons.mid(4), (QStringList{"poll", "playlist_add_check", "place", "share_location"}));
        }

    }
};

// Supplies the program's main. The test class is defined in this .cpp, so its moc output has to be
// included after it.
TAVO_TEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
