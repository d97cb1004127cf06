#pragma once

#include <QWidget>

#include <functional>

namespace glimra {

// A view that tells its owner when the pointer enters (true) and leaves (false) it, also
// while another application is active.
class CtrlMouseListener : public QWidget {
    Q_OBJECT
public:
    explicit CtrlMouseListener(QWidget* parent = nullptr);

    std::function<void(bool inside)> mouseInside;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

} // namespace glimra
