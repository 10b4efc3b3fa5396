// The location screens' texts and sums by tables, with a fixed time zone: the time left, how long
// ago and when, the caption and meta line of each kind of share (a point without accuracy, a
// snapshot without a time, an accuracy no view can show), the share durations, the viewer's zoom
// steps and ruler (also for numbers that are not a zoom or a tap), the recipients line and the
// "geo:" URI.

#include "screens/location/location_texts.h"
#include "support/test_main.h"

#include <QtTest>

#include <ctime>
#include <limits>

using namespace tavo;
using namespace tavo::locationTexts;
using namespace std::chrono_literals;

namespace {

// Tuesday 15 December 2026, 12:30 local time.
QDateTime noon() { return QDateTime(QDate(2026, 12, 15), QTime(12, 30)); }

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data, and QFETCH looks
// columns up by name and type, so a renamed or retyped column has to change in both. Functions
// that depend on the current time take it as an argument, and the tests pass noon(), so no result
// hangs on the machine's clock.
class TestLocationTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test and its data, so the zone is in place before a
    // local time is built.
    void initTestCase()
    {
        // Sets the zone for the local times that noon() and the tables build, and for the UTC row
        // of moment_data, which expects a shift of three hours. tzset() makes the C library read
        // the new value.
        qputenv("TZ", "Europe/Moscow");
        tzset();
    }

    // Time left rounds up to whole minutes, so a share never shows less than it has; hours are
    // split off from 60 minutes on.
    void remaining_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        // The qint64 casts matter: Qt Test checks the type of each streamed value against its
        // column, and a plain int would not match.
        QTest::newRow("negative") << qint64(-5000) << "0 мин";
        QTest::newRow("zero") << qint64(0) << "0 мин";
        // A short positive rest has its own wording, while 30 s already reads as a full minute.
        // The tables leave open where between the two the change falls.
        QTest::newRow("half a second") << qint64(500) << "меньше минуты";
        QTest::newRow("30 s") << qint64(30000) << "1 мин";
        QTest::newRow("59 s") << qint64(59000) << "1 мин";
        QTest::newRow("60 s") << qint64(60000) << "1 мин";
        // One second past a minute counts as the next: 61 s gives 2 min, where formatLocationAge
        // would round down.
        QTest::newRow("61 s") << qint64(61000) << "2 мин";
        QTest::newRow("59 min") << qint64(59 * 60000) << "59 мин";
        QTest::newRow("60 min") << qint64(60 * 60000) << "1 ч";
        QTest::newRow("61 min") << qint64(61 * 60000) << "1 ч 1 мин";
        // Rounding comes before the split into hours: 479.5 min becomes 480, which is 8 h with no
        // minutes part, not "7 ч 60 мин".
        QTest::newRow("7 h 59 min 30 s") << qint64((7 * 3600 + 59 * 60 + 30) * 1000LL) << "8 ч";
        // Hours are the largest unit, a full day is not turned into days.
        QTest::newRow("24 h") << qint64(86400000) << "24 ч";
    }
    void remaining()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatRemaining(std::chrono::milliseconds(ms)), text);
    }

    // Age rounds down to whole minutes, the opposite of the time left.
    void age_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("text");
        // A time after now, as when two clocks disagree, reads as just now and gives no negative
        // age.
        QTest::newRow("in the future") << qint64(-300) << "только что";
        QTest::newRow("now") << qint64(0) << "только что";
        QTest::newRow("59 s") << qint64(59) << "только что";
        QTest::newRow("60 s") << qint64(60) << "1 мин назад";
        // 3599 s holds 59 whole minutes; the hour form starts at exactly 3600 s.
        QTest::newRow("59 min 59 s") << qint64(3599) << "59 мин назад";
        QTest::newRow("60 min") << qint64(3600) << "1 ч назад";
        QTest::newRow("61 min") << qint64(61 * 60) << "1 ч 1 мин назад";
        QTest::newRow("120 min") << qint64(120 * 60) << "2 ч назад";
        QTest::newRow("26 h 5 min") << qint64(26 * 3600 + 300) << "26 ч 5 мин назад";
    }
    void age()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The sign is turned here, so the row with -300 becomes 12:35, five minutes after now.
        QCOMPARE(formatLocationAge(noon().addSecs(-secondsAgo), noon()), text);
    }

    // The calendar day decides whether the date is shown, not the hours passed.
    void moment_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        QTest::newRow("today 09:05") << QDateTime(QDate(2026, 12, 15), QTime(9, 5)) << "в 09:05";
        QTest::newRow("today midnight") << QDateTime(QDate(2026, 12, 15), QTime(0, 0)) << "в 00:00";
        // Less than 13 hours before noon(), but on another day, so the date is added.
        QTest::newRow("yesterday late") << QDateTime(QDate(2026, 12, 14), QTime(23, 59)) << "14.12 в 23:59";
        QTest::newRow("3 March") << QDateTime(QDate(2026, 3, 3), QTime(18, 40)) << "03.03 в 18:40";
        // Guards against comparing day and month alone, which would take this for today. The year
        // itself is not shown.
        QTest::newRow("same day a year ago") << QDateTime(QDate(2025, 12, 15), QTime(8, 0)) << "15.12 в 08:00";
        // A UTC time is read in local time (Moscow, UTC+3).
        QTest::newRow("UTC evening is tomorrow here")
            << QDateTime(QDate(2026, 12, 15), QTime(22, 10), Qt::UTC) << "16.12 в 01:10";
    }
    void moment()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        QCOMPARE(formatLocationMoment(time, noon()), text);
    }

    void caption_data()
    {
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<qint64>("expiresIn"); // seconds; INT64_MIN: no expiry
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("text");
        // Stands for "no expiry" in a plain integer column; caption() tests for it before addSecs,
        // so it is never used as a number of seconds.
        const qint64 none = std::numeric_limits<qint64>::min();
        QTest::newRow("static") << false << false << none << false << "Геопозиция";
        // An expiry has no effect on a share that is not live: it neither runs nor changes its
        // caption.
        QTest::newRow("static with an expiry") << false << false << qint64(600) << false << "Геопозиция";
        QTest::newRow("live, 10 min left") << true << false << qint64(600) << true << "Транслируется · осталось 10 мин";
        QTest::newRow("live without expiry runs") << true << false << none << true
                                                  << "Транслируется · осталось 0 мин";
        // Passing the expiry ends the share by itself, without the stopped flag.
        QTest::newRow("live, expired, never stopped") << true << false << qint64(-1) << false
                                                      << "Трансляция завершена";
        // The end is exclusive: a share whose expiry equals now is already over.
        QTest::newRow("live, expiring now") << true << false << qint64(0) << false << "Трансляция завершена";
        // The stopped flag wins over ten minutes still left.
        QTest::newRow("live, stopped") << true << true << qint64(600) << false << "Трансляция завершена";
    }
    void caption()
    {
        QFETCH(bool, live);
        QFETCH(bool, stopped);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, running);
        QFETCH(QString, text);
        Share share{live, stopped, std::nullopt};
        if (expiresIn != std::numeric_limits<qint64>::min())
            share.expiresAt = noon().addSecs(expiresIn);
        // Both are checked on the same row, so the caption cannot drift from what running()
        // reports.
        QCOMPARE(share.running(noon()), running);
        // The namespace is needed: inside the class the plain name finds the test slot caption(),
        // which hides the function under test.
        QCOMPARE(locationTexts::caption(share, noon()), text);
    }

    void meta_data()
    {
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("hasTime");
        QTest::addColumn<QString>("text");
        // Accuracy is rounded to whole metres, 12.4 to 12. The time is five minutes before noon(),
        // set in meta().
        QTest::newRow("accuracy and moment") << 12.4 << false << true << "точность 12 м · отправлено в 12:25";
        // A half rounds up, to 13.
        QTest::newRow("accuracy rounds") << 12.5 << false << true << "точность 13 м · отправлено в 12:25";
        // Zero means no accuracy is known, so that part and the separator are both left out.
        QTest::newRow("no accuracy: time only") << 0.0 << false << true << "отправлено в 12:25";
        // The running flag picks the wording of the time: an age while the share runs, a fixed
        // moment otherwise.
        QTest::newRow("running: age") << 30.0 << true << true << "точность 30 м · обновлено 5 мин назад";
        QTest::newRow("no time: accuracy only") << 8.0 << true << false << "точность 8 м";
        QTest::newRow("neither") << 0.0 << false << false << "";
        // What a peer may send that no view can show: no accuracy part.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("accuracy NaN") << nan << false << true << "отправлено в 12:25";
        QTest::newRow("accuracy +Infinity") << inf << false << true << "отправлено в 12:25";
        QTest::newRow("accuracy negative") << -5.0 << false << true << "отправлено в 12:25";
        // Finite, so a check for NaN and infinity alone would let it through; the upper limit has
        // to stop it.
        QTest::newRow("accuracy 1e308") << 1e308 << true << false << "";
        QTest::newRow("accuracy 20,000 km + 1 m") << 20'000'001.0 << false << true << "отправлено в 12:25";
        // The limit itself is still shown; the row above, one metre more, is not.
        QTest::newRow("accuracy 20,000 km") << 20'000'000.0 << false << false << "точность 20000000 м";
    }
    void meta()
    {
        QFETCH(double, accuracy);
        QFETCH(bool, running);
        QFETCH(bool, hasTime);
        QFETCH(QString, text);
        const std::optional<QDateTime> updated = hasTime ? std::optional(noon().addSecs(-300)) : std::nullopt;
        QCOMPARE(metaLine(accuracy, running, updated, noon()), text);
    }

    // Labels use whole hours and minutes and leave out a part that is zero.
    void duration_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("15 min") << 900 << "15 мин";
        QTest::newRow("1 h") << 3600 << "1 ч";
        QTest::newRow("8 h") << 28800 << "8 ч";
        QTest::newRow("24 h") << 86400 << "24 ч";
        QTest::newRow("90 min") << 5400 << "1 ч 30 мин";
        QTest::newRow("1 min") << 60 << "1 мин";
        // Rounds down, unlike formatRemaining, which would turn 3599 s into 1 ч.
        QTest::newRow("59 min 59 s") << 3599 << "59 мин";
    }
    void duration()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationLabel(std::chrono::seconds(seconds)), text);
    }

    // A step goes to the next whole level in its direction and the result is held within 13..17.
    void zoomStep_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("next");
        QTest::newRow("in from 15") << 1 << 15.0 << 16.0;
        QTest::newRow("out from 15") << -1 << 15.0 << 14.0;
        // From between two levels the step only completes the level: 14.3 goes to 15, not to 15.3
        // or 16.
        QTest::newRow("in from 14.3") << 1 << 14.3 << 15.0;
        QTest::newRow("out from 14.3") << -1 << 14.3 << 14.0;
        QTest::newRow("in from 15.7") << 1 << 15.7 << 16.0;
        QTest::newRow("out from 15.7") << -1 << 15.7 << 15.0;
        QTest::newRow("in at 17") << 1 << 17.0 << 17.0;
        QTest::newRow("out at 13") << -1 << 13.0 << 13.0;
        // Past the range a step lands on the nearer limit, even when that runs against its
        // direction: zooming in from 18.5 gives 17.
        QTest::newRow("in beyond the top") << 1 << 18.5 << 17.0;
        QTest::newRow("out below the bottom") << -1 << 12.0 << 13.0;
        QTest::newRow("out from 16.9") << -1 << 16.9 << 16.0;
        QTest::newRow("direction 0 is out") << 0 << 15.0 << 14.0;
        QTest::newRow("in from 12.2") << 1 << 12.2 << 13.0;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // NaN has no nearer limit, so both directions settle on the lowest zoom.
        QTest::newRow("in from NaN") << 1 << nan << 13.0;
        QTest::newRow("out from NaN") << -1 << nan << 13.0;
        QTest::newRow("in from +Infinity") << 1 << inf << 17.0;
        // Still infinite after a step out, so it is held at 17 and does not become 16.
        QTest::newRow("out from +Infinity") << -1 << inf << 17.0;
        QTest::newRow("in from -Infinity") << 1 << -inf << 13.0;
        QTest::newRow("out from -1e308") << -1 << -1e308 << 13.0;
    }
    void zoomStep()
    {
        QFETCH(int, direction);
        QFETCH(double, zoom);
        QFETCH(double, next);
        QCOMPARE(nextStepZoom(direction, zoom), next);
    }

    // The top is zoom 17 and the bottom 13. The track is 148 long for four levels, so one level
    // takes 37.
    void ruler_data()
    {
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("zoom");
        // A ruler 160 high: the track from 6 to 154.
        QTest::newRow("very top") << 0.0 << 17.0;
        QTest::newRow("track top") << 6.0 << 17.0;
        QTest::newRow("middle") << 80.0 << 15.0;
        // (43 - 6) / 37 = 1 level below the top, which gives 16.
        QTest::newRow("quarter") << 43.0 << 16.0;
        QTest::newRow("track bottom") << 154.0 << 13.0;
        QTest::newRow("very bottom") << 160.0 << 13.0;
        // (61.5 - 6) / 37 = 1.5, so the zoom is 15.5: a tap on the ruler is not snapped to whole
        // levels.
        QTest::newRow("between levels") << 61.5 << 15.5;
    }
    void ruler()
    {
        QFETCH(double, y);
        QFETCH(double, zoom);
        QVERIFY(std::abs(rulerZoomAt(y, 160) - zoom) < 1e-9);
        // The thumb of that zoom sits where the tap was (on the track).
        QVERIFY(std::abs(rulerThumbCentre(zoom, 160) - std::clamp(y, 6.0, 154.0)) < 1e-9);
    }

    // Numbers that are not a tap on a ruler: the zoom stays within 13..17, the thumb on the ruler.
    void rulerHostile_data()
    {
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("thumb"); // the thumb's centre for that zoom
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        // A NaN tap counts as the bottom of the track: 160 - 6 = 154.
        QTest::newRow("y NaN") << nan << 160.0 << 13.0 << 154.0;
        QTest::newRow("y +Infinity") << inf << 160.0 << 13.0 << 154.0;
        QTest::newRow("y -Infinity") << -inf << 160.0 << 17.0 << 6.0;
        // Without a finite height there is no track to measure on: the zoom falls to 13 and the
        // thumb stays at the top margin, 6.
        QTest::newRow("height NaN") << 80.0 << nan << 13.0 << 6.0;
        QTest::newRow("height +Infinity") << 80.0 << inf << 13.0 << 6.0;
        // The two margins of 6 use up the whole height, leaving a track of length 0 that must not
        // be divided by.
        QTest::newRow("no track") << 6.0 << 12.0 << 13.0 << 6.0;
        QTest::newRow("negative height") << 6.0 << -100.0 << 13.0 << 6.0;
        // The track length is capped at 1e6, so the thumb at the bottom sits at 6 + 1e6.
        QTest::newRow("huge height") << 1e300 << 1e300 << 13.0 << 6.0 + 1e6;
    }
    void rulerHostile()
    {
        QFETCH(double, y);
        QFETCH(double, height);
        QFETCH(double, zoom);
        QFETCH(double, thumb);
        QCOMPARE(rulerZoomAt(y, height), zoom);
        // Takes the row's zoom, which the line above has just matched to the result of
        // rulerZoomAt, so the two functions are tested as a pair.
        QCOMPARE(rulerThumbCentre(zoom, height), thumb);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double bottom = rulerThumbCentre(nan, height);
        // Only finiteness is asked for with a NaN zoom, on each of the heights in the table.
        QVERIFY(std::isfinite(bottom));
    }

    void recipients_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << QStringList{} << "";
        QTest::newRow("one") << QStringList{"Борис"} << "Адресаты: Борис";
        QTest::newRow("three in full") << QStringList{"Борис", "Вера", "@gleb"} << "Адресаты: Борис, Вера, @gleb";
        // From the fourth name on, the first three are kept and the rest counted: 4 - 3 = 1.
        QTest::newRow("four") << QStringList{"А", "Б", "В", "Г"} << "Адресаты: А, Б, В и ещё 1";
        QTest::newRow("five") << QStringList{"А", "Б", "В", "Г", "Д"} << "Адресаты: А, Б, В и ещё 2";
    }
    void recipients()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, text);
        QCOMPARE(formatRecipients(names), text);
    }

    // The point appears twice in the URI, as the position and in the query with the label in
    // parentheses, both with six decimals.
    void geo_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("uri");
        // A null label is replaced by a default text, percent-encoded like any other.
        QTest::newRow("no address")
            << 55.75583 << 37.6173 << QString()
            << "geo:55.755830,37.617300?q=55.755830,37.617300(Tavo%20%C2%B7%20%D0%B3%D0%B5%D0%BE%D0%BF%D0%BE%D0%B7%D0%B8%D1%86%D0%B8%D1%8F)";
        // A raw ")" would close the label early, and a raw "&" or "#" would end the query value,
        // so all of them must be escaped.
        QTest::newRow("parentheses and separators escaped")
            << -33.8688 << 151.2093 << QStringLiteral("Bar (old), 1&2?#")
            << "geo:-33.868800,151.209300?q=-33.868800,151.209300(Bar%20%28old%29%2C%201%262%3F%23)";
        // Each Cyrillic letter becomes two escaped bytes. The point 0, 0 is a real place and is
        // written out, not taken as missing.
        QTest::newRow("Cyrillic in UTF-8") << 0.0 << 0.0 << QStringLiteral("Тверская")
                                          << "geo:0.000000,0.000000?q=0.000000,0.000000(%D0%A2%D0%B2%D0%B5%D1%80%D1%81%D0%BA%D0%B0%D1%8F)";
    }
    void geo()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, label);
        QFETCH(QString, uri);
        QCOMPARE(geoUri(latitude, longitude, label), uri);
    }

    // The text for people has five decimals, padded with zeros, where geoUri writes six: 55.755831
    // becomes 55.75583 and -37.6 becomes -37.60000.
    void coordinatesText()
    {
        QCOMPARE(coordinates(55.755831, -37.6), QStringLiteral("55.75583, -37.60000"));
    }
};

// The class has Q_OBJECT inside a .cpp, so the .moc include after it must stay, or its meta-object
// code is not linked.
TAVO_TEST_GUILESS_MAIN(TestLocationTexts)
#include "tst_location_texts.moc"
