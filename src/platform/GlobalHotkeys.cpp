#include "platform/GlobalHotkeys.h"

#include "platform/UserDefaults.h"
#include "platform/XcbConnect.h"

#include <QSocketNotifier>
#include <QVariantMap>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <utility>

namespace glimra {

namespace {

// Key code -> X keysym, for the keys a shortcut can use.
constexpr std::pair<int, unsigned> keysyms[] = {
    {0, 'a'},      {1, 's'},      {2, 'd'},      {3, 'f'},      {4, 'h'},      {5, 'g'},      {6, 'z'},
    {7, 'x'},      {8, 'c'},      {9, 'v'},      {11, 'b'},     {12, 'q'},     {13, 'w'},     {14, 'e'},
    {15, 'r'},     {16, 'y'},     {17, 't'},     {18, '1'},     {19, '2'},     {20, '3'},     {21, '4'},
    {22, '6'},     {23, '5'},     {24, '='},     {25, '9'},     {26, '7'},     {27, '-'},     {28, '8'},
    {29, '0'},     {30, ']'},     {31, 'o'},     {32, 'u'},     {33, '['},     {34, 'i'},     {35, 'p'},
    {36, 0xff0d},  {37, 'l'},     {38, 'j'},     {39, '\''},    {40, 'k'},     {41, ';'},     {42, '\\'},
    {43, ','},     {44, '/'},     {45, 'n'},     {46, 'm'},     {47, '.'},     {48, 0xff09},  {49, ' '},
    {50, '`'},     {51, 0xff08},  {53, 0xff1b},  {65, 0xffae},  {67, 0xffaa},  {69, 0xffab},  {71, 0xff0b},
    {75, 0xffaf},  {76, 0xff8d},  {78, 0xffad},  {81, 0xffbd},  {82, 0xffb0},  {83, 0xffb1},  {84, 0xffb2},
    {85, 0xffb3},  {86, 0xffb4},  {87, 0xffb5},  {88, 0xffb6},  {89, 0xffb7},  {91, 0xffb8},  {92, 0xffb9},
    {96, 0xffc2},  {97, 0xffc3},  {98, 0xffc4},  {99, 0xffc0},  {100, 0xffc5}, {101, 0xffc6}, {103, 0xffc8},
    {105, 0xffca}, {107, 0xffcb}, {109, 0xffc7}, {111, 0xffc9}, {113, 0xffcc}, {114, 0xff63}, {115, 0xff50},
    {116, 0xff55}, {117, 0xffff}, {118, 0xffc1}, {119, 0xff57}, {120, 0xffbf}, {121, 0xff56}, {122, 0xffbe},
    {123, 0xff51}, {124, 0xff53}, {125, 0xff54}, {126, 0xff52},
};

// Caps Lock and Num Lock must not stop a shortcut from firing, so each is grabbed with them too.
constexpr uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr uint16_t numLockMask = XCB_MOD_MASK_2;
constexpr uint16_t ignoredMasks[] = {0, lockMask, numLockMask, lockMask | numLockMask};

uint16_t xModifiers(unsigned flags) {
    uint16_t m = 0;
    if (flags & GlobalHotkeys::shiftFlag) m |= XCB_MOD_MASK_SHIFT;
    if (flags & GlobalHotkeys::commandFlag) m |= XCB_MOD_MASK_CONTROL;
    if (flags & GlobalHotkeys::optionFlag) m |= XCB_MOD_MASK_1;
    if (flags & GlobalHotkeys::controlFlag) m |= XCB_MOD_MASK_4;
    return m;
}

constexpr uint8_t badAccess = 10;

} // namespace

struct GlobalHotkeys::Native {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    // What each name holds now: the X keycode and modifier mask.
    QHash<QString, std::pair<xcb_keycode_t, uint16_t>> grabs;
    QHash<xcb_keycode_t, xcb_timestamp_t> lastRelease;

    ~Native() {
        if (symbols) xcb_key_symbols_free(symbols);
        if (conn) xcb_disconnect(conn);
    }
};

QString GlobalHotkeys::Shortcut::description() const {
    QString text;
    if (modifiers & controlFlag) text += QChar(0x2303);
    if (modifiers & optionFlag) text += QChar(0x2325);
    if (modifiers & shiftFlag) text += QChar(0x21E7);
    if (modifiers & commandFlag) text += QChar(0x2318);
    const unsigned sym = keysymFor(keyCode);
    if (sym >= 0x20 && sym < 0x7f)
        text += QChar(char16_t(sym)).toUpper();
    else
        text += QChar(0xFFFD);
    return text;
}

unsigned GlobalHotkeys::keysymFor(int keyCode) {
    for (const auto& [code, sym] : keysyms)
        if (code == keyCode) return sym;
    return 0;
}

QString GlobalHotkeys::storageKey(const QString& name) {
    return QStringLiteral("KeyboardShortcuts_") + name;
}

namespace {

GlobalHotkeys* sharedHotkeys = nullptr;

} // namespace

GlobalHotkeys& GlobalHotkeys::shared() {
    if (!sharedHotkeys) sharedHotkeys = new GlobalHotkeys(UserDefaults::standard());
    return *sharedHotkeys;
}

void GlobalHotkeys::dropShared() {
    // Its connection goes with it, and the X server lets go of every key it grabbed.
    delete std::exchange(sharedHotkeys, nullptr);
}

GlobalHotkeys::GlobalHotkeys(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults(defaults), native(std::make_unique<Native>()) {
    const XcbDisplay x = xcbConnect();
    xcb_connection_t* conn = x.c;
    if (!conn) return;
    // A display without the screen it names has no root to grab keys on.
    if (!x.screen) {
        xcb_disconnect(conn);
        return;
    }
    native->conn = conn;
    native->root = x.screen->root;
    native->symbols = xcb_key_symbols_alloc(conn);
    notifier = new QSocketNotifier(xcb_get_file_descriptor(conn), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

GlobalHotkeys::~GlobalHotkeys() = default;

bool GlobalHotkeys::connected() const {
    return native->conn != nullptr;
}

void GlobalHotkeys::define(const QString& name, std::optional<Shortcut> defaultShortcut) {
    if (!order.contains(name)) order << name;
    defaultsByName.insert(name, defaultShortcut);
    regrab(name);
    Q_EMIT shortcutChanged(name);
}

void GlobalHotkeys::onKeyDown(const QString& name, std::function<void()> handler) {
    handlers.insert(name, std::move(handler));
}

std::optional<GlobalHotkeys::Shortcut> GlobalHotkeys::shortcut(const QString& name) const {
    const QString key = storageKey(name);
    if (!defaults.hasObject(key)) return defaultsByName.value(name);
    // A stored value that is not a shortcut record means "no shortcut" (the user cleared it).
    const auto record = defaults.dictionary(key);
    if (!record || !record->contains(QStringLiteral("keyCode"))) return std::nullopt;
    Shortcut s;
    s.keyCode = record->value(QStringLiteral("keyCode")).toInt();
    s.modifiers = record->value(QStringLiteral("modifiers")).toUInt();
    return s;
}

void GlobalHotkeys::setShortcut(const QString& name, std::optional<Shortcut> shortcut) {
    if (shortcut)
        defaults.setObject(storageKey(name), QVariantMap{{QStringLiteral("keyCode"), shortcut->keyCode},
                                                         {QStringLiteral("modifiers"), shortcut->modifiers}});
    else
        defaults.setBool(storageKey(name), false);
    regrab(name);
    Q_EMIT shortcutChanged(name);
}

QString GlobalHotkeys::methodText(const QString& name) const {
    const auto s = shortcut(name);
    return QStringLiteral("hotkey:") + (s ? s->description() : QString());
}

void GlobalHotkeys::ungrab(const QString& name) {
    auto it = native->grabs.find(name);
    if (it == native->grabs.end()) return;
    for (uint16_t extra : ignoredMasks)
        xcb_ungrab_key(native->conn, it->first, native->root, uint16_t(it->second | extra));
    native->grabs.erase(it);
    xcb_flush(native->conn);
}

void GlobalHotkeys::setSuspended(bool suspend) {
    if (suspend == suspended) return;
    suspended = suspend;
    if (!native->conn) return;
    if (suspend) {
        for (const QString& name : order)
            ungrab(name);
    } else {
        // Refusals were reported when the shortcuts were set; resuming only tells of new ones.
        for (const QString& name : order)
            regrab(name, !refusedNames.contains(name));
    }
}

void GlobalHotkeys::regrab(const QString& name, bool report) {
    if (!native->conn) return;
    ungrab(name);
    refusedNames.removeAll(name);
    const auto s = shortcut(name);
    if (!s) return;
    const unsigned sym = keysymFor(s->keyCode);
    xcb_keycode_t* codes = sym ? xcb_key_symbols_get_keycode(native->symbols, sym) : nullptr;
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        free(codes);
        refusedNames << name;
        if (report) Q_EMIT grabRefused(name, s->description());
        return;
    }
    const xcb_keycode_t keycode = codes[0];
    free(codes);
    const uint16_t mods = xModifiers(s->modifiers);
    bool refusedByOther = false;
    for (uint16_t extra : ignoredMasks) {
        const auto cookie = xcb_grab_key_checked(native->conn, 1, native->root, uint16_t(mods | extra),
                                                 keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(native->conn, cookie)) {
            if (error->error_code == badAccess) refusedByOther = true;
            free(error);
        }
    }
    native->grabs.insert(name, {keycode, mods});
    if (refusedByOther) {
        // Another client holds the combination: give back the variants we did get.
        ungrab(name);
        refusedNames << name;
        if (report) Q_EMIT grabRefused(name, s->description());
    }
}

void GlobalHotkeys::readEvents() {
    const bool idle = pressed.isEmpty();
    while (xcb_generic_event_t* event = xcb_poll_for_event(native->conn)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_RELEASE) {
            auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            native->lastRelease.insert(release->detail, release->time);
        } else if (type == XCB_KEY_PRESS) {
            auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            // Auto-repeat sends a release and a press with the same time: one press per hold.
            const bool repeat = native->lastRelease.value(press->detail, 0) == press->time;
            const uint16_t state =
                press->state & ~(lockMask | numLockMask) &
                (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
            if (!repeat) {
                for (auto it = native->grabs.begin(); it != native->grabs.end(); ++it) {
                    if (it->first != press->detail || it->second != state) continue;
                    pressed << it.key();
                    break;
                }
            }
        }
        free(event);
    }
    // A handler may wait on the user in a loop of its own (a capture's selection). Run in here,
    // the events this read already took from the connection would wait with it, as the socket
    // has nothing new to wake us: the presses run from the event loop instead.
    if (idle && !pressed.isEmpty())
        QMetaObject::invokeMethod(this, &GlobalHotkeys::deliverPress, Qt::QueuedConnection);
}

void GlobalHotkeys::deliverPress() {
    if (pressed.isEmpty()) return;
    const QString name = pressed.takeFirst();
    // The next press is posted before this handler runs: posted while it waits in a loop of its
    // own, it is delivered there, as a key pressed later would be.
    if (!pressed.isEmpty())
        QMetaObject::invokeMethod(this, &GlobalHotkeys::deliverPress, Qt::QueuedConnection);
    if (auto handler = handlers.value(name)) handler();
}

} // namespace glimra
