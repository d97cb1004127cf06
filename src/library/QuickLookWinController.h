#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace glimra {

// The panel's only view: the picture, scaled to the panel; a click hides the panel.
class ClickableImageView : public QWidget {
    Q_OBJECT
public:
    explicit ClickableImageView(QWidget* parent);
    QImage image;
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// One library screenshot shown large in a floating panel beside the library window, without
// taking the keyboard from it.
class QuickLookWinController {
public:
    QuickLookWinController();
    ~QuickLookWinController();

    // Reads the file and sizes and places the panel; does not show it.
    void loadImage(const QString& path, QWidget* sender);
    void showWindow();
    void hide();

    // The panel's frame (top-left origin) for an image of `image` points on a screen whose
    // visible area is `vf`, beside `sender` (the library window) or centred without one.
    static QRect panelFrame(const QRect& vf, const std::optional<QRect>& sender, const QSizeF& image);

    // Points per pixel of a picture: Glimra writes 72 dpi per point, so a file stating 72, 108 or
    // 144 dpi was taken at 1, 1.5 or 2. Any other resolution (96 dpi is Linux's usual plain
    // value) or none says nothing about the screen: the picture is taken at `screenRatio`.
    static double pictureRatio(double statedDpi, double screenRatio);

    // Less room than this on the library window's left side sends the panel to its right.
    static constexpr int minWidth = 200;

    bool isOn = false;
    std::unique_ptr<QWidget> panel;
    QPointer<ClickableImageView> imageView;
    // The library window gets the keyboard back and stays open while the panel is shown.
    std::function<void()> onHide;
};

} // namespace glimra
