// The chat background painter: its scene-graph layers, the drift, and the picture cache with its
// worker-thread decoding and blur.

#include "theme/background_painter.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QSGGeometryNode>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGVertexColorMaterial>
#include <QSGTransformNode>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavo {

namespace {

// Every blurred picture is brought to this width, narrower ones included. The sigma counts pixels
// at that width, so the softness is the same share of the picture whatever its original size.
constexpr int kBlurDecodeWidth = 1024;
constexpr double kBlurSigma = 8;

// Used in both directions by the map functions below, and the names are the ones QML sees. They
// match the stored names in appearance.cpp.
const char *backgroundTypeName(ChatBackgroundType type)
{
    switch (type) {
    case ChatBackgroundType::standard:
        return "standard";
    case ChatBackgroundType::solid:
        return "solid";
    case ChatBackgroundType::gradient:
        return "gradient";
    case ChatBackgroundType::image:
        return "image";
    }
    return "standard";
}

// An empty function means that now() uses its own steady timer.
ChatBackgroundPainter::Clock &painterClock()
{
    static ChatBackgroundPainter::Clock clock;
    return clock;
}

// One pass of the blur along rows (the image transposed makes the other pass).
void blurRows(const QImage &in, QImage &out, const std::vector<int> &weights, int radius)
{
    const int w = in.width();
    const int h = in.height();
    // One pointer per sample position, with the edge pixels repeated past both ends, so the inner
    // loop needs no bounds checks. For a width of 4 and a radius of 2 the sources are 0, 0, 0, 1,
    // 2, 3, 3, 3.
    std::vector<const QRgb *> taps(size_t(w + 2 * radius));
    for (int y = 0; y < h; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(in.constScanLine(y));
        // Both images must be 32-bit and of equal size, and out must be separate from in, since
        // later pixels of a row still read the source.
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int i = 0; i < w + 2 * radius; ++i)
            taps[size_t(i)] = src + std::clamp(i - radius, 0, w - 1);
        for (int x = 0; x < w; ++x) {
            quint64 a = 0, r = 0, g = 0, b = 0;
            for (int k = 0; k <= 2 * radius; ++k) {
                // The middle weight falls on pixel x itself, because taps is shifted by the
                // radius. The channels are premultiplied, so transparent pixels lend no colour to
                // their neighbours.
                const QRgb p = *taps[size_t(x + k)];
                const quint64 wk = quint64(weights[size_t(k)]);
                a += wk * qAlpha(p);
                r += wk * qRed(p);
                g += wk * qGreen(p);
                b += wk * qBlue(p);
            }
            // Weights sum to 1 << 16; round to nearest.
            dst[x] = qRgba(int((r + 32768) >> 16), int((g + 32768) >> 16), int((b + 32768) >> 16), int((a + 32768) >> 16));
        }
    }
}

// Pixel (x, y) goes to (y, x), so width and height swap. It reads whole QRgb values and therefore
// works for 32-bit formats only.
QImage transposed(const QImage &in)
{
    QImage out(in.height(), in.width(), in.format());
    for (int y = 0; y < in.height(); ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(in.constScanLine(y));
        for (int x = 0; x < in.width(); ++x)
            reinterpret_cast<QRgb *>(out.scanLine(x))[y] = src[x];
    }
    return out;
}

} // namespace

// Uses the same member names as the stored JSON, but gives colours as QColor so that QML can use
// them directly.
QVariantMap chatBackgroundToMap(const ChatBackground &background)
{
    return {
        {QStringLiteral("type"), QString::fromLatin1(backgroundTypeName(background.type))},
        {QStringLiteral("color1"), QColor::fromRgba(background.color1)},
        {QStringLiteral("color2"), QColor::fromRgba(background.color2)},
        {QStringLiteral("imagePath"), background.imagePath},
        {QStringLiteral("dim"), background.dim},
        {QStringLiteral("blur"), background.blur},
        {QStringLiteral("motion"), background.motion},
    };
}

// The forgiving counterpart of ChatBackground::fromJson: it throws nothing, and a missing or
// unusable member falls back to its default.
ChatBackground chatBackgroundFromMap(const QVariantMap &map)
{
    ChatBackground out;
    const QString type = map.value(QStringLiteral("type")).toString();
    for (auto t : {ChatBackgroundType::standard, ChatBackgroundType::solid, ChatBackgroundType::gradient,
                   ChatBackgroundType::image}) {
        if (type == QLatin1String(backgroundTypeName(t)))
            out.type = t;
    }
    const auto colour = [&map](const char *name, quint32 fallback) {
        const QVariant v = map.value(QLatin1String(name));
        // A string converts to a colour too, but one that names no colour gives an invalid QColor,
        // hence the check before it is used.
        const QColor c = v.canConvert<QColor>() ? v.value<QColor>() : QColor();
        return c.isValid() ? quint32(c.rgba()) : fallback;
    };
    out.color1 = colour("color1", out.color1);
    out.color2 = colour("color2", out.color2);
    out.imagePath = map.value(QStringLiteral("imagePath")).toString();
    bool ok = false;
    const double dim = map.value(QStringLiteral("dim")).toDouble(&ok);
    // The finite check comes first because clamp lets NaN through. The range here is the full 0 to
    // 1, wider than the editor offers.
    out.dim = ok && std::isfinite(dim) ? std::clamp(dim, 0.0, 1.0) : 0.0;
    out.blur = map.value(QStringLiteral("blur")).toBool();
    out.motion = map.value(QStringLiteral("motion")).toBool();
    return out;
}

// The light value equals the default color1 of ChatBackground; keep the two together.
quint32 standardBackgroundColor(bool dark) { return dark ? 0xFF0E1621 : 0xFFE6EBEE; }

// A Gaussian splits into a pass along rows and one along columns, and the column pass is a row
// pass over the transposed image. At sigma 8 the radius is 24, so a pixel takes 2 * 49 samples
// instead of 49 * 49.
QImage gaussianBlur(const QImage &image, double sigma)
{
    if (image.isNull() || sigma <= 0)
        return image;
    // Three sigmas out, a weight is about one hundredth of the middle one, so cutting there is
    // hardly seen.
    const int radius = int(std::ceil(sigma * 3));
    std::vector<double> raw(size_t(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) {
        raw[size_t(k + radius)] = std::exp(-double(k * k) / (2 * sigma * sigma));
        sum += raw[size_t(k + radius)];
    }
    std::vector<int> weights(raw.size());
    int total = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        // Fixed-point weights in parts of 65536, so blurRows can add integers and shift.
        weights[i] = int(std::lround(raw[i] / sum * 65536));
        total += weights[i];
    }
    // Rounding each weight can leave the sum a little off; the middle one takes the difference.
    weights[size_t(radius)] += 65536 - total; // exact sum, so a flat colour stays itself

    // blurRows and transposed read pixels as 32-bit values, so any other format has to be
    // converted first.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage pass(source.size(), source.format());
    blurRows(source, pass, weights, radius);
    const QImage turned = transposed(pass);
    QImage back(turned.size(), turned.format());
    blurRows(turned, back, weights, radius);
    return transposed(back);
}

// ---- Drift ----------------------------------------------------------------------------------

BackgroundDrift::BackgroundDrift() : _curve(QEasingCurve::BezierSpline)
{
    // Slow at both ends and symmetrical, so the movement eases into each turn.
    _curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
}

// Moves only the anchor and keeps _value, so the drift goes on from where stop left it. Calling it
// while running does nothing, which lets _syncDrift call it freely.
void BackgroundDrift::start(qint64 nowMs)
{
    if (_running)
        return;
    _running = true;
    _anchorMs = nowMs;
}

void BackgroundDrift::stop(qint64 nowMs)
{
    if (!_running)
        return;
    // Must come before the flag is cleared, since valueAt gives back the old _value once stopped.
    // The direction is not kept: stopped on the way back at 0.6, the drift next moves up from 0.6.
    _value = valueAt(nowMs);
    _running = false;
}

double BackgroundDrift::valueAt(qint64 nowMs) const
{
    if (!_running)
        return _value;
    // Forward from the anchor's value, then back and forth: a triangle wave over two legs.
    const double travelled = _value + double(std::max<qint64>(0, nowMs - _anchorMs)) / double(legMs);
    // From a start value of 0.25, one whole leg later travelled is 1.25, so the value is 0.75 and
    // falling. A clock reading before the anchor counts as no time passed.
    const double phase = std::fmod(travelled, 2.0);
    return phase <= 1 ? phase : 2 - phase;
}

// Maps the eased value to item units: 0 gives -8, 0.5 gives 0 and 1 gives 8.
double BackgroundDrift::offsetAt(qint64 nowMs) const { return -8 + 16 * ease(valueAt(nowMs)); }

// ---- Pictures -------------------------------------------------------------------------------

BackgroundPictures &BackgroundPictures::I()
{
    static BackgroundPictures instance;
    return instance;
}

// Size and modification time are part of the key, so a file replaced under the same path is
// decoded afresh, and the blurred and plain forms are cached apart. An empty key means there is no
// such file; request ignores it and _rebuild shows the plain colour.
QString BackgroundPictures::keyFor(const QString &path, bool blur)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    return QStringLiteral("%1|%2|%3|%4")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(blur ? 1 : 0);
}

// Runs on a worker thread and so uses nothing but its arguments. A null image means failure and is
// cached like any other result.
QImage BackgroundPictures::decode(const QString &path, bool blur)
{
    QImageReader reader(path);
    // The stored copies are all named ".jpg", whatever they hold.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Converted here so that the conversion is paid for on the worker.
    if (!blur)
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Detail finer than the blur is never seen: blur a copy 1024 pixels wide.
    image = image.scaledToWidth(kBlurDecodeWidth, Qt::SmoothTransformation);
    return gaussianBlur(image, kBlurSigma);
}

// Null means the key is not cached; a non-null result with failed set means decoding was tried and
// gave nothing. The pointer leads into _entries, so copy the image before anything adds to or
// clears the cache.
const QImage *BackgroundPictures::find(const QString &key, bool *failed) const
{
    for (const Entry &entry : _entries) {
        if (entry.key == key) {
            if (failed)
                *failed = entry.image.isNull();
            return &entry.image;
        }
    }
    return nullptr;
}

void BackgroundPictures::request(const QString &key, const QString &path, bool blur)
{
    // Each key is decoded once, however many painters ask. A failure is found here too, so a
    // broken picture is not tried again while its entry stays and the file is unchanged.
    if (key.isEmpty() || find(key) || _pending.contains(key))
        return;
    _pending.insert(key);
    auto *watcher = new QFutureWatcher<QImage>(this);
    // Runs on this object's thread, so the entries and the pending set need no lock.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        // clear() empties the pending set but cannot stop a running decode; the missing key tells
        // that its result is no longer wanted.
        if (!_pending.remove(key))
            return; // cleared meanwhile
        // Newest first, so the entry dropped from the back is the one decoded longest ago, not the
        // one used least recently.
        _entries.push_front(Entry{key, watcher->result()});
        while (int(_entries.size()) > kKeep)
            _entries.pop_back();
        Q_EMIT ready(key);
    });
    watcher->setFuture(QtConcurrent::run([path, blur] { return decode(path, blur); }));
}

void BackgroundPictures::clear()
{
    _entries.clear();
    _pending.clear();
}

// ---- Painter --------------------------------------------------------------------------------

void ChatBackgroundPainter::setClock(Clock clock) { painterClock() = std::move(clock); }

// Only differences between readings matter, as the drift stores an anchor and subtracts. The
// built-in timer is monotonic, so changing the system time does not make the picture jump.
qint64 ChatBackgroundPainter::now()
{
    if (painterClock())
        return painterClock()();
    static QElapsedTimer steady;
    if (!steady.isValid())
        steady.start();
    return steady.elapsed();
}

ChatBackgroundPainter::ChatBackgroundPainter(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the scene graph would not call updatePaintNode.
    setFlag(ItemHasContents, true);
    // The drifting layers are enlarged beyond the item, so they must be cut at its edges.
    setClip(true);
    // About 60 frames a second while the drift runs; nothing ticks otherwise.
    _ticker.setInterval(16);
    _ticker.setTimerType(Qt::PreciseTimer);
    connect(&_ticker, &QTimer::timeout, this, [this] {
        // A tick only asks for a frame. The position is worked out from the clock when painting,
        // so late or lost ticks do not slow the drift.
        update();
        Q_EMIT driftChanged();
    });
    // The cache is shared, so this fires for other painters' pictures too; _onPictureReady sorts
    // them out.
    connect(&BackgroundPictures::I(), &BackgroundPictures::ready, this, &ChatBackgroundPainter::_onPictureReady);
    _rebuild();
}

ChatBackgroundPainter::~ChatBackgroundPainter() = default;

void ChatBackgroundPainter::setBackground(const QVariantMap &map) { setValue(chatBackgroundFromMap(map)); }

// The map is built anew at every change of the settings, so an equal value has to stop here or
// each unrelated change would rebuild the layers. backgroundChanged comes last, when the base and
// the drift already match.
void ChatBackgroundPainter::setValue(const ChatBackground &background)
{
    if (background == _background)
        return;
    _background = background;
    _rebuild();
    _syncDrift();
    Q_EMIT backgroundChanged();
}

void ChatBackgroundPainter::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    _rebuild();
    Q_EMIT darkChanged();
}

// Zero while motion is off, although the drift itself keeps its place for later.
double ChatBackgroundPainter::driftOffset() const
{
    return _background.motion ? _drift.offsetAt(now()) : 0.0;
}

QString ChatBackgroundPainter::showing() const
{
    switch (_base) {
    case Base::colour:
        return QStringLiteral("colour");
    case Base::gradient:
        return QStringLiteral("gradient");
    case Base::picture:
        return QStringLiteral("picture");
    case Base::loading:
        return QStringLiteral("loading");
    }
    return {};
}

// Chooses the base layer from the background and the dark flag. It begins with the standard
// colour, so a case that breaks out early, for a missing file or a failed decode, is left showing
// just that.
void ChatBackgroundPainter::_rebuild()
{
    const Base before = _base;
    _colour = standardBackgroundColor(_dark);
    _base = Base::colour;
    switch (_background.type) {
    case ChatBackgroundType::standard:
        break;
    case ChatBackgroundType::solid:
        _colour = _background.color1;
        break;
    case ChatBackgroundType::gradient:
        _base = Base::gradient;
        // The colours may have changed, so the cached image is dropped; updatePaintNode makes a
        // new one when it needs it.
        _gradient = QImage();
        break;
    case ChatBackgroundType::image: {
        // The file is looked for at every rebuild: one deleted since shows the standard colour.
        const QString key = BackgroundPictures::keyFor(_background.imagePath, _background.blur);
        if (key.isEmpty())
            break;
        bool failed = false;
        if (const QImage *ready = BackgroundPictures::I().find(key, &failed)) {
            if (failed)
                break;
            if (key != _pictureKey || _picture.isNull()) {
                // A QImage copy shares its pixels, so the painter keeps its picture even after the
                // cache drops the entry.
                _picture = *ready;
                _textureDirty = true;
            }
            _pictureKey = key;
            _base = Base::picture;
        } else {
            // Remembered so that _onPictureReady can recognise the answer. With no picture yet,
            // updatePaintNode draws the plain colour.
            _pictureKey = key;
            _picture = QImage();
            _base = Base::loading;
            BackgroundPictures::I().request(key, _background.imagePath, _background.blur);
        }
        break;
    }
    }
    // Forgetting the key makes a decode that finishes late count for nothing.
    if (_base != Base::picture && _base != Base::loading) {
        _pictureKey.clear();
        _picture = QImage();
    }
    // Set even when the base is unchanged, because a new dim or colour also needs new nodes.
    _textureDirty = true;
    update();
    // Sent last, so a listener reading showing finds the finished state.
    if (before != _base)
        Q_EMIT showingChanged();
}

// Lets through only the picture this painter is waiting for now. The rebuild then finds it in the
// cache instead of asking for it.
void ChatBackgroundPainter::_onPictureReady(const QString &key)
{
    if (key == _pictureKey && _base == Base::loading)
        _rebuild();
}

// Every condition for motion is gathered here; whatever changes one of them has to call
// _syncDrift.
bool ChatBackgroundPainter::_mayMove() const
{
    if (!_background.motion || !_window || !isVisible())
        return false;
    const QWindow::Visibility visibility = _window->visibility();
    return visibility != QWindow::Hidden && visibility != QWindow::Minimized;
}

void ChatBackgroundPainter::_watchWindow(QQuickWindow *window)
{
    if (window == _window)
        return;
    // The old connection goes first, or a window the item has left would go on driving its drift.
    QObject::disconnect(_visibilityConnection);
    _visibilityConnection = {};
    _window = window;
    if (_window)
        _visibilityConnection = connect(_window, &QWindow::visibilityChanged, this, [this] { _syncDrift(); });
}

// Brings the drift and the ticker in line with _mayMove. It can be called at any time: start and
// stop ignore a repeat, and driftChanged is sent only if the running state really changed.
void ChatBackgroundPainter::_syncDrift()
{
    // An item made with its parent gets no scene change of its own: look at the window here too.
    _watchWindow(window());
    const bool was = _drift.running();
    if (_mayMove()) {
        _drift.start(now());
        _ticker.start();
    } else {
        // Stopped where it stands; turning it on again goes on from here.
        _drift.stop(now());
        _ticker.stop();
    }
    if (was != _drift.running())
        Q_EMIT driftChanged();
    update();
}

void ChatBackgroundPainter::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemSceneChange) {
        _watchWindow(data.window);
        // Textures belong to the window they were made for, so a change of scene calls for new
        // nodes.
        _textureDirty = true;
        _syncDrift();
    } else if (change == ItemVisibleHasChanged) {
        _syncDrift();
    }
    QQuickItem::itemChange(change, data);
}

void ChatBackgroundPainter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Only the gradient image depends on the item's proportions. Pictures and plain colours merely
    // get new rectangles in updatePaintNode.
    if (newGeometry.size() != oldGeometry.size() && _base == Base::gradient) {
        _gradient = QImage();
        _textureDirty = true;
    }
    update();
}

// By now QML has set the initial properties, so the drift can be decided on their final values.
void ChatBackgroundPainter::componentComplete()
{
    QQuickItem::componentComplete();
    _syncDrift();
}

QImage ChatBackgroundPainter::_gradientImage() const
{
    // Corner to corner on an image of the item's proportions: stretched evenly, the line stays
    // on the diagonal.
    const double w = std::max(1.0, width());
    const double h = std::max(1.0, height());
    // The longer side is held to 512 pixels and never enlarged: an item of 1000 by 500 gets an
    // image of 512 by 256, one of 300 by 200 keeps its size. At least one pixel is left on each
    // side for very thin items.
    const double scale = 512.0 / std::max(w, h);
    const QSize size(std::max(1, int(std::lround(w * std::min(1.0, scale)))),
                     std::max(1, int(std::lround(h * std::min(1.0, scale)))));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(QPointF(0, 0), QPointF(size.width(), size.height()));
    gradient.setColorAt(0, QColor::fromRgba(_background.color1));
    gradient.setColorAt(1, QColor::fromRgba(_background.color2));
    painter.fillRect(image.rect(), gradient);
    return image;
}

namespace {

// A rectangle of one colour, drawn with vertex colours as Qt Quick's own plain rectangles are,
// so the background brings no pipeline of its own to a page's first frame.
QSGGeometryNode *colourNode(const QColor &colour)
{
    auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_ColoredPoint2D(), 4);
    geometry->setDrawingMode(QSGGeometry::DrawTriangleStrip);
    const QColor rgb = colour.toRgb();
    // The vertex colour material expects channels already multiplied by alpha. For black at 0.35
    // that gives 0, 0, 0 and an alpha of 89.
    const auto premultiplied = [&rgb](float channel) { return uchar(qRound(channel * rgb.alphaF() * 255)); };
    QSGGeometry::ColoredPoint2D *points = geometry->vertexDataAsColoredPoint2D();
    // All corners start at the origin; updatePaintNode gives them their places before the node is
    // drawn.
    for (int i = 0; i < 4; ++i)
        points[i].set(0, 0, premultiplied(rgb.redF()), premultiplied(rgb.greenF()), premultiplied(rgb.blueF()),
                      uchar(qRound(rgb.alphaF() * 255)));
    auto *material = new QSGVertexColorMaterial;
    // Opaque, as a plain rectangle is: drawn in the opaque pass with the same pipeline.
    material->setFlag(QSGMaterial::Blending, rgb.alpha() < 255);
    auto *node = new QSGGeometryNode;
    node->setGeometry(geometry);
    node->setMaterial(material);
    // Hands both objects to the node, so deleting it frees them.
    node->setFlags(QSGNode::OwnsGeometry | QSGNode::OwnsMaterial);
    return node;
}

} // namespace

// Called on the render side while the GUI thread waits, so it may read the item's fields. Child
// nodes are replaced only when _textureDirty is set, the base first and the dim layer over it;
// rectangles and the matrix are set at every call, which keeps a drifting frame cheap.
QSGNode *ChatBackgroundPainter::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    QQuickWindow *win = window();
    if (!win || width() <= 0 || height() <= 0) {
        // The old root has to be deleted here because returning null gives it up. The next call
        // with a real size makes a new root and fills it again.
        delete old;
        return nullptr;
    }
    auto *root = static_cast<QSGTransformNode *>(old);
    if (!root) {
        root = new QSGTransformNode;
        _textureDirty = true;
    }
    const QRectF area(0, 0, width(), height());

    if (_textureDirty) {
        // A child is taken out before it is deleted, and all go at once, since the new base may
        // need another kind of node.
        while (QSGNode *child = root->firstChild()) {
            root->removeChildNode(child);
            delete child;
        }
        QImage texture;
        if (_base == Base::picture) {
            texture = _picture;
        } else if (_base == Base::gradient) {
            if (_gradient.isNull())
                _gradient = _gradientImage();
            texture = _gradient;
        }
        if (!texture.isNull()) {
            QSGImageNode *image = win->createImageNode();
            image->setTexture(win->createTextureFromImage(texture));
            // The image node frees its texture when it is deleted in the loop above.
            image->setOwnsTexture(true);
            image->setFiltering(QSGTexture::Linear);
            root->appendChildNode(image);
        }
        // The software renderer draws no custom geometry: it gets its own rectangle nodes.
        const bool software = win->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
        const auto addColour = [root, win, software](const QColor &colour) {
            if (!software) {
                root->appendChildNode(colourNode(colour));
                return;
            }
            QSGRectangleNode *flat = win->createRectangleNode();
            flat->setColor(colour);
            root->appendChildNode(flat);
        };
        if (texture.isNull())
            addColour(QColor::fromRgba(_colour));
        // A black veil whose alpha is the dim value, added last so that it covers the base. At 0
        // no node is made.
        if (_background.dim > 0)
            addColour(QColor::fromRgbF(0, 0, 0, float(_background.dim)));
        _textureDirty = false;
    }

    // Sizes follow the item at every frame.
    for (QSGNode *child = root->firstChild(); child; child = child->nextSibling()) {
        // Image and rectangle nodes are geometry nodes as well, so the plain geometry test must
        // come last or it would catch them.
        if (auto *image = dynamic_cast<QSGImageNode *>(child)) {
            image->setRect(area);
            const QSize tex = image->texture()->textureSize();
            QRectF source(QPointF(0, 0), QSizeF(tex));
            if (_base == Base::picture && tex.width() > 0 && tex.height() > 0) {
                // Cover: keep the proportions, crop the overflow evenly.
                const double s = std::max(area.width() / tex.width(), area.height() / tex.height());
                // For an item of 400 by 800 and a picture of 1600 by 1200, s is 2/3, the larger
                // ratio. The visible part is 600 by 1200 and starts 500 pixels from the left.
                const QSizeF shown(area.width() / s, area.height() / s);
                source = QRectF(QPointF((tex.width() - shown.width()) / 2, (tex.height() - shown.height()) / 2), shown);
            }
            image->setSourceRect(source);
        } else if (auto *flat = dynamic_cast<QSGRectangleNode *>(child)) {
            flat->setRect(area);
        } else if (auto *rect = dynamic_cast<QSGGeometryNode *>(child)) {
            QSGGeometry::updateColoredRectGeometry(rect->geometry(), area);
            // The vertices were changed in place, which the renderer does not notice by itself.
            rect->markDirty(QSGNode::DirtyGeometry);
        }
    }

    // Stays the identity without motion, which also undoes an earlier drift.
    QMatrix4x4 matrix;
    if (_background.motion) {
        // Scaled about the centre so that the edges stay outside while it moves.
        const double d = _drift.offsetAt(now());
        // Read from the last call to the first: the centre moves to the origin, the layers are
        // scaled, then put back and shifted by d. The shift is vertical only, and the dim layer
        // moves along because it hangs under the same root.
        matrix.translate(float(area.width() / 2), float(area.height() / 2 + d));
        matrix.scale(float(BackgroundDrift::scale), float(BackgroundDrift::scale));
        matrix.translate(float(-area.width() / 2), float(-area.height() / 2));
    }
    root->setMatrix(matrix);
    root->markDirty(QSGNode::DirtyMatrix);
    return root;
}

} // namespace tavo
