#pragma once

#include "annotations/Knob.h"
#include "annotations/Rect.h"
#include "canvas/MouseEvt.h"
#include "core/KeyEvt.h"
#include "platform/layers/Layer.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace glimra {

class ObjectHandlers;

// The base of every annotation object. The content layer lives in the manager's objects
// layer (image pixels), the control layer in its control layer (view points) with the
// handles. Event points are view device pixels.
class ProtoObject {
public:
    ProtoObject(ObjectHandlers* parent, const LayerPtr& control);
    virtual ~ProtoObject();
    ProtoObject(const ProtoObject&) = delete;
    ProtoObject& operator=(const ProtoObject&) = delete;

    // The bare class name ("ObjRectangle"); the module-qualified one is "Glimra." + this.
    virtual QString className() const = 0;
    QString qualifiedClassName() const;

    // The program only ever stores sizes in this range; the width tables have more entries.
    static constexpr int maxSize = 7;
    static int clampSize(qint64 size);

    virtual void draw();
    virtual std::optional<QPainterPath> getShapePath() const;
    virtual void unselect();
    virtual void select();
    virtual void escEvent();
    virtual QString getCursor(double x, double y);
    virtual QString hitTest(double x, double y);
    virtual void mouseDown(const MouseEvt& event, QPointF point, int button);
    virtual void moveBy(double dx, double dy);
    virtual void mouseDrag(const MouseEvt& event, QPointF point, int button);
    virtual void mouseUp(const MouseEvt& event, QPointF point, int button);
    virtual void dblClick(const MouseEvt& event, QPointF point, int button);
    // `hasEvent` is false for keys the program synthesises (no typed characters).
    virtual void keyDown(const KeyEvt& key, bool hasEvent = true);
    virtual void keyUp(const KeyEvt& key, bool hasEvent = true);
    // How far an arrow key moves or resizes: one pixel with "realPixels" on, else one point
    // (the capture's pixels per point); ten times that with Shift.
    static double arrowStep(const KeyEvt& key);
    // An arrow key's direction, one unit along x or y (y points up); nothing for other keys.
    static std::optional<QPointF> arrowDirection(int keyCode);
    // A Shift-drag moves along one axis: the offset keeps its longer part (y on a tie).
    static void keepLongerAxis(double& dx, double& dy);
    virtual void remove();
    virtual bool isEmpty() const;
    virtual Rect getRect() const;
    virtual void changeSize(int step);
    virtual std::optional<QString> getProperty(const QString& name) const;
    virtual void setProperty(const QString& name, const QString& value);
    void saveDefault(const QString& name, const QString& value) const;
    QString loadDefault(const QString& name, const QString& fallback) const;
    // Pure: a snapshot never changes the object. Work an object has in progress (text
    // being typed) is ended by `commitEdits()` before the snapshot.
    virtual QString dump() const;
    virtual bool restore(const QString& json);
    virtual void commitEdits() {}

    // Image overlays carry a bitmap; every other object has none.
    virtual std::optional<QImage> overlayImage() const { return std::nullopt; }
    virtual bool setImage(const QImage&) { return false; }

    // Text objects take typed-in additions (the colour readout on Tab while editing).
    virtual void appendText(const QString&) {}

    void highlightKnobs(double x, double y);

    // The per-class defaults key of a property: "Glimra.ObjRectangle: size".
    QString defaultsKey(const QString& name) const;

    LayerPtr layer;
    LayerPtr lcontrol;
    Rect rect;
    QString state = QStringLiteral("creating");
    ObjectHandlers* parent = nullptr;
    double mdsx = 0;
    double mdsy = 0;
    Rect mouseDownRect{0, 0, 100, 100};
    QColor color;
    int size = 1;
    std::vector<std::unique_ptr<Knob>> knobs;
    std::optional<QStringList> preferredPalette;
    bool wantsSpotlight = false;

    // The base record every object's JSON starts with.
    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
        }
    };

protected:
    // Reads the stored "size" default (call from the subclass constructor, where the dynamic
    // class is known). A stored size outside 0...7 is clamped.
    void loadSizeDefault();
    // Puts the named handles on the control layer, in the order hit tests try them.
    void addKnobs(std::initializer_list<const char*> names);
    // Ends a constructor: the content layer draws afresh while selected (unselect() caches it
    // as a bitmap) and stays crisp when zoomed in; both layers join the manager's trees.
    void attachLayers(const LayerPtr& objects, const LayerPtr& control);
    // For draw(): an object with no size hides both its layers (true: nothing more to draw);
    // a drawn one shows its content, and its handles while selected.
    bool hideIfZeroSized();
    void showLayers();
    // A record's base fields: `takeBase` writes what a dump stores (the rect made finite, the
    // size in range), `giveBase` sets them on the object as a restore reads them.
    template <class D> void takeBase(D& d) const { takeBase(d.rect, d.size, d.color); }
    template <class D> void giveBase(const D& d) { giveBase(d.rect, d.size, d.color); }
    void takeBase(Rect& r, int& sizeStep, QString& c) const;
    void giveBase(const Rect& r, int sizeStep, const QString& c);
    // First handle that is shown and within 10 points of the point, along each axis.
    std::optional<QString> knobHit(double x, double y) const;
    // knobHit() while the object is selected or being moved, resized or dragged by an end.
    std::optional<QString> knobHitWhileEditing(double x, double y) const;
    // Escape deactivates; any other key counts only while selected. True: the key is done with.
    bool escapeOrUnselected(const KeyEvt& key);
    // A rectangle fit for a dump: every non-finite value becomes 0.
    static Rect finiteRect(const Rect& r);
    static bool finitePoint(QPointF p);
    static void requestRedraw(int level);
};

} // namespace glimra
