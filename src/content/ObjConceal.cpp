/*
 * Covers a rectangle of the screenshot with averaged colour cells or with a blend of its border
 * pixels, over the whole area or just around the text lines found in it. Edits, restores and
 * property changes run into reconceal(), which cuts the rectangle to the image, paints a bitmap
 * the size of the object and hands it to postReconceal() to show in a sublayer. draw() only places
 * the frame and knobs, and reads from the sublayer's visibility whether a cover exists. Object
 * positions are relative to the lower-left corner of the shown crop, y up, while the image and its
 * crop count rows from the top.
 */
#include "content/ObjConceal.h"

#include "annotations/BoxShape.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/ColorFormats.h"
#include "core/Json.h"
#include "core/Ocr.h"
#include "core/PixelCopy.h"
#include "core/Pixels.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"

#include <QLinearGradient>

#include <algorithm>
#include <cmath>
#include <random>

namespace glimra {

std::function<std::optional<ObjConceal::Source>()> ObjConceal::sourceHook;

namespace {
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);
constexpr int keyLeft = 123, keyDown_ = 125, keyUp_ = 126, keyRight = 124;

int diff(const SampledColor& a, const SampledColor& b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// Passes on three channels only, so the fill has full alpha whatever the sampled pixel had.
QColor opaque(const SampledColor& c) {
    return QColor(c.r, c.g, c.b);
}

// Seeded once, on the first call, then shared by all objects; repainting the same area can
// therefore pick other neighbours.
std::mt19937& picks() {
    static std::mt19937 gen{std::random_device{}()};
    return gen;
}

// The pixel copy of the shown part of the screenshot, in the object's coordinates.
PixelCopy copyOf(const ObjConceal::Source& s) {
    // An empty crop keeps the one fromImage() has set.
    PixelCopy copy = PixelCopy::fromImage(s.image, Framer::shared().dpr.get());
    if (!s.crop.isEmpty()) copy.crop = s.crop;
    return copy;
}
} // namespace

ObjConceal::ObjConceal(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control), lbitmap(Layer::make()) {
    loadSizeDefault();
    const double d = Framer::shared().dpr.get();
    layer->setBorderWidth(d);
    layer->setBorderColor(Qt::white);
    layer->setBackgroundColor(QColor(0, 0, 0, 26));
    // Hidden until postReconceal() has contents for it; draw() shows the white placeholder frame
    // for that long.
    lbitmap->setHidden(true);
    layer->addSublayer(lbitmap);
    BoxShape::addResizeKnobs(knobs, lcontrol);
    attachLayers(objects, control);
}

// A set hook decides alone: when it yields nothing or a null image there is no fallback to the
// editor's image. An empty crop stands for the whole image.
std::optional<ObjConceal::Source> ObjConceal::currentSource() const {
    if (sourceHook) {
        auto s = sourceHook();
        if (!s || s->image.isNull()) return std::nullopt;
        return s;
    }
    const QImage& shown = EditorLayers::shared().image;
    if (shown.isNull()) return std::nullopt;
    return Source{shown, QRectF()};
}

void ObjConceal::draw() {
    if (hideIfZeroSized()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    if (state == QLatin1String("highlighted")) {
        // The layer is sized in image pixels and shown magnified by z, so dividing by z keeps the
        // border constant on screen: with d = 2 and z = 4 it is 1 image pixel, which is 4 view
        // pixels.
        layer->setBorderWidth(2 * d / z);
        layer->setBorderColor(highlightColor);
        layer->setShouldRasterize(false);
    } else if (!lbitmap->isHidden()) {
        layer->setBorderColor(Qt::transparent);
        layer->setBorderWidth(0);
        layer->setBackgroundColor(Qt::transparent);
    } else {
        layer->setBorderColor(Qt::white);
        layer->setBorderWidth(d / z);
        layer->setBackgroundColor(QColor(0, 0, 0, 26));
    }
    // Works on a normalized copy, because during a drag rect may have a negative width or height
    // that must survive the redraw.
    const Rect n = rect.normalized();
    layer->setFrame(QRectF(n.x1, n.y1, n.width, n.height));
    layer->setZPosition(-50);

    if (state == QLatin1String("selected")) {
        const QPointF o = f.imageToView(rect.x1, rect.y1);
        const double vw = rect.width * z, vh = rect.height * z;
        const double vleft = std::min(o.x(), o.x() + vw), vright = std::max(o.x(), o.x() + vw);
        const double vbottom = std::min(o.y(), o.y() + vh), vtop = std::max(o.y(), o.y() + vh);
        // Six points outside the box, rounded to whole view pixels before the change to points:
        // with d = 2, a left edge at 101.3 gives round(89.3) / 2 = 44.5.
        const double L = std::round(vleft - 6 * d) / d, R = std::round(vright + 6 * d) / d,
                     B = std::round(vbottom - 6 * d) / d, T = std::round(vtop + 6 * d) / d;
        // Corners first, then the middles of the left, top, right and bottom sides. knobs[i] takes
        // at[i], so this order is tied to the one in which addResizeKnobs() fills the list.
        const QPointF at[] = {{L, B},           {L, T},           {R, B},           {R, T},
                              {L, (B + T) / 2}, {(L + R) / 2, T}, {R, (B + T) / 2}, {(L + R) / 2, B}};
        for (std::size_t i = 0; i < knobs.size() && i < std::size(at); ++i)
            knobs[i]->draw(at[i].x(), at[i].y());
    }
    showLayers();
}

// Knobs are tried before the body, in view coordinates; the body is tested in image coordinates. A
// point exactly on the edge counts as outside.
QString ObjConceal::hitTest(double x, double y) {
    if (state == QLatin1String("selected") || state == QLatin1String("move") ||
        state.contains(QLatin1String("resize"))) {
        if (const auto k = knobHit(x, y)) return *k;
    }
    const QPointF i = Framer::shared().viewToImage(x, y);
    const Rect n = rect.normalized();
    if (n.x1 < i.x() && i.x() < n.x1 + n.width && n.y1 < i.y() && i.y() < n.y1 + n.height)
        return QStringLiteral("move");
    return QStringLiteral("default");
}

void ObjConceal::escEvent() {
    if (state == QLatin1String("unselected")) return;
    // Must come before reconceal(), which turns a negative width or height into 1 instead of
    // flipping the box.
    rect = rect.normalized();
    reconceal();
    EditorLayers::shared().pendingRedraw = 1;
    if (parent) parent->deactivate();
}

void ObjConceal::moveBy(double dx, double dy) {
    rect.x1 += dx;
    rect.y1 += dy;
    reconceal();
}

void ObjConceal::mouseDrag(const MouseEvt& event, QPointF point, int button) {
    ProtoObject::mouseDrag(event, point, button);
    // Uncovers the screenshot while the box is moved or resized. The hidden bitmap also tells
    // mouseUp() that a drag took place.
    if (state != QLatin1String("creating")) lbitmap->setHidden(true);
}

void ObjConceal::mouseUp(const MouseEvt&, QPointF, int) {
    rect = rect.normalized();
    select();
    EditorLayers::shared().pendingRedraw = 1;
    // A plain click leaves the box unchanged and the bitmap visible, so the present cover and its
    // random picks stay. A drag that returns to its starting place has hidden the bitmap and still
    // needs a repaint.
    if (!(rect == mouseDownRect && !lbitmap->isHidden())) reconceal();
}

void ObjConceal::keyDown(const KeyEvt& key, bool hasEvent) {
    BoxShape::arrowKeys(*this, key, hasEvent);
    if (key.keyCode == keyLeft || key.keyCode == keyRight || key.keyCode == keyDown_ || key.keyCode == keyUp_)
        reconceal();
}

void ObjConceal::changeSize(int step) {
    // The base class updates the size first, since cellSize() reads it during the repaint.
    ProtoObject::changeSize(step);
    reconceal();
}

std::optional<QString> ObjConceal::getProperty(const QString& name) const {
    if (name == QLatin1String("concealType")) return fillMode;
    if (name == QLatin1String("size")) return QString::number(size);
    if (name == QLatin1String("color")) return hexString(color);
    return std::nullopt;
}

void ObjConceal::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("concealType"))
        fillMode = value;
    else
        ProtoObject::setProperty(name, value);
    reconceal();
}

// The cover itself is not stored; restore() paints it afresh from the current source.
QString ObjConceal::dump() const {
    Dump d;
    d.rect = finiteRect(rect);
    d.size = clampSize(size);
    d.fillMode = fillMode;
    return encode(d);
}

bool ObjConceal::restore(const QString& json) {
    Dump d;
    // A failed decode returns before any field is touched, so the object stays as it was.
    if (!decode(json, d)) return false;
    rect = d.rect;
    size = clampSize(d.size);
    fillMode = d.fillMode;
    reconceal();
    return true;
}

// A sixth of the shorter side, capped at 5 points, then scaled by 1.35 per size step. For a
// shorter side of 60 with d = 1 and size 1: min(10, 5) × 1.35 = 6.75, so 7 pixels.
double ObjConceal::cellSize(double w, double h) const {
    const double m = std::min(w, h);
    const double d = Framer::shared().dpr.get();
    // Under 3 pixels across the formula gives 0, which would leave the area uncovered.
    return std::max(1.0, std::round(std::min(std::round(m / 6), 5 * d) * std::pow(1.35, clampSize(size))));
}

std::optional<QImage> ObjConceal::clampedRect() const {
    const Rect n = rect.normalized();
    if (n.width <= 0 || n.height <= 0) return std::nullopt;
    const auto src = currentSource();
    if (!src) return std::nullopt;
    const QRectF crop = src->crop.isEmpty() ? QRectF(src->image.rect()) : src->crop;
    // Left and top edges of the object in pixels of the whole image, y from the top.
    const double L = n.x1 + crop.x();
    // Flips y: with a crop at y = 50 of height 100, an object at y1 = 10 of height 20 starts at
    // row 50 + 100 - 30 = 120. QRect's second corner is inclusive, hence the - 1 below, which ends
    // it at row 139.
    const double T = crop.y() + crop.height() - (n.y1 + n.height);
    const QRect area = QRect(QPoint(int(std::max(L, 0.0)), int(std::max(T, 0.0))),
                             QPoint(int(L + n.width) - 1, int(T + n.height) - 1))
                           .intersected(src->image.rect());
    if (area.isEmpty()) return std::nullopt;
    return src->image.copy(area);
}

// Without a source the previous bitmap stays. Only a box that is zero both ways is skipped; a
// single zero side is widened to 1 below.
void ObjConceal::reconceal() {
    if (rect.width == 0 && rect.height == 0) return;
    const auto src = currentSource();
    if (!src) return;
    const QRectF crop = src->crop.isEmpty() ? QRectF(src->image.rect()) : src->crop;
    // Cut back to the image's left and bottom edges; the right and top stay as drawn.
    const double left = -crop.x();
    // The image rows below the crop, as a negative y: image height 200 and a crop at y = 50 of
    // height 100 leave 50 rows, so bottom is -50.
    const double bottom = -(src->image.height() - crop.y() - crop.height());
    if (rect.x1 < left) {
        // The right edge is kept while the left moves in: x1 = -10 and width 30 with left = 0
        // become x1 = 0 and width 20.
        const double right = rect.x1 + rect.width;
        rect.x1 = left;
        rect.width = right - left;
    }
    if (rect.y1 < bottom) {
        const double top = rect.y1 + rect.height;
        rect.y1 = bottom;
        rect.height = top - bottom;
    }
    // A box wholly beyond the left edge comes out of the cut with a negative width and ends as a
    // 1-pixel strip.
    if (rect.width <= 0) rect.width = 1;
    if (rect.height <= 0) rect.height = 1;

    // The bitmap has whole pixels while rect keeps its fractions, so a side of 0.5 truncates to 0
    // and ends in the error branch.
    const int w = int(std::trunc(rect.width)), h = int(std::trunc(rect.height));
    QImage ctxImage(std::max(w, 0), std::max(h, 0), QImage::Format_ARGB32_Premultiplied);
    if (w <= 0 || h <= 0 || ctxImage.isNull()) {
        Telemetry::shared().oops(QStringLiteral("reconceal()"), QStringLiteral("Can't create context"));
        return;
    }
    ctxImage.fill(Qt::transparent);
    timerStart(QStringLiteral("reconceal"));
    const PixelCopy copy = copyOf(*src);
    {
        // The inner block ends the painter before the image is passed on.
        QPainter ctx(&ctxImage);
        ctx.translate(0, h);
        ctx.scale(1, -1); // y up, origin at the lower-left corner like the image
        const double x1 = rect.x1, y1 = rect.y1;
        if (fillMode == QLatin1String("erase")) {
            eraseArea(ctx, copy, x1, y1, w, h, 0, 0);
        } else if (fillMode == QLatin1String("pixelate")) {
            pixelateArea(ctx, copy, x1, y1, w, h, 0, 0);
        } else if (fillMode.contains(QLatin1String("text"))) {
            // "pixelate-text" becomes "pixelate"; any other base erases. The callback holds
            // references to ctx and copy, so it has to run before this block ends.
            QString base = fillMode;
            base.remove(QLatin1String("-text"));
            if (const auto under = clampedRect()) {
                Ocr::textRects(*under, Framer::shared().dpr.get(), [&](const std::vector<TextLine>& lines) {
                    for (const TextLine& t : lines) {
                        const QRectF r = t.rect;
                        // Pads the line by 2 pixels per side, which moves the border eraseArea()
                        // samples off the text box. ax is in object coordinates, ox the same place
                        // within the bitmap: x1 = 100, r.x() = 10.4 and width 30 give ax = 108, aw
                        // = 34 and ox = 8.
                        const double ax = std::round(x1 + r.x()) - 2, ay = std::round(y1 + r.y()) - 2;
                        const double aw = std::round(x1 + r.x() + r.width()) + 2 - ax;
                        const double ah = std::round(y1 + r.y() + r.height()) + 2 - ay;
                        const double ox = std::round(r.x()) - 2, oy = std::round(r.y()) - 2;
                        if (base.contains(QLatin1String("pixelate")))
                            pixelateArea(ctx, copy, ax, ay, aw, ah, ox, oy);
                        else
                            eraseArea(ctx, copy, ax, ay, aw, ah, ox, oy);
                    }
                });
            }
        }
    }
    postReconceal(ctxImage);
    timerEnd(QStringLiteral("reconceal"));
}

void ObjConceal::postReconceal(const QImage& image) {
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("postReconceal(ctx:)"),
                                 QStringLiteral("Can't create an image out of the context"));
        return;
    }
    lbitmap->setContents(image);
    lbitmap->setShouldRasterize(true);
    lbitmap->setMagnificationFilter(LayerFilter::Nearest);
    // Takes the size from rect, not the image, so the truncated bitmap is stretched over the
    // fractional box; the nearest filter keeps cell edges sharp.
    lbitmap->setFrame(QRectF(0, 0, std::abs(rect.width), std::abs(rect.height)));
    lbitmap->setHidden(false);
    layer->setBorderWidth(0);
    EditorLayers& layers = EditorLayers::shared();
    // Flushes at once so the new cover shows without waiting. The reset also uses up a request
    // made before reconceal(), as in mouseUp(); escEvent() sets its own afterwards.
    layers.pendingRedraw = 1;
    layers.flushPendingRedraw();
    layers.pendingRedraw = 0;
}

// (x, y) is where colours are read, in object coordinates; (ox, oy) is where the same corner lands
// in ctx.
void ObjConceal::pixelateArea(QPainter& ctx, const PixelCopy& copy, double x, double y, double w, double h,
                              double ox, double oy) const {
    const double m = std::min(w, h);
    const double s = cellSize(w, h);
    if (s <= 0) return;
    const std::vector<QRectF> cells = pixelationCells(QRectF(x, y, w, h), s);
    if (cells.empty()) return;
    // True when fewer than about seven cells span the shorter side: 10-pixel cells scramble at 60
    // pixels (60 / 7 = 8.6) but not at 100 (14.3).
    const bool scramble = s > m / 7;
    std::uniform_int_distribution<int> pick(0, 4);
    // Cells are (left, bottom, width, height), y up.
    auto containing = [&](double px, double py) -> const QRectF* {
        // Borders belong to no cell, so callers probe 1 pixel past an edge, at its middle. Null
        // means there is no neighbour on that side.
        const QRectF* found = nullptr;
        for (const QRectF& c : cells)
            if (c.left() < px && px < c.left() + c.width() && c.top() < py && py < c.top() + c.height())
                found = &c;
        return found;
    };
    for (const QRectF& c : cells) {
        const QRectF* from = &c;
        if (scramble) {
            const double cx = c.left() + c.width() / 2, cy = c.top() + c.height() / 2;
            const double top = c.top() + c.height(), bottomEdge = c.top(), right = c.left() + c.width();
            const QRectF* n = nullptr;
            // Four of the five picks borrow from a neighbour; the fifth, or a side with no
            // neighbour, keeps the cell's own area.
            switch (pick(picks())) {
            case 0:
                n = containing(cx, top + 1);
                break;
            case 1:
                n = containing(right + 1, cy);
                break;
            case 2:
                n = containing(cx, bottomEdge - 1);
                break;
            case 3:
                n = containing(c.left() - 1, cy);
                break;
            default:
                break;
            }
            if (n) from = n;
        }
        const SampledColor col = avgColorFast(copy, *from, QStringLiteral("average"));
        ctx.fillRect(QRectF(c.left() - x + ox, c.top() - y + oy, c.width(), c.height()), opaque(col));
    }
}

// Fills the area from its border pixels alone, blending along the direction in which opposite
// edges match better. Pixel rows are addressed by their upper edge, so y = 0 and h = 20 read rows
// 1 to 20, while columns run from x to x + w - 1.
void ObjConceal::eraseArea(QPainter& ctx, const PixelCopy& copy, double x, double y, double w, double h,
                           double ox, double oy) {
    const double xL = x, xR = x + w, yB = y, yT = y + h;
    auto P = [&](double px, double py) { return pixelColorAt(copy, QPointF(px, py)); };
    long long dlr = 0, vh = 0, dtb = 0;
    for (int k = int(yB) + 1; k <= int(yT); ++k)
        dlr += diff(P(xL, k), P(xR - 1, k));
    for (int j = int(xL); j <= int(xR - 1) - 1; ++j)
        vh += diff(P(j, yB + 1), P(j + 1, yB + 1)) + diff(P(j, yT), P(j + 1, yT));
    for (int j = int(xL); j <= int(xR) - 1; ++j)
        dtb += diff(P(j, yB + 1), P(j, yT));
    long long e = dtb;
    for (int k = int(yB) + 1; k <= int(yT - 1); ++k)
        e += diff(P(xL, k), P(xL, k + 1)) + diff(P(xR - 1, k), P(xR - 1, k + 1));
    // Has to precede the divisions by h and w.
    if (w <= 0 || h <= 0) return;
    const double H = double(dlr) / h + double(vh) / w * 0.5;
    const double V = double(dtb) / w + double(e) / h * 0.5;
    // With even columns whose left and right ends differ by 30 per channel, V is 0 and H at least
    // 90, so each column blends from its bottom to its top pixel. A tie goes to the rows.
    if (V < H) {
        for (int j = int(xL); j <= int(xR) - 1; ++j) {
            const QRectF r(j - xL + ox, oy, 1, h);
            // ctx has y up, so r.top() is the lower edge and stop 0 takes the bottom pixel.
            QLinearGradient g(r.left(), r.top(), r.left(), r.bottom());
            g.setColorAt(0, opaque(P(j, yB + 1)));
            g.setColorAt(1, opaque(P(j, yT)));
            ctx.fillRect(r, g);
        }
    } else {
        for (int row = int(yB); row <= int(yT) - 1; ++row) {
            const QRectF r(ox, row - yB + oy, w, 1);
            QLinearGradient g(r.left(), r.top(), r.right(), r.top());
            g.setColorAt(0, opaque(P(xL, row + 1)));
            g.setColorAt(1, opaque(P(xR - 1, row + 1)));
            ctx.fillRect(r, g);
        }
    }
}

} // namespace glimra
