#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace glimra {

// Pixels of the X screen: the root window (all monitors), one window, the pointer image and
// the desktop background, in device pixels. One connection per instance, used from one thread.
class ScreenGrabber {
public:
    enum class Method { Auto, Shm, GetImage };

    struct Cursor {
        QImage image;    // premultiplied ARGB
        QPoint position; // pointer position on the root window
        QPoint hotspot;  // the pointer position inside the image
    };

    static ScreenGrabber& shared();
    // Connects to `display` (empty: $DISPLAY). `useShm` false takes the path of servers
    // without MIT-SHM.
    explicit ScreenGrabber(const QString& display = {}, bool useShm = true);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    bool connected() const;
    bool hasShm() const;
    // The root window in pixels; empty without a display.
    QRect rootRect() const;

    // Sets up the shared-memory segment and an image for a whole-screen grab, so the first
    // capture does not pay for them. A whole-screen grab then keeps one image in reserve.
    void prepare();

    // Opaque RGB32 pixels of the root window inside `rect`, clipped to the root. Null when
    // nothing of the rectangle is on the screen or the grab failed (see lastError()).
    QImage grab(const QRect& rect, Method method = Method::Auto);
    // The same with the pointer drawn where it is.
    QImage grabWithCursor(const QRect& rect);
    std::optional<Cursor> cursor();

    // A top-level window (or its frame) as shown: from the compositor's copy of the window
    // when one redirects windows (with its own transparency), else from the screen area of
    // `frame` (pixels, root coordinates). Null when the window is gone or off the screen.
    QImage grabWindow(quint32 window, const QRect& frame);

    // The desktop background that the root pixmap properties name; null when none is set.
    QImage rootPixmap();

    QString lastError() const { return error; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString error;
};

} // namespace glimra
