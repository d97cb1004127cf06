#pragma once

#include "platform/layers/GradientLayer.h"
#include "platform/layers/Layer.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>

#include <vector>

namespace glimra {

// A swatch: a small rounded tile filled with a vertical gradient, a solid colour or a picture,
// darkened while pressed, with an accent border and two thin inner rings while it is checked.
// The owner decides which swatch of a row is on, so a row of them acts as radio buttons.
class CtrlRadioImage : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor MEMBER backgroundColor)
public:
    explicit CtrlRadioImage(QWidget* parent = nullptr);

    // Fill of the tile where no gradient covers it. Setting it does not repaint.
    QColor backgroundColor = QColor(Qt::transparent);
    // From the gradient's start (bottom) to its end (top); empty: a solid tile.
    std::vector<QColor> gradColors;
    std::vector<double> gradStops;
    // Shown over the fill at its own device pixel ratio (thumbnails of picture backdrops).
    QImage image;
    bool firstRepaint = true;

    // The view's own layer and its sublayers, bottom to top: gradient, linner, linner2, lshading.
    LayerPtr layer;
    LayerPtr linner;
    LayerPtr linner2;
    LayerPtr lshading;
    std::shared_ptr<GradientLayer> gradient;

    // Brings the layers in line with the fields, the size, the pressed state and the checked
    // state, then schedules a paint. Runs at the start of every paint as well.
    void repaint();
    // The gradient locations for `stops` and `count` colours: a 0 put in front and a 1 added
    // at the end while there are fewer stops than colours.
    static std::vector<double> paddedStops(std::vector<double> stops, std::size_t count);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A click only reports itself: the owner turns swatches on and off.
    void nextCheckState() override {}

private:
    void updateLayers();
    QImage centredImage() const;
};

} // namespace glimra
