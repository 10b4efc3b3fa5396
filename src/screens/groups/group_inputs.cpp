// The groups family's shared reading of a typed username and of a picked avatar picture.

#include "screens/groups/group_inputs.h"

#include "ui/image_picker.h"

namespace tavo {

QString bareGroupUsername(const QString &text)
{
    QString name = text.trimmed();
    const qsizetype at = name.indexOf(QLatin1Char('@'));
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

} // namespace tavo
