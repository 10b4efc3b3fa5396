/*
 * Reads a location message into plain values, with absent fields made explicit, so that the texts
 * can be built for a given moment without going back to the message.
 */
#include "screens/location/location_view.h"

#include "screens/location/tile_grid.h"
#include "session/session.h"

namespace tavo {

namespace {

QDateTime timeOf(const google::protobuf::Timestamp &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(timestampToMs(stamp));
}

} // namespace

std::optional<std::pair<double, double>> LocationView::pointOf(const v1::LocationSnapshot &snapshot)
{
    // An unset point reads as protobuf's default of 0, 0, which is a place on the globe too, so
    // has_point has to tell the two apart.
    const double latitude = snapshot.point().latitude();
    const double longitude = snapshot.point().longitude();
    if (!snapshot.has_point() || !tiles::isValidPoint(latitude, longitude))
        return std::nullopt;
    return std::pair{latitude, longitude};
}

LocationView LocationView::of(const v1::LocationSnapshot &snapshot, const TavoSession &session)
{
    LocationView view;
    if (const auto point = pointOf(snapshot)) {
        view.hasPoint = true;
        view.latitude = point->first;
        view.longitude = point->second;
    }
    // No point has no accuracy, and what no view can show is no accuracy at all.
    const double accuracy = snapshot.point().accuracy_m();
    view.accuracyM = view.hasPoint && locationTexts::accuracyMetres(accuracy) ? accuracy : 0;
    view.share.live = snapshot.live();
    view.share.stopped = snapshot.stopped();
    // Without this test an absent expiry would read as the default timestamp, in 1970, and the
    // share as ended.
    if (snapshot.has_expires_at())
        view.share.expiresAt = timeOf(snapshot.expires_at());
    if (snapshot.has_updated_at())
        view.updatedAt = timeOf(snapshot.updated_at());
    // While the session has no account, nothing counts as its own.
    view.mine = session.me() && session.me()->id() == snapshot.sender_id();
    return view;
}

} // namespace tavo
