#pragma once

#include "core/KeyEvt.h"

#include <Qt>

#include <optional>

class QKeyEvent;

namespace glimra {

// The one place where Qt keys become the editor's key codes (the ANSI key positions of the
// key tables). Ctrl is Command, Alt is Option, Super is Control. -1 for a key without a code.
int keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
KeyModifiers modifiersFromQt(Qt::KeyboardModifiers modifiers);

// The record for a Qt key event, or nothing for events the editor does not see: releases
// that X11 auto-repeat inserts between repeated presses (a held key stays held), presses and
// releases of Alt, Super and Caps Lock, and keys without a code.
std::optional<KeyEvt> keyEvtFromQt(const QKeyEvent& event);

} // namespace glimra
