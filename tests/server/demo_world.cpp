// The demo world: plain loops over fixed tables of names, titles and texts. Times are counted back
// from one "now" by fixed rules, so two fills differ in their times only when their "now" does.
// Messages are stored with the stateful mode's own pieces (state_util.h), so the update streams
// hold exactly what a client that sent and read them would have left there.

#include "demo_world.h"

#include "extra_world.h"
#include "state_handlers.h"
#include "state_util.h"

#include "text/links.h"

#include "contracts/calls.pb.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace tavo::testserver {

using namespace tavo::v1;
using namespace detail;

namespace {

// Times are milliseconds throughout. The 64-bit type matters for products such as 60 * kDay, which
// is 5,184,000,000 and would not fit in 32 bits.
constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kHour = 60 * kMinute;
constexpr int64_t kDay = 24 * kHour;

// The chats that make the list scroll: private chats, then groups, then channels.
constexpr int kPrivateChats = 90;
// Must not exceed topics times cities: the city of group g is kCities[g / 19], taken without a
// wrap, so g = 189 gives the last city, index 9, and g = 190 would read past the table.
constexpr int kGroups = 190;
// Two kinds of channel for each of the 10 cities. A 21st channel would wrap to the first city and
// repeat the username of the 11th.
constexpr int kChannels = 20;
// 300 in all. The activity shuffle in fillDemo multiplies by 197, so this total must share no
// factor with 197, or two chats would get the same rank.
constexpr int kFillerChats = kPrivateChats + kGroups + kChannels;
// The first news channels carry comment threads under their posts, in discussion groups.
constexpr int kThreadChannels = 3;
constexpr std::array<const char *, 4> kCommentTexts{
    "Спасибо, полезно!",
    "А подробности будут?",
    "Согласен с предыдущим",
    "Интересно, ждём продолжения",
};
// The first chats by latest activity whose last messages fall in the last hours.
constexpr int kRecentChats = 15;
// Of the 45 most recent chats, every third has messages the demo account has not read.
constexpr int kUnreadWindow = 45;
// The long chat to scroll through; only its newest messages are in the update streams, the rest
// come with the history pages, as from a server that does not replay a long past to a new device.
constexpr int kLongChatMessages = 10000;
constexpr int kLongChatInStreams = 200;

struct FirstName {
    const char *name;
    const char *latin;
    bool female;
};

constexpr std::array<FirstName, 16> kFirstNames{{
    {"Иван", "ivan", false},      {"Мария", "maria", true},      {"Алексей", "alexey", false},
    {"Ольга", "olga", true},      {"Дмитрий", "dmitry", false},  {"Елена", "elena", true},
    {"Сергей", "sergey", false},  {"Наталья", "natalia", true},  {"Михаил", "mikhail", false},
    {"Татьяна", "tatiana", true}, {"Андрей", "andrey", false},   {"Ирина", "irina", true},
    {"Николай", "nikolay", false}, {"Светлана", "svetlana", true}, {"Павел", "pavel", false},
    {"Юлия", "yulia", true},
}};

struct Surname {
    const char *male;
    const char *female;
    const char *latin;
};

constexpr std::array<Surname, 6> kSurnames{{
    {"Петров", "Петрова", "petrov"},     {"Смирнов", "Смирнова", "smirnov"},
    {"Кузнецов", "Кузнецова", "kuznetsov"}, {"Попов", "Попова", "popov"},
    {"Васильев", "Васильева", "vasiliev"}, {"Новиков", "Новикова", "novikov"},
}};

// 16 first names times 6 surnames make 96 people. The private chats take person(0) to person(89),
// so with fewer than 90 pairs one person would get two private chats.
constexpr int kPeople = int(kFirstNames.size() * kSurnames.size());

struct City {
    const char *name;
    const char *latin;
};

constexpr std::array<City, 10> kCities{{
    {"Москва", "moscow"}, {"Казань", "kazan"}, {"Самара", "samara"}, {"Пермь", "perm"}, {"Тверь", "tver"},
    {"Томск", "tomsk"},   {"Омск", "omsk"},    {"Сочи", "sochi"},    {"Уфа", "ufa"},    {"Тула", "tula"},
}};

// 19 topics in 10 cities: the 190 groups.
constexpr std::array<const char *, 19> kGroupTopics{
    "Книжный клуб", "Бег по утрам", "Родительский чат", "Соседи по дому", "Настолки",
    "Фотокружок", "Английский по вторникам", "Походы выходного дня", "Велосипедисты", "Кулинария",
    "Шахматы", "Йога", "Волонтёры", "Выпускники", "Дачники",
    "Рыбалка", "Киноклуб", "Хор", "Рабочие вопросы",
};

constexpr std::array<const char *, 12> kPrivateTexts{
    "Привет! Как дела?",        "Созвонимся вечером?",     "Спасибо!",
    "Посмотри документ, когда будет минутка", "Во сколько встречаемся?", "Ок, договорились",
    "Завтра в силе?",           "Хорошего дня!",           "С днём рождения! 🎉",
    "Скинь, пожалуйста, адрес", "Я на месте, ты где?",     "Фото с выходных 😄",
};

constexpr std::array<const char *, 7> kOwnTexts{
    "Да, всё в силе", "Буду через 10 минут", "Отлично, спасибо!", "Давай завтра",
    "Скинул адрес в личку", "Договорились 👍", "Перезвоню через час",
};

constexpr std::array<const char *, 13> kGroupTexts{
    "Кто идёт в субботу?",         "Выложили фото со встречи",       "Напоминаю про взносы до пятницы",
    "Всем привет!",                "Перенесли на 19:00",             "Есть свободное место, кто хочет?",
    "Спасибо всем, было здорово!", "Голосуем в опросе выше",         "Кто может подвезти?",
    "Ссылку на встречу закрепил",  "Добро пожаловать новым участникам!", "Отличная идея 👍",
    "Встречаемся у главного входа",
};

constexpr std::array<const char *, 7> kChannelTexts{
    "Главное за день", "Анонс выходных", "Погода на завтра: +18, без осадков",
    "Открыта регистрация на фестиваль", "Дайджест недели", "Новый выпуск подкаста уже вышел",
    "Пробки на въезде в центр — планируйте маршрут",
};

// What the contact writes, in turn.
constexpr std::array<const char *, 8> kWriterTexts{
    "Ты тут? 👋",
    "Как тебе демо?",
    "Это сообщение пришло вживую, без перезагрузки",
    "Загляни в избранное — там твои заметки",
    "Кстати, у тебя пропущенный звонок от меня 🙂",
    "Ещё одно — счётчик непрочитанных растёт",
    "Попробуй найти кого-нибудь по @username",
    "Пиши, если что!",
};

// Indexes wrap round the table, so callers pass running counters of any size: pick(kOwnTexts, 9)
// gives entry 9 % 7 = 2. The table must not be empty, as its size is the divisor.
const char *pick(const auto &table, int index) { return table[size_t(index) % table.size()]; }

QString text(const char *utf8) { return QString::fromUtf8(utf8); }

// Fills one server's world; every chat and message goes through the stateful mode's pieces.
class Filler {
public:
    // Keeps references to the server and its state, so both must outlive the filler. The one
    // `_now` is fixed here, and fillDemo counts its ages from it.
    Filler(TestServer &server, int64_t nowMs) : _server(server), _world(server.state()), _now(nowMs) {}

    int64_t now() const { return _now; }

    // An empty password is replaced by a fresh token that is not returned, so such an account
    // serves as a party to chats and not for signing in by password. The username also makes the
    // e-mail address.
    int64_t account(const QString &username, const QString &displayName, const QString &password,
                    const QString &bio = {})
    {
        const auto id = createAccount(_server, username + QStringLiteral("@tavo.example"), username, displayName,
                                      password.isEmpty() ? newToken() : password);
        Q_ASSERT(id);
        if (!bio.isEmpty())
            _world.accounts.at(*id).account.set_bio(str(bio));
        return *id;
    }

    // A new chat made at `createdAtMs`, set up by `setup` and then announced to its members.
    ChatRecord &chat(ChatType type, const QString &title, const std::vector<int64_t> &members, int64_t createdAtMs,
                     const std::function<void(Chat &)> &setup = {})
    {
        // Creation time, setup and the favourites entry come before announceChat, so the
        // announcement is made from a chat that already has its username, description and flags.
        // For favourites the first member is the owner, so the member list must not be empty
        // there.
        ChatRecord &chat = newChat(_world, type, title, members);
        setTime(chat.chat.mutable_created_at(), createdAtMs);
        if (setup)
            setup(chat.chat);
        if (type == CHAT_TYPE_FAVORITES)
            _world.favorites[members.front()] = chat.chat.id();
        announceChat(_server, chat);
        return chat;
    }

    // A text message sent at `atMs`, in the members' streams.
    int64_t post(ChatRecord &chat, int64_t senderId, const QString &body, int64_t atMs)
    {
        Message message;
        message.set_kind(MESSAGE_KIND_TEXT);
        message.set_text(str(body));
        return send(chat, senderId, std::move(message), atMs);
    }

    // Any message (kind and content set) sent at `atMs`; recorded in the members' streams unless
    // `inStreams` is false (then a client finds it only in the history pages).
    int64_t send(ChatRecord &chat, int64_t senderId, Message message, int64_t atMs, bool inStreams = true)
    {
        message.set_sender_id(senderId);
        // storeMessage gives the message its number. The time is set afterwards, and the stored
        // copy is replaced under that number before fanOut, so the history and the update streams
        // carry the same backdated time.
        Message stored = storeMessage(_world, chat, std::move(message));
        setTime(stored.mutable_created_at(), atMs);
        Message &kept = chat.messages[stored.seq()];
        kept = std::move(stored);
        if (inStreams)
            fanOut(_server, chat, kept, false);
        return kept.seq();
    }

    // The accounts' reactions to a message (one each, as setReaction leaves them), in the
    // members' streams.
    void react(ChatRecord &chat, int64_t seq, const std::vector<std::pair<int64_t, QString>> &byAccount)
    {
        MessageReactions &reactions = _world.extra.reactions[{chat.chat.id(), seq}];
        reactions.set_chat_id(chat.chat.id());
        reactions.set_seq(seq);
        for (const auto &[accountId, emoji] : byAccount) {
            // One group per emoji: two accounts sending 👍 end up as one group with two ids, and a
            // different emoji opens a new group. The account is appended without a check, so a
            // caller must list each account once per message.
            ReactionGroup *group = nullptr;
            for (ReactionGroup &candidate : *reactions.mutable_groups())
                if (candidate.emoji() == str(emoji))
                    group = &candidate;
            if (!group) {
                group = reactions.add_groups();
                group->set_emoji(str(emoji));
            }
            group->add_account_ids(accountId);
        }
        Update update;
        update.set_kind(UPDATE_KIND_REACTIONS);
        update.set_chat_id(chat.chat.id());
        *update.mutable_reactions() = reactions;
        toMembers(_server, chat, std::move(update));
    }

    // A file kept by the media storage routes under this id.
    void storeFile(const QString &fileId, const QByteArray &body)
    {
        _world.blobs.insert(QStringLiteral("/media/") + fileId, body);
    }

    // The account has read the chat up to `seq`, as updateReadState leaves it.
    void markRead(ChatRecord &chat, int64_t accountId, int64_t seq)
    {
        // The position is set, not raised, so a smaller seq would move the account back. Reading
        // implies delivery, hence the same number in both fields.
        ReadState &state = chat.readStates[accountId];
        state.set_chat_id(chat.chat.id());
        state.set_account_id(accountId);
        state.set_read_seq(seq);
        state.set_delivered_seq(seq);
        Update update;
        update.set_kind(UPDATE_KIND_READ_STATE);
        update.set_chat_id(chat.chat.id());
        *update.mutable_read_state() = state;
        for (const int64_t member : chat.members)
            record(_server, member, update, false);
    }

    // One account's view of a call. A call that both sides should see takes two entries with the
    // same call id, the peer swapped and `outgoing` reversed, as call 1 has.
    void call(int64_t accountId, int64_t callId, int64_t chatId, int64_t peerId, bool outgoing, CallType type,
              CallEndReason reason, int64_t durationMs, int64_t atMs)
    {
        CallHistoryEntry entry;
        entry.set_call_id(callId);
        entry.set_chat_id(chatId);
        entry.set_outgoing(outgoing);
        entry.set_type(type);
        entry.set_reason(reason);
        entry.set_duration_ms(durationMs);
        entry.set_created_at_ms(atMs);
        entry.set_peer_id(peerId);
        entry.set_is_group(false);
        addCallHistoryEntry(_server, accountId, entry);
    }

    // Works in one direction, so a mutual contact takes two calls. The list keeps the order in
    // which contacts were added.
    void addContact(int64_t accountId, int64_t contactId) { _world.extra.contacts[accountId].push_back(contactId); }

    ServerState &world() { return _world; }

private:
    TestServer &_server;
    ServerState &_world;
    int64_t _now;
};

// A text with its formatting written inline, the way a person would type it in a note:
// **bold**, __italic__, ~~strikethrough~~, `code`, ||spoiler|| and [text](address) for a link.
// Markers do not nest. Offsets count UTF-16 units, as entities do.
struct Styled {
    // The text with the markers taken out; entity offsets refer to this string and not to the
    // marked one.
    QString text;
    std::vector<Entity> entities;
};

// One pass over the input: i walks the marked text while out.text grows without markers, so its
// size at a match is the entity's offset. In the demo account's question about replies, the bold
// word "ответы" gets offset 11 and length 6, and i jumps from 11 to 21, past both markers.
Styled styled(const QString &marked)
{
    // No marker is the start of another, so the order of the table does not matter. A new marker
    // that is half of a double one would have to come after it.
    static const std::array<std::pair<const char *, const char *>, 5> kPairs{{
        {"**", "bold"}, {"__", "italic"}, {"~~", "strikethrough"}, {"||", "spoiler"}, {"`", "code"},
    }};
    Styled out;
    const auto add = [&out](const char *type, qsizetype offset, qsizetype length, const QString &value = {}) {
        Entity entity;
        entity.set_type(type);
        entity.set_offset(uint32_t(offset));
        entity.set_length(uint32_t(length));
        if (!value.isEmpty())
            entity.set_value(str(value));
        out.entities.push_back(entity);
    };
    qsizetype i = 0;
    while (i < marked.size()) {
        bool matched = false;
        for (const auto &[marker, type] : kPairs) {
            const QString m = QString::fromLatin1(marker);
            if (!QStringView(marked).mid(i).startsWith(m))
                continue;
            // The search starts after the opening marker, so the marker cannot close itself.
            // Without a closing one no other pair matches either, and the characters are copied as
            // plain text.
            const qsizetype end = marked.indexOf(m, i + m.size());
            if (end < 0)
                continue;
            // Copied unparsed, which is why markers do not nest: a marker of another kind inside
            // stays in the text as typed.
            const QString inner = marked.mid(i + m.size(), end - i - m.size());
            add(type, out.text.size(), inner.size());
            out.text += inner;
            i = end + m.size();
            matched = true;
            break;
        }
        if (matched)
            continue;
        if (marked.at(i) == QLatin1Char('[')) {
            const qsizetype middle = marked.indexOf(QStringLiteral("]("), i);
            // A link needs "](" and a later ")"; if either is missing, end is -1 and the bracket
            // is copied as a plain character. The address stops at the first ")", so it cannot
            // contain one.
            const qsizetype end = middle < 0 ? -1 : marked.indexOf(QLatin1Char(')'), middle);
            if (end > 0) {
                const QString inner = marked.mid(i + 1, middle - i - 1);
                add("text_link", out.text.size(), inner.size(), marked.mid(middle + 2, end - middle - 2));
                out.text += inner;
                i = end + 1;
                continue;
            }
        }
        out.text += marked.at(i++);
    }
    return out;
}

// Numbers from 1 up mark a reply; the default 0 leaves the field unset. Entities are taken as
// given, so the text must be the one their offsets were counted in.
Message textMessage(const Styled &content, int64_t replyToSeq = 0)
{
    Message message;
    message.set_kind(MESSAGE_KIND_TEXT);
    message.set_text(str(content.text));
    for (const Entity &entity : content.entities)
        *message.add_entities() = entity;
    if (replyToSeq > 0)
        message.set_reply_to_seq(replyToSeq);
    return message;
}

// The pictures of the emoji set: round faces in six colours, drawn here, stored as PNG.
struct DemoEmoji {
    const char *name;
    const char *tags;
    QRgb color;
    int mood; // -1 sad, 0 flat, 1 smile, 2 wide smile
};

constexpr std::array<DemoEmoji, 6> kEmoji{{
    {"Солнце", "солнце,радость", 0xFFFFC83D, 2},  {"Лайм", "зелёный,ок", 0xFF7BC950, 1},
    {"Слива", "фиолетовый", 0xFF8B6CE7, 0},        {"Апельсин", "оранжевый,привет", 0xFFF09A4B, 1},
    {"Вишня", "красный,грусть", 0xFFE05B5B, -1},   {"Море", "синий,спокойствие", 0xFF3390EC, 2},
}};

QByteArray emojiPicture(const DemoEmoji &emoji)
{
    QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the corners around the circle must be cleared first.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(emoji.color));
    painter.drawEllipse(QRectF(4, 4, 88, 88));
    painter.setBrush(QColor(40, 30, 30));
    painter.drawEllipse(QRectF(30, 32, 10, 14));
    painter.drawEllipse(QRectF(56, 32, 10, 14));
    QPen mouth(QColor(40, 30, 30), 5, Qt::SolidLine, Qt::RoundCap);
    // The face and eyes are fills without an outline; the mouth is the reverse, a stroke with a
    // round-capped pen and no fill.
    painter.setPen(mouth);
    painter.setBrush(Qt::NoBrush);
    // Arc angles are sixteenths of a degree, counter-clockwise from three o'clock. Starting at 20
    // degrees and spanning 140 takes the top of the ellipse, a frown; starting at 200 takes the
    // bottom, a smile. Mood 2 differs from mood 1 by an ellipse 6 pixels higher.
    if (emoji.mood == 0)
        painter.drawLine(QPointF(34, 66), QPointF(62, 66));
    else if (emoji.mood < 0)
        painter.drawArc(QRectF(30, 60, 36, 24), 20 * 16, 140 * 16);
    else
        painter.drawArc(QRectF(28, emoji.mood > 1 ? 40 : 46, 40, 30), 200 * 16, 140 * 16);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The buffer has to be open for writing before save, and it puts the PNG straight into the
    // array that is returned.
    image.save(&buffer, "PNG");
    return bytes;
}

// Index 0 becomes demo-emoji-1. The stored file, the set's item, the entity value and the custom
// reaction take their id from here, so they stay in step.
QString emojiFileId(int index) { return QStringLiteral("demo-emoji-%1").arg(index + 1); }

// The long chat: texts in turn, some on several lines, some formatted.
constexpr std::array<const char *, 16> kLongChatTexts{
    "Доброе утро всем!",
    "Кто сегодня дежурит?",
    "Я, до обеда",
    "Напоминаю: **собрание в четверг** в 18:30",
    "Фото со вчерашней встречи выложил в альбом",
    "Список на выходные:\n— палатки\n— котелок\n— запасные батарейки",
    "Отличная идея 👍",
    "__Кажется__, мы это уже обсуждали",
    "Команда для сборки: `cmake --build build -j2`",
    "Итог голосования — ||переносим на субботу||",
    "Подробности в [заметке](https://tavo.example/notes/42)",
    "Спасибо!",
    "Кто может подменить меня в пятницу?",
    "Давайте так:\n1. утром созвон\n2. днём встреча\n3. вечером итоги",
    "Ок",
    "~~Встреча в 17:00~~ Встреча в 18:00",
};

constexpr std::array<const char *, 6> kLongChatReplies{
    "Согласен", "А можно подробнее?", "Да, помню", "Записал", "Тоже так думаю", "Уточню и отпишусь",
};

constexpr std::array<const char *, 5> kReactionEmoji{"👍", "❤️", "😂", "🔥", "👏"};

// How long before "now" the last message of the chat of this activity rank came: the first
// kRecentChats within the last hours, then one every 7 hours back (about 12 weeks in all).
int64_t lastMessageAge(int rank)
{
    // Rank 0 is 5 minutes old and rank 14 is 5 + 14 * 23 = 327 minutes, just under the 6 hours of
    // rank 15, so the order does not turn back at the seam. Rank 299 comes to 6 + 284 * 7 = 1994
    // hours, about 83 days.
    if (rank < kRecentChats)
        return (5 + rank * 23) * kMinute;
    return 6 * kHour + int64_t(rank - kRecentChats) * 7 * kHour;
}

} // namespace

const DemoSignIn &demoAccountSignIn()
{
    // A function-local static, so the returned reference stays valid, and fillDemo and demoBanner
    // work from the same credentials.
    static const DemoSignIn account{QStringLiteral("demo"), QStringLiteral("demo@tavo.example"),
                                    QStringLiteral("Demo-Pass-2024")};
    return account;
}

const DemoSignIn &secondAccountSignIn()
{
    static const DemoSignIn account{QStringLiteral("anna"), QStringLiteral("anna@tavo.example"),
                                    QStringLiteral("Anna-Pass-2024")};
    return account;
}

DemoWorld fillDemo(TestServer &server, int64_t nowMs)
{
    // Zero or a negative nowMs means the current clock. Pass a fixed value to get the same times
    // on each fill.
    Filler fill(server, nowMs > 0 ? nowMs : QDateTime::currentMSecsSinceEpoch());
    const int64_t now = fill.now();
    DemoWorld out;

    // ---- Accounts
    out.demo = fill.account(demoAccountSignIn().username, QStringLiteral("Алекс Демин"), demoAccountSignIn().password);
    out.contact = fill.account(secondAccountSignIn().username, QStringLiteral("Анна Соколова"),
                               secondAccountSignIn().password, QStringLiteral("Пишу каждые полминуты 🙂"));
    out.strangerUsername = QStringLiteral("boris");
    out.stranger = fill.account(out.strangerUsername, QStringLiteral("Борис Ветров"), {},
                                QStringLiteral("Найдите меня по @boris и добавьте в контакты"));
    std::vector<int64_t> people;
    people.reserve(kPeople);
    for (int i = 0; i < kPeople; ++i) {
        // The first name changes fastest: i = 17 takes entry 1 of both tables, giving
        // maria_smirnova. Each pair occurs once in the 96 steps, so the usernames do not repeat.
        const FirstName &first = kFirstNames[size_t(i) % kFirstNames.size()];
        const Surname &last = kSurnames[size_t(i) / kFirstNames.size()];
        const QString username = QString::fromLatin1(first.latin) + QLatin1Char('_') + QString::fromLatin1(last.latin)
                               + (first.female ? QStringLiteral("a") : QString());
        people.push_back(fill.account(username, text(first.name) + QLatin1Char(' ')
                                                    + text(first.female ? last.female : last.male), {}));
    }
    // Wraps past 96, so formulas such as i * 7 + 3 can be passed as they are; different indexes
    // may then mean the same person.
    const auto person = [&people](int index) { return people[size_t(index) % people.size()]; };

    // ---- The contact's chat: some history, read; the writer adds to it later
    ChatRecord &contactChat = fill.chat(CHAT_TYPE_PRIVATE, {}, {out.demo, out.contact}, now - 10 * kDay);
    out.contactChat = contactChat.chat.id();
    // Set long before the group exists, because the contact's message below already builds the
    // invite link from it. The invite is stored under the same token further down.
    out.inviteToken = QStringLiteral("demo-qt-club");

    // ---- An emoji set of boris's, published; both demo and the contact installed it
    {
        ExtraWorld &extra = fill.world().extra;
        const int64_t setId = extra.nextEmojiSetId++;
        EmojiSet &set = extra.emojiSets[setId];
        set.set_id(setId);
        set.set_owner_id(out.stranger);
        set.set_name(str(QStringLiteral("Смайлики Бориса")));
        set.set_published(true);
        // Must equal out.emojiSetToken set below, from which the banner makes the set's link.
        set.set_install_token("demo-emoji-set");
        for (size_t i = 0; i < kEmoji.size(); ++i) {
            EmojiItem *item = set.add_items();
            item->set_id(extra.nextEmojiId++);
            item->set_set_id(setId);
            item->set_file_id(str(emojiFileId(int(i))));
            item->set_name(str(text(kEmoji[i].name)));
            item->set_tags(str(text(kEmoji[i].tags)));
            item->set_animated(false);
            // The picture is stored under the id the item names; without it the item would point
            // at a file that was not stored.
            fill.storeFile(emojiFileId(int(i)), emojiPicture(kEmoji[i]));
        }
        extra.installedSets[out.demo].insert(setId);
        extra.installedSets[out.contact].insert(setId);
        out.emojiSet = setId;
        out.emojiSetToken = QStringLiteral("demo-emoji-set");
    }

    // ---- What a conversation shows: formatting, replies, reactions, a file, custom emoji
    {
        // This section falls between 6 hours and 5 hours 51 minutes ago, before the posts at 3
        // hours. Posts are made in time order, since numbers follow the order of the calls and not
        // the times given.
        const int64_t at = now - 6 * kHour;
        const int64_t intro = fill.send(contactChat, out.contact,
                                        textMessage(styled(QStringLiteral(
                                            "Смотри, что умеет текст: **жирный**, __курсив__, ~~зачёркнутый~~, "
                                            "`моноширинный`, ||спойлер|| и [ссылка](https://tavo.example/help)"))),
                                        at);
        const int64_t question = fill.send(contactChat, out.demo,
                                           textMessage(styled(QStringLiteral("Здорово! А **ответы** работают?")), intro),
                                           at + 3 * kMinute);
        const int64_t answer = fill.send(contactChat, out.contact,
                                         textMessage(styled(QStringLiteral("Работают — это ответ на твой вопрос. "
                                                                           "И реакции тоже, нажми на любую")),
                                                     question),
                                         at + 5 * kMinute);
        // The file: a short text document stored in the clear.
        const QByteArray agenda = QStringLiteral("Программа встречи\n\n18:30 — сбор\n18:45 — доклад про QML\n"
                                                 "19:30 — вопросы\n20:00 — чай\n").toUtf8();
        fill.storeFile(QStringLiteral("demo-file-1"), agenda);
        Message file;
        file.set_kind(MESSAGE_KIND_DOCUMENT);
        Attachment *attachment = file.mutable_attachment();
        attachment->set_file_id("demo-file-1");
        attachment->set_name(str(QStringLiteral("Программа встречи.txt")));
        attachment->set_mime("text/plain");
        // Size in bytes, counted after conversion to UTF-8, where a Cyrillic letter takes two.
        attachment->set_size(agenda.size());
        attachment->set_key("");
        const int64_t document = fill.send(contactChat, out.contact, std::move(file), at + 7 * kMinute);
        // Custom emoji: one U+FFFC each, covered by a "custom_emoji" entity naming the picture.
        Styled emoji;
        emoji.text = QStringLiteral("Мои новые эмодзи: ");
        for (int i : {0, 1, 5}) {
            Entity entity;
            entity.set_type("custom_emoji");
            // Measured before the character is appended: the lead text has 18 units, so the three
            // entities sit at 18, 19 and 20.
            entity.set_offset(uint32_t(emoji.text.size()));
            entity.set_length(1);
            entity.set_value(str(emojiFileId(i)));
            emoji.entities.push_back(entity);
            emoji.text += QChar(0xFFFC);
        }
        const int64_t ownEmoji = fill.send(contactChat, out.demo, textMessage(emoji), at + 9 * kMinute);
        fill.react(contactChat, intro, {{out.demo, QStringLiteral("🔥")}});
        fill.react(contactChat, answer, {{out.demo, QStringLiteral("👍")}, {out.contact, QStringLiteral("👍")}});
        fill.react(contactChat, document, {{out.demo, QStringLiteral("❤️")}});
        // A reaction by custom emoji is the file id behind a "custom:" prefix, where an ordinary
        // one is the emoji itself.
        fill.react(contactChat, ownEmoji, {{out.contact, QStringLiteral("custom:") + emojiFileId(0)}});
    }
    fill.post(contactChat, out.contact, QStringLiteral("Привет! Я буду писать тебе сюда каждые полминуты"), now - 3 * kHour);
    fill.post(contactChat, out.demo, QStringLiteral("Привет, Анна! Посмотрим, как это выглядит"), now - 3 * kHour + 2 * kMinute);
    fill.post(contactChat, out.contact, QStringLiteral("Вот приглашение в наш клуб: ") + demoInviteLink(out),
              now - 2 * kHour);
    // Comes before the demo account's thanks, so the contact has read all but the newest message,
    // which stays unread on the contact's side.
    fill.markRead(contactChat, out.contact, contactChat.chat.last_seq());
    // The inner post runs first and its number is the read position, so the demo account ends up
    // to date.
    fill.markRead(contactChat, out.demo,
                  fill.post(contactChat, out.demo, QStringLiteral("Спасибо, загляну!"), now - 1 * kHour));

    // ---- Favourites
    ChatRecord &favorites = fill.chat(CHAT_TYPE_FAVORITES, {}, {out.demo}, now - 30 * kDay);
    out.favorites = favorites.chat.id();
    fill.post(favorites, out.demo, QStringLiteral("Список дел: купить билеты, позвонить в банк, забрать посылку"),
              now - 2 * kDay);
    fill.markRead(favorites, out.demo,
                  fill.post(favorites, out.demo, QStringLiteral("Идея: включить тёмную тему по расписанию"),
                            now - 5 * kHour));

    // ---- A group of the contact's that the demo account joins by its invite link
    ChatRecord &group = fill.chat(CHAT_TYPE_GROUP, QStringLiteral("Клуб любителей Qt"),
                                  {out.contact, person(1), person(2), person(3)}, now - 40 * kDay, [](Chat &chat) {
                                      chat.set_description(str(QStringLiteral("Обсуждаем Qt, QML и всё вокруг")));
                                  });
    // The demo account is not a member yet; the invite stored below is its way in.
    out.inviteGroup = group.chat.id();
    fill.post(group, person(1), QStringLiteral("Кто смотрел доклад про QML?"), now - 26 * kHour);
    fill.post(group, out.contact, QStringLiteral("Я! Выложу слайды"), now - 25 * kHour);
    fill.post(group, person(2), QStringLiteral("Ждём 🙂"), now - 20 * kHour);
    InviteInfo invite;
    invite.set_chat_id(group.chat.id());
    invite.set_token(str(out.inviteToken));
    setTime(invite.mutable_created_at(), now - 30 * kHour);
    invite.set_revoked(false);
    invite.set_uses(0);
    fill.world().groups.chats[group.chat.id()].invites[invite.token()] = invite;

    // ---- A public channel that takes join requests (its owner decides them)
    out.approvalChannelUsername = QStringLiteral("insiders_club");
    // The stranger comes first and writes the posts. The demo account is absent, so it can send a
    // join request.
    std::vector<int64_t> channelMembers{out.stranger};
    for (int i = 10; i < 15; ++i)
        channelMembers.push_back(person(i));
    ChatRecord &channel = fill.chat(CHAT_TYPE_CHANNEL, QStringLiteral("Клуб по заявкам"), channelMembers,
                                    now - 60 * kDay, [&out](Chat &chat) {
                                        chat.set_username(str(out.approvalChannelUsername));
                                        chat.set_description(str(QStringLiteral(
                                            "Вступление по заявке: администратор одобряет вручную")));
                                        chat.set_is_public(true);
                                        chat.set_join_requests_required(true);
                                    });
    out.approvalChannel = channel.chat.id();
    fill.post(channel, out.stranger, QStringLiteral("Добро пожаловать! Здесь только участники по заявкам"), now - 3 * kDay);
    fill.post(channel, out.stranger, QStringLiteral("Завтра — закрытый эфир для участников"), now - 1 * kDay);

    // ---- The demo account's own channel, with something on every card of its settings
    {
        out.ownChannelUsername = QStringLiteral("alex_notes");
        std::vector<int64_t> members{out.demo};
        // Persons 60 to 83, 24 subscribers. The people used below for rights, reactions and
        // suggestions (60 to 66) come from this range.
        for (int i = 60; i < 84; ++i)
            members.push_back(person(i));
        ChatRecord &own = fill.chat(CHAT_TYPE_CHANNEL, QStringLiteral("Заметки Алекса"), members, now - 45 * kDay,
                                    [&out](Chat &chat) {
                                        chat.set_username(str(out.ownChannelUsername));
                                        chat.set_description(str(QStringLiteral(
                                            "Короткие заметки о Qt, QML и настольных приложениях")));
                                        chat.set_is_public(true);
                                        chat.set_join_requests_required(true);
                                    });
        out.ownChannel = own.chat.id();
        GroupChatState &state = fill.world().groups.chats[own.chat.id()];
        // Subscribers joined over the last weeks, one or two a day lately; an editor and a moderator.
        for (size_t i = 0; i < members.size(); ++i)
            state.joinedAtMs[members[i]] = now - 45 * kDay + int64_t(i) * (i < 8 ? 4 * kDay : 15 * kHour);
        state.rights[person(60)] = Rights::polls;
        state.rights[person(61)] = Rights::removeMembers;
        state.unsubscribed = 3;
        // History: a post every other day or so, two with reactions.
        static constexpr std::array<const char *, 8> kOwnPosts{
            "Канал открыт: здесь будут короткие заметки о Qt и QML",
            "Заметка 1: свойства QML связываются сами — не пересчитывайте их вручную",
            "Заметка 2: длинные списки — ListView и модель на C++, без Repeater",
            "Заметка 3: тяжёлое — в корутинах, интерфейс не ждёт",
            "Вопрос к подписчикам: о чём написать дальше? Предлагайте публикации",
            "Заметка 4: тесты окон — на настоящем окне, без таймеров",
            "Заметка 5: каждое сообщение об ошибке — понятным текстом",
            "Спасибо, что читаете! Завтра — разбор вопросов",
        };
        int64_t lastPost = 0;
        for (size_t k = 0; k < kOwnPosts.size(); ++k) {
            // Posts go forward in steps of two days: k = 0 is 14 days 14 hours ago and k = 7 is 14
            // hours ago, so all eight lie in the past.
            lastPost = fill.post(own, out.demo, text(kOwnPosts[k]), now - (15 - 2 * int64_t(k)) * kDay + 10 * kHour);
            if (k == 1 || k == 6)
                fill.react(own, lastPost, {{person(62), QStringLiteral("👍")}, {person(63), QStringLiteral("🔥")},
                                           {person(64), QStringLiteral("👍")}});
        }
        fill.markRead(own, out.demo, lastPost);
        // Waiting posts: two suggested by subscribers, two scheduled by the owner.
        GroupWorld &groups = fill.world().groups;
        // Takes a fresh id from the shared counter at each call, so suggested and scheduled posts
        // do not share one. It only builds the post; the caller decides which map holds it.
        const auto pending = [&groups](int64_t author, const QString &body, int64_t createdAt, int64_t publishAt) {
            PendingPost post;
            post.id = groups.nextPostId++;
            post.authorId = author;
            post.kind = MESSAGE_KIND_TEXT;
            post.text = str(body);
            post.createdAtMs = createdAt;
            post.publishAtMs = publishAt;
            return post;
        };
        for (const PendingPost &post :
             {pending(person(65), QStringLiteral("Предлагаю заметку: как отлаживать привязки QML"), now - 20 * kHour, 0),
              pending(person(66), QStringLiteral("Расскажите про тёмную тему по расписанию"), now - 3 * kHour, 0)})
            state.suggested[post.id] = post;
        // The publish times lie ahead of `now`, by 22 hours and by 3 days; the suggested posts
        // above have 0, no time set.
        for (const PendingPost &post :
             {pending(out.demo, QStringLiteral("Разбор вопросов подписчиков"), now - 2 * kHour, now + 22 * kHour),
              pending(out.demo, QStringLiteral("Заметка 6: профилируйте первый кадр"), now - kHour, now + 3 * kDay)})
            state.scheduled[post.id] = post;
        // One person asks to join, another was banned.
        state.joinRequests[person(84)] = now - 5 * kHour;
        // Person 85 and the requester, person 84, are outside the subscribers' range. The ban's
        // time is the same 6 days ago as its log entry below.
        state.bans[person(85)] = ChannelBan{str(QStringLiteral("Реклама в комментариях")), out.demo, now - 6 * kDay};
        // The administration log of what happened above.
        const auto logged = [&](const char *action, int64_t target, int64_t at) {
            AdminLogEntry entry;
            entry.set_actor_id(out.demo);
            entry.set_actor_name(str(QStringLiteral("Алекс Демин")));
            entry.set_action(action);
            // 0 stands for an action on the channel as a whole and leaves the target empty. Any
            // other id must be a known account, or at() throws.
            if (target)
                entry.set_target(fill.world().accounts.at(target).account.username());
            setTime(entry.mutable_created_at(), at);
            state.adminLog.push_back(std::move(entry));
        };
        logged("chat_updated", 0, now - 44 * kDay);
        logged("member_role_changed", person(60), now - 30 * kDay);
        logged("member_role_changed", person(61), now - 21 * kDay);
        logged("banned", person(85), now - 6 * kDay);
    }

    // ---- The chats that make the list scroll
    std::vector<int64_t> privateChats;
    // One loop makes the three kinds: i from 0 to 89 private chats, 90 to 279 groups, 280 to 299
    // channels. For each it fixes the times, makes the chat, posts the messages and then sets the
    // read position, which depends on who wrote them.
    for (int i = 0; i < kFillerChats; ++i) {
        // 197 and 300 share no factor, so each rank from 0 to 299 comes up once: i = 1 gives 197,
        // i = 2 gives 94, i = 3 gives 291.
        const int rank = (i * 197) % kFillerChats; // a fixed shuffle of the activity order
        const int64_t lastAt = now - lastMessageAge(rank);
        // Ranks 0, 3, 6 and so on up to 42, which makes 15 unread chats.
        const bool unread = rank < kUnreadWindow && rank % 3 == 0;
        const int count = 1 + i % 4;
        const int64_t step = (7 + i % 13) * kMinute;
        // Counted back so that the last message lands exactly on lastAt. For i = 2 there are 3
        // messages 9 minutes apart, and the first is 18 minutes earlier.
        const int64_t firstAt = lastAt - (count - 1) * step;

        std::vector<int64_t> members;
        ChatType type = CHAT_TYPE_PRIVATE;
        QString title;
        ChatRecord *chat = nullptr;
        if (i < kPrivateChats) {
            // The demo account is first here but second in groups and channels; the sender rules
            // below rely on these places.
            members = {out.demo, person(i)};
            chat = &fill.chat(CHAT_TYPE_PRIVATE, {}, members, firstAt - kDay);
            privateChats.push_back(chat->chat.id());
        } else if (i < kPrivateChats + kGroups) {
            const int g = i - kPrivateChats;
            type = CHAT_TYPE_GROUP;
            // The topic changes fastest and the city every 19 groups: g = 20 is topic 1 in city 1,
            // so no two titles are equal.
            title = text(kGroupTopics[size_t(g) % kGroupTopics.size()]) + QStringLiteral(" · ")
                  + text(kCities[size_t(g) / kGroupTopics.size()].name);
            members = {person(i * 7 + 3), out.demo};
            for (int j = 0; j < 2 + i % 4; ++j) {
                const int64_t id = person(i * 11 + j * 17 + 5);
                // Different formulas can wrap to one person: for i = 111 the first member and the
                // one for j = 2 are both person 12. The check keeps an account from being listed
                // twice, so a group may get fewer members than were tried.
                if (std::find(members.begin(), members.end(), id) == members.end())
                    members.push_back(id);
            }
            chat = &fill.chat(type, title, members, firstAt - kDay);
        } else {
            const int c = i - kPrivateChats - kGroups;
            const City &city = kCities[size_t(c) % kCities.size()];
            const bool news = c < int(kCities.size());
            type = CHAT_TYPE_CHANNEL;
            title = (news ? QStringLiteral("Новости · ") : QStringLiteral("Афиша · ")) + text(city.name);
            // The first member writes the posts. The demo account is second, and the other three
            // are the ones who comment.
            members = {person(c * 5 + 40), out.demo, person(c * 5 + 41), person(c * 5 + 42), person(c * 5 + 43)};
            const QString username = (news ? QStringLiteral("news_") : QStringLiteral("afisha_"))
                                   + QString::fromLatin1(city.latin);
            chat = &fill.chat(type, title, members, firstAt - kDay, [&username](Chat &chat) {
                chat.set_username(str(username));
                chat.set_is_public(true);
            });
            if (c < kThreadChannels) {
                // Opened before the chat has posts, because the comment step below reads a thread
                // number from each post. The chat was already announced without a discussion,
                // hence the chatUpdated call that follows.
                openDiscussion(server, *chat);
                chatUpdated(server, *chat);
            }
        }

        int64_t lastOwn = 0;
        for (int k = 0; k < count; ++k) {
            const bool last = k == count - 1;
            const int64_t at = firstAt + k * step;
            const int textIndex = i * 7 + k * 3;
            int64_t sender = members.front();
            QString body;
            if (type == CHAT_TYPE_PRIVATE) {
                // The other person writes when i + k is even, otherwise the demo account. The
                // newest message of an unread chat goes to the other person in either case; if the
                // demo account wrote it, the read position would reach the end and nothing would
                // be left unread.
                sender = (i + k) % 2 == 0 || (unread && last) ? members[1] : out.demo;
                body = text(sender == out.demo ? pick(kOwnTexts, textIndex) : pick(kPrivateTexts, textIndex));
            } else if (type == CHAT_TYPE_GROUP) {
                sender = members[size_t(i * 3 + k * 5) % members.size()];
                // Same rule as in private chats; the first member of a group is a person from the
                // tables, not the demo account.
                if (unread && last && sender == out.demo)
                    sender = members.front();
                body = text(pick(kGroupTexts, textIndex));
            } else {
                body = text(pick(kChannelTexts, textIndex));
            }
            const int64_t seq = fill.post(*chat, sender, body, at);
            if (sender == out.demo)
                lastOwn = seq;
        }
        // A chat the demo account has read entirely, or up to its own last message.
        const int64_t readTo = unread ? lastOwn : chat->chat.last_seq();
        // An unread chat in which the demo account wrote nothing gets no read state. Such are the
        // unread channels and the unread chats with one message, for example i = 0 with rank 0.
        if (readTo > 0)
            fill.markRead(*chat, out.demo, readTo);
        ++out.fillerChats;
        // Comments under every post of a channel with a discussion, read by the demo account.
        if (ChatRecord *discussion = discussionOf(fill.world(), *chat)) {
            // Comments are stored in the discussion, so the messages being walked here are not
            // changed.
            for (const auto &[seq, message] : chat->messages) {
                const int64_t root = message.post_meta().thread_seq();
                const int64_t postAt = message.created_at().seconds() * 1000;
                // One to three comments: post 1 gets two, post 2 three, post 3 one.
                for (int k = 0; k < 1 + int(seq % 3); ++k) {
                    Message comment = textMessage(styled(text(pick(kCommentTexts, int(seq) + k))), root);
                    // Starts at member 2 and k stays below 3, so members 2, 3 and 4 comment, not
                    // the channel's writer or the demo account.
                    fill.send(*discussion, members[size_t(2 + k) % members.size()], std::move(comment),
                              postAt + (k + 1) * kMinute);
                }
            }
            fill.markRead(*discussion, out.demo, discussion->chat.last_seq());
        }
    }

    // ---- The long chat: a group with ten thousand messages, the newest some 40 minutes ago
    {
        std::vector<int64_t> members{person(20), out.demo};
        for (int j = 1; j < 6; ++j)
            members.push_back(person(20 + j * 7));
        const int64_t last = now - 40 * kMinute;
        const int64_t step = 5 * kMinute + 7 * 1000;
        // 9999 steps of 307 seconds are about 35.5 days, so the chat starts that long before its
        // newest message.
        const int64_t first = last - int64_t(kLongChatMessages - 1) * step;
        ChatRecord &chat = fill.chat(CHAT_TYPE_GROUP, QStringLiteral("Летопись клуба"), members, first - kDay,
                                     [](Chat &c) {
                                         c.set_description(str(QStringLiteral("Десять тысяч сообщений для прокрутки")));
                                     });
        out.longChat = chat.chat.id();
        for (int k = 0; k < kLongChatMessages; ++k) {
            // With k * 5 alone the same order of seven would repeat; the k / 3 term shifts it. For
            // k = 0 to 3 the senders are members 0, 5, 3 and 2.
            const int64_t sender = members[size_t(k * 5 + k / 3) % members.size()];
            const bool inStreams = k >= kLongChatMessages - kLongChatInStreams;
            // Read before sending, as a reply has to name an earlier number. It is the number this
            // message is expected to get, and the reactions below are filed under it.
            const int64_t seq = chat.chat.last_seq() + 1;
            // First true at k = 22, where k % 7 is 1 and the target lies 1 + 3 = 4 messages back.
            // The farthest is 1 + 18 = 19 back, so k > 20 guarantees that the target exists.
            const bool reply = k > 20 && k % 9 == 4;
            // The running number is put in front before styled parses the text, so entity offsets
            // already count it. Replies carry no number.
            Message message = reply
                ? textMessage(styled(text(pick(kLongChatReplies, k))), seq - 1 - (k % 7) * 3)
                : textMessage(styled(QStringLiteral("%1 · ").arg(k + 1) + text(pick(kLongChatTexts, k))));
            fill.send(chat, sender, std::move(message), first + k * step, inStreams);
            // Every 11th message gets k % 4 + 1 reactions. At k = 3 that is four, from members 3
            // to 6, with emoji indexes 0, 1, 1, 2: (r + 1) / 2 makes the second and third share a
            // group. Four is below the seven members, so no account reacts twice.
            if (k % 11 == 3) {
                std::vector<std::pair<int64_t, QString>> reactions;
                for (int r = 0; r <= k % 4; ++r)
                    reactions.emplace_back(members[size_t(k + r) % members.size()],
                                           text(pick(kReactionEmoji, k / 11 + (r + 1) / 2)));
                fill.react(chat, seq, reactions);
            }
        }
        fill.markRead(chat, out.demo, chat.chat.last_seq());
    }

    // ---- Contacts: six of the people with private chats, then the contact (the most recent)
    for (int i = 0; i < 6; ++i)
        fill.addContact(out.demo, person(i * 17));
    fill.addContact(out.demo, out.contact);
    fill.addContact(out.contact, out.demo);

    // ---- Calls: one missed (from the contact), two answered
    fill.call(out.demo, 1, out.contactChat, out.contact, false, CALL_TYPE_AUDIO, CALL_END_REASON_MISSED, 0,
              now - 12 * kMinute);
    fill.call(out.contact, 1, out.contactChat, out.demo, true, CALL_TYPE_AUDIO, CALL_END_REASON_MISSED, 0,
              now - 12 * kMinute);
    // privateChats[0] is the chat with person(0), since the loop above takes person(i) in order;
    // the chat id and the peer must name the same conversation. Calls 2 and 3 are recorded on the
    // demo account's side alone.
    fill.call(out.demo, 2, privateChats[0], person(0), true, CALL_TYPE_VIDEO, CALL_END_REASON_HUNG_UP, 7 * kMinute,
              now - kDay - 3 * kHour);
    fill.call(out.demo, 3, privateChats[1], person(1), false, CALL_TYPE_AUDIO, CALL_END_REASON_HUNG_UP,
              2 * kMinute, now - 4 * kDay);

    // ---- A web sign-in waiting for the demo account's confirmation
    DeviceInfo web;
    web.set_device_type("web");
    web.set_device_model("Firefox 115");
    web.set_os_version("Linux");
    web.set_client_version("1.0.43");
    // 7 * 24 * 3600 is a week in seconds. The returned token is kept so that demoQrLoginLink can
    // build the link to scan.
    out.qrLoginToken = openQrLogin(server, web, 7 * 24 * 3600, QStringLiteral("demo-web-sign-in"));
    return out;
}

QString demoInviteLink(const DemoWorld &world) { return QStringLiteral("tavo://join/") + world.inviteToken; }

QString demoProfileLink(const DemoWorld &world) { return QStringLiteral("tavo://u/") + world.strangerUsername; }

QString demoQrLoginLink(const DemoWorld &world)
{
    // Uses the first of the public hosts, so that list must not be empty.
    return QStringLiteral("https://") + publicWebHosts().first() + QStringLiteral("/login/") + world.qrLoginToken;
}

// Reads the filled world, so it is called after fillDemo; before that the tokens and usernames in
// its links would be empty.
QStringList demoBanner(const DemoWorld &world, std::chrono::milliseconds writerInterval)
{
    const auto signIn = [](const QString &label, const DemoSignIn &account) {
        return QStringLiteral("%1: %2 / %3 (or e-mail %4)").arg(label, account.username, account.password, account.email);
    };
    const qint64 ms = writerInterval.count();
    // 30000 is shown as "30 s", while 1500, not a whole number of seconds, is shown as "1500 ms".
    const QString every = ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
    return {
        signIn(QStringLiteral("demo account"), demoAccountSignIn()),
        signIn(QStringLiteral("second account"), secondAccountSignIn())
            + QStringLiteral(", a contact who writes to demo every ") + every,
        QStringLiteral("chats: %1 besides favourites, the contact's chat, a group of 10000 messages and a few to join")
            .arg(world.fillerChats),
        QStringLiteral("custom emoji set (installed): tavo://set/") + world.emojiSetToken,
        QStringLiteral("channel that takes join requests: @") + world.approvalChannelUsername,
        QStringLiteral("demo's own channel (suggested and scheduled posts, a join request, a ban): @")
            + world.ownChannelUsername,
        QStringLiteral("invite link: ") + demoInviteLink(world),
        QStringLiteral("profile link: ") + demoProfileLink(world),
        QStringLiteral("QR sign-in link: ") + demoQrLoginLink(world),
    };
}

// Takes the two ids it needs from the world. The lambda holds `this`, so the writer must stay at
// its address while the timer can fire. The timer gets its interval here but is not started.
DemoWriter::DemoWriter(TestServer &server, const DemoWorld &world, std::chrono::milliseconds interval)
    : _server(server), _chatId(world.contactChat), _senderId(world.contact)
{
    _timer.setInterval(interval);
    QObject::connect(&_timer, &QTimer::timeout, [this] { writeNext(); });
}

// One tick, one message: the texts repeat from the first after the eighth. A tick that finds no
// chat writes nothing and leaves the counter as it is, and the timer goes on.
void DemoWriter::writeNext()
{
    // The chat is gone when somebody deleted it through the server; then there is nobody to write to.
    if (!_server.state().chats.count(_chatId))
        return;
    postMessage(_server, _chatId, _senderId, text(pick(kWriterTexts, _written)));
    ++_written;
}

} // namespace tavo::testserver
