/*
 * Lets the user draw, move, resize and measure one rectangular selection over the image. A mouse
 * press sets mmode, dragging changes selection according to that mode, and the release settles it;
 * keys and commands change the same rectangle. It is kept in image pixels with y running up, may
 * have negative sides during a drag, and counts only while isOn is true. Changes ask EditorLayers
 * for a redraw, and draw turns the state into layer frames in points. installInto connects the
 * tool to undo, keys, layers and output.
 */
#include "canvas/CropTool.h"

#include "canvas/EditorKeys.h"
#include "canvas/EditorLayers.h"
#include "canvas/FrameHandlers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/PressedKeys.h"
#include "canvas/Undo.h"
#include "core/ColorFormats.h"
#include "core/Contrast.h"
#include "core/Notifier.h"
#include "core/Pixels.h"
#include "core/Settings.h"
#include "core/SmartAdjust.h"
#include "core/Stopwatch.h"
#include "core/Telemetry.h"
#include "platform/DispatchQueue.h"
#include "platform/layers/LayerAnimation.h"

#include <QColorTransform>
#include <QElapsedTimer>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keySpace = 49;
bool has(KeyModifiers m, KeyModifier k) { return m.testFlag(k); }
bool realPixels() { return Settings::shared().realPixels(); }
QColor rgba(double r, double g, double b, double a) { return QColor::fromRgbF(float(r), float(g), float(b), float(a)); }
const QColor labelBg(double alpha) { return rgba(0.04, 0.07, 0.08, alpha); }
QRectF toPoints(const Rect& imageRect) {
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const Rect v = f.imageRectToView(imageRect);
    return QRectF(QPointF(v.minX() / d, v.minY() / d), QPointF(v.maxX() / d, v.maxY() / d));
}
bool isSide(const QString& m) {
    return m == u"l-resize" || m == u"r-resize" || m == u"b-resize" || m == u"t-resize";
}
} // namespace

CropTool& CropTool::shared() {
    static CropTool tool;
    return tool;
}

CropTool::CropTool() {
    clock = [] {
        static QElapsedTimer t = [] { QElapsedTimer e; e.start(); return e; }();
        return t.nsecsElapsed() / 1e9;
    };
    lshade = ShapeLayer::make();
    lshade->setFillColor(rgba(0, 0.01, 0.01, 0.25));
    // With the even-odd rule the two rectangles that draw puts in one path cancel where they
    // overlap, leaving the selection as an unshaded hole.
    lshade->setFillRule(FillRule::EvenOdd);
    lblack = Layer::make();
    lblack->setBorderWidth(1);
    lblack->setBorderColor(rgba(0, 0, 0, 0.6));
    lwhite = Layer::make();
    lwhite->setBorderWidth(1);
    lwhite->setBorderColor(rgba(1, 1, 1, 0.4));
    lsuggestion = Layer::make();
    lsuggestion->setBorderWidth(1);
    lsuggestion->setBorderColor(rgba(0.07, 0.65, 1.0, 1.0));
    lsuggestion->setBackgroundColor(rgba(0.07, 0.65, 1.0, 0.1));
    lsuggestion->setHidden(true);
    ltext = TextLayer::make();
    ltextContrast = TextLayer::make();
    ltcrop = TextLayer::make();
    for (const auto& t : {ltext, ltextContrast, ltcrop}) {
        t->setForegroundColor(rgba(0.95, 0.95, 0.95, 1));
        t->setFontSize(11);
        t->setFontWeight(QFont::Medium);
        t->setAlignmentMode(TextAlignment::Center);
    }
    ltcrop->setString(QStringLiteral("Hit Enter to crop"));
    ltextbg = Layer::make();
    ltextbgContrast = Layer::make();
    for (const auto& l : {ltextbg, ltextbgContrast}) {
        l->setBackgroundColor(labelBg(0.5));
        l->setCornerRadius(3);
    }
    // Hidden until a measurement finishes.
    ltextContrast->setHidden(true);
    ltextbgContrast->setHidden(true);
    layer = Layer::make();
    // List order is stacking order, first at the bottom: the label backgrounds must come before
    // their texts or they would cover them.
    for (const LayerPtr& l : std::initializer_list<LayerPtr>{lshade, lblack, lwhite, lsuggestion, ltextbg,
                                                             ltextbgContrast, ltext, ltextContrast, ltcrop})
        layer->addSublayer(l);
    layer->setHidden(true);
}

void CropTool::statusChanged(const QString& mode) {
    if (hub.selectionStatusChanged) hub.selectionStatusChanged(mode);
}

// Leaves the rectangle in selection untouched, so isOn has to be tested before the rectangle is
// used. It neither redraws nor saves an undo state; callers that need those ask for them
// afterwards.
void CropTool::turnOff() {
    isOn = false;
    mmode = QStringLiteral("default");
    suggestion.reset();
    contrast.reset();
    statusChanged(QStringLiteral("default"));
}

void CropTool::requestRedraw(int kind) {
    EditorLayers& l = EditorLayers::shared();
    // The larger kind wins: with 2 pending, a request for 1 leaves 2 in place, so a weaker request
    // cannot downgrade a stronger one.
    l.pendingRedraw = std::max(l.pendingRedraw, kind);
}

void CropTool::flushRedraw(int kind) {
    requestRedraw(kind);
    EditorLayers::shared().flushPendingRedraw();
    // Commands that change the selection (expand, adjust, keys) show its new size at once.
    if (const auto& refresh = Handlers::shared().hub.updateStatusBar) refresh();
}

void CropTool::saveState() {
    if (hub.saveState) hub.saveState();
    else Undo::shared().saveState(QString());
}

// A NaN or infinite side cannot be rounded or clamped back into range, so the whole image replaces
// the selection. snapSelection calls this first, ahead of its arithmetic.
void CropTool::sanitize() {
    if (selection.isFinite()) return;
    const Rect& s = Framer::shared().source;
    selection = Rect(0, 0, s.width, s.height);
}

std::optional<Rect> CropTool::currentSelection() const {
    if (!isOn) return std::nullopt;
    return selection.normalized();
}

// Rounds the two edges of each axis, not the size: x1 10.4 with width 5.2 ends at 15.6, so it
// becomes 10 to 16 with width 6. In point mode both sizes are then cut to multiples of 2. The cut
// depends on mmode, so mouseUp runs this before it resets the mode.
void CropTool::snapSelection() {
    sanitize();
    Rect& s = selection;
    const double x1 = std::round(s.x1), y1 = std::round(s.y1);
    s.width = std::round(s.x1 + s.width) - x1;
    s.height = std::round(s.y1 + s.height) - y1;
    s.x1 = x1;
    s.y1 = y1;
    if (realPixels()) return;
    const double w2 = 2 * std::floor(s.width / 2), h2 = 2 * std::floor(s.height / 2);
    // The edge being dragged gives up the odd pixel and the opposite one stays: in b-resize, y1 10
    // with height 7 becomes y1 11 with height 6, the top still at 17.
    if (mmode == u"b-resize" || mmode == u"bl-resize" || mmode == u"br-resize") s.y1 = (s.y1 + s.height) - h2;
    s.height = h2;
    if (mmode == u"tl-resize" || mmode == u"l-resize" || mmode == u"bl-resize") s.x1 = (s.x1 + s.width) - w2;
    s.width = w2;
}

// Names the part of the selection at a view point, in device pixels with y up. Points more than 30
// outside give default. An edge zone reaches 30 outward and, inward, a fifth of the side up to 30,
// so a side of 100 gives 20. Below 36 there is no inward part, which leaves the inside of a small
// selection free for moving.
QString CropTool::hitTest(double x, double y) const {
    if (!isOn) return QStringLiteral("default");
    const Framer& f = Framer::shared();
    const QPointF a = f.imageToView(selection.x1, selection.y1);
    const QPointF b = f.imageToView(selection.x1 + selection.width, selection.y1 + selection.height);
    const double L = std::min(a.x(), b.x()), R = std::max(a.x(), b.x());
    const double B = std::min(a.y(), b.y()), T = std::max(a.y(), b.y());
    const double W = R - L, H = T - B;
    if (x < L - 30 || x > R + 30 || y < B - 30 || y > T + 30) return QStringLiteral("default");
    auto depth = [](double size) { return size < 36 ? 0.0 : size <= 150 ? size / 5 : 30.0; };
    const double ix = depth(W), iy = depth(H);
    const bool hz = x < L + ix || x > R - ix;
    const bool vz = y < B + iy || y > T - iy;
    const bool right = std::abs(x - R) <= std::abs(x - L);
    if (hz && vz) {
        const bool bottom = y < B + iy;
        return QStringLiteral("%1%2-resize").arg(bottom ? u"b" : u"t", right ? u"r" : u"l");
    }
    if (hz) return right ? QStringLiteral("r-resize") : QStringLiteral("l-resize");
    if (vz) return std::abs(y - T) <= std::abs(y - B) ? QStringLiteral("t-resize") : QStringLiteral("b-resize");
    return QStringLiteral("move");
}

QString CropTool::cursor(double x, double y) {
    const double d = Framer::shared().dpr.get();
    const QPointF p(x / d, y / d);
    if (mmode == u"select" || mmode == u"units") return QStringLiteral("default");
    if ((!ltextbg->isHidden() && ltextbg->frame().contains(p)) ||
        (!ltextbgContrast->isHidden() && ltextbgContrast->frame().contains(p)))
        return QStringLiteral("default");
    return hitTest(x, y);
}

// The tests run in a fixed order: flood fill, the size label, the contrast label, then the
// selection itself. The labels can lie within the 30 pixel grab margin of hitTest, so testing that
// first would turn clicks on them into resizes.
void CropTool::mouseDown(const MouseEvt& event, int button, double x, double y) {
    mousePressed = true;
    tmMouseDown = clock();
    if (button == 3 || (button == 0 && has(event.modifierFlags, KeyModifier::Command))) {
        floodFillSelect(x, y);
        return;
    }
    const double d = Framer::shared().dpr.get();
    if (isOn && !layer->isHidden() && ltextbg->frame().contains(QPointF(x / d, y / d))) {
        mmode = QStringLiteral("units");
        return;
    }
    // contrastClicked reads the measured pair without a test of its own, so contrast must hold a
    // value here.
    if (isOn && contrast && !ltextbgContrast->isHidden() && ltextbgContrast->frame().contains(QPointF(x / d, y / d))) {
        contrastClicked(event);
        return;
    }
    contrast.reset();
    mmode = hitTest(x, y);
    const QPointF p = Framer::shared().viewToImage(x, y);
    mdsx = p.x();
    mdsy = p.y();
    if (mmode != u"default") {
        // Drags are worked out from this copy and the press point, not from the previous event, so
        // rounding and clamping do not add up.
        mouseDownSelection = selection;
        return;
    }
    // Starts an empty rectangle at the press point; keepInsideImage moves a press outside the
    // image to the nearest border. isOn is not set here: mouseDrag does that once both sides are
    // non-zero.
    selection = Rect(mdsx, mdsy, 0, 0);
    snapSelection();
    keepInsideImage();
    mmode = QStringLiteral("select");
    statusChanged(QStringLiteral("selection"));
    mouseDownSelection = selection;
}

void CropTool::mouseDrag(const MouseEvt& event, double x, double y) {
    if (mmode == u"default" || mmode == u"units") return;
    const QPointF p = Framer::shared().viewToImage(x, y);
    if (mmode != u"select") {
        const double dx = p.x() - mdsx, dy = p.y() - mdsy;
        selection = mouseDownSelection;
        // a and b move the left and bottom edges, c and e the right and top ones, as y runs up.
        // The move row shifts all four.
        struct Move { const char16_t* mode; int a, b, c, e; }; // which of dx, dy each corner takes
        static const Move moves[] = {
            {u"move", 1, 1, 1, 1},     {u"l-resize", 1, 0, 0, 0},  {u"r-resize", 0, 0, 1, 0},
            {u"b-resize", 0, 1, 0, 0}, {u"t-resize", 0, 0, 0, 1},  {u"bl-resize", 1, 1, 0, 0},
            {u"br-resize", 0, 1, 1, 0}, {u"tl-resize", 1, 0, 0, 1}, {u"tr-resize", 0, 0, 1, 1},
        };
        for (const Move& m : moves)
            if (mmode == QStringView(m.mode))
                adjustSelection(true, m.a * dx, m.b * dy, m.c * dx, m.e * dy);
        snapSelection();
    } else {
        if (PressedKeys::shared().contains(keySpace)) {
            selection.x1 = p.x() - selection.width;
            selection.y1 = p.y() - selection.height;
            keepInsideImage();
        } else {
            selection.width = p.x() - selection.x1;
            selection.height = p.y() - selection.y1;
            if (has(event.modifierFlags, KeyModifier::Shift)) {
                // Shift makes a square from the longer side and keeps each sign: -30 by 12 becomes
                // -30 by 30. Without the even cut, -31 by 31 would leave snapSelection as -32 by
                // 30 in point mode, because floor goes down for negative sizes too.
                double m = std::max(std::abs(selection.width), std::abs(selection.height));
                if (!realPixels()) m = 2 * std::floor(m / 2);
                selection.width = selection.width < 0 ? -m : m;
                selection.height = selection.height < 0 ? -m : m;
            }
            clampEdge(QStringLiteral("x2"));
            clampEdge(QStringLiteral("y2"));
        }
        snapSelection();
        if (selection.width != 0 && selection.height != 0) {
            isOn = true;
            statusChanged(QStringLiteral("selection"));
        }
    }
    suggestion.reset();
    if (isOn && has(event.modifierFlags, KeyModifier::Option)) {
        // Option previews the adjusted rectangle in suggestion only; selection stays as dragged
        // until mouseUp sees Option and runs smartAdjust.
        if (auto copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt)
            suggestion = Rect::fromQRectF(SmartAdjust(*copy).smartAdjust(selection.normalized().toQRectF()));
    }
    requestRedraw(1);
}

// Sorts a release into a quick click on an edge, a stray click, a click on the size label or a
// real drag; the first three return early. A real drag ends in one saveState call however many
// events it had.
void CropTool::mouseUp(const MouseEvt& event, double x, double y) {
    mousePressed = false;
    if (mmode == u"default") return;
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(x, y);
    const double moved = std::abs(mdsx - p.x()) + std::abs(mdsy - p.y());
    const double held = clock() - tmMouseDown;
    // moved is the sum of the two axis distances in image pixels, so 3 across and 2 up count as 5
    // and still pass. mmode keeps its edge name here, and snapSelection inside adjustSide relies
    // on it to hold the opposite edge.
    if (moved < 6 && held < 0.3 && isSide(mmode)) {
        static const QHash<QString, QString> sides = {{QStringLiteral("l-resize"), QStringLiteral("left")},
                                                      {QStringLiteral("r-resize"), QStringLiteral("right")},
                                                      {QStringLiteral("b-resize"), QStringLiteral("bottom")},
                                                      {QStringLiteral("t-resize"), QStringLiteral("top")}};
        adjustSide(sides.value(mmode));
        return;
    }
    const double d = f.dpr.get();
    // Drops a new box made in under a tenth of a second with a diagonal below about 17 points: at
    // ratio 2 the limit is 1200, so 20 by 20 pixels (800) goes and 30 by 30 (1800) stays.
    if (mmode == u"select" && held < 0.1 &&
        selection.width * selection.width + selection.height * selection.height < 300 * d * d) {
        turnOff();
        requestRedraw(1);
        return;
    }
    if (mmode == u"units") {
        Telemetry::shared().setPreset(QStringLiteral("setting-realPixels"), {{QStringLiteral("method"), QStringLiteral("crop-label")}});
        const bool next = !realPixels();
        if (hub.setRealPixels) hub.setRealPixels(next);
        else {
            Settings::shared().setRealPixels(next);
            snapSelection();
            flushRedraw(1);
        }
        mmode = QStringLiteral("default");
        return;
    }
    const QString mode = mmode;
    // A drag across the opposite edge leaves negative sides: x1 50 with width -20 becomes x1 30
    // with width 20. Snapping comes next and can bring a thin box to zero, so the size is tested
    // after it.
    selection = selection.normalized();
    snapSelection();
    if (selection.width == 0 || selection.height == 0) turnOff();
    suggestion.reset();
    if (has(event.modifierFlags, KeyModifier::Option)) smartAdjust();
    if (isOn) {
        const EventRecord size{{QStringLiteral("width"), qint64(std::round(selection.width))},
                               {QStringLiteral("height"), qint64(std::round(selection.height))}};
        if (mode == u"select") {
            Telemetry::shared().eventRep(QStringLiteral("setCutter"), size);
        } else {
            EventRecord data = size;
            data.insert(QStringLiteral("method"), QStringLiteral("mouse:") + mode);
            Telemetry::shared().eventRep(QStringLiteral("cutterMoveResize"), data);
        }
    }
    mmode = QStringLiteral("default");
    saveState();
    requestRedraw(1);
    if (isOn) updateContrast();
}

void CropTool::mouseMoved(double x, double y) {
    const double d = Framer::shared().dpr.get();
    const QPointF p(x / d, y / d);
    if (ltextbg->frame().contains(p)) {
        ltextbg->setBackgroundColor(labelBg(0.9));
        ltextbgContrast->setBackgroundColor(labelBg(0.5));
        ltcrop->setString(QStringLiteral("Click to switch PX/PT"));
    } else if (!ltextbgContrast->isHidden() && ltextbgContrast->frame().contains(p)) {
        ltextbg->setBackgroundColor(labelBg(0.5));
        ltextbgContrast->setBackgroundColor(labelBg(0.9));
        ltcrop->setString(Settings::shared().contrastType() == u"apca"
                              ? QStringLiteral("APCA Contrast Ratio")
                              : QStringLiteral("WCAG 2.0 Contrast Ratio"));
    } else {
        ltextbg->setBackgroundColor(labelBg(0.5));
        ltextbgContrast->setBackgroundColor(labelBg(0.5));
        ltcrop->setString(QStringLiteral("Hit Enter to crop"));
    }
}

// Moves the left, bottom, right and top edges by dx1, dy1, dx2 and dy2. With allowEmpty false, a
// change that would leave a side at zero or less is undone whole: a width of 10 shrunk by 5 on
// both sides stays 10. mouseDrag passes true, as its box may turn inside out until release.
void CropTool::adjustSelection(bool allowEmpty, double dx1, double dy1, double dx2, double dy2) {
    const Rect old = selection;
    const double x2 = selection.x1 + selection.width + dx2, y2 = selection.y1 + selection.height + dy2;
    selection.x1 += dx1;
    selection.y1 += dy1;
    selection.width = x2 - selection.x1;
    selection.height = y2 - selection.y1;
    if (!allowEmpty && (selection.width <= 0 || selection.height <= 0)) {
        selection = old;
        return;
    }
    // Moving both edges of an axis slides the box back inside at its full size; moving one trims
    // it. From x1 5 and width 100, a shift by -10 gives x1 0 and width 100, while pulling just the
    // left edge by -10 gives x1 0 and width 105.
    if ((dx1 != 0 && dx2 != 0) || (dy1 != 0 && dy2 != 0)) keepInsideImage();
    if (dx1 != 0) clampEdge(QStringLiteral("x"));
    if (dx2 != 0) clampEdge(QStringLiteral("x2"));
    if (dy1 != 0) clampEdge(QStringLiteral("y"));
    if (dy2 != 0) clampEdge(QStringLiteral("y2"));
}

// Shifts the box into 0 to S on each axis and cuts a side longer than S. Sizes may be negative, so
// the low end is either anchor or anchor + size: with S 100, anchor 80 and size 30 become 70 and
// 30, and anchor 10 with size -30 becomes 30 with -30.
void CropTool::keepInsideImage() {
    const Rect& src = Framer::shared().source;
    auto axis = [](double& anchor, double& size, double S) {
        const double m = std::min(S, std::abs(size));
        if (size > 0) {
            if (anchor < 0) { anchor = 0; size = m; }
            if (anchor + size > S) { anchor = S - m; size = m; }
        } else {
            if (anchor + size < 0) { anchor = m; size = -m; }
            if (anchor > S) { anchor = S; size = -m; }
        }
    };
    axis(selection.x1, selection.width, src.width);
    axis(selection.y1, selection.height, src.height);
}

// Trims one edge to the image and leaves the other where it is. The names x2 and y2 change only
// the size; x and y move the anchor and recompute the size from the fixed far edge: in a 100 wide
// image, x1 -10 with width 50 becomes x1 0 with width 40.
void CropTool::clampEdge(const QString& edge) {
    const Rect& src = Framer::shared().source;
    const double lo = edge.startsWith(u'x') ? src.x1 : src.y1;
    const double hi = lo + (edge.startsWith(u'x') ? src.width : src.height);
    double& anchor = edge.startsWith(u'x') ? selection.x1 : selection.y1;
    double& size = edge.startsWith(u'x') ? selection.width : selection.height;
    if (edge.endsWith(u'2')) {
        size = std::clamp(anchor + size, lo, hi) - anchor;
    } else {
        const double far = anchor + size;
        anchor = std::clamp(anchor, lo, hi);
        size = far - anchor;
    }
}

void CropTool::expandSelection() {
    const double d = 10 * Framer::shared().dpr.get();
    adjustSelection(false, -d, -d, d, d);
    saveState();
    flushRedraw(1);
    updateContrast();
}

void CropTool::floodFillSelect(double x, double y) {
    Telemetry::shared().event(QStringLiteral("intention"), {{QStringLiteral("method"), QStringLiteral("floodfill")}});
    Telemetry::shared().flush(true);
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(x, y);
    // Written as a negated inclusion, so that a NaN coordinate, which fails these comparisons, is
    // turned away too.
    if (!(p.x() >= 0 && p.x() <= f.original.width && p.y() >= 0 && p.y() <= f.original.height)) return;
    const auto copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt;
    // Floor picks the pixel holding the point, 12.7 giving 12. Without a pixel copy the empty
    // rectangle makes setSelection turn the tool off.
    const QRectF r = copy ? floodFill(*copy, QPointF(std::floor(p.x()), std::floor(p.y()))) : QRectF();
    setSelection(Rect::fromQRectF(r));
    mmode = QStringLiteral("default");
}

// Moves one side to where SmartAdjust puts it, then snaps and clamps; without a pixel copy only
// the snap and clamp remain. bottom maps to the minimum y because y runs up. It saves its own undo
// state, unlike smartAdjust.
void CropTool::adjustSide(const QString& side) {
    if (!isOn) return;
    const auto copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt;
    if (copy) {
        const SmartAdjust sa(*copy);
        const QRectF r = selection.normalized().toQRectF();
        const QRectF out = side == u"left"    ? sa.adjustMinXSide(r)
                           : side == u"right" ? sa.adjustMaxXSide(r)
                           : side == u"bottom" ? sa.adjustMinYSide(r)
                                               : sa.adjustMaxYSide(r);
        selection = Rect::fromQRectF(out);
    }
    snapSelection();
    keepInsideImage();
    flushRedraw(2);
    updateContrast();
    Telemetry::shared().event(QStringLiteral("adjust:") + side,
                              {{QStringLiteral("width"), selection.width}, {QStringLiteral("height"), selection.height}});
    saveState();
}

// Replaces the selection with SmartAdjust's result for it. Saving is left to the caller: mouseUp
// and keyDown both do it afterwards, and a save here would record the step twice.
void CropTool::smartAdjust() {
    if (!isOn) return;
    Telemetry::shared().event(QStringLiteral("intention"), {{QStringLiteral("method"), QStringLiteral("actionAdjust")}});
    Telemetry::shared().flush(true);
    if (auto copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt)
        selection = Rect::fromQRectF(SmartAdjust(*copy).smartAdjust(selection.normalized().toQRectF()));
    snapSelection();
    keepInsideImage();
    flushRedraw(2);
    updateContrast();
    Telemetry::shared().event(QStringLiteral("adjust"),
                              {{QStringLiteral("width"), selection.width}, {QStringLiteral("height"), selection.height}});
}

// Replaces the selection from outside; no value turns the tool off. It does not call saveState,
// since Undo itself restores selections through this method.
void CropTool::setSelection(const std::optional<Rect>& rect) {
    if (!rect) {
        turnOff();
        return;
    }
    // A rectangle with NaN or infinite sides (a stale snapshot, a broken caller) would poison
    // every later conversion: it removes the selection instead.
    if (!rect->isFinite()) {
        Telemetry::shared().oops(QStringLiteral("setSelection(_:)"), QStringLiteral("selection is not finite"));
        turnOff();
        requestRedraw(1);
        return;
    }
    isOn = true;
    statusChanged(QStringLiteral("selection"));
    selection = *rect;
    snapSelection();
    // Tested after snapping: in point mode a rectangle 1 pixel wide is cut to 0 and turns the tool
    // off.
    if (selection.width == 0 || selection.height == 0) turnOff();
    requestRedraw(1);
    if (isOn) updateContrast();
}

void CropTool::copyAverageColor(const QString& method) {
    const auto copy = hub.pixelCopy ? hub.pixelCopy() : std::nullopt;
    if (!copy) return;
    const SampledColor c = avgColorFast(*copy, selection.normalized().toQRectF(), QStringLiteral("average"));
    // The same formatting as the colour readout, in the chosen `colorFormat`.
    const auto [display, text] = formatColor(c.r, c.g, c.b);
    Telemetry::shared().event(QStringLiteral("copyColorAvg"),
                              {{QStringLiteral("method"), method},
                               {QStringLiteral("color"), display},
                               {QStringLiteral("format"), Settings::shared().colorFormat()},
                               {QStringLiteral("width"), selection.width},
                               {QStringLiteral("height"), selection.height}});
    Telemetry::shared().setPreset(QStringLiteral("hide"), {{QStringLiteral("method"), method}});
    if (hub.copyText)
        hub.copyText(text, QStringLiteral("Average color: ") + text, QStringLiteral("Copied to the clipboard"),
                     c.color);
}

void CropTool::keyDown(const KeyEvt& key) {
    const bool command = has(key.modifierFlags, KeyModifier::Command);
    // The step in image pixels: one pixel in pixel mode, one point in point mode, ten times as
    // much with Shift. At ratio 2 a point step is 2, or 20 with Shift.
    double s = realPixels() ? 1 : Framer::shared().dpr.get();
    if (has(key.modifierFlags, KeyModifier::Shift)) s *= 10;
    const QString method = QStringLiteral("hotkey:") + keyName(key);
    auto report = [&] {
        Telemetry::shared().eventRep(QStringLiteral("cutterMoveResize"),
                                     {{QStringLiteral("method"), method},
                                      {QStringLiteral("width"), qint64(std::round(selection.width))},
                                      {QStringLiteral("height"), qint64(std::round(selection.height))}});
    };
    const EventRecord byMethod{{QStringLiteral("method"), method}};
    switch (key.keyCode) {
    case 123: case 124: case 125: case 126: {
        const double sign = (key.keyCode == 123 || key.keyCode == 125) ? -1 : 1;
        const bool horizontal = key.keyCode <= 124;
        // Command resizes: the horizontal keys move the right edge and the vertical ones the
        // bottom edge, so stepping down makes the box taller. Without it equal amounts go to both
        // edges and the box moves.
        if (command) adjustSelection(false, 0, horizontal ? 0 : sign * s, horizontal ? sign * s : 0, 0);
        else if (horizontal) adjustSelection(false, sign * s, 0, sign * s, 0);
        else adjustSelection(false, 0, sign * s, 0, sign * s);
        report();
        updateContrast();
        break;
    }
    case 25: case 30:
        adjustSelection(false, -s, -s, s, s);
        saveState();
        report();
        updateContrast();
        break;
    case 28: case 33:
        // Taking a step off every edge costs two steps per axis, and adjustSelection refuses it
        // when a side would reach zero: at step 2 a width of 4 stays 4.
        adjustSelection(false, s, s, -s, -s);
        saveState();
        report();
        updateContrast();
        break;
    case 0:
        Telemetry::shared().setPreset(QStringLiteral("adjust"), byMethod);
        smartAdjust();
        saveState();
        break;
    case 8:
        if (command) {
            if (hub.copyImage) hub.copyImage(true, false);
        } else {
            copyAverageColor(method);
        }
        break;
    case 31:
        if (command) {
            Telemetry::shared().setPreset(QStringLiteral("ocr"), byMethod);
            Telemetry::shared().setPreset(QStringLiteral("hide"), byMethod);
            if (hub.recognizeText) hub.recognizeText();
        }
        break;
    case 36: case 76:
        Telemetry::shared().setPreset(QStringLiteral("crop"), byMethod);
        if (hub.cropToSelection) hub.cropToSelection(false);
        break;
    case 53:
        turnOff();
        Telemetry::shared().event(QStringLiteral("resetCutter"), byMethod);
        saveState();
        break;
    default:
        break;
    }
    requestRedraw(1);
}

// Cuts a rendered image to the selection. The image comes back unchanged while the tool is off; no
// value means that the selection lies wholly outside it.
std::optional<QImage> CropTool::preCrop(const QImage& image) const {
    if (!isOn) return image;
    const Framer& f = Framer::shared();
    // The rendered image covers the whole canvas (image and paddings) or the image alone, in
    // image pixels either way.
    const QSizeF size = image.size();
    const Rect full = f.fullCanvasRect();
    const Rect frame = std::abs(size.width() - full.width) < 1 && std::abs(size.height() - full.height) < 1
                           ? full
                           : f.source;
    // In a frame 100 high that starts at 0, a box with y1 10 and height 20 begins at row 100 - 10
    // - 20 = 70. Subtracting the frame's origin accounts for paddings, and fractional edges grow
    // outward to whole pixels.
    const Rect s = selection.normalized();
    // Image rows run from the top; the selection's y runs up from the bottom.
    const QRect cut = QRectF(s.x1 - frame.x1, frame.height - (s.y1 - frame.y1) - s.height, s.width, s.height)
                          .toAlignedRect()
                          .intersected(image.rect());
    if (cut.isEmpty()) return std::nullopt;
    return image.copy(cut);
}

void CropTool::resetSelection() {
    turnOff();
    flushRedraw(1);
}

// Sides are made positive because a running drag may leave them negative. Points round up: 201
// pixels at ratio 2 are 100.5 and read 101.
QString CropTool::sizeText() const {
    const double d = Framer::shared().dpr.get();
    const bool px = realPixels();
    const double w = std::ceil(std::abs(selection.width) / (px ? 1 : d));
    const double h = std::ceil(std::abs(selection.height) / (px ? 1 : d));
    return QStringLiteral("%1\u00D7%2\u200A%3").arg(w).arg(h).arg(px ? u"px" : u"pt");
}

// Places the layers from the current state. Frames are in points, so view positions are divided by
// the pixel ratio. While the tool is off, hiding the parent layer hides the whole tree and nothing
// else is updated.
void CropTool::draw(bool animated) {
    if (!isOn) {
        layer->setHidden(true);
        return;
    }
    layer->setHidden(false);
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const QRectF area(f.area.x1 / d, f.area.y1 / d, f.area.width / d, f.area.height / d);
    layer->setFrame(area);
    lshade->setFrame(QRectF(QPointF(0, 0), area.size()));
    const QRectF sel = toPoints(selection.normalized());
    QPainterPath path;
    path.addRect(QRectF(QPointF(0, 0), area.size()));
    path.addRect(sel);
    // Must come before setPath replaces the old path, since the glide starts from it. The first
    // drawing has no old path and so no glide.
    if (animated && !lshade->path().isEmpty()) {
        LayerAnimation glide;
        glide.key = AnimKey::Path;
        glide.from = lshade->path();
        glide.to = path;
        glide.duration = 0.15;
        glide.timing = TimingFunction::EaseInEaseOut;
        lshade->addAnimation(glide, QStringLiteral("path"));
    }
    lshade->setPath(path);
    lblack->setFrame(sel.adjusted(-1, -1, 1, 1));
    lwhite->setFrame(sel);

    Transaction::begin();
    Transaction::setDisableActions(true);
    const QPointF pv = f.imageToView(selection.x1, selection.y1);
    const double px = pv.x() / d, py = pv.y() / d;
    const double z = f.zoom.get();
    const double wv = selection.width * z / d, hv = selection.height * z / d;
    const double left = std::min(px, px + wv), bottom = std::min(py, py + hv);
    const double cx = left + std::abs(wv) / 2;
    ltext->setString(sizeText());
    const QSizeF ts = ltext->preferredFrameSize();
    ltext->setFrame(QRectF(cx - ts.width() / 2 - 2, bottom - ts.height() - 8, ts.width() + 4, ts.height()));
    ltextbg->setFrame(QRectF(cx - ts.width() / 2 - 5, bottom - ts.height() - 11, ts.width() + 10, ts.height() + 6));
    // The contrast label sits 8 points above the selection, centred on it like the size label.
    const double top = std::max(bottom, bottom + std::abs(hv));
    const bool showContrast = contrast.has_value();
    ltextContrast->setHidden(!showContrast);
    ltextbgContrast->setHidden(!showContrast);
    if (showContrast) {
        ltextContrast->setString(contrastText());
        const QSizeF cs = ltextContrast->preferredFrameSize();
        ltextContrast->setFrame(QRectF(cx - cs.width() / 2, top + 8, cs.width(), cs.height()));
        ltextbgContrast->setFrame(QRectF(cx - cs.width() / 2 - 5, top + 5, cs.width() + 10, cs.height() + 6));
    }
    Transaction::commit();
    ltcrop->setOpacity(mousePressed ? 0 : 1);
    const QSizeF hs = ltcrop->preferredFrameSize();
    // Goes under the size label with a 6 point gap: with bottom at 100 and both texts 14 high, the
    // size label spans 78 to 92 and this hint 58 to 72.
    ltcrop->setFrame(
        QRectF(cx - hs.width() / 2 - 2, bottom - ts.height() - 8 - 6 - hs.height(), hs.width() + 4, hs.height()));
    if (suggestion) {
        lsuggestion->setHidden(false);
        lsuggestion->setFrame(toPoints(suggestion->normalized()).adjusted(-1, -1, 1, 1));
    } else {
        lsuggestion->setHidden(true);
    }
}

QString CropTool::contrastText() const {
    if (!contrast) return QString();
    if (Settings::shared().contrastType() == u"apca") return QStringLiteral("A: ") + Contrast::number(contrast->second);
    return QStringLiteral("W: ") + Contrast::number(contrast->first);
}

// Ends the press here, so a mouseUp that follows finds mmode at default and returns early. With
// Option it switches the displayed measure; nothing is measured again, because contrast already
// holds both numbers, WCAG first and APCA second.
void CropTool::contrastClicked(const MouseEvt& event) {
    mousePressed = false;
    mmode = QStringLiteral("default");
    if (has(event.modifierFlags, KeyModifier::Option)) {
        Settings& s = Settings::shared();
        s.setContrastType(s.contrastType() == u"apca" ? QStringLiteral("wcag2") : QStringLiteral("apca"));
        requestRedraw(1);
        return;
    }
    Notifier::alert(QStringLiteral("WCAG 2.0 Contrast Ratio: ") + Contrast::number(contrast->first) +
                        QStringLiteral(" \n APCA Contrast Ratio: ") + Contrast::number(contrast->second),
                    QStringLiteral("Contrast ratio within the selection box. W3C accessibility guidelines recommend "
                                   "WCAG contrast ratio of at least 4.5 for regular text and 3.0 for large text and "
                                   "UI elements."));
    Telemetry::shared().event(QStringLiteral("inlinehelp"), {{QStringLiteral("method"), QStringLiteral("Contrast")}});
}

namespace {
// The colour space is invalid when there is no hook, no image or a null image, and measure then
// skips its conversion.
QColorSpace shownColorSpace() {
    auto& hook = colorSourceImageHook();
    const QImage* image = hook ? hook() : nullptr;
    return image && !image->isNull() ? image->colorSpace() : QColorSpace();
}
} // namespace

// Works from its arguments and reads no fields, so updateContrast can run it on a worker queue
// while the main thread changes the selection. The result stays empty when the tool is off or no
// pixels are delivered.
std::optional<std::pair<double, double>> CropTool::measure(const decltype(Hub::withImageData)& withImageData,
                                                           bool on, const Rect& sel, const QColorSpace& space,
                                                           double offsetX, double offsetY, double width,
                                                           double height) {
    if (!on || !withImageData) return std::nullopt;
    std::optional<std::pair<double, double>> result;
    // The block writes into result, a local returned straight after, so withImageData has to run
    // it before returning.
    withImageData([&](const QByteArray& pixels, int bytesPerRow) {
        timerStart(QStringLiteral("getContrast"));
        if (!pixels.isEmpty() && bytesPerRow >= 4) {
            Rect r = sel.normalized();
            r.formIntersection(Rect(0, 0, width, height).normalized());
            Contrast::Extremes e =
                Contrast::scan(pixels, bytesPerRow, offsetX, offsetY, height, r.x1, r.y1, r.width, r.height);
            // Only the two winners are converted to sRGB; images without a profile are sRGB.
            if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
                const QColorTransform t = space.transformationToColorSpace(QColorSpace::SRgb);
                for (Contrast::Rgb* c : {&e.lightest, &e.darkest}) {
                    const QColor m = t.map(QColor::fromRgb((*c)[0], (*c)[1], (*c)[2])).toRgb();
                    *c = {m.red(), m.green(), m.blue()};
                }
            }
            const double wcag = Contrast::wcagRatio(e.lightest, e.darkest);
            const double apca = Contrast::apcaContrast(e.darkest[0], e.darkest[1], e.darkest[2], e.lightest[0],
                                                       e.lightest[1], e.lightest[2]);
            result = std::make_pair(wcag, apca);
        }
        timerEnd(QStringLiteral("getContrast"));
    });
    return result;
}

std::optional<std::pair<double, double>> CropTool::getContrast(double offsetX, double offsetY, double width,
                                                               double height) {
    return measure(hub.withImageData, isOn, selection, shownColorSpace(), offsetX, offsetY, width, height);
}

// Starts a measurement and returns without its result; contrast keeps its current value until the
// new one arrives. While the tool is off the measurement yields nothing, which clears the label.
void CropTool::updateContrast() {
    // Everything the scan needs is copied here on the main thread.
    const Rect crop = Framer::shared().crop;
    const bool on = isOn;
    const Rect sel = selection;
    const QColorSpace space = shownColorSpace();
    auto withImageData = hub.withImageData;
    // A fresh serial queue per measurement, deleted on the main thread once its block has
    // handed over (deleting waits for the queue to go idle, so never from its own block).
    auto* queue = new DispatchQueue(QStringLiteral("QueueUserInitiated"));
    queue->async([this, queue, withImageData, on, sel, space, crop] {
        const auto r = measure(withImageData, on, sel, space, crop.x1, crop.y1, crop.width, crop.height);
        DispatchQueue::main().async([this, r, queue] {
            delete queue;
            contrast = r;
            draw(false);
            flushRedraw(1);
        });
    });
}

// Fills the hooks through which other parts reach the tool. They capture this, and the pixel hook
// captures layers by reference, so both must outlive the hooks.
void CropTool::installInto(Handlers& handlers, EditorLayers& layers, EditorKeys& keys, FrameHandlers& frame,
                           Undo& undo, std::function<std::optional<QImage>(const QImage&)>& outputPreCrop,
                           std::function<void()>& outputResetSelection) {
    outputPreCrop = [this](const QImage& image) { return preCrop(image); };
    outputResetSelection = [this] { resetSelection(); };
    handlers.cropTool = this;
    layers.owners.cropLayer = [this] { return layer; };
    layers.owners.drawCrop = [this](bool animated) { draw(animated); };
    undo.hooks.selection = [this] { return currentSelection(); };
    undo.hooks.setSelection = [this](const std::optional<Rect>& r) { setSelection(r); };
    frame.selectionSource = [this] { return currentSelection(); };
    keys.hub.cropOn = [this] { return isOn; };
    keys.hub.cropKeyDown = [this](const KeyEvt& key) { keyDown(key); };
    if (!hub.pixelCopy)
        hub.pixelCopy = [&layers]() -> std::optional<PixelCopy> {
            // The image is looked up at each call, not at installation, so the copy follows a
            // replaced image. A null image gives no copy, and the adjusting code then leaves out
            // its search.
            if (layers.image.isNull()) return std::nullopt;
            return PixelCopy::fromImage(layers.image, Framer::shared().dpr.get());
        };
}

} // namespace glimra
