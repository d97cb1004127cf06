/*
 * Draws a checkable swatch by keeping a small layer tree in step with the button's fields and
 * rendering that tree into an image on each paint. updateLayers builds the tree on its first run,
 * then pushes size, fill, picture, press and checked state into it. repaint runs it at once and
 * schedules a paint; paintEvent runs it again before rendering, so a field changed without a
 * repaint call still shows at the next paint. Layer frames are in points, while the two images are
 * allocated in device pixels.
 */
#include "backdrop/CtrlRadioImage.h"

#include "platform/layers/LayerAnimation.h"
#include "platform/layers/LayerRenderer.h"

#include <QIcon>
#include <QPainter>
#include <QPalette>

#include <cmath>
#include <vector>

namespace glimra {

namespace {

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

CtrlRadioImage::CtrlRadioImage(QWidget* parent)
    : QAbstractButton(parent), layer(Layer::make()), linner(Layer::make()), linner2(Layer::make()),
      lshading(Layer::make()), gradient(GradientLayer::make()), lpicture(Layer::make()) {
    setCheckable(true);
    setAutoExclusive(false); // the owner switches the row
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

// The front is filled before the back, and each test sees the list as it stands by then: three
// colours with the single stop 0.5 get 0, 0.5, 1, while two colours with 0.4 get 0, 0.4 and no
// closing 1.
QList<double> CtrlRadioImage::gradientLocations(const QList<QColor>& colors, const QList<double>& stops) {
    QList<double> out = stops;
    if (out.size() < colors.size()) out.prepend(0.0);
    if (out.size() < colors.size()) out.append(1.0);
    return out;
}

void CtrlRadioImage::repaint() {
    updateLayers();
    update();
}

QImage CtrlRadioImage::centredPicture() const {
    // The layer stretches its contents over its bounds: the picture goes in at its own size,
    // centred on a transparent tile of the swatch's size.
    const bool hasIcon = !icon().isNull();
    if ((image.isNull() && !hasIcon) || width() <= 0 || height() <= 0) return {};
    const double dpr = devicePixelRatioF();
    // Rounded up so that a fractional scale loses no edge pixel: 48 points at 1.3 are 62.4 and
    // take 63 pixels.
    QImage tile(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)),
                QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    tile.setDevicePixelRatio(dpr);
    QPainter p(&tile);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        // Pixels divided by the picture's own ratio give its size in points. A picture larger than
        // the swatch gets a negative offset and is cut equally on opposite sides.
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size),
                    image);
    }
    if (hasIcon) {
        // Keeps at least 4 points free around the icon: a 48 x 36 swatch limits it to 40 x 28.
        const QSize size = iconSize().boundedTo(this->size() - QSize(8, 8));
        icon().paint(&p, QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
    p.end();
    return tile;
}

void CtrlRadioImage::updateLayers() {
    const QPalette& pal = palette();
    if (firstRepaint) {
        firstRepaint = false;
        // Layers are y-up: the first colour sits at the top of the tile.
        gradient->setStartPoint(QPointF(0.5, 1.0));
        gradient->setEndPoint(QPointF(0.5, 0.0));
        layer->addSublayer(gradient);
        layer->addSublayer(lpicture);
        linner->setBorderColor(withAlpha(pal.color(QPalette::Window), 0.9));
        linner->setBorderWidth(1.0);
        linner->setCornerRadius(4.0);
        linner->setHidden(true);
        layer->addSublayer(linner);
        linner2->setBorderColor(withAlpha(pal.color(QPalette::WindowText), 0.25));
        linner2->setBorderWidth(0.5);
        linner2->setCornerRadius(3.0);
        linner2->setHidden(true);
        layer->addSublayer(linner2);
        lshading->setBackgroundColor(Qt::transparent);
        layer->addSublayer(lshading);
    }
    TransactionScope tx;
    const double W = width(), H = height();
    layer->setFrame(QRectF(0, 0, W, H));
    layer->setMasksToBounds(true);
    // Insets and radii go together: the checked border takes the first 2 points, and the rings'
    // radii 4 and 3 are the outer radius 6 less their insets 2 and 3, so the curves stay
    // concentric.
    linner->setFrame(QRectF(2, 2, W - 4, H - 4));
    linner2->setFrame(QRectF(3, 3, W - 6, H - 6));
    lshading->setFrame(QRectF(0, 0, W, H));
    lpicture->setFrame(QRectF(0, 0, W, H));
    lpicture->setContents(centredPicture());
    if (!gradColors.isEmpty()) {
        gradient->setHidden(false);
        gradient->setColors(std::vector<QColor>(gradColors.begin(), gradColors.end()));
        const QList<double> locations = gradientLocations(gradColors, gradStops);
        gradient->setLocations(std::vector<double>(locations.begin(), locations.end()));
        gradient->setFrame(QRectF(0, 0, W, H));
    } else {
        gradient->setHidden(true);
    }
    layer->setCornerRadius(6.0);
    layer->setBackgroundColor(backgroundColor);
    lshading->setBackgroundColor(isDown() ? QColor::fromRgbF(0, 0, 0, 0.2f) : QColor(Qt::transparent));
    if (isChecked()) {
        layer->setBorderColor(pal.color(QPalette::Highlight));
        layer->setBorderWidth(2.0);
        linner->setHidden(false);
        linner2->setHidden(false);
    } else {
        layer->setBorderColor(withAlpha(pal.color(QPalette::WindowText), 0.1));
        layer->setBorderWidth(1.0);
        linner->setHidden(true);
        linner2->setHidden(true);
    }
}

void CtrlRadioImage::paintEvent(QPaintEvent*) {
    updateLayers();
    // Drawn apart and then placed: the layer renderer works in the painter's device space,
    // which for a child widget is its window's.
    const double dpr = devicePixelRatioF();
    QImage tile = LayerRenderer::renderToImage(
        *layer, QSize(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))), dpr);
    tile.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), tile);
}

} // namespace glimra
