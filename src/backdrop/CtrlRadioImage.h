#pragma once

#include "platform/layers/GradientLayer.h"
#include "platform/layers/Layer.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QList>

namespace glimra {

// The swatch button: a small rounded tile filled with a vertical gradient, a solid colour or a
// picture, darkened while pressed, with an accent border and two thin inner rings while it is
// on. The owner decides which swatch of a row is on, so the row behaves like radio buttons.
class CtrlRadioImage : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
public:
    explicit CtrlRadioImage(QWidget* parent = nullptr);

    // Shown where no gradient covers the tile; setting it does not repaint.
    QColor backgroundColor = QColor(0, 0, 0, 0);
    // Gradient colours from top to bottom; empty for a solid tile.
    QList<QColor> gradColors;
    QList<double> gradStops;
    // A picture over the fill at its own device pixel ratio (backdrop thumbnails); the button's
    // icon, when set, is drawn the same way at the icon size.
    QImage image;
    // Which choice of its row the swatch stands for.
    int tag = 0;
    bool firstRepaint = true;

    // The view's own layer and its sublayers, bottom to top: gradient, the picture, linner,
    // linner2, lshading.
    LayerPtr layer;
    LayerPtr linner;
    LayerPtr linner2;
    LayerPtr lshading;
    std::shared_ptr<GradientLayer> gradient;

    // Brings the layers in line with the fields, the size, the press and the on state, then
    // schedules a paint. Runs at the start of every paint as well.
    void repaint();

    // The gradient's stop locations: the stops, with at most one 0 put in front and one 1
    // appended while there are fewer stops than colours.
    static QList<double> gradientLocations(const QList<QColor>& colors, const QList<double>& stops);

    QSize sizeHint() const override { return {48, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click only reports itself: the owner turns swatches on and off.
    void nextCheckState() override {}

private:
    void updateLayers();
    QImage centredPicture() const;
    LayerPtr lpicture;
};

} // namespace glimra
