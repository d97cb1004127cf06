#pragma once

#include "annotations/Knob.h"
#include "annotations/Rect.h"
#include "core/KeyEvt.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace glimra {

class ProtoObject;

// What the box-shaped objects (rectangle, oval, image, conceal) do alike: their eight resize
// handles, the keys that switch the border and the fill, the "fill" property and the first
// fields of their records.
class BoxShape {
public:
    // The resize handles in their fixed order (corners, then sides), on `control`.
    static void addResizeKnobs(std::vector<std::unique_ptr<Knob>>& knobs, const LayerPtr& control);

    // Arrow keys move or resize the box as any object's do, but never leave it with no size.
    static void arrowKeys(ProtoObject& o, const KeyEvt& key, bool hasEvent);
    // The keys of a box with a border and a fill: arrowKeys(), B and F (switchBorderOrFill), and
    // a digit key, without Command, sets the fill.
    static void keyDown(ProtoObject& o, const KeyEvt& key, bool hasEvent, bool& showBorder,
                        bool& showBackground, double& backgroundAlpha);
    // B shows the border, or hides it while the fill shows; F does the same for the fill, so
    // one of the two always shows.
    static void switchBorderOrFill(int keyCode, bool& showBorder, bool& showBackground);
    // The digit of a digit key, or nothing (not a digit key, or characters that are no number).
    static std::optional<int> digitOf(const KeyEvt& key, bool hasEvent);
    // Sets the "fill" property (which shows the border too); false for any other name.
    static bool setFill(const QString& name, const QString& value, bool& showBorder, bool& showBackground,
                        double& backgroundAlpha);

    // The record's box fields. `take` writes what a dump stores (non-finite numbers made safe,
    // the size in range); `give` sets them on the object as a restore reads them.
    struct Dump {
        Rect rect;
        int size = 1;
        QString color;
        bool showBackground = false;
        bool showBorder = true;
        double backgroundAlpha = 0.3;
        template <class Self, class V> static void fields(Self& s, V& v) {
            v("rect", s.rect);
            v("size", s.size);
            v("color", s.color);
            v("showBackground", s.showBackground);
            v("showBorder", s.showBorder);
            v("backgroundAlpha", s.backgroundAlpha);
        }
        bool operator==(const Dump&) const = default;

        template <class Obj> void take(const Obj& o) {
            takeBox(o.rect, o.size, o.color, o.showBackground, o.showBorder, o.backgroundAlpha);
        }
        template <class Obj> void give(Obj& o) const {
            o.rect = rect;
            giveBox(o.size, o.color, o.showBackground, o.showBorder, o.backgroundAlpha);
        }

    private:
        void takeBox(const Rect& r, int sizeStep, const QColor& c, bool background, bool border,
                     double alpha);
        void giveBox(int& sizeStep, QColor& c, bool& background, bool& border, double& alpha) const;
    };
};

} // namespace glimra
