/*
 * Sends pointer and wheel input to an X server and reads back the pointer, button and key state.
 * The constructor connects and records which extensions are usable; the methods that talk to the
 * server check the connection first, and the wheel and cursor hiding check their extension too.
 * xcb only buffers requests, so the methods that change something end with a round trip or a
 * flush.
 */
#include "platform/SyntheticInput.h"
#include "platform/XcbConnect.h"
#include "platform/XcbReply.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstring>

namespace glimra {

namespace {
constexpr xcb_keysym_t escapeKeysym = 0xff1b;
}

// Owns the connection. Both flags stay false until the constructor has found the extension.
struct SyntheticInput::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    bool xtest = false;
    bool xfixes = false;

    ~Impl() {
        if (c) xcb_disconnect(c);
    }
};

SyntheticInput& SyntheticInput::shared() {
    static SyntheticInput instance;
    return instance;
}

SyntheticInput::SyntheticInput(const QString& display) : d(std::make_unique<Impl>()) {
    const XcbDisplay x = xcbConnect(display);
    d->c = x.c;
    d->screen = x.screen;
    if (!d->c) return;
    // The extension data belongs to xcb's own cache and must not be freed, unlike the replies.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->c, &xcb_test_id);
    d->xtest = ext && ext->present;
    ext = xcb_get_extension_data(d->c, &xcb_xfixes_id);
    if (ext && ext->present) {
        // Cursor hiding needs version 4; the version must be asked before any other request.
        XcbReply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(d->c, xcb_xfixes_query_version(d->c, 4, 0), nullptr));
        d->xfixes = v && v->major_version >= 4;
    }
}

SyntheticInput::~SyntheticInput() = default;

bool SyntheticInput::connected() const {
    return d->c && d->screen;
}

int SyntheticInput::rootWidth() const {
    return connected() ? d->screen->width_in_pixels : 0;
}

std::optional<QPoint> SyntheticInput::pointer() {
    if (!connected()) return std::nullopt;
    XcbReply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(d->c, xcb_query_pointer(d->c, d->screen->root), nullptr));
    if (!r) return std::nullopt;
    return QPoint(r->root_x, r->root_y);
}

bool SyntheticInput::warpPointer(const QPoint& root) {
    if (!connected()) return false;
    // With no source window the move is absolute, in root coordinates, which the protocol carries
    // as 16-bit numbers.
    xcb_warp_pointer(d->c, XCB_NONE, d->screen->root, 0, 0, 0, 0, int16_t(root.x()), int16_t(root.y()));
    // A round trip, so that the warp has happened before the next event is sent or read.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(d->c, xcb_get_input_focus(d->c), nullptr));
    return bool(sync);
}

bool SyntheticInput::scrollWheel(int notches, bool horizontal) {
    if (!connected() || !d->xtest) return false;
    if (notches == 0) return true;
    // X has no wheel events, only buttons: 4 and 5 for up and down, 6 and 7 for left and right. So
    // -3 vertical notches become three presses and releases of button 5.
    const uint8_t button = horizontal ? (notches < 0 ? 7 : 6) : (notches < 0 ? 5 : 4);
    for (int i = 0, n = notches < 0 ? -notches : notches; i < n; ++i) {
        xcb_test_fake_input(d->c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(d->c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // The reply comes after the server has handled the events queued above; a null one means the
    // round trip failed.
    XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(d->c, xcb_get_input_focus(d->c), nullptr));
    return bool(sync);
}

std::optional<SyntheticInput::InputState> SyntheticInput::state() {
    if (!connected()) return std::nullopt;
    // Both requests go out before either reply is awaited: this costs one round trip and keeps the
    // two readings close together.
    const xcb_query_pointer_cookie_t pc = xcb_query_pointer(d->c, d->screen->root);
    const xcb_query_keymap_cookie_t kc = xcb_query_keymap(d->c);
    XcbReply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(d->c, pc, nullptr));
    XcbReply<xcb_query_keymap_reply_t> k(xcb_query_keymap_reply(d->c, kc, nullptr));
    if (!p || !k) return std::nullopt;
    InputState s;
    // The mask holds the modifier keys as well as the pointer buttons.
    s.buttons = p->mask;
    std::memcpy(s.keys.data(), k->keys, s.keys.size());
    return s;
}

bool SyntheticInput::setCursorHidden(bool hidden) {
    if (!connected() || !d->xfixes) return false;
    // Asking for the current state again sends nothing, so hides and shows stay paired.
    if (hidden == cursorHidden) return true;
    if (hidden)
        xcb_xfixes_hide_cursor(d->c, d->screen->root);
    else
        xcb_xfixes_show_cursor(d->c, d->screen->root);
    cursorHidden = hidden;
    // No reply is awaited here, so without the flush the request could sit in the buffer.
    xcb_flush(d->c);
    return true;
}

// Looks the key up in the current keyboard mapping. 0 means none was found; real X keycodes start
// at 8.
int SyntheticInput::escapeKeycode() {
    if (!connected()) return 0;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(d->c);
    if (!symbols) return 0;
    int code = 0;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, escapeKeysym)) {
        // Several keys may carry the symbol; the first is taken. The list is the caller's to free.
        code = codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return code;
}

} // namespace glimra
