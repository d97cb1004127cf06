#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace glimra {

// A toolbar button that only shows its image, swaps it for a highlighted one while the
// pointer is over it, and fires as soon as the mouse goes down.
class CtrlButtonHover : public QAbstractButton {
    Q_OBJECT
public:
    explicit CtrlButtonHover(QWidget* parent = nullptr);

    QPixmap normalImage;
    QPixmap hoverImage;

    QSize sizeHint() const override { return {30, 26}; }
    const QPixmap& currentImage() const { return current; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap current;
};

} // namespace glimra
