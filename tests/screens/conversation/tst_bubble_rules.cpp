// The bubble's decisions without a view: the form of each kind of entry in each kind of chat,
// the status icon of every send status, the local time of an entry, the bubble colours and the
// reply header's line. The time runs in a fixed zone (TZ), so UTC entries read in local time.

#include "screens/conversation/bubbles/bubble_rules.h"
#include "support/test_main.h"

#include <QtTest>

#include <ctime>

using namespace tavo;

// Table-driven checks of rule functions that take plain values and return a form, an icon, a text
// or a colour. A test with a `_data` twin runs once per row: the twin declares typed columns and
// fills them, and the body fetches each by name and compares the rule's result with the expected
// one. The remaining tests call the rules directly with fixed arguments. The enums are declared as
// metatypes because a test column stores its values by metatype. The only state the tests share is
// the process's time zone, set before the first of them.
Q_DECLARE_METATYPE(tavo::BubbleForm)
Q_DECLARE_METATYPE(tavo::v1::ChatType)
Q_DECLARE_METATYPE(tavo::v1::MessageKind)

class TestBubbleRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this once before any test function or data table, so the local times built in
    // time_data() already use this zone.
    void initTestCase()
    {
        // Central Europe: UTC+1 in winter, UTC+2 in summer.
        qputenv("TZ", "Europe/Berlin");
        // The C library may keep the zone it read earlier; tzset() makes it read TZ again.
        tzset();
    }

    // Values are streamed into a row by position, so each row must follow the order and types of
    // the columns below.
    void form_data()
    {
        QTest::addColumn<v1::ChatType>("chat");
        QTest::addColumn<v1::MessageKind>("kind");
        QTest::addColumn<bool>("seq");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<BubbleForm>("form");
        QTest::addColumn<QString>("name");

        const auto priv = v1::CHAT_TYPE_PRIVATE;
        const auto channel = v1::CHAT_TYPE_CHANNEL;
        QTest::newRow("text") << priv << v1::MESSAGE_KIND_TEXT << true << false << false << BubbleForm::standard
                              << "standard";
        // A channel shows every kind but system as a post card, calls and polls included.
        QTest::newRow("channel text") << channel << v1::MESSAGE_KIND_TEXT << true << false << false
                                      << BubbleForm::channelPost << "channelPost";
        // The channel decides before the kind does: the same call in a private chat expects
        // callLine.
        QTest::newRow("channel call") << channel << v1::MESSAGE_KIND_CALL << true << false << false
                                      << BubbleForm::channelPost << "channelPost";
        QTest::newRow("channel poll") << channel << v1::MESSAGE_KIND_POLL << true << false << false
                                      << BubbleForm::channelPost << "channelPost";
        // Without a seq a private location falls back to standard, but a channel post keeps its
        // card, so the channel is tested before seq.
        QTest::newRow("channel location") << channel << v1::MESSAGE_KIND_LOCATION << false << false << false
                                          << BubbleForm::channelPost << "channelPost";
        // System entries come before the channel rule and stay a line in every chat type tried
        // here.
        QTest::newRow("channel system") << channel << v1::MESSAGE_KIND_SYSTEM << true << false << false
                                        << BubbleForm::systemLine << "systemLine";
        QTest::newRow("poll") << v1::CHAT_TYPE_GROUP << v1::MESSAGE_KIND_POLL << true << false << false
                              << BubbleForm::poll << "poll";
        QTest::newRow("task list") << v1::CHAT_TYPE_GROUP << v1::MESSAGE_KIND_TASK_LIST << true << false << false
                                   << BubbleForm::taskList << "taskList";
        QTest::newRow("location") << priv << v1::MESSAGE_KIND_LOCATION << true << false << false
                                  << BubbleForm::location << "location";
        // Not yet stored by the server: the standard bubble with its text.
        QTest::newRow("poll without seq") << v1::CHAT_TYPE_GROUP << v1::MESSAGE_KIND_POLL << false << false << false
                                          << BubbleForm::standard << "standard";
        QTest::newRow("location without seq") << priv << v1::MESSAGE_KIND_LOCATION << false << false << false
                                              << BubbleForm::standard << "standard";
        QTest::newRow("system") << v1::CHAT_TYPE_GROUP << v1::MESSAGE_KIND_SYSTEM << true << false << false
                                << BubbleForm::systemLine << "systemLine";
        QTest::newRow("call") << priv << v1::MESSAGE_KIND_CALL << true << false << false << BubbleForm::callLine
                              << "callLine";
        // A video note picks its form from the last two flags: pending without an attachment gives
        // pendingCircle, an attachment gives circle, and neither gives standard.
        QTest::newRow("round video uploading") << priv << v1::MESSAGE_KIND_VIDEO_NOTE << false << false << true
                                               << BubbleForm::pendingCircle << "pendingCircle";
        QTest::newRow("round video") << priv << v1::MESSAGE_KIND_VIDEO_NOTE << true << true << false
                                     << BubbleForm::circle << "circle";
        QTest::newRow("round video, no file, nothing pending")
            << priv << v1::MESSAGE_KIND_VIDEO_NOTE << true << false << false << BubbleForm::standard << "standard";
        // Pending media alone does not change the form; the same flags on a video note give
        // pendingCircle.
        QTest::newRow("own photo uploading") << priv << v1::MESSAGE_KIND_PHOTO << false << false << true
                                             << BubbleForm::standard << "standard";
        QTest::newRow("document") << priv << v1::MESSAGE_KIND_DOCUMENT << true << true << false
                                  << BubbleForm::standard << "standard";
        QTest::newRow("unknown chat type") << v1::CHAT_TYPE_UNSPECIFIED << v1::MESSAGE_KIND_TEXT << true << false
                                           << false << BubbleForm::standard << "standard";
    }
    void form()
    {
        QFETCH(v1::ChatType, chat);
        QFETCH(v1::MessageKind, kind);
        QFETCH(bool, seq);
        QFETCH(bool, attachment);
        QFETCH(bool, pending);
        QFETCH(BubbleForm, form);
        QFETCH(QString, name);
        // The form is compared first, and a mismatch ends the row there, so the name is checked
        // only for a correct form.
        QCOMPARE(bubbleFormFor(chat, kind, seq, attachment, pending), form);
        QCOMPARE(bubbleFormName(form), name);
    }

    void statusIcon_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("role");
        QTest::newRow("sending") << 0 << "schedule" << "onPrimaryContainer";
        QTest::newRow("sent") << 1 << "done" << "onPrimaryContainer";
        QTest::newRow("delivered") << 2 << "done_all" << "onPrimaryContainer";
        // Read and delivered share one icon; only the colour role tells them apart.
        QTest::newRow("read") << 3 << "done_all" << "primary";
        QTest::newRow("failed") << 4 << "error_outline" << "error";
        QTest::newRow("none") << -1 << "" << "";
        // A number outside 0 to 4 gives the same empty icon and role as -1, not the icon of a
        // neighbouring status.
        QTest::newRow("out of range") << 9 << "" << "";
    }
    void statusIcon()
    {
        QFETCH(int, status);
        QFETCH(QString, icon);
        QFETCH(QString, role);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(statusIconFor(status), (StatusIcon{icon, role}));
    }

    void time_data()
    {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("shown");
        // Server entries hold UTC: 06:03 UTC is three past seven in Berlin's winter.
        QTest::newRow("utc winter") << QDateTime(QDate(2026, 1, 10), QTime(6, 3), Qt::UTC) << "07:03";
        // Summer time adds two hours: 05:03 UTC becomes 07:03.
        QTest::newRow("utc summer") << QDateTime(QDate(2026, 7, 10), QTime(5, 3), Qt::UTC) << "07:03";
        // Already local, so no offset may be added a second time.
        QTest::newRow("local") << QDateTime(QDate(2026, 1, 10), QTime(7, 3), Qt::LocalTime) << "07:03";
        // Hours and minutes are both padded to two digits.
        QTest::newRow("five past nine") << QDateTime(QDate(2026, 1, 10), QTime(9, 5), Qt::LocalTime) << "09:05";
        // 23:30 plus one hour is 00:30 on the next day; the date is not shown.
        QTest::newRow("late evening crosses midnight")
            << QDateTime(QDate(2026, 1, 10), QTime(23, 30), Qt::UTC) << "00:30";
        // An invalid time gives an empty string, not a zero time.
        QTest::newRow("invalid") << QDateTime() << "";
    }
    void time()
    {
        QFETCH(QDateTime, at);
        QFETCH(QString, shown);
        QCOMPARE(bubbleTime(at), shown);
    }

    // The first flag marks an own bubble, the second picks the darker set, and the optional value
    // is the user's ARGB colour, whose top byte FF means opaque.
    void colors()
    {
        QCOMPARE(bubbleColor(false, false, std::nullopt), QColor(Qt::white));
        QCOMPARE(bubbleColor(false, true, std::nullopt), QColor::fromRgba(0xFF182533));
        QCOMPARE(bubbleColor(true, false, std::nullopt), QColor::fromRgba(0xFFEFFDDE));
        QCOMPARE(bubbleColor(true, true, std::nullopt), QColor::fromRgba(0xFF2B5278));
        QCOMPARE(bubbleColor(true, true, 0xFF112233u), QColor::fromRgba(0xFF112233));
        // With a user colour the second flag no longer matters: both calls return the same value.
        QCOMPARE(bubbleColor(true, false, 0xFF112233u), QColor::fromRgba(0xFF112233));
        // The user's colour is for own bubbles only.
        QCOMPARE(bubbleColor(false, false, 0xFF112233u), QColor(Qt::white));
    }

    void replyHeader()
    {
        QCOMPARE(replyHeaderText(QStringLiteral("Привет")), QStringLiteral("↩ Привет"));
        // An entry without text still gets a line, with a placeholder in place of the quote.
        QCOMPARE(replyHeaderText(QString()), QStringLiteral("↩ (медиа)"));
        // Each line break character becomes one space, so \r\n leaves two and the header stays on
        // one line.
        QCOMPARE(replyHeaderText(QStringLiteral("a\nb\r\nc")), QStringLiteral("↩ a b  c"));
        // The quote is cut to 500 characters with no ellipsis; the arrow and its space are not
        // counted, so the result has 502.
        QCOMPARE(replyHeaderText(QString(1000000, u'x')), QStringLiteral("↩ ") + QString(500, u'x'));
    }

    // The icon is found from the call's text alone. The second case has the word in lower case and
    // not at the start, so the match must ignore case and position.
    void callIcon()
    {
        QCOMPARE(callLineIcon(QStringLiteral("Видеозвонок, 3 мин")), QStringLiteral("videocam"));
        QCOMPARE(callLineIcon(QStringLiteral("Пропущенный видеозвонок")), QStringLiteral("videocam"));
        QCOMPARE(callLineIcon(QStringLiteral("Звонок, 1 мин")), QStringLiteral("call"));
    }

    void mediaBodies()
    {
        QVERIFY(hasMediaBody(v1::MESSAGE_KIND_PHOTO));
        QVERIFY(hasMediaBody(v1::MESSAGE_KIND_VIDEO));
        QVERIFY(hasMediaBody(v1::MESSAGE_KIND_AUDIO));
        QVERIFY(hasMediaBody(v1::MESSAGE_KIND_DOCUMENT));
        QVERIFY(!hasMediaBody(v1::MESSAGE_KIND_TEXT));
        QVERIFY(!hasMediaBody(v1::MESSAGE_KIND_POLL));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output is included after it.
TAVO_TEST_GUILESS_MAIN(TestBubbleRules)
#include "tst_bubble_rules.moc"
