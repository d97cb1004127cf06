#include "platform/ScreenGrabber.h"

#include "platform/XcbConnect.h"
#include "platform/XcbReply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegion>
#include <QThread>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace glimra {

namespace {

template <class T> using Reply = XcbReply<T>;

// X pads 24-bit pixels to 32 with a byte of no meaning; QImage's RGB32 wants it 0xff.
void setOpaque(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0, w = image.width(); x < w; ++x)
            row[x] |= 0xff000000u;
    }
}

} // namespace

namespace {

// A whole-screen image made ahead of the grab that fills it. A new screen-sized buffer costs
// several milliseconds of page faults on first touch; here that happens off the capture's path.
struct Spare {
    std::mutex lock;
    QImage image;

    static void refill(const std::shared_ptr<Spare>& spare, QSize size) {
        {
            std::scoped_lock guard(spare->lock);
            if (spare->image.size() == size) return;
        }
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull()) return;
        image.fill(0xff000000u);
        std::scoped_lock guard(spare->lock);
        spare->image = std::move(image);
    }

    static void refillLater(const std::shared_ptr<Spare>& spare, QSize size) {
        std::thread([spare, size] { refill(spare, size); }).detach();
    }

    QImage take(QSize size) {
        std::scoped_lock guard(lock);
        return image.size() == size ? std::exchange(image, QImage()) : QImage();
    }
};

} // namespace

struct ScreenGrabber::Impl {
    // Shared with the thread that refills it, which may outlive this object at exit.
    std::shared_ptr<Spare> spare = std::make_shared<Spare>();
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    bool shm = false;
    bool xfixes = false;
    bool composite = false;
    bool damage = false;
    uint8_t damageEvent = 0;
    bool usableVisual = false;

    ~Impl() {
        if (c) {
            releaseShm();
            xcb_disconnect(c);
        }
    }

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> r(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Z-pixmap bytes of a drawable, 32 bits per pixel.
    QImage getImage(xcb_drawable_t drawable, const QRect& r, bool hasAlpha) {
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(r.x()),
                                              int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u),
                                &e));
        std::free(e);
        if (!reply) return {};
        const int length = xcb_get_image_data_length(reply.p);
        if (length < r.width() * r.height() * 4) return {};
        QImage image(r.size(), hasAlpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (image.isNull()) return {};
        const uint8_t* src = xcb_get_image_data(reply.p);
        const int rowBytes = r.width() * 4;
        for (int y = 0; y < r.height(); ++y)
            std::memcpy(image.scanLine(y), src + y * rowBytes, size_t(rowBytes));
        if (!hasAlpha) setOpaque(image);
        return image;
    }

    // One segment, attached on both sides, reused while it is large enough: a fresh segment
    // costs the server a page fault per page on every grab.
    int shmId = -1;
    void* shmAddress = nullptr;
    size_t shmSize = 0;
    xcb_shm_seg_t shmSeg = 0;

    void releaseShm() {
        if (!shmAddress) return;
        xcb_shm_detach(c, shmSeg);
        xcb_flush(c);
        shmdt(shmAddress);
        shmAddress = nullptr;
        shmSize = 0;
    }

    bool ensureShm(size_t size) {
        if (shmAddress && shmSize >= size) return true;
        releaseShm();
        shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmId < 0) return false;
        void* address = shmat(shmId, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(shmId, IPC_RMID, nullptr);
            return false;
        }
        shmSeg = xcb_generate_id(c);
        xcb_generic_error_t* e = xcb_request_check(c, xcb_shm_attach_checked(c, shmSeg, uint32_t(shmId), 0));
        // Marked for removal once attached on both sides: it goes away with the last detach,
        // even if this process dies.
        shmctl(shmId, IPC_RMID, nullptr);
        if (e) {
            std::free(e);
            shmdt(address);
            return false;
        }
        shmAddress = address;
        shmSize = size;
        return true;
    }

    // The child of the root that holds `window` (its frame under a window manager).
    xcb_window_t topLevel(xcb_window_t window) {
        xcb_window_t top = window;
        for (;;) {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
            if (!tree || tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) break;
            top = tree->parent;
        }
        return top;
    }

    // A top-level window's outer rectangle on the root; empty when it is gone.
    QRect outerRect(xcb_window_t w) {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        if (!g) return {};
        return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
    }

    // What of `top` the screen does not show: the parts under mapped windows stacked above it
    // and the parts beyond the root. Relative to the window's outer corner.
    QRegion hiddenPart(xcb_window_t top, const QRect& outer) {
        QRegion hidden =
            QRegion(outer) - QRegion(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr));
        if (!tree) return hidden.translated(-outer.topLeft());
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        const int n = xcb_query_tree_children_length(tree.p);
        int at = 0;
        while (at < n && children[at] != top)
            ++at;
        // Children run bottom to top: ask about every window above at once, then read.
        std::vector<xcb_get_window_attributes_cookie_t> attrs;
        std::vector<xcb_get_geometry_cookie_t> geometry;
        for (int i = at + 1; i < n; ++i) {
            attrs.push_back(xcb_get_window_attributes(c, children[i]));
            geometry.push_back(xcb_get_geometry(c, children[i]));
        }
        for (size_t i = 0; i < attrs.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs[i], nullptr));
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry[i], nullptr));
            if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE ||
                a->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            hidden += QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width)
                          .intersected(outer);
        }
        return hidden.translated(-outer.topLeft());
    }

    // Whether this process draws `window` (_NET_WM_PID), so that it must paint while we wait.
    bool ours(xcb_window_t window) {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr));
        return r && r->format == 32 && xcb_get_property_value_length(r.p) == 4 &&
               *static_cast<const uint32_t*>(xcb_get_property_value(r.p)) == uint32_t(getpid());
    }

    // The pixels of `top` alone while nothing else keeps a copy of them. Redirected for a moment,
    // the window draws into a pixmap of its own: the server exposes what was hidden, the program
    // paints it again, and Damage reports that paint. A program that does not repaint in time
    // leaves its background or what the screen showed there. Null when the redirect is refused.
    QImage isolated(xcb_window_t top, const QRect& outer, const QRegion& hidden, bool paintHere) {
        const xcb_damage_damage_t dmg = xcb_generate_id(c);
        xcb_damage_create(c, dmg, top, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_generic_error_t* e = xcb_request_check(
            c, xcb_composite_redirect_window_checked(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (e) {
            std::free(e);
            xcb_damage_destroy(c, dmg);
            xcb_flush(c);
            return {};
        }
        // What is reported by now the server painted itself (window backgrounds) while it
        // redirected: that is not yet the program's picture.
        QRegion background;
        const auto readDamage = [&](QRegion& into) {
            bool any = false;
            while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
                if ((ev->response_type & 0x7f) == damageEvent + XCB_DAMAGE_NOTIFY) {
                    const auto* n = reinterpret_cast<xcb_damage_notify_event_t*>(ev);
                    if (n->damage == dmg) {
                        into += QRect(n->area.x, n->area.y, n->area.width, n->area.height);
                        any = true;
                    }
                }
                std::free(ev);
            }
            return any;
        };
        readDamage(background);
        QRegion painted;
        QElapsedTimer clock, quiet;
        clock.start();
        quiet.start();
        constexpr int kRepaintMs = 3000; // a loaded machine may be slow to repaint
        // A program paints in bursts: wait for the last one, longer where the server's
        // background may still stand for a picture the program has yet to draw.
        const int quietMs = background.isEmpty() ? 80 : 200;
        constexpr int kSettleMs = 600;
        qint64 coveredAt = -1;
        for (;;) {
            if (readDamage(painted)) quiet.restart();
            if (xcb_connection_has_error(c)) break;
            if (coveredAt < 0 && !painted.isEmpty() && (hidden - painted - background).isEmpty())
                coveredAt = clock.elapsed();
            if (coveredAt >= 0 && (quiet.elapsed() >= quietMs || clock.elapsed() - coveredAt >= kSettleMs))
                break;
            if (coveredAt < 0 && clock.elapsed() >= kRepaintMs) break;
            if (paintHere)
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        QImage image;
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        e = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, top, pixmap));
        if (!e) {
            Reply<xcb_get_geometry_reply_t> g(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap), nullptr));
            // Opaque as the screen shows it: without a compositor no window is see-through.
            if (g && (g->depth == 32 || g->depth == 24) && g->width == outer.width() &&
                g->height == outer.height())
                image = getImage(pixmap, QRect(0, 0, g->width, g->height), false);
            xcb_free_pixmap(c, pixmap);
        }
        std::free(e);
        xcb_composite_unredirect_window(c, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        xcb_damage_destroy(c, dmg);
        xcb_flush(c);
        return image;
    }

    QImage shmImage(xcb_drawable_t drawable, const QRect& r) {
        const size_t size = size_t(r.width()) * size_t(r.height()) * 4;
        if (!ensureShm(size)) return {};
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                              uint16_t(r.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg, 0),
            &e));
        std::free(e);
        if (!reply) return {};
        QImage image = spare->take(r.size());
        const bool fromSpare = !image.isNull();
        if (!fromSpare) image = QImage(r.size(), QImage::Format_RGB32);
        if (image.isNull()) return {};
        if (fromSpare) Spare::refillLater(spare, r.size());
        // Copy out and make the pad byte opaque in one pass.
        const auto* src = static_cast<const quint32*>(shmAddress);
        for (int y = 0; y < r.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            const quint32* from = src + size_t(y) * size_t(r.width());
            for (int x = 0, w = r.width(); x < w; ++x)
                row[x] = from[x] | 0xff000000u;
        }
        return image;
    }
};

ScreenGrabber& ScreenGrabber::shared() {
    static ScreenGrabber instance;
    return instance;
}

ScreenGrabber::ScreenGrabber(const QString& display, bool useShm) : d(std::make_unique<Impl>()) {
    const XcbDisplay x = xcbConnect(display);
    d->c = x.c;
    d->screen = x.screen;
    d->screenNumber = x.screenNumber;
    if (!d->c) {
        error = QStringLiteral("Can't connect to the X display");
        return;
    }
    if (!d->screen) {
        error = QStringLiteral("The X display has no screen");
        return;
    }
    // Only 24/32-bit TrueColor roots with 32-bit pixels are read as they come.
    for (auto f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(d->c)); f.rem; xcb_format_next(&f))
        if (f.data->depth == d->screen->root_depth && f.data->bits_per_pixel == 32) d->usableVisual = true;
    if (d->screen->root_depth < 24) d->usableVisual = false;

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(d->c, &xcb_shm_id);
    if (useShm && ext && ext->present) {
        Reply<xcb_shm_query_version_reply_t> v(
            xcb_shm_query_version_reply(d->c, xcb_shm_query_version(d->c), nullptr));
        d->shm = bool(v);
    }
    ext = xcb_get_extension_data(d->c, &xcb_xfixes_id);
    if (ext && ext->present) {
        Reply<xcb_xfixes_query_version_reply_t> v(
            xcb_xfixes_query_version_reply(d->c, xcb_xfixes_query_version(d->c, 4, 0), nullptr));
        d->xfixes = bool(v);
    }
    ext = xcb_get_extension_data(d->c, &xcb_composite_id);
    if (ext && ext->present) {
        Reply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(d->c, xcb_composite_query_version(d->c, 0, 2), nullptr));
        d->composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    ext = xcb_get_extension_data(d->c, &xcb_damage_id);
    if (ext && ext->present) {
        Reply<xcb_damage_query_version_reply_t> v(
            xcb_damage_query_version_reply(d->c, xcb_damage_query_version(d->c, 1, 1), nullptr));
        d->damage = bool(v);
        d->damageEvent = ext->first_event;
    }
}

ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::connected() const {
    return d->c && d->screen;
}
bool ScreenGrabber::hasShm() const {
    return connected() && d->shm;
}

QRect ScreenGrabber::rootRect() const {
    if (!connected()) return {};
    return QRect(0, 0, d->screen->width_in_pixels, d->screen->height_in_pixels);
}

void ScreenGrabber::prepare() {
    const QRect root = rootRect();
    const size_t size = size_t(root.width()) * size_t(root.height()) * 4;
    if (!connected() || !d->shm || root.isEmpty() || !d->ensureShm(size)) return;
    // The server maps the segment lazily too: one grab into it has both sides fault their
    // pages in now. Its pixels are wiped at once and never leave the segment.
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        d->c,
        xcb_shm_get_image(d->c, d->screen->root, 0, 0, uint16_t(root.width()), uint16_t(root.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, d->shmSeg, 0),
        &e));
    std::free(e);
    std::memset(d->shmAddress, 0, size);
    Spare::refillLater(d->spare, root.size());
}

QImage ScreenGrabber::grab(const QRect& rect, Method method) {
    if (!connected()) {
        error = QStringLiteral("Can't connect to the X display");
        return {};
    }
    if (!d->usableVisual) {
        error = QStringLiteral("Unsupported screen depth %1").arg(d->screen->root_depth);
        return {};
    }
    const QRect r = rect.normalized().intersected(rootRect());
    if (r.isEmpty()) {
        error = QStringLiteral("The rectangle is not on the screen");
        return {};
    }
    QImage image;
    if (method != Method::GetImage && d->shm) image = d->shmImage(d->screen->root, r);
    if (image.isNull() && method != Method::Shm) image = d->getImage(d->screen->root, r, false);
    if (image.isNull()) error = QStringLiteral("The screen grab failed");
    return image;
}

std::optional<ScreenGrabber::Cursor> ScreenGrabber::cursor() {
    if (!connected() || !d->xfixes) return std::nullopt;
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(d->c, xcb_xfixes_get_cursor_image(d->c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return std::nullopt;
    const int n = xcb_xfixes_get_cursor_image_cursor_image_length(r.p);
    if (n < r->width * r->height) return std::nullopt;
    QImage image(r->width, r->height, QImage::Format_ARGB32_Premultiplied);
    const uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(r.p);
    for (int y = 0; y < r->height; ++y)
        std::memcpy(image.scanLine(y), src + y * r->width, size_t(r->width) * 4);
    return Cursor{image, QPoint(r->x, r->y), QPoint(r->xhot, r->yhot)};
}

QImage ScreenGrabber::grabWithCursor(const QRect& rect) {
    QImage image = grab(rect);
    if (image.isNull()) return image;
    if (auto c = cursor()) {
        const QRect r = rect.normalized().intersected(rootRect());
        QPainter p(&image);
        p.drawImage(c->position - c->hotspot - r.topLeft(), c->image);
    }
    return image;
}

QImage ScreenGrabber::grabWindow(quint32 window, const QRect& frame) {
    if (!connected()) {
        error = QStringLiteral("Can't connect to the X display");
        return {};
    }
    // The window must still exist: a window closed since it was listed gives nothing.
    xcb_generic_error_t* e = nullptr;
    Reply<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(d->c, xcb_get_window_attributes(d->c, window), &e));
    std::free(e);
    if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
        error = QStringLiteral("The window is gone or not shown");
        return {};
    }
    if (!d->composite) return grab(frame);
    const xcb_window_t top = d->topLevel(window);
    const QByteArray cm = "_NET_WM_CM_S" + QByteArray::number(d->screenNumber);
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(d->c, xcb_get_selection_owner(d->c, d->atom(cm.constData())), nullptr));
    if (owner && owner->owner != XCB_WINDOW_NONE) {
        // The compositor keeps the frame's pixels off screen; its copy holds the real alpha.
        const xcb_pixmap_t pixmap = xcb_generate_id(d->c);
        e = xcb_request_check(d->c, xcb_composite_name_window_pixmap_checked(d->c, top, pixmap));
        if (!e) {
            Reply<xcb_get_geometry_reply_t> g(
                xcb_get_geometry_reply(d->c, xcb_get_geometry(d->c, pixmap), nullptr));
            QImage image;
            if (g && (g->depth == 32 || g->depth == 24))
                image = d->getImage(pixmap, QRect(0, 0, g->width, g->height), g->depth == 32);
            xcb_free_pixmap(d->c, pixmap);
            xcb_flush(d->c);
            if (!image.isNull()) return image;
        }
        std::free(e);
        return grab(frame);
    }
    // No compositor: the screen shows the window only where nothing lies over it.
    const QRect outer = d->outerRect(top);
    if (outer.isEmpty() || !d->damage || !d->usableVisual) return grab(frame);
    const QRegion hidden = d->hiddenPart(top, outer);
    const QRect wanted = frame.intersected(outer);
    if (hidden.intersected(wanted.translated(-outer.topLeft())).isEmpty()) return grab(frame);
    // A window of our own repaints only if its thread runs events meanwhile.
    QCoreApplication* app = QCoreApplication::instance();
    const bool paintHere = app && app->thread() == QThread::currentThread() && d->ours(window);
    const QImage image = d->isolated(top, outer, hidden, paintHere);
    if (image.isNull()) return grab(frame);
    return wanted.isEmpty() ? image : image.copy(wanted.translated(-outer.topLeft()));
}

QImage ScreenGrabber::rootPixmap() {
    if (!connected()) return {};
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        const xcb_atom_t prop = d->atom(name);
        if (prop == XCB_ATOM_NONE) continue;
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            d->c, xcb_get_property(d->c, 0, d->screen->root, prop, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.p) < 4) continue;
        const xcb_pixmap_t pixmap = *static_cast<const uint32_t*>(xcb_get_property_value(r.p));
        xcb_generic_error_t* e = nullptr;
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(d->c, xcb_get_geometry(d->c, pixmap), &e));
        std::free(e);
        if (!g || g->depth != d->screen->root_depth || !d->usableVisual) continue;
        QImage image = d->getImage(pixmap, QRect(0, 0, g->width, g->height), false);
        if (!image.isNull()) return image;
    }
    return {};
}

} // namespace glimra
