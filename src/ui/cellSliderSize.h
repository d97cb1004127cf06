#pragma once

#include <QPainterPath>
#include <QSlider>

namespace glimra {

// The option bar's size slider: instead of a track it draws a thin wedge that widens from
// left to right, so the slider reads as a scale from thin to thick.
class cellSliderSize : public QSlider {
    Q_OBJECT
public:
    explicit cellSliderSize(QWidget* parent = nullptr);

    // The wedge for a bar rectangle.
    static QPainterPath wedge(const QRectF& bar);
    bool isDark() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace glimra
