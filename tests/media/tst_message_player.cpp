// Message playback on the real Qt Multimedia backend without an audio device: a file plays to
// its end and starts again from the beginning, seeking, the rate cycle, a file that does not
// play, and one player at a time.

#include "media/message_player.h"
#include "support/test_main.h"
#include "support/test_media.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tavo;

class TstMessagePlayer : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _clip;

private Q_SLOTS:
    void initTestCase()
    {
        _clip = _dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY2(makeTestVideo(_clip, 30), "gst-launch-1.0 could not make the test clip");
    }

    void playsToTheEndAndAgain()
    {
        MessagePlayer player(_clip, 900, false);
        QCOMPARE(player.total(), 900); // the recorded duration until the player tells its own
        QCOMPARE(player.fraction(), 0.0);
        player.seek(0.5); // no player yet: nothing
        QCOMPARE(player.position(), 0);
        player.toggle();
        QVERIFY(player.hasPlayer());
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), MessagePlayer::State::playing, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(player.total() != 900, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), MessagePlayer::State::completed, 10000);
        QCOMPARE(player.position(), 0); // the slider back at the start
        QCOMPARE(player.fraction(), 0.0);
        player.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), MessagePlayer::State::playing, 10000);
        player.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), MessagePlayer::State::paused, 10000);
        player.seek(0.5);
        QCOMPARE(player.position(), player.total() / 2); // shown at once
    }

    void rateCycle()
    {
        MessagePlayer player(_clip, 1000, false);
        QCOMPARE(player.rate(), 1.0);
        player.cycleRate();
        QCOMPARE(player.rate(), 1.5);
        player.cycleRate();
        QCOMPARE(player.rate(), 2.0);
        player.cycleRate();
        QCOMPARE(player.rate(), 1.0);
    }

    void fileThatDoesNotPlay()
    {
        const QString broken = _dir.filePath(QStringLiteral("broken.m4a"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("not sound at all\n").repeated(100));
        file.close();
        MessagePlayer player(broken, 1000, false);
        player.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(player.error(), QStringLiteral("не воспроизводится"), 10000);
        QVERIFY(!player.hasPlayer());
        QVERIFY(!player.starting());
        QCOMPARE(player.state(), MessagePlayer::State::stopped);
    }

    void oneAtATime()
    {
        MessagePlayer a(_clip, 1000, true);
        MessagePlayer b(_clip, 1000, true);
        a.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), MessagePlayer::State::playing, 10000);
        a.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), MessagePlayer::State::paused, 10000);
        a.toggle(); // the same player again stops nothing
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), MessagePlayer::State::playing, 10000);
        b.toggle(); // B pauses A
        QTRY_COMPARE_WITH_TIMEOUT(b.state(), MessagePlayer::State::playing, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), MessagePlayer::State::paused, 10000);
        a.toggle(); // A continuing pauses B in turn
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), MessagePlayer::State::playing, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(b.state(), MessagePlayer::State::paused, 10000);
    }

    void goneOwnerIsNotCalled()
    {
        int calls = 0;
        auto *owner = new QObject;
        PlayerShare::activate(owner, [&calls] { ++calls; });
        delete owner;
        QObject other;
        PlayerShare::activate(&other, [&calls] { ++calls; });
        QCOMPARE(calls, 0);
        PlayerShare::activate(&other, [&calls] { ++calls; });
        QCOMPARE(calls, 0);
        QObject third;
        PlayerShare::activate(&third, {});
        QCOMPARE(calls, 1);
    }
};

TAVO_TEST_MAIN(TstMessagePlayer)
#include "tst_message_player.moc"
