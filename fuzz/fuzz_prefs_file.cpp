// The preferences file as a start reads it (FilePrefsStore): the input is the file's bytes. A file
// that does not parse is set aside; values that do not read are skipped. Whatever was read is
// written back in the store's own form on the next change and reads back the same.

#include "fuzz/fuzz_support.h"

#include "store/file_prefs_store.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

class OpenFilePrefsStore : public tavo::FilePrefsStore {
public:
    using FilePrefsStore::FilePrefsStore;
    using FilePrefsStore::values;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    static QTemporaryDir dir; // one per process, removed at exit
    FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    QFile::remove(path + QStringLiteral(".corrupt"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    const QString marker = QStringLiteral("fuzz.marker");
    OpenFilePrefsStore store(path);
    QHash<QString, QVariant> read = store.values();
    store.setBool(marker, true);
    OpenFilePrefsStore again(path);
    QHash<QString, QVariant> reread = again.values();
    FUZZ_CHECK(reread.value(marker) == QVariant(true));
    read.remove(marker);
    reread.remove(marker);
    FUZZ_CHECK(reread == read);
    return 0;
}
