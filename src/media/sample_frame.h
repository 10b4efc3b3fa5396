#pragma once

// A BGRx sample of a GStreamer appsink as a frame for a QVideoSink: one copy, row by row, from
// the sample's buffer straight into the frame. Shared by the recorders' preview and calls' video.

#include "media/gst_library.h"

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cstring>

namespace tavo {

// The sample's picture; an invalid frame when the sample has no size or cannot be read.
inline QVideoFrame bgrxFrame(GstSample *sample)
{
    const GstStructure *s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0;
    int height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (width <= 0 || height <= 0 || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return {};
    const qsizetype stride = qsizetype(map.size) / height;
    QVideoFrame frame(QVideoFrameFormat(QSize(width, height), QVideoFrameFormat::Format_BGRX8888));
    if (stride >= qsizetype(width) * 4 && frame.map(QVideoFrame::WriteOnly)) {
        const qsizetype row = std::min<qsizetype>(frame.bytesPerLine(0), qsizetype(width) * 4);
        for (int y = 0; y < height; ++y)
            std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), map.data + qsizetype(y) * stride, row);
        frame.unmap();
    } else {
        frame = QVideoFrame();
    }
    gst_buffer_unmap(buffer, &map);
    return frame;
}

} // namespace tavo
