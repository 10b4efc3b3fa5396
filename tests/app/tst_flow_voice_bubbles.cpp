// Voice messages and round videos in the program's real window (support/flow_harness.h) against
// the stateful test server and its media storage: another client sends two voice messages (real
// AAC m4a files, one with its bars) and a round video (an H.264/AAC mp4); the window shows the
// voice bubbles and the disc, plays the first voice message, and starting the second pauses the
// first; the round video then pauses the second and shows its picture in the disc.
//
// TAVO_FLOW_SHOTS=<folder> saves what the window shows, light and dark, for a person to look at.

#include "app/launch.h"
#include "media_storage.h"
#include "session/session.h"
#include "state_handlers.h"
#include "support/flow_harness.h"
#include "support/qml_warnings.h"
#include "support/sent_media.h"
#include "support/test_main.h"
#include "support/test_media.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace tavo;
namespace ts = tavo::testserver;

namespace {

const QString kVoiceBubblesPassword = QStringLiteral("Right-pass-123");

} // namespace

class TestFlowVoiceBubbles : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FlowHarness> flow;
    qint64 ann = 0;
    qint64 bob = 0;

    static QObject *controllerOf(QQuickItem *body)
    {
        return body ? body->property("controller").value<QObject *>() : nullptr;
    }

private Q_SLOTS:
    void init()
    {
        flow = std::make_unique<FlowHarness>();
        ann = flow->account(QStringLiteral("ann"), QStringLiteral("Ann"), kVoiceBubblesPassword);
        bob = flow->account(QStringLiteral("bob"), QStringLiteral("Bob"), kVoiceBubblesPassword);
    }
    void cleanup() { flow.reset(); }
    void cleanupTestCase() { QmlWarnings::failOnLeftovers(); }

    void receivedOnesPlayOneAtATime()
    {
        ts::MediaStorage storage(flow->server());
        const qint64 club = ts::createGroupChat(flow->server(), bob, QStringLiteral("Клуб"), {ann});
        auto other = flow->otherClient(bob, QStringLiteral("bob"));
        QVERIFY(other);
        QTemporaryDir dir;
        const QString voice = dir.filePath(QStringLiteral("voice.m4a"));
        const QString round = dir.filePath(QStringLiteral("circle.mp4"));
        QVERIFY(makeTestVoice(voice, 5000));
        QVERIFY(makeTestVideo(round, 90, QSize(240, 240)));
        QList<quint32> bars;
        for (quint32 i = 0; i < 48; ++i)
            bars.append((i * 7) % 31);
        QVERIFY(sendMediaMessage(*other->session, club, fileBytes(voice), QStringLiteral("audio/mp4"),
                                 QStringLiteral("voice.m4a"), v1::MESSAGE_KIND_AUDIO, QString(), {0, 0, 5000, bars}));
        QVERIFY(sendMediaMessage(*other->session, club, fileBytes(voice), QStringLiteral("audio/mp4"),
                                 QStringLiteral("voice.m4a"), v1::MESSAGE_KIND_AUDIO, QString(), {0, 0, 5000, {}}));
        QVERIFY(sendMediaMessage(*other->session, club, fileBytes(round), QStringLiteral("video/mp4"),
                                 QStringLiteral("circle.mp4"), v1::MESSAGE_KIND_VIDEO_NOTE, QString(),
                                 {240, 240, 3000, {}}));

        QVERIFY(flow->launch());
        QVERIFY(flow->signInTo(QStringLiteral("ann"), kVoiceBubblesPassword, QStringLiteral("chatListScreen")));
        QVERIFY(flow->openChatRow(club));

        QVERIFY(flow->waitFor([&] { return flow->findAll(QStringLiteral("voiceBubble")).size() == 2; }));
        QVERIFY(!flow->find(QStringLiteral("mediaLine")));
        // The older one stands higher.
        QList<QQuickItem *> voices = flow->findAll(QStringLiteral("voiceBubble"));
        std::sort(voices.begin(), voices.end(), [](QQuickItem *x, QQuickItem *y) {
            return x->mapToScene(QPointF(0, 0)).y() < y->mapToScene(QPointF(0, 0)).y();
        });
        QQuickItem *first = voices.at(0);
        QQuickItem *second = voices.at(1);
        QQuickItem *circle = flow->waitFind(QStringLiteral("circleBubble"));
        QVERIFY(circle);
        QCOMPARE(FlowHarness::descendant(first, QStringLiteral("voiceTime"))->property("text").toString(),
                 QStringLiteral("00:05"));
        QCOMPARE(FlowHarness::descendant(first, QStringLiteral("voiceWave"))->property("bars").toList().size(), 34);
        QCOMPARE(FlowHarness::descendant(second, QStringLiteral("voiceWave"))->property("bars").toList().size(), 30);
        flow->shot(QStringLiteral("voice-bubbles"), 800);

        // The first plays; starting the second pauses it, where it was.
        QObject *a = controllerOf(first);
        QObject *b = controllerOf(second);
        QObject *c = controllerOf(circle);
        QVERIFY(a && b && c);
        QVERIFY(flow->clickItem(FlowHarness::descendant(first, QStringLiteral("voicePlay"))));
        QVERIFY(flow->waitFor([&] { return a->property("playing").toBool(); }, 20000));
        QVERIFY(flow->waitFor([&] { return a->property("progress").toDouble() > 0; }, 10000));
        QVERIFY(flow->clickItem(FlowHarness::descendant(second, QStringLiteral("voicePlay"))));
        QVERIFY(flow->waitFor([&] { return b->property("playing").toBool(); }, 20000));
        QVERIFY(flow->waitFor([&] { return !a->property("playing").toBool(); }));
        QVERIFY(a->property("hasPlayer").toBool());
        QVERIFY(a->property("progress").toDouble() > 0);
        QCOMPARE(a->property("error").toString(), QString());

        // The round video pauses the second and plays in its disc.
        QVERIFY(flow->clickItem(FlowHarness::descendant(circle, QStringLiteral("circleTap"))));
        QVERIFY(flow->waitFor([&] { return c->property("playing").toBool() || !c->property("error").toString().isEmpty(); },
                              20000));
        QCOMPARE(c->property("error").toString(), QString());
        QVERIFY(flow->waitFor([&] { return !b->property("playing").toBool(); }));
        QVERIFY(flow->waitFor([&] {
            QQuickItem *picture = FlowHarness::descendant(circle, QStringLiteral("circlePicture"));
            return picture && picture->isVisible();
        }));
        flow->shot(QStringLiteral("voice-bubbles-playing"), 800);
    }
};

TAVO_TEST_MAIN(TestFlowVoiceBubbles)
#include "tst_flow_voice_bubbles.moc"
