#pragma once

// A local media file, named by its path: a cached download (made by MediaCache) or a file the
// user picked or recorded on this device.

#include <QString>

namespace tavo {

struct MediaRef {
    QString path;

    bool operator==(const MediaRef &) const = default;
};

} // namespace tavo
