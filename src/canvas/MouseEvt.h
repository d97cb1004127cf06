#pragma once

#include "core/KeyEvt.h"

namespace glimra {

// What the tools read of a pointer, wheel or pinch event, apart from its position.
struct MouseEvt {
    int clickCount = 1;
    KeyModifiers modifierFlags;
    // Wheel: lines for a notched wheel, points when `hasPreciseScrollingDeltas`.
    double scrollingDeltaX = 0;
    double scrollingDeltaY = 0;
    bool hasPreciseScrollingDeltas = false;
    // Wheel and pinch phases: 0 none, 1 began, 2 changed, 3 ended.
    int phase = 0;
    // Wheel: the event continues a flick after the fingers left the trackpad.
    bool momentum = false;
    // Pinch: the relative change of scale since the last event (0.1 is 10 % larger).
    double magnification = 0;
};

} // namespace glimra
