#pragma once

#include <QColor>
#include <QIcon>
#include <QPushButton>
#include <QString>

#include <optional>

namespace glimra {

// A push button drawn from its own colours: one background each for the normal, hover and
// pressed states, an optional hover image and an optional title colour.
class CtrlButton : public QPushButton {
    Q_OBJECT
public:
    explicit CtrlButton(QWidget* parent = nullptr);

    double cornerRadius = 4;
    QColor backgroundColor = QColor(0, 0, 0, qRound(0.06 * 255));
    QColor backgroundColorHover = QColor(0, 0, 0, qRound(0.06 * 255));
    QColor backgroundColorPressed = QColor(0, 0, 0, qRound(0.1 * 255));
    QColor borderColor = QColor(0, 0, 0, qRound(0.2 * 255));
    double borderWidth = 0;
    std::optional<QColor> textColor;
    std::optional<QIcon> imageHover;
    // The button's own image, taken when it is first shown.
    std::optional<QIcon> imageMain;
    QString mouseState = QStringLiteral("normal");

    // Applies the look of the present mouse state.
    void updateAppearance();

    // What the last appearance put on screen.
    QColor shownBackground() const { return layerBackground; }
    QColor shownBorder() const { return layerBorder; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QColor layerBackground = backgroundColor;
    // The border colour changes only in the normal state; hovering keeps the last one.
    QColor layerBorder = borderColor;
    bool imageTaken = false;
};

} // namespace glimra
