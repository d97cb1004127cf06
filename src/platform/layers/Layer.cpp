/*
 * Keeps a tree of layers with their model values, and works out what each shows while animations
 * run. An animatable setter checks its input, reads the presented value, stores the new one and
 * calls changed, which may add a glide to the layer's animation table and then marks the path up
 * to the root. The presented methods lay that table over the model values, and the coordinate
 * conversions build on them. Version numbers come from one process-wide counter, so caches can
 * compare them, and a second counter tracks how many layers hold animations.
 */
#include "platform/layers/Layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace glimra {

namespace {

// Shared by the whole process, so no two marks give the same number; the first one handed out is
// 2, above the 1 a new layer starts with.
std::atomic<quint64> versionCounter{1};
// The first layer gets serial 1, which leaves 0 free to mean no layer.
std::atomic<quint64> serialCounter{0};

bool finite(double v) {
    return std::isfinite(v);
}
bool finite(const QPointF& p) {
    return finite(p.x()) && finite(p.y());
}
bool finite(const QRectF& r) {
    return finite(r.x()) && finite(r.y()) && finite(r.width()) && finite(r.height());
}
bool finite(const QTransform& t) {
    return finite(t.m11()) && finite(t.m12()) && finite(t.m13()) && finite(t.m21()) && finite(t.m22()) &&
           finite(t.m23()) && finite(t.m31()) && finite(t.m32()) && finite(t.m33());
}

} // namespace

// One hook serves all layers. It is returned by reference so that it can be assigned, and is empty
// until then, which is why callers test it before calling.
std::function<void(const QString&)>& Layer::onInvalidValue() {
    static std::function<void(const QString&)> hook;
    return hook;
}

namespace {

// How many layers hold animations right now: while none do, asking a tree whether it
// animates needs no walk over every layer (a scene of a thousand objects asks each frame).
std::atomic<int> animatedLayers{0};

// Keeps animatedLayers in step with one layer's animation table around a change of it.
class AnimationTally {
public:
    // Must be built before the table changes and outlive the change: it notes here whether the
    // table was empty, and the destructor compares. Going from one animation to three leaves the
    // count alone; going from none to one adds 1.
    explicit AnimationTally(const std::map<QString, LayerAnimation>& table)
        : table(table), before(!table.empty()) {}
    ~AnimationTally() {
        const bool after = !table.empty();
        if (after != before) animatedLayers.fetch_add(after ? 1 : -1, std::memory_order_relaxed);
    }

private:
    const std::map<QString, LayerAnimation>& table;
    bool before;
};

} // namespace

Layer::Layer() : serial_(serialCounter.fetch_add(1) + 1) {}

bool Layer::anyAnimating() {
    return animatedLayers.load(std::memory_order_relaxed) != 0;
}

// Sublayers and mask may be held elsewhere and outlive this layer, so their raw back pointers are
// cleared. The count is lowered by hand, since no tally covers the table's own destruction.
Layer::~Layer() {
    if (!animations_.empty()) animatedLayers.fetch_sub(1, std::memory_order_relaxed);
    for (const auto& sub : sublayers_)
        sub->superlayer_ = nullptr;
    if (mask_) mask_->maskOwner_ = nullptr;
}

// Returns true whatever happens, so that a setter can write `!finite(x) && refuse(...)` as one
// condition that reports and then returns.
bool Layer::refuse(const char* property) const {
    if (onInvalidValue()) onInvalidValue()(QString::fromLatin1(property));
    return true;
}

// Walks from this layer to the root, crossing from a mask to the layer it masks, and gives each
// layer on the way a fresh tree version. Only the root's onNeedsDisplay is called, once, after all
// versions are bumped.
void Layer::markTreeChanged(bool own) {
    Layer* last = this;
    for (Layer* l = this; l; l = l->superlayer_ ? l->superlayer_ : l->maskOwner_) {
        l->treeVersion_ = versionCounter.fetch_add(1) + 1;
        // A mask is drawn as part of the layer it masks.
        if (own) l->ownVersion_ = l->treeVersion_;
        // Decides for the next layer up: a superlayer sees a change below it, not its own, while a
        // mask's owner counts the change as its own.
        own = !l->superlayer_ && l->maskOwner_;
        last = l;
    }
    if (last->onNeedsDisplay) last->onNeedsDisplay();
}

void Layer::changed() {
    markTreeChanged();
}

// The caller has already stored the new model value, so the glide only covers the way there.
// Without a duration, with actions disabled or with equal ends no glide is added, but the tree is
// still marked.
void Layer::changed(AnimKey key, const AnimValue& from, const AnimValue& to) {
    const double duration = Transaction::animationDuration();
    if (duration > 0 && !Transaction::disableActions() && from != to) {
        const double now = Transaction::now();
        const AnimationTally tally(animations_);
        // Start from what is on screen, so that a change during a glide does not jump.
        LayerAnimation glide;
        glide.key = key;
        glide.from = from;
        glide.to = to;
        glide.duration = duration;
        glide.beginTime = now;
        glide.timing = Transaction::timingFunction();
        // A newer implicit change of the same property replaces the older glide.
        for (auto it = animations_.begin(); it != animations_.end();) {
            if (it->first.startsWith(QLatin1String("implicit.")) && it->second.key == key)
                it = animations_.erase(it);
            else
                ++it;
        }
        // The serial is padded to eight digits so that the map's text order is also the order of
        // creation: 00000009 sorts before 00000010, where 9 would sort after 10.
        animations_[QStringLiteral("implicit.%1").arg(++implicitSerial_, 8, 10, QLatin1Char('0'))] = glide;
    }
    markTreeChanged();
}

// Reads the stored value whatever is running. Keys without a field here give a default-built
// value; a subclass can override this to answer for its own.
AnimValue Layer::modelValue(AnimKey key) const {
    switch (key) {
    case AnimKey::Position:
        return position_;
    case AnimKey::Bounds:
        return bounds_;
    case AnimKey::Transform:
        return transform_;
    case AnimKey::Opacity:
        return opacity_;
    case AnimKey::BackgroundColor:
        return backgroundColor_;
    case AnimKey::BorderColor:
        return borderColor_;
    case AnimKey::BorderWidth:
        return borderWidth_;
    case AnimKey::CornerRadius:
        return cornerRadius_;
    case AnimKey::ShadowOpacity:
        return shadowOpacity_;
    default:
        return {};
    }
}

// Drops animations whose progress is negative, the sign of one that no longer shows. It is const
// because the table is mutable, and it marks nothing as changed.
void Layer::prune(double now) const {
    if (animations_.empty()) return;
    const AnimationTally tally(animations_);
    for (auto it = animations_.begin(); it != animations_.end();)
        it = it->second.progress(now) < 0 ? animations_.erase(it) : std::next(it);
}

// Starts from the model value and lets each running animation of the key overwrite it, so the last
// in name order wins. An implicit glide thus hides one stored under "explicit", since "implicit."
// sorts later.
AnimValue Layer::presented(AnimKey key, double now) const {
    AnimValue value = modelValue(key);
    for (const auto& [name, anim] : animations_) {
        if (anim.key != key) continue;
        const double t = anim.progress(now);
        if (t < 0) continue;
        value = interpolate(anim.from, anim.to, t);
    }
    return value;
}

namespace {
// An animation's from and to can hold any type the variant allows; a mismatch gives the fallback
// instead of a throw.
template <class T> T valueOr(const AnimValue& v, const T& fallback) {
    if (const T* x = std::get_if<T>(&v)) return *x;
    return fallback;
}
} // namespace

// With an empty table the stored value is returned directly, skipping the variant. The clamp is
// for explicit animations, whose ends are not range-checked when added.
double Layer::presentedOpacity(double now) const {
    return animations_.empty() ? opacity_
                               : std::clamp(valueOr(presented(AnimKey::Opacity, now), opacity_), 0.0, 1.0);
}
QTransform Layer::presentedTransform(double now) const {
    return animations_.empty() ? transform_ : valueOr(presented(AnimKey::Transform, now), transform_);
}
QRectF Layer::presentedBounds(double now) const {
    return animations_.empty() ? bounds_ : valueOr(presented(AnimKey::Bounds, now), bounds_);
}
QPointF Layer::presentedPosition(double now) const {
    return animations_.empty() ? position_ : valueOr(presented(AnimKey::Position, now), position_);
}
QColor Layer::presentedColor(AnimKey key, double now) const {
    const AnimValue model = modelValue(key);
    const QColor fallback = valueOr(model, QColor(Qt::transparent));
    return animations_.empty() ? fallback : valueOr(presented(key, now), fallback);
}

// QTransform applies the left factor first: move the anchor to the origin, transform about it,
// then move it to the position. With bounds (0, 0, 100, 50), anchor (0.5, 0.5), position (60, 45)
// and no transform, the result is a shift by (10, 20).
QTransform Layer::localToSuperlayer(double now) const {
    const QRectF b = presentedBounds(now);
    const QPointF pos = presentedPosition(now);
    const QPointF anchor(b.x() + anchorPoint_.x() * b.width(), b.y() + anchorPoint_.y() * b.height());
    const QTransform t = presentedTransform(now);
    if (t.isIdentity()) return QTransform::fromTranslate(pos.x() - anchor.x(), pos.y() - anchor.y());
    return QTransform::fromTranslate(-anchor.x(), -anchor.y()) * t *
           QTransform::fromTranslate(pos.x(), pos.y());
}

// The loop includes the top layer's own step, so results lie in the space around the root. It
// follows superlayers only and so stops at a mask's root.
QTransform Layer::localToTop() const {
    QTransform t;
    for (const Layer* l = this; l; l = l->superlayer_)
        t = t * l->localToSuperlayer(Transaction::now());
    return t;
}

// Goes up to the top space and back down through the inverse of the other layer's transform. If
// that has no inverse, as with a scale of 0, the top-space point is returned.
QPointF Layer::convertPoint(const QPointF& point, const Layer* other) const {
    const QPointF top = localToTop().map(point);
    if (!other) return top;
    bool ok = false;
    const QTransform back = other->localToTop().inverted(&ok);
    return ok ? back.map(top) : top;
}

QRectF Layer::convertRect(const QRectF& rect, const Layer* other) const {
    const QRectF top = localToTop().mapRect(rect);
    if (!other) return top;
    bool ok = false;
    const QTransform back = other->localToTop().inverted(&ok);
    return ok ? back.mapRect(top) : top;
}

QRectF Layer::frame() const {
    const QPointF origin(position_.x() - anchorPoint_.x() * bounds_.width(),
                         position_.y() - anchorPoint_.y() * bounds_.height());
    const QRectF plain(origin, bounds_.size());
    if (transform_.isIdentity()) return plain;
    return localToSuperlayer(Transaction::now()).mapRect(bounds_);
}

// Splits the frame into a size for the bounds, whose origin is kept, and a position for the
// anchor. Frame (10, 20, 100, 50) with anchor (0.5, 0.5) gives position (60, 45). A negative size
// is normalised first. The transform is not taken into account.
void Layer::setFrame(const QRectF& frame) {
    if (!finite(frame) && refuse("frame")) return;
    const QRectF f = frame.normalized();
    setBounds(QRectF(bounds_.topLeft(), f.size()));
    setPosition(QPointF(f.x() + anchorPoint_.x() * f.width(), f.y() + anchorPoint_.y() * f.height()));
}

void Layer::setBounds(const QRectF& bounds) {
    if (!finite(bounds) && refuse("bounds")) return;
    if (bounds == bounds_) return;
    // Has to be read before the field is assigned: with nothing running, presented returns the
    // model value, and from would equal to.
    const AnimValue from = presented(AnimKey::Bounds, Transaction::now());
    bounds_ = bounds;
    changed(AnimKey::Bounds, from, bounds_);
}

void Layer::setPosition(const QPointF& position) {
    if (!finite(position) && refuse("position")) return;
    if (position == position_) return;
    const AnimValue from = presented(AnimKey::Position, Transaction::now());
    position_ = position;
    changed(AnimKey::Position, from, position_);
}

void Layer::setAnchorPoint(const QPointF& anchor) {
    if (!finite(anchor) && refuse("anchorPoint")) return;
    if (anchor == anchorPoint_) return;
    anchorPoint_ = anchor;
    changed();
}

void Layer::setTransform(const QTransform& transform) {
    if (!finite(transform) && refuse("transform")) return;
    if (transform == transform_) return;
    const AnimValue from = presented(AnimKey::Transform, Transaction::now());
    transform_ = transform;
    changed(AnimKey::Transform, from, transform_);
}

void Layer::setZPosition(double z) {
    if (!finite(z) && refuse("zPosition")) return;
    if (z == zPosition_) return;
    zPosition_ = z;
    changed();
}

void Layer::addSublayer(const LayerPtr& layer) {
    insertSublayer(layer, sublayers_.size());
}

// Null, this layer itself and any of its ancestors are ignored. A layer that already has a
// superlayer is moved.
void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
    if (!layer || layer.get() == this) return;
    for (Layer* up = superlayer_; up; up = up->superlayer_)
        if (up == layer.get()) return; // would make a cycle
    // The argument may refer to an element of the old superlayer's list, which the removal erases;
    // this copy keeps the layer alive until it is inserted.
    LayerPtr keep = layer;
    if (keep->superlayer_) keep->removeFromSuperlayer();
    // Clamped only after the removal, which may have shortened this very list: re-adding one of
    // three sublayers asks for index 3, finds two left and lands at 2, the end.
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + std::ptrdiff_t(index), keep);
    keep->superlayer_ = this;
    markTreeChanged(false);
}

void Layer::detachSublayer(Layer* layer) {
    const auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                                 [&](const LayerPtr& p) { return p.get() == layer; });
    if (it == sublayers_.end()) return;
    LayerPtr keep = *it; // the caller may hold the last reference elsewhere
    sublayers_.erase(it);
    keep->superlayer_ = nullptr;
    markTreeChanged(false);
}

void Layer::removeFromSuperlayer() {
    if (superlayer_) superlayer_->detachSublayer(this);
}

std::vector<Layer*> Layer::sortedSublayers() const {
    std::vector<Layer*> out;
    out.reserve(sublayers_.size());
    for (const auto& s : sublayers_)
        out.push_back(s.get());
    // The sort must be stable, or layers of equal z-position could swap places between calls.
    std::stable_sort(out.begin(), out.end(),
                     [](Layer* a, Layer* b) { return a->zPosition_ < b->zPosition_; });
    return out;
}

void Layer::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    changed();
}

void Layer::setOpacity(double opacity) {
    if (!finite(opacity) && refuse("opacity")) return;
    // Clamped before the comparison, so setting 1.5 on an opaque layer is no change and starts no
    // glide.
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == opacity_) return;
    const AnimValue from = presented(AnimKey::Opacity, Transaction::now());
    opacity_ = opacity;
    changed(AnimKey::Opacity, from, opacity_);
}

void Layer::setBackgroundColor(const QColor& color) {
    if (color == backgroundColor_) return;
    const AnimValue from = presented(AnimKey::BackgroundColor, Transaction::now());
    backgroundColor_ = color;
    changed(AnimKey::BackgroundColor, from, backgroundColor_);
}

// A zero, negative or non-finite scale falls back to 1 without a report. There is no equality
// test, so each call marks the layer changed.
void Layer::setBackgroundPattern(const QImage& tile, double tileScale) {
    if (!(tileScale > 0) || !finite(tileScale)) tileScale = 1;
    backgroundPattern_ = tile;
    patternScale_ = tileScale;
    changed();
}

void Layer::setCoveredRect(const QRectF& rect) {
    if (!finite(rect) && refuse("coveredRect")) return;
    if (rect == coveredRect_) return;
    coveredRect_ = rect;
    changed();
}

void Layer::setContents(const QImage& image) {
    // Copies of a QImage that share their data have the same cache key, so setting the same image
    // again keeps the cached bitmap and asks for no repaint.
    if (image.cacheKey() == contents_.cacheKey() && image.size() == contents_.size()) return;
    contents_ = image;
    contentsCache = {};
    changed();
}

void Layer::setBorderColor(const QColor& color) {
    if (color == borderColor_) return;
    const AnimValue from = presented(AnimKey::BorderColor, Transaction::now());
    borderColor_ = color;
    changed(AnimKey::BorderColor, from, borderColor_);
}

void Layer::setBorderWidth(double width) {
    if (!finite(width) && refuse("borderWidth")) return;
    width = std::max(0.0, width);
    if (width == borderWidth_) return;
    const AnimValue from = presented(AnimKey::BorderWidth, Transaction::now());
    borderWidth_ = width;
    changed(AnimKey::BorderWidth, from, borderWidth_);
}

void Layer::setCornerRadius(double radius) {
    if (!finite(radius) && refuse("cornerRadius")) return;
    radius = std::max(0.0, radius);
    if (radius == cornerRadius_) return;
    const AnimValue from = presented(AnimKey::CornerRadius, Transaction::now());
    cornerRadius_ = radius;
    changed(AnimKey::CornerRadius, from, cornerRadius_);
}

void Layer::setMasksToBounds(bool masks) {
    if (masks == masksToBounds_) return;
    masksToBounds_ = masks;
    changed();
}

// The old mask is released first. The new one is stored before it leaves its superlayer, so this
// layer already holds a reference when the old parent drops its own. A null mask just removes the
// current one.
void Layer::setMask(const LayerPtr& mask) {
    if (mask == mask_ || mask.get() == this) return;
    if (mask_) mask_->maskOwner_ = nullptr;
    mask_ = mask;
    if (mask_) {
        if (mask_->superlayer_) mask_->removeFromSuperlayer();
        mask_->maskOwner_ = this;
    }
    changed();
}

void Layer::setShadowColor(const QColor& color) {
    if (color == shadowColor_) return;
    shadowColor_ = color;
    changed();
}

void Layer::setShadowOpacity(double opacity) {
    if (!finite(opacity) && refuse("shadowOpacity")) return;
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == shadowOpacity_) return;
    const AnimValue from = presented(AnimKey::ShadowOpacity, Transaction::now());
    shadowOpacity_ = opacity;
    changed(AnimKey::ShadowOpacity, from, shadowOpacity_);
}

void Layer::setShadowRadius(double radius) {
    if (!finite(radius) && refuse("shadowRadius")) return;
    radius = std::max(0.0, radius);
    if (radius == shadowRadius_) return;
    shadowRadius_ = radius;
    changed();
}

void Layer::setShadowOffset(const QPointF& offset) {
    if (!finite(offset) && refuse("shadowOffset")) return;
    if (offset == shadowOffset_) return;
    shadowOffset_ = offset;
    changed();
}

void Layer::setMagnificationFilter(LayerFilter filter) {
    if (filter == magnificationFilter_) return;
    magnificationFilter_ = filter;
    changed();
}

void Layer::setMinificationFilter(LayerFilter filter) {
    if (filter == minificationFilter_) return;
    minificationFilter_ = filter;
    changed();
}

void Layer::setBlendMode(BlendMode mode) {
    if (mode == blendMode_) return;
    blendMode_ = mode;
    changed();
}

void Layer::setShouldRasterize(bool rasterize) {
    if (rasterize == shouldRasterize_) return;
    shouldRasterize_ = rasterize;
    // The cached bitmap is dropped on either switch, so turning the option back on cannot show an
    // old one.
    rasterCache = {};
    changed();
}

// Expects a positive, finite duration and ignores the animation otherwise. Gaps are filled in: a
// begin time of 0 or less becomes now, a missing from is what is on screen, a missing to is the
// model value. An animation under the same key is replaced.
void Layer::addAnimation(const LayerAnimation& animation, const QString& key) {
    const double now = Transaction::now();
    // Pruning finishes with its own tally before the one below is built; overlapping tallies would
    // count the same change twice.
    prune(now);
    LayerAnimation a = animation;
    if (!(a.duration > 0) || !std::isfinite(a.duration)) return;
    if (a.beginTime <= 0) a.beginTime = now;
    if (std::holds_alternative<std::monostate>(a.from)) a.from = presented(a.key, now);
    if (std::holds_alternative<std::monostate>(a.to)) a.to = modelValue(a.key);
    const AnimationTally tally(animations_);
    animations_[key.isEmpty() ? QStringLiteral("explicit") : key] = a;
    markTreeChanged();
}

void Layer::removeAnimation(const QString& key) {
    const AnimationTally tally(animations_);
    if (animations_.erase(key)) markTreeChanged();
}

void Layer::removeAllAnimations() {
    if (animations_.empty()) return;
    const AnimationTally tally(animations_);
    animations_.clear();
    markTreeChanged();
}

bool Layer::hasAnimation(const QString& key) const {
    return animations_.count(key) > 0;
}

// Returns at once when no layer in the process holds an animation. Otherwise it prunes as it
// walks, and this is how finished animations leave the count. The walk stops at the first layer
// still animating, so layers after it keep their finished entries until a later call.
bool Layer::isAnimating(double now) const {
    if (!anyAnimating()) return false;
    prune(now);
    if (!animations_.empty()) return true;
    for (const auto& s : sublayers_)
        if (s->isAnimating(now)) return true;
    return mask_ && mask_->isAnimating(now);
}

} // namespace glimra
