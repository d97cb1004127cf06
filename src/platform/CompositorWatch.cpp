/*
 * Keeps one cached flag for whether a compositing manager owns the screen's selection. The
 * constructor asks once, then has XFixes report ownership changes on a private X connection; a
 * socket notifier wakes readEvents(), which asks again and signals only a real change. Shaping a
 * window just reads the flag.
 */
#include "platform/CompositorWatch.h"

#include "platform/XcbConnect.h"
#include "platform/XcbReply.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QSocketNotifier>
#include <QWidget>

#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace glimra {

struct CompositorWatch::Impl {
    XcbDisplay x;
    xcb_atom_t selection = XCB_NONE;
    uint8_t fixesEvent = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

CompositorWatch& CompositorWatch::shared() {
    static CompositorWatch* watch = new CompositorWatch(); // lives with the process's X session
    return *watch;
}

CompositorWatch::CompositorWatch() : impl(new Impl) {
    // Other Qt platforms (offscreen tests) compose windows themselves.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        // Nothing is watched on this path, so the flag stays true and changed() is never emitted.
        composited = true;
        return;
    }
    impl->x = xcbConnect();
    xcb_connection_t* c = impl->x.c;
    // From here on, each early return leaves the flag at its last value, with no notifier to
    // update it.
    if (!c || !impl->x.screen) return;
    // Screen 0 gives "_NET_WM_CM_S0". The atom is created if it does not exist yet, so a manager
    // that starts later can still be noticed.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(impl->x.screenNumber);
    XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom) return;
    impl->selection = atom->atom;
    composited = queryOwner();
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!fixes || !fixes->present) return;
    // XFixes expects a client to negotiate the version before it sends other requests of the
    // extension.
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!version) return;
    impl->fixesEvent = fixes->first_event;
    xcb_window_t window = xcb_generate_id(c);
    // An unmapped input-only window that serves just as the address for the selection events.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, impl->x.screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, window, impl->selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The requests sit in xcb's buffer until flushed, and no later call here would send them.
    xcb_flush(c);
    impl->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(impl->notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

CompositorWatch::~CompositorWatch() {
    // The notifier watches the connection's file descriptor, so it must go before the disconnect
    // closes it.
    impl->notifier.reset();
    if (impl->x.c) xcb_disconnect(impl->x.c);
    delete impl;
}

void CompositorWatch::shapeRounded(QWidget& window, const QRectF& rect, double radius) const {
    if (composited) {
        if (!window.mask().isEmpty()) window.clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    // The mask is in whole pixels and is not renewed on its own: call this again after a resize or
    // after changed().
    window.setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool CompositorWatch::queryOwner() {
    xcb_connection_t* c = impl->x.c;
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, impl->selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void CompositorWatch::readEvents() {
    bool seen = false;
    // Drains the queue, because one wake-up can stand for several events; a single query
    // afterwards covers them all.
    while (xcb_generic_event_t* event = xcb_poll_for_event(impl->x.c)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        if ((event->response_type & 0x7f) == impl->fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) seen = true;
        std::free(event);
    }
    if (!seen) return;
    const bool now = queryOwner();
    // One manager replacing another can leave the answer the same, and then no signal goes out.
    if (now == composited) return;
    composited = now;
    Q_EMIT changed(composited);
}

} // namespace glimra
