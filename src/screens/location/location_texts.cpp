/*
 * Turns times, distances, zooms and names into the Russian texts and screen numbers of the
 * location screens. The functions keep no state and take the present moment as an argument, so one
 * `now` passed to several of them gives texts that agree. Share::running decides what caption
 * says, accuracyMetres what metaLine may show, and hoursMinutes writes the hours for the time
 * left, the age and the duration. The two ruler functions map the same track in opposite
 * directions.
 */
#include "screens/location/location_texts.h"

#include <algorithm>
#include <cmath>

namespace tavo::locationTexts {

namespace {

QString hoursMinutes(qint64 hours, qint64 minutes)
{
    return minutes == 0 ? QStringLiteral("%1 ч").arg(hours) : QStringLiteral("%1 ч %2 мин").arg(hours).arg(minutes);
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// A fraction within 0..1; one that is not a number is 0.
double unitFraction(double f) { return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0); }

// The ruler's track: its height less the 6 px ends, never below 0 or beyond any screen.
double rulerTrack(double height) { return std::isfinite(height) ? std::clamp(height - 12, 0.0, 1e6) : 0.0; }

} // namespace

QString formatRemaining(std::chrono::milliseconds left)
{
    if (left.count() <= 0)
        return QStringLiteral("0 мин");
    // Whole seconds first, then minutes rounded up: 61 s gives (61 + 59) / 60 = 2, and 3541 s
    // gives 60, shown as "1 ч". Less than 1000 ms leaves 0 seconds, which is how minutes can be 0
    // here.
    const qint64 seconds = left.count() / 1000;
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes == 0)
        return QStringLiteral("меньше минуты");
    if (minutes < 60)
        return QStringLiteral("%1 мин").arg(minutes);
    return hoursMinutes(minutes / 60, minutes % 60);
}

QString formatLocationAge(const QDateTime &time, const QDateTime &now)
{
    // Negative when `time` lies ahead of `now`, so the first test takes that case too.
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("только что");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин назад").arg(minutes);
    const qint64 hours = seconds / 3600;
    // Rounded down, unlike the time left: 7379 s is 122 minutes and 2 hours, which leaves 122 -
    // 120 = 2 minutes.
    return hoursMinutes(hours, minutes - 60 * hours) + QStringLiteral(" назад");
}

QString formatLocationMoment(const QDateTime &time, const QDateTime &now)
{
    // Both moments go to local time before their dates are compared; in UTC a point sent shortly
    // after local midnight could fall on another day.
    const QDateTime local = time.toLocalTime();
    const QString clock = twoDigits(local.time().hour()) + QLatin1Char(':') + twoDigits(local.time().minute());
    if (local.date() == now.toLocalTime().date())
        return QStringLiteral("в ") + clock;
    return twoDigits(local.date().day()) + QLatin1Char('.') + twoDigits(local.date().month()) + QStringLiteral(" в ")
        + clock;
}

QString coordinates(double latitude, double longitude)
{
    return QString::number(latitude, 'f', 5) + QStringLiteral(", ") + QString::number(longitude, 'f', 5);
}

std::optional<std::chrono::milliseconds> Share::remaining(const QDateTime &now) const
{
    if (!live || !expiresAt)
        return std::nullopt;
    // A stopped share still has its time left here; running looks at `stopped` first.
    return std::chrono::milliseconds(std::max<qint64>(0, now.msecsTo(*expiresAt)));
}

bool Share::running(const QDateTime &now) const
{
    if (!live || stopped)
        return false;
    const auto left = remaining(now);
    // Without an expiry the share runs until `live` or `stopped` says otherwise.
    return !left || left->count() > 0;
}

QString caption(const Share &share, const QDateTime &now)
{
    if (share.running(now))
        return QStringLiteral("Транслируется · осталось ")
            + formatRemaining(share.remaining(now).value_or(std::chrono::milliseconds(0)));
    return share.live ? QStringLiteral("Трансляция завершена") : QStringLiteral("Геопозиция");
}

std::optional<qint64> accuracyMetres(double accuracyM)
{
    // The range is checked before rounding, as llround has no defined result for a number its type
    // cannot hold. Halves go away from zero: 12.5 gives 13.
    if (!std::isfinite(accuracyM) || accuracyM < 0 || accuracyM > kMaxAccuracyM)
        return std::nullopt;
    return std::llround(accuracyM);
}

QString metaLine(double accuracyM, bool running, const std::optional<QDateTime> &updatedAt, const QDateTime &now)
{
    QStringList parts;
    if (const std::optional<qint64> metres = accuracyMetres(accuracyM); metres && accuracyM > 0)
        parts << QStringLiteral("точность %1 м").arg(*metres);
    if (updatedAt) {
        parts << (running ? QStringLiteral("обновлено ") + formatLocationAge(*updatedAt, now)
                          : QStringLiteral("отправлено ") + formatLocationMoment(*updatedAt, now));
    }
    return parts.join(QStringLiteral(" · "));
}

QString durationLabel(std::chrono::seconds duration)
{
    // Seconds beyond a whole minute are dropped: 5400 s and 5459 s are both 90 minutes, "1 ч 30
    // мин".
    const qint64 minutes = duration.count() / 60;
    if (minutes < 60)
        return QStringLiteral("%1 мин").arg(minutes);
    const qint64 hours = minutes / 60;
    return hoursMinutes(hours, minutes - 60 * hours);
}

double nextStepZoom(int direction, double zoom)
{
    if (std::isnan(zoom))
        return kViewerMinZoom;
    // A fractional zoom goes to the next whole level, a whole one moves by 1: 14.3 becomes 14
    // going out and 15 going in, 15 becomes 14 or 16. A direction of 0 counts as out.
    double next = 0;
    if (direction < 1) {
        if (zoom <= kViewerMinZoom)
            next = kViewerMinZoom;
        else if (zoom != std::floor(zoom))
            next = std::floor(zoom);
        else
            next = zoom - 1;
    } else {
        if (zoom >= kViewerMaxZoom)
            next = kViewerMaxZoom;
        else if (zoom != std::floor(zoom))
            next = std::ceil(zoom);
        else
            next = zoom + 1;
    }
    // Still needed after the branches: 18.5 going out gives 18, which is brought to 17 here.
    return std::clamp(next, kViewerMinZoom, kViewerMaxZoom);
}

double rulerZoomAt(double y, double height)
{
    const double track = rulerTrack(height);
    // The top of the track is the closest zoom. With height 112 the track is 100, so y = 6 gives
    // 17, y = 56 gives 15 and y = 106 gives 13. A track of 0 is kept out of the division.
    const double f = track > 0 ? unitFraction(1 - (y - 6) / track) : 0.0;
    return kViewerMinZoom + (kViewerMaxZoom - kViewerMinZoom) * f;
}

double rulerThumbCentre(double zoom, double height)
{
    const double f = unitFraction((zoom - kViewerMinZoom) / (kViewerMaxZoom - kViewerMinZoom));
    // The way back from rulerZoomAt: zoom 15 at height 112 is 100 * 0.5 + 6 = 56.
    return rulerTrack(height) * (1 - f) + 6;
}

QString formatRecipients(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    if (names.size() < 4)
        return QStringLiteral("Адресаты: ") + names.join(QStringLiteral(", "));
    return QStringLiteral("Адресаты: ") + names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" и ещё ")
        + QString::number(names.size() - 3);
}

QString geoUri(double latitude, double longitude, const QString &label)
{
    const QString lat = QString::number(latitude, 'f', 6);
    const QString lon = QString::number(longitude, 'f', 6);
    const QString shown = label.isEmpty() ? QStringLiteral("Tavo · геопозиция") : label;
    // As a URI component: everything but the unreserved characters escaped, parentheses too.
    const QString encoded = QString::fromLatin1(shown.toUtf8().toPercentEncoding("-_.!~*'", "()"));
    // One arg call with three strings fills the places in a single pass, so the percent signs of
    // the encoded label are not taken for places.
    return QStringLiteral("geo:%1,%2?q=%1,%2(%3)").arg(lat, lon, encoded);
}

} // namespace tavo::locationTexts
