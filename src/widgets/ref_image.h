#pragma once

// What the shared picture of a local media file (RefImage.qml) leaves to C++: dropping a file
// that did not decode from the media cache, so that the next display downloads it again.

#include <QObject>
#include <QUrl>

namespace tavo {

class RefImageFile : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Deletes the file of `source` when it is a file of the media cache; any other file (one the
    // user picked, a recording) stays. Never fails.
    Q_INVOKABLE void discardCorrupt(const QUrl &source) const;
};

} // namespace tavo
