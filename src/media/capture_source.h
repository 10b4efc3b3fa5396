#pragma once

// Where recordings take their sound and pictures from. `CaptureSources` makes the GStreamer
// source elements: the microphone and the cameras of this machine (`SystemCaptureSources`:
// pulsesrc, v4l2src over GstDeviceMonitor) or generated ones (`GeneratedCaptureSources`:
// audiotestsrc, videotestsrc, with faults a test scripts). The pipelines of capture.h take their
// sources only from here, so a machine with no device runs the same pipelines as one with.

#include "protocol/errors.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct _GstElement GstElement;

namespace tavo {

// A camera or microphone failure with a text code ("CameraAccessDenied", "CameraNotFound",
// "AudioAccessDenied", ...) and the description the platform gave.
class CameraError : public TavoError {
public:
    CameraError(QString code, const QString &description)
        : TavoError(description.isEmpty() ? code : description), _code(std::move(code))
    {
    }
    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

struct CameraDevice {
    QString id;    // the device path for v4l2src, a generated name otherwise
    QString name;  // what the system calls it
    QList<QSize> sizes;  // picture sizes it offers (empty: unknown)
    bool operator==(const CameraDevice &other) const { return id == other.id; }
};

class CaptureSources {
public:
    virtual ~CaptureSources() = default;

    // The cameras, the first being the front lens (Linux tells no lens direction). Throws
    // CameraError when they cannot be listed.
    virtual QList<CameraDevice> cameras() = 0;
    // A new live source of sound. Throws CameraError("AudioAccessDenied") when no microphone can
    // be used (no sound server, or only the monitors of outputs), RecordingUnsupported when the
    // element is missing.
    virtual GstElement *makeMicrophone() = 0;
    // A new live source of pictures from `camera`; RecordingUnsupported when the element is
    // missing. A device's own faults come when the pipeline opens it (`gstFault`); generated
    // sources may throw a scripted CameraError here.
    virtual GstElement *makeCamera(const CameraDevice &camera) = 0;
};

class SystemCaptureSources : public CaptureSources {
public:
    QList<CameraDevice> cameras() override;
    GstElement *makeMicrophone() override;
    GstElement *makeCamera(const CameraDevice &camera) override;
};

// Test sources: a sine tone and moving test pictures, live, with scripted faults.
class GeneratedCaptureSources : public CaptureSources {
public:
    // `cameras` names the cameras offered, in order; each offers 640 × 480 and 1280 × 720.
    explicit GeneratedCaptureSources(QStringList cameras = {QStringLiteral("front")});

    QList<CameraDevice> cameras() override;
    GstElement *makeMicrophone() override;
    GstElement *makeCamera(const CameraDevice &camera) override;

    void setCameras(QStringList names) { _cameras = std::move(names); }
    // The next listing of cameras fails with this code (empty: none).
    void failListing(QString code) { _listFault = std::move(code); }
    // Making the microphone fails with this code (empty: none; "missing": RecordingUnsupported).
    void failMicrophone(QString code) { _micFault = std::move(code); }
    // Opening a camera fails with this code (empty: none), once; "missing" gives
    // RecordingUnsupported, "plain" an error that is no camera error.
    void failCameraOpen(QString code) { _cameraFault = std::move(code); }
    // Cameras made so far (a lens switch makes one more).
    int camerasMade() const { return _made; }

private:
    QStringList _cameras;
    QString _listFault;
    QString _micFault;
    QString _cameraFault;
    int _made = 0;
};

// The sources every recorder of this process uses from now on; the system's unless a test or
// the benchmark set others. Never null.
CaptureSources &captureSources();
void setCaptureSources(std::shared_ptr<CaptureSources> sources);

// Whether every element factory named exists (initialising GStreamer once).
bool elementsExist(const QStringList &factories);
// The elements a voice message and a round video need.
const QStringList &voiceElements();
const QStringList &circleElements();

// The folder of this process's recordings and photos: its own temporary folder (mode 0700),
// removed when the process ends.
QString captureDir();
// captureDir() + "/" + prefix + epoch milliseconds + suffix ("voice-", ".m4a").
QString capturePath(const QString &prefix, const QString &suffix);

} // namespace tavo
