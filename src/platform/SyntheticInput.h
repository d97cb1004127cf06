#pragma once

#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace glimra {

// Synthetic pointer input and a look at the whole keyboard and pointer state of the X server:
// wheel notches through XTest, pointer warps, and the state that lets a running capture notice
// a click or a key press in any application. Points are root-window pixels. One connection per
// instance, used from one thread.
class SyntheticInput {
public:
    struct InputState {
        quint16 buttons = 0;                 // X key-and-button mask of the pointer
        std::array<std::uint8_t, 32> keys{}; // one bit per key code, as the server reports it
        bool keyDown(int keycode) const {
            return keycode > 0 && keycode < 256 && (keys[size_t(keycode) / 8] >> (keycode % 8)) & 1;
        }
    };

    static SyntheticInput& shared();
    explicit SyntheticInput(const QString& display = {});
    ~SyntheticInput();
    SyntheticInput(const SyntheticInput&) = delete;
    SyntheticInput& operator=(const SyntheticInput&) = delete;

    bool connected() const;
    // Width of the root window in pixels (0 without a display).
    int rootWidth() const;
    std::optional<QPoint> pointer();
    bool warpPointer(const QPoint& root);
    // `notches` wheel clicks at the pointer: below 0 the wheel turns down (buttons 5, or 7 for
    // `horizontal`), which brings what lies below into view; above 0 up (4, or 6).
    bool scrollWheel(int notches, bool horizontal = false);
    std::optional<InputState> state();
    // Hides the pointer on the whole display (XFixes) until shown again or this connection
    // closes; calls do not nest.
    bool setCursorHidden(bool hidden);
    // The key code of Escape on this server's keyboard map; 0 when it has none.
    int escapeKeycode();

    static constexpr quint16 leftButtonMask = 1u << 8;
    static constexpr quint16 middleButtonMask = 1u << 9;
    static constexpr quint16 rightButtonMask = 1u << 10;

private:
    bool cursorHidden = false;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace glimra
