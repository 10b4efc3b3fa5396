// The conversation page over a chat of 10,000 messages, next to a plain ListView of the same
// texts in Text delegates, each side in a process of its own started by this one (the same
// binary with --side screen|plain), one after the other, several rounds.
//
// The chat is a group of five people in an offline session whose model is filled directly (no
// server, no database): 10,000 messages, a third of them the user's own, every fifth formatted
// (bold, italic, code, a link), every sixth a reply, every fourth with reactions, every seventh
// of three lines, the others one sentence of varying length. Nobody is signed in to a server: the
// banner reads "Требуется вход" and history requests answer at once with nothing.
//
// Each side measures:
//   open:   from the moment the page (or the plain list) is made to the first swapped frame that
//           draws the newest message inside the viewport; beside the wall time, the CPU time the
//           process spent meanwhile (all its threads: the software rasteriser's too), which a
//           busy machine disturbs less;
//   scroll: frameSwapped intervals while the list moves towards the top at 2,000 px/s (its
//           position set from the clock before each frame) for --seconds s: median, p95, max and
//           frames over 33 ms;
//   RSS:    VmRSS after the page has settled minus VmRSS just before it was made.
// The harness prints the medians over the rounds and the machine's load average, and checks the
// goals: open at most 2 x the plain list's and under 250 ms; scroll p95 at most 1.5 x the plain
// list's; added RSS at most 1.5 x the plain list's and at most 30 MiB.
//
// Run it under Xvfb with QSG_RENDER_LOOP=basic:
//   QSG_RENDER_LOOP=basic xvfb-run -a -s "-screen 0 1280x800x24" bench_conversation [--rounds N]
//       [--seconds S] [--shot FILE.png] [--dark] [--sketch]
// --shot saves the screen side's opened page (one extra, uncounted start; with --side, that
// side's). For a look at one side: bench_conversation --side screen|plain|sketch.
// TAVO_BENCH_DEBUG=1 prints when the page was made, each frame until the newest message is drawn
// (with where the newest row stands) and how many rows were made for it, and once settled how
// many objects and items the page holds;
// TAVO_BENCH_CHAT=<unknown id> opens the page without history and prints the time to its first
// frame, the memory that alone adds and the page's objects and items; TAVO_BENCH_ICON_FONT=1 registers
// the icon font before the window is made (as a program does that registers its fonts before its
// first frame), so that the page's first icon does not change the font database.
// TAVO_BENCH_BY_FILE=1 loads the page from its file when it opens, as the program loads it: the
// first open then also reads the types of everything the page names.
// TAVO_BENCH_WARM=1 first shows one of each kind of thing the page draws (flat and rounded
// anti-aliased rectangles, text and an emoji), on both sides, as a program's window has drawn them
// before a chat opens: the GL programs of those materials are then made before the clock starts,
// once per window, and are not counted in the open or its memory.
// TAVO_BENCH_CONTENT=<kinds> keeps only the listed kinds of what the texts carry besides
// themselves (format, reply, react; comma-separated, "none" for texts alone), to tell the page's
// own cost from that of drawing the formatting, reply headers and reaction chips the plain list
// does not draw.
// --sketch adds a third side: the page's first frame drawn by plain items that do nothing (the
// app bar, the banner, the bubbles with their formatting, replies, chips, times and ticks, the
// composer), the least a page of Qt Quick items can cost to show that frame; --side sketch runs it
// alone.
// TAVO_BENCH_PERF_CTL=<fifo> writes "enable" and "disable" to that fifo around the open, so that
// `perf record -D -1 --control fifo:<fifo>` samples the open alone.

#include "bench_stats.h"
#include "chat_words.h"
#include "quick_frames.h"
#include "app/tavo_app.h"
#include "ui/icon_font.h"
#include "contracts/model.pb.h"
#include "media/voice_recorder.h"
#include "screens/conversation/chat_screen.h"
#include "session/session.h"
#include "store/prefs_store.h"
#include "store/secure_store.h"
#include "ui/icon_font.h"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(TavoPlugin)

namespace tavo {

// Fills the session's model directly.
struct SessionTestAccess {
    TavoSession &s;
    void signIn(qint64 id)
    {
        v1::Account me;
        me.set_id(id);
        me.set_display_name("Я");
        s._me = me;
    }
    void addChat(const v1::Chat &chat) { s._chats.insert(chat.id(), chat); }
    void addMember(qint64 chatId, const ChatMemberInfo &member) { s._members[chatId].append(member); }
    void addMessage(const v1::Message &message) { s._messages[message.chat_id()].insert(message.seq(), message); }
    void addReactions(const v1::MessageReactions &r) { s._reactions[r.chat_id()].insert(r.seq(), r); }
    void filled()
    {
        s._allMessagesChanged();
        s.notify();
    }
};

} // namespace tavo

using bench::itemAt;
using bench::nextFrame;
using bench::processCpuMs;
using bench::loadAverage;
using bench::percentile;
using bench::sentence;
using bench::settle;
using namespace tavo;

namespace {

constexpr qint64 kMe = 1;
constexpr qint64 kChat = 500;
constexpr int kMessages = 10000;
constexpr double kSpeed = 2000; // px/s

// The texts of the chat, oldest first, and the entities of the formatted ones.
QString textOf(int i)
{
    if (i % 7 == 0)
        return sentence(i, 6) + QLatin1Char('\n') + sentence(i + 1, 9) + QLatin1Char('\n') + sentence(i + 2, 4);
    return sentence(i, 3 + (i * 13) % 22);
}

constexpr qint64 kStartSeconds = 1765000000;

// What the texts carry besides themselves: formatting, replies, reactions.
struct ContentKinds {
    bool formatted = true;
    bool replies = true;
    bool reactions = true;
};

// TAVO_BENCH_CONTENT names the kinds kept (all three by default).
ContentKinds contentKinds()
{
    if (!qEnvironmentVariableIsSet("TAVO_BENCH_CONTENT"))
        return {};
    const QByteArrayList content = qgetenv("TAVO_BENCH_CONTENT").split(',');
    return {content.contains("format"), content.contains("reply"), content.contains("react")};
}

void fill(TavoSession &session)
{
    SessionTestAccess a{session};
    a.signIn(kMe);
    v1::Chat chat;
    chat.set_id(kChat);
    chat.set_type(v1::CHAT_TYPE_GROUP);
    chat.set_title("Дача 2026");
    chat.set_last_seq(kMessages);
    chat.set_member_count(5);
    a.addChat(chat);
    const char *const names[] = {"Я", "Борис Петров", "Вера", "Глеб Смирнов", "Дарья"};
    for (qint64 id = 1; id <= 5; ++id)
        a.addMember(kChat, ChatMemberInfo{id, QStringLiteral("user%1").arg(id), QString::fromUtf8(names[id - 1]), 0,
                                          id == 2});
    const auto [formatted, replies, reactions] = contentKinds();
    for (int i = 1; i <= kMessages; ++i) {
        v1::Message m;
        m.set_chat_id(kChat);
        m.set_seq(i);
        m.set_sender_id(i % 3 == 0 ? kMe : 2 + i % 4);
        m.set_client_msg_id("3f2504e0-4f89-41d3-9a0c-" + std::to_string(100000000000 + i));
        m.set_kind(v1::MESSAGE_KIND_TEXT);
        const QString text = textOf(i);
        m.set_text(text.toStdString());
        m.mutable_created_at()->set_seconds(kStartSeconds + i * 47);
        if (i % 5 == 0 && formatted) {
            const auto add = [&m](const char *type, int offset, int length, const char *value = "") {
                v1::Entity *e = m.add_entities();
                e->set_type(type);
                e->set_offset(quint32(offset));
                e->set_length(quint32(length));
                e->set_value(value);
            };
            const int first = int(text.indexOf(QLatin1Char(' ')));
            add("bold", 0, first > 0 ? first : 1);
            if (text.size() > 20) {
                add("italic", first + 1, 5);
                add("code", 12, 6);
                add("text_link", int(text.size()) - 6, 5, "https://example.org/page");
            }
        }
        if (i % 6 == 0 && i > 3 && replies)
            m.set_reply_to_seq(i - 3);
        a.addMessage(m);
        if (i % 4 == 0 && reactions) {
            v1::MessageReactions r;
            r.set_chat_id(kChat);
            r.set_seq(i);
            const char *const emoji[] = {"👍", "❤️", "🔥"};
            for (int g = 0; g <= i % 3; ++g) {
                v1::ReactionGroup *group = r.add_groups();
                group->set_emoji(emoji[g]);
                for (qint64 who = 1; who <= 1 + (i + g) % 4; ++who)
                    group->add_account_ids(who);
            }
            a.addReactions(r);
        }
    }
    a.filled();
}

// What one bubble of the chat above shows, ready to draw.
struct SketchRow {
    bool mine = false;
    QString time;
    bool styled = false; // text is styled markup
    QString text;
    QString reply; // the replied-to text on one line; empty without a reply
    QStringList reactions;
};

// The sketch's rows, one role per field.
class SketchRows : public QAbstractListModel
{
public:
    enum Role { Mine = Qt::UserRole + 1, Time, Styled, Text, Reply, Reactions };
    explicit SketchRows(std::vector<SketchRow> rows) : _rows(std::move(rows)) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= _rows.size())
            return {};
        const SketchRow &row = _rows[size_t(index.row())];
        switch (role) {
        case Mine: return row.mine;
        case Time: return row.time;
        case Styled: return row.styled;
        case Text: return row.text;
        case Reply: return row.reply;
        case Reactions: return row.reactions;
        default: return {};
        }
    }
    QHash<int, QByteArray> roleNames() const override
    {
        return {{Mine, "mine"}, {Time, "time"}, {Styled, "styled"}, {Text, "text"}, {Reply, "reply"},
                {Reactions, "reactions"}};
    }

private:
    std::vector<SketchRow> _rows;
};

std::vector<SketchRow> sketchRows()
{
    const auto [formatted, replies, reactions] = contentKinds();
    std::vector<SketchRow> rows;
    rows.reserve(kMessages);
    for (int i = 1; i <= kMessages; ++i) {
        const QString text = textOf(i);
        SketchRow row;
        row.mine = i % 3 == 0;
        row.time = QDateTime::fromSecsSinceEpoch(kStartSeconds + i * 47).toLocalTime().toString(QStringLiteral("HH:mm"));
        row.styled = i % 5 == 0 && formatted;
        if (row.styled) {
            // The same runs as the chat's entities: bold, italic, code and a link.
            enum : int { Bold = 1, Italic = 2, Code = 4, Link = 8 };
            std::vector<int> style(size_t(text.size()), 0);
            const auto mark = [&](int offset, int length, int flag) {
                for (int k = std::max(0, offset); k < std::min(int(text.size()), offset + length); ++k)
                    style[size_t(k)] |= flag;
            };
            const int first = int(text.indexOf(QLatin1Char(' ')));
            mark(0, first > 0 ? first : 1, Bold);
            if (text.size() > 20) {
                mark(first + 1, 5, Italic);
                mark(12, 6, Code);
                mark(int(text.size()) - 6, 5, Link);
            }
            QString html;
            for (int k = 0; k < int(text.size()); ++k) {
                const int f = style[size_t(k)];
                const QString ch = text.at(k) == QLatin1Char('\n') ? QStringLiteral("<br>")
                                                                  : QString(text.at(k)).toHtmlEscaped();
                static const struct {
                    int flag;
                    const char *open;
                    const char *close;
                } tags[] = {{Link, "<a href=\"https://example.org/page\">", "</a>"},
                            {Bold, "<b>", "</b>"},
                            {Italic, "<i>", "</i>"},
                            {Code, "<tt>", "</tt>"}};
                QString open;
                QString close;
                for (const auto &tag : tags) {
                    if (f & tag.flag) {
                        open += QLatin1String(tag.open);
                        close.prepend(QLatin1String(tag.close));
                    }
                }
                html += open + ch + close;
            }
            row.text = html;
        } else {
            row.text = text;
        }
        if (i % 6 == 0 && i > 3 && replies)
            row.reply = textOf(i - 3).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (i % 4 == 0 && reactions) {
            const char *const emoji[] = {"👍", "❤️", "🔥"};
            for (int g = 0; g <= i % 3; ++g)
                row.reactions.append(QString::fromUtf8(emoji[g]) + QLatin1Char(' ')
                                     + QString::number(1 + (i + g) % 4));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

const char *const kDocument = R"(
import QtQuick
import QtQuick.Controls
import Tavo

ApplicationWindow {
    id: window
    width: 1000
    height: 720
    visible: true
    color: benchTheme.surface
    property bool opened: false
    Loader {
        id: loader
        objectName: "loader"
        anchors.fill: parent
        active: window.opened
        sourceComponent: benchSide === "screen" ? screen : benchSide === "sketch" ? sketch : plain
    }
    // TAVO_BENCH_WARM=1: the kinds of things the page draws, shown once before the open.
    // Made only then: without it, neither side lays out any text before the open.
    Loader {
        active: benchWarm && !window.opened
        sourceComponent: Item {
            Rectangle { width: 8; height: 8; color: "#808080" }
            Rectangle { x: 12; width: 24; height: 24; radius: 8; antialiasing: true; color: "#3390ec" }
            Text { x: 40; text: "Aa \u{1F44D}"; font.pixelSize: 15 }
        }
    }
    Component {
        id: screen
        ChatScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }
    }
    // The page's first frame drawn by plain items that do nothing: the app bar, the banner, the
    // bubbles with their formatting, reply headers, chips, times and ticks, and the composer.
    // What it costs is the least any page of Qt Quick items can cost to show that frame. (A
    // styled Text has no monospace run: the code runs are drawn in the text's own face.)
    Component {
        id: sketch
        Rectangle {
            color: "#E4E9EE"
            Rectangle {
                id: bar
                width: parent.width
                height: 56
                color: benchTheme.surface
                Icon { x: 14; y: 16; name: "arrow_back"; color: benchTheme.onSurface }
                Text {
                    x: 98
                    y: 8
                    text: "Дача 2026"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: benchTheme.onSurface
                }
                Text { x: 98; y: 32; text: "5 участников"; font.pixelSize: 13; color: benchTheme.onSurfaceVariant }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 24
                    Icon { name: "call"; color: benchTheme.onSurface }
                    Icon { name: "videocam"; color: benchTheme.onSurface }
                    Icon { name: "more_vert"; color: benchTheme.onSurface }
                }
            }
            Rectangle {
                id: banner
                y: bar.height
                width: parent.width
                height: 28
                color: benchTheme.surfaceContainerHighest
                Row {
                    anchors.centerIn: parent
                    spacing: 8
                    Icon { name: "lock"; size: 16; color: benchTheme.onSurfaceVariant }
                    Text { text: "Требуется вход"; font.pixelSize: 12; color: benchTheme.onSurfaceVariant }
                }
            }
            ListView {
                objectName: "messageList"
                y: banner.y + banner.height
                x: 12
                width: parent.width - 24
                height: composer.y - y
                model: benchRows
                clip: true
                topMargin: 12
                bottomMargin: 12
                Component.onCompleted: positionViewAtEnd()
                delegate: Item {
                    id: row
                    required property bool mine
                    required property string time
                    required property bool styled
                    required property string text
                    required property string reply
                    required property var reactions
                    readonly property real maxWidth: ListView.view.width * 0.75 - 24
                    width: ListView.view.width
                    height: bubble.height + 4
                    Rectangle {
                        id: bubble
                        x: row.mine ? row.width - width : 0
                        y: 2
                        width: content.width + 24
                        height: content.height + 12
                        radius: 16
                        color: row.mine ? "#EFFDDE" : "white"
                        Column {
                            id: content
                            x: 12
                            y: 6
                            spacing: 4
                            width: Math.max(Math.min(body.implicitWidth, row.maxWidth), time.implicitWidth + 18,
                                            replyHeader.item ? Math.min(replyHeader.item.implicitWidth, row.maxWidth) : 0)
                            Loader {
                                id: replyHeader
                                active: row.reply !== ""
                                visible: active
                                width: parent.width
                                sourceComponent: Rectangle {
                                    implicitWidth: replyArrow.implicitWidth + replyText.implicitWidth + 12
                                    height: replyText.implicitHeight + 6
                                    radius: 8
                                    color: "#12000000"
                                    Text {
                                        id: replyArrow
                                        x: 6
                                        anchors.baseline: replyText.baseline
                                        text: "↩ "
                                        font.family: "DejaVu Sans"
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: benchTheme.onSurface
                                    }
                                    Text {
                                        id: replyText
                                        x: replyArrow.x + replyArrow.implicitWidth
                                        y: 3
                                        width: parent.width - x - 6
                                        text: row.reply
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        font.pixelSize: 12
                                        font.weight: Font.Medium
                                        color: benchTheme.onSurface
                                    }
                                }
                            }
                            Text {
                                id: body
                                width: Math.min(implicitWidth, row.maxWidth)
                                text: row.text
                                textFormat: row.styled ? Text.StyledText : Text.PlainText
                                wrapMode: Text.Wrap
                                font.pixelSize: 15
                                color: benchTheme.onSurface
                                linkColor: benchTheme.primary
                            }
                            Loader {
                                active: row.reactions.length > 0
                                visible: active
                                sourceComponent: Row {
                                    spacing: 6
                                    Repeater {
                                        model: row.reactions
                                        Rectangle {
                                            required property string modelData
                                            width: chip.implicitWidth + 16
                                            height: 24
                                            radius: 12
                                            color: "#1A3390EC"
                                            Text {
                                                id: chip
                                                anchors.centerIn: parent
                                                text: parent.modelData
                                                font.pixelSize: 13
                                                color: benchTheme.onSurface
                                            }
                                        }
                                    }
                                    Rectangle {
                                        width: 24
                                        height: 24
                                        radius: 12
                                        color: "#14000000"
                                        Icon {
                                            anchors.centerIn: parent
                                            name: "add_reaction"
                                            size: 16
                                            color: benchTheme.onSurfaceVariant
                                        }
                                    }
                                }
                            }
                            Row {
                                anchors.right: parent.right
                                spacing: 3
                                Text {
                                    id: time
                                    text: row.time
                                    font.pixelSize: 11
                                    color: benchTheme.onSurfaceVariant
                                }
                                Icon { visible: row.mine; name: "done"; size: 14; color: benchTheme.onSurfaceVariant }
                            }
                        }
                    }
                }
            }
            Rectangle {
                id: composer
                y: parent.height - height
                width: parent.width
                height: 64
                color: "#F5F7F9"
                Icon { x: 24; y: 20; name: "sentiment_satisfied_alt"; color: benchTheme.onSurfaceVariant }
                Icon { x: 72; y: 20; name: "attach_file"; color: benchTheme.onSurfaceVariant }
                Rectangle {
                    x: 108
                    y: 10
                    width: parent.width - 220
                    height: 44
                    radius: 22
                    color: benchTheme.surface
                    Text {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Сообщение"
                        font.pixelSize: 15
                        color: benchTheme.onSurfaceVariant
                    }
                }
                Icon { x: parent.width - 96; y: 21; name: "mic_none"; size: 22; color: benchTheme.onSurfaceVariant }
                Rectangle {
                    x: parent.width - 60
                    y: 8
                    width: 48
                    height: 48
                    radius: 24
                    color: benchTheme.primary
                    Icon { anchors.centerIn: parent; name: "mic"; color: "white" }
                }
            }
        }
    }
    Component {
        id: plain
        ListView {
            objectName: "messageList"
            model: benchTexts
            clip: true
            spacing: 8
            topMargin: 12
            bottomMargin: 12
            Component.onCompleted: positionViewAtEnd()
            delegate: Text {
                required property string modelData
                x: 12
                width: ListView.view.width * 0.75
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: benchTheme.onSurface
            }
        }
    }
}
)";

struct Side {
    double openMs = 0;
    double openCpuMs = 0;
    double p50 = 0;
    double p95 = 0;
    double max = 0;
    int slow = 0;
    int frames = 0;
    double rssMiB = 0;
    double rssAnonMiB = 0;
};

// Brackets a stretch for `perf record --control fifo:...` when TAVO_BENCH_PERF_CTL names the fifo.
void perfControl(const char *command)
{
    const QByteArray fifo = qgetenv("TAVO_BENCH_PERF_CTL");
    if (fifo.isEmpty())
        return;
    if (FILE *out = std::fopen(fifo.constData(), "w")) {
        std::fprintf(out, "%s\n", command);
        std::fclose(out);
    }
}

// The newest row is made, visible and inside the viewport.
bool newestDrawn(QQuickWindow *window)
{
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
    if (!list || list->property("count").toInt() != kMessages)
        return false;
    QQuickItem *item = itemAt(list, kMessages - 1);
    if (!item || !item->isVisible() || item->height() <= 0)
        return false;
    const qreal top = item->mapToItem(list, QPointF()).y();
    return top >= -1 && top + item->height() <= list->height() + 1;
}

int runSide(const QString &side, double seconds, const QString &shot, bool dark)
{
    MemoryPrefsStore prefs;
    MemorySecureStore secure;
    PrefsStore::setShared(&prefs);
    auto session = std::make_unique<TavoSession>(std::make_unique<PrefsTavoStore>(&prefs, &secure));
    QStringList texts;
    std::unique_ptr<SketchRows> rows;
    if (side == QLatin1String("screen")) {
        fill(*session);
    } else if (side == QLatin1String("sketch")) {
        rows = std::make_unique<SketchRows>(sketchRows());
    } else {
        texts.reserve(kMessages);
        for (int i = 1; i <= kMessages; ++i)
            texts.append(textOf(i));
    }

    // The page's side draws with the program's fonts, set up as the program's start sets them.
    if (side != QLatin1String("plain"))
        installAppFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (qEnvironmentVariableIsSet("TAVO_BENCH_ICON_FONT"))
        IconFont::family();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QVariantMap theme =
        TavoAppController::buildTheme(dark ? TavoAppController::Brightness::dark : TavoAppController::Brightness::light,
                                      QColor::fromRgba(0xFF3390EC), true)
            .toMap();
    engine.rootContext()->setContextProperty(QStringLiteral("benchTheme"), theme);
    engine.rootContext()->setContextProperty(QStringLiteral("benchSession"), session.get());
    // TAVO_BENCH_CHAT=<id> opens another chat (an unknown one: the page without history).
    engine.rootContext()->setContextProperty(QStringLiteral("benchChatId"),
                                             qEnvironmentVariableIntValue("TAVO_BENCH_CHAT") ? qint64(qEnvironmentVariableIntValue("TAVO_BENCH_CHAT")) : kChat);
    engine.rootContext()->setContextProperty(QStringLiteral("benchTexts"), texts);
    engine.rootContext()->setContextProperty(QStringLiteral("benchRows"), rows.get());
    engine.rootContext()->setContextProperty(QStringLiteral("benchSide"), side);
    engine.rootContext()->setContextProperty(QStringLiteral("benchWarm"), qEnvironmentVariableIsSet("TAVO_BENCH_WARM"));
    QByteArray document(kDocument);
    if (side == QLatin1String("screen") && qEnvironmentVariableIsSet("TAVO_BENCH_BY_FILE"))
        document.replace("ChatScreen { theme: benchTheme; session: benchSession; chatId: benchChatId }",
                         "Loader { Component.onCompleted: setSource(\"qrc:/qt/qml/Tavo/ChatScreen.qml\", "
                         "{ theme: benchTheme, session: benchSession, chatId: benchChatId }) }");
    engine.loadData(document);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // As the program does once its first screen is up, the faces of formatted text open in idle
    // turns before the page is opened, and whether the machine records is found on a worker.
    if (side != QLatin1String("plain"))
        preloadFontFaces(window);
    if (side == QLatin1String("screen"))
        VoiceRecorder::checkSupportAhead();
    settle(window, 500);

    // Open.
    const double rssBefore = bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);
    const double anonBefore = bench::statusMiB(QCoreApplication::applicationPid(), "RssAnon:").value_or(0);
    bool drawn = false;
    QElapsedTimer open;
    const double cpuBefore = processCpuMs();
    double firstFrameMs = -1;
    double firstFrameCpuMs = -1;
    const auto check = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (firstFrameMs < 0) {
            firstFrameMs = double(open.nsecsElapsed()) / 1e6;
            firstFrameCpuMs = processCpuMs() - cpuBefore;
            // The page without history is measured to its first frame.
            if (qEnvironmentVariableIsSet("TAVO_BENCH_CHAT"))
                perfControl("disable");
        }
        if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG")) {
            auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
            QQuickItem *newest = list ? itemAt(list, kMessages - 1) : nullptr;
            std::fprintf(stderr,
                         "frame at %.2f ms (rss-mib %.2f): list height %.0f, newest row %s at %.0f, height %.0f\n",
                         double(open.nsecsElapsed()) / 1e6,
                         bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore,
                         list ? list->height() : -1.0, newest ? "made" : "not made",
                         newest ? newest->mapToItem(list, QPointF()).y() : 0.0, newest ? newest->height() : 0.0);
        }
        if (!drawn && newestDrawn(window)) {
            drawn = true;
            if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG")) {
                auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
                auto *content = list ? list->property("contentItem").value<QQuickItem *>() : nullptr;
                std::fprintf(stderr, "rows made: %d\n", content ? int(content->childItems().size()) : 0);
            }
            std::printf("open-ms %.2f\nopen-cpu-ms %.2f\n", double(open.nsecsElapsed()) / 1e6,
                        processCpuMs() - cpuBefore);
            perfControl("disable");
        }
    });
    perfControl("enable");
    open.start();
    window->setProperty("opened", true);
    if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"))
        std::fprintf(stderr, "made in %.2f ms, rss-mib %.2f\n", double(open.nsecsElapsed()) / 1e6,
                     bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore);
    if (qEnvironmentVariableIsSet("TAVO_BENCH_CHAT")) {
        settle(window, 1500);
        const auto [objects, items] = bench::loadedObjects(window, qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"));
        std::printf("empty-page first-frame-ms %.2f first-frame-cpu-ms %.2f rss-mib %.2f objects %d items %d\n",
                    firstFrameMs, firstFrameCpuMs,
                    bench::rssMiB(QCoreApplication::applicationPid()).value_or(0) - rssBefore, objects, items);
        return 0;
    }
    while (!drawn && open.elapsed() < 20000) {
        window->update();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    QObject::disconnect(check);
    if (!drawn) {
        std::fprintf(stderr, "%s: the newest message was not drawn\n", qPrintable(side));
        return 1;
    }
    settle(window, 1000);
    if (qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG")) {
        const auto [objects, items] = bench::loadedObjects(window, qEnvironmentVariableIsSet("TAVO_BENCH_DEBUG"));
        std::fprintf(stderr, "the page holds %d objects, %d of them items\n", objects, items);
    }
    const double rssAfter = bench::rssMiB(QCoreApplication::applicationPid()).value_or(0);
    std::printf("rss-mib %.2f\n", rssAfter - rssBefore);
    // Of that, the anonymous pages: the heap, and the software rasteriser's textures and shaders.
    std::printf("rss-anon-mib %.2f\n",
                bench::statusMiB(QCoreApplication::applicationPid(), "RssAnon:").value_or(0) - anonBefore);
    if (!shot.isEmpty()) {
        window->grabWindow().save(shot);
        return 0;
    }

    // Scroll towards the top at 2,000 px/s.
    auto *list = window->findChild<QQuickItem *>(QStringLiteral("messageList"));
    const qreal startY = list->property("contentY").toReal();
    const std::vector<double> intervals = bench::scrollUp(window, list, kSpeed, seconds);
    std::printf("scroll-frames %zu\n", intervals.size());
    std::printf("scroll-p50 %.2f\nscroll-p95 %.2f\nscroll-max %.2f\n", percentile(intervals, 0.5),
                percentile(intervals, 0.95), intervals.empty() ? 0 : *std::max_element(intervals.begin(), intervals.end()));
    std::printf("scroll-slow %d\n", int(std::count_if(intervals.begin(), intervals.end(), [](double ms) { return ms > 33; })));
    std::printf("scroll-px %.0f\n", startY - list->property("contentY").toReal());
    std::fflush(stdout);
    session->dispose();
    return 0;
}

std::optional<Side> runChild(const QString &side, double seconds, bool dark)
{
    QStringList args{QStringLiteral("--side"), side, QStringLiteral("--seconds"), QString::number(seconds)};
    if (dark)
        args << QStringLiteral("--dark");
    std::optional<std::map<QString, double>> values = bench::runSide(args);
    if (!values)
        return std::nullopt;
    Side s;
    s.openMs = (*values)[QStringLiteral("open-ms")];
    s.openCpuMs = (*values)[QStringLiteral("open-cpu-ms")];
    s.rssMiB = (*values)[QStringLiteral("rss-mib")];
    s.rssAnonMiB = (*values)[QStringLiteral("rss-anon-mib")];
    s.p50 = (*values)[QStringLiteral("scroll-p50")];
    s.p95 = (*values)[QStringLiteral("scroll-p95")];
    s.max = (*values)[QStringLiteral("scroll-max")];
    s.slow = int((*values)[QStringLiteral("scroll-slow")]);
    s.frames = int((*values)[QStringLiteral("scroll-frames")]);
    return s;
}

Side medianOf(const std::vector<Side> &runs)
{
    const auto mid = [&runs](auto field) {
        std::vector<double> v;
        for (const Side &s : runs)
            v.push_back(double(s.*field));
        return bench::median(v);
    };
    Side out;
    out.openMs = mid(&Side::openMs);
    out.openCpuMs = mid(&Side::openCpuMs);
    out.p50 = mid(&Side::p50);
    out.p95 = mid(&Side::p95);
    out.max = mid(&Side::max);
    out.slow = int(mid(&Side::slow));
    out.frames = int(mid(&Side::frames));
    out.rssMiB = mid(&Side::rssMiB);
    out.rssAnonMiB = mid(&Side::rssAnonMiB);
    return out;
}

void printSide(const char *name, const Side &s)
{
    std::printf("  %-28s %9.1f %9.1f %8.2f %8.2f %8.2f %7d %7d %9.1f\n", name, s.openMs, s.openCpuMs, s.p50, s.p95,
                s.max, s.slow, s.frames, s.rssMiB);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const bench::Arguments args(app.arguments());
    const QString side = args.text(QStringLiteral("side"));
    const QString shot = args.text(QStringLiteral("shot"));
    const int rounds = int(args.number(QStringLiteral("rounds"), 5, 1));
    const double seconds = args.number(QStringLiteral("seconds"), 8, 0.5);
    const bool dark = args.has(QStringLiteral("dark"));
    const bool withSketch = args.has(QStringLiteral("sketch"));
    if (!side.isEmpty())
        return runSide(side, seconds, shot, dark);
    if (!shot.isEmpty())
        return runSide(QStringLiteral("screen"), seconds, shot, dark);
    bench::noteRenderLoop();

    const QString loadBefore = loadAverage();
    // A first, uncounted round of each side warms the disk cache and the shader caches alike.
    runChild(QStringLiteral("plain"), 1, dark);
    runChild(QStringLiteral("screen"), 1, dark);
    if (withSketch)
        runChild(QStringLiteral("sketch"), 1, dark);
    std::vector<Side> plainRuns;
    std::vector<Side> screenRuns;
    std::vector<Side> sketchRuns;
    for (int round = 0; round < rounds; ++round) {
        const std::optional<Side> plain = runChild(QStringLiteral("plain"), seconds, dark);
        const std::optional<Side> screen = runChild(QStringLiteral("screen"), seconds, dark);
        if (!plain || !screen)
            return 1;
        plainRuns.push_back(*plain);
        screenRuns.push_back(*screen);
        if (withSketch) {
            const std::optional<Side> sketch = runChild(QStringLiteral("sketch"), seconds, dark);
            if (!sketch)
                return 1;
            sketchRuns.push_back(*sketch);
        }
    }
    const Side plain = medianOf(plainRuns);
    const Side screen = medianOf(screenRuns);

    std::printf("\nConversation of %d messages, 1000x720 window, %d rounds, scrolling up at %.0f px/s for up to %.1f s "
                "(render loop: %s); medians over the rounds\n",
                kMessages, rounds, kSpeed, seconds,
                qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP", QStringLiteral("default"))));
    std::printf("  %-28s %9s %9s %8s %8s %8s %7s %7s %9s\n", "", "open ms", "open CPU", "p50 ms", "p95 ms", "max ms",
                ">33 ms", "frames", "+RSS MiB");
    printSide("plain ListView, Text rows", plain);
    printSide("ChatScreen", screen);
    if (withSketch)
        printSide("its first frame, plain items", medianOf(sketchRuns));
    const double openRatio = plain.openMs > 0 ? screen.openMs / plain.openMs : 0;
    const double openCpuRatio = plain.openCpuMs > 0 ? screen.openCpuMs / plain.openCpuMs : 0;
    const double scrollRatio = plain.p95 > 0 ? screen.p95 / plain.p95 : 0;
    const double rssRatio = plain.rssMiB > 0 ? screen.rssMiB / plain.rssMiB : 0;
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("  open: %.2f x the plain list's (goal <= 2: %s), %.1f ms (goal < 250: %s)\n", openRatio,
                verdict(openRatio <= 2), screen.openMs, verdict(screen.openMs < 250));
    std::printf("  open CPU time: %.2f x the plain list's\n", openCpuRatio);
    std::printf("  load average before / after the rounds: %s / %s\n", qPrintable(loadBefore), qPrintable(loadAverage()));
    std::printf("  scroll p95: %.2f x the plain list's (goal <= 1.5: %s)\n", scrollRatio, verdict(scrollRatio <= 1.5));
    std::printf("  added RSS: %.2f x the plain list's (goal <= 1.5: %s), %.1f MiB (goal <= 30: %s)\n", rssRatio,
                verdict(rssRatio <= 1.5), screen.rssMiB, verdict(screen.rssMiB <= 30));
    const QString sketchAnon =
        withSketch ? QStringLiteral(", plain items %1 MiB").arg(medianOf(sketchRuns).rssAnonMiB, 0, 'f', 1) : QString();
    std::printf("  of the added RSS, anonymous pages (heap, the rasteriser's textures and shaders): "
                "plain list %.1f MiB, page %.1f MiB%s\n",
                plain.rssAnonMiB, screen.rssAnonMiB, qPrintable(sketchAnon));
    if (withSketch && plain.openMs > 0 && plain.rssMiB > 0) {
        const Side sketch = medianOf(sketchRuns);
        std::printf("  the same first frame of plain items: open %.2f x the plain list's, added RSS %.2f x\n",
                    sketch.openMs / plain.openMs, sketch.rssMiB / plain.rssMiB);
    }
    return 0;
}
