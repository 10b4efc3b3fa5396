/*
 * Keeps the look settings in one process-wide object and carries them to and from a single JSON
 * text in the preferences store. load takes the stored text through applyJson, which fills the
 * controller's public fields one after another. update, setChatBackground and resetToDefaults go
 * the other way: they change the fields, emit changed, then save the whole object again. The type
 * checks throw, and applyJson is where those exceptions end, so a bad member costs the rest of the
 * text but not the program. A caller that assigns a field directly must emit and save itself,
 * which update does for it.
 */
#include "theme/appearance.h"

#include "store/ordered_json.h"
#include "store/prefs_store.h"
#include "theme/power_saver.h"

#include <QColor>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <exception>

namespace tavo {

namespace {
// Lives in an unnamed namespace, so code elsewhere cannot name it and has to catch a base class.
class AppearanceDecodeError : public TavoError {
public:
    using TavoError::TavoError;
};

// Writes the shortest digits that read back as the same double, and keeps the text recognisable as
// a real: 16 becomes "16.0", 0.35 stays "0.35", and 1e+20 is left alone because its exponent
// already marks it.
QByteArray real(double v)
{
    QByteArray text = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan"))
        text += ".0";
    return text;
}

// These names are the stored form, and fromJson compares against this same function. Renaming one
// makes settings already stored under the old name read as standard.
const char *typeName(ChatBackgroundType type)
{
    switch (type) {
    case ChatBackgroundType::solid:
        return "solid";
    case ChatBackgroundType::gradient:
        return "gradient";
    case ChatBackgroundType::image:
        return "image";
    case ChatBackgroundType::standard:
        break;
    }
    return "standard";
}

// QJsonValue keeps a real with an integral value as an integer, so whether a member was written
// as an integer is read from the text itself.
bool isIntegerToken(const QByteArray &json, const char *member)
{
    // Anchored to the text right after the quoted name: a colon, then the number as it was typed.
    // From ": 4281569516," it captures 4281569516, which counts as an integer; from ": 4.0" it
    // captures 4.0, which does not.
    static const QRegularExpression anyNumber(QStringLiteral("^\\s*:\\s*(-?[0-9][0-9.eE+-]*)"));
    const QString text = QString::fromUtf8(json);
    const QString key = QLatin1Char('"') + QLatin1String(member) + QLatin1Char('"');
    const qsizetype at = text.indexOf(key);
    if (at < 0)
        return false;
    const QRegularExpressionMatch m = anyNumber.match(text.mid(at + key.size()));
    if (!m.hasMatch())
        return false;
    const QString token = m.captured(1);
    return !token.contains(QLatin1Char('.')) && !token.contains(QLatin1Char('e')) && !token.contains(QLatin1Char('E'));
}

// Every type check of the decoding goes through here. The throw leaves the members after the bad
// one unread.
void requireType(bool ok, const char *member)
{
    if (!ok)
        throw AppearanceDecodeError(QStringLiteral("оформление: неверный тип поля ") + QLatin1String(member));
}

// Takes any JSON number, cuts a fraction towards zero and keeps the low 32 bits: 4281569516 gives
// 0xFF3390EC and -1 gives 0xFFFFFFFF. The accent and own bubble colours are stricter and must be
// written as integers.
quint32 colourOf(const QJsonValue &v, const char *member)
{
    requireType(v.isDouble(), member);
    // Outside the 64-bit range the conversion below would be undefined: no colour either.
    const double number = v.toDouble();
    // The upper bound is strict because 2^63 is an exact double but one more than the largest
    // qint64.
    requireType(number >= -9223372036854775808.0 && number < 9223372036854775808.0, member);
    return quint32(qint64(number));
}
} // namespace

// The first preset doubles as the default accent, since resetToDefaults takes front(). Keep the
// list non-empty and its first colour equal to the initial value of accent in the header.
const std::vector<AccentPreset> &accentPresets()
{
    static const std::vector<AccentPreset> presets = {
        {QStringLiteral("Синий (по умолчанию)"), 0xFF3390EC}, {QStringLiteral("Зелёный"), 0xFF3FB269},
        {QStringLiteral("Фиолетовый"), 0xFF8B6CE7},           {QStringLiteral("Оранжевый"), 0xFFF09A4B},
        {QStringLiteral("Красный"), 0xFFE05B5B},              {QStringLiteral("Бирюзовый"), 0xFF2FA7A0},
    };
    return presets;
}

// Works on a copy and can only switch effects off: a blur the user turned off stays off whatever
// the saver allows. The stored value is untouched, so the effects return once the saver permits
// them.
ChatBackground ChatBackground::respectPower(const PowerSaver &saver) const
{
    ChatBackground copy = *this;
    copy.blur = blur && saver.allowsBlur();
    copy.motion = motion && saver.allowsMotion();
    return copy;
}

void ChatBackground::writeJson(OrderedJsonWriter &out) const
{
    out.beginObject();
    out.key(u"type").value(typeName(type));
    // Widened to 64 bits so that a colour with its alpha bits set stays positive: 0xFFE6EBEE is
    // written as 4293323758.
    out.key(u"color1").value(qint64(color1));
    out.key(u"color2").value(qint64(color2));
    // An empty path is left out; fromJson then keeps its default empty path, so nothing is lost.
    if (!imagePath.isEmpty())
        out.key(u"imagePath").value(imagePath);
    out.key(u"dim").raw(real(dim));
    out.key(u"blur").value(blur);
    out.key(u"motion").value(motion);
    out.endObject();
}

QByteArray ChatBackground::toJson() const
{
    OrderedJsonWriter out;
    writeJson(out);
    return out.take();
}

// Starts from the defaults and overwrites what is present, null counting as missing. A throw
// leaves the caller with no half-read background.
ChatBackground ChatBackground::fromJson(const QJsonValue &value)
{
    ChatBackground bg;
    if (value.isUndefined() || value.isNull())
        return bg;
    requireType(value.isObject(), "bg");
    const QJsonObject o = value.toObject();
    const QJsonValue type = o.value(QLatin1String("type"));
    if (!type.isUndefined() && !type.isNull()) {
        requireType(type.isString(), "type");
        // A string that matches no name is not an error: the type stays standard. Only a value
        // that is not a string throws.
        for (auto t : {ChatBackgroundType::standard, ChatBackgroundType::solid, ChatBackgroundType::gradient,
                       ChatBackgroundType::image}) {
            if (type.toString() == QLatin1String(typeName(t)))
                bg.type = t;
        }
    }
    const QJsonValue c1 = o.value(QLatin1String("color1"));
    if (!c1.isUndefined() && !c1.isNull())
        bg.color1 = colourOf(c1, "color1");
    const QJsonValue c2 = o.value(QLatin1String("color2"));
    if (!c2.isUndefined() && !c2.isNull())
        bg.color2 = colourOf(c2, "color2");
    const QJsonValue path = o.value(QLatin1String("imagePath"));
    if (!path.isUndefined() && !path.isNull()) {
        requireType(path.isString(), "imagePath");
        bg.imagePath = path.toString();
    }
    const QJsonValue dim = o.value(QLatin1String("dim"));
    if (!dim.isUndefined() && !dim.isNull()) {
        requireType(dim.isDouble(), "dim");
        // Taken as stored, with no range check; chatBackgroundFromMap is where it is held within 0
        // to 1.
        bg.dim = dim.toDouble();
    }
    const QJsonValue blur = o.value(QLatin1String("blur"));
    if (!blur.isUndefined() && !blur.isNull()) {
        requireType(blur.isBool(), "blur");
        bg.blur = blur.toBool();
    }
    const QJsonValue motion = o.value(QLatin1String("motion"));
    if (!motion.isUndefined() && !motion.isNull()) {
        requireType(motion.isBool(), "motion");
        bg.motion = motion.toBool();
    }
    return bg;
}

AppearanceController &AppearanceController::I()
{
    static AppearanceController instance;
    return instance;
}

AppearanceController::AppearanceController(QObject *parent) : QObject(parent) {}

// Alpha comes first: 0xFF3390EC gives "#ff3390ec", a form QML reads as a colour.
QString AppearanceController::accentColor() const
{
    return QColor::fromRgba(accent).name(QColor::HexArgb);
}

QByteArray AppearanceController::toJson() const
{
    OrderedJsonWriter out;
    out.beginObject();
    out.key(u"accent").value(qint64(accent));
    out.key(u"bg");
    bg.writeJson(out);
    // Left out when there is no own colour, which applyJson reads back as none because it resets
    // the field first.
    if (ownBubble)
        out.key(u"ownBubble").value(qint64(*ownBubble));
    out.key(u"bubbleRadius").raw(real(bubbleRadius));
    out.key(u"chatTextScale").raw(real(chatTextScale));
    out.key(u"uiAnimations").value(uiAnimations);
    out.key(u"chatBgs").beginObject();
    for (const auto &[chatId, background] : chatBgs) {
        out.key(QString::number(chatId));
        background.writeJson(out);
    }
    out.endObject();
    out.endObject();
    return out.take();
}

// Absent members behave in two ways: accent, bubbleRadius, chatTextScale and uiAnimations keep
// their current values, while bg, ownBubble and chatBgs go back to default or empty. No signal is
// sent from here; load does that afterwards.
void AppearanceController::applyJson(const QByteArray &json)
{
    try {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // Text that does not parse, or is not an object, throws before the first field is touched.
        requireType(error.error == QJsonParseError::NoError && doc.isObject(), "(объект)");
        const QJsonObject o = doc.object();
        auto present = [&](const char *name) {
            const QJsonValue v = o.value(QLatin1String(name));
            return !v.isUndefined() && !v.isNull();
        };
        if (present("accent")) {
            const QJsonValue v = o.value(QLatin1String("accent"));
            // isDouble is true for every JSON number, so the token check is what turns away a
            // colour written as 4281569516.0.
            requireType(v.isDouble() && isIntegerToken(json, "accent"), "accent");
            accent = quint32(v.toInteger());
        }
        bg = ChatBackground::fromJson(o.value(QLatin1String("bg")));
        ownBubble.reset();
        if (present("ownBubble")) {
            const QJsonValue v = o.value(QLatin1String("ownBubble"));
            requireType(v.isDouble() && isIntegerToken(json, "ownBubble"), "ownBubble");
            ownBubble = quint32(v.toInteger());
        }
        if (present("bubbleRadius")) {
            const QJsonValue v = o.value(QLatin1String("bubbleRadius"));
            requireType(v.isDouble(), "bubbleRadius");
            bubbleRadius = v.toDouble();
        }
        if (present("chatTextScale")) {
            const QJsonValue v = o.value(QLatin1String("chatTextScale"));
            requireType(v.isDouble(), "chatTextScale");
            chatTextScale = v.toDouble();
        }
        if (present("uiAnimations")) {
            const QJsonValue v = o.value(QLatin1String("uiAnimations"));
            requireType(v.isBool(), "uiAnimations");
            uiAnimations = v.toBool();
        }
        // Cleared first, so chats missing from the text lose their backgrounds. If one entry is
        // bad, those read before it remain.
        chatBgs.clear();
        if (present("chatBgs")) {
            const QJsonValue v = o.value(QLatin1String("chatBgs"));
            requireType(v.isObject(), "chatBgs");
            const QJsonObject map = v.toObject();
            for (auto it = map.begin(); it != map.end(); ++it) {
                bool ok = false;
                // A key that is no decimal number is skipped without ending the loop, unlike a bad
                // value, which throws.
                const qint64 chatId = it.key().toLongLong(&ok, 10);
                if (!ok)
                    continue;
                // One background per chat: keys that read as the same id (" 5", "05", "5") keep
                // the last, as a key written twice does.
                const ChatBackground background = ChatBackground::fromJson(it.value());
                auto same = std::find_if(chatBgs.begin(), chatBgs.end(), [&](const auto &e) { return e.first == chatId; });
                if (same != chatBgs.end())
                    same->second = background;
                else
                    chatBgs.emplace_back(chatId, background);
            }
        }
    } catch (const std::exception &) {
        // What was applied before the bad member stays.
    }
}

// Listeners are told after a failed read as well as after a good one, but not when nothing is
// stored, since the fields then still hold what they held.
void AppearanceController::load()
{
    std::optional<QString> stored;
    try {
        stored = PrefsStore::shared().getString(storageKey);
    } catch (const std::exception &) {
        Q_EMIT changed();
        return;
    }
    if (!stored)
        return;
    applyJson(stored->toUtf8());
    Q_EMIT changed();
}

void AppearanceController::save()
{
    // A failed write is swallowed: the new look stays in memory, and the next save writes the
    // whole object again.
    try {
        PrefsStore::shared().setString(storageKey, QString::fromUtf8(toJson()));
    } catch (const std::exception &) {
    }
}

// Any number of fields can change for one signal and one write. The callback gets the live object
// and runs at once; if it throws, neither the signal nor the save happens.
void AppearanceController::update(const std::function<void(AppearanceController &)> &change)
{
    change(*this);
    Q_EMIT changed();
    save();
}

// Replaces in place or appends, so each chat keeps at most one entry, as backgroundFor expects
// when it stops at the first match.
void AppearanceController::setChatBackground(qint64 chatId, std::optional<ChatBackground> background)
{
    auto it = std::find_if(chatBgs.begin(), chatBgs.end(), [&](const auto &e) { return e.first == chatId; });
    if (background) {
        if (it != chatBgs.end())
            it->second = *background;
        else
            chatBgs.emplace_back(chatId, *background);
    } else if (it != chatBgs.end()) {
        // Without an entry the chat shows the common background again.
        chatBgs.erase(it);
    }
    Q_EMIT changed();
    save();
}

ChatBackground AppearanceController::backgroundFor(qint64 chatId) const
{
    for (const auto &[id, background] : chatBgs) {
        if (id == chatId)
            return background;
    }
    return bg;
}

// Resets field by field, so a new setting must be added here as well as in toJson and applyJson.
// The numbers repeat the initial values in the header and have to change with them.
void AppearanceController::resetToDefaults()
{
    accent = accentPresets().front().argb;
    bg = ChatBackground{};
    chatBgs.clear();
    ownBubble.reset();
    bubbleRadius = 16;
    chatTextScale = 1;
    uiAnimations = true;
    Q_EMIT changed();
    save();
}

} // namespace tavo
