// The groups family's shared reading of a typed username and of a picked avatar picture.

#include "screens/groups/group_inputs.h"

#include "session/session.h"
#include "ui/avatar_compress.h"
#include "ui/image_picker.h"

namespace tavo {

// Turns typed text into a bare username and a picked image into a group's avatar. Reading and
// compressing a picture report failure as an empty result, while setGroupAvatar lets exceptions
// reach its caller. The session is held weakly because it can go while a coroutine is suspended.
QString bareGroupUsername(const QString &text)
{
    QString name = text.trimmed();
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    // One "@" goes, no more: " @ann@x " becomes "ann@x".
    if (at >= 0)
        name.remove(at, 1);
    return name;
}

QCoro::Task<std::optional<QByteArray>> pickGroupPicture(QPointer<QObject> pickerObject)
{
    ImagePicker *picker = asImagePicker(pickerObject.data());
    if (!picker)
        co_return std::nullopt;
    std::optional<QByteArray> picked;
    try {
        picked = co_await picker->pickImage(QSize(1024, 1024));
    } catch (...) {
        co_return std::nullopt;
    }
    co_return picked;
}

QCoro::Task<std::optional<QByteArray>> pickGroupAvatar(QPointer<QObject> picker)
{
    const std::optional<QByteArray> picked = co_await pickGroupPicture(picker);
    if (!picked)
        co_return std::nullopt;
    std::optional<QByteArray> compressed;
    try {
        // A throw leaves the result empty, which callers see as nothing picked.
        compressed = co_await compressAvatarBytes(*picked);
    } catch (...) {
    }
    co_return compressed;
}

QCoro::Task<void> setGroupAvatar(QPointer<TavoSession> session, qint64 chatId, QByteArray bytes)
{
    if (!session)
        throw TavoStateError(stateText::noConnection());
    const QString fileId = co_await session->uploadAvatar(chatId, bytes);
    // The upload suspends, so the session is checked again before its next use.
    if (!session)
        throw TavoStateError(stateText::noConnection());
    GroupProfileChanges changes;
    changes.avatarFileId = fileId;
    co_await session->updateGroup(chatId, changes);
}

} // namespace tavo
