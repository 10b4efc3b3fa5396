// The corrupt-file half of the shared picture view.

#include "widgets/ref_image.h"

#include "media/cache.h"

namespace tavo {

void RefImageFile::discardCorrupt(const QUrl &source) const
{
    if (source.isLocalFile())
        MediaCache::instance().deleteCorruptCacheFile(source.toLocalFile());
}

} // namespace tavo
