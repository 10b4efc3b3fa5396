// The pure texts and rules of the group settings: an invite link's state at a given now, the
// time left, the UTC date of a timestamp (also out of range), and the rights dialog's working set
// and saved mask, which never carry bits 1, 2 or any bit outside the seven rights.

#include "screens/groups/group_settings_screen.h"
#include "screens/groups/invite_labels.h"

#include "contracts/chat.pb.h"
#include "support/test_main.h"

#include <google/protobuf/timestamp.pb.h>

#include <QTest>
#include <QTimeZone>

using namespace tavo;
namespace v1 = tavo::v1;

namespace {

// Carries whole seconds and leaves the nanos at zero, so kNow and the offsets from it survive the
// conversion exactly and the boundary cases compare equal.
google::protobuf::Timestamp stamp(const QDateTime &time)
{
    google::protobuf::Timestamp t;
    t.set_seconds(time.toSecsSinceEpoch());
    return t;
}

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
const QDateTime kCreated(QDate(2026, 3, 2), QTime(8, 15), Qt::UTC);

} // namespace

class TestGroupTexts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void status_data()
    {
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<qint64>("expiresInSeconds"); // 0: no expiry
        QTest::addColumn<int>("maxUses");
        QTest::addColumn<int>("uses");
        QTest::addColumn<QString>("label");

        QTest::newRow("neither expiry nor limit") << false << qint64(0) << 0 << 0 << "Действующая";
        // Days are cut down to whole ones, not rounded: 7 * 86400 - 60 = 604740 s is one minute
        // short of seven days and gives 6.
        QTest::newRow("limit 5, 2 used, just under 7 days")
            << false << qint64(7 * 86400 - 60) << 5 << 2 << "Действующая · осталось 6 дн. · использований 2/5";
        // Anything under a minute reads as one minute, so a link that still works is not shown
        // with zero left.
        QTest::newRow("30 s to run") << false << qint64(30) << 5 << 2 << "Действующая · осталось 1 мин. · использований 2/5";
        QTest::newRow("3 h to run") << false << qint64(3 * 3600 + 59) << 0 << 0 << "Действующая · осталось 3 ч.";
        QTest::newRow("59 min 59 s to run") << false << qint64(3599) << 0 << 0 << "Действующая · осталось 59 мин.";
        // An hour is still to run, but the spent limit decides the label and the time left is
        // dropped from it.
        QTest::newRow("used up, not expired") << false << qint64(3600) << 5 << 5 << "Лимит исчерпан · 5/5";
        // The expiry is one second before kNow, on 10 March, while the expected date is that of
        // kCreated, 2 March.
        QTest::newRow("expired: the creation date") << false << qint64(-1) << 0 << 0 << "Истекла · 02.03.2026";
        // The link is also used up, 1 of 1, with an hour to run, so this row fixes that revocation
        // wins over the spent limit.
        QTest::newRow("revoked") << true << qint64(3600) << 1 << 1 << "Отозвана · 02.03.2026";
    }
    void status()
    {
        QFETCH(bool, revoked);
        QFETCH(qint64, expiresInSeconds);
        QFETCH(int, maxUses);
        QFETCH(int, uses);
        QFETCH(QString, label);

        v1::InviteInfo invite;
        invite.set_token("t");
        *invite.mutable_created_at() = stamp(kCreated);
        invite.set_revoked(revoked);
        // Zero leaves the field unset, which is what an invite without expiry looks like. Writing
        // kNow + 0 instead would make it an expired one.
        if (expiresInSeconds != 0)
            *invite.mutable_expires_at() = stamp(kNow.addSecs(expiresInSeconds));
        invite.set_max_uses(maxUses);
        invite.set_uses(uses);
        QCOMPARE(inviteStatusLabel(invite, kNow), label);
    }

    // The boundary needs a test of its own: in status_data an offset of 0 means no expiry, so an
    // expiry equal to now can't be written there.
    void expiresAtNowIsExpired()
    {
        v1::InviteInfo invite;
        *invite.mutable_created_at() = stamp(kCreated);
        *invite.mutable_expires_at() = stamp(kNow);
        QCOMPARE(inviteStatusLabel(invite, kNow), QStringLiteral("Истекла · 02.03.2026"));
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left") << qint64(0) << "1 мин.";
        QTest::newRow("negative") << qint64(-5000000) << "1 мин.";
        QTest::newRow("30 s") << qint64(30000000) << "1 мин.";
        // One microsecond short of an hour: 3599999999 / 60000000 is 59 whole minutes, and the
        // unit changes to hours at exactly 3600000000.
        QTest::newRow("59 min 59 s") << qint64(3599999999) << "59 мин.";
        QTest::newRow("one hour") << qint64(3600000000) << "1 ч.";
        QTest::newRow("23 h 59 min") << qint64(86399000000) << "23 ч.";
        QTest::newRow("one day") << qint64(86400000000) << "1 дн.";
        QTest::newRow("6 days 23 h") << qint64(604799000000) << "6 дн.";
    }
    void duration()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(_inviteHumanDuration(micros), text);
    }

    void date_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // 01:30 on 10 March in a zone three hours ahead of UTC is 22:30 UTC of the day before.
        const QDateTime local(QDate(2026, 3, 10), QTime(1, 30), Qt::OffsetFromUTC, 3 * 3600);
        QTest::newRow("01:30 at UTC+3: the previous day") << local.toSecsSinceEpoch() << "09.03.2026";
        QTest::newRow("the epoch") << qint64(0) << "01.01.1970";
        // Day and month are padded to two digits, the year is not.
        QTest::newRow("a year of one digit") << QDateTime(QDate(5, 7, 4), QTime(0, 0), Qt::UTC).toSecsSinceEpoch() << "04.07.5";
        // This is 1 January 10000, 00:00 UTC, one second past the last moment a Timestamp may
        // hold. Such values give an empty text, not a wrong date.
        QTest::newRow("past the year 9999") << qint64(253402300800) << "";
        QTest::newRow("far out of range") << qint64(1000000000000000) << "";
        // One second before 1 January of the year 1, the lower end of the same range.
        QTest::newRow("before the year 1") << qint64(-62135596801) << "";
    }
    void date()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        google::protobuf::Timestamp t;
        t.set_seconds(seconds);
        QCOMPARE(inviteDateLabel(t), text);
    }

    void rightsMask_data()
    {
        // Each row holds two separate cases: memberMask gives workingSet, and ticked gives saved.
        // The ticked list need not follow from the mask, as in the last row.
        QTest::addColumn<quint64>("memberMask");
        QTest::addColumn<quint64>("workingSet"); // what the dialog shows ticked
        QTest::addColumn<QList<quint64>>("ticked");
        QTest::addColumn<quint64>("saved");

        // 2 + 8 + 64 = 74 loses the bit 2 and becomes 72, which is 8 + 64.
        QTest::newRow("2 + 8 + 64 saved unchanged") << quint64(2 + 8 + 64) << quint64(72) << QList<quint64>{8, 64} << quint64(72);
        QTest::newRow("nothing ticked") << quint64(1 + 2 + 8) << quint64(8) << QList<quint64>{} << quint64(0);
        // The cast comes before the shift because bit 40 does not fit a 32-bit int. Of all these
        // bits 16 alone is one of the seven.
        QTest::newRow("bits outside the seven")
            << quint64(1 + 2 + 1024 + 4096 + 16 + (quint64(1) << 40)) << quint64(16)
            << QList<quint64>{1, 2, 16, 1024, quint64(1) << 40} << quint64(16);
        // 8 + 16 + 32 + 64 + 128 + 256 + 512 = 1016, the largest mask that can be saved.
        QTest::newRow("all seven") << quint64(0) << quint64(0) << QList<quint64>{8, 16, 32, 64, 128, 256, 512} << quint64(1016);
    }
    void rightsMask()
    {
        QFETCH(quint64, memberMask);
        QFETCH(quint64, workingSet);
        QFETCH(QList<quint64>, ticked);
        QFETCH(quint64, saved);
        // Both functions are static, so the rules are checked without building a controller or a
        // session.
        QCOMPARE(GroupSettingsScreenController::rightsWorkingSet(memberMask), workingSet);
        QCOMPARE(GroupSettingsScreenController::rightsMaskOf(ticked), saved);
    }
};

TAVO_TEST_GUILESS_MAIN(TestGroupTexts)
#include "tst_group_texts.moc"
