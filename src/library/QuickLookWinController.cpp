/*
 * Sizes, places and paints a frameless floating panel that shows one picture large. loadImage()
 * reads the file, has panelFrame() work out a rectangle from the screen, the library window and
 * the picture's size in points, then hands the picture to the view; showWindow() brings the panel
 * up as a separate step. A click in the view goes through onClick to hide(), which also lets the
 * picture go, so a new showing needs loadImage() first.
 */
#include "library/QuickLookWinController.h"

#include "core/Telemetry.h"
#include "platform/ImageLoader.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace glimra {

ClickableImageView::ClickableImageView(QWidget* parent) : QWidget(parent) {}

// The picture is stretched to the whole widget whatever its proportions; they hold because
// loadImage() gives the view the size panelFrame() worked out.
void ClickableImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 10, 10);
    p.setClipPath(clip);
    if (!image.isNull()) p.drawImage(QRectF(rect()), image);
}

void ClickableImageView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    if (onClick) onClick();
}

QuickLookWinController::QuickLookWinController() {
    panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                   Qt::WindowDoesNotAcceptFocus);
    panel->setObjectName(QStringLiteral("quickLookPanel"));
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->resize(600, 400);
    imageView = new ClickableImageView(panel.get());
    imageView->setGeometry(panel->rect());
    imageView->onClick = [this] { hide(); };
}

QuickLookWinController::~QuickLookWinController() = default;

// On a 1920 x 1080 area with the library window at x 1400, y 40, a 960 x 540 picture has 1360 x
// 990 points to fit in, so it keeps its size and lands at x 424, y 70.
QRect QuickLookWinController::panelFrame(const QRect& vf, const std::optional<QRect>& sender,
                                         const QSizeF& image) {
    const auto nearest = [](double x) { return int(std::lround(x)); };
    // Top-left origin: the space runs from the sender's top edge down to the bottom of the screen.
    const double left = sender ? sender->x() : vf.x() + vf.width();
    const double top = sender ? sender->y() : vf.y();
    // Of these 40 points, 16 are the gap beside the library window and at least 24 stay free at
    // the screen's edge.
    double aw = left - vf.x() - 40;
    // A library window near the left edge (a tray on the left): the panel goes to its right.
    const double awRight = sender ? vf.x() + vf.width() - (sender->x() + sender->width()) - 40 : 0;
    const bool onRight = sender && aw < minWidth && awRight > aw;
    if (onRight) aw = awRight;
    const double ah = vf.y() + vf.height() - top - 30 - 20;
    const double ratio = image.height() > 0 ? image.width() / image.height() : 1.0;
    int width = nearest(std::min(aw, std::min(image.width(), 1200.0)));
    const int hw = nearest(width / ratio);
    const int wh = nearest(ah * ratio);
    int height = hw;
    // Too tall at that width: the height becomes the limit and the width follows from it. With 990
    // points of height, a 600 x 2000 picture comes out 297 x 990.
    if (ah < hw) {
        height = nearest(ah);
        width = wh;
    }
    if (onRight) return {sender->x() + sender->width() + 16, sender->y() + 30, width, height};
    if (sender) return {sender->x() - width - 16, sender->y() + 30, width, height};
    return {nearest(vf.x() + vf.width() / 2.0 - width / 2.0),
            nearest(vf.y() + vf.height() / 2.0 - height / 2.0), width, height};
}

// Works in quarter steps with a small tolerance, as files store rounded resolutions: 143.99 dpi
// gives 2, while 96 dpi gives 5.33 quarters and falls back to the screen's ratio.
double QuickLookWinController::pictureRatio(double statedDpi, double screenRatio) {
    const double r = statedDpi / 72.0, quarters = r * 4;
    if (r >= 1 && r <= 4 && std::abs(quarters - std::round(quarters)) < 0.01) return std::round(quarters) / 4;
    return screenRatio > 0 ? screenRatio : 1.0;
}

void QuickLookWinController::loadImage(const QString& path, QWidget* sender) {
    const auto failed = [] {
        Telemetry::shared().oops(QStringLiteral("loadImage(from:sender:)"),
                                 QStringLiteral("Can't load image from file"));
    };
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    // A huge screenshot is decoded only as large as the panel shows it.
    const bool huge = size.isValid() && qint64(size.width()) * size.height() > ImageLoader::rowReadPixels;
    QImage image;
    if (!huge) {
        image = reader.read();
        if (image.isNull()) return failed();
        size = image.size();
    }
    QScreen* screen = sender && sender->screen() ? sender->screen() : QGuiApplication::primaryScreen();
    if (!screen || !panel || !imageView) return;
    const QRect vf = screen->availableGeometry();
    const std::optional<QRect> from =
        sender ? std::optional<QRect>(sender->window()->frameGeometry()) : std::nullopt;
    const double dpr = pictureRatio(ImageLoader::statedDpi(path), screen->devicePixelRatio());
    const QRect frame = panelFrame(vf, from, QSizeF(size.width() / dpr, size.height() / dpr));
    // With no room left the size can be zero or negative; the panel then keeps its former picture
    // and place.
    if (frame.width() < 1 || frame.height() < 1) return;
    if (huge) {
        // The frame is in points but the decoding in screen pixels: 800 points at a ratio of 1.5
        // ask for 1200 pixels.
        const double ratio = screen->devicePixelRatio();
        image = ImageLoader::readShrunk(path, QSize(int(std::ceil(frame.width() * ratio)),
                                                    int(std::ceil(frame.height() * ratio))));
        if (image.isNull()) return failed();
    }
    imageView->image = image;
    imageView->setGeometry(0, 0, frame.width(), frame.height());
    panel->setGeometry(frame);
    imageView->update();
}

void QuickLookWinController::showWindow() {
    if (!panel) return;
    panel->show();
    panel->raise();
    isOn = true;
}

// onHide runs first, while isOn is still true and the panel still up.
void QuickLookWinController::hide() {
    if (onHide) onHide();
    if (imageView) {
        imageView->image = QImage();
        imageView->update();
    }
    if (panel) panel->hide();
    isOn = false;
}

} // namespace glimra
