#pragma once

// What the location bubble and the map viewer read of a cached snapshot, in one place: the point
// (none without one, and none when what the peer sent is not a point on the globe: a coordinate
// that is not finite or out of range), the share's state for the caption, the meta line's parts
// (an accuracy no view can show counts as none), and whether it is the signed-in account's own.

#include "screens/location/location_texts.h"

#include <QDateTime>

#include <optional>
#include <utility>

namespace tavo {

class TavoSession;

namespace v1 {
class LocationSnapshot;
}

struct LocationView {
    bool hasPoint = false;
    double latitude = 0;
    double longitude = 0;
    double accuracyM = 0;
    locationTexts::Share share;
    std::optional<QDateTime> updatedAt;
    bool mine = false;

    static LocationView of(const v1::LocationSnapshot &snapshot, const TavoSession &session);
    // The snapshot's point (latitude, longitude) when it has one on the globe.
    static std::optional<std::pair<double, double>> pointOf(const v1::LocationSnapshot &snapshot);
    bool running(const QDateTime &now) const { return share.running(now); }
    QString caption(const QDateTime &now) const { return locationTexts::caption(share, now); }
    QString metaLine(const QDateTime &now) const
    {
        return locationTexts::metaLine(accuracyM, running(now), updatedAt, now);
    }
};

} // namespace tavo
