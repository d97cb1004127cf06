#pragma once

#include "canvas/CtrlHelper.h"
#include "ui/CtrlDragOutView.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace glimra {

class CtrlButton;
class PreviewWindowController;

// The thumbnail itself: the whole image scaled to fit, rounded corners; dragging it drags the
// final image out as a file.
class PreviewImageView : public CtrlDragOutView {
    Q_OBJECT
public:
    explicit PreviewImageView(QWidget* parent = nullptr);

    std::optional<QImage> image;
    static constexpr double cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The content of the thumbnail panel: the image, the row of action buttons, the close button
// and grip, the tooltip that names the button under the pointer, and the panel's own rounded
// translucent background.
class PreviewViewController : public QObject {
    Q_OBJECT
public:
    PreviewViewController(QWidget& view, PreviewWindowController& owner);
    ~PreviewViewController() override;

    CtrlHelper::Card* vCurtain = nullptr;
    CtrlHelper::Card* vBorder = nullptr;
    CtrlHelper::Card* vEffect = nullptr;
    QPointer<QWidget> viewBtnContainer;
    QPointer<QWidget> viewImgContainer;
    QPointer<PreviewImageView> imgPreview;
    QPointer<CtrlButton> btnCopy;
    QPointer<CtrlButton> btnSave;
    QPointer<CtrlButton> btnEdit;
    QPointer<CtrlButton> btnOCR;
    QPointer<CtrlButton> btnUpload;
    QPointer<CtrlButton> btnPin;
    QPointer<CtrlHelper> ctrlHelperTooltip;
    QPointer<QLabel> labelTooltip;
    QPointer<QLabel> labelTooltipKey;
    QPointer<CtrlButton> btnClose;
    QPointer<QLabel> viewGrip;
    // The top padding, and the thumbnail's row height and width for the present screenshot.
    int paddingTop = 25;
    int imageRow = 20;
    int imageWidth = 0;
    bool dark = false;

    void showTooltip(const QString& text);
    void updateControls();
    void layoutViews();

    void clickCopy();
    void clickSave();
    void clickEdit();
    void clickUpload();
    void clickOCR();
    void btnPinClicked();
    void btnCloseClicked();

    // The tooltip of the views under a point of the panel (the deepest visible one that has
    // one), or "".
    QString tooltipAt(const QPoint& point) const;
    void mouseMoved(const QPoint& point);
    void mouseExited();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewDidLoad();
    // Empties the thumbnail and closes the panel without a "hidePreview" of its own.
    void closeSelf();

    QWidget& view;
    PreviewWindowController& owner;
};

} // namespace glimra
