#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QList>

namespace glimra {

// The swatch button: a small rounded tile filled with a vertical gradient or a solid colour,
// darkened while pressed, with an accent border and two thin inner rings while it is on. The
// owner decides which swatch of a row is on, so the row behaves like radio buttons.
class CtrlRadioImage : public QAbstractButton {
    Q_OBJECT
public:
    explicit CtrlRadioImage(QWidget* parent = nullptr);

    // Shown where no gradient covers the tile; setting it does not repaint.
    QColor backgroundColor = QColor(0, 0, 0, 0);
    // Gradient colours from top to bottom; empty for a solid tile.
    QList<QColor> gradColors;
    QList<double> gradStops;
    // Which choice of its row the swatch stands for.
    int tag = 0;

    // Brings the tile in line with the fields, the press and the on state.
    void repaint();

    // The gradient's stop locations: the stops, with at most one 0 put in front and one 1
    // appended while there are fewer stops than colours.
    static QList<double> gradientLocations(const QList<QColor>& colors, const QList<double>& stops);

    QSize sizeHint() const override { return {48, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimra
