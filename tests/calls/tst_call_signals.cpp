// The signalling texts the call engine reads itself, by tables: the ICE user fragment of a
// description, a candidate's JSON as this side writes it, and the reading of what a peer sends
// (members of the wrong kind, an m-line index that is not a whole number from 0 to 65535, a
// number beyond any double).

#include "calls/call_signals.h"
#include "support/test_main.h"

#include <QtTest>

using namespace tavo::callSignals;

// A QTest table can only hold column types known to the meta-object system, so this lets addColumn
// and QFETCH carry the optional by value.
Q_DECLARE_METATYPE(std::optional<RemoteCandidate>)

class TestCallSignals : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ufrag_data()
    {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("ufrag");
        // A description without the attribute gives the same empty text as the "empty value" row,
        // so a caller cannot tell the two apart.
        QTest::newRow("none") << "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n" << "";
        // The session-level fragment stands before the one of the audio section, and the first
        // found wins: abcd, not efgh.
        QTest::newRow("first of two") << "v=0\r\na=ice-ufrag:abcd\r\nm=audio\r\na=ice-ufrag:efgh\r\n" << "abcd";
        QTest::newRow("at the end, no line break") << "v=0\na=ice-ufrag:r1" << "r1";
        // Only the ends are trimmed; the blank between x and y stays.
        QTest::newRow("blanks trimmed") << "a=ice-ufrag: x y \n" << "x y";
        QTest::newRow("empty value") << "a=ice-ufrag:\r\n" << "";
    }
    void ufrag()
    {
        QFETCH(QString, sdp);
        QFETCH(QString, ufrag);
        QCOMPARE(sdpIceUfrag(sdp), ufrag);
    }

    void written_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("mid");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("json");
        QTest::newRow("all named")
            << "candidate:1 1 UDP 1 127.0.0.1 5000 typ host" << "0" << 0
            << "{\"candidate\":\"candidate:1 1 UDP 1 127.0.0.1 5000 typ host\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}";
        // A mid or index that is not named is written as JSON null rather than left out, and
        // written() then needs the reader to take null for a missing member.
        QTest::newRow("no mid, no index")
            << "c" << QString() << -1 << "{\"candidate\":\"c\",\"sdpMid\":null,\"sdpMLineIndex\":null}";
        QTest::newRow("quotes escaped")
            << "a\"b\\c" << "m\n" << 3
            << "{\"candidate\":\"a\\\"b\\\\c\",\"sdpMid\":\"m\\n\",\"sdpMLineIndex\":3}";
    }
    void written()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, mid);
        QFETCH(int, index);
        QFETCH(QString, json);
        // The text is compared whole, so the order of the members and the lack of blanks count
        // too.
        QCOMPARE(candidateJson(candidate, mid, index), json);
        // And it reads back.
        QCOMPARE(parseCandidateJson(json), std::optional(RemoteCandidate{candidate, mid, index}));
    }

    void read_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<std::optional<RemoteCandidate>>("read");
        // The candidate text is fixed to "c", so the accepted rows differ in mid and index alone.
        const auto ok = [](QString mid, int index) { return std::optional(RemoteCandidate{"c", mid, index}); };
        const std::optional<RemoteCandidate> none;
        QTest::newRow("index 0") << "{\"candidate\":\"c\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}" << ok("0", 0);
        QTest::newRow("members missing") << "{\"candidate\":\"c\"}" << ok(QString(), -1);
        QTest::newRow("largest index") << "{\"candidate\":\"c\",\"sdpMLineIndex\":65535}" << ok(QString(), 65535);
        // JSON has a single number type, so 2.0 is as whole as 2.
        QTest::newRow("index written as 2.0") << "{\"candidate\":\"c\",\"sdpMLineIndex\":2.0}" << ok(QString(), 2);
        QTest::newRow("not an object") << "[\"c\"]" << none;
        QTest::newRow("not JSON") << "candidate:1" << none;
        QTest::newRow("candidate a number") << "{\"candidate\":1}" << none;
        // A member of the wrong kind refuses the whole candidate, whereas a missing one merely
        // leaves the mid unset.
        QTest::newRow("mid a number") << "{\"candidate\":\"c\",\"sdpMid\":0}" << none;
        QTest::newRow("index a text") << "{\"candidate\":\"c\",\"sdpMLineIndex\":\"0\"}" << none;
        // Within RemoteCandidate -1 marks a missing index, yet a peer that writes -1 is refused.
        QTest::newRow("index negative") << "{\"candidate\":\"c\",\"sdpMLineIndex\":-1}" << none;
        QTest::newRow("index 65536") << "{\"candidate\":\"c\",\"sdpMLineIndex\":65536}" << none;
        // This fits a double but no int, and converting such a double to int is undefined in C++,
        // so the range has to be checked before the conversion.
        QTest::newRow("index 1e300") << "{\"candidate\":\"c\",\"sdpMLineIndex\":1e300}" << none;
        QTest::newRow("index -1e300") << "{\"candidate\":\"c\",\"sdpMLineIndex\":-1e300}" << none;
        QTest::newRow("index beyond a double") << "{\"candidate\":\"c\",\"sdpMLineIndex\":1e999}" << none;
        // Truncation would turn 0.5 into the valid index 0, so the fraction must be noticed first.
        QTest::newRow("index with a fraction") << "{\"candidate\":\"c\",\"sdpMLineIndex\":0.5}" << none;
    }
    void read()
    {
        QFETCH(QString, json);
        QFETCH(std::optional<RemoteCandidate>, read);
        QCOMPARE(parseCandidateJson(json), read);
    }
};

TAVO_TEST_APPLESS_MAIN(TestCallSignals)
#include "tst_call_signals.moc"
