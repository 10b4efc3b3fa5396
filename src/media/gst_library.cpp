// The table's functions are resolved here, by name, from the libraries GStreamer installs.
#define TAVO_GST_LIBRARY_SOURCE
#include "gst_library.h"

#include <dlfcn.h>

#include <array>

namespace tavo::gst {

namespace {

struct Loaded {
    Functions functions;
    bool ok = false;
    QString why;
};

// The libraries the table's functions live in, by the names the dynamic loader knows them by.
constexpr std::array kLibraries = {"libgstreamer-1.0.so.0", "libgstapp-1.0.so.0", "libgstsdp-1.0.so.0",
                                   "libgstwebrtc-1.0.so.0"};

Loaded loadAll()
{
    Loaded loaded;
    std::array<void *, kLibraries.size()> handles{};
    for (size_t i = 0; i < kLibraries.size(); ++i) {
        // Kept for the process's life, as linking them would: GStreamer's plugins link them too.
        handles[i] = dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            loaded.why = QString::fromLocal8Bit(dlerror());
            return loaded;
        }
    }
    const auto find = [&handles, &loaded](const char *name) -> void * {
        for (void *handle : handles)
            if (void *symbol = dlsym(handle, name))
                return symbol;
        if (loaded.why.isEmpty())
            loaded.why = QStringLiteral("GStreamer has no %1").arg(QLatin1String(name));
        return nullptr;
    };
#define TAVO_GST_FILL(name) loaded.functions.name = reinterpret_cast<decltype(loaded.functions.name)>(find(#name));
    TAVO_GST_FUNCTIONS(TAVO_GST_FILL)
#undef TAVO_GST_FILL
    loaded.ok = loaded.why.isEmpty();
    return loaded;
}

const Loaded &loadedOnce()
{
    static const Loaded loaded = loadAll();
    return loaded;
}

} // namespace

bool load(QString *why)
{
    const Loaded &loaded = loadedOnce();
    if (!loaded.ok && why)
        *why = loaded.why;
    return loaded.ok;
}

const Functions &functions()
{
    const Loaded &loaded = loadedOnce();
    Q_ASSERT(loaded.ok);
    return loaded.functions;
}

} // namespace tavo::gst
