#pragma once

#include <QByteArray>
#include <QString>

#include <xcb/xcb.h>

namespace glimra {

// A connection of our own to an X display and the screen it names.
struct XcbDisplay {
    xcb_connection_t* c = nullptr;  // null when the display cannot be reached
    xcb_screen_t* screen = nullptr; // null when the display has no such screen
    int screenNumber = 0;
};

// Connects to `display` (empty: $DISPLAY).
inline XcbDisplay xcbConnect(const QString& display = {}) {
    XcbDisplay out;
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* c = xcb_connect(display.isEmpty() ? nullptr : name.constData(), &out.screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return out;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem && i < out.screenNumber; ++i)
        xcb_screen_next(&it);
    out.c = c;
    out.screen = it.rem ? it.data : nullptr;
    return out;
}

} // namespace glimra
