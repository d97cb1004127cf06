/*
 * Places a picture over the screenshot as a resizable rectangle and can export the two as a GIF
 * with two frames. setImage() takes the picture and sets its box, draw() shows it on the layer,
 * and saveGIF() cuts picture and screenshot to their common area and passes both to the writer in
 * hub(). Dumps carry only imageHash: the pixels wait in imageTable(), which dump() fills and
 * restore() reads.
 */
#include "content/ObjImage.h"

#include "core/ColorFormats.h"

#include "annotations/ObjectHandlers.h"
#include "canvas/EditorLayers.h"
#include "canvas/Framer.h"
#include "core/Json.h"
#include "core/Notifier.h"
#include "core/Settings.h"
#include "core/Telemetry.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace glimra {

namespace {
constexpr int keyG = 5;
const QString overlapTitle = QStringLiteral("The images should overlap");
const QString overlapMessage = QStringLiteral(
    "To create GIF with two frames, position overlay image on top of the original screenshot.");

bool isCorner(const QString& s) {
    return s == QLatin1String("tr-resize") || s == QLatin1String("bl-resize") ||
           s == QLatin1String("tl-resize") || s == QLatin1String("br-resize");
}

// The part of `image` inside `r`, or nothing when they do not overlap.
std::optional<QImage> cropped(const QImage& image, const QRect& r) {
    // Clipping first matters because QImage::copy() would fill the area outside the picture with
    // blank pixels.
    const QRect cut = r.intersected(image.rect());
    if (cut.isEmpty()) return std::nullopt;
    return image.copy(cut);
}

// Whole numbers below 1e16 keep one decimal, so 12 becomes "12.0"; all others take the shortest
// text that reads back as the same value.
QString swiftNumber(double v) {
    if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e16) return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}
} // namespace

ObjImage::ObjImage(ObjectHandlers* owner, const LayerPtr& objects, const LayerPtr& control)
    : ObjRectangle(owner, objects, control) {
    // The rectangle read its own class's default; this class keeps a size of its own.
    loadSizeDefault();
    backgroundAlpha = 1.0;
    setUpLayer();
}

QHash<QString, QImage>& ObjImage::imageTable() {
    static QHash<QString, QImage> table;
    return table;
}

ObjImage::Hub& ObjImage::hub() {
    static Hub instance;
    return instance;
}

double ObjImage::strokeWidth() const {
    // A size outside the table uses its first or last width.
    return widths[std::size_t(std::clamp(size, 0, int(widths.size()) - 1))];
}

QString ObjImage::describe(const Rect& r) {
    return QStringLiteral("Rect(x1: %1, y1: %2, width: %3, height: %4)")
        .arg(swiftNumber(r.x1), swiftNumber(r.y1), swiftNumber(r.width), swiftNumber(r.height));
}

bool ObjImage::setImage(const QImage& img) {
    // A null picture changes nothing, and the caller learns of it from the result.
    if (img.isNull()) return false;
    image = img;
    static const QLatin1String alphabet("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    for (int i = 0; i < hashLength; ++i)
        imageHash += QChar(alphabet[int(QRandomGenerator::system()->bounded(int(alphabet.size())))]);

    const Framer& f = Framer::shared();
    const QPointF c = f.viewToImage(f.area.midX(), f.area.midY());
    const double W = img.width(), H = img.height();
    // Each axis decides for itself. A picture 200 wide in a crop 800 wide, with the view centred
    // on 400, starts at 300. One that does not fit starts at 100, or at half the crop when that is
    // less: 75 for a crop 150 wide.
    const double x1 = f.crop.width > W ? std::round(c.x() - W / 2) : std::min(f.crop.width / 2, 100.0);
    const double y1 = f.crop.height > H ? std::round(c.y() - H / 2) : std::min(f.crop.height / 2, 100.0);
    rect = Rect(x1, y1, W, H);
    select();
    return true;
}

void ObjImage::draw() {
    ObjRectangle::draw();
    if (rect.width == 0 && rect.height == 0) return;
    const double d = Framer::shared().dpr.get();
    // A drag can turn width or height negative; the layer gets the equivalent positive box.
    const Rect n = rect.normalized();
    layer->setFrame(n.toQRectF());
    // A quarter of each side caps the radius, so a small picture is not rounded away: a box of 40
    // by 200 gets 10 at most.
    layer->setCornerRadius(std::min({n.width / 4, n.height / 4, 2 * strokeWidth() * d}));
    layer->setMasksToBounds(true);
    // Reduced pictures are smoothed; one to one or enlarged they keep crisp pixels.
    const bool reduced = image && image->width() > std::trunc(n.width);
    layer->setMagnificationFilter(reduced ? LayerFilter::Linear : LayerFilter::Nearest);
    layer->setOpacity(backgroundAlpha);
    // Overlays lie beneath every other annotation.
    layer->setZPosition(-30);
    if (image) layer->setContents(*image);
    // Raises a thin border so that the highlight shows, but never narrows a wider one.
    if (state == QLatin1String("highlighted")) layer->setBorderWidth(std::max(layer->borderWidth(), 2 * d));
}

QString ObjImage::hitTest(double x, double y) {
    // A resize in progress keeps its handle, even when the pointer crosses the picture and would
    // otherwise hit "move".
    if (state.contains(QLatin1String("resize"))) return state;
    const QPointF i = Framer::shared().viewToImage(x, y);
    const Rect n = rect.normalized();
    // The whole picture is a grab area, also where a handle's tolerance reaches inside.
    if (n.x1 < i.x() && i.x() < n.x1 + n.width && n.y1 < i.y() && i.y() < n.y1 + n.height)
        return QStringLiteral("move");
    return ObjRectangle::hitTest(x, y);
}

void ObjImage::mouseDrag(const MouseEvt& event, QPointF point, int button) {
    ObjRectangle::mouseDrag(event, point, button);
    // Without a picture the ratio is 1, so corner drags give a square.
    const double ratio = image && image->height() > 0 ? double(image->width()) / image->height() : 1.0;
    if (ratio == 0 || !isCorner(state)) return;
    // Corners keep the picture's shape by growing the side that is too short; edges stretch.
    if (rect.width < ratio * rect.height) {
        // For a 200 by 100 picture the ratio is 2, so a box dragged to 150 by 100 widens to 200.
        // With a left handle x1 then moves by 150 - 200 = -50, which keeps the right edge in
        // place.
        const double w = std::round(ratio * rect.height);
        if (state == QLatin1String("bl-resize") || state == QLatin1String("tl-resize"))
            rect.x1 += rect.width - w;
        rect.width = w;
    } else {
        // The same picture in a box of 300 by 100 grows to a height of 150. y runs upwards, so for
        // the bottom handles y1 drops by 50 and the top edge stays.
        const double h = std::round(rect.width / ratio);
        if (state == QLatin1String("bl-resize") || state == QLatin1String("br-resize"))
            rect.y1 += rect.height - h;
        rect.height = h;
    }
}

void ObjImage::keyDown(const KeyEvt& key, bool hasEvent) {
    ObjRectangle::keyDown(key, hasEvent);
    if (key.keyCode == keyG) saveGIF();
    if (parent) parent->syncToolbar();
}

std::optional<QString> ObjImage::getProperty(const QString& name) const {
    // Only full opacity reads as not transparent; every other alpha reports "true".
    if (name == QLatin1String("transparency"))
        return backgroundAlpha == 1.0 ? QStringLiteral("false") : QStringLiteral("true");
    return ObjRectangle::getProperty(name);
}

void ObjImage::setProperty(const QString& name, const QString& value) {
    // Names other than "fill" go straight to ProtoObject and so bypass the handling in
    // ObjRectangle.
    if (name == QLatin1String("fill"))
        ObjRectangle::setProperty(name, value);
    else
        ProtoObject::setProperty(name, value);
    if (name == QLatin1String("transparency")) backgroundAlpha = value == QLatin1String("true") ? 0.5 : 1.0;
    // Setting this name works as a command; the value is ignored.
    if (name == QLatin1String("saveGIF")) saveGIF();
}

void ObjImage::saveGIF() {
    static const QString fn = QStringLiteral("saveGIF()");
    // A box without area is only reported. Returning here also keeps the divisions by n.width and
    // n.height below from dividing by zero.
    if (rect.width * rect.height == 0) {
        Telemetry::shared().oops(fn, QStringLiteral("Zero pixels selected: ") + describe(rect));
        return;
    }
    const Framer& f = Framer::shared();
    // The hub's screenshot comes first, and the editor's own image is used when the hub supplies
    // none. A null image counts as no screenshot.
    std::optional<QImage> shot = hub().screenshot ? hub().screenshot() : std::nullopt;
    if (!shot && !EditorLayers::shared().image.isNull()) shot = EditorLayers::shared().image;
    if (shot && shot->isNull()) shot.reset();

    // The screenshot frame, counted from the bitmap's top-left corner.
    const Rect n = rect.normalized();
    // The 100 only lets the arithmetic run without a screenshot; refuse() ends that case before
    // the result is used.
    const double Hs = shot ? shot->height() : 100;
    // Turns the bottom-up box into top-down rows: with a screenshot 600 high, a box at y 100 with
    // height 200 starts at row 300.
    Rect A(n.x1, Hs - n.y1 - n.height, n.width, n.height);
    A.formIntersection(f.source);

    auto refuse = [] { Notifier::alert(overlapTitle, overlapMessage); };
    if (!image || !shot) return refuse();

    // The part of the picture that lies over the screenshot, in the picture's own pixels.
    const double W = image->width(), H = image->height();
    const double left = n.x1, bottom = n.y1;
    // Scales from box units to picture pixels. A picture 400 wide, shown 200 wide at x -50, loses
    // its first 50 * 400 / 200 = 100 columns. The upper limits stop at the picture's own size.
    const double d = std::max(0.0, std::round((0 - left) * W / n.width));
    const double c = std::min(W, std::round((A.maxX() - left) * W / n.width));
    const double a = std::max(0.0, std::round((0 - bottom) * H / n.height));
    const double b = std::min(H, std::round((f.source.maxY() - bottom) * H / n.height));
    // a and b count from the picture's bottom, whereas QRect counts from the top, hence H - b.
    const QRect overlay(int(d), int(H - b), int(c - d), int(b - a));
    const QRect under(int(std::lround(A.x1)), int(std::lround(A.y1)), int(std::lround(A.width)),
                      int(std::lround(A.height)));
    const std::optional<QImage> img1 = cropped(*image, overlay);
    const std::optional<QImage> img2 = cropped(*shot, under);
    // Either cut comes back empty when the picture lies beside the screenshot, and the user gets
    // the same alert as for a missing image.
    if (!img1 || !img2) return refuse();

    if (!hub().saveGIF) {
        Telemetry::shared().oops(fn, QStringLiteral("No GIF writer"));
        return;
    }
    // The overlay goes first and the screenshot second.
    hub().saveGIF(*img1, *img2, 0.4, Settings::shared().defaultFolderURL());
}

QString ObjImage::dump() const {
    Dump d;
    d.take(*this);
    d.imageHash = imageHash;
    // Refreshes the table entry under this key, or drops it when there is no picture, so restore()
    // does not bring back an old one.
    if (image)
        imageTable().insert(imageHash, *image);
    else
        imageTable().remove(imageHash);
    return encode(d);
}

bool ObjImage::restore(const QString& json) {
    Dump d;
    // Text that cannot be decoded leaves the object as it was.
    if (!decode(json, d)) return false;
    d.give(*this);
    imageHash = d.imageHash;
    const auto it = imageTable().constFind(imageHash);
    if (it != imageTable().constEnd())
        image = *it;
    else
        image.reset();
    return true;
}

} // namespace glimra
