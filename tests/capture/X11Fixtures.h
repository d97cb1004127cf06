#pragma once
// Known pictures on the real X server and input through XTest (xdotool), for the X11 tests.

#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>

#include <thread>

namespace glimra::test {

// Four quadrants of known colours, so a shifted or mirrored grab shows.
inline QColor quadrantColour(int q) {
    static const QColor colours[] = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(30, 60, 230),
                                     QColor(240, 220, 30)};
    return colours[q & 3];
}

class PictureWindow : public QWidget {
public:
    // `managed` false: placed exactly, above everything, outside the window manager's list.
    PictureWindow(const QRect& geometry, bool managed,
                  const QString& title = QStringLiteral("Glimra test picture"))
        : QWidget(nullptr, managed ? Qt::Window
                                   : Qt::Window | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint |
                                         Qt::WindowStaysOnTopHint) {
        setWindowTitle(title);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
    }
    QColor colourAt(QPoint local) const {
        return quadrantColour((local.x() >= width() / 2 ? 1 : 0) + (local.y() >= height() / 2 ? 2 : 0));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int w = width() / 2, h = height() / 2;
        p.fillRect(0, 0, w, h, quadrantColour(0));
        p.fillRect(w, 0, width() - w, h, quadrantColour(1));
        p.fillRect(0, h, w, height() - h, quadrantColour(2));
        p.fillRect(w, h, width() - w, height() - h, quadrantColour(3));
    }
};

inline int run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               int timeoutMs = 10000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (out) *out = p.readAllStandardOutput();
    return p.exitCode();
}

// Waits (from any thread) until the selection overlay has grabbed the keyboard and pointer.
inline bool waitForOverlay(int timeoutMs = 10000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (run(QStringLiteral("xdotool"), {"search", "--name", "^glimra-screencapture ready$"}) == 0)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A window's size as xwininfo reports it; empty when the window is gone.
inline QSize windowSize(const QString& id) {
    QByteArray out;
    run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &out);
    const QString text = QString::fromUtf8(out);
    const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(text);
    const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(text);
    return w.hasMatch() && h.hasMatch() ? QSize(w.captured(1).toInt(), h.captured(1).toInt()) : QSize();
}

// A window's client area in screen coordinates, as xwininfo reports it; empty when it is gone.
inline QRect clientRect(const QString& id) {
    // Without an id xwininfo waits for a click on a window.
    if (id.isEmpty()) return {};
    QByteArray out;
    if (run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &out) != 0) return {};
    const QString text = QString::fromUtf8(out);
    auto field = [&](const char* name) {
        const QRegularExpressionMatch m =
            QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)")).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

inline void xdo(const QStringList& args) {
    run(QStringLiteral("xdotool"), args);
}

// A press, a drag in a few steps and a release with the left button.
inline void drag(QPoint from, QPoint to) {
    xdo({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"});
    for (int i = 1; i <= 4; ++i) {
        const QPoint p = from + (to - from) * i / 4;
        xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
    }
    xdo({"mouseup", "1"});
}

inline void click(QPoint at) {
    xdo({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// Runs the user's part on its own thread while the test's thread waits for the tool.
class UserActions {
public:
    explicit UserActions(std::function<void()> actions)
        : worker([a = std::move(actions)] {
              if (waitForOverlay()) a();
          }) {}
    ~UserActions() { worker.join(); }

private:
    std::thread worker;
};

} // namespace glimra::test
