#pragma once

#include <QLabel>
#include <QPoint>
#include <QRect>

#include <optional>

namespace glimra {

// An image view whose whole surface drags the image out as a file (the preview thumbnail's
// picture). Its top-left corner stays a plain arrow on wide views, where a close button sits.
class CtrlDragOutView : public QLabel {
    Q_OBJECT
public:
    explicit CtrlDragOutView(QWidget* parent = nullptr);

    // The corner that keeps the arrow cursor: 15 points square on views wider than 100 points.
    QRect arrowCorner() const;
    // The cursor shape at a point of the view while no button is held.
    Qt::CursorShape cursorAt(const QPoint& point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> pressedAt;
};

} // namespace glimra
