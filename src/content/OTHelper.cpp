#include "content/OTHelper.h"

#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "canvas/Handlers.h"
#include "canvas/QtKeys.h"
#include "canvas/ShotView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyTab = 48, keyEscape = 53, keyRightBracket = 30, keyLeftBracket = 33;

bool isVertical(const QString& side) {
    return side == QLatin1String("t") || side == QLatin1String("b");
}

// The canvas view that shows the editor's layer tree; any canvas view when none does (a
// second view made after the tree was built still hosts the editor).
ShotView* findCanvas() {
    ShotView* any = nullptr;
    const LayerPtr& root = EditorLayers::shared().root;
    for (QWidget* w : QApplication::allWidgets()) {
        auto* view = qobject_cast<ShotView*>(w);
        if (!view) continue;
        if (root && view->layer() == root) return view;
        if (!any || view->isVisible()) any = view;
    }
    return any;
}

void resetScroll(QTextEdit& e) {
    if (e.horizontalScrollBar()->value() != 0) e.horizontalScrollBar()->setValue(0);
    if (e.verticalScrollBar()->value() != 0) e.verticalScrollBar()->setValue(0);
}
} // namespace

// ---- Tail geometry ----

QPainterPath OTHelper::pointerPath(const QString& side, double x1, double y1, double w, double h,
                                   double fraction, double length, double fontSize) {
    QPainterPath path;
    if (!(w >= 15) || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(h) ||
        !std::isfinite(fraction) || !std::isfinite(length))
        return path;
    const double d = Framer::shared().dpr.get();
    const double r = fontSize * d * 0.25;
    const double k = 0.4 * (fontSize / 14) + 0.6 * std::sqrt(fontSize / 14);
    const double B = 12 * k * d;
    const bool vertical = isVertical(side);
    const double a0 = vertical ? x1 : y1;
    const double L = vertical ? w : h;
    if (!(L > 0)) return path;
    const double m = 100 * d / L;
    const double P = std::clamp(fraction, -m, 1 + m);
    const double A = a0 + P * L;
    const bool straight = a0 + r < A && A < a0 + L - r;
    double D = length;
    if (D > 0 && D < B && straight) D = B / 2;

    const double top = y1 + h, right = x1 + w;
    double tip = 0, base = 0;
    if (side == QLatin1String("t")) {
        tip = top + D;
        base = top - 1;
    } else if (side == QLatin1String("b")) {
        tip = y1 - D;
        base = y1 + 1;
    } else if (side == QLatin1String("r")) {
        tip = right + D;
        base = right - 1;
    } else {
        tip = x1 - D;
        base = x1 + 1;
    }

    double W = 0, C = A, along = A;
    if (D < B && straight) {
        W = 2 * D;
        if (!vertical && 40 * d > h) C = along = y1 + h / 2;
    } else {
        // A tail of no length past the corners has no outline (its width formula divides by it).
        if (!(D > 0)) return path;
        const double q = (P + m) / (2 * m + 1);
        C = vertical ? a0 + 0.1 * L + r + (0.8 * L - 2 * r) * (0.9 * q + 0.05)
                     : a0 + 0.1 * L + r + (0.8 * L - 2 * r) * q;
        const double mid = a0 + L / 2;
        W = k * d * (3.5 * (std::abs(mid - A) + D) / D + 5 + std::hypot(A - C, D) / 24);
    }
    // A box shorter than its two rounded corners leaves no room for a base: no negative width.
    W = std::max(0.0, std::min(W, L - 2 * r));
    double s = std::max(C - W / 2, a0 + r);
    s = std::min(s, a0 + L - r - W);

    if (vertical) {
        path.moveTo(s, base);
        path.lineTo(A, tip);
        path.lineTo(s + W, base);
    } else {
        path.moveTo(base, s);
        path.lineTo(tip, along);
        path.lineTo(base, s + W);
    }
    return path;
}

QPointF OTHelper::pointerTip(const QString& side, double x1, double y1, double w, double h, double fraction,
                             double distance) {
    QPointF p;
    if (side == QLatin1String("t"))
        p = QPointF(x1 + fraction * w, y1 + h + distance);
    else if (side == QLatin1String("b"))
        p = QPointF(x1 + fraction * w, y1 - distance);
    else if (side == QLatin1String("r"))
        p = QPointF(x1 + w + distance, y1 + fraction * h);
    else
        p = QPointF(x1 - distance, y1 + fraction * h);
    const Framer& f = Framer::shared();
    return f.imageToView(p.x(), p.y()) / f.dpr.get();
}

std::tuple<double, double, QString> OTHelper::pointerFromPoint(double x1, double y1, double w, double h,
                                                               double px, double py) {
    const double top = y1 + h, right = x1 + w;
    const double dTop = py - top;
    QString side;
    if (py > top && x1 - px < dTop && px - right < dTop)
        side = QStringLiteral("t");
    else if (py < y1 && x1 - px < y1 - py && px - right < y1 - py)
        side = QStringLiteral("b");
    else if (px <= x1)
        side = QStringLiteral("l");
    else
        side = QStringLiteral("r");

    if (x1 < px && px < right && y1 < py && py < top) return {0.5, 0.0, QStringLiteral("t")};

    double length = 0;
    if (side == QLatin1String("t"))
        length = dTop;
    else if (side == QLatin1String("b"))
        length = y1 - py;
    else if (side == QLatin1String("l"))
        length = x1 - px;
    else
        length = px - right;
    // A point on an edge itself lies beyond no side: no tail rather than one pointing inwards.
    length = std::clamp(length, 0.0, 200.0);

    double fraction = 0.5;
    if (isVertical(side)) {
        if (w > 0) fraction = std::clamp((px - x1) / w, -200 / w, 1 + 200 / w);
    } else if (h > 0) {
        fraction = std::clamp((py - y1) / h, -200 / h, 1 + 200 / h);
    }
    return {fraction, length, side};
}

// ---- Layout and off-screen rendering ----

QFont OTHelper::scaledFont(const QFont& font, double pixels, double dpi) {
    QFont f = font;
    const double whole = std::round(pixels);
    if (std::abs(pixels - whole) < 1e-9 && whole >= 1)
        f.setPixelSize(int(whole));
    else
        f.setPointSizeF(std::max(0.5, pixels) * 72.0 / (dpi > 0 ? dpi : 96.0));
    return f;
}

int OTHelper::wrapWidth(const Look& look, double scale) {
    return std::max(1, int(std::floor((look.maxWidth - 2 * look.insetX) * scale)));
}

void OTHelper::layOut(QTextDocument& doc, const Look& look, double scale, bool setWrapWidth) {
    QTextOption option = doc.defaultTextOption();
    if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc.setDefaultTextOption(option);
    }
    // The insets lie outside the document: changing its frame would land on its undo stack.
    if (doc.documentMargin() != 0) doc.setDocumentMargin(0);
    if (setWrapWidth) doc.setTextWidth(wrapWidth(look, scale));
}

QSizeF OTHelper::boxSize(QTextDocument& doc, const Look& look, double scale) {
    // The widest line plus the side insets (and room for the caret), held between the
    // minimum width and the wrap width; the height of all lines plus the top and bottom insets.
    const double text = doc.idealWidth() + 2 * look.insetX * scale;
    const double maxW = std::max(1.0, look.maxWidth * scale);
    const double w = std::min(std::max(std::ceil(text + 1), Editor::minWidth * scale), maxW);
    const double h =
        std::min(std::ceil(doc.size().height() + 2 * look.insetY * scale), Editor::maxHeight * scale);
    return QSizeF(std::ceil(w), std::max(1.0, h));
}

QImage OTHelper::render(const QString& text, const Look& look, double dpr, QSizeF* size) {
    QTextDocument doc;
    doc.setUndoRedoEnabled(false);
    doc.setDefaultFont(look.font);
    doc.setPlainText(text);
    layOut(doc, look, 1.0, true);
    const QSizeF box = boxSize(doc, look, 1.0);
    if (size) *size = box;
    const int pw = int(std::ceil(box.width() * dpr)), ph = int(std::ceil(box.height() * dpr));
    if (pw <= 0 || ph <= 0 || !std::isfinite(dpr)) return QImage();
    QImage image(pw, ph, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(dpr);
    {
        QPainter p(&image);
        if (!p.isActive()) return QImage();
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (look.background.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(look.background);
            p.drawRoundedRect(QRectF(QPointF(0, 0), box), look.cornerRadius, look.cornerRadius);
        }
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette.setColor(QPalette::Text, look.text);
        p.translate(look.insetX, look.insetY);
        doc.documentLayout()->draw(&p, ctx);
    }
    image.setDevicePixelRatio(1);
    return image;
}

// ---- The shared editor ----

OTHelper::Editor* OTHelper::makeEditor() {
    static QPointer<Editor> shared;
    ShotView* canvas = findCanvas();
    if (!shared) {
        shared = new Editor(canvas);
    } else if (canvas && shared->parentWidget() != canvas) {
        shared->setParent(canvas);
        shared->hide();
    }
    return shared.data();
}

OTHelper::Editor::Editor(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setCursor(Qt::IBeamCursor);
    current.maxWidth = 300;
    setGeometry(0, 0, 40, 8);
    hide();
    document()->setDocumentMargin(0);
    document()->clearUndoRedoStacks();
    // The box follows its text: every change of the text or its layout refits it.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { resetScroll(*this); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { resetScroll(*this); });
    apply();
}

void OTHelper::Editor::setLook(const Look& look) {
    // Every redraw restyles the editor; an unchanged look costs no relayout.
    if (look == current) return;
    current = look;
    apply();
}

void OTHelper::Editor::setScale(double scale) {
    if (!std::isfinite(scale) || scale <= 0 || scale == zoom) return;
    zoom = scale;
    apply();
}

void OTHelper::Editor::setString(const QString& text) {
    if (text != toPlainText()) {
        setPlainText(text);
        // Replacing the text also replaces the frame that holds the insets.
        apply();
    }
    QTextCursor c = textCursor();
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
}

void OTHelper::Editor::apply() {
    const double dpi = logicalDpiY();
    setFont(scaledFont(current.font,
                       current.font.pixelSize() > 0 ? current.font.pixelSize() * zoom
                                                    : current.font.pointSizeF() * zoom,
                       dpi));
    document()->setDefaultFont(font());
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Window, Qt::transparent);
    pal.setColor(QPalette::Text, current.text);
    pal.setColor(QPalette::Highlight, QColor::fromRgbF(0, 0, 0, 0.3f));
    pal.setColor(QPalette::HighlightedText, current.text);
    setPalette(pal);
    layOut(*document(), current, zoom, false);
    const int mx = int(std::round(current.insetX * zoom)), my = int(std::round(current.insetY * zoom));
    setViewportMargins(mx, my, mx, my);
    const int wrap = wrapWidth(current, zoom);
    if (lineWrapColumnOrWidth() != wrap) setLineWrapColumnOrWidth(wrap);
    fit();
    viewport()->update();
}

void OTHelper::Editor::fit() {
    if (fitting) return;
    fitting = true;
    const QSizeF box = boxSize(*document(), current, zoom);
    const QSize px(int(std::ceil(box.width())), int(std::ceil(box.height())));
    if (size() != px) resize(px);
    resetScroll(*this);
    const QSizeF now = box / zoom;
    fitting = false;
    if (now != points) {
        points = now;
        if (onResize) onResize();
    }
}

void OTHelper::Editor::placeAt(QPointF topLeft) {
    const QPoint p(int(std::round(topLeft.x())), int(std::round(topLeft.y())));
    if (pos() != p) move(p);
}

bool OTHelper::Editor::event(QEvent* event) {
    // The box is painted under the whole editor, insets included; the text view paints
    // only its text over it.
    if (event->type() == QEvent::Paint && current.background.alpha() > 0) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(current.background);
        const double r = current.cornerRadius * zoom;
        p.drawRoundedRect(QRectF(rect()), r, r);
    }
    return QTextEdit::event(event);
}

void OTHelper::Editor::keyPressEvent(QKeyEvent* event) {
    // The canvas sees every key first, as it does while no text is edited: Escape ends the
    // edit, Tab adds the colour readout and Ctrl+[ and Ctrl+] change the size.
    const auto key = keyEvtFromQt(*event);
    if (key) Handlers::shared().keyDown(*key);
    const bool command = key && key->modifierFlags.testFlag(KeyModifier::Command);
    const bool taken =
        key && (key->keyCode == keyEscape || key->keyCode == keyTab ||
                (command && (key->keyCode == keyLeftBracket || key->keyCode == keyRightBracket)));
    if (!taken && !isReadOnly() && isVisible()) QTextEdit::keyPressEvent(event);
    // Never handed on to the canvas, which has seen it already.
    event->accept();
}

void OTHelper::Editor::wheelEvent(QWheelEvent* event) {
    // The wheel pans and zooms the canvas, also over the editor; the text view's own Ctrl+wheel
    // font zoom (while it is read-only during a resize) would break the box's sizes.
    event->ignore();
}

void OTHelper::Editor::keyReleaseEvent(QKeyEvent* event) {
    if (const auto key = keyEvtFromQt(*event)) Handlers::shared().keyUp(*key);
    event->accept();
}

} // namespace glimra
