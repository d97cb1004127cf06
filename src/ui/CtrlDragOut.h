#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QToolButton>

#include <functional>
#include <optional>

namespace glimra {

// The drag handle of the title bar and of pinned screenshots: dragging it drags the image out
// as a file. A handle may hold an image and name of its own instead of the editor's.
class CtrlDragOut : public QToolButton {
    Q_OBJECT
public:
    explicit CtrlDragOut(QWidget* parent = nullptr);

    std::optional<QImage> holdImage;
    std::optional<QString> holdName;
    QString tooltipCached;
    std::function<void(const QString& text, int x)> tooltipCallback;
    std::function<void()> tooltipCallbackHide;
    // The telemetry method of the drag ("toolbar").
    QString method = QStringLiteral("toolbar");

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::optional<QPoint> pressedAt;
    bool dragged = false;
};

} // namespace glimra
