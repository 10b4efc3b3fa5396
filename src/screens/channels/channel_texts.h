#pragma once

// What the channel settings screen computes from plain values, apart from the screen so that it
// can be checked alone: role labels, the typed address and discussion id, the usage line of an
// invite link, the date labels of scheduled and suggested posts, the statistics export, and the
// growth chart's bars.

#include <QDateTime>
#include <QList>
#include <QRectF>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace tavo {

namespace v1 {
class ChannelStats;
class InviteInfo;
} // namespace v1

// "владелец", "администратор", "редактор", "модератор" or "подписчик", by the first bit that holds.
QString channelRoleLabel(quint64 rights);
// The profile editor's address: trimmed, its first "@" removed, lower-cased.
QString bareChannelAddress(const QString &text);
// The discussion group id typed in the dialog: a trimmed decimal integer, else 0.
qint64 discussionIdOf(const QString &text);
// "использований: " + uses, then "/" + the limit when there is one.
QString inviteUsageLabel(const tavo::v1::InviteInfo &invite);
// "Выйдет 5.3.2026 в 09:05", in the given zone.
QString scheduleTimeLabel(const QDateTime &at, const QTimeZone &zone);
// "14.11 в 18:30", in the given zone.
QString suggestedDateLabel(const QDateTime &at, const QTimeZone &zone);
// The statistics as the text "Экспорт" copies; the chat id stands for an unknown title.
QString statsExportText(const tavo::v1::ChannelStats &stats, const std::optional<QString> &title, qint64 chatId);

// One day of the growth chart, as the server sent it.
struct GrowthDay {
    qint64 joined = 0;
    qint64 posts = 0;
    bool operator==(const GrowthDay &) const = default;
};

// The chart's two series of bars in a box of the given size: per day a joined bar and a posts
// bar side by side, each series scaled to its own maximum, the bottom 14 px left free.
struct GrowthChartGeometry {
    QList<QRectF> joined;
    QList<QRectF> posts;
};
GrowthChartGeometry growthChartGeometry(const QList<GrowthDay> &days, qreal width, qreal height);
// The rectangles as one SVG path ("M x y H x V y H x Z" each).
QString svgPathOf(const QList<QRectF> &rects);

} // namespace tavo
