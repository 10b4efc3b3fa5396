// The notification categories' tables: what each covers, an unset category read and made
// writable, the exception subtitle, and the rule the exception sheet builds from its draft.

#include "contracts/model.pb.h"
#include "contracts/notification.pb.h"
#include "screens/settings/notify_category.h"
#include "support/test_main.h"

#include <QDateTime>
#include <QtTest>

using namespace tavo;

// Registers the protobuf rule with Qt's meta-type system so that it can be a column of test data,
// then checks the functions that turn notification settings into text, drafts and rules.
// Everything here is plain values: no session or store takes part. A recurring point is the
// difference between a field that is absent and one that is set to false, since protobuf reads
// both as false. Rules and drafts are also converted in both directions, so a change to one
// conversion usually needs the matching change in the other.
Q_DECLARE_METATYPE(tavo::v1::ChatNotifyRule)

namespace {

v1::ChatNotifyRule rule(bool muted, bool sound, bool vibration, bool showText, bool hideText, qint64 untilMs = 0)
{
    v1::ChatNotifyRule r;
    r.set_muted(muted);
    r.set_sound(sound);
    r.set_vibration(vibration);
    r.set_show_text(showText);
    r.set_hide_text(hideText);
    // Zero leaves the end absent, which means muted without limit. Otherwise the time is split
    // into seconds and the rest: 1500 ms becomes 1 s and 500000000 ns.
    if (untilMs > 0) {
        r.mutable_until()->set_seconds(untilMs / 1000);
        r.mutable_until()->set_nanos(int(untilMs % 1000) * 1000000);
    }
    return r;
}

} // namespace

class TstNotifyCategory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoriesCoverTheirChatTypes()
    {
        QCOMPARE(NotifyCategoryX::types(NotifyCategory::private_),
                 (QList<v1::ChatType>{v1::CHAT_TYPE_PRIVATE, v1::CHAT_TYPE_FAVORITES}));
        QCOMPARE(NotifyCategoryX::of(v1::CHAT_TYPE_GROUP), NotifyCategory::groups);
        // The reverse of the list above: favourites have no category of their own and must lead
        // back to the private one.
        QCOMPARE(NotifyCategoryX::of(v1::CHAT_TYPE_FAVORITES), NotifyCategory::private_);
        QCOMPARE(NotifyCategoryX::of(v1::CHAT_TYPE_CHANNEL), NotifyCategory::channels);
    }

    void unsetCategoryReadsAllOffAndBecomesWritable()
    {
        v1::NotificationPrefs prefs;
        prefs.set_inapp_sound(true);
        QVERIFY(!prefs.has_groups());
        QVERIFY(!NotifyCategoryX::read(prefs, NotifyCategory::groups).enabled());
        // The record is a copy, so the changes made to it below reach the preferences only through
        // write. The category itself already exists in them after this call, with every flag off.
        v1::NotificationCategoryPrefs record = NotifyCategoryX::ensureWritable(prefs, NotifyCategory::groups);
        QVERIFY(prefs.has_groups());
        QVERIFY(!record.enabled() && !record.sound() && !record.hide_text_lock());
        record.set_sound(true);
        NotifyCategoryX::write(prefs, NotifyCategory::groups, record);
        QVERIFY(prefs.groups().sound());
        // Touching one category must not create the others, or they would stop counting as unset.
        QVERIFY(!prefs.has_private_() && !prefs.has_channels());
        QVERIFY(prefs.inapp_sound());
    }

    void subtitle_data()
    {
        QTest::addColumn<v1::ChatNotifyRule>("input");
        QTest::addColumn<QString>("text");
        // Local midnight, turned into milliseconds and back to local time by the subtitle, so the
        // expected text is the same in any time zone.
        const QDateTime end(QDate(2027, 3, 1), QTime(0, 0));
        QTest::newRow("standard") << rule(false, true, true, true, false) << "стандартные";
        // Once a rule is muted, its other flags are left out of the text; only an end time is
        // added.
        QTest::newRow("muted for ever") << rule(true, true, true, true, false) << "полностью отключить";
        QTest::newRow("muted until")
            << rule(true, true, true, true, false, end.toMSecsSinceEpoch())
            << "полностью отключить до 2027-03-01 00:00:00.000";
        QTest::newRow("all parts") << rule(false, false, false, false, true)
                                   << "без звука, без вибрации, без текста, скрывать текст на локскрине";
        // An empty rule is not the standard one: sound, vibration and text read as false and are
        // each listed, while the hide-text part appears only when true.
        QTest::newRow("unset fields read false") << v1::ChatNotifyRule() << "без звука, без вибрации, без текста";
    }

    void subtitle()
    {
        QFETCH(v1::ChatNotifyRule, input);
        QFETCH(QString, text);
        QCOMPARE(_ruleSubtitle(input), text);
    }

    void ruleFromDraft_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("hideText");
        QTest::addColumn<bool>("withUntil");
        QTest::addColumn<bool>("outSound");
        QTest::addColumn<bool>("outHideText");
        QTest::addColumn<bool>("outUntil");
        // The first row shows the override: a muted draft with sound off and hidden text on gives
        // a rule with sound on and hidden text off, and keeps its end. The second shows that an
        // end without muting is dropped.
        QTest::newRow("muted turns the rest on") << true << false << true << true << true << false << true;
        QTest::newRow("not muted keeps flags, drops the end") << false << false << true << true << false << true << false;
        QTest::newRow("muted for ever") << true << true << false << false << true << false << false;
    }

    void ruleFromDraft()
    {
        QFETCH(bool, muted);
        QFETCH(bool, sound);
        QFETCH(bool, hideText);
        QFETCH(bool, withUntil);
        QFETCH(bool, outSound);
        QFETCH(bool, outHideText);
        QFETCH(bool, outUntil);
        RuleDraft draft;
        draft.muted = muted;
        draft.sound = sound;
        draft.hideText = hideText;
        if (withUntil)
            draft.until = QDateTime(QDate(2027, 1, 2), QTime(0, 0));
        const v1::ChatNotifyRule out = tavo::ruleFromDraft(draft);
        QVERIFY(!out.has_chat_id());
        QCOMPARE(out.muted(), muted);
        QCOMPARE(out.sound(), outSound);
        QCOMPARE(out.hide_text(), outHideText);
        QCOMPARE(out.has_until(), outUntil);
        // Seconds alone are enough because the draft's end is a midnight with no fraction; the
        // nanoseconds are not compared.
        if (outUntil)
            QCOMPARE(out.until().seconds() * 1000, draft.until.toMSecsSinceEpoch());
        // The draft made from the saved rule starts from what was saved.
        const RuleDraft back = draftOf(&out);
        QCOMPARE(back.muted, muted);
        // Compared with the saved value, not the first draft's: in the muted row the sound that
        // was switched off comes back on.
        QCOMPARE(back.sound, outSound);
        QCOMPARE(back.until.isValid(), outUntil);
    }

    void newExceptionDefaults()
    {
        // A null pointer stands for "no rule yet" and gives sound, vibration and text on. An empty
        // rule would read them all as off, so the two cases must stay separate.
        const RuleDraft draft = draftOf(nullptr);
        QVERIFY(!draft.muted && draft.sound && draft.vibration && draft.showText && !draft.hideText);
        QVERIFY(!draft.until.isValid());
    }
};

TAVO_TEST_GUILESS_MAIN(TstNotifyCategory)
#include "tst_notify_category.moc"
