#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

namespace glimra {

// A plain control that lights up grey under the pointer (only while its window is active) and
// a little more while pressed, and sends its action on every release of the press, also one
// let go outside it.
class ClickableView : public QWidget {
    Q_OBJECT
public:
    static constexpr float grey = 0.6588f;
    static constexpr float hoverAlpha = 0.18f, pressedAlpha = 0.28f;
    static constexpr double cornerRadius = 3.0;

    explicit ClickableView(QWidget* parent = nullptr);

    std::function<void()> action;

    // The ground as drawn now: transparent at rest.
    QColor background() const { return ground; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setGround(float alpha);
    QColor ground = Qt::transparent;
};

} // namespace glimra
