/*
 * Listens for raw button presses on an X connection of its own and turns them into Qt signals. A
 * socket notifier wakes the handler when the connection has data; the handler drains the event
 * queue, sums up what it found and then emits. An open display is what marks the watch as running.
 */
#include "platform/PointerPressWatch.h"

#include <QSocketNotifier>

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace glimra {

struct PointerPressWatch::Impl {
    Display* display = nullptr;
    int opcode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

PointerPressWatch::PointerPressWatch(QObject* parent) : QObject(parent), impl(std::make_unique<Impl>()) {}

PointerPressWatch::~PointerPressWatch() {
    stop();
}

bool PointerPressWatch::running() const {
    return impl->display != nullptr;
}

bool PointerPressWatch::start() {
    if (impl->display) return true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int event = 0, error = 0;
    int major = 2, minor = 2; // from 2.1 on, raw events arrive even while another client grabs
    if (!XQueryExtension(display, "XInputExtension", &impl->opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask;
    // Master devices only, so that a click is not reported a second time by the physical device
    // behind it.
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // The selection would otherwise wait in Xlib's output buffer, and no event would come to wake
    // the notifier.
    XFlush(display);
    impl->display = display;
    impl->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connect(impl->notifier.get(), &QSocketNotifier::activated, this, [this] {
        bool press = false;
        int notches = 0;
        // Drains the queue completely: events that Xlib has already read from the socket would not
        // trigger the notifier again.
        while (impl->display && XPending(impl->display)) {
            XEvent ev;
            XNextEvent(impl->display, &ev);
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != impl->opcode) continue;
            if (!XGetEventData(impl->display, cookie)) continue;
            if (cookie->evtype == XI_RawButtonPress) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (raw->detail >= 1 && raw->detail <= 3) press = true; // 4 to 7 are wheel steps
                if (raw->detail == 4) notches -= 1;
                if (raw->detail == 5) notches += 1;
            }
            XFreeEventData(impl->display, cookie);
        }
        // Several presses in one batch give a single signal. Wheel steps add up, so two of button
        // 5 and one of button 4 emit wheeled(1), and equal numbers cancel out.
        if (press) Q_EMIT pressed();
        if (notches != 0) Q_EMIT wheeled(notches);
    });
    return true;
}

void PointerPressWatch::stop() {
    // The notifier goes first because it watches the descriptor that closing the display
    // invalidates.
    impl->notifier.reset();
    if (impl->display) XCloseDisplay(impl->display);
    impl->display = nullptr;
}

} // namespace glimra
