// The composer's formatting without a display: how entities follow the user's edits (typing,
// pasting, deleting, line breaks dropped, runs of like characters placed by the caret),
// `shiftAfter`, the styled pieces the input draws (later decoration wins), toggling formats,
// shortcuts with exactly their modifiers, links replaced and cancelled, the mention token and its
// completion, custom-emoji ids following their placeholders and trimming.

#include "screens/conversation/chat_screen.h"
#include "screens/conversation/composer/composer_controller.h"
#include "screens/conversation/composer/format_controller.h"
#include "media/capture_source.h"
#include "screens/recording/composer_recording.h"

#include "composer_test_text.h"
#include "support/test_main.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavo;
using namespace composer_test;

namespace {

// The pieces as "0-6:;6-11:bi": b weight 700, m weight 600, i italic, u underline, s
// line-through, c code, p spoiler fill, l primary colour.
QString formatPieces(const QList<StyledPiece> &pieces)
{
    // The letters are added in a fixed order, b m i u s c p l, so an expected string has to follow
    // it: "ul", not "lu".
    QStringList out;
    for (const StyledPiece &piece : pieces) {
        QString style;
        const PieceStyle &s = piece.style;
        if (s.weight == 700)
            style += QLatin1Char('b');
        if (s.weight == 600)
            style += QLatin1Char('m');
        if (s.italic)
            style += QLatin1Char('i');
        // Decoration holds a single value, so a piece shows u or s and never both.
        if (s.decoration == PieceStyle::Underline)
            style += QLatin1Char('u');
        if (s.decoration == PieceStyle::LineThrough)
            style += QLatin1Char('s');
        // Needs both the monospace face and the code fill. Where a later spoiler takes the fill,
        // the piece shows p and no c, whatever its face.
        if (s.monospace && s.fill == PieceStyle::CodeFill)
            style += QLatin1Char('c');
        if (s.fill == PieceStyle::SpoilerFill)
            style += QLatin1Char('p');
        if (s.primary)
            style += QLatin1Char('l');
        // A piece without any style is still listed, with nothing after the colon, as in "6-7:".
        out.append(QStringLiteral("%1-%2:%3").arg(piece.start).arg(piece.end).arg(style));
    }
    return out.join(QLatin1Char(';'));
}

// One UTF-16 unit for each custom emoji, which is why inserting or deleting one moves spans by
// exactly 1.
const QString P = QString(QChar(0xFFFC));

} // namespace

// These tests need no server or session: the controllers are created directly and called as the
// view would call them.
class TestFormatController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void userEdit_data();
    void userEdit();
    void codeTextMovesNothing();
    void shiftAfter_data();
    void shiftAfter();
    void pieces_data();
    void pieces();
    void toggle_data();
    void toggle();
    void keyboardNeedsASelection();
    void shortcuts_data();
    void shortcuts();
    void link_data();
    void link();
    void labels();
    void mentionToken_data();
    void mentionToken();
    void matchingMembers_data();
    void matchingMembers();
    void mentionCompletionReplacesTheToken();
    void emojiIdsFollowPlaceholders();
    void emojiDuringAnEdit();
    void trimmed_data();
    void trimmed();
    void rowButtons();
    void recordPressSaysUnsupported();
};

// `before` and `entities` are the state held, `after` and `caret` what the view reports, `text`
// and `expected` what must come out. The controller gets no edit operation, so it has to find the
// change from the two texts and the caret. Span ends are exclusive.
void TestFormatController::userEdit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("entities");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString hw = QStringLiteral("hello world");
    const QString bold = QStringLiteral("bold:6-11");
    QTest::newRow("typing before moves") << hw << bold << "Xhello world" << 1 << "Xhello world" << "bold:7-12";
    // An insertion exactly at a span's start stays outside it: X goes in at 6, so 6-11 moves to
    // 7-12 and X is not bold.
    QTest::newRow("typing at its start moves") << hw << bold << "hello Xworld" << 7 << "hello Xworld" << "bold:7-12";
    // X lands at 8, between start 6 and end 11, so only the end moves.
    QTest::newRow("typing strictly inside widens") << hw << bold << "hello woXrld" << 9 << "hello woXrld" << "bold:6-12";
    // The end is exclusive, and typing at 11 does not extend the span.
    QTest::newRow("typing at its end leaves it") << hw << bold << "hello worldX" << 12 << "hello worldX" << bold;
    // Six characters, ", dear", go in at 5, so both ends move by 6.
    QTest::newRow("pasting before moves") << hw << bold << "hello, dear world" << 11 << "hello, dear world"
                                          << "bold:12-17";
    QTest::newRow("deleting before moves back") << hw << bold << "ello world" << 0 << "ello world" << "bold:5-10";
    QTest::newRow("deleting inside shrinks") << hw << bold << "hello wrld" << 7 << "hello wrld" << "bold:6-10";
    QTest::newRow("deleting it all drops it") << hw << bold << "hello" << 5 << "hello" << "";
    // X replaces "rld" from 8 on. The span keeps what is left of it, 6-8, and the replacement
    // takes no formatting.
    QTest::newRow("typing over its end cuts it") << hw << bold << "hello woX" << 9 << "hello woX" << "bold:6-8";
    QTest::newRow("typing over all of it drops it") << hw << bold << "hello X" << 7 << "hello X" << "";
    // "aa" to "aaa" looks the same wherever the letter was added. Caret 1 says it went in at 0, so
    // the bold letter moves to 2-3; with caret 3, two rows below, it stays.
    QTest::newRow("the caret places a change in a run") << "aa" << "bold:1-2" << "aaa" << 1 << "aaa" << "bold:2-3";
    // Caret 0 means the first letter went, so the bold last one moves back by one.
    QTest::newRow("the caret places a deletion in a run") << "aaa" << "bold:2-3" << "aa" << 0 << "aa" << "bold:1-2";
    QTest::newRow("a run typed after") << "aa" << "bold:1-2" << "aaa" << 3 << "aaa" << "bold:1-2";
    // Five characters arrive at 2, three of them line break characters. Only "xy" remains, so
    // italic moves by 2, to 4-5, and not by 5.
    QTest::newRow("pasted line breaks are dropped") << "abz" << "bold:0-2,italic:2-3" << "abx\ny\r\nz" << 8
                                                    << "abxyz" << "bold:0-2,italic:4-5";
    // The whole insertion is dropped, so the text is as before and the span must not have moved by
    // the two removed characters.
    QTest::newRow("a pasted line break before a span") << "ab" << "bold:1-2" << "a\n\nb" << 3 << "ab" << "bold:1-2";
    QTest::newRow("a caret out of step falls back to the plain difference")
        << hw << bold << "Xhello world" << 40 << "Xhello world" << "bold:7-12";
    // Spans may overlap and the list need not be sorted. Both move by one and keep their order in
    // the list.
    QTest::newRow("an emoji entity moves with its placeholder")
        << QString(QStringLiteral("a") + P + QStringLiteral("b")) << "custom_emoji:1-2=f1,bold:0-3"
        << QString(QStringLiteral("Xa") + P + QStringLiteral("b")) << 1
        << QString(QStringLiteral("Xa") + P + QStringLiteral("b")) << "custom_emoji:2-3=f1,bold:1-4";
    // The entity covers just the one placeholder, so its deletion leaves an empty span, which is
    // dropped.
    QTest::newRow("a deleted placeholder drops its entity")
        << QString(QStringLiteral("a") + P + QStringLiteral("b")) << "custom_emoji:1-2=f1" << "ab" << 1 << "ab" << "";
    QTest::newRow("a link keeps its value") << hw << "text_link:0-5=https://a.example" << "Xhello world" << 1
                                            << "Xhello world" << "text_link:1-6=https://a.example";
}

void TestFormatController::userEdit()
{
    QFETCH(QString, before);
    QFETCH(QString, entities);
    QFETCH(QString, after);
    QFETCH(int, caret);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    FormattedTextController c;
    c.setContent(before, parseEntities(entities));
    // Watched only after `setContent`, so that setting up the text cannot add to the count.
    QSignalSpy sync(&c, &FormattedTextController::syncRequested);
    c.userEdited(after, caret);
    QCOMPARE(c.text(), text);
    QCOMPARE(formatEntities(c.entities()), expected);
    // The view is told to follow only when the text had to be corrected.
    QCOMPARE(sync.count(), text == after ? 0 : 1);
    // After an edit the selection is a bare caret, and it has to lie within the corrected text,
    // even where the view reported 40.
    QCOMPARE(c.selectionStart(), c.selectionEnd());
    QVERIFY(c.cursorPosition() <= text.size());
}

// Text set by code keeps the spans at their numbers: 6-11 covered "world" and now covers " worl".
// Code that needs them moved has to do that itself, unlike `userEdited`, which would give 7-12.
void TestFormatController::codeTextMovesNothing()
{
    FormattedTextController c;
    c.setContent(QStringLiteral("hello world"), parseEntities(QStringLiteral("bold:6-11")));
    QSignalSpy sync(&c, &FormattedTextController::syncRequested);
    c.setText(QStringLiteral("Xhello world"));
    QCOMPARE(formatEntities(c.entities()), QStringLiteral("bold:6-11"));
    QCOMPARE(sync.count(), 1);
    // The view then reports the same text back: nothing more happens.
    const quint64 revision = c.revision();
    // The text is the one already held, so there is no difference to apply. Moving spans here
    // would shift them for a change that the user never made.
    c.userEdited(QStringLiteral("Xhello world"), 12);
    QCOMPARE(c.revision(), revision);
    QCOMPARE(formatEntities(c.entities()), QStringLiteral("bold:6-11"));
}

// The position splits the list three ways: spans that end at or before it stay, those that start
// at or after it move by `delta`, and those across it are cut.
void TestFormatController::shiftAfter_data()
{
    QTest::addColumn<QString>("entities");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("delta");
    QTest::addColumn<QString>("expected");
    // 2-8 reaches over 5 and ends there; the part behind the position is not carried along to a
    // new place.
    QTest::newRow("a span across the position is clipped") << "bold:2-8" << 5 << 3 << "bold:2-5";
    QTest::newRow("a span after it moves") << "bold:6-9" << 5 << 3 << "bold:9-12";
    QTest::newRow("a span ending at it stays") << "bold:0-5" << 5 << 3 << "bold:0-5";
    QTest::newRow("a span starting at it moves") << "italic:5-7" << 5 << 3 << "italic:8-10";
    QTest::newRow("values are kept") << "text_link:6-9=https://x" << 5 << 2 << "text_link:8-11=https://x";
    // Each span is handled by itself, and the list keeps its order.
    QTest::newRow("all three in one list") << "bold:0-5,bold:2-8,bold:6-9" << 5 << 3 << "bold:0-5,bold:2-5,bold:9-12";
    // Zero leaves everything alone, even a span across the position that would otherwise be cut to
    // 2-5.
    QTest::newRow("no delta, no change") << "bold:2-8" << 5 << 0 << "bold:2-8";
}

void TestFormatController::shiftAfter()
{
    QFETCH(QString, entities);
    QFETCH(int, position);
    QFETCH(int, delta);
    QFETCH(QString, expected);
    FormattedTextController c;
    // Sixteen characters, so every expected span still fits in the text and no limit at its end
    // can affect the result.
    c.setContent(QStringLiteral("0123456789abcdef"), parseEntities(entities));
    c.shiftAfter(position, delta);
    QCOMPARE(formatEntities(c.entities()), expected);
}

// Text is cut wherever an entity starts or ends, and each piece combines the styles over it. Where
// two set the same property, the later in the list wins.
void TestFormatController::pieces_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("entities");
    QTest::addColumn<QString>("expected");
    // Without entities there are no pieces at all, not one plain piece over the whole text.
    QTest::newRow("no entities") << 5 << "" << "";
    QTest::newRow("no text") << 0 << "bold:0-3" << "";
    // The cut at 6 comes from the italic start; weight and slant are separate properties, so the
    // second piece has both.
    QTest::newRow("bold sentence, italic word") << 11 << "bold:0-11,italic:6-11" << "0-6:b;6-11:bi";
    // Where the entities overlap, only their place in the list decides. The row below swaps the
    // two and gets the opposite result.
    QTest::newRow("later underline wins over strikethrough") << 6 << "strikethrough:0-6,underline:2-4"
                                                             << "0-2:s;2-4:u;4-6:s";
    QTest::newRow("later strikethrough wins over underline") << 6 << "underline:0-6,strikethrough:2-4"
                                                             << "0-2:u;2-4:s;4-6:u";
    QTest::newRow("a link's underline and colour") << 4 << "text_link:0-4=https://a" << "0-4:ul";
    // Only the decoration is replaced; the colour from the link stays.
    QTest::newRow("strikethrough over a link") << 4 << "text_link:0-4=https://a,strikethrough:0-4" << "0-4:sl";
    QTest::newRow("code and spoiler: the later fill") << 4 << "code:0-4,spoiler:2-4" << "0-2:c;2-4:p";
    QTest::newRow("other types: colour and 600") << 7 << "mention:0-6=@anna" << "0-6:ml;6-7:";
    // The mention's weight of 600 gives way to 700 while its colour stays, and the last character
    // has the bold alone.
    QTest::newRow("bold over a mention: the later weight") << 7 << "mention:0-6=@anna,bold:0-7" << "0-6:bl;6-7:b";
    // The end at 100 is cut to the length, 8, so no piece reaches past the text.
    QTest::newRow("clamped to the text") << 8 << "bold:5-100" << "0-5:;5-8:b";
}

void TestFormatController::pieces()
{
    QFETCH(int, length);
    QFETCH(QString, entities);
    QFETCH(QString, expected);
    QCOMPARE(formatPieces(FormattedTextController::styledPieces(length, parseEntities(entities))), expected);
}

// The same format on exactly the same range is removed; otherwise it is added at the end of the
// list.
void TestFormatController::toggle_data()
{
    QTest::addColumn<QString>("entities");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("expected");
    QTest::newRow("on") << "" << "bold" << 0 << 5 << "bold:0-5";
    QTest::newRow("off on exactly the range") << "bold:0-5" << "bold" << 0 << 5 << "";
    // Only equal types on equal ranges cancel out. The bold around the word is neither split nor
    // removed.
    QTest::newRow("italic on a word of a bold sentence") << "bold:0-11" << "italic" << 6 << 11
                                                         << "bold:0-11,italic:6-11";
    // Start and end may come in either order; 5 and 0 are stored as 0-5.
    QTest::newRow("a backward range") << "" << "underline" << 5 << 0 << "underline:0-5";
    QTest::newRow("another type stays") << "italic:0-5" << "bold" << 0 << 5 << "italic:0-5,bold:0-5";
}

void TestFormatController::toggle()
{
    QFETCH(QString, entities);
    QFETCH(QString, type);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, expected);
    ChatScreenController screen;
    ComposerController composer;
    // The composer keeps no text of its own. It works on the screen's text controller, so the
    // screen has to be set before any call.
    composer.setScreen(&screen);
    screen.composer()->setContent(QStringLiteral("hello world"), parseEntities(entities));
    composer._applyFormat(type, start, end);
    QCOMPARE(formatEntities(screen.composer()->entities()), expected);
}

void TestFormatController::keyboardNeedsASelection()
{
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    FormattedTextController *c = screen.composer();
    c->setContent(QStringLiteral("hello world"), {});
    // An empty selection: with a caret alone there is no range to format.
    c->setSelection(3, 3);
    composer._applyKeyboardFormat(QStringLiteral("bold"));
    QCOMPARE(c->entityCount(), 0);
    // The last argument is the caret; here it is at the start, as after selecting backwards.
    c->userSelected(6, 11, 6);
    composer._applyKeyboardFormat(QStringLiteral("bold"));
    QCOMPARE(formatEntities(c->entities()), QStringLiteral("bold:6-11"));
    // The first call left the selection in place, so the second finds the same range and takes the
    // format off.
    composer._applyKeyboardFormat(QStringLiteral("bold"));
    QCOMPARE(c->entityCount(), 0);
    // A selection reaching beyond the text does nothing.
    c->userSelected(6, 40, 40);
    composer._applyKeyboardFormat(QStringLiteral("bold"));
    // The text has 11 characters and the selection ends at 40; it is refused as a whole, not cut
    // to 6-11.
    QCOMPARE(c->entityCount(), 0);
}

// An empty type means the key is not a format shortcut. Each entry needs its exact modifiers, so
// one too many fails just as one too few does.
void TestFormatController::shortcuts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("type");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    QTest::newRow("Ctrl+B") << int(Qt::Key_B) << ctrl << "bold";
    QTest::newRow("Ctrl+I") << int(Qt::Key_I) << ctrl << "italic";
    QTest::newRow("Ctrl+U") << int(Qt::Key_U) << ctrl << "underline";
    QTest::newRow("Ctrl+Shift+X") << int(Qt::Key_X) << (ctrl | shift) << "strikethrough";
    QTest::newRow("Ctrl+Shift+M") << int(Qt::Key_M) << (ctrl | shift) << "code";
    QTest::newRow("Ctrl+Shift+P") << int(Qt::Key_P) << (ctrl | shift) << "spoiler";
    QTest::newRow("Ctrl+Shift+B") << int(Qt::Key_B) << (ctrl | shift) << "";
    QTest::newRow("Ctrl+Alt+B") << int(Qt::Key_B) << (ctrl | int(Qt::AltModifier)) << "";
    QTest::newRow("Ctrl+Meta+I") << int(Qt::Key_I) << (ctrl | int(Qt::MetaModifier)) << "";
    // Only with Shift is this a format; plain Ctrl+X has to stay free for cutting.
    QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << "";
    QTest::newRow("Ctrl+Shift+Alt+P") << int(Qt::Key_P) << (ctrl | shift | int(Qt::AltModifier)) << "";
    QTest::newRow("B") << int(Qt::Key_B) << 0 << "";
    QTest::newRow("Ctrl+Shift+U") << int(Qt::Key_U) << (ctrl | shift) << "";
    // Tells where the key sits, not what is held down with it, so it is taken out before the
    // comparison.
    QTest::newRow("keypad flag ignored") << int(Qt::Key_B) << (ctrl | int(Qt::KeypadModifier)) << "bold";
}

void TestFormatController::shortcuts()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, type);
    QCOMPARE(ComposerController::shortcutFormat(key, modifiers), type);
}

void TestFormatController::link_data()
{
    QTest::addColumn<QString>("entities");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("a new link") << "" << 0 << 5 << "https://a.example" << "text_link:0-5=https://a.example";
    // One link on the range, not two: the old one goes before the new one is added.
    QTest::newRow("replaces the old link's value") << "text_link:0-5=https://old" << 0 << 5 << "https://new"
                                                   << "text_link:0-5=https://new";
    // An empty value stands for a cancelled dialog, so it must not remove or blank the link.
    QTest::newRow("cancel leaves the old link") << "text_link:0-5=https://old" << 0 << 5 << ""
                                                << "text_link:0-5=https://old";
    QTest::newRow("no scheme, stored unchanged") << "" << 6 << 11 << "example.org" << "text_link:6-11=example.org";
    // Two links may not overlap, so the old one is cut back to what lies outside the new range,
    // 5-11, and keeps its value there.
    QTest::newRow("inside a longer link") << "text_link:0-11=https://a" << 0 << 5 << "https://b"
                                          << "text_link:0-5=https://b,text_link:5-11=https://a";
    // Only links give way; bold over the same text is untouched.
    QTest::newRow("other formats stay") << "bold:0-11" << 0 << 5 << "https://b" << "bold:0-11,text_link:0-5=https://b";
}

void TestFormatController::link()
{
    QFETCH(QString, entities);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    screen.composer()->setContent(QStringLiteral("hello world"), parseEntities(entities));
    composer._setLink(start, end, value);
    QCOMPARE(formatEntities(screen.composer()->entities()), expected);
}

void TestFormatController::labels()
{
    QCOMPARE(ComposerController::_formatLabel(QStringLiteral("bold")), QStringLiteral("Жирный"));
    QCOMPARE(ComposerController::_formatLabel(QStringLiteral("code")), QStringLiteral("Моноширинный"));
    QCOMPARE(ComposerController::_formatLabel(QStringLiteral("text_link")), QStringLiteral("Ссылка"));
    // A type without a label of its own comes back unchanged.
    QCOMPARE(ComposerController::_formatLabel(QStringLiteral("mention")), QStringLiteral("mention"));
}

// An invalid variant means no token; an empty string means a token with nothing after the "@" yet.
// The two differ, since the second offers every member.
void TestFormatController::mentionToken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QVariant>("token");
    QTest::newRow("a bare @") << "@" << 1 << QVariant(QString(""));
    QTest::newRow("letters") << "hi @an" << 6 << QVariant(QString("an"));
    // Only the text before the caret counts: at 5 that is "hi @a", and the n behind it is ignored.
    QTest::newRow("the caret inside the token") << "hi @an" << 5 << QVariant(QString("a"));
    // A space ends the token, so the "@" further back no longer counts.
    QTest::newRow("after a space") << "@an x" << 5 << QVariant();
    QTest::newRow("digits and underscore") << "@a_1" << 4 << QVariant(QString("a_1"));
    QTest::newRow("not Latin") << "@ан" << 3 << QVariant();
    QTest::newRow("caret at 0") << "@an" << 0 << QVariant();
    // 9 lies beyond the three characters; it gives no token and is not moved back to the end.
    QTest::newRow("caret beyond the text") << "@an" << 9 << QVariant();
    QTest::newRow("the last @ counts") << "@a @b" << 5 << QVariant(QString("b"));
}

void TestFormatController::mentionToken()
{
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(QVariant, token);
    const std::optional<QString> got = ComposerController::mentionToken(text, caret);
    // Presence is compared first, since an empty token and a missing one would both read as an
    // empty string.
    QCOMPARE(got.has_value(), token.isValid());
    if (got)
        QCOMPARE(*got, token.toString());
}

// A username has to start with the query, a display name only to contain it, both in any case. The
// result keeps the order of the members.
void TestFormatController::matchingMembers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("usernames");
    QTest::newRow("empty: everyone") << "" << QStringList{"anna", "boris", "vera_k"};
    QTest::newRow("username start, any case") << "AN" << QStringList{"anna"};
    QTest::newRow("display name contains") << "бор" << QStringList{"boris"};
    // "ris" is in "boris" but not at its start, and the display name is in Cyrillic, so neither
    // rule matches.
    QTest::newRow("not inside a username") << "ris" << QStringList{};
    QTest::newRow("display name in any case") << "SMITH" << QStringList{"anna"};
}

void TestFormatController::matchingMembers()
{
    QFETCH(QString, query);
    QFETCH(QStringList, usernames);
    // The third member is given no display name, so it can be found by username only.
    QList<ChatMemberInfo> members(3);
    members[0].username = QStringLiteral("anna");
    members[0].displayName = QStringLiteral("Anna Smith");
    members[1].username = QStringLiteral("boris");
    members[1].displayName = QStringLiteral("Борис");
    members[2].username = QStringLiteral("vera_k");
    QStringList got;
    for (const ChatMemberInfo &m : ComposerController::matchingMembers(members, query))
        got.append(m.username);
    QCOMPARE(got, usernames);
}

void TestFormatController::mentionCompletionReplacesTheToken()
{
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    FormattedTextController *c = screen.composer();
    // "@an" typed at the start of "hello world" (the bold word moved along as it was typed).
    c->setContent(QStringLiteral("@an hello world"), parseEntities(QStringLiteral("bold:10-15")));
    c->setSelection(3, 3);
    // Makes the mention active by hand, so that the check further down shows that the completion
    // ends it.
    screen.setMentionQuery(QStringLiteral("an"));
    composer._applyMention(QVariantMap{{QStringLiteral("username"), QStringLiteral("anna")}});
    // "@an" becomes "@anna" and a space, 3 characters to 6. The space that was already there stays
    // too, hence two of them, and bold moves by 3, from 10-15 to 13-18.
    QCOMPARE(c->text(), QStringLiteral("@anna  hello world"));
    QCOMPARE(formatEntities(c->entities()), QStringLiteral("bold:13-18"));
    QCOMPARE(c->text().mid(13, 5), QStringLiteral("world"));
    // The caret goes right behind the added space, not to the end of the text.
    QCOMPARE(c->cursorPosition(), 6);
    QCOMPARE(c->selectionStart(), 6);
    QVERIFY(!screen.mentionActive());

    // Without a token before the caret nothing happens.
    c->setSelection(0, 0);
    // The caret is at 0, so no "@" stands before it and there is nothing to replace, although the
    // text begins with one.
    composer._applyMention(QVariantMap{{QStringLiteral("username"), QStringLiteral("boris")}});
    QCOMPARE(c->text(), QStringLiteral("@anna  hello world"));
}

// The ids are a list apart from the text, in the order of the placeholders in it, so every
// insertion or deletion has to change the list at the matching place.
void TestFormatController::emojiIdsFollowPlaceholders()
{
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    FormattedTextController *c = screen.composer();
    c->setContent(QStringLiteral("ab"), {});
    composer._insertCustomEmoji(QStringLiteral("e1"));
    QCOMPARE(c->text(), QString(QStringLiteral("ab") + P));
    QCOMPARE(c->cursorPosition(), 3);
    // One inserted before another pairs right.
    c->setSelection(0, 0);
    composer._insertCustomEmoji(QStringLiteral("e2"));
    QCOMPARE(c->text(), QString(P + QStringLiteral("ab") + P));
    // e2 was inserted later but stands first in the text, so it comes first.
    QCOMPARE(screen.customEmojiIds(), (QStringList{"e2", "e1"}));
    // A selection is not replaced: the emoji goes to its base (where it began; here its end).
    c->userSelected(1, 3, 1);
    composer._insertCustomEmoji(QStringLiteral("e3"));
    QCOMPARE(c->text(), QString(P + QStringLiteral("ab") + P + P));
    // The base is 3, so the emoji goes in behind "ab" and in front of e1, and the caret follows to
    // 4.
    QCOMPARE(c->cursorPosition(), 4);
    QCOMPARE(screen.customEmojiIds(), (QStringList{"e2", "e3", "e1"}));
    // Inserting moves formatting as one typed character.
    c->setEntities(parseEntities(QStringLiteral("bold:1-3")));
    c->setSelection(1, 1);
    composer._insertCustomEmoji(QStringLiteral("e4"));
    // The insertion at 1 is exactly at the span's start, which moves the span instead of widening
    // it, as with typed text.
    QCOMPARE(formatEntities(c->entities()), QStringLiteral("bold:2-4"));
    QCOMPARE(screen.customEmojiIds(), (QStringList{"e2", "e4", "e3", "e1"}));
    // Deleting a placeholder drops its id.
    QString text = c->text();
    text.remove(0, 1);
    // The placeholder at 0 was e2's. The edit goes through the handler the view uses, as that is
    // what keeps the ids in step.
    composer._onMessageChanged(text, 0);
    QCOMPARE(screen.customEmojiIds(), (QStringList{"e4", "e3", "e1"}));
    // A pasted placeholder holds an empty id: the others keep their pairs.
    composer._onMessageChanged(P + c->text(), 1);
    QCOMPARE(screen.customEmojiIds(), (QStringList{"", "e4", "e3", "e1"}));
    // The placeholders stand at 0, 1, 4 and 5. The one at 0 has the empty id and yields no entity,
    // but still uses up its turn, so e4 lands on 1.
    QCOMPARE(formatEntities(ComposerController::freeEmojiEntities(c->text(), {}, screen.customEmojiIds())),
             QStringLiteral("custom_emoji:1-2=e4,custom_emoji:4-5=e3,custom_emoji:5-6=e1"));
    // A reset forgets them.
    c->clear();
    QVERIFY(screen.customEmojiIds().isEmpty());
}

// Two kinds of placeholder share the text here: those covered by an entity, which carry their id
// with them, and free ones, which take theirs from the screen's list.
void TestFormatController::emojiDuringAnEdit()
{
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    FormattedTextController *c = screen.composer();
    // The message's own emoji travels as an entity; a new one goes in front of it.
    c->setContent(QString(QStringLiteral("x") + P + QStringLiteral("y")), parseEntities(QStringLiteral("custom_emoji:1-2=old")));
    c->setSelection(0, 0);
    composer._insertCustomEmoji(QStringLiteral("new"));
    QCOMPARE(screen.customEmojiIds(), QStringList{"new"});
    // The entity moved with its placeholder as for any insertion, from 1-2 to 2-3.
    QCOMPARE(formatEntities(c->entities()), QStringLiteral("custom_emoji:2-3=old"));
    QCOMPARE(formatEntities(ComposerController::freeEmojiEntities(c->text(), c->entities(), screen.customEmojiIds())),
             QStringLiteral("custom_emoji:0-1=new"));
    // Deleting the message's own emoji leaves the new one its id.
    QString text = c->text();
    // The text is now placeholder, x, placeholder, y, so 2 is the message's own emoji. Its removal
    // must not take an id from the list, which never counted it.
    text.remove(2, 1);
    composer._onMessageChanged(text, 2);
    QCOMPARE(screen.customEmojiIds(), QStringList{"new"});
    QCOMPARE(c->entityCount(), 0);
}

// `leading` is the number of characters cut in front, `length` that of the text left. Each span
// moves back by the first and is then limited to 0 and the second.
void TestFormatController::trimmed_data()
{
    QTest::addColumn<QString>("entities");
    QTest::addColumn<int>("leading");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("expected");
    // "  hi there " trimmed to "hi there".
    QTest::newRow("moved back") << "bold:2-4" << 2 << 8 << "bold:0-2";
    // 0-4 becomes -2 to 2, and the negative part is cut off.
    QTest::newRow("clipped at the start") << "bold:0-4" << 2 << 8 << "bold:0-2";
    // It ends at 0 once moved, so nothing is left to format.
    QTest::newRow("only spaces: dropped") << "italic:0-2" << 2 << 8 << "";
    // 9-11 moves to 7-9, and the trimmed text ends at 8.
    QTest::newRow("clipped at the end") << "bold:9-11" << 2 << 8 << "bold:7-8";
    QTest::newRow("values kept") << "text_link:5-10=https://a" << 2 << 8 << "text_link:3-8=https://a";
}

void TestFormatController::trimmed()
{
    QFETCH(QString, entities);
    QFETCH(int, leading);
    QFETCH(int, length);
    QFETCH(QString, expected);
    QCOMPARE(formatEntities(ComposerController::trimmedEntities(parseEntities(entities), leading, length)), expected);
}

// Walks one composer through its states; the right button is derived from upload, edit and text,
// so each step changes just what the next check needs.
void TestFormatController::rowButtons()
{
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    QCOMPARE(composer.rightButton(), QStringLiteral("record"));
    QCOMPARE(composer.middle(), QStringLiteral("input"));
    QVERIFY(composer.modeSwitchShown());
    // Spaces are not empty.
    screen.composer()->setText(QStringLiteral("  "));
    QCOMPARE(composer.rightButton(), QStringLiteral("send"));
    screen.setUploading(true);
    // The text is still there, so an upload takes precedence over "send".
    QCOMPARE(composer.rightButton(), QStringLiteral("progress"));
    QVERIFY(!composer.attachEnabled());
    QVERIFY(!composer.postEnabled());
    // An upload blocks attaching and posting, but not the emoji button.
    QVERIFY(composer.emojiEnabled());
    screen.setUploading(false);
    // An edit of an empty text still saves.
    screen.composer()->clear();
    // The text was cleared just before, so only the edit can turn the button from "record" to
    // "send".
    screen.setEditingSeq(5);
    QCOMPARE(composer.rightButton(), QStringLiteral("send"));
}

// A machine whose recorder lacks an element: holding the record button says so on the error
// line after the hold, and the machine is idle again.
void TestFormatController::recordPressSaysUnsupported()
{
    auto sources = std::make_shared<GeneratedCaptureSources>();
    sources->failMicrophone(QStringLiteral("missing"));
    // The sources are set for the process, not for this screen, so they are put back at the end.
    setCaptureSources(sources);
    ChatScreenController screen;
    ComposerController composer;
    composer.setScreen(&screen);
    screen.recording()->_onRecPointerDown({10, 10});
    // The press alone starts nothing yet; the recorder is tried only after the hold, so the error
    // is awaited while this stage is read at once.
    QCOMPARE(screen.recording()->stageName(), QStringLiteral("pressPending"));
    QTRY_COMPARE(screen.error(), QStringLiteral("на этой платформе функция пока недоступна"));
    QCOMPARE(screen.recording()->stageName(), QStringLiteral("idle"));
    QCOMPARE(screen.recordingKind(), QString());
    QCOMPARE(composer.middle(), QStringLiteral("input"));
    // The release arrives when the machine is already idle; it must not start anything or change
    // the mode, which is still voice.
    screen.recording()->_onRecPointerUp();
    QCOMPARE(screen.recordMode(), QStringLiteral("voice"));
    composer._switchRecordMode();
    QCOMPARE(screen.recordMode(), QStringLiteral("circle"));
    composer._switchRecordMode();
    QCOMPARE(screen.recordMode(), QStringLiteral("voice"));
    // Takes the failing sources away again, so they do not outlast this test.
    setCaptureSources(nullptr);
}

TAVO_TEST_GUILESS_MAIN(TestFormatController)
#include "tst_format_controller.moc"
