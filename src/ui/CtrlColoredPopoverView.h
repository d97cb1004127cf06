#pragma once

#include <QPointer>
#include <QWidget>

namespace glimra {

class PopoverBackgroundView;

// A popover's content view that paints the whole popover, its frame included, in one dark
// colour: once it is inside a window, it lays a `PopoverBackgroundView` over the window's
// whole area, below everything else in it.
class CtrlColoredPopoverView : public QWidget {
    Q_OBJECT
public:
    explicit CtrlColoredPopoverView(QWidget* parent = nullptr);

    QPointer<PopoverBackgroundView> backgroundView;

protected:
    // The view's arrival in a window: it is shown in it, or moved into another one.
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void viewDidMoveToWindow();
};

} // namespace glimra
