#pragma once

// The location screens' texts and small sums, as plain functions so that tables test them with
// a fixed clock and time zone: the time left of a live share, how long ago and when a point was
// sent, the caption and the meta line of a location, the share durations, the viewer's zoom steps
// and ruler, the recipients line, and the "geo:" URI handed to a map application.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tavo::locationTexts {

// "0 мин", "меньше минуты", "5 мин", "1 ч", "1 ч 1 мин": minutes rounded up.
QString formatRemaining(std::chrono::milliseconds left);
// "только что", "5 мин назад", "2 ч назад", "1 ч 1 мин назад"; a time in the future is "только что".
QString formatLocationAge(const QDateTime &time, const QDateTime &now);
// "в 09:05" today, else "03.03 в 18:40"; in local time.
QString formatLocationMoment(const QDateTime &time, const QDateTime &now);

// "55.75583, 37.61730"
QString coordinates(double latitude, double longitude);

// What a location is now.
struct Share {
    bool live = false;
    bool stopped = false;
    std::optional<QDateTime> expiresAt;
    // The time left of a live share with an expiry, never below zero; none otherwise.
    std::optional<std::chrono::milliseconds> remaining(const QDateTime &now) const;
    // Live, not stopped, and no expiry or some time left.
    bool running(const QDateTime &now) const;
};

// "Транслируется · осталось 5 мин", "Трансляция завершена" or "Геопозиция".
QString caption(const Share &share, const QDateTime &now);
// The largest accuracy radius worth a word: 20,000 km, half the way round the Earth.
inline constexpr double kMaxAccuracyM = 20'000'000;
// An accuracy in whole metres; none when it is not finite, below 0 or above kMaxAccuracyM.
std::optional<qint64> accuracyMetres(double accuracyM);

// "точность 12 м · обновлено только что", "отправлено в 09:05": the accuracy only when above 0
// (and one that accuracyMetres takes), the time only when known.
QString metaLine(double accuracyM, bool running, const std::optional<QDateTime> &updatedAt, const QDateTime &now);

// A share's duration: "15 мин", "1 ч", "1 ч 30 мин".
QString durationLabel(std::chrono::seconds duration);

// The viewer's zoom range and its steps: the next whole level in the direction (+1 in, -1 out);
// from a zoom that is not a number, the range's bottom.
inline constexpr double kViewerMinZoom = 13;
inline constexpr double kViewerMaxZoom = 17;
double nextStepZoom(int direction, double zoom);
// The zoom ruler of height h: the zoom a tap or drag at y sets, and the thumb's centre for a zoom.
// Both stay within the range and the ruler for any numbers (a y or zoom that is not a number
// reads as the range's bottom, a ruler too short for its track as one without height).
double rulerZoomAt(double y, double height);
double rulerThumbCentre(double zoom, double height);

// "Адресаты: А, Б, В" or "Адресаты: А, Б, В и ещё 2"; empty without names.
QString formatRecipients(const QStringList &names);

// "geo:LAT,LON?q=LAT,LON(LABEL)" with six decimals and the label percent-encoded (UTF-8,
// parentheses too); the label is "Tavo · геопозиция" when empty.
QString geoUri(double latitude, double longitude, const QString &label);

} // namespace tavo::locationTexts
