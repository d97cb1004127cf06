#pragma once

#include <QAbstractButton>
#include <QColor>

namespace glimra {

// A colour tile button: the option bar's colour button and each swatch of the colour picker.
// When togglable and on it draws a selection ring: a gap in the window colour, then the tile.
class CtrlColorButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CtrlColorButton(QWidget* parent = nullptr);

    // Setting the colour or the state does not repaint by itself: callers call `repaint`.
    QColor backgroundColor = Qt::transparent;
    bool togglable = false;
    bool on = false;

    // Shadows QWidget::repaint on purpose: a cheap scheduled update is all a tile needs.
    void repaint() { update(); }

    QSize sizeHint() const override { return {24, 24}; }
    // The tile colour as drawn now: darkened while pressed.
    QColor tileColor() const;
    bool ringShown() const { return on && togglable; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimra
