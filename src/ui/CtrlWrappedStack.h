#pragma once

#include <QWidget>

#include <vector>

namespace glimra {

// Lays its child widgets out as equal cells, left to right from the top row, wrapping to the
// next row when the width is used up. The children's own sizes are ignored. It takes the
// width it is given and asks for the height its rows need (height for width).
class CtrlWrappedStack : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double subWidth MEMBER subWidth)
    Q_PROPERTY(double subHeight MEMBER subHeight)
    Q_PROPERTY(double gap MEMBER gap)
public:
    explicit CtrlWrappedStack(QWidget* parent = nullptr);

    double subWidth = 40;
    double subHeight = 40;
    double gap = 10;

    // The child widgets in their order (the order they were added in).
    std::vector<QWidget*> subviews() const;
    // Cells side by side in `width`, with a gap between neighbours and none at the ends.
    int columns(double width) const;
    // Height of the rows the children need at `width`; 0 without children.
    double intrinsicHeight(double width) const;
    // Places the children; runs on every resize and whenever children come or go.
    void arrange();
    // After changing the cells or the children: re-asks the layout for room and re-arranges.
    void invalidateIntrinsicContentSize();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void keepRowsVisible();
};

} // namespace glimra
