/*
 * Shows a text box with an optional tail, typed in one editor widget that the text objects share
 * and otherwise displayed as a rendered picture. `state` tells what the user is doing, while
 * `textMode` tells whether the editor or the picture is on show. beginEditing() borrows the
 * editor; commitEdit() reads it back through preRender(), which renders the picture and releases
 * the widget, then saves an undo state and drops an empty text. `text` lags behind the editor
 * until that commit. `rect` is in image pixels with y growing upward, so changes of height hold
 * the top edge and move `y1`.
 */
#include "content/ObjText.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectColor.h"
#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/Undo.h"
#include "core/Json.h"
#include "core/Settings.h"
#include "core/Telemetry.h"
#include "platform/UserDefaults.h"
#include "platform/layers/LayerAnimation.h"

#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QMetaObject>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glimra {

namespace {
constexpr int keyReturn = 36, keyEscape = 53, keyEnter = 76, keyLeft = 123, keyRight = 124,
              keyDownArrow = 125, keyUpArrow = 126;
const QColor highlightColor = QColor::fromRgbF(0, 0.495f, 0.85f, 1);

// The text object the shared editor shows now; the editor serves one object at a time.
ObjText* editorOwner = nullptr;

// Runs `work` on the main thread, waiting for it when called from another one.
template <class F> void onMainThread(F&& work) {
    QCoreApplication* app = QCoreApplication::instance();
    // On the main thread the work must run directly: a blocking queued call to one's own thread
    // would deadlock. Without an application object there is no event loop to post to, so it runs
    // directly then too.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return;
    }
    // The caller waits until the work is done, so lambdas may capture `this` or locals by
    // reference.
    QMetaObject::invokeMethod(app, std::forward<F>(work), Qt::BlockingQueuedConnection);
}
} // namespace

ObjText::ObjText(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ProtoObject(owner, control), lbox(Layer::make()), lpointer(ShapeLayer::make()), ltshot(Layer::make()) {
    loadSizeDefault();
    editor = OTHelper::makeEditor();
    // mouseUp() stores this default when a tail drag ends. If that drag left no tail, a new text
    // starts with length 0, centred on side "t".
    if (loadDefault(QStringLiteral("pointerPresent"), QStringLiteral("true")) != QLatin1String("true")) {
        pPerc = 0.5;
        pDist = 0.0;
        pSide = QStringLiteral("t");
    }

    const double d = Framer::shared().dpr.get();
    lbox->setHidden(true);
    lpointer->setLineWidth(0);
    lpointer->setStrokeColor(Qt::transparent);
    lpointer->setShouldRasterize(true);
    lpointer->setMagnificationFilter(LayerFilter::Nearest);
    layer->addSublayer(lbox);
    layer->addSublayer(lpointer);
    layer->addSublayer(ltshot);
    layer->setShadowOffset(QPointF(0, -10 * d));
    layer->setShadowColor(Qt::black);
    layer->setShadowRadius(10 * d);
    layer->setShadowOpacity(0.08);

    // The order matters: draw() takes knobs[0] as the tail's handle, knobs[1] as the left one and
    // knobs[2] as the right one.
    addKnobs({"point-pointer", "l-resize", "r-resize"});
    // 300 points for the first size, the editor's own width.
    maxWidth = fs() * 8 + 188;
    attachLayers(objects, control);
}

// An object that still holds the shared editor must release it here. The resize callback captures
// `this`, and the editor can live on in the hands of other objects.
ObjText::~ObjText() {
    *alive = false;
    if (editorOwner == this) {
        editorOwner = nullptr;
        if (editor) {
            editor->onResize = nullptr;
            editor->setReadOnly(true);
            editor->hide();
        }
        EditorLayers::shared().textEditing = false;
    }
}

double ObjText::now() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The index is clamped, so a size outside the table gives its first or last font size instead of
// reading past the array.
double ObjText::fs() const {
    return fontsizes[std::size_t(std::clamp(size, 0, int(fontsizes.size()) - 1))];
}

// A non-null `editor` is not enough, because other text objects can hold the same widget. Code
// that reads or changes the editor on behalf of this text checks this first.
bool ObjText::ownsEditor() const {
    return editor && editorOwner == this;
}

OTHelper::Look ObjText::look() const {
    OTHelper::Look l;
    const double f = fs();
    const qsizetype n = text.size();
    // Longer texts get wider margins. With 100 characters and a font size of 20, `k` is 1.5 and
    // `a` is 30, so the insets are 5 and 7.5. The count is of `text`, so typing changes the
    // margins only once the edit is committed.
    const double k = n > 160 ? 2.0 : n > 120 ? 1.75 : n > 80 ? 1.5 : n > 40 ? 1.25 : 1.0;
    const double a = k * f;
    l.insetX = a / 6;
    l.insetY = a * 0.25;
    l.maxWidth = maxWidth;
    l.cornerRadius = f * 0.25;

    l.background = nobg || !color.isValid() ? QColor(Qt::transparent) : color.toRgb();
    const QColor c = color.toRgb();
    const double lum = 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
    // Brightness above 0.6 counts as light and gets black text in normal weight; darker fills get
    // white text in medium weight. Without a background the text itself takes the object's colour.
    const bool light = color.isValid() && lum > 0.6;
    l.text = light ? QColor(Qt::black) : QColor(Qt::white);
    if (nobg) l.text = color.isValid() ? c : QColor(Qt::black);

    QFont font = QApplication::font();
    font.setWeight(light ? QFont::Normal : QFont::Medium);
    // The preferred typeface applies only when it is installed; otherwise the application font
    // stays. It replaces the whole font, weight included, so the pixel size has to be set after
    // it.
    if (const auto face = UserDefaults::standard().string(QStringLiteral("typeface"));
        face && !face->isEmpty() && QFontDatabase::families().contains(*face, Qt::CaseInsensitive))
        font = QFont(*face);
    font.setPixelSize(int(f));
    l.font = font;
    return l;
}

// ---- Editor ----

void ObjText::layoutEditor() {
    if (ownsEditor()) editor->setLook(look());
}

void ObjText::styleEditor() {
    if (ownsEditor()) editor->setLook(look());
}

// Pins the editor's top left corner to that of `rect`. View y grows upward in device pixels and
// widget y downward in points, hence the flip: at a ratio of 2, a view y of 600 in a parent 500
// high lands 200 from the top.
void ObjText::placeEditor() {
    if (!ownsEditor()) return;
    const Framer& f = Framer::shared();
    const double d = f.dpr.get();
    const QPointF v = f.imageToView(rect.x1, rect.y1 + rect.height);
    const double height = editor->parentWidget() ? editor->parentWidget()->height() : f.area.height / d;
    editor->setScale(f.zoom.get());
    editor->placeAt(QPointF(v.x() / d, height - v.y() / d));
}

// Converts the editor's content size from points to image pixels and keeps the top edge in place.
// With `y1` 100 and height 40 the top is 140; content 30 points high at a ratio of 2 gives height
// 60 and `y1` 80.
Rect ObjText::editorRect() const {
    if (!editor) return rect;
    const double d = Framer::shared().dpr.get();
    const QSizeF s = editor->contentSize();
    const double top = rect.y1 + rect.height;
    return Rect(rect.x1, top - s.height() * d, s.width() * d, s.height() * d);
}

// Takes the editor over from its present owner, whose `textMode` goes back to "layer". The other
// text's typed characters are not read here, so its edit has to be committed beforehand. Resizing
// uses this method too, which is why making the editor writable is left to beginEditing().
void ObjText::showEditor() {
    // The shared editor moves into the canvas view that shows the layers now.
    editor = OTHelper::makeEditor();
    if (!editor) return;
    if (editorOwner && editorOwner != this) editorOwner->textMode = QStringLiteral("layer");
    editorOwner = this;
    // The callback is stored in a widget that may outlive this object. The weak pointer has to be
    // tested first, before the callback touches a member.
    std::weak_ptr<bool> guard = alive;
    editor->onResize = [this, guard] {
        // Typing grows the box to the right and downwards.
        if (!guard.expired() && ownsEditor() && state == QLatin1String("editing")) rect = editorRect();
    };
    layoutEditor();
    editor->setString(text);
    styleEditor();
    placeEditor();
    // Without a canvas view the editor has no window to live in: it stays hidden.
    if (editor->parentWidget()) {
        editor->show();
        editor->raise();
        editor->setFocus(Qt::OtherFocusReason);
    }
    {
        // The picture and tail give way to the editor, or the text would appear twice.
        TransactionScope tx;
        ltshot->setHidden(true);
        lpointer->setHidden(true);
    }
    EditorLayers::shared().textEditing = true;
    textMode = QStringLiteral("editor");
}

// `state` is set before the editor opens because the resize callback updates `rect` only while it
// is "editing". The final measurement replaces the provisional box that mouseDown() gives a new
// text.
void ObjText::beginEditing() {
    state = QStringLiteral("editing");
    showEditor();
    updateSelection();
    if (ownsEditor()) {
        editor->setReadOnly(false);
        rect = editorRect();
    }
    requestRedraw(1);
}

void ObjText::endEditing() {
    onMainThread([this] { commitEdit(); });
}

void ObjText::commitEdits() {
    if (state == QLatin1String("editing")) endEditing();
}

// Ends an edit in a fixed order. `state` changes first because preRender() draws with it, and the
// typed text is peeked at because `text` is not updated until preRender() runs. The undo state is
// saved before an empty text is deactivated.
void ObjText::commitEdit() {
    state = QStringLiteral("selected");
    const QString typed = ownsEditor() && textMode == QLatin1String("editor") ? editor->string() : text;
    if (!typed.isEmpty()) updateSelection();
    preRender();

    if (!text.isEmpty()) {
        Telemetry& t = Telemetry::shared();
        const qint64 length = text.size();
        // The first commit with text is reported as a drawing, later ones as edits. An empty
        // commit reports nothing and leaves `initialized` alone.
        if (!initialized) {
            initialized = true;
            t.event(QStringLiteral("draw"), {{QStringLiteral("object"), className()},
                                             {QStringLiteral("color"), hexString(color)},
                                             {QStringLiteral("width"), rect.width},
                                             {QStringLiteral("height"), rect.height},
                                             {QStringLiteral("length"), length}});
        } else {
            t.event(QStringLiteral("edit"), {{QStringLiteral("editType"), QStringLiteral("text")},
                                             {QStringLiteral("width"), rect.width},
                                             {QStringLiteral("height"), rect.height},
                                             {QStringLiteral("object"), className()},
                                             {QStringLiteral("length"), length}});
        }
    }
    if (parent && parent->hub.updateCanvasPaddings) parent->hub.updateCanvasPaddings();
    // Saving the undo state can destroy this object, so the guard is taken beforehand and tested
    // before `text` or `parent` is read again.
    std::weak_ptr<bool> guard = alive;
    Undo::shared().saveState(QStringLiteral("Text edit"));
    if (guard.expired()) return;
    // Removes this object: nothing may touch it afterwards.
    if (text.isEmpty() && parent) parent->deactivate();
}

void ObjText::preRender() {
    onMainThread([this] { preRenderMainThread(); });
}

// Turns the text into the picture shown by `ltshot` and fits `rect` to it. It also serves texts
// whose editor is not open, as in restore(), and then works from `text` alone.
void ObjText::preRenderMainThread() {
    const bool live = ownsEditor() && textMode == QLatin1String("editor");
    if (live) {
        text = editor->string();
        // The selection is cleared and the cursor returned to the start, so neither stays behind
        // in the shared widget.
        editor->setReadOnly(true);
        QTextCursor c = editor->textCursor();
        c.clearSelection();
        c.setPosition(0);
        editor->setTextCursor(c);
    }
    // The look is computed again now that `text` is current, because its length sets the margins.
    layoutEditor();
    styleEditor();

    const double d = Framer::shared().dpr.get();
    QSizeF box;
    const QImage image = OTHelper::render(text, look(), d, &box);
    // On failure `rect` keeps its size and the editor is not released.
    if (image.isNull()) {
        Telemetry::shared().oops(QStringLiteral("preRenderMainThread()"),
                                 QStringLiteral("Can't create a cached display"));
        return;
    }
    {
        TransactionScope tx;
        ltshot->setContents(image);
        ltshot->setShouldRasterize(true);
        ltshot->setMagnificationFilter(LayerFilter::Nearest);
        // The top must be read before the height changes. With the top at 140, a new height of 60
        // puts `y1` at 80, so the text grows downwards on screen.
        const double top = rect.y1 + rect.height;
        rect.width = box.width() * d;
        rect.height = box.height() * d;
        rect.y1 = top - rect.height;
        ltshot->setHidden(false);
        lpointer->setHidden(false);
        draw();
    }
    // The editor is hidden only after the picture has been drawn, so there is no moment without
    // text. Clearing its undo history keeps the next edit from stepping back into this one, and
    // focus returns to the parent widget.
    if (ownsEditor()) {
        if (editor->isVisible()) {
            editor->document()->clearUndoRedoStacks();
            if (editor->hasFocus() && editor->parentWidget()) editor->parentWidget()->setFocus();
            editor->hide();
        }
        editor->onResize = nullptr;
        editorOwner = nullptr;
    }
    textMode = QStringLiteral("layer");
    EditorLayers::shared().textEditing = false;
}

// Applies a changed colour, size, width or background. While the editor is on show only its look
// changes, and the picture waits for preRender().
void ObjText::rerender() {
    if (textMode == QLatin1String("editor") && ownsEditor()) {
        layoutEditor();
        styleEditor();
    } else {
        // The finished box is drawn from `text` alone: no need to show the editor for it.
        preRenderMainThread();
    }
    requestRedraw(1);
}

void ObjText::appendText(const QString& addition) {
    if (state != QLatin1String("editing") || !ownsEditor()) return;
    // Trimming removes the joining space when the editor was empty: "" plus "abc" gives "abc". It
    // also strips outer white space already typed.
    editor->setString((editor->string() + QLatin1Char(' ') + addition).trimmed());
}

// ---- Drawing ----

void ObjText::draw() {
    // A text with nothing in it has no picture to show, so its layers and handles are hidden.
    // While editing, the editor stands in and drawing goes on.
    if (state != QLatin1String("editing") && text.isEmpty()) {
        layer->setHidden(true);
        lcontrol->setHidden(true);
        return;
    }
    const Framer& f = Framer::shared();
    const double d = f.dpr.get(), z = f.zoom.get();
    const double radius = fs() * d * 0.25;
    const QRectF box = rect.toQRectF();

    // During a resize the box is a translucent preview of the dragged width behind the editor.
    // When highlighted it is 2 pixels larger on each side, which shows as a rim around the
    // picture.
    if (state.contains(QLatin1String("resize"))) {
        lbox->setHidden(false);
        lbox->setFrame(box);
        lbox->setCornerRadius(radius);
        lbox->setBackgroundColor(ObjectColor::transparent(color, 0.3));
    } else if (state == QLatin1String("highlighted")) {
        lbox->setHidden(false);
        lbox->setFrame(box.adjusted(-2, -2, 2, 2));
        lbox->setCornerRadius(radius + 1);
        lbox->setBackgroundColor(highlightColor);
    } else {
        lbox->setHidden(true);
    }

    lpointer->setFillColor(color);
    // The tail belongs to the background: without one, neither the tail nor its handle is shown.
    if (!knobs.empty()) knobs[0]->shown = !nobg;
    lpointer->setHidden(nobg);
    if (state == QLatin1String("highlighted")) {
        lpointer->setStrokeColor(highlightColor);
        lpointer->setLineWidth(2);
    } else {
        lpointer->setLineWidth(0);
    }
    // Length 0 means no tail. The offered one is drawn 12 long without changing `pDist`;
    // mouseDown() stores that length once its handle is grabbed.
    if (pDist == 0 && state == QLatin1String("selected")) {
        // A selected text without a tail offers one: a translucent tail to drag out.
        lpointer->setFillColor(ObjectColor::transparent(color, 0.3));
        lpointer->setPath(
            OTHelper::pointerPath(pSide, box.x(), box.y(), box.width(), box.height(), pPerc, 12.0, fs()));
    } else if (state != QLatin1String("editing")) {
        lpointer->setPath(
            OTHelper::pointerPath(pSide, box.x(), box.y(), box.width(), box.height(), pPerc, pDist, fs()));
    } else {
        // The tail's layer may have been made visible above, so an empty path is what keeps it
        // away while typing.
        lpointer->setPath(QPainterPath());
    }

    ltshot->setFrame(box);
    if (textMode == QLatin1String("editor") && ownsEditor()) {
        placeEditor();
        styleEditor();
    }

    if (state == QLatin1String("selected") && knobs.size() >= 3) {
        const QPointF o = f.imageToView(rect.x1, rect.y1) / d;
        // Side handles stand 6 points outside the box on screen. Normalizing keeps left and right
        // correct when a resize has pulled one edge past the other.
        const QRectF v = QRectF(o.x(), o.y(), rect.width * z / d, rect.height * z / d).normalized();
        knobs[1]->draw(std::round(v.left() - 6), v.center().y());
        knobs[2]->draw(std::round(v.right() + 6), v.center().y());
        // With no tail the handle stands beyond the 12 long stub by 10 / z, which grows as the
        // view zooms out: the distance is 32 at zoom 0.5 and 17 at zoom 2.
        const double dist = pDist == 0 ? 10 / z + 12 : pDist;
        const QPointF tip =
            OTHelper::pointerTip(pSide, box.x(), box.y(), box.width(), box.height(), pPerc, dist);
        knobs[0]->draw(tip.x(), tip.y());
    }
    layer->setHidden(false);
    lcontrol->setHidden(state != QLatin1String("selected"));
}

// ---- Selection ----

void ObjText::updateSelection() {
    // Notifies only when the selected index differs from the active one, so repeated calls for the
    // same object stay silent.
    if (parent && parent->active && (!parent->selectedIndex || *parent->selectedIndex != *parent->active)) {
        parent->selectedIndex = parent->active;
        parent->selectionStatusChanged(parent->getActiveType());
    }
}

void ObjText::select() {
    state = QStringLiteral("selected");
    updateSelection();
    requestRedraw(1);
}

void ObjText::unselect() {
    if (state == QLatin1String("editing")) {
        std::weak_ptr<bool> guard = alive;
        endEditing();
        // An empty text removes itself when its edit ends.
        if (guard.expired()) return;
    }
    ProtoObject::unselect();
}

void ObjText::escEvent() {
    if (state == QLatin1String("editing"))
        endEditing();
    else if (parent)
        parent->deactivate();
}

// Answers from `state` while typing or moving, so the cursor does not change when the pointer
// leaves the box.
QString ObjText::getCursor(double x, double y) {
    if (state == QLatin1String("editing") || state == QLatin1String("creating"))
        return QStringLiteral("ibeam");
    if (state == QLatin1String("move")) return QStringLiteral("move");
    const QString h = hitTest(x, y);
    if (h.contains(QLatin1String("point"))) return QStringLiteral("point");
    return h;
}

// ---- Mouse ----

void ObjText::mouseDown(const MouseEvt& event, QPointF point, int) {
    Framer& f = Framer::shared();
    const QPointF i = f.viewToImage(point.x(), point.y());
    if (!finitePoint(i)) return;

    if (state == QLatin1String("creating")) {
        mdsx = i.x();
        mdsy = i.y();
        mouseDownRect = rect;
        const double d = f.dpr.get(), size = fs();
        // The box is centred vertically on the click. With font size 20, a ratio of 2 and a click
        // at y 100, the top is 136 and the height 72, so `y1` is 64. The width of 100 points is
        // provisional.
        const double top = std::ceil(mdsy + 0.9 * size * d);
        const double height = std::round(1.8 * size * d);
        rect = Rect(std::floor(mdsx), top - height, 100 * d, height);
        if (parent && parent->hub.updateCanvasPaddings) parent->hub.updateCanvasPaddings();
        if (f.zoom.get() < 1.0) {
            // Text is typed at full size: the clicked pixel stays under the pointer.
            f.setZoom(1.0);
            f.zoomAbout(mdsx, mdsy, point.x(), point.y());
            f.checkConstraints(false);
            if (Handlers::shared().hub.updateStatusBar) Handlers::shared().hub.updateStatusBar();
            requestRedraw(1);
        }
        // Comes after the zoom change because the editor is placed and scaled from the current
        // view.
        beginEditing();
        return;
    }
    // `mouseDownTime` is not set, so this press does not restart the clock for the quick click in
    // mouseUp().
    if (state == QLatin1String("move")) {
        // The manager picked this text up with this press: the drag starts here.
        mdsx = i.x();
        mdsy = i.y();
        mouseDownRect = rect;
        return;
    }
    if (state != QLatin1String("selected")) return;

    // Command-click switches the background on or off. The text colour depends on it too, so the
    // picture has to be rendered again and not merely redrawn.
    if (event.modifierFlags.testFlag(KeyModifier::Command)) {
        nobg = !nobg;
        rerender();
        Telemetry::shared().event(QStringLiteral("edit"),
                                  {{QStringLiteral("editType"), QStringLiteral("transparency")},
                                   {QStringLiteral("object"), className()},
                                   {QStringLiteral("value"), nobg}});
        return;
    }
    mdsx = i.x();
    mdsy = i.y();
    mouseDownRect = rect;
    mouseDownTime = now();
    // The part under the pointer becomes the state that mouseDrag() and mouseUp() act on. A resize
    // opens the editor so that the lines wrap anew during the drag.
    state = hitTest(point.x(), point.y());
    if (state.contains(QLatin1String("resize"))) showEditor();
    if (state.contains(QLatin1String("point")) && pDist == 0) pDist = 12.0;
}

void ObjText::mouseDrag(const MouseEvt& event, QPointF point, int) {
    const Framer& f = Framer::shared();
    const QPointF p = f.viewToImage(point.x(), point.y());
    if (!finitePoint(p)) return;
    double dx = std::round(p.x() - mdsx), dy = std::round(p.y() - mdsy);
    const double d = f.dpr.get();
    // Each event starts again from the rectangle at the press, so movements do not add up twice.
    // Shift keeps the larger of the two directions; when both are equal the vertical one stays.
    if (state == QLatin1String("move")) {
        rect = mouseDownRect;
        if (event.modifierFlags.testFlag(KeyModifier::Shift)) {
            if (std::abs(dy) < std::abs(dx))
                dy = 0;
            else
                dx = 0;
        }
        rect.x1 += dx;
        rect.y1 += dy;
    } else if (state == QLatin1String("l-resize") || state == QLatin1String("r-resize")) {
        rect = mouseDownRect;
        // Dragging the left edge moves `x1` and takes the same amount off the width, which holds
        // the right edge still.
        if (state == QLatin1String("l-resize")) {
            rect.x1 += dx;
            rect.width -= dx;
        } else {
            rect.width += dx;
        }
        // The wrapping width is in points and never below 40. A box 300 pixels wide at a ratio of
        // 2 gives 151. The height is corrected when mouseUp() renders the text.
        maxWidth = std::max(rect.width / d + 1, 40.0);
        layoutEditor();
    } else if (state == QLatin1String("point-pointer")) {
        rect = mouseDownRect;
        // Place, length and side are derived together, so the tail can change sides during a drag.
        std::tie(pPerc, pDist, pSide) =
            OTHelper::pointerFromPoint(rect.x1, rect.y1, rect.width, rect.height, p.x(), p.y());
    }
    requestRedraw(1);
}

void ObjText::mouseUp(const MouseEvt&, QPointF, int) {
    // Rendering fits `rect` to the newly wrapped text and gives the editor back; it must come
    // before select() replaces the resize state.
    if (state.contains(QLatin1String("resize")) && textMode == QLatin1String("editor")) preRender();
    if (state == QLatin1String("move")) {
        const double moved = std::abs(rect.x1 - mouseDownRect.x1) + std::abs(rect.y1 - mouseDownRect.y1);
        // Movement is the sum of both axes in image pixels, so 4 across and 5 up still counts as a
        // click, while 5 and 5 do not. Restoring `rect` undoes that small shift.
        if (now() - mouseDownTime < 0.2 && moved < 10) {
            // A quick click on a selected text edits it.
            rect = mouseDownRect;
            beginEditing();
        }
    }
    if (state.contains(QLatin1String("point-pointer"))) {
        Telemetry::shared().setPreset(QStringLiteral("edit"),
                                      {{QStringLiteral("editType"), QStringLiteral("point-pointer")},
                                       {QStringLiteral("object"), className()},
                                       {QStringLiteral("pPerc"), pPerc},
                                       {QStringLiteral("pDist"), pDist},
                                       {QStringLiteral("pSide"), pSide}});
        saveDefault(QStringLiteral("pointerPresent"),
                    pDist > 0 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // select() would overwrite the "editing" state that a quick click has just set.
    if (state != QLatin1String("editing")) select();
    requestRedraw(1);
}

// ---- Keys ----

void ObjText::keyDown(const KeyEvt& key, bool) {
    if (key.keyCode == keyEscape) {
        if (state == QLatin1String("editing"))
            endEditing();
        else if (parent)
            parent->deactivate();
        return;
    }
    if (state != QLatin1String("selected")) return;
    const double d = Framer::shared().dpr.get();
    const double s = arrowStep(key);
    // Plain arrows move the box. With Command, the left and right arrows change the wrapping
    // width, and other keys do nothing.
    if (!key.modifierFlags.testFlag(KeyModifier::Command)) {
        const std::optional<QPointF> direction = arrowDirection(key.keyCode);
        if (!direction) return;
        rect.x1 += direction->x() * s;
        rect.y1 += direction->y() * s;
        requestRedraw(1);
        return;
    }
    // Widening starts from the limit, narrowing from the width drawn. A text 120 points wide under
    // a limit of 300 goes to 119 with a step of 1, so the first press already takes effect.
    if (key.keyCode == keyRight)
        maxWidth = std::max(maxWidth + s, 40.0);
    else if (key.keyCode == keyLeft)
        maxWidth = std::max(rect.width / d - s, 40.0);
    else
        return;
    rerender();
}

// Acts on the release, so the press that leads here comes before the editor opens.
void ObjText::keyUp(const KeyEvt& key, bool) {
    if ((key.keyCode == keyReturn || key.keyCode == keyEnter) && state == QLatin1String("selected"))
        beginEditing();
}

// ---- Properties ----

void ObjText::remove() {
    // Releases the shared editor before the base class removes the object. Nothing is committed:
    // characters typed since the last commit are not read.
    if (editorOwner == this) {
        editorOwner = nullptr;
        if (editor) {
            editor->onResize = nullptr;
            editor->setReadOnly(true);
            if (editor->hasFocus() && editor->parentWidget()) editor->parentWidget()->setFocus();
            editor->hide();
        }
        EditorLayers::shared().textEditing = false;
    }
    ProtoObject::remove();
}

// An open edit counts as not empty even before the first character, because `text` still holds the
// last committed value.
bool ObjText::isEmpty() const {
    if (state == QLatin1String("editing")) return false;
    return text.isEmpty();
}

Rect ObjText::getRect() const {
    if (state == QLatin1String("creating")) std::puts("WTF?");
    if (state == QLatin1String("editing") && ownsEditor()) return editorRect();
    return rect;
}

// The font size has to be read before the base class changes it. Scaling the wrapping width by the
// same ratio keeps the line breaks roughly where they were.
void ObjText::changeSize(int step) {
    const double before = fs();
    ProtoObject::changeSize(step);
    maxWidth = maxWidth * fs() / before;
    rerender();
}

std::optional<QString> ObjText::getProperty(const QString& name) const {
    if (name == QLatin1String("text")) return text;
    return ProtoObject::getProperty(name);
}

void ObjText::setProperty(const QString& name, const QString& value) {
    if (name == QLatin1String("size")) {
        const double before = fs();
        bool ok = false;
        // A value that is not a number selects size 1. The wrapping width follows the font: going
        // from 20 to 30 points turns 300 into 450.
        const qint64 v = value.trimmed().toLongLong(&ok);
        size = ok ? clampSize(v) : 1;
        saveDefault(QStringLiteral("size"), QString::number(size));
        maxWidth = maxWidth * fs() / before;
    } else {
        ProtoObject::setProperty(name, value);
    }
    rerender();
}

QString ObjText::dump() const {
    // A text still being typed is recorded as typed so far; snapshots end the edit first.
    const bool live = state == QLatin1String("editing") && ownsEditor();
    Dump d;
    // Non-finite numbers cannot be written as JSON, so they are replaced by usable ones before
    // encoding.
    d.rect = finiteRect(live ? editorRect() : rect);
    d.size = clampSize(size);
    d.color = hexString(color);
    d.nobg = nobg;
    d.text = live ? editor->string() : text;
    d.maxWidth = std::isfinite(maxWidth) ? maxWidth : 300;
    d.pPerc = std::isfinite(pPerc) ? pPerc : 0.5;
    d.pDist = std::isfinite(pDist) ? pDist : 0;
    d.pSide = pSide;
    return encode(d);
}

// Decodes into a separate record first, so a failure leaves the object unchanged. Rendering then
// measures the text again with the fonts at hand: the recorded top edge and wrapping width hold,
// while the box size may differ from the record.
bool ObjText::restore(const QString& json) {
    Dump d;
    if (!decode(json, d)) return false;
    rect = d.rect;
    size = clampSize(d.size);
    text = d.text;
    color = colorFromHex(d.color, 1);
    nobg = d.nobg;
    maxWidth = d.maxWidth;
    pPerc = d.pPerc;
    pDist = d.pDist;
    pSide = d.pSide;
    rerender();
    return true;
}

} // namespace glimra
