// The picture picker: the desktop's file dialog, and the reading, fitting and PNG encoding of
// the picked file.

#include "ui/image_picker.h"

#include "session/call_engine.h"
#include "ui/avatar_compress.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <limits>

namespace tavo {

namespace {

// The largest picked file read at all; the compressor checks its bytes against the same limit.
constexpr qint64 maxPickedFileBytes = 64LL * 1024 * 1024;

const char kPickerDialogSource[] = R"qml(import QtQuick
import QtQuick.Dialogs
FileDialog {
    objectName: "imagePickerDialog"
    title: "Выберите изображение"
    fileMode: FileDialog.OpenFile
    nameFilters: ["Изображения (*.png *.jpg *.jpeg *.webp *.gif *.bmp)", "Все файлы (*)"]
}
)qml";

QWindow *windowOfPicker(QObject *object)
{
    for (QObject *up = object; up; up = up->parent()) {
        if (auto *item = qobject_cast<QQuickItem *>(up))
            return item->window();
        if (auto *window = qobject_cast<QWindow *>(up))
            return window;
    }
    return nullptr;
}

} // namespace

QImage fitPicture(const QImage &image, QSize maxSize)
{
    const int maxWidth = maxSize.width() > 0 ? maxSize.width() : std::numeric_limits<int>::max();
    const int maxHeight = maxSize.height() > 0 ? maxSize.height() : std::numeric_limits<int>::max();
    if (image.width() <= maxWidth && image.height() <= maxHeight)
        return image;
    return image.scaled(qMin(image.width(), maxWidth), qMin(image.height(), maxHeight), Qt::KeepAspectRatio,
                        Qt::SmoothTransformation);
}

QByteArray pictureAsPng(const QByteArray &bytes, QSize maxSize)
{
    const QImage picture = fitPicture(readPictureBytes(bytes), maxSize);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture) || out.isEmpty())
        throw AvatarCompressUnavailable(QStringLiteral("не удалось сжать изображение"));
    return out;
}

QByteArray pictureFileAsPng(const QString &path, QSize maxSize)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AvatarCompressUnavailable(QStringLiteral("не удалось прочитать изображение"));
    if (file.size() > maxPickedFileBytes)
        throw AvatarCompressUnavailable(QStringLiteral("изображение слишком большое"));
    const QByteArray bytes = file.read(maxPickedFileBytes + 1);
    if (bytes.isEmpty())
        return {};
    return pictureAsPng(bytes, maxSize);
}

DesktopImagePicker::DesktopImagePicker(QObject *parent) : QObject(parent) {}

DesktopImagePicker::~DesktopImagePicker()
{
    // A pick still waiting ends with nothing.
    if (_dialog) {
        _dialog = nullptr;
        Q_EMIT dialogClosed(QUrl());
    }
}

QObject *DesktopImagePicker::_openDialog()
{
    QQmlEngine *engine = qmlEngine(this);
    if (!engine)
        return nullptr;
    QQmlComponent component(engine);
    component.setData(kPickerDialogSource, QUrl(QStringLiteral("qrc:/tavo/image_picker_dialog.qml")));
    QObject *dialog = component.create(qmlContext(this));
    if (!dialog)
        return nullptr;
    dialog->setParent(this);
    if (QWindow *window = windowOfPicker(parent()))
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(pictures));
    return dialog;
}

void DesktopImagePicker::_onAccepted()
{
    _close(_dialog ? _dialog->property("selectedFile").toUrl() : QUrl());
}

void DesktopImagePicker::_onRejected()
{
    _close(QUrl());
}

void DesktopImagePicker::_close(const QUrl &file)
{
    if (!_dialog)
        return;
    QObject *dialog = _dialog;
    _dialog = nullptr;
    dialog->disconnect(this);
    dialog->deleteLater();
    Q_EMIT dialogChanged();
    Q_EMIT dialogClosed(file);
}

QCoro::Task<std::optional<QByteArray>> DesktopImagePicker::pickImage(QSize maxSize)
{
    if (_dialog)
        co_return std::nullopt;
    QObject *dialog = _openDialog();
    if (!dialog)
        throw PlatformUnsupportedError();
    _dialog = dialog;
    QObject::connect(dialog, SIGNAL(accepted()), this, SLOT(_onAccepted()));
    QObject::connect(dialog, SIGNAL(rejected()), this, SLOT(_onRejected()));
    Q_EMIT dialogChanged();
    QMetaObject::invokeMethod(dialog, "open");
    // A dialog whose implementation could not be loaded (neither the desktop's own nor Qt's)
    // does not show and would never answer.
    if (!dialog->property("visible").toBool()) {
        _close(QUrl());
        throw PlatformUnsupportedError();
    }
    const QUrl file = co_await qCoro(this, &DesktopImagePicker::dialogClosed);
    // The picker may be gone now; only the file is used from here on.
    if (file.isEmpty())
        co_return std::nullopt;
    if (!file.isLocalFile())
        throw AvatarCompressUnavailable(QStringLiteral("не удалось прочитать изображение"));
    co_return pictureFileAsPng(file.toLocalFile(), maxSize);
}

} // namespace tavo
