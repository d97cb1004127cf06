#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QWheelEvent;

namespace glimra {

class CtrlButton;
class CtrlDragOut;
class CtrlMouseListener;
class PinWindowController;

// The image of a pin: filled with the image keeping its proportions, rounded corners, drawn at
// the pin's opacity, smoothed below 200 % and with hard pixels from there on.
class PinImageView : public QWidget {
    Q_OBJECT
public:
    explicit PinImageView(QWidget* parent = nullptr);

    std::optional<QImage> contents;
    double opacity = 1.0;
    bool nearestFilter = false;
    static constexpr double cornerRadius = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The smoothed image at the size last drawn, so repaints do not filter again.
    QImage smoothed;
    QSize smoothedFor;
    qint64 smoothedKey = 0;
};

// The content of a pin window: the image, the small dark toolbar shown while the pointer is
// over the pin, the context menu and the wheel zoom.
class PinViewController : public QObject {
    Q_OBJECT
public:
    explicit PinViewController(PinWindowController& window);
    ~PinViewController() override;

    std::unique_ptr<QTimer> tmrHideToolbar;
    std::optional<QImage> image;
    int transparency = 100;
    double totalScrollDelta = 0;

    QHBoxLayout* stackButtons = nullptr;
    CtrlMouseListener* mainView = nullptr; // fills the window
    QPointer<QWidget> viewToolbar;
    QPointer<CtrlButton> btnClose;
    QPointer<CtrlDragOut> btnDragger;
    QPointer<CtrlButton> btnEdit;
    QPointer<CtrlButton> btnCopy;
    QPointer<QWidget> viewZoom;
    QPointer<QLabel> textZoom;
    QPointer<PinImageView> viewImage;
    std::unique_ptr<QMenu> menuContextual;
    QPointer<QAction> miTransparency;

    void setPinImage(const QImage& image);
    void releaseImage();
    void showZoom(int percent);
    void setTransparency(int percent);
    void edit();
    void copy(const QString& method);

    void clickEdit();
    void clickCopy();
    void menuEdit();
    void menuCopy();
    void menu100();
    void menu50();
    void menu200();
    void menuTransparency();
    void close();

    // Handles one wheel event; true when it was used.
    bool scrollWheel(const QWheelEvent& event);

    static constexpr int hideToolbarMs = 400;
    // A trackpad's vertical scroll gathered to this much makes one zoom step.
    static constexpr double scrollStep = 20;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLoad();
    void mouseInsideChanged(bool inside);
    void scheduleHideToolbar();
    void layoutViews();
    void fixedZoom(int percent);

    PinWindowController& window;
};

} // namespace glimra
