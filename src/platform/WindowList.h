#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace glimra {

// One on-screen window as the window manager lists it.
struct WindowInfo {
    quint32 number = 0;          // the client window's X id
    QString name;                // _NET_WM_NAME, else WM_NAME
    QString ownerName;           // the class part of WM_CLASS
    std::optional<int> layer;    // 0 ordinary windows; below 0 desktop, above 0 docks, panels, keep-above
    std::optional<QRect> bounds; // the frame in root pixels, decorations included
    bool onScreen = false;       // mapped and not minimised
    std::optional<double> alpha; // from _NET_WM_WINDOW_OPACITY; 1 when the window sets none
    bool desktop = false;        // _NET_WM_WINDOW_TYPE_DESKTOP
    QMargins shadow;             // the client-drawn shadow inside the bounds (_GTK_FRAME_EXTENTS)
};

// The windows the window manager lists, front to back as the X server stacks them.
class WindowList {
public:
    static WindowList& shared();
    explicit WindowList(const QString& display = {});
    ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;

    bool connected() const;
    // Every managed window, the frontmost first; empty without a display or window manager.
    QList<WindowInfo> windows(bool onScreenOnly = true);
    std::optional<WindowInfo> window(quint32 number);
    // _NET_ACTIVE_WINDOW; 0 when none.
    quint32 activeWindow();
    // Asks the window manager to activate a window (_NET_ACTIVE_WINDOW). `source` is 1 for an
    // application, 2 for a pager or taskbar, which window managers refuse less often.
    bool requestActivation(quint32 window, int source);
    // Puts a window on every virtual desktop (_NET_WM_DESKTOP 0xFFFFFFFF): set on the window for
    // the window manager to read when it maps it, and asked for in case it is mapped already.
    bool showOnAllDesktops(quint32 window);
    // The frontmost ordinary window containing a root point (pixels).
    std::optional<WindowInfo> windowAt(const QPoint& point);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace glimra
