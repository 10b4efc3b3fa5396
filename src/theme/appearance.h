#pragma once

// The look of the program beyond light and dark: the accent colour, chat backgrounds (for all
// chats and per chat), the own bubble colour and radius, the conversation text size and the
// interface-animation switch. One process-wide notifier, stored as one JSON object under
// "tavo.appearance.v1" with its members in a fixed order.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tavo {

class PowerSaver;
class OrderedJsonWriter;

enum class ChatBackgroundType { standard, solid, gradient, image };

struct ChatBackground {
    ChatBackgroundType type = ChatBackgroundType::standard;
    quint32 color1 = 0xFFE6EBEE;
    quint32 color2 = 0xFFCBD8DF;
    QString imagePath;
    double dim = 0.0;
    bool blur = false;
    bool motion = false;

    bool hasImage() const { return type == ChatBackgroundType::image && !imagePath.isEmpty(); }
    ChatBackground respectPower(const PowerSaver &saver) const;
    void writeJson(OrderedJsonWriter &out) const;
    QByteArray toJson() const;
    // Throws AppearanceDecodeError on a member of the wrong type.
    static ChatBackground fromJson(const QJsonValue &value);
    bool operator==(const ChatBackground &) const = default;
};

struct AccentPreset {
    QString name;
    quint32 argb;
};
const std::vector<AccentPreset> &accentPresets();

class AppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString accentColor READ accentColor NOTIFY changed)

public:
    static inline const QString storageKey = QStringLiteral("tavo.appearance.v1");
    static AppearanceController &I();
    explicit AppearanceController(QObject *parent = nullptr);

    quint32 accent = 0xFF3390EC;
    ChatBackground bg;
    std::vector<std::pair<qint64, ChatBackground>> chatBgs;
    std::optional<quint32> ownBubble;
    double bubbleRadius = 16;
    double chatTextScale = 1;
    bool uiAnimations = true;

    QString accentColor() const;

    void load();
    void save();
    QByteArray toJson() const;
    // Applies the members of a stored text in their order, stopping at the first bad one.
    void applyJson(const QByteArray &json);

    void update(const std::function<void(AppearanceController &)> &change);
    void setChatBackground(qint64 chatId, std::optional<ChatBackground> background);
    ChatBackground backgroundFor(qint64 chatId) const;
    void resetToDefaults();

Q_SIGNALS:
    void changed();
};

} // namespace tavo
