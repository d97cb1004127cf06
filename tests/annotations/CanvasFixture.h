#pragma once

// A real canvas (ShotView with the router, the object manager and the key commands wired as
// the editor wires them) at zoom 1 with image pixel (0, 0) at the view's origin, and input
// sent as Qt events at image-pixel positions.

#include "annotations/ObjRectangle.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "canvas/ShotView.h"
#include "canvas/Undo.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace glimra {
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "Rect(" << r.x1 << ", " << r.y1 << ", " << r.width << ", " << r.height << ")";
}
} // namespace glimra

namespace glimra::test {


struct Canvas {
    ShotView view;
    ObjectHandlers& oh = ObjectHandlers::shared();

    explicit Canvas(double dpr = 1, int width = 400, int height = 300) {
        oh.installInto(EditorLayers::shared());
        oh.installInto(Handlers::shared());
        EditorKeys::shared().installInto(Handlers::shared());
        Handlers::shared().hub.hasImage = [] { return true; };
        EditorKeys::shared().hub.hasImage = [] { return true; };
        // Every test starts from an empty editor, also when the cases share one process.
        oh.removeAll();
        oh.createOnClick.clear();
        oh.prevCreated.clear();
        oh.copiedString.reset();
        oh.copiedType.reset();
        oh.counterCount = 0;
        Undo::shared().states.clear();
        Undo::shared().position = -1;
        Undo::shared().hooks = {};
        Handlers::shared().mmode = QStringLiteral("default");
        Handlers::shared().pressedMouseButtons = {};
        PressedKeys::shared().clear();
        Settings::shared().setRealPixels(false);
        UserDefaults::standard().remove(QStringLiteral("Glimra.ObjRectangle: size"));
        view.resize(width, height);
        view.show();
        QImage img(int(width * dpr), int(height * dpr), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        view.showImage(img, dpr);
        Framer& f = Framer::shared();
        f.setZoom(1);
        f.bx.set(0);
        f.by.set(0);
        EditorLayers::shared().pendingRedraw = 1;
        EditorLayers::shared().flushPendingRedraw();
    }

    // The widget position whose pointer lands on image pixel (ix, iy).
    QPointF at(double ix, double iy) const {
        const Framer& f = Framer::shared();
        const double d = f.dpr.get(), z = f.zoom.get();
        const double px = ix * z + f.bx.get(), py = iy * z + f.by.get();
        return QPointF((px + 1) / d, view.height() - py / d);
    }

    void send(QEvent::Type type, double ix, double iy, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = {}) {
        const QPointF p = at(ix, iy);
        QMouseEvent e(type, p, view.mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, mods);
        QCoreApplication::sendEvent(&view, &e);
    }
    void press(double ix, double iy, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseButtonPress, ix, iy, Qt::LeftButton, mods);
    }
    void drag(double ix, double iy, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseMove, ix, iy, Qt::LeftButton, mods);
    }
    void release(double ix, double iy, Qt::KeyboardModifiers mods = {}) {
        send(QEvent::MouseButtonRelease, ix, iy, Qt::NoButton, mods);
    }
    void hover(double ix, double iy) { send(QEvent::MouseMove, ix, iy, Qt::NoButton); }
    void dragFromTo(double x0, double y0, double x1, double y1, Qt::KeyboardModifiers mods = {}) {
        press(x0, y0, mods);
        drag((x0 + x1) / 2, (y0 + y1) / 2, mods);
        drag(x1, y1, mods);
        release(x1, y1, mods);
    }
    // Draws a rectangle with the rectangle tool, corner to corner.
    ObjRectangle* drawRect(double x0, double y0, double x1, double y1) {
        oh.createOnClick = QStringLiteral("ObjRectangle");
        dragFromTo(x0, y0, x1, y1);
        oh.createOnClick.clear();
        return oh.objects.empty() ? nullptr : dynamic_cast<ObjRectangle*>(oh.objects.back().get());
    }

    // A key pressed and released on the canvas, as the window delivers it.
    void key(int qtKey, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
        QKeyEvent down(QEvent::KeyPress, qtKey, mods, text);
        QCoreApplication::sendEvent(&view, &down);
        QKeyEvent up(QEvent::KeyRelease, qtKey, mods, text);
        QCoreApplication::sendEvent(&view, &up);
    }
};

} // namespace glimra::test
