// The chat background editor's C++ side, the background source of a chat, and the import of a
// picked picture.

#include "theme/background_editor.h"

#include "l10n/l10n.h"
#include "theme/background_painter.h"
#include "theme/power_saver.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

// Empty means no override. It has no lock, so importPicture resolves the folder before its worker
// starts and hands it over by value.
QString &picturesFolderOverride()
{
    static QString folder;
    return folder;
}

// The limit is a whole number of steps, 14 of 0.05, so rounding to a step cannot lead past it.
constexpr double kDimMax = 0.7;
constexpr double kDimStep = 0.05;

} // namespace

// ---- Source ---------------------------------------------------------------------------------

ChatBackgroundSource::ChatBackgroundSource(QObject *parent) : QObject(parent)
{
    // Passed on for any change of the settings or the power state, not just one that touches this
    // chat; readers fetch the value again and compare for themselves.
    connect(&AppearanceController::I(), &AppearanceController::changed, this, &ChatBackgroundSource::changed);
    connect(&PowerSaver::I(), &PowerSaver::changed, this, &ChatBackgroundSource::changed);
}

void ChatBackgroundSource::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT changed();
}

void ChatBackgroundSource::setLimitByPower(bool limit)
{
    if (limit == _limitByPower)
        return;
    _limitByPower = limit;
    Q_EMIT changed();
}

// Worked out anew at each call and never cached, so a listener to changed gets the current state.
ChatBackground ChatBackgroundSource::value() const
{
    const ChatBackground background = AppearanceController::I().backgroundFor(_chatId);
    return _limitByPower ? background.respectPower(PowerSaver::I()) : background;
}

QVariantMap ChatBackgroundSource::background() const { return chatBackgroundToMap(value()); }

// ---- Import ---------------------------------------------------------------------------------

std::optional<QString> importBackgroundPicture(const QString &source, const QString &folder, qint64 nowMs, int maxWidth)
{
    QImageReader reader(source);
    // Goes by the bytes rather than the file's extension, which may not tell the truth.
    reader.setDecideFormatFromContent(true);
    // Applies the orientation stored in the picture when it is read, so a rescaled copy comes out
    // upright.
    reader.setAutoTransform(true);
    // Asks for the dimensions without decoding the pixels, which keeps the byte-for-byte path
    // cheap.
    QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt; // no picture we can read
    // size() is the size before orientation is applied. The flag is also part of the 270 degree
    // turn, so both quarter turns swap the sides: a 4000 by 1500 picture stored sideways counts as
    // 1500 wide and is not scaled.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString target =
        QDir(folder).absoluteFilePath(QStringLiteral("bg_") + QString::number(nowMs) + QStringLiteral(".jpg"));
    // Two imports in the same millisecond would share a name. QFile::copy refuses an existing
    // target by itself, but the image writer would overwrite it.
    if (QFileInfo::exists(target))
        return std::nullopt;
    if (size.width() > maxWidth) {
        const QImage image = reader.read();
        if (image.isNull())
            return std::nullopt;
        // The height follows the width: 4000 by 3000 becomes 1600 by 1200.
        QImage scaled = image.scaledToWidth(maxWidth, Qt::SmoothTransformation);
        // JPEG has no transparency: flatten onto white rather than black.
        if (scaled.hasAlphaChannel()) {
            QImage flat(scaled.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter painter(&flat);
            painter.drawImage(0, 0, scaled);
            // Painting has to end before the image is shared with scaled.
            painter.end();
            scaled = flat;
        }
        QImageWriter writer(target, "jpeg");
        writer.setQuality(90);
        if (!writer.write(scaled))
            return std::nullopt;
        return target;
    }
    if (!QFile::copy(source, target))
        return std::nullopt;
    return target;
}

// ---- Editor ---------------------------------------------------------------------------------

ChatBackgroundEditor::ChatBackgroundEditor(QObject *parent) : QObject(parent)
{
    connect(&AppearanceController::I(), &AppearanceController::changed, this, &ChatBackgroundEditor::changed);
    // The dim and picture lines are translated text, so a change of language must refresh them
    // too.
    connect(&LocaleNotifier::I(), &LocaleNotifier::valueChanged, this, &ChatBackgroundEditor::changed);
}

void ChatBackgroundEditor::setPicturesFolder(const QString &folder) { picturesFolderOverride() = folder; }

QString ChatBackgroundEditor::picturesFolder()
{
    if (!picturesFolderOverride().isEmpty())
        return picturesFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/chat_backgrounds");
}

const QList<quint32> &ChatBackgroundEditor::swatchColors()
{
    static const QList<quint32> colours{0xFFE6EBEE, 0xFFFDF2E3, 0xFFE3F2E8, 0xFFE8E4F3,
                                        0xFFF3E3E3, 0xFF202B38, 0xFF2B2420, 0xFF16241B};
    return colours;
}

// Undoes the sRGB curve for each channel, then weights the channels by how bright they look. Black
// gives 0 and white 1, but a half-way grey gives only about 0.21, so previewTextColor puts white
// text on it.
double ChatBackgroundEditor::relativeLuminance(const QColor &colour)
{
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

QColor ChatBackgroundEditor::previewTextColor(const QColor &bubble)
{
    return relativeLuminance(bubble) > 0.5 ? QColor::fromRgbF(0, 0, 0, 0.87f) : QColor(Qt::white);
}

void ChatBackgroundEditor::setChatId(qint64 chatId)
{
    if (chatId == _chatId)
        return;
    _chatId = chatId;
    Q_EMIT changed();
}

// Chat 0 reads bg directly rather than searching the chat entries, matching where _store writes
// it.
ChatBackground ChatBackgroundEditor::value() const
{
    const AppearanceController &appearance = AppearanceController::I();
    return _chatId == 0 ? appearance.bg : appearance.backgroundFor(_chatId);
}

QVariantMap ChatBackgroundEditor::background() const { return chatBackgroundToMap(value()); }

// Rounded, not cut: 0.29 * 100 comes out just below 29 in binary and would otherwise show as 28.
int ChatBackgroundEditor::dimPercent() const { return int(std::lround(value().dim * 100)); }

QString ChatBackgroundEditor::dimText() const { return L::bgDim(dimPercent()); }

QString ChatBackgroundEditor::pictureText() const
{
    const QString path = value().imagePath;
    if (path.isEmpty())
        return L::bgNoImage();
    // Shows the file name alone. With no slash, lastIndexOf gives -1 and the whole text is kept.
    return L::bgPicked(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QColor ChatBackgroundEditor::ownBubble() const
{
    const auto &own = AppearanceController::I().ownBubble;
    return own ? QColor::fromRgba(*own) : QColor();
}

double ChatBackgroundEditor::bubbleRadius() const { return AppearanceController::I().bubbleRadius; }

QVariantList ChatBackgroundEditor::swatches() const
{
    QVariantList out;
    for (const quint32 c : swatchColors())
        out.append(QColor::fromRgba(c));
    return out;
}

// The controller emits changed and saves, and the editor's own signal follows from that. Storing
// for a chat that so far showed the default gives it a full copy, so later changes of the default
// no longer reach it.
void ChatBackgroundEditor::_store(const ChatBackground &background)
{
    if (_chatId == 0)
        AppearanceController::I().update([&background](AppearanceController &a) { a.bg = background; });
    else
        AppearanceController::I().setChatBackground(_chatId, background);
}

// Like the other setters, changes one member of the current value and stores the whole. The
// colours and picture survive a change of type, so switching back finds them again. The range
// check keeps the cast within the enum.
void ChatBackgroundEditor::setType(int type)
{
    if (type < 0 || type > int(ChatBackgroundType::image))
        return;
    ChatBackground b = value();
    b.type = ChatBackgroundType(type);
    _store(b);
}

void ChatBackgroundEditor::setColor1(const QColor &colour)
{
    ChatBackground b = value();
    b.color1 = colour.rgba();
    _store(b);
}

void ChatBackgroundEditor::setColor2(const QColor &colour)
{
    ChatBackground b = value();
    b.color2 = colour.rgba();
    _store(b);
}

void ChatBackgroundEditor::setDim(double dim)
{
    // NaN would pass through clamp and be stored, so it is refused first.
    if (!std::isfinite(dim))
        return;
    ChatBackground b = value();
    // 0.33 is 6.6 steps, rounded to 7, giving 0.35; 0.9 is first clamped to 0.7.
    b.dim = std::round(std::clamp(dim, 0.0, kDimMax) / kDimStep) * kDimStep;
    // A slider reports many positions within one step; this spares a signal and a write for each.
    // The exact comparison works because equal steps come from the same arithmetic.
    if (b.dim == value().dim)
        return;
    _store(b);
}

void ChatBackgroundEditor::setBlur(bool blur)
{
    ChatBackground b = value();
    b.blur = blur;
    _store(b);
}

void ChatBackgroundEditor::setMotion(bool motion)
{
    ChatBackground b = value();
    b.motion = motion;
    _store(b);
}

// One import at a time: a second call is dropped until the finished handler clears the flag.
void ChatBackgroundEditor::importPicture(const QUrl &file)
{
    if (!file.isLocalFile() || _importing)
        return;
    _importing = true;
    Q_EMIT importingChanged();
    const QString source = file.toLocalFile();
    // The folder and time are read on this thread and copied into the task, so the worker touches
    // no state of the editor.
    const QString folder = picturesFolder();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    auto *watcher = new QFutureWatcher<std::optional<QString>>(this);
    // With this as the context, the handler runs on the editor's thread and is not called once the
    // editor is gone.
    connect(watcher, &QFutureWatcher<std::optional<QString>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const std::optional<QString> copy = watcher->result();
        _importing = false;
        Q_EMIT importingChanged();
        if (copy) {
            // Read again now, not when the import began, so edits made while the copy ran are
            // kept. Only the path changes; the type is left to setType.
            ChatBackground b = value();
            b.imagePath = *copy;
            _store(b);
        }
        Q_EMIT importFinished(copy.has_value());
    });
    // Set after the connection is made, so even a very quick copy cannot finish unnoticed.
    watcher->setFuture(QtConcurrent::run([source, folder, nowMs] {
        return importBackgroundPicture(source, folder, nowMs);
    }));
}

} // namespace tavo
