/*
 * Lists the windows an X11 window manager looks after and sends it requests about single windows,
 * over one XCB connection. Reading starts at properties of the root window: these name the managed
 * clients, the server's window tree puts them in order, and each client is then queried for its
 * details. Lookups by number or by point search such a freshly built list, so results are
 * snapshots and a window may vanish between two queries. Only atoms are kept between calls. The
 * connection and screen must both be set before a request goes out.
 */
#include "platform/WindowList.h"
#include "platform/XcbConnect.h"
#include "platform/XcbReply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace glimra {

namespace {

template <class T> using Reply = XcbReply<T>;

} // namespace

// Owns the connection. The screen points into data that belongs to it, so it must not be used
// after the disconnect.
struct WindowList::Impl {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    std::map<std::string, xcb_atom_t> atoms;

    ~Impl() {
        if (c) xcb_disconnect(c);
    }

    xcb_atom_t atom(const char* name) {
        auto it = atoms.find(name);
        if (it != atoms.end()) return it->second;
        // The 0 lets the server create a name it doesn't know yet, so an atom no program has used
        // is still valid and simply matches nothing. Each name found in the map saves a round
        // trip.
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr));
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        atoms[name] = a;
        return a;
    }

    // The raw value of a property; empty when absent or of another type.
    QByteArray property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, uint32_t longs = 4096) {
        xcb_generic_error_t* e = nullptr;
        // The length counts 4-byte units: the default of 4096 reads at most 16384 bytes, and a
        // longer value is cut there. A property of another type comes back with its real type but
        // no bytes, hence also empty.
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, longs), &e));
        std::free(e);
        if (!r || r->type == XCB_ATOM_NONE) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(r.p)),
                          xcb_get_property_value_length(r.p));
    }

    QList<uint32_t> cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
        const QByteArray v = property(w, atom(name), type);
        // Only whole 32-bit values count: 10 bytes give two. Copying avoids reading the byte
        // buffer through a pointer of another type.
        QList<uint32_t> out(v.size() / 4);
        if (!out.isEmpty()) std::memcpy(out.data(), v.constData(), size_t(out.size()) * 4);
        return out;
    }

    // Each child of the root by its place in the server's stacking, 0 at the bottom.
    std::map<uint32_t, int> stackingHeights() {
        std::map<uint32_t, int> out;
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
        // With an empty map every client later gets the same height, so the sort leaves them in
        // the order of the window manager's list.
        if (!tree) return out;
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        const int n = xcb_query_tree_children_length(tree.p);
        for (int i = 0; i < n; ++i)
            out[children[i]] = i;
        return out;
    }

    // The child of the root that holds each window: the window manager's frame around it, or
    // the window itself where nothing reparented it. One round of requests per level.
    std::map<uint32_t, uint32_t> topLevels(const QList<uint32_t>& windows) {
        std::map<uint32_t, uint32_t> out;
        // Pairs each client with the ancestor reached so far. For client w inside frame f, the
        // first level finds parent f and carries on with (w, f); the second finds the root as
        // parent of f and records f for w.
        std::vector<std::pair<uint32_t, xcb_window_t>> walking;
        for (uint32_t w : windows)
            walking.emplace_back(w, w);
        // A client nested deeper than 16 levels gets no entry and is sorted as if the tree did not
        // show it.
        for (int level = 0; level < 16 && !walking.empty(); ++level) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            cookies.reserve(walking.size());
            for (const auto& [client, at] : walking)
                cookies.push_back(xcb_query_tree(c, at));
            std::vector<std::pair<uint32_t, xcb_window_t>> next;
            // Replies are collected only after the whole level was asked, so a level waits about
            // one round trip instead of one per window. Cookie i belongs to entry i of walking, so
            // the two must stay in step.
            for (size_t i = 0; i < walking.size(); ++i) {
                xcb_generic_error_t* e = nullptr;
                Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, cookies[i], &e));
                std::free(e);
                if (!r) continue; // gone
                if (r->parent == screen->root || r->parent == XCB_WINDOW_NONE)
                    out[walking[i].first] = walking[i].second;
                else
                    next.emplace_back(walking[i].first, r->parent);
            }
            walking = std::move(next);
        }
        return out;
    }

    std::optional<WindowInfo> info(xcb_window_t w, bool onScreenOnly) {
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_get_window_attributes_reply_t> attrs(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), &e));
        std::free(e);
        if (!attrs) return std::nullopt; // gone since it was listed
        WindowInfo wi;
        wi.number = w;
        const QList<uint32_t> state = cardinals(w, "_NET_WM_STATE", XCB_ATOM_ATOM);
        // A window manager may keep a minimised window mapped and only mark it hidden, so the map
        // state alone is not enough.
        const bool hidden = state.contains(atom("_NET_WM_STATE_HIDDEN"));
        wi.onScreen = attrs->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
        // Leaves before the remaining queries, each of which waits for the server.
        if (onScreenOnly && !wi.onScreen) return std::nullopt;

        QByteArray name = property(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        wi.name = name.isEmpty() ? QString::fromLatin1(property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
                                 : QString::fromUtf8(name);
        const QByteArray wmClass = property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        // The property holds two strings, each ended by a zero byte: "term\0Term\0" splits into
        // "term", "Term" and an empty piece, and the second, the class, is taken.
        const QList<QByteArray> parts = wmClass.split('\0');
        wi.ownerName = parts.size() > 1 ? QString::fromLocal8Bit(parts.at(1)) : QString();

        const QList<uint32_t> types = cardinals(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        // The first match wins and the type goes before the state: a dock that is also kept above
        // gets 20, not 3. Windows matching none stay at 0, the layer windowAt() looks for.
        int layer = 0;
        if (types.contains(atom("_NET_WM_WINDOW_TYPE_DESKTOP"))) {
            layer = -1000;
            wi.desktop = true;
        } else if (types.contains(atom("_NET_WM_WINDOW_TYPE_DOCK"))) {
            layer = 20;
        } else if (types.contains(atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"))) {
            layer = 25;
        } else if (state.contains(atom("_NET_WM_STATE_ABOVE"))) {
            layer = 3;
        } else if (state.contains(atom("_NET_WM_STATE_BELOW"))) {
            layer = -1;
        }
        wi.layer = layer;

        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        // Geometry is relative to the parent, which may be a frame, so the position comes from
        // translating the window's own origin to the root.
        Reply<xcb_translate_coordinates_reply_t> t(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr));
        if (g && t) {
            QRect r(t->dst_x, t->dst_y, g->width, g->height);
            const QList<uint32_t> ext = cardinals(w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
            // The extents come as left, right, top, bottom. A client of 800x600 at (100, 130) with
            // extents 2, 2, 30, 2 becomes 804x632 at (98, 100).
            if (ext.size() == 4) r.adjust(-int(ext[0]), -int(ext[2]), int(ext[1]), int(ext[3]));
            wi.bounds = r;
            // left, right, top, bottom, as the frame extents
            const QList<uint32_t> gtk = cardinals(w, "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
            // Margins that would leave no width or height are ignored. QMargins takes left, top,
            // right, bottom, hence the changed index order; the bounds themselves still include
            // the shadow.
            if (gtk.size() == 4 && int(gtk[0] + gtk[1]) < r.width() && int(gtk[2] + gtk[3]) < r.height())
                wi.shadow = QMargins(int(gtk[0]), int(gtk[2]), int(gtk[1]), int(gtk[3]));
        }
        const QList<uint32_t> opacity = cardinals(w, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL);
        // The full 32-bit range maps to 0.0 to 1.0; a window without the property counts as
        // opaque.
        wi.alpha = opacity.isEmpty() ? 1.0 : double(opacity.first()) / double(0xffffffffu);
        return wi;
    }
};

WindowList& WindowList::shared() {
    static WindowList instance;
    return instance;
}

WindowList::WindowList(const QString& display) : d(std::make_unique<Impl>()) {
    const XcbDisplay x = xcbConnect(display);
    d->c = x.c;
    d->screen = x.screen;
}

// Defined here because destroying the Impl needs its complete type.
WindowList::~WindowList() = default;

bool WindowList::connected() const {
    return d->c && d->screen;
}

QList<WindowInfo> WindowList::windows(bool onScreenOnly) {
    QList<WindowInfo> out;
    if (!connected()) return out;
    QList<uint32_t> clients = d->cardinals(d->screen->root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (clients.isEmpty()) clients = d->cardinals(d->screen->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    // The lists say which windows are managed, not reliably in which order: window managers
    // keep the stacking list either way round, and some leave it behind a raise. The server's
    // own order of the root's children (bottom to top) is the one the screen shows.
    const std::map<uint32_t, int> height = d->stackingHeights();
    // The root's children are often frames rather than clients, so a client's height has to be
    // looked up through its top-level window.
    const std::map<uint32_t, uint32_t> top = d->topLevels(clients);
    auto heightOf = [&](uint32_t client) {
        const auto t = top.find(client);
        if (t == top.end()) return -1;
        const auto h = height.find(t->second);
        return h == height.end() ? -1 : h->second;
    };
    // Front first; a window the tree does not show (gone meanwhile) keeps its place behind.
    std::stable_sort(clients.begin(), clients.end(),
                     [&](uint32_t a, uint32_t b) { return heightOf(a) > heightOf(b); });
    for (uint32_t client : clients)
        if (auto wi = d->info(client, onScreenOnly)) out.append(*wi);
    return out;
}

std::optional<WindowInfo> WindowList::window(quint32 number) {
    if (!connected()) return std::nullopt;
    // Searches on-screen windows only: a minimised or unmapped window is not found even if its
    // number is valid.
    for (const WindowInfo& wi : windows(true))
        if (wi.number == number) return wi;
    return std::nullopt;
}

quint32 WindowList::activeWindow() {
    if (!connected()) return 0;
    const QList<uint32_t> v = d->cardinals(d->screen->root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    // 0 stands for no active window, whether the property is missing or holds 0 itself.
    return v.isEmpty() ? 0 : v.first();
}

bool WindowList::requestActivation(quint32 window, int source) {
    if (!connected() || !window) return false;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = d->atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = uint32_t(source);
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(d->c, 0, d->screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    // True means the request was sent, not that the window manager granted it.
    return xcb_flush(d->c) > 0;
}

bool WindowList::showOnAllDesktops(quint32 window) {
    if (!connected() || !window) return false;
    constexpr uint32_t allDesktops = 0xFFFFFFFF;
    const xcb_atom_t desktop = d->atom("_NET_WM_DESKTOP");
    // The property serves a window that is not managed yet, as the window manager can read it when
    // the window is mapped; the message below asks for the change on one already managed.
    xcb_change_property(d->c, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = desktop;
    ev.data.data32[0] = allDesktops;
    ev.data.data32[1] = 2;
    xcb_send_event(d->c, 0, d->screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ev));
    return xcb_flush(d->c) > 0;
}

std::optional<WindowInfo> WindowList::windowAt(const QPoint& point) {
    // The list runs front to back, so the first hit is the topmost. Windows on other layers are
    // skipped, not treated as cover: a point on a dock can return the ordinary window beneath it.
    for (const WindowInfo& wi : windows(true))
        if (wi.layer == 0 && wi.bounds && wi.bounds->contains(point)) return wi;
    return std::nullopt;
}

} // namespace glimra
