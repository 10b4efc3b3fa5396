// The channel settings screen's plain computations: labels, typed values, the export and the
// growth chart's bars.

#include "screens/channels/channel_texts.h"

#include "screens/groups/group_inputs.h"

#include "protocol/wire_rules.h"

#include "contracts/chat.pb.h"
#include "contracts/model.pb.h"

#include <algorithm>

namespace tavo {

// Turns protocol values and typed text into the strings and shapes of the channel settings screen.
// The functions keep no state and work from their arguments alone; even the time zone is passed
// in. They are independent of each other except for the chart, where growthChartGeometry() lays
// the days out as rectangles and svgPathOf() then writes such a list as one path.
QString channelRoleLabel(quint64 rights)
{
    switch (channelRoleOf(rights)) {
    case ChannelMemberRole::owner: return QStringLiteral("владелец");
    case ChannelMemberRole::admin: return QStringLiteral("администратор");
    case ChannelMemberRole::editor: return QStringLiteral("редактор");
    case ChannelMemberRole::moderator: return QStringLiteral("модератор");
    // Shares the return after the switch, so a role value outside the listed ones also reads as a
    // subscriber.
    case ChannelMemberRole::subscriber: break;
    }
    return QStringLiteral("подписчик");
}

QString bareChannelAddress(const QString &text) { return bareGroupUsername(text).toLower(); }

qint64 discussionIdOf(const QString &text)
{
    bool ok = false;
    // The whole text has to be a number that fits 64 bits: "12a" or an overflowing value gives 0,
    // the same as a typed "0". A sign is accepted, so "-100" gives -100.
    const qint64 id = text.trimmed().toLongLong(&ok, 10);
    return ok ? id : 0;
}

QString inviteUsageLabel(const v1::InviteInfo &invite)
{
    QString line = QStringLiteral("использований: ") + QString::number(invite.uses());
    // A limit of 0 or below counts as no limit: 3 uses read "3" without one and "3/10" with a
    // limit of 10.
    if (invite.max_uses() >= 1)
        line += QStringLiteral("/") + QString::number(invite.max_uses());
    return line;
}

QString scheduleTimeLabel(const QDateTime &at, const QTimeZone &zone)
{
    // Same moment, other clock: 06:05 UTC on 5 March 2026 reads "5.3.2026 в 09:05" in a zone three
    // hours ahead.
    const QDateTime local = at.toTimeZone(zone);
    return QStringLiteral("Выйдет ") + local.toString(QStringLiteral("d.M.yyyy")) + QStringLiteral(" в ")
         + local.toString(QStringLiteral("HH:mm"));
}

QString suggestedDateLabel(const QDateTime &at, const QTimeZone &zone)
{
    const QDateTime local = at.toTimeZone(zone);
    return local.toString(QStringLiteral("d.M")) + QStringLiteral(" в ") + local.toString(QStringLiteral("HH:mm"));
}

QString statsExportText(const v1::ChannelStats &stats, const std::optional<QString> &title, qint64 chatId)
{
    const auto n = [](qint64 value) { return QString::number(value); };
    // A title that is present but empty is used as it is; the id replaces an absent one alone.
    QString text = QStringLiteral("Статистика канала: ") + (title ? *title : n(chatId)) + QLatin1Char('\n');
    text += QStringLiteral("Подписчики: ") + n(stats.subscribers()) + QStringLiteral(" (новых за 7 дней: ")
          + n(stats.new7d()) + QStringLiteral(", отписок: ") + n(stats.unsubscribed_total()) + QStringLiteral(")\n");
    text += QStringLiteral("Публикации: ") + n(stats.posts()) + QStringLiteral(" (сегодня: ") + n(stats.posts_today())
          + QStringLiteral(")\n");
    text += QStringLiteral("Реакции: ") + n(stats.reactions_total()) + QStringLiteral("; комментарии: ")
          + n(stats.comments_total()) + QLatin1Char('\n');
    if (stats.daily_size() > 0) {
        text += QStringLiteral("Рост по дням (день; подписчики; публикации; реакции; комментарии):\n");
        const QString sep = QStringLiteral("; ");
        // The order of the values must match the column names in the heading above.
        for (const v1::DailyGrowth &day : stats.daily())
            text += QString::fromStdString(day.day()) + sep + n(day.joined()) + sep + n(day.posts()) + sep
                  + n(day.reactions()) + sep + n(day.comments()) + QLatin1Char('\n');
    }
    return text;
}

GrowthChartGeometry growthChartGeometry(const QList<GrowthDay> &days, qreal width, qreal height)
{
    GrowthChartGeometry out;
    const qsizetype n = days.size();
    if (n == 0)
        return out;
    // The maxima start at 1 so that a series of zeros does not divide by zero below; its bars
    // simply get no height.
    qint64 maxJoined = 1;
    qint64 maxPosts = 1;
    for (const GrowthDay &day : days) {
        maxJoined = std::max(maxJoined, day.joined);
        maxPosts = std::max(maxPosts, day.posts);
    }
    const qreal slot = width / qreal(n);
    // Two bars take 64% of the slot and the rest is spacing. Below a slot of 6.25 px the bar stays
    // 2 px wide.
    const qreal bar = std::max<qreal>(2, 0.32 * slot);
    const qreal usable = height - 14;
    out.joined.reserve(n);
    out.posts.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        // The middle of the day's slot; the bars stand 1 px to either side of it. With width 300
        // and 10 days the slot is 30 and the bar 9.6, so day 0 has x = 15, joined from 4.4 to 14
        // and posts from 16 to 25.6.
        const qreal x = (qreal(i) + 0.5) * slot;
        // The y axis points down, so a larger value gives a smaller top. With height 114 usable is
        // 100, and 5 joined of a maximum of 20 puts the top at 75.
        const qreal joinedTop = usable - qreal(days[i].joined) * usable / qreal(maxJoined);
        const qreal postsTop = usable - qreal(days[i].posts) * usable / qreal(maxPosts);
        out.joined.append(QRectF(QPointF(x - bar - 1, joinedTop), QPointF(x - 1, usable)));
        out.posts.append(QRectF(QPointF(x + 1, postsTop), QPointF(x + 1 + bar, usable)));
    }
    return out;
}

QString svgPathOf(const QList<QRectF> &rects)
{
    QString path;
    path.reserve(rects.size() * 48);
    const auto n = [](qreal v) { return QString::number(v, 'f', 2); };
    for (const QRectF &r : rects) {
        // Days without a value leave no mark in the path, though their rectangles stay in the list
        // so that its indexes match the days.
        if (r.height() <= 0)
            continue;
        // A bar from (4.4, 75) to (14, 100) becomes "M4.40 75.00H14.00V100.00H4.40Z".
        // QString::number() writes a decimal point in any locale, which SVG needs.
        path += QStringLiteral("M") + n(r.left()) + QLatin1Char(' ') + n(r.top()) + QStringLiteral("H") + n(r.right())
              + QStringLiteral("V") + n(r.bottom()) + QStringLiteral("H") + n(r.left()) + QStringLiteral("Z");
    }
    return path;
}

} // namespace tavo
