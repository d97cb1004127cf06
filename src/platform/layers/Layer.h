#pragma once

#include "platform/layers/LayerAnimation.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace glimra {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

enum class LayerFilter { Nearest, Linear };
enum class BlendMode { Normal, Multiply, Screen, Overlay };

// A node of a layer tree, laid out in its superlayer's coordinates with y pointing up.
// `position` is where the anchor point of `bounds` sits in the superlayer; `transform`
// turns the layer about that anchor. The superlayer keeps its sublayers alive; whoever
// created a layer keeps a reference as long as it wants to change it.
//
// Changes take effect at once unless the current transaction has a duration and actions
// enabled: then the animatable properties glide from what is on screen to the new value.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    enum class Kind { Plain, Shape, Text, Gradient };

    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    static LayerPtr make() { return std::make_shared<Layer>(); }
    virtual Kind kind() const { return Kind::Plain; }

    // Geometry.
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    const QRectF& bounds() const { return bounds_; }
    void setBounds(const QRectF& bounds);
    const QPointF& position() const { return position_; }
    void setPosition(const QPointF& position);
    const QPointF& anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(const QPointF& anchor);
    const QTransform& transform() const { return transform_; }
    void setTransform(const QTransform& transform);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& layer);
    void insertSublayer(const LayerPtr& layer, std::size_t index);
    void removeFromSuperlayer();
    // The sublayers in drawing order: by z-position, ties in insertion order.
    std::vector<Layer*> sortedSublayers() const;

    // Looks.
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    const QColor& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    // A tile repeated over the background (drawn at its own size in layer units, upright).
    const QImage& backgroundPattern() const { return backgroundPattern_; }
    void setBackgroundPattern(const QImage& tile, double tileScale = 1.0);
    double backgroundPatternScale() const { return patternScale_; }
    // The part of the bounds that opaque layers above cover completely: the background is
    // not painted there (a checkerboard behind an opaque screenshot). Empty: none.
    const QRectF& coveredRect() const { return coveredRect_; }
    void setCoveredRect(const QRectF& rect);
    const QImage& contents() const { return contents_; }
    // The image fills the bounds; it is kept shared, never copied.
    void setContents(const QImage& image);
    const QColor& borderColor() const { return borderColor_; }
    void setBorderColor(const QColor& color);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks);
    // The mask's alpha, laid out in this layer's bounds space, cuts this layer and its sublayers.
    const LayerPtr& mask() const { return mask_; }
    void setMask(const LayerPtr& mask);
    const QColor& shadowColor() const { return shadowColor_; }
    void setShadowColor(const QColor& color);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius);
    const QPointF& shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(const QPointF& offset);
    LayerFilter magnificationFilter() const { return magnificationFilter_; }
    void setMagnificationFilter(LayerFilter filter);
    LayerFilter minificationFilter() const { return minificationFilter_; }
    void setMinificationFilter(LayerFilter filter);
    BlendMode blendMode() const { return blendMode_; }
    void setBlendMode(BlendMode mode);
    // Keeps the rendered subtree as a bitmap while nothing in it changes.
    bool shouldRasterize() const { return shouldRasterize_; }
    void setShouldRasterize(bool rasterize);

    // Explicit animations (path, transform, opacity, ...): they show from..to for their
    // duration and leave the model value alone.
    void addAnimation(const LayerAnimation& animation, const QString& key);
    void removeAnimation(const QString& key);
    void removeAllAnimations();
    bool hasAnimation(const QString& key) const;
    // True while this layer or one below it animates at `now` (layer clock seconds).
    bool isAnimating(double now) const;

    // What is on screen at `now`: the model value, or the running animation's value.
    AnimValue presented(AnimKey key, double now) const;
    double presentedOpacity(double now) const;
    QTransform presentedTransform(double now) const;
    QRectF presentedBounds(double now) const;
    QPointF presentedPosition(double now) const;
    QColor presentedColor(AnimKey key, double now) const;

    // Maps this layer's bounds space into its superlayer's space (presentation values).
    QTransform localToSuperlayer(double now) const;
    // Maps this layer's bounds space into the space of the tree's top layer's superlayer.
    QTransform localToTop() const;
    // A point or rectangle of this layer's space in `other`'s space (same tree; null: the top's).
    QPointF convertPoint(const QPointF& point, const Layer* other) const;
    QRectF convertRect(const QRectF& rect, const Layer* other) const;

    // Told about a non-finite number that a setter refused (the layer keeps its old value).
    static std::function<void(const QString& property)>& onInvalidValue();

    // Called (once per change, on the root) when something in the tree needs repainting.
    std::function<void()> onNeedsDisplay;
    // Bumped on every change of this layer or anything below it; caches compare it.
    quint64 treeVersion() const { return treeVersion_; }
    // Bumped when this layer's own drawing or place changes (its mask counts as its own), not
    // when only its sublayers or their list do: a repaint then needs only what changed below.
    quint64 ownVersion() const { return ownVersion_; }
    // Names the layer for the life of the process, as an address cannot.
    quint64 serial() const { return serial_; }

    // What one view last drew of this layer, so that it repaints only what changed.
    struct DrawnRecord {
        quint64 view = 0; // the view's damage tracker that wrote it
        quint64 tree = 0;
        quint64 own = 0;
        QTransform transform; // this layer's space to the view's pixels
        QRect reach;          // the pixels it could touch; empty when it drew nothing
        struct Sub {
            quint64 serial;
            QRect reach;
        };
        std::vector<Sub> subs; // the sublayers in drawing order
    };
    mutable DrawnRecord drawn;

    // Bitmap caches of the renderer; they belong to this layer and die with it.
    struct RenderCache {
        quint64 key = 0;
        QTransform transform;
        QRect deviceRect;
        QImage image;
    };
    mutable RenderCache rasterCache;
    mutable RenderCache shadowCache;
    mutable RenderCache contentsCache;
    // The renderer's bounds of this layer and everything it draws below it, valid for
    // `subtreeBoundsVersion` == treeVersion() while nothing animates.
    mutable quint64 subtreeBoundsVersion = 0;
    mutable QRectF subtreeBoundsCache;
    // The same for where the tree may paint (its bounds and the shadows in it).
    mutable quint64 paintBoundsVersion = 0;
    mutable QRectF paintBoundsCache;

    // True while some layer of the process holds an animation.
    static bool anyAnimating();

protected:
    // Records the change for animation and repaint. `from` is what was shown before.
    void changed(AnimKey key, const AnimValue& from, const AnimValue& to);
    void changed();
    virtual AnimValue modelValue(AnimKey key) const;

private:
    friend class LayerRenderer;
    // `own`: the change is this layer's (else only its list of sublayers changed).
    void markTreeChanged(bool own = true);
    void prune(double now) const;
    bool refuse(const char* property) const;
    void detachSublayer(Layer* layer);

    QRectF bounds_{0, 0, 0, 0};
    QPointF position_{0, 0};
    QPointF anchorPoint_{0.5, 0.5};
    QTransform transform_;
    double zPosition_ = 0;
    Layer* superlayer_ = nullptr;
    Layer* maskOwner_ = nullptr;
    std::vector<LayerPtr> sublayers_;
    bool hidden_ = false;
    double opacity_ = 1;
    QColor backgroundColor_ = Qt::transparent;
    QImage backgroundPattern_;
    double patternScale_ = 1;
    QRectF coveredRect_;
    QImage contents_;
    QColor borderColor_ = Qt::black;
    double borderWidth_ = 0;
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
    LayerPtr mask_;
    QColor shadowColor_ = Qt::black;
    double shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    QPointF shadowOffset_{0, -3};
    LayerFilter magnificationFilter_ = LayerFilter::Linear;
    LayerFilter minificationFilter_ = LayerFilter::Linear;
    BlendMode blendMode_ = BlendMode::Normal;
    bool shouldRasterize_ = false;
    mutable std::map<QString, LayerAnimation> animations_;
    int implicitSerial_ = 0;
    quint64 treeVersion_ = 1;
    quint64 ownVersion_ = 1;
    quint64 serial_;
};

} // namespace glimra
