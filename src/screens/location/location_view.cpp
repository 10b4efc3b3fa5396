#include "screens/location/location_view.h"

#include "session/session.h"

namespace tavo {

namespace {

QDateTime timeOf(const google::protobuf::Timestamp &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.seconds() * 1000 + stamp.nanos() / 1000000);
}

} // namespace

LocationView LocationView::of(const v1::LocationSnapshot &snapshot, const TavoSession &session)
{
    LocationView view;
    view.hasPoint = snapshot.has_point();
    view.latitude = snapshot.point().latitude();
    view.longitude = snapshot.point().longitude();
    view.accuracyM = snapshot.point().accuracy_m();
    view.share.live = snapshot.live();
    view.share.stopped = snapshot.stopped();
    if (snapshot.has_expires_at())
        view.share.expiresAt = timeOf(snapshot.expires_at());
    if (snapshot.has_updated_at())
        view.updatedAt = timeOf(snapshot.updated_at());
    view.mine = session.me() && session.me()->id() == snapshot.sender_id();
    return view;
}

} // namespace tavo
