// The sources of recording: this machine's microphone and cameras through GStreamer's device
// monitor, or generated test sources; and the folder recordings are written to.

#include "capture_source.h"

#include "gst_library.h"
#include "recording_errors.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <mutex>

namespace tavo {

namespace {

// Throws RecordingUnsupported where GStreamer cannot be loaded.
void ensureGst()
{
    // Checked on every call, ahead of the once block, so a failed load throws each time and leaves
    // `once` unused. gst_init has to run before the other GStreamer calls of this code, so helpers
    // that touch the library call this function first.
    if (!gst::load())
        throw RecordingUnsupported();
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The element comes back with a floating reference: a bin that adds it takes ownership, and a
// caller that doesn't add it has to sink and unref it.
GstElement *makeElement(const char *factory)
{
    ensureGst();
    GstElement *element = gst_element_factory_make(factory, nullptr);
    if (!element)
        throw RecordingUnsupported();
    return element;
}

// Copies the text, because the string belongs to the structure and goes when that is freed. A null
// structure, a missing field and a field that isn't a string all give an empty QString.
QString structureText(const GstStructure *s, const char *field)
{
    const gchar *value = s ? gst_structure_get_string(s, field) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The devices of one class the monitor lists now (each reffed; free with unrefDevices).
GList *listDevices(const char *deviceClass)
{
    ensureGst();
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    // The null caps argument means no restriction on formats, so the class string alone selects
    // devices.
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    // The monitor isn't started; the call probes the devices once. Each one in the list carries
    // its own reference, so the monitor can be released before they are used.
    GList *devices = gst_device_monitor_get_devices(monitor);
    gst_object_unref(monitor);
    return devices;
}

void unrefDevices(GList *devices)
{
    g_list_free_full(devices, gst_object_unref);
}

// The distinct fixed picture sizes in the device's caps, in caps order. If 640 × 480 is listed for
// two pixel formats, it appears once.
QList<QSize> sizesOf(GstDevice *device)
{
    QList<QSize> sizes;
    GstCaps *caps = gst_device_get_caps(device);
    if (!caps)
        return sizes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        int width = 0;
        int height = 0;
        // gst_structure_get_int fails when the field is a range or a list, so such structures add
        // no size. The result can therefore be empty although the device has caps.
        if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height)) {
            const QSize size(width, height);
            if (!sizes.contains(size))
                sizes.append(size);
        }
    }
    gst_caps_unref(caps);
    return sizes;
}

// Returned by reference so that setCaptureSources can replace the pointer itself. Being a local
// static, it is built on first use and doesn't depend on the order of static initialisation.
std::shared_ptr<CaptureSources> &currentSources()
{
    static std::shared_ptr<CaptureSources> sources = std::make_shared<SystemCaptureSources>();
    return sources;
}

} // namespace

// ---- This machine's devices -------------------------------------------------------------------

QList<CameraDevice> SystemCaptureSources::cameras()
{
    QList<CameraDevice> cameras;
    GList *devices = listDevices("Video/Source");
    for (GList *at = devices; at; at = at->next) {
        GstDevice *device = GST_DEVICE(at->data);
        // The element is made just to read the path it would open; the device object is asked only
        // for its name and caps.
        GstElement *element = gst_device_create_element(device, nullptr);
        if (!element)
            continue;
        gchar *path = nullptr;
        // Reading a property that the class lacks would log a warning and leave `path` null, so
        // its existence is checked first. A device without a path is skipped, since makeCamera
        // needs one.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device"))
            g_object_get(element, "device", &path, nullptr);
        // The new element's reference is floating; sinking it first turns it into an owned one,
        // which the unref then drops.
        gst_object_unref(gst_object_ref_sink(element));
        if (!path)
            continue;
        gchar *name = gst_device_get_display_name(device);
        cameras.append({QString::fromUtf8(path), QString::fromUtf8(name), sizesOf(device)});
        g_free(name);
        g_free(path);
    }
    unrefDevices(devices);
    return cameras;
}

GstElement *SystemCaptureSources::makeMicrophone()
{
    // The sound server's sources less the monitors of its outputs: recording a monitor would
    // send what the speakers play. No server lists nothing.
    GList *devices = listDevices("Audio/Source");
    GstDevice *chosen = nullptr;
    for (GList *at = devices; at; at = at->next) {
        GstDevice *device = GST_DEVICE(at->data);
        GstStructure *props = gst_device_get_properties(device);
        const bool monitor = structureText(props, "device.class") == QLatin1String("monitor");
        gboolean isDefault = FALSE;
        if (props)
            gst_structure_get_boolean(props, "is-default", &isDefault);
        if (props)
            gst_structure_free(props);
        if (monitor)
            continue;
        // The first source that is no monitor is taken, and a later default replaces it. For a
        // monitor, A and B (default) the choice is B; with no default it is A; with monitors alone
        // it stays null.
        if (!chosen || isDefault)
            chosen = device;
    }
    // `chosen` is borrowed from the list, so the element must be made before the list is freed.
    // Afterwards `chosen` is just tested for null.
    GstElement *element = chosen ? gst_device_create_element(chosen, nullptr) : nullptr;
    unrefDevices(devices);
    // Two causes are told apart here: without the pulsesrc factory this machine can't record at
    // all, while with it there is simply no usable microphone.
    if (!chosen) {
        if (!gst_element_factory_find("pulsesrc"))
            throw RecordingUnsupported();
        throw CameraError(QStringLiteral("AudioAccessDenied"), QStringLiteral("no microphone"));
    }
    if (!element)
        throw RecordingUnsupported();
    return element;
}

GstElement *SystemCaptureSources::makeCamera(const CameraDevice &camera)
{
    // The device isn't opened here, so a wrong or busy path doesn't fail in this method.
    GstElement *element = makeElement("v4l2src");
    g_object_set(element, "device", camera.id.toUtf8().constData(), nullptr);
    return element;
}

// ---- Generated sources ------------------------------------------------------------------------

GeneratedCaptureSources::GeneratedCaptureSources(QStringList cameras) : _cameras(std::move(cameras)) {}

QList<CameraDevice> GeneratedCaptureSources::cameras()
{
    // std::exchange clears the fault as it is thrown, so the listing after it succeeds again.
    if (!_listFault.isEmpty())
        throw CameraError(std::exchange(_listFault, QString()), QStringLiteral("listing failed"));
    QList<CameraDevice> cameras;
    for (const QString &name : _cameras)
        cameras.append({QStringLiteral("generated:") + name, name, {QSize(1280, 720), QSize(640, 480)}});
    return cameras;
}

GstElement *GeneratedCaptureSources::makeMicrophone()
{
    // Unlike the listing and camera faults, this one isn't cleared: each call fails until
    // failMicrophone is given an empty code.
    if (_micFault == QLatin1String("missing"))
        throw RecordingUnsupported();
    if (!_micFault.isEmpty())
        throw CameraError(_micFault, QStringLiteral("microphone refused"));
    GstElement *element = makeElement("audiotestsrc");
    // The arguments are variadic and get no conversion to the property's type, so the two double
    // properties need literals such as 440.0, not 440.
    g_object_set(element, "is-live", TRUE, "freq", 440.0, "volume", 0.3, nullptr);
    return element;
}

GstElement *GeneratedCaptureSources::makeCamera(const CameraDevice &camera)
{
    // Taken and cleared before any branch, so whichever error it leads to, the next call makes a
    // camera. The second name in `_cameras` gets pattern 18; the first, later ones and an unknown
    // name (index -1) get 0.
    const QString fault = std::exchange(_cameraFault, QString());
    if (fault == QLatin1String("missing"))
        throw RecordingUnsupported();
    if (fault == QLatin1String("plain"))
        throw TavoError(QStringLiteral("generated failure"));
    if (!fault.isEmpty())
        throw CameraError(fault, QStringLiteral("camera refused"));
    GstElement *element = makeElement("videotestsrc");
    // Each camera draws its own pattern, so a lens switch shows.
    const int pattern = _cameras.indexOf(camera.name) == 1 ? 18 /* ball */ : 0 /* smpte */;
    g_object_set(element, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(element), "pattern", QByteArray::number(pattern).constData());
    // Reached after the element exists, so scripted faults and a missing factory aren't counted.
    ++_made;
    return element;
}

// ---- Shared -----------------------------------------------------------------------------------

CaptureSources &captureSources()
{
    // The reference doesn't share ownership: a later setCaptureSources can destroy the object
    // behind it.
    return *currentSources();
}

void setCaptureSources(std::shared_ptr<CaptureSources> sources)
{
    // A null argument brings back the system's sources, which keeps the dereference in
    // captureSources() valid.
    currentSources() = sources ? std::move(sources) : std::make_shared<SystemCaptureSources>();
}

bool elementsExist(const QStringList &factories)
{
    // Tested before ensureGst, which would throw; this function answers false instead. An empty
    // list gives true once the library loads.
    if (!gst::load())
        return false;
    ensureGst();
    for (const QString &name : factories) {
        GstElementFactory *factory = gst_element_factory_find(name.toUtf8().constData());
        if (!factory)
            return false;
        gst_object_unref(factory);
    }
    return true;
}

const QStringList &voiceElements()
{
    static const QStringList names{"pulsesrc", "audioconvert", "audioresample", "level", "voaacenc", "aacparse",
                                   "mp4mux", "filesink"};
    return names;
}

const QStringList &circleElements()
{
    static const QStringList names = voiceElements()
        + QStringList{"v4l2src", "videoconvert", "videoscale", "tee", "queue", "appsink", "appsrc", "aspectratiocrop",
                      "openh264enc", "h264parse"};
    return names;
}

QString captureDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

QString capturePath(const QString &prefix, const QString &suffix)
{
    return captureDir() + QLatin1Char('/') + prefix + QString::number(QDateTime::currentMSecsSinceEpoch()) + suffix;
}

} // namespace tavo
