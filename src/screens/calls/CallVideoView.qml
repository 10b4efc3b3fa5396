import QtQuick
import QtMultimedia
import Tavo

// One picture of the call page: the frames of one of the call's video sinks, fitted with their
// aspect kept, mirrored on request. The page loads it by its file name where a picture shows, so
// that a ring, a voice call and a call with the camera off never load the multimedia types.
VideoOutput {
    id: view
    // The call's sink whose frames show here (the remote peer's, a grid tile's or the own camera's).
    property QtObject source: null
    property bool mirrored: false
    fillMode: VideoOutput.PreserveAspectFit
    transform: Scale { xScale: view.mirrored ? -1 : 1; origin.x: view.width / 2 }
    CallVideoFeed { source: view.source; target: view.videoSink }
}
