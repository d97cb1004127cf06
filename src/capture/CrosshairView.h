#pragma once

#include <QWidget>

namespace glimra {

// A view that shows the crosshair cursor while the pointer is inside it.
class CrosshairView : public QWidget {
    Q_OBJECT
public:
    explicit CrosshairView(QWidget* parent = nullptr);
    ~CrosshairView() override;

    bool isTrackingCursor = false;

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void release();
};

} // namespace glimra
