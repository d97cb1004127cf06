#pragma once

#include "platform/WindowList.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

namespace glimra {

class SelectionOverlay;

// One selection over a frozen picture of every screen: drag an area, or pick a window by
// clicking it (Space switches between the two). Escape cancels.
class SelectionSession : public QObject {
    Q_OBJECT
public:
    struct Result {
        QRectF area;        // points
        quint32 window = 0; // the picked window, 0 for an area
    };

    // `frozen` holds the root window in pixels; `windows` the window list of that moment.
    // `noShadow`: a picked window's client-drawn shadow is left out.
    SelectionSession(QImage frozen, QList<WindowInfo> windows, bool windowOnly, bool selectionOnly,
                     bool noShadow);
    ~SelectionSession() override;

    void start();
    const QImage& frozen() const { return frozenImage; }
    double ratio() const;

    // Called when the user is done: a result, or nothing for a cancel.
    std::function<void(std::optional<Result>)> done;

    // Input, in global points.
    void press(const QPointF& p);
    void move(const QPointF& p);
    void release(const QPointF& p);
    void key(int key);

    // What the overlays draw, in global points.
    std::optional<QRectF> selection() const;
    std::optional<QRectF> hovered() const { return hoverRect; }
    bool pickingWindows() const { return windowMode; }

private:
    void tryGrab();
    void refresh();
    std::optional<WindowInfo> windowAt(const QPointF& p) const;
    QRectF pointsOf(const QRect& pixels) const;
    void finish(std::optional<Result> r);

    QImage frozenImage;
    QList<WindowInfo> windowList;
    bool windowMode = false;
    bool fixedMode = false;
    bool selectionOnly = false;
    bool noShadow = false;
    std::optional<QPointF> anchor;
    QPointF current;
    std::optional<QRectF> hoverRect;
    QList<SelectionOverlay*> overlays;
    int grabAttempts = 0;
    bool finished = false;
};

// The full-screen window of one screen.
class SelectionOverlay : public QWidget {
    Q_OBJECT
public:
    SelectionOverlay(SelectionSession& session, QScreen* screen);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    SelectionSession& session;
    QRect pixelRect; // this screen's part of the frozen picture
};

} // namespace glimra
