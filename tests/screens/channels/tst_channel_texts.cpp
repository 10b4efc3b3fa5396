// The channel settings screen's plain computations: role labels, the typed address and
// discussion id, an invite's usage line, the date labels in fixed zones, the statistics export,
// the growth chart's bars and its paths (built again only for other rows).

#include "screens/channels/channel_growth_chart.h"
#include "screens/channels/channel_settings_screen.h"
#include "screens/channels/channel_texts.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"
#include "support/test_main.h"

#include <QTest>

using namespace tavo;

namespace {

// Builds the statistics that exportText prints. The totals stay the same and only the number of
// daily rows varies, so a case without rows still fills every line above the growth section. Row
// i, counted from 0, joins i + 1 and has 2 * i posts, 10 + i reactions and i comments: the second
// row exports as "2026-03-02; 2; 2; 11; 1". The admins and pending requests are set too, though
// the expected texts have no place for them.
v1::ChannelStats statsWith(int dailyRows)
{
    v1::ChannelStats stats;
    stats.set_chat_id(77);
    stats.set_subscribers(120);
    stats.set_admins(2);
    stats.set_posts(40);
    stats.set_posts_today(3);
    stats.set_reactions_total(15);
    stats.set_comments_total(9);
    stats.set_pending_requests(4);
    stats.set_new7d(11);
    stats.set_unsubscribed_total(5);
    for (int i = 0; i < dailyRows; ++i) {
        v1::DailyGrowth *day = stats.add_daily();
        // The day has a literal zero in front of its number, so dailyRows must stay at 9 or below:
        // a tenth row would become "2026-03-010".
        day->set_day("2026-03-0" + std::to_string(i + 1));
        day->set_joined(i + 1);
        day->set_posts(2 * i);
        day->set_reactions(10 + i);
        day->set_comments(i);
    }
    return stats;
}

// Makes the chart's input from (joined, posts) pairs. The other keys hold constants, so two lists
// from this helper differ only where their pairs do, which the rebuild test relies on.
QVariantList rowsOf(const QList<QPair<int, int>> &days)
{
    QVariantList rows;
    for (const auto &[joined, posts] : days)
        rows.append(QVariantMap{{"day", "d"}, {"joined", joined}, {"posts", posts}, {"reactions", 0}, {"comments", 0}});
    return rows;
}

} // namespace

class TestChannelTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roleLabel_data()
    {
        QTest::addColumn<quint64>("rights");
        QTest::addColumn<QString>("label");
        // The rights are a bit mask and the strongest role in it names the member: bit 1 beats 2,
        // 2 beats 128 and 128 beats 512. Here 1 | 2 | 1024 = 1027 still reads as the owner.
        QTest::newRow("owner") << quint64(1 | 2 | 1024) << "владелец";
        QTest::newRow("administrator and editor") << quint64(2 | 128) << "администратор";
        QTest::newRow("editor and moderator") << quint64(128 | 512) << "редактор";
        QTest::newRow("moderator") << quint64(512) << "модератор";
        // Bit 1024 alone grants no role name, so its holder is labelled exactly like a member with
        // no rights at all.
        QTest::newRow("statistics only") << quint64(1024) << "подписчик";
        QTest::newRow("nothing") << quint64(0) << "подписчик";
    }
    void roleLabel()
    {
        QFETCH(quint64, rights);
        QFETCH(QString, label);
        QCOMPARE(channelRoleLabel(rights), label);
    }

    void address_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("bare");
        // The spaces go, the letters become lower case and one leading at-sign is dropped, which
        // leaves "news" from "@News ".
        QTest::newRow("at-sign, capitals, space") << "@News " << "news";
        QTest::newRow("plain") << "news" << "news";
        // A second at-sign stays in the result, so stripping must not loop over all of them.
        QTest::newRow("only the first at-sign") << "@@a" << "@a";
        QTest::newRow("blank") << "   " << "";
    }
    void address()
    {
        QFETCH(QString, typed);
        QFETCH(QString, bare);
        QCOMPARE(bareChannelAddress(typed), bare);
    }

    void discussionId_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("id");
        QTest::newRow("digits") << "12" << qint64(12);
        QTest::newRow("spaces around") << " 12 " << qint64(12);
        // Text that is not a number gives 0, the same result as an empty field or a typed "0", so
        // a caller cannot tell these three apart by the id.
        QTest::newRow("letters") << "abc" << qint64(0);
        QTest::newRow("zero") << "0" << qint64(0);
        // The sign survives parsing: a negative number comes back as it was typed and is not
        // turned into 0.
        QTest::newRow("negative") << "-5" << qint64(-5);
        QTest::newRow("empty") << "" << qint64(0);
    }
    void discussionId()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, id);
        QCOMPARE(discussionIdOf(typed), id);
    }

    void usage_data()
    {
        QTest::addColumn<int>("maxUses");
        QTest::addColumn<QString>("line");
        QTest::newRow("no limit") << 0 << "использований: 3";
        // Any limit of zero or below counts as unlimited and drops the part after the slash;
        // printing it as it stands would show "3/-1".
        QTest::newRow("negative limit") << -1 << "использований: 3";
        QTest::newRow("limit") << 5 << "использований: 3/5";
    }
    void usage()
    {
        QFETCH(int, maxUses);
        QFETCH(QString, line);
        v1::InviteInfo invite;
        invite.set_uses(3);
        invite.set_max_uses(maxUses);
        QCOMPARE(inviteUsageLabel(invite), line);
    }

    void dateLabels_data()
    {
        QTest::addColumn<QDateTime>("local"); // the instant, given in the zone
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("scheduled");
        QTest::addColumn<QString>("suggested");

        const QTimeZone moscow("Europe/Moscow");
        const QTimeZone berlin("Europe/Berlin");
        // Day and month are written without a leading zero but hour and minute with one: 5.3 and
        // 09:05. The suggested form also leaves out the year.
        QTest::newRow("5 March 09:05") << QDateTime(QDate(2026, 3, 5), QTime(9, 5), moscow) << "Europe/Moscow"
                                       << "Выйдет 5.3.2026 в 09:05" << "5.3 в 09:05";
        QTest::newRow("14 November 18:30") << QDateTime(QDate(2026, 11, 14), QTime(18, 30), berlin) << "Europe/Berlin"
                                           << "Выйдет 14.11.2026 в 18:30" << "14.11 в 18:30";
        // The same instant as the first row, read in another zone.
        QTest::newRow("5 March in Berlin") << QDateTime(QDate(2026, 3, 5), QTime(9, 5), moscow) << "Europe/Berlin"
                                           << "Выйдет 5.3.2026 в 07:05" << "5.3 в 07:05";
        // 01:30 in Moscow is 22:30 UTC of the day before, so day, month and year all change:
        // 1.1.2026 becomes 31.12.2025. The date must therefore be taken after the conversion to
        // the zone, just like the time.
        QTest::newRow("past midnight in UTC") << QDateTime(QDate(2026, 1, 1), QTime(1, 30), moscow) << "UTC"
                                              << "Выйдет 31.12.2025 в 22:30" << "31.12 в 22:30";
    }
    void dateLabels()
    {
        QFETCH(QDateTime, local);
        QFETCH(QString, zone);
        QFETCH(QString, scheduled);
        QFETCH(QString, suggested);
        const QTimeZone tz(zone.toUtf8());
        // An id missing from the system's time zone data gives an invalid QTimeZone; stopping here
        // tells that apart from a wrong label.
        QVERIFY(tz.isValid());
        // The labels receive the instant in UTC, so a correct local time can only come from the
        // zone passed beside it. The Berlin row shows it: 09:05 in Moscow is 06:05 UTC and must
        // read 07:05.
        const QDateTime utc = local.toUTC();
        QCOMPARE(scheduleTimeLabel(utc, tz), scheduled);
        QCOMPARE(suggestedDateLabel(utc, tz), suggested);
    }

    void exportText_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("titleKnown");
        QTest::addColumn<QString>("text");

        // The part shared by all rows, with the totals that statsWith sets. Changing a number
        // there means changing it here too.
        const QString head = QStringLiteral("Подписчики: 120 (новых за 7 дней: 11, отписок: 5)\n"
                                            "Публикации: 40 (сегодня: 3)\n"
                                            "Реакции: 15; комментарии: 9\n");
        QTest::newRow("no daily rows") << 0 << true << "Статистика канала: Новости\n" + head;
        // Without a title the chat's id stands in its place, so the first line is never left
        // without a name.
        QTest::newRow("unknown title") << 0 << false << "Статистика канала: 77\n" + head;
        QTest::newRow("two daily rows") << 2 << true
                                        << "Статистика канала: Новости\n" + head
                                               + "Рост по дням (день; подписчики; публикации; реакции; комментарии):\n"
                                                 "2026-03-01; 1; 0; 10; 0\n"
                                                 "2026-03-02; 2; 2; 11; 1\n";
    }
    void exportText()
    {
        QFETCH(int, days);
        QFETCH(bool, titleKnown);
        QFETCH(QString, text);
        const QString out = statsExportText(statsWith(days), titleKnown ? std::optional<QString>(QStringLiteral("Новости"))
                                                                         : std::nullopt, 77);
        QCOMPARE(out, text);
        // One title line and three lines of totals, each closed by a newline, make 4. A growth
        // heading with no rows below it would raise the count.
        if (days == 0)
            QCOMPARE(out.count('\n'), 4);
    }

    void chartGeometry_data()
    {
        QTest::addColumn<QList<int>>("joined");
        QTest::addColumn<QList<int>>("posts");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("barWidth");
        QTest::addColumn<int>("probe");          // the day whose bars are checked
        QTest::addColumn<qreal>("joinedHeight"); // of that day's bars
        QTest::addColumn<qreal>("postsHeight");

        // A bar takes 0.32 of its day's slot. With one day the slot is the whole 300 px, which
        // makes the bars 96 px wide, and that day is the maximum of both series, so both bars fill
        // the 74 px.
        QTest::newRow("one row: one slot as wide as the card")
            << QList<int>{4} << QList<int>{2} << 300.0 << 0.32 * 300 << 0 << 74.0 << 74.0;
        QList<int> thirty;
        for (int i = 0; i < 30; ++i)
            thirty.append(i);
        // Each slot is 300 / 30 = 10 px and a bar 3.2 px. Day 29 holds the largest value of both
        // series, so it is the one probed for full height.
        QTest::newRow("thirty rows on 300 px") << thirty << thirty << 300.0 << 3.2 << 29 << 74.0 << 74.0;
        // The slot is 5 px and 0.32 of it only 1.6 px, so the 2 px floor applies. The probed day 0
        // has the value 0 and keeps a zero height: the floor is for width alone.
        QTest::newRow("thirty rows on 150 px: minimum 2 px") << thirty << thirty << 150.0 << 2.0 << 0 << 0.0 << 0.0;
        // The divisor for the heights is at least 1, otherwise a series of zeros would divide by
        // zero. Each series has its own maximum, so 1 post against a maximum of 4 gives 74 / 4 =
        // 18.5 px whatever the joined numbers are.
        QTest::newRow("all joined 0: max 1, zero height; posts on their own")
            << QList<int>{0, 0} << QList<int>{1, 4} << 200.0 << 32.0 << 0 << 0.0 << 74.0 / 4;
    }
    void chartGeometry()
    {
        QFETCH(QList<int>, joined);
        QFETCH(QList<int>, posts);
        QFETCH(qreal, width);
        QFETCH(qreal, barWidth);
        QFETCH(int, probe);
        QFETCH(qreal, joinedHeight);
        QFETCH(qreal, postsHeight);

        QList<GrowthDay> days;
        for (int i = 0; i < joined.size(); ++i)
            days.append({joined[i], posts[i]});
        const GrowthChartGeometry g = growthChartGeometry(days, width, 88);
        QCOMPARE(g.joined.size(), joined.size());
        QCOMPARE(g.posts.size(), posts.size());
        const qreal slot = width / joined.size();
        for (int i = 0; i < joined.size(); ++i) {
            // The middle of the day's slot. The joined bar ends 1 px to its left and the posts bar
            // starts 1 px to its right, so a pair has a 2 px gap at any width.
            const qreal x = (i + 0.5) * slot;
            QCOMPARE(g.joined[i].width(), barWidth);
            QCOMPARE(g.posts[i].width(), barWidth);
            QCOMPARE(g.joined[i].right(), x - 1);
            QCOMPARE(g.posts[i].left(), x + 1);
            QCOMPARE(g.joined[i].bottom(), 74.0); // the bottom 14 px stay free
            QCOMPARE(g.posts[i].bottom(), 74.0);
        }
        QCOMPARE(g.joined[probe].height(), joinedHeight);
        QCOMPARE(g.posts[probe].height(), postsHeight);
        if (joinedHeight == 74.0)
            QCOMPARE(g.joined[probe].top(), 0.0); // the largest day reaches the top
        // With no days there is no slot width to compute, so the empty list has to be handled
        // before the division by its size.
        QVERIFY(growthChartGeometry({}, width, 88).joined.isEmpty());
    }

    // The paths are derived from rows and size, and builds() counts how often that happened.
    // Setting rows with equal content must leave the count alone, although the list is a different
    // object.
    void chartPathsFollowOnlyOtherRows()
    {
        ChannelGrowthChart chart;
        QCOMPARE(chart.builds(), 0);
        chart.setWidth(200);
        chart.setHeight(88);
        chart.setRows(rowsOf({{1, 2}, {0, 4}}));
        // The count is taken as a starting point because the test does not fix how many builds the
        // size and the first rows need together.
        const int builds = chart.builds();
        // Two slots of 100 px have their middles at 50 and 150 and 32 px bars. The first joined
        // bar so spans 17 to 49, and the first posts bar 51 to 83 from a top of 74 - 74 * 2 / 4 =
        // 37.
        QCOMPARE(chart.joinedPath(), QStringLiteral("M17.00 0.00H49.00V74.00H17.00Z")); // the 0 bar draws nothing
        QCOMPARE(chart.postsPath(),
                 QStringLiteral("M51.00 37.00H83.00V74.00H51.00ZM151.00 0.00H183.00V74.00H151.00Z"));
        chart.setRows(rowsOf({{1, 2}, {0, 4}})); // the same rows, a new list
        QCOMPARE(chart.builds(), builds);
        chart.setRows(rowsOf({{1, 2}, {0, 5}}));
        QCOMPARE(chart.builds(), builds + 1);
        // Clearing the rows must clear the paths as well, or the old bars would stay on screen.
        chart.setRows({});
        QCOMPARE(chart.joinedPath(), QString());
    }
};

TAVO_TEST_MAIN(TestChannelTexts)
#include "tst_channel_texts.moc"
