// A peer's attachment as the program names, sorts and opens it: the input is a flags byte, the
// attachment's name (up to the first NUL, also read as its MIME type) and the file's bytes. The
// media kind of any MIME type is a real kind whose key reads back; the MIME type guessed from an
// extension is the table's or the generic one; every name made from the peer's is clean: the
// name a save proposes (no separators, control, format or bidirectional control characters, no
// leading dot or blank, never empty), the spool's file name (also at most 255 bytes of UTF-8),
// the name without bidirectional controls, a cache file id that passes its check (one name in
// the cache's folder); and the check of whether a file may run code reads any content under any
// such name.

#include "fuzz/fuzz_support.h"

#include "media/cache.h"
#include "protocol/media_kind.h"
#include "screens/conversation/actions/message_actions.h"
#include "screens/conversation/chat_screen.h"
#include "screens/media/attachments.h"
#include "screens/media/document_tile.h"
#include "store/pending_media_store.h"
#include "text/file_names.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>

namespace {

using namespace tavo;

bool hasBidi(const QString &name) { return std::any_of(name.begin(), name.end(), isBidiControl); }

void checkCleanName(const QString &name)
{
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(!name.startsWith(u'.'));
    FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavo;
    fuzz::setUp();
    if (size < 1)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray rest = fuzz::bytesOf(data + 1, size - 1);
    const qsizetype nul = rest.indexOf('\0');
    const QString name = QString::fromUtf8(nul < 0 ? rest : rest.left(nul));
    const QByteArray body = nul < 0 ? QByteArray() : rest.mid(nul + 1);

    // Kinds.
    const MediaKind kind = mediaKindOf(name, flags & 1);
    FUZZ_CHECK(kind != MediaKind::other);
    FUZZ_CHECK(MediaKindLabelX::fromKey(MediaKindLabelX::key(kind)) == kind);
    const TrafficCategory category = trafficCategoryOf(kind);
    FUZZ_CHECK(TrafficCategoryLabelX::fromKey(TrafficCategoryLabelX::key(category)) == category);
    const QString guessed = AttachmentsController::_guessMime(AttachmentsController::extensionOf(name));
    FUZZ_CHECK(guessed == QLatin1String("application/octet-stream") || guessed.contains(u'/'));
    FUZZ_CHECK(mediaKindOf(guessed, false) != MediaKind::other);

    // Names.
    const int messageKind = (flags >> 1) % 16;
    const QString save = MessageActionsController::safeSaveName(
        MessageActionsController::proposedSaveName(messageKind, name, 1'700'000'000'000));
    checkCleanName(save);
    FUZZ_CHECK(!hasBidi(save));
    FUZZ_CHECK(save == save.trimmed());
    for (const QChar c : save) {
        const auto category = c.category();
        FUZZ_CHECK(category != QChar::Other_Control && category != QChar::Other_Format
                   && category != QChar::Separator_Line && category != QChar::Separator_Paragraph);
    }
    const QString spooled = spoolFileName(name, name);
    checkCleanName(spooled);
    FUZZ_CHECK(spooled.toUtf8().size() <= 255);
    const QString plain = withoutBidiControls(name);
    FUZZ_CHECK(!hasBidi(plain));
    FUZZ_CHECK(hasBidi(name) || plain == name);
    // A cache file id stays one name inside the cache's folder (a leading dot is allowed there).
    if (isValidFileId(name)) {
        FUZZ_CHECK(!name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0)));
        FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String("..") && name.size() <= 200);
    }

    // Sizes.
    if (body.size() >= 8) {
        qint64 bytes = 0;
        std::memcpy(&bytes, body.constData(), sizeof bytes);
        const QString text = DocumentTileController::_humanSize(bytes);
        FUZZ_CHECK(!text.startsWith(u'-'));
        FUZZ_CHECK(text.endsWith(QStringLiteral(" Б")) || text.endsWith(QStringLiteral(" КиБ"))
                   || text.endsWith(QStringLiteral(" МиБ")));
    }

    // Whether the file may run code, told by its content and its name as saved.
    static QTemporaryDir folder;
    if (save.toUtf8().size() <= 200) {
        const QString path = folder.path() + u'/' + save;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(body);
            file.close();
            DocumentTileController::needsConfirm(path);
            QFile::remove(path);
        }
    }
    return 0;
}
