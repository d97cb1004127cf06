#include "platform/layers/LayerRenderer.h"

#include "platform/ParallelFor.h"

#include "platform/layers/GradientLayer.h"
#include "platform/layers/LayerAnimation.h"
#include "platform/layers/ShapeLayer.h"
#include "platform/layers/TextLayer.h"

#include <QConicalGradient>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <latch>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

namespace glimra {

namespace {
// An image over `image`'s pixels that does not own them, to paint on in its place.
QImage borrowing(QImage& image) {
    return QImage(image.bits(), image.width(), image.height(), image.bytesPerLine(), image.format());
}

// Bitmaps of groups (shadows, masks, opacity) larger than this are not cached.
constexpr qint64 maxCachedPixels = 4096LL * 4096LL;

// Bands of one frame render on several threads; the layers' bitmap caches are shared.
std::mutex& cacheLock() {
    static std::mutex lock;
    return lock;
}

QThreadPool& bandPool() {
    static QThreadPool pool;
    static const bool once = [] {
        pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 16));
        pool.setExpiryTimeout(-1);
        return true;
    }();
    (void)once;
    return pool;
}

struct Ctx {
    double now = 0;
    QRect clip;            // device pixels that matter
    QTransform devToWorld; // device space -> the painter's world space
};

QPainter::CompositionMode compositionFor(BlendMode mode) {
    switch (mode) {
    case BlendMode::Normal:
        return QPainter::CompositionMode_SourceOver;
    case BlendMode::Multiply:
        return QPainter::CompositionMode_Multiply;
    case BlendMode::Screen:
        return QPainter::CompositionMode_Screen;
    case BlendMode::Overlay:
        return QPainter::CompositionMode_Overlay;
    }
    return QPainter::CompositionMode_SourceOver;
}

Qt::PenCapStyle capFor(LineCap cap) {
    switch (cap) {
    case LineCap::Butt:
        return Qt::FlatCap;
    case LineCap::Round:
        return Qt::RoundCap;
    case LineCap::Square:
        return Qt::SquareCap;
    }
    return Qt::FlatCap;
}

Qt::PenJoinStyle joinFor(LineJoin join) {
    switch (join) {
    case LineJoin::Miter:
        return Qt::SvgMiterJoin;
    case LineJoin::Round:
        return Qt::RoundJoin;
    case LineJoin::Bevel:
        return Qt::BevelJoin;
    }
    return Qt::SvgMiterJoin;
}

QPainterPath roundedRect(const QRectF& r, double radius) {
    QPainterPath path;
    const double k = std::min({radius, r.width() / 2, r.height() / 2});
    if (k > 0)
        path.addRoundedRect(r, k, k);
    else
        path.addRect(r);
    return path;
}

bool hasVisibleSublayers(const Layer& l) {
    for (const auto& s : l.sublayers())
        if (!s->isHidden()) return true;
    return false;
}

double deviceScale(const QTransform& t) {
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

// A mask that is a plain opaque box (optionally rounded) clips like a path; no bitmap needed.
std::optional<QPainterPath> maskAsClip(const Layer& mask, double now) {
    if (mask.kind() != Layer::Kind::Plain || mask.isHidden() || !mask.contents().isNull() ||
        !mask.backgroundPattern().isNull() || hasVisibleSublayers(mask) || mask.mask() ||
        mask.presentedOpacity(now) < 1 || mask.presentedColor(AnimKey::BackgroundColor, now).alpha() != 255 ||
        mask.shadowOpacity() > 0)
        return std::nullopt;
    const QTransform t = mask.localToSuperlayer(now);
    return t.map(roundedRect(mask.presentedBounds(now), mask.cornerRadius()));
}

// Band workers only read the bounds cache; the calling thread fills it before they start.
thread_local bool mayCacheBounds = true;

QRectF computeSubtreeBounds(const Layer& l, double now);

QRectF subtreeBounds(const Layer& l, double now) {
    // While nothing animates, a layer's bounds change only with its tree version.
    const bool cacheable = !Layer::anyAnimating();
    if (cacheable && l.subtreeBoundsVersion == l.treeVersion()) return l.subtreeBoundsCache;
    const QRectF r = computeSubtreeBounds(l, now);
    if (cacheable && mayCacheBounds) {
        l.subtreeBoundsCache = r;
        l.subtreeBoundsVersion = l.treeVersion();
    }
    return r;
}

QRectF computePaintBounds(const Layer& l, double now);

// Where the layer's tree may paint, in its own space: its bounds, plus the shadows of layers
// below that reach past them. Drawing culls with it, so a sublayer's shadow is drawn wherever
// it shows, and repaints follow it.
QRectF paintBounds(const Layer& l, double now) {
    const bool cacheable = !Layer::anyAnimating();
    if (cacheable && l.paintBoundsVersion == l.treeVersion()) return l.paintBoundsCache;
    const QRectF r = computePaintBounds(l, now);
    if (cacheable && mayCacheBounds) {
        l.paintBoundsCache = r;
        l.paintBoundsVersion = l.treeVersion();
    }
    return r;
}

// Fills the caches of every layer of the tree, also below layers that clip their sublayers.
void warmSubtreeBounds(const Layer& l, double now) {
    if (l.subtreeBoundsVersion == l.treeVersion() && l.paintBoundsVersion == l.treeVersion())
        return; // nothing below changed
    for (const auto& sub : l.sublayers())
        if (!sub->isHidden()) warmSubtreeBounds(*sub, now);
    subtreeBounds(l, now);
    paintBounds(l, now);
}

QRectF computeSubtreeBounds(const Layer& l, double now) {
    QRectF r = l.presentedBounds(now);
    if (l.kind() == Layer::Kind::Shape) {
        const auto& s = static_cast<const ShapeLayer&>(l);
        const double grow = s.lineWidth() * std::max(1.0, s.miterLimit() / 2) + 1;
        const QRectF p = s.presentedPath(now).boundingRect().adjusted(-grow, -grow, grow, grow);
        r = r.isEmpty() ? p : r.united(p);
    }
    if (!l.masksToBounds())
        for (const auto& sub : l.sublayers()) {
            if (sub->isHidden()) continue;
            const QRectF b = sub->localToSuperlayer(now).mapRect(subtreeBounds(*sub, now));
            r = r.isEmpty() ? b : r.united(b);
        }
    return r;
}

bool hasShadow(const Layer& l) {
    return l.shadowOpacity() > 0 && l.shadowColor().alpha() > 0;
}

QRectF computePaintBounds(const Layer& l, double now) {
    const QRectF full = subtreeBounds(l, now);
    if (hasShadow(l)) {
        // Its tree is drawn as one bitmap of `full` (sublayers' shadows cut off at its edge),
        // and the shadow of that: three sigmas of blur (a device pixel or two more is left to
        // the caller).
        const double grow = 1.5 * l.shadowRadius();
        const QRectF shade = full.translated(l.shadowOffset()).adjusted(-grow, -grow, grow, grow);
        return full.isEmpty() ? full : full.united(shade);
    }
    QRectF r = full;
    if (!l.masksToBounds())
        for (const auto& sub : l.sublayers()) {
            if (sub->isHidden()) continue;
            const QRectF b = sub->localToSuperlayer(now).mapRect(paintBounds(*sub, now));
            r = r.isEmpty() ? b : r.united(b);
        }
    return r;
}

class Painter {
public:
    void drawLayer(QPainter& p, const Layer& l, const QTransform& parentT, const Ctx& ctx);

private:
    void drawBody(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx, double opacity,
                  bool applyMaskClip);
    void drawGroup(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx, double opacity,
                   const QRect& deviceFull);
    void drawContents(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx);
    void drawShape(QPainter& p, const ShapeLayer& l, const Ctx& ctx);
    void drawText(QPainter& p, const TextLayer& l, const Ctx& ctx);
    void drawGradient(QPainter& p, const GradientLayer& l, const Ctx& ctx);
    QImage renderGroupImage(const Layer& l, const QTransform& t, const Ctx& ctx, const QRect& rect);
};

// The device pixels the layer's tree covers (`full`), and all it may paint, shadows of it
// and below it included (`reach`).
struct Extent {
    QRect full;
    QRect reach;
};

Extent extentOf(const Layer& l, const QTransform& t, double now) {
    Extent e;
    e.full = t.mapRect(subtreeBounds(l, now)).toAlignedRect();
    const QRectF paints = paintBounds(l, now);
    // A shadow's blur ends up to two device pixels past three sigmas (rounding, the last one).
    e.reach =
        paints == subtreeBounds(l, now) ? e.full : t.mapRect(paints).toAlignedRect().adjusted(-2, -2, 2, 2);
    return e;
}

void Painter::drawLayer(QPainter& p, const Layer& l, const QTransform& parentT, const Ctx& ctx) {
    if (l.isHidden()) return;
    const double opacity = l.presentedOpacity(ctx.now);
    if (opacity <= 0) return;
    const QTransform t = l.localToSuperlayer(ctx.now) * parentT;

    const bool shadow = hasShadow(l);
    const Extent extent = extentOf(l, t, ctx.now);
    const QRect& deviceFull = extent.full;
    if (!extent.reach.intersects(ctx.clip)) return;

    const bool maskNeedsBitmap = l.mask() && !maskAsClip(*l.mask(), ctx.now);
    const bool groupOpacity = opacity < 1 && hasVisibleSublayers(l);
    const bool groupBlend = l.blendMode() != BlendMode::Normal && hasVisibleSublayers(l);
    if (shadow || maskNeedsBitmap || groupOpacity || groupBlend || l.shouldRasterize()) {
        drawGroup(p, l, t, ctx, opacity, deviceFull);
        return;
    }
    p.save();
    p.setOpacity(p.opacity() * opacity);
    if (l.blendMode() != BlendMode::Normal) p.setCompositionMode(compositionFor(l.blendMode()));
    drawBody(p, l, t, ctx, 1.0, true);
    p.restore();
}

// Background, contents, own drawing, sublayers and border, in the layer's own space.
void Painter::drawBody(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx, double opacity,
                       bool applyMaskClip) {
    const QRectF b = l.presentedBounds(ctx.now);
    const double radius = std::max(0.0, std::get<double>(l.presented(AnimKey::CornerRadius, ctx.now)));
    p.save();
    if (opacity < 1) p.setOpacity(p.opacity() * opacity);
    p.setWorldTransform(t * ctx.devToWorld);
    if (applyMaskClip && l.mask()) {
        if (auto clip = maskAsClip(*l.mask(), ctx.now)) p.setClipPath(*clip, Qt::IntersectClip);
    }
    const QPainterPath box = roundedRect(b, radius);
    if (l.masksToBounds()) {
        if (radius > 0)
            p.setClipPath(box, Qt::IntersectClip);
        else
            p.setClipRect(b, Qt::IntersectClip);
    }
    const QColor bg = l.presentedColor(AnimKey::BackgroundColor, ctx.now);
    if (bg.alpha() > 0) {
        if (radius > 0)
            p.fillPath(box, bg);
        else
            p.fillRect(b, bg);
    }
    if (!l.backgroundPattern().isNull()) {
        QBrush brush(l.backgroundPattern());
        const double s = 1.0 / l.backgroundPatternScale();
        // Upright tiles, counted from the top-left corner as the tile was drawn.
        brush.setTransform(QTransform(s, 0, 0, -s, b.x(), b.y() + b.height()));
        const QRectF hole = l.coveredRect() & b;
        if (radius > 0) {
            p.fillPath(box, brush);
        } else if (hole.isEmpty()) {
            p.fillRect(b, brush);
        } else {
            // Only the strips around the covered part.
            const QRectF strips[] = {
                QRectF(b.left(), b.top(), b.width(), hole.top() - b.top()),
                QRectF(b.left(), hole.bottom(), b.width(), b.bottom() - hole.bottom()),
                QRectF(b.left(), hole.top(), hole.left() - b.left(), hole.height()),
                QRectF(hole.right(), hole.top(), b.right() - hole.right(), hole.height()),
            };
            for (const QRectF& r : strips)
                if (r.width() > 0 && r.height() > 0) p.fillRect(r, brush);
        }
    }
    drawContents(p, l, t, ctx);
    switch (l.kind()) {
    case Layer::Kind::Shape:
        drawShape(p, static_cast<const ShapeLayer&>(l), ctx);
        break;
    case Layer::Kind::Text:
        drawText(p, static_cast<const TextLayer&>(l), ctx);
        break;
    case Layer::Kind::Gradient:
        drawGradient(p, static_cast<const GradientLayer&>(l), ctx);
        break;
    case Layer::Kind::Plain:
        break;
    }
    for (Layer* sub : l.sortedSublayers())
        drawLayer(p, *sub, t, ctx);
    const double bw = std::get<double>(l.presented(AnimKey::BorderWidth, ctx.now));
    const QColor bc = l.presentedColor(AnimKey::BorderColor, ctx.now);
    if (bw > 0 && bc.alpha() > 0) {
        // The border lies inside the bounds.
        p.setWorldTransform(t * ctx.devToWorld);
        const QRectF inner = b.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
        QPen pen(bc, bw);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (inner.width() > 0 && inner.height() > 0) {
            p.drawPath(roundedRect(inner, std::max(0.0, radius - bw / 2)));
        } else {
            p.fillPath(box, bc);
        }
    }
    p.restore();
}

void Painter::drawContents(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx) {
    const QImage& img = l.contents();
    if (img.isNull()) return;
    const QRectF b = l.presentedBounds(ctx.now);
    if (b.width() <= 0 || b.height() <= 0) return;
    const double iw = img.width(), ih = img.height();
    // Image pixels (y down) into the layer (y up): the picture stays upright.
    const QTransform im(b.width() / iw, 0, 0, -b.height() / ih, b.x(), b.y() + b.height());
    const QTransform d = im * t;
    const double kx = std::hypot(d.m11(), d.m12()), ky = std::hypot(d.m21(), d.m22());
    const bool magnified = kx > 1.0001 || ky > 1.0001;
    const LayerFilter filter = magnified ? l.magnificationFilter() : l.minificationFilter();
    const bool axisAligned = d.m12() == 0 && d.m21() == 0 && d.m11() > 0 && d.m22() > 0;

    if (filter == LayerFilter::Linear && !magnified && (kx < 0.9999 || ky < 0.9999) && axisAligned) {
        // Shrunk and smoothed: scale once with area averaging and keep it until the size or
        // the picture changes; pans then only copy it.
        const QRectF target = d.mapRect(QRectF(0, 0, iw, ih));
        const int w = std::max(1, int(std::lround(target.width())));
        const int h = std::max(1, int(std::lround(target.height())));
        QImage shrunk;
        {
            std::scoped_lock lock(cacheLock());
            auto& cache = l.contentsCache;
            if (cache.key != quint64(img.cacheKey()) || cache.image.width() != w ||
                cache.image.height() != h) {
                cache.image = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                if (cache.image.format() != QImage::Format_ARGB32_Premultiplied &&
                    cache.image.format() != QImage::Format_RGB32)
                    cache.image = cache.image.convertToFormat(
                        img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
                // Contents are a grid of pixels stretched over the bounds: a ratio the picture
                // carries from its screen must not shrink it once more when drawn at a point.
                cache.image.setDevicePixelRatio(1);
                cache.key = quint64(img.cacheKey());
            }
            shrunk = cache.image;
        }
        p.save();
        p.setWorldTransform(ctx.devToWorld);
        p.drawImage(QPointF(std::round(target.x()), std::round(target.y())), shrunk);
        p.restore();
        return;
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, filter == LayerFilter::Linear);
    p.setWorldTransform(d * ctx.devToWorld);
    // Only the part that can show: a zoomed-in screenshot draws a few hundred pixels, not all.
    QRectF src(0, 0, iw, ih);
    bool invertible = false;
    const QTransform inv = d.inverted(&invertible);
    if (invertible) {
        const QRectF visible = inv.mapRect(QRectF(ctx.clip)).adjusted(-2, -2, 2, 2);
        const QRectF aligned = QRectF(visible.toAlignedRect()) & src;
        if (aligned.isEmpty()) {
            p.restore();
            return;
        }
        src = aligned;
    }
    p.drawImage(src, img, src);
    p.restore();
}

void Painter::drawShape(QPainter& p, const ShapeLayer& l, const Ctx& ctx) {
    QPainterPath path = l.presentedPath(ctx.now);
    if (path.isEmpty()) return;
    path.setFillRule(l.fillRule() == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor fill = l.presentedColor(AnimKey::FillColor, ctx.now);
    if (fill.alpha() > 0) p.fillPath(path, fill);
    const QColor stroke = l.presentedColor(AnimKey::StrokeColor, ctx.now);
    const double lw = std::get<double>(l.presented(AnimKey::LineWidth, ctx.now));
    if (stroke.alpha() == 0 || lw <= 0) return;
    QPen pen(stroke, lw);
    pen.setCapStyle(capFor(l.lineCap()));
    pen.setJoinStyle(joinFor(l.lineJoin()));
    pen.setMiterLimit(l.miterLimit() / 2);
    std::vector<double> dashes = l.lineDashPattern();
    double total = 0;
    for (double d : dashes)
        total += d;
    if (!dashes.empty() && total > 0) {
        // Dash lengths are layer units here and pen widths for the painter; an odd list repeats.
        if (dashes.size() % 2) {
            const auto copy = dashes;
            dashes.insert(dashes.end(), copy.begin(), copy.end());
        }
        QList<qreal> pattern;
        for (double d : dashes)
            pattern.append(std::max(d, 1e-3) / lw);
        pen.setDashPattern(pattern);
        pen.setDashOffset(l.lineDashPhase() / lw);
    }
    p.strokePath(path, pen);
}

void Painter::drawText(QPainter& p, const TextLayer& l, const Ctx& ctx) {
    if (l.string().isEmpty() || l.fontSize() <= 0) return;
    const QRectF b = l.presentedBounds(ctx.now);
    const QFont font = LayerRenderer::fontFor(l);
    // Fractional sizes: lay out at a whole pixel size, scale to the exact one.
    const double k = l.fontSize() / font.pixelSize();
    p.save();
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setWorldTransform(QTransform(k, 0, 0, -k, b.x(), b.y() + b.height()) * p.worldTransform());
    p.setFont(font);
    p.setPen(l.foregroundColor());
    p.drawText(QRectF(0, 0, b.width() / k, b.height() / k), LayerRenderer::textFlags(l), l.string());
    p.restore();
}

void Painter::drawGradient(QPainter& p, const GradientLayer& l, const Ctx& ctx) {
    const auto& colors = l.colors();
    if (colors.empty()) return;
    const QRectF b = l.presentedBounds(ctx.now);
    auto at = [&](const QPointF& u) {
        return QPointF(b.x() + u.x() * b.width(), b.y() + u.y() * b.height());
    };
    QGradientStops stops;
    for (std::size_t i = 0; i < colors.size(); ++i) {
        double pos = i < l.locations().size()
                         ? l.locations()[i]
                         : (colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1));
        stops.append({std::clamp(pos, 0.0, 1.0), colors[i]});
    }
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto& a, const auto& c) { return a.first < c.first; });
    const QPointF s = at(l.startPoint()), e = at(l.endPoint());
    QBrush brush;
    if (l.type() == GradientType::Radial) {
        const double rx = std::max(std::abs(e.x() - s.x()), 1e-6),
                     ry = std::max(std::abs(e.y() - s.y()), 1e-6);
        QRadialGradient g(QPointF(0, 0), 1.0);
        g.setStops(stops);
        brush = QBrush(g);
        brush.setTransform(QTransform(rx, 0, 0, ry, s.x(), s.y()));
    } else if (l.type() == GradientType::Conic) {
        QConicalGradient g(s, std::atan2(e.y() - s.y(), e.x() - s.x()) * 180 / std::numbers::pi);
        g.setStops(stops);
        brush = QBrush(g);
    } else {
        QLinearGradient g(s, e);
        g.setStops(stops);
        brush = QBrush(g);
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillPath(roundedRect(b, l.cornerRadius()), brush);
}

QImage Painter::renderGroupImage(const Layer& l, const QTransform& t, const Ctx& ctx, const QRect& rect) {
    QImage g(rect.size(), QImage::Format_ARGB32_Premultiplied);
    g.fill(Qt::transparent);
    // Painted through a second image over the same pixels: Qt keeps a paint engine (some KB)
    // with every image it painted on, and layers keep these bitmaps, thousands in a big scene.
    QImage over = borrowing(g);
    QPainter gp(&over);
    gp.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    Ctx inner = ctx;
    inner.clip = QRect(QPoint(0, 0), rect.size());
    inner.devToWorld = QTransform();
    const QTransform shifted = t * QTransform::fromTranslate(-rect.x(), -rect.y());
    drawBody(gp, l, shifted, inner, 1.0, true);
    if (l.mask() && !maskAsClip(*l.mask(), ctx.now)) {
        QImage m(rect.size(), QImage::Format_ARGB32_Premultiplied);
        m.fill(Qt::transparent);
        {
            QPainter mp(&m);
            mp.setRenderHints(QPainter::Antialiasing);
            drawLayer(mp, *l.mask(), shifted, inner);
        }
        gp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        gp.resetTransform();
        gp.drawImage(0, 0, m);
    }
    gp.end();
    return g;
}

// Layers that need their subtree as one bitmap: shadows, bitmap masks, group opacity and
// blending, rasterised layers.
void Painter::drawGroup(QPainter& p, const Layer& l, const QTransform& t, const Ctx& ctx, double opacity,
                        const QRect& deviceFull) {
    const bool shadow = l.shadowOpacity() > 0 && l.shadowColor().alpha() > 0;
    const double sigma = shadow ? l.shadowRadius() / 2 * deviceScale(t) : 0;
    const int grow = shadow ? int(std::ceil(3 * sigma + 1)) : 0;
    const QPointF off = shadow ? t.map(l.shadowOffset()) - t.map(QPointF(0, 0)) : QPointF();

    const bool cacheable = qint64(deviceFull.width()) * deviceFull.height() <= maxCachedPixels;
    QRect rect =
        cacheable
            ? deviceFull
            : deviceFull & ctx.clip.adjusted(-grow - int(std::abs(off.x())), -grow - int(std::abs(off.y())),
                                             grow + int(std::abs(off.x())), grow + int(std::abs(off.y())));
    if (rect.isEmpty()) return;

    // A cached bitmap is reused while the subtree is unchanged and moved by whole pixels.
    auto reusable = [&](const Layer::RenderCache& c, QPoint& shift) {
        if (!cacheable || c.image.isNull() || c.key != l.treeVersion()) return false;
        const QTransform& o = c.transform;
        if (o.m11() != t.m11() || o.m12() != t.m12() || o.m21() != t.m21() || o.m22() != t.m22())
            return false;
        const double dx = t.dx() - o.dx(), dy = t.dy() - o.dy();
        if (dx != std::round(dx) || dy != std::round(dy)) return false;
        shift = QPoint(int(dx), int(dy));
        return c.deviceRect.translated(shift) == rect;
    };

    QImage group;
    QPoint shift;
    {
        std::scoped_lock lock(cacheLock());
        if (l.shouldRasterize() && reusable(l.rasterCache, shift)) group = l.rasterCache.image;
    }
    if (group.isNull()) {
        group = renderGroupImage(l, t, ctx, rect);
        std::scoped_lock lock(cacheLock());
        if (l.shouldRasterize() && cacheable) l.rasterCache = {l.treeVersion(), t, rect, group};
    }

    p.save();
    p.setWorldTransform(ctx.devToWorld);
    if (shadow) {
        QImage s;
        QPoint sshift;
        {
            std::scoped_lock lock(cacheLock());
            if (reusable(l.shadowCache, sshift)) s = l.shadowCache.image;
        }
        if (s.isNull()) {
            s = QImage(group.size() + QSize(2 * grow, 2 * grow), QImage::Format_ARGB32_Premultiplied);
            s.fill(Qt::transparent);
            {
                QImage over = borrowing(s);
                QPainter sp(&over);
                sp.drawImage(grow, grow, group);
                sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
                QColor c = l.shadowColor();
                sp.fillRect(s.rect(), c);
            }
            LayerRenderer::blur(s, sigma);
            std::scoped_lock lock(cacheLock());
            if (cacheable) l.shadowCache = {l.treeVersion(), t, rect, s};
        }
        p.setOpacity(p.opacity() * opacity * std::get<double>(l.presented(AnimKey::ShadowOpacity, ctx.now)));
        p.drawImage(QPointF(rect.x() - grow + off.x(), rect.y() - grow + off.y()), s);
        p.setOpacity(1);
    }
    p.restore();
    p.save();
    p.setWorldTransform(ctx.devToWorld);
    p.setOpacity(p.opacity() * opacity);
    p.setCompositionMode(compositionFor(l.blendMode()));
    p.drawImage(rect.topLeft(), group);
    p.restore();
}

} // namespace

QRect LayerRenderer::deviceReach(const Layer& layer, const QTransform& transform, double now) {
    if (layer.isHidden() || layer.presentedOpacity(now) <= 0) return QRect();
    return extentOf(layer, transform, now).reach;
}

bool LayerRenderer::shadowed(const Layer& layer) {
    return hasShadow(layer);
}

QFont LayerRenderer::fontFor(const TextLayer& layer) {
    QFont font = layer.fontFamily().isEmpty() ? QGuiApplication::font() : QFont(layer.fontFamily());
    font.setPixelSize(std::max(1, int(std::lround(layer.fontSize()))));
    font.setWeight(QFont::Weight(std::clamp(layer.fontWeight(), 1, 1000)));
    return font;
}

int LayerRenderer::textFlags(const TextLayer& layer) {
    int flags = Qt::AlignTop;
    switch (layer.alignmentMode()) {
    case TextAlignment::Natural:
    case TextAlignment::Left:
        flags |= Qt::AlignLeft;
        break;
    case TextAlignment::Center:
        flags |= Qt::AlignHCenter;
        break;
    case TextAlignment::Right:
        flags |= Qt::AlignRight;
        break;
    case TextAlignment::Justified:
        flags |= Qt::AlignJustify;
        break;
    }
    if (layer.isWrapped()) flags |= Qt::TextWordWrap;
    return flags;
}

void LayerRenderer::render(QPainter& painter, const Layer& root, double height) {
    render(painter, root, height, Transaction::now());
}

void LayerRenderer::render(QPainter& painter, const Layer& root, double height, double now) {
    if (!painter.isActive() || !std::isfinite(height)) return;
    // Device pixels are what caches and culling work in; the painter may scale to them
    // itself (a widget at ratio 2).
    const QTransform world = painter.worldTransform();
    const QTransform device = painter.deviceTransform();
    bool ok = false;
    const QTransform worldInv = world.inverted(&ok);
    if (!ok) return;
    const QTransform worldToDevice = worldInv * device; // the painter's own scaling
    bool ok2 = false;
    const QTransform devToWorldBase = worldToDevice.inverted(&ok2);
    if (!ok2) return;

    Ctx ctx;
    ctx.now = now;
    ctx.devToWorld = devToWorldBase;
    const QPaintDevice* dev = painter.device();
    const double ratio = dev->devicePixelRatioF();
    // A widget paints into its window's backing store: its device pixels start where the widget
    // sits in the window, not at the store's origin.
    const QPoint origin = worldToDevice.map(QPointF(0, 0)).toPoint();
    QRect full(origin.x(), origin.y(), int(std::ceil(dev->width() * ratio)),
               int(std::ceil(dev->height() * ratio)));
    if (painter.hasClipping()) full &= device.mapRect(painter.clipBoundingRect()).toAlignedRect();
    ctx.clip = full;

    // One flip for the whole tree: y up above, the painter's y down below.
    const QTransform flip(1, 0, 0, -1, 0, height);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    Painter().drawLayer(painter, root, flip * device, ctx);
    painter.restore();
}

QImage LayerRenderer::renderToImage(const Layer& root, const QSize& size, double scale) {
    return renderToImage(root, size, scale, Transaction::now());
}

QImage LayerRenderer::renderToImage(const Layer& root, const QSize& size, double scale, double now) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    renderInto(image, root, scale, now, true);
    return image;
}

void LayerRenderer::renderInto(QImage& target, const Layer& root, double scale, double now, bool clear) {
    renderInto(target, root, scale, now, clear, QRegion());
}

void LayerRenderer::renderInto(QImage& target, const Layer& root, double scale, double now, bool clear,
                               const QRegion& only) {
    if (target.isNull() || !(scale > 0) || !std::isfinite(scale)) return;
    if (clear) target.fill(Qt::transparent);
    const double height = target.height() / scale;
    const QRect all = target.rect();
    const QRect area = only.isEmpty() ? all : only.boundingRect() & all;
    if (area.isEmpty()) return;
    // Large frames render in horizontal bands side by side; each band draws only what
    // reaches it, into its own rows of the one image.
    const int bands = std::min({bandPool().maxThreadCount(), target.height() / 128,
                                int(qint64(target.width()) * target.height() / (256 * 256))});
    auto clipTo = [&](QPainter& painter, int y0) {
        if (!only.isEmpty()) painter.setClipRegion(only.translated(0, -y0));
    };
    if (bands <= 1 || target.depth() != 32) {
        QPainter painter(&target);
        clipTo(painter, 0);
        painter.scale(scale, scale);
        render(painter, root, height, now);
        return;
    }
    // Fill the bounds caches here, so the bands find them ready and never write them.
    if (!Layer::anyAnimating()) warmSubtreeBounds(root, now);
    uchar* bits = target.bits();
    const qsizetype bpl = target.bytesPerLine();
    const QImage::Format format = target.format();
    const int w = target.width(), h = target.height();
    auto paintBand = [=, &root, &clipTo](int i) {
        const int y0 = h * i / bands, y1 = h * (i + 1) / bands;
        QImage band(bits + qsizetype(y0) * bpl, w, y1 - y0, bpl, format);
        QPainter painter(&band);
        clipTo(painter, y0);
        painter.translate(0, -y0);
        painter.scale(scale, scale);
        render(painter, root, height, now);
    };
    // Only the bands the area reaches; the calling thread paints the first itself instead of
    // waiting idle.
    std::vector<int> touched;
    for (int i = 0; i < bands; ++i)
        if (area.top() < h * (i + 1) / bands && area.bottom() >= h * i / bands) touched.push_back(i);
    if (touched.empty()) return;
    std::latch done(std::ptrdiff_t(touched.size()) - 1);
    for (std::size_t k = 1; k < touched.size(); ++k) {
        bandPool().start([&paintBand, &done, i = touched[k]] {
            mayCacheBounds = false;
            paintBand(i);
            done.count_down();
        });
    }
    const bool couldCache = mayCacheBounds;
    mayCacheBounds = false;
    paintBand(touched.front());
    mayCacheBounds = couldCache;
    done.wait();
}

void LayerRenderer::blur(QImage& image, double sigma) {
    if (!(sigma > 0.3) || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this width give a near-Gaussian of the given deviation.
    const int box = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0))));
    const int r = box / 2;
    const int w = image.width(), h = image.height();
    auto pass = [r](quint32* base, int count, int stride, std::vector<quint32>& line) {
        line.resize(std::size_t(count));
        for (int i = 0; i < count; ++i)
            line[std::size_t(i)] = base[std::ptrdiff_t(i) * stride];
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](quint32 px, int sign) {
            sum[0] += sign * int(px & 0xff);
            sum[1] += sign * int((px >> 8) & 0xff);
            sum[2] += sign * int((px >> 16) & 0xff);
            sum[3] += sign * int((px >> 24) & 0xff);
        };
        const int n = 2 * r + 1;
        for (int i = -r; i <= r; ++i)
            if (i >= 0 && i < count) add(line[std::size_t(i)], 1);
        for (int i = 0; i < count; ++i) {
            const quint32 px = quint32(sum[0] / n) | (quint32(sum[1] / n) << 8) |
                               (quint32(sum[2] / n) << 16) | (quint32(sum[3] / n) << 24);
            base[std::ptrdiff_t(i) * stride] = px;
            const int out = i - r, in = i + r + 1;
            if (out >= 0) add(line[std::size_t(out)], -1);
            if (in < count) add(line[std::size_t(in)], 1);
        }
    };
    const int stride = int(image.bytesPerLine() / 4);
    auto* bits = reinterpret_cast<quint32*>(image.bits());
    // Rows (and then columns) are independent: runs of them go to several threads. Every
    // value is computed as on one thread, so the result does not depend on the split.
    constexpr int runLength = 32;
    auto overRuns = [&](int lines, const std::function<void(int)>& one) {
        parallelFor((lines + runLength - 1) / runLength, 0, [&](int run) {
            for (int i = run * runLength, end = std::min(lines, i + runLength); i < end; ++i)
                one(i);
        });
    };
    for (int k = 0; k < 3; ++k) {
        overRuns(h, [&](int y) {
            thread_local std::vector<quint32> line;
            pass(bits + std::ptrdiff_t(y) * stride, w, 1, line);
        });
        overRuns(w, [&](int x) {
            thread_local std::vector<quint32> line;
            pass(bits + x, h, stride, line);
        });
    }
}

} // namespace glimra
